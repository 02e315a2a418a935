# Infectors named by contact tracing: the links' factors in the blocked
# model against a direct day-by-day computation, the day draws with links,
# an exact posterior, and household_data()'s reading and refusals.

# The contact log-likelihood of each household of a complete table (no
# covariates; random effects in the table) with named links, day by day:
# `links` has per link the household row, the contact's and the source's
# positions (from 0; source -1 the community) and the link's probability.
direct_link_loglik <- function(table, pmf, para, links, first_contact = rep(1, nrow(table)),
                               daily = function(d) para[2]) {
  L <- length(pmf)
  vapply(seq_len(nrow(table)), function(r) {
    m <- table[r, 2]
    S <- table[r, 4]
    E <- table[r, 5]
    x <- table[r, 6 + 3 * (0:(m - 1))]
    t <- table[r, 7 + 3 * (0:(m - 1))]
    q <- para[3] * exp(table[r, 8 + 3 * (0:(m - 1))]) / (m - 1)^para[4]
    part <- function(k, i, d) {
      w <- d - t[k]
      if (k != i && x[k] == 1 && w >= 1 && w <= L) q[k] * pmf[w] else 0
    }
    hazard <- function(i, d) daily(d) + sum(vapply(seq_len(m), part, numeric(1), i = i, d = d))
    ll <- 0
    for (i in seq_len(m)[seq_len(m) > first_contact[r]]) {
      last <- if (x[i] == 1) t[i] - 1 else E
      for (d in seq_len(max(0, last - S)) + S) ll <- ll - hazard(i, d)
      if (x[i] == 1) ll <- ll + log(1 - exp(-hazard(i, t[i])))
    }
    for (a in which(links$row == r)) {
      i <- links$contact[a] + 1
      k <- links$source[a] + 1
      if (k > 0 && t[i] <= t[k]) return(-Inf)
      share <- (if (k == 0) daily(t[i]) else part(k, i, t[i])) / hazard(i, t[i])
      ll <- ll + log(links$prob[a] * share + 1 - links$prob[a])
    }
    ll
  }, numeric(1))
}

# The links of a data frame as the compiled routines take them, from a
# table's households (`first`: first member index of each row, 0-based).
link_list <- function(table, links) {
  first <- c(0, cumsum(table[, 2]))[links$row]
  list(link_member = as.integer(first + links$contact), link_source = as.integer(links$source),
       link_prob = as.double(links$prob))
}

pair_link_loglik <- function(table, pmf, para, links, with_re = 1L, extra = list()) {
  args <- c(list(table = table, serial_pmf = as.double(pmf), para = as.double(para),
                 n_inf = 0L, n_sus = 0L, with_re = as.integer(with_re), first_member_col = 5L,
                 block_width = 3L),
            if (nrow(links)) link_list(table, links), extra)
  .Call(`_domisim_blocked_loglik`, args, PACKAGE = "domisim")[, 1]
}

# Three households: a chain of three (index day 1, contacts days 3 and 6),
# a pair and a household with a late case (beyond the serial interval).
link_table <- function() {
  make_table(list(hh(0, 12, c(1, 1, 0.3), c(1, 3, -0.4), c(1, 6, 0.2), c(0, -1, 0)),
                  hh(0, 10, c(1, 0, 0), c(1, 2, 0.5)),
                  hh(2, 15, c(1, 2, 0.1), c(1, 4, 0), c(1, 14, -0.2))))
}

test_that("the links' factors equal a direct day-by-day computation", {
  tab <- link_table()
  pmf <- c(0.2, 0.5, 0.3, 0.1)
  lk <- function(row, contact, source, prob) {
    data.frame(row = row, contact = contact, source = source, prob = prob)
  }
  cases <- list(
    certain = lk(c(1, 1), c(1, 2), c(0, 1), 1),
    household_and_community = lk(c(1, 1, 2), c(1, 2, 1), c(0, -1, 0), c(1, 1, 1)),
    partly_right = lk(c(1, 1, 3), c(1, 2, 1), c(0, 0, 0), c(0.7, 0.4, 0.9)),
    # beyond the serial interval: a share of 0, a factor of 1 - p
    late_case = lk(3, 2, 0, 0.6),
    ignored = lk(1, 2, 1, 0),
    none = lk(integer(0), integer(0), integer(0), numeric(0))
  )
  paras <- list(c(0.7, 0.02, 0.9, 0), c(0.7, 0.005, 1.6, 0.8))
  for (nm in names(cases)) for (para in paras) {
    got <- pair_link_loglik(tab, pmf, para, cases[[nm]])
    expect_equal(got, direct_link_loglik(tab, pmf, para, cases[[nm]]), tolerance = 1e-12,
                 info = nm)
  }
  # Without links the routine gives the very doubles it gave before.
  expect_identical(pair_link_loglik(tab, pmf, paras[[1]], cases$none),
                   .Call(`_domisim_blocked_loglik`,
                         list(table = tab, serial_pmf = pmf, para = paras[[1]], n_inf = 0L,
                              n_sus = 0L, with_re = 1L, first_member_col = 5L, block_width = 3L),
                         PACKAGE = "domisim")[, 1])
  # A state that breaks a link's order has probability zero, whatever p.
  late <- tab
  late[1, 7 + 3] <- 7
  expect_identical(pair_link_loglik(late, pmf, paras[[1]], lk(1, 2, 1, 0.3))[1], -Inf)
  # A community hazard by relative levels of the calendar days.
  level <- 0.5 + (0:15) / 10
  cal <- list(calendar = list(form = 2L, n_exp = 0L, origin = 0, days = 16L, level = level))
  links <- cases$household_and_community
  expect_equal(pair_link_loglik(tab, pmf, paras[[2]], links, extra = cal),
               direct_link_loglik(tab, pmf, paras[[2]], links,
                                  daily = function(d) paras[[2]][2] * level[d + 1]),
               tolerance = 1e-12)
  # A cohort household: every member a contact, the first case linked to the community.
  cohort <- tab[2, , drop = FALSE]
  cohort[1, 4] <- -1
  links <- lk(c(1, 1), c(0, 1), c(-1, 0), c(1, 0.8))
  expect_equal(pair_link_loglik(cohort, pmf, paras[[2]], links, extra = list(first_contact = 0L)),
               direct_link_loglik(cohort, pmf, paras[[2]], links, first_contact = 0),
               tolerance = 1e-12)
})

test_that("the block and scale moves' sums with the links' factors equal the households' evaluation", {
  tab <- link_table()
  pmf <- c(0.2, 0.5, 0.3, 0.1)
  links <- data.frame(row = c(1, 1, 2, 3), contact = c(1, 2, 1, 2), source = c(0, -1, 0, 1),
                      prob = c(1, 0.5, 0.8, 1))
  re_cols <- 8 + 3 * (0:3)
  for (para in list(c(0.7, 0.02, 0.9, 0), c(0.7, 0.005, 1.6, 0.8))) for (factor in c(1, 1.7)) {
    args <- c(list(table = tab, serial_pmf = pmf, para = para, n_inf = 0L, n_sus = 0L,
                   with_re = 1L, first_member_col = 5L, block_width = 3L, grouped = factor),
              link_list(tab, links))
    got <- .Call(`_domisim_test_grouped_sums`, args, PACKAGE = "domisim")
    expect_equal(got[1], sum(direct_link_loglik(tab, pmf, para, links)), tolerance = 1e-12)
    # The scale moves' parts with every random effect times `factor`.
    scaled <- tab
    scaled[, re_cols] <- factor * tab[, re_cols]
    expect_equal(got[2], sum(direct_link_loglik(scaled, pmf, para, links)), tolerance = 1e-12)
  }
})

test_that("the day draws' weights with links equal fresh evaluations of the household", {
  tab <- link_table()[1, , drop = FALSE]
  pmf <- c(0.2, 0.5, 0.3, 0.1)
  para <- c(0.7, 0.02, 0.9, 0.3)
  cases <- list(
    # the contact of day 6 named by the one of day 3, both moving
    chain = data.frame(row = 1, contact = c(1, 2), source = c(0, 1), prob = c(1, 0.6)),
    community = data.frame(row = 1, contact = 2, source = -1, prob = 0.9)
  )
  moves <- matrix(c(2, 8, 1, 5, 2, 7, 1, 2, 2, 10), ncol = 2, byrow = TRUE,
                  dimnames = list(NULL, c("member", "day")))
  for (nm in names(cases)) {
    links <- cases[[nm]]
    res <- .Call(`_domisim_test_day_weights`,
                 c(list(table = tab, serial_pmf = pmf, para = para, n_inf = 0L, n_sus = 0L,
                        with_re = 1L, first_member_col = 5L, block_width = 3L, household = 1L,
                        moves = moves), link_list(tab, links)),
                 PACKAGE = "domisim")
    state <- tab
    for (r in seq_len(nrow(moves))) {
      k <- moves[r, 1]
      lw <- vapply(1:12, function(t) {
        state[1, 7 + 3 * k] <- t
        direct_link_loglik(state, pmf, para, links)
      }, numeric(1))
      fresh <- lw - max(lw[is.finite(lw)])
      expect_identical(is.finite(res$weights[r, ]), is.finite(fresh), info = nm)
      ok <- is.finite(fresh)
      expect_equal(res$weights[r, ok], fresh[ok], tolerance = 1e-12, info = nm)
      state[1, 7 + 3 * k] <- moves[r, 2]
    }
  }
})

test_that("links and unobserved days keep their exact joint posterior with the household rate", {
  # Index infected on day 1; contact 1 on an unobserved day, named as the
  # infector of contact 2 (day 6, certain link); contact 3 escapes. The
  # household rate moves under its uniform prior on [1e-18, 9.99], the rest
  # fixed: the posterior is a sum over contact 1's days, by quadrature.
  obs <- make_table(list(hh(0, 9, c(1, 1, 0), c(1, -1, 0), c(1, 6, 0), c(0, -1, 0))))
  pmf <- c(0.2, 0.5, 0.3)
  para <- c(1, 0.03, 0.8, 0)
  links <- data.frame(row = 1, contact = 2, source = 1, prob = 1)
  grid <- seq(1e-4, 8, length.out = 4000)
  lik <- vapply(grid, function(h) {
    vapply(1:9, function(t) {
      tab <- obs
      tab[1, 7 + 3] <- t
      direct_link_loglik(tab, pmf, c(para[1:2], h, para[4]), links)
    }, numeric(1))
  }, numeric(9))
  top <- max(lik)
  post <- colSums(exp(lik - top))
  post <- post / sum(post)
  mean_exact <- sum(grid * post)
  sd_exact <- sqrt(sum(grid^2 * post) - mean_exact^2)
  day_exact <- rowSums(exp(lik - top)) / sum(exp(lik - top))
  # Household by household, and by the block moves' sums with the links added.
  for (grouped in 0:1) {
    args <- c(blocked_args(obs, para, 0, 0, pmf = pmf, moved = c(0L, 0L, 1L, 0L),
                           warmup = 1000L, n_iter = 20000L), link_list(obs, links),
              list(grouped_moves = grouped))
    set.seed(3)
    res <- run_blocked(args)
    expect_exact_moments(res$draws[, 3], mean_exact, sd_exact, 0.05)
    d <- as.data.frame(res$days)
    got <- numeric(9)
    got[d$day] <- d$probability
    # The link allows contact 1 only on days 2 .. 5, before contact 2.
    expect_true(all(got[c(1, 6:9)] == 0))
    expect_lt(max(abs(got - day_exact)), 0.02)
  }
})

traced_people <- function() {
  data.frame(hh = c(1, 1, 1, 1, 2, 2, 2), id = c("a", "b", "c", "d", "e", "f", "g"),
             first = c(TRUE, FALSE, FALSE, FALSE, TRUE, FALSE, FALSE),
             infected = c(1, 1, 1, 0, 1, 1, 0), day = c(0, 3, NA, NA, 1, 4, NA), start = 0,
             end = 12, src = c(NA, "a", "b", NA, "community", "e", ""), p = 0.9)
}

traced_data <- function(people, prob = 1) {
  household_data(people, hh, index = first, infected = infected, day = day, start = start,
                 end = end, id = id, infector = src, infector_prob = !!prob)
}

test_that("household_data() reads named infectors and the blocked sampler takes them", {
  x <- traced_data(traced_people(), prob = "p")
  expect_identical(x$infectors$source, c(NA, 0L, 1L, NA, -1L, 0L, NA))
  expect_identical(x$infectors$prob, c(NA, 0.9, 0.9, NA, 0.9, 0.9, NA))
  # The index case's community link is left out; members in study order.
  expect_identical(domisim:::link_args(x),
                   list(link_member = c(1L, 2L, 5L), link_source = c(0L, 1L, 0L),
                        link_prob = c(0.9, 0.9, 0.9)))
  # Without the column nothing changes.
  plain <- household_data(traced_people(), hh, index = first, infected = infected, day = day,
                          start = start, end = end, id = id)
  expect_null(plain$infectors)
  expect_null(domisim:::link_args(plain))
  expect_error(fit_households(x, n_iter = 20, sampler = "classic", quiet = TRUE),
               "the classic sampler does\nnot use|sampler = \"blocked\"")
  # Statuses from a test could leave a link without its infection: refused.
  people <- traced_people()
  people$test <- ifelse(people$infected == 1, "positive", "negative")
  tested <- domisim:::with_test_results(traced_data(people), "test", 0.9, 0.99)
  expect_error(fit_households(tested, n_iter = 20, quiet = TRUE),
               "are not fitted together yet", class = "domisim_error_argument")
  expect_output(print(x), "named infectors: 4 (1 the community, 4 of them right with probability below 1)",
                fixed = TRUE)
  # The unobserved day of contact c is drawn after its infector's (day 3).
  fit <- blocked_fit(x, n_iter = 300)
  expect_output(print(fit), "5 contacts of whom 3 infected; 3 named infectors")
  d <- imputed(fit, "days")
  expect_true(all(d$day[d$household == 1 & d$probability > 0] > 3))
  # A certain link makes the named member the source; an uncertain one leaves
  # the other sources a share; contacts without a link have no link columns' values.
  s <- as.data.frame(sources(blocked_fit(traced_data(traced_people()), n_iter = 100)))
  b <- s[s$household == 1 & s$member == 2, ]
  expect_equal(b$probability[b$named], 1)
  expect_true(all(b$probability[!b$named] == 0))
  expect_identical(unique(b$link_prob), 1)
  c_part <- as.data.frame(sources(fit))
  c_part <- c_part[c_part$household == 1 & c_part$member == 3, ]
  expect_true(all(c_part$probability[!c_part$named] > 0))
  expect_gt(c_part$probability[c_part$named], 0.5)
  expect_equal(sum(c_part$probability), 1)
})

test_that("household_data() refuses links the household's infections contradict", {
  cases <- list(
    list(function(d) within(d, src[7] <- "e"), "member 3 (in table order) names an infector (e) but was not infected"),
    list(function(d) within(d, src[2] <- "f"), "the infector of member 2 (in table order) (f) is not a member of its household"),
    list(function(d) within(d, src[2] <- "b"), "names itself as its infector"),
    list(function(d) within(d, src[3] <- "d"), "the infector of member 3 (in table order) (d) was not infected"),
    list(function(d) within(d, src[1] <- "b"), "index case, whose infection the model does not"),
    list(function(d) within(d, day[6] <- 1), "(e) was infected on day 1, not before the contact (day 1)"),
    list(function(d) within(d, p[2] <- 1.5), "has probability 1.5, not one from 0 to 1")
  )
  for (cs in cases) {
    expect_error(traced_data(cs[[1]](traced_people()), prob = "p"), cs[[2]], fixed = TRUE,
                 class = "domisim_error_data")
  }
  expect_error(household_data(traced_people(), hh, index = first, infected = infected, day = day,
                              start = start, end = end, infector = src),
               "give `id` (or `member`) too", fixed = TRUE)
})

test_that("simulate() records who infected whom, drawn from the sources' shares", {
  design <- with_local_seed(4, design_households(400, size_probs = c("3" = 0.5, "4" = 0.5),
                                                 follow_up = 30))
  params <- c(community = 0.01, household = 0.6, size_exponent = 0)
  sim <- simulate(design, params = params, seed = 2, infectors = TRUE)
  plain <- simulate(design, params = params, seed = 2)
  # The infections are those of a simulation without sources.
  expect_identical(sim$table, plain$table)
  expect_null(plain$infectors)
  expect_null(as.data.frame(plain)$infector)
  # Every infected contact has a source, which household_data() reads back as is.
  info <- domisim:::member_info(sim)
  expect_identical(!is.na(sim$infectors$source), info$contact & info$infected == 1)
  back <- household_data(as.data.frame(sim), "household", member = "member",
                         infected = "infected", day = "day", start = "start", end = "end",
                         infector = "infector")
  expect_identical(back$infectors, sim$infectors)
  # The community's share of the links against its expected share.
  src <- as.data.frame(.Call(`_domisim_table_sources`,
                             c(list(table = sim$table, serial_pmf = serial_density(2, 4),
                                    para = c(1, params), with_re = 0L),
                               domisim:::layout_of(sim)), PACKAGE = "domisim"))
  p <- src$probability[src$from == 0]
  expect_lt(abs(sum(sim$infectors$source %in% -1L) - sum(p)), 4 * sqrt(sum(p * (1 - p))))
  # Simulating linked data drops its links with its infections.
  again <- simulate(sim, params = params, seed = 3)
  expect_null(again$infectors)
  expect_true(all(is.na(as.data.frame(again)$infector)))
  expect_error(simulate(design, params = params, infectors = NA), "TRUE or FALSE")
})

test_that("predictive_check() sets the household's share of the links against its predictive", {
  design <- with_local_seed(6, design_households(150, size_probs = c("3" = 0.5, "4" = 0.5),
                                                 follow_up = 30))
  sim <- simulate(design, params = c(community = 0.01, household = 0.5, size_exponent = 0),
                  seed = 7, infectors = TRUE)
  fit <- blocked_fit(sim, n_iter = 300)
  pc <- predictive_check(fit, n_draws = 30, seed = 8)
  n <- sum(!is.na(sim$infectors$source))
  expect_identical(pc$links$table$links, n)
  expect_equal(pc$links$table$observed, mean(sim$infectors$source[!is.na(sim$infectors$source)] >= 0))
  expect_length(pc$links$simulated, 30)
  expect_true(all(pc$links$simulated >= 0 & pc$links$simulated <= 1))
  # Data simulated from the model: the observed share lies within its predictive interval.
  expect_gte(pc$links$table$observed, pc$links$table$`2.5%`)
  expect_lte(pc$links$table$observed, pc$links$table$`97.5%`)
  expect_output(print(pc), sprintf("named infector is a household member (of %d links)", n),
                fixed = TRUE)
  # Without links the check has no such section.
  expect_null(predictive_check(blocked_fit(simulate(design, params = c(community = 0.01,
    household = 0.5, size_exponent = 0), seed = 7), n_iter = 100), n_draws = 5, seed = 8)$links)
})

test_that("the chain's recorded log-likelihood with links equals a fresh evaluation of its state", {
  # Random effects, unobserved days (some of them named infectors or
  # contacts), partly reliable links: the chain's running per-household
  # values after its last sweep against the plain evaluation of its final
  # table, so that every move keeps the links' factors in step.
  design <- with_local_seed(9, design_households(60, size_probs = c("3" = 0.5, "4" = 0.5),
                                                 follow_up = 25))
  sim <- simulate(design, params = c(re_sd = 0.6, community = 0.01, household = 0.6,
                                     size_exponent = 0.3), seed = 10, infectors = TRUE)
  people <- as.data.frame(sim)
  people$day[people$member > 1 & seq_len(nrow(people)) %% 3 == 0] <- NA
  x <- household_data(people, "household", member = "member", infected = "infected",
                      day = "day", start = "start", end = "end", infector = "infector",
                      infector_prob = 0.85)
  # As they are, and with every household on the paths of large households.
  for (by_days in c(NA, 0)) {
    old <- if (!is.na(by_days)) .Call(`_domisim_test_by_days_from`, 0L, PACKAGE = "domisim")
    fit <- blocked_fit(x, n_iter = 60, burnin = 20, random_effects = TRUE)
    if (!is.na(by_days)) .Call(`_domisim_test_by_days_from`, old, PACKAGE = "domisim")
    ch <- fit$chains[[1]]
    last <- ch$draws[nrow(ch$draws), ]
    args <- c(list(table = ch$final_table, serial_pmf = fit$settings$serial_pmf,
                   para = unname(last[c("re_sd", "community", "household", "size_exponent")]),
                   n_inf = 0L, n_sus = 0L, with_re = 1L, first_member_col = 5L,
                   block_width = 3L),
              domisim:::link_args(x))
    fresh <- .Call(`_domisim_blocked_loglik`, args, PACKAGE = "domisim")[, 1]
    expect_equal(unname(ch$log_lik[nrow(ch$log_lik), ]), fresh, tolerance = 1e-10)
    expect_true(all(is.finite(fresh)))
  }
})
