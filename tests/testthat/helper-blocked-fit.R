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

# The block moves' sums and the scale moves' parts of a complete table
# (test-grouped-moves.R, test-large-households.R).
# The argument list of the likelihood routine for a complete table laid out
# with first member column 5; `extra` adds to it.
table_args <- function(table, pmf, para, n_inf, n_sus, with_re, extra = list()) {
  c(list(table = table, serial_pmf = as.double(pmf), para = as.double(para),
         n_inf = as.integer(n_inf), n_sus = as.integer(n_sus), with_re = as.integer(with_re),
         first_member_col = 5L, block_width = as.integer(3 + n_inf + n_sus)), extra)
}

# c(block total, scale total with every random effect `factor` times its
# value) of a complete table.
grouped_loglik <- function(table, pmf, para, n_inf, n_sus, with_re, factor = 1, extra = list()) {
  args <- table_args(table, pmf, para, n_inf, n_sus, with_re,
                     c(list(grouped = as.double(factor)), extra))
  .Call(`_domisim_test_grouped_sums`, args, PACKAGE = "domisim")
}

# The households' own contact log-likelihoods of the same table.
pair_loglik <- function(table, pmf, para, n_inf, n_sus, with_re, extra = list()) {
  .Call(`_domisim_blocked_loglik`, table_args(table, pmf, para, n_inf, n_sus, with_re, extra),
        PACKAGE = "domisim")[, 1]
}

# The tiny study of the exact posteriors of re_sd below: 8 households in
# which the index case (infected on day 1) infects its one contact on day 4,
# and 8 in which the contact escapes.
index_case_study <- function() {
  escape <- hh(0, 10, c(1, 1, 0), c(0, 0, 0))
  infected <- hh(0, 10, c(1, 1, 0), c(1, 4, 0))
  list(escape = escape, infected = infected,
       obs = make_table(c(rep(list(escape), 8), rep(list(infected), 8))),
       para = c(0.8, 0.01, 0.6, 0), pmf = serial_density(2, 3))
}

# The exact posterior mean (`exact`) and sd (`exact_sd`) of re_sd in
# index_case_study() with everything else fixed and re_sd's prior uniform on
# [0.009, 5]: only the index case's random effect acts, so the posterior is a
# product of one-dimensional integrals over that effect.
index_case_re_sd <- function() {
  list2env(index_case_study(), environment())
  b <- seq(-12, 12, by = 0.01)
  ll_of <- function(h) {
    tab <- make_table(rep(list(h), length(b)))
    tab[, 5 + 3] <- b
    blocked_loglik(tab, pmf, para, 0, 0, 1L)[, 1]
  }
  ll_of_escape <- ll_of(escape)
  ll_of_infected <- ll_of(infected)
  sd_grid <- seq(0.009, 5, length.out = 2000)
  log_post <- vapply(sd_grid, function(s) {
    w <- dnorm(b, 0, s) * 0.01
    8 * log(sum(exp(ll_of_escape) * w)) + 8 * log(sum(exp(ll_of_infected) * w))
  }, numeric(1))
  post <- exp(log_post - max(log_post))
  exact <- sum(sd_grid * post) / sum(post)
  list(exact = exact, exact_sd = sqrt(sum(sd_grid^2 * post) / sum(post) - exact^2))
}

# The households' contact log-likelihoods of a complete table by the blocked
# sampler's pair form.
blocked_loglik <- function(table, pmf, para, n_inf, n_sus, with_re, fmc = 5L,
                           bw = 3L + n_inf + n_sus) {
  .Call(`_domisim_blocked_loglik`,
        list(table = table, serial_pmf = as.double(pmf), para = as.double(para),
             n_inf = as.integer(n_inf), n_sus = as.integer(n_sus), with_re = as.integer(with_re),
             first_member_col = as.integer(fmc), block_width = as.integer(bw)),
        PACKAGE = "domisim")
}
