# The predictive check's calendar and timing sections on data whose
# infection days are hidden (test windows, onsets): the data's counts, like
# the simulated ones, count every infected contact.

test_that("the calendar and timing sections count hidden days as the simulations count them", {
  truth <- c(community = 0.01, household = 0.4, size_exponent = 0.5)
  set.seed(21)
  d <- design_households(80, c("2" = 0.3, "3" = 0.4, "4" = 0.3), follow_up = 28)
  forms <- list(windows = list(tests = 7), onsets = list(incubation = si_gamma(mean = 4, sd = 1.5)))
  for (nm in names(forms)) {
    sim <- do.call(simulate, c(list(d, seed = 5, params = truth, serial = c(shape = 2, scale = 4)),
                               forms[[nm]]))
    fit <- blocked_fit(sim, n_iter = 300, init = truth, fixed = names(truth), seed = 2)
    pc <- predictive_check(fit, n_draws = 40, seed = 3)
    cc <- contact_counts(sim$table, layout_of(sim))
    hidden <- length(sim$day_prior$day_prior_member)
    expect_gt(hidden, 20)
    # Every infected contact is counted once, its imputed day spread over the periods.
    expect_equal(sum(pc$calendar$observed), sum(cc$infected), tolerance = 1e-8, label = nm)
    # Under the truth the observed counts lie inside the predictive intervals
    # (at most one period of five outside by chance).
    cal <- pc$calendar
    outside <- cal$observed < cal$`2.5%` | cal$observed > cal$`97.5%`
    expect_lte(sum(outside), 1, label = nm)
    expect_true(attr(pc$calendar, "imputed_days"))
    # The timing section likewise: the shares over every infected contact,
    # the mean lag near the simulated one.
    expect_equal(sum(pc$timing$observed), 1, tolerance = 1e-8)
    sim_mean <- pc$mean_days$simulated
    expect_true(pc$mean_days$observed > stats::quantile(sim_mean, 0.01) &&
                  pc$mean_days$observed < stats::quantile(sim_mean, 0.99), label = nm)
    t_out <- pc$timing$observed < pc$timing$`2.5%` | pc$timing$observed > pc$timing$`97.5%`
    expect_lte(sum(t_out), 2, label = nm)
    out <- capture.output(print(pc))
    expect_match(out, "imputed days by their probabilities", all = FALSE)
  }
})
