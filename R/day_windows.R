# Infection days within windows: the earliest and latest day of an infected
# member's infection (a test schedule: the day after the last negative test
# and the day of the first positive one), read from their columns, checked
# against the follow-up, and turned into the prior weights of the days the
# blocked sampler draws.

#' @name household_data
#' @rdname household_data
#' @section Infection days within windows:
#' Household studies test on a schedule: an infection is known to lie after
#' the last negative test and no later than the first positive one. Give
#' `earliest` (the day after the last negative test) and `latest` (the day
#' of the first positive test) for such members; either may be `NA` (no bound
#' on that side) and both are ignored for the uninfected. An infected
#' contact whose `day` is `NA` then has its day drawn by its exact
#' conditional within the window (the blocked sampler; the classic sampler
#' refuses windows); without a window it is drawn over the whole follow-up,
#' as before. A window is cut to the days the contact can be infected on: the
#' follow-up (`start + 1` to `end`) and, since every contact is infected on or
#' after its index case's day, from that day on. The model orders no contact
#' before another (each may be infected from the community), so no other
#' bound applies. Refused, naming the household and the member: an empty
#' window (`earliest` after `latest`), a window outside the follow-up, a
#' window that ends before the index case's infection, and a known `day`
#' outside its window. `x$windows` holds the windows of the contacts whose
#' day is imputed (table days), and [imputed()] returns their days, all
#' within them.
#'
#' @section Onsets:
#' Line lists give symptom onsets, and the infection lies an incubation
#' period earlier. Give `onset` (a day, or a date like the other days) and
#' `incubation`: an infected contact whose `day` is `NA` and whose onset is
#' given then has its infection day drawn by its exact conditional, with
#' prior weight `incubation(onset - day)` on each day of its follow-up (and
#' of its window, where it has one too). A distribution is put on whole days
#' as the serial interval is (the floor rule: the probability of `k` days is
#' that of `k` to `k + 1` days, so onset and infection may fall on one day);
#' given probabilities are those of 0, 1, 2, ... days; one whole number `k`
#' fixes the period (the day is then `onset - k` when it lies in the
#' follow-up). The period is fixed, unless a distribution's mean and sd are
#' estimated by `fit_households(estimate_incubation = TRUE)`, from where
#' the distribution given here starts. Members infected without
#' symptoms have no onset (`NA`): give them a window, or their day is drawn
#' over the whole follow-up. Where the day is known (the index case's
#' always is: see [from_linelist()] for line lists of onsets only) an onset
#' is ignored, except by an estimated incubation period, which it informs
#' through its lag from the day. A member whose onset and window leave no
#' day of its follow-up is refused, naming the household and the member.
#'
#' @param earliest,latest Optional column names: the earliest and latest
#'   possible infection day of infected members, see the section Infection
#'   days within windows.
#' @param onset Optional column name: the day of symptom onset of infected
#'   members, see the section Onsets.
#' @param incubation The incubation period, needed with `onset`: a
#'   distribution made by [si_gamma()], [si_lognormal()] or [si_weibull()]
#'   (by mean and sd, e.g. `si_gamma(mean = 6, sd = 2)`), probabilities of
#'   0, 1, 2, ... days, or one whole number of days.
NULL

# Reads the window columns `earliest` and `latest` (column names or NULL)
# into x$windows: per person in table order, the window in table days
# (NA: no bound given), cut to the days the member can be infected on.
# Refuses, naming the household and the member, a window that is empty, one
# outside the follow-up, one that ends before the index case's infection
# (every contact's infection follows it) and a known day outside its window.
add_day_windows <- function(x, earliest, latest) {
  if (is.null(earliest) && is.null(latest)) return(x)
  info <- member_info(x)
  ids <- x$households$household
  hh <- list(ids = ids, key = info$row, n = length(ids))
  lo <- window_column(x, earliest, "earliest infection day", hh)
  hi <- window_column(x, latest, "latest infection day", hh)
  infected <- info$infected == 1
  lo[!infected] <- NA
  hi[!infected] <- NA
  tab <- x$table
  S <- tab[info$row, col_start]
  E <- tab[info$row, col_end]
  day <- ifelse(info$day == unobserved_day, NA, info$day)
  # The index case (member 0 where the first contact is member 1) comes first.
  index_day <- ifelse(first_contact(x) > 0, tab[, member_col(x, 0L, "day")], -Inf)
  own <- followup_days(x, S, E)
  first <- pmax(own$first, index_day[info$row])
  from <- pmax(ifelse(is.na(lo), -Inf, lo), first)
  to <- pmin(ifelse(is.na(hi), Inf, hi), own$last)
  given <- !is.na(lo) | !is.na(hi)
  col <- function(r) window_columns(earliest, latest, lo[r], hi[r])
  who <- function(r) member_text(x, info, r)
  check_window(hh, given & !is.na(lo) & !is.na(hi) & lo > hi, col, function(r) {
    sprintf("the window of %s is empty: its earliest day (%s) is after its latest (%s)", who(r),
            table_day_text(x, lo[r]), table_day_text(x, hi[r]))
  })
  known <- given & !is.na(day)
  check_window(hh, known & (day < from | day > to), col, function(r) {
    sprintf("%s was infected on %s, outside its window (%s)", who(r), table_day_text(x, day[r]),
            window_text(x, lo[r], hi[r]))
  })
  contact <- given & is.na(day) & info$contact
  check_window(hh, contact & ifelse(is.na(hi), FALSE, hi < first) & hi >= S + 1, col, function(r) {
    sprintf(paste("the window of %s (%s) ends before the index case's infection on %s; every",
                  "contact is infected after its index case"), who(r), window_text(x, lo[r], hi[r]),
            table_day_text(x, index_day[info$row[r]]))
  })
  check_window(hh, contact & from > to, col, function(r) {
    sprintf("the window of %s (%s) lies outside the follow-up (%s)", who(r),
            window_text(x, lo[r], hi[r]), window_text(x, own$first[r] - 1, own$last[r]))
  })
  keep <- contact
  x$windows <- data.frame(earliest = ifelse(keep, from, NA_real_),
                          latest = ifelse(keep, to, NA_real_))
  x$columns$earliest <- earliest
  x$columns$latest <- latest
  x
}

# The window columns a message names: those given for the member.
window_columns <- function(earliest, latest, lo, hi) {
  given <- c(if (!is.na(lo)) earliest, if (!is.na(hi)) latest)
  paste(given, collapse = "` and `")
}

# Raises the first fault of `bad` (per person in table order), naming its
# household, its column (`col(r)`) and what(r).
check_window <- function(hh, bad, col, what) {
  r <- which(bad)
  if (length(r) == 0) return(invisible())
  households <- unique(hh$key[r])
  household_fault(hh, households, col(r[1]), function(h) what(r[1]))
}

# One window (or onset) column in table days: whole numbers (or dates where the days
# are dates), NA where not given.
window_column <- function(x, column, role, hh) {
  if (is.null(column)) return(rep(NA_real_, length(hh$key)))
  v <- x$people[[column]]
  if (is.null(x$date_origin)) {
    if (!is.numeric(v) && !all(is.na(v))) {
      stop_data(sprintf("column `%s` (%s) must be numeric (whole days).", column, role),
                call. = FALSE)
    }
    v <- as.numeric(v)
  } else {
    if (!is_date_column(v) && !all(is.na(v))) {
      stop_data(sprintf("column `%s` (%s) must hold dates like the other days.", column,
                        role), call. = FALSE)
    }
    v <- if (all(is.na(v))) rep(NA_real_, length(v)) else
      as.numeric(floor(as.numeric(date_of(v)))) - as.numeric(x$date_origin)
  }
  bad <- !is.na(v) & (!is_whole(v) | abs(v) > max_abs_day)
  check_window(hh, bad, function(r) column, function(r) {
    sprintf("the %s must be a whole number of at most %g in absolute value, not %s", role,
            max_abs_day, format_number(v[r]))
  })
  v + x$day_offset
}

# A member in a message: its member number, or its place in the household.
member_text <- function(x, info, r) {
  if (!is.null(x$columns$member)) {
    return(sprintf("member %s", format(x$people[[x$columns$member]][r])))
  }
  sprintf("member %d (in table order)", info$position[r] + 1L)
}

table_day_text <- function(x, d) day_text(d - x$day_offset, x$date_origin)

window_text <- function(x, lo, hi) {
  paste(if (is.na(lo)) "any day" else table_day_text(x, lo), "to",
        if (is.na(hi)) "any day" else table_day_text(x, hi))
}

# The classic sampler draws every unobserved day over the whole follow-up:
# it refuses windows and onsets, naming the blocked one.
check_windows_sampler <- function(data, sampler) {
  if (sampler != "classic" || is.null(data$day_prior)) return(invisible())
  stop_argument(paste("the data give infection days within windows (`earliest`, `latest`) or",
                      "behind onsets (`onset`, `incubation`), which the classic sampler does",
                      "not honour: use `sampler = \"blocked\"` (the default)."), call. = FALSE)
}
