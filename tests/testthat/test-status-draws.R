# The blocked sampler's status draws: the weights of an uncertain member's
# escape and of each of its days at risk, built from the day draws' sums,
# against fresh evaluations of the whole household with the member not
# infected and infected on each day.

# The status draws' weights of members `members` of household `household`
# (see blocked_status_check() in src/test_hooks.cpp).
status_weights_check <- function(table, pmf, para, n_inf, n_sus, with_re, members,
                                 household = 1L, first_contact = NULL) {
  args <- list(table = table, serial_pmf = as.double(pmf), para = as.double(para),
               n_inf = as.integer(n_inf), n_sus = as.integer(n_sus),
               with_re = as.integer(with_re), first_member_col = 5L,
               block_width = as.integer(3 + n_inf + n_sus), household = as.integer(household),
               members = as.integer(members))
  if (!is.null(first_contact)) args$first_contact <- as.integer(first_contact)
  .Call(`_domisim_test_status_weights`, args, PACKAGE = "domisim")
}

# The contact log-likelihood of each household by the blocked sampler's pair
# form (its plain evaluation of a complete table).
status_pair_loglik <- function(table, pmf, para, n_inf, n_sus, with_re, first_contact = NULL) {
  args <- list(table = table, serial_pmf = as.double(pmf), para = as.double(para),
               n_inf = as.integer(n_inf), n_sus = as.integer(n_sus),
               with_re = as.integer(with_re), first_member_col = 5L,
               block_width = as.integer(3 + n_inf + n_sus))
  if (!is.null(first_contact)) args$first_contact <- as.integer(first_contact)
  .Call(`_domisim_blocked_loglik`, args, PACKAGE = "domisim")[, 1]
}

# Sets member k (0-based) of household row r of a table of block width w to
# not infected (day NA) or infected on `day`.
set_status <- function(tab, k, day, w, r = 1) {
  at <- 5 + w * k
  tab[r, at + 1:2] <- if (is.na(day)) c(0, -1) else c(1, day)
  tab
}

# Log weights of member k's escape and its days S + 1 .. E by `loglik` of
# the household at each, less their largest finite one.
fresh_status_weights <- function(tab, k, w, loglik) {
  S <- tab[1, 4]
  E <- tab[1, 5]
  lw <- vapply(c(NA, (S + 1):E), function(t) loglik(set_status(tab, k, t, w))[1], numeric(1))
  if (any(is.finite(lw))) lw - max(lw[is.finite(lw)]) else lw
}

# A household of m members over S .. E, index case on day S, each contact
# infected with probability 0.5 on a day of S + 1 .. E (or, with chain > 0,
# 1 to chain days after an earlier infected member when that is E or
# earlier); one 0/1 infectivity covariate, one susceptibility covariate (0/1
# or a number); random effects of sd re_sd.
status_household <- function(m, S, E, seed, re_sd = 0, sus_numeric = FALSE, chain = 0) {
  with_local_seed(seed, {
    days <- S
    members <- lapply(seq_len(m) - 1L, function(k) {
      day <- if (k == 0) S else if (chain == 0) S + sample.int(E - S, 1)
             else days[sample.int(length(days), 1)] + sample.int(chain, 1)
      infected <- (k == 0 || stats::runif(1) < 0.5) && day <= E
      if (infected && k > 0) days <<- c(days, day)
      sus <- if (sus_numeric) stats::runif(1, -1, 1) else stats::rbinom(1, 1, 0.5)
      c(as.numeric(infected), if (infected) day else -1,
        if (infected) stats::rnorm(1, 0, re_sd) else 0, stats::rbinom(1, 1, 0.3), sus)
    })
    make_table(list(do.call(hh, c(list(S, E), members))), n_inf = 1, n_sus = 1)
  })
}

test_that("the status draws' weights equal fresh evaluations of the household at each status", {
  # Each case a household; every contact in turn is made infected on a day
  # (its current day does not matter: the weights of the other days and of
  # its escape are the same) and its weights are compared with the pair
  # form's log-likelihood of the household with the contact escaping and
  # infected on each day.
  cases <- list(
    # binary covariates and random effects
    list(m = 12, S = 0, E = 14, pmf = serial_density(2, 4), re = 0.6, numeric = FALSE,
         para = c(0.6, 0.01, 0.8, 0.5, 0.4, -0.7), chain = 0, seed = 1),
    # a number as susceptibility; an interval longer than the window
    list(m = 10, S = 3, E = 12, pmf = serial_density(1.5, 12) + 0.001, re = 0, numeric = TRUE,
         para = c(1, 0.003, 1.5, 1, -0.3, 0.9), chain = 0, seed = 2),
    # no community hazard: contacts reached by one infector only make its
    # escape impossible
    list(m = 10, S = 0, E = 12, pmf = c(0.2, 0.5, 0.3), re = 0, numeric = FALSE,
         para = c(1, 0, 2, 0.5, 0.2, 0.5), chain = 3, seed = 3),
    # ... by hand: contact 2 (day 5) is out of the index case's reach, contact
    # 1 its only possible infector
    list(m = 4, S = 0, E = 8, pmf = c(0.2, 0.5, 0.3), re = 0, numeric = FALSE,
         para = c(1, 0, 2, 0.5, 0.2, 0.5), seed = 7, escape_impossible = 1,
         table = make_table(list(hh(0, 8, c(1, 0, 0, 1, 0), c(1, 2, 0, 0, 1),
                                    c(1, 5, 0, 1, 1), c(0, -1, 0, 0, 0))), n_inf = 1, n_sus = 1)),
    # a community hazard of 1e-300
    list(m = 10, S = 0, E = 12, pmf = c(0.2, 0.5, 0.3), re = 0, numeric = FALSE,
         para = c(1, 1e-300, 2, 0.5, 0.2, 0.5), chain = 3, seed = 4),
    # no serial interval: the community alone
    list(m = 6, S = 0, E = 9, pmf = numeric(0), re = 0, numeric = FALSE,
         para = c(1, 0.05, 1, 0, 0.2, 0.5), chain = 0, seed = 5),
    # a cohort household: the first member is uncertain too
    list(m = 6, S = 2, E = 11, pmf = serial_density(2, 4), re = 0.3, numeric = FALSE,
         para = c(0.3, 0.02, 1.2, 0.5, 0.2, 0.5), chain = 0, seed = 6, cohort = TRUE)
  )
  w <- 5
  for (cs in cases) {
    tab <- if (!is.null(cs$table)) cs$table else
      status_household(cs$m, cs$S, cs$E, cs$seed, re_sd = cs$re, sus_numeric = cs$numeric,
                       chain = cs$chain)
    with_re <- as.integer(cs$re > 0)
    fc <- if (isTRUE(cs$cohort)) 0L else NULL
    if (isTRUE(cs$cohort)) tab[1, 5 + 2] <- cs$S + 1
    loglik <- function(t) status_pair_loglik(t, cs$pmf, cs$para, 1, 1, with_re, fc)
    first <- if (isTRUE(cs$cohort)) 0 else 1
    for (k in first:(cs$m - 1)) {
      fresh <- fresh_status_weights(tab, k, w, loglik)
      # k infected on its first and on its last day at risk: the same weights.
      got <- lapply(c(cs$S + 1, cs$E), function(t) {
        status_weights_check(set_status(tab, k, t, w), cs$pmf, cs$para, 1, 1, with_re, k,
                             first_contact = fc)[1, ]
      })
      info <- paste("case", cs$seed, "member", k)
      if (k %in% cs$escape_impossible) expect_identical(fresh[1], -Inf, info = info)
      for (g in got) {
        expect_identical(is.finite(g), is.finite(fresh), info = info)
        expect_equal(g[is.finite(fresh)], fresh[is.finite(fresh)], tolerance = 1e-12,
                     info = info)
      }
    }
  }
})

test_that("status draws with the accuracy drawn given the statuses give the exact posterior", {
  # Index case on day 0 and three contacts over days 1 .. 4, no covariates,
  # fixed transmission parameters: contact 1 tested positive, contact 2
  # negative, contact 3 untested; sensitivity and specificity under Beta
  # priors. Exact: every status and day of the three contacts enumerated
  # (5^3 states), the accuracy integrated out (Beta-binomial). Chain: the
  # status draws' weights plus the test's, in turn, then the conjugate draws.
  pmf <- c(0.3, 0.5, 0.2)
  para <- c(1, 0.04, 0.9, 0.5)
  w <- 3
  tab <- make_table(list(hh(0, 4, c(1, 0, 0), c(1, 1, 0), c(1, 2, 0), c(1, 3, 0))))
  result <- c(1, 0, NA)
  se <- test_accuracy(c(shape1 = 6, shape2 = 2), "sensitivity")
  sp <- test_accuracy(c(true_negatives = 8, false_positives = 1), "specificity")
  options <- c(NA, 1:4)  # escape, then the days
  states <- as.matrix(expand.grid(a = options, b = options, c = options))
  marginal <- function(acc, hits, misses) {
    lbeta(acc$shape[1] + hits, acc$shape[2] + misses) - lbeta(acc$shape[1], acc$shape[2])
  }
  counts <- function(z) {
    tested <- !is.na(result)
    c(tp = sum(tested & z == 1 & result == 1), fn = sum(tested & z == 1 & result == 0),
      tn = sum(tested & z == 0 & result == 0), fp = sum(tested & z == 0 & result == 1))
  }
  lp <- apply(states, 1, function(s) {
    t <- tab
    for (k in 1:3) t <- set_status(t, k, s[k], w)
    n <- counts(as.numeric(!is.na(s)))
    direct_loglik(t, pmf, para) + marginal(se, n[["tp"]], n[["fn"]]) +
      marginal(sp, n[["tn"]], n[["fp"]])
  })
  prob <- exp(lp - max(lp))
  prob <- prob / sum(prob)
  exact_state <- apply(states, 2, function(col) {
    vapply(options, function(o) sum(prob[if (is.na(o)) is.na(col) else col %in% o]), 1)
  })
  exact_se <- sum(prob * apply(states, 1, function(s) {
    n <- counts(as.numeric(!is.na(s)))
    (se$shape[1] + n[["tp"]]) / sum(se$shape, n[["tp"]], n[["fn"]])
  }))

  n_iter <- 20000
  days <- c(NA, NA, NA)
  acc <- c(sensitivity = 0.8, specificity = 0.9)
  seen <- matrix(0, 5, 3)
  se_sum <- 0
  with_local_seed(11, for (it in seq_len(n_iter)) {
    for (k in 1:3) {
      t <- tab
      for (j in 1:3) t <- set_status(t, j, if (j == k) 1 else days[j], w)
      lw <- status_weights_check(t, pmf, c(para, numeric(0)), 0, 0, 0, k)[1, ] +
        status_test_weights(result[k], 4, acc[["sensitivity"]], acc[["specificity"]])
      pick <- sample.int(5, 1, prob = exp(lw - max(lw)))
      days[k] <- options[pick]
      seen[pick, k] <- seen[pick, k] + 1
    }
    acc <- draw_accuracy(result, as.numeric(!is.na(days)), se, sp)
    se_sum <- se_sum + acc[["sensitivity"]]
  })
  expect_lt(max(abs(seen / n_iter - exact_state)), 0.015)
  expect_lt(abs(se_sum / n_iter - exact_se), 0.005)
  # The test moves the statuses: the positive contact is more often infected
  # than the untested one, the negative one less often.
  escape <- exact_state[1, ]
  expect_true(escape[1] < escape[3] && escape[3] < escape[2])
})

test_that("status moves keep the draws' sums and weights equal to fresh evaluations", {
  # Each case a household with uncertain contacts (infected or not in the
  # table, tested positive, negative or untested) and a series of moves of a
  # random uncertain contact to an option drawn from its conditional by fresh
  # evaluations with the test's term (as the sampler moves); the compiled
  # routine makes the same moves by the status draws' bookkeeping.
  cases <- list(
    list(m = 10, S = 0, E = 12, pmf = serial_density(2, 4), re = 0.5,
         para = c(0.5, 0.02, 1.2, 0.5, 0.4, -0.7), se = 0.85, sp = 0.98, seed = 21),
    list(m = 14, S = 2, E = 10, pmf = c(0.2, 0.5, 0.3), re = 0,
         para = c(1, 0.005, 2, 0.3, 0.2, 0.5), se = 0.6, sp = 0.9, seed = 22),
    # a perfect test: a positive member cannot escape, a negative one cannot be infected
    list(m = 8, S = 0, E = 9, pmf = serial_density(2, 3), re = 0,
         para = c(1, 0.03, 1, 0.5, 0.2, 0.5), se = 1, sp = 1, seed = 23)
  )
  w <- 5
  n_moves <- 40
  for (cs in cases) {
    tab <- status_household(cs$m, cs$S, cs$E, cs$seed, re_sd = cs$re)
    with_re <- as.integer(cs$re > 0)
    loglik <- function(t) status_pair_loglik(t, cs$pmf, cs$para, 1, 1, with_re)
    with_local_seed(cs$seed, {
      uncertain <- c(0L, as.integer(stats::runif(cs$m - 1) < 0.7))
      result <- ifelse(uncertain == 1, sample(c(0L, 1L, 2L), cs$m, replace = TRUE), 2L)
    })
    # An uncertain member's test result as the R code reads it.
    code <- ifelse(result == 2, NA, result)
    moves <- matrix(0, n_moves, 2)
    fresh <- matrix(0, n_moves, cs$E - cs$S + 1)
    t <- tab
    with_local_seed(cs$seed, for (r in seq_len(n_moves)) {
      choices <- which(uncertain == 1) - 1L
      k <- choices[sample.int(length(choices), 1)]
      lw <- fresh_status_weights(t, k, w, loglik) +
        status_test_weights(code[k + 1], cs$E - cs$S, cs$se, cs$sp)
      fresh[r, ] <- lw - max(lw[is.finite(lw)])
      moves[r, ] <- c(k, sample.int(ncol(fresh), 1, prob = exp(fresh[r, ])) - 1)
      t <- set_status(t, k, if (moves[r, 2] == 0) NA else cs$S + moves[r, 2], w)
    })
    res <- .Call(`_domisim_test_status_moves`,
                 list(table = tab, serial_pmf = as.double(cs$pmf), para = as.double(cs$para),
                      n_inf = 1L, n_sus = 1L, with_re = with_re, first_member_col = 5L,
                      block_width = 5L, household = 1L, uncertain = uncertain,
                      result = as.integer(result), se = cs$se, sp = cs$sp, moves = moves),
                 PACKAGE = "domisim")
    expect_identical(is.finite(res$weights), is.finite(fresh), info = cs$seed)
    expect_equal(res$weights[is.finite(fresh)], fresh[is.finite(fresh)], tolerance = 1e-12,
                 info = cs$seed)
    expect_equal(res$wc, res$wc_fresh, tolerance = 1e-12, info = cs$seed)
    expect_equal(res$wp, res$wp_fresh, tolerance = 1e-12, info = cs$seed)
    # Both statuses were visited.
    expect_true(any(moves[, 2] == 0) && any(moves[, 2] > 0), info = cs$seed)
  }
})
