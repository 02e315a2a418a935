# Covariate coding: from the formulas and columns of `people` to the 0/1
# dummies and numbers of the household table (with their groups and level
# counts), and from a member's values to the same columns (attack_rates()).

# Names of the covariate columns of data: from the object, or generic ones
# (x1, x2, ...) for data made by hand without names.
covariate_names <- function(data) {
  n_inf <- as.integer(data$n_inf)
  n_sus <- as.integer(data$n_sus)
  inf <- if (length(data$inf_names) == n_inf) data$inf_names else paste0("x", seq_len(n_inf))
  sus <- if (length(data$sus_names) == n_sus) data$sus_names else paste0("x", seq_len(n_sus))
  list(inf = as.character(inf), sus = as.character(sus))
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
# order; `hh$key` gives their households). Returns the n x (n_inf + n_sus)
# matrix `x` (with -99 for missing), the column names, `group`, `levels`,
# `var`, `xlevels` and per-variable records. `group` numbers the dummy groups
# (a variable in both formulas has one group on each side); `var` numbers the
# variables: a variable in both formulas has, on both sides, the group id of
# its infectivity group, so that a missing value is imputed once per person
# and coded on both sides. Elsewhere `var` equals `group`.
# With `strict = FALSE`, levels that occur in no row and constant covariates
# are kept (see code_one_covariate()).
code_covariates <- function(people, infectivity, susceptibility, hh, strict = TRUE) {
  sides <- list(infectivity = formula_variables(infectivity, "infectivity", people),
                susceptibility = formula_variables(susceptibility, "susceptibility", people))
  cols <- list()
  names_by_side <- list(infectivity = character(0), susceptibility = character(0))
  group <- integer(0)
  var <- integer(0)
  levels_out <- integer(0)
  xlevels <- list()
  vars <- list()
  first_group <- list()
  g <- 0L
  n_cols <- 0L
  for (side in names(sides)) {
    for (v in sides[[side]]) {
      check_plain_column(people, v, paste(side, "covariate"))
      coded <- code_one_covariate(people[[v]], v, side, hh,
                                  announce = is.null(first_group[[v]]), strict = strict)
      g <- g + 1L
      if (is.null(first_group[[v]])) first_group[[v]] <- g
      k <- ncol(coded$x)
      cols[[length(cols) + 1L]] <- coded$x
      names_by_side[[side]] <- c(names_by_side[[side]], coded$names)
      group <- c(group, rep(g, k))
      var <- c(var, rep(first_group[[v]], k))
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
                   side, paste0("`", escape_text(dup), "`", collapse = ", ")), call. = FALSE)
    }
  }
  x <- if (length(cols) > 0) do.call(cbind, cols) else matrix(0, nrow(people), 0)
  list(x = unname(x), inf_names = names_by_side$infectivity,
       sus_names = names_by_side$susceptibility, group = group, levels = levels_out,
       var = var, xlevels = xlevels, vars = vars)
}

# The categorical map of the covariate columns: the one statement of how a
# level is coded, read wherever a level is set (simulate()'s draws of missing
# values, and the blocked sampler's start, Gibbs draws and level counts).
# One element per variable (`cov_var`; `cov_group` when NULL), in the order of
# its first column, with
#   positions: its columns (a variable in both formulas has a dummy group on
#     each side, hence columns on both sides);
#   levels: its level count (`cov_levels` of its first column; 1 for a number);
#   sets: per level, the columns it sets to 1 (all others of the variable are
#     0): none for level 1, the reference; for level l, the (l - 1)-th column
#     of each dummy group of the variable.
covariate_map <- function(cov_group, cov_levels, cov_var = NULL) {
  group <- as.integer(cov_group)
  var <- if (is.null(cov_var)) group else as.integer(cov_var)
  n_levels <- as.integer(cov_levels)
  lapply(unique(var), function(v) {
    positions <- which(var == v)
    L <- n_levels[positions[1]]
    by_group <- split(positions, factor(group[positions], levels = unique(group[positions])))
    sets <- lapply(seq_len(max(L, 0L, na.rm = TRUE)), function(l) {
      hit <- lapply(by_group, function(pos) if (l >= 2L && l - 1L <= length(pos)) pos[l - 1L])
      as.integer(unlist(hit, use.names = FALSE))
    })
    list(positions = positions, levels = L, sets = sets)
  })
}

# Refuses a covariate that takes one value in every row where it is given:
# its coefficient could only come from its prior.
refuse_constant <- function(name, side, what) {
  stop(sprintf(paste("covariate `%s` (%s) %s, so the data say nothing about its",
                     "coefficient; remove it from the formula."), name, side, what),
       call. = FALSE)
}

# One covariate: the dummy (or numeric) columns, their names, the number of
# levels, the levels (NULL for numbers) and the type. Levels of a factor that
# occur in no row are dropped, with a message when `announce` is TRUE, and a
# covariate with one value is refused. With `strict = FALSE` (a design
# whose covariates were drawn at random) every level is kept and a constant
# is accepted; a factor still needs two levels.
code_one_covariate <- function(v, name, side, hh, announce = TRUE, strict = TRUE) {
  if (is.logical(v)) {
    seen <- unique(v[!is.na(v)])
    if (strict && length(seen) < 2) {
      refuse_constant(name, side, if (length(seen) == 0) "has no observed value"
                      else sprintf("is %s in every row where it is given", seen))
    }
    x <- matrix(ifelse(is.na(v), missing_cov, as.numeric(v)), ncol = 1)
    return(list(x = x, names = paste0(name, "TRUE"), n_levels = 2L,
                levels = c("FALSE", "TRUE"), type = "logical"))
  }
  type <- if (is.character(v)) "character" else if (is.factor(v)) "factor" else NULL
  if (!is.null(type)) {
    f <- if (is.factor(v)) v else factor(v)
    lev <- levels(f)
    used <- if (strict) lev[tabulate(as.integer(f), nbins = length(lev)) > 0] else lev
    if (length(lev) < 2 || length(used) < 2) {
      stop(sprintf(paste("covariate `%s` (%s) has %s in the data: a categorical covariate",
                         "needs at least two levels that occur, or the data say nothing",
                         "about its coefficient."), name, side,
                   if (length(used) == 0) "no observed level"
                   else sprintf("one level only (%s)", escape_text(used))),
           call. = FALSE)
    }
    if (length(used) < length(lev)) {
      unused <- setdiff(lev, used)
      if (announce) {
        message(sprintf(paste("covariate `%s`: level%s %s occur%s in no row and %s dropped",
                              "(its coefficient could only come from its prior)."),
                        name, if (length(unused) > 1) "s" else "",
                        paste0("\"", escape_text(unused), "\"", collapse = ", "),
                        if (length(unused) > 1) "" else "s",
                        if (length(unused) > 1) "are" else "is"))
      }
      f <- factor(as.character(f), levels = used)
      lev <- used
    }
    codes <- as.integer(f)
    x <- vapply(lev[-1], function(l) as.numeric(codes == match(l, lev)), numeric(length(v)))
    x <- matrix(x, nrow = length(v))
    x[is.na(codes), ] <- missing_cov
    return(list(x = x, names = paste0(name, lev[-1]), n_levels = length(lev), levels = lev,
                type = type))
  }
  if (is.numeric(v)) {
    v <- as.numeric(v)
    household_fault(hh, any_in(hh, is.na(v)), name, function(h) {
      sprintf(paste("the numeric %s covariate has a missing value; only categorical",
                    "covariates (factor, character, logical) can be imputed"), side)
    })
    household_fault(hh, any_in(hh, !is.finite(v)), name, function(h) {
      sprintf("the numeric %s covariate must be finite", side)
    })
    household_fault(hh, any_in(hh, v == missing_cov), name, function(h) {
      sprintf("the value -99 of the numeric %s covariate is reserved for missing values", side)
    })
    if (strict && all(v == v[1])) {
      refuse_constant(name, side, sprintf("is %s in every row", format_number(v[1])))
    }
    return(list(x = matrix(v, ncol = 1), names = name, n_levels = 1L, levels = NULL,
                type = "numeric"))
  }
  stop(sprintf("covariate `%s` (%s) must be a factor, character, logical or numeric column.",
               name, side), call. = FALSE)
}


# The covariate values (dummy columns, named without the inf_/sus_ prefix) of
# one member for the infectivity or the susceptibility part of the model, or
# for another part given by its dummy columns and formula (the exposure).
covariate_profile <- function(data, values, which, dummies = NULL, formula = NULL) {
  if (is.null(dummies)) {
    cn <- covariate_names(data)
    dummies <- if (which == "infectivity") cn$inf else cn$sus
  }
  x <- stats::setNames(numeric(length(dummies)), dummies)
  if (is.null(values) || length(values) == 0) return(x)
  arg <- paste0("`", which, "`")
  if (is.data.frame(values)) {
    if (nrow(values) != 1) stop(arg, " must describe one member (one row).", call. = FALSE)
    values <- as.list(values)
  }
  nm <- names(values)
  if (is.null(nm) || any(!nzchar(nm))) {
    stop(arg, " must be named: by the model's variables or by its dummy columns (",
         paste(dummies, collapse = ", "), ").", call. = FALSE)
  }
  if (all(nm %in% dummies)) {
    v <- unlist(values)
    if (!is.numeric(v) || any(!is.finite(v))) {
      stop(arg, ": values of dummy columns must be finite numbers.", call. = FALSE)
    }
    x[nm] <- v
    return(x)
  }
  f <- if (is.null(formula)) data$formulas[[which]] else formula
  vars <- if (is.null(f)) character(0) else all.vars(f)
  unknown <- setdiff(nm, vars)
  if (length(unknown)) {
    stop(arg, " names ", paste(unknown, collapse = ", "), ", which the model's ", which,
         " part does not have; it has the variables ",
         if (length(vars)) paste(vars, collapse = ", ") else "(none)",
         " and the dummy columns ",
         if (length(dummies)) paste(dummies, collapse = ", ") else "(none)", ".", call. = FALSE)
  }
  for (v in nm) {
    if (length(values[[v]]) != 1 || is.na(values[[v]])) {
      stop(arg, ": give one non-missing value of ", v, ".", call. = FALSE)
    }
  }
  row <- reference_row(data, vars)
  xlev <- data$xlevels[intersect(names(data$xlevels), vars)]
  for (v in nm) {
    val <- values[[v]]
    if (is.factor(row[[v]])) {
      lev <- levels(row[[v]])
      if (!as.character(val) %in% lev) {
        stop(arg, ": ", v, " must be one of ", paste(escape_text(lev), collapse = ", "),
             "; got ", escape_text(val), ".", call. = FALSE)
      }
      row[[v]] <- factor(as.character(val), levels = lev)
    } else if (is.logical(row[[v]])) {
      if (!is.logical(val)) stop(arg, ": ", v, " must be TRUE or FALSE.", call. = FALSE)
      row[[v]] <- val
    } else {
      if (!is.numeric(val)) stop(arg, ": ", v, " must be a number.", call. = FALSE)
      row[[v]] <- val
    }
  }
  tt <- stats::delete.response(stats::terms(f))
  mm <- stats::model.matrix(tt, stats::model.frame(tt, row, xlev = xlev))
  mm <- mm[, colnames(mm) != "(Intercept)", drop = FALSE]
  # model.matrix() quotes a non-syntactic variable name (`age group`child).
  colnames(mm) <- gsub("`", "", colnames(mm), fixed = TRUE)
  missing_cols <- setdiff(dummies, colnames(mm))
  if (length(missing_cols)) {
    stop("could not match the dummy columns ", paste(missing_cols, collapse = ", "),
         " of the model; give ", arg, " by dummy column names instead.", call. = FALSE)
  }
  x[] <- mm[1, dummies]
  x
}

# A one-row data frame with every variable at its reference value: the first
# level of a factor, FALSE for a logical, 0 for a number.
reference_row <- function(data, vars) {
  xlev <- data$xlevels
  people <- data$people
  row <- lapply(vars, function(v) {
    if (!is.null(xlev[[v]])) {
      lev <- xlev[[v]]
      if (identical(sort(lev), c("FALSE", "TRUE")) && !is.null(people[[v]]) &&
          is.logical(people[[v]])) {
        return(FALSE)
      }
      return(factor(lev[1], levels = lev))
    }
    if (!is.null(people[[v]]) && is.logical(people[[v]])) return(FALSE)
    if (!is.null(people[[v]]) && (is.factor(people[[v]]) || is.character(people[[v]]))) {
      lev <- if (is.factor(people[[v]])) levels(people[[v]]) else sort(unique(people[[v]]))
      return(factor(lev[1], levels = lev))
    }
    0
  })
  names(row) <- vars
  as.data.frame(row, stringsAsFactors = FALSE, optional = TRUE)
}

# The spread of every exposure covariate that is a number (not a 0/1 column):
# the standard deviation of its values over the members, named by its
# coefficient (exp_<name>), as covariate_spread() gives for the infectivity
# and susceptibility covariates; the coefficient's first steps and dispersed
# starts are divided by it, so that its unit does not matter.
exposure_spread <- function(exposure) {
  if (is.null(exposure)) return(numeric(0))
  x <- exposure$x
  numeric_col <- apply(x, 2, function(v) !all(v %in% c(0, 1)))
  out <- stats::setNames(apply(x, 2, stats::sd), paste0("exp_", exposure$names))[numeric_col]
  out[is.finite(out) & out > 0]
}
