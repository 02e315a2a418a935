# The unit of a numeric covariate: a number in days and the same number in
# years give the same posterior on the user's scale, and every start (the
# defaults and the dispersed starts of later chains) is valid whatever the unit.

scale_people <- local({
  d <- households
  base <- ifelse(is.na(d$age_group), 40, ifelse(d$age_group == "child", 10, 40))
  d$age_years <- base + (seq_len(nrow(d)) * 7) %% 31
  d$age_days <- d$age_years * 365
  d$age_centuries <- d$age_years / 100
  d
})
scale_data <- function(age) {
  household_data(scale_people, household, member = member, infected = infected, day = day,
                 start = start, end = end,
                 susceptibility = stats::as.formula(paste("~ vaccinated +", age)))
}

test_that("a numeric covariate's spread scales its steps and dispersion, dummies keep theirs", {
  years <- scale_data("age_years")
  days <- scale_data("age_days")
  sp_y <- domisim:::covariate_spread(years)
  sp_d <- domisim:::covariate_spread(days)
  expect_named(sp_y, "sus_age_years")
  expect_equal(sp_d[["sus_age_days"]], 365 * sp_y[["sus_age_years"]])
  expect_equal(sp_y[["sus_age_years"]], stats::sd(scale_people$age_years))
  pars <- domisim:::parameter_names(days, FALSE)
  init <- stats::setNames(c(0.5, 0.01, 0.3, 0.5, 0, 0), pars)
  sig <- domisim:::default_sigma(init, pars, spread = sp_d)
  expect_identical(sig[["sus_vaccinatedyes"]], 0.2)
  expect_equal(sig[["sus_age_days"]], 0.2 / sp_d[["sus_age_days"]])
  # Without a spread (factors only) nothing changes.
  expect_identical(domisim:::default_sigma(init, pars),
                   domisim:::default_sigma(init, pars, spread = numeric(0)))
  out <- with_local_seed(3, domisim:::disperse_init(init, c(rep(FALSE, 4), TRUE, TRUE),
                                                    cov_spread = sp_d))
  expect_lte(abs(out[["sus_vaccinatedyes"]]), 0.5)
  expect_lte(abs(out[["sus_age_days"]]) * sp_d[["sus_age_days"]], 0.5)
})

test_that("age in days, years or centuries gives one posterior on the user's scale", {
  fits <- lapply(c(days = "age_days", years = "age_years", centuries = "age_centuries"),
                 function(age) {
    fit_households(scale_data(age), n_iter = 2500, burnin = 500, chains = 2, seed = 4,
                   serial = c(shape = 2, scale = 4), quiet = TRUE)
  })
  per_year <- c(days = 365, years = 1, centuries = 0.01)
  tabs <- lapply(fits, function(f) summary(f)$table)
  for (nm in names(fits)) {
    draws <- do.call(rbind, lapply(fits[[nm]]$chains, `[[`, "draws"))
    age <- draws[, grep("^sus_age", colnames(draws))] * per_year[[nm]]
    ref <- do.call(rbind, lapply(fits$years$chains, `[[`, "draws"))[, "sus_age_years"]
    mcse <- stats::sd(ref) / sqrt(min(tabs$years$ess_bulk))
    expect_lt(abs(mean(age) - mean(ref)), 4 * mcse, label = nm)
    expect_lt(abs(stats::sd(age) / stats::sd(ref) - 1), 0.15, label = nm)
    # Every parameter converged, the age coefficient too.
    expect_true(all(tabs[[nm]]$rhat < 1.05), label = nm)
    expect_true(all(tabs[[nm]]$ess_bulk > 100), label = nm)
    expect_equal(tabs[[nm]]["community", "mean"], tabs$years["community", "mean"],
                 tolerance = 0.1, label = nm)
  }
})
