# The joint moves of the period hazards (the walk's sd scaled with its
# increments, shifts of runs of periods): the chain against the exact
# posterior of a two-period hazard with the walk's sd free, and the same
# draws at 1 and 2 threads when repeated households are gathered once.

# People of H households followed `span` days from days 0 to max_start of one
# calendar (the first on day 0 and the second on max_start), the index case
# infected on its start day.
moves_people <- function(H, max_start, span, seed) {
  with_local_seed(seed, {
    start <- c(0, max_start, sample(0:max_start, H - 2, replace = TRUE))
    m <- sample(2:5, H, replace = TRUE)
    data.frame(hh = rep(seq_len(H), m), member = sequence(m),
               infected = as.numeric(sequence(m) == 1),
               day = ifelse(sequence(m) == 1, rep(start, m), NA),
               start = rep(start, m), end = rep(start + span, m))
  })
}

test_that("the period moves and the walk's sd match the exact posterior of two periods", {
  # Members followed over their households' windows, then over their own
  # (half the contacts entering late, a third of the members leaving early).
  for (own in c(FALSE, TRUE)) {
  p <- moves_people(40, 5, 15, seed = 11)
  with_local_seed(12, {
    p$entry <- ifelse(p$member > 1 & stats::runif(nrow(p)) < 0.5,
                      p$start + sample.int(4, nrow(p), replace = TRUE), NA)
    p$exit <- ifelse(stats::runif(nrow(p)) < 1 / 3,
                     p$start + 9 + sample.int(6, nrow(p), replace = TRUE), NA)
  })
  d <- household_data(p, hh, member = member, infected = infected, day = day, start = start,
                      end = end, entry = if (own) "entry", exit = if (own) "exit")
  lev <- data.frame(day = 0:60, level = ifelse(0:60 <= 10, 0.01, 0.04))
  sim <- simulate(d, params = c(community = 1, household = 0.3, size_exponent = 0.5),
                  serial = c(shape = 2, scale = 4), community = lev, seed = 11)
  expect_identical(is.null(sim$followup), !own)
  fixed <- c(household = 0.3, size_exponent = 0.5)
  fit <- suppressMessages(fit_households(
    sim, community = 10, serial = c(shape = 2, scale = 4), serial_days = 14, n_iter = 22000,
    burnin = 2000, init = c(community = 0.02, community_2 = 0.02, community_rw_sd = 0.5, fixed),
    fixed = names(fixed), seed = 3, quiet = TRUE))
  cal <- fit$settings$calendar
  expect_identical(cal$n_periods, 2L)
  s0 <- cal$rw_prior_sd
  dr <- fit$chains[[1]]$draws
  # The likelihood with the household terms held is a sum of one part per
  # period: the exact log posterior on a grid of the two log hazards and the
  # sd (the first hazard's uniform prior with the Jacobian of its log, the
  # walk's normal step, the sd's half-normal prior).
  ll <- function(c1, c2) {
    sum(.Call(`_domisim_blocked_loglik`, c(list(
      table = sim$table, serial_pmf = fit$settings$serial_pmf,
      para = c(1, c1, fixed[["household"]], fixed[["size_exponent"]], c2, 1),
      n_inf = 0L, n_sus = 0L, with_re = 0L, first_member_col = 5L, block_width = 3L,
      calendar = list(form = 1L, n_exp = 0L, origin = cal$origin, days = as.integer(cal$days),
                      period = as.integer(cal$period), n_periods = 2L, rw_prior_sd = s0)),
      domisim:::followup_arg(sim)), PACKAGE = "domisim")[, 1])
  }
  c1 <- median(dr[, "community"])
  c2 <- median(dr[, "community_2"])
  expect_equal(ll(2 * c1, 3 * c2) - ll(2 * c1, c2), ll(c1, 3 * c2) - ll(c1, c2), tolerance = 1e-9)
  grid_of <- function(x, n) {
    r <- range(x)
    seq(r[1] - 0.5 * diff(r), r[2] + 0.5 * diff(r), length.out = n)
  }
  trapz <- function(x) c(diff(x), 0) / 2 + c(0, diff(x)) / 2
  u1 <- grid_of(log(dr[, "community"]), 161)
  u2 <- grid_of(log(dr[, "community_2"]), 161)
  sg <- seq(1e-3, 1.5 * max(dr[, "community_rw_sd"]), length.out = 300)
  l1 <- vapply(exp(u1), function(x) ll(x, c2), numeric(1)) + u1
  l2 <- vapply(exp(u2), function(x) ll(c1, x), numeric(1))
  a <- exp(l1 - max(l1)) * trapz(u1)
  b <- exp(l2 - max(l2)) * trapz(u2)
  m1 <- m2 <- numeric(161)
  ms <- numeric(length(sg))
  for (s in seq_along(sg)) {
    k <- outer(u1, u2, function(x, y) stats::dnorm(y, x, sg[s])) * stats::dnorm(sg[s], 0, s0)
    kb <- drop(k %*% b)
    ms[s] <- sum(a * kb)
    m1 <- m1 + trapz(sg)[s] * a * kb
    m2 <- m2 + trapz(sg)[s] * b * drop(crossprod(k, a))
  }
  moments <- function(x, w) {
    w <- w / sum(w)
    mu <- sum(x * w)
    c(mean = mu, sd = sqrt(sum((x - mu)^2 * w)))
  }
  exact <- rbind(community = moments(exp(u1), m1), community_2 = moments(exp(u2), m2),
                 community_rw_sd = moments(sg, ms * trapz(sg)))
  for (p in rownames(exact)) {
    x <- dr[, p]
    z <- (c(mean(x), stats::sd(x)) - exact[p, ]) /
      c(posterior::mcse_mean(x), posterior::mcse_sd(x))
    expect_true(all(abs(z) < 4), info = sprintf("%s: z = %.2f, %.2f", p, z[1], z[2]))
  }
  # The grids hold the posterior: little mass at their edges.
  expect_lt(max(m1[c(1, 161)], m2[c(1, 161)]) / max(m1, m2), 1e-3)
  expect_lt(ms[length(ms)] / max(ms), 1e-2)
  }
})

test_that("a weekly fit of repeated households gives the same draws at 1 and 2 threads", {
  # 600 households of 12 kinds, every day observed: the calendar's parts are
  # gathered once per kind.
  p <- moves_people(12, 20, 25, seed = 5)
  reps <- do.call(rbind, lapply(seq_len(50), function(r) transform(p, hh = hh + 100 * r)))
  d <- household_data(reps, hh, member = member, infected = infected, day = day, start = start,
                      end = end)
  sim <- simulate(d, params = c(community = 0.01, household = 0.3),
                  serial = c(shape = 2, scale = 4), seed = 5)
  fit_at <- function(n) with_threads(n, blocked_fit(sim, n_iter = 60, community = 7))
  one <- fit_at(1)
  two <- fit_at(2)
  expect_identical(one$chains[[1]]$draws, two$chains[[1]]$draws)
  expect_true(all(is.finite(one$chains[[1]]$draws)))
})

test_that("the block's sums with weekly periods equal the households' evaluation", {
  for (cs in list(list(n_exp = 1L, seed = 21, re = 0.6), list(n_exp = 0L, seed = 22, re = 0),
                  list(n_exp = 2L, seed = 23, re = 0.9))) {
    tab <- random_households(90, cs$seed, n_inf = 1, n_sus = 1, max_size = 6, re_sd = cs$re,
                             p_infected = 0.4, max_start = 10, window = c(5, 30))
    n_members <- sum(tab[, 2])
    expo <- with_local_seed(cs$seed, matrix(stats::rbinom(n_members * cs$n_exp, 1, 0.5),
                                            ncol = cs$n_exp))
    cal <- list(form = 1L, n_exp = cs$n_exp, origin = 1, days = 40L,
                period = as.integer(rep(0:5, each = 7)[1:40]), n_periods = 6L, rw_prior_sd = 1,
                level = double(0), exposure = expo)
    haz <- c(0.004, 0.02, 0.05, 0.03, 0.01, 0.002)
    para <- c(0.7, haz[1], 0.6, 0.4, 0.3, -0.5, seq(0.4, -0.2, length.out = cs$n_exp), haz[-1], 0.8)
    args <- list(table = tab, serial_pmf = serial_density(2, 4), para = para, n_inf = 1L,
                 n_sus = 1L, with_re = as.integer(cs$re > 0), first_member_col = 5L,
                 block_width = 5L, calendar = cal)
    each <- .Call(`_domisim_blocked_loglik`, args, PACKAGE = "domisim")[, 1]
    got <- .Call(`_domisim_test_grouped_sums`, c(args, list(grouped = 1)), PACKAGE = "domisim")
    expect_equal(got[1], sum(each), tolerance = 1e-12)
    # Repeats counted by their weights.
    w <- rep(1:3, length.out = 30)
    got <- .Call(`_domisim_test_grouped_sums`, c(args, list(grouped = 1, rows = 1:30,
                                                              weights = w)), PACKAGE = "domisim")
    expect_equal(got[1], sum(w * each[1:30]), tolerance = 1e-12)
  }
})
