# Cohort households (no index case): their data, their likelihood against a
# day-by-day computation, an exact posterior against the blocked chain, and
# the simulator.

cohort_people <- function() {
  data.frame(hh = c(1, 1, 1, 2, 2, 3, 4, 4, 5, 5),
             mem = c(1, 2, 3, 1, 2, 1, 1, 2, 1, 2),
             idx = c(FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, TRUE, FALSE),
             inf = c(0, 1, 1, 0, 0, 1, 0, 0, 1, 1),
             day = c(NA, 3, 5, NA, NA, 4, NA, NA, 0, 6),
             start = 0, end = 10,
             cohort = c(1, 1, 1, 1, 1, 1, 1, 1, 0, 0))
}

hd_cohort <- function(df, ...) {
  household_data(df, hh, member = mem, infected = inf, day = day, start = start, end = end,
                 ...)
}

blocked_cohort_loglik <- function(x, pmf, para) {
  args <- c(list(table = x$table, serial_pmf = as.double(pmf), para = as.double(para),
                 with_re = 0L), domisim:::layout_of(x))
  args$first_contact <- domisim:::first_contact_arg(x)
  .Call(domisim:::`_domisim_blocked_loglik`, args)[, 1]
}

test_that("cohort households are told apart by `cohort`, mixed with index-case households", {
  x <- hd_cohort(cohort_people(), cohort = cohort)
  expect_equal(x$households$cohort, c(TRUE, TRUE, TRUE, TRUE, FALSE))
  expect_equal(domisim:::first_contact(x), c(0L, 0L, 0L, 0L, 1L))
  # Without any cohort household nothing changes: no column, no argument.
  y <- hd_cohort(cohort_people()[9:10, ])
  expect_null(y$households$cohort)
  expect_null(domisim:::first_contact_arg(y))
  # cohort = TRUE marks every household; neither `member` nor `index` is
  # needed then (row order), and a one-person household is kept.
  df <- cohort_people()[1:8, ]
  z <- household_data(df, hh, infected = inf, day = day, start = start, end = end,
                      cohort = TRUE)
  expect_equal(z$households$size, c(3, 2, 1, 2))
  expect_true(all(z$households$cohort))
  expect_equal(z$table, hd_cohort(df, cohort = TRUE)$table)
  expect_message(one <- household_data(data.frame(h = 1, i = 1, d = 2, s = 0, e = 5), h,
                                       infected = i, day = d, start = s, end = e,
                                       cohort = TRUE),
                 "Every contact in the data is infected (1 of 1)", fixed = TRUE)
  expect_equal(one$households$size, 1)
})

test_that("the data of cohort households are checked, naming the household", {
  df <- cohort_people()
  cases <- list(
    # A first infection on the start day: members are at risk from the day after.
    list(function(d) { d$day[2] <- 0; d }, "household 1, column `day`: a contact was infected on day 0"),
    list(function(d) { d$day[6] <- 11; d }, "household 3, column `day`: a contact was infected on day 11"),
    list(function(d) { d$cohort[2] <- 0; d }, "household 1, column `cohort`: the cohort flag differs"),
    list(function(d) { d$cohort[2] <- NA; d }, "household 1, column `cohort`: the cohort flag must be"),
    # The index-case household keeps its checks.
    list(function(d) { d$idx[9] <- FALSE; d }, "household 5, column `idx`: no index case")
  )
  for (cs in cases) {
    expect_error(household_data(cs[[1]](df), hh, member = mem, index = idx, infected = inf,
                                day = day, start = start, end = end, cohort = cohort),
                 cs[[2]], fixed = TRUE, class = "domisim_error_data")
  }
  expect_error(hd_cohort(df, cohort = "nothing"), "`cohort`: `people` has no column `nothing`",
               fixed = TRUE)
  expect_error(household_data(df, hh, infected = inf, day = day, start = start, end = end,
                              cohort = cohort), "Give `member`", fixed = TRUE)
  x <- hd_cohort(df, cohort = cohort)
  expect_error(fit_households(x, n_iter = 10, sampler = "classic", quiet = TRUE),
               "4 cohort households (no index case): the classic sampler can not fit them",
               fixed = TRUE)
})

test_that("the blocked likelihood of cohort households equals a day-by-day computation", {
  pmf <- c(0.3, 0.4, 0.3)
  x <- hd_cohort(cohort_people(), cohort = cohort)
  for (para in list(c(0, 0.02, 0.5, 0.3), c(0, 0.3, 2, 0), c(0, 1e-4, 0.1, 1))) {
    expect_equal(blocked_cohort_loglik(x, pmf, para),
                 direct_loglik(x$table, pmf, para, first_contact = c(0, 0, 0, 0, 1)),
                 tolerance = 1e-12)
  }
  # Treating member 0 as an index case instead gives the old terms.
  y <- x
  y$households$cohort <- NULL
  expect_equal(blocked_cohort_loglik(y, pmf, c(0, 0.02, 0.5, 0.3)),
               direct_loglik(x$table, pmf, c(0, 0.02, 0.5, 0.3)), tolerance = 1e-12)
})

test_that("the blocked chain of cohort households draws from the exact posterior", {
  # Community and household hazards under their flat priors (size exponent
  # fixed at 0); household 3's only member has an unobserved day, so its
  # first infection is drawn as well. The posterior by quadrature on a grid
  # of both hazards, summed over the unobserved day.
  df <- data.frame(hh = c(1, 1, 2, 2, 3, 4, 4, 4),
                   mem = c(1, 2, 1, 2, 1, 1, 2, 3),
                   inf = c(1, 1, 0, 0, 1, 1, 0, 1),
                   day = c(2, 4, NA, NA, NA, 5, NA, 6),
                   start = 0, end = 8)
  x <- hd_cohort(df, cohort = TRUE)
  pmf <- c(0.5, 0.3, 0.2)
  ll_at <- function(tab, lc, lh) sum(direct_loglik(tab, pmf, c(0, lc, lh, 0),
                                                   first_contact = rep(0, nrow(tab))))
  col3 <- domisim:::member_col(x, 0, "day")
  grid_c <- seq(0.0025, 0.6, length.out = 70)
  grid_h <- seq(0.01, 6, length.out = 70)
  w <- matrix(0, length(grid_c), length(grid_h))
  day_w <- numeric(8)
  for (d in 1:8) {
    tab <- x$table
    tab[3, col3] <- d
    l <- outer(grid_c, grid_h, Vectorize(function(a, b) ll_at(tab, a, b)))
    w <- w + exp(l)
    day_w[d] <- sum(exp(l))
  }
  w <- w / sum(w)
  exact <- c(community = sum(rowSums(w) * grid_c), household = sum(colSums(w) * grid_h))

  fit <- fit_households(x, serial = pmf, n_iter = 20000, burnin = 2000, quiet = TRUE,
                        seed = 11, fixed = "size_exponent", init = list(size_exponent = 0))
  draws <- as.data.frame(fit)
  expect_equal(mean(draws[, "community"]), exact[["community"]], tolerance = 0.06)
  expect_equal(mean(draws[, "household"]), exact[["household"]], tolerance = 0.08)
  im <- imputed(fit)
  expect_equal(nrow(im), 8)
  expect_equal(im$probability, day_w / sum(day_w), tolerance = 0.05)
})

test_that("the simulator puts every member of a cohort household at risk", {
  H <- 400
  df <- data.frame(hh = rep(seq_len(H), each = 2), mem = rep(1:2, H), inf = 0, day = NA,
                   start = 0, end = 20)
  x <- hd_cohort(df, cohort = TRUE)
  sim <- simulate(x, para = c(community = 0.01, household = 0), seed = 5)
  infected <- sim$table[, domisim:::member_col(x, 0:1, "infected")]
  # Escape over 20 days at a hazard of 0.01 a day, member by member.
  expect_equal(mean(infected), 1 - exp(-0.2), tolerance = 0.12)
  expect_gt(mean(infected[, 1]), 0.12)
  expect_true(all(sim$households$cohort))
})

test_that("a cohort with an epidemic wave gives back its weekly community hazard", {
  # 300 cohort households over 12 weeks, the community hazard a wave peaking
  # on day 40; the weekly curve covers the truth (each week's mean daily
  # hazard) in at least 70% of the weeks, and the household rate's interval
  # covers its truth. validation/cohort.R repeats this 100 times.
  set.seed(21)
  design <- design_households(300, size_probs = c("2" = 0.3, "3" = 0.4, "4" = 0.3),
                              follow_up = 84, cohort = TRUE)
  days <- 1:84
  wave <- data.frame(day = days, level = 0.05 + exp(-((days - 40) / 12)^2))
  serial <- c(shape = 2, scale = 4)
  sim <- simulate(design, params = c(community = 0.01, household = 0.4), community = wave,
                  serial = serial, seed = 7)
  fit <- fit_households(sim, community = 7, n_iter = 3000, burnin = 1000, serial = serial,
                        seed = 1, quiet = TRUE)
  cc <- community_curve(fit)
  week <- vapply(seq_len(nrow(cc)), function(k) {
    mean(0.01 * wave$level[wave$day >= cc$start[k] & wave$day <= cc$end[k]])
  }, numeric(1))
  expect_equal(nrow(cc), 12)
  expect_gte(mean(week >= cc$lower & week <= cc$upper), 0.7)
  # The curve follows the wave: its highest week is one of the peak's.
  expect_true(which.max(cc$mean) %in% 5:7)
  h <- stats::quantile(as.data.frame(fit)$household, c(0.025, 0.975))
  expect_true(0.4 >= h[1] && 0.4 <= h[2])
})

test_that("the predictive check of cohort households counts their infected members", {
  set.seed(3)
  design <- design_households(60, size_probs = c("1" = 0.3, "2" = 0.4, "3" = 0.3),
                              follow_up = 30, cohort = TRUE)
  sim <- simulate(design, params = c(community = 0.01, household = 0.5), seed = 2)
  fit <- fit_households(sim, n_iter = 300, burnin = 100, quiet = TRUE, seed = 3)
  pc <- predictive_check(fit, n_draws = 10, seed = 1)
  expect_null(pc$table)
  expect_null(pc$timing)
  co <- pc$cohort
  size <- sim$households$size
  infected <- sim$table[, 3]
  # Observed shares by hand: households of size m with k infected members.
  expect_equal(co$observed, vapply(seq_len(nrow(co)), function(i) {
    mean(infected[size == co$size[i]] == co$infected[i])
  }, numeric(1)))
  expect_equal(co$infected, unlist(lapply(1:3, function(m) 0:m)))
  expect_equal(sum(pc$calendar$observed), sum(infected))
  for (m in 1:3) expect_equal(sum(co$mean[co$size == m]), 1)
  expect_output(print(pc), "Cohort households: infected members by household size")
  pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_invisible(plot(pc))
})

test_that("attack_rates() of a cohort fit gives the chance that a household is reached", {
  set.seed(8)
  design <- design_households(40, size_probs = c("2" = 0.5, "3" = 0.5), follow_up = 20,
                              cohort = TRUE)
  sim <- simulate(design, params = c(community = 0.01, household = 0.5), seed = 4)
  fit <- fit_households(sim, n_iter = 300, burnin = 100, quiet = TRUE, seed = 2)
  v <- attack_rates(fit, sizes = 2:3, follow_up = 10, draws = TRUE)
  expect_equal(colnames(v), c("size_2", "size_3", "community", "reached_2", "reached_3"))
  p <- v[, "community"]
  expect_equal(unname(v[, "reached_3"]), unname(1 - (1 - p)^3))
  expect_equal(unname(p), 1 - exp(-as.data.frame(fit)$community[seq_along(p)] * 10))
  ar <- attack_rates(fit, sizes = 2:3, follow_up = 10)
  expect_equal(ar$quantity, c("household", "household", "community", "reached", "reached"))
  expect_equal(ar$mean[ar$quantity == "reached"], unname(colMeans(v[, 4:5])))
})
