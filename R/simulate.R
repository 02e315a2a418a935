# Simulation of new infections in household data, and study designs built
# from scratch for planning by simulation.

#' Simulate infections in household data
#'
#' Replaces the infections of the contacts of every household by new ones
#' drawn from the transmission model, under given parameters and serial
#' interval. The index cases, the follow-up windows, the household sizes and
#' the covariates stay as they are. Use it on data from [household_data()], on
#' a study design from [design_households()], or with posterior draws for a
#' predictive check.
#'
#' Each contact is at risk on the days after the start day up to the end day.
#' On day d a contact not yet infected is infected with probability
#' `1 - exp(-lambda(d) * exp(zeta))`, where `zeta` is its susceptibility
#' predictor (`sus_` coefficients times its susceptibility covariates) and
#' the daily hazard `lambda(d)` is `community` plus, for every infected
#' member k infected w days earlier (`w` >= 1), `household * exp(eta_k) *
#' serial[w] * exp(b_k) / (m - 1)^size_exponent`, with `eta_k` its
#' infectivity predictor, `b_k` its random effect and m the household size.
#'
#' @section Missing values of the input:
#' The simulated data are complete. Unobserved infection days of the input do
#' not matter, since every contact's infection is simulated anew (the index
#' case's day is always observed). A missing categorical covariate is drawn
#' for each simulation uniformly from the covariate's levels (as the sampler
#' starts) and the result holds the drawn level, in the table and in the
#' long form.
#'
#' @param object A `domisim_data` object.
#' @param nsim Number of simulated data sets.
#' @param seed `NULL`, or an integer passed to [set.seed()]; as in
#'   [stats::simulate()], R's random state is restored afterwards when a seed
#'   is given, and the result carries the attribute `"seed"`.
#' @param params Named numeric vector (or list) of parameters: `community`
#'   (daily community hazard) and `household` (household transmission rate)
#'   are required; `re_sd` (standard deviation of individual random effects
#'   on infectivity, on the log scale; 0, the default, means no random
#'   effects), `size_exponent` (default 0) and the covariate coefficients
#'   `inf_<column>` and `sus_<column>` (column names as in `object$inf_names`
#'   and `object$sus_names`; default 0) are optional. `si_shape` and
#'   `si_scale` may be present (as in the estimates of [fit_households()]);
#'   they give the serial interval when `serial` is not given. Other names
#'   are refused.
#' @param serial The serial interval: `c(shape = , scale = )` of a Weibull
#'   distribution in days (any length-2 vector is read as shape and scale;
#'   it is discretised by [serial_density()] over 14 days), or a vector of
#'   probabilities whose element d is the probability of a serial interval of
#'   d days (give a two-day distribution with a trailing zero, `c(0.7, 0.3,
#'   0)`). When `serial` is not given, `params[c("si_shape", "si_scale")]` are
#'   used if present, else the Weibull with shape 2 and scale 4.
#' @param ... Not used.
#' @return For `nsim = 1` a `domisim_data` object like `object` with the
#'   contacts' infections replaced, otherwise a list of `nsim` of them; in
#'   both cases with the attribute `"seed"`. The random effects drawn when
#'   `re_sd > 0` are not kept (the table's random-effect columns stay 0).
#' @seealso [design_households()], [household_data()].
#' @importFrom stats simulate
#' @export
#' @examples
#' design <- design_households(100, c("2" = 0.5, "3" = 0.3, "4" = 0.2),
#'                             follow_up = 30,
#'                             susceptibility = list(vaccinated = c(no = 0.6, yes = 0.4)))
#' sim <- simulate(design, seed = 1,
#'                 params = c(community = 0.002, household = 0.4,
#'                            sus_vaccinatedyes = -1),
#'                 serial = c(shape = 2, scale = 4))
#' sim
#' head(as.data.frame(sim))
simulate.domisim_data <- function(object, nsim = 1, seed = NULL, params,
                                  serial = c(shape = 2, scale = 4), ...) {
  if (!is.numeric(nsim) || length(nsim) != 1 || !is_whole(nsim) || nsim < 1) {
    stop("`nsim` must be a whole number, 1 or more.", call. = FALSE)
  }
  if (missing(params)) stop("`params` is missing: give the model parameters by name.",
                            call. = FALSE)
  para <- simulation_para(object, params)
  pmf <- if (missing(serial)) {
    si <- para_values(params)
    if (all(c("si_shape", "si_scale") %in% names(si))) {
      serial_pmf_of(si[c("si_shape", "si_scale")])
    } else {
      serial_pmf_of(serial)
    }
  } else {
    serial_pmf_of(serial)
  }

  # Random state as in stats::simulate().
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) stats::runif(1)
  if (is.null(seed)) {
    rng_state <- get(".Random.seed", envir = globalenv())
  } else {
    old_seed <- get(".Random.seed", envir = globalenv())
    set.seed(seed)
    rng_state <- structure(seed, kind = as.list(RNGkind()))
    on.exit(assign(".Random.seed", old_seed, envir = globalenv()))
  }

  sims <- lapply(seq_len(nsim), function(i) simulate_once(object, para, pmf))
  out <- if (nsim == 1) sims[[1]] else sims
  attr(out, "seed") <- rng_state
  out
}

# A named numeric vector from a named vector or list of parameters.
para_values <- function(params) {
  if (is.list(params)) {
    if (!all(vapply(params, function(p) is.numeric(p) && length(p) == 1, logical(1)))) {
      stop("`params` given as a list must hold single numbers.", call. = FALSE)
    }
    params <- unlist(params)
  }
  if (!is.numeric(params)) stop("`params` must be a named numeric vector.", call. = FALSE)
  nm <- names(params)
  if (length(params) > 0 && (is.null(nm) || anyNA(nm) || any(nm == ""))) {
    stop("Every element of `params` needs a name (community, household, ...).",
         call. = FALSE)
  }
  if (anyDuplicated(nm)) {
    stop(sprintf("`params` names %s more than once.",
                 paste0("`", unique(nm[duplicated(nm)]), "`", collapse = ", ")),
         call. = FALSE)
  }
  params
}

# The parameter vector of the compiled code, c(re_sd, community, household,
# size_exponent, inf_..., sus_...), from named parameters.
simulation_para <- function(object, params) {
  params <- para_values(params)
  cov_names <- c(paste0("inf_", object$inf_names), paste0("sus_", object$sus_names))
  known <- c("re_sd", "community", "household", "size_exponent", cov_names,
             "si_shape", "si_scale")
  unknown <- setdiff(names(params), known)
  if (length(unknown) > 0) {
    stop(sprintf("`params` has unknown name%s %s; the parameters of these data are %s.",
                 if (length(unknown) > 1) "s" else "",
                 paste0("`", unknown, "`", collapse = ", "),
                 paste(known, collapse = ", ")), call. = FALSE)
  }
  needed <- setdiff(c("community", "household"), names(params))
  if (length(needed) > 0) {
    stop(sprintf("`params` must give %s.", paste0("`", needed, "`", collapse = " and ")),
         call. = FALSE)
  }
  if (any(!is.finite(params))) {
    stop("Every element of `params` must be a finite number.", call. = FALSE)
  }
  defaults <- stats::setNames(rep(0, length(known) - 2), known[seq_len(length(known) - 2)])
  para <- defaults
  take <- intersect(names(params), names(para))
  para[take] <- params[take]
  for (p in c("re_sd", "community", "household")) {
    if (para[[p]] < 0) stop(sprintf("`params[\"%s\"]` must not be negative.", p),
                            call. = FALSE)
  }
  para
}

# Daily serial-interval probabilities from a Weibull (shape, scale) pair or
# from probabilities given as they are.
serial_pmf_of <- function(serial) {
  if (!is.numeric(serial) || length(serial) == 0 || any(!is.finite(serial))) {
    stop(paste("`serial` must be c(shape = , scale = ) of a Weibull distribution or a",
               "vector of daily probabilities."), call. = FALSE)
  }
  if (length(serial) == 2) {
    if (!is.null(names(serial)) && !all(names(serial) %in% c("shape", "scale", "si_shape",
                                                             "si_scale", ""))) {
      stop("`serial` of length 2 must be c(shape = , scale = ).", call. = FALSE)
    }
    if (!is.null(names(serial))) {
      nm <- sub("^si_", "", names(serial))
      if (all(c("shape", "scale") %in% nm)) serial <- serial[match(c("shape", "scale"), nm)]
    }
    if (any(serial <= 0)) stop("The Weibull shape and scale in `serial` must be positive.",
                               call. = FALSE)
    return(serial_density(serial[[1]], serial[[2]]))
  }
  if (any(serial < 0)) stop("Serial-interval probabilities must not be negative.",
                            call. = FALSE)
  as.numeric(serial)
}

# One simulation: missing covariates drawn, infections simulated, the table
# and the long form updated. Reads only the elements every `domisim_data`
# has (the table, its layout, `cov_group` and `cov_levels`); the long form is
# updated when the object carries it.
simulate_once <- function(object, para, pmf) {
  tab <- object$table
  info <- member_info(object)
  n_cov <- object$n_inf + object$n_sus
  cov <- info$cov
  group <- as.integer(object$cov_group)
  n_levels <- as.integer(object$cov_levels)
  imputed <- list()
  for (g in unique(group)) {
    pos <- which(group == g)
    miss <- which(rowSums(cov[, pos, drop = FALSE] == -99) > 0)
    if (length(miss) == 0) next
    L <- n_levels[pos[1]]
    if (L < 2) {
      stop(sprintf(paste("covariate column %d has missing values (-99) but is not",
                         "categorical: numeric covariates can not be drawn."), pos[1]),
           call. = FALSE)
    }
    # Level 1 is the reference; level l sets the group's (l - 1)-th dummy.
    level <- sample.int(L, length(miss), replace = TRUE)
    dummies <- matrix(0, length(miss), length(pos))
    hit <- level > 1
    dummies[cbind(which(hit), level[hit] - 1L)] <- 1
    cov[miss, pos] <- dummies
    imputed[[length(imputed) + 1L]] <- list(group = g, rows = miss, level = level)
  }
  base <- object$first_member_col + info$position * object$block_width
  for (j in seq_len(n_cov)) tab[cbind(info$row, base + 3L + j)] <- cov[, j]

  with_re <- if (para[["re_sd"]] > 0) 1L else 0L
  out <- sim_data(tab, pmf, unname(para), object$n_inf, object$n_sus, with_re,
                  object$first_member_col, object$block_width)[[1]]
  infected <- out[cbind(info$row, base + 1L)]
  day <- out[cbind(info$row, base + 2L)]
  if (!is.null(object$day_offset)) day <- day - object$day_offset
  # Random effects are latent: the data keep 0, as observed data do.
  out[cbind(info$row, base + 3L)] <- 0
  out[, 3] <- tabulate(info$row[infected == 1], nbins = nrow(out))
  object$table <- out
  object$people <- update_people(object, infected, day, imputed)
  object
}

# The long form after a simulation: new infections and days, drawn covariate
# levels. Left as it is when the object has no long form.
update_people <- function(object, infected, day, imputed) {
  people <- object$people
  cols <- object$columns
  if (!is.data.frame(people) || nrow(people) != length(infected) ||
      is.null(cols$infected) || is.null(cols$day)) {
    return(people)
  }
  people[[cols$infected]] <- recast(infected, people[[cols$infected]])
  people[[cols$day]] <- recast(ifelse(infected == 1, day, NA), people[[cols$day]])
  for (imp in imputed) {
    var <- Find(function(v) identical(v$group, imp$group), object$covariates)
    if (is.null(var) || is.null(people[[var$variable]])) next
    col <- people[[var$variable]]
    values <- var$levels[imp$level]
    col[imp$rows] <- if (var$type == "logical") as.logical(values) else values
    people[[var$variable]] <- col
  }
  people
}

# `value` in the type of `like` (logical, integer or double).
recast <- function(value, like) {
  if (is.logical(like)) as.logical(value)
  else if (is.integer(like)) as.integer(value)
  else as.numeric(value)
}

#' Set up a household study by simulation
#'
#' Creates a study design: `n` households with sizes drawn from a
#' distribution, each followed from day 0 to day `follow_up`, the index case
#' infected on day 0 and every contact not (yet) infected, with covariates
#' drawn for every member (the index case included) from given
#' distributions. Pass the result to `simulate()` to simulate outbreaks and
#' to [fit_households()] to see what the study could estimate.
#'
#' @param n Number of households.
#' @param size_probs Household sizes (index case included): either a vector
#'   of probabilities named by size (`c("2" = 0.4, "3" = 0.6)`), or an
#'   unnamed vector of sizes to sample from with replacement (for instance
#'   the sizes of an earlier study).
#' @param follow_up Last day of follow-up (the first is day 0): a whole
#'   number, or one per household.
#' @param infectivity,susceptibility Named lists of covariate distributions,
#'   one element per covariate: a vector of level probabilities named by level
#'   for a factor (the first level is the reference), or a function of the
#'   number of people returning the values (numbers, or anything
#'   [household_data()] accepts). A name given in both lists is one column
#'   used in both formulas; its distribution is taken from `infectivity`.
#' @param ... Not used; must be empty.
#' @return A `domisim_data` object (see [household_data()]) whose long form
#'   has the columns `household` (1 to `n`), `member` (1 for the index case),
#'   `infected`, `day`, `start` (0), `end` and the covariates.
#' @export
#' @examples
#' design <- design_households(
#'   200, size_probs = c("2" = 0.3, "3" = 0.3, "4" = 0.25, "5" = 0.15),
#'   follow_up = 30,
#'   infectivity = list(age_group = c(adult = 0.7, child = 0.3)),
#'   susceptibility = list(vaccinated = c(no = 0.5, yes = 0.5),
#'                         age = function(n) round(runif(n, 1, 80)))
#' )
#' design
#' sim <- simulate(design, seed = 2, params = c(community = 0.001, household = 0.5,
#'                 inf_age_groupchild = 0.5, sus_vaccinatedyes = -1, sus_age = 0))
#' sim
design_households <- function(n, size_probs, follow_up = 28, infectivity = list(),
                              susceptibility = list(), ...) {
  if (...length() > 0) {
    stop("design_households() takes no further arguments; check the argument names.",
         call. = FALSE)
  }
  if (!is.numeric(n) || length(n) != 1 || !is_whole(n) || n < 1) {
    stop("`n` must be a whole number, 1 or more.", call. = FALSE)
  }
  n <- as.integer(n)
  sizes <- draw_sizes(n, size_probs)
  if (!is.numeric(follow_up) || !(length(follow_up) %in% c(1, n)) ||
      any(!is_whole(follow_up)) || any(follow_up < 0) || any(follow_up > max_span)) {
    stop(sprintf("`follow_up` must be a whole number of days from 0 to %g, or one per household.",
                 max_span), call. = FALSE)
  }
  follow_up <- rep_len(follow_up, n)
  for (arg in c("infectivity", "susceptibility")) {
    dist <- get(arg)
    if (!is.list(dist) || (length(dist) > 0 &&
                           (is.null(names(dist)) || any(names(dist) == "")))) {
      stop(sprintf("`%s` must be a named list of covariate distributions.", arg),
           call. = FALSE)
    }
  }
  reserved <- c("household", "member", "infected", "day", "start", "end")
  clash <- intersect(c(names(infectivity), names(susceptibility)), reserved)
  if (length(clash) > 0) {
    stop(sprintf("Covariates may not be called %s.", paste0("`", clash, "`", collapse = ", ")),
         call. = FALSE)
  }

  household <- rep(seq_len(n), sizes)
  member <- sequence(sizes)
  n_people <- length(household)
  people <- data.frame(household = household, member = member,
                       infected = as.integer(member == 1L),
                       day = ifelse(member == 1L, 0L, NA_integer_),
                       start = 0L, end = as.integer(follow_up[household]))
  dists <- c(infectivity, susceptibility[setdiff(names(susceptibility), names(infectivity))])
  for (v in names(dists)) people[[v]] <- draw_covariate(dists[[v]], v, n_people)

  household_data(people, "household", member = "member", infected = "infected", day = "day",
                 start = "start", end = "end",
                 infectivity = covariate_formula(names(infectivity)),
                 susceptibility = covariate_formula(names(susceptibility)))
}

draw_sizes <- function(n, size_probs) {
  if (!is.numeric(size_probs) || length(size_probs) == 0 || any(!is.finite(size_probs))) {
    stop("`size_probs` must be probabilities named by size, or a vector of sizes.",
         call. = FALSE)
  }
  if (!is.null(names(size_probs))) {
    sizes <- suppressWarnings(as.numeric(names(size_probs)))
    if (any(!is_whole(sizes)) || any(sizes < 1)) {
      stop("The names of `size_probs` must be household sizes (whole numbers, 1 or more).",
           call. = FALSE)
    }
    if (any(size_probs < 0) || sum(size_probs) <= 0) {
      stop("`size_probs` must hold non-negative probabilities with a positive sum.",
           call. = FALSE)
    }
    return(as.integer(sizes[sample.int(length(sizes), n, replace = TRUE,
                                       prob = size_probs)]))
  }
  if (any(!is_whole(size_probs)) || any(size_probs < 1)) {
    stop("Unnamed `size_probs` must be household sizes (whole numbers, 1 or more).",
         call. = FALSE)
  }
  as.integer(size_probs[sample.int(length(size_probs), n, replace = TRUE)])
}

draw_covariate <- function(dist, name, n) {
  if (is.function(dist)) {
    value <- dist(n)
    if (length(value) != n) {
      stop(sprintf("The function for covariate `%s` returned %d values for %d people.",
                   name, length(value), n), call. = FALSE)
    }
    return(value)
  }
  if (is.numeric(dist) && !is.null(names(dist)) && all(names(dist) != "") &&
      !anyDuplicated(names(dist)) && all(is.finite(dist)) && all(dist >= 0) &&
      sum(dist) > 0) {
    return(factor(names(dist)[sample.int(length(dist), n, replace = TRUE, prob = dist)],
                  levels = names(dist)))
  }
  stop(sprintf(paste("Covariate `%s` needs level probabilities named by level",
                     "(c(no = 0.6, yes = 0.4)) or a function of the number of people."),
               name), call. = FALSE)
}

# ~ a + b from variable names (~ 1 for none).
covariate_formula <- function(vars) {
  if (length(vars) == 0) return(stats::as.formula("~ 1", env = globalenv()))
  rhs <- Reduce(function(a, b) call("+", a, b), lapply(vars, as.name))
  eval(call("~", rhs), globalenv())
}
