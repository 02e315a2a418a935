# The domisim_data object: its constructor, print() and as.data.frame().

# The formulas as the object keeps them: a default formula would otherwise
# keep the whole call frame (and `people`) alive in the object.
detach_formulas <- function(infectivity, susceptibility, caller) {
  lapply(list(infectivity = infectivity, susceptibility = susceptibility), function(f) {
    if (identical(environment(f), caller)) environment(f) <- globalenv()
    f
  })
}

new_domisim_data <- function(tab, layout, day_offset, cov, hh, size, window, people, formulas,
                             columns, origin = NULL) {
  households <- data.frame(household = hh$ids, size = size,
                           start = as_date_days(list(date_origin = origin), window$start),
                           end = as_date_days(list(date_origin = origin), window$end))
  names(households)[1] <- "household"
  if (any(hh$cohort)) households$cohort <- hh$cohort
  structure(list(
    table = tab,
    day_offset = day_offset,
    n_inf = layout$n_inf,
    n_sus = layout$n_sus,
    first_member_col = layout$first_member_col,
    block_width = layout$block_width,
    cov_group = cov$group,
    cov_levels = cov$levels,
    cov_var = cov$var,
    inf_names = cov$inf_names,
    sus_names = cov$sus_names,
    households = households,
    people = people,
    formulas = formulas,
    xlevels = cov$xlevels,
    columns = columns,
    covariates = cov$vars,
    date_origin = origin
  ), class = "domisim_data")
}

#' @describeIn household_data Prints a short description: households,
#'   people, household sizes, the date of day 0 (with calendar dates),
#'   infections, unobserved days (and how many lie within windows or behind
#'   onsets), missing values and covariates.
#' @param x A `domisim_data` object.
#' @param ... Not used.
#' @export
print.domisim_data <- function(x, ...) {
  tab <- x$table
  H <- nrow(tab)
  size <- tab[, col_size]
  cat(sprintf("<domisim_data> %d household%s, %d people\n", H, if (H == 1) "" else "s",
              sum(size)))
  sizes <- table(size)
  cat("  household sizes: ", paste0(names(sizes), ": ", as.integer(sizes), collapse = ", "),
      "\n", sep = "")
  span <- tab[, col_end] - tab[, col_start]
  cat("  follow-up: ", if (min(span) == max(span)) format(span[1])
      else paste(format(min(span)), "to", format(max(span))), " days after the start day\n",
      sep = "")
  cat(followup_words(x))
  if (!is.null(x$date_origin)) {
    cat("  dates: day 0 is ", format(x$date_origin), ", the earliest start date\n", sep = "")
  }
  info <- member_info(x)
  contacts <- info$contact
  n_inf <- sum(info$infected[contacts] == 1)
  n_con <- sum(contacts)
  cat(sprintf("  infected contacts: %d of %d (%.1f%%)", n_inf, n_con,
              if (n_con > 0) 100 * n_inf / n_con else 0))
  n_index_inf <- sum(info$infected[!contacts] == 1)
  cat(sprintf(", index cases: %d", n_index_inf))
  n_cohort <- sum(cohort_of(x))
  if (n_cohort > 0) cat(sprintf(" (cohort households, every member at risk: %d)", n_cohort))
  cat("\n")
  n_miss_day <- sum(info$infected == 1 & info$day == unobserved_day)
  cat(sprintf("  unobserved infection days: %d%s\n", n_miss_day, day_prior_words(x)))
  if (has_infectors(x)) cat(link_words(x), "\n", sep = "")
  miss <- vapply(x$covariates, function(v) {
    if (length(v$columns) == 0) return(0L)
    sum(info$cov[, v$columns[1]] == missing_cov)
  }, integer(1))
  if (length(miss) > 0 && any(miss > 0)) {
    nm <- vapply(x$covariates, function(v) v$variable, character(1))
    keep <- miss > 0 & !duplicated(nm)
    cat("  missing covariate values: ", paste0(nm[keep], " ", miss[keep], collapse = ", "),
        "\n", sep = "")
  }
  cat("  infectivity covariates: ",
      if (x$n_inf > 0) paste(x$inf_names, collapse = ", ") else "none", "\n", sep = "")
  cat("  susceptibility covariates: ",
      if (x$n_sus > 0) paste(x$sus_names, collapse = ", ") else "none", "\n", sep = "")
  invisible(x)
}

#' @describeIn household_data The data in long form, one row per person:
#'   `people` as given, every column kept, the rows ordered by household
#'   (in order of first appearance) with the index case first. After
#'   `simulate()` the infection and day columns hold the simulated values.
#' @param row.names,optional Not used.
#' @export
as.data.frame.domisim_data <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- x$people
  rownames(out) <- NULL
  out
}
