# fit_households(): from a domisim_data object to a domisim_fit object. The
# compiled sampler (mcmc_sample) does the work; this file chooses the
# defaults, checks every argument in R with a message a user can act on, runs
# the chains (one after another, or through the future framework) and keeps
# the results under parameter names.

#' Fit the household transmission model by MCMC
#'
#' Runs the data-augmentation Markov chain Monte Carlo sampler on household
#' data: a random-walk Metropolis-Hastings update of every estimated parameter
#' in turn, then an update of the unobserved infection days, the individual
#' random effects and the missing categorical covariates, at every iteration.
#'
#' @section Parameters:
#' The model's parameters are named
#' * `re_sd`: standard deviation of the individual random effects on
#'   infectivity (log scale); estimated only with `random_effects = TRUE`.
#' * `community`: daily hazard of infection from outside the household.
#' * `household`: household transmission rate; an infected member exerts on
#'   each other member the daily pressure `household * exp(eta) * exp(b) *
#'   w(d) / (m - 1)^size_exponent`, where `w(d)` is the serial-interval
#'   probability of the days `d` since its infection, `eta` its infectivity
#'   predictor, `b` its random effect and `m` the household size.
#' * `size_exponent`: how household transmission is diluted in large
#'   households (0: not at all, 1: divided by the number of contacts).
#' * `inf_<name>`, `sus_<name>`: log-scale coefficients of the infectivity and
#'   susceptibility covariates (one per dummy column, see
#'   [household_data()]).
#' * `si_shape`, `si_scale`: Weibull shape and scale (days) of the serial
#'   interval; parameters only with `estimate_serial = TRUE`.
#'
#' The priors are fixed: uniform on \[0.009, 5\] for `re_sd`, on (0, 9.99] for
#' `community` and `household`, on \[0, 1\] for `size_exponent`, on \[0.1, 10\]
#' and \[0.1, 20\] for `si_shape` and `si_scale`, and normal with mean 0 and
#' sd 3 for the coefficients. Initial values must lie inside these supports.
#'
#' @section Defaults:
#' * Initial values: `re_sd` 0.5; `community` the proportion of contacts
#'   infected divided by twice the mean number of days at risk; `household`
#'   `-log(1 - p)` for that proportion `p`, kept within 0.05 and 2;
#'   `size_exponent` 0.5; coefficients 0; `si_shape` and `si_scale` from
#'   `serial`. Chains after the first start from values spread around these
#'   defaults (drawn from each chain's own random stream) unless `init` gives
#'   them; values given in `init` are used as they are.
#' * Proposal standard deviations: 0.1 for `re_sd` and `size_exponent`, a
#'   quarter of the initial value for `community` and `household`, 0.2 for the
#'   coefficients and `si_shape`, 0.4 for `si_scale`. From iteration 501 on
#'   the sampler replaces them by the standard deviation of the chain's own
#'   history, scaled up or down by the acceptance rate; the final values are
#'   kept in the result (see [summary.domisim_fit()]).
#' * Moved parameters: all but `re_sd` (moved only with `random_effects =
#'   TRUE`) and those named in `fixed`, which keep their initial value.
#'
#' @section Iterations, burn-in and thinning:
#' Each chain runs `n_iter` iterations after its initial state. The draws of
#' iterations `burnin + thin`, `burnin + 2 * thin`, ... up to `n_iter` are
#' kept; the log-likelihood trace and the augmentation acceptance rates are
#' kept for every iteration. With random effects on, the index cases' random
#' effects are saved `(n_iter - burnin) %/% thin` times after the burn-in, at
#' the iterations `i > burnin` with `i %% thin == thin - 1` (recorded with
#' them).
#'
#' @section Several chains and random numbers:
#' With the default (sequential) `future` plan, or without the future
#' packages, the chains run one after another in this R session. With `seed`
#' given, chain `k` starts from `set.seed(seed + k - 1)` and the session's
#' random stream is put back as it was afterwards; without `seed` the chains
#' use the session's stream one after another, so `set.seed()` before the
#' call makes the fit reproducible.
#'
#' When the user has set a parallel plan with [future::plan()] (for example
#' `plan(multisession, workers = 2)` or `plan(cluster, workers = ...)`) and
#' `chains > 1`, the chains run as futures through
#' [future.apply::future_lapply()] with `future.seed = TRUE` (or `seed`),
#' which gives every chain an independent, reproducible random stream
#' (L'Ecuyer-CMRG). Inside each chain, studies of 256 households or more
#' also spread their work over `RCPP_PARALLEL_NUM_THREADS` threads; keep
#' chains times threads within the cores of each machine.
#'
#' @param data Household data: an object of class `domisim_data` from
#'   [household_data()], `simulate()` or [design_households()].
#' @param n_iter Number of iterations per chain (after the initial state).
#' @param burnin Number of first iterations left out of the kept draws;
#'   default `n_iter %/% 5`.
#' @param thin Keep every `thin`-th draw after the burn-in.
#' @param chains Number of chains.
#' @param random_effects Whether members have individual random effects on
#'   infectivity (normal, sd `re_sd`, estimated).
#' @param estimate_serial Whether the Weibull serial interval is estimated
#'   (`si_shape`, `si_scale`).
#' @param serial The serial interval: `c(shape = , scale = )` of a Weibull
#'   distribution in days (discretised by [serial_density()]; any vector of
#'   length 2 is read as shape and scale), or a numeric vector of
#'   probabilities whose element `d` is the probability of a serial interval
#'   of `d` days (give a two-day distribution with a trailing zero,
#'   `c(0.7, 0.3, 0)`). With `estimate_serial = TRUE` it must be the Weibull
#'   pair, which then gives the initial values.
#' @param init Initial values: a named numeric vector (or list) with any of
#'   the parameter names, the rest taking defaults; or an unnamed list of such
#'   vectors, one per chain.
#' @param sigma Named numeric vector of initial proposal standard deviations
#'   for any of the parameters (positive).
#' @param fixed Character vector of parameter names that keep their initial
#'   value.
#' @param seed Optional whole number: seed of the random numbers (see
#'   section "Several chains and random numbers").
#' @param quiet If `TRUE`, the sampler's progress lines ("Iteration: 1000",
#'   ...) are not shown.
#' @return An object of class `domisim_fit`: a list with
#'   * `chains`: one list per chain with `draws` (matrix of the kept draws,
#'     one column per parameter, fixed ones included), `iterations` (their
#'     iteration numbers), `init` (initial values), `loglik` (matrix of
#'     `n_iter + 1` rows, the initial state first: total log-likelihood, its
#'     contact part and its random-effect part), `acceptance` (acceptance rate
#'     per parameter, 0 for fixed ones), `sigma_start` and `sigma` (proposal
#'     standard deviations at the start and at the end), `aug_acceptance`
#'     (`n_iter` x largest household size: acceptance rate of the
#'     augmentation update per iteration and member position, `NaN` where no
#'     household was updated), `random_effects` (saved random effects of the
#'     index cases, one column per household, with the iterations as row
#'     names; `NULL` without random effects), `final_table` (the household
#'     table completed by the sampler at the last iteration), `seed` and
#'     `elapsed` (seconds);
#'   * `parameters`: the parameter names; `moved`: named logical, which of
#'     them were updated;
#'   * `settings`: the settings used (`n_iter`, `burnin`, `thin`, `chains`,
#'     `random_effects`, `estimate_serial`, `serial`, `serial_pmf`, `seed`,
#'     `parallel`);
#'   * `call` and `data`.
#' @seealso [summary.domisim_fit()], [plot.domisim_fit()],
#'   [attack_rates()], [predictive_check()].
#' @export
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, n_iter = 300, seed = 1, quiet = TRUE)
#' fit
#' summary(fit)
fit_households <- function(data, n_iter = 5000, burnin = NULL, thin = 1, chains = 1,
                           random_effects = FALSE, estimate_serial = FALSE,
                           serial = c(shape = 2, scale = 4), init = NULL, sigma = NULL,
                           fixed = NULL, seed = NULL, quiet = FALSE) {
  cl <- match.call()
  check_domisim_data(data)
  n_iter <- check_whole(n_iter, "n_iter", min = 1)
  burnin <- if (is.null(burnin)) n_iter %/% 5 else check_whole(burnin, "burnin", min = 0)
  if (burnin >= n_iter) {
    stop("`burnin` must be smaller than `n_iter` so that draws are kept; got burnin = ",
         burnin, " and n_iter = ", n_iter, ".", call. = FALSE)
  }
  thin <- check_whole(thin, "thin", min = 1)
  if (thin > n_iter - burnin) {
    stop("`thin` must be at most n_iter - burnin = ", n_iter - burnin,
         " so that at least one draw is kept; got ", thin, ".", call. = FALSE)
  }
  chains <- check_whole(chains, "chains", min = 1)
  random_effects <- check_flag(random_effects, "random_effects")
  estimate_serial <- check_flag(estimate_serial, "estimate_serial")
  quiet <- check_flag(quiet, "quiet")
  if (!is.null(seed)) seed <- check_whole(seed, "seed", min = -.Machine$integer.max)
  serial <- check_serial(serial, estimate_serial)

  par_names <- parameter_names(data, estimate_serial)
  inits <- check_init(init, par_names, chains)
  sigma <- check_named_values(sigma, par_names, "sigma", positive = TRUE)
  fixed <- check_fixed(fixed, par_names)

  defaults <- default_init(data, par_names, serial)
  start1 <- defaults
  if (!is.null(inits[[1]])) start1[names(inits[[1]])] <- inits[[1]]
  sigma_start <- default_sigma(start1, par_names)
  if (!is.null(sigma)) sigma_start[names(sigma)] <- sigma

  moved <- stats::setNames(rep(TRUE, length(par_names)), par_names)
  moved["re_sd"] <- random_effects
  moved[fixed] <- FALSE

  # Every initial value given by the user must lie inside the prior's support;
  # refuse here, before any chain runs.
  for (k in seq_len(chains)) {
    if (!is.null(inits[[k]])) {
      full <- defaults
      full[names(inits[[k]])] <- inits[[k]]
      check_support(full, if (length(inits) > 1) sprintf("`init[[%d]]`", k) else "`init`")
    }
  }

  spec <- list(
    table = prepare_table(data), serial_pmf = serial$pmf, n_iter = n_iter, burnin = burnin,
    thin = thin, defaults = defaults, inits = inits, moved = moved, sigma = sigma_start,
    n_inf = as.integer(data$n_inf), n_sus = as.integer(data$n_sus),
    with_re = if (random_effects) 1L else 0L,
    first_member_col = as.integer(data$first_member_col),
    block_width = as.integer(data$block_width),
    cov_group = as.integer(data$cov_group), cov_levels = as.integer(data$cov_levels),
    est_serial = if (estimate_serial) 1L else 0L, quiet = quiet, chains = chains,
    household_ids = household_ids(data)
  )

  parallel <- chains > 1 && requireNamespace("future", quietly = TRUE) &&
    !inherits(future::plan(), "uniprocess")
  if (parallel && !requireNamespace("future.apply", quietly = TRUE)) {
    warning("a parallel future plan is set but the package 'future.apply' is not ",
            "installed; the chains run one after another.", call. = FALSE)
    parallel <- FALSE
  }

  if (parallel) {
    out <- future.apply::future_lapply(
      seq_len(chains), run_chain, spec = spec, chain_seed = NULL,
      future.seed = if (is.null(seed)) TRUE else as.integer(seed),
      future.packages = "domisim"
    )
  } else {
    if (!is.null(seed)) {
      restore <- save_rng()
      on.exit(restore(), add = TRUE)
    }
    out <- lapply(seq_len(chains), function(k) {
      if (!quiet && chains > 1) message("Chain ", k, " of ", chains)
      run_chain(k, spec, chain_seed = if (is.null(seed)) NULL else chain_seed(seed, k))
    })
  }

  if (n_iter > 500) warn_stuck(out, moved)
  structure(
    list(
      chains = out,
      parameters = par_names,
      moved = moved,
      settings = list(n_iter = n_iter, burnin = burnin, thin = thin, chains = chains,
                      random_effects = random_effects, estimate_serial = estimate_serial,
                      serial = serial$value, serial_pmf = serial$pmf, seed = seed,
                      parallel = parallel),
      call = cl,
      data = data
    ),
    class = "domisim_fit"
  )
}

# Runs chain k of a fit described by `spec` (made by fit_households) and
# returns its part of the domisim_fit object. Runs in the calling session or
# on a future's worker.
run_chain <- function(k, spec, chain_seed = NULL) {
  if (!is.null(chain_seed)) set.seed(chain_seed)
  init <- chain_init(k, spec)
  par_names <- names(init)
  # A fresh double vector: the sampler writes the adapted proposal sds into it.
  sig <- numeric(length(par_names))
  sig[] <- spec$sigma
  n_iter <- spec$n_iter
  t0 <- proc.time()[["elapsed"]]
  run <- function() {
    mcmc_sample(spec$table, spec$serial_pmf, as.integer(n_iter + 1), as.integer(spec$burnin + 1),
                as.integer(spec$thin), unname(init), as.double(spec$moved), sig,
                spec$n_inf, spec$n_sus, spec$with_re, spec$first_member_col, spec$block_width,
                spec$cov_group, spec$cov_levels, spec$est_serial)
  }
  res <- NULL
  if (spec$quiet) utils::capture.output(res <- run()) else res <- run()
  elapsed <- proc.time()[["elapsed"]] - t0

  iter <- seq_len(n_iter)
  kept <- as.integer(seq(spec$burnin + spec$thin, n_iter, by = spec$thin))
  para <- res[[1]]
  draws <- para[kept + 1, , drop = FALSE]
  dimnames(draws) <- list(NULL, par_names)

  loglik <- res[[2]]
  dimnames(loglik) <- list(0:n_iter, c("total", "contacts", "random_effects"))
  acceptance <- stats::setNames(res[[4]], par_names)
  aug <- res[[5]][-1, , drop = FALSE]
  dimnames(aug) <- list(iter, paste0("member_", seq_len(ncol(aug)) - 1))

  re <- NULL
  if (spec$with_re == 1L) {
    saved_at <- iter[iter > spec$burnin & iter %% spec$thin == spec$thin - 1]
    n_saved <- nrow(res[[3]])
    re <- res[[3]]
    dimnames(re) <- list(saved_at[seq_len(n_saved)], spec$household_ids)
  }
  list(
    draws = draws,
    iterations = kept,
    init = init,
    loglik = loglik,
    acceptance = acceptance,
    sigma_start = stats::setNames(spec$sigma, par_names),
    sigma = stats::setNames(sig, par_names),
    aug_acceptance = aug,
    random_effects = re,
    final_table = res[[6]],
    seed = chain_seed,
    elapsed = elapsed
  )
}

# Initial values of chain k: the user's (for the names given), otherwise the
# defaults for chain 1 and values spread around them for later chains.
chain_init <- function(k, spec) {
  init <- spec$defaults
  user <- spec$inits[[min(k, length(spec$inits))]]
  if (k > 1) init <- disperse_init(init, spec$moved & !names(init) %in% names(user))
  if (!is.null(user)) init[names(user)] <- user
  init
}

# Values spread around the defaults for chains after the first, inside the
# prior's support; only the parameters where `which` is TRUE are changed, in
# order, each with one uniform draw from R's stream.
disperse_init <- function(init, which) {
  out <- init
  u <- function() stats::runif(1, -1, 1)
  for (nm in names(init)[which]) {
    v <- init[[nm]]
    out[[nm]] <- switch(
      nm,
      re_sd = min(max(v * exp(0.5 * u()), 0.05), 4),
      community = min(v * exp(0.7 * u()), 9),
      household = min(v * exp(0.7 * u()), 9),
      size_exponent = 0.5 + 0.3 * u(),
      si_shape = min(max(v * exp(0.2 * u()), 0.2), 9.5),
      si_scale = min(max(v * exp(0.2 * u()), 0.2), 19.5),
      v + 0.5 * u()
    )
  }
  out
}

# Seed of chain k in a sequential fit with a user seed: seed, seed + 1, ...
# wrapped into R's integer range.
chain_seed <- function(seed, k) {
  s <- seed + (k - 1)
  if (s > .Machine$integer.max) s <- s - 2 * .Machine$integer.max
  as.integer(s)
}

# Saves the session's random stream and returns a function that puts it back.
save_rng <- function() {
  genv <- globalenv()
  had <- exists(".Random.seed", envir = genv, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = genv, inherits = FALSE)
  function() {
    if (had) {
      assign(".Random.seed", old, envir = genv)
    } else if (exists(".Random.seed", envir = genv, inherits = FALSE)) {
      rm(".Random.seed", envir = genv)
    }
  }
}

warn_stuck <- function(chains, moved) {
  for (k in seq_along(chains)) {
    acc <- chains[[k]]$acceptance[moved]
    stuck <- names(acc)[acc == 0]
    if (length(stuck)) {
      warning(sprintf(
        "chain %d: no proposal of %s was accepted; the chain did not move there. Try a smaller `sigma` or other `init` values.",
        k, paste(stuck, collapse = ", ")), call. = FALSE)
    }
  }
}

# ---- the data, parameter names and defaults --------------------------------

check_domisim_data <- function(data, arg = "data") {
  if (!inherits(data, "domisim_data")) {
    stop("`", arg, "` must be household data made by household_data(), simulate() or ",
         "design_households() (class \"domisim_data\"); got an object of class \"",
         class(data)[1], "\".", call. = FALSE)
  }
  need <- c("table", "n_inf", "n_sus", "first_member_col", "block_width", "cov_group",
            "cov_levels")
  lacking <- setdiff(need, names(data))
  if (length(lacking)) {
    stop("`", arg, "` lacks the element(s) ", paste(lacking, collapse = ", "),
         "; make it with household_data().", call. = FALSE)
  }
  if (!is.matrix(data$table) || !is.numeric(data$table) || nrow(data$table) < 1) {
    stop("`", arg, "$table` must be a numeric matrix with at least one household.",
         call. = FALSE)
  }
  invisible(data)
}

# Names of the covariate columns of data (from the object, or generic ones).
covariate_names <- function(data) {
  n_inf <- as.integer(data$n_inf)
  n_sus <- as.integer(data$n_sus)
  inf <- if (length(data$inf_names) == n_inf) data$inf_names else paste0("x", seq_len(n_inf))
  sus <- if (length(data$sus_names) == n_sus) data$sus_names else paste0("x", seq_len(n_sus))
  list(inf = as.character(inf), sus = as.character(sus))
}

parameter_names <- function(data, estimate_serial) {
  cn <- covariate_names(data)
  c("re_sd", "community", "household", "size_exponent",
    if (length(cn$inf)) paste0("inf_", cn$inf),
    if (length(cn$sus)) paste0("sus_", cn$sus),
    if (estimate_serial) c("si_shape", "si_scale"))
}

household_ids <- function(data) {
  ids <- data$households$household
  if (length(ids) != nrow(data$table)) ids <- data$table[, 1]
  as.character(ids)
}

# The household table for the sampler: random-effect columns set to 0 (a
# table made by simulate() may hold the simulated ones, which are not data).
prepare_table <- function(data) {
  tab <- data$table
  storage.mode(tab) <- "double"
  fmc <- as.integer(data$first_member_col)
  bw <- as.integer(data$block_width)
  n_blocks <- (ncol(tab) - fmc) %/% bw
  if (n_blocks > 0) {
    cols <- fmc + (seq_len(n_blocks) - 1) * bw + 3
    tab[, cols] <- 0
  }
  tab
}

# Contacts (members after the index case) and how many are infected, from a
# household table.
contact_counts <- function(table, first_member_col, block_width) {
  size <- trunc(table[, 2])
  M <- max(size)
  infected <- numeric(nrow(table))
  if (M >= 2) {
    for (j in 2:M) {
      col <- first_member_col + (j - 1) * block_width + 1
      if (col <= ncol(table)) infected <- infected + (size >= j & table[, col] %in% 1)
    }
  }
  list(size = size, contacts = pmax(size - 1, 0), infected = infected)
}

default_init <- function(data, par_names, serial) {
  tab <- data$table
  cc <- contact_counts(tab, as.integer(data$first_member_col), as.integer(data$block_width))
  n_contacts <- sum(cc$contacts)
  p <- if (n_contacts > 0) sum(cc$infected) / n_contacts else 0.1
  at_risk <- mean(pmax(tab[, 5] - tab[, 4], 1))
  init <- stats::setNames(numeric(length(par_names)), par_names)
  init[["re_sd"]] <- 0.5
  init[["community"]] <- min(max(max(p, 0.02) / (2 * at_risk), 1e-5), 1)
  init[["household"]] <- min(max(-log(1 - min(p, 0.9)), 0.05), 2)
  init[["size_exponent"]] <- 0.5
  if ("si_shape" %in% par_names) {
    init[["si_shape"]] <- serial$value[["shape"]]
    init[["si_scale"]] <- serial$value[["scale"]]
  }
  init
}

default_sigma <- function(init, par_names) {
  sig <- stats::setNames(rep(0.2, length(par_names)), par_names)
  sig[["re_sd"]] <- 0.1
  sig[["size_exponent"]] <- 0.1
  sig[["community"]] <- max(init[["community"]] / 4, 1e-6)
  sig[["household"]] <- max(init[["household"]] / 4, 0.01)
  if ("si_scale" %in% par_names) sig[["si_scale"]] <- 0.4
  sig
}

# Support of the fixed prior, per parameter (coefficients: the real line).
prior_support <- function(name) {
  switch(name,
         re_sd = c(0.009, 5),
         community = c(1e-18, 9.99),
         household = c(1e-18, 9.99),
         size_exponent = c(0, 1),
         si_shape = c(0.1, 10),
         si_scale = c(0.1, 20),
         c(-Inf, Inf))
}

check_support <- function(par, what) {
  for (nm in names(par)) {
    b <- prior_support(nm)
    v <- par[[nm]]
    if (!is.finite(v) || v < b[1] || v > b[2]) {
      range <- if (nm %in% c("community", "household")) "(0, 9.99]" else
        sprintf("[%s, %s]", format(b[1]), format(b[2]))
      stop(what, ": ", nm, " must lie in ", range, " (the support of its prior); got ",
           format(v), ".", call. = FALSE)
    }
  }
  invisible(par)
}

# ---- argument checks -------------------------------------------------------

check_whole <- function(x, arg, min = -Inf, max = Inf) {
  ok <- is.numeric(x) && length(x) == 1 && !is.na(x) && is.finite(x) && x == round(x)
  if (!ok || x < min || x > max) {
    what <- if (is.finite(min) && is.finite(max)) {
      sprintf("a whole number from %s to %s", format(min), format(max))
    } else if (is.finite(min) && min > -.Machine$integer.max) {
      sprintf("a whole number of at least %s", format(min))
    } else {
      "a whole number"
    }
    got <- if (is.atomic(x) && length(x) == 1) deparse(x) else
      sprintf("an object of class \"%s\" and length %d", class(x)[1], length(x))
    stop("`", arg, "` must be ", what, ", not ", got, ".", call. = FALSE)
  }
  if (abs(x) <= .Machine$integer.max) as.integer(x) else x
}

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1 || is.na(x)) {
    stop("`", arg, "` must be TRUE or FALSE.", call. = FALSE)
  }
  x
}

# Returns list(value = c(shape, scale) or the probabilities, pmf = the
# serial-interval vector for the sampler).
check_serial <- function(serial, estimate_serial) {
  if (is.list(serial)) serial <- unlist(serial)
  if (!is.numeric(serial) || length(serial) < 1 || anyNA(serial)) {
    stop("`serial` must be c(shape = , scale = ) of a Weibull serial interval or a ",
         "numeric vector of daily probabilities.", call. = FALSE)
  }
  if (length(serial) == 2) {
    nm <- names(serial)
    if (!is.null(nm)) {
      nm <- sub("^si_", "", nm)
      if (!setequal(nm, c("shape", "scale"))) {
        stop("`serial` of length 2 is a Weibull distribution and must be ",
             "c(shape = , scale = ) (or unnamed, shape first); give a two-day ",
             "distribution with a trailing zero, e.g. c(0.7, 0.3, 0).", call. = FALSE)
      }
      serial <- serial[match(c("shape", "scale"), nm)]
    }
    shape <- serial[[1]]
    scale <- serial[[2]]
    if (!is.finite(shape) || !is.finite(scale) || shape <= 0 || scale <= 0) {
      stop("`serial`: the Weibull shape and scale must be positive numbers.", call. = FALSE)
    }
    if (estimate_serial) {
      check_support(c(si_shape = shape, si_scale = scale), "`serial`")
    }
    value <- c(shape = shape, scale = scale)
    return(list(value = value, pmf = serial_density(shape, scale)))
  }
  if (estimate_serial) {
    stop("with estimate_serial = TRUE, `serial` must be c(shape = , scale = ): the ",
         "initial values of the Weibull serial interval.", call. = FALSE)
  }
  if (any(!is.finite(serial)) || any(serial < 0)) {
    stop("`serial`: the serial-interval probabilities must be finite and non-negative.",
         call. = FALSE)
  }
  if (sum(serial) > 1 + 1e-8) {
    stop("`serial`: the serial-interval probabilities must sum to at most 1; they sum to ",
         format(sum(serial)), ".", call. = FALSE)
  }
  list(value = as.double(unname(serial)), pmf = as.double(unname(serial)))
}

# Named numeric values whose names are parameter names (init, sigma).
check_named_values <- function(x, par_names, arg, positive = FALSE) {
  if (is.null(x)) return(NULL)
  if (is.list(x)) {
    if (!all(vapply(x, function(v) is.numeric(v) && length(v) == 1, logical(1)))) {
      stop("`", arg, "` must hold one number per parameter.", call. = FALSE)
    }
    x <- unlist(x)
  }
  if (!is.numeric(x) || length(x) == 0) {
    stop("`", arg, "` must be a named numeric vector, e.g. c(household = 0.2).",
         call. = FALSE)
  }
  nm <- names(x)
  if (is.null(nm) || any(!nzchar(nm)) || anyNA(nm)) {
    stop("`", arg, "` must be named with parameter names: ",
         paste(par_names, collapse = ", "), ".", call. = FALSE)
  }
  unknown <- setdiff(nm, par_names)
  if (length(unknown)) {
    hint <- if (any(unknown %in% c("si_shape", "si_scale"))) {
      " (si_shape and si_scale are parameters only with estimate_serial = TRUE; otherwise give the serial interval through `serial`)"
    } else ""
    stop("`", arg, "` has unknown parameter name(s) ", paste(unknown, collapse = ", "),
         hint, "; the parameters are ", paste(par_names, collapse = ", "), ".", call. = FALSE)
  }
  if (anyDuplicated(nm)) {
    stop("`", arg, "` names ", nm[anyDuplicated(nm)], " twice.", call. = FALSE)
  }
  if (any(!is.finite(x))) {
    stop("`", arg, "` must hold finite numbers.", call. = FALSE)
  }
  if (positive && any(x <= 0)) {
    stop("`", arg, "` must hold positive numbers; ", paste(nm[x <= 0], collapse = ", "),
         " is not.", call. = FALSE)
  }
  x <- as.double(x)
  names(x) <- nm
  x
}

# A list of length `chains` of named initial values (NULL for none).
check_init <- function(init, par_names, chains) {
  if (is.null(init)) return(rep(list(NULL), chains))
  if (is.list(init) && is.null(names(init))) {
    if (length(init) != chains) {
      stop("`init` as an unnamed list must hold one named vector per chain (", chains,
           "); it holds ", length(init), ".", call. = FALSE)
    }
    return(lapply(seq_along(init), function(k) {
      check_named_values(init[[k]], par_names, sprintf("init[[%d]]", k))
    }))
  }
  one <- check_named_values(init, par_names, "init")
  rep(list(one), chains)
}

check_fixed <- function(fixed, par_names) {
  if (is.null(fixed) || length(fixed) == 0) return(character(0))
  if (!is.character(fixed) || anyNA(fixed)) {
    stop("`fixed` must be a character vector of parameter names.", call. = FALSE)
  }
  unknown <- setdiff(fixed, par_names)
  if (length(unknown)) {
    stop("`fixed` has unknown parameter name(s) ", paste(unknown, collapse = ", "),
         "; the parameters are ", paste(par_names, collapse = ", "), ".", call. = FALSE)
  }
  unique(fixed)
}
