# The augmentation update all_update(): one Metropolis-Hastings sweep over one
# member position of every household. Elements of the result (R's positions):
# 1 accepted table, 2 accepted member terms, 3 accepted random-effect
# densities, 4 acceptance rate, 5 update record (outcome, ratio, log ratio),
# 6 proposal table, 7 and 8 the proposal's matrices, 9 zeros.

pmf <- serial_density(2, 3)
# re sd, community hazard, household rate, size exponent, then coefficients.
para_cov <- c(0.7, 0.02, 0.5, 0.4, 0.6, -0.5, 0.4)
# One 0/1 infectivity covariate and a three-level susceptibility variable
# coded by two dummies.
lay_grp <- function(with_re = 1) {
  au_layout(n_inf = 1, n_sus = 2, with_re = with_re, cov_group = c(1, 2, 2),
            cov_levels = c(2, 3, 3))
}

# A random complete table and its observed version with unobserved days and
# missing covariates, for lay_grp().
random_pair <- function(n, seed, p_day = 0.3, p_cov = 0.15, max_size = 5, re_sd = 0.5) {
  lay <- lay_grp()
  full <- random_households(n, seed = seed, n_inf = 1, n_sus = 2, max_size = max_size,
                            re_sd = re_sd, p_infected = 0.5, window = c(2, 20))
  list(data = full, obs = au_mask(full, lay, p_day, p_cov, seed = seed + 1))
}

test_that("households without the target member or with nothing to propose are skipped", {
  lay <- au_layout(n_sus = 1, with_re = 0)
  tab <- make_table(list(
    hh(0, 6, c(1, 0, 0, 1)),                                # size 1: no member 1
    hh(0, 6, c(1, 0, 0, 0), c(0, -1, 0, 1)),                # member 1 not infected
    hh(0, 6, c(1, 0, 0, 1), c(1, -1, 0, 0), c(0, -1, 0, 0)),  # infected, no day (with_re 0)
    hh(0, 6, c(1, 0, 0, 1), c(1, 3, 0, 1)),                 # processed: observed day
    hh(0, 6, c(1, 0, 0, 1), c(1, 2, 0, 1), size = NaN)      # NaN size fails "size > member"
  ), n_sus = 1)
  # loglik() refuses rows 3 and 5; any matrices do for skipped rows.
  ll <- list(matrix(-(1:15) / 7, 5, 3), matrix(-(1:15) / 3, 5, 3))
  ll[[1]][4, 1:2] <- au_loglik(tab[4, , drop = FALSE], pmf, para_cov[c(1:4, 6)], lay)[[1]]
  set.seed(11)
  res <- au_update(tab, member = 1, pmf = pmf, para = para_cov[c(1:4, 6)], lay = lay, ll = ll)
  expect_identical(rng_state(), stream_after(11, runif(1)))
  inputs <- list(tab, ll[[1]], ll[[2]])
  for (r in c(1, 2, 3, 5)) {
    for (k in 1:3) {
      expect_identical(res[[k]][r, ], inputs[[k]][r, ])
      expect_identical(res[[k + 5]][r, ], inputs[[k]][r, ])
    }
    expect_identical(res[[5]][r, ], numeric(20))
  }
  expect_identical(res[[5]][4, 1:3], c(1, 1, 0))
  expect_identical(res[[4]], 1)

  # With random effects on, an uninfected member without missing covariates
  # is still skipped; the infected one of row 4 gets a random-effect proposal.
  lay1 <- au_layout(n_sus = 1, with_re = 1)
  ll1 <- au_loglik(tab[c(2, 4), ], pmf, para_cov[c(1:4, 6)], lay1)
  res1 <- au_update(tab[c(2, 4), ], member = 1, pmf = pmf, para = para_cov[c(1:4, 6)],
                    lay = lay1, ll = ll1)
  expect_identical(res1[[5]][1, ], numeric(20))
  expect_true(res1[[5]][2, 1] != 0)
})

test_that("the acceptance rate is NaN when no household is processed, and with no rows", {
  lay <- au_layout(n_sus = 1, with_re = 0)
  tab <- make_table(list(hh(0, 6, c(1, 0, 0, 1), c(0, -1, 0, 1)),
                         hh(0, 6, c(1, 0, 0, 0))), n_sus = 1)
  ll <- au_loglik(tab, pmf, para_cov[c(1:4, 6)], lay)
  set.seed(3)
  before <- rng_state()
  for (member in c(0, 1, 5)) {
    res <- au_update(tab, member = member, pmf = pmf, para = para_cov[c(1:4, 6)], lay = lay,
                     ll = ll)
    expect_identical(res[[4]], NaN)
    expect_identical(unname(res[c(1:3, 6:8)]),
                     list(tab, ll[[1]], ll[[2]], tab, ll[[1]], ll[[2]]))
    expect_identical(res[[5]], matrix(0, 2, 20))
    expect_identical(res[[9]], matrix(0, 2, 20))
  }
  expect_identical(rng_state(), before)

  # No households at all: every element is empty in its rows, the rate NaN.
  empty <- tab[0, , drop = FALSE]
  none <- matrix(0, 0, 2)
  res <- all_update(empty, empty, pmf, para_cov[c(1:4, 6)], 1, none, none, 0, 1, 0, 5, 4,
                    1L, 2L)
  expect_identical(names(res), rep("", 9))
  expect_identical(res[[4]], NaN)
  expect_identical(unname(res[c(1:3, 5:9)]), list(empty, none, none, matrix(0, 0, 20), empty, none,
                                          none, matrix(0, 0, 20)))
  expect_identical(rng_state(), before)
})

test_that("an unchanged proposal has a log ratio of exactly 0 and one uniform draw", {
  cases <- list(
    list(name = "contact with an observed day, random effects off",
         tab = make_table(list(hh(0, 9, c(1, 0, 0, 1, 0, 1), c(1, 4, 0, 0, 1, 0),
                                  c(0, -1, 0, 1, 0, 0))), n_inf = 1, n_sus = 2),
         member = 1, with_re = 0),
    list(name = "with_re 2: random effects scored but never proposed",
         tab = make_table(list(hh(0, 9, c(1, 0, 0.3, 1, 0, 1), c(1, 4, -0.6, 0, 1, 0),
                                  c(1, 2, 0.2, 1, 0, 0))), n_inf = 1, n_sus = 2),
         member = 2, with_re = 2),
    list(name = "a random table, every day observed",
         tab = random_households(200, seed = 5, n_inf = 1, n_sus = 2, p_infected = 0.6),
         member = 1, with_re = 0)
  )
  for (case in cases) {
    lay <- lay_grp(case$with_re)
    ll <- au_loglik(case$tab, pmf, para_cov, lay)
    set.seed(21)
    res <- au_update(case$tab, member = case$member, pmf = pmf, para = para_cov, lay = lay,
                     ll = ll)
    after <- rng_state()
    processed <- res[[5]][, 1] != 0
    infected <- case$tab[, au_col(lay, case$member, 0)] == 1
    expect_identical(processed, infected, label = case$name)
    expect_identical(unname(res[[5]][processed, 2:4, drop = FALSE]),
                     matrix(c(1, 0, 0), sum(processed), 3, byrow = TRUE), label = case$name)
    expect_identical(res[[4]], 1, label = case$name)
    expect_identical(unname(res[c(1:3, 6:8)]),
                     list(case$tab, ll[[1]], ll[[2]], case$tab, ll[[1]], ll[[2]]),
                     label = case$name)
    expect_identical(after, stream_after(21, runif(sum(processed))), label = case$name)
  }
})

test_that("each household draws day, random effect, groups and acceptance in this order", {
  lay <- lay_grp(with_re = 1)
  h <- hh(2, 12, c(1, 2, 0.4, 1, 0, 0), c(1, 7, -0.3, 1, 1, 0), c(1, 5, 0.1, 0, 0, 1))
  data <- make_table(rep(list(h), 40), n_inf = 1, n_sus = 2)
  obs <- data
  obs[, au_col(lay, 1, 1)] <- -1
  obs[, au_cov_cols(lay, 1)] <- -99
  set.seed(8)
  res <- au_update(data, obs, member = 1, pmf = pmf, para = para_cov, lay = lay)
  after <- rng_state()

  set.seed(8)
  cols <- au_cov_cols(lay, 1)
  for (r in seq_len(nrow(data))) {
    day <- 2 + 1 + floor(runif(1, 0, 10))
    b <- -0.3 + rnorm(1, 0, para_cov[1])
    covs <- ref_group_draw(obs[r, cols], data[r, cols], lay$cov_group, lay$cov_levels)
    u <- runif(1)
    expect_identical(res[[6]][r, c(au_col(lay, 1, 1), au_col(lay, 1, 2), cols)],
                     c(day, b, covs))
    expect_identical(res[[5]][r, 1], if (res[[5]][r, 2] > u) 1 else -1)
  }
  expect_identical(after, rng_state())
  expect_true(all(c(-1, 1) %in% res[[5]][, 1]))
})

test_that("rejected households keep their inputs in elements 1-3 and the proposal in 6-8", {
  pair <- random_pair(400, seed = 31)
  lay <- lay_grp()
  ll <- au_loglik(pair$data, pmf, para_cov, lay)
  res <- au_update(pair$data, pair$obs, member = 1, pmf = pmf, para = para_cov, lay = lay,
                   ll = ll)
  outcome <- res[[5]][, 1]
  expect_true(all(c(-1, 0, 1) %in% outcome))
  inputs <- list(pair$data, ll[[1]], ll[[2]])
  for (k in 1:3) {
    rejected <- outcome == -1
    accepted <- outcome == 1
    expect_identical(res[[k]][rejected, ], inputs[[k]][rejected, ])
    expect_identical(res[[k]][accepted, ], res[[k + 5]][accepted, ])
    expect_identical(res[[k]][outcome == 0, ], inputs[[k]][outcome == 0, ])
    expect_identical(res[[k + 5]][outcome == 0, ], inputs[[k]][outcome == 0, ])
  }
  # The proposals of rejected households differ from the inputs, and they
  # are scored: the proposal matrices are the likelihood of the proposal table.
  changed <- rowSums(res[[6]] != pair$data) > 0
  expect_true(all(changed[outcome == -1]))
  prop_ll <- au_loglik(res[[6]], pmf, para_cov, lay)
  expect_equal(res[[7]], prop_ll[[1]])
  expect_equal(res[[8]], prop_ll[[2]])
  # The ratio and the log ratio of the record.
  rec <- res[[5]][outcome != 0, ]
  expect_equal(rec[, 2], exp(rec[, 3]))
  expect_true(all(rec[rec[, 2] >= 1, 1] == 1))
  expect_equal(res[[5]][outcome != 0, 3],
               rowSums(res[[7]] - ll[[1]])[outcome != 0] +
                 (res[[8]] - ll[[2]])[outcome != 0, 2])
  expect_identical(res[[5]][, 4:20], matrix(0, 400, 17))
  expect_identical(res[[9]], matrix(0, 400, 20))
  # The acceptance rate: accepted over processed households.
  expect_identical(res[[4]], sum(outcome == 1) / sum(outcome != 0))
})

test_that("accepted tables always match their likelihood matrices, for every member", {
  pair <- random_pair(300, seed = 41)
  lay <- lay_grp()
  M <- max(pair$data[, 2])
  ll <- au_loglik(pair$data, pmf, para_cov, lay)
  data <- pair$data
  free <- col(data) %in% c(au_col(lay, 0:(M - 1), 2), au_cov_cols(lay, 0:(M - 1)))
  fixed <- !free & !(pair$obs == -1 & col(data) %in% au_col(lay, 1:(M - 1), 1))
  for (round in 1:2) {
    for (member in (M - 1):0) {
      res <- au_update(data, pair$obs, member = member, pmf = pmf, para = para_cov, lay = lay,
                       ll = ll)
      label <- sprintf("round %d, member %d", round, member)
      acc_ll <- au_loglik(res[[1]], pmf, para_cov, lay)
      expect_equal(res[[2]], acc_ll[[1]], label = label)
      expect_equal(res[[3]], acc_ll[[2]], label = label)
      prop_ll <- au_loglik(res[[6]], pmf, para_cov, lay)
      expect_equal(res[[7]], prop_ll[[1]], label = label)
      expect_equal(res[[8]], prop_ll[[2]], label = label)
      # Only unobserved days, random effects and covariates ever change.
      expect_identical(res[[1]][fixed], pair$data[fixed], label = label)
      data <- res[[1]]
      ll <- res[2:3]
    }
  }
  # Every unobserved day now lies on a day at risk.
  for (k in 1:(M - 1)) {
    unobserved <- pair$obs[, au_col(lay, k, 1)] == -1 & data[, au_col(lay, k, 0)] == 1
    expect_true(any(unobserved))
    days <- data[unobserved, au_col(lay, k, 1)]
    expect_true(all(days >= data[unobserved, 4] + 1 & days <= data[unobserved, 5]))
  }
})

test_that("group draws follow the level drawn for the group's first missing position", {
  # Households of one (member 0 alone): nothing but the group is at stake, so
  # every proposal is accepted (ratio exactly 1).
  lay0 <- au_layout(n_sus = 3, with_re = 0, cov_group = c(1, 1, 2))
  cases <- list(
    list(name = "three levels, both dummies missing", obs = c(-99, -99, 1),
         cur = c(0, 1, 1), levels = c(3, 3, 2), seen = c("00", "10", "01")),
    list(name = "first dummy observed 0, second missing", obs = c(0, -99, 0),
         cur = c(0, 0, 0), levels = c(3, 3, 2), seen = c("00", "10", "01")),
    list(name = "first dummy observed 1 is overwritten", obs = c(1, -99, 0),
         cur = c(1, 0, 0), levels = c(3, 3, 2), seen = c("00", "10", "01")),
    list(name = "level count beyond the group's size", obs = c(-99, -99, 0),
         cur = c(0, 0, 0), levels = c(6, 6, 2), seen = c("00", "10", "01")),
    list(name = "the first missing position's level count is used", obs = c(0, -99, 0),
         cur = c(0, 0, 0), levels = c(2, 3, 2), seen = c("00", "10", "01")),
    list(name = "level count 1", obs = c(-99, -99, 0), cur = c(1, 0, 0),
         levels = c(1, 1, 2), seen = "00"),
    list(name = "level count 0", obs = c(-99, -99, 0), cur = c(0, 1, 0),
         levels = c(0, 0, 2), seen = "00"),
    list(name = "negative level count", obs = c(-99, -99, 0), cur = c(1, 0, 0),
         levels = c(-2, -2, 2), seen = "00"),
    list(name = "NA level count", obs = c(-99, -99, 0), cur = c(1, 0, 0),
         levels = c(NA, NA, 2), seen = "00"),
    list(name = "two groups missing: two draws", obs = c(-99, -99, -99),
         cur = c(0, 0, 0), levels = c(3, 3, 2), seen = c("00", "10", "01"))
  )
  for (case in cases) {
    lay <- lay0
    lay$cov_levels <- as.integer(case$levels)
    data <- make_table(rep(list(hh(0, 5, c(1, 0, 0, case$cur))), 60), n_sus = 3)
    obs <- data
    cols <- au_cov_cols(lay, 0)
    obs[, cols] <- rep(case$obs, each = 60)
    set.seed(17)
    res <- au_update(data, obs, member = 0, pmf = pmf, para = para_cov, lay = lay)
    after <- rng_state()
    set.seed(17)
    expected <- t(vapply(seq_len(60), function(r) {
      covs <- ref_group_draw(case$obs, case$cur, lay$cov_group, lay$cov_levels)
      runif(1)  # acceptance
      covs
    }, numeric(3)))
    expect_identical(after, rng_state(), label = case$name)
    expect_identical(unname(res[[6]][, cols]), expected, label = case$name)
    expect_identical(res[[1]], res[[6]], label = case$name)
    expect_identical(res[[4]], 1, label = case$name)
    patterns <- paste0(res[[6]][, cols[1]], res[[6]][, cols[2]])
    expect_setequal(unique(patterns), case$seen)
    # The third covariate is a group of its own: only drawn when missing.
    if (case$obs[3] != -99) {
      expect_identical(res[[6]][, cols[3]], rep(case$cur[3], 60), label = case$name)
    }
  }
})

test_that("unobserved days are proposed on the days at risk S + 1 to E", {
  lay <- au_layout(with_re = 0)
  # Fractional windows: the whole days t with S < t <= E, never a day past E.
  windows <- list(c(0, 3), c(10, 11), c(-4, 2), c(0.5, 3.7), c(-6.5, -2.5), c(2, 3.9))
  for (w in windows) {
    S <- floor(w[1])
    E <- floor(w[2])
    data <- make_table(rep(list(hh(w[1], w[2], c(1, ceiling(w[1]), 0), c(1, E, 0))), 30))
    obs <- data
    obs[, au_col(lay, 1, 1)] <- -1
    ll <- au_loglik(data, pmf, para_cov[1:4], lay)
    seen <- numeric(0)
    for (call in 1:20) {
      set.seed(100 + call)
      res <- au_update(data, obs, member = 1, pmf = pmf, para = para_cov[1:4], lay = lay,
                       ll = ll)
      days <- res[[6]][, au_col(lay, 1, 1)]
      set.seed(100 + call)
      draws <- matrix(runif(60), 2)  # per household: day, acceptance
      expect_identical(days, S + 1 + floor(draws[1, ] * (E - S)))
      expect_identical(res[[5]][, 1], ifelse(res[[5]][, 2] > draws[2, ], 1, -1))
      expect_identical(rng_state(), stream_after(100 + call, runif(60)))
      seen <- c(seen, days)
    }
    expect_setequal(unique(seen), seq(S + 1, E))
  }
})

test_that("an unobserved day without a day at risk is refused before any draw", {
  lay <- au_layout(with_re = 1)
  good <- hh(0, 8, c(1, 0, 0.2), c(1, 3, 0.1), c(1, 5, -0.3))
  for (w in list(c(4, 4), c(5, 3))) {
    bad <- hh(w[1], w[2], c(1, w[1], 0), c(0, -1, 0), c(1, w[1], 0))
    data <- make_table(list(good, bad))
    obs <- data
    obs[2, au_col(lay, 2, 1)] <- -1
    ll <- au_loglik(data, pmf, para_cov[1:4], lay)
    set.seed(5)
    before <- rng_state()
    expect_error(au_update(data, obs, member = 2, pmf = pmf, para = para_cov[1:4], lay = lay,
                           ll = ll),
                 sprintf(paste0("household in row 2 of `data`: member 3 is infected with an ",
                                "unobserved infection day (-1), but the follow-up from day %g ",
                                "to day %g leaves no day at risk"), w[1], w[2]),
                 fixed = TRUE)
    expect_identical(rng_state(), before)
    # With the day observed the household is updated like any other.
    res <- au_update(data, data, member = 2, pmf = pmf, para = para_cov[1:4], lay = lay,
                     ll = ll)
    expect_true(res[[5]][2, 1] != 0)
    expect_identical(res[[6]][2, au_col(lay, 2, 1)], w[1])
  }
})

test_that("a random-effect density is proposed only for an infected target member", {
  lay <- au_layout(n_sus = 1, with_re = 1)
  para <- c(0.8, 0.02, 0.5, 0.4, -0.7)
  # Member 1 uninfected with a random effect stored (not scored), or infected;
  # its covariate is missing in both.
  households <- rep(list(hh(0, 8, c(1, 0, 0.3, 1), c(0, -1, 0.7, 1), c(1, 3, -0.2, 0)),
                         hh(0, 8, c(1, 0, 0.3, 1), c(1, 5, 0.7, 1), c(1, 3, -0.2, 0))), 20)
  data <- make_table(households, n_sus = 1)
  obs <- data
  obs[, au_col(lay, 1, 3)] <- -99
  ll <- au_loglik(data, pmf, para, lay)
  expect_identical(ll[[2]][c(TRUE, FALSE), 2], rep(0, 20))
  set.seed(9)
  res <- au_update(data, obs, member = 1, pmf = pmf, para = para, lay = lay, ll = ll)
  after <- rng_state()
  uninf <- seq(1, 40, by = 2)
  inf <- seq(2, 40, by = 2)
  # Uninfected: no normal draw, b kept, the density kept at its input value,
  # and the log ratio is the change of the member terms alone.
  expect_identical(res[[6]][uninf, au_col(lay, 1, 2)], rep(0.7, 20))
  expect_identical(res[[8]][uninf, 2], rep(0, 20))
  expect_identical(res[[3]][uninf, ], ll[[2]][uninf, ])
  expect_equal(res[[5]][uninf, 3], rowSums(res[[7]][uninf, ]) - rowSums(ll[[1]][uninf, ]))
  # Infected: b moved by a normal step of sd para[1], its density recomputed.
  b_new <- res[[6]][inf, au_col(lay, 1, 2)]
  expect_equal(res[[8]][inf, 2], dnorm(b_new, 0, para[1], log = TRUE))
  expect_equal(res[[5]][inf, 3],
               rowSums(res[[7]][inf, ]) - rowSums(ll[[1]][inf, ]) + res[[8]][inf, 2] -
                 ll[[2]][inf, 2])
  set.seed(9)
  for (r in 1:40) {
    if (r %% 2 == 0) expect_identical(b_new[r / 2], 0.7 + rnorm(1, 0, para[1]))
    runif(1, 0, 2)
    runif(1)
  }
  expect_identical(after, rng_state())
  # Accepted states score as loglik() scores them.
  expect_equal(res[[3]], au_loglik(res[[1]], pmf, para, lay)[[2]])
})

test_that("on acceptance every position of an imputed group is copied", {
  # Member 1's susceptibility is a three-level variable; its first dummy is
  # observed as 1 and the second missing, so the group draw may clear the
  # observed 1. With strong coefficients the likelihood depends on both.
  lay <- au_layout(n_sus = 2, with_re = 0, cov_group = c(1, 1), cov_levels = c(3, 3))
  para <- c(1, 0.03, 0.6, 0.2, 1.2, -1.5)
  h <- hh(0, 10, c(1, 0, 0, 0, 0), c(1, 4, 0, 1, 0), c(0, -1, 0, 1, 0))
  data <- make_table(rep(list(h), 200), n_sus = 2)
  obs <- data
  cols <- au_cov_cols(lay, 1)
  obs[, cols[2]] <- -99
  set.seed(12)
  res <- au_update(data, obs, member = 1, pmf = pmf, para = para, lay = lay)
  accepted <- res[[5]][, 1] == 1
  expect_identical(res[[1]][accepted, cols], res[[6]][accepted, cols])
  expect_identical(res[[1]][!accepted, cols], data[!accepted, cols])
  # Some accepted households lost the observed 1 (levels 0 and 2).
  expect_true(any(res[[1]][accepted, cols[1]] == 0))
  expect_true(any(res[[1]][accepted, cols[2]] == 1))
  acc_ll <- au_loglik(res[[1]], pmf, para, lay)
  expect_equal(res[[2]], acc_ll[[1]])
  expect_equal(res[[3]], acc_ll[[2]])
})

test_that("results and the random stream do not depend on the number of threads", {
  big <- random_pair(6000, seed = 51, max_size = 3, p_day = 0.4, p_cov = 0.1)
  small <- random_pair(40, seed = 52, max_size = 4)
  lay <- lay_grp()
  for (pair in list(big, small)) {
    ll <- au_loglik(pair$data, pmf, para_cov, lay)
    for (member in 0:1) {
      run <- function(n) {
        with_threads(n, {
          set.seed(77)
          res <- au_update(pair$data, pair$obs, member = member, pmf = pmf, para = para_cov,
                           lay = lay, ll = ll)
          list(res = res, seed = rng_state())
        })
      }
      one <- run(1)
      two <- run(2)
      expect_identical(two$res, one$res)
      expect_identical(two$seed, one$seed)
      expect_false(identical(one$seed, stream_after(77, NULL)))
    }
  }
  # The big table sends more than 4096 households through the parallel loop
  # (the size from which RcppParallel's own loop is used with tinythread).
  res <- au_update(big$data, big$obs, member = 0, pmf = pmf, para = para_cov, lay = lay)
  expect_gt(sum(res[[5]][, 1] != 0), 4096)
})

test_that("bad arguments are refused before any draw", {
  lay <- lay_grp()
  data <- make_table(list(hh(0, 8, c(1, 0, 0.2, 1, 0, 1), c(1, 3, 0.1, 0, 1, 0),
                             c(0, -1, 0, 1, 0, 0)),
                          hh(0, 8, c(1, 0, 0.2, 1, 0, 1), c(1, 4, -0.1, 1, 0, 1))),
                     n_inf = 1, n_sus = 2)
  obs <- data
  obs[1, au_col(lay, 1, 1)] <- -1
  ll <- au_loglik(data, pmf, para_cov, lay)
  base <- list(data = data, obs_data = obs, serial_pmf = pmf, para = para_cov, member = 1,
               member_loglik = ll[[1]], re_loglik = ll[[2]], n_inf = 1, n_sus = 2,
               with_re = 1, first_member_col = 5, block_width = 6, cov_group = c(1L, 2L, 2L),
               cov_levels = c(2L, 3L, 3L))
  bad_window <- data
  bad_window[2, 4] <- NaN
  cases <- list(
    list(change = list(n_inf = -1), msg = "`n_inf` must be a whole number of at least 0, not -1."),
    list(change = list(n_sus = -2), msg = "`n_sus` must be a whole number of at least 0, not -2."),
    list(change = list(first_member_col = 4),
         msg = "`first_member_col` must be at least 5 (the fixed columns come first), not 4."),
    list(change = list(block_width = 5), msg = "`block_width` must be at least 3 + n_inf + n_sus = 6, not 5."),
    list(change = list(para = para_cov[1:6]),
         msg = "`para` must have at least 4 + n_inf + n_sus = 7 elements, not 6."),
    list(change = list(cov_group = c(1L, 2L)),
         msg = "`cov_group` must have one element per covariate (n_inf + n_sus = 3), not 2."),
    list(change = list(cov_levels = c(2L, 3L, 3L, 3L)),
         msg = "`cov_levels` must have one element per covariate (n_inf + n_sus = 3), not 4."),
    list(change = list(member = -1), msg = "`member` must be a member position of at least 0"),
    list(change = list(member = NA), msg = "`member` must be a member position of at least 0 (0 is the index case), not NA."),
    list(change = list(data = data[, 1:4], obs_data = obs[, 1:4]),
         msg = "`data` must have at least 5 columns"),
    list(change = list(obs_data = obs[1, , drop = FALSE]),
         msg = "`obs_data` (1 x 23) must have at least the rows and columns of `data` (2 x 23)."),
    list(change = list(obs_data = obs[, 1:22]),
         msg = "`obs_data` (2 x 22) must have at least the rows and columns of `data` (2 x 23)."),
    list(change = list(member_loglik = ll[[1]][1, , drop = FALSE]),
         msg = "`member_loglik` must have one row per household of `data` (2), not 1."),
    list(change = list(re_loglik = rbind(ll[[2]], 0)),
         msg = "`re_loglik` must have one row per household of `data` (2), not 3."),
    list(change = list(member_loglik = ll[[1]][, 1:2]),
         msg = "`member_loglik` has 2 columns, but household in row 1 of `data` has 3 members"),
    list(change = list(re_loglik = ll[[2]][, 1, drop = FALSE]),
         msg = "`re_loglik` has 1 columns, but `member` = 1 needs at least 2."),
    list(change = list(data = data[, 1:22], obs_data = obs[, 1:22]),
         msg = "household in row 1 of `data` has 3 members, which need at least 23 columns"),
    list(change = list(data = bad_window),
         msg = "household in row 2 of `data`: the follow-up start day (column 4) and end day (column 5) must be finite")
  )
  set.seed(4)
  before <- rng_state()
  for (case in cases) {
    args <- utils::modifyList(base, case$change)
    expect_error(do.call(all_update, unname(args)), case$msg, fixed = TRUE,
                 label = names(case$change)[1])
    expect_identical(rng_state(), before)
  }
  # The unchanged arguments are fine.
  expect_no_error(do.call(all_update, unname(base)))
})

test_that("a current table with a bad infection day fails after the draws, naming the row", {
  # Checked by the arithmetic pass, after the draws of the sweep are made.
  lay <- au_layout(with_re = 0)
  data <- make_table(list(hh(0, 8, c(1, 0, 0), c(1, 3, 0)),
                          hh(2, 8, c(1, 2, 0), c(1, 3, 0), c(1, 1, 0))))
  zeros <- matrix(0, 2, 3)
  set.seed(6)
  expect_error(all_update(data, data, pmf, para_cov[1:4], 1, zeros, zeros, 0, 0, 0, 5, 3,
                          integer(0), integer(0)),
               "household in row 2 of `data`: member 3 was infected on day 1, before the follow-up start day 2.",
               fixed = TRUE)
  expect_identical(rng_state(), stream_after(6, runif(2)))
})
