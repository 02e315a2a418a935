# Denominators of household_data(): the households' true sizes (`size =`),
# whose members not listed are added as uninfected contacts, and members
# never at risk (`susceptible =`), and the note on data that list cases only.

# The variables of the two covariate formulas.
covariate_variables <- function(infectivity, susceptibility) {
  vars <- function(f) if (inherits(f, "formula")) all.vars(f) else character(0)
  unique(c(vars(infectivity), vars(susceptibility)))
}

# `people` completed by the size and susceptible columns (NULL when not
# given): rows added for the members a household's size counts but `people`
# does not list (uninfected contacts, their covariates unknown), and the rows
# of members never at risk taken out. Returns the new `people` (with the
# column .domisim_added: 0 for a listed member, a distinct positive number
# for an added one), the households' ids, their numbers of members added and
# of members not at risk, and the columns.
add_denominators <- function(people, columns, size_col, susceptible_col, vars) {
  out <- list(people = people, size = size_col, susceptible = susceptible_col)
  if (is.null(size_col) && is.null(susceptible_col)) return(out)
  for (col in c(size_col, susceptible_col)) {
    check_plain_column(people, col, if (identical(col, size_col)) "household size" else
      "susceptible flag")
  }
  hh <- household_keys(people, columns$household)
  infected <- read_infected(people, columns$infected, hh)
  listed <- tabulate(hh$key, nbins = hh$n)
  immune <- rep(FALSE, nrow(people))
  if (!is.null(susceptible_col)) {
    raw <- people[[susceptible_col]]
    if (!is.logical(raw) && !is.numeric(raw)) {
      stop_data(sprintf("column `%s` (susceptible) must be logical or 0/1.", susceptible_col),
           call. = FALSE)
    }
    flag <- as.numeric(raw)
    bad <- is.na(flag) | !(flag %in% c(0, 1))
    household_fault(hh, any_in(hh, bad), susceptible_col, function(h) {
      sprintf("the susceptible flag must be TRUE/FALSE or 0/1, not %s",
              format(raw[first_row(hh, bad, h)]))
    })
    immune <- flag == 0
    bad <- immune & infected == 1
    household_fault(hh, any_in(hh, bad), susceptible_col, function(h) {
      sprintf(paste("row %d of `people` is marked as never at risk (not susceptible) but",
                    "is recorded as infected; mark it susceptible, or correct `%s`"),
              first_row(hh, bad, h), columns$infected)
    })
  }
  n_immune <- tabulate(hh$key[immune], nbins = hh$n)
  extra <- integer(hh$n)
  if (!is.null(size_col)) {
    v <- people[[size_col]]
    if (!is.numeric(v)) {
      stop_data(sprintf("column `%s` (size) must hold whole numbers of members.", size_col),
           call. = FALSE)
    }
    v <- as.numeric(v)
    bad <- is.na(v) | !is_whole(v)
    household_fault(hh, any_in(hh, bad), size_col, function(h) {
      sprintf("the household size must be a whole number, not %s",
              format_number(v[first_row(hh, bad, h)]))
    })
    lo <- as.numeric(tapply(v, hh$key, min))
    hi <- as.numeric(tapply(v, hh$key, max))
    household_fault(hh, lo != hi, size_col, function(h) {
      sprintf("conflicting household sizes (%s and %s) within one household",
              format_number(lo[h]), format_number(hi[h]))
    })
    household_fault(hh, lo < listed, size_col, function(h) {
      sprintf("the household size %s is smaller than the %d members listed in `people`",
              format_number(lo[h]), listed[h])
    }, list_others = TRUE)
    household_fault(hh, lo > listed + 1000, size_col, function(h) {
      sprintf("the household size %s is more than 1000 above the %d members listed",
              format_number(lo[h]), listed[h])
    })
    extra <- as.integer(lo - listed)
  }
  people$.domisim_added <- 0L
  if (any(extra > 0)) {
    people <- rbind(people, unlisted_rows(people, columns, hh, extra, vars, size_col,
                                          susceptible_col))
  }
  keep <- c(!immune, rep(TRUE, nrow(people) - length(immune)))
  out$people <- people[keep, , drop = FALSE]
  rownames(out$people) <- NULL
  out$ids <- hh$ids
  out$added <- extra
  out$immune <- n_immune
  out
}

# Rows for the members counted in the sizes but not listed: `extra[h]` rows
# for household h, copies of its first row with the infection, index flag
# and day cleared (susceptible when that column is given), member numbers after the household's largest, categorical
# covariates missing (imputed by the sampler) and numeric covariates set to
# their mean over the listed people (announced); other columns NA.
unlisted_rows <- function(people, columns, hh, extra, vars, size_col, susceptible_col) {
  first <- match(seq_len(hh$n), hh$key)
  src <- rep(first, extra)
  new <- people[src, , drop = FALSE]
  keep <- c(columns$household, columns$start, columns$end, size_col)
  for (col in setdiff(names(new), c(keep, ".domisim_added"))) {
    v <- new[[col]]
    new[[col]] <- if (is.factor(v)) factor(rep(NA, length(v)), levels = levels(v)) else
      v[rep(NA_integer_, length(v))]
  }
  set_flag <- function(col, value) {
    like <- people[[col]]
    new[[col]] <<- if (is.logical(like)) rep(as.logical(value), nrow(new)) else
      rep(value, nrow(new))
  }
  set_flag(columns$infected, 0)
  if (!is.null(susceptible_col)) set_flag(susceptible_col, 1)
  if (!is.null(columns$index)) set_flag(columns$index, 0)
  if (!is.null(columns$member)) {
    mem <- people[[columns$member]]
    top <- as.numeric(tapply(mem, hh$key, max, na.rm = TRUE))
    new[[columns$member]] <- top[hh$key[src]] + sequence(extra[extra > 0])
  }
  for (col in intersect(vars, names(people))) {
    v <- people[[col]]
    if (is.numeric(v)) {
      m <- mean(v[!is.na(v)])
      new[[col]] <- rep(m, nrow(new))
      message(sprintf(paste(
        "`size`: the %d members not listed in `people` get the numeric covariate `%s` at",
        "its mean over the people listed, %s (categorical covariates are imputed by the",
        "sampler; list the members to use their own values)."), nrow(new), col,
        format(signif(m, 4))))
    }
  }
  new$.domisim_added <- seq_len(nrow(new))
  new
}

# The data with the denominators recorded: `unlisted` (per person in table
# order, TRUE for a member added from `size`), the households' members not
# at risk (`households$not_at_risk`) and the columns given.
keep_denominators <- function(x, den) {
  added <- x$people$.domisim_added
  if (is.null(added)) return(x)
  x$people$.domisim_added <- NULL
  x$unlisted <- added > 0L
  row <- match(x$households$household, den$ids)
  x$households$not_at_risk <- den$immune[row]
  x$households$true_size <- x$households$size + den$immune[row]
  x$columns$size <- den$size
  x$columns$susceptible <- den$susceptible
  x
}

# A message when every contact in the data is infected: then the data say
# when contacts were infected but not how many escaped, and the split
# between household and community rests on the timing alone.
note_cases_only <- function(x, den = NULL) {
  info <- member_info(x)
  contacts <- info$contact
  if (!any(contacts) || any(info$infected[contacts] == 0)) return(invisible())
  message(sprintf(paste(
    "Every contact in the data is infected (%d of %d): the data hold cases only. They tell",
    "when contacts were infected, so the split between household and community infection",
    "rests on the timing alone, but not how many contacts escaped infection: a fit takes",
    "every contact as infected, which overstates the attack rates and the community hazard.",
    "Give the households' true sizes with `size =` (members not listed count as uninfected",
    "contacts), or list the uninfected members."), sum(contacts), sum(contacts)))
}

# The members not at risk of each household in table order (0 for data
# without `susceptible =`): they count in the model size of the size power.
not_at_risk_of <- function(data) {
  n <- data$households$not_at_risk
  H <- nrow(data$table)
  if (is.null(n) || length(n) != H) return(integer(H))
  as.integer(n)
}

# Refuses data with members not at risk for the classic sampler, which
# cannot count them in the household size.
check_not_at_risk_sampler <- function(data, sampler) {
  if (sampler != "classic" || !any(not_at_risk_of(data) > 0)) return(invisible())
  stop_argument("the classic sampler cannot count the members never at risk (`susceptible` of ",
       "household_data()) in the household size; fit these data with sampler = ",
       "\"blocked\" (the default).", call. = FALSE)
}
