# A short, quiet fit by the blocked sampler for the tests of the methods,
# sources(), imputed(), waic() and the predictive check; a fifth of the
# sweeps are warm-up unless `burnin` says otherwise.
blocked_fit <- function(data, n_iter = 200, burnin = n_iter %/% 5,
                        serial = c(shape = 2, scale = 4), serial_days = NULL, seed = 1, ...) {
  domisim::fit_households(data, n_iter = n_iter, burnin = burnin, serial = serial,
                          serial_days = serial_days, seed = seed, quiet = TRUE,
                          sampler = "blocked", ...)
}

# Arguments of one blocked chain on a table laid out with first member column
# 5, every parameter fixed unless `moved` says otherwise.
blocked_args <- function(table, para, n_inf, n_sus, with_re = 0L, pmf = serial_density(2, 4),
                         moved = rep(0L, length(para)), warmup = 0L, n_iter = 1000L, thin = 1L,
                         cov_levels = rep(2L, n_inf + n_sus), cov_group = seq_len(n_inf + n_sus) - 1L,
                         cov_var = cov_group) {
  n_cov <- n_inf + n_sus
  list(table = table, serial_pmf = pmf, para = as.double(para),
       sigma = rep(0.1, length(para)), moved = as.integer(moved),
       prior_normal = as.integer(c(0, 0, 0, 0, rep(1, n_cov))),
       prior_a = c(0.009, 1e-18, 1e-18, 0, rep(0, n_cov)), prior_b = c(5, 9.99, 9.99, 1, rep(3, n_cov)),
       n_inf = as.integer(n_inf), n_sus = as.integer(n_sus), with_re = as.integer(with_re),
       first_member_col = 5L, block_width = as.integer(3 + n_cov), cov_group = as.integer(cov_group),
       cov_levels = as.integer(cov_levels), cov_var = as.integer(cov_var),
       covariate_map = covariate_map(cov_group, cov_levels, cov_var), est_serial = 0L,
       serial_days = 14L, warmup = as.integer(warmup), n_iter = as.integer(n_iter),
       thin = as.integer(thin), block_moves = 4L, scale_moves = 2L, save_re = 0L,
       poll_ms = 100L)
}
run_blocked <- function(args) .Call(`_domisim_blocked_fit`, args, NULL, PACKAGE = "domisim")

# Draws against an exact posterior mean and sd: the mean within 4 Monte Carlo
# errors (by 40 batch means), the sd within `sd_tol` relative.
expect_exact_moments <- function(draws, mean, sd, sd_tol) {
  batch <- colMeans(matrix(draws, ncol = 40))
  mcse <- stats::sd(batch) / sqrt(40)
  expect_lt(abs(base::mean(draws) - mean) / mcse, 4)
  expect_lt(abs(stats::sd(draws) / sd - 1), sd_tol)
}
