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
#' `col <- "hh_id"; household_data(df, household = col, ...)` works too.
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
#'   level; a numeric one is set to its mean over the people listed, with a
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
#' that names the household (by its id) and the column: no index case or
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
                           susceptible = NULL, id = NULL) {
  if (!is.data.frame(people)) stop("`people` must be a data frame.", call. = FALSE)
  if (nrow(people) == 0) stop("`people` has no rows.", call. = FALSE)
  people <- as.data.frame(people, stringsAsFactors = FALSE)
  env <- parent.frame()
  for (arg in c("household", "infected", "day", "start", "end")) {
    if (eval(call("missing", as.name(arg)))) {
      stop(sprintf("`%s` is missing: give the name of its column of `people`.", arg),
           call. = FALSE)
    }
  }
  columns <- list(
    household = column_name(substitute(household), env, people, "household"),
    member = column_name(substitute(member), env, people, "member"),
    index = column_name(substitute(index), env, people, "index"),
    infected = column_name(substitute(infected), env, people, "infected"),
    day = column_name(substitute(day), env, people, "day"),
    start = column_name(substitute(start), env, people, "start"),
    end = column_name(substitute(end), env, people, "end")
  )
  if (is.null(columns$member) && is.null(columns$index)) {
    stop("Give `member` (member order, the index case first) or `index` ",
         "(index-case flag), or both.", call. = FALSE)
  }
  size_col <- column_name(substitute(size), env, people, "size")
  susceptible_col <- column_name(substitute(susceptible), env, people, "susceptible")
  den <- add_denominators(people, columns, size_col, susceptible_col,
                          covariate_variables(infectivity, susceptibility))
  x <- build_household_data(den$people, columns, infectivity, susceptibility,
                            caller = environment())
  x <- keep_denominators(x, den)
  id_col <- column_name(substitute(id), env, people, "id")
  if (!is.null(id_col)) {
    check_plain_column(people, id_col, "person id")
    x$columns$id <- id_col
  }
  note_cases_only(x, den)
  x
}

# The column named by a role argument: `expr` is the unevaluated argument. A
# symbol naming a column of `people` is that column; anything else is
# evaluated in `env` and must give one column name. NULL stays NULL.
column_name <- function(expr, env, people, arg) {
  if (is.null(expr)) return(NULL)
  if (is.symbol(expr) && as.character(expr) %in% names(people)) return(as.character(expr))
  value <- tryCatch(eval(expr, env), error = function(e) {
    if (is.symbol(expr)) {
      stop(sprintf("`%s`: `people` has no column `%s`.", arg, as.character(expr)),
           call. = FALSE)
    }
    stop(sprintf("`%s` could not be evaluated: %s", arg, conditionMessage(e)), call. = FALSE)
  })
  if (is.null(value)) return(NULL)
  if (!is.character(value) || length(value) != 1 || is.na(value)) {
    stop(sprintf("`%s` must name one column of `people` (a string or a bare column name).",
                 arg), call. = FALSE)
  }
  if (!value %in% names(people)) {
    stop(sprintf("`%s`: `people` has no column `%s`.", arg, value), call. = FALSE)
  }
  value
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
    stop(sprintf("column `%s`: household id missing in row %s of `people`.",
                 column, paste(utils::head(which(is.na(ids_all)), 5), collapse = ", ")),
         call. = FALSE)
  }
  ids <- unique(ids_all)
  list(ids = ids, key = match(ids_all, ids), n = length(ids))
}

# Per household: TRUE when any of its rows satisfies `cond`.
any_in <- function(hh, cond) {
  out <- logical(hh$n)
  out[unique(hh$key[cond])] <- TRUE
  out
}

# The first row of household h that satisfies `cond`.
first_row <- function(hh, cond, h) which(cond & hh$key == h)[1]

# Stops with a household fault. `bad` is a logical vector over households (or
# the households' positions); the first household at fault is named by its
# original id, with `what` (a function of that position giving the text) and
# the column; further households at fault are counted.
household_fault <- function(hh, bad, column, what, list_others = FALSE) {
  pos <- if (is.logical(bad)) which(bad) else bad
  if (length(pos) == 0) return(invisible())
  first <- pos[1]
  more <- length(pos) - 1
  others <- if (more == 0) "" else if (list_others) {
    sprintf(" (also %s)", households_text(hh, pos[-1], 9))
  } else {
    sprintf(" (and %d other household%s)", more, if (more > 1) "s" else "")
  }
  stop(sprintf("household %s, column `%s`: %s%s", format_id(hh$ids[first]), column,
               what(first), others),
       call. = FALSE)
}

# Households by id for a message, at most `max` of them and the number of
# the others: "household 4", "households 4, 7 and 9", "households 1, 2, ...
# and 3 more".
households_text <- function(hh, pos, max = 10) {
  ids <- vapply(hh$ids[utils::head(pos, max)], format_id, character(1))
  rest <- length(pos) - length(ids)
  words <- if (rest > 0) paste0(paste(ids, collapse = ", "), " and ", rest, " more") else
    if (length(ids) > 1) paste0(paste(ids[-length(ids)], collapse = ", "), " and ",
                                ids[length(ids)]) else ids
  paste0(if (length(pos) > 1) "households " else "household ", words)
}

# A household id for a message, on one line: strings in double quotes, with
# control characters (newlines, terminal escape sequences) shown escaped
# ("a\033[31mb" as "a\\033[31mb") so that an id can not break or recolour the
# message.
format_id <- function(id) {
  id <- if (is.factor(id)) as.character(id) else id
  if (is.character(id)) dQuote(escape_text(id), FALSE) else format(id)
}

# Text from the data for a message: strings holding control characters are
# shown with them escaped as R would write them in code; others unchanged.
escape_text <- function(x) {
  x <- as.character(x)
  ctrl <- !is.na(x) & grepl("[[:cntrl:]]", x, useBytes = TRUE)
  x[ctrl] <- encodeString(x[ctrl])
  x
}

# ---- the conversion, stage by stage ------------------------------------------

# The whole conversion once the role columns are known: read and check each
# role column, order the members, code the covariates, fill the table.
# `strict = FALSE` (for designs, whose covariates are drawn) keeps levels
# that occur in no row and constant covariates.
build_household_data <- function(people, columns, infectivity, susceptibility,
                                 caller = NULL, strict = TRUE) {
  roles <- c(household = "household id", member = "member number", index = "index-case flag",
             infected = "infection indicator", day = "infection day", start = "start day",
             end = "end day")
  for (role in names(columns)) {
    if (!is.null(columns[[role]])) check_plain_column(people, columns[[role]], roles[[role]])
  }
  hh <- household_keys(people, columns$household)
  if (is.null(columns$member)) check_duplicate_rows(people, hh)
  infected <- read_infected(people, columns$infected, hh)
  dates <- read_dates(people, columns)
  days <- dates$people
  origin <- dates$origin
  window <- read_window(days, columns, hh, origin)
  day <- read_days(days, columns$day, hh, infected, origin)
  members <- order_members(people, columns, hh)
  check_contacts_exist(members$size, columns)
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
    stop(sprintf(paste("column `%s` (%s) is %s: every column of `people` that is used must",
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
  warning(sprintf(paste("household %s: rows %s and %d of `people` are identical%s. With `index`",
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
check_contacts_exist <- function(size, columns) {
  if (all(size <= 1)) {
    stop(sprintf(paste("`people` has no contacts: each of its %d household%s has one member",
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
    stop(sprintf("column `%s` (infected) must be 0/1 or logical.", column), call. = FALSE)
  }
  infected <- as.numeric(inf_raw)
  bad <- is.na(infected) | !(infected %in% c(0, 1))
  household_fault(hh, any_in(hh, bad), column, function(h) {
    sprintf("infected must be 0/1 (or TRUE/FALSE), not %s",
            format(inf_raw[first_row(hh, bad, h)]))
  })
  infected
}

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
      stop(sprintf(paste("column `%s` (%s) must hold dates (Date or POSIXct) like column%s %s,",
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
  warning(sprintf(paste(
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
  warning(sprintf(paste(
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
    stop(sprintf("column `%s` (%s day) must be numeric (whole days) or dates (Date or POSIXct).",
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
    stop(sprintf("column `%s` (infection day) must be numeric (whole days) or dates.", column),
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

# The order of the rows in the table (by household, the index case first),
# the household sizes and every row's member position (0 = index case).
order_members <- function(people, columns, hh) {
  mem <- if (!is.null(columns$member)) read_member_numbers(people, columns$member, hh)
  if (!is.null(columns$index)) {
    is_index <- read_index_flags(people, columns$index, hh)
    ord <- if (is.null(mem)) order(hh$key, !is_index, seq_len(nrow(people)))
           else order(hh$key, !is_index, mem)
  } else {
    ord <- order(hh$key, mem)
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
    stop(sprintf("column `%s` (member) must hold member numbers.", column), call. = FALSE)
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
    stop(sprintf("column `%s` (index) must be logical or 0/1.", column), call. = FALSE)
  }
  is_index <- as.numeric(idx_raw)
  bad <- is.na(is_index) | !(is_index %in% c(0, 1))
  household_fault(hh, any_in(hh, bad), column, function(h) {
    sprintf("the index-case flag must be TRUE/FALSE or 0/1, not %s",
            format(idx_raw[first_row(hh, bad, h)]))
  })
  is_index <- is_index == 1
  n_index <- tabulate(hh$key[is_index], nbins = hh$n)
  household_fault(hh, n_index == 0, column, function(h) "no index case")
  household_fault(hh, n_index > 1, column, function(h) {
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
  is_index <- position == 0L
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

# No contact may have been infected before the index case (the household's
# first case), whether member numbers or index flags choose it.
check_index_first <- function(hh, columns, members, infected, day, origin = NULL) {
  is_index <- members$position == 0L
  index_day <- rep(NA_real_, hh$n)
  index_day[hh$key[is_index]] <- day[is_index]
  bad <- !is_index & infected == 1 & !is.na(day) & day < index_day[hh$key]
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
  is_index <- members$position == 0L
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

# The infected contacts: at risk on days start + 1 .. end, and an unobserved
# day only where there is a day at risk to draw it from.
check_contact_days <- function(hh, column, position, infected, day, window, origin = NULL) {
  S <- window$start
  E <- window$end
  contact <- position != 0L & infected == 1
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

# The whole number of days added to every day of the table. There -1 marks
# an unobserved day, so no day may be negative: when a follow-up starts
# before day 0, every day is shifted by the same number of days (the model
# only sees differences of days within a household).
day_offset_of <- function(window, columns) {
  S <- window$start
  E <- window$end
  day_offset <- if (min(S) < 0) -min(S) else 0
  if (max(E) + day_offset > max_abs_day) {
    stop(sprintf(paste("columns `%s` and `%s`: the follow-ups of all households together",
                       "span more than %g days (from day %s to day %s)."),
                 columns$start, columns$end, max_abs_day, format(min(S)), format(max(E))),
         call. = FALSE)
  }
  day_offset
}

# The household table from the people in table order: their household
# (`key`), member position, indicator, day (NA unobserved) and covariate
# columns `x`.
fill_table <- function(key, position, infected, day, x, size, window, day_offset, layout) {
  H <- length(size)
  tab <- matrix(0, nrow = H, ncol = member_block(layout, max(size)))
  tab[, 1] <- seq_len(H)
  tab[, 2] <- size
  tab[, 3] <- tabulate(key[infected == 1], nbins = H)
  tab[, 4] <- window$start + day_offset
  tab[, 5] <- window$end + day_offset
  tab[cbind(key, member_col(layout, position, "infected"))] <- infected
  tab[cbind(key, member_col(layout, position, "day"))] <-
    ifelse(is.na(day), unobserved_day, day + day_offset)
  for (j in seq_len(ncol(x))) {
    tab[cbind(key, member_col(layout, position, "covariate", j))] <- x[, j]
  }
  tab
}

# The formulas as the object keeps them: a default formula would otherwise
# keep the whole call frame (and `people`) alive in the object.
detach_formulas <- function(infectivity, susceptibility, caller) {
  lapply(list(infectivity = infectivity, susceptibility = susceptibility), function(f) {
    if (identical(environment(f), caller)) environment(f) <- globalenv()
    f
  })
}

new_domisim_data <- function(tab, layout, day_offset, cov, hh, size, window, people, formulas,
                             columns, origin = NULL) {
  households <- data.frame(household = hh$ids, size = size,
                           start = as_date_days(list(date_origin = origin), window$start),
                           end = as_date_days(list(date_origin = origin), window$end))
  names(households)[1] <- "household"
  structure(list(
    table = tab,
    day_offset = day_offset,
    n_inf = layout$n_inf,
    n_sus = layout$n_sus,
    first_member_col = layout$first_member_col,
    block_width = layout$block_width,
    cov_group = cov$group,
    cov_levels = cov$levels,
    cov_var = cov$var,
    inf_names = cov$inf_names,
    sus_names = cov$sus_names,
    households = households,
    people = people,
    formulas = formulas,
    xlevels = cov$xlevels,
    columns = columns,
    covariates = cov$vars,
    date_origin = origin
  ), class = "domisim_data")
}

#' @describeIn household_data Prints a short description: households,
#'   people, household sizes, the date of day 0 (with calendar dates),
#'   infections, missing values and covariates.
#' @param x A `domisim_data` object.
#' @param ... Not used.
#' @export
print.domisim_data <- function(x, ...) {
  tab <- x$table
  H <- nrow(tab)
  size <- tab[, 2]
  cat(sprintf("<domisim_data> %d household%s, %d people\n", H, if (H == 1) "" else "s",
              sum(size)))
  sizes <- table(size)
  cat("  household sizes: ", paste0(names(sizes), ": ", as.integer(sizes), collapse = ", "),
      "\n", sep = "")
  span <- tab[, 5] - tab[, 4]
  cat("  follow-up: ", if (min(span) == max(span)) format(span[1])
      else paste(format(min(span)), "to", format(max(span))), " days after the start day\n",
      sep = "")
  if (!is.null(x$date_origin)) {
    cat("  dates: day 0 is ", format(x$date_origin), ", the earliest start date\n", sep = "")
  }
  info <- member_info(x)
  contacts <- info$position > 0
  n_inf <- sum(info$infected[contacts] == 1)
  n_con <- sum(contacts)
  cat(sprintf("  infected contacts: %d of %d (%.1f%%)", n_inf, n_con,
              if (n_con > 0) 100 * n_inf / n_con else 0))
  n_index_inf <- sum(info$infected[!contacts] == 1)
  cat(sprintf(", index cases: %d\n", n_index_inf))
  n_miss_day <- sum(info$infected == 1 & info$day == unobserved_day)
  cat(sprintf("  unobserved infection days: %d\n", n_miss_day))
  miss <- vapply(x$covariates, function(v) {
    if (length(v$columns) == 0) return(0L)
    sum(info$cov[, v$columns[1]] == missing_cov)
  }, integer(1))
  if (length(miss) > 0 && any(miss > 0)) {
    nm <- vapply(x$covariates, function(v) v$variable, character(1))
    keep <- miss > 0 & !duplicated(nm)
    cat("  missing covariate values: ", paste0(nm[keep], " ", miss[keep], collapse = ", "),
        "\n", sep = "")
  }
  cat("  infectivity covariates: ",
      if (x$n_inf > 0) paste(x$inf_names, collapse = ", ") else "none", "\n", sep = "")
  cat("  susceptibility covariates: ",
      if (x$n_sus > 0) paste(x$sus_names, collapse = ", ") else "none", "\n", sep = "")
  invisible(x)
}

#' @describeIn household_data The data in long form, one row per person:
#'   `people` as given, every column kept, the rows ordered by household
#'   (in order of first appearance) with the index case first. After
#'   `simulate()` the infection and day columns hold the simulated values.
#' @param row.names,optional Not used.
#' @export
as.data.frame.domisim_data <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- x$people
  rownames(out) <- NULL
  out
}
