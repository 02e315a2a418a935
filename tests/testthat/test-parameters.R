# fit_households(): a prior on a fixed parameter, and a parameter given two
# priors, are refused instead of being silently used or ignored.

prior_data <- function() {
  people <- data.frame(hh = rep(1:4, each = 2), mem = rep(1:2, 4),
                       inf = c(1, 1, 1, 0, 1, 1, 1, 0), day = c(0, 3, 0, NA, 0, 5, 0, NA),
                       start = 0, end = 10)
  household_data(people, hh, member = mem, infected = inf, day = day, start = start,
                 end = end)
}

test_that("a prior on a fixed parameter or a repeated prior name is refused", {
  dat <- prior_data()
  fit_with <- function(...) {
    fit_households(dat, n_iter = 10, burnin = 2, serial = c(shape = 2, scale = 4),
                   quiet = TRUE, seed = 1, ...)
  }
  cases <- list(
    # Used to move the fixed household rate to the prior's midpoint, 7.
    list(list(fixed = "household", prior = list(household = c(5, 9))),
         "`prior` gives a prior for household, which `fixed` keeps at its initial value"),
    list(list(fixed = c("community", "household"), init = c(community = 0.01, household = 6),
              prior = list(household = c(5, 9), community = c(0, 1))),
         "`prior` gives a prior for household, community, which `fixed` keeps at their"),
    list(list(fixed = "household", prior = c(household = 2)),
         "`prior$household` must be c(lower, upper)"),
    # Used to keep the first entry and ignore the second.
    list(list(prior = list(household = c(0, 5), household = c(0, 9))),
         "`prior` names household more than once"),
    list(list(prior = list(size_exponent = c(0, 1), household = c(0, 5),
                           size_exponent = c(0.2, 0.3))),
         "`prior` names size_exponent more than once")
  )
  for (case in cases) {
    expect_error(do.call(fit_with, case[[1]]), case[[2]], fixed = TRUE,
                 info = paste(deparse(case[[1]]), collapse = ""))
  }
  # The remedy the message names works: the value through `init`, no prior.
  fit <- fit_with(fixed = "household", init = c(household = 7))
  expect_true(all(fit$chains[[1]]$draws[, "household"] == 7))
  # A prior on a parameter that moves is still taken.
  fit <- fit_with(fixed = "community", prior = list(household = c(5, 9)))
  expect_true(all(fit$chains[[1]]$draws[, "household"] >= 5))
})

test_that("a classic chain whose start has zero probability is refused before it runs", {
  dat <- test_households(n = 30)
  sus <- grep("^sus_", domisim:::parameter_names(dat, FALSE), value = TRUE)[1]
  # A run that would take long is refused at once: the sampler is never
  # called beyond the initial state of chain 1.
  ns <- asNamespace("domisim")
  sample_classic <- get("sample_classic", envir = ns)
  calls <- 0L
  utils::assignInNamespace("sample_classic", function(...) {
    calls <<- calls + 1L
    sample_classic(...)
  }, ns = "domisim")
  on.exit(utils::assignInNamespace("sample_classic", sample_classic, ns = "domisim"),
          add = TRUE)
  expect_error(quick_fit(dat, n_iter = 20000, chains = 2, init = stats::setNames(-800, sus),
                         fixed = sus),
               "`init`: the initial values give the data zero probability (log-likelihood -Inf) in chain 1",
               fixed = TRUE)
  expect_identical(calls, 1L)
  # A possible start runs as before: the check puts R's stream back, so the
  # chain makes the draws it made without it.
  calls <- 0L
  fit <- quick_fit(dat, n_iter = 30, seed = 2)
  expect_identical(calls, 2L)
  spec_run <- function() {
    set.seed(2)
    quick_fit(dat, n_iter = 30, seed = 2)$chains[[1]]$draws
  }
  possible <- get("classic_start_possible", envir = ns)
  utils::assignInNamespace("classic_start_possible", function(spec, init) TRUE, ns = "domisim")
  unchecked <- spec_run()
  utils::assignInNamespace("classic_start_possible", possible, ns = "domisim")
  expect_identical(fit$chains[[1]]$draws, unchecked)
})

test_that("a prior on re_sd without random effects is refused", {
  dat <- test_households(n = 10)
  expect_error(blocked_fit(dat, n_iter = 5, prior = list(re_sd = c(0.5, 2))),
               "`prior` gives a prior for re_sd, the sd of the random effects, but random_effects = FALSE",
               fixed = TRUE)
  expect_error(blocked_fit(dat, n_iter = 5, prior = list(household = c(0, 5), re_sd = c(0.1, 3))),
               "Remove re_sd from `prior`, or set random_effects = TRUE.", fixed = TRUE)
  expect_error(blocked_fit(dat, n_iter = 5, prior = list(re_sd = c(0.5, 2))),
               class = "domisim_error_argument")
  fit <- blocked_fit(dat, n_iter = 5, prior = list(re_sd = c(0.5, 2)), random_effects = TRUE)
  expect_gte(min(fit$chains[[1]]$draws[, "re_sd"]), 0.5)
})
