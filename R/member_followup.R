# Per-person entry and exit days: a member's own follow-up within its
# household's, read from optional columns (days, or dates where the days are
# dates), checked against the household's follow-up and the member's
# infection day, and kept as side data (x$followup) for the blocked chain.
#
# A member is in the household, at risk and infecting, only from its entry to
# its exit: it is at risk on the days entry + 1 .. exit (the household's own
# start and end where not given), and an infected member puts pressure on the
# others only on the days it is present, up to its exit. The household's size
# (the size power) stays that of the whole household.

#' @name household_data
#' @rdname household_data
#' @section Members' own follow-up:
#' People enter and leave a study on their own days (enrolment, moving in or
#' out, drop-out). Give `entry` and `exit`: a member is then in its household
#' only from its entry to its exit, like a household from `start` to `end`:
#' it is at risk (from the community and from the household) on the days
#' `entry + 1` to `exit`, and once infected it infects the others on the
#' days it is present, up to its exit (a member who leaves infected infects
#' no one in the household after it leaves). Either column may be `NA` for a
#' member (its household's `start` or `end`); both take days, or dates where
#' the days are dates. The household's size (the size power of the household
#' rate) stays that of the whole household. An unobserved infection day is
#' drawn within the member's own follow-up (and its window or onset, where
#' it has one too). Refused, naming the household, the member and the column:
#' an entry or exit outside the household's follow-up, an exit before the
#' entry, a known infection day outside the member's own follow-up (an index
#' case may be infected on its entry day; a contact is infected after it),
#' and an infected contact whose unobserved day has no day of its own
#' follow-up to lie on. `x$followup` holds every member's entry and exit in
#' table days (in table order). The blocked sampler fits them; the classic
#' sampler refuses them. [simulate()], [predictive_check()],
#' [community_curve()]'s contacts at risk and [attack_rates()]'s default
#' follow-up (the median of the contacts' own) follow them.
#'
#' @param entry,exit Optional column names: each member's own entry and exit
#'   day, see the section Members' own follow-up.
NULL

# Reads the columns `entry` and `exit` (column names or NULL) into
# x$followup: per person in table order, its entry and exit in table days
# (the household's start and end where not given). Refuses, naming the
# household and the member: an entry or exit outside the household's
# follow-up, an exit before the entry, a known infection day outside the
# member's follow-up (an index case may be infected on its entry day), and an
# infected contact whose day is unobserved without a day of its follow-up on
# or after its index case's infection.
add_member_followup <- function(x, entry = NULL, exit = NULL) {
  if (is.null(entry) && is.null(exit)) return(x)
  info <- member_info(x)
  ids <- x$households$household
  hh <- list(ids = ids, key = info$row, n = length(ids))
  tab <- x$table
  S <- tab[info$row, col_start]
  E <- tab[info$row, col_end]
  a <- window_column(x, entry, "entry day", hh)
  b <- window_column(x, exit, "exit day", hh)
  a <- ifelse(is.na(a), S, a)
  b <- ifelse(is.na(b), E, b)
  who <- function(r) member_text(x, info, r)
  span <- function(r) window_text(x, a[r], b[r])
  column_of <- function(given) function(r) if (!is.null(given)) given else c(entry, exit)[1]
  check_window(hh, a < S | a > E, column_of(entry), function(r) {
    sprintf("the entry day of %s (%s) lies outside the household's follow-up (%s)", who(r),
            table_day_text(x, a[r]), window_text(x, S[r], E[r]))
  })
  check_window(hh, b < S | b > E, column_of(exit), function(r) {
    sprintf("the exit day of %s (%s) lies outside the household's follow-up (%s)", who(r),
            table_day_text(x, b[r]), window_text(x, S[r], E[r]))
  })
  check_window(hh, b < a, column_of(exit), function(r) {
    sprintf("%s exits (%s) before it enters (%s)", who(r), table_day_text(x, b[r]),
            table_day_text(x, a[r]))
  })
  infected <- info$infected == 1
  known <- infected & info$day != unobserved_day
  day <- info$day
  outside <- known & (day > b | ifelse(info$contact, day <= a, day < a))
  check_window(hh, outside, function(r) x$columns$day, function(r) {
    sprintf(paste("%s was infected on %s, outside its own follow-up (%s, at risk from the day",
                  "after its entry)"), who(r), table_day_text(x, day[r]), span(r))
  })
  index_day <- ifelse(first_contact(x) > 0, tab[, member_col(x, 0L, "day")], -Inf)
  open <- infected & !known & info$contact
  check_window(hh, open & pmax(a + 1, index_day[info$row]) > b, column_of(NULL),
               function(r) {
    sprintf(paste("the infection day of %s is unobserved, but its own follow-up (%s) holds no",
                  "day on which it can be infected"), who(r), span(r))
  })
  x$followup <- data.frame(entry = a, exit = b)
  x$columns$entry <- entry
  x$columns$exit <- exit
  x
}

# The members' own follow-up of household data, or NULL where every member
# is followed over its household's window.
followup_of <- function(data) data$followup

# Per person in table order: the first and last day on which it can be
# infected from its follow-up alone (entry + 1 and exit; the household's
# start + 1 and end without own follow-up).
followup_days <- function(data, S, E) {
  f <- followup_of(data)
  if (is.null(f)) return(list(first = S + 1, last = E))
  list(first = f$entry + 1, last = f$exit)
}

# The lengths of follow-up (days at risk) of household data: per household
# end - start, or with the members' own follow-up, per contact exit - entry.
followup_lengths <- function(data) {
  tab <- data$table
  f <- followup_of(data)
  if (is.null(f)) return(tab[, col_end] - tab[, col_start])
  (f$exit - f$entry)[member_info(data)$contact]
}

# The arguments of the blocked chain for the members' own follow-up: per
# member in table order, entry and exit in table days; NULL without.
followup_arg <- function(data) {
  f <- followup_of(data)
  if (is.null(f)) return(NULL)
  list(member_entry = as.double(f$entry), member_exit = as.double(f$exit))
}

# What print() of the data says of the members' own follow-up: "" without,
# else a line counting the members who enter late or leave early.
followup_words <- function(x) {
  f <- followup_of(x)
  if (is.null(f)) return("")
  info <- member_info(x)
  late <- f$entry > x$table[info$row, col_start]
  early <- f$exit < x$table[info$row, col_end]
  sprintf("  own follow-up: %d members enter after the start day, %d leave before the end day\n",
          sum(late), sum(early))
}

# The classic sampler follows every member over its household's window: it
# refuses the members' own follow-up, naming the blocked one.
check_followup_sampler <- function(data, sampler) {
  if (sampler != "classic" || is.null(followup_of(data))) return(invisible())
  stop_argument(paste("the data give members their own entry and exit days (`entry`, `exit`),",
                      "which the classic sampler does not honour: use `sampler = \"blocked\"`",
                      "(the default)."), call. = FALSE)
}
