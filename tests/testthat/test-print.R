# One small fit with one chain and one with two chains, shared by the tests.
dat <- test_households(n = 40)
fit1 <- quick_fit(dat, n_iter = 40, seed = 1, fixed = "size_exponent")
fit2 <- quick_fit(dat, n_iter = 40, seed = 2, chains = 2)
estimated1 <- c("community", "household", "inf_vaccinatedTRUE", "sus_age_groupchild",
                "sus_age_groupelderly", "sus_vaccinatedTRUE")

test_that("print shows the settings and the estimates and returns the fit", {
  out <- capture.output(res <- print(fit1))
  expect_identical(res, fit1)
  expect_match(out, "40 households", all = FALSE, fixed = TRUE)
  expect_match(out, "1 x 40 iterations (burn-in 8, thin 1): 32 draws kept", all = FALSE,
               fixed = TRUE)
  expect_match(out, "Fixed: size_exponent = 0.5", all = FALSE, fixed = TRUE)
  expect_true(any(startsWith(out, "household ")))
  expect_false(any(startsWith(out, "re_sd ")))
})

test_that("summary has one row per estimated parameter and the diagnostics", {
  s <- summary(fit1)
  expect_s3_class(s, "summary.domisim_fit")
  expect_identical(rownames(s$table), estimated1)
  expect_identical(names(s$table), c("variable", "mean", "sd", "2.5%", "50%", "97.5%", "ess_bulk",
                                     "rhat"))
  d <- fit1$chains[[1]]$draws[, estimated1]
  expect_equal(s$table$mean, unname(colMeans(d)))
  expect_equal(s$table$sd, unname(apply(d, 2, sd)))
  expect_equal(s$table$`97.5%`, unname(apply(d, 2, quantile, 0.975)))
  expect_equal(s$table$ess_bulk[1], posterior::ess_bulk(d[, 1]))
  # R-hat needs several chains
  expect_true(all(is.na(s$table$rhat)))
  expect_match(s$notes, "R-hat .* one chain", all = FALSE)
  expect_identical(dim(s$acceptance), c(6L, 1L))
  expect_identical(dim(s$sigma), c(6L, 1L))
  expect_identical(s$fixed, c(size_exponent = 0.5))
  expect_identical(dim(s$aug_acceptance), c(as.integer(max(dat$table[, 2])), 1L))

  s2 <- summary(fit2)
  expect_true(all(is.finite(s2$table$rhat)))
  expect_equal(s2$table["household", "rhat"],
               posterior::rhat(sapply(fit2$chains, function(ch) ch$draws[, "household"])))
  expect_false(any(grepl("one chain", s2$notes)))
  expect_identical(colnames(s2$acceptance), c("chain_1", "chain_2"))

  out <- capture.output(res <- print(s))
  expect_identical(res, s)
  expect_match(out, "ess_bulk", all = FALSE)
  expect_match(out, "R-hat", all = FALSE)
})

test_that("coef gives posterior means or medians of the model parameters", {
  cf <- coef(fit1)
  expect_identical(names(cf), c("community", "household", "size_exponent", estimated1[-(1:2)]))
  expect_equal(cf[["household"]], mean(fit1$chains[[1]]$draws[, "household"]))
  expect_identical(cf[["size_exponent"]], 0.5)
  med <- coef(fit2, type = "median")
  pooled <- c(fit2$chains[[1]]$draws[, "community"], fit2$chains[[2]]$draws[, "community"])
  expect_equal(med[["community"]], median(pooled))
  expect_error(coef(fit1, type = "mode"))
  re <- quick_fit(dat, n_iter = 10, random_effects = TRUE)
  expect_identical(names(coef(re))[1], "re_sd")
})

test_that("plot draws traces and densities on any device", {
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(fit2), fit2)
  expect_identical(plot(fit1, pars = c("household", "size_exponent")), fit1)
  expect_error(plot(fit1, pars = "beta"), "unknown parameter name")
})

test_that("conversions to coda and posterior keep chains, draws and names", {
  skip_if_not_installed("coda")
  ml <- coda::as.mcmc.list(fit2)
  expect_s3_class(ml, "mcmc.list")
  expect_identical(coda::nchain(ml), 2L)
  expect_identical(coda::niter(ml), 32L)
  expect_identical(coda::varnames(ml), fit2$parameters[fit2$moved])
  expect_identical(coda::mcpar(ml[[1]]), c(9, 40, 1))
  m1 <- coda::as.mcmc(fit1)
  expect_s3_class(m1, "mcmc")
  expect_identical(dim(m1), c(32L, 6L))
  expect_error(coda::as.mcmc(fit2), "use as.mcmc.list")

  df <- as_draws_df(fit2)
  expect_s3_class(df, "draws_df")
  expect_identical(posterior::nchains(df), 2L)
  expect_identical(posterior::ndraws(df), 64L)
  expect_identical(posterior::variables(df), fit2$parameters[fit2$moved])
  expect_equal(df$household[df$.chain == 2], unname(fit2$chains[[2]]$draws[, "household"]))
  expect_identical(posterior::variables(as_draws_df(fit1, pars = "re_sd")), "re_sd")

  plain <- as.data.frame(fit2, pars = c("household", "community"))
  expect_identical(names(plain), c(".chain", ".iteration", "household", "community"))
  expect_identical(nrow(plain), 64L)
  expect_identical(plain$.iteration[1:2], 9:10)
})

test_that("print and summary mark the default serial interval, also of a quiet fit", {
  given <- blocked_fit(dat, n_iter = 20, serial = c(shape = 2, scale = 4))
  expect_false(given$settings$serial_default)
  expect_false(any(grepl("default", capture.output(print(given)))))
  quiet_default <- blocked_fit(dat, n_iter = 20, serial = NULL)
  estimated <- blocked_fit(dat, n_iter = 20, serial = NULL, estimate_serial = TRUE)
  expect_true(quiet_default$settings$serial_default)
  # fit1: the classic sampler, quiet, without `serial`.
  for (out in list(capture.output(print(quiet_default)),
                   capture.output(print(summary(quiet_default))),
                   capture.output(print(fit1)))) {
    expect_match(out, "^Serial interval: Weibull with shape 2 and scale 4 \\(the default\\), fixed",
                 all = FALSE)
  }
  expect_match(capture.output(print(estimated)),
               "^Serial interval: Weibull, estimated \\(started at the default shape 2, scale 4\\)",
               all = FALSE)
})

test_that("the summary names only the moves of the blocked sampler that ran", {
  cases <- list(
    list(random_effects = FALSE, caption = "acceptance rate of the block move$"),
    list(random_effects = TRUE,
         caption = "acceptance rates of the block, scale and random-effect moves$")
  )
  for (case in cases) {
    fit <- blocked_fit(dat, n_iter = 20, random_effects = case$random_effects)
    out <- printed_wide(summary(fit))
    expect_match(out, paste0("^Sampler, per chain: ", case$caption), all = FALSE)
    if (!case$random_effects) expect_false(any(grepl("scale move|random-effect", out)))
  }
})

test_that("traces of long chains are thinned to trace_points draws per chain", {
  long <- blocked_fit(dat, n_iter = 2600, burnin = 100, chains = 2)
  # The points of every line drawn (traces and densities), from the display list.
  drawn <- function(...) {
    pdf(NULL)
    on.exit(dev.off())
    dev.control("enable")
    plot(long, pars = "household", ...)
    calls <- recordPlot()[[1]]
    xy <- Filter(function(el) identical(el[[2]][[1]]$name, "C_plotXY") &&
                   identical(el[[2]][[3]], "l"), calls)
    lapply(xy, function(el) el[[2]][[2]]$x)
  }
  lines <- drawn()
  traces <- Filter(function(x) all(x %in% long$chains[[1]]$iterations), lines)
  expect_length(traces, 2)
  for (x in traces) {
    expect_length(x, 1000)
    expect_equal(range(x), range(long$chains[[1]]$iterations))
  }
  expect_true(all(lengths(lines) <= 1000))
  few <- Filter(function(x) all(x %in% long$chains[[1]]$iterations), drawn(trace_points = 50))
  expect_identical(lengths(few), c(50L, 50L))
  expect_error(plot(long, trace_points = 1), "`trace_points` must be a whole number")
})

test_that("a fit of one kept draw says so in the singular", {
  dat <- test_households(n = 10)
  one <- blocked_fit(dat, n_iter = 5, burnin = 4)
  expect_identical(nrow(one$chains[[1]]$draws), 1L)
  expect_output(print(one), "\\): 1 draw kept\n")
  expect_output(print(summary(one)), "\\): 1 draw kept\n")
  expect_output(print(blocked_fit(dat, n_iter = 6, burnin = 4)), "\\): 2 draws kept\n")
})
