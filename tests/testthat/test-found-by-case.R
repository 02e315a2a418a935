# Households found through a case: the term that conditions such a household
# on at least one infection in its window, in the blocked model's plain
# evaluation, against a direct computation; its checks; and the blocked
# chain against exact posteriors.

found_loglik <- function(table, pmf, para, found, calendar = NULL, n_sus = 0L) {
  args <- list(table = table, serial_pmf = as.double(pmf), para = as.double(para), n_inf = 0L,
               n_sus = as.integer(n_sus), with_re = 0L, first_member_col = 5L,
               block_width = 3L + as.integer(n_sus), first_contact = rep(0L, nrow(table)))
  if (!is.null(found)) args$found_by_case <- as.integer(found)
  if (!is.null(calendar)) args$calendar <- calendar
  .Call(`_domisim_blocked_loglik`, args, PACKAGE = "domisim")[, 1]
}

# -log(1 - exp(-sum_i s_i e_i (C(E) - C(S)))) of each household of a table,
# day by day: `daily(d)` the community hazard of day d, `s` and `e` the
# members' susceptibility and exposure factors (one row per household).
direct_found <- function(table, daily, s, e) {
  vapply(seq_len(nrow(table)), function(r) {
    m <- table[r, 2]
    days <- seq_len(table[r, 5] - table[r, 4]) + table[r, 4]
    escape <- sum(s[r, seq_len(m)] * e[r, seq_len(m)]) * sum(vapply(days, daily, numeric(1)))
    -log(1 - exp(-escape))
  }, numeric(1))
}

found_tables <- function() {
  make_table(list(
    hh(0, 8, c(1, 3, 0), c(0, -1, 0), c(1, 7, 0)),
    hh(4, 12, c(1, 6, 0), c(1, 5, 0)),
    hh(2, 9, c(1, 9, 0))
  ))
}

test_that("a household found through a case is its cohort likelihood minus log P(a case)", {
  tab <- found_tables()
  pmf <- c(0.2, 0.5, 0.3)
  para <- c(1, 0.03, 0.6, 0.5)
  # Constant community hazard: the whole contact likelihood is the cohort
  # household's (every member at risk) plus the term, flagged households only.
  got <- found_loglik(tab, pmf, para, c(1, 0, 1))
  cohort <- direct_loglik(tab, pmf, para, first_contact = rep(0, 3))
  one <- matrix(1, 3, 3)
  want <- cohort + c(1, 0, 1) * direct_found(tab, function(d) para[2], one, one)
  expect_equal(got, want, tolerance = 1e-12)
  expect_equal(found_loglik(tab, pmf, para, NULL), cohort, tolerance = 1e-12)
  # Hazards by period and exposure factors on a calendar of days 1 .. 12.
  haz <- c(0.02, 0.2, 0.05)
  period <- rep(0:2, each = 4)
  expo <- matrix(c(0, 1, 1, 1, 0, 1), ncol = 1)
  beta <- 0.4
  para_cal <- c(1, haz[1], 0.6, 0.5, beta, haz[2:3], 0.7)
  cal <- list(form = 1L, n_exp = 1L, origin = 1, days = 12L, period = period, n_periods = 3L,
              rw_prior_sd = 1, level = double(0), exposure = expo)
  got <- found_loglik(tab, pmf, para_cal, c(1, 1, 1), cal)
  e <- matrix(exp(beta * c(0, 1, 1, 1, 0, 0, 1, 0, 0)), 3, 3, byrow = TRUE)
  daily <- function(d) haz[period[d] + 1]
  want <- direct_loglik(tab, pmf, para_cal, daily, e, first_contact = rep(0, 3)) +
    direct_found(tab, daily, one, e)
  expect_equal(got, want, tolerance = 1e-12)
})

test_that("the term takes the susceptibility factors, and not the days or the household rate", {
  # One susceptibility covariate: the difference made by the flag is the term.
  tab <- make_table(list(
    hh(0, 10, c(1, 2, 0, 1), c(1, 5, 0, 0), c(0, -1, 0, 1)),
    hh(0, 10, c(1, 8, 0, 0), c(0, -1, 0, 1))
  ), n_sus = 1)
  pmf <- c(0.3, 0.4, 0.3)
  para <- c(1, 0.02, 0.5, 0.3, 0.8)
  term <- function(tab, para) {
    found_loglik(tab, pmf, para, c(1, 1), n_sus = 1) -
      found_loglik(tab, pmf, para, c(0, 0), n_sus = 1)
  }
  s <- matrix(exp(0.8 * c(1, 0, 1, 0, 1, 0)), 2, 3, byrow = TRUE)
  want <- direct_found(tab, function(d) para[2], s, matrix(1, 2, 3))
  expect_equal(term(tab, para), want, tolerance = 1e-12)
  # Other infection days (the day draws' states) and another household rate
  # or size exponent leave it as it is.
  moved <- tab
  moved[1, c(6, 10) + 1] <- c(7, 3)
  moved[2, 6 + 1] <- 1
  expect_equal(term(moved, para), want, tolerance = 1e-12)
  expect_equal(term(tab, replace(para, 3:4, c(2, 1))), want, tolerance = 1e-12)
})

test_that("the block's sums hold the term: they equal the households' evaluation", {
  # Constant hazard, and weekly periods with exposure covariates; every
  # household, and some households counted by weights (repeats).
  tab <- random_households(90, 31, n_inf = 1, n_sus = 1, max_size = 6, p_infected = 0.4,
                           max_start = 10, window = c(5, 30))
  n_members <- sum(tab[, 2])
  expo <- with_local_seed(31, matrix(stats::rbinom(n_members, 1, 0.5), ncol = 1))
  weekly <- list(form = 1L, n_exp = 1L, origin = 1, days = 40L,
                 period = as.integer(rep(0:5, each = 7)[1:40]), n_periods = 6L, rw_prior_sd = 1,
                 level = double(0), exposure = expo)
  haz <- c(0.004, 0.02, 0.05, 0.03, 0.01, 0.002)
  cases <- list(list(calendar = NULL, para = c(1, 0.01, 0.6, 0.4, 0.3, -0.5)),
                list(calendar = weekly, para = c(1, haz[1], 0.6, 0.4, 0.3, -0.5, 0.4, haz[-1], 0.8)))
  found <- rep(c(1L, 0L, 1L), 30)
  for (cs in cases) {
    args <- list(table = tab, serial_pmf = serial_density(2, 4), para = cs$para, n_inf = 1L,
                 n_sus = 1L, with_re = 0L, first_member_col = 5L, block_width = 5L,
                 first_contact = rep(0L, 90), found_by_case = found)
    if (!is.null(cs$calendar)) args$calendar <- cs$calendar
    each <- .Call(`_domisim_blocked_loglik`, args, PACKAGE = "domisim")[, 1]
    plain <- .Call(`_domisim_blocked_loglik`, replace(args, "found_by_case", NULL),
                   PACKAGE = "domisim")[, 1]
    expect_true(all(each[found == 1] > plain[found == 1]))
    got <- .Call(`_domisim_test_grouped_sums`, c(args, list(grouped = 1)), PACKAGE = "domisim")
    expect_equal(got[1], sum(each), tolerance = 1e-12)
    w <- rep(1:3, length.out = 30)
    got <- .Call(`_domisim_test_grouped_sums`, c(args, list(grouped = 1, rows = 1:30,
                                                              weights = w)), PACKAGE = "domisim")
    expect_equal(got[1], sum(w * each[1:30]), tolerance = 1e-12)
  }
})

test_that("households found through a case are checked by the compiled routines", {
  tab <- found_tables()
  pmf <- c(0.2, 0.5, 0.3)
  para <- c(1, 0.03, 0.6, 0.5)
  expect_error(found_loglik(tab, pmf, para, c(1, 2, 0)),
               "`found_by_case` must hold 0 or 1 per household (household 2)", fixed = TRUE)
  expect_error(found_loglik(tab, pmf, para, c(1, 0)),
               "`found_by_case` must be an integer vector of length 3", fixed = TRUE)
  args <- list(table = tab, serial_pmf = pmf, para = para, n_inf = 0L, n_sus = 0L,
               with_re = 0L, first_member_col = 5L, block_width = 3L,
               first_contact = c(0L, 1L, 0L), found_by_case = c(0L, 1L, 0L))
  expect_error(.Call(`_domisim_blocked_loglik`, args, PACKAGE = "domisim"),
               "household 2 is found through a case but has an index case", fixed = TRUE)
  # The chain checks them as the evaluation does.
  chain <- blocked_args(tab, para, 0L, 0L, pmf = pmf, n_iter = 10L)
  chain$first_contact <- c(0L, 1L, 0L)
  chain$found_by_case <- c(0L, 1L, 0L)
  expect_error(run_blocked(chain), "household 2 is found through a case but has an index case",
               fixed = TRUE)
})

found_people <- function() {
  data.frame(hh = c(1, 1, 2, 2, 3, 4, 4, 4), mem = c(1, 2, 1, 2, 1, 1, 2, 3),
             inf = c(1, 1, 1, 0, 1, 1, 0, 1), day = c(2, 4, 7, NA, 3, 5, NA, 6),
             start = 0, end = 8)
}

hd_found <- function(df, ...) {
  household_data(df, hh, member = mem, infected = inf, day = day, start = start, end = end,
                 cohort = TRUE, ...)
}

test_that("household_data() marks households found through a case, and checks them", {
  x <- hd_found(found_people(), found_by_case = TRUE)
  expect_equal(x$households$found_by_case, rep(TRUE, 4))
  expect_equal(domisim:::found_by_case_arg(x), rep(1L, 4))
  expect_null(domisim:::found_by_case_arg(hd_found(found_people())))
  df <- found_people()
  df$inf[3] <- 0
  df$day[3] <- NA
  expect_error(hd_found(df, found_by_case = TRUE), "household 2 has no infected member")
  expect_error(hd_found(found_people(), found_by_case = NA), "`found_by_case` must be TRUE or FALSE")
  expect_error(suppressMessages(household_data(found_people(), hh, member = mem, infected = inf,
                                               day = day, start = start, end = end,
                                               found_by_case = TRUE)),
               "needs cohort households")
  expect_error(fit_households(x, serial = c(0.5, 0.3, 0.2), n_iter = 10, quiet = TRUE,
                              sampler = "classic"), "use sampler = \"blocked\"")
})

test_that("the blocked chain of households found through a case draws from the exact posterior", {
  # Community and household hazards under their flat priors (size exponent
  # fixed at 0): the posterior by quadrature on a grid of both, each
  # household's likelihood divided by its chance of a case.
  x <- hd_found(found_people(), found_by_case = TRUE)
  pmf <- c(0.5, 0.3, 0.2)
  one <- matrix(1, 4, 3)
  ll_at <- function(lc, lh) {
    sum(direct_loglik(x$table, pmf, c(0, lc, lh, 0), first_contact = rep(0, 4)) +
          direct_found(x$table, function(d) lc, one, one))
  }
  grid_c <- seq(0.002, 0.6, length.out = 80)
  grid_h <- seq(0.01, 6, length.out = 80)
  l <- outer(grid_c, grid_h, Vectorize(ll_at))
  w <- exp(l - max(l))
  w <- w / sum(w)
  exact <- c(community = sum(rowSums(w) * grid_c), household = sum(colSums(w) * grid_h))
  # Without the condition the community hazard is higher: the check has power.
  plain <- outer(grid_c, grid_h, Vectorize(function(a, b) {
    sum(direct_loglik(x$table, pmf, c(0, a, b, 0), first_contact = rep(0, 4)))
  }))
  wp <- exp(plain - max(plain))
  expect_gt(sum(rowSums(wp) * grid_c) / sum(wp), 1.3 * exact[["community"]])
  fit <- fit_households(x, serial = pmf, n_iter = 20000, burnin = 2000, quiet = TRUE,
                        seed = 11, fixed = "size_exponent", init = list(size_exponent = 0))
  draws <- as.data.frame(fit)
  expect_equal(mean(draws[, "community"]), exact[["community"]], tolerance = 0.06)
  expect_equal(mean(draws[, "household"]), exact[["household"]], tolerance = 0.08)
})

test_that("households found through a case with period hazards: the chain's exact posterior", {
  # Two periods of four days, the walk's sd free, the household hazards held:
  # every move of the period hazards (each alone, shifts, the sd scaled with
  # the walk's step) carries the term, which reads both periods at once. The
  # exact posterior on a grid of the two log hazards and the sd.
  x <- hd_found(found_people(), found_by_case = TRUE)
  pmf <- c(0.5, 0.3, 0.2)
  fixed <- c(household = 0.5, size_exponent = 0)
  fit <- fit_households(x, serial = pmf, community = 4, n_iter = 30000, burnin = 2000,
                        quiet = TRUE, seed = 7, fixed = names(fixed),
                        init = c(community = 0.05, community_2 = 0.05, community_rw_sd = 0.5,
                                 fixed))
  cal <- fit$settings$calendar
  expect_identical(cal$period, rep(0:1, each = 4))
  s0 <- cal$rw_prior_sd
  calc <- list(form = 1L, n_exp = 0L, origin = cal$origin, days = 8L, period = cal$period,
               n_periods = 2L, rw_prior_sd = s0, level = double(0))
  ll <- function(c1, c2, found = rep(1, 4)) {
    sum(found_loglik(x$table, pmf, c(1, c1, fixed, c2, 1), found, calc))
  }
  daily <- function(d) c(0.03, 0.2)[(d > 4) + 1]
  direct <- sum(direct_loglik(x$table, pmf, c(1, 0.03, fixed), daily, first_contact = rep(0, 4)) +
                  direct_found(x$table, daily, matrix(1, 4, 3), matrix(1, 4, 3)))
  expect_equal(ll(0.03, 0.2), direct, tolerance = 1e-12)
  # Without the term the likelihood is one part per period, and the term
  # reads the hazards through each household's members times its days in
  # each period: L = F1(c1) + F2(c2) + G(c1, c2), each cheap on a grid.
  days1 <- pmax(0, pmin(x$table[, 5], 4) - x$table[, 4])
  days2 <- x$table[, 5] - x$table[, 4] - days1
  G <- function(c1, c2) -rowSums(log(-expm1(-outer(c1, x$table[, 2] * days1) -
                                              outer(c2, x$table[, 2] * days2))))
  F1 <- function(c1) vapply(c1, function(a) ll(a, 0.1, rep(0, 4)), numeric(1))
  F2 <- function(c2) vapply(c2, function(b) ll(0.1, b, rep(0, 4)), numeric(1)) - F1(0.1)
  expect_equal(F1(0.02) + F2(0.3) + G(0.02, 0.3), ll(0.02, 0.3), tolerance = 1e-10)
  # The exact posterior over (u1, z, sd) with u = log c and u2 = u1 + sd z:
  # the first hazard's uniform prior with the Jacobian of its log, the walk's
  # normal step (z standard normal), the sd's half-normal prior.
  trapz <- function(x) c(diff(x), 0) / 2 + c(0, diff(x)) / 2
  u1 <- seq(log(2e-4), log(3), length.out = 121)
  z <- seq(-5, 5, length.out = 81)
  sg <- seq(1e-4, 6, length.out = 250)
  ug <- seq(log(1e-8), log(100), length.out = 800)
  f2 <- stats::splinefun(ug, F2(exp(ug)))
  grid <- expand.grid(u1 = u1, z = z, sd = sg)
  u2 <- grid$u1 + grid$sd * grid$z
  posterior_of <- function(found) {
    l <- F1(exp(u1))[match(grid$u1, u1)] + ifelse(u2 < min(ug) | u2 > max(ug), -Inf, f2(u2)) +
      found * G(exp(grid$u1), exp(u2))
    w <- exp(l - max(l) + grid$u1) * trapz(u1)[match(grid$u1, u1)] *
      (stats::dnorm(grid$z) * trapz(z)[match(grid$z, z)]) *
      (stats::dnorm(grid$sd, 0, s0) * trapz(sg)[match(grid$sd, sg)])
    w / sum(w)
  }
  moments <- function(x, w) {
    mu <- sum(x * w)
    c(mean = mu, sd = sqrt(sum((x - mu)^2 * w)))
  }
  w <- posterior_of(1)
  exact <- rbind(community = moments(exp(grid$u1), w), community_2 = moments(exp(u2), w),
                 community_rw_sd = moments(grid$sd, w))
  dr <- fit$chains[[1]]$draws
  # The chain's households' values, renewed by the moves' changes, are the
  # evaluation's at the drawn hazards.
  for (i in c(1, 777, nrow(dr))) {
    expect_equal(unname(fit$chains[[1]]$log_lik[i, ]),
                 found_loglik(x$table, pmf, c(1, dr[i, "community"], fixed, dr[i, "community_2"], 1),
                              rep(1, 4), calc), tolerance = 1e-12)
  }
  for (p in rownames(exact)) {
    v <- dr[, p]
    zs <- (c(mean(v), stats::sd(v)) - exact[p, ]) /
      c(posterior::mcse_mean(v), posterior::mcse_sd(v))
    expect_true(all(abs(zs) < 4), info = sprintf("%s: z = %.2f, %.2f", p, zs[1], zs[2]))
  }
  # The grids hold the posterior; without the term the second period's
  # hazard stands far higher (the check has power).
  edge <- grid$u1 %in% range(u1) | grid$z %in% range(z) | grid$sd == max(sg)
  expect_lt(sum(w[edge]), 1e-3)
  expect_gt(moments(exp(u2), posterior_of(0))[["mean"]],
            exact["community_2", "mean"] + 10 * posterior::mcse_mean(dr[, "community_2"]))
})

test_that("repeated households found through a case: their values by weight, at 1 and 2 threads", {
  # 30 copies of each household, every day observed: the chain gathers the
  # calendar's parts and the block's sums once per kind, each standing for
  # its copies, and the households' values stay the evaluation's.
  p <- found_people()
  p <- do.call(rbind, lapply(0:29, function(r) transform(p, hh = hh + 10 * r)))
  x <- hd_found(p, found_by_case = TRUE)
  pmf <- c(0.5, 0.3, 0.2)
  fit_at <- function(n) with_threads(n, blocked_fit(x, n_iter = 300, serial = pmf, community = 4))
  one <- fit_at(1)
  two <- fit_at(2)
  expect_identical(one$chains[[1]]$draws, two$chains[[1]]$draws)
  dr <- one$chains[[1]]$draws
  cal <- one$settings$calendar
  calc <- list(form = 1L, n_exp = 0L, origin = cal$origin, days = as.integer(cal$days),
               period = cal$period, n_periods = 2L, rw_prior_sd = 1, level = double(0))
  last <- nrow(dr)
  para <- c(1, dr[last, c("community", "household", "size_exponent", "community_2")], 1)
  expect_equal(unname(one$chains[[1]]$log_lik[last, ]),
               found_loglik(x$table, pmf, para, rep(1, 120), calc), tolerance = 1e-10)
})

test_that("a household found through a case is no repeat of one with its index case given", {
  # The same members and days in both kinds of household: the chain's
  # values are each kind's own.
  one <- data.frame(member = 1:3, inf = c(1, 1, 0), day = c(2, 5, NA), start = 0, end = 9)
  p <- do.call(rbind, lapply(1:40, function(h) transform(one, hh = h, coh = h %% 2 == 0)))
  x <- suppressMessages(household_data(p, hh, member = member, infected = inf, day = day,
                                       start = start, end = end, cohort = "coh",
                                       found_by_case = TRUE))
  pmf <- c(0.5, 0.3, 0.2)
  fit <- blocked_fit(x, n_iter = 100, serial = pmf)
  dr <- fit$chains[[1]]$draws
  last <- nrow(dr)
  args <- list(table = x$table, serial_pmf = pmf,
               para = dr[last, c("re_sd", "community", "household", "size_exponent")],
               n_inf = 0L, n_sus = 0L, with_re = 0L, first_member_col = 5L, block_width = 3L,
               first_contact = rep(c(1L, 0L), 20), found_by_case = rep(c(0L, 1L), 20))
  want <- .Call(`_domisim_blocked_loglik`, args, PACKAGE = "domisim")[, 1]
  expect_gt(abs(want[2] - want[1]), 0.1)
  expect_equal(unname(fit$chains[[1]]$log_lik[last, ]), want, tolerance = 1e-10)
})

test_that("the day draws of a household found through a case, and its consumers", {
  # Household 3's only member has an unobserved day: the term does not depend
  # on it, so the days' posterior is the cohort household's, and the chain's
  # imputed days follow the exact posterior summed over both hazards.
  df <- found_people()
  df$day[5] <- NA
  x <- hd_found(df, found_by_case = TRUE)
  pmf <- c(0.5, 0.3, 0.2)
  one <- matrix(1, 4, 3)
  col <- domisim:::member_col(x, 0, "day")
  grid_c <- seq(0.002, 0.6, length.out = 60)
  grid_h <- seq(0.01, 6, length.out = 60)
  day_w <- vapply(1:8, function(d) {
    tab <- x$table
    tab[3, col] <- d
    l <- outer(grid_c, grid_h, Vectorize(function(a, b) {
      sum(direct_loglik(tab, pmf, c(0, a, b, 0), first_contact = rep(0, 4)) +
            direct_found(tab, function(day) a, one, one))
    }))
    sum(exp(l))
  }, numeric(1))
  fit <- fit_households(x, serial = pmf, n_iter = 20000, burnin = 2000, quiet = TRUE,
                        seed = 5, fixed = "size_exponent", init = list(size_exponent = 0))
  expect_equal(imputed(fit)$probability, day_w / sum(day_w), tolerance = 0.05)
  # sources(): a first case's source is the community; predictive_check()
  # and simulate() run on such data (simulate() keeps every household).
  src <- as.data.frame(sources(fit))
  first <- src[src$member == 1, ]
  expect_equal(first$source, rep("community", 4))
  expect_equal(first$probability, rep(1, 4), tolerance = 1e-12)
  expect_true(all(src$source[src$household == 1 & src$member == 2] %in% c("community", "household")))
  expect_s3_class(predictive_check(fit, n_draws = 10, seed = 1), "domisim_ppc")
  sim <- simulate(x, params = c(community = 0.01, household = 0.2), seed = 1)
  expect_equal(nrow(sim$table), 4)
})
