# from_linelist(): a line list of cases (household, onset date) to household
# data, with the index cases, co-primary cases and single-case households
# worked out and reported.

#' Household data from a line list of cases
#'
#' Turns a line list, one row per case with its household and date (or day)
#' of symptom onset, into [household_data()]: each case's infection day is
#' its onset minus the incubation period; the household's first case is its
#' index case and the follow-up starts on its infection day. Cases infected
#' on the index case's day (co-primary cases) can not have been infected by
#' it: their households' follow-up starts a day earlier, so that they count
#' as infected from outside on their day, and a message lists them.
#' With `cohort` or `found_by_case` no case is an index case: every
#' household is followed from one start day and every case's infection is
#' modelled (with an incubation distribution, every case's day is imputed
#' behind its onset).
#' Households with a single case are kept and reported: without
#' uninfected members (`size` or `uninfected`) they hold no contact and say
#' nothing about transmission.
#'
#' @param cases Data frame, one row per case.
#' @param household,onset Columns of `cases`: the household id and the
#'   onset (`Date`, `POSIXct` or whole days). Like every column argument
#'   here (`id`, `size`), a string or a bare column name, as in
#'   [household_data()] (which says how to pass them on from a function of
#'   your own).
#' @param incubation Incubation period: whole days (at least 0), and the
#'   infection day is `onset - incubation`; or a distribution
#'   ([si_gamma()], [si_lognormal()], [si_weibull()]) or probabilities of 0,
#'   1, 2, ... days, as `incubation` of [household_data()]. With a
#'   distribution, the index case's infection day is its onset less the
#'   period's median (whole days; it fixes the follow-up's start as a whole
#'   number does) and every other case's day is imputed behind its onset,
#'   with prior weight `incubation(onset - day)` (the blocked sampler).
#' @param id Optional column name of the cases' own ids, kept and shown by
#'   [sources()] and [imputed()]: every case needs one, and no id may be
#'   given twice (in `cases` or `uninfected`).
#' @param size Optional column name of `cases`: the household's true size
#'   (see `size` of [household_data()]), counting the members of
#'   `uninfected`; members listed in neither are uninfected contacts too.
#' @param uninfected Optional data frame of uninfected members, one row per
#'   person, with the `household` column (and `id` and covariate columns as
#'   in `cases`, where known; without the `size` column, a member takes its
#'   household's size from `cases`); its households must hold cases.
#' @param end Last day of follow-up, common to all households (a date for
#'   dated onsets, else a number); default the last infection day of the line
#'   list plus the incubation period.
#' @param infectivity,susceptibility One-sided formulas of covariate columns
#'   (see [household_data()]).
#' @param cohort `FALSE` (default): each household is entered through its
#'   first case, its index case, whose infection is given. `TRUE`: the
#'   households are cohort households (see Study designs in
#'   [household_data()]): no index case, every case's infection modelled,
#'   every member at risk from the community from the day after `start`;
#'   `uninfected` may then list households without a case (households
#'   enrolled that escaped).
#' @param found_by_case `TRUE` for a line list that holds only households
#'   with a case, as line lists do: cohort households (it implies `cohort =
#'   TRUE`) found through a case, whose likelihood is conditioned on at
#'   least one infection in their follow-up, so that the first cases'
#'   timing informs the community hazard (see `found_by_case` of
#'   [household_data()]); `uninfected` must then list members of households
#'   with cases only.
#' @param start With `cohort` or `found_by_case`: the day before the
#'   follow-up of every household (a date for dated onsets, else a whole
#'   day), e.g. the start of the season; it must lie before the first
#'   infection day (before the first onset with an incubation
#'   distribution). Default: the day before the first infection day, or,
#'   with a distribution, the first onset less the period's 99th percentile
#'   and a day. Not used without them (each household then starts on its
#'   index case's day).
#' @return A `domisim_data` object (see [household_data()]) whose `people`
#'   hold the columns of `cases` (and `uninfected`) plus `infected`,
#'   `infection_day`, `index_case`, `start` and `end`; it carries the
#'   attribute `linelist`: a list with the households whose follow-up starts
#'   a day early for co-primary cases (`co_primary`) and the single-case
#'   households (`single`).
#' @export
#' @examples
#' cases <- data.frame(
#'   person = c("p1", "p2", "p3", "p4", "p5", "p6"),
#'   family = c("A", "A", "B", "B", "B", "C"),
#'   onset = as.Date("2024-05-01") + c(0, 9, 2, 2, 12, 5),
#'   members = c(4, 4, 5, 5, 5, 3)
#' )
#' x <- from_linelist(cases, "family", "onset", incubation = 10, id = "person",
#'                    size = "members")
#' x
#' as.data.frame(x)
from_linelist <- function(cases, household, onset, incubation, id = NULL, size = NULL,
                          uninfected = NULL, end = NULL, infectivity = ~ 1,
                          susceptibility = ~ 1, cohort = FALSE, found_by_case = FALSE,
                          start = NULL) {
  if (!is.data.frame(cases) || nrow(cases) == 0) {
    stop_data("`cases` must be a data frame with one row per case.", call. = FALSE)
  }
  cases <- as.data.frame(cases, stringsAsFactors = FALSE)
  column <- function(quo, arg, optional = FALSE) {
    linelist_column(column_value(quo, cases, arg, "cases"), arg, cases, optional)
  }
  household <- column(rlang::enquo(household), "household")
  onset <- column(rlang::enquo(onset), "onset")
  id <- column(rlang::enquo(id), "id", optional = TRUE)
  size <- column(rlang::enquo(size), "size", optional = TRUE)
  fixed_period <- is.numeric(incubation) && length(incubation) == 1
  incubation <- if (fixed_period) check_whole(incubation, "incubation", min = 0) else
    check_incubation(incubation)
  shift <- if (fixed_period) incubation else incubation_median(incubation)
  found_by_case <- check_flag(found_by_case, "found_by_case")
  cohort <- check_flag(cohort, "cohort") || found_by_case
  check_linelist_clash(cases)
  ons <- linelist_onsets(cases, onset, household)
  dated <- inherits(ons, "Date")
  inf_day <- ons - shift
  hh <- cases[[household]]
  key <- match(hh, unique(hh))
  design <- if (cohort) {
    linelist_cohort(start, ons, inf_day, key, incubation, fixed_period)
  } else {
    linelist_index(inf_day, key, start)
  }
  is_index <- design$is_index
  co <- design$co
  co_hh <- design$co_hh
  start <- design$start
  last <- linelist_end(end, inf_day, shift)
  as_day <- function(v) if (dated) structure(v, class = "Date") else v
  people <- cases
  people$infected <- 1L
  people$infection_day <- inf_day
  people$index_case <- is_index
  # With a distribution only the index cases' days are given: the others
  # are drawn behind their onsets.
  if (!fixed_period) people$infection_day[!is_index] <- NA
  people$start <- as_day(start[key])
  people$end <- as_day(rep(last, nrow(people)))
  n_cases <- tabulate(key, nbins = max(key))
  if (!is.null(uninfected)) {
    people <- add_uninfected(people, uninfected, household, unique(hh), start, last, as_day,
                             size, escapes = cohort && !found_by_case)
  }
  check_linelist_ids(people, id, nrow(cases))
  ids <- unique(hh)
  if (cohort) people$index_case <- NULL
  single <- which(n_cases == 1)
  note_linelist_households(ids, co_hh, sum(co), single, is.null(size) && is.null(uninfected))
  args <- list(people, household, index = if (!cohort) "index_case", infected = "infected",
               day = "infection_day", start = "start", end = "end",
               infectivity = infectivity, susceptibility = susceptibility, size = size,
               id = id, cohort = cohort, found_by_case = found_by_case)
  if (!fixed_period) args[c("onset", "incubation")] <- list(onset, incubation)
  x <- do.call(household_data, args)
  attr(x, "linelist") <- list(co_primary = ids[co_hh], single = ids[single])
  x
}

# The households of a line list entered through their index cases (`key`
# the household of each case, `inf_day` its infection day): the index case
# is the first case of its household (the first row among cases of the same
# day); cases of its day are co-primary (`co`, their households `co_hh`),
# and the follow-up starts on the index case's day, a day earlier for
# households with co-primary cases. `start` must be left out.
linelist_index <- function(inf_day, key, start) {
  if (!is.null(start)) {
    stop_argument("`start` is for cohort households (`cohort = TRUE` or `found_by_case = ",
                  "TRUE`): with index cases each household's follow-up starts on its first ",
                  "case's infection day.", call. = FALSE)
  }
  first_day <- as.numeric(tapply(as.numeric(inf_day), key, min))
  ord <- order(key, as.numeric(inf_day), seq_along(key))
  is_index <- logical(length(key))
  is_index[ord[!duplicated(key[ord])]] <- TRUE
  co <- !is_index & as.numeric(inf_day) == first_day[key]
  co_hh <- unique(key[co])
  list(is_index = is_index, co = co, co_hh = co_hh,
       start = first_day - ifelse(seq_along(first_day) %in% co_hh, 1, 0))
}

# Cohort households of a line list: no index case, every case's infection
# modelled; every household followed from one start day, `start` (a date
# for dated onsets, else a whole day) or by default the day before the
# first infection day (with a fixed period) or before the first onset less
# the period's 99th percentile (`incubation` a distribution, `fixed` FALSE).
# The start must lie before every infection day (before every onset with a
# distribution).
linelist_cohort <- function(start, ons, inf_day, key, incubation, fixed) {
  n_hh <- max(key)
  before <- if (fixed) min(as.numeric(inf_day)) else min(as.numeric(ons))
  s <- if (is.null(start)) {
    before - 1 - if (fixed) 0 else incubation_quantile(incubation, 0.99)
  } else {
    v <- if (inherits(start, c("Date", "POSIXt"))) as.numeric(date_of(start)) else start
    if (!is.numeric(v) || length(v) != 1 || !is.finite(v) || v != trunc(v)) {
      stop_argument("`start` must be one date or whole day.", call. = FALSE)
    }
    if (v >= before) {
      stop_data(sprintf("`start` (%s) must lie before the first %s of the line list (%s).",
                        format(start), if (fixed) "infection day" else "onset",
                        format(if (fixed) min(inf_day) else min(ons))), call. = FALSE)
    }
    v
  }
  list(is_index = logical(length(key)), co = logical(length(key)), co_hh = integer(0),
       start = rep(s, n_hh))
}

# The column a column argument of from_linelist() names (NULL for an
# optional one not given), checked against `cases`.
linelist_column <- function(x, arg, cases, optional = FALSE) {
  if (optional && is.null(x)) return(NULL)
  if (!is.character(x) || length(x) != 1 || is.na(x) || !x %in% names(cases)) {
    stop_data(sprintf("`%s` must name one column of `cases`; got %s.", arg,
                 if (is.character(x)) paste0("\"", x[1], "\"") else describe_value(x)),
         call. = FALSE)
  }
  x
}

# Refuses `cases` that already hold a column from_linelist() makes.
check_linelist_clash <- function(cases) {
  made <- c("infected", "infection_day", "index_case", "start", "end")
  clash <- intersect(made, names(cases))
  if (length(clash)) {
    stop_data(sprintf("`cases` already has the column%s %s, which from_linelist() makes; rename %s.",
                 if (length(clash) > 1) "s" else "", paste0("`", clash, "`", collapse = ", "),
                 if (length(clash) > 1) "them" else "it"), call. = FALSE)
  }
  invisible()
}

# The onsets of the cases, as whole days or dates (Date), checked; every
# case needs an onset and a household.
linelist_onsets <- function(cases, onset, household) {
  ons <- cases[[onset]]
  dated <- inherits(ons, c("Date", "POSIXt"))
  if (dated) ons <- date_of(ons)
  if (!dated && !is.numeric(ons)) {
    stop_data("column `", onset, "` (onset) must hold dates or whole days.", call. = FALSE)
  }
  if (anyNA(ons)) {
    stop_data(sprintf("column `%s`: the onset of row %d of `cases` is missing; every case needs one.",
                 onset, which(is.na(ons))[1]), call. = FALSE)
  }
  if (anyNA(cases[[household]])) {
    stop_data(sprintf("column `%s`: the household of row %d of `cases` is missing.", household,
                 which(is.na(cases[[household]]))[1]), call. = FALSE)
  }
  ons
}

# The last day of follow-up: `end` (a date or whole day, checked), or the
# last infection day plus the incubation period.
linelist_end <- function(end, inf_day, incubation) {
  if (is.null(end)) return(max(as.numeric(inf_day)) + incubation)
  e <- if (inherits(end, c("Date", "POSIXt"))) as.numeric(date_of(end)) else end
  if (!is.numeric(e) || length(e) != 1 || !is.finite(e) || e != trunc(e)) {
    stop_data("`end` must be one date or whole day.", call. = FALSE)
  }
  if (e < max(as.numeric(inf_day))) {
    stop_data(sprintf("`end` (%s) lies before the last infection day of the line list (%s).",
                 format(end), format(max(inf_day))), call. = FALSE)
  }
  e
}

# The messages on households with co-primary cases (`co_hh`, `n_co` cases
# in all) and households of a single case (`single`); `no_denominators`:
# neither `size` nor `uninfected` given.
note_linelist_households <- function(ids, co_hh, n_co, single, no_denominators) {
  if (length(co_hh)) {
    message(sprintf(paste(
      "from_linelist(): %s %s co-primary cases (infected on the index case's day, %d in",
      "all); their follow-up starts a day before the index case's infection, so that they",
      "count as infected from outside the household."),
      households_text(list(ids = ids), co_hh, 10), if (length(co_hh) > 1) "have" else "has",
      n_co))
  }
  if (length(single)) {
    message(sprintf(paste(
      "from_linelist(): %s %s a single case%s."), households_text(list(ids = ids), single, 10),
      if (length(single) > 1) "have" else "has",
      if (no_denominators) {
        paste0("; without `size` or `uninfected` they hold no contact and say nothing about ",
               "transmission")
      } else ""))
  }
  invisible()
}

# `people` (the cases, with the columns from_linelist() made) with the rows
# of `uninfected` added: uninfected, no index case, the follow-up of their
# household; their households must hold cases, unless `escapes` (cohort
# households: a household without a case is followed from the common start,
# and without its size in `uninfected` it holds the members listed). With
# `size` (the column of the households' sizes), rows without it take their
# household's size from its cases, which must count the uninfected members
# listed.
add_uninfected <- function(people, uninfected, household, ids, start, last, as_day,
                           size = NULL, escapes = FALSE) {
  if (!is.data.frame(uninfected) || !household %in% names(uninfected)) {
    stop_data(sprintf("`uninfected` must be a data frame with the column `%s`.", household),
         call. = FALSE)
  }
  un <- as.data.frame(uninfected, stringsAsFactors = FALSE)
  k <- match(un[[household]], ids)
  n_case_hh <- length(ids)
  if (escapes && anyNA(k)) {
    # Cohort households without a case: followed from the common start.
    new <- unique(un[[household]][is.na(k)])
    ids <- c(ids, new)
    start <- c(start, rep(start[1], length(new)))
    k <- match(un[[household]], ids)
  }
  escaped <- k > n_case_hh
  if (anyNA(k)) {
    stop_data(sprintf(paste("`uninfected`: household %s has no case in `cases`; households",
                       "without cases carry no information on transmission here."),
                 format_id(un[[household]][which(is.na(k))[1]])), call. = FALSE)
  }
  if (!is.null(size) && !size %in% names(un)) {
    un[[size]] <- people[[size]][match(un[[household]], people[[household]])]
    un[[size]][escaped] <- tabulate(k[escaped], nbins = length(ids))[k[escaped]]
    listed <- tabulate(c(match(people[[household]], ids), k), nbins = length(ids))[k]
    short <- which(is.finite(un[[size]]) & un[[size]] < listed)
    if (length(short)) {
      i <- short[1]
      stop_data(sprintf(paste("`uninfected` lists %d member%s of household %s, which with its",
                         "cases makes %d, more than its size %s (column `%s` of `cases`,",
                         "`size`)."), sum(k == k[i]), if (sum(k == k[i]) > 1) "s" else "",
                   format_id(ids[k[i]]), listed[i], format_number(un[[size]][i]), size),
           call. = FALSE)
    }
  }
  for (col in setdiff(names(people), names(un))) {
    v <- people[[col]]
    un[[col]] <- if (is.factor(v)) factor(rep(NA, nrow(un)), levels = levels(v)) else
      v[rep(NA_integer_, nrow(un))]
  }
  un$infected <- 0L
  un$index_case <- FALSE
  un$start <- as_day(start[k])
  un$end <- as_day(rep(last, nrow(un)))
  extra <- setdiff(names(un), names(people))
  if (length(extra)) {
    stop_data(sprintf("`uninfected` has column%s %s that `cases` lacks.",
                 if (length(extra) > 1) "s" else "", paste0("`", extra, "`", collapse = ", ")),
         call. = FALSE)
  }
  rbind(people, un[names(people)])
}

# The people's ids (`id`, a column name or NULL) of `people`, the cases in
# its first `n_cases` rows and the uninfected members after them: every case
# has one, and no id is given twice (an uninfected member's may be unknown).
check_linelist_ids <- function(people, id, n_cases) {
  if (is.null(id)) return(invisible())
  v <- people[[id]]
  if (is.factor(v)) v <- as.character(v)
  miss <- which(is.na(v[seq_len(n_cases)]))
  if (length(miss)) {
    stop_data(sprintf(paste("column `%s` (`id`): the id of row %d of `cases` is missing%s; every",
                       "case needs one (or leave `id` out)."), id, miss[1],
                 if (length(miss) > 1) sprintf(" (and of %d other rows)", length(miss) - 1)
                 else ""), call. = FALSE)
  }
  dup <- !is.na(v) & duplicated(v)
  if (!any(dup)) return(invisible())
  at <- which(v %in% v[dup][1])
  where <- ifelse(at <= n_cases, sprintf("row %d of `cases`", at),
                  sprintf("row %d of `uninfected`", at - n_cases))
  stop_data(sprintf("column `%s` (`id`): the id %s is given to %s; each person needs an id of %s.",
               id, format_id(v[at[1]]), paste(where, collapse = " and "), "their own"),
       call. = FALSE)
}
