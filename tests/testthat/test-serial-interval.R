# serial_interval(): the observed intervals between household pairs that a
# fit implies.

test_that("the pairs of serial_interval() add up to the household sources", {
  design <- design_households(40, c("3" = 1), follow_up = 40)
  sim <- simulate(design, seed = 1, params = c(community = 0.002, household = 1.5),
                  serial = c(shape = 2, scale = 6))
  for (est in c(FALSE, TRUE)) {
    fit <- fit_households(sim, n_iter = 120, serial = si_gamma(mean = 6, sd = 3),
                          estimate_serial = est, seed = 3, quiet = TRUE)
    si <- serial_interval(fit, draws = 1000)
    src <- sources(fit)
    expect_equal(attr(si, "summary")[["pairs"]],
                 sum(src$probability[src$source == "household"]), tolerance = 1e-10)
    expect_equal(sum(si$mean), 1, tolerance = 1e-12)
    expect_equal(sum(si$infectiousness), 1, tolerance = 1e-12)
    expect_true(all(si$lower <= si$mean + 1e-12 & si$mean <= si$upper + 1e-12))
    expect_identical(si$day, seq_len(fit$settings$serial_days))
  }
  expect_output(print(si), "Observed serial interval between household pairs")
  expect_error(serial_interval(fit, draws = 0), "`draws`", fixed = TRUE)
})

test_that("one pair by hand: the interval is the infector's lag", {
  # Two households of two, the contact infected 3 days after its index case:
  # every household infection is passed on after 3 days.
  df <- data.frame(hh = c(1, 1, 2, 2, 3, 3), idx = c(1, 0), inf = c(1, 1, 1, 1, 1, 0),
                   day = c(0, 3, 0, 3, 0, NA), start = 0, end = 10)
  x <- household_data(df, hh, index = idx, infected = inf, day = day, start = start, end = end)
  fit <- fit_households(x, n_iter = 40, serial = si_gamma(mean = 4, sd = 2), seed = 1,
                        quiet = TRUE)
  si <- serial_interval(fit)
  expect_identical(si$mean[si$day != 3], rep(0, nrow(si) - 1))
  expect_identical(si$mean[si$day == 3], 1)
  expect_identical(attr(si, "summary")[["mean"]], 3)
})

test_that("the pairs of serial_interval() add up to the household sources with every community form", {
  # Households of 3 entered on days 0 to 30 of one calendar, with a 0/1
  # exposure covariate; every infection day observed.
  people <- with_local_seed(2, {
    start <- sample(0:30, 50, replace = TRUE)
    data.frame(hh = rep(1:50, each = 3), member = 1:3, infected = c(1, 0, 0),
               day = c(rbind(start, NA, NA)), start = rep(start, each = 3),
               end = rep(start + 30, each = 3), school = c(rbind(0, rbinom(50, 1, 0.5),
                                                                 rbinom(50, 1, 0.5))))
  })
  d <- household_data(people, hh, member = member, infected = infected, day = day,
                      start = start, end = end)
  level <- data.frame(day = 0:70, level = ifelse(0:70 %in% 15:35, 1, 0.2))
  sim <- simulate(d, params = c(community = 0.01, household = 0.8, exp_school = log(8)),
                  serial = c(shape = 2, scale = 4), seed = 4, exposure = ~ school,
                  community = level)
  forms <- list(constant = list(), periods = list(community = 7), levels = list(community = level),
                exposure = list(exposure = ~ school))
  for (nm in names(forms)) {
    fit <- do.call(fit_households, c(list(sim, n_iter = 120, serial = c(shape = 2, scale = 4),
                                          seed = 5, quiet = TRUE), forms[[nm]]))
    si <- serial_interval(fit, draws = 1000)
    src <- sources(fit)
    expect_equal(attr(si, "summary")[["pairs"]],
                 sum(src$probability[src$source == "household"]), tolerance = 1e-10,
                 info = nm)
  }
})
