# The serial-interval vector and the prior log-density.

# Weibull distribution function written out, independent of R's pweibull.
weibull_cdf <- function(t, shape, scale) 1 - exp(-(t / scale)^shape)

test_that("the serial interval of shape 1, scale 1 is the discretised exponential", {
  pmf <- serial_density(1, 1)
  expect_type(pmf, "double")
  expect_null(attributes(pmf))
  expect_length(pmf, 14)
  expect_equal(pmf[1], exp(-1) - exp(-2), tolerance = 1e-14)
  expect_equal(pmf[1], 0.2325442, tolerance = 1e-6)
  expect_equal(pmf[14], exp(-14) - exp(-15), tolerance = 1e-10)
  expect_equal(pmf[14], 5.256264e-07, tolerance = 1e-6)
  expect_equal(sum(pmf), exp(-1) - exp(-15), tolerance = 1e-14)
  expect_equal(sum(pmf), 0.3678791, tolerance = 1e-7)
})

test_that("the serial interval of shape 2, scale 5 has the tabulated values", {
  pmf <- serial_density(2, 5)
  expected <- c(0.108646, 0.154467, 0.170384, 0.159413, 0.130952, 0.096069, 0.063554,
                0.038141, 0.020848, 0.010409, 0.004756, 0.001992, 0.000766, 0.000270)
  expect_lt(max(abs(pmf - expected)), 5e-7)
  expect_equal(sum(pmf), 0.960666, tolerance = 1e-6)
})

test_that("element k is F(k + 2) - F(k + 1) for any Weibull", {
  cases <- rbind(c(1, 1), c(2, 5), c(0.5, 3), c(3.7, 2.2), c(10, 20), c(1, 1e-3), c(0.1, 100))
  for (i in seq_len(nrow(cases))) {
    shape <- cases[i, 1]
    scale <- cases[i, 2]
    expected <- weibull_cdf(2:15, shape, scale) - weibull_cdf(1:14, shape, scale)
    expect_equal(serial_density(shape, scale), expected, tolerance = 1e-12)
  }
})

test_that("impossible Weibull parameters give 14 NaN or NA without a warning", {
  cases <- list(
    list(0, 5, NaN), list(-1, 5, NaN), list(2, 0, NaN), list(2, -3, NaN),
    list(NaN, 5, NaN), list(2, NaN, NaN), list(NA, 5, NA_real_), list(2, NA, NA_real_)
  )
  for (case in cases) {
    expect_no_warning(pmf <- serial_density(case[[1]], case[[2]]))
    expect_length(pmf, 14)
    expect_true(all(is.na(pmf)))
    if (is.nan(case[[3]])) expect_true(all(is.nan(pmf)))
  }
})

# Log-densities of the prior's pieces inside their supports.
lu_sd <- -log(5 - 0.009)
lu_rate <- -log(9.99 - 1e-18)
lu_shape <- -log(10 - 0.1)
lu_scale <- -log(20 - 0.1)
ln_coef <- function(x) -log(3) - 0.5 * log(2 * pi) - x^2 / 18

test_that("the prior adds the log-densities of the parameters", {
  cases <- list(
    list(c(1, 0.5, 0.5, 0.5), 0, lu_sd + 2 * lu_rate, -6.210805),
    list(c(1, 0.5, 0.5, 0.5, 0), 0, lu_sd + 2 * lu_rate + ln_coef(0), -8.228356),
    list(c(1, 0.5, 0.5, 0.5, 1, 5), 1, lu_sd + 2 * lu_rate + lu_shape + lu_scale, -11.494060),
    list(c(1, 0.5, 0.5, 0.5, 1, 5), 0, lu_sd + 2 * lu_rate + ln_coef(1) + ln_coef(5), NA),
    list(c(1, 0.5, 0.5, 0.5, -2, 0.3, 1, 5), 1,
         lu_sd + 2 * lu_rate + ln_coef(-2) + ln_coef(0.3) + lu_shape + lu_scale, NA),
    # Ends of the uniform supports are inside.
    list(c(0.009, 1e-18, 9.99, 0), 0, lu_sd + 2 * lu_rate, NA),
    list(c(5, 9.99, 1e-18, 1), 0, lu_sd + 2 * lu_rate, NA),
    list(c(1, 0.5, 0.5, 0.5, 0.1, 20), 1, lu_sd + 2 * lu_rate + lu_shape + lu_scale, NA),
    list(c(1, 0.5, 0.5, 0.5, 10, 0.1), 1, lu_sd + 2 * lu_rate + lu_shape + lu_scale, NA),
    # A large coefficient is not floored.
    list(c(1, 0.5, 0.5, 0.5, 100), 0, lu_sd + 2 * lu_rate + ln_coef(100), NA),
    # est_serial with 5 elements: the serial pair replaces element 3's prior.
    list(c(1, 0.5, 0.5, 5, 15), 1, lu_sd + 2 * lu_rate + lu_shape + lu_scale, NA),
    # ... and with 4 elements it replaces elements 2 and 3.
    list(c(1, 0.5, 5, 15), 1, lu_sd + lu_rate + lu_shape + lu_scale, NA)
  )
  for (case in cases) {
    res <- prior_loglik(case[[1]], case[[2]])
    expect_type(res, "double")
    expect_null(attributes(res))
    expect_length(res, 1)
    expect_equal(res, case[[3]], tolerance = 1e-13)
    if (!is.na(case[[4]])) expect_equal(res, case[[4]], tolerance = 1e-6)
  }
  expect_equal(prior_loglik(c(1, 0.5, 0.5, 0.5, 100), 0) - prior_loglik(c(1, 0.5, 0.5, 0.5), 0),
               -557.57, tolerance = 1e-5)
})

test_that("a parameter outside its support gives exactly -9999999", {
  outside <- list(
    list(c(0, 0.5, 0.5, 0.5), 0), list(c(0.0089, 0.5, 0.5, 0.5), 0),
    list(c(5.01, 0.5, 0.5, 0.5), 0), list(c(1, 0, 0.5, 0.5), 0),
    list(c(1, 0.5, 0, 0.5), 0), list(c(1, 10, 0.5, 0.5), 0), list(c(1, 0.5, 9.991, 0.5), 0),
    list(c(1, 0.5, 0.5, -0.01), 0), list(c(1, 0.5, 0.5, 1.01), 0),
    list(c(1, 0.5, 0.5, 0.5, 0.09, 5), 1), list(c(1, 0.5, 0.5, 0.5, 10.1, 5), 1),
    list(c(1, 0.5, 0.5, 0.5, 1, 0.09), 1), list(c(1, 0.5, 0.5, 0.5, 1, 20.1), 1),
    list(c(1, 0.5, 0.5, 0.5, -Inf), 0), list(c(1, 0.5, 0.5, 0.5, 1, Inf), 1),
    # The sum falls below the floor through a normal term alone.
    list(c(1, 0.5, 0.5, 0.5, 1e5), 0)
  )
  for (case in outside) {
    expect_no_warning(res <- prior_loglik(case[[1]], case[[2]]))
    expect_identical(res, -9999999)
  }
})

test_that("NaN and NA parameters give NaN and NA, not the floor, without warnings", {
  cases <- list(
    list(c(NaN, 0.5, 0.5, 0.5), 0), list(c(1, 0.5, 0.5, NaN), 0),
    list(c(1, 0.5, 0.5, 0.5, NaN), 0), list(c(1, 0.5, 0.5, 0.5, 1, NaN), 1),
    list(c(1, NA, 0.5, 0.5), 0), list(c(1, 0.5, 0.5, 0.5, NA), 0),
    # Not a number wins over a term outside the support.
    list(c(0, 0.5, 0.5, 0.5, NaN), 0)
  )
  for (case in cases) {
    expect_no_warning(res <- prior_loglik(case[[1]], case[[2]]))
    expect_true(is.na(res))
    expect_length(res, 1)
  }
  expect_true(is.nan(prior_loglik(c(NaN, 0.5, 0.5, 0.5), 0)))
})

test_that("a parameter vector shorter than 4 fails at the first missing index", {
  # Elements are read in the order 0, 2, 1, 3.
  cases <- list(list(3, 3, 3), list(2, 2, 2), list(1, 2, 1), list(0, 0, 0))
  for (case in cases) {
    para <- c(1, 0.5, 0.5)[seq_len(case[[1]])]
    for (est in c(0L, 1L)) {
      expect_error(prior_loglik(para, est),
                   sprintf("Index out of bounds: [index=%d; extent=%d].", case[[2]], case[[3]]),
                   fixed = TRUE)
    }
  }
})

test_that("the R table of prior supports agrees with the compiled prior", {
  supports <- domisim:::prior_supports
  # Every parameter other than a coefficient has a row.
  dat <- test_households(n = 10)
  pars <- domisim:::parameter_names(dat, estimate_serial = TRUE)
  expect_setequal(supports$parameter, pars[!grepl("^(inf|sus)_", pars)])
  # A vector inside every support, with the serial interval estimated: the
  # coefficients (normal prior) between the size exponent and si_shape.
  inside <- c(re_sd = 1, community = 0.5, household = 0.5, size_exponent = 0.5, inf_x = 0,
              si_shape = 2, si_scale = 4)
  for (i in seq_len(nrow(supports))) {
    name <- supports$parameter[i]
    lo <- supports$lower[i]
    hi <- supports$upper[i]
    step <- 1e-9 * max(1, abs(hi))
    values <- c(lo, (lo + hi) / 2, hi, lo - step, hi + step)
    within <- c(TRUE, TRUE, TRUE, FALSE, FALSE)
    for (v in seq_along(values)) {
      para <- inside
      para[[name]] <- values[v]
      label <- sprintf("%s = %s", name, format(values[v], digits = 17))
      lp <- prior_loglik(unname(para), 1L)
      if (within[v]) {
        expect_true(is.finite(lp) && lp > -9999999, info = label)
        expect_silent(domisim:::check_support(para, "`init`"))
      } else {
        expect_identical(lp, -9999999, info = label)
        expect_error(domisim:::check_support(para, "`init`"),
                     paste0(name, " must lie in"), fixed = TRUE, info = label)
      }
    }
  }
  # Coefficients: any finite value is inside.
  for (v in c(-50, 0, 50)) {
    para <- inside
    para[["inf_x"]] <- v
    expect_gt(prior_loglik(unname(para), 1L), -9999999)
  }
})
