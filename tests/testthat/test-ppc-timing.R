# The timing part of the predictive check, its defaults and plots, and the
# attack rates' printing, sizes and variable names.

# A study simulated with a long serial interval (Weibull shape 4, scale 9,
# given as 25 daily probabilities), mostly household transmission.
timing_pmf <- diff(pweibull(1:26, 4, 9))
timing_truth <- c(community = 5e-4, household = 1.5, size_exponent = 0)
timing_sim <- with_local_seed(1, {
  design <- design_households(200, c("3" = 0.5, "4" = 0.5), follow_up = 30)
  simulate(design, seed = 2, params = timing_truth, serial = timing_pmf)
})
timing_fit <- function(serial, serial_days = NULL) {
  blocked_fit(timing_sim, n_iter = 30, burnin = 5, serial = serial, serial_days = serial_days,
              init = timing_truth, fixed = names(timing_truth))
}

test_that("the timing check tabulates the days from the index case to the secondary cases", {
  fit <- timing_fit(timing_pmf)
  pc <- predictive_check(fit, n_draws = 25, seed = 3)
  expect_identical(names(pc$timing), c("days", "from", "to", "observed", "mean", "2.5%",
                                       "97.5%"))
  # By hand from the long form: infected contacts' day minus the index case's.
  people <- as.data.frame(timing_sim)
  index_day <- people$day[people$member == 1][match(people$household,
                                                    people$household[people$member == 1])]
  sec <- people$member > 1 & people$infected == 1
  lags <- people$day[sec] - index_day[sec]
  expect_identical(pc$n_timed, sum(sec))
  # 30 days of follow-up in 15 classes of 2 days: 1-2, 3-4, ..., 29-30
  expect_identical(pc$timing$from, seq(1, 29, by = 2))
  expect_identical(pc$timing$days[1:2], c("1-2", "3-4"))
  expect_equal(pc$timing$observed, as.numeric(table(factor((lags + 1) %/% 2, levels = 1:15))) /
                 length(lags))
  expect_equal(pc$mean_days$observed, mean(lags))
  expect_identical(dim(pc$timing_simulated), c(25L, 15L))
  expect_equal(unname(rowSums(pc$timing_simulated)), rep(1, 25))
  expect_equal(pc$timing$mean, unname(colMeans(pc$timing_simulated)))

  # The serial interval the data were simulated with: the observed mean lag
  # lies within its predictive interval.
  q <- quantile(pc$mean_days$simulated, c(0.025, 0.975))
  expect_true(pc$mean_days$observed > q[1] && pc$mean_days$observed < q[2])
  outside <- pc$timing$observed < pc$timing$`2.5%` | pc$timing$observed > pc$timing$`97.5%`
  expect_lte(sum(outside), 2)

  # A short interval (mean about 1.8 days) predicts secondary cases much
  # sooner than observed, though it may fit the counts.
  short <- predictive_check(timing_fit(c(shape = 2, scale = 2)), n_draws = 25, seed = 3)
  expect_gt(short$mean_days$observed, max(short$mean_days$simulated))
  expect_gt(sum(short$timing$observed < short$timing$`2.5%` |
                  short$timing$observed > short$timing$`97.5%`), 3)
  out <- capture.output(print(short))
  expect_match(out, "Days from the index case to the secondary cases", all = FALSE)
  expect_match(out, "Mean days from the index case: observed", all = FALSE)
  expect_match(out, "\\*$", all = FALSE)
})

test_that("an estimated serial interval is simulated over the fit's days", {
  fit <- blocked_fit(timing_sim, n_iter = 12, burnin = 2, estimate_serial = TRUE,
                     serial = c(shape = 4, scale = 9), serial_days = 25,
                     init = c(timing_truth, si_shape = 4, si_scale = 9),
                     fixed = c(names(timing_truth), "si_shape", "si_scale"))
  pc <- predictive_check(fit, n_draws = 10, seed = 1)
  fixed <- predictive_check(timing_fit(diff(pweibull(1:26, 4, 9))), n_draws = 10, seed = 1)
  expect_false(is.null(pc$timing_simulated))
  expect_equal(pc$timing_simulated, fixed$timing_simulated)
  expect_equal(pc$simulated, fixed$simulated)
})

test_that("the default number of draws adapts to short fits, with a message", {
  fit <- quick_fit(test_households(n = 20), n_iter = 30)
  expect_message(pc <- predictive_check(fit, seed = 1), "24 kept draws; the check uses all")
  expect_identical(pc$n_draws, 24L)
  expect_error(predictive_check(fit, n_draws = 100), "`n_draws` must be a whole number from 1 to 24")
})

test_that("plots of the check draw no zero-length arrows and count households right", {
  dat <- test_households(n = 30)
  init <- c(community = 1e-12, household = 1e-12, size_exponent = 0.5)
  nothing <- quick_fit(dat, n_iter = 3, init = init, fixed = names(init))
  pdf(NULL)
  on.exit(dev.off())
  for (fit in list(nothing, quick_fit(dat, n_iter = 30, seed = 1), timing_fit(timing_pmf))) {
    pc <- suppressMessages(predictive_check(fit, n_draws = 3, seed = 1))
    expect_no_warning(plot(pc))
  }
  expect_identical(domisim:::count_text(1, "household"), "1 household")
  expect_identical(domisim:::count_text(2, "household"), "2 households")
})

test_that("trace plots have a chain legend and densities stop at the prior's bounds", {
  dens <- domisim:::bounded_density(with_local_seed(1, rexp(300, 10)), c(0, 1))
  expect_gte(min(dens$x), 0)
  expect_equal(sum(dens$y) * diff(dens$x[1:2]), 1, tolerance = 0.02)
  # no bound near: the usual estimate
  v <- with_local_seed(2, rnorm(300, 0.5, 0.05))
  expect_equal(domisim:::bounded_density(v, c(0, 1))$y, density(v)$y)
  dens <- domisim:::bounded_density(with_local_seed(3, 1 - rexp(300, 10)), c(0, 1))
  expect_lte(max(dens$x), 1)
  pdf(NULL)
  on.exit(dev.off())
  fit <- quick_fit(test_households(n = 20), n_iter = 40, chains = 3, seed = 1)
  expect_no_warning(plot(fit))
})

test_that("attack rates by variables with non-syntactic names", {
  init <- c(community = 0.002, household = 0.35, size_exponent = 0.5,
            inf_1 = 0.5, sus_vaccinatedyes = -1)
  base <- NULL
  for (nm in c("age_group", "age group", "age-group", "1st")) {
    h <- households
    names(h)[names(h) == "age_group"] <- nm
    hd <- household_data(h, household, member = member, infected = infected, day = day,
                         start = start, end = end,
                         infectivity = as.formula(paste0("~ `", nm, "`")),
                         susceptibility = ~ vaccinated)
    this <- init
    names(this)[4] <- paste0("inf_", nm, "child")
    fit <- quick_fit(hd, n_iter = 3, init = this, fixed = names(this))
    ar <- attack_rates(fit, sizes = 3, follow_up = 30,
                       infectivity = stats::setNames(list("child"), nm),
                       susceptibility = list(vaccinated = "yes"))
    by_col <- attack_rates(fit, sizes = 3, follow_up = 30,
                           infectivity = stats::setNames(1, paste0(nm, "child")),
                           susceptibility = c(vaccinatedyes = 1))
    expect_identical(ar, by_col)
    if (is.null(base)) base <- ar else expect_identical(ar$mean, base$mean)
  }
})

test_that("attack rates print to 3 significant digits and refuse absurd sizes", {
  dat <- test_households(n = 15, with_covariates = FALSE)
  init <- c(community = 0.00312345, household = 0.4123456, size_exponent = 0.5)
  fit <- quick_fit(dat, n_iter = 3, init = init, fixed = names(init),
                   serial = c(0.2, 0.5, 0.3))
  ar <- attack_rates(fit, sizes = 2:3, follow_up = 10)
  expect_s3_class(ar, "data.frame")
  out <- capture.output(print(ar))
  expect_match(out, sprintf(" %s ", formatC(signif(1 - exp(-0.4123456), 3), digits = 3,
                                           format = "fg", flag = "#")), all = FALSE)
  expect_false(any(grepl("[0-9]\\.[0-9]{5,}", out)))
  expect_match(out, " 0.0308$", all = FALSE)   # 1 - exp(-0.0312345) = 0.030752...
  expect_error(attack_rates(fit, sizes = 1e12), "`sizes` must be household sizes of at most")
  expect_error(attack_rates(fit, sizes = c(2, 3e9)), "got 3e\\+09")
})

test_that("the timing and calendar bins are settable, the defaults unchanged", {
  fit <- timing_fit(timing_pmf)
  default <- predictive_check(fit, n_draws = 10, seed = 3)
  same <- predictive_check(fit, n_draws = 10, seed = 3, timing_bin = NULL, calendar_bin = 7)
  expect_identical(default, same)
  cases <- list(list(bin = 1, from = 1:30), list(bin = 5, from = seq(1, 26, by = 5)),
                list(bin = 30, from = 1), list(bin = 100, from = 1))
  for (cs in cases) {
    pc <- predictive_check(fit, n_draws = 10, seed = 3, timing_bin = cs$bin,
                           calendar_bin = cs$bin)
    expect_identical(pc$timing$from, as.numeric(cs$from), info = cs$bin)
    expect_equal(pc$calendar$from, cs$from, info = cs$bin)
    expect_identical(dim(pc$calendar_simulated), c(10L, length(cs$from)))
    # Every secondary case falls in one class: the counts add up.
    expect_equal(sum(pc$calendar$observed), pc$n_timed)
    expect_equal(unname(rowSums(pc$calendar_simulated)),
                 unname(pc$mean_secondary$simulated * nrow(fit$data$table)))
    # The size section does not depend on the bins.
    expect_identical(pc$table, default$table)
  }
  for (bad in list(0, -1, 2.5, "a", c(1, 2))) {
    expect_error(predictive_check(fit, n_draws = 10, timing_bin = bad), "`timing_bin`")
    expect_error(predictive_check(fit, n_draws = 10, calendar_bin = bad), "`calendar_bin`")
  }
})
