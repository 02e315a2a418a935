# An estimated serial interval (R/serial_estimate.R): the priors of its mean
# and sd.

test_that("a bad uniform prior of si_mean or si_sd says what is wrong with it", {
  design <- design_households(20, c("3" = 1), follow_up = 30)
  dat <- suppressMessages(simulate(design, seed = 1, params = c(community = 0.002,
                                                                household = 0.5),
                                   serial = si_gamma(mean = 5, sd = 2)))
  cases <- list(
    list(list(si_mean = c(0, 1e9)),
         "`prior$si_mean`: the lower bound must be above 0 (days) of its uniform prior; got c(0, 1e+09)"),
    list(list(si_sd = c(-1, 4)), "`prior$si_sd`: the lower bound must be above 0 (days)"),
    list(list(si_mean = c(5, 5)),
         "`prior$si_mean`: the upper bound must be above the lower one of its uniform prior; got c(5, 5)"),
    list(list(si_sd = c(10, 5)), "the upper bound must be above the lower one"),
    list(list(si_mean = c(1, Inf)), "`prior$si_mean`: both bounds must be finite numbers"),
    list(list(si_mean = c(1, 2, 3)), "`prior$si_mean` must be c(lower, upper) of a uniform prior")
  )
  for (case in cases) {
    msg <- tryCatch(fit_households(dat, n_iter = 20, serial = si_gamma(5, 2),
                                   estimate_serial = TRUE, prior = case[[1]], quiet = TRUE),
                    error = conditionMessage)
    expect_match(msg, case[[2]], fixed = TRUE, info = names(case[[1]]))
    expect_false(grepl("an object of class", msg, fixed = TRUE) && length(case[[1]][[1]]) == 2,
                 info = msg)
  }
  expect_error(fit_households(dat, n_iter = 20, serial = si_gamma(5, 2), estimate_serial = TRUE,
                              prior = list(si_mean = c(5, 5)), quiet = TRUE),
               class = "domisim_error_argument")
  expect_error(si_gamma(5, 2, discretise = "round"), class = "domisim_error_argument")
  # A good one is taken.
  fit <- fit_households(dat, n_iter = 20, serial = si_gamma(5, 2), estimate_serial = TRUE,
                        prior = list(si_mean = c(1, 20)), quiet = TRUE)
  expect_identical(unlist(fit$settings$prior[fit$settings$prior$parameter == "si_mean",
                                             c("lower", "upper")], use.names = FALSE), c(1, 20))
})
