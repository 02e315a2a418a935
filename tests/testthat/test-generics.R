# tidy(), glance(), nobs(), fitted() and residuals(); the summary table's
# variable column; printed lines within the width and long tables by their
# head; the warning and the printed line of a fit that has not converged.

gen_dat <- test_households(n = 30, seed = 6, p_day_missing = 0.2)
gen_fit <- blocked_fit(gen_dat, n_iter = 60, chains = 2, seed = 2)

test_that("tidy() gives the summary's estimates by term, with intervals on request", {
  s <- summary(gen_fit)$table
  td <- tidy(gen_fit)
  expect_identical(names(td), c("term", "estimate", "std.error", "ess_bulk", "rhat"))
  expect_identical(td$term, rownames(s))
  expect_equal(td$estimate, s$mean)
  expect_equal(td$std.error, s$sd)
  expect_equal(td$rhat, s$rhat)
  ci <- tidy(gen_fit, conf.int = TRUE, conf.level = 0.8, pars = c("household", "re_sd"))
  expect_identical(names(ci), c("term", "estimate", "std.error", "conf.low", "conf.high",
                                "ess_bulk", "rhat"))
  d <- c(gen_fit$chains[[1]]$draws[, "household"], gen_fit$chains[[2]]$draws[, "household"])
  expect_equal(c(ci$conf.low[1], ci$conf.high[1]), unname(quantile(d, c(0.1, 0.9))))
  for (bad in list(1, 0, NA, c(0.5, 0.9), "0.9")) {
    expect_error(tidy(gen_fit, conf.int = TRUE, conf.level = bad), "`conf.level` must be")
  }
  expect_error(tidy(gen_fit, conf.int = "yes"), "`conf.int`")
  expect_error(tidy(gen_fit, pars = "beta"), "unknown parameter name")
})

test_that("glance() and nobs() describe the whole fit in one row", {
  g <- glance(gen_fit)
  expect_identical(nrow(g), 1L)
  expect_identical(g$nobs, 30L)
  expect_identical(nobs(gen_fit), 30L)
  expect_identical(g$people, as.integer(sum(gen_dat$table[, 2])))
  expect_identical(g$chains, 2L)
  expect_identical(g$n_draws, 96L)
  expect_equal(g$waic, waic(gen_fit)$estimates["waic", "Estimate"])
  s <- summary(gen_fit)$table
  expect_equal(g$max_rhat, max(s$rhat))
  expect_equal(g$min_ess_bulk, min(s$ess_bulk))
  expect_identical(g$converged, g$max_rhat <= 1.01 && g$min_ess_bulk >= 400)
  classic <- quick_fit(gen_dat, n_iter = 20)
  expect_true(is.na(glance(classic)$waic))
  expect_true(is.na(glance(classic)$max_rhat))
})

test_that("fitted() and residuals() stop and say what to use instead", {
  expect_error(fitted(gen_fit), "fitted\\(\\) has no single answer.*attack_rates\\(fit\\)")
  expect_error(residuals(gen_fit), "residuals\\(\\) has no single answer.*predictive_check")
  expect_error(resid(gen_fit), "sources\\(fit\\)")
})

test_that("the summary table names its parameters in a column and its row names", {
  s <- summary(gen_fit)$table
  expect_identical(s$variable, rownames(s))
  expect_identical(s$variable, gen_fit$parameters[gen_fit$moved])
  expect_identical(names(s)[1], "variable")
  none <- blocked_fit(gen_dat, n_iter = 10, fixed = gen_fit$parameters)
  expect_identical(names(summary(none)$table), names(s))
})

test_that("printed lines stay within the width and long tables print their head", {
  long_fit <- blocked_fit(gen_dat, n_iter = 60, seed = 2, random_effects = TRUE,
                          estimate_serial = TRUE, fixed = "size_exponent")
  old <- options(width = 80)
  on.exit(options(old))
  for (width in c(50, 80)) {
    options(width = width)
    outs <- list(capture.output(print(long_fit)), capture.output(print(summary(long_fit))),
                 capture.output(print(gen_fit)), capture.output(print(summary(gen_fit))),
                 capture.output(print(waic(gen_fit))),
                 capture.output(print(compare_fits(a = gen_fit, b = gen_fit))))
    for (out in outs) expect_true(all(nchar(out) <= width), info = paste(out, collapse = "\n"))
  }
  src <- sources(gen_fit)
  expect_gt(nrow(src), 20)
  out <- capture.output(print(src))
  expect_length(out, 22)
  expect_identical(out[22], sprintf("... %d more rows of %d; print(x, n = Inf) or as.data.frame(x) for all.",
                                    nrow(src) - 20L, nrow(src)))
  expect_length(capture.output(print(src, n = Inf)), nrow(src) + 1)
  expect_length(capture.output(print(src, n = 5)), 7)
  expect_error(print(src, n = 0), "`n` must be")
  small <- src[1:3, ]
  expect_length(capture.output(print(small)), 4)
})

test_that("a fit with a fixed n_iter that misses R-hat 1.01 or bulk ESS 400 warns, and print() says so", {
  expect_warning(
    fit <- fit_households(gen_dat, n_iter = 40, chains = 2, seed = 1,
                          serial = c(shape = 2, scale = 4)),
    "^Not converged: .*bulk ESS below 400 for .*household.*larger `n_iter`")
  out <- capture.output(print(fit))
  hit <- grep("^Not converged", out)
  expect_length(hit, 1)
  expect_match(out[hit], "^Not converged: .*bulk ESS < 400 \\([0-9]\\); see summary\\(\\)\\.$")
  # A quiet fit does not warn; its print says it all the same.
  expect_no_warning(quiet <- blocked_fit(gen_dat, n_iter = 40, chains = 2, seed = 1))
  expect_length(grep("^Not converged", capture.output(print(quiet))), 1)
  # The thresholds: the table's values against 1.01 and 400.
  tab <- data.frame(rhat = c(1.0, 1.02, NA), ess_bulk = c(500, 400, 10),
                    row.names = c("a", "b", "c"))
  expect_identical(unconverged(tab), list(rhat = "b", ess = "c"))
  expect_identical(unconverged(tab[1:2, ]), list(rhat = "b"))
  expect_identical(unconverged(tab[1, ]), setNames(list(), character(0)))
  expect_identical(unconverged_text(unconverged(tab)),
                   "Not converged: R-hat above 1.01 for b; bulk ESS below 400 for c.")
  expect_identical(unconverged_text(unconverged(tab), short = TRUE),
                   "Not converged: R-hat > 1.01 (1 estimate), bulk ESS < 400 (1); see summary().")
})
