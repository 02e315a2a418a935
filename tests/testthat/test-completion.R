# The completion of missing data that starts every chain: each categorical
# covariate group with a missing dummy gets a level drawn, and each unobserved
# infection day of an infected contact a day drawn from the days at risk
# S + 1 to E. It is reached through mcmc_sample(): with n_iter = 1 no iteration
# runs, and the final table (element 6) is the completed table.

pmf <- serial_density(2, 3)

# The completed table of `tab` under a layout list (see au_layout()).
complete_of <- function(tab, lay) {
  P <- 4 + lay$n_inf + lay$n_sus
  res <- mcmc_sample(tab, pmf, 1, 0, 1, c(0.5, 0.01, 0.3, 0, rep(0.2, P - 4)), rep(0, P),
                     rep(0.1, P), lay$n_inf, lay$n_sus, lay$with_re, lay$first_member_col,
                     lay$block_width, lay$cov_group, lay$cov_levels, 0)
  res[[6]]
}

# The completion written out: first the covariate groups of every member
# present (rows, members and covariates in increasing order), then the days.
reference_completion_au <- function(tab, lay) {
  M <- trunc(max(tab[, 2]))
  for (r in seq_len(nrow(tab))) {
    for (k in seq_len(M) - 1) {
      if (!(k < tab[r, 2])) next
      cols <- au_cov_cols(lay, k)
      v <- tab[r, cols]
      if (any(v == -99)) tab[r, cols] <- ref_group_draw(v, v, lay$cov_group, lay$cov_levels)
    }
  }
  for (r in seq_len(nrow(tab))) {
    for (k in seq_len(M - 1)) {
      if (!(k < tab[r, 2]) || tab[r, au_col(lay, k, 0)] != 1 ||
          tab[r, au_col(lay, k, 1)] != -1) next
      S <- trunc(tab[r, 4])
      E <- trunc(tab[r, 5])
      tab[r, au_col(lay, k, 1)] <- S + 1 + floor(runif(1, 0, E - S))
    }
  }
  tab
}

# Completes `tab` and checks the result and R's stream against the reference.
expect_completion <- function(tab, lay, seed, label) {
  set.seed(seed)
  got <- complete_of(tab, lay)
  after <- rng_state()
  set.seed(seed)
  expected <- reference_completion_au(tab, lay)
  expect_identical(got, expected, label = label)
  expect_identical(after, rng_state(), label = label)
  got
}

test_that("missing dummies take the level drawn for their group, the index case's too", {
  # Three members, each with the same observed covariates: a three-level
  # variable coded by two dummies (group 1) and a 0/1 variable (group 2).
  lay0 <- au_layout(n_sus = 3, cov_group = c(1, 1, 2), cov_levels = c(3, 3, 2))
  cases <- list(
    list(name = "both dummies missing", obs = c(-99, -99, 1), levels = c(3, 3, 2),
         seen = c("00", "10", "01")),
    list(name = "first dummy observed 0, second missing", obs = c(0, -99, 0),
         levels = c(3, 3, 2), seen = c("00", "10", "01")),
    list(name = "level count beyond the group's size", obs = c(-99, -99, 1),
         levels = c(7, 7, 2), seen = c("00", "10", "01")),
    list(name = "level count below 1", obs = c(-99, 1, 0), levels = c(0, 0, 2), seen = "00"),
    list(name = "a two-level variable", obs = c(1, 0, -99), levels = c(3, 3, 2),
         seen = "10", third = c(0, 1))
  )
  for (case in cases) {
    lay <- lay0
    lay$cov_levels <- as.integer(case$levels)
    member <- c(1, 0, 0, case$obs)
    contact <- c(0, -1, 0, case$obs)
    tab <- make_table(rep(list(hh(0, 6, member, contact, contact)), 40), n_sus = 3)
    got <- expect_completion(tab, lay, seed = 30, label = case$name)
    for (k in 0:2) {
      cols <- au_cov_cols(lay, k)
      expect_false(any(got[, cols] == -99))
      expect_setequal(unique(paste0(got[, cols[1]], got[, cols[2]])), case$seen)
      if (!is.null(case$third)) expect_setequal(unique(got[, cols[3]]), case$third)
    }
  }
  # Drawn levels are uniform: level count 3 gives each level about a third.
  lay <- lay0
  tab <- make_table(rep(list(hh(0, 6, c(1, 0, 0, -99, -99, 0))), 3000), n_sus = 3)
  set.seed(31)
  got <- complete_of(tab, lay)
  cols <- au_cov_cols(lay, 0)
  freq <- table(paste0(got[, cols[1]], got[, cols[2]])) / 3000
  expect_equal(as.vector(freq[c("00", "10", "01")]), rep(1 / 3, 3), tolerance = 0.1)
})

test_that("unobserved days are drawn on the days at risk, after all covariates", {
  lay <- au_layout(n_sus = 1)
  # Follow-up from day 10 to day 20; some covariates missing as well, so the
  # day draws must come after every group draw.
  households <- rep(list(hh(10, 20, c(1, 10, 0, -99), c(1, -1, 0, 1), c(1, -1, 0, -99)),
                         hh(10, 20, c(1, 11, 0, 0), c(0, -1, 0, 1), c(1, -1, 0, 0))), 150)
  tab <- make_table(households, n_sus = 1)
  got <- expect_completion(tab, lay, seed = 32, label = "days 10 to 20")
  days <- c(got[seq(1, 300, 2), au_col(lay, 1:2, 1)], got[seq(2, 300, 2), au_col(lay, 2, 1)])
  expect_setequal(unique(days), 11:20)
  # The uninfected contact keeps its -1.
  expect_identical(got[seq(2, 300, 2), au_col(lay, 1, 1)], rep(-1, 150))
})

test_that("days of index cases and of members not infected are left alone", {
  lay <- au_layout(n_sus = 1)
  # Index case not infected with day -1; contacts with indicator 0 and 2;
  # a member beyond the household's size with indicator 1 and day -1.
  tab <- make_table(list(hh(0, 9, c(0, -1, 0, 1), c(0, -1, 0, 0), c(2, -1, 0, 1)),
                         hh(0, 9, c(1, 0, 0, 1), c(1, 4, 0, 0), c(1, -1, 0, 1), size = 2)),
                    n_sus = 1)
  set.seed(33)
  before <- rng_state()
  expect_identical(complete_of(tab, lay), tab)
  expect_identical(rng_state(), before)
  # An infected index case needs an observed day: -1 lies before the start.
  bad <- make_table(list(hh(0, 9, c(1, 0, 0, 1), c(1, -1, 0, 0)),
                         hh(0, 9, c(1, -1, 0, 1), c(0, -1, 0, 0))), n_sus = 1)
  expect_error(complete_of(bad, lay),
               "household in row 2 of `table`: member 1 was infected on day -1, before the follow-up start day 0.",
               fixed = TRUE)
  expect_identical(rng_state(), before)
})

test_that("an unobserved day without a day at risk is refused before any draw", {
  lay <- au_layout(n_sus = 1)
  for (w in list(c(5, 5), c(5, 2))) {
    tab <- make_table(list(hh(0, 9, c(1, 0, 0, -99), c(1, -1, 0, 1)),
                           hh(w[1], w[2], c(1, w[1], 0, 1), c(1, -1, 0, 0))), n_sus = 1)
    set.seed(34)
    before <- rng_state()
    expect_error(complete_of(tab, lay),
                 sprintf(paste0("household in row 2 of `table`: member 2 is infected with an ",
                                "unobserved infection day (-1), but the follow-up from day %g ",
                                "to day %g leaves no day at risk"), w[1], w[2]),
                 fixed = TRUE)
    expect_identical(rng_state(), before)
  }
  # One day at risk: the day is S + 1.
  tab <- make_table(list(hh(5, 6, c(1, 5, 0, 1), c(1, -1, 0, 0))), n_sus = 1)
  expect_identical(complete_of(tab, lay)[1, au_col(lay, 1, 1)], 6)
  # Fractional windows: the whole days t with S < t <= E.
  for (case in list(list(w = c(0.5, 1.2), days = 1), list(w = c(-6.5, -2.5), days = -6:-3),
                    list(w = c(2, 4.9), days = 3:4))) {
    tab <- make_table(rep(list(hh(case$w[1], case$w[2], c(1, ceiling(case$w[1]), 0, 1),
                                  c(1, -1, 0, 0))), 40), n_sus = 1)
    set.seed(35)
    days <- complete_of(tab, lay)[, au_col(lay, 1, 1)]
    expect_setequal(unique(days), case$days)
  }
})

test_that("households of one draw covariates only, and complete tables draw nothing", {
  lay <- au_layout(n_inf = 1, n_sus = 1)
  # Size 1 everywhere: only the index cases' covariates are drawn, and the
  # block behind them (indicator 1, day -1) is not a member.
  singles <- make_table(list(hh(0, 9, c(1, 0, 0, -99, 1), c(1, -1, 0, 0, 0), size = 1),
                             hh(0, 9, c(1, 2, 0, 0, -99), size = 1),
                             hh(0, 9, c(1, 1, 0, 1, 1), size = 1)), n_inf = 1, n_sus = 1)
  got <- expect_completion(singles, lay, seed = 35, label = "households of one")
  expect_identical(got[1, au_col(lay, 1, 0:1)], c(1, -1))
  expect_identical(rng_state(), stream_after(35, runif(2)))

  full <- random_households(200, seed = 36, n_inf = 1, n_sus = 1)
  set.seed(37)
  before <- rng_state()
  expect_identical(complete_of(full, lay), full)
  expect_identical(rng_state(), before)
})

test_that("a random table completes as written out, and the caller's table is kept", {
  lay <- au_layout(n_inf = 1, n_sus = 2, cov_group = c(1, 2, 2), cov_levels = c(2, 3, 3))
  full <- random_households(300, seed = 38, n_inf = 1, n_sus = 2, p_infected = 0.5)
  obs <- au_mask(full, lay, p_day = 0.4, p_cov = 0.2, seed = 39)
  kept <- obs
  expect_completion(obs, lay, seed = 40, label = "random table")
  expect_identical(obs, kept)
})
