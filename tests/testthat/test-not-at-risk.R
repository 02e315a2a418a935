# Members never at risk (`susceptible =` of household_data()) count in the
# household size m of the size power (m - 1)^size_exponent: the blocked
# likelihood against a direct computation, the fit and its summaries, the
# classic sampler's refusal, and simulate() and predictive_check().

# The blocked sampler's contact log-likelihood of every household of a
# complete table (no covariates, no random effects).
nar_loglik <- function(table, pmf, para, not_at_risk = NULL) {
  args <- list(table = table, serial_pmf = as.double(pmf), para = as.double(para), n_inf = 0L,
               n_sus = 0L, with_re = 0L, first_member_col = 5L, block_width = 3L)
  if (!is.null(not_at_risk)) args$not_at_risk <- not_at_risk
  .Call(`_domisim_blocked_loglik`, args, PACKAGE = "domisim")[, 1]
}

# Four households: 3 members (one contact infected on day 3), 4 members
# (contacts infected on days 2 and 6), the index case alone, and 2 members.
nar_table <- function() {
  rbind(c(1, 3, 2, 0, 10, 1, 0, 0, 1, 3, 0, 0, -1, 0, 0, -1, 0),
        c(2, 4, 3, 0, 12, 1, 0, 0, 1, 2, 0, 0, -1, 0, 1, 6, 0),
        c(3, 1, 1, 0, 8, 1, 0, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0),
        c(4, 2, 1, 1, 9, 1, 1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0))
}

test_that("the blocked likelihood counts the members not at risk in the size", {
  tab <- nar_table()
  pmf <- serial_density(2, 4)
  cases <- list(
    list(para = c(0, 0.01, 0.5, 1), extra = c(2L, 0L, 3L, 1L)),
    list(para = c(0, 0.02, 0.8, 0.7), extra = c(0L, 5L, 0L, 4L)),
    list(para = c(0, 0.005, 1.2, 2), extra = c(1L, 1L, 1L, 1L)),
    list(para = c(0, 0.01, 0.5, 0), extra = c(7L, 7L, 0L, 2L))
  )
  for (cs in cases) {
    got <- nar_loglik(tab, pmf, cs$para, cs$extra)
    expect_equal(got, direct_loglik(tab, pmf, cs$para, extra = cs$extra), tolerance = 1e-12)
    # Without members not at risk the result is exactly as before.
    expect_identical(nar_loglik(tab, pmf, cs$para, integer(4)), nar_loglik(tab, pmf, cs$para))
  }
  # A size exponent of 0 makes the size irrelevant; a positive one lowers the
  # pressure and so raises the likelihood of the uninfected contact's escape.
  expect_identical(nar_loglik(tab, pmf, c(0, 0.01, 0.5, 0), c(9L, 9L, 9L, 9L)),
                   nar_loglik(tab, pmf, c(0, 0.01, 0.5, 0)))
  bad <- list(list(c(-1L, 0L, 0L, 0L), "`not_at_risk` must hold whole numbers from 0"),
              list(c(NA, 0L, 0L, 0L), "household 1: NA"),
              list(1:3, "`not_at_risk` must be an integer vector of length 4"),
              list(c(0, 0, 0, 0), "`not_at_risk` must be an integer vector"))
  for (b in bad) {
    expect_error(nar_loglik(tab, pmf, c(0, 0.01, 0.5, 1), b[[1]]), b[[2]], fixed = TRUE)
  }
})

# Households of 2 to 4 members at risk from day 0 to 20 (index case infected
# on day 0, some contacts later) and 0 to 3 members never at risk each.
immune_people <- function(H = 40, seed = 1) {
  with_local_seed(seed, {
    people <- do.call(rbind, lapply(seq_len(H), function(h) {
      m <- sample(2:4, 1)
      k <- sample(0:3, 1)
      inf <- c(1, stats::rbinom(m - 1, 1, 0.4), rep(0, k))
      data.frame(hh = h, member = seq_len(m + k), infected = inf,
                 day = ifelse(inf == 1, sample(1:20, m + k, replace = TRUE), NA),
                 start = 0, end = 20, sus = c(rep(TRUE, m), rep(FALSE, k)))
    }))
    people$day[people$member == 1] <- 0
    people
  })
}

immune_data <- function(...) {
  household_data(immune_people(...), hh, member = member, infected = infected, day = day,
                 start = start, end = end, susceptible = sus)
}

test_that("a blocked fit uses the size with the members not at risk; classic refuses", {
  d <- immune_data()
  expect_true(any(d$households$not_at_risk > 0))
  at <- function(n) with_threads(n, blocked_fit(d, n_iter = 60))
  one <- at(1)
  two <- at(2)
  expect_identical(one$chains[[1]]$draws, two$chains[[1]]$draws)
  expect_identical(one$chains[[1]]$sources, two$chains[[1]]$sources)
  expect_identical(one$chains[[1]]$waic, two$chains[[1]]$waic)
  # The chain's last contact log-likelihood is that of its final table and
  # last draw with the sizes counting the members not at risk.
  ch <- one$chains[[1]]
  last <- ch$draws[nrow(ch$draws), ]
  tab <- ch$final_table
  pmf <- one$settings$serial_pmf
  with_nar <- sum(nar_loglik(tab, pmf, last, as.integer(d$households$not_at_risk)))
  expect_equal(unname(ch$loglik[nrow(ch$loglik), "contacts"]), with_nar, tolerance = 1e-9)
  expect_false(isTRUE(all.equal(with_nar, sum(nar_loglik(tab, pmf, last)))))
  # The same households without the members not at risk fit differently.
  plain <- household_data(subset(immune_people(), sus), hh, member = member,
                          infected = infected, day = day, start = start, end = end)
  expect_identical(plain$table, d$table)
  expect_false(identical(blocked_fit(plain, n_iter = 60)$chains[[1]]$draws, ch$draws))
  expect_error(fit_households(d, n_iter = 20, sampler = "classic", quiet = TRUE),
               "the classic sampler cannot count the members never at risk (`susceptible`",
               fixed = TRUE)
  pc <- predictive_check(one, n_draws = 5, seed = 1)
  expect_equal(nrow(pc$simulated), 5)
  expect_true(all(is.finite(pc$simulated)))
})

test_that("simulate() dilutes household transmission by the size with members not at risk", {
  # 400 households of an index case (day 0) and one contact at risk for 30
  # days, plus `k` members never at risk; household transmission only.
  people_with <- function(k) {
    do.call(rbind, lapply(seq_len(400), function(h) {
      data.frame(hh = h, member = seq_len(2 + k), infected = c(1, rep(0, 1 + k)),
                 day = c(0, rep(NA, 1 + k)), start = 0, end = 30,
                 sus = c(TRUE, TRUE, rep(FALSE, k)))
    }))
  }
  pmf <- serial_density(2, 4)
  pmf <- pmf / sum(pmf)
  params <- c(community = 0, household = 2, size_exponent = 1)
  for (k in c(0, 3, 9)) {
    d <- household_data(people_with(k), hh, member = member, infected = infected, day = day,
                        start = start, end = end, susceptible = sus)
    sim <- simulate(d, params = params, serial = pmf, seed = 10 + k)
    p <- 1 - exp(-2 / (k + 1))
    share <- mean(sim$table[, 3] - 1)
    expect_lt(abs(share - p), 4 * sqrt(p * (1 - p) / 400))
    expect_identical(sim$households$not_at_risk, rep(as.integer(k), 400))
  }
  # Without members not at risk the compiled simulator runs as before.
  d <- household_data(people_with(0), hh, member = member, infected = infected, day = day,
                      start = start, end = end)
  lay <- domisim:::layout_of(d)
  set.seed(3)
  direct <- sim_data(d$table, pmf, c(0, 0, 2, 1), 0L, 0L, 0L, lay$first_member_col,
                     lay$block_width)[[1]]
  col <- domisim:::member_col(lay, 1, "infected")
  expect_identical(simulate(d, params = params, serial = pmf, seed = 3)$table[, col],
                   direct[, col])
})
