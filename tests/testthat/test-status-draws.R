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

# The exact posterior probability of each day of each uncertain contact
# (codes: NA status as in the table, 0 negative, 1 positive, 2 untested) of
# the first household of `tab` (block width 3), every status and day
# enumerated with the test's term; in member order, days 1 .. 4.
exact_status_days <- function(tab, code, pmf, para, se, sp) {
  options <- c(NA, 1:4)  # escape, then the days
  uncertain <- which(!is.na(code))
  states <- as.matrix(expand.grid(rep(list(options), length(uncertain))))
  lp <- apply(states, 1, function(s) {
    t <- tab[1, , drop = FALSE]
    for (j in seq_along(uncertain)) t <- set_status(t, uncertain[j], s[j], 3)
    result <- ifelse(code[uncertain] == 2L, NA, code[uncertain])
    direct_loglik(t, pmf, para) + sum(test_loglik(result, as.numeric(!is.na(s)), se, sp))
  })
  prob <- exp(lp - max(lp))
  prob <- prob / sum(prob)
  unlist(lapply(seq_along(uncertain), function(j) {
    vapply(1:4, function(d) sum(prob[states[, j] %in% d]), 1)
  }))
}

test_that("the blocked chain's status draws give the exact posterior of statuses and days", {
  # Index case on day 0 and three contacts over days 1 .. 4, no covariates,
  # the transmission parameters and the test's accuracy fixed: the chain
  # draws only the contacts' statuses and days. Exact: every status and day
  # enumerated (5^3 states) with the test's term. Each case gives the test
  # codes and a second household, certain, with an unobserved day.
  pmf <- c(0.3, 0.5, 0.2)
  para <- c(1, 0.04, 0.9, 0.5)
  w <- 3
  tab <- make_table(list(hh(0, 4, c(1, 0, 0), c(1, 1, 0), c(1, 2, 0), c(0, -1, 0)),
                         hh(0, 4, c(1, 0, 0), c(1, -1, 0), c(0, -1, 0), c(0, -1, 0))))
  se <- 0.85
  sp <- 0.9
  cases <- list(
    list(code = c(1L, 0L, 2L), seed = 1),
    list(code = c(0L, 0L, 0L), seed = 2),
    # the first contact's status as the table has it (infected on day 1)
    list(code = c(NA, 1L, 2L), seed = 3)
  )
  for (cs in cases) {
    uncertain <- which(!is.na(cs$code))
    exact <- exact_status_days(tab, cs$code, pmf, para, se, sp)
    args <- blocked_args(tab, para, 0, 0, pmf = pmf, n_iter = 20000L)
    args$test_code <- c(NA, cs$code, NA, NA, NA, NA)
    args$test_se <- se
    args$test_sp <- sp
    res <- with_local_seed(cs$seed, run_blocked(args))
    got <- res$days$probability[res$days$household == 1]
    info <- paste("case", cs$seed)
    expect_equal(res$days$member[res$days$household == 1], rep(uncertain + 1L, each = 4),
                 info = info)
    expect_lt(max(abs(got - exact)), 0.015)
    # The second household's day keeps its probabilities summing to 1.
    expect_equal(sum(res$days$probability[res$days$household == 2]), 1, info = info)
    # The final table holds a status and a day (or none) for each contact.
    fin <- res$final_table[1, 6 + w * (1:3)]
    day <- res$final_table[1, 7 + w * (1:3)]
    expect_true(all(fin %in% 0:1) && all((fin == 1) == (day >= 1)), info = info)
  }
})

test_that("a fit with test results draws the statuses from their exact posterior", {
  # The household of the chain's check through household_data() and
  # fit_households(), the rates held fixed: the results by the people's
  # column (index case untested, its status certain), the draws by imputed().
  df <- data.frame(hh = "a", idx = c(1, 0, 0, 0), inf = c(1, 1, 1, 0), day = c(0, 1, 2, NA),
                   start = 0, end = 4, test = c(NA, "positive", "negative", NA))
  x <- household_data(df, "hh", index = "idx", infected = "inf", day = "day", start = "start",
                      end = "end")
  x <- with_test_results(x, "test", 0.85, 0.9)
  expect_identical(test_status_arg(x)$test_code, c(NA, 1L, 0L, 2L))
  # An accuracy under a Beta prior: its shapes, its start the prior's mean.
  beta <- test_status_arg(with_test_results(x, "test", c(shape1 = 6, shape2 = 2), 0.9))
  expect_identical(beta[c("test_se", "test_sp", "test_shape")],
                   list(test_se = 0.75, test_sp = 0.9, test_shape = c(6, 2, NaN, NaN)))
  pmf <- c(0.3, 0.5, 0.2)
  init <- c(community = 0.04, household = 0.9, size_exponent = 0.5)
  fit <- blocked_fit(x, n_iter = 20000, burnin = 0, serial = pmf, init = init,
                     fixed = names(init), seed = 4)
  imp <- imputed(fit)
  tab <- make_table(list(hh(0, 4, c(1, 0, 0), c(1, 1, 0), c(1, 2, 0), c(0, -1, 0))))
  exact <- exact_status_days(tab, c(1L, 0L, 2L), pmf, c(1, init), 0.85, 0.9)
  expect_identical(as.integer(imp$member), rep(2:4, each = 4))
  expect_lt(max(abs(imp$probability - exact)), 0.015)
  # The classic sampler takes every status as recorded: refused.
  expect_error(fit_households(x, n_iter = 10, serial = pmf, sampler = "classic", quiet = TRUE),
               "test results .`test`.: the classic sampler", class = "domisim_error_argument")
})

test_that("test codes the blocked chain cannot hold are refused", {
  tab <- make_table(list(hh(0, 4, c(1, 0, 0), c(1, 1, 0), c(0, -1, 0))))
  args <- blocked_args(tab, c(1, 0.04, 0.9, 0.5), 0, 0, n_iter = 10L)
  cases <- list(
    list(code = c(1L, NA, NA), se = 0.9, sp = 0.9, error = "member 1 .household 1. must be NA"),
    list(code = c(NA, 3L, NA), se = 0.9, sp = 0.9, error = "member 2 .household 1. must be NA"),
    list(code = c(NA, 1L, 2L), se = 0, sp = 0.9, error = "`test_se` must be a number in"),
    list(code = c(NA, 1L, 2L), se = 0.9, sp = NA_real_, error = "`test_sp` must be a number in")
  )
  for (cs in cases) {
    a <- c(args, list(test_code = cs$code, test_se = cs$se, test_sp = cs$sp))
    expect_error(run_blocked(a), cs$error)
  }
})

test_that("the blocked chain's likelihood with statuses drawn equals a fresh evaluation", {
  # The parameters moved but the two rates (whose flat priors on three
  # households let every contact be infected), with and without random
  # effects, on households
  # whose contacts are all uncertain (tested or not): the chain's
  # contact log-likelihood of its last sweep against the pair form's
  # evaluation of its final table at its final parameters.
  cases <- list(list(re = 0.6, seed = 1), list(re = 0, seed = 2))
  for (cs in cases) {
    with_re <- as.integer(cs$re > 0)
    tab <- do.call(rbind, lapply(1:3, function(s) {
      status_household(6, 0, 10, cs$seed * 10 + s, re_sd = cs$re)
    }))
    # re_sd, community, household, size_exponent, the two coefficients
    para <- c(if (with_re == 1) 0.6 else 1, 0.01, 0.8, 0.5, 0.4, -0.7)
    moved <- c(with_re, 0L, 0L, 1L, 1L, 1L)
    # The fit's moves (grouped, by parts where they apply).
    args <- utils::modifyList(blocked_args(tab, para, 1, 1, with_re = with_re, moved = moved,
                                           warmup = 50L, n_iter = 200L),
                              blocked_move_args(with_re == 1))
    code <- with_local_seed(cs$seed, sample(0:2, 18, replace = TRUE))
    code[c(1, 7, 13)] <- NA  # the index cases
    args$test_code <- code
    args$test_se <- 0.8
    args$test_sp <- 0.95
    res <- with_local_seed(cs$seed, run_blocked(args))
    fresh <- status_pair_loglik(res$final_table, serial_density(2, 4), res$final_para, 1, 1,
                                with_re)
    info <- paste("case", cs$seed)
    expect_equal(res$loglik[nrow(res$loglik), 2], sum(fresh), tolerance = 1e-10, info = info)
    # The statuses moved: some contact escapes and some is infected.
    inf <- res$final_table[, 6 + 5 * (1:5)]
    expect_true(any(inf == 0) && any(inf == 1), info = info)
  }
})

test_that("the blocked chain's accuracy draws give the exact posterior with the statuses", {
  # The household of the chain's check, contacts tested positive, negative
  # and not at all; the sensitivity and specificity under Beta priors (given
  # to the chain as the shapes, their start the prior means), drawn after
  # each sweep. Exact: every status and day enumerated, the accuracy
  # integrated out (Beta-binomial); the posterior mean of each accuracy.
  pmf <- c(0.3, 0.5, 0.2)
  para <- c(1, 0.04, 0.9, 0.5)
  tab <- make_table(list(hh(0, 4, c(1, 0, 0), c(1, 1, 0), c(1, 2, 0), c(0, -1, 0))))
  result <- c(1, 0, NA)
  se <- c(6, 2)
  sp <- c(9, 2)
  options <- c(NA, 1:4)
  states <- as.matrix(expand.grid(a = options, b = options, c = options))
  post <- t(apply(states, 1, function(s) {
    t <- tab
    for (k in 1:3) t <- set_status(t, k, s[k], 3)
    z <- as.numeric(!is.na(s))
    n <- function(zz, r) sum(!is.na(result) & z == zz & result == r)
    a_se <- se + c(n(1, 1), n(1, 0))
    a_sp <- sp + c(n(0, 0), n(0, 1))
    c(lp = direct_loglik(t, pmf, para) + lbeta(a_se[1], a_se[2]) + lbeta(a_sp[1], a_sp[2]),
      se = a_se[1] / sum(a_se), sp = a_sp[1] / sum(a_sp))
  }))
  prob <- exp(post[, "lp"] - max(post[, "lp"]))
  prob <- prob / sum(prob)
  exact_days <- unlist(lapply(1:3, function(j) {
    vapply(1:4, function(d) sum(prob[states[, j] %in% d]), 1)
  }))
  args <- blocked_args(tab, para, 0, 0, pmf = pmf, n_iter = 20000L)
  args$test_code <- c(NA, 1L, 0L, 2L)
  args$test_se <- se[1] / sum(se)
  args$test_sp <- sp[1] / sum(sp)
  args$test_shape <- c(se, sp)
  res <- with_local_seed(5, run_blocked(args))
  expect_identical(dim(res$test_accuracy), c(20000L, 2L))
  expect_lt(max(abs(res$days$probability - exact_days)), 0.015)
  expect_lt(abs(mean(res$test_accuracy[, 1]) - sum(prob * post[, "se"])), 0.005)
  expect_lt(abs(mean(res$test_accuracy[, 2]) - sum(prob * post[, "sp"])), 0.005)
  # One accuracy estimated, the other held: the held one stays.
  args$test_shape <- c(se, NaN, NaN)
  res <- with_local_seed(6, run_blocked(args))
  expect_true(all(res$test_accuracy[, 2] == args$test_sp))
  expect_gt(stats::sd(res$test_accuracy[, 1]), 0.01)
  args$test_shape <- c(se, 1, NaN)
  expect_error(run_blocked(args), "`test_shape` must hold two positive shapes")
})
