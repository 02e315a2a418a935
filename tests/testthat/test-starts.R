# Where the blocked sampler's chains start: a value on a bound of its uniform
# prior (where the sampler, moving on unconstrained scales, could never leave
# it), defaults under a user's prior, and the dispersed starts of chains after
# the first, which must never fail in the user's name.

starts_data <- household_data(households, household, member = member, infected = infected,
                              day = day, start = start, end = end,
                              infectivity = ~ age_group, susceptibility = ~ vaccinated)
starts_fit <- function(data = starts_data, n_iter = 60, ...) {
  fit_households(data, n_iter = n_iter, serial = c(shape = 2, scale = 4), seed = 1,
                 quiet = TRUE, ...)
}

test_that("a moved parameter started on a bound of its prior is refused, naming where it came from", {
  cases <- list(
    list(list(init = c(size_exponent = 0)), "`init`: size_exponent = 0 lies on the lower bound",
         "(0, 1)"),
    list(list(init = c(size_exponent = 1)), "`init`: size_exponent = 1 lies on the upper bound",
         "(0, 1)"),
    list(list(init = c(community = 1e-18)), "`init`: community = 1e-18 lies on the lower bound",
         "(1e-18, 9.99)"),
    list(list(init = c(household = 9.99)), "`init`: household = 9.99 lies on the upper bound",
         "(1e-18, 9.99)"),
    list(list(init = c(si_shape = 10), estimate_serial = TRUE),
         "`init`: si_shape = 10 lies on the upper bound", "(0.1, 10)"),
    list(list(init = list(c(household = 0.3), c(household = 2)), chains = 2,
              prior = list(household = c(0.1, 2))),
         "`init[[2]]`: household = 2 lies on the upper bound", "(0.1, 2)")
  )
  for (cs in cases) {
    err <- expect_error(do.call(starts_fit, cs[[1]]), cs[[2]], fixed = TRUE)
    expect_match(conditionMessage(err), paste0("open interval ", cs[[3]]), fixed = TRUE)
    expect_null(conditionCall(err))
  }
  # Kept there with `fixed`, or moved by the classic sampler's random walk on
  # the parameter's own scale, a start on the bound is fine.
  fixed <- starts_fit(init = c(size_exponent = 0), fixed = "size_exponent")
  expect_true(all(fixed$chains[[1]]$draws[, "size_exponent"] == 0))
  classic <- starts_fit(init = c(size_exponent = 1), sampler = "classic", n_iter = 200)
  expect_gt(classic$chains[[1]]$diagnostics$acceptance[["size_exponent"]], 0)
})

test_that("an estimated serial interval started on its prior's bound moves inside and is estimated", {
  expect_message(
    fit <- suppressWarnings(fit_households(starts_data, n_iter = 200, estimate_serial = TRUE,
                                           serial = c(shape = 0.1, scale = 4), seed = 1)),
    "the start si_shape = 0.1 lies on the lower bound of its prior's support", fixed = TRUE)
  expect_identical(fit$chains[[1]]$init[["si_shape"]], 0.1 + 0.001)
  d <- fit$chains[[1]]$draws
  expect_gt(fit$chains[[1]]$diagnostics$acceptance[["si_shape"]], 0.05)
  expect_gt(length(unique(d[, "si_shape"])), 20)
  expect_false(any(grepl("never change", summary(fit)$notes)))
})

test_that("defaults under a user's prior start a step inside it, not from its width", {
  fit <- starts_fit(chains = 3, prior = list(household = c(100, 1e308),
                                             size_exponent = c(0.5, 1),
                                             inf_age_groupchild = c(mean = 2, sd = 0.01)))
  init <- fit$chains[[1]]$init
  expect_identical(init[["household"]], 110)
  expect_identical(init[["size_exponent"]], 0.6)
  expect_identical(init[["inf_age_groupchild"]], 2)
  # Dispersed starts stay inside a narrow prior, coefficients within its sd.
  narrow <- starts_fit(chains = 4, prior = list(household = c(0.2, 0.3),
                                                sus_vaccinatedyes = 1e-3))
  for (ch in narrow$chains) {
    expect_gt(ch$init[["household"]], 0.2)
    expect_lt(ch$init[["household"]], 0.3)
    expect_lte(abs(ch$init[["sus_vaccinatedyes"]]), 1e-3)
  }
})

# A susceptibility covariate in days: a coefficient of a few tenths, as a
# dispersed start draws, makes some hazards overflow or vanish.
days_data <- function(max_days) {
  people <- households
  people$age_days <- with_local_seed(3, round(stats::runif(nrow(people), 0, max_days)))
  household_data(people, household, member = member, infected = infected, day = day,
                 start = start, end = end, susceptibility = ~ age_days)
}

test_that("a dispersed start of zero probability is drawn again, from R's stream", {
  dat <- days_data(2000)
  fit <- expect_silent(fit_households(dat, n_iter = 20, chains = 4, seed = 4, quiet = TRUE,
                                      serial = c(shape = 2, scale = 4)))
  inits <- vapply(fit$chains, function(ch) ch$init[["sus_age_days"]], numeric(1))
  # Chain 4's first draw (seed 7) makes exp(coefficient * days) overflow or
  # vanish; another draw is taken.
  first <- with_local_seed(7, domisim:::disperse_init(fit$chains[[1]]$init,
                                                      fit$moved)[["sus_age_days"]])
  expect_gt(abs(first) * 2000, 709)
  expect_false(inits[4] == first)
  expect_true(all(abs(inits) * 2000 < 709))
  expect_true(all(is.finite(vapply(fit$chains, function(ch) ch$loglik[1, "total"], 1))))
  again <- fit_households(dat, n_iter = 20, chains = 4, seed = 4, quiet = TRUE,
                          serial = c(shape = 2, scale = 4))
  expect_identical(lapply(again$chains, `[[`, "draws"), lapply(fit$chains, `[[`, "draws"))
})

test_that("dispersed starts that keep failing fall back to the defaults, not blamed on init", {
  dat <- days_data(30000)
  # Dispersed starts that keep failing: the coefficient of days spread as if
  # the number had no spread of its own (unit steps over 30,000 days).
  ns <- asNamespace("domisim")
  spread <- get("covariate_spread", envir = ns)
  utils::assignInNamespace("covariate_spread", function(data) numeric(0), ns = "domisim")
  on.exit(utils::assignInNamespace("covariate_spread", spread, ns = "domisim"), add = TRUE)
  expect_warning(
    fit <- fit_households(dat, n_iter = 20, chains = 2, seed = 1, quiet = TRUE,
                          serial = c(shape = 2, scale = 4)),
    "chain 2: its dispersed start (values spread around the defaults, not `init`) gave the data zero probability in 10 draws",
    fixed = TRUE)
  expect_identical(fit$chains[[2]]$init, fit$chains[[1]]$init)
  # Defaults that fail are not called `init` either; values the user gave are.
  err <- expect_error(fit_households(dat, n_iter = 20, seed = 1, quiet = TRUE,
                                     serial = c(shape = 2, scale = 4),
                                     prior = list(sus_age_days = c(mean = 1, sd = 0.1))),
                      "the default initial values give the data zero probability", fixed = TRUE)
  expect_no_match(conditionMessage(err), "^`init")
  expect_error(fit_households(dat, n_iter = 20, chains = 2, seed = 1, quiet = TRUE,
                              serial = c(shape = 2, scale = 4), init = c(sus_age_days = 1)),
               "`init`: the initial values give the data zero probability .* chain 1 \\(sus_age_days = 1\\)")
})
