# Fits whose parameters are all fixed: every draw holds the same values, so
# the attack rates must equal their closed forms.
fixed_fit <- function(data, init, ...) {
  quick_fit(data, n_iter = 3, init = init, fixed = names(init), ...)
}

test_that("attack rates match the closed form without covariates", {
  dat <- test_households(n = 15, with_covariates = FALSE)
  fit <- fixed_fit(dat, c(community = 0.003, household = 0.4, size_exponent = 0.5),
                   serial = c(0.2, 0.5, 0.3))
  cases <- data.frame(T = c(1, 2, 10), window = c(0.2, 0.7, 1.0))
  for (i in seq_len(nrow(cases))) {
    ar <- attack_rates(fit, sizes = 2:5, follow_up = cases$T[i])
    expect_identical(ar$quantity, c(rep("household", 4), "community"))
    expect_identical(ar$size, c(2:5, NA))
    sar <- 1 - exp(-0.4 * cases$window[i] / (1:4)^0.5)
    expect_equal(ar$mean, c(sar, 1 - exp(-0.003 * cases$T[i])), tolerance = 1e-12)
    expect_equal(ar$`2.5%`, ar$mean, tolerance = 1e-12)
    expect_equal(ar$`97.5%`, ar$mean, tolerance = 1e-12)
  }
  # default follow-up: the data's median number of days at risk (20)
  expect_identical(attack_rates(fit)$follow_up[1], 20L)
})

test_that("covariates enter through the index case's infectivity and the contact's susceptibility", {
  dat <- test_households(n = 15)
  init <- c(community = 0.003, household = 0.4, size_exponent = 0.5, inf_vaccinatedTRUE = -0.5,
            sus_age_groupchild = 0.3, sus_age_groupelderly = 0.2, sus_vaccinatedTRUE = -0.4)
  fit <- fixed_fit(dat, init, serial = c(shape = 2, scale = 4))
  window <- pweibull(8, 2, 4) - pweibull(1, 2, 4)   # days 1..7
  ar <- attack_rates(fit, sizes = c(2, 4), follow_up = 7,
                     infectivity = list(vaccinated = TRUE),
                     susceptibility = list(age_group = "elderly", vaccinated = TRUE))
  zeta <- 0.2 - 0.4
  sar <- 1 - exp(-exp(zeta) * 0.4 * exp(-0.5) * window / c(1, 3)^0.5)
  expect_equal(ar$mean, c(sar, 1 - exp(-0.003 * exp(zeta) * 7)), tolerance = 1e-12)
  # the same profile given by dummy columns
  ar2 <- attack_rates(fit, sizes = c(2, 4), follow_up = 7, infectivity = c(vaccinatedTRUE = 1),
                      susceptibility = c(age_groupelderly = 1, vaccinatedTRUE = 1))
  expect_identical(ar2, ar)
  # reference levels by default
  ar0 <- attack_rates(fit, sizes = 2, follow_up = 7)
  expect_equal(ar0$mean, c(1 - exp(-0.4 * window), 1 - exp(-0.003 * 7)), tolerance = 1e-12)
})

test_that("the example data's variables map to their dummy columns", {
  hd <- household_data(households, household, member = member, infected = infected,
                       day = day, start = start, end = end, infectivity = ~ age_group,
                       susceptibility = ~ vaccinated)
  init <- c(community = 0.002, household = 0.35, size_exponent = 0.5,
            inf_age_groupchild = 0.5, sus_vaccinatedyes = -1)
  fit <- fixed_fit(hd, init)
  by_var <- attack_rates(fit, sizes = 3, follow_up = 30, infectivity = list(age_group = "child"),
                         susceptibility = data.frame(vaccinated = "yes"))
  by_col <- attack_rates(fit, sizes = 3, follow_up = 30, infectivity = c(age_groupchild = 1),
                         susceptibility = c(vaccinatedyes = 1))
  expect_identical(by_var, by_col)
  window <- pweibull(15, 2, 4) - pweibull(1, 2, 4)   # the 14 days of the serial interval
  expect_equal(by_var$mean[1], 1 - exp(-exp(-1) * 0.35 * exp(0.5) * window / 2^0.5),
               tolerance = 1e-12)
  expect_error(attack_rates(fit, infectivity = list(age_group = "teen")),
               "age_group must be one of adult, child")
  expect_error(attack_rates(fit, infectivity = list(vaccinated = "yes")),
               "does not have; it has the variables age_group")
})

test_that("with random effects the index case's effect is averaged over its normal law", {
  dat <- test_households(n = 15, with_covariates = FALSE)
  init <- c(re_sd = 1.2, community = 0.003, household = 0.4, size_exponent = 0.5)
  fit <- fixed_fit(dat, init, random_effects = TRUE, serial = c(0.2, 0.5, 0.3))
  ar <- attack_rates(fit, sizes = 2:3, follow_up = 2)
  expected <- vapply(1:2, function(c) {
    1 - integrate(function(b) dnorm(b, 0, 1.2) * exp(-0.4 * 0.7 * exp(b) / c^0.5),
                  -Inf, Inf, rel.tol = 1e-10)$value
  }, numeric(1))
  expect_equal(ar$mean[1:2], expected, tolerance = 1e-9)
  expect_equal(ar$mean[3], 1 - exp(-0.003 * 2), tolerance = 1e-12)
})

test_that("an estimated serial interval is used draw by draw", {
  dat <- test_households(n = 15, with_covariates = FALSE)
  init <- c(community = 0.003, household = 0.4, size_exponent = 0, si_shape = 1.5,
            si_scale = 3)
  fit <- fixed_fit(dat, init, estimate_serial = TRUE, serial = c(shape = 1.5, scale = 3))
  ar <- attack_rates(fit, sizes = 2, follow_up = 4)
  expect_equal(ar$mean[1], 1 - exp(-0.4 * (pweibull(5, 1.5, 3) - pweibull(1, 1.5, 3))),
               tolerance = 1e-12)
})

test_that("draws = TRUE gives one row per kept draw; bad arguments are refused", {
  dat <- test_households(n = 20)
  fit <- quick_fit(dat, n_iter = 20, chains = 2, seed = 1)
  d <- attack_rates(fit, sizes = 2:4, follow_up = 10, draws = TRUE)
  expect_identical(dim(d), c(32L, 4L))
  expect_identical(colnames(d), c("size_2", "size_3", "size_4", "community"))
  expect_identical(attr(d, "chain"), rep(1:2, each = 16))
  expect_true(all(d >= 0 & d <= 1))
  s <- attack_rates(fit, sizes = 2:4, follow_up = 10)
  expect_equal(s$mean, unname(colMeans(d)))
  expect_equal(s$`50%`, unname(apply(d, 2, median)))

  expect_error(attack_rates(fit, sizes = 1), "`sizes` must be whole numbers of at least 2")
  expect_error(attack_rates(fit, follow_up = 0), "`follow_up` must be a whole number")
  expect_error(attack_rates(fit, draws = NA), "`draws` must be TRUE or FALSE")
  expect_error(attack_rates(dat), "`fit` must be a model fitted by fit_households")
  expect_error(attack_rates(fit, infectivity = c(1, 2)), "must be named")
  expect_error(attack_rates(fit, infectivity = c(vaccinatedTRUE = NA_real_)), "finite numbers")
})

test_that("the print of attack rates says which follow-up they are over", {
  dat <- test_households(n = 15, with_covariates = FALSE)
  fit <- fixed_fit(dat, c(community = 0.003, household = 0.4, size_exponent = 0.5))
  out <- capture.output(print(attack_rates(fit, sizes = 2)))
  expect_identical(out[1], paste("Attack rates over a follow-up of 20 days (the median",
                                 "follow-up of the data; choose it with `follow_up`):"))
  out <- capture.output(print(attack_rates(fit, sizes = 2, follow_up = 7)))
  expect_identical(out[1], "Attack rates over a follow-up of 7 days:")
  expect_match(capture.output(print(attack_rates(fit, sizes = 2, follow_up = 1)))[1],
               "of 1 day:", fixed = TRUE)
  # An even number of households whose two middle follow-ups differ: the
  # default is the lower of them, a whole number of days, not their mean.
  tab <- fit$data$table[1:14, , drop = FALSE]
  tab[, 5] <- tab[, 4] + c(rep(10, 7), 11, rep(20, 6))
  fit$data$table <- tab
  expect_identical(unique(attack_rates(fit, sizes = 2)$follow_up), 10L)
})
