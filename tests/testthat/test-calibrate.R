# calibrate(): truths from the prior, ranks among thinned posterior draws,
# a chi-square test of their uniformity.

calibration_fit <- function() {
  design <- design_households(20, c("2" = 0.5, "3" = 0.5), follow_up = 30)
  sim <- simulate(design, seed = 1, params = c(community = 0.002, household = 0.5))
  fit_households(sim, n_iter = 300, serial = c(shape = 2, scale = 4),
                 fixed = "size_exponent", quiet = TRUE, seed = 1,
                 prior = list(community = c(0.0005, 0.005), household = c(0.1, 1)))
}

test_that("calibration ranks are those of the truths among the thinned draws", {
  set.seed(20)
  fit <- calibration_fit()
  expect_warning(cal <- calibrate(fit, replicates = 6, draws = 19, bins = 4, seed = 3),
                 "6 replicates in 4 bins expect fewer than 3 per bin")
  expect_equal(cal$computed, 6)
  expect_equal(names(cal$ranks), c("replicate", "community", "household"))
  expect_true(all(cal$truths$community >= 0.0005 & cal$truths$community <= 0.005))
  expect_true(all(cal$truths$household >= 0.1 & cal$truths$household <= 1))
  # Replicate 2 by hand from its seeds.
  kinds <- RNGkind()
  on.exit(RNGkind(kinds[1], kinds[2], kinds[3]), add = TRUE)
  set.seed(3, kind = "L'Ecuyer-CMRG", normal.kind = "Inversion", sample.kind = "Rejection")
  stream <- parallel::nextRNGStream(parallel::nextRNGStream(.Random.seed))
  assign(".Random.seed", stream, envir = globalenv())
  s <- sample.int(.Machine$integer.max, 3)
  RNGkind("Mersenne-Twister", "Inversion", "Rejection")
  set.seed(s[3])
  truth <- c(community = runif(1, 0.0005, 0.005), household = runif(1, 0.1, 1))
  expect_equal(unlist(cal$truths[2, -1]), truth)
  sim <- simulate(fit$data, seed = s[1], params = c(truth, size_exponent = 0.5, re_sd = 0),
                  serial = c(shape = 2, scale = 4))
  refit <- fit_households(sim, n_iter = 300, serial = c(shape = 2, scale = 4),
                          fixed = "size_exponent", init = c(size_exponent = 0.5),
                          quiet = TRUE, seed = s[2],
                          prior = list(community = c(0.0005, 0.005), household = c(0.1, 1)))
  d <- refit$chains[[1]]$draws
  keep <- unique(round(seq(nrow(d) / 19, nrow(d), length.out = 19)))
  expect_equal(unlist(cal$ranks[2, -1]),
               c(community = sum(d[keep, "community"] < truth[1]),
                 household = sum(d[keep, "household"] < truth[2])))
  # The uniformity test, by hand: ranks 0..19 in 4 bins of 5.
  counts <- tabulate(cal$ranks$household %/% 5 + 1, 4)
  expect_equal(cal$table$p_value[2], suppressWarnings(chisq.test(counts)$p.value))
  expect_output(print(cal), "calibration")
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  expect_silent(plot(cal))
})

test_that("a fit with a wrong prior is found miscalibrated", {
  set.seed(20)
  fit <- calibration_fit()
  # Truths from household in [0.1, 1], fits allowed [0.1, 0.2] only.
  cal <- calibrate(fit, replicates = 12, draws = 19, bins = 4, seed = 5,
                   fit_args = list(prior = list(community = c(0.0005, 0.005),
                                                household = c(0.1, 0.2))))
  expect_lt(cal$table$p_value[cal$table$parameter == "household"], 0.001)
  expect_match(cal$verdict, "household are not uniform")
  good <- calibrate(fit, replicates = 12, draws = 19, bins = 4, seed = 5)
  expect_match(good$verdict, "No sign of miscalibration")
})

test_that("a calibration resumes from its directory", {
  set.seed(20)
  fit <- calibration_fit()
  dir <- tempfile("calibration")
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  first <- suppressWarnings(calibrate(fit, replicates = 4, draws = 9, bins = 2, seed = 7,
                                      dir = dir))
  file.remove(file.path(dir, "replicate-1-3.rds"))
  again <- suppressWarnings(calibrate(fit, replicates = 4, draws = 9, bins = 2, seed = 7,
                                      dir = dir))
  expect_equal(again$computed, 1)
  expect_identical(again$ranks, first$ranks)
  expect_error(calibrate(fit, replicates = 4, draws = 19, bins = 2, seed = 7, dir = dir),
               "different study")
})

test_that("bad arguments of calibrate() are refused with the argument's name", {
  set.seed(20)
  fit <- calibration_fit()
  cases <- list(
    list(quote(calibrate(1)), "`fit`"),
    list(quote(calibrate(fit, replicates = 1)), "`replicates`"),
    list(quote(calibrate(fit, draws = 0)), "`draws`"),
    list(quote(calibrate(fit, draws = 9, bins = 11)), "`bins`"),
    list(quote(calibrate(fit, fit_args = list(seed = 1))), "`fit_args`"),
    list(quote(calibrate(fit, fit_args = 1)), "`fit_args`"),
    list(quote(calibrate(fit, prior = list(household = c(0.1, Inf)))), "proper"),
    list(quote(calibrate(fit, prior = 3)), "`prior`")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])
  # Too few kept draws: every replicate fails, and says why.
  few <- suppressWarnings(calibrate(fit, replicates = 2, draws = 500, bins = 2, seed = 1))
  expect_equal(nrow(few$failures), 2)
  expect_match(few$failures$error[1], "fewer than the 500")
  expect_match(few$verdict, "Too few")
})

test_that("calibrate() takes every model form of its fit, with no spurious warnings", {
  own <- list(periods = c("community_2", "community_rw_sd"), exposure = "exp_work",
              moments = c("si_mean", "si_sd"))
  form_fits <- model_form_fits()
  for (nm in names(form_fits)) {
    warned <- character(0)
    cal <- withCallingHandlers(
      calibrate(form_fits[[nm]], replicates = 3, draws = 19, bins = 2, seed = 2,
                fit_args = list(n_iter = 150)),
      warning = function(w) {
        warned <<- c(warned, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
    # Only the warning about too few replicates.
    expect_length(warned, 1)
    expect_match(warned, "too few for the test", label = nm)
    expect_identical(nrow(cal$failures), 0L, label = nm)
    expect_equal(cal$computed, 3, label = nm)
    expect_true(all(own[[nm]] %in% cal$table$parameter), label = nm)
    expect_true(all(is.finite(unlist(cal$truths))), label = nm)
    expect_match(cal$verdict, "^Too few fitted replicates \\(3 in 2 bins\\)", label = nm)
  }
  # The truths follow the priors: a half-normal sd and hazards of later periods
  # from a random walk; a serial mean and sd inside their uniform priors.
  cal <- calibrate(form_fits$moments, replicates = 6, draws = 19, bins = 2, seed = 3,
                   fit_args = list(n_iter = 150))
  expect_true(all(cal$truths$si_mean >= 2 & cal$truths$si_mean <= 8))
  expect_true(all(cal$truths$si_sd >= 1 & cal$truths$si_sd <= 4))
  p <- data.frame(parameter = c("community", "community_rw_sd", "community_2", "community_3"),
                  family = c("uniform", "half_normal", "random_walk", "random_walk"),
                  lower = c(0.01, 1e-18, 1e-18, 1e-18), upper = c(0.02, Inf, Inf, Inf),
                  mean = NA_real_, sd = c(NA, 0.5, NA, NA))
  draws <- t(replicate(2000, domisim:::prior_draw(p, c(household = 0.3))))
  expect_true(all(draws[, "community_rw_sd"] > 0))
  expect_lt(abs(stats::sd(draws[, "community_rw_sd"]) - 0.5 * sqrt(1 - 2 / pi)), 0.02)
  steps <- log(draws[, "community_3"] / draws[, "community_2"]) / draws[, "community_rw_sd"]
  expect_lt(abs(stats::sd(steps) - 1), 0.05)
  expect_lt(abs(mean(log(draws[, "community_2"] / draws[, "community"]))), 0.05)
})

test_that("calibrate() warns of too few replicates and notes default wide priors", {
  design <- design_households(20, c("2" = 0.5, "3" = 0.5), follow_up = 30)
  sim <- simulate(design, seed = 1, params = c(community = 0.002, household = 0.5))
  fit <- fit_households(sim, n_iter = 200, serial = c(shape = 2, scale = 4), quiet = TRUE,
                        seed = 1, fixed = "size_exponent", prior = list(household = c(0.1, 1)))
  expect_warning(cal <- calibrate(fit, replicates = 2, draws = 9, bins = 2, seed = 1),
                 "use at least 6 replicates")
  expect_no_match(cal$verdict, "No sign")
  out <- capture.output(print(cal))
  expect_match(paste(out, collapse = " "),
               "Note: community drawn from its default uniform prior \\(community up to 9.99\\)")
  expect_no_match(paste(out, collapse = " "), "household drawn")
})
