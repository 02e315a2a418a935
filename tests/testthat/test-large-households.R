# Households with many infected members gather their infectors by day: the
# block moves' sums, the random-effect steps of the household sweep and the
# scale moves' parts. The same model as the pair form, to rounding; set to
# take every household by day, the tiny problems of the other tests check
# them against their exact answers.

# `code` run with the households of n infected members and more by day (0:
# every household).
with_by_days <- function(n, code) {
  old <- .Call(`_domisim_test_by_days_from`, as.integer(n), PACKAGE = "domisim")
  on.exit(.Call(`_domisim_test_by_days_from`, old, PACKAGE = "domisim"))
  force(code)
}

test_that("the sums by day equal the households' evaluation", {
  cases <- list(
    list(n_inf = 1, n_sus = 1, pmf = serial_density(2, 5), re = 0.7, seed = 1, size = 7),
    list(n_inf = 0, n_sus = 2, pmf = c(0.5, 0.3, 0.1), re = 0, seed = 2, size = 7),
    list(n_inf = 2, n_sus = 0, pmf = serial_density(1.5, 9), re = 1.2, seed = 3, size = 40),
    list(n_inf = 1, n_sus = 1, pmf = numeric(0), re = 0.3, seed = 4, size = 7),
    list(n_inf = 1, n_sus = 1, pmf = serial_density(2, 4), re = 0.5, seed = 5, size = 90)
  )
  for (cs in cases) {
    n <- if (cs$size > 20) 6 else 60
    tab <- random_households(n, cs$seed, n_inf = cs$n_inf, n_sus = cs$n_sus,
                             max_size = cs$size, re_sd = cs$re, p_infected = 0.5)
    n_cov <- cs$n_inf + cs$n_sus
    with_re <- as.integer(cs$re > 0)
    para <- c(0.8, 0.01, 0.6, 0.4, seq(-0.5, 0.5, length.out = n_cov))
    total <- sum(pair_loglik(tab, cs$pmf, para, cs$n_inf, cs$n_sus, with_re))
    scaled <- tab
    re_cols <- 5 + (0:(cs$size - 1)) * (3 + n_cov) + 3
    scaled[, re_cols] <- 1.7 * scaled[, re_cols]
    total_scaled <- sum(pair_loglik(scaled, cs$pmf, para, cs$n_inf, cs$n_sus, with_re))
    for (from in c(0L, 32L)) {
      got <- with_by_days(from, grouped_loglik(tab, cs$pmf, para, cs$n_inf, cs$n_sus, with_re,
                                               factor = 1.7))
      expect_equal(got, c(total, total_scaled), tolerance = 1e-12)
    }
  }
  # The defaults left as they were.
  expect_identical(.Call(`_domisim_test_by_days_from`, 32L, PACKAGE = "domisim"), 32L)
})

test_that("random-effect steps by day follow the pair form and a fresh evaluation", {
  for (cs in list(list(seed = 7, pmf = serial_density(2, 4), size = 60, community = 0),
                  list(seed = 8, pmf = c(0.6, 0.4), size = 25, community = 7),
                  list(seed = 9, pmf = serial_density(1.5, 9), size = 3, community = 0))) {
    tab <- random_households(3, cs$seed, n_inf = 1, n_sus = 1, max_size = cs$size,
                             re_sd = 0.8, p_infected = 0.6, window = c(8, 30))
    args <- table_args(tab, cs$pmf, c(0.8, 0.01, 0.9, 0.3, 0.4, -0.6), 1, 1, 1L)
    if (cs$community > 0) {
      args$calendar <- list(form = 1L, n_exp = 0L, origin = 0, days = 45L,
                            period = as.integer((0:44) %/% 7), n_periods = 7L,
                            rw_prior_sd = 1, level = double(0), exposure = matrix(0, 0, 0))
      args$para <- c(args$para, c(0.02, 0.05, 0.001, 0.03, 0.01, 0.04), 0.8)
    }
    for (h in seq_len(nrow(tab))) {
      infected <- which(tab[h, 5 + (seq_len(tab[h, 2]) - 1) * 5 + 1] == 1) - 1
      steps <- with_local_seed(cs$seed + h, cbind(
        member = infected[sample.int(length(infected), 40, replace = TRUE)],
        b = stats::rnorm(40, 0, 1.5)))
      out <- .Call(`_domisim_test_effect_steps`, c(args, list(household = h, steps = steps)),
                   PACKAGE = "domisim")
      expect_equal(out[, 1], out[, 3], tolerance = 1e-12)
      expect_equal(out[, 2], out[, 3], tolerance = 1e-12)
    }
  }
  expect_error(.Call(`_domisim_test_by_days_from`, -1L, PACKAGE = "domisim"),
               "`n` must be a count of at least 0, not -1.", fixed = TRUE)
})

test_that("the scale moves' parts by day follow a pass and a centred move of the effects", {
  tab <- random_households(8, 13, n_inf = 1, n_sus = 1, max_size = 80, re_sd = 0.9,
                           p_infected = 0.6, window = c(10, 25))
  n_infected <- sum(tab[, 5 + (0:79) * 5 + 1] == 1)
  for (cs in list(list(from = 0L, community = 0), list(from = 32L, community = 0),
                  list(from = 0L, community = 7))) {
    args <- table_args(tab, serial_density(2, 4), c(0.9, 0.01, 0.7, 0.4, 0.5, -0.6), 1, 1, 1L)
    if (cs$community > 0) {
      args$calendar <- list(form = 1L, n_exp = 0L, origin = 0, days = 40L,
                            period = as.integer((0:39) %/% 7), n_periods = 6L,
                            rw_prior_sd = 1, level = double(0), exposure = matrix(0, 0, 0))
      args$para <- c(args$para, c(0.02, 0.005, 0.03, 0.01, 0.04), 0.8)
    }
    args$uniforms <- with_local_seed(14, stats::runif(2 * n_infected))
    args$prop_sd <- 1.3
    args$household_factor <- 1.2
    out <- with_by_days(cs$from, .Call(`_domisim_test_scale_parts`, args, PACKAGE = "domisim"))
    expect_equal(out[, 1], out[, 2], tolerance = 1e-12)
    expect_equal(out[, 3], out[, 4], tolerance = 1e-12)
  }
})

test_that("every household by day keeps re_sd's exact posterior", {
  list2env(index_case_study(), environment())
  list2env(index_case_re_sd(), environment())
  args <- blocked_args(obs, para, 0, 0, with_re = 1L, moved = c(1L, 0L, 0L, 0L),
                       pmf = pmf, warmup = 1000L, n_iter = 40000L)
  args[c("scale_moves", "scale_steps", "prior_passes")] <- list(2L, 5L, 1L)
  for (moves in list(c(0L, 0L), c(1L, 1L))) {
    args[c("grouped_moves", "partial_centring")] <- as.list(moves)
    set.seed(3)
    res <- with_by_days(0L, run_blocked(args))
    expect_exact_moments(res$draws[, 1], exact, exact_sd, 0.03)
  }
})

test_that("a fit of large households draws the same at 1 and 2 threads", {
  tab <- random_households(4, 12, n_inf = 1, n_sus = 1, max_size = 70, re_sd = 0.7,
                           p_infected = 0.5, p_day_missing = 0.3)
  args <- blocked_args(tab, c(0.7, 0.01, 0.8, 0.4, 0.3, -0.3), 1, 1, with_re = 1L,
                       moved = rep(1L, 6), warmup = 50L, n_iter = 100L)
  at <- function(n) with_threads(n, {
    set.seed(5)
    run_blocked(args)$draws
  })
  one <- at(1)
  expect_identical(at(2), one)
  expect_true(all(is.finite(one)))
})
