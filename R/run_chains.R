# Running the chains of a fit: one after another or as futures, each chain
# by its sampler's runner (R/run_blocked.R, R/run_classic.R), looked up by
# the sampler's name. The runners build their chains with R/chain.R.

# ---- the runners -------------------------------------------------------------

# Per sampler: the function that runs chain k of a fit, and the checks of a
# fit before and after its chains run (what the sampler cannot do is refused
# before any work; what its chains reveal, after). Built on each call, so
# that the functions of the runners' files exist whatever the order in which
# the package's files are read.
sampler_runner <- function(sampler) {
  runners <- list(
    blocked = list(chain = run_blocked_chain, before = check_blocked_run, after = no_check),
    classic = list(chain = run_classic_chain, before = check_classic_run,
                   after = check_classic_chains)
  )
  runners[[sampler]]
}

no_check <- function(...) invisible()

# ---- running the chains ------------------------------------------------------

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
