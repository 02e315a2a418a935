# The blocked sampler's day draws: the weights of an unobserved day's
# candidate days, built from the members' days at a cost linear in the
# household's size, against fresh evaluations of the whole household at each
# candidate day, along a series of day moves.

# The day draws' check (see blocked_day_check() in src/test_hooks.cpp).
blocked_day_check <- function(table, pmf, para, n_inf, n_sus, with_re, moves, household = 1L) {
  .Call(`_domisim_test_day_weights`,
        list(table = table, serial_pmf = as.double(pmf), para = as.double(para),
             n_inf = as.integer(n_inf), n_sus = as.integer(n_sus), with_re = as.integer(with_re),
             first_member_col = 5L, block_width = as.integer(3 + n_inf + n_sus),
             household = as.integer(household), moves = moves),
        PACKAGE = "domisim")
}

# One household of m members followed over S .. E: the index case infected on
# day S or S + 1, each contact infected with probability p_infected on a day
# in S + 1 .. E or, with chain > 0, 1 to chain days after an infected member
# listed before it (if that is E or earlier); one infectivity covariate (0/1)
# and one susceptibility covariate, 0/1 or, with sus_numeric, a number in
# (-1, 1); random effects with sd re_sd. Returns the table and the infected
# contacts.
day_household <- function(m, S, E, seed, p_infected = 0.5, re_sd = 0, sus_numeric = FALSE,
                          chain = 0) {
  with_local_seed(seed, {
    days <- numeric(0)
    members <- lapply(seq_len(m) - 1L, function(k) {
      infected <- k == 0 || stats::runif(1) < p_infected
      day <- if (k == 0) S + (stats::runif(1) < 0.5)
             else if (chain == 0) S + sample.int(E - S, 1)
             else days[sample.int(length(days), 1)] + sample.int(chain, 1)
      infected <- infected && day <= E
      if (infected) days <<- c(days, day)
      sus <- if (sus_numeric) stats::runif(1, -1, 1) else stats::rbinom(1, 1, 0.5)
      c(as.numeric(infected), if (infected) day else -1,
        if (infected) stats::rnorm(1, 0, re_sd) else 0, stats::rbinom(1, 1, 0.3), sus)
    })
    tab <- make_table(list(do.call(hh, c(list(S, E), members))), n_inf = 1, n_sus = 1)
    infected <- which(vapply(members, `[`, numeric(1), 1) == 1) - 1L
    list(table = tab, contacts = infected[infected >= 1])
  })
}

# The contact log-likelihood of each household of a complete table by the
# blocked sampler's pair form.
pair_loglik <- function(table, pmf, para, n_inf, n_sus, with_re) {
  .Call(`_domisim_blocked_loglik`,
        list(table = table, serial_pmf = as.double(pmf), para = as.double(para),
             n_inf = as.integer(n_inf), n_sus = as.integer(n_sus), with_re = as.integer(with_re),
             first_member_col = 5L, block_width = as.integer(3 + n_inf + n_sus)),
        PACKAGE = "domisim")[, 1]
}

# Log weights of member k's days S + 1 .. E by fresh evaluations of the pair
# form, less their largest finite one.
fresh_day_weights <- function(tab, k, pmf, para, with_re) {
  S <- tab[1, 4]
  E <- tab[1, 5]
  lw <- vapply((S + 1):E, function(t) {
    tab[1, 5 + 5 * k + 2] <- t
    pair_loglik(tab, pmf, para, 1, 1, with_re)
  }, numeric(1))
  if (any(is.finite(lw))) lw - max(lw[is.finite(lw)]) else lw
}

test_that("the day draws' weights and sums equal fresh evaluations along a series of day moves", {
  # Each case: a household, then n_moves moves of a random infected contact
  # to a day drawn from its conditional by fresh evaluations (as the sampler
  # moves); the compiled routine makes the same moves by the day draws'
  # bookkeeping and reports its weights before each move and its sums after.
  cases <- list(
    # binary covariates and random effects: classes of several contacts
    list(m = 30, S = 0, E = 20, pmf = serial_density(2, 4), re = 0.6, numeric = FALSE,
         para = c(0.6, 0.01, 0.8, 0.5, 0.4, -0.7), chain = 0, seed = 1),
    # a number as susceptibility: a class per contact; an interval longer than the window
    list(m = 30, S = 3, E = 12, pmf = serial_density(1.5, 12) + 0.001, re = 0, numeric = TRUE,
         para = c(1, 0.003, 1.5, 1, -0.3, 0.9), chain = 0, seed = 2),
    # no community hazard: days on which no infector reaches a contact are impossible
    list(m = 30, S = 0, E = 15, pmf = c(0.2, 0.5, 0.3), re = 0, numeric = FALSE,
         para = c(1, 0, 2, 0.5, 0.2, 0.5), chain = 3, seed = 3),
    # a community hazard of 1e-300: ratios far beyond a double's range
    list(m = 30, S = 0, E = 15, pmf = c(0.2, 0.5, 0.3), re = 0, numeric = FALSE,
         para = c(1, 1e-300, 2, 0.5, 0.2, 0.5), chain = 3, seed = 4),
    # no serial interval: the community alone
    list(m = 12, S = 0, E = 9, pmf = numeric(0), re = 0, numeric = FALSE,
         para = c(1, 0.05, 1, 0, 0.2, 0.5), chain = 0, seed = 5),
    # a contact infected 20 days after the end, out of reach of every day drawn
    list(m = 15, S = 0, E = 12, pmf = serial_density(2, 4), re = 0, numeric = FALSE,
         para = c(1, 0.01, 1, 0.5, 0.2, 0.5), chain = 0, late = 20, seed = 6),
    # ... with no community hazard: no day is possible
    list(m = 15, S = 0, E = 12, pmf = serial_density(2, 4), re = 0, numeric = FALSE,
         para = c(1, 0, 1, 0.5, 0.2, 0.5), chain = 0, late = 20, seed = 7)
  )
  n_moves <- 25
  for (cs in cases) {
    h <- day_household(cs$m, cs$S, cs$E, cs$seed, re_sd = cs$re, sus_numeric = cs$numeric,
                       chain = cs$chain)
    with_re <- as.integer(cs$re > 0)
    if (!is.null(cs$late)) {
      # The last member, infected on day E + late (and never moved).
      h$table[1, 5 + 5 * (cs$m - 1) + 1:2] <- c(1, cs$E + cs$late)
      h$contacts <- setdiff(h$contacts, cs$m - 1)
    }
    tab <- h$table
    moves <- matrix(0, n_moves, 2, dimnames = list(NULL, c("member", "day")))
    fresh <- matrix(0, n_moves, cs$E - cs$S)
    with_local_seed(cs$seed, for (r in seq_len(n_moves)) {
      k <- h$contacts[sample.int(length(h$contacts), 1)]
      fresh[r, ] <- fresh_day_weights(tab, k, cs$pmf, cs$para, with_re)
      prob <- if (any(is.finite(fresh[r, ]))) exp(fresh[r, ]) else NULL
      moves[r, ] <- c(k, cs$S + sample.int(cs$E - cs$S, 1, prob = prob))
      tab[1, 5 + 5 * k + 2] <- moves[r, "day"]
    })
    res <- blocked_day_check(h$table, cs$pmf, cs$para, 1, 1, with_re, moves)
    expect_identical(is.finite(res$weights), is.finite(fresh), info = cs$seed)
    expect_equal(res$weights[is.finite(fresh)], fresh[is.finite(fresh)], tolerance = 1e-12,
                 info = cs$seed)
    expect_equal(res$wc, res$wc_fresh, tolerance = 1e-12, info = cs$seed)
    expect_equal(res$wp, res$wp_fresh, tolerance = 1e-12, info = cs$seed)
  }
})

test_that("a few large households give the same draws at 1 and 2 threads", {
  # Three households of 1,400 members (4,200 in all: enough for the sweep to
  # go parallel however few the households), a fifth of them infected on
  # unobserved days.
  people <- with_local_seed(8, {
    n <- 1400
    d <- data.frame(household = rep(1:3, each = n), member = rep(seq_len(n), 3), start = 0,
                    end = 20)
    d$infected <- as.integer(d$member == 1 | stats::runif(nrow(d)) < 0.2)
    d$day <- ifelse(d$member == 1, 0, NA)
    d$vaccinated <- factor(sample(c("no", "yes"), nrow(d), replace = TRUE))
    d
  })
  x <- household_data(people, "household", member = "member", infected = "infected", day = "day",
                      start = "start", end = "end", susceptibility = ~ vaccinated)
  one <- with_threads(1, blocked_fit(x, n_iter = 6, burnin = 3, random_effects = TRUE))
  two <- with_threads(2, blocked_fit(x, n_iter = 6, burnin = 3, random_effects = TRUE))
  expect_identical(one$chains[[1]]$draws, two$chains[[1]]$draws)
  expect_identical(one$chains[[1]]$final_table, two$chains[[1]]$final_table)
  expect_identical(one$chains[[1]]$loglik, two$chains[[1]]$loglik)
})

test_that("the day draws' check refuses moves it cannot make", {
  tab <- make_table(list(hh(0, 10, c(1, 0, 0, 0, 0), c(1, 3, 0, 0, 1), c(0, -1, 0, 1, 0))),
                    n_inf = 1, n_sus = 1)
  check <- function(moves) blocked_day_check(tab, serial_density(2, 4), c(1, 0.01, 0.5, 0, 0, 0),
                                             1, 1, 0, moves)
  cases <- list(
    list(cbind(1, 4, 0), "`moves` must be a matrix of two columns: member, day."),
    list(cbind(2, 4), "`moves` row 1: member must be a contact (1 to 2) infected after day 0."),
    list(cbind(c(1, 0), 4), "`moves` row 2: member must be a contact (1 to 2)"),
    list(cbind(1, c(4, 11)), "`moves` row 2: day must be a whole day from 1 to 10."),
    list(cbind(1, 2.5), "`moves` row 1: day must be a whole day from 1 to 10.")
  )
  for (cs in cases) expect_error(check(cs[[1]]), cs[[2]], fixed = TRUE)
  expect_identical(dim(check(cbind(1, 5))$weights), c(1L, 10L))
})
