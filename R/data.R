# From a long data frame (one row per person) to the household table the
# compiled code reads, and back.

#' Household follow-up data
#'
#' Builds a `domisim_data` object from a data frame with one row per person:
#' the household table read by the compiled code, its layout, the coding of
#' the covariates and the data as given. This is the input of
#' [fit_households()] and `simulate()`.
#'
#' @section Columns:
#' `household`, `member`, `index`, `infected`, `day`, `start` and `end` name
#' columns of `people`, each as a string (`"hh_id"`) or as a bare column name
#' (`hh_id`). A bare name that is not a column of `people` is evaluated in the
#' calling frame and must give a column name, so
#' `col <- "hh_id"; household_data(df, household = col, ...)` works too. In a
#' function of your own, pass a column on with `{{ }}` or `!!` (rlang's tidy
#' evaluation): `household = {{ hh }}` or `household = !!rlang::sym(name)`.
#'
#' * `household`: household id, of any type (numbers, strings, factor); no
#'   missing values. The rows of a household need not be adjacent. Households
#'   keep the order in which their ids first appear.
#' * `member` and `index` identify the index case (the household's first case)
#'   and order the members; give at least one. With `index` only, a logical or
#'   0/1 column, `TRUE`/1 marks the index case and the contacts keep their row
#'   order. With `member` only, a numeric member number, the member with the
#'   smallest number is the index case, and no contact may have been infected
#'   before it (number the household's first case first, or mark the index
#'   cases with `index`). With both, `index` marks the index case and `member`
#'   orders the contacts. Member numbers must be unique within a household.
#'   With `index` only, every row is a person: two identical rows are refused
#'   (remove the copy, or add a column that tells the two people apart).
#' * `infected`: 0/1 or logical, no missing values.
#' * `day`: day of infection, a whole number, `NA` when an infected member's
#'   day was not observed (the sampler imputes it). The day of an uninfected
#'   member is ignored (it may be `NA` or anything else).
#' * `start`, `end`: first and last day of the household's follow-up, whole
#'   numbers, the same on every row of a household. The index case may be
#'   infected on any day from `start` to `end`; the contacts are at risk from
#'   the day after `start` to `end`, so a contact's infection day must lie in
#'   `start + 1` to `end`. A second case on the start day (often the index
#'   case's own day) is refused: to keep it, start that household's follow-up
#'   a day earlier.
#'
#' Every column used must hold one value per row: list, matrix and data frame
#' columns are refused.
#'
#' @section Study designs:
#' Two kinds of households may be mixed in one data set.
#'
#' * Households entered through their index case (the default): the index
#'   case's infection is given, and the model explains the infections of the
#'   other members (the contacts) from the index case on.
#' * Cohort households, marked by `cohort`: households enrolled before any
#'   case and followed over `start` to `end`. They have no index case: every
#'   member is at risk from the community (and from the household's infected
#'   members) on days `start + 1` to `end`, the first infection is modelled
#'   like any other, and a household without a case counts with its escape.
#'   Their members need no `index` flag (`index` and `member` only order
#'   them), their infection days follow the rules of contacts' days, and an
#'   infected member's day may be unobserved (`NA`). `cohort = TRUE` makes
#'   every household a cohort household; a column name (logical or 0/1, the
#'   same on every row of a household) marks some of them, which is how a
#'   study that has both kinds tells them apart. A cohort household of one
#'   person is kept (its member is at risk). Only the blocked sampler fits
#'   cohort households; `households$cohort` marks them.
#' * Households found through a case (`found_by_case = TRUE`, with `cohort`
#'   marking them): cohort households whose likelihood is divided by the
#'   chance that the household has at least one infection over its follow-up,
#'   1 - exp(-sum_i s_i e_i (C(E) - C(S))), its members' community escape over
#'   the window (s_i and e_i the susceptibility and exposure factors, C the
#'   running sum of the daily community hazard), so that the first cases
#'   inform the community hazard. Every such household must have an infected
#'   member; only the blocked sampler fits them, with any community hazard
#'   (constant, by periods or relative levels, with exposure covariates), and
#'   [simulate()] simulates every household as
#'   given (it does not drop those without a case). `households$found_by_case`
#'   marks them.
#'
#' @section Calendar dates:
#' `day`, `start` and `end` may hold calendar dates (`Date`, or `POSIXct`
#' date-times, each read as its calendar day in the column's time zone)
#' instead of numbers: then all three must. The dates become whole days
#' counted from the earliest start date, day 0, kept as `date_origin` in the
#' result and shown by `print()`; messages about the data show dates,
#' `households` holds the start and end dates, and the long form (`people`)
#' keeps the columns as given.
#'
#' @section Covariates:
#' `infectivity` and `susceptibility` are one-sided formulas whose terms are
#' column names of `people`, joined by `+` (`~ age_group + sex`); `~ 1` means
#' none. Interactions and transformations are not supported: add a column to
#' `people` instead. A covariate may appear in both formulas.
#'
#' * Factors become 0/1 dummies, one per level after the first (the
#'   reference). A level that occurs in no row is dropped, with a message
#'   (its coefficient could only come from its prior); a factor needs at
#'   least two levels that occur, and an ordered factor is coded the same
#'   way (no polynomial contrasts). Character columns are turned into factors
#'   (levels in sorted order); logical columns give one dummy named
#'   `<name>TRUE` (`FALSE` is the reference).
#' * A missing value of a factor, character or logical covariate becomes the
#'   missing marker -99 in every dummy of that covariate, and the sampler
#'   imputes the member's level. A covariate with missing values may appear
#'   in both formulas: the default sampler imputes one level per person and
#'   codes it on both sides (the classic sampler refuses such data).
#' * Numeric covariates enter as they are. They can not be missing (only
#'   categorical covariates can be imputed), must be finite and may not hold
#'   the value -99, which marks a missing value.
#' * A covariate that takes one value in every row (where it is given) is
#'   refused: the data would say nothing about its coefficient.
#'
#' The covariate columns are named like those of a model matrix: the
#' variable name followed by the level (`age_groupchild`, `vaccinatedTRUE`),
#' or the variable name alone for numbers. The model's coefficients are named
#' `inf_<column>` and `sus_<column>`.
#'
#' @section Denominators:
#' Line lists often hold the cases only. Then every contact in the data is
#' infected, and a message says so: the timing still tells household from
#' community infection, but nothing tells how many contacts escaped, and a
#' fit that takes every contact as infected overstates the attack rates and
#' the community hazard.
#'
#' * `size` names a column holding the household's true number of members
#'   (the same on every row of a household, at least the number of rows
#'   listed). The members it counts beyond the rows of `people` are added as
#'   uninfected contacts, at risk over the household's follow-up, with member
#'   numbers after the largest given. Their covariates are unknown: a
#'   categorical one is missing and imputed by the sampler like any missing
#'   level, under the share model of [fit_households()] (section Missing
#'   levels: by default the blocked sampler estimates the levels' shares,
#'   listed and added members alike); a numeric one is set to its mean over the people listed, with a
#'   message (list such members as rows to use their own values). Other
#'   columns of the added rows are `NA`; the element `unlisted` of the result
#'   marks them (per row of `people` in table order).
#' * `susceptible` names a logical (or 0/1) column; `FALSE` marks a member
#'   who was never at risk (immune, e.g. vaccinated or infected before). Such
#'   members are left out of the model's members (they are no contacts at
#'   risk), but the household size m that dilutes household transmission,
#'   `(m - 1)^size_exponent`, counts them: a household of 3 members at risk
#'   and 2 immune ones has m = 5 in the blocked sampler, in `simulate()` and
#'   in [predictive_check()] (the classic sampler refuses such data).
#'   `households$not_at_risk` counts them and `households$true_size`
#'   includes them. A member marked
#'   so and recorded as infected is refused. With `size`, the size counts the
#'   members not at risk too.
#'
#' @section Refusals:
#' Data that can not describe a household follow-up are refused with an error
#' that names the household (by its id) and the column: no index case (in a household not marked by `cohort`) or
#' several, an uninfected index case, an index case whose infection day is
#' unobserved, a contact infected before the index case chosen by `member`,
#' an infection day outside the follow-up (with the remedy for a second case
#' on the start day), an infected contact whose day is unobserved in a
#' household with no day at risk (`end` <= `start`), a household whose rows
#' disagree on `start` or `end`, an `end` before `start`, days that are not
#' whole numbers, `infected` values other than 0/1, missing ids, member
#' numbers or index flags, duplicated member numbers and (with `index` only)
#' identical rows. When several households are at fault the first is named
#' and the others counted. Data without a single contact (every household
#' one person) are refused, and so are list or matrix columns and constant
#' covariates, naming the column.
#'
#' A follow-up more than 10 times as long as the median follow-up of the
#' households and longer than 365 days is accepted with a warning that names
#' the household and its dates: it is most often a typing error (3024 for
#' 2024), and it would change the estimate of the community hazard. So is a
#' follow-up that runs on past the last infection day of the data by more
#' than 10 times the span of the data's infection days plus 60 days, and by
#' more than 20 years, even when every household shares it (one end date
#' typed once).
#'
#' @param people Data frame, one row per person.
#' @param household,member,index,infected,day,start,end Column names, see the
#'   section Columns.
#' @param infectivity,susceptibility One-sided formulas naming the covariates
#'   of infectivity and of susceptibility, see the section Covariates.
#' @param size,susceptible Optional column names: the household's true size
#'   and whether a member was at risk; see the section Denominators.
#' @param cohort `NULL` or `FALSE` (no cohort households), `TRUE` (every
#'   household is one) or the name of a column marking the cohort households;
#'   see the section Study designs.
#' @param found_by_case `TRUE` when the cohort households were found through
#'   a case (a line list or case-ascertained study lists only households with
#'   at least one infection): each is then modelled conditional on having an
#'   infection in its follow-up, so that its first case's timing informs the
#'   community hazard; see the section Study designs. Default `FALSE`.
#' @param id Optional column name of the people's own ids, shown by
#'   [sources()] and [imputed()] next to the row numbers.
#' @return An object of class `domisim_data`: a list with
#'   * `table`: the household table (numeric matrix, one row per household):
#'     columns household number (1 to H), size, number infected, start day,
#'     end day, then one block of `block_width` columns per member, the index
#'     case first: infection indicator, infection day (-1 unobserved or
#'     none), random effect (0), infectivity covariates, susceptibility
#'     covariates (-99 missing). See [lowlevel]. When a follow-up starts
#'     before day 0, the table's days are those of `people` plus `day_offset`;
#'     with calendar dates they are days since `date_origin`.
#'   * `day_offset`: the whole number of days added to every day in the table
#'     (`-min(start)` when a start day is negative, otherwise 0), so that no
#'     day there is negative (-1 marks an unobserved day).
#'   * `n_inf`, `n_sus`, `first_member_col` (5), `block_width`: the layout.
#'   * `cov_group`, `cov_levels`: per covariate column, the id of the dummy
#'     group it belongs to (one group per variable and formula) and that
#'     variable's number of levels (1 for numbers).
#'   * `cov_var`: per covariate column, the id of the variable it codes: the
#'     `cov_group` id of the variable's first group, so that the
#'     infectivity and susceptibility groups of a variable in both formulas
#'     share it (elsewhere it equals `cov_group`).
#'   * `date_origin`: with calendar dates, the date of day 0 (the earliest
#'     start date, a `Date`); otherwise `NULL`.
#'   * `inf_names`, `sus_names`: the covariate column names.
#'   * `households`: data frame of the original `household` id, `size`,
#'     `start` and `end` (dates when given as dates), in table row order.
#'   * `people`: `people` reordered to table order (by household, the index
#'     case first), every column kept.
#'   * `formulas`, `xlevels`: the two formulas and the levels of every
#'     categorical covariate.
#'   * `columns`: the column names given for the roles `household`, `member`,
#'     `index`, `infected`, `day`, `start` and `end`.
#'   * `covariates`: one entry per covariate variable and formula, with its
#'     `variable`, `side`, `type`, `levels`, `group` and `columns` (positions
#'     among the covariate columns of a member block).
#' @seealso [as.data.frame.domisim_data()] for the way back,
#'   [simulate.domisim_data()], [design_households()], [households].
#' @export
#' @examples
#' people <- data.frame(
#'   hh = c(1, 1, 1, 2, 2),
#'   first = c(TRUE, FALSE, FALSE, TRUE, FALSE),
#'   infected = c(1, 1, 0, 1, 0),
#'   day = c(0, 4, NA, 2, NA),
#'   start = 0, end = 20,
#'   vaccinated = factor(c("no", "yes", NA, "no", "no"), levels = c("no", "yes"))
#' )
#' x <- household_data(people, hh, index = first, infected = infected, day = day,
#'                     start = start, end = end, susceptibility = ~ vaccinated)
#' x
#' x$table
#' as.data.frame(x)
#'
#' # Calendar dates: day 0 is the earliest start date.
#' dated <- people
#' for (col in c("day", "start", "end")) dated[[col]] <- as.Date("2024-03-01") + people[[col]]
#' xd <- household_data(dated, hh, index = first, infected = infected, day = day,
#'                      start = start, end = end, susceptibility = ~ vaccinated)
#' xd
#' xd$date_origin
#'
#' # The example data set: member numbers give the order.
#' hd <- household_data(households, "household", member = "member",
#'                      infected = "infected", day = "day", start = "start",
#'                      end = "end", infectivity = ~ age_group,
#'                      susceptibility = ~ vaccinated)
#' hd
household_data <- function(people, household, member = NULL, index = NULL, infected, day,
                           start, end, infectivity = ~ 1, susceptibility = ~ 1, size = NULL,
                           susceptible = NULL, id = NULL, cohort = NULL, earliest = NULL,
                           latest = NULL, onset = NULL, incubation = NULL,
                           found_by_case = FALSE, entry = NULL, exit = NULL, infector = NULL,
                           infector_prob = 1) {
  if (!is.data.frame(people)) stop_argument("`people` must be a data frame.", call. = FALSE)
  if (nrow(people) == 0) stop_argument("`people` has no rows.", call. = FALSE)
  people <- as.data.frame(people, stringsAsFactors = FALSE)
  for (arg in c("household", "infected", "day", "start", "end")) {
    if (eval(call("missing", as.name(arg)))) {
      stop_argument(sprintf("`%s` is missing: give the name of its column of `people`.", arg),
           call. = FALSE)
    }
  }
  columns <- list(
    household = column_name(rlang::enquo(household), people, "household"),
    member = column_name(rlang::enquo(member), people, "member"),
    index = column_name(rlang::enquo(index), people, "index"),
    infected = column_name(rlang::enquo(infected), people, "infected"),
    day = column_name(rlang::enquo(day), people, "day"),
    start = column_name(rlang::enquo(start), people, "start"),
    end = column_name(rlang::enquo(end), people, "end")
  )
  size_col <- column_name(rlang::enquo(size), people, "size")
  susceptible_col <- column_name(rlang::enquo(susceptible), people, "susceptible")
  den <- add_denominators(people, columns, size_col, susceptible_col,
                          covariate_variables(infectivity, susceptibility))
  x <- build_household_data(den$people, columns, infectivity, susceptibility,
                            caller = environment(),
                            cohort = cohort_column(rlang::enquo(cohort), people))
  x <- keep_denominators(x, den)
  x <- mark_found_by_case(x, found_by_case)
  x <- add_person_ids(x, people, column_name(rlang::enquo(id), people, "id"))
  x <- add_member_followup(x, column_name(rlang::enquo(entry), people, "entry"),
                           column_name(rlang::enquo(exit), people, "exit"))
  x <- add_day_windows(x, column_name(rlang::enquo(earliest), people, "earliest"),
                       column_name(rlang::enquo(latest), people, "latest"))
  x <- add_onsets(x, column_name(rlang::enquo(onset), people, "onset"), incubation)
  x <- add_infectors(x, rlang::enquo(infector), rlang::enquo(infector_prob), people)
  note_cases_only(x, den)
  x
}

# The column named by a role argument, from its quosure (rlang::enquo() of
# the argument, so that `!!` and `{{ }}` in a wrapper work). A symbol naming
# a column of `people` is that column; anything else is evaluated where the
# argument was written and must give one column name. NULL stays NULL.
column_name <- function(quo, people, arg) {
  value <- column_value(quo, people, arg, "people")
  if (is.null(value)) return(NULL)
  if (!is.character(value) || length(value) != 1 || is.na(value)) {
    stop_argument(sprintf("`%s` must name one column of `people` (a string or a bare column name).",
                 arg), call. = FALSE)
  }
  if (!value %in% names(people)) {
    stop_argument(sprintf("`%s`: `people` has no column `%s`.", arg, value), call. = FALSE)
  }
  value
}

# What a column argument gives, unchecked: the name of the column of `df` a
# bare name stands for, or the value of the expression (a symbol's value as
# its name). `frame` names `df` in messages.
column_value <- function(quo, df, arg, frame) {
  expr <- rlang::quo_get_expr(quo)
  if (is.null(expr)) return(NULL)
  if (is.symbol(expr) && as.character(expr) %in% names(df)) return(as.character(expr))
  value <- tryCatch(rlang::eval_tidy(quo), error = function(e) {
    if (is.symbol(expr)) {
      stop_argument(sprintf("`%s`: `%s` has no column `%s`.", arg, frame, as.character(expr)),
           call. = FALSE)
    }
    stop_argument(sprintf("`%s` could not be evaluated: %s", arg, conditionMessage(e)), call. = FALSE)
  })
  if (is.symbol(value)) as.character(value) else value
}
# ---- households and their faults ---------------------------------------------

# Days beyond this size (in absolute value) or follow-ups longer than
# max_span days are refused by the compiled code; they are refused here with
# the household id.
max_abs_day <- 1e8
max_span <- 1e6

# The households of `people`: their ids in order of first appearance (`ids`),
# the household of every row (`key`, a position in `ids`) and their number.
household_keys <- function(people, column) {
  ids_all <- people[[column]]
  if (anyNA(ids_all)) {
    stop_data(sprintf("column `%s`: household id missing in row %s of `people`.",
                 column, paste(utils::head(which(is.na(ids_all)), 5), collapse = ", ")),
         call. = FALSE)
  }
  ids <- unique(ids_all)
  list(ids = ids, key = match(ids_all, ids), n = length(ids))
}

# ---- the conversion, stage by stage ------------------------------------------

# The whole conversion once the role columns are known: read and check each
# role column, order the members, code the covariates, fill the table.
# `strict = FALSE` (for designs, whose covariates are drawn) keeps levels
# that occur in no row and constant covariates.
build_household_data <- function(people, columns, infectivity, susceptibility,
                                 caller = NULL, strict = TRUE, cohort = NULL) {
  roles <- c(household = "household id", member = "member number", index = "index-case flag",
             infected = "infection indicator", day = "infection day", start = "start day",
             end = "end day")
  for (role in names(columns)) {
    if (!is.null(columns[[role]])) check_plain_column(people, columns[[role]], roles[[role]])
  }
  hh <- household_keys(people, columns$household)
  hh$cohort <- read_cohort(people, cohort, hh)
  if (is.null(columns$member) && is.null(columns$index) && !all(hh$cohort)) {
    stop_argument("Give `member` (member order, the index case first) or `index` ",
         "(index-case flag), or both (only when every household is a cohort household may ",
         "both be left out: its members then keep their row order).", call. = FALSE)
  }
  if (is.null(columns$member)) check_duplicate_rows(people, hh)
  infected <- read_infected(people, columns$infected, hh)
  dates <- read_dates(people, columns)
  days <- dates$people
  origin <- dates$origin
  window <- read_window(days, columns, hh, origin)
  day <- read_days(days, columns$day, hh, infected, origin)
  members <- order_members(people, columns, hh)
  check_contacts_exist(members$size, columns, hh$cohort)
  check_index_cases(hh, columns, members, infected, day, window, origin)
  # Member numbers choose the index case: a contact before it is the fault to
  # name first. An index flag chooses it: the contacts' days are checked first.
  if (is.null(columns$index)) check_index_first(hh, columns, members, infected, day, origin)
  check_contact_days(hh, columns$day, members$position, infected, day, window, origin)
  if (!is.null(columns$index)) check_index_first(hh, columns, members, infected, day, origin)
  note_early_start(hh, columns, members, day, window, origin)

  ord <- members$order
  people <- people[ord, , drop = FALSE]
  rownames(people) <- NULL
  sorted <- hh
  sorted$key <- hh$key[ord]
  cov <- code_covariates(people, infectivity, susceptibility, sorted, strict = strict)
  day_offset <- day_offset_of(window, columns)
  layout <- list(n_inf = length(cov$inf_names), n_sus = length(cov$sus_names),
                 first_member_col = 5L,
                 block_width = 3L + length(cov$inf_names) + length(cov$sus_names))
  tab <- fill_table(sorted$key, members$position[ord], infected[ord], day[ord], cov$x,
                    members$size, window, day_offset, layout)
  if (strict) warn_long_windows(hh, window, columns, origin, day)
  new_domisim_data(tab, layout, day_offset, cov, hh, members$size, window, people,
                   detach_formulas(infectivity, susceptibility, caller), columns, origin)
}

# Refuses a column that does not hold one plain value per row: a list, a
# matrix or a data frame (a matrix would otherwise be read by its first
# column, a list by whatever its elements give).
check_plain_column <- function(people, column, role) {
  v <- people[[column]]
  kind <- if (is.data.frame(v)) {
    "a data frame"
  } else if (is.list(v) && !inherits(v, "POSIXlt")) {
    "a list"
  } else if (!is.null(dim(v)) && length(dim(v)) > 1) {
    sprintf("a matrix with %d columns", ncol(v))
  }
  if (!is.null(kind)) {
    stop_data(sprintf(paste("column `%s` (%s) is %s: every column of `people` that is used must",
                       "hold one value per row (a vector); split it into columns, or",
                       "turn it into a vector."), column, role, kind), call. = FALSE)
  }
}

# With `index` only, every row is a person: an exact copy of a row would be
# counted as a second, identical person. Refused, naming the household and
# the two rows.
check_duplicate_rows <- function(people, hh) {
  dup <- duplicated(people)
  if (!any(dup)) return(invisible())
  j <- which(dup)[1]
  row_j <- unname(as.list(people[j, , drop = FALSE]))
  same <- Filter(function(i) identical(unname(as.list(people[i, , drop = FALSE])), row_j),
                 which(hh$key == hh$key[j] & seq_along(hh$key) < j))
  i <- if (length(same) > 0) same[1] else NA
  others <- length(unique(hh$key[dup])) - 1L
  # A warning, not a refusal: contacts alike in every column (same household,
  # not infected, same covariates) are common in real line lists.
  warn_data(sprintf(paste("household %s: rows %s and %d of `people` are identical%s. With `index`",
                     "only every row is a person, so each copy counts as a person: remove",
                     "repeated rows if a row was entered twice; to silence this, add a",
                     "column that tells people apart (a person id or member numbers)."),
               format_id(hh$ids[hh$key[j]]), if (is.na(i)) "?" else format(i), j,
               if (others > 0) sprintf(" (and so are rows of %d other household%s)", others,
                                       if (others > 1) "s" else "") else ""),
       call. = FALSE)
}

# Refuses data without a single contact: every household is its index case
# alone, and the data say nothing about transmission.
check_contacts_exist <- function(size, columns, cohort = FALSE) {
  if (all(size <= 1 & !cohort)) {
    stop_data(sprintf(paste("`people` has no contacts: each of its %d household%s has one member",
                       "(its index case) in column `%s`, so the data hold nothing to",
                       "estimate. Give the households' other members too."),
                 length(size), if (length(size) == 1) "" else "s", columns$household),
         call. = FALSE)
  }
}

# The infection indicator as 0/1.
read_infected <- function(people, column, hh) {
  inf_raw <- people[[column]]
  if (!is.logical(inf_raw) && !is.numeric(inf_raw)) {
    stop_data(sprintf("column `%s` (infected) must be 0/1 or logical.", column), call. = FALSE)
  }
  infected <- as.numeric(inf_raw)
  bad <- is.na(infected) | !(infected %in% c(0, 1))
  household_fault(hh, any_in(hh, bad), column, function(h) {
    sprintf("infected must be 0/1 (or TRUE/FALSE), not %s",
            format(inf_raw[first_row(hh, bad, h)]))
  })
  infected
}

# The household table from the people in table order: their household
# (`key`), member position, indicator, day (NA unobserved) and covariate
# columns `x`.
fill_table <- function(key, position, infected, day, x, size, window, day_offset, layout) {
  H <- length(size)
  tab <- matrix(0, nrow = H, ncol = member_block(layout, max(size)))
  tab[, col_id] <- seq_len(H)
  tab[, col_size] <- size
  tab[, col_infected] <- tabulate(key[infected == 1], nbins = H)
  tab[, col_start] <- window$start + day_offset
  tab[, col_end] <- window$end + day_offset
  tab[cbind(key, member_col(layout, position, "infected"))] <- infected
  tab[cbind(key, member_col(layout, position, "day"))] <-
    ifelse(is.na(day), unobserved_day, day + day_offset)
  for (j in seq_len(ncol(x))) {
    tab[cbind(key, member_col(layout, position, "covariate", j))] <- x[, j]
  }
  tab
}

