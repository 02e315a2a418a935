# log_lik(), loo() and compare_fits() by PSIS-LOO: the households' contact
# log-likelihoods the blocked chain keeps at its kept draws, against the
# trace, an independent evaluation and WAIC's running sums.

loo_dat <- test_households(n = 40, seed = 8)
loo_fit <- blocked_fit(loo_dat, n_iter = 150, chains = 2, seed = 3)

test_that("log_lik() holds every household's term of every kept draw, summing to the trace", {
  ll <- log_lik(loo_fit)
  expect_identical(dim(ll), c(240L, 40L))
  expect_identical(colnames(ll), as.character(loo_dat$households$household))
  expect_identical(attr(ll, "chain"), rep(1:2, each = 120))
  expect_equal(unname(ll), unname(pointwise_loglik(loo_fit)), tolerance = 1e-10,
               ignore_attr = TRUE)
  trace <- unlist(lapply(loo_fit$chains, function(ch) ch$loglik[-1, "contacts"]))
  expect_equal(rowSums(ll), unname(trace), tolerance = 1e-12)

  two <- with_threads(1, blocked_fit(loo_dat, n_iter = 150, chains = 2, seed = 3))
  expect_identical(log_lik(two), ll)

  arr <- log_lik(loo_fit, merge_chains = FALSE)
  expect_identical(dim(arr), c(120L, 2L, 40L))
  expect_identical(arr[, 2, ], unname(ll[121:240, ]), ignore_attr = TRUE)
  expect_error(log_lik(loo_fit, merge_chains = NA), "`merge_chains`")
})

test_that("with imputed days, levels and random effects the terms are of the completed data", {
  dat <- test_households(n = 30, seed = 5, p_day_missing = 0.3, p_cov_missing = 0.2)
  fit <- blocked_fit(dat, n_iter = 60, random_effects = TRUE, seed = 2)
  ll <- log_lik(fit)
  expect_identical(dim(ll), c(48L, 30L))
  expect_equal(rowSums(ll), unname(fit$chains[[1]]$loglik[-1, "contacts"]), tolerance = 1e-12)
  # The last kept draw's terms are the likelihood of the table the chain
  # completed last, at the last draw.
  last <- fit$chains[[1]]
  p <- last$draws[nrow(last$draws), ]
  direct <- loglik(last$final_table, fit$settings$serial_pmf, unname(p[1:8]), dat$n_inf,
                   dat$n_sus, 1L, 5L, dat$block_width)
  expect_equal(unname(ll[48, ]), rowSums(direct[[1]]), tolerance = 1e-10)
})

test_that("a chain that chooses its run length keeps the terms of all its kept draws", {
  fit <- blocked_fit(loo_dat, n_iter = NULL, burnin = NULL, chains = 2, target_ess = 50,
                     max_iter = 3000)
  for (ch in fit$chains) {
    expect_identical(nrow(ch$log_lik), nrow(ch$draws))
    expect_equal(unname(rowSums(ch$log_lik)), unname(ch$loglik[-1, "contacts"]), tolerance = 1e-12)
  }
})

test_that("WAIC from the pointwise terms agrees with waic()'s running sums", {
  w <- waic(loo_fit)
  ref <- suppressWarnings(loo::waic(log_lik(loo_fit)))
  expect_equal(unname(w$estimates), unname(ref$estimates), tolerance = 1e-9)
  expect_equal(w$pointwise$elpd_waic, unname(ref$pointwise[, "elpd_waic"]), tolerance = 1e-9)
})

test_that("loo() is loo's PSIS-LOO of the households with the chains' relative efficiency", {
  res <- suppressWarnings(loo(loo_fit))
  expect_s3_class(res, c("domisim_loo", "psis_loo", "loo"))
  ll <- log_lik(loo_fit)
  r_eff <- loo::relative_eff(exp(ll), chain_id = attr(ll, "chain"))
  ref <- suppressWarnings(loo::loo(unname(ll), r_eff = r_eff))
  expect_equal(res$estimates, ref$estimates)
  expect_equal(res$diagnostics$pareto_k, ref$diagnostics$pareto_k)
  expect_identical(res$household, colnames(ll))
  expect_s3_class(loo_compare(res, res), "compare.loo")

  # The note names the households with k above 0.7.
  res$diagnostics$pareto_k[c(3, 7)] <- c(0.9, 1.2)
  out <- capture.output(print(res))
  ids <- colnames(ll)[c(3, 7)]
  expect_match(out, sprintf("^2 households with Pareto k above 0.7 \\(%s, %s\\)", ids[1], ids[2]),
               all = FALSE)
  expect_true(all(nchar(out) <= getOption("width")))
  res$diagnostics$pareto_k[] <- 0.1
  expect_false(any(grepl("above 0.7", capture.output(print(res)))))
})

test_that("a classic fit with nothing imputed has its terms from its draws", {
  classic <- quick_fit(loo_dat, n_iter = 30, chains = 2, burnin = 10)
  ll <- log_lik(classic)
  expect_identical(dim(ll), c(40L, 40L))
  expect_equal(unname(ll), unname(pointwise_loglik(classic)), tolerance = 1e-10,
               ignore_attr = TRUE)
  trace <- unlist(lapply(classic$chains, function(ch) ch$loglik[-1, "contacts"]))
  expect_equal(rowSums(ll), unname(trace), tolerance = 1e-9)
  expect_s3_class(suppressWarnings(loo(classic)), "psis_loo")
})

test_that("fits without the terms say why and what keeps them", {
  classic <- quick_fit(test_households(n = 20, p_day_missing = 0.3), n_iter = 10)
  expect_error(log_lik(classic), "classic sampler does not keep them, and this fit imputes")
  expect_error(loo(classic), "classic sampler does not keep them")
  expect_error(compare_fits(classic, classic), "`classic`: .*classic sampler")
  old <- readRDS(test_path("fixtures", "old-fits.rds"))$fits$blocked
  expect_error(log_lik(old), "made by an earlier version of the package.*refit it")
  expect_equal(waic(old)$n_draws, 40)
  one <- blocked_fit(loo_dat, n_iter = 2, burnin = 1)
  expect_error(loo(one), "at least 2 kept draws; this fit kept 1")
})

test_that("terms too large are refused with a `thin` remedy, or not kept by a chosen run length", {
  fixed <- list(n_iter = 2e6, burnin = 0, thin = 1, chains = 4, until = NULL)
  expect_error(check_log_lik_size(1e5, fixed), paste0(
    "households' log-likelihoods .*2,000,000 kept draws x 100,000 households x 4 chains",
    ".*larger `thin` \\(`thin = [0-9]+`"))
  expect_true(keeps_log_lik(1e5, fixed))
  until <- modifyList(fixed, list(until = list(target_ess = 400)))
  expect_silent(check_log_lik_size(1e5, until))
  expect_false(keeps_log_lik(1e5, until))
  expect_true(keeps_log_lik(10, until))
  # The remedy's `thin` brings the terms within the limit.
  msg <- tryCatch(check_log_lik_size(1e5, fixed), error = conditionMessage)
  thin <- as.numeric(sub(".*`thin = ([0-9]+)`.*", "\\1", msg))
  expect_silent(check_log_lik_size(1e5, modifyList(fixed, list(thin = thin))))
})

# The same people in another row order and with other covariates.
pairing_people <- households[households$household <= 60, ]
pairing_data <- function(people, infectivity = ~ age_group) {
  household_data(people, household, member = member, infected = infected, day = day,
                 start = start, end = end, infectivity = infectivity,
                 susceptibility = ~ vaccinated)
}

test_that("compare_fits() ranks by PSIS-LOO through loo_compare(), pairing households by id", {
  base <- blocked_fit(pairing_data(pairing_people), n_iter = 80, seed = 2)
  other <- blocked_fit(pairing_data(pairing_people[rev(seq_len(nrow(pairing_people))), ],
                                    infectivity = ~ 1), n_iter = 80, seed = 3)
  expect_no_warning(cmp <- compare_fits(base = base, other = other))
  expect_identical(names(cmp), c("elpd_diff", "se_diff", "looic", "se_looic", "p_loo",
                                 "k_high", "loglik"))
  ids <- colnames(log_lik(base))
  l_base <- suppressWarnings(loo(base))
  l_other <- suppressWarnings(fit_loo(log_lik(other)[, ids], attr(log_lik(other), "chain")))
  ref <- loo_compare(list(base = l_base, other = l_other))
  expect_identical(rownames(cmp), rownames(ref))
  expect_equal(cmp$elpd_diff, unname(ref[, "elpd_diff"]))
  expect_equal(cmp$se_diff, unname(ref[, "se_diff"]))
  expect_equal(cmp$looic[rownames(cmp) == "base"], l_base$estimates["looic", "Estimate"])
  expect_identical(cmp$k_high[rownames(cmp) == "base"],
                   sum(l_base$diagnostics$pareto_k > 0.7))
  out <- capture.output(print(cmp))
  expect_true(all(nchar(out) <= getOption("width")))
  expect_error(compare_fits(base, other, criterion = "aic"), "`criterion`")
  expect_error(compare_fits(base, other, max_draws = 1), "`max_draws`")
})

test_that("compare_fits() reads at most max_draws draws, spread over the chains", {
  cmp <- compare_fits(a = loo_fit, b = loo_fit, max_draws = 100)
  ll <- log_lik(loo_fit)
  keep <- spread_draws(attr(ll, "chain"), 100)
  expect_length(keep, 100)
  ref <- suppressWarnings(fit_loo(ll[keep, ], attr(ll, "chain")[keep]))
  expect_equal(cmp$looic, rep(ref$estimates["looic", "Estimate"], 2))
  expect_identical(cmp$elpd_diff, c(0, 0))
})

test_that("compare_fits() names fits by their names, expressions, or their place", {
  fits <- list(loo_fit, loo_fit)
  cmp <- do.call(compare_fits, c(fits, criterion = "waic"))
  expect_identical(rownames(cmp), c("fit 1", "fit 2"))
  cmp <- do.call(compare_fits, c(list(a = loo_fit, loo_fit), criterion = "waic"))
  expect_identical(rownames(cmp), c("a", "fit 2"))
  expect_identical(rownames(compare_fits(loo_fit, b = loo_fit, criterion = "waic")),
                   c("loo_fit", "b"))
})
