# The sampler as an estimator: on data simulated from known parameters, with
# unobserved infection days and missing covariates, the posterior covers the
# values the data came from.

# Households of 2 to 6 followed from day 0 to day 30, the index case infected
# on day 0; one infectivity and one susceptibility 0/1 covariate per member,
# each a two-level variable of its own. Infections simulated by sim_data().
recovery_data <- function(n_households, truth, serial_pmf) {
  m <- sample(2:6, n_households, replace = TRUE)
  tab <- matrix(0, n_households, 5 + 6 * 5)
  tab[, 1] <- seq_len(n_households)
  tab[, 2] <- m
  tab[, 4] <- 0
  tab[, 5] <- 30
  for (k in 0:5) {
    present <- k < m
    cols <- member_col(k, 0:4, 5, 5)
    tab[, cols[1]] <- as.numeric(k == 0 & present)
    tab[, cols[2]] <- ifelse(k == 0 & present, 0, -1)
    tab[, cols[4]] <- stats::rbinom(n_households, 1, 0.5) * present
    tab[, cols[5]] <- stats::rbinom(n_households, 1, 0.5) * present
  }
  sim_data(tab, serial_pmf, truth, 1L, 1L, 0L, 5L, 5L)[[1]]
}

# Hides a share of the infected contacts' days (-1) and of all members'
# covariates (-99).
hide <- function(tab, p_day, p_cov) {
  for (k in 0:5) {
    present <- k < tab[, 2]
    cols <- member_col(k, 0:4, 5, 5)
    if (k >= 1) {
      hidden <- present & tab[, cols[1]] == 1 & stats::runif(nrow(tab)) < p_day
      tab[hidden, cols[2]] <- -1
    }
    for (c in cols[4:5]) tab[present & stats::runif(nrow(tab)) < p_cov, c] <- -99
  }
  tab
}

test_that("the central 95% posterior intervals cover the simulated parameters", {
  skip_on_cran()
  old <- Sys.getenv("RCPP_PARALLEL_NUM_THREADS", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("RCPP_PARALLEL_NUM_THREADS")
          else Sys.setenv(RCPP_PARALLEL_NUM_THREADS = old), add = TRUE)
  Sys.setenv(RCPP_PARALLEL_NUM_THREADS = 2)

  # The seed was fixed before the first run and not changed afterwards.
  set.seed(4171)
  pmf <- serial_density(2, 4)
  # Random-effect sd (not used: random effects off), community hazard,
  # household rate, size exponent, infectivity and susceptibility coefficients.
  truth <- c(0.5, 0.005, 0.5, 0.4, 0.7, -0.6)
  full <- recovery_data(300, truth, pmf)
  obs <- hide(full, p_day = 0.2, p_cov = 0.1)
  contacts <- sum(full[, 2] - 1)
  infected <- sum(vapply(1:5, function(k) sum(full[, member_col(k, 0, 5, 5)] == 1 &
                                                 k < full[, 2]), numeric(1)))
  expect_gt(infected, 0.15 * contacts)
  expect_lt(infected, 0.6 * contacts)
  expect_gt(sum(obs == -99), 50)

  n_iter <- 5000L
  burnin <- 1500L
  init <- c(0.5, 0.01, 0.3, 0.5, 0, 0)
  move <- c(0, 1, 1, 1, 1, 1)
  sigma <- c(0, 0.002, 0.05, 0.1, 0.2, 0.2)
  output <- capture.output(
    res <- mcmc_sample(obs, pmf, n_iter, n_iter, 1L, init, move, sigma, 1L, 1L, 0L, 5L, 5L,
                       0:1, c(2L, 2L), 0L)
  )
  expect_identical(output, sprintf("Iteration: %d", 1:4 * 1000L))
  post <- res[[1]][(burnin + 1):n_iter, 2:6]
  limits <- apply(post, 2, stats::quantile, probs = c(0.025, 0.975))
  names <- c("community", "household", "size exponent", "infectivity", "susceptibility")
  for (b in 1:5) {
    expect_true(limits[1, b] < truth[b + 1] && truth[b + 1] < limits[2, b],
                info = sprintf("%s: true %g, interval %g to %g", names[b], truth[b + 1],
                               limits[1, b], limits[2, b]))
  }
  # The chain moved: every parameter was accepted at a useful rate.
  expect_true(all(res[[4]][2:6] > 0.1 & res[[4]][2:6] < 0.9))
  # The unobserved data were imputed within their ranges.
  final <- res[[6]]
  expect_false(any(final == -99))
  for (k in 1:5) {
    day <- final[, member_col(k, 1, 5, 5)]
    hidden <- obs[, member_col(k, 1, 5, 5)] == -1 & obs[, member_col(k, 0, 5, 5)] == 1 &
      k < obs[, 2]
    expect_true(all(day[hidden] >= 1 & day[hidden] <= 30))
  }
})

test_that("with the parameters fixed, the sweeps draw missing data from their conditional law", {
  # Many copies of small households, all parameters fixed (move 0): each
  # household's missing data then form a Markov chain of their own, and after
  # enough iterations the final table holds one independent draw per copy
  # from the conditional law given the observed data, which is worked out here
  # from the model for every value the missing entry can take.
  para <- c(0.6, 0.02, 0.8, 0, 1, -0.5)
  si <- serial_density(2, 3)
  weight <- function(h, with_re = 0) {
    ll <- reference_loglik(make_table(list(h), n_inf = 1, n_sus = 1), si, para, 1, 1, with_re)
    exp(sum(ll$member) + sum(ll$re))
  }
  # A: the first contact's day is unobserved (days at risk 1 to 10); B: the
  # index case's infectivity covariate is missing.
  A <- function(d) hh(0, 10, c(1, 0, 0, 1, 0), c(1, d, 0, 0, 1), c(1, 6, 0, 1, 0))
  B <- function(x) hh(0, 10, c(1, 0, 0, x, 0), c(1, 3, 0, 0, 1), c(0, -1, 0, 1, 1))
  n <- 1500
  tab <- make_table(c(rep(list(A(-1)), n), rep(list(B(-99)), n)), n_inf = 1, n_sus = 1)
  p_day <- vapply(1:10, function(d) weight(A(d)), numeric(1))
  p_cov <- vapply(0:1, function(x) weight(B(x)), numeric(1))

  set.seed(4172)
  res <- run_mcmc(tab, para, n_iter = 60L, burnin = 60L, move = rep(0, 6), serial_pmf = si)
  days <- res$final[seq_len(n), member_col(1, 1, 5, 5)]
  covs <- res$final[n + seq_len(n), member_col(0, 3, 5, 5)]
  expect_true(all(days %in% 1:10))
  expect_true(all(covs %in% 0:1))
  expect_gt(stats::chisq.test(table(factor(days, levels = 1:10)), p = p_day / sum(p_day))$p.value,
            0.001)
  expect_gt(stats::binom.test(sum(covs), n, p_cov[2] / sum(p_cov))$p.value, 0.001)

  # C: random effects on; the index case's effect b scales its pressure on the
  # contact infected on day 2; the contact's own effect meets nothing but its
  # normal density.
  C <- function(b) hh(0, 10, c(1, 0, b, 0, 0), c(1, 2, 0, 0, 0))
  tab_c <- make_table(rep(list(C(0)), n), n_inf = 1, n_sus = 1)
  grid <- seq(-4, 4, by = 0.005)
  dens <- vapply(grid, function(b) weight(C(b), with_re = 1), numeric(1))
  cdf <- cumsum(dens) / sum(dens)
  posterior_cdf <- stats::approxfun(grid, cdf, yleft = 0, yright = 1)
  set.seed(4173)
  res_c <- run_mcmc(tab_c, para, n_iter = 200L, burnin = 200L, move = rep(0, 6),
                    serial_pmf = si, with_re = 1L)
  b_index <- res_c$final[, member_col(0, 2, 5, 5)]
  b_contact <- res_c$final[, member_col(1, 2, 5, 5)]
  expect_gt(stats::ks.test(b_index, posterior_cdf)$p.value, 0.001)
  expect_gt(stats::ks.test(b_contact, stats::pnorm, 0, para[1])$p.value, 0.001)
  # The data pull the index case's effect up.
  expect_gt(mean(b_index), 0.1)
})
