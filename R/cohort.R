# Cohort households: households followed from enrolment, without an index
# case. Every member of such a household is at risk from the community over
# the follow-up, and its first infection is modelled like any other. Here are
# the one reading of the `cohort` argument of household_data(), the first
# contact of every household (the one place the compiled routines learn it)
# and the refusal of the classic sampler.

# The cohort households of `people`: a logical per household (position in
# hh$ids). `cohort` is what household_data() was given: NULL or FALSE (none),
# TRUE (every household) or the name of a logical or 0/1 column holding the
# same value on every row of a household.
read_cohort <- function(people, cohort, hh) {
  if (is.null(cohort)) return(logical(hh$n))
  if (is.logical(cohort) && length(cohort) == 1 && !is.na(cohort)) return(rep(cohort, hh$n))
  if (!is.character(cohort) || length(cohort) != 1 || is.na(cohort)) {
    stop_argument(paste("`cohort` must be TRUE, FALSE or the name of a column of `people`",
                        "marking the cohort households."), call. = FALSE)
  }
  if (!cohort %in% names(people)) {
    stop_argument(sprintf("`cohort`: `people` has no column `%s`.", cohort), call. = FALSE)
  }
  check_plain_column(people, cohort, "cohort household")
  raw <- people[[cohort]]
  if (!is.logical(raw) && !is.numeric(raw)) {
    stop_data(sprintf("column `%s` (cohort) must be logical or 0/1.", cohort), call. = FALSE)
  }
  v <- as.numeric(raw)
  bad <- is.na(v) | !(v %in% c(0, 1))
  household_fault(hh, any_in(hh, bad), cohort, function(h) {
    sprintf("the cohort flag must be TRUE/FALSE or 0/1, not %s", format(raw[first_row(hh, bad, h)]))
  })
  first <- v[match(seq_len(hh$n), hh$key)]
  differ <- v != first[hh$key]
  household_fault(hh, any_in(hh, differ), cohort, function(h) {
    "the cohort flag differs between the household's rows (it is one value per household)"
  })
  first == 1
}

# The column of `cohort` given to household_data(): a bare name or string
# naming a column, or TRUE / FALSE.
cohort_column <- function(quo, people) {
  value <- column_value(quo, people, "cohort", "people")
  if (is.logical(value)) {
    if (length(value) != 1 || is.na(value)) {
      stop_argument("`cohort` must be TRUE, FALSE or the name of a column of `people`.",
                    call. = FALSE)
    }
    return(value)
  }
  column_name(quo, people, "cohort")
}

# Whether each household of a domisim_data object (or a list holding its
# `table`) is a cohort household.
cohort_of <- function(data) {
  v <- data$households$cohort
  if (is.null(v)) logical(nrow(data$table)) else as.logical(v)
}

# The first contacts as the compiled routines take them: NULL when every
# household has its index case (the routines' default).
first_contact_arg <- function(data) {
  if (any(cohort_of(data))) first_contact(data)
}

# The classic sampler models index-case households only.
check_cohort_sampler <- function(data, sampler) {
  if (sampler != "classic" || !any(cohort_of(data))) return(invisible())
  stop_argument(sprintf(paste("The data hold %d cohort household%s (no index case): the classic",
                              "sampler can not fit them; use sampler = \"blocked\"."),
                        sum(cohort_of(data)), if (sum(cohort_of(data)) == 1) "" else "s"),
                call. = FALSE)
}

# Households found through a case: cohort households conditioned on at
# least one infection in their follow-up. `found` is household_data()'s
# `found_by_case`: TRUE marks every cohort household of `x`.
mark_found_by_case <- function(x, found) {
  if (!is.logical(found) || length(found) != 1 || is.na(found)) {
    stop_argument("`found_by_case` must be TRUE or FALSE.", call. = FALSE)
  }
  if (!found) return(x)
  cohort <- cohort_of(x)
  if (!any(cohort)) {
    stop_argument(paste("`found_by_case = TRUE` needs cohort households (mark them by `cohort`):",
                        "a household found through a case has no given index case."),
                  call. = FALSE)
  }
  n_inf <- x$table[, col_infected]
  none <- which(cohort & n_inf == 0)
  if (length(none) > 0) {
    stop_data(sprintf(paste("household %s has no infected member: a household found through a",
                            "case has at least one."), format(x$households$household[none[1]])),
              call. = FALSE)
  }
  x$households$found_by_case <- cohort
  x
}

# Whether each household of a domisim_data object was found through a case.
found_by_case_of <- function(data) {
  v <- data$households$found_by_case
  if (is.null(v)) logical(nrow(data$table)) else as.logical(v)
}

# The households found through a case as the compiled routines take them
# (NULL when there are none).
found_by_case_arg <- function(data) {
  if (any(found_by_case_of(data))) as.integer(found_by_case_of(data))
}
