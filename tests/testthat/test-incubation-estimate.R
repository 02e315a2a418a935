# An estimated incubation period: its exact posterior on a tiny problem
# (enumeration of the latent days against the chain), its parameters in the
# layout and the prior table, and the refusals of data that cannot have it.

# Two households of three followed over days 1..10. Household 1: index
# infected on day 0 with an onset on day 5 (a given lag of 5 days), contact
# 2 infected on an unknown day with an onset on day 7, contact 3 escapes.
# Household 2: index on day 0, contact 2 unknown with onset on day 6,
# contact 3 infected on day 3 with onset on day 8 (a given lag of 5 days).
incubation_fixture <- function(incubation = si_gamma(mean = 4, sd = 1.5)) {
  people <- data.frame(hh = c(1, 1, 1, 2, 2, 2), member = c(1:3, 1:3),
                       infected = c(1, 1, 0, 1, 1, 1), day = c(0, NA, NA, 0, NA, 3),
                       start = 0, end = 10, ons = c(5, 7, NA, NA, 6, 8))
  household_data(people, hh, member = member, infected = infected, day = day, start = start,
                 end = end, onset = ons, incubation = incubation)
}

test_that("the incubation period's posterior and the days behind onsets are exact", {
  # Transmission fixed; the incubation's mean and sd move under uniform
  # priors. Their posterior is the prior times, per household, the sum over
  # the latent day of its likelihood times f(onset - day), times f of the
  # two given lags: on a grid, against the chain.
  cases <- list(gamma = si_gamma(mean = 4, sd = 1.5),
                lognormal_centred = si_lognormal(mean = 4, sd = 1.5, discretise = "centred"))
  para <- c(community = 0.02, household = 0.8, size_exponent = 0)
  prior <- list(incubation_mean = c(2, 8), incubation_sd = c(0.5, 3))
  for (nm in names(cases)) {
    x <- incubation_fixture(cases[[nm]])
    fit <- blocked_fit(x, n_iter = 40000, burnin = 2000, serial = c(shape = 2, scale = 3),
                       init = para, fixed = names(para), seed = 4, estimate_incubation = TRUE,
                       prior = prior)
    pmf <- fit$settings$serial_pmf
    lik <- sapply(1:2, function(h) vapply(1:10, function(t) {
      tab <- x$table[h, , drop = FALSE]
      tab[1, 5 + 3 + 2] <- t
      sum(loglik(tab, pmf, c(1, para), 0L, 0L, 0L, 5L, 3L)[[1]])
    }, numeric(1)))
    f <- function(m, s, lag) {
      incubation_weights(new_serial(cases[[nm]]$family, m, s, list(NULL, NULL),
                                    cases[[nm]]$discretise), lag)
    }
    g <- expand.grid(m = seq(2, 8, length.out = 121), s = seq(0.5, 3, length.out = 101))
    joint <- lapply(seq_len(nrow(g)), function(i) {
      w1 <- exp(lik[, 1]) * f(g$m[i], g$s[i], 7 - 1:10)
      w2 <- exp(lik[, 2]) * f(g$m[i], g$s[i], 6 - 1:10)
      list(p = sum(w1) * sum(w2) * f(g$m[i], g$s[i], 5)^2, d1 = w1 / sum(w1))
    })
    post <- vapply(joint, `[[`, numeric(1), "p")
    post <- post / sum(post)
    # Grid weights of a trapezoid in each direction.
    tw <- function(n) c(0.5, rep(1, n - 2), 0.5)
    post <- post * as.vector(outer(tw(121), tw(101)))
    post <- post / sum(post)
    draws <- as.matrix(fit$chains[[1]]$draws)
    for (p in c("m", "s")) {
      v <- if (p == "m") draws[, "incubation_mean"] else draws[, "incubation_sd"]
      mu <- sum(g[[p]] * post)
      expect_exact_moments(v, mu, sqrt(sum((g[[p]] - mu)^2 * post)), 0.05)
    }
    day1 <- Reduce(`+`, Map(function(j, w) j$d1 * w, joint, post))
    d <- imputed(fit, "days")
    d <- d[d$household == "1", ]
    got <- numeric(10)
    got[d$day] <- d$probability
    expect_lt(max(abs(got - day1)), 0.015, label = nm)
  }
})

test_that("an estimated incubation has its parameters, priors and starts", {
  x <- incubation_fixture()
  fit <- blocked_fit(x, n_iter = 300, estimate_incubation = TRUE,
                     prior = list(incubation_sd = c(mean = 2, sd = 1)))
  expect_identical(tail(fit$parameters, 2), c("incubation_mean", "incubation_sd"))
  lay <- fit_parameter_layout(x, fit$settings)
  expect_identical(lay$count[["incubation"]], 2L)
  expect_identical(lay$offset[["incubation"]], length(lay$names) - 2L)
  pr <- fit$settings$prior
  expect_identical(pr$family[pr$parameter == "incubation_mean"], "uniform")
  expect_identical(c(pr$lower, pr$upper)[rep(pr$parameter == "incubation_mean", 2)], c(0.1, 50))
  expect_identical(pr$family[pr$parameter == "incubation_sd"], "normal")
  expect_identical(prior_kind(pr)[pr$parameter == "incubation_sd"], 2L)
  expect_true(all(c("incubation_mean", "incubation_sd") %in% names(coef(fit))))
  expect_true(all(c("incubation_mean", "incubation_sd") %in% rownames(summary(fit)$table)))
  expect_true(all(c("incubation_mean", "incubation_sd") %in% names(posterior::as_draws_df(fit))))
  # The chain starts at the data's mean and sd; `fixed` keeps one there.
  # Their moves' acceptance rate is reported, for the parameters moved.
  rate <- summary(fit)$moves["incubation", "chain_1"]
  expect_true(rate > 0.1 && rate < 0.9)
  expect_identical(unname(fit$chains[[1]]$diagnostics$acceptance[c("incubation_mean",
                                                                 "incubation_sd")]),
                   rep(rate, 2))
  expect_match(capture.output(print(summary(fit))), "block and incubation-period moves",
               all = FALSE)
  held <- blocked_fit(x, n_iter = 200, estimate_incubation = TRUE, fixed = "incubation_mean")
  expect_identical(held$chains[[1]]$diagnostics$acceptance[["incubation_mean"]], 0)
  expect_true(all(as.matrix(held$chains[[1]]$draws)[, "incubation_mean"] == 4))
  expect_gt(stats::sd(as.matrix(held$chains[[1]]$draws)[, "incubation_sd"]), 0)
  # Without estimate_incubation nothing changes: no parameter is added.
  plain <- blocked_fit(x, n_iter = 200)
  expect_false(any(grepl("incubation", plain$parameters)))
  # print() and summary() say what the incubation period is, for data with onsets only.
  dr <- as.matrix(fit$chains[[1]]$draws)
  lines <- list(
    list(fit, sprintf(paste("Incubation: Gamma, estimated: mean %s and sd %s days (posterior",
                            "means; start 4 and 1.5)"),
                      format(signif(mean(dr[, "incubation_mean"]), 3)),
                      format(signif(mean(dr[, "incubation_sd"]), 3)))),
    list(plain, "Incubation: Gamma with mean 4 and sd 1.5 days, fixed"))
  for (ln in lines) {
    for (out in list(capture.output(print(ln[[1]])), capture.output(print(summary(ln[[1]]))))) {
      expect_match(gsub(" +", " ", paste(out, collapse = " ")), ln[[2]], fixed = TRUE)
    }
  }
  no_onsets <- blocked_fit(suppressMessages(household_data(
    data.frame(hh = 1, member = 1:2, infected = 1, day = c(0, 3), start = 0, end = 10), hh,
    member = member, infected = infected, day = day, start = start, end = end)), n_iter = 50)
  expect_false(any(grepl("Incubation", capture.output(print(no_onsets)))))
  expect_false("incubation" %in% names(summary(no_onsets)))
})

test_that("data that cannot have their incubation estimated are refused", {
  x <- incubation_fixture()
  early <- data.frame(hh = 1, member = 1:2, infected = 1, day = c(4, NA), start = 0, end = 10,
                      ons = c(2, 7))
  early <- suppressMessages(household_data(early, hh, member = member, infected = infected,
                                           day = day, start = start, end = end, onset = ons,
                                           incubation = si_gamma(4, 1.5)))
  no_onsets <- suppressMessages(household_data(data.frame(hh = 1, member = 1:2, infected = 1,
                                                          day = c(0, 3), start = 0, end = 10),
                                               hh, member = member,
                                               infected = infected, day = day, start = start,
                                               end = end))
  cases <- list(
    list(no_onsets, list(), "needs onsets"),
    list(incubation_fixture(c(0.2, 0.5, 0.3)), list(), "incubation period as a distribution"),
    list(incubation_fixture(3), list(), "incubation period as a distribution"),
    list(x, list(sampler = "classic"), "which the classic sampler does not honour"),
    list(x, list(estimate_incubation = NA), "estimate_incubation"),
    list(incubation_fixture(si_gamma(mean = 60, sd = 30)), list(), "incubation_mean must lie in"),
    list(early, list(), "the onset of member 1 lies before its given infection day")
  )
  for (cs in cases) {
    args <- utils::modifyList(list(data = cs[[1]], estimate_incubation = TRUE, n_iter = 100,
                                   serial = c(shape = 2, scale = 3), quiet = TRUE), cs[[2]])
    expect_error(suppressWarnings(do.call(fit_households, args)), cs[[3]], fixed = TRUE,
                 label = cs[[3]])
  }
})

test_that("simulate(), calibrate() and the study tools take an estimated incubation period", {
  set.seed(4)
  d <- design_households(40, c("2" = 0.5, "3" = 0.5), follow_up = 25,
                         incubation = si_lognormal(mean = 4, sd = 1.5, discretise = "centred"))
  truth <- c(community = 0.01, household = 0.5, incubation_mean = 9, incubation_sd = 1)
  sim <- simulate(d, seed = 2, params = truth)
  expect_identical(sim$incubation,
                   si_lognormal(mean = 9, sd = 1, discretise = "centred"))
  # The same draws as the period given directly.
  direct <- simulate(d, seed = 2, params = truth[1:2], incubation = sim$incubation)
  expect_identical(sim$onsets, direct$onsets)
  expect_error(simulate(d, seed = 2, params = truth[1:3]), "need the incubation period",
               fixed = TRUE)
  expect_error(simulate(d, seed = 2, params = truth, incubation = 5),
               "need the incubation period as a family", fixed = TRUE)
  # A calibration's studies are simulated with onsets, under the truth's period.
  fit <- blocked_fit(sim, n_iter = 200, estimate_incubation = TRUE,
                     prior = list(incubation_mean = c(6, 12), incubation_sd = c(0.5, 2)))
  expect_identical(fit_model_args(fit)$estimate_incubation, TRUE)
  cal <- suppressMessages(suppressWarnings(calibrate(fit, replicates = 2, draws = 9, bins = 2,
                                                     seed = 1)))
  expect_true(all(c("incubation_mean", "incubation_sd") %in% colnames(cal$ranks)))
  expect_false(anyNA(cal$ranks))
})
