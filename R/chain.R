# One chain of a fit: its initial values, the one shape in which both
# samplers' runners return it (new_chain()), how the methods read its
# diagnostics and records, and the check of a fit where it enters a method,
# which converts fits saved in an earlier shape.

# Initial values of chain k: the user's (for the names given), otherwise the
# defaults for chain 1 and values spread around them for later chains (with
# `disperse`).
chain_init <- function(k, spec, disperse = TRUE) {
  init <- spec$defaults
  user <- spec$inits[[min(k, length(spec$inits))]]
  if (k > 1 && disperse) init <- disperse_init(init, dispersed(k, spec), spec$prior,
                                                 spec$cov_spread)
  if (!is.null(user)) init[names(user)] <- user
  init
}

# Which initial values of chain k are spread around the defaults: the moved
# parameters that `init` leaves out, in chains after the first.
dispersed <- function(k, spec) {
  user <- spec$inits[[min(k, length(spec$inits))]]
  if (k > 1) spec$moved & !names(spec$defaults) %in% names(user) else spec$moved & FALSE
}

# Number of times a dispersed start under which the data have probability
# zero is drawn again before the chain starts from the undispersed values.
start_draws <- 10L

# Runs chain k of `spec` with `run(init)`, which returns the sampler's result,
# or NULL when the data have probability zero at `init`. A dispersed start
# that fails is drawn again (from R's stream, so a seed still gives the same
# chain), up to start_draws times, and then the chain starts from the
# defaults and `init`, with a warning; a start that is not dispersed and
# fails is refused, naming where its values came from. Returns list(init =
# the start used, result = what `run` returned).
start_chain <- function(k, spec, run) {
  spread <- any(dispersed(k, spec))
  for (i in seq_len(if (spread) start_draws else 0L)) {
    init <- chain_init(k, spec)
    result <- run(init)
    if (!is.null(result)) return(list(init = init, result = result))
  }
  init <- chain_init(k, spec, disperse = FALSE)
  result <- run(init)
  if (is.null(result)) stop_fit(zero_start_message(k, spec, init), call. = FALSE)
  if (spread) {
    warn_other(sprintf(paste0(
      "chain %d: its dispersed start (values spread around the defaults, not `init`) gave ",
      "the data zero probability in %d draws; the chain starts from the defaults%s instead."),
      k, start_draws, if (is.null(spec$inits[[min(k, length(spec$inits))]])) "" else
        " and `init`"), call. = FALSE)
  }
  list(init = init, result = result)
}

# The error for a start of chain k under which the data have probability
# zero: the values of `init` when it gave any, the defaults otherwise.
zero_start_message <- function(k, spec, init) {
  user <- spec$inits[[min(k, length(spec$inits))]]
  shown <- function(nms) {
    paste(sprintf("%s = %s", nms, format_number(init[nms])), collapse = ", ")
  }
  model <- names(init)[names(init) %in% c("community", "household", "size_exponent") |
                         grepl("^(inf|sus)_", names(init))]
  if (!is.null(user)) {
    # A named `init` is every chain's: one per chain only when they differ.
    per_chain <- length(unique(spec$inits)) > 1
    what <- if (per_chain) sprintf("`init[[%d]]`", k) else "`init`"
    sprintf(paste0(
      "%s: the initial values give the data zero probability (log-likelihood -Inf) in ",
      "chain %d (%s); choose other initial values of %s."), what, k, shown(names(user)),
      paste(model, collapse = ", "))
  } else {
    sprintf(paste0(
      "the default initial values give the data zero probability (log-likelihood -Inf) in ",
      "chain %d (%s); give initial values under which the data are possible with `init`, ",
      "or check `prior`."), k, shown(model))
  }
}

# ---- the shape of a chain ----------------------------------------------------

# What a chain may record besides its draws, when its sampler keeps it: the
# index cases' random effects (kept draws x households), the per-household
# WAIC accumulators, the households' contact log-likelihoods (kept draws x
# households), the posterior of the sources of infection and of the imputed
# days and levels, and the draws of the levels' shares (blocked sampler with
# estimated shares: kept draws x levels, see share_record()).
chain_records <- c("random_effects", "waic", "log_lik", "sources", "imputed_days",
                   "imputed_levels", "level_shares")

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
      stop_fit("internal error: a log-likelihood trace of ", nrow(loglik), " rows for ", kept,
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
    stop_fit("`", arg, "` must be a model fitted by fit_households().", call. = FALSE)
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
      serial_beyond("weibull", s$serial[["shape"]], s$serial[["scale"]], s$serial_days)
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
