# A blocked fit that chooses its run length (fit_households() without
# `n_iter`): the chains run in pieces after their warm-up, and between pieces
# the kept draws of all chains are checked; the run stops when every moved
# parameter's bulk effective sample size reaches the target and its R-hat
# (split R-hat, also with one chain) is at most `rhat`, or at the maximum of
# sweeps. A piece continues its chain exactly where it stopped (the compiled
# chain stays in memory, and each chain's random stream is carried on), so a
# run that stops after n sweeps gives the draws of a fixed run of n sweeps
# from the same seeds.
#
# Chains in this session run piece by piece in turn, each on its own stream.
# Chains run as futures run their pieces on their workers and meet between
# pieces through files in the fit's temporary directory (R/chain_stop.R):
# each writes its draws and waits for the others', so that every chain takes
# the same decision from the same draws. Chains that share a worker (more
# chains than workers, see chain_groups()) run in one future, in turn, as in
# this session. A chain on another machine, which does not see those files,
# decides from its own draws.

# The plan of a run to a target, from the settings: the target bulk ESS, the
# largest R-hat, the most sweeps (warm-up included) and the sweeps of the
# first piece after the warm-up.
run_length_plan <- function(target_ess, max_iter, burnin, thin) {
  first <- min(max(samplers$blocked$first_piece, burnin), max_iter - burnin)
  list(ess = target_ess, rhat = samplers$blocked$target_rhat, max_iter = max_iter,
       first = max(thin, first %/% thin * thin))
}

# The decision after a piece, from the kept draws of every chain (a list of
# matrices with the same rows) of the moved parameters `moved`, after `sweeps`
# sweeps per chain: list(stop, reason ("target" or "max_iter"), more = the
# sweeps of the next piece, ess and rhat per parameter). The next piece aims
# at the target from the slowest parameter's ESS per sweep, with a margin,
# and is at least a fifth of the sweeps kept so far.
run_length_decision <- function(draws, moved, sweeps, plan, burnin, thin) {
  ess <- rhat <- stats::setNames(rep(NA_real_, length(moved)), moved)
  for (p in moved) {
    m <- do.call(cbind, lapply(draws, function(d) d[, p]))
    ess[[p]] <- safe_diagnostic(posterior::ess_bulk, m)
    rhat[[p]] <- safe_diagnostic(posterior::rhat, m)
  }
  # A parameter whose draws never change has no ESS: it never stops a run.
  ok <- length(moved) == 0 ||
    all(!is.na(ess) & ess >= plan$ess & !is.na(rhat) & rhat <= plan$rhat)
  left <- plan$max_iter - sweeps
  if (ok || left < thin) {
    return(list(stop = TRUE, reason = if (ok) "target" else "max_iter", more = 0L,
                ess = ess, rhat = rhat))
  }
  after <- sweeps - burnin
  worst <- suppressWarnings(min(ess, na.rm = TRUE))
  factor <- if (is.finite(worst) && worst > 0) plan$ess / worst else 2
  factor <- max(factor * 1.15, 1.2)
  more <- max(ceiling(after * (factor - 1)), ceiling(after / 5), thin)
  more <- min(more, left)
  more <- max(thin, more %/% thin * thin)
  list(stop = FALSE, reason = NA_character_, more = as.integer(more), ess = ess, rhat = rhat)
}

# What a chain records of its run length: the sweeps it ran (warm-up
# included), why it stopped, the checks made and the last check's ESS and
# R-hat.
run_length_record <- function(sweeps, decision, checks, plan) {
  list(sweeps = as.integer(sweeps), reason = decision$reason, checks = as.integer(checks),
       target_ess = plan$ess, target_rhat = plan$rhat, max_iter = plan$max_iter,
       ess = decision$ess, rhat = decision$rhat)
}

# The moved parameters' kept draws of a chain state (blocked_start()).
moved_draws <- function(state, spec) {
  d <- state$result$draws
  colnames(d) <- names(spec$defaults)
  d[, names(spec$moved)[spec$moved], drop = FALSE]
}

# ---- chains run piece by piece ----------------------------------------------

# Chain k of `spec` run to the target on its own (a future's worker, or the
# only chain): run_blocked_pieces() of that chain.
run_blocked_until <- function(k, spec, chain_seed = NULL) {
  run_blocked_pieces(k, spec, chain_seed)[[1]]
}

# The chains `ks` of `spec` (all of them in this session, or those sharing a
# future's worker) piece by piece in turn, chain ks[i] on its own stream from
# set.seed(seeds[i]), carried on from piece to piece as in a fixed run. When
# the fit's other chains run elsewhere and this process sees the fit's
# files, the draws are shared with them through those files between pieces,
# so that every chain decides from every chain's draws. A list of the chains.
run_blocked_pieces <- function(ks, spec, seeds) {
  genv <- globalenv()
  plan <- spec$until
  states <- streams <- vector("list", length(ks))
  for (i in seq_along(ks)) {
    if (length(seeds)) set.seed(seeds[[i]])
    states[[i]] <- blocked_start(ks[i], spec, if (length(seeds)) seeds[[i]], plan$first,
                                 keep = TRUE)
    streams[[i]] <- get0(".Random.seed", envir = genv, inherits = FALSE)
  }
  shared <- length(ks) < spec$chains && !is.null(spec$run_file) && sees_chain_stops(spec)
  stopped <- stop_reason(spec)
  sweeps <- spec$burnin + plan$first
  checks <- 0L
  repeat {
    checks <- checks + 1L
    mine <- lapply(states, moved_draws, spec = spec)
    draws <- if (shared) exchange_draws(spec, ks, checks, mine, stopped) else mine
    decision <- run_length_decision(draws, names(spec$moved)[spec$moved], sweeps, plan,
                                    spec$burnin, spec$thin)
    if (decision$stop) break
    for (i in seq_along(ks)) {
      if (length(ks) > 1) assign(".Random.seed", streams[[i]], envir = genv)
      states[[i]] <- blocked_more(states[[i]], decision$more)
      if (length(ks) > 1) streams[[i]] <- get(".Random.seed", envir = genv)
    }
    sweeps <- sweeps + decision$more
  }
  record <- run_length_record(sweeps, decision, checks, plan)
  lapply(states, blocked_chain_value, spec = spec, run_length = record)
}

# The file of chain k's draws at check `check`.
draws_file <- function(spec, k, check) sprintf("%s-draws-%d-%d.rds", spec$run_file, k, check)

# Writes the draws of chains `ks` (`mine`, in that order) of check `check`
# and returns every chain's, in chain order, waiting for the others (and
# stopping, by the chain's R error, when the fit ends).
exchange_draws <- function(spec, ks, check, mine, stopped) {
  for (i in seq_along(ks)) {
    path <- draws_file(spec, ks[i], check)
    tmp <- paste0(path, "-", Sys.getpid())
    saveRDS(mine[[i]], tmp, compress = FALSE)
    file.rename(tmp, path)
    # The file of the check before is read by every chain before it writes
    # this one, so it can go.
    if (check > 1) unlink(draws_file(spec, ks[i], check - 2))
  }
  paths <- vapply(seq_len(spec$chains), function(j) draws_file(spec, j, check), character(1))
  repeat {
    why <- stopped()
    if (!is.null(why)) stop(chain_stopped(why))
    if (all(file.exists(paths))) break
    Sys.sleep(0.02)
  }
  lapply(paths, readRDS)
}
