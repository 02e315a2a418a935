# The model's parameters: their names, the one table of prior supports, the
# serial interval, the parameter vector of a simulation, and the initial
# values and proposal sds of a fit.

# ---- names ------------------------------------------------------------------

# The parameter names of a model of `data`, in the order of the compiled
# code's parameter vector (parameter_layout()). `estimate_serial` is TRUE for
# the Weibull's si_shape and si_scale, or the names of the estimated serial
# interval's two parameters (see serial_parameter_names()).
parameter_names <- function(data, estimate_serial) {
  serial <- if (is.character(estimate_serial)) estimate_serial else
    if (estimate_serial) c("si_shape", "si_scale")
  data_parameter_layout(data, serial = serial)$names
}

# ---- priors -----------------------------------------------------------------

# The fixed prior, one row per parameter: uniform on [lower, upper]. The
# covariate coefficients (not listed) have a normal prior with mean 0 and sd
# `coefficient_prior_sd`. The compiled prior (prior_loglik) holds the same
# numbers; a test keeps the two together, and the documentation of
# fit_households() is written from this table.
prior_supports <- data.frame(
  parameter = c("re_sd", "community", "household", "size_exponent", "si_shape", "si_scale"),
  lower = c(0.009, 1e-18, 1e-18, 0, 0.1, 0.1),
  upper = c(5, 9.99, 9.99, 1, 10, 20),
  stringsAsFactors = FALSE
)
coefficient_prior_sd <- 3

# Support of the prior of one parameter (coefficients: the real line), from
# the fixed table or from a fit's prior table (see prior_table()).
prior_support <- function(name, prior = NULL) {
  if (!is.null(prior)) {
    row <- match(name, prior$parameter)
    if (!is.na(row)) return(c(prior$lower[row], prior$upper[row]))
  }
  row <- match(name, prior_supports$parameter)
  if (is.na(row)) {
    row <- match(name, moment_supports$parameter)
    if (is.na(row)) return(c(-Inf, Inf))
    return(c(moment_supports$lower[row], moment_supports$upper[row]))
  }
  c(prior_supports$lower[row], prior_supports$upper[row])
}

# The prior of a fit, one row per parameter: family "uniform" (lower, upper)
# or "normal" (mean, sd; lower and upper -Inf and Inf). The fixed prior,
# changed where `prior` says: a named list (or numeric vector of length-1
# entries) whose names are parameter names; a uniform parameter takes
# c(lower, upper) (upper may be Inf: flat above lower), a coefficient its sd
# or c(mean = , sd = ).
prior_table <- function(par_names, prior = NULL) {
  supports <- rbind(prior_supports, moment_supports)
  uniform <- par_names %in% supports$parameter
  row <- match(par_names, supports$parameter)
  tab <- data.frame(parameter = par_names, family = ifelse(uniform, "uniform", "normal"),
                    lower = ifelse(uniform, supports$lower[row], -Inf),
                    upper = ifelse(uniform, supports$upper[row], Inf),
                    mean = ifelse(uniform, NA_real_, 0),
                    sd = ifelse(uniform, NA_real_, coefficient_prior_sd),
                    stringsAsFactors = FALSE)
  if (is.null(prior)) return(tab)
  if (is.numeric(prior) && !is.null(names(prior))) prior <- as.list(prior)
  if (!is.list(prior) || length(prior) == 0 || is.null(names(prior)) ||
      any(!nzchar(names(prior)))) {
    stop_argument("`prior` must be a named list, e.g. list(household = c(0, 20), ",
         "sus_vaccinatedyes = 1).", call. = FALSE)
  }
  # A repeated name would be read from its first entry only.
  if (anyDuplicated(names(prior))) {
    stop_argument("`prior` names ", escape_text(names(prior)[anyDuplicated(names(prior))]),
         " more than once; ",
         "give each parameter's prior once.", call. = FALSE)
  }
  check_names_in(names(prior), "prior", par_names)
  for (nm in names(prior)) {
    i <- match(nm, par_names)
    v <- prior[[nm]]
    if (!is.numeric(v) || anyNA(v)) {
      stop_argument("`prior$", nm, "` must be numeric.", call. = FALSE)
    }
    # The serial interval's and incubation period's mean and sd take a
    # uniform or a normal prior.
    if (nm %in% moment_supports$parameter) {
      tab[i, ] <- serial_moment_prior(nm, v)
      next
    }
    tab[i, ] <- if (tab$family[i] == "uniform") uniform_prior_row(tab[i, ], nm, v) else
      normal_prior_row(tab[i, ], nm, v)
  }
  tab
}

# The row of a uniform prior `row` of parameter `nm` given `v` = c(lower,
# upper), checked.
uniform_prior_row <- function(row, nm, v) {
  if (length(v) != 2 || !is.finite(v[1]) || !(v[2] > v[1])) {
    stop_argument("`prior$", nm, "` must be c(lower, upper) of a uniform prior, with a finite ",
         "lower bound below the upper one (which may be Inf); got ",
         describe_value(v), ".", call. = FALSE)
  }
  # A finite support wider than the largest double has no density.
  if (is.finite(v[2]) && !is.finite(v[2] - v[1])) {
    stop_argument("`prior$", nm, "`: upper - lower must be a finite number; got ",
         describe_value(v), ". Give Inf as the upper bound for a prior flat above ",
         "its lower bound.", call. = FALSE)
  }
  # The blocked sampler holds x through x - lower: far below 0 (only
  # size_exponent may go there), values near 0 would be rounded to steps
  # of about 1e-16 * |lower|.
  if (v[1] < -1e9) {
    stop_argument("`prior$", nm, "`: the lower bound must be at least -1e9 (the sampler could ",
         "not tell apart values closer than 1e-16 times it); got ", describe_value(v[1]),
         ".", call. = FALSE)
  }
  floor <- switch(nm, re_sd = 0, community = 0, household = 0, si_shape = 0, si_scale = 0,
                  -Inf)
  if (v[1] < floor || (floor == 0 && nm %in% c("re_sd", "si_shape", "si_scale") &&
                       v[1] <= 0)) {
    stop_argument("`prior$", nm, "`: the lower bound must be ",
         if (nm %in% c("community", "household")) "at least 0" else "above 0",
         "; got ", describe_value(v[1]), ".", call. = FALSE)
  }
  # A rate of exactly 0 leaves nothing to estimate; the fixed prior starts
  # at 1e-18 for the same reason.
  lower <- if (nm %in% c("community", "household") && v[1] == 0) 1e-18 else v[1]
  row$lower <- lower
  row$upper <- v[2]
  row
}

# The row of a normal prior `row` of coefficient `nm` given its sd or
# c(mean = , sd = ), checked.
normal_prior_row <- function(row, nm, v) {
  if (length(v) == 2 && !is.null(names(v))) v <- v[match(c("mean", "sd"), names(v))]
  ok <- (length(v) == 1 && is.finite(v) && v > 0) ||
    (length(v) == 2 && all(is.finite(v)) && v[2] > 0)
  if (!ok) {
    stop_argument("`prior$", nm, "` must be the sd of the coefficient's normal prior (mean 0) ",
         "or c(mean = , sd = ), with a positive finite sd; got ", describe_value(v), ".",
         call. = FALSE)
  }
  row$mean <- if (length(v) == 2) v[1] else 0
  row$sd <- v[length(v)]
  row
}

# The blocked sampler's code of each prior: 0 uniform, 1 normal, 2 normal
# restricted to positive values (the serial interval's mean and sd).
prior_kind <- function(prior) {
  normal <- prior$family == "normal"
  as.integer(ifelse(normal & prior$parameter %in% moment_supports$parameter, 2L,
                    normal))
}

# Default initial values under a user's prior: a coefficient starts at its
# prior's mean; a value outside a uniform prior's support, or on a bound for
# the parameters in `open` (see check_open_start()), moves a step inside the
# bound it crossed, the step set by the bound's own size (a tenth of it, at
# least 0.1) and at most half the support, never by its width alone (the
# middle of [100, 1e308] would be a start of zero probability). The fixed
# prior leaves every default as it is.
inside_prior <- function(values, prior, open = character(0)) {
  for (nm in intersect(names(values), prior$parameter)) {
    row <- match(nm, prior$parameter)
    if (prior$family[row] == "normal" && !nm %in% moment_supports$parameter) {
      values[[nm]] <- prior$mean[row]
      next
    }
    b <- prior_support(nm, prior)
    v <- values[[nm]]
    half <- (b[2] - b[1]) / 2
    if (v < b[1] || (v == b[1] && nm %in% open)) {
      values[[nm]] <- b[1] + min(half, max(abs(b[1]), 1) * 0.1)
    }
    if (v > b[2] || (v == b[2] && nm %in% open)) {
      values[[nm]] <- b[2] - min(half, max(abs(b[2]), 1) * 0.1)
    }
  }
  values
}

# The sd of each parameter's prior (a uniform prior's is its width over
# sqrt(12); Inf for a support unbounded above), named by parameter.
prior_sd <- function(prior) {
  stats::setNames(ifelse(prior$family == "normal", prior$sd,
                         (prior$upper - prior$lower) / sqrt(12)), prior$parameter)
}

# Whether a prior table is the fixed prior.
is_default_prior <- function(prior) {
  identical(prior, prior_table(prior$parameter))
}

# A support as users read it: the compiled prior's lower bound 1e-18 stands
# for "above 0", so it is shown as an open bound at 0.
support_text <- function(support) {
  if (support[1] > 0 && support[1] < 1e-12) return(sprintf("(0, %s]", format(support[2])))
  sprintf("[%s, %s]", format(support[1]), format(support[2]))
}

# The priors in words, for the documentation (square brackets escaped for
# roxygen's markdown).
prior_text <- function() {
  shown <- vapply(prior_supports$parameter, function(p) support_text(prior_support(p)),
                  character(1))
  runs <- rle(unname(shown))
  ends <- cumsum(runs$lengths)
  parts <- vapply(seq_along(ends), function(i) {
    pars <- prior_supports$parameter[(ends[i] - runs$lengths[i] + 1):ends[i]]
    sprintf("on %s for %s", gsub("([][])", "\\\\\\1", runs$values[i]),
            paste0("`", pars, "`", collapse = " and "))
  }, character(1))
  sprintf("uniform %s, and normal with mean 0 and sd %s for the coefficients",
          paste(parts, collapse = ", "), format(coefficient_prior_sd))
}

# Stops when a value of the named vector `par` lies on a bound of its
# uniform prior: the blocked sampler moves it on an unconstrained scale
# where the bound is infinitely far, so it would never leave it. `what`
# names the argument each value came from (a vector named like `par`).
check_open_start <- function(par, what, prior) {
  for (nm in names(par)) {
    b <- prior_support(nm, prior)
    v <- par[[nm]]
    if (v == b[1] || v == b[2]) {
      stop_argument(sprintf(paste0(
        "%s: %s = %s lies on the %s bound of its prior's support, where the blocked ",
        "sampler cannot move it; start it inside the open interval (%s, %s), or keep it ",
        "there with `fixed`."), what[[nm]], nm, format_number(v),
        if (v == b[1]) "lower" else "upper", format_number(b[1]), format_number(b[2])),
        call. = FALSE)
    }
  }
  invisible(par)
}

# Stops unless every value of the named vector `par` lies inside its prior's
# support; `what` names the argument the values came from.
check_support <- function(par, what, prior = NULL) {
  for (nm in names(par)) {
    b <- prior_support(nm, prior)
    v <- par[[nm]]
    if (!is.finite(v) || v < b[1] || v > b[2]) {
      stop_argument(what, ": ", nm, " must lie in ", support_text(b), " (the support of its prior); got ",
           format_number(v), ".", call. = FALSE)
    }
  }
  invisible(par)
}

# ---- the parameters of a simulation -----------------------------------------

# `params` of simulate(): named values for the model of `object`; community
# and household are required, si_shape and si_scale allowed (si_mean and
# si_sd are taken out before, by simulate()).
check_simulation_params <- function(object, params) {
  known <- parameter_names(object, estimate_serial = TRUE)
  params <- check_named_values(params, "params", known, quote_unknown = TRUE)
  needed <- setdiff(c("community", "household"), names(params))
  if (length(needed) > 0) {
    stop_argument(sprintf("`params` must give %s.", paste0("`", needed, "`", collapse = " and ")),
         call. = FALSE)
  }
  for (p in intersect(c("re_sd", "community", "household"), names(params))) {
    if (params[[p]] < 0) stop_argument(sprintf("`params[\"%s\"]` must not be negative.", p),
                              call. = FALSE)
  }
  params
}

# The parameter vector of the compiled simulation, c(re_sd, community,
# household, size_exponent, inf_..., sus_...), from checked `params`; the
# parameters not given are 0.
simulation_para <- function(object, params) {
  model <- parameter_names(object, estimate_serial = FALSE)
  para <- stats::setNames(numeric(length(model)), model)
  take <- intersect(names(params), model)
  para[take] <- params[take]
  para
}

# ---- initial values and proposals of a fit -----------------------------------

# A list of length `chains` of named initial values (NULL for none).
check_init <- function(init, par_names, chains, hint) {
  if (is.null(init)) return(rep(list(NULL), chains))
  if (is.list(init) && is.null(names(init))) {
    if (length(init) != chains) {
      stop_argument("`init` as an unnamed list must hold one named vector per chain (", chains,
           "); it holds ", length(init), ".", call. = FALSE)
    }
    return(lapply(seq_along(init), function(k) {
      check_named_values(init[[k]], sprintf("init[[%d]]", k), par_names, hint = hint)
    }))
  }
  rep(list(check_named_values(init, "init", par_names, hint = hint)), chains)
}

default_init <- function(data, par_names, serial) {
  tab <- data$table
  cc <- contact_counts(tab, layout_of(data), first_contact(data))
  n_contacts <- sum(cc$contacts)
  p <- if (n_contacts > 0) sum(cc$infected) / n_contacts else 0.1
  at_risk <- mean(pmax(tab[, col_end] - tab[, col_start], 1))
  init <- stats::setNames(numeric(length(par_names)), par_names)
  init[["re_sd"]] <- 0.5
  init[["community"]] <- min(max(max(p, 0.02) / (2 * at_risk), 1e-5), 1)
  init[["household"]] <- min(max(-log(1 - min(p, 0.9)), 0.05), 2)
  init[["size_exponent"]] <- 0.5
  if ("si_shape" %in% par_names) {
    init[["si_shape"]] <- serial$value[["shape"]]
    init[["si_scale"]] <- serial$value[["scale"]]
  }
  if ("si_mean" %in% par_names) {
    init[["si_mean"]] <- serial$value$mean
    init[["si_sd"]] <- serial$value$sd
  }
  if ("incubation_mean" %in% par_names) {
    init[["incubation_mean"]] <- data$incubation$mean
    init[["incubation_sd"]] <- data$incubation$sd
  }
  init
}

# Initial proposal sds, each at most its prior's sd (`prior`, a prior
# table): a step wider than the prior is almost never accepted. The fixed
# prior caps none of them; a wider prior never widens one. A coefficient's
# step is divided by its covariate's spread (`spread`, see
# covariate_spread()), so that a number measured in days starts with steps
# as apt as one measured in years.
default_sigma <- function(init, par_names, prior = NULL, spread = NULL) {
  sig <- stats::setNames(rep(0.2, length(par_names)), par_names)
  sig[["re_sd"]] <- 0.1
  sig[["size_exponent"]] <- 0.1
  sig[["community"]] <- max(init[["community"]] / 4, 1e-6)
  sig[["household"]] <- max(init[["household"]] / 4, 0.01)
  if ("si_scale" %in% par_names) sig[["si_scale"]] <- 0.4
  scaled <- intersect(names(spread), par_names)
  sig[scaled] <- sig[scaled] / spread[scaled]
  if (!is.null(prior)) sig <- pmin(sig, prior_sd(prior)[par_names])
  sig
}

# Values spread around the defaults for chains after the first, inside the
# prior's support (the bounds below keep a margin from prior_supports); only
# the parameters where `which` is TRUE are changed, in order, each with one
# uniform draw from R's stream. Under a user's prior (`prior`, a prior table)
# a coefficient's spread is at most its prior's sd, and a value that falls on
# or outside a uniform prior's support is put halfway between the default
# and the bound it crossed (the default lies inside); the fixed prior
# changes nothing. A coefficient of a number is spread over 0.5 divided by
# the number's spread (`cov_spread`, see covariate_spread()), so that its
# term in the predictor varies as much whatever the number's unit.
disperse_init <- function(init, which, prior = NULL, cov_spread = NULL) {
  out <- init
  u <- function() stats::runif(1, -1, 1)
  spread <- stats::setNames(rep(0.5, length(init)), names(init))
  scaled <- intersect(names(cov_spread), names(init))
  spread[scaled] <- spread[scaled] / cov_spread[scaled]
  if (!is.null(prior)) spread[] <- pmin(spread, prior_sd(prior)[names(init)])
  for (nm in names(init)[which]) {
    v <- init[[nm]]
    # The hazards of later periods spread like the first period's.
    key <- if (grepl("^community_[0-9]+$", nm)) "community" else nm
    out[[nm]] <- switch(
      key,
      community_rw_sd = min(max(v * exp(0.5 * u()), 0.05), 4),
      re_sd = min(max(v * exp(0.5 * u()), 0.05), 4),
      community = min(v * exp(0.7 * u()), 9),
      household = min(v * exp(0.7 * u()), 9),
      size_exponent = 0.5 + 0.3 * u(),
      si_shape = min(max(v * exp(0.2 * u()), 0.2), 9.5),
      si_scale = min(max(v * exp(0.2 * u()), 0.2), 19.5),
      si_mean = , si_sd = v * exp(0.2 * u()),
      v + spread[[nm]] * u()
    )
    if (!is.null(prior)) {
      b <- prior_support(nm, prior)
      if (out[[nm]] <= b[1]) out[[nm]] <- (v + b[1]) / 2
      if (out[[nm]] >= b[2]) out[[nm]] <- (v + b[2]) / 2
    }
  }
  out
}

# The spread of every numeric covariate (a column that is not a dummy of a
# factor): the standard deviation of its observed values over the members,
# named by its coefficient (inf_<name>, sus_<name>). Dummies, and numbers
# without spread, are left out: their coefficients keep the unit steps.
covariate_spread <- function(data) {
  levels <- as.integer(data$cov_levels)
  n_cov <- as.integer(data$n_inf) + as.integer(data$n_sus)
  if (n_cov == 0 || length(levels) != n_cov) return(numeric(0))
  nm <- covariate_names(data)
  coef_names <- c(if (length(nm$inf)) paste0("inf_", nm$inf),
                  if (length(nm$sus)) paste0("sus_", nm$sus))
  cov <- member_info(data)$cov
  out <- stats::setNames(rep(NA_real_, n_cov), coef_names)
  for (j in which(levels == 1L)) {
    x <- cov[, j]
    x <- x[x != missing_cov & is.finite(x)]
    if (length(x) > 1) out[[j]] <- stats::sd(x)
  }
  out[is.finite(out) & out > 0]
}
