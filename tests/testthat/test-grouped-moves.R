# The blocked chain's parameter moves evaluate the study by sums gathered
# once per series of moves: the parameter block by covariate rows and
# household sizes, the scale moves of re_sd by each household's parts that
# stay while only the random effects move. Their totals must equal the
# households' own evaluation, and a chain by them must decide every move as
# a chain by the households does.

test_that("the block's and the scale moves' sums equal the households' evaluation", {
  cases <- list(
    list(n_inf = 1, n_sus = 1, pmf = serial_density(2, 5), re = 0.7, seed = 1),
    list(n_inf = 0, n_sus = 2, pmf = c(0.5, 0.3, 0.1), re = 0, seed = 2),
    list(n_inf = 2, n_sus = 0, pmf = serial_density(1.5, 9), re = 1.2, seed = 3),
    list(n_inf = 1, n_sus = 1, pmf = numeric(0), re = 0.3, seed = 4),
    list(n_inf = 0, n_sus = 0, pmf = serial_density(2, 4), re = 0.5, seed = 5)
  )
  for (cs in cases) {
    tab <- random_households(80, cs$seed, n_inf = cs$n_inf, n_sus = cs$n_sus, max_size = 7,
                             re_sd = cs$re, p_infected = 0.4)
    n_cov <- cs$n_inf + cs$n_sus
    with_re <- as.integer(cs$re > 0)
    for (para in list(c(0.8, 0.01, 0.6, 0.4, seq(-0.5, 0.5, length.out = n_cov)),
                      c(0.8, 0.002, 1.5, -0.3, seq(0.9, -0.2, length.out = n_cov)))) {
      total <- sum(pair_loglik(tab, cs$pmf, para, cs$n_inf, cs$n_sus, with_re))
      got <- grouped_loglik(tab, cs$pmf, para, cs$n_inf, cs$n_sus, with_re, factor = 1.7)
      expect_equal(got[1], total, tolerance = 1e-12)
      # The scale moves' parts with the random effects scaled by 1.7.
      scaled <- tab
      re_cols <- 5 + (0:6) * (3 + n_cov) + 3
      scaled[, re_cols] <- 1.7 * scaled[, re_cols]
      expect_equal(got[2], sum(pair_loglik(scaled, cs$pmf, para, cs$n_inf, cs$n_sus, with_re)),
                   tolerance = 1e-12)
    }
  }
})

test_that("the block's sums add their infection terms in pieces, the same at 1 and 2 threads", {
  # Enough infected contacts for several pieces of the terms.
  tab <- random_households(4000, 11, n_inf = 1, n_sus = 1, max_size = 7, re_sd = 0.6,
                           p_infected = 0.6)
  pmf <- serial_density(2, 4)
  para <- c(0.6, 0.01, 0.8, 0.5, 0.3, -0.4)
  one <- with_threads(1, grouped_loglik(tab, pmf, para, 1, 1, 1L))
  two <- with_threads(2, grouped_loglik(tab, pmf, para, 1, 1, 1L))
  expect_identical(two, one)
  expect_equal(one[1], sum(pair_loglik(tab, pmf, para, 1, 1, 1L)), tolerance = 1e-12)
})

test_that("the sums count repeats and members not at risk, and give way to many covariate rows", {
  tab <- random_households(60, 6, n_inf = 1, n_sus = 1, max_size = 5, p_infected = 0.4)
  pmf <- serial_density(2, 4)
  para <- c(1, 0.01, 0.5, 0.6, 0.3, -0.4)
  each <- pair_loglik(tab, pmf, para, 1, 1, 0)
  # Households 1..20, counted 1, 2 or 3 times.
  w <- rep(1:3, length.out = 20)
  got <- grouped_loglik(tab, pmf, para, 1, 1, 0, extra = list(rows = 1:20, weights = w))
  expect_equal(got[1], sum(w * each[1:20]), tolerance = 1e-12)
  # Members never at risk enlarge the size of the size power.
  nar <- list(not_at_risk = rep(c(0L, 2L, 5L), length.out = 60))
  total <- sum(pair_loglik(tab, pmf, para, 1, 1, 0, extra = nar))
  expect_false(isTRUE(all.equal(total, sum(each))))
  expect_equal(grouped_loglik(tab, pmf, para, 1, 1, 0, extra = nar),
               c(total, total), tolerance = 1e-12)
  # A numeric infectivity covariate of many values: the block's sums do not
  # pay, the scale moves' parts still serve.
  cols <- 5 + (0:4) * 5 + 3 + 1
  tab[, cols] <- round(stats::runif(length(tab[, cols]), 0, 5), 2)
  got <- grouped_loglik(tab, pmf, para, 1, 1, 0)
  expect_true(is.na(got[1]))
  expect_equal(got[2], sum(pair_loglik(tab, pmf, para, 1, 1, 0)), tolerance = 1e-12)
  expect_error(grouped_loglik(tab, pmf, para, 1, 1, 0, extra = list(rows = 0:3, weights = rep(1L, 4))),
               "`rows` must be households 1 to 60")
})

test_that("the scale moves' parts follow a community hazard by calendar day with exposure", {
  # Households starting on days 0 to 10 of one calendar of periods, one
  # exposure covariate per member: the block's sums and the scale moves'
  # parts read the calendar.
  tab <- random_households(40, 8, n_inf = 0, n_sus = 0, max_size = 4, re_sd = 0.6,
                           p_infected = 0.5)
  pmf <- serial_density(2, 4)
  days <- max(tab[, 5]) + 1
  members <- sum(tab[, 2])
  para <- c(1, 0.02, 0.6, 0.5, 0.4, 0.05, 0.01, 0.7)
  extra <- list(calendar = list(
    form = 1L, n_exp = 1L, origin = 1, days = as.integer(days),
    period = rep(0:2, each = ceiling(days / 3))[seq_len(days)], n_periods = 3L, rw_prior_sd = 1, level = double(0),
    exposure = matrix(rep(c(0, 1, 1), length.out = members), ncol = 1)))
  got <- grouped_loglik(tab, pmf, para, 0, 0, 1L, factor = 0.6, extra = extra)
  expect_equal(got[1], sum(pair_loglik(tab, pmf, para, 0, 0, 1L, extra = extra)),
               tolerance = 1e-12)
  scaled <- tab
  re_cols <- 5 + (0:3) * 3 + 3
  scaled[, re_cols] <- 0.6 * scaled[, re_cols]
  expect_equal(got[2], sum(pair_loglik(scaled, pmf, para, 0, 0, 1L, extra = extra)),
               tolerance = 1e-12)
})

test_that("a chain by the sums decides every move as a chain by the households", {
  # Unobserved days, missing levels, and with random effects the scale moves;
  # the adaptation reads the acceptance probabilities, so the draws agree to
  # rounding, and every decision (the acceptance counts) exactly.
  tab <- random_households(300, 7, n_inf = 1, n_sus = 1, max_size = 5, p_infected = 0.4,
                           p_day_missing = 0.3, p_cov_missing = 0.1)
  tab[, 5 + (0:4) * 5 + 3] <- 0
  # With random effects, also with the block moves spread over the rounds
  # and the household sweep's households of random effects alone left to the
  # first round's pass by the parts (with the sums only).
  for (cs in list(c(re = 0L, spread = 0L), c(re = 1L, spread = 0L), c(re = 1L, spread = 1L))) {
    re <- cs[["re"]]
    args <- blocked_args(tab, c(0.5, 0.01, 0.4, 0.5, 0, 0), 1, 1, with_re = re,
                         moved = c(re, 1L, 1L, 1L, 1L, 1L), warmup = 200L, n_iter = 600L)
    args[c("scale_steps", "prior_passes")] <- list(5L, 1L)
    if (cs[["spread"]] == 1L) {
      args[c("scale_moves", "block_moves", "spread_block_moves")] <- list(3L, 5L, 1L)
    }
    set.seed(5)
    pairs <- run_blocked(args)
    args$grouped_moves <- 1L
    args$sweep_by_parts <- cs[["spread"]]
    set.seed(5)
    sums <- run_blocked(args)
    expect_identical(sums$acceptance, pairs$acceptance)
    expect_equal(sums$draws, pairs$draws, tolerance = 1e-8)
    expect_equal(sums$loglik, pairs$loglik, tolerance = 1e-9)
    expect_identical(sums$final_table[, 1:6], pairs$final_table[, 1:6])
    # The same draws at 1 and 2 threads.
    two <- with_threads(2, { set.seed(5); run_blocked(args) })
    expect_identical(two$draws, sums$draws)
    expect_identical(two$final_table, sums$final_table)
  }
  # Scale moves that map each random effect by its own partial centring and
  # move the household rate with re_sd, the block moves spread over the
  # rounds: the same draws at 1 and 2 threads,
  # and the chain's last log-likelihood (its contact and random-effect parts)
  # is that of its final table and draws.
  args[c("partial_centring", "scale_with_household")] <- list(1L, 1L)
  set.seed(6)
  one <- run_blocked(args)
  two <- with_threads(2, { set.seed(6); run_blocked(args) })
  expect_identical(two$draws, one$draws)
  expect_identical(two$final_table, one$final_table)
  expect_gt(one$acceptance[1], 0.1)
  expect_true(one$adaptation$household_slope != 0)
  last <- one$draws[nrow(one$draws), ]
  own <- .Call(`_domisim_blocked_loglik`,
               table_args(one$final_table, serial_density(2, 4), last, 1, 1, 1L),
               PACKAGE = "domisim")
  expect_equal(one$loglik[nrow(one$loglik), 2:3], colSums(own), tolerance = 1e-9)
  bad <- blocked_args(tab, c(0.5, 0.01, 0.4, 0.5, 0, 0), 1, 1)
  bad$grouped_moves <- 2L
  expect_error(run_blocked(bad), "`grouped_moves` must be a whole number from 0 to 1.")
})
