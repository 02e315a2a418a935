dat <- test_households(n = 40, p_day_missing = 0.3, p_cov_missing = 0.1)
fit <- quick_fit(dat, n_iter = 30, chains = 2, seed = 1)

# Observed numbers of secondary cases (infected contacts) per household.
secondary_cases <- function(tab, bw) {
  vapply(seq_len(nrow(tab)), function(r) {
    m <- tab[r, 2]
    if (m < 2) return(0)
    sum(tab[r, 5 + (seq_len(m - 1)) * bw + 1] == 1)
  }, numeric(1))
}

test_that("the check tabulates secondary cases by size against the data", {
  pc <- predictive_check(fit, n_draws = 20, seed = 2)
  expect_s3_class(pc, "domisim_ppc")
  expect_identical(names(pc$table),
                   c("size", "secondary", "households", "observed", "mean", "2.5%", "97.5%"))
  sizes <- sort(unique(dat$table[, 2]))
  expect_identical(nrow(pc$table), as.integer(sum(sizes)))
  expect_identical(pc$n_draws, 20L)
  expect_identical(dim(pc$simulated), c(20L, nrow(pc$table)))
  # observed proportions worked out from the table
  sec <- secondary_cases(dat$table, dat$block_width)
  for (m in sizes) {
    rows <- pc$table$size == m
    expect_identical(pc$table$secondary[rows], 0:(m - 1))
    expect_identical(pc$table$households[rows], rep(sum(dat$table[, 2] == m), m))
    expect_equal(pc$table$observed[rows],
                 as.numeric(table(factor(sec[dat$table[, 2] == m], levels = 0:(m - 1)))) /
                   sum(dat$table[, 2] == m))
    expect_equal(sum(pc$table$mean[rows]), 1)
    expect_equal(unname(rowSums(pc$simulated[, rows])), rep(1, 20))
  }
  expect_true(all(pc$table$`2.5%` <= pc$table$mean & pc$table$mean <= pc$table$`97.5%`))
  expect_equal(pc$mean_secondary$observed, mean(sec))
  expect_length(pc$mean_secondary$simulated, 20)
})

test_that("without transmission the predictive distribution puts every household at 0", {
  init <- c(community = 1e-12, household = 1e-12, size_exponent = 0.5)
  nothing <- quick_fit(dat, n_iter = 3, init = init, fixed = names(init))
  pc <- predictive_check(nothing, n_draws = 3, seed = 1)
  expect_identical(pc$table$mean, as.numeric(pc$table$secondary == 0))
})

test_that("a seed makes the check reproducible and restores the stream", {
  set.seed(5)
  before <- .Random.seed
  a <- predictive_check(fit, n_draws = 10, seed = 3)
  expect_identical(.Random.seed, before)
  b <- predictive_check(fit, n_draws = 10, seed = 3)
  expect_identical(a, b)
  expect_error(predictive_check(fit, n_draws = 49), "`n_draws` must be a whole number from 1 to 48")
  expect_error(predictive_check(dat), "`fit` must be a model fitted by fit_households")
})

test_that("print and plot show the check", {
  pc <- predictive_check(fit, n_draws = 10, seed = 4)
  out <- capture.output(res <- print(pc))
  expect_identical(res, pc)
  expect_match(out, "10 posterior draws", all = FALSE)
  expect_match(out, "Mean secondary cases per household", all = FALSE)
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(pc), pc)
})
