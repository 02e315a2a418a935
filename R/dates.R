# Calendar dates and day numbers of household data: reading date columns into
# whole days (date-times on the calendar day of their time zone), the day
# offset of data given as dates, and days shown in messages as the user gave
# them.

# Calendar dates in the day, start and end columns: Date or POSIXct (a time
# counts as its calendar day in the column's time zone). Either all three
# hold dates (an infection day column of NA only may stay as it is) or none.
# Returns `people` with those columns turned into whole days since the
# earliest start date, and that date (`origin`, NULL without dates).
read_dates <- function(people, columns) {
  roles <- c(day = "infection day", start = "start day", end = "end day")
  is_date <- vapply(names(roles), function(r) is_date_column(people[[columns[[r]]]]),
                    logical(1))
  if (!any(is_date)) return(list(people = people, origin = NULL))
  all_na_day <- all(is.na(people[[columns$day]]))
  for (r in names(roles)) {
    if (!is_date[[r]] && !(r == "day" && all_na_day)) {
      given <- names(roles)[is_date]
      stop_data(sprintf(paste("column `%s` (%s) must hold dates (Date or POSIXct) like column%s %s,",
                         "or all of `day`, `start` and `end` must hold numbers of days."),
                   columns[[r]], roles[[r]], if (length(given) > 1) "s" else "",
                   paste0("`", unlist(columns[given]), "`", collapse = " and ")),
           call. = FALSE)
    }
  }
  as_days <- function(v) if (is_date_column(v)) as.numeric(floor(as.numeric(date_of(v)))) else
    as.numeric(v)
  start <- as_days(people[[columns$start]])
  origin <- if (any(is.finite(start))) structure(min(start[is.finite(start)]), class = "Date")
  shift <- if (is.null(origin)) 0 else as.numeric(origin)
  for (r in names(roles)) {
    people[[columns[[r]]]] <- as_days(people[[columns[[r]]]]) - shift
  }
  list(people = people, origin = origin)
}

is_date_column <- function(v) inherits(v, c("Date", "POSIXt"))

# The calendar day of a Date or date-time, in the time zone of the column.
date_of <- function(v) {
  if (inherits(v, "Date")) return(v)
  tz <- attr(v, "tzone")
  as.Date(v, tz = if (is.null(tz)) "" else tz[1])
}

# The first instant of each calendar day `dates` (a Date vector) in time zone
# `tz`, as POSIXct: local midnight, or where the clocks skip midnight (a
# daylight-saving change at 00:00) the first instant after the gap, so that
# date_of() gives the day back. Found from the zone's UTC offset by bisection
# over whole seconds, without parsing a local time that may not exist. A day
# the zone skipped entirely (Pacific/Apia, 2011-12-30) has no instant: it
# gets the first instant after it, and `skipped` marks it. NA stays NA.
day_start_time <- function(dates, tz) {
  days <- as.numeric(dates)
  out <- rep(NA_real_, length(days))
  ok <- !is.na(days)
  u <- unique(days[ok])
  target <- u * 86400
  as_time <- function(t) structure(t, class = c("POSIXct", "POSIXt"), tzone = tz)
  # Local clock time of instant t, in seconds since 1970-01-01 00:00 local.
  wall <- function(t) {
    lt <- as.POSIXlt(as_time(t))
    off <- lt$gmtoff
    if (is.null(off) || anyNA(off)) {
      off <- as.numeric(as.POSIXct(format(lt, "%Y-%m-%d %H:%M:%S"), tz = "UTC")) - t
    }
    t + as.numeric(off)
  }
  # UTC offsets lie within -12 and +14 hours: local midnight is in (lo, hi].
  lo <- target - 15 * 3600
  hi <- target + 13 * 3600
  while (any(hi - lo > 1)) {
    mid <- floor((lo + hi) / 2)
    up <- wall(mid) >= target
    hi <- ifelse(up, mid, hi)
    lo <- ifelse(up, lo, mid)
  }
  out[ok] <- hi[match(days[ok], u)]
  res <- as_time(out)
  attr(res, "skipped") <- ok & as.numeric(date_of(res)) != days
  res
}

# Days since the origin as dates, for data made from calendar dates
# (`data$date_origin`, day 0); numbers stay numbers without an origin. Days
# are counted as in `people` (the table's days minus `day_offset`); NA stays
# NA. Other code uses it to show dates where it shows days.
as_date_days <- function(data, days) {
  origin <- data$date_origin
  if (is.null(origin)) return(days)
  origin + as.numeric(days)
}

# A day for a message: "day 4", or the date when the data came with dates.
day_text <- function(d, origin = NULL) {
  if (is.null(origin) || is.na(d)) paste("day", format_number(d)) else format(origin + d)
}

# A day as a bare number, or as a date.
day_value <- function(d, origin = NULL) {
  if (is.null(origin) || is.na(d)) format_number(d) else format(origin + d)
}

# The days from `a` to `b` for a message: "days 1 to 20" or two dates.
days_text <- function(a, b, origin = NULL) {
  if (is.null(origin)) return(sprintf("days %s to %s", format_number(a), format_number(b)))
  sprintf("%s to %s", format(origin + a), format(origin + b))
}

# The whole number of days added to every day of the table. There -1 marks
# an unobserved day, so no day may be negative: when a follow-up starts
# before day 0, every day is shifted by the same number of days (the model
# only sees differences of days within a household).
day_offset_of <- function(window, columns) {
  S <- window$start
  E <- window$end
  day_offset <- if (min(S) < 0) -min(S) else 0
  if (max(E) + day_offset > max_abs_day) {
    stop_data(sprintf(paste("columns `%s` and `%s`: the follow-ups of all households together",
                       "span more than %g days (from day %s to day %s)."),
                 columns$start, columns$end, max_abs_day, format(min(S)), format(max(E))),
         call. = FALSE)
  }
  day_offset
}
