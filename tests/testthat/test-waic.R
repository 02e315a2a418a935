# waic(), compare_fits() and the log-likelihood shown by print() and
# summary(): the per-household accumulators of the blocked sampler, pooled
# over chains, against WAIC computed from every kept draw's household
# log-likelihoods.

waic_dat <- test_households(n = 40, seed = 8)
waic_fit <- blocked_fit(waic_dat, n_iter = 150, chains = 2, seed = 3)

test_that("WAIC pooled over chains equals WAIC from every draw's log-likelihoods", {
  ll <- pointwise_loglik(waic_fit)
  expect_identical(dim(ll), c(240L, 40L))
  S <- nrow(ll)
  lppd <- apply(ll, 2, function(v) max(v) + log(mean(exp(v - max(v)))))
  p_waic <- apply(ll, 2, var)
  elpd <- lppd - p_waic
  w <- waic(waic_fit)
  expect_s3_class(w, "domisim_waic")
  expect_equal(w$pointwise$lppd, unname(lppd), tolerance = 1e-9)
  expect_equal(w$pointwise$p_waic, unname(p_waic), tolerance = 1e-9)
  expect_equal(w$pointwise$household, waic_dat$households$household)
  expect_equal(w$estimates["waic", "Estimate"], -2 * sum(elpd), tolerance = 1e-9)
  expect_equal(w$estimates["waic", "SE"], 2 * sqrt(40 * var(elpd)), tolerance = 1e-9)
  expect_equal(w$estimates["p_waic", "Estimate"], sum(p_waic), tolerance = 1e-9)
  expect_identical(w$n_draws, 240)
  if (requireNamespace("loo", quietly = TRUE)) {
    ref <- suppressWarnings(loo::waic(ll))
    expect_equal(unname(w$estimates), unname(ref$estimates), tolerance = 1e-9)
  }
  # The log-likelihood shown: the posterior mean over the kept draws.
  expect_equal(summary(waic_fit)$loglik, mean(rowSums(ll)), tolerance = 1e-9)
})

test_that("print and summary show the log-likelihood and WAIC, or say why not", {
  out <- capture.output(print(waic_fit))
  w <- waic(waic_fit)
  expect_match(out, "^Sampler: +blocked", all = FALSE)
  expect_match(out, sprintf("WAIC: +%s \\(SE %s\\)",
                            format(round(w$estimates["waic", 1], 1), nsmall = 1),
                            format(round(w$estimates["waic", 2], 1), nsmall = 1)),
               all = FALSE)
  expect_match(out, "^Log-likelihood: +-[0-9.]+ \\(posterior mean", all = FALSE)
  s <- summary(waic_fit)
  expect_identical(s$waic, w)
  expect_match(capture.output(print(s)), "WAIC: ", all = FALSE)
  expect_match(capture.output(print(w)), "WAIC of 40 households over 240 posterior draws",
               all = FALSE)

  classic <- quick_fit(waic_dat, n_iter = 20)
  out <- capture.output(print(classic))
  expect_match(out, "^Sampler: +classic", all = FALSE)
  expect_match(out, "WAIC: +not available with the classic sampler", all = FALSE)
  expect_match(out, "^Log-likelihood: +-[0-9.]+", all = FALSE)
  expect_null(summary(classic)$waic)
  expect_error(waic(classic), "blocked sampler.*sampler = \"blocked\"")
})

test_that("compare_fits() ranks two serial intervals and refuses what it cannot compare", {
  # Data simulated with a long serial interval: a fit with it beats a fit
  # with a short one.
  set.seed(1)
  design <- design_households(150, c("3" = 0.5, "4" = 0.5), follow_up = 30)
  sim <- simulate(design, seed = 2, params = c(community = 0.001, household = 1.5),
                  serial = c(shape = 4, scale = 9))
  init <- c(community = 0.001, household = 1.5, size_exponent = 0)
  long <- blocked_fit(sim, n_iter = 20, serial = c(shape = 4, scale = 9), serial_days = 20,
                      init = init, fixed = names(init))
  short <- blocked_fit(sim, n_iter = 20, serial = c(shape = 2, scale = 2), init = init,
                       fixed = names(init))
  cmp <- compare_fits(short, good = long, criterion = "waic")
  expect_identical(rownames(cmp), c("good", "short"))
  expect_identical(names(cmp), c("elpd_diff", "se_diff", "waic", "se_waic", "p_waic",
                                 "loglik"))
  expect_identical(cmp$elpd_diff[1], 0)
  expect_lt(cmp$elpd_diff[2], -4 * cmp$se_diff[2])
  e_long <- waic(long)$pointwise$elpd_waic
  e_short <- waic(short)$pointwise$elpd_waic
  expect_equal(cmp$se_diff[2], sqrt(150 * var(e_short - e_long)))
  expect_equal(cmp$waic, c(waic(long)$estimates["waic", 1], waic(short)$estimates["waic", 1]))

  expect_error(compare_fits(long), "at least two fits")
  expect_error(compare_fits(long, waic_fit), "same households")
  expect_error(compare_fits(long, quick_fit(sim, n_iter = 5), criterion = "waic"),
               "`quick_fit\\(sim, n_iter = 5\\)`: WAIC needs")
  expect_error(compare_fits(long, a = 1), "`a` must be a model fitted")
})

# The same people in another row order, with other covariates, with a later
# end of follow-up, and with one contact's outcome changed: fits of the
# first three are fits of the same outcomes, the fourth is not.
pairing_people <- households[households$household <= 60, ]
pairing_data <- function(people, infectivity = ~ age_group) {
  household_data(people, household, member = member, infected = infected, day = day,
                 start = start, end = end, infectivity = infectivity,
                 susceptibility = ~ vaccinated)
}
later <- pairing_people
later$end <- later$end + 3
changed <- pairing_people
healthy <- which(changed$household == 7 & changed$infected == 0)[1]
changed$infected[healthy] <- 1
changed$day[healthy] <- 5
pairing_fits <- list(
  base = blocked_fit(pairing_data(pairing_people), n_iter = 80, seed = 2),
  reordered = blocked_fit(pairing_data(pairing_people[rev(seq_len(nrow(pairing_people))), ]),
                          n_iter = 80, seed = 3),
  covariates = blocked_fit(pairing_data(pairing_people, infectivity = ~ 1), n_iter = 80,
                           seed = 4),
  later = blocked_fit(pairing_data(later), n_iter = 80, seed = 5),
  changed = blocked_fit(pairing_data(changed), n_iter = 80, seed = 6)
)

test_that("compare_fits() pairs households by id and compares fits of the same outcomes", {
  base <- pairing_fits$base
  w_base <- waic(base)$pointwise
  expect_false(identical(pairing_fits$reordered$data$households$household[1:3],
                         base$data$households$household[1:3]))
  for (nm in c("reordered", "covariates", "later")) {
    other <- pairing_fits[[nm]]
    expect_no_warning(cmp <- compare_fits(base = base, other = other, criterion = "waic"))
    w_other <- waic(other)$pointwise
    paired <- w_other$elpd_waic[match(w_base$household, w_other$household)]
    d <- if (rownames(cmp)[1] == "base") paired - w_base$elpd_waic else
      w_base$elpd_waic - paired
    expect_equal(cmp$se_diff[2], sqrt(60 * var(d)), label = nm)
    expect_equal(cmp$elpd_diff[2], sum(d), label = nm)
  }
  # A fit compared with itself: a difference of 0.
  same <- compare_fits(base, base, criterion = "waic")
  expect_identical(same$elpd_diff, c(0, 0))
  expect_identical(same$se_diff, c(0, 0))
})

test_that("compare_fits() refuses fits of other outcomes or households, naming them", {
  base <- pairing_fits$base
  expect_error(compare_fits(base, pairing_fits$changed),
               "`base` and `pairing_fits\\$changed` differ in household 7: its members' infections")
  fewer <- blocked_fit(pairing_data(pairing_people[pairing_people$household <= 50, ]),
                       n_iter = 20)
  expect_error(compare_fits(a = base, b = fewer),
               "same households; `a` and `b` differ: 10 households of `a` \\(e.g. household 51\\)")
  expect_error(compare_fits(a = fewer, b = base),
               "10 households of `b` \\(e.g. household 51\\) are not in the other")
  smaller <- pairing_people[!(pairing_people$household == 9 & pairing_people$member == 2), ]
  expect_error(compare_fits(base, small = blocked_fit(pairing_data(smaller), n_iter = 20)),
               "household 9: it has [0-9]+ members in `base` and [0-9]+ in `small`")
})

test_that("WAIC of one kept draw is refused with the number of draws", {
  one <- blocked_fit(waic_dat, n_iter = 2, burnin = 1)
  expect_error(waic(one), "WAIC needs at least 2 kept draws .* this fit kept 1\\.")
  expect_error(compare_fits(one, one, criterion = "waic"),
               "`one`: WAIC needs at least 2 kept draws")
  expect_match(capture.output(print(one)),
               "^WAIC: +not available with 1 kept draw \\(WAIC needs 2 or more\\)$", all = FALSE)
  expect_null(summary(one)$waic)
})

test_that("compare_fits() prints its numbers to one decimal", {
  cmp <- compare_fits(a = pairing_fits$base, b = pairing_fits$covariates, criterion = "waic")
  expect_s3_class(cmp, "data.frame")
  out <- capture.output(res <- print(cmp))
  expect_identical(res, cmp)
  expect_identical(strsplit(trimws(out[1]), " +")[[1]], names(cmp))
  cells <- unlist(strsplit(trimws(out[-1]), " +"))
  cells <- cells[!cells %in% c("a", "b")]
  expect_length(cells, 12)
  expect_true(all(grepl("^-?[0-9]+\\.[0-9]$", cells)))
  expect_identical(as.numeric(cells[1:6]), round(unname(unlist(cmp[1, ])), 1))
})
