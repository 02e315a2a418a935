# The notes of summary() and the lines of print() that tell what a fit's
# numbers can be trusted for: convergence thresholds with the remedy of the
# sampler, stuck parameters, posteriors against a prior bound, the serial
# interval's length, the augmentation table; and fits with nothing estimated.

notes_dat <- test_households(n = 30, seed = 2)
notes_blocked <- blocked_fit(notes_dat, n_iter = 250, burnin = 50, chains = 2, seed = 5)
notes_classic <- quick_fit(notes_dat, n_iter = 250, burnin = 50, chains = 2, seed = 5)

# The fit with the kept draws of parameter `p` replaced, chain by chain.
with_draws <- function(fit, p, values) {
  for (k in seq_along(values)) fit$chains[[k]]$draws[, p] <- values[[k]]
  fit
}
notes_about <- function(fit, p) {
  n <- summary(fit)$notes
  n[grepl(p, n, fixed = TRUE)]
}
ar1 <- function(n, phi, seed) {
  with_local_seed(seed, as.numeric(stats::arima.sim(list(ar = phi), n)))
}

test_that("R-hat above 1.01 and bulk ESS below 400 are flagged with the sampler's remedy", {
  p <- "inf_vaccinatedTRUE"
  iid <- function(seed, shift = 0) with_local_seed(seed, rnorm(200)) + shift
  cases <- list(
    list(values = list(iid(1), iid(2, 0.4)), what = "R-hat above 1.01"),
    list(values = list(ar1(200, 0.4, 3), ar1(200, 0.4, 4)), what = "below 400")
  )
  for (cs in cases) {
    for (sampler in c("blocked", "classic")) {
      fit <- with_draws(if (sampler == "blocked") notes_blocked else notes_classic, p,
                        cs$values)
      s <- summary(fit)
      if (cs$what == "R-hat above 1.01") {
        expect_gt(s$table[p, "rhat"], 1.01)
        expect_lt(s$table[p, "rhat"], 1.05)   # passed under the old threshold
      } else {
        expect_gt(s$table[p, "ess_bulk"], 100)  # passed under the old threshold
        expect_lt(s$table[p, "ess_bulk"], 400)
      }
      n <- notes_about(fit, p)
      n <- n[grepl(cs$what, n, fixed = TRUE)]
      expect_length(n, 1)
      if (sampler == "blocked") {
        expect_match(n, "larger n_iter \\(e.g. n_iter = [0-9]+\\)")
        expect_no_match(n, "sampler = ")
      } else {
        expect_match(n, "sampler = \"blocked\"", fixed = TRUE)
      }
    }
  }
  # Well-mixed draws pass.
  fit <- with_draws(notes_blocked, p, list(iid(5), iid(6)))
  expect_length(notes_about(fit, p), 0)
})

test_that("a parameter whose kept draws never change is flagged", {
  p <- "sus_age_groupchild"
  for (fit in list(notes_blocked, notes_classic)) {
    stuck <- with_draws(fit, p, list(fit$chains[[1]]$draws[, p], rep(0, 200)))
    n <- notes_about(stuck, "never change")
    expect_length(n, 1)
    expect_match(n, "sus_age_groupchild (chain 2) never change", fixed = TRUE)
    expect_true(is.na(summary(stuck)$table[p, "ess_bulk"]) ||
                  summary(stuck)$table[p, "sd"] > 0)
  }
  # A parameter fixed by the user is not "stuck".
  fixed <- quick_fit(notes_dat, n_iter = 20, fixed = "household")
  expect_false(any(grepl("never change", summary(fixed)$notes)))
})

test_that("posteriors piling up against a bound of the prior are flagged", {
  flat <- function(lo, hi, seed) with_local_seed(seed, runif(200, lo, hi))
  piled <- function(bound, rate, sign, seed) with_local_seed(seed, bound + sign * rexp(200, rate))
  bell <- function(mean, sd, seed) with_local_seed(seed, rnorm(200, mean, sd))
  cases <- data.frame(
    p = c("household", "size_exponent", "size_exponent", "size_exponent", "community",
          "household"),
    kind = c("flat", "piled", "piled", "bell", "piled", "bell"),
    a = c(2, 0, 1, 0.5, 1e-18, 0.4), b = c(9.99, 20, 20, 0.08, 2000, 0.05),
    sign = c(1, 1, -1, 1, 1, 1),
    note = c("upper bound 9.99", "lower bound 0", "upper bound 1", NA, NA, NA),
    stringsAsFactors = FALSE
  )
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    v <- switch(cs$kind, flat = lapply(1:2, function(k) flat(cs$a, cs$b, k)),
                piled = lapply(1:2, function(k) piled(cs$a, cs$b, cs$sign, k)),
                bell = lapply(1:2, function(k) bell(cs$a, cs$b, k)))
    for (fit in list(notes_blocked, notes_classic)) {
      n <- notes_about(with_draws(fit, cs$p, v), "piles up")
      n <- n[grepl(paste0("of ", cs$p, " "), n, fixed = TRUE)]
      if (is.na(cs$note)) {
        expect_length(n, 0)
      } else {
        expect_length(n, 1)
        expect_match(n, cs$note, fixed = TRUE)
        expect_match(n, if (identical(fit, notes_blocked)) "prior = ..." else
          "sampler = \"blocked\" and a wider `prior`", fixed = TRUE)
      }
    }
  }
  # A prior set by the user: its own bounds count.
  fit <- with_draws(notes_blocked, "household", lapply(1:2, function(k) flat(0.5, 4, k)))
  fit$settings$prior$upper[fit$settings$prior$parameter == "household"] <- 4
  expect_match(notes_about(fit, "piles up"), "household piles up against the upper bound 4 ",
               all = FALSE, fixed = TRUE)
})

test_that("summary and print work when every parameter is fixed", {
  init <- c(community = 0.003, household = 0.4, size_exponent = 0.5, inf_vaccinatedTRUE = 0,
            sus_age_groupchild = 0, sus_age_groupelderly = 0, sus_vaccinatedTRUE = 0)
  fits <- list(classic = quick_fit(notes_dat, n_iter = 5, init = init, fixed = names(init)),
               blocked = blocked_fit(notes_dat, n_iter = 5, init = init, fixed = names(init)))
  for (fit in fits) {
    s <- summary(fit)
    expect_identical(nrow(s$table), 0L)
    expect_identical(dim(s$acceptance), c(0L, 1L))
    expect_identical(names(s$fixed), names(init))
    out <- capture.output(print(s))
    expect_match(out, "No parameter was estimated", all = FALSE)
    expect_match(out, "Fixed: community = 0.003", all = FALSE)
    expect_match(capture.output(print(fit)), "No parameter was estimated", all = FALSE)
  }
})

test_that("print and summary give the serial interval's days and mass beyond the last day", {
  long <- blocked_fit(notes_dat, n_iter = 20, serial = c(shape = 2, scale = 10), serial_days = 20)
  beyond <- pweibull(21, 2, 10, lower.tail = FALSE)
  line <- sprintf("Serial interval: Weibull with shape 2 and scale 10, fixed, over 20 days (%.1f%% of its mass beyond day 20)",
                  100 * beyond)
  expect_match(printed_wide(long), line, all = FALSE, fixed = TRUE)
  expect_match(printed_wide(summary(long)), line, all = FALSE, fixed = TRUE)
  expect_match(summary(long)$notes, "of the serial interval's mass lies beyond day 20.*larger `serial_days`",
               all = FALSE)

  classic <- quick_fit(notes_dat, n_iter = 20, serial = c(shape = 2, scale = 4))
  out <- printed_wide(classic)
  expect_match(out, "over 14 days, as the classic sampler keeps (less than 0.1% of its mass beyond day 14)",
               all = FALSE, fixed = TRUE)
  expect_false(any(grepl("beyond day", summary(classic)$notes)))

  given <- blocked_fit(notes_dat, n_iter = 20, serial = c(0.3, 0.4, 0.3))
  expect_match(printed_wide(given), "given probabilities over 3 days (fixed)",
               all = FALSE, fixed = TRUE)
  est <- blocked_fit(notes_dat, n_iter = 20, estimate_serial = TRUE, serial_days = 25)
  expect_match(printed_wide(est),
               "Weibull, estimated \\(started at shape 2, scale 4\\), over 25 days \\(on average .* beyond day 25\\)",
               all = FALSE)
})

test_that("the augmentation table numbers members from 1 and shows NaN where nothing is imputed", {
  # Unobserved days of infected contacts in member position 2 only.
  dat <- test_households(n = 40, seed = 3, with_covariates = FALSE)
  tab <- dat$table
  inf2 <- which(tab[, 2] >= 2 & tab[, 5 + 3 + 1] == 1)
  expect_gt(length(inf2), 3)
  tab[inf2[1:3], 5 + 3 + 2] <- -1
  dat$table <- tab
  fit <- quick_fit(dat, n_iter = 40, chains = 2)
  aug <- summary(fit)$aug_acceptance
  M <- max(tab[, 2])
  expect_identical(rownames(aug), paste0("member_", seq_len(M)))
  expect_true(all(is.nan(aug[-2, ])))
  expect_true(all(aug[2, ] >= 0 & aug[2, ] <= 1))
  # The rate counts the households where a day was imputed, not the others
  # that the update accepts unchanged.
  raw <- colMeans(fit$chains[[1]]$diagnostics$aug_acceptance[-(1:8), , drop = FALSE], na.rm = TRUE)
  expect_lte(aug[2, 1], raw[2])
  out <- capture.output(print(summary(fit)))
  expect_match(out, "by member (1 = index case;", all = FALSE, fixed = TRUE)
  # With random effects every infected member has something imputed.
  re <- quick_fit(dat, n_iter = 20, random_effects = TRUE)
  aug <- summary(re)$aug_acceptance
  expect_false(is.nan(aug[1, 1]))
  expect_null(summary(notes_blocked)$aug_acceptance)
})

test_that("a posterior as wide as its prior is told apart from one piled against a bound", {
  flat <- function(lo, hi, seed) with_local_seed(seed, runif(200, lo, hi))
  for (p in c("size_exponent", "household")) {
    hi <- if (p == "household") 9.99 else 1
    for (fit in list(notes_blocked, notes_classic)) {
      n <- summary(with_draws(fit, p, lapply(1:2, function(k) flat(0, hi, k))))$notes
      n <- n[grepl(paste0("of ", p, " "), n, fixed = TRUE)]
      expect_length(n, 1)
      expect_match(n, "is about as wide as its prior", fixed = TRUE)
      expect_match(n, "the data say little about it", fixed = TRUE)
      expect_match(n, "(`init` and `fixed`)", fixed = TRUE)
      expect_no_match(n, "wider prior with", fixed = TRUE)
      expect_match(n, if (identical(fit, notes_blocked)) "informative prior with `prior`" else
        "use sampler = \"blocked\"", fixed = TRUE)
    }
  }
  # A prior narrower than the default that decides the posterior is named so.
  fit <- with_draws(notes_blocked, "household", lapply(1:2, function(k) flat(0.2, 0.3, k)))
  fit$settings$prior[fit$settings$prior$parameter == "household", c("lower", "upper")] <-
    c(0.2, 0.3)
  expect_match(notes_about(fit, "household"), "The prior you gave, narrower than the default",
               all = FALSE, fixed = TRUE)
})

test_that("a posterior cut off by a bound of its prior is flagged, a bell well inside is not", {
  # A right-skewed posterior of household truncated at 9.99, 3-4% of its
  # draws above 9.
  cut <- function(seed) {
    x <- with_local_seed(seed, stats::rgamma(2000, shape = 2.5, scale = 2))
    x[x < 9.99][1:200]
  }
  v <- lapply(1:2, cut)
  share <- mean(unlist(v) > 9)
  expect_gt(share, 0.025)
  expect_lt(share, 0.045)
  for (fit in list(notes_blocked, notes_classic)) {
    n <- notes_about(with_draws(fit, "household", v), "of household ")
    expect_length(n, 1)
    expect_match(n, "is cut off by the upper bound 9.99 of its prior", fixed = TRUE)
    expect_match(n, if (identical(fit, notes_blocked)) "Set a wider prior" else
      "sampler = \"blocked\" and a wider `prior`", fixed = TRUE)
  }
  # A bell more than three sds from the bound is not.
  bell <- lapply(1:2, function(k) with_local_seed(k, rnorm(200, 0.6, 0.12)))
  expect_length(notes_about(with_draws(notes_blocked, "size_exponent", bell),
                            "of size_exponent "), 0)
})

test_that("an unbounded heavy tail under a prior flat up to Inf is flagged with a bound as remedy", {
  heavy <- lapply(1:2, function(k) with_local_seed(k, exp(rnorm(200, 1.5, 3.5))))
  fit <- with_draws(notes_blocked, "household", heavy)
  fit$settings$prior$upper[fit$settings$prior$parameter == "household"] <- Inf
  n <- notes_about(fit, "of household ")
  expect_length(n, 1)
  expect_match(n, "has a heavy upper tail that its prior, flat above 0, does not stop",
               fixed = TRUE)
  expect_match(n, "running longer will not settle them", fixed = TRUE)
  expect_match(n, "prior = list(household = c(0, 9.99))", fixed = TRUE)
  # Nor does another note ask to run longer for it.
  expect_false(any(grepl("(R-hat above 1.01|below 400) for [^:]*household",
                         summary(fit)$notes)))
  # A skewed but settled posterior under the same prior is left alone.
  settled <- lapply(1:2, function(k) with_local_seed(k, rgamma(200, 4, 10)))
  fit <- with_draws(fit, "household", settled)
  expect_length(notes_about(fit, "of household "), 0)
})

test_that("fits of data that say nothing about a parameter, or leave it unbounded, say so", {
  # Households of two: the size exponent never enters the likelihood. Every
  # contact infected on day 1: household transmission may be any large rate.
  people <- data.frame(household = rep(1:6, each = 2), member = rep(1:2, 6), infected = 1,
                       day = rep(c(0, 1), 6), start = 0, end = 20)
  pairs <- household_data(people, household, member = member, infected = infected, day = day,
                          start = start, end = end)
  fit <- fit_households(pairs, n_iter = 2000, chains = 2, serial = c(shape = 2, scale = 4),
                        seed = 1, quiet = TRUE)
  n <- summary(fit)$notes
  expect_match(n, "The posterior of size_exponent is about as wide as its prior", all = FALSE,
               fixed = TRUE)
  expect_false(any(grepl("size_exponent piles up", n, fixed = TRUE)))
  open <- fit_households(pairs, n_iter = 2000, chains = 2, serial = c(shape = 2, scale = 4),
                         seed = 1, quiet = TRUE, prior = list(household = c(0, Inf)))
  expect_match(summary(open)$notes, "The posterior of household has a heavy upper tail",
               all = FALSE, fixed = TRUE)
})

test_that("a posterior flagged at both bounds of its prior says the data say little", {
  # Like a size exponent of 0.41 (0.03-0.91) under its [0, 1] prior: narrower
  # than the prior, piled at 0 and cut off at 1.
  spread <- lapply(1:2, function(k) with_local_seed(k, stats::rbeta(200, 1.2, 1.6)))
  ends <- domisim:::posterior_ends(unlist(spread), "size_exponent",
                                   notes_blocked$settings$prior)
  expect_false(ends$as_wide)
  expect_true(all(unlist(ends$sides) != ""))
  for (fit in list(notes_blocked, notes_classic)) {
    n <- notes_about(with_draws(fit, "size_exponent", spread), "of size_exponent ")
    expect_length(n, 1)
    expect_match(n, "reaches both bounds of its prior, 0 and 1 (sd 0.2", fixed = TRUE)
    expect_match(n, "the data say little about it", fixed = TRUE)
    expect_match(n, "(`init` and `fixed`)", fixed = TRUE)
    expect_no_match(n, "piles up|cut off|wider prior with")
  }
  # Flagged at one end only, it still piles up there.
  one_end <- lapply(1:2, function(k) with_local_seed(k, stats::rbeta(200, 1, 3)))
  n <- notes_about(with_draws(notes_blocked, "size_exponent", one_end), "of size_exponent ")
  expect_length(n, 1)
  expect_match(n, "piles up against the lower bound 0", fixed = TRUE)
})
