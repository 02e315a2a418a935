# Members' own entry and exit days: a member is at risk on the days
# entry + 1 .. exit and infects the others up to its exit. The blocked
# model's evaluation and each of its fast paths (the block's sums, the scale
# moves' parts, the day draws' weights) against a day-by-day computation in
# R on small households; the data's checks; the classic sampler's refusal.

# The contact log-likelihood of every household of a complete table with one
# infectivity and one susceptibility covariate (block width 5), day by day:
# contact i escapes on each day of entry[i] + 1 .. (its day - 1, or its
# exit) and is infected on its day, under the hazard s_i (daily(d) +
# sum_k w[d - t_k] q_k) over the infected k present on day d (d <= exit[k]).
# `entry`, `exit`: per member in table order.
direct_followup <- function(tab, pmf, para, entry, exit, daily = function(d) para[2],
                            first_contact = rep(1, nrow(tab))) {
  L <- length(pmf)
  first <- c(0, cumsum(tab[, 2]))
  vapply(seq_len(nrow(tab)), function(r) {
    m <- tab[r, 2]
    col <- 5 + 5 * (seq_len(m) - 1)
    inf <- tab[r, col + 1] == 1
    t <- tab[r, col + 2]
    q <- para[3] * exp(para[5] * tab[r, col + 4] + tab[r, col + 3]) / (m - 1)^para[4]
    s <- exp(para[6] * tab[r, col + 5])
    a <- entry[first[r] + seq_len(m)]
    z <- exit[first[r] + seq_len(m)]
    hazard <- function(i, d) {
      total <- daily(d)
      for (k in setdiff(which(inf), i)) {
        l <- d - t[k]
        if (l >= 1 && l <= L && d <= z[k]) total <- total + pmf[l] * q[k]
      }
      s[i] * total
    }
    ll <- 0
    for (i in seq_len(m)[seq_len(m) > first_contact[r]]) {
      last <- if (inf[i]) t[i] - 1 else z[i]
      for (d in seq_len(max(0, last - a[i])) + a[i]) ll <- ll - hazard(i, d)
      if (inf[i]) ll <- ll + log(1 - exp(-hazard(i, t[i])))
    }
    ll
  }, numeric(1))
}

# n small households with their own follow-up: sizes 2 to 4, windows of 6 to
# 14 days; each member enters on one of the first days and exits on one of
# the last (or keeps its household's with probability 1/3); the first
# member (the index case unless `cohort`) infected on its entry day or the
# next, the others with probability 0.5 on a day of their follow-up. Returns
# the table (block width 5) and the members' entry and exit.
followup_households <- function(n, seed, re_sd = 0, cohort = FALSE) {
  with_local_seed(seed, {
    entry <- exit <- numeric(0)
    hhs <- lapply(seq_len(n), function(h) {
      m <- sample(2:4, 1)
      S <- sample(0:3, 1)
      E <- S + sample(6:14, 1)
      members <- lapply(seq_len(m) - 1L, function(k) {
        keep <- stats::runif(1) < 1 / 3
        a <- if (keep) S else S + sample(0:2, 1)
        z <- if (keep) E else E - sample(0:2, 1)
        infected <- if (k == 0 && !cohort) TRUE else stats::runif(1) < 0.5
        day <- if (k == 0 && !cohort) a + sample(0:1, 1) else a + sample.int(z - a, 1)
        entry <<- c(entry, a)
        exit <<- c(exit, z)
        c(as.numeric(infected), if (infected) day else -1,
          if (infected) stats::rnorm(1, 0, re_sd) else 0, stats::rbinom(1, 1, 0.4),
          stats::rbinom(1, 1, 0.5))
      })
      do.call(hh, c(list(S, E), members))
    })
    list(table = make_table(hhs, n_inf = 1, n_sus = 1), entry = entry, exit = exit)
  })
}

# The argument list of the routines on a complete table with its members'
# follow-up; `extra` adds to it.
followup_args <- function(fx, pmf, para, with_re, extra = list()) {
  c(list(table = fx$table, serial_pmf = as.double(pmf), para = as.double(para), n_inf = 1L,
         n_sus = 1L, with_re = as.integer(with_re), first_member_col = 5L, block_width = 5L,
         member_entry = as.double(fx$entry), member_exit = as.double(fx$exit)), extra)
}

followup_loglik <- function(args) {
  .Call(`_domisim_blocked_loglik`, args, PACKAGE = "domisim")[, 1]
}

followup_cases <- list(
  list(seed = 1, re = 0, cohort = FALSE, pmf = serial_density(2, 3), periods = FALSE),
  list(seed = 2, re = 0.8, cohort = FALSE, pmf = c(0.5, 0.3, 0.15), periods = FALSE),
  list(seed = 3, re = 0.5, cohort = TRUE, pmf = serial_density(1.5, 4), periods = FALSE),
  list(seed = 4, re = 0.6, cohort = FALSE, pmf = serial_density(2, 3), periods = TRUE),
  list(seed = 5, re = 0, cohort = TRUE, pmf = c(0.6, 0.4), periods = TRUE)
)

# The case's arguments: the constant hazard, or three weekly periods over the
# days 1 .. 21 (days 0 .. 20 of the households' windows plus one).
case_setup <- function(cs) {
  fx <- followup_households(25, cs$seed, re_sd = cs$re, cohort = cs$cohort)
  para <- c(0.7, 0.03, 0.9, 0.4, 0.5, -0.6)
  extra <- list()
  daily <- function(d) para[2]
  if (cs$periods) {
    haz <- c(0.03, 0.08, 0.01)
    period <- rep(0:2, each = 7)
    para <- c(para, haz[-1], 0.8)
    extra$calendar <- list(form = 1L, n_exp = 0L, origin = 1, days = 21L,
                           period = as.integer(period), n_periods = 3L, rw_prior_sd = 1,
                           level = double(0))
    daily <- function(d) haz[period[d] + 1]
  }
  first <- rep(if (cs$cohort) 0L else 1L, nrow(fx$table))
  if (cs$cohort) extra$first_contact <- first
  list(fx = fx, para = para, extra = extra, daily = daily, first = first,
       args = followup_args(fx, cs$pmf, para, cs$re > 0, extra))
}

test_that("the evaluation with own follow-up equals the day-by-day model", {
  for (cs in followup_cases) {
    k <- case_setup(cs)
    expect_equal(followup_loglik(k$args),
                 direct_followup(k$fx$table, cs$pmf, k$para, k$fx$entry, k$fx$exit, k$daily,
                                 k$first), tolerance = 1e-12)
  }
})

test_that("a household found through a case conditions on an infection in its members' days", {
  # -log(1 - exp(-sum_i s_i community (exit_i - entry_i))) is added to each
  # cohort household's term.
  k <- case_setup(followup_cases[[3]])
  tab <- k$fx$table
  H <- nrow(tab)
  args <- k$args
  args$found_by_case <- rep(1L, H)
  first <- c(0, cumsum(tab[, 2]))
  found <- vapply(seq_len(H), function(h) {
    m <- tab[h, 2]
    s <- exp(k$para[6] * tab[h, 5 + 5 * (seq_len(m) - 1) + 5])
    at <- first[h] + seq_len(m)
    -log(1 - exp(-sum(s * k$para[2] * (k$fx$exit[at] - k$fx$entry[at]))))
  }, numeric(1))
  expect_equal(followup_loglik(args), followup_loglik(k$args) + found, tolerance = 1e-12)
  # The block's sums hold the term by the members' own days too.
  got <- .Call(`_domisim_test_grouped_sums`, c(args, list(grouped = 1)), PACKAGE = "domisim")
  expect_equal(got[1], sum(followup_loglik(args)), tolerance = 1e-12)
  # The period moves' terms of such households read one window each: refused.
  x <- household_data(data.frame(hh = c(1, 1, 2, 2), infected = c(1, 0, 0, 1),
                                 day = c(3, NA, NA, 5), start = 0, end = 12,
                                 entry = c(NA, 2, NA, NA), exit = c(NA, NA, 9, NA)),
                      hh, infected = infected, day = day, start = start, end = end,
                      cohort = TRUE, found_by_case = TRUE, entry = entry, exit = exit)
  expect_error(suppressMessages(blocked_fit(x, n_iter = 50, community = 7)),
               "not fitted with a community hazard by periods or levels yet", fixed = TRUE)
  # Nor, yet, with an estimated incubation period.
  xo <- household_data(data.frame(hh = c(1, 1, 2, 2), m = c(1, 2, 1, 2),
                                  infected = c(1, 1, 1, 0), day = c(0, NA, 1, NA), start = 0,
                                  end = 12,
                                  entry = c(NA, 2, NA, NA), exit = c(NA, NA, 9, NA),
                                  ons = c(NA, 6, NA, NA)),
                       hh, member = m, infected = infected, day = day, start = start,
                       end = end, entry = entry, exit = exit, onset = ons,
                       incubation = si_gamma(mean = 3, sd = 2))
  expect_error(suppressMessages(blocked_fit(xo, n_iter = 50, estimate_incubation = TRUE)),
               "not fitted with statuses from an imperfect test or an estimated incubation",
               fixed = TRUE)
})

test_that("every member followed over its household's window gives the very same doubles", {
  for (cs in followup_cases) {
    k <- case_setup(cs)
    tab <- k$fx$table
    own <- k$args
    own$member_entry <- as.double(rep(tab[, 4], tab[, 2]))
    own$member_exit <- as.double(rep(tab[, 5], tab[, 2]))
    plain <- own[setdiff(names(own), c("member_entry", "member_exit"))]
    expect_identical(followup_loglik(own), followup_loglik(plain))
    expect_identical(.Call(`_domisim_test_grouped_sums`, c(own, list(grouped = 1.3)),
                           PACKAGE = "domisim"),
                     .Call(`_domisim_test_grouped_sums`, c(plain, list(grouped = 1.3)),
                           PACKAGE = "domisim"))
  }
})

test_that("the block's sums and the scale moves' parts with own follow-up equal the evaluation", {
  # Also where every household would take the large households' paths by day
  # (households with own follow-up keep the pair form).
  old <- .Call(`_domisim_test_by_days_from`, 0L, PACKAGE = "domisim")
  on.exit(.Call(`_domisim_test_by_days_from`, old, PACKAGE = "domisim"))
  cases <- c(followup_cases, followup_cases)
  for (j in seq_along(cases)) {
    cs <- cases[[j]]
    if (j == length(followup_cases) + 1) {
      .Call(`_domisim_test_by_days_from`, old, PACKAGE = "domisim")
    }
    k <- case_setup(cs)
    got <- .Call(`_domisim_test_grouped_sums`, c(k$args, list(grouped = 1.6)),
                 PACKAGE = "domisim")
    expect_equal(got[1], sum(followup_loglik(k$args)), tolerance = 1e-12)
    scaled <- k$args
    re_cols <- 5 + (0:3) * 5 + 3
    scaled$table[, re_cols] <- 1.6 * scaled$table[, re_cols]
    expect_equal(got[2], sum(direct_followup(scaled$table, cs$pmf, k$para, k$fx$entry,
                                             k$fx$exit, k$daily, k$first)), tolerance = 1e-12)
  }
})

test_that("an unobserved day's weights keep to its follow-up and follow the day-by-day model", {
  for (cs in followup_cases[1:3]) {
    k <- case_setup(cs)
    tab <- k$fx$table
    first <- c(0, cumsum(tab[, 2]))
    checked <- 0
    for (h in seq_len(nrow(tab))) {
      m <- tab[h, 2]
      inf <- which(tab[h, 5 + 5 * (seq_len(m) - 1) + 1] == 1) - 1L
      contacts <- inf[inf >= k$first[h]]
      if (!length(contacts)) next
      j <- contacts[1]
      a <- k$fx$entry[first[h] + j + 1]
      z <- k$fx$exit[first[h] + j + 1]
      S <- tab[h, 4]
      E <- tab[h, 5]
      args <- c(k$args, list(household = as.integer(h), moves = cbind(j, z)))
      got <- .Call(`_domisim_test_day_weights`, args, PACKAGE = "domisim")$weights[1, ]
      want <- vapply((S + 1):E, function(d) {
        if (d <= a || d > z) return(-Inf)
        moved <- tab
        moved[h, 5 + 5 * j + 2] <- d
        direct_followup(moved[h, , drop = FALSE], cs$pmf, k$para,
                        k$fx$entry[first[h] + seq_len(m)], k$fx$exit[first[h] + seq_len(m)],
                        k$daily, k$first[h])
      }, numeric(1))
      want <- want - max(want)
      expect_identical(is.finite(got), is.finite(want))
      expect_equal(got[is.finite(got)], want[is.finite(want)], tolerance = 1e-12)
      checked <- checked + 1
    }
    expect_gt(checked, 5)
  }
})

followup_people <- function() {
  data.frame(hh = c(1, 1, 1, 2, 2, 3, 3), member = c(1, 2, 3, 1, 2, 1, 2),
             infected = c(1, 1, 0, 1, 1, 1, 0), day = c(0, 4, NA, 1, NA, 1, NA),
             start = 0, end = 12, entry = c(NA, 2, 5, NA, 3, 0, NA),
             exit = c(9, NA, 10, NA, 8, NA, 6))
}

followup_data <- function(people, ...) {
  household_data(people, hh, member = member, infected = infected, day = day, start = start,
                 end = end, entry = entry, exit = exit, ...)
}

test_that("entry and exit days are read per member, the household's start and end by default", {
  x <- followup_data(followup_people())
  expect_equal(x$followup$entry, c(0, 2, 5, 0, 3, 0, 0))
  expect_equal(x$followup$exit, c(9, 12, 10, 12, 8, 12, 6))
  plain <- household_data(followup_people(), hh, member = member, infected = infected,
                          day = day, start = start, end = end)
  expect_identical(x$table, plain$table)
  expect_null(domisim:::followup_arg(plain))
  expect_identical(domisim:::followup_arg(x),
                   list(member_entry = x$followup$entry, member_exit = x$followup$exit))
  # Dates, like the other days: day 0 is the earliest start date.
  dated <- followup_people()
  for (col in c("day", "start", "end", "entry", "exit")) {
    dated[[col]] <- as.Date("2024-03-01") + dated[[col]]
  }
  xd <- followup_data(dated)
  expect_equal(xd$followup, x$followup)
  # An unobserved day's window is cut to its member's own follow-up.
  people <- followup_people()
  people$lo <- c(NA, NA, NA, NA, 1, NA, NA)
  xw <- followup_data(people, earliest = lo)
  expect_equal(xw$windows$earliest[5], 4)
  expect_equal(xw$windows$latest[5], 8)
  # ... and its onset's weights to it.
  people$ons <- c(NA, NA, NA, NA, 6, NA, NA)
  xo <- followup_data(people, onset = ons, incubation = si_gamma(mean = 3, sd = 2))
  w <- xo$day_prior$day_prior[seq_len(12)]
  expect_identical(is.finite(w), 1:12 >= 4 & 1:12 <= 6)
  people$ons[5] <- 2
  expect_error(followup_data(people, onset = ons, incubation = si_gamma(mean = 3, sd = 2)),
               "leaves no day of its follow-up (day 4 to day 8)", fixed = TRUE)
})

test_that("entry and exit days are refused where they leave no follow-up, naming the member", {
  cases <- list(
    list(row = 2, col = "entry", value = -1,
         msg = paste("household 1, column `entry`: the entry day of member 2 (day -1) lies",
                     "outside the household's follow-up (day 0 to day 12)")),
    list(row = 3, col = "exit", value = 13, msg = "the exit day of member 3 (day 13) lies outside"),
    list(row = 5, col = "exit", value = 2,
         msg = "household 2, column `exit`: member 2 exits (day 2) before it enters (day 3)"),
    list(row = 2, col = "entry", value = 4,
         msg = paste("household 1, column `day`: member 2 was infected on day 4, outside its",
                     "own follow-up (day 4 to day 12")),
    list(row = 1, col = "exit", value = 0, msg = NULL),
    list(row = 6, col = "exit", value = 0,
         msg = "household 3, column `day`: member 1 was infected on day 1, outside its own"),
    list(row = 5, col = "entry", value = 8,
         msg = paste("household 2, column `entry`: the infection day of member 2 is unobserved,",
                     "but its own follow-up (day 8 to day 8) holds no day")),
    list(row = 2, col = "entry", value = 0.5, msg = "the entry day must be a whole number"),
    list(row = 2, col = "exit", value = "a", msg = "column `exit` (exit day) must be numeric")
  )
  for (cs in cases) {
    people <- followup_people()
    if (is.character(cs$value)) people[[cs$col]] <- as.character(people[[cs$col]])
    people[[cs$col]][cs$row] <- cs$value
    if (is.null(cs$msg)) {
      # The index case infected on its household's start day exits that day.
      expect_silent(followup_data(people))
    } else {
      expect_error(followup_data(people), cs$msg, fixed = TRUE, class = "domisim_error_data",
                   label = cs$msg)
    }
  }
})

# One household over days 0 .. 9: the index case infected on day 2 and
# present to day 5; contact 1 infected on an unobserved day, followed from day
# 3 to day 8; contact 2 infected on day 6, present to day 7; contact 3 not
# infected, entering on day 4. `copies` households like it.
followup_fixture <- function(copies = 1) {
  one <- hh(0, 9, c(1, 2, 0, 1, 0), c(1, -1, 0, 0, 1), c(1, 6, 0, 1, 1), c(0, -1, 0, 0, 0))
  tab <- make_table(rep(list(one), copies), n_inf = 1, n_sus = 1)
  tab[, 1] <- seq_len(copies)
  list(obs = tab, entry = rep(c(0, 3, 0, 4), copies), exit = rep(c(5, 8, 7, 9), copies),
       para = c(1, 0.03, 0.9, 0.3, 0.4, -0.5), pmf = serial_density(2, 3))
}

# The contact log-likelihood of household h of the fixture with contact 1 on
# day t, under parameters para.
fixture_loglik <- function(f, para, t, h = 1) {
  tab <- f$obs[h, , drop = FALSE]
  tab[1, 5 + 5 + 2] <- t
  direct_followup(tab, f$pmf, para, f$entry[1:4], f$exit[1:4])
}

test_that("a day is drawn from its exact conditional within its own follow-up", {
  f <- followup_fixture()
  lik <- vapply(4:8, function(t) fixture_loglik(f, f$para, t), numeric(1))
  exact <- exp(lik - max(lik)) / sum(exp(lik - max(lik)))
  args <- blocked_args(f$obs, f$para, 1, 1, pmf = f$pmf, n_iter = 6000L)
  args$member_entry <- f$entry
  args$member_exit <- f$exit
  set.seed(3)
  res <- run_blocked(args)
  got <- numeric(9)
  got[res$days$day] <- res$days$probability
  expect_identical(got[c(1:3, 9)], c(0, 0, 0, 0))
  se <- sqrt(exact * (1 - exact) / 6000)
  expect_true(all(abs(got[4:8] - exact) < 4.5 * se))
})

test_that("own follow-up and the parameters keep their exact joint posterior", {
  # Eight households like the fixture; the community hazard and the household
  # rate move under their uniform priors, every other parameter fixed. The
  # posterior is the product over the households of a sum over contact 1's
  # days 4 .. 8 of a function of the two rates: by the midpoint rule on a
  # grid (the evaluation is held to the day-by-day model above).
  n <- 8
  f <- followup_fixture(n)
  days <- f$obs[rep(1, 5), ]
  days[, 1] <- 1:5
  days[, 5 + 5 + 2] <- 4:8
  args1 <- followup_args(list(table = days, entry = rep(f$entry[1:4], 5),
                              exit = rep(f$exit[1:4], 5)), f$pmf, f$para, 0L)
  a <- (seq_len(150) - 0.5) * 0.5 / 150
  r <- (seq_len(200) - 0.5) * 2.5 / 200
  lp <- outer(seq_along(r), seq_along(a), Vectorize(function(j, i) {
    args1$para[2:3] <- c(a[i], r[j])
    ll <- followup_loglik(args1)
    n * (max(ll) + log(sum(exp(ll - max(ll)))))
  }))
  post <- exp(lp - max(lp))
  post <- post / sum(post)
  moments <- function(w, x) c(sum(w * x), sqrt(sum(w * x^2) - sum(w * x)^2))
  ma <- moments(colSums(post), a)
  mr <- moments(rowSums(post), r)
  # The grid holds the posterior: next to nothing at its far ends.
  expect_lt(sum(post[, 150]) + sum(post[200, ]), 1e-5)
  args <- blocked_args(f$obs, f$para, 1, 1, pmf = f$pmf, moved = c(0L, 1L, 1L, 0L, 0L, 0L),
                       warmup = 1000L, n_iter = 40000L)
  args$member_entry <- f$entry
  args$member_exit <- f$exit
  set.seed(8)
  res <- run_blocked(args)
  expect_exact_moments(res$draws[, 2], ma[1], ma[2], 0.05)
  expect_exact_moments(res$draws[, 3], mr[1], mr[2], 0.05)
})

test_that("a fit honours the members' follow-up; the classic sampler refuses it", {
  x <- followup_data(followup_people())
  fit <- blocked_fit(x, n_iter = 300, seed = 4)
  days <- imputed(fit, "days")
  d <- days[days$household == 2 & days$probability > 0, ]
  expect_true(all(d$day >= 4 & d$day <= 8))
  expect_equal(sum(d$probability), 1)
  expect_error(fit_households(x, n_iter = 50, sampler = "classic", quiet = TRUE,
                              serial = c(shape = 2, scale = 4)),
               "entry and exit days (`entry`, `exit`), which the classic sampler does not honour",
               fixed = TRUE, class = "domisim_error_argument")
})

test_that("the simulator keeps each member to its follow-up and each infector to its stay", {
  # Households of an index case infected on day 0 and two contacts, over days
  # 0 .. 10; contact 1 followed over entry .. exit, contact 2 never at risk
  # (entry = exit = 10). The chance that contact 1 escapes is
  # exp(-sum over its days d of (community + household w[d] [d <= index's exit])).
  lay <- list(n_inf = 0L, n_sus = 0L, with_re = 0L, first_member_col = 5L, block_width = 3L)
  pmf <- c(0.2, 0.5, 0.3)
  cases <- list(list(entry = 0, exit = 10, index_exit = 10, community = 0.02),
                list(entry = 2, exit = 6, index_exit = 10, community = 0.05),
                list(entry = 0, exit = 10, index_exit = 1, community = 0.01),
                list(entry = 1, exit = 3, index_exit = 2, community = 0))
  n <- 4000
  for (cs in cases) {
    tab <- make_table(rep(list(hh(0, 10, c(1, 0, 0), c(0, -1, 0), c(0, -1, 0))), n))
    tab[, 1] <- seq_len(n)
    followup <- list(member_entry = rep(c(0, cs$entry, 10), n),
                     member_exit = rep(c(cs$index_exit, cs$exit, 10), n))
    para <- c(1, cs$community, 0.9, 0)
    set.seed(13)
    sim <- domisim:::simulate_table(tab, lay, pmf, para, 0L, followup = followup)
    days <- (cs$entry + 1):cs$exit
    w <- ifelse(days <= 3 & days <= cs$index_exit, pmf[pmax(days, 1)], 0)
    p_inf <- 1 - exp(-sum(cs$community + 0.9 * w))
    got <- sim[, 5 + 3 + 1]
    expect_lt(abs(mean(got) - p_inf), 4.5 * sqrt(p_inf * (1 - p_inf) / n) + 1e-12)
    d <- sim[got == 1, 5 + 3 + 2]
    expect_true(all(d > cs$entry & d <= cs$exit))
    expect_true(all(sim[, 5 + 6 + 1] == 0))
  }
  # Without own follow-up the draws are those of every member over the window.
  tab <- make_table(rep(list(hh(0, 10, c(1, 0, 0), c(0, -1, 0), c(0, -1, 0))), 50))
  full <- list(member_entry = rep(0, 150), member_exit = rep(10, 150))
  set.seed(2)
  a <- domisim:::simulate_table(tab, lay, pmf, c(1, 0.02, 0.9, 0), 0L, followup = full)
  set.seed(2)
  b <- domisim:::simulate_table(tab, lay, pmf, c(1, 0.02, 0.9, 0), 0L)
  expect_identical(a, b)
})

test_that("the contacts at risk and the default follow-up count each member's own days", {
  x <- followup_data(followup_people())
  # Contacts (members 2 on) on days 1 .. 12: household 1's member 2 from day 3
  # to its infection on day 4, member 3 on days 6 .. 10; household 2's member
  # 2 (unobserved day) on days 4 .. 8; household 3's member 2 on days 1 .. 6.
  want <- numeric(12)
  for (d in list(3:4, 6:10, 4:8, 1:6)) want[d] <- want[d] + 1
  expect_equal(domisim:::contact_days_on(x, 1, 12), want)
  expect_equal(domisim:::followup_lengths(x), c(10, 5, 5, 6))
  plain <- household_data(followup_people(), hh, member = member, infected = infected,
                          day = day, start = start, end = end)
  expect_equal(domisim:::followup_lengths(plain), c(12, 12, 12))
  # A fit's sources and pointwise log-likelihood run on the members' follow-up.
  fit <- blocked_fit(x, n_iter = 200, seed = 5)
  src <- sources(fit)
  expect_true(all(is.finite(src$probability)))
  expect_true(is.finite(waic(fit)$estimates["waic", "Estimate"]))
  expect_s3_class(predictive_check(fit, n_draws = 5), "domisim_ppc")
  expect_identical(simulate(fit, seed = 1)$followup, x$followup)
})

test_that("print() of the data counts the members who enter late or leave early", {
  out <- capture.output(print(followup_data(followup_people())))
  expect_true(any(grepl("own follow-up: 3 members enter after the start day, 4 leave before",
                        out, fixed = TRUE)))
  plain <- household_data(followup_people(), hh, member = member, infected = infected,
                          day = day, start = start, end = end)
  expect_false(any(grepl("own follow-up", capture.output(print(plain)), fixed = TRUE)))
})
