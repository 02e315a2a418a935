# The follow-up windows of household data: start and end per household, read
# from their columns, the warning for windows far longer than the others, and
# the infection days within them.

# The follow-up window per household: list(start, end).
read_window <- function(people, columns, hh, origin = NULL) {
  S <- read_window_day(people, columns$start, "start", hh, origin)
  E <- read_window_day(people, columns$end, "end", hh, origin)
  household_fault(hh, E < S, columns$end, function(h) {
    sprintf("the follow-up ends (%s) before it starts (%s)", day_text(E[h], origin),
            day_text(S[h], origin))
  })
  household_fault(hh, E - S > max_span, columns$end, function(h) {
    sprintf("the follow-up (%s) is longer than %g days", days_text(S[h], E[h], origin),
            max_span)
  })
  list(start = S, end = E)
}

# A follow-up this many times longer than the median follow-up, and longer
# than long_window_days, is out of line with the others: most likely a typing
# error in a date (3024 for 2024). So is a follow-up that runs on, past the
# last infection day of the data, more than long_window_ratio times the span
# of the data's infection days plus long_window_serial_days (a generous
# serial interval), and more than long_window_past_days (twenty years: a
# year typed with a wrong century or millennium, where long follow-ups of a
# few cases stay quiet): a typo that every household shares (one end date
# for all) leaves the median rule blind.
long_window_ratio <- 10
long_window_days <- 365
long_window_serial_days <- 60
long_window_past_days <- 7305

# Warns about households whose follow-up is far longer than the others' or
# than the data's own infection days (see long_window_ratio), naming the
# first with its dates and counting the rest. The median is the lower one,
# so that one bad household of two stands out. `days` holds the infection
# days of the people (NA for those not infected).
warn_long_windows <- function(hh, window, columns, origin = NULL, days = NULL) {
  span <- window$end - window$start
  med <- sort(span)[ceiling(length(span) / 2)]
  long <- which(span > long_window_ratio * med & span > long_window_days)
  if (length(long) == 0) return(warn_past_infections(hh, window, columns, origin, days))
  h <- long[1]
  warn_data(sprintf(paste(
    "household %s, columns `%s` and `%s`: the follow-up (%s) lasts %s days, more than %d",
    "times the median follow-up of the households (%s days)%s. Check its %s for a typing",
    "error (a wrong year?): such a window changes the estimate of the community hazard",
    "and slows the fit."),
    format_id(hh$ids[h]), columns$start, columns$end, days_text(window$start[h],
    window$end[h], origin), format_number(span[h]), long_window_ratio, format_number(med),
    others_text(length(long) - 1), if (is.null(origin)) "days" else "dates"), call. = FALSE)
}

# The second rule of warn_long_windows(): follow-ups that run on far past the
# data's last infection day.
warn_past_infections <- function(hh, window, columns, origin, days) {
  days <- days[is.finite(days)]
  if (length(days) == 0) return(invisible())
  last <- max(days)
  allowed <- long_window_ratio * (last - min(days) + long_window_serial_days)
  past <- window$end - pmax(window$start, last)
  long <- which(past > allowed & past > long_window_past_days)
  if (length(long) == 0) return(invisible())
  h <- long[1]
  warn_data(sprintf(paste(
    "household %s, columns `%s` and `%s`: the follow-up (%s) runs %s days past the last",
    "infection day of the data (%s), more than %d times the span of the data's infection",
    "days plus %d days for the serial interval (%s days)%s. Check the %s for a typing",
    "error (a wrong year?): such a window changes the estimate of the community hazard",
    "and slows the fit."),
    format_id(hh$ids[h]), columns$start, columns$end, days_text(window$start[h],
    window$end[h], origin), format_number(past[h]), day_text(last, origin),
    long_window_ratio, long_window_serial_days, format_number(allowed),
    others_text(length(long) - 1), if (is.null(origin)) "end days" else "end dates"),
    call. = FALSE)
}

# "(and so is that of n other households)" for n > 0.
others_text <- function(more) {
  if (more == 0) return("")
  sprintf(" (and so is that of %d other household%s)", more, if (more > 1) "s" else "")
}

# The start or end day (`role`) per household: a whole number, the same on
# every row of the household.
read_window_day <- function(people, col, role, hh, origin = NULL) {
  v <- people[[col]]
  if (!is.numeric(v)) {
    stop_data(sprintf("column `%s` (%s day) must be numeric (whole days) or dates (Date or POSIXct).",
                 col, role), call. = FALSE)
  }
  v <- as.numeric(v)
  missing <- is.na(v) & !is.nan(v)
  household_fault(hh, any_in(hh, missing), col, function(h) {
    sprintf("the %s %s is missing (NA); every row needs the household's %s %s", role,
            if (is.null(origin)) "day" else "date", role,
            if (is.null(origin)) "day" else "date")
  })
  bad <- !is_whole(v)
  household_fault(hh, any_in(hh, bad), col, function(h) {
    sprintf("the %s day must be a whole number, not %s", role,
            format_number(v[first_row(hh, bad, h)]))
  })
  bad <- abs(v) > max_abs_day
  household_fault(hh, any_in(hh, bad), col, function(h) {
    sprintf("the %s day %s is beyond %g in absolute value", role,
            format_number(v[first_row(hh, bad, h)]), max_abs_day)
  })
  lo <- as.numeric(tapply(v, hh$key, min))
  hi <- as.numeric(tapply(v, hh$key, max))
  household_fault(hh, lo != hi, col, function(h) {
    sprintf("conflicting %s days (%s and %s) within one household", role,
            day_value(lo[h], origin), day_value(hi[h], origin))
  })
  lo
}

# The infection days: whole numbers, NA for the uninfected and the unobserved.
read_days <- function(people, column, hh, infected, origin = NULL) {
  day_raw <- people[[column]]
  if (!is.numeric(day_raw) && !all(is.na(day_raw))) {
    stop_data(sprintf("column `%s` (infection day) must be numeric (whole days) or dates.", column),
         call. = FALSE)
  }
  day <- as.numeric(day_raw)
  day[infected == 0] <- NA
  bad <- !is.na(day) & !is_whole(day)
  household_fault(hh, any_in(hh, bad), column, function(h) {
    sprintf("infection days must be whole numbers, not %s",
            format_number(day[first_row(hh, bad, h)]))
  })
  day
}
