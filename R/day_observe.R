# Simulated data observed as a study would observe them: infection days
# known only within the windows of a test schedule, or behind onsets drawn
# from an incubation period.

# Checks `tests` of simulate(): NULL, or one whole number of days of at
# least 1 between tests.
check_tests <- function(tests) {
  if (is.null(tests)) return(NULL)
  check_whole(tests, "tests", min = 1)
}

# A design observed through `tests` and `incubation` (checked) when
# simulated: kept as x$observe.
observe_design <- function(x, tests = NULL, incubation = NULL) {
  tests <- check_tests(tests)
  if (!is.null(incubation)) incubation <- check_incubation(incubation)
  if (!is.null(tests) || !is.null(incubation)) {
    x$observe <- list(tests = tests, incubation = incubation)
  }
  x
}

# `object` (complete simulated data) with the infection days of its infected
# contacts hidden: with `tests` (days between tests, from the follow-up's
# start, and a last test on its end day) each day becomes the window from the
# day after the last negative test to the day of the first positive one (a
# test is positive from the infection day on); with `incubation` each gets an
# onset `day + k`, k drawn from the incubation period (R's generator). The
# long form gains the columns `earliest` and `latest`, or `onset`; x$windows,
# x$onsets and x$day_prior follow, as household_data() would make them.
observe_days <- function(object, tests = NULL, incubation = NULL) {
  if (is.null(tests) && is.null(incubation)) return(object)
  info <- member_info(object)
  tab <- object$table
  S <- tab[info$row, col_start]
  E <- tab[info$row, col_end]
  hide <- info$infected == 1 & info$contact & info$day != unobserved_day
  day <- info$day
  n <- length(day)
  lo <- hi <- ons <- rep(NA_real_, n)
  if (!is.null(tests)) {
    before <- S + tests * floor((day - 1 - S) / tests)  # the last test before the day
    lo[hide] <- before[hide] + 1
    hi[hide] <- pmin(S[hide] + tests * ceiling((day[hide] - S[hide]) / tests), E[hide])
  }
  if (!is.null(incubation)) {
    lags <- 0:(if (inherits(incubation, "domisim_serial")) 1000 else length(incubation) - 1)
    if (!inherits(incubation, "domisim_serial") && length(incubation) == 1) lags <- incubation
    w <- incubation_weights(incubation, lags)
    ons[hide] <- day[hide] + lags[sample.int(length(lags), sum(hide), replace = TRUE, prob = w)]
    object$onsets <- ons
    object$incubation <- incubation
    object$columns$onset <- "onset"
  }
  if (!is.null(tests)) {
    object$windows <- data.frame(earliest = lo, latest = hi)
    object$columns[c("earliest", "latest")] <- list("earliest", "latest")
  }
  tab[cbind(info$row[hide], member_col(object, info$position[hide], "day"))] <- unobserved_day
  object$table <- tab
  object$day_prior <- day_priors(object, object$columns$onset)
  object$people <- observed_people(object, hide, lo, hi, ons)
  object
}

# The long form of observe_days(): the hidden days NA, the windows and
# onsets in days of `people` (dates where its days are dates).
observed_people <- function(object, hide, lo, hi, ons) {
  people <- object$people
  if (!is.data.frame(people) || nrow(people) != length(hide)) return(people)
  off <- if (is.null(object$day_offset)) 0 else object$day_offset
  as_col <- function(v) {
    v <- v - off
    if (is.null(object$date_origin)) v else object$date_origin + v
  }
  if (!is.null(object$columns$day)) people[[object$columns$day]][hide] <- NA
  if (!is.null(object$windows)) {
    people$earliest <- as_col(lo)
    people$latest <- as_col(hi)
  }
  if (!is.null(object$onsets)) people$onset <- as_col(ons)
  people
}
