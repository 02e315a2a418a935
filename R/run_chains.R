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
# Either way chain k draws from one stream, started by set.seed() of its seed
# (chain_seeds()) under the session's kind of generator, so that a seed gives
# the same draws on every plan. Progress goes to progressr's handlers (the
# caller's with_progress() or progressr::handlers(global = TRUE)).
# Returns list(chains = one result per chain, parallel = how they ran).
# However the run ends, no chain runs on (R/chain_stop.R), and after an
# interrupt the plan's workers are made usable again (after_chains()).
run_chains <- function(spec, settings) {
  parallel <- use_parallel_plan(settings$chains)
  show <- !settings$quiet && sampler_settings(settings$sampler)$progress_bar &&
    requireNamespace("progressr", quietly = TRUE)
  ended <- FALSE
  interrupted <- FALSE
  failure <- NULL
  warned <- FALSE
  if (parallel) spec <- chain_stops(spec)
  on.exit(after_chains(spec, parallel, ended, interrupted || (is.null(failure) && !warned),
                       failure), add = TRUE)
  seeds <- chain_seeds(settings$seed, settings$chains, parallel)
  chains <- withCallingHandlers({
    if (show) spec$progress <- progressr::progressor(steps = spec$chains * spec$n_iter)
    if (parallel) run_chains_futures(spec, seeds) else run_chains_here(spec, seeds)
  }, interrupt = function(e) interrupted <<- TRUE, error = function(e) failure <<- e,
  warning = function(w) warned <<- TRUE)
  ended <- TRUE
  list(chains = chains, parallel = parallel)
}

# The seed of every chain: seed, seed + 1, ... with `seed`. Without one,
# chains in this session draw from the session's stream as it goes (NULL),
# and chains as futures from seeds drawn from it.
chain_seeds <- function(seed, chains, parallel) {
  if (is.null(seed)) return(if (parallel) sample.int(.Machine$integer.max, chains))
  vapply(seq_len(chains), function(k) chain_seed(seed, k), integer(1))
}

# The chains as futures, each group of chain_groups() in one future, with
# the session's kind of generator (future's own streams are not used); the
# chains in chain order.
run_chains_futures <- function(spec, seeds) {
  spec$rng_kind <- RNGkind()
  groups <- chain_groups(spec$chains, !is.null(spec$until), future::nbrOfWorkers())
  out <- future.apply::future_lapply(groups, run_chains_future, spec = spec, seeds = seeds,
                                     future.seed = FALSE, future.packages = "domisim")
  unlist(out, recursive = FALSE)[order(unlist(groups))]
}

# Which chains run together, in turn, in one future. Chains of a fixed run
# need nothing from each other: one future each. Chains that choose their
# run length wait between pieces for every other chain's draws, so a chain
# must never wait for one queued behind it: with more chains than workers,
# the chains are dealt to as many groups as there are workers (chain k to
# group (k - 1) %% workers + 1), and a group runs its chains piece by piece
# in turn.
chain_groups <- function(chains, until, workers) {
  if (!until || !is.finite(workers) || workers >= chains) return(as.list(seq_len(chains)))
  workers <- max(1L, as.integer(workers))
  unname(split(seq_len(chains), (seq_len(chains) - 1L) %% workers))
}

# After the chains, however they ended. Chains run as futures are stopped
# and their files removed. A fit ended by an interrupt says so once; as
# futures, it also restarts the plan's workers, as does a fit that lost a
# worker or its connection (a FutureError). run_chains() takes a run that
# ends early without an error or a warning (which a caller's handler may
# have caught) as interrupted, also when the interrupt came while a handler
# of the caller's ran (a progress bar drawing progress relayed from a
# worker), where the fit's own handler does not see it.
after_chains <- function(spec, parallel, ended, interrupted, failure) {
  if (parallel) end_chain_stops(spec, early = !ended)
  if (ended) return(invisible())
  lost <- inherits(failure, "FutureError")
  if (parallel && (interrupted || lost)) restart_plan_workers()
  if (interrupted) {
    say_now(interrupted_message(parallel))
  } else if (lost_worker(parallel, failure)) {
    say_now(lost_worker_message())
  }
  invisible()
}

# A line on the console while the call unwinds. Not a message: a
# progressr::with_progress() around the fit holds the messages sent under it
# and loses them when the call ends by an interrupt or an error.
say_now <- function(text) cat(text, "\n", sep = "", file = stderr())

# What the workers of the plan become after an interrupt or a lost worker,
# in the words that end the message: see restart_plan_workers().
workers_text <- function(parallel) {
  if (!parallel) return(".")
  switch(plan_workers(),
    restarted = " and the future workers restarted.",
    user = paste0(
      ". If the next parallel fit does not start, the future workers are out of step: ",
      "stop the cluster given to future::plan() with parallel::stopCluster(), make a new ",
      "one and set it with future::plan(future::cluster, workers = <new cluster>)."),
    none = ".")
}

# The message of an interrupted fit.
interrupted_message <- function(parallel) {
  if (!parallel) return("The fit was interrupted.")
  paste0("The fit was interrupted: its chains were stopped", workers_text(TRUE))
}

# Whether an error of a fit whose chains run as futures means a lost worker
# whose plan was restarted, and its message.
lost_worker <- function(parallel, e) {
  parallel && inherits(e, "FutureError") && plan_workers() == "restarted"
}
lost_worker_message <- function() {
  paste0("A future worker of the fit was lost or out of step: its chains were stopped",
         workers_text(TRUE))
}

# The workers of the future plan started afresh, when the plan owns them:
# after an interrupt the connection to a worker may have been cut in the
# middle of a message, or a Ctrl-C in a terminal, which signals the workers
# too (they share its process group), may have ended one or left it without
# a result to send. Neither shows without the risk of waiting forever on it,
# so a plan that starts its own workers (multisession, or cluster given a
# number of workers or host names) is set again, as it was: future stops its
# workers, each ending once its chain has stopped, and the next future starts
# new ones. Returns "restarted", "user" for a cluster made by the user (which
# cannot be restarted from here) or "none" for a plan without lasting
# workers of its own.
restart_plan_workers <- function() {
  kind <- plan_workers()
  if (kind == "restarted") future::plan(future::plan("list"), substitute = FALSE, .skip = FALSE)
  kind
}

# Which kind of workers the plan has (see restart_plan_workers()).
plan_workers <- function() {
  strategy <- future::plan("next")
  if (!inherits(strategy, "cluster")) return("none")
  if (inherits(formals(strategy)$workers, "cluster")) return("user")
  "restarted"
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

# The chains one after another in this session, chain k from
# set.seed(seeds[k]), after which the session's stream is put back; without
# seeds, on the session's stream one after another. A blocked fit choosing
# its run length runs its chains in turn, piece by piece (R/run_length.R),
# each on its own stream (without seeds, seeds drawn from the session's).
run_chains_here <- function(spec, seeds) {
  if (!is.null(seeds)) {
    restore <- save_rng()
    on.exit(restore(), add = TRUE)
  }
  if (!is.null(spec$until) && spec$chains > 1) {
    if (is.null(seeds)) seeds <- sample.int(.Machine$integer.max, spec$chains)
    return(run_blocked_pieces(seq_len(spec$chains), spec, seeds))
  }
  lapply(seq_len(spec$chains), function(k) {
    if (!spec$quiet && spec$chains > 1) message("Chain ", k, " of ", spec$chains)
    run_chain(k, spec, chain_seed = if (!is.null(seeds)) seeds[[k]])
  })
}

# Runs chain k of a fit described by `spec` (see fit_spec()) with its
# sampler and returns it in the shape of new_chain(). Runs in the calling
# session or on a future's worker.
run_chain <- function(k, spec, chain_seed = NULL) {
  sampler_runner(spec$sampler)$chain(k, spec, chain_seed)
}
