# Argument checks shared by the exported functions: the serial interval, whole
# numbers, seeds and named values are read the same way everywhere.

# The message of the error raised by `code`, or NA when it runs.
error_of <- function(code) {
  tryCatch({
    force(code)
    NA_character_
  }, error = conditionMessage)
}

test_that("simulate() and fit_households() accept and refuse the same serial intervals", {
  dat <- test_households(n = 10)
  params <- c(community = 0.004, household = 0.4)
  cases <- list(
    list(c(shape = 2, scale = 4), TRUE),
    # An unnamed pair is refused: scale first would silently read as shape.
    list(c(2, 4), FALSE),
    list(c(scale = 4, shape = 2), TRUE),
    list(c(si_shape = 2, si_scale = 4), TRUE),
    list(list(shape = 2, scale = 4), TRUE),
    list(c(0.7, 0.3, 0), TRUE),
    list(c(0.5, 0.5), FALSE),
    list(1, TRUE),
    # Daily probabilities summing to more than 1 (here 2.7).
    list(c(0.9, 0.9, 0.9), FALSE),
    list(c(0.5, -0.2, 0.1), FALSE),
    list(c(0.5, NA, 0.1), FALSE),
    list(c(0.5, Inf, 0), FALSE),
    list(c(a = 1, b = 2), FALSE),
    list(c(shape = 2, 4), FALSE),
    list(c(shape = -1, scale = 2), FALSE),
    list(c(shape = Inf, scale = 2), FALSE),
    list(c(shape = 0, scale = 2), FALSE),
    list("weibull", FALSE),
    list(numeric(0), FALSE)
  )
  for (case in cases) {
    serial <- case[[1]]
    label <- paste(deparse(serial), collapse = "")
    sim_msg <- error_of(simulate(dat, seed = 1, params = params, serial = serial))
    fit <- NULL
    fit_msg <- error_of(fit <- fit_households(dat, n_iter = 1, serial = serial, quiet = TRUE,
                                              sampler = "classic"))
    expect_identical(sim_msg, fit_msg, info = label)
    if (case[[2]]) {
      expect_true(is.na(fit_msg), info = label)
      # The two read the serial interval into the same daily probabilities.
      expect_identical(
        simulate(dat, seed = 1, params = params, serial = serial)$table,
        simulate(dat, seed = 1, params = params, serial = fit$settings$serial_pmf)$table,
        info = label)
    } else {
      expect_match(fit_msg, "`serial`", fixed = TRUE, info = label)
    }
  }
  expect_identical(
    error_of(simulate(dat, params = params, serial = c(0.9, 0.9, 0.9))),
    "`serial`: the serial-interval probabilities must sum to at most 1; they sum to 2.7.")
})

test_that("whole-number arguments are refused with the value shown, in every function", {
  dat <- test_households(n = 10)
  fit <- quick_fit(dat, n_iter = 20, seed = 1)
  design_sizes <- c("2" = 1)
  cases <- list(
    list(quote(simulate(dat, nsim = -3, params = c(community = 0.01, household = 0.5))),
         "`nsim` must be a whole number of at least 1, not -3."),
    list(quote(simulate(dat, nsim = 1.5, params = c(community = 0.01, household = 0.5))),
         "`nsim` must be a whole number of at least 1, not 1.5."),
    list(quote(simulate(dat, seed = 1.5, params = c(community = 0.01, household = 0.5))),
         "`seed` must be a whole number from -2147483647 to 2147483647, not 1.5."),
    list(quote(fit_households(dat, n_iter = -3)),
         "`n_iter` must be a whole number of at least 1, not -3."),
    list(quote(fit_households(dat, n_iter = "10")),
         "`n_iter` must be a whole number of at least 1, not \"10\"."),
    list(quote(fit_households(dat, n_iter = c(10, 20))),
         paste("`n_iter` must be a whole number of at least 1, not an object of class",
               "\"numeric\" and length 2.")),
    list(quote(fit_households(dat, chains = NA)),
         "`chains` must be a whole number of at least 1, not NA."),
    list(quote(fit_households(dat, seed = 2^31)),
         "`seed` must be a whole number from -2147483647 to 2147483647, not 2147483648."),
    list(quote(attack_rates(fit, follow_up = 2.5)),
         "`follow_up` must be a whole number of at least 1, not 2.5."),
    list(quote(attack_rates(fit, sizes = c(2, 1))),
         paste("`sizes` must be whole numbers of at least 2, not 1 (a household of one has",
               "no contacts).")),
    list(quote(predictive_check(fit, n_draws = 0)),
         "`n_draws` must be a whole number from 1 to 16, not 0."),
    list(quote(predictive_check(fit, n_draws = 5, seed = NaN)),
         "`seed` must be a whole number from -2147483647 to 2147483647, not NaN."),
    list(quote(design_households(-3, design_sizes)),
         "`n` must be a whole number of at least 1, not -3."),
    list(quote(design_households(10, design_sizes, follow_up = 2.5)),
         "`follow_up` must be a whole number from 0 to 1e+06, or one per household, not 2.5."),
    list(quote(design_households(10, design_sizes, follow_up = c(3, 4))),
         paste("`follow_up` must be a whole number from 0 to 1e+06, or one per household,",
               "not an object of class \"numeric\" and length 2.")),
    list(quote(design_households(10, c(2, 2.5))),
         paste("`size_probs` must be whole numbers of at least 1, not 2.5 (unnamed, they are",
               "household sizes to draw from).")),
    list(quote(design_households(10, c("2" = 0.5, "x" = 0.5))),
         paste("`names(size_probs)` must be whole numbers of at least 1, not NA (the names",
               "are household sizes)."))
  )
  for (case in cases) {
    err <- expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                        info = deparse(case[[1]]))
    expect_null(conditionCall(err))
  }
  # Switches show the value too.
  expect_error(fit_households(dat, quiet = 1), "`quiet` must be TRUE or FALSE, not 1.",
               fixed = TRUE)
})

test_that("named values are read alike by simulate() and fit_households()", {
  dat <- test_households(n = 10)
  # The same fault in `params`, `init` and `sigma` gives the same message but
  # for the argument's name (with the serial interval estimated, the three
  # know the same parameter names).
  cases <- list(
    c(0.1, 0.2),
    c(household = 0.1, 0.2),
    c(household = 0.1, household = 0.2),
    c(community = 0.01, household = NaN),
    list(community = 0.01, household = "a"),
    list(community = 0.01, household = 1:2),
    character(0),
    "a"
  )
  for (bad in cases) {
    label <- paste(deparse(bad), collapse = "")
    sim_msg <- error_of(simulate(dat, params = bad))
    init_msg <- error_of(fit_households(dat, n_iter = 1, estimate_serial = TRUE, init = bad,
                                        quiet = TRUE))
    sigma_msg <- error_of(fit_households(dat, n_iter = 1, estimate_serial = TRUE, sigma = bad,
                                         quiet = TRUE))
    expect_false(is.na(sim_msg), info = label)
    expect_identical(sub("`params`", "`init`", sim_msg, fixed = TRUE), init_msg, info = label)
    expect_identical(sub("`params`", "`sigma`", sim_msg, fixed = TRUE), sigma_msg, info = label)
  }
  # Unknown names are named in both (simulate() keeps its own wording).
  expect_error(simulate(dat, params = c(community = 0.01, household = 0.5, beta = 1)),
               "`params` has unknown name `beta`", fixed = TRUE)
  expect_error(fit_households(dat, init = c(beta = 1)),
               "`init` has unknown parameter name(s) beta", fixed = TRUE)
  # A list of single numbers is a named vector.
  a <- simulate(dat, seed = 3, params = list(community = 0.01, household = 0.5))
  b <- simulate(dat, seed = 3, params = c(community = 0.01, household = 0.5))
  expect_identical(a$table, b$table)
})
