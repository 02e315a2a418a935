# Running the chains of a fit: one after another or as futures, each chain
# by its sampler's runner (R/run_blocked.R, R/run_classic.R), looked up by
# name; and the one shape of a chain that both runners return.

# ---- the runners -------------------------------------------------------------

# Per sampler: the function that runs chain k of a fit, and the checks of a
# fit before and after its chains run (what the sampler cannot do is refused
# before any work; what its chains reveal, after). Built on each call, so
# that the functions of the runners' files exist whatever the order in which
# the package's files are read.
sampler_runner <- function(sampler) {
  runners <- list(
    blocked = list(chain = run_blocked_chain, before = no_check, after = no_check),
    classic = list(chain = run_classic_chain, before = check_classic_run,
                   after = check_classic_chains)
  )
  runners[[sampler]]
}

no_check <- function(...) invisible()

# Runs every chain: as futures when the user has set a parallel plan and
# there are several chains, otherwise one after another in this session.
# Returns list(chains = one result per chain, parallel = how they ran).
run_chains <- function(spec, settings) {
  parallel <- use_parallel_plan(settings$chains)
  # A chain of the blocked sampler stops when this file exists: an interrupted
  # fit creates it, so that chains running on a future's workers stop too.
  spec$stop_file <- tempfile("domisim-stop-")
  show <- !settings$quiet && sampler_settings(settings$sampler)$progress_bar &&
    requireNamespace("progressr", quietly = TRUE)
  run <- function() {
    if (show) spec$progress <- progressr::progressor(steps = spec$chains * spec$n_iter)
    if (parallel) {
      future.apply::future_lapply(
        seq_len(settings$chains), run_chain, spec = spec, chain_seed = NULL,
        future.seed = if (is.null(settings$seed)) TRUE else settings$seed,
        future.packages = "domisim"
      )
    } else {
      run_chains_here(spec, settings$seed)
    }
  }
  chains <- withCallingHandlers(
    if (show) progressr::with_progress(run()) else run(),
    interrupt = function(e) file.create(spec$stop_file)
  )
  unlink(spec$stop_file)
  list(chains = chains, parallel = parallel)
}

# Whether the chains run as futures: several chains and a parallel plan set,
# with future.apply installed (otherwise a warning, and they run here).
use_parallel_plan <- function(chains) {
  parallel <- chains > 1 && requireNamespace("future", quietly = TRUE) &&
    !inherits(future::plan(), "uniprocess")
  if (parallel && !requireNamespace("future.apply", quietly = TRUE)) {
    warning("a parallel future plan is set but the package 'future.apply' is not ",
            "installed; the chains run one after another.", call. = FALSE)
    parallel <- FALSE
  }
  parallel
}

# The chains one after another in this session: with a seed, chain k starts
# from set.seed(seed + k - 1) and the session's stream is put back after.
run_chains_here <- function(spec, seed) {
  if (!is.null(seed)) {
    restore <- save_rng()
    on.exit(restore(), add = TRUE)
  }
  lapply(seq_len(spec$chains), function(k) {
    if (!spec$quiet && spec$chains > 1) message("Chain ", k, " of ", spec$chains)
    run_chain(k, spec, chain_seed = if (is.null(seed)) NULL else chain_seed(seed, k))
  })
}

# Runs chain k of a fit described by `spec` (see fit_spec()) with its
# sampler and returns it in the shape of new_chain(). Runs in the calling
# session or on a future's worker.
run_chain <- function(k, spec, chain_seed = NULL) {
  sampler_runner(spec$sampler)$chain(k, spec, chain_seed)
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

# ---- the chain ---------------------------------------------------------------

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
# * loglik: the log-likelihood trace, the initial state in its first row;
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
  dimnames(loglik) <- list(seq_len(nrow(loglik)) - 1L, c("total", "contacts", "random_effects"))
  c(list(draws = draws, iterations = iterations, init = init, seed = seed, elapsed = elapsed,
         loglik = loglik, final_table = final_table, diagnostics = drop_null(diagnostics)),
    drop_null(records[chain_records[chain_records %in% names(records)]]))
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

# ---- fits saved by earlier versions ------------------------------------------

# A fit saved by an earlier version of the package keeps, in each chain, the
# sampler's diagnostics as fields of their own (`acceptance`, `sigma_start`,
# `sigma` and `aug_acceptance`, and for the blocked sampler `sampler`) with
# NULL for what its sampler did not report; a fit made by the classic
# sampler may also lack the settings `sampler`, `prior`, `serial_days` and
# `serial_beyond`, which then were the classic sampler, the fixed prior, the
# length of `serial_pmf` (14 days for an estimated interval) and the fixed
# Weibull's mass beyond them. The methods read the chains in the shape of
# new_chain() and those settings; this gives both to such a fit (a fit that
# has them is returned as it is).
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
    if (!is.null(ch$diagnostics)) return(ch)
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
