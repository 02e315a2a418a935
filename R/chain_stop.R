# Stopping the chains of a fit that run as futures (R/run_chains.R). An
# interrupt of this session does not reach a chain on a future's worker, and
# the futures' values are collected in chain order: a failure of chain 2
# would be seen only once chain 1 had run to its end. The fit and its chains
# therefore share files in this session's temporary directory, which workers
# on this machine see (a chain on another machine runs to its end):
#
# - the run file exists while the fit waits for its chains. The fit removes it
#   when it ends, however it ends (R removes it with the session), so that no
#   chain runs on for a fit nobody waits for, not even one that starts late.
# - the stop file is written by a chain that fails or is interrupted on its
#   worker, with the reason, so that the other chains stop at once.
# - a classic chain, whose compiled loop reads no file, keeps its process id
#   in a file of its own while it runs. To stop it, the fit or a failing chain
#   takes that file (renames it, which only one can do) and sends the process
#   an interrupt, which the loop's own interrupt check honours. A chain that
#   ends and finds its file taken waits for that interrupt, so that it never
#   reaches the worker after the chain.
# A blocked chain reads the run file and the stop file in chain_callback()
# (R/run_blocked.R), by time (samplers$blocked$poll_ms).

# The spec of a fit whose chains run as futures, with its run file (made
# here) and stop file, and the machine that sees them.
chain_stops <- function(spec) {
  base <- tempfile("domisim-fit-")
  spec$run_file <- paste0(base, "-run")
  spec$stop_file <- paste0(base, "-stop")
  spec$host <- Sys.info()[["nodename"]]
  file.create(spec$run_file)
  spec
}

# When the fit has ended: every chain still running is told to stop (the run
# file goes; classic chains get their interrupt when the fit ended early) and
# no file of the fit is left behind.
end_chain_stops <- function(spec, early) {
  unlink(spec$run_file)
  if (early) stop_classic_chains(spec)
  unlink(spec$stop_file)
  # The draws that chains choosing their run length shared (R/run_length.R).
  unlink(Sys.glob(paste0(spec$run_file, "-draws-*")))
}

# Whether this process sees the fit's files: a chain on a worker of another
# machine does not (its chain runs to its end).
sees_chain_stops <- function(spec) {
  is.null(spec$host) || identical(Sys.info()[["nodename"]], spec$host)
}

# A function that says why a chain must stop: NULL while it may run on, else
# the message of its error. Made once per chain (it is called between sweeps).
stop_reason <- function(spec) {
  if (!sees_chain_stops(spec)) return(function() NULL)
  run_file <- spec$run_file
  stop_file <- spec$stop_file
  function() {
    if (!is.null(stop_file) && file.exists(stop_file)) {
      why <- readLines(stop_file, warn = FALSE)
      if (length(why) == 0 || !nzchar(why[1])) return("the fit was interrupted; this chain stopped.")
      return(paste(why[1], "The fit's other chains were stopped."))
    }
    if (!is.null(run_file) && !file.exists(run_file)) {
      return("the fit was interrupted or failed before this chain finished; this chain stopped.")
    }
    NULL
  }
}

# The error of a chain stopped because its fit ended or another chain failed.
chain_stopped <- function(why) {
  structure(class = c("domisim_chain_stopped", "error", "condition"),
            list(message = why, call = NULL))
}

# The chains `ks` of a fit as run by one future (see chain_groups()), with
# the session's kind of generator (spec$rng_kind), the worker's own stream
# put back after: run_chain(), or for chains that share a worker and choose
# their run length, run_blocked_pieces(). A list of the chains.
run_chains_future <- function(ks, spec, seeds) {
  restore <- save_rng()
  on.exit(restore(), add = TRUE)
  kind <- spec$rng_kind
  suppressWarnings(RNGkind(kind[1], kind[2], kind[3]))
  work <- if (length(ks) > 1) function() run_blocked_pieces(ks, spec, seeds[ks]) else
    function() list(run_chain(ks, spec, seeds[[ks]]))
  run_future_task(ks, spec, work)
}

# The work of chains `ks` on a future's worker with the stops above. A chain
# that fails or is interrupted on its worker stops the others; a chain
# stopped because of them raises its reason. Either way the future returns an
# error, never an interrupt: an interrupt escaping the future would leave its
# worker without a result to send, and the next fit waiting for it. So
# interrupts are held outside the chain and the wait for a taker's interrupt.
run_future_task <- function(ks, spec, work) {
  stopped <- stop_reason(spec)
  marker <- if (spec$sampler == "classic") classic_marker(spec, ks)
  caught <- function(expr) tryCatch(allowInterrupts(expr), interrupt = identity, error = identity)
  out <- suspendInterrupts({
    if (!is.null(marker)) put_pid(marker)
    out <- caught({
      why <- stopped()
      if (is.null(why)) work() else chain_stopped(why)
    })
    # A classic chain whose file another took: its interrupt is on the way
    # (at most 5 seconds are waited for it).
    if (!is.null(marker) && !take_file(marker) && !inherits(out, "interrupt")) {
      caught(for (i in seq_len(100)) Sys.sleep(0.05))
    }
    out
  })
  if (!inherits(out, c("error", "interrupt"))) return(out)
  why <- stopped()
  if (!is.null(why)) stop(chain_stopped(why))
  which <- if (length(ks) == 1) sprintf("chain %d", ks) else
    sprintf("one of chains %s", paste(ks, collapse = ", "))
  why <- if (inherits(out, "interrupt")) sprintf("%s was interrupted on its worker.", which) else
    sprintf("%s failed: %s", which, sub("([^.])$", "\\1.", conditionMessage(out)))
  stop_fit_chains(spec, gsub("\n", " ", why))
  if (inherits(out, "interrupt")) stop(chain_stopped(why))
  stop(out)
}

# Asks every other chain of the fit to stop, saying why in a sentence (while
# the fit still waits for its chains; the first reason written stays).
stop_fit_chains <- function(spec, why) {
  if (is.null(spec$run_file) || !sees_chain_stops(spec) || !file.exists(spec$run_file)) {
    return(invisible())
  }
  if (!file.exists(spec$stop_file)) {
    tmp <- paste0(spec$stop_file, "-", Sys.getpid())
    writeLines(why, tmp)
    file.rename(tmp, spec$stop_file)
  }
  stop_classic_chains(spec)
}

# ---- classic chains ----------------------------------------------------------

# The file of classic chain k while it runs (NULL where the interrupt cannot
# be sent: chains run here, on another machine, or not on a Unix system).
classic_marker <- function(spec, k) {
  if (is.null(spec$run_file) || .Platform$OS.type != "unix" || !sees_chain_stops(spec)) {
    return(NULL)
  }
  paste0(spec$run_file, "-classic-", k)
}

# Writes this process's id to `path` in one step (a reader never sees it empty).
put_pid <- function(path) {
  tmp <- paste0(path, "-", Sys.getpid())
  writeLines(as.character(Sys.getpid()), tmp)
  file.rename(tmp, path)
}

# Removes the chain's own file; FALSE when another process took it first.
take_file <- function(path) suppressWarnings(file.remove(path))

# Takes the file of every classic chain of the fit still running and sends
# its process an interrupt.
stop_classic_chains <- function(spec) {
  for (k in seq_len(spec$chains)) {
    marker <- classic_marker(spec, k)
    if (is.null(marker)) return(invisible())
    taken <- paste0(marker, "-taken-", Sys.getpid())
    if (!suppressWarnings(file.rename(marker, taken))) next
    pid <- suppressWarnings(as.integer(readLines(taken, warn = FALSE)[1]))
    unlink(taken)
    if (!is.na(pid)) tools::pskill(pid, tools::SIGINT)
  }
  invisible()
}
