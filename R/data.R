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
#'   smallest number is the index case. With both, `index` marks the index case
#'   and `member` orders the contacts. Member numbers must be unique within a
#'   household.
#' * `infected`: 0/1 or logical, no missing values.
#' * `day`: day of infection, a whole number, `NA` when an infected member's
#'   day was not observed (the sampler imputes it). The day of an uninfected
#'   member is ignored (it may be `NA` or anything else).
#' * `start`, `end`: first and last day of the household's follow-up, whole
#'   numbers, the same on every row of a household. The index case may be
#'   infected on any day from `start` to `end`; the contacts are at risk from
#'   the day after `start` to `end`, so a contact's infection day must lie in
#'   `start + 1` to `end`.
#'
#' @section Covariates:
#' `infectivity` and `susceptibility` are one-sided formulas whose terms are
#' column names of `people`, joined by `+` (`~ age_group + sex`); `~ 1` means
#' none. Interactions and transformations are not supported: add a column to
#' `people` instead. A covariate may appear in both formulas.
#'
#' * Factors become 0/1 dummies, one per level after the first (the
#'   reference). Every level is kept, used or not (drop unused levels with
#'   [droplevels()] first); a factor needs at least two levels, and an ordered
#'   factor is coded the same way (no polynomial contrasts). Character
#'   columns are turned into factors (levels in sorted order); logical columns
#'   give one dummy named `<name>TRUE` (`FALSE` is the reference).
#' * A missing value of a factor, character or logical covariate becomes the
#'   missing marker -99 in every dummy of that covariate, and the sampler
#'   imputes the member's level. A covariate with missing values may not
#'   appear in both formulas, since its two codings would be imputed
#'   independently of each other: impute it beforehand or use it once.
#' * Numeric covariates enter as they are. They can not be missing (only
#'   categorical covariates can be imputed), must be finite and may not hold
#'   the value -99, which marks a missing value.
#'
#' The covariate columns are named like those of a model matrix: the
#' variable name followed by the level (`age_groupchild`, `vaccinatedTRUE`),
#' or the variable name alone for numbers. The model's coefficients are named
#' `inf_<column>` and `sus_<column>`.
#'
#' @section Refusals:
#' Data that can not describe a household follow-up are refused with an error
#' that names the household (by its id) and the column: no index case or
#' several, an uninfected index case, an index case whose infection day is
#' unobserved, an infection day outside the follow-up, an infected contact
#' whose day is unobserved in a household with no day at risk (`end` <=
#' `start`), a household whose rows disagree on `start` or `end`, an `end`
#' before `start`, days that are not whole numbers, `infected` values other
#' than 0/1, missing ids, member numbers or index flags, and duplicated member
#' numbers. When several households are at fault the first is named and the
#' others counted.
#'
#' @param people Data frame, one row per person.
#' @param household,member,index,infected,day,start,end Column names, see the
#'   section Columns.
#' @param infectivity,susceptibility One-sided formulas naming the covariates
#'   of infectivity and of susceptibility, see the section Covariates.
#' @return An object of class `domisim_data`: a list with
#'   * `table`: the household table (numeric matrix, one row per household):
#'     columns household number (1 to H), size, number infected, start day,
#'     end day, then one block of `block_width` columns per member, the index
#'     case first: infection indicator, infection day (-1 unobserved or
#'     none), random effect (0), infectivity covariates, susceptibility
#'     covariates (-99 missing). See [lowlevel]. When a follow-up starts
#'     before day 0, the table's days are those of `people` plus `day_offset`.
#'   * `day_offset`: the whole number of days added to every day in the table
#'     (`-min(start)` when a start day is negative, otherwise 0), so that no
#'     day there is negative (-1 marks an unobserved day).
#'   * `n_inf`, `n_sus`, `first_member_col` (5), `block_width`: the layout.
#'   * `cov_group`, `cov_levels`: per covariate column, the id of the variable
#'     it codes and that variable's number of levels (1 for numbers).
#'   * `inf_names`, `sus_names`: the covariate column names.
#'   * `households`: data frame of the original `household` id, `size`,
#'     `start` and `end`, in table row order.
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
#' # The example data set: member numbers give the order.
#' hd <- household_data(households, "household", member = "member",
#'                      infected = "infected", day = "day", start = "start",
#'                      end = "end", infectivity = ~ age_group,
#'                      susceptibility = ~ vaccinated)
#' hd
household_data <- function(people, household, member = NULL, index = NULL, infected, day,
                           start, end, infectivity = ~ 1, susceptibility = ~ 1) {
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
  build_household_data(people, columns, infectivity, susceptibility, caller = environment())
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

# Stops with a household fault. `bad` is a logical vector over households (or
# the households' positions); the first household at fault is named by its
# original id, with `what` (a function of that position giving the text) and
# the column; further households at fault are counted.
household_fault <- function(bad, ids, column, what) {
  pos <- if (is.logical(bad)) which(bad) else bad
  if (length(pos) == 0) return(invisible())
  first <- pos[1]
  more <- length(pos) - 1
  stop(sprintf("household %s, column `%s`: %s%s", format_id(ids[first]), column,
               what(first),
               if (more > 0) sprintf(" (and %d other household%s)", more,
                                     if (more > 1) "s" else "") else ""),
       call. = FALSE)
}

format_id <- function(id) {
  id <- if (is.factor(id)) as.character(id) else id
  if (is.character(id)) dQuote(id, FALSE) else format(id)
}

is_whole <- function(x) is.finite(x) & x == trunc(x)

# Days beyond this size (in absolute value) or spans beyond kMaxSpan are
# refused by the compiled code; they are refused here with the household id.
max_abs_day <- 1e8
max_span <- 1e6

# The whole conversion once the role columns are known.
build_household_data <- function(people, columns, infectivity, susceptibility,
                                 caller = NULL) {
  n <- nrow(people)
  ids_all <- people[[columns$household]]
  if (anyNA(ids_all)) {
    stop(sprintf("column `%s`: household id missing in row %s of `people`.",
                 columns$household, paste(utils::head(which(is.na(ids_all)), 5),
                                          collapse = ", ")), call. = FALSE)
  }
  ids <- unique(ids_all)
  key <- match(ids_all, ids)
  H <- length(ids)
  # Per household: TRUE when any of its people satisfies `cond`.
  any_in <- function(cond) {
    out <- logical(H)
    out[unique(key[cond])] <- TRUE
    out
  }
  first_row <- function(cond, h) which(cond & key == h)[1]

  # Infection indicator.
  inf_raw <- people[[columns$infected]]
  if (is.logical(inf_raw)) {
    infected <- as.numeric(inf_raw)
  } else if (is.numeric(inf_raw)) {
    infected <- as.numeric(inf_raw)
  } else {
    stop(sprintf("column `%s` (infected) must be 0/1 or logical.", columns$infected),
         call. = FALSE)
  }
  bad <- is.na(infected) | !(infected %in% c(0, 1))
  household_fault(any_in(bad), ids, columns$infected, function(h) {
    sprintf("infected must be 0/1 (or TRUE/FALSE), not %s",
            format(inf_raw[first_row(bad, h)]))
  })

  # Follow-up window.
  window <- list()
  for (role in c("start", "end")) {
    col <- columns[[role]]
    v <- people[[col]]
    if (!is.numeric(v)) {
      stop(sprintf("column `%s` (%s day) must be numeric.", col, role), call. = FALSE)
    }
    v <- as.numeric(v)
    bad <- !is_whole(v)
    household_fault(any_in(bad), ids, col, function(h) {
      sprintf("the %s day must be a whole number, not %s", role, format(v[first_row(bad, h)]))
    })
    bad <- abs(v) > max_abs_day
    household_fault(any_in(bad), ids, col, function(h) {
      sprintf("the %s day %s is beyond %g in absolute value", role,
              format(v[first_row(bad, h)]), max_abs_day)
    })
    lo <- as.numeric(tapply(v, key, min))
    hi <- as.numeric(tapply(v, key, max))
    household_fault(lo != hi, ids, col, function(h) {
      sprintf("conflicting %s days (%s and %s) within one household", role, format(lo[h]),
              format(hi[h]))
    })
    window[[role]] <- lo
  }
  S <- window$start
  E <- window$end
  household_fault(E < S, ids, columns$end, function(h) {
    sprintf("the follow-up ends (day %s) before it starts (day %s)", format(E[h]), format(S[h]))
  })
  household_fault(E - S > max_span, ids, columns$end, function(h) {
    sprintf("the follow-up (days %s to %s) is longer than %g days", format(S[h]), format(E[h]),
            max_span)
  })

  # Infection days.
  day_raw <- people[[columns$day]]
  if (!is.numeric(day_raw) && !all(is.na(day_raw))) {
    stop(sprintf("column `%s` (infection day) must be numeric.", columns$day), call. = FALSE)
  }
  day <- as.numeric(day_raw)
  day[infected == 0] <- NA
  bad <- !is.na(day) & !is_whole(day)
  household_fault(any_in(bad), ids, columns$day, function(h) {
    sprintf("infection days must be whole numbers, not %s", format(day[first_row(bad, h)]))
  })

  # The index case and the order of members.
  if (!is.null(columns$member)) {
    mem <- people[[columns$member]]
    if (!is.numeric(mem)) {
      stop(sprintf("column `%s` (member) must hold member numbers.", columns$member),
           call. = FALSE)
    }
    household_fault(any_in(is.na(mem)), ids, columns$member, function(h) {
      "member number missing"
    })
    dup <- duplicated(data.frame(key, mem))
    household_fault(any_in(dup), ids, columns$member, function(h) {
      sprintf("member number %s appears more than once", format(mem[first_row(dup, h)]))
    })
  }
  if (!is.null(columns$index)) {
    idx_raw <- people[[columns$index]]
    if (!is.logical(idx_raw) && !is.numeric(idx_raw)) {
      stop(sprintf("column `%s` (index) must be logical or 0/1.", columns$index), call. = FALSE)
    }
    is_index <- as.numeric(idx_raw)
    bad <- is.na(is_index) | !(is_index %in% c(0, 1))
    household_fault(any_in(bad), ids, columns$index, function(h) {
      sprintf("the index-case flag must be TRUE/FALSE or 0/1, not %s",
              format(idx_raw[first_row(bad, h)]))
    })
    is_index <- is_index == 1
    n_index <- tabulate(key[is_index], nbins = H)
    household_fault(n_index == 0, ids, columns$index, function(h) "no index case")
    household_fault(n_index > 1, ids, columns$index, function(h) {
      sprintf("%d index cases (one is needed)", n_index[h])
    })
    ord <- if (is.null(columns$member)) order(key, !is_index, seq_len(n))
           else order(key, !is_index, mem)
  } else {
    ord <- order(key, mem)
  }
  size <- tabulate(key, nbins = H)
  # Member position (0 = index case) of every person in table order.
  pos_sorted <- sequence(size) - 1L
  position <- integer(n)
  position[ord] <- pos_sorted
  is_index <- position == 0L
  index_col <- if (is.null(columns$index)) columns$member else columns$index

  # The index case: infected, on an observed day within the follow-up.
  household_fault(any_in(is_index & infected == 0), ids, columns$infected, function(h) {
    sprintf("the index case (%s) is not infected", index_col)
  })
  household_fault(any_in(is_index & is.na(day)), ids, columns$day, function(h) {
    "the index case's infection day is unobserved (NA)"
  })
  bad <- is_index & !is.na(day) & (day < S[key] | day > E[key])
  household_fault(any_in(bad), ids, columns$day, function(h) {
    sprintf("the index case was infected on day %s, outside the follow-up (days %s to %s)",
            format(day[first_row(bad, h)]), format(S[h]), format(E[h]))
  })
  # The contacts: at risk on days start + 1 .. end.
  contact <- !is_index & infected == 1
  bad <- contact & !is.na(day) & (day < S[key] + 1 | day > E[key])
  household_fault(any_in(bad), ids, columns$day, function(h) {
    sprintf(paste("a contact was infected on day %s, outside its days at risk (%s to %s,",
                  "the days after the start day)"),
            format(day[first_row(bad, h)]), format(S[h] + 1), format(E[h]))
  })
  bad <- contact & is.na(day) & E[key] <= S[key]
  household_fault(any_in(bad), ids, columns$day, function(h) {
    sprintf(paste("an infected contact's day is unobserved (NA) but the household has no",
                  "day at risk (follow-up days %s to %s)"), format(S[h]), format(E[h]))
  })

  # Covariates, in table order.
  people <- people[ord, , drop = FALSE]
  rownames(people) <- NULL
  key_sorted <- key[ord]
  cov <- code_covariates(people, infectivity, susceptibility, ids, key_sorted)
  formulas <- lapply(list(infectivity = infectivity, susceptibility = susceptibility),
                     function(f) {
                       # A default formula would otherwise keep the whole call
                       # frame (and `people`) alive in the object.
                       if (identical(environment(f), caller)) environment(f) <- globalenv()
                       f
                     })

  # The table.
  n_inf <- length(cov$inf_names)
  n_sus <- length(cov$sus_names)
  bw <- 3L + n_inf + n_sus
  M <- max(size)
  tab <- matrix(0, nrow = H, ncol = 5L + M * bw)
  infected_s <- infected[ord]
  day_s <- day[ord]
  tab[, 1] <- seq_len(H)
  tab[, 2] <- size
  tab[, 3] <- tabulate(key_sorted[infected_s == 1], nbins = H)
  # In the table -1 marks an unobserved day, so the days must not be negative
  # there: when a follow-up starts before day 0, every day of the table is
  # shifted by the same whole number of days (the model only sees differences
  # of days within a household).
  day_offset <- if (min(S) < 0) -min(S) else 0
  if (max(E) + day_offset > max_abs_day) {
    stop(sprintf(paste("columns `%s` and `%s`: the follow-ups of all households together",
                       "span more than %g days (from day %s to day %s)."),
                 columns$start, columns$end, max_abs_day, format(min(S)), format(max(E))),
         call. = FALSE)
  }
  tab[, 4] <- S + day_offset
  tab[, 5] <- E + day_offset
  base <- 5L + pos_sorted * bw
  tab[cbind(key_sorted, base + 1L)] <- infected_s
  tab[cbind(key_sorted, base + 2L)] <- ifelse(is.na(day_s), -1, day_s + day_offset)
  for (j in seq_len(n_inf + n_sus)) tab[cbind(key_sorted, base + 3L + j)] <- cov$x[, j]

  households <- data.frame(household = ids, size = size, start = S, end = E)
  names(households)[1] <- "household"
  structure(list(
    table = tab,
    day_offset = day_offset,
    n_inf = n_inf,
    n_sus = n_sus,
    first_member_col = 5L,
    block_width = bw,
    cov_group = cov$group,
    cov_levels = cov$levels,
    inf_names = cov$inf_names,
    sus_names = cov$sus_names,
    households = households,
    people = people,
    formulas = formulas,
    xlevels = cov$xlevels,
    columns = columns,
    covariates = cov$vars
  ), class = "domisim_data")
}

# The variable names of a one-sided covariate formula (plain column names
# joined by `+`).
formula_variables <- function(f, arg, people) {
  if (!inherits(f, "formula") || length(f) != 2L) {
    stop(sprintf("`%s` must be a one-sided formula such as ~ age_group + sex (or ~ 1).", arg),
         call. = FALSE)
  }
  tt <- tryCatch(stats::terms(f), error = function(e) {
    stop(sprintf("`%s`: %s", arg, conditionMessage(e)), call. = FALSE)
  })
  if (!is.null(attr(tt, "offset"))) {
    stop(sprintf("`%s` may not contain an offset.", arg), call. = FALSE)
  }
  vars <- as.list(attr(tt, "variables"))[-1]
  labels <- attr(tt, "term.labels")
  ok <- vapply(vars, is.symbol, logical(1))
  if (!all(ok) || any(attr(tt, "order") != 1) || length(labels) != length(vars)) {
    stop(sprintf(paste("`%s` must list column names of `people` joined by `+`;",
                       "interactions and transformations are not supported",
                       "(add a column to `people` instead)."), arg), call. = FALSE)
  }
  vars <- vapply(vars, as.character, character(1))
  missing_cols <- setdiff(vars, names(people))
  if (length(missing_cols) > 0) {
    stop(sprintf("`%s`: `people` has no column %s.", arg,
                 paste0("`", missing_cols, "`", collapse = ", ")), call. = FALSE)
  }
  vars
}

# Codes the covariates of both formulas for the people (already in table
# order). Returns the n x (n_inf + n_sus) matrix `x` (with -99 for missing),
# the column names, `group`, `levels`, `xlevels` and per-variable records.
code_covariates <- function(people, infectivity, susceptibility, ids, key) {
  sides <- list(infectivity = formula_variables(infectivity, "infectivity", people),
                susceptibility = formula_variables(susceptibility, "susceptibility", people))
  both <- intersect(sides$infectivity, sides$susceptibility)
  cols <- list()
  names_by_side <- list(infectivity = character(0), susceptibility = character(0))
  group <- integer(0)
  levels_out <- integer(0)
  xlevels <- list()
  vars <- list()
  g <- 0L
  n_cols <- 0L
  for (side in names(sides)) {
    for (v in sides[[side]]) {
      coded <- code_one_covariate(people[[v]], v, side, ids, key)
      if (v %in% both && anyNA(people[[v]])) {
        stop(sprintf(paste("covariate `%s` appears in both formulas and has missing values:",
                           "the sampler would impute its infectivity and susceptibility",
                           "codings independently. Impute it beforehand, or use it in one",
                           "formula."), v), call. = FALSE)
      }
      g <- g + 1L
      k <- ncol(coded$x)
      cols[[length(cols) + 1L]] <- coded$x
      names_by_side[[side]] <- c(names_by_side[[side]], coded$names)
      group <- c(group, rep(g, k))
      levels_out <- c(levels_out, rep(coded$n_levels, k))
      if (!is.null(coded$levels)) xlevels[[v]] <- coded$levels
      vars[[length(vars) + 1L]] <- list(variable = v, side = side, type = coded$type,
                                        levels = coded$levels, group = g,
                                        columns = n_cols + seq_len(k))
      n_cols <- n_cols + k
    }
  }
  for (side in names(names_by_side)) {
    dup <- unique(names_by_side[[side]][duplicated(names_by_side[[side]])])
    if (length(dup) > 0) {
      stop(sprintf("`%s`: two covariate columns would both be named %s; rename a variable.",
                   side, paste0("`", dup, "`", collapse = ", ")), call. = FALSE)
    }
  }
  x <- if (length(cols) > 0) do.call(cbind, cols) else matrix(0, nrow(people), 0)
  list(x = unname(x), inf_names = names_by_side$infectivity,
       sus_names = names_by_side$susceptibility, group = group, levels = levels_out,
       xlevels = xlevels, vars = vars)
}

# One covariate: the dummy (or numeric) columns, their names, the number of
# levels, the levels (NULL for numbers) and the type.
code_one_covariate <- function(v, name, side, ids, key) {
  H <- length(ids)
  if (is.logical(v)) {
    x <- matrix(ifelse(is.na(v), -99, as.numeric(v)), ncol = 1)
    return(list(x = x, names = paste0(name, "TRUE"), n_levels = 2L,
                levels = c("FALSE", "TRUE"), type = "logical"))
  }
  type <- if (is.character(v)) "character" else if (is.factor(v)) "factor" else NULL
  if (!is.null(type)) {
    f <- if (is.factor(v)) v else factor(v)
    lev <- levels(f)
    if (length(lev) < 2) {
      stop(sprintf(paste("covariate `%s` (%s) has %s: a categorical covariate needs at",
                         "least two levels."), name, side,
                   if (length(lev) == 0) "no level" else sprintf("one level only (%s)", lev)),
           call. = FALSE)
    }
    codes <- as.integer(f)
    x <- vapply(lev[-1], function(l) as.numeric(codes == match(l, lev)), numeric(length(v)))
    x <- matrix(x, nrow = length(v))
    x[is.na(codes), ] <- -99
    return(list(x = x, names = paste0(name, lev[-1]), n_levels = length(lev), levels = lev,
                type = type))
  }
  if (is.numeric(v)) {
    v <- as.numeric(v)
    bad <- logical(H)
    bad[unique(key[is.na(v)])] <- TRUE
    household_fault(bad, ids, name, function(h) {
      sprintf(paste("the numeric %s covariate has a missing value; only categorical",
                    "covariates (factor, character, logical) can be imputed"), side)
    })
    bad <- logical(H)
    bad[unique(key[!is.finite(v)])] <- TRUE
    household_fault(bad, ids, name, function(h) {
      sprintf("the numeric %s covariate must be finite", side)
    })
    bad <- logical(H)
    bad[unique(key[v == -99])] <- TRUE
    household_fault(bad, ids, name, function(h) {
      sprintf("the value -99 of the numeric %s covariate is reserved for missing values", side)
    })
    return(list(x = matrix(v, ncol = 1), names = name, n_levels = 1L, levels = NULL,
                type = "numeric"))
  }
  stop(sprintf("covariate `%s` (%s) must be a factor, character, logical or numeric column.",
               name, side), call. = FALSE)
}

#' @describeIn household_data Prints a short description: households,
#'   people, household sizes, infections, missing values and covariates.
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
  info <- member_info(x)
  contacts <- info$position > 0
  n_inf <- sum(info$infected[contacts] == 1)
  n_con <- sum(contacts)
  cat(sprintf("  infected contacts: %d of %d (%.1f%%)", n_inf, n_con,
              if (n_con > 0) 100 * n_inf / n_con else 0))
  n_index_inf <- sum(info$infected[!contacts] == 1)
  cat(sprintf(", index cases: %d\n", n_index_inf))
  n_miss_day <- sum(info$infected == 1 & info$day == -1)
  cat(sprintf("  unobserved infection days: %d\n", n_miss_day))
  miss <- vapply(x$covariates, function(v) {
    if (length(v$columns) == 0) return(0L)
    sum(info$cov[, v$columns[1]] == -99)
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

# Per person in table order: household row, member position, indicator, day
# and the covariate columns read back from the table.
member_info <- function(x) {
  tab <- x$table
  size <- tab[, 2]
  row <- rep(seq_len(nrow(tab)), size)
  position <- sequence(size) - 1L
  base <- x$first_member_col + position * x$block_width
  n_cov <- x$n_inf + x$n_sus
  cov <- matrix(0, length(row), n_cov)
  for (j in seq_len(n_cov)) cov[, j] <- tab[cbind(row, base + 3L + j)]
  list(row = row, position = position, infected = tab[cbind(row, base + 1L)],
       day = tab[cbind(row, base + 2L)], cov = cov)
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
