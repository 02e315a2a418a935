# The blocked sampler (the default of fit_households()): one chain run by the
# compiled routine, its result put in the shape of new_chain().

# What the blocked sampler refuses before a fit: saved random effects or
# households' log-likelihoods (kept draws x households x chains doubles each)
# that would take more than half of the memory available (8 GB where the
# system does not say), named with their size and the remedy, before the
# compiled chain tries to allocate them.
check_blocked_run <- function(data, settings) {
  check_saved_effects_size(data, settings)
  check_log_lik_size(nrow(data$table), settings)
}

check_saved_effects_size <- function(data, settings) {
  if (!isTRUE(settings$save_random_effects)) return(invisible())
  H <- nrow(data$table)
  # A fit that chooses its run length may run up to its maximum.
  bytes <- record_bytes(H, settings)
  limit <- record_limit()
  if (bytes > limit) {
    stop_fit(record_too_large("`save_random_effects = TRUE` would keep", "random effects", bytes,
                          H, settings, paste0(
      "keep fewer draws with a larger `thin` or fewer iterations (`n_iter`), or leave ",
      "`save_random_effects` FALSE (sources(), imputed() and waic() do not need them).")),
      call. = FALSE)
  }
  invisible()
}

# The message for records (`what`) of `bytes` that a fit of H households
# would keep beyond record_limit(): their size, the kept draws, households
# and chains they count, the limit, then `remedy`.
record_too_large <- function(lead, what, bytes, H, settings, remedy) {
  avail <- memory_available()
  limit <- record_limit(avail)
  kept <- (settings$n_iter - settings$burnin) %/% settings$thin
  sprintf(paste0("%s %s of %s (%s kept draws x %s households x %d chain%s x 8 bytes), more ",
                 "than %s; %s"),
          lead, format_bytes(bytes), what, format(kept, big.mark = ",", scientific = FALSE),
          format(H, big.mark = ",", scientific = FALSE), as.integer(settings$chains),
          if (settings$chains > 1) "s" else "",
          if (is.finite(avail)) sprintf("half of the %s of memory available", format_bytes(avail))
          else sprintf("the limit of %s", format_bytes(limit)), remedy)
}

# The most memory the records of a fit may take: half of `avail`, 8 GB where
# the system does not say.
record_limit <- function(avail = memory_available()) {
  if (is.finite(avail)) avail / 2 else 8 * 1024^3
}

# Bytes of one double per household of a fit of H households kept at every
# kept draw of every chain (its saved random effects, or its households'
# log-likelihoods; a fit that chooses its run length may run up to its
# maximum).
record_bytes <- function(H, settings) {
  8 * ((settings$n_iter - settings$burnin) %/% settings$thin) * H * settings$chains
}

# Whether the chains of a fit keep the households' log-likelihoods (for
# log_lik() and loo()): always with a fixed `n_iter` (check_log_lik_size()
# refuses one too large), and when the fit chooses its run length, when they
# fit in memory at its maximum (`max_iter`).
keeps_log_lik <- function(H, settings) {
  is.null(settings$until) || record_bytes(H, settings) <= record_limit()
}

# Refuses a fit with a fixed `n_iter` whose households' log-likelihoods
# would take more than record_limit(), naming `thin` as the remedy.
check_log_lik_size <- function(H, settings) {
  if (!is.null(settings$until)) return(invisible())
  bytes <- record_bytes(H, settings)
  limit <- record_limit()
  if (bytes <= limit) return(invisible())
  stop_fit(record_too_large("the fit would keep", "households' log-likelihoods for log_lik() and loo()",
                        bytes, H, settings, sprintf(paste0(
    "keep fewer draws with a larger `thin` (`thin = %s` keeps about %s draws a chain) or fewer ",
    "iterations (`n_iter`)."),
    format(ceiling(settings$thin * bytes / limit), scientific = FALSE),
    format(floor(limit / (8 * H * settings$chains)), big.mark = ",", scientific = FALSE))),
    call. = FALSE)
}

# Runs chain k of a fit described by `spec` with the blocked sampler. The
# moves per sweep (spec$moves, from blocked_move_args()) and the least time
# between its calls into R (poll_ms) are those of samplers$blocked, which
# fit_spec() copies into the spec. A fit that chooses its run length
# (spec$until) runs the chain in pieces (run_blocked_until()).
run_blocked_chain <- function(k, spec, chain_seed = NULL) {
  if (!is.null(spec$until)) return(run_blocked_until(k, spec, chain_seed))
  if (!is.null(chain_seed)) set.seed(chain_seed)
  state <- blocked_start(k, spec, chain_seed, spec$n_iter - spec$burnin, keep = FALSE)
  blocked_chain_value(state, spec)
}

# The argument list of the compiled chain of `spec` starting from `init`,
# with `warmup` sweeps of warm-up and `n_iter` after them.
blocked_args <- function(spec, init, warmup, n_iter) {
  prior <- spec$prior
  args <- list(
    table = spec$table, serial_pmf = as.double(spec$serial_pmf), para = unname(init),
    sigma = unname(as.double(spec$sigma)), moved = as.integer(spec$moved),
    para_layout = spec$para_layout,
    prior_normal = prior_kind(prior),
    prior_a = as.double(ifelse(prior$family == "normal", prior$mean, prior$lower)),
    prior_b = as.double(ifelse(prior$family == "normal", prior$sd, prior$upper)),
    n_inf = spec$n_inf, n_sus = spec$n_sus, with_re = spec$with_re,
    first_member_col = spec$first_member_col, block_width = spec$block_width,
    covariate_map = spec$covariate_map,
    est_serial = spec$est_serial, serial_centred = as.integer(identical(spec$serial_centred, 1L)),
    serial_days = as.integer(spec$serial_days),
    warmup = as.integer(warmup), n_iter = as.integer(n_iter),
    thin = as.integer(spec$thin),
    save_re = as.integer(isTRUE(spec$save_random_effects)),
    save_ll = as.integer(keeps_log_lik(nrow(spec$table), spec)),
    poll_ms = as.integer(spec$poll_ms), return_bad_start = 1L
  )
  args <- c(args, spec$moves)
  if (!is.null(spec$calendar)) args$calendar <- spec$calendar
  if (!is.null(spec$not_at_risk)) args$not_at_risk <- spec$not_at_risk
  if (!is.null(spec$day_prior)) args <- c(args, spec$day_prior)
  if (!is.null(spec$followup)) args <- c(args, spec$followup)
  if (!is.null(spec$incubation)) args <- c(args, spec$incubation)
  if (!is.null(spec$test_status)) args <- c(args, spec$test_status)
  if (!is.null(spec$first_contact)) args$first_contact <- spec$first_contact
  if (!is.null(spec$level_shares)) args <- c(args, spec$level_shares$args)
  if (!is.null(spec$found_by_case)) args$found_by_case <- spec$found_by_case
  if (!is.null(spec$links)) args <- c(args, spec$links)
  args
}

# Starts chain k: the warm-up and `n_iter` sweeps after it, from the chain's
# start (start_chain()). With `keep`, the compiled chain stays in memory to
# run on (blocked_more()). Returns the chain's state: its number, seed, start,
# the compiled result so far, its R function and the seconds it ran.
blocked_start <- function(k, spec, chain_seed, n_iter, keep) {
  callback <- chain_callback(spec)
  t0 <- proc.time()[["elapsed"]]
  started <- start_chain(k, spec, function(init) {
    args <- blocked_args(spec, init, spec$burnin, n_iter)
    if (keep) args$keep_chain <- 1L
    res <- .Call(`_domisim_blocked_fit`, args, callback)
    if (is.null(res$start_loglik)) res
  })
  list(k = k, seed = chain_seed, init = started$init, result = started$result,
       callback = callback, elapsed = proc.time()[["elapsed"]] - t0)
}

# Runs `n_iter` more sweeps of a kept chain (the state of blocked_start()):
# it goes on exactly where it stopped, with R's stream as it is now.
blocked_more <- function(state, n_iter) {
  t0 <- proc.time()[["elapsed"]]
  state$result <- .Call(`_domisim_blocked_fit`,
                        list(resume = state$result$chain, n_iter = as.integer(n_iter)),
                        state$callback)
  state$elapsed <- state$elapsed + proc.time()[["elapsed"]] - t0
  state
}

# The chain of a state in the shape of new_chain(), with `run_length` (the
# sweeps it ran, why it stopped and the checks made) when the fit chose it.
blocked_chain_value <- function(state, spec, run_length = NULL) {
  par_names <- names(spec$defaults)
  res <- state$result
  # For the benchmarks (bench/): the wall seconds of each part of the sweeps,
  # of which those in parallel loops, and the households evaluated per
  # parameter move.
  timed <- isTRUE(getOption("domisim.sweep_timing"))
  kept <- as.integer(spec$burnin + seq_len(res$kept) * spec$thin)
  acceptance <- stats::setNames(numeric(length(par_names)), par_names)
  acceptance[res$block + 1L] <- res$acceptance[["block"]]
  if (spec$with_re == 1L && spec$moved[["re_sd"]]) acceptance[["re_sd"]] <- res$acceptance[["scale"]]
  acceptance <- calendar_acceptance(acceptance, res$calendar_acceptance)
  # An estimated incubation period's moves (one rate for its two parameters).
  inc <- intersect(incubation_parameter_names, par_names[as.logical(spec$moved)])
  if (length(inc)) acceptance[inc] <- res$acceptance[["incubation"]]
  re <- NULL
  if (isTRUE(spec$save_random_effects)) {
    re <- res$random_effects
    dimnames(re) <- list(kept, spec$household_ids)
  }
  ll <- NULL
  if (!is.null(res$log_lik) && ncol(res$log_lik) == length(spec$household_ids)) {
    ll <- res$log_lik
    dimnames(ll) <- list(kept, spec$household_ids)
  }
  new_chain(
    draws = res$draws, iterations = kept, init = state$init, seed = state$seed,
    elapsed = state$elapsed, loglik = res$loglik, final_table = res$final_table,
    diagnostics = list(acceptance = acceptance,
                       sigma_start = stats::setNames(spec$sigma, par_names),
                       moves = res$acceptance, adaptation = res$adaptation,
                       block = par_names[res$block + 1L], run_length = run_length,
                       seconds = if (timed) res$seconds,
                       loop_seconds = if (timed) res$loop_seconds,
                       evaluated = if (timed) res$evaluated),
    records = list(random_effects = re, waic = res$waic, log_lik = ll, sources = res$sources,
                   imputed_days = res$days, imputed_levels = res$levels,
                   level_shares = share_record(res$level_shares, spec, kept))
  )
}

# What the compiled chain calls between sweeps and within long ones (at most
# every samplers$blocked$poll_ms of wall time) with the number of sweeps done:
# it stops the chain when its fit has ended or asked its chains to stop (see
# R/chain_stop.R: a stop file, also an empty one, or a run file gone) and
# moves the progress bar.
chain_callback <- function(spec) {
  last <- 0
  stopped <- stop_reason(spec)
  progress <- spec$progress
  function(sweep) {
    why <- stopped()
    if (!is.null(why)) stop(chain_stopped(why))
    if (!is.null(progress)) progress(amount = sweep - last)
    last <<- sweep
    invisible()
  }
}
