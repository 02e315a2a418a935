# Serial-interval families (R/serial.R): the registry and its compiled
# twin, the constructors, the one discretisation, fixed and estimated fits,
# and the interval's length in simulate().

draws_of <- function(fit) unclass(domisim:::pooled_draws(fit))[, fit$parameters, drop = FALSE]
serial_with_rule <- function(obj, rule) {
  domisim:::new_serial(obj$family, obj$mean, obj$sd, list(NULL, NULL), rule)
}

family_design <- function(n = 40, seed = 3) {
  design <- design_households(n, c("2" = 0.4, "3" = 0.3, "4" = 0.3), follow_up = 40)
  suppressMessages(simulate(design, seed = seed, params = c(community = 0.004, household = 0.6),
                            serial = si_gamma(mean = 6, sd = 3)))
}

compiled_family <- function(code, rule, a, b, days) {
  .Call(getDLLRegisteredRoutines("domisim")$.Call[["_domisim_serial_family"]],
        code, rule, a, b, days)
}

test_that("every family of the registry has its compiled twin, to the bit", {
  fams <- domisim:::serial_families
  fields <- c("label", "par", "any_sign", "code", "moments", "natural", "cdf", "quantile")
  codes <- vapply(fams, function(f) f$code, integer(1))
  expect_false(anyDuplicated(c(codes, domisim:::weibull_pair_code)) > 0)
  ms <- rbind(c(3, 1), c(11.5, 2.9), c(2.6, 1.5), c(5, 6), c(40, 3))
  for (fam in names(fams)) {
    entry <- fams[[fam]]
    expect_setequal(names(entry), fields)
    for (i in seq_len(nrow(ms))) {
      for (rule in names(domisim:::serial_rules)) {
        info <- paste(fam, ms[i, 1], ms[i, 2], rule)
        got <- compiled_family(entry$code, domisim:::serial_rules[[rule]], ms[i, 1], ms[i, 2],
                               30L)
        natural <- domisim:::serial_natural(fam, ms[i, 1], ms[i, 2])
        expect_identical(got$natural, natural, info = info)
        expect_identical(got$pmf, domisim:::serial_pmf(fam, natural[1], natural[2], 30L, rule),
                         info = info)
      }
    }
  }
  # The Weibull read by shape and scale: its pair as given, serial_density()'s vector.
  w <- compiled_family(domisim:::weibull_pair_code, 0L, 2, 4, 14L)
  expect_identical(w$natural, c(2, 4))
  expect_identical(w$pmf, serial_density(2, 4))
  # Codes past the registry's, and other rules, are refused.
  expect_error(compiled_family(max(codes) + 1L, 0L, 5, 2, 10L), "`code` must be")
  expect_error(compiled_family(0L, 0L, 5, 2, 10L), "`code` must be")
  expect_error(compiled_family(3L, 2L, 5, 2, 10L), "`rule` must be")
  expect_error(compiled_family(3L, 0L, 5, 2, 0L), "`days` must be")
  for (bad in list(NaN, NA_real_, 1e300, -Inf, 2.5)) {
    expect_error(compiled_family(bad, 0L, 5, 2, 10L), "`code` must be")
    expect_error(compiled_family(3L, bad, 5, 2, 10L), "`rule` must be")
    expect_error(compiled_family(3L, 0L, 5, 2, bad), "`days` must be")
  }
  expect_error(domisim:::serial_family("pareto"), "unknown serial-interval family")
})

test_that("each family's classes are the integrals of its density over [d, d + 1)", {
  cases <- list(
    list(obj = si_gamma(mean = 5, sd = 2), dens = function(x) dgamma(x, 6.25, 1.25)),
    list(obj = si_gamma(shape = 2, rate = 0.5), dens = function(x) dgamma(x, 2, 0.5)),
    list(obj = si_lognormal(meanlog = 1.5, sdlog = 0.4), dens = function(x) dlnorm(x, 1.5, 0.4)),
    list(obj = si_weibull(shape = 2, scale = 4), dens = function(x) dweibull(x, 2, 4)),
    list(obj = si_weibull(shape = 0.8, scale = 9), dens = function(x) dweibull(x, 0.8, 9))
  )
  for (case in cases) {
    days <- 25
    expected <- vapply(seq_len(days), function(d) {
      integrate(case$dens, d, d + 1, rel.tol = 1e-12)$value
    }, numeric(1))
    got <- domisim:::serial_pmf(case$obj$family, case$obj$par[[1]], case$obj$par[[2]], days)
    expect_equal(got, expected, tolerance = 1e-9, info = case$obj$family)
    # Mean and sd of the object agree with its density.
    m <- integrate(function(x) x * case$dens(x), 0, Inf, rel.tol = 1e-10)$value
    v <- integrate(function(x) (x - m)^2 * case$dens(x), 0, Inf, rel.tol = 1e-10)$value
    expect_equal(c(case$obj$mean, case$obj$sd), c(m, sqrt(v)), tolerance = 1e-6,
                 info = case$obj$family)
  }
  # The Weibull is serial_density()'s vector bit for bit.
  expect_identical(domisim:::serial_pmf("weibull", 2, 4, 14L), serial_density(2, 4))
  expect_identical(domisim:::serial_pmf("weibull", 1.7, 11, 14L), serial_density(1.7, 11))
})

test_that("a family given by mean and sd has that mean and sd", {
  for (ctor in list(si_weibull, si_gamma, si_lognormal)) {
    for (ms in list(c(3, 1), c(12, 4), c(5, 6))) {
      obj <- ctor(mean = ms[1], sd = ms[2])
      back <- domisim:::serial_moments(obj$family, obj$par[[1]], obj$par[[2]])
      expect_equal(back, ms, tolerance = 1e-9, info = obj$family)
      expect_identical(c(obj$mean, obj$sd), ms)
    }
  }
  expect_equal(unname(si_weibull(mean = 4 * gamma(1.5), sd = 4 * sqrt(1 - gamma(1.5)^2))$par),
               c(2, 4), tolerance = 1e-9)
})

test_that("bad family arguments are refused with the argument named", {
  cases <- list(
    list(quote(si_gamma(5)), "si_gamma(): `sd` must be a positive finite number; got nothing"),
    list(quote(si_gamma(5, -1)), "`sd` must be a positive finite number; got -1"),
    list(quote(si_gamma(mean = 5, sd = 2, shape = 1)), "takes either `mean` and `sd` or `shape`"),
    list(quote(si_weibull()), "takes either `mean` and `sd` or `shape` and `scale`"),
    list(quote(si_lognormal(meanlog = 1, sdlog = 0)), "`sdlog` must be a positive finite"),
    list(quote(si_weibull(mean = "5", sd = 1)), "`mean` must be a positive finite number")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
  }
  dat <- family_design()
  # A fixed family with no mass on the intervals the follow-up holds.
  expect_error(fit_households(dat, n_iter = 20, serial = si_gamma(mean = 500, sd = 1),
                              quiet = TRUE),
               "`serial` gives household transmission no chance in these data: the Gamma with mean 500",
               fixed = TRUE)
  expect_error(fit_households(dat, n_iter = 20, serial = si_gamma(6, 3), estimate_serial = TRUE,
                              sampler = "classic", quiet = TRUE),
               "the classic sampler estimates only a Weibull serial interval", fixed = TRUE)
  bad_priors <- list(list(si_mean = c(mean = -1, sd = 1)), list(si_sd = c(0, 10)),
                     list(si_mean = c(10, 5)))
  for (pr in bad_priors) {
    expect_error(fit_households(dat, n_iter = 20, serial = si_gamma(6, 3),
                                estimate_serial = TRUE, prior = pr, quiet = TRUE),
                 paste0("`prior$", names(pr)), fixed = TRUE)
  }
})

test_that("si_weibull() by shape and scale fits as the Weibull pair does", {
  dat <- family_design()
  a <- fit_households(dat, n_iter = 60, serial = c(shape = 2, scale = 5), seed = 2, quiet = TRUE)
  b <- fit_households(dat, n_iter = 60, serial = si_weibull(shape = 2, scale = 5), seed = 2,
                      quiet = TRUE)
  expect_identical(a$settings$serial_pmf, b$settings$serial_pmf)
  expect_identical(draws_of(a), draws_of(b))
  expect_match(format(b$settings$serial$mean), "^4.43")
  expect_output(print(b), "Serial interval: Weibull with mean 4.43 and sd 2.32 days")
})

test_that("an estimated family held fixed gives the chain of the fixed family", {
  # The sampler forms the interval from si_mean and si_sd itself: held at the
  # start, every draw must equal those of the fit with the interval fixed.
  dat <- family_design()
  for (obj in list(si_gamma(6, 3), si_lognormal(6, 3), si_weibull(6, 3))) {
    fixed_fit <- fit_households(dat, n_iter = 60, serial = obj, seed = 4, quiet = TRUE)
    est <- fit_households(dat, n_iter = 60, serial = obj, estimate_serial = TRUE, seed = 4,
                          quiet = TRUE, fixed = c("si_mean", "si_sd"))
    keep <- c("community", "household", "size_exponent")
    expect_identical(draws_of(est)[, keep], draws_of(fixed_fit)[, keep], info = obj$family)
    expect_identical(unique(draws_of(est)[, "si_mean"]), 6, info = obj$family)
  }
})

test_that("an estimated family moves under its prior, the same at 1 and 2 threads", {
  dat <- family_design()
  run <- function(n) with_threads(n, fit_households(
    dat, n_iter = 150, serial = si_lognormal(5, 2), estimate_serial = TRUE, seed = 9,
    quiet = TRUE, prior = list(si_mean = c(mean = 6, sd = 0.5), si_sd = c(0.5, 20))))
  one <- run(1)
  two <- run(2)
  expect_identical(draws_of(one), draws_of(two))
  d <- draws_of(one)
  expect_gt(length(unique(d[, "si_mean"])), 5)
  expect_true(all(d[, "si_mean"] > 0) && all(d[, "si_sd"] > 0.5 & d[, "si_sd"] < 20))
  expect_identical(one$settings$prior$family[one$settings$prior$parameter == "si_mean"],
                   "normal")
  expect_output(print(one), "Serial interval: Lognormal, estimated: mean")
})

test_that("simulate() takes a family over the days a blocked fit uses, and says so", {
  design <- design_households(30, c("3" = 1), follow_up = 60)
  p <- c(community = 0.001, household = 0.8)
  expect_message(long <- simulate(design, seed = 1, params = p, serial = c(shape = 2, scale = 12)),
                 "`serial` is taken over 31 days: used on days 1 to 31 (whole days): mean",
                 fixed = TRUE)
  # A Weibull whose 99.9% fit in 14 days: no message, and the 14-day vector
  # as before.
  expect_silent(short <- simulate(design, seed = 1, params = p, serial = c(shape = 2, scale = 4)))
  same <- simulate(design, seed = 1, params = p, serial = serial_density(2, 4))
  expect_identical(short$table, same$table)
  cut <- simulate(design, seed = 1, params = p, serial = c(shape = 2, scale = 12),
                  serial_days = 31)
  expect_identical(long$table, cut$table)
  expect_error(simulate(design, seed = 1, params = p, serial = c(0.5, 0.5, 0), serial_days = 5),
               "`serial_days` must be left out", fixed = TRUE)
})

test_that("simulate() takes an estimated family's si_mean and si_sd with the family", {
  design <- design_households(30, c("3" = 1), follow_up = 40)
  p <- c(community = 0.001, household = 0.8)
  a <- simulate(design, seed = 1, params = c(p, si_mean = 5, si_sd = 2),
                serial = si_lognormal(mean = 9, sd = 9))
  b <- simulate(design, seed = 1, params = p, serial = si_lognormal(mean = 5, sd = 2))
  expect_identical(a$table, b$table)
  for (bad in list(list(c(p, si_mean = 5, si_sd = 2), c(shape = 2, scale = 4)),
                   list(c(p, si_mean = 5), si_gamma(5, 2)))) {
    expect_error(simulate(design, seed = 1, params = bad[[1]], serial = bad[[2]]),
                 "`params` with si_mean and si_sd (both) need the family as `serial`",
                 fixed = TRUE)
  }
})

test_that("probabilities summing to less than 1 get a note with the share missing", {
  design <- design_households(10, c("2" = 1), follow_up = 20)
  p <- c(community = 0.01, household = 0.5)
  cases <- list(list(rep(0.05, 10), "sum to 0.5, so 50.0% of"),
                list(serial_density(4.5, 12.6), "so 11."))
  for (case in cases) {
    expect_message(simulate(design, seed = 1, params = p, serial = case[[1]]), case[[2]],
                   fixed = TRUE)
    # (fit_households() gives the same note)
    expect_message(suppressWarnings(
      fit_households(simulate(design, seed = 1, params = p, serial = c(0.6, 0.4, 0)),
                     n_iter = 20, serial = case[[1]], seed = 1)),
                   case[[2]], fixed = TRUE)
  }
  expect_silent(simulate(design, seed = 1, params = p, serial = c(0.6, 0.4, 0)))
})

test_that("a Weibull pair prints its mean and sd too, fixed and estimated", {
  dat <- family_design()
  fixed <- fit_households(dat, n_iter = 60, serial = c(shape = 2, scale = 5), seed = 2,
                          quiet = TRUE)
  expect_output(print_wide(fixed), paste0(
    "beyond day \\d+\\); mean 4.43 and sd 2.32 days\n +used on days 1 to 14 \\(whole days\\): ",
    "mean 4.09 days, 3.9% of its mass below day 1 and less than 0.1% beyond day 14 left out\n",
    "Random"))
  est <- fit_households(dat, n_iter = 60, serial = c(shape = 2, scale = 5), seed = 2,
                        estimate_serial = TRUE, quiet = TRUE)
  d <- as.matrix(as.data.frame(est)[, c("si_shape", "si_scale")])
  m <- signif(mean(d[, 2] * gamma(1 + 1 / d[, 1])), 3)
  expect_output(print_wide(est), sprintf("; mean %s and sd [0-9.]+ days \\(posterior means\\)",
                                    format(m)))
})

test_that("the centred rule's classes are the integrals over [d - 1/2, d + 1/2)", {
  cases <- list(
    list(obj = si_gamma(mean = 2.6, sd = 1.5, discretise = "centred"),
         dens = function(x) dgamma(x, (2.6 / 1.5)^2, 2.6 / 1.5^2)),
    list(obj = si_lognormal(meanlog = 1.5, sdlog = 0.4, discretise = "centred"),
         dens = function(x) dlnorm(x, 1.5, 0.4)),
    list(obj = si_weibull(shape = 2, scale = 4, discretise = "centred"),
         dens = function(x) dweibull(x, 2, 4))
  )
  for (case in cases) {
    fam <- domisim:::serial_family_of(case$obj)
    expect_identical(fam$rule, "centred")
    expected <- vapply(1:20, function(d) {
      integrate(case$dens, d - 0.5, d + 0.5, rel.tol = 1e-12)$value
    }, numeric(1))
    expect_equal(domisim:::serial_pmf_of(fam, 20L), expected, tolerance = 1e-9,
                 info = case$obj$family)
    used <- domisim:::serial_used(fam, domisim:::serial_pmf_of(fam, 20L))
    expect_equal(used[["below"]], integrate(case$dens, 0, 0.5)$value, tolerance = 1e-8)
  }
  # The floor rule shortens the mean by about half a day; rounding keeps it.
  floor_used <- function(obj) {
    fam <- domisim:::serial_family_of(obj)
    domisim:::serial_used(fam, domisim:::serial_pmf_of(fam, 40L))[["mean"]]
  }
  expect_equal(floor_used(si_gamma(11.5, 2.9)), 11.5 - 0.5, tolerance = 0.01)
  expect_equal(floor_used(si_gamma(11.5, 2.9, discretise = "centred")), 11.5, tolerance = 0.002)
  expect_identical(si_gamma(5, 2)$discretise, "floor")
  for (bad in list("round", c("floor", "centred"), NA, 1)) {
    expect_error(si_gamma(5, 2, discretise = bad),
                 "si_gamma(): `discretise` must be \"floor\" or \"centred\"", fixed = TRUE)
  }
})

test_that("a centred family is fitted with the blocked sampler's own centred classes", {
  dat <- family_design()
  for (obj in list(si_gamma(6, 3, discretise = "centred"),
                   si_weibull(6, 3, discretise = "centred"))) {
    fixed_fit <- fit_households(dat, n_iter = 60, serial = obj, seed = 4, quiet = TRUE)
    fam <- domisim:::serial_family_of(obj)
    expect_identical(fixed_fit$settings$serial_pmf,
                     domisim:::serial_pmf_of(fam, fixed_fit$settings$serial_days))
    # Held at its start, the estimated interval is the compiled centred one:
    # the same chain as the fixed interval's, to the bit.
    est <- fit_households(dat, n_iter = 60, serial = obj, estimate_serial = TRUE, seed = 4,
                          quiet = TRUE, fixed = c("si_mean", "si_sd"))
    keep <- c("community", "household", "size_exponent")
    expect_identical(draws_of(est)[, keep], draws_of(fixed_fit)[, keep], info = obj$family)
    floor_fit <- fit_households(dat, n_iter = 60, serial = serial_with_rule(obj, "floor"),
                                seed = 4, quiet = TRUE)
    expect_false(identical(draws_of(floor_fit)[, keep], draws_of(fixed_fit)[, keep]))
  }
  expect_error(fit_households(dat, n_iter = 20, serial = si_weibull(6, 3, discretise = "centred"),
                              estimate_serial = TRUE, sampler = "classic", quiet = TRUE),
               "the classic sampler estimates the serial interval on whole days only",
               fixed = TRUE)
})
