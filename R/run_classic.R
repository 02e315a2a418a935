# The classic sampler: what it refuses before a fit, one chain run by the
# compiled mcmc_sample(), its result put in the shape of new_chain(), and the
# checks of its chains after the run.

# ---- before the chains -------------------------------------------------------

# What the classic sampler cannot do: refused before anything runs.
check_classic_run <- function(data, settings) {
  if (!is_default_prior(settings$prior)) {
    stop_fit("the classic sampler only knows the fixed prior; leave `prior` out or use ",
         "sampler = \"blocked\".", call. = FALSE)
  }
  if (shared_variable_missing(data)) {
    stop_fit("the classic sampler cannot impute a variable with missing values used in both ",
         "formulas (it would impute its two codings apart); use sampler = \"blocked\".",
         call. = FALSE)
  }
  check_classic_memory(data, settings)
}

# Whether a variable coded in both formulas (cov_var shared by two dummy
# groups) has a missing value in the table.
shared_variable_missing <- function(data) {
  if (is.null(data$cov_var)) return(FALSE)
  var <- as.integer(data$cov_var)
  group <- as.integer(data$cov_group)
  shared <- vapply(seq_along(var), function(i) length(unique(group[var == var[i]])) > 1,
                   logical(1))
  if (!any(shared)) return(FALSE)
  lay <- layout_of(data)
  M <- max(trunc(data$table[, col_size]))
  cols <- unlist(lapply(seq_len(M) - 1L, function(k) {
    member_col(lay, k, "covariate", which(shared))
  }))
  cols <- cols[cols <= ncol(data$table)]
  any(data$table[, cols] == missing_cov)
}

# The classic sampler returns every iteration's parameters, traces and
# augmentation rates, and a matrix of saved random effects of one column per
# household (even with random effects off): refuse a run whose buffers would
# not fit in the memory available.
check_classic_memory <- function(data, settings) {
  H <- nrow(data$table)
  M <- max(trunc(data$table[, col_size]))
  n_par <- length(parameter_names(data, settings$estimate_serial))
  rows <- settings$n_iter + 2
  saved <- (settings$n_iter - settings$burnin) %/% settings$thin
  bytes <- 8 * (rows * (n_par + 3 + M) + saved * H)
  avail <- memory_available()
  if (is.finite(avail) && bytes > avail) {
    stop_fit(sprintf(paste0(
      "the classic sampler would need %s of memory for this run (n_iter = %s, thin = %s, ",
      "%d households) and %s is available; use fewer iterations, a larger `thin`, or ",
      "sampler = \"blocked\", which stores only the kept draws."),
      format_bytes(bytes), format(settings$n_iter, scientific = FALSE),
      format(settings$thin, scientific = FALSE), H, format_bytes(avail)), call. = FALSE)
  }
  invisible()
}

# Bytes of memory available to this process (Inf where the system does not say).
memory_available <- function() {
  info <- tryCatch(readLines("/proc/meminfo", warn = FALSE), error = function(e) character(0))
  line <- grep("^MemAvailable:", info, value = TRUE)
  if (length(line) != 1) return(Inf)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}

format_bytes <- function(x) {
  units <- c("bytes", "KB", "MB", "GB", "TB")
  k <- max(1, min(length(units), floor(log(max(x, 1), 1024)) + 1))
  sprintf("%.1f %s", x / 1024^(k - 1), units[k])
}

# ---- one chain ---------------------------------------------------------------

# Runs chain k of a fit described by `spec` with the classic sampler, from a
# start under which the data are possible (start_chain(), as the blocked
# sampler does): a start of zero probability is refused before the run.
run_classic_chain <- function(k, spec, chain_seed = NULL) {
  if (!is.null(chain_seed)) set.seed(chain_seed)
  t0 <- proc.time()[["elapsed"]]
  started <- start_chain(k, spec, function(init) {
    if (!classic_start_possible(spec, init)) return(NULL)
    # A fresh double vector: the sampler writes the adapted proposal sds into it.
    sig <- numeric(length(init))
    sig[] <- spec$sigma
    res <- NULL
    # The sampler prints its progress lines itself; `quiet` swallows them.
    if (spec$quiet) utils::capture.output(res <- sample_classic(spec, init, sig))
    else res <- sample_classic(spec, init, sig)
    list(res = res, sig = sig)
  })
  classic_chain(started$result$res, spec, started$init, started$result$sig, chain_seed,
                proc.time()[["elapsed"]] - t0)
}

# Whether the data have a positive probability at the classic sampler's
# start from `init`: its initial state alone (the missing data completed by
# its first draws, no iteration), computed on R's stream, which is then put
# back so that the chain itself makes the same draws.
classic_start_possible <- function(spec, init) {
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) stats::runif(1)
  restore <- save_rng()
  on.exit(restore(), add = TRUE)
  start <- spec
  start$n_iter <- 0L
  start$burnin <- 0L
  start$thin <- 1L
  res <- sample_classic(start, init, rep(1, length(init)))
  is.finite(res[[2]][1, 1])
}

# One call of the compiled sampler from `init`. It counts the rows of the
# chain with the initial state as row 1 and saves random effects from its
# iteration `burnin` on, hence n_iter + 1 and burnin + 1.
sample_classic <- function(spec, init, sig) {
  mcmc_sample(spec$table, spec$serial_pmf, as.integer(spec$n_iter + 1),
              as.integer(spec$burnin + 1), as.integer(spec$thin), unname(init),
              as.double(spec$moved), sig, spec$n_inf, spec$n_sus, spec$with_re,
              spec$first_member_col, spec$block_width, spec$cov_group, spec$cov_levels,
              spec$est_serial)
}

# The sampler's result `res` as a chain: the kept draws, the trace, the
# acceptance rates, the proposal sds and the saved random effects.
classic_chain <- function(res, spec, init, sig, chain_seed, elapsed) {
  par_names <- names(init)
  n_iter <- spec$n_iter
  iter <- seq_len(n_iter)
  kept <- as.integer(seq(spec$burnin + spec$thin, n_iter, by = spec$thin))
  aug <- res[[5]][-1, , drop = FALSE]
  dimnames(aug) <- list(iter, paste0("member_", seq_len(ncol(aug)) - 1))
  re <- NULL
  if (spec$with_re == 1L) {
    saved_at <- iter[iter > spec$burnin & iter %% spec$thin == spec$thin - 1]
    re <- res[[3]]
    dimnames(re) <- list(saved_at[seq_len(nrow(re))], spec$household_ids)
  }
  new_chain(
    draws = res[[1]][kept + 1, , drop = FALSE], iterations = kept, init = init,
    seed = chain_seed, elapsed = elapsed, loglik = res[[2]], final_table = res[[6]],
    diagnostics = list(acceptance = stats::setNames(res[[4]], par_names),
                       sigma_start = stats::setNames(spec$sigma, par_names),
                       sigma = stats::setNames(sig, par_names), aug_acceptance = aug),
    records = list(random_effects = re)
  )
}

# ---- after the chains --------------------------------------------------------

# Parameters that never moved are warned about once the proposals had the
# time to adapt. (A start under which the data have probability zero never
# runs: run_classic_chain() refuses it.)
check_classic_chains <- function(chains, start, settings) {
  if (settings$n_iter > sampler_settings("classic")$adapt_after) warn_stuck(chains, start$moved)
}

warn_stuck <- function(chains, moved) {
  for (k in seq_along(chains)) {
    acc <- chains[[k]]$diagnostics$acceptance[moved]
    stuck <- names(acc)[acc == 0]
    if (length(stuck)) {
      warn_convergence(sprintf(
        "chain %d: no proposal of %s was accepted; the chain did not move there. Try a smaller `sigma` or other `init` values.",
        k, paste(stuck, collapse = ", ")), call. = FALSE)
    }
  }
}
