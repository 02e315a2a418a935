# Simulated data with missing categorical covariates: a design's
# `missing` (design_households()) gives, per categorical covariate, the
# share of people whose value the study does not record. simulate() draws
# every value from the design's level probabilities (the level shares that
# a fit's share model estimates), simulates the outbreak with them, and
# then hides each person's value with that probability.

# `missing` of design_households(), checked against the design `x`: NULL,
# or shares in [0, 1) named by categorical covariates of the design.
check_design_missing <- function(missing, x) {
  if (is.null(missing)) return(NULL)
  factors <- unique(vapply(Filter(function(v) v$type == "factor", x$covariates),
                           function(v) v$variable, character(1)))
  ok <- is.numeric(missing) && length(missing) >= 1 && !is.null(names(missing)) &&
    !anyNA(missing) && all(missing >= 0 & missing < 1) && !anyDuplicated(names(missing))
  if (!ok) {
    stop_argument("`missing` must be shares in [0, 1) named by categorical covariates, e.g. ",
                  "c(vaccinated = 0.2); got ", describe_value(missing), ".", call. = FALSE)
  }
  unknown <- setdiff(names(missing), factors)
  if (length(unknown)) {
    stop_argument(sprintf(paste0(
      "`missing` names %s, which is not a categorical covariate of the design (those drawn ",
      "from level probabilities: %s)."), escape_text(unknown[1]),
      if (length(factors)) paste0("`", factors, "`", collapse = ", ") else "none"),
      call. = FALSE)
  }
  as.list(missing)
}

# `object` (complete simulated data) with each person's value of every
# covariate of `missing` hidden with its share (R's generator, one uniform
# per person and variable, in the order of `missing`): -99 in each of its
# columns of the table, NA in the long form.
hide_covariates <- function(object, missing) {
  if (is.null(missing)) return(object)
  info <- member_info(object)
  tab <- object$table
  people <- object$people
  long <- is.data.frame(people) && nrow(people) == length(info$row)
  for (v in names(missing)) {
    hide <- stats::runif(length(info$row)) < missing[[v]]
    cols <- unlist(lapply(Filter(function(cv) cv$variable == v, object$covariates),
                          `[[`, "columns"))
    for (j in cols) {
      tab[cbind(info$row[hide], member_col(object, info$position[hide], "covariate", j))] <-
        missing_cov
    }
    if (long && v %in% names(people)) people[[v]][hide] <- NA
  }
  object$table <- tab
  if (long) object$people <- people
  object
}
