# One chain of a fit: its initial values, the one shape in which both
# samplers' runners return it (new_chain()), how the methods read its
# diagnostics and records, and the check of a fit where it enters a method,
# which converts fits saved in an earlier shape.

# Initial values of chain k: the user's (for the names given), otherwise the
# defaults for chain 1 and values spread around them for later chains.
chain_init <- function(k, spec) {
  init <- spec$defaults
  user <- spec$inits[[min(k, length(spec$inits))]]
  if (k > 1) init <- disperse_init(init, spec$moved & !names(init) %in% names(user))
  if (!is.null(user)) init[names(user)] <- user
  init
}

# ---- the shape of a chain ----------------------------------------------------

# What a chain may record besides its draws, when its sampler keeps it: the
# index cases' random effects (kept draws x households), the per-household
# WAIC accumulators, the posterior of the sources of infection and of the
# imputed days and levels.
chain_records <- c("random_effects", "waic", "sources", "imputed_days", "imputed_levels")

# One chain of a fit, the same fields whatever the sampler:
# * draws: kept draws, one column per parameter (named from `init`);
# * iterations: the iteration (sweep) of each kept draw;
# * init: the chain's initial values;
# * seed: its seed (NULL without one); elapsed: seconds it ran;
# * loglik: the log-likelihood trace (see compact_trace()): a numeric matrix
#   with columns total, contacts and random_effects and no row names, the
#   initial state in its first row and the kept draws in the others, in the
#   order of `iterations`;
# * final_table: the household table as the chain completed it last;
# * diagnostics: a named list of what the sampler reports on itself, at
#   least `acceptance` (rate per parameter, 0 for fixed ones) and
#   `sigma_start` (initial proposal sds), each named by the parameters;
# and then the records of `chain_records` that the sampler kept, absent
# otherwise (NULL elements of `records` are left out).
new_chain <- function(draws, iterations, init, seed, elapsed, loglik, final_table,
                      diagnostics, records = list()) {
  stopifnot(is.list(diagnostics), all(c("acceptance", "sigma_start") %in% names(diagnostics)),
            all(names(records) %in% chain_records))
  colnames(draws) <- names(init)
  loglik <- compact_trace(loglik, iterations)
  c(list(draws = draws, iterations = iterations, init = init, seed = seed, elapsed = elapsed,
         loglik = loglik, final_table = final_table, diagnostics = drop_null(diagnostics)),
    drop_null(records[chain_records[chain_records %in% names(records)]]))
}

# The log-likelihood trace as a chain keeps it: the initial state and the
# kept draws only, as a plain numeric matrix without row names (row k + 1
# belongs to the kept draw of iteration `iterations[k]`). A trace of every
# iteration (rows 0 to the last iteration, as the classic sampler and fits of
# earlier versions have it) is reduced to those rows; a trace already of the
# initial state and the kept draws is kept as it is.
compact_trace <- function(loglik, iterations) {
  kept <- length(iterations)
  if (nrow(loglik) != kept + 1L) {
    if (kept && nrow(loglik) <= max(iterations)) {
      stop("internal error: a log-likelihood trace of ", nrow(loglik), " rows for ", kept,
           " kept draws up to iteration ", max(iterations), ".", call. = FALSE)
    }
    loglik <- loglik[c(1L, as.integer(iterations) + 1L), , drop = FALSE]
  }
  if (!is.double(loglik)) storage.mode(loglik) <- "double"
  names <- c("total", "contacts", "random_effects")
  if (!is.null(rownames(loglik)) || !identical(colnames(loglik), names)) {
    dimnames(loglik) <- list(NULL, names)
  }
  loglik
}

drop_null <- function(x) x[!vapply(x, is.null, logical(1))]

# Whether every chain of `fit` carries the record `name` (see chain_records).
has_record <- function(fit, name) {
  all(vapply(fit$chains, function(ch) !is.null(ch[[name]]), logical(1)))
}

# The diagnostic `name` of every chain (NULL when a chain lacks it).
chain_diagnostics <- function(fit, name) {
  out <- lapply(fit$chains, function(ch) ch$diagnostics[[name]])
  if (any(vapply(out, is.null, logical(1)))) NULL else out
}

# ---- where a fit enters a method ---------------------------------------------

# Where a fit enters a function or method: refuses anything else, and
# returns the fit in the shape the methods read (see as_current_fit()).
check_domisim_fit <- function(fit, arg = "fit") {
  if (!inherits(fit, "domisim_fit")) {
    stop("`", arg, "` must be a model fitted by fit_households().", call. = FALSE)
  }
  as_current_fit(fit)
}

# A fit saved by an earlier version of the package keeps, in each chain, the
# sampler's diagnostics as fields of their own (`acceptance`, `sigma_start`,
# `sigma` and `aug_acceptance`, and for the blocked sampler `sampler`) with
# NULL for what its sampler did not report; a fit made by the classic
# sampler may also lack the settings `sampler`, `prior`, `serial_days` and
# `serial_beyond`, which then were the classic sampler, the fixed prior, the
# length of `serial_pmf` (14 days for an estimated interval) and the fixed
# Weibull's mass beyond them. The methods read the chains in the shape of
# new_chain() and those settings; this gives both to such a fit (a fit that
# has them is returned as it is). A log-likelihood trace of every iteration
# (fits of earlier versions) is reduced to the kept draws (compact_trace()).
as_current_fit <- function(fit) {
  s <- fit$settings
  if (is.null(s$sampler)) s$sampler <- "classic"
  if (is.null(s$prior)) s$prior <- prior_table(fit$parameters)
  if (is.null(s$serial_days)) {
    s$serial_days <- if (isTRUE(s$estimate_serial)) 14L else length(s$serial_pmf)
  }
  if (is.null(s$serial_beyond)) {
    s$serial_beyond <- if (is_weibull_serial(s$serial)) {
      weibull_beyond(s$serial[["shape"]], s$serial[["scale"]], s$serial_days)
    } else {
      NA_real_
    }
  }
  fit$settings <- s
  fit$chains <- lapply(fit$chains, function(ch) {
    # Chains already in today's shape, or carrying no diagnostics at all; a
    # trace of every iteration is reduced to the kept draws.
    if (!is.null(ch$diagnostics) || is.null(ch$acceptance)) {
      if (!is.null(ch$loglik)) ch$loglik <- compact_trace(ch$loglik, ch$iterations)
      return(ch)
    }
    moves <- ch$sampler
    new_chain(draws = ch$draws, iterations = ch$iterations, init = ch$init, seed = ch$seed,
              elapsed = ch$elapsed, loglik = ch$loglik, final_table = ch$final_table,
              diagnostics = list(acceptance = ch$acceptance, sigma_start = ch$sigma_start,
                                 sigma = ch$sigma, aug_acceptance = ch$aug_acceptance,
                                 moves = moves$acceptance, adaptation = moves$adaptation,
                                 block = moves$block),
              records = ch[intersect(chain_records, names(ch))])
  })
  fit
}
