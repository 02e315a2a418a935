# The blocked sampler: its form of the likelihood against the kernel's, exact
# conditional draws against enumeration, sources of infection by hand, and
# the same draws at 1 and 2 threads.

test_that("the pair form of the likelihood equals the kernel's to 1e-12", {
  cases <- list(
    list(n_inf = 1, n_sus = 1, pmf = serial_density(2, 5), re = 0.7, seed = 1),
    list(n_inf = 0, n_sus = 2, pmf = c(0.5, 0.3, 0.1), re = 0, seed = 2),
    list(n_inf = 2, n_sus = 0, pmf = serial_density(1.5, 9), re = 1.2, seed = 3),
    list(n_inf = 1, n_sus = 1, pmf = numeric(0), re = 0.3, seed = 4)
  )
  for (cs in cases) {
    tab <- random_households(80, cs$seed, n_inf = cs$n_inf, n_sus = cs$n_sus, max_size = 7,
                             re_sd = cs$re, p_infected = 0.4)
    n_cov <- cs$n_inf + cs$n_sus
    para <- c(0.8, 0.01, 0.6, 0.4, seq(-0.5, 0.5, length.out = n_cov))
    with_re <- as.integer(cs$re > 0)
    k <- loglik(tab, cs$pmf, para, cs$n_inf, cs$n_sus, with_re, 5L, 3L + n_cov)
    b <- blocked_loglik(tab, cs$pmf, para, cs$n_inf, cs$n_sus, with_re)
    expect_equal(b[, 1], rowSums(k[[1]]), tolerance = 1e-12)
    expect_equal(b[, 2], rowSums(k[[2]]), tolerance = 1e-12)
  }
})

test_that("a hazard far below 1e-16 keeps a finite infection term", {
  tab <- make_table(list(hh(0, 5, c(1, 0, 0), c(1, 3, 0))))
  b <- blocked_loglik(tab, numeric(0), c(1, 1e-17, 0.3, 0), 0, 0, 0)
  expect_equal(b[1, 1], -2e-17 + log(-expm1(-1e-17)))
  expect_true(is.finite(b[1, 1]))
})

test_that("the normal of a random effect's step, computed on the workers, is R's qnorm of its uniform", {
  # The random-effect steps turn uniforms drawn on the main thread into
  # normals on the workers, by the algorithm of R's qnorm, written out.
  set.seed(3)
  p <- c(2^-33, 1e-300, 1e-20, 1e-8, 0.0749, 0.075, 0.0751, 0.5, 0.925, 1 - 1e-8, 1 - 2^-33,
         runif(2000), 10^-runif(2000, 0, 300))
  quantile <- function(p) .Call(`_domisim_test_normal_quantile`, p, PACKAGE = "domisim")
  z <- quantile(p)
  expect_lte(max(abs(z - qnorm(p)) / pmax(1, abs(qnorm(p)))), 1e-15)
  # A step and its mirror image are equally likely: on the grid of R's
  # uniforms (multiples of 2^-32), u and 1 - u give opposite normals.
  u <- c(1, 2^31 - 1, 2^31, sample.int(2^31, 2000)) / 2^32
  expect_identical(quantile(1 - u), -quantile(u))
  for (bad in list(0, 1, NaN, -0.5)) {
    expect_error(quantile(c(0.5, bad)), "`normal_quantile` must hold probabilities strictly between 0 and 1.")
  }
})

test_that("an unobserved day is drawn from its exact conditional distribution", {
  # Index infected on day 2; contact 1 infected on an unobserved day in 1..8;
  # contact 2 infected on day 6. Parameters fixed: the draws are exact Gibbs
  # draws, so their frequencies estimate the conditional probabilities.
  obs <- make_table(list(hh(0, 8, c(1, 2, 0), c(1, -1, 0), c(1, 6, 0))))
  para <- c(1, 0.02, 0.8, 0)
  pmf <- serial_density(2, 3)
  set.seed(11)
  res <- run_blocked(blocked_args(obs, para, 0, 0, pmf = pmf, n_iter = 4000L))
  lik <- vapply(1:8, function(t) {
    tab <- obs
    tab[1, 5 + 3 + 2] <- t
    sum(loglik(tab, pmf, para, 0L, 0L, 0L, 5L, 3L)[[1]])
  }, numeric(1))
  exact <- exp(lik - max(lik)) / sum(exp(lik - max(lik)))
  got <- res$days$probability
  expect_equal(res$days$day, 1:8)
  se <- sqrt(exact * (1 - exact) / 4000)
  expect_true(all(abs(got - exact) < 4.5 * se + 1e-12))
  expect_equal(sum(got), 1)
})

test_that("a missing covariate coded on both sides is imputed once, from its exact conditional", {
  # One binary variable coded as infectivity (position 0) and susceptibility
  # (position 1) dummy; member 1's value is missing on both sides.
  obs <- make_table(list(hh(0, 10, c(1, 1, 0, 1, 1), c(1, 4, 0, -99, -99), c(0, -1, 0, 0, 0))),
                    n_inf = 1, n_sus = 1)
  para <- c(1, 0.01, 0.5, 0, 1.5, -1)
  set.seed(3)
  res <- run_blocked(blocked_args(obs, para, 1, 1, n_iter = 3000L, cov_group = c(0L, 1L),
                                  cov_var = c(0L, 0L)))
  lik <- vapply(0:1, function(v) {
    tab <- obs
    tab[1, 5 + 5 + 4:5] <- v
    sum(loglik(tab, serial_density(2, 4), para, 1L, 1L, 0L, 5L, 5L)[[1]])
  }, numeric(1))
  exact <- exp(lik - max(lik)) / sum(exp(lik - max(lik)))
  expect_equal(res$levels$level, 0:1)
  expect_equal(sum(res$levels$probability), 1)
  expect_lt(abs(res$levels$probability[2] - exact[2]), 4.5 * sqrt(exact[2] * exact[1] / 3000))
  # Both codings of the member agree in the final state.
  fin <- res$final_table
  expect_identical(fin[1, 5 + 5 + 4], fin[1, 5 + 5 + 5])
})

test_that("the chain's start codes a variable of both formulas alike on both sides", {
  # Twelve copies of a household whose member 2 lacks a binary variable coded
  # in both formulas (positions 0 and 1, one variable). The chain's start
  # completes the table before the first sweep; its contact log-likelihood
  # (trace row 0) must come from the codings (0, 0) and (1, 1) only, never
  # from (0, 1) or (1, 0).
  one <- hh(0, 10, c(1, 1, 0, 1, 1), c(1, 4, 0, -99, -99), c(0, -1, 0, 0, 0))
  obs <- make_table(rep(list(one), 12), n_inf = 1, n_sus = 1)
  para <- c(1, 0.01, 0.5, 0, 1.5, -1)
  coded <- function(inf, sus) {
    tab <- obs[1, , drop = FALSE]
    tab[1, 5 + 5 + 4:5] <- c(inf, sus)
    sum(loglik(tab, serial_density(2, 4), para, 1L, 1L, 0L, 5L, 5L)[[1]])
  }
  alike <- (0:12) * coded(1, 1) + (12 - 0:12) * coded(0, 0)
  for (seed in 1:3) {
    set.seed(seed)
    res <- run_blocked(blocked_args(obs, para, 1, 1, n_iter = 1L, cov_group = c(0L, 1L),
                                    cov_var = c(0L, 0L)))
    expect_lt(min(abs(res$loglik[1, 2] - alike)), 1e-9)
  }
})

test_that("sources of infection match a hand computation and sum to 1", {
  # Index infected day 1, contact 1 day 3, contact 2 day 4; nothing unobserved.
  obs <- make_table(list(hh(0, 10, c(1, 1, 0), c(1, 3, 0), c(1, 4, 0))))
  para <- c(1, 0.05, 0.9, 0.5)
  pmf <- c(0.2, 0.5, 0.3)
  set.seed(1)
  res <- run_blocked(blocked_args(obs, para, 0, 0, pmf = pmf, n_iter = 5L))
  q <- 0.9 / 2^0.5
  # Contact 1 on day 3: index at lag 2 (w = 0.5); contact 2 not yet infected.
  h1 <- c(0.05, q * 0.5)
  # Contact 2 on day 4: index at lag 3 (w = 0.3), contact 1 at lag 1 (w = 0.2).
  h2 <- c(0.05, q * 0.3, q * 0.2)
  src <- as.data.frame(res$sources)
  expect_equal(src$contact, c(2L, 2L, 2L, 3L, 3L, 3L))
  expect_equal(src$from, c(0L, 1L, 3L, 0L, 1L, 2L))
  expect_equal(src$probability, c(h1 / sum(h1), 0, h2 / sum(h2)))
  expect_equal(as.vector(tapply(src$probability, src$contact, sum)), c(1, 1))
})

test_that("the blocked sampler gives the same draws at 1 and 2 threads", {
  tab <- random_households(400, 7, n_inf = 1, n_sus = 1, max_size = 5, p_infected = 0.4,
                           p_day_missing = 0.3, p_cov_missing = 0.1)
  tab[, 5 + (0:4) * 5 + 3] <- 0
  args <- blocked_args(tab, c(0.5, 0.01, 0.4, 0.5, 0, 0), 1, 1, with_re = 1L,
                       moved = rep(1L, 6), warmup = 40L, n_iter = 20L)
  one <- with_threads(1, { set.seed(5); run_blocked(args) })
  two <- with_threads(2, { set.seed(5); run_blocked(args) })
  expect_identical(one$draws, two$draws)
  # Also with several scale moves per round and passes from the distribution.
  args[c("scale_steps", "prior_passes")] <- list(3L, 1L)
  one_p <- with_threads(1, { set.seed(5); run_blocked(args) })
  two_p <- with_threads(2, { set.seed(5); run_blocked(args) })
  expect_identical(one_p$draws, two_p$draws)
  expect_identical(one_p$final_table, two_p$final_table)
  expect_false(identical(one_p$draws, one$draws))
  expect_identical(one$final_table, two$final_table)
  expect_identical(one$loglik, two$loglik)
  expect_identical(one$sources, two$sources)
})

test_that("the chain's calls into R, by time and within sweeps, change no draw", {
  tab <- random_households(600, 7, n_inf = 1, n_sus = 1, max_size = 5, p_infected = 0.4,
                           p_day_missing = 0.3, p_cov_missing = 0.1)
  tab[, 5 + (0:4) * 5 + 3] <- 0
  args <- blocked_args(tab, c(0.5, 0.01, 0.4, 0.5, 0, 0), 1, 1, with_re = 1L,
                       moved = rep(1L, 6), warmup = 40L, n_iter = 20L)
  # The calls' count, the sweeps done that the first and last were given, and
  # whether that number ever went down.
  polled <- function(poll_ms, threads) {
    args$poll_ms <- poll_ms
    calls <- list(n = 0L, first = NA_integer_, last = NA_integer_, back = FALSE)
    seen <- function(done) {
      calls$back <<- calls$back || (calls$n > 0 && done < calls$last)
      if (calls$n == 0) calls$first <<- done
      calls$n <<- calls$n + 1L
      calls$last <<- done
    }
    res <- with_threads(threads, {
      set.seed(5)
      .Call(`_domisim_blocked_fit`, args, seen, PACKAGE = "domisim")
    })
    list(res = res[c("draws", "loglik", "final_table", "sources", "random_effects")],
         calls = calls)
  }
  # A minute between calls: the only call is the one after the last sweep.
  rare <- polled(60000L, 2)
  expect_identical(rare$calls[c("n", "last")], list(n = 1L, last = 60L))
  # No time between calls: R is called between the moves of every sweep and
  # between the pieces of every household sweep (one household each with one
  # thread, two pieces of at least 256 with two), with the sweeps done so far.
  for (threads in 1:2) {
    every <- polled(0L, threads)
    expect_identical(every$res, rare$res)
    expect_gt(every$calls$n, if (threads == 1) 600 * 60 else 8 * 60)
    expect_identical(every$calls[c("first", "last", "back")],
                     list(first = 0L, last = 60L, back = FALSE))
  }
})

test_that("the chain calls R by wall time, not by sweep count", {
  obs <- make_table(rep(list(hh(0, 10, c(1, 1, 0), c(1, 4, 0), c(0, -1, 0))), 5))
  args <- blocked_args(obs, c(1, 0.01, 0.5, 0), 0, 0, moved = c(0L, 1L, 1L, 0L),
                       warmup = 100L, n_iter = 60000L, thin = 100L)
  args$poll_ms <- 100L
  at <- numeric(0)
  done <- integer(0)
  set.seed(1)
  t0 <- proc.time()[["elapsed"]]
  .Call(`_domisim_blocked_fit`, args, function(d) {
    at <<- c(at, proc.time()[["elapsed"]] - t0)
    done <<- c(done, d)
  }, PACKAGE = "domisim")
  took <- proc.time()[["elapsed"]] - t0
  expect_identical(done[length(done)], 60100L)
  # At least 0.1 s between calls (the last one follows the last sweep), so at
  # most one call per 0.1 s of the run and one more.
  expect_gte(min(diff(at[-length(at)]), Inf), 0.09)
  expect_lte(length(at), took / 0.1 + 2)
})

test_that("the categorical map codes level l by the (l - 1)-th dummy of each group of its variable", {
  # Variable 1 (three levels) in both formulas: groups 1 and 2 at positions
  # 1:2 and 3:4; variable 3 (two levels) in one formula at position 5.
  map <- covariate_map(cov_group = c(1, 1, 2, 2, 3), cov_levels = c(3, 3, 3, 3, 2),
                       cov_var = c(1, 1, 1, 1, 3))
  expect_identical(map, list(
    list(positions = 1:4, levels = 3L, sets = list(integer(0), c(1L, 3L), c(2L, 4L))),
    list(positions = 5L, levels = 2L, sets = list(integer(0), 5L))))
  # Without cov_var every group is its own variable.
  expect_identical(lengths(lapply(covariate_map(c(1, 1, 2, 2, 3), rep(3, 5)), `[[`, "positions")),
                   c(2L, 2L, 1L))
})

test_that("the blocked routines refuse an argument list that lacks a setting or holds a bad map", {
  obs <- make_table(list(hh(0, 10, c(1, 1, 0, 1, 1), c(1, 4, 0, -99, -99))), n_inf = 1, n_sus = 1)
  args <- blocked_args(obs, c(1, 0.01, 0.5, 0, 0, 0), 1, 1, n_iter = 2L)
  with_map <- function(map) {
    args$covariate_map <- map
    args
  }
  var <- function(positions, levels, sets) list(positions = positions, levels = levels, sets = sets)
  cases <- list(
    list(args[setdiff(names(args), "block_moves")], "`args` lacks the element `block_moves`."),
    list(args[setdiff(names(args), "scale_moves")], "`args` lacks the element `scale_moves`."),
    list(args[setdiff(names(args), "covariate_map")], "`args` lacks the element `covariate_map`."),
    list(c(args, scale_steps = 0L), "`scale_steps` must be a whole number from 1 to 1000."),
    list(c(args, prior_passes = 2L), "`prior_passes` must be a whole number from 0 to 1."),
    list(c(args, prior_passes = NA), "`prior_passes` must be a single whole number."),
    list(c(args, partial_centring = 2L), "`partial_centring` must be a whole number from 0 to 1."),
    list(c(args, spread_block_moves = -1L),
         "`spread_block_moves` must be a whole number from 0 to 1."),
    list(c(args, sweep_by_parts = 2L), "`sweep_by_parts` must be a whole number from 0 to 1."),
    list(c(args, scale_with_household = 2L),
         "`scale_with_household` must be a whole number from 0 to 1."),
    list(with_map(list(var(1:3, 2L, list(integer(0), 1L)))),
         "`covariate_map`: variable 1: `positions` must be positions of covariates"),
    list(with_map(list(var(1:2, 2L, list(integer(0), 1L)), var(2L, 2L, list(integer(0), 2L)))),
         "`covariate_map`: covariate position 2 belongs to two variables."),
    list(with_map(list(var(1L, 2L, list(integer(0), 1L)))),
         "`covariate_map`: covariate position 2 belongs to no variable."),
    list(with_map(list(var(1:2, 3L, list(integer(0), 1L)))),
         "`covariate_map`: variable 1 must have a level count of at least 0 and one element"),
    list(with_map(list(var(1L, 2L, list(integer(0), 2L)), var(2L, 2L, list(integer(0), 2L)))),
         "`covariate_map`: variable 1: the elements of `sets` must be positions of the variable"),
    list(with_map(list(list(positions = 1:2, levels = 2L))),
         "`covariate_map`: variable 1 must be a list with a list `sets`.")
  )
  for (cs in cases) expect_error(run_blocked(cs[[1]]), cs[[2]], fixed = TRUE)
  expect_error(.Call(`_domisim_blocked_loglik`, list(table = obs), PACKAGE = "domisim"),
               "`args` lacks the element `n_inf`.", fixed = TRUE)
})

test_that("scale moves in a row and proposals from the random effects' distribution keep re_sd's exact posterior", {
  # Households of an index case (infected day 1) and one contact, which
  # escapes or is infected on day 4: only the index case's random effect
  # acts (the contact infects no one), so the posterior of re_sd is a product
  # of one-dimensional integrals over that effect. Everything but re_sd is
  # fixed; its prior is uniform on [0.009, 5].
  list2env(index_case_study(), environment())
  list2env(index_case_re_sd(), environment())
  args <- blocked_args(obs, para, 0, 0, with_re = 1L, moved = c(1L, 0L, 0L, 0L),
                       pmf = pmf, warmup = 1000L, n_iter = 40000L)
  args[c("scale_moves", "scale_steps", "prior_passes")] <- list(2L, 5L, 1L)
  # Evaluating the scale moves household by household, by their parts, and by
  # their parts with each effect moved by its own map (partial centring).
  for (moves in list(c(0L, 0L), c(1L, 0L), c(1L, 1L))) {
    args[c("grouped_moves", "partial_centring")] <- as.list(moves)
    set.seed(3)
    res <- run_blocked(args)
    expect_exact_moments(res$draws[, 1], exact, exact_sd, 0.03)
  }
})

test_that("block moves spread over the rounds and scale moves with the household rate keep the exact joint posterior", {
  # The households of the test above, with the household rate moved too and
  # re_sd's prior uniform on [0.2, 5]. The likelihood reads the household
  # rate and the index case's effect only through household * e^b, so one
  # evaluation on a grid of t = log(household) + b gives every point of the
  # (household, b) grid; the posterior of (re_sd, household) follows on a
  # grid of re_sd and of log(household) (the uniform prior's density on that
  # scale is household). The block moves run between the rounds of passes
  # and scale moves, by the study's sums and by the households one by one.
  list2env(index_case_study(), environment())
  step <- 0.02
  b <- seq(-25, 25, by = step)
  log_hh <- seq(log(1e-5), log(9.99), by = step)
  t <- seq(min(b) + min(log_hh), max(b) + max(log_hh) + step / 2, by = step)
  lik <- function(h) {
    tab <- make_table(rep(list(h), length(t)))
    tab[, 5 + 3] <- t
    g <- exp(blocked_loglik(tab, pmf, c(para[1:2], 1, para[4]), 0, 0, 1L)[, 1])
    outer(seq_along(log_hh) - 1L, seq_along(b), function(o, i) g[o + i])
  }
  # re_sd's posterior is high at its prior's lower bound: trapezoid weights.
  sd_grid <- seq(0.2, 5, length.out = 400)
  w <- outer(b, sd_grid, function(x, s) dnorm(x, 0, s) * step)
  log_post <- 8 * log(lik(escape) %*% w) + 8 * log(lik(infected) %*% w) + log_hh
  post <- exp(log_post - max(log_post))
  post <- post * rep(c(0.5, rep(1, length(sd_grid) - 2), 0.5), each = nrow(post))
  post <- post / sum(post)
  exact <- list(list(x = sd_grid, p = colSums(post)), list(x = exp(log_hh), p = rowSums(post)))
  args <- blocked_args(obs, para, 0, 0, with_re = 1L, moved = c(1L, 0L, 1L, 0L),
                       pmf = pmf, warmup = 1000L, n_iter = 40000L)
  args$prior_a[1] <- 0.2
  args[c("scale_moves", "scale_steps", "prior_passes", "partial_centring",
         "spread_block_moves")] <- list(3L, 3L, 1L, 1L, 1L)
  # By the households; by the sums; by the sums with the scale moves moving
  # the household rate along its slope on re_sd learnt in warm-up; and with
  # every second block move an independence move after the warm-up.
  for (moves in list(c(0L, 0L, 0L), c(1L, 0L, 0L), c(1L, 1L, 0L), c(1L, 1L, 1L))) {
    args[c("grouped_moves", "scale_with_household", "independence_moves")] <- as.list(moves)
    set.seed(4)
    res <- run_blocked(args)
    if (moves[2] == 1L) expect_true(res$adaptation$household_slope != 0)
    for (j in 1:2) {
      ex <- exact[[j]]
      m <- sum(ex$x * ex$p)
      expect_exact_moments(res$draws[, c(1L, 3L)[j]], m, sqrt(sum(ex$x^2 * ex$p) - m^2), 0.04)
    }
  }
})

test_that("independence moves of the block keep the exact joint posterior of two parameters", {
  # Households of an index case (infected on day 1) and one contact, who
  # escapes or is infected on day 4 or day 9, and households where no one is
  # infected: no random effects, the community hazard and the household rate
  # moved together (uniform priors). The exact posterior on a grid of their
  # logarithms (the priors' density on that scale is the parameter itself).
  kinds <- list(hh(0, 10, c(1, 1, 0), c(0, 0, 0)), hh(0, 10, c(1, 1, 0), c(1, 4, 0)),
                hh(0, 10, c(0, 0, 0), c(0, 0, 0)), hh(0, 10, c(1, 1, 0), c(1, 9, 0)))
  counts <- c(10, 6, 10, 4)
  obs <- make_table(rep(kinds, counts))
  pmf <- serial_density(2, 3)
  log_a <- seq(log(2e-4), log(0.5), length.out = 200)
  log_b <- seq(log(1e-6), log(9.99), length.out = 200)
  one <- make_table(kinds)
  log_post <- outer(log_a, log_b, Vectorize(function(la, lb) {
    ll <- blocked_loglik(one, pmf, c(0.8, exp(la), exp(lb), 0), 0, 0, 0L)[, 1]
    sum(counts * ll) + la + lb
  }))
  post <- exp(log_post - max(log_post))
  post <- post / sum(post)
  # The grid holds the posterior: its edges carry almost none of it.
  expect_lt(max(post[c(1, 200), ], post[, c(1, 200)]) / max(post), 1e-4)
  exact <- list(list(x = exp(log_a), p = rowSums(post)), list(x = exp(log_b), p = colSums(post)))
  args <- blocked_args(obs, c(0.8, 0.01, 0.6, 0), 0, 0, moved = c(0L, 1L, 1L, 0L), pmf = pmf,
                       warmup = 1000L, n_iter = 40000L)
  # By the study's sums and by the households one by one; without the
  # independence moves the same study gives the random walk's answer.
  for (moves in list(c(1L, 1L), c(0L, 1L), c(1L, 0L))) {
    args[c("grouped_moves", "independence_moves")] <- as.list(moves)
    set.seed(5)
    res <- run_blocked(args)
    if (moves[2] == 1L) {
      expect_gt(res$acceptance[["independence"]], 0.5)
    } else {
      expect_true(is.na(res$acceptance[["independence"]]))
    }
    for (j in 1:2) {
      ex <- exact[[j]]
      m <- sum(ex$x * ex$p)
      expect_exact_moments(res$draws[, j + 1L], m, sqrt(sum(ex$x^2 * ex$p) - m^2), 0.03)
    }
  }
})

test_that("independence moves keep the exact posterior with random effects and a coefficient", {
  # Households of an index case with a 0/1 infectivity covariate x and one
  # contact, who escapes or is infected on day 4 (and infects no one): the
  # likelihood reads the household rate, the coefficient a and the index
  # case's effect b only through c + b with c = log(household) + a x, so one
  # evaluation per kind on a grid of that sum gives the posterior on a grid
  # of (log household, a, re_sd). Priors: re_sd uniform on [0.2, 3], the
  # household rate uniform (on the log scale its density is the rate), a
  # normal(0, 3).
  kinds <- list(hh(0, 10, c(1, 1, 0, 0), c(0, 0, 0, 0)), hh(0, 10, c(1, 1, 0, 0), c(1, 4, 0, 0)),
                hh(0, 10, c(1, 1, 0, 1), c(0, 0, 0, 0)), hh(0, 10, c(1, 1, 0, 1), c(1, 4, 0, 0)))
  counts <- c(8, 8, 10, 6)
  obs <- make_table(rep(kinds, counts), n_inf = 1)
  pmf <- serial_density(2, 3)
  step <- 0.05
  log_hh <- seq(log(1e-4), log(9.99), by = step)
  a <- seq(-6, 6, by = 2 * step)
  b <- seq(-15, 15, by = step)
  cs <- seq(min(log_hh) + min(a), max(log_hh) + max(a) + step / 2, by = step)
  t <- min(cs) + min(b) + step * (seq_len(length(cs) + length(b) - 1) - 1)
  sd_grid <- seq(0.2, 3, length.out = 60)
  w <- outer(b, sd_grid, function(x, s) dnorm(x, 0, s) * step)
  # Per kind: log of the household's likelihood with b integrated out, at
  # every c of the grid and every sd.
  at_c <- function(kind) {
    kind$members[[1]][4] <- 0
    tab <- make_table(rep(list(kind), length(t)), n_inf = 1)
    tab[, 5 + 3] <- t
    g <- exp(blocked_loglik(tab, pmf, c(1, 0.01, 1, 0, 0), 1, 0, 1L)[, 1])
    log(matrix(g[outer(seq_along(cs), seq_along(b), "+") - 1L], length(cs)) %*% w)
  }
  L <- lapply(kinds, at_c)
  i0 <- seq_along(log_hh) + round(-min(a) / step)
  log_post <- array(0, c(length(log_hh), length(a), length(sd_grid)))
  for (j in seq_along(a)) {
    i1 <- seq_along(log_hh) + 2L * (j - 1L)
    log_post[, j, ] <- counts[1] * L[[1]][i0, ] + counts[2] * L[[2]][i0, ] +
      counts[3] * L[[3]][i1, ] + counts[4] * L[[4]][i1, ] + log_hh + dnorm(a[j], 0, 3, log = TRUE)
  }
  post <- exp(log_post - max(log_post))
  post <- sweep(post, 3, c(0.5, rep(1, length(sd_grid) - 2), 0.5), "*")
  post <- post / sum(post)
  m_hh <- apply(post, 1, sum)
  m_a <- apply(post, 2, sum)
  expect_lt(max(m_hh[c(1, length(m_hh))], m_a[c(1, length(m_a))]) / max(m_hh, m_a), 1e-4)
  exact <- list(list(x = sd_grid, p = apply(post, 3, sum)), list(x = exp(log_hh), p = m_hh),
                list(x = a, p = m_a))
  args <- blocked_args(obs, c(0.8, 0.01, 0.6, 0, 0), 1, 0, with_re = 1L,
                       moved = c(1L, 0L, 1L, 0L, 1L), pmf = pmf, warmup = 1000L, n_iter = 40000L)
  args$prior_a[1] <- 0.2
  args$prior_b[1] <- 3
  args[c("scale_moves", "scale_steps", "prior_passes", "partial_centring", "spread_block_moves",
         "scale_with_household", "independence_moves")] <- list(3L, 3L, 1L, 1L, 1L, 1L, 1L)
  # By the study's sums and by the households one by one.
  for (grouped in c(1L, 0L)) {
    args$grouped_moves <- grouped
    set.seed(6)
    res <- run_blocked(args)
    expect_gt(res$acceptance[["independence"]], 0.1)
    for (j in 1:3) {
      ex <- exact[[j]]
      m <- sum(ex$x * ex$p)
      expect_exact_moments(res$draws[, c(1L, 3L, 5L)[j]], m, sqrt(sum(ex$x^2 * ex$p) - m^2), 0.04)
    }
  }
})
