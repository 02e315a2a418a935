# The members of each household in household_data(): their order, the index
# case (first member of the table) and the checks of the index cases' and
# contacts' infection days against the follow-up window.

# The index cases among the rows: member position 0 of a household that is
# not a cohort household (hh$cohort, read_cohort()).
index_rows <- function(hh, position) position == 0L & !hh$cohort[hh$key]

# The order of the rows in the table (by household, the index case first),
# the household sizes and every row's member position (0 = index case).
order_members <- function(people, columns, hh) {
  mem <- if (!is.null(columns$member)) read_member_numbers(people, columns$member, hh)
  if (!is.null(columns$index)) {
    is_index <- read_index_flags(people, columns$index, hh)
    ord <- if (is.null(mem)) order(hh$key, !is_index, seq_len(nrow(people)))
           else order(hh$key, !is_index, mem)
  } else if (!is.null(mem)) {
    ord <- order(hh$key, mem)
  } else {
    ord <- order(hh$key, seq_len(nrow(people)))  # cohort households only: row order
  }
  size <- tabulate(hh$key, nbins = hh$n)
  position <- integer(nrow(people))
  position[ord] <- sequence(size) - 1L
  list(order = ord, size = size, position = position, member = mem)
}

# Member numbers: present and unique within each household.
read_member_numbers <- function(people, column, hh) {
  mem <- people[[column]]
  if (!is.numeric(mem)) {
    stop_data(sprintf("column `%s` (member) must hold member numbers.", column), call. = FALSE)
  }
  household_fault(hh, any_in(hh, is.na(mem)), column, function(h) "member number missing")
  dup <- duplicated(data.frame(hh$key, mem))
  household_fault(hh, any_in(hh, dup), column, function(h) {
    sprintf("member number %s appears more than once", format(mem[first_row(hh, dup, h)]))
  })
  mem
}

# Index-case flags: 0/1 or logical, exactly one index case per household.
read_index_flags <- function(people, column, hh) {
  idx_raw <- people[[column]]
  if (!is.logical(idx_raw) && !is.numeric(idx_raw)) {
    stop_data(sprintf("column `%s` (index) must be logical or 0/1.", column), call. = FALSE)
  }
  is_index <- as.numeric(idx_raw)
  bad <- is.na(is_index) | !(is_index %in% c(0, 1))
  household_fault(hh, any_in(hh, bad), column, function(h) {
    sprintf("the index-case flag must be TRUE/FALSE or 0/1, not %s",
            format(idx_raw[first_row(hh, bad, h)]))
  })
  is_index <- is_index == 1
  n_index <- tabulate(hh$key[is_index], nbins = hh$n)
  # A cohort household has no index case: its flags only order its members.
  household_fault(hh, n_index == 0 & !hh$cohort, column, function(h) "no index case")
  household_fault(hh, n_index > 1 & !hh$cohort, column, function(h) {
    sprintf("%d index cases (one is needed)", n_index[h])
  })
  is_index
}

# Who the index case is, for a message: chosen by the index flag, or the
# first member by member number.
index_text <- function(columns, members, row) {
  if (!is.null(columns$index)) return(sprintf("the index case (marked in `%s`)", columns$index))
  sprintf("the index case (member %s, the first by `%s`)",
          format_number(members$member[row]), columns$member)
}

# The index case: infected, on an observed day within the follow-up.
check_index_cases <- function(hh, columns, members, infected, day, window, origin = NULL) {
  S <- window$start
  E <- window$end
  position <- members$position
  is_index <- index_rows(hh, position)
  index_row <- function(h) which(is_index & hh$key == h)
  remedy <- if (is.null(columns$index)) {
    sprintf(paste("; number the household's first case first in `%s`, or mark the index",
                  "cases with `index`"), columns$member)
  } else ""
  household_fault(hh, any_in(hh, is_index & infected == 0), columns$infected, function(h) {
    sprintf("%s is not infected%s", index_text(columns, members, index_row(h)), remedy)
  })
  household_fault(hh, any_in(hh, is_index & is.na(day)), columns$day, function(h) {
    sprintf("the infection day of %s is unobserved (NA)",
            index_text(columns, members, index_row(h)))
  })
  bad <- is_index & !is.na(day) & (day < S[hh$key] | day > E[hh$key])
  household_fault(hh, any_in(hh, bad), columns$day, function(h) {
    sprintf("the index case was infected on %s, outside the follow-up (%s)",
            day_text(day[first_row(hh, bad, h)], origin), days_text(S[h], E[h], origin))
  })
}

# The people's own ids (the column `id_col` of `people`, or NULL), shown by
# sources() and imputed() next to the row numbers.
add_person_ids <- function(x, people, id_col) {
  if (is.null(id_col)) return(x)
  check_plain_column(people, id_col, "person id")
  x$columns$id <- id_col
  x
}

# No contact may have been infected before the index case (the household's
# first case), whether member numbers or index flags choose it.
check_index_first <- function(hh, columns, members, infected, day, origin = NULL) {
  is_index <- index_rows(hh, members$position)
  index_day <- rep(NA_real_, hh$n)
  index_day[hh$key[is_index]] <- day[is_index]
  bad <- !is_index & !hh$cohort[hh$key] & infected == 1 & !is.na(day) &
    day < index_day[hh$key]
  by_index <- !is.null(columns$index)
  household_fault(hh, any_in(hh, bad), if (by_index) columns$index else columns$member,
                  function(h) {
    r <- first_row(hh, bad, h)
    who <- if (!is.null(members$member)) sprintf("member %s", format_number(members$member[r]))
           else sprintf("a contact (row %d of `people`)", r)
    remedy <- if (by_index) {
      sprintf("mark the household's first case as its index case in `%s`", columns$index)
    } else {
      sprintf(paste("number the household's first case first in `%s`, or mark the index",
                    "cases with `index`"), columns$member)
    }
    sprintf("%s was infected on %s, before %s, who was infected on %s; %s", who,
            day_text(day[r], origin), index_text(columns, members, which(is_index & hh$key == h)),
            day_text(index_day[h], origin), remedy)
  })
}

# A note on households whose follow-up starts more than a day before their
# index case's infection day (a day before is the way to keep a co-primary
# case): their contacts are at risk on days with no infected member
# in the household, which only the community hazard can explain, so such
# days weigh on its estimate.
note_early_start <- function(hh, columns, members, day, window, origin = NULL) {
  is_index <- index_rows(hh, members$position)
  index_day <- rep(NA_real_, hh$n)
  index_day[hh$key[is_index]] <- day[is_index]
  early <- which(!is.na(index_day) & index_day > window$start + 1)
  if (length(early) == 0) return(invisible())
  h <- early[1]
  message(sprintf(paste0(
    "Column `%s`: the follow-up of %s starts more than a day before the index case's infection day (",
    "household %s: starts %s, index case infected %s). Its contacts count as at risk from ",
    "the community alone on the days between, which lowers the estimated community hazard ",
    "if they were not followed then; if the follow-up began with the index case, set `%s` ",
    "to the index case's infection day (or the day before it)."),
    columns$start, households_text(hh, early), format_id(hh$ids[h]),
    day_text(window$start[h], origin), day_text(index_day[h], origin), columns$start))
}

# The infected contacts (every member of a cohort household): at risk on days
# start + 1 .. end, and an unobserved day only where there is a day at risk
# to draw it from.
check_contact_days <- function(hh, column, position, infected, day, window, origin = NULL) {
  S <- window$start
  E <- window$end
  contact <- !index_rows(hh, position) & infected == 1
  # Second cases on the start day (co-primary cases), every household named.
  cop <- contact & !is.na(day) & day == S[hh$key] & E[hh$key] > S[hh$key]
  household_fault(hh, any_in(hh, cop), column, function(h) {
    sprintf(paste("a contact was infected on %s, outside its days at risk (%s,",
                  "the days after the start day); to keep a second case on the start day,",
                  "start the household's follow-up a day earlier (on %s)"),
            day_text(S[h], origin), days_text(S[h] + 1, E[h], origin),
            day_text(S[h] - 1, origin))
  }, list_others = TRUE)
  bad <- contact & !is.na(day) & (day < S[hh$key] + 1 | day > E[hh$key])
  household_fault(hh, any_in(hh, bad), column, function(h) {
    d <- day[first_row(hh, bad, h)]
    if (E[h] <= S[h]) {
      return(sprintf(paste("a contact was infected on %s, but the household has no day at",
                           "risk: its follow-up starts and ends on %s, and contacts are at",
                           "risk from the day after the start day"),
                     day_text(d, origin), day_text(S[h], origin)))
    }
    sprintf(paste("a contact was infected on %s, outside its days at risk (%s,",
                  "the days after the start day)%s"),
            day_text(d, origin), days_text(S[h] + 1, E[h], origin),
            if (d == S[h]) {
              sprintf(paste("; to keep a second case on the start day, start the household's",
                            "follow-up a day earlier (on %s)"), day_text(S[h] - 1, origin))
            } else "")
  })
  bad <- contact & is.na(day) & E[hh$key] <= S[hh$key]
  household_fault(hh, any_in(hh, bad), column, function(h) {
    sprintf(paste("an infected contact's day is unobserved (NA) but the household has no",
                  "day at risk (its follow-up starts and ends on %s)"), day_text(S[h], origin))
  })
}
