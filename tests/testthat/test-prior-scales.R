# Extreme but legal priors and the blocked sampler's steps: its proposals
# must come from the parameters' scales, not from the prior's width, so that
# a very narrow or very wide prior does not freeze the block; what still
# freezes is named with its prior in the notes.

scales_data <- household_data(households, household, member = member, infected = infected,
                              day = day, start = start, end = end,
                              infectivity = ~ age_group, susceptibility = ~ vaccinated)

test_that("the default proposal sds are the prior-free ones, capped only by a narrower prior", {
  pars <- domisim:::parameter_names(scales_data, estimate_serial = TRUE)
  init <- c(re_sd = 0.5, community = 0.004, household = 0.3, size_exponent = 0.5,
            inf_age_groupchild = 0, sus_vaccinatedyes = 0, si_shape = 2, si_scale = 4)
  free <- domisim:::default_sigma(init, pars)
  expect_identical(domisim:::default_sigma(init, pars, domisim:::prior_table(pars)), free)
  wide <- domisim:::prior_table(pars, list(household = c(0, 1e308), size_exponent = c(-1e6, 1e6),
                                           inf_age_groupchild = 1e6))
  expect_identical(domisim:::default_sigma(init, pars, wide), free)
  narrow <- domisim:::prior_table(pars, list(household = c(0.2, 0.3), inf_age_groupchild = 1e-6))
  sig <- domisim:::default_sigma(init, pars, narrow)
  expect_identical(sig[["inf_age_groupchild"]], 1e-6)
  expect_equal(sig[["household"]], 0.1 / sqrt(12))
  expect_identical(sig[setdiff(pars, c("household", "inf_age_groupchild"))],
                   free[setdiff(pars, c("household", "inf_age_groupchild"))])
})

test_that("very narrow and very wide priors leave the block moving", {
  default <- fit_households(scales_data, n_iter = 600, serial = c(shape = 2, scale = 4),
                            seed = 1, quiet = TRUE)
  ref <- summary(default)$table
  cases <- list(
    list(prior = list(inf_age_groupchild = 1e-6, sus_vaccinatedyes = 1e-6), free = "community"),
    list(prior = list(size_exponent = c(-1e6, 1e6)), free = "size_exponent"),
    list(prior = list(household = c(0, 1e308)), free = "household"),
    list(prior = list(household = c(0, 1e308), community = c(0, 1e308)), free = "community")
  )
  for (cs in cases) {
    label <- paste(names(cs$prior), collapse = ", ")
    fit <- fit_households(scales_data, n_iter = 600, serial = c(shape = 2, scale = 4),
                          seed = 1, quiet = TRUE, prior = cs$prior)
    ch <- fit$chains[[1]]
    expect_gt(ch$diagnostics$moves[["block"]], 0.1)
    for (p in ch$diagnostics$block) {
      expect_gt(length(unique(ch$draws[, p])), 50)
    }
    # The parameter the prior leaves free lands where the default prior puts it.
    s <- summary(fit)$table
    expect_lt(abs(s[cs$free, "mean"] - ref[cs$free, "mean"]), 3 * ref[cs$free, "sd"],
              label = label)
    expect_false(any(grepl("never change|barely moved", summary(fit)$notes)), label = label)
  }
})

test_that("a prior whose values the sampler cannot resolve is refused", {
  expect_error(fit_households(scales_data, n_iter = 10, quiet = TRUE,
                              prior = list(size_exponent = c(-1e300, 1e300))),
               "`prior$size_exponent`: the lower bound must be at least -1e9", fixed = TRUE)
  expect_error(fit_households(scales_data, n_iter = 10, quiet = TRUE,
                              prior = list(size_exponent = c(-1e308, 1e308))),
               "`prior$size_exponent`: upper - lower must be a finite number", fixed = TRUE)
})

test_that("parameters that do not move are named with the prior that froze them", {
  fit <- fit_households(scales_data, n_iter = 100, burnin = 50, serial = c(shape = 2, scale = 4),
                        seed = 1, quiet = TRUE, prior = list(household = c(0, 50)))
  stuck <- fit
  stuck$chains[[1]]$draws[, "community"] <- 0.003
  n <- summary(stuck)$notes
  n <- n[grepl("never change", n)]
  expect_length(n, 1)
  expect_match(n, "The prior given in `prior` for household (uniform on [1e-18, 50])",
               fixed = TRUE)
  expect_no_match(n, "`init`", fixed = TRUE)
  # Barely moving: the block's acceptance rate after the warm-up.
  slow <- fit
  slow$chains[[1]]$diagnostics$moves[["block"]] <- 0.004
  n <- summary(slow)$notes
  n <- n[grepl("barely moved", n)]
  expect_length(n, 1)
  expect_match(n, "accepted 0.4% of their moves in chain 1", fixed = TRUE)
  expect_match(n, "`prior` for household", fixed = TRUE)
  # Under the default prior the remedy is the initial values or a covariate.
  plain <- fit_households(scales_data, n_iter = 100, burnin = 50,
                          serial = c(shape = 2, scale = 4), seed = 1, quiet = TRUE)
  plain$chains[[1]]$draws[, "community"] <- 0.003
  expect_match(summary(plain)$notes, "never change.*Try other `init` values", all = FALSE)
})
