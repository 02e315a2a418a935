# Argument checks shared by every exported function. Each names the argument,
# says what was expected and shows what was given, and stops with
# call. = FALSE: "`nsim` must be a whole number of at least 1, not -3."

# What a user passed, for the end of a message: the value when it is one
# atomic value, otherwise its class and length. Numbers are shown to 15
# significant digits, so that 20 + 1e-9 does not read as 20.
describe_value <- function(x) {
  if (is.atomic(x) && length(x) == 1) {
    if (is.na(x) && !is.nan(x)) return("NA")
    if (is.numeric(x)) return(format_number(x))
    return(deparse(unname(x)))
  }
  sprintf("an object of class \"%s\" and length %d", class(x)[1], length(x))
}

# Numbers for messages, one string each: up to 15 significant digits (20
# stays "20", 20 + 1e-9 is "20.000000001").
format_number <- function(x) {
  vapply(as.numeric(x), function(v) format(v, digits = 15), character(1), USE.NAMES = FALSE)
}

# TRUE where x is a finite whole number (FALSE for NA and non-finite values).
is_whole <- function(x) is.finite(x) & x == trunc(x)

# The one whole-number check. By default `x` is one number; `len` gives the
# lengths allowed for a vector (NA: any length of at least 1) and `len_text`
# how to say them ("one per household"). The message shows the first value at
# fault; `note` adds a hint after it. Whatever `min` and `max` say, the
# numbers must fit in R's integer range (a count beyond it would otherwise
# turn into NA further on); the message then says so. Returns the numbers
# as integers.
check_whole <- function(x, arg, min = -Inf, max = Inf, len = 1L, len_text = NULL,
                        note = NULL) {
  int_max <- .Machine$integer.max
  single <- identical(as.numeric(len), 1)
  ok_len <- length(x) >= 1 && (anyNA(len) || length(x) %in% len)
  bad <- if (is.numeric(x) && ok_len) !is_whole(x) | x < min | x > max else NA
  beyond <- if (is.numeric(x) && ok_len) !bad & abs(x) > int_max else NA
  if (anyNA(bad) || any(bad) || any(beyond)) {
    lo <- min
    hi <- max
    first <- if (anyNA(bad)) NA else which(bad | beyond)[1]
    # Only R's integer range was broken: say that limit.
    limit_text <- ""
    if (!is.na(first) && beyond[first]) {
      lo <- base::max(min, -int_max)
      hi <- base::min(max, int_max)
      limit_text <- " (R's integer range)"
    }
    range <- if (is.finite(lo) && is.finite(hi)) {
      sprintf(" from %s to %s", format(lo), format(hi))
    } else if (is.finite(lo) && lo > -int_max) {
      sprintf(" of at least %s", format(lo))
    } else if (is.finite(hi)) {
      sprintf(" of at most %s", format(hi))
    } else {
      ""
    }
    what <- if (single || !is.null(len_text)) "a whole number" else "whole numbers"
    what <- paste0(what, range, limit_text,
                   if (!is.null(len_text)) paste0(", or ", len_text))
    got <- if (is.na(first)) describe_value(x) else describe_value(x[first])
    stop_argument("`", arg, "` must be ", what, ", not ", got,
         if (!is.null(note)) paste0(" (", note, ")"), ".", call. = FALSE)
  }
  as.integer(x)
}

# The one reader of a choice argument: one of `choices` (the first when the
# argument was left at its default, the vector of all choices), with a
# message naming the argument otherwise.
match_choice <- function(x, arg, choices) {
  if (identical(x, choices)) return(choices[1])
  if (!is.character(x) || length(x) != 1 || is.na(x) || !x %in% choices) {
    stop_argument("`", arg, "` must be one of ", paste0("\"", choices, "\"", collapse = ", "),
         "; got ", describe_value(x), ".", call. = FALSE)
  }
  x
}

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1 || is.na(x)) {
    stop_argument("`", arg, "` must be TRUE or FALSE, not ", describe_value(x), ".", call. = FALSE)
  }
  x
}

# The one reader of named numbers (`params` of simulate(), `init` and `sigma`
# of fit_households()): a named numeric vector, or a list of single numbers,
# every element named once by one of `known`, finite, and positive when
# `positive` is TRUE. `hint`, a function of the unknown names, may add a word
# to the message on them. Returns a named double vector; NULL stays NULL.
check_named_values <- function(x, arg, known, positive = FALSE, hint = NULL,
                               quote_unknown = FALSE) {
  if (is.null(x)) return(NULL)
  if (is.list(x)) {
    if (!all(vapply(x, function(v) is.numeric(v) && length(v) == 1, logical(1)))) {
      stop_argument("`", arg, "` given as a list must hold one number per name.", call. = FALSE)
    }
    x <- unlist(x)
  }
  if (!is.numeric(x) || length(x) == 0) {
    stop_argument("`", arg, "` must be a named numeric vector, e.g. c(household = 0.2).",
         call. = FALSE)
  }
  nm <- names(x)
  if (is.null(nm) || any(!nzchar(nm)) || anyNA(nm)) {
    stop_argument("`", arg, "` must be named: every element needs a name, one of ",
         paste(known, collapse = ", "), ".", call. = FALSE)
  }
  check_known_names(nm, arg, known, hint, quote_unknown)
  if (anyDuplicated(nm)) {
    stop_argument("`", arg, "` names ", nm[anyDuplicated(nm)], " more than once.", call. = FALSE)
  }
  if (any(!is.finite(x))) {
    stop_argument("`", arg, "` must hold finite numbers; ", paste(nm[!is.finite(x)], collapse = ", "),
         " is not.", call. = FALSE)
  }
  if (positive && any(x <= 0)) {
    stop_argument("`", arg, "` must hold positive numbers; ", paste(nm[x <= 0], collapse = ", "),
         " is not.", call. = FALSE)
  }
  stats::setNames(as.double(x), nm)
}

# A character vector of names, each one of `known` (`fixed`, `pars`).
# Returns the names without repeats.
check_names_in <- function(x, arg, known) {
  if (!is.character(x) || anyNA(x)) {
    stop_argument("`", arg, "` must be a character vector of parameter names.", call. = FALSE)
  }
  check_known_names(x, arg, known)
  unique(x)
}

# Stops when `nm` holds names that are not in `known`, listing both.
check_known_names <- function(nm, arg, known, hint = NULL, quote_unknown = FALSE) {
  unknown <- setdiff(nm, known)
  if (length(unknown) == 0) return(invisible())
  hint <- if (is.null(hint)) "" else hint(unknown)
  # A name may hold control characters (a terminal escape sequence): shown escaped.
  unknown <- escape_text(unknown)
  # simulate() says "unknown name `x`" for `params`: users' code matches
  # that text, so it keeps its own wording.
  if (quote_unknown) {
    stop_argument(sprintf("`%s` has unknown name%s %s%s; the parameters of these data are %s.",
                 arg, if (length(unknown) > 1) "s" else "",
                 paste0("`", unknown, "`", collapse = ", "), hint,
                 paste(known, collapse = ", ")), call. = FALSE)
  }
  stop_argument("`", arg, "` has unknown parameter name(s) ", paste(unknown, collapse = ", "), hint,
       "; the parameters are ", paste(known, collapse = ", "), ".", call. = FALSE)
}

check_domisim_data <- function(data, arg = "data") {
  if (!inherits(data, "domisim_data")) {
    stop_argument("`", arg, "` must be household data made by household_data(), simulate() or ",
         "design_households() (class \"domisim_data\"); got an object of class \"",
         class(data)[1], "\".", call. = FALSE)
  }
  need <- c("table", "n_inf", "n_sus", "first_member_col", "block_width", "cov_group",
            "cov_levels")
  lacking <- setdiff(need, names(data))
  if (length(lacking)) {
    stop_argument("`", arg, "` lacks the element(s) ", paste(lacking, collapse = ", "),
         "; make it with household_data().", call. = FALSE)
  }
  if (!is.matrix(data$table) || !is.numeric(data$table) || nrow(data$table) < 1 ||
      ncol(data$table) < 5) {
    stop_argument("`", arg, "$table` must be a numeric matrix with at least one household and ",
         "at least 5 columns.", call. = FALSE)
  }
  check_table_columns(data$table, paste0(arg, "$table"), data$first_member_col,
                      data$block_width)
  invisible(data)
}

# The household size, start and end day of a household table (a table edited
# by hand may hold NA or NaN there, which the R code would otherwise trip
# over before the compiled code names it): finite, the size at least 1.
check_table_columns <- function(tab, name, first_member_col, block_width) {
  what <- c("2" = "household size", "4" = "start day", "5" = "end day")
  for (j in c(2L, 4L, 5L)) {
    v <- tab[, j]
    bad <- !is.finite(v) | (j == 2L & v < 1)
    if (any(bad)) {
      r <- which(bad)[1]
      stop_argument(sprintf("`%s` column %d (%s) must hold finite numbers%s; row %d holds %s%s.",
                   name, j, what[[as.character(j)]], if (j == 2L) " of at least 1" else "",
                   r, describe_value(v[r]),
                   if (sum(bad) > 1) sprintf(" (and %d other rows)", sum(bad) - 1) else ""),
           call. = FALSE)
    }
  }
  if (is.numeric(first_member_col) && length(first_member_col) == 1 &&
      is.numeric(block_width) && length(block_width) == 1) {
    need <- first_member_col + trunc(tab[, col_size]) * block_width
    if (any(need > ncol(tab))) {
      r <- which(need > ncol(tab))[1]
      stop_argument(sprintf(paste("`%s` column 2 (household size): row %d has %s members, whose",
                         "blocks need %s columns, but the table has %d."),
                   name, r, format_number(tab[r, col_size]), format_number(need[r]), ncol(tab)),
           call. = FALSE)
    }
  }
}

# The checks of fit_households() that need the data and the settings
# together: a fixed serial interval must reach into the follow-up windows,
# a fixed parameter takes no prior, nor does re_sd without random effects,
# relative community levels must suit the prior of `community`, and the
# blocked sampler's run lengths must fit its limits.
check_fit_inputs <- function(data, settings, prior, fixed) {
  if (!settings$estimate_serial) check_serial_reach(data, settings$serial)
  check_prior_fixed(prior, fixed)
  if (!isTRUE(settings$random_effects) && "re_sd" %in% names(prior)) {
    stop_argument("`prior` gives a prior for re_sd, the sd of the random effects, but ",
         "random_effects = FALSE: the model has none, and the prior would only move the ",
         "unused start of re_sd. Remove re_sd from `prior`, or set random_effects = TRUE.",
         call. = FALSE)
  }
  if (!"community" %in% fixed) check_level_scale(settings$calendar, settings$prior)
  if (settings$sampler == "blocked") check_sweep_limits(settings$n_iter, settings$burnin)
  invisible()
}

# The daily community hazards that the prior of `community` must let the day
# of the highest relative level reach: at least the first, and below the
# second.
level_hazard_reach <- c(0.05, 1e-8)

# Relative community levels (`community` as a data frame) on a scale that
# puts the hazard of their highest day out of the reach of the prior of
# `community` (the hazard at level 1), or all 0, are refused: the levels'
# scale is arbitrary, and the remedy is to divide them by their largest.
check_level_scale <- function(cal, prior) {
  if (is.null(cal) || !identical(cal$form, "levels")) return(invisible())
  top <- max(cal$level)
  if (!(top > 0)) {
    stop_argument("`community`: every level of the days at risk is 0, which leaves no community ",
         "hazard to estimate; give at least one day a level above 0.", call. = FALSE)
  }
  row <- match("community", prior$parameter)
  sup <- c(prior$lower[row], prior$upper[row])
  reach <- sup * top
  low <- reach[2] < level_hazard_reach[1]
  if (!low && !(reach[1] > level_hazard_reach[2])) return(invisible())
  shown <- function(v) format(signif(v, 3))
  stop_argument(sprintf(paste(
    "`community`: the largest level of the days at risk is %s, so under the prior of",
    "`community` (the hazard at level 1) on [%s, %s] the hazard of that day lies between %s",
    "and %s: %s. The levels' scale is arbitrary: divide them by their largest value (then",
    "`community` is the hazard of that day), or give `prior$community` bounds on their",
    "scale."), shown(top), shown(sup[1]), shown(sup[2]), shown(reach[1]), shown(reach[2]),
    if (low) sprintf("it cannot reach %s a day", shown(level_hazard_reach[1])) else
      sprintf("it cannot go below %s a day", shown(level_hazard_reach[2]))), call. = FALSE)
}

# A fixed parameter keeps its initial value: a prior on it is never used,
# except that it would move the default initial value into its support.
check_prior_fixed <- function(prior, fixed) {
  if (is.null(prior) || !is.character(fixed)) return(invisible())
  both <- intersect(names(prior), fixed)
  if (length(both) == 0) return(invisible())
  stop_argument(sprintf(paste(
    "`prior` gives a prior for %s, which `fixed` keeps at %s initial value: a fixed",
    "parameter is not estimated, and its prior would only move its default initial value.",
    "Remove %s from `prior` or from `fixed` (set a fixed value with `init`)."),
    paste(both, collapse = ", "), if (length(both) > 1) "their" else "its",
    paste(both, collapse = ", ")), call. = FALSE)
}

# The blocked sampler runs at most max_sweeps warm-up sweeps and at most
# max_sweeps sweeps after them.
max_sweeps <- 1e8
check_sweep_limits <- function(n_iter, burnin) {
  lim <- format(max_sweeps, scientific = FALSE)
  if (burnin > max_sweeps) {
    stop_argument(sprintf(paste("`burnin` must be at most %s with the blocked sampler (its warm-up",
                       "sweeps), not %s."), lim, format(burnin, scientific = FALSE)),
         call. = FALSE)
  }
  if (n_iter - burnin > max_sweeps) {
    stop_argument(sprintf(paste("`n_iter` must be at most `burnin` + %s with the blocked sampler",
                       "(at most %s sweeps after the warm-up), not %s with burnin = %s."),
                 lim, lim, format(n_iter, scientific = FALSE),
                 format(burnin, scientific = FALSE)), call. = FALSE)
  }
  invisible()
}
