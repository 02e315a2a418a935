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
