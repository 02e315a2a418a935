# The community hazard over calendar time and exposure covariates: what
# fit_households() refuses, the blocked likelihood against a direct day-by-day
# evaluation, the constant form against the model without a calendar, the
# same draws at 1 and 2 threads, and the functions after a fit that follow
# the curve (community_curve(), sources(), attack_rates(), simulate(),
# predictive_check(), waic()).

# People of H households with follow-ups starting on days 0 to 40 of one
# calendar, index case infected on its start day, a 0/1 column `school`.
calendar_people <- function(H = 60, seed = 1, span = 25) {
  with_local_seed(seed, {
    start <- sample(0:40, H, replace = TRUE)
    do.call(rbind, lapply(seq_len(H), function(h) {
      m <- sample(2:4, 1)
      data.frame(hh = h, member = seq_len(m), infected = c(1, rep(0, m - 1)),
                 day = c(start[h], rep(NA, m - 1)), start = start[h], end = start[h] + span,
                 school = c(0, stats::rbinom(m - 1, 1, 0.5)))
    }))
  })
}

calendar_data <- function(...) {
  household_data(calendar_people(...), hh, member = member, infected = infected, day = day,
                 start = start, end = end)
}

# Simulated outbreaks on calendar_data() with a community wave on days 20-40.
calendar_sim <- function(H = 60, seed = 1, level = NULL) {
  d <- calendar_data(H = H, seed = seed)
  if (is.null(level)) level <- data.frame(day = 0:80, level = ifelse(0:80 %in% 20:40, 1, 0.1))
  simulate(d, params = c(community = 0.03, household = 0.3), serial = c(shape = 2, scale = 4),
           seed = seed, community = level)
}

calendar_loglik <- function(table, pmf, para, calendar) {
  .Call(`_domisim_blocked_loglik`,
        list(table = table, serial_pmf = as.double(pmf), para = as.double(para), n_inf = 0L,
             n_sus = 0L, with_re = 0L, first_member_col = 5L, block_width = 3L,
             calendar = calendar), PACKAGE = "domisim")[, 1]
}

test_that("fit_households() refuses a community form or exposure it cannot fit", {
  d <- calendar_data(H = 20)
  lev <- function(day, level) data.frame(day = day, level = level)
  all_days <- 0:70
  cases <- list(
    list(list(community = "weekly"), "`community` must be \"constant\", a period length"),
    list(list(community = -1), "`community`"),
    list(list(community = 2.5), "`community`"),
    list(list(community = c(7, 14)), "`community`"),
    list(list(community = list(7)), "`community` must be"),
    list(list(community = 500), "one period"),
    list(list(community = lev(5:70, 1)), "every day at risk.*day 1"),
    list(list(community = lev(all_days, c(-1, rep(1, 70)))), "at least 0"),
    list(list(community = lev(all_days, c(NA, rep(1, 70)))), "without missing values"),
    list(list(community = lev(c(0, all_days), 1)), "day 0 appears more than once"),
    list(list(community = lev(as.Date("2024-01-01") + all_days, 1)), "not dates"),
    list(list(community = data.frame(a = 1, b = 2, c = 3)), "columns `day`"),
    list(list(community = 7, sampler = "classic"), "use sampler = \"blocked\""),
    list(list(exposure = ~ school, sampler = "classic"), "use sampler = \"blocked\""),
    list(list(exposure = ~ nothing), "`exposure`: `people` has no column `nothing`"),
    list(list(community = 7, prior = list(community_3 = c(0, 1))), "random walk")
  )
  for (cs in cases) {
    args <- c(list(d, n_iter = 20, serial = c(shape = 2, scale = 4), quiet = TRUE), cs[[1]])
    expect_error(do.call(fit_households, args), cs[[2]], info = deparse(cs[[1]]))
  }
  people <- calendar_people(H = 20)
  people$school[3] <- NA
  dn <- household_data(people, hh, member = member, infected = infected, day = day,
                       start = start, end = end)
  expect_error(fit_households(dn, n_iter = 20, exposure = ~ school, quiet = TRUE,
                              serial = c(shape = 2, scale = 4)),
               "`exposure`: column `school` has 1 missing value")
})

test_that("the blocked likelihood with a calendar equals a day-by-day evaluation", {
  # Two households on one calendar (days 1 .. 12 at risk), hazards by period
  # of 4 days, the contacts' exposure factors from one coefficient.
  tab <- make_table(list(
    hh(0, 8, c(1, 0, 0), c(1, 3, 0), c(0, -1, 0), c(1, 7, 0)),
    hh(4, 12, c(1, 4, 0), c(1, 6, 0), c(0, -1, 0))
  ))
  pmf <- c(0.2, 0.5, 0.3)
  haz <- c(0.02, 0.2, 0.05)
  rw_sd <- 0.7
  period <- rep(0:2, each = 4)
  expo <- matrix(c(0, 1, 0, 1, 0, 1, 1), ncol = 1)  # members in table order
  beta <- 0.4
  para <- c(1, haz[1], 0.6, 0.5, beta, haz[2:3], rw_sd)
  got <- calendar_loglik(tab, pmf, para, list(
    form = 1L, n_exp = 1L, origin = 1, days = 12L, period = period, n_periods = 3L,
    rw_prior_sd = 1, level = double(0), exposure = expo))
  e <- matrix(exp(beta * c(0, 1, 0, 1, 0, 1, 1, 0)), 2, 4, byrow = TRUE)
  want <- direct_loglik(tab, pmf, para, function(d) haz[period[d] + 1], e)
  expect_equal(got, want, tolerance = 1e-12)
  # Relative levels: the hazard is `community` times the day's level.
  level <- seq(0.5, 6, by = 0.5)
  got <- calendar_loglik(tab, pmf, c(1, 0.03, 0.6, 0.5), list(
    form = 2L, n_exp = 0L, origin = 1, days = 12L, period = integer(0), n_periods = 1L,
    rw_prior_sd = 1, level = level))
  want <- direct_loglik(tab, pmf, c(1, 0.03, 0.6, 0.5), function(d) 0.03 * level[d],
                        matrix(1, 2, 4))
  expect_equal(got, want, tolerance = 1e-12)
})

test_that("a constant calendar gives the constant model, and community = \"constant\" its fit", {
  tab <- random_households(60, 3, n_inf = 0, n_sus = 0, max_size = 5, p_infected = 0.4)
  pmf <- serial_density(2, 4)
  para <- c(1, 0.01, 0.4, 0.5)
  plain <- .Call(`_domisim_blocked_loglik`,
                 list(table = tab, serial_pmf = pmf, para = para, n_inf = 0L, n_sus = 0L,
                      with_re = 0L, first_member_col = 5L, block_width = 3L),
                 PACKAGE = "domisim")[, 1]
  origin <- min(tab[, 4]) + 1
  days <- as.integer(max(tab[, 5]) - min(tab[, 4]))
  flat <- list(
    levels = list(form = 2L, n_exp = 0L, origin = origin, days = days, level = rep(1, days)),
    periods = list(form = 1L, n_exp = 0L, origin = origin, days = days, n_periods = 2L,
                   rw_prior_sd = 1, period = as.integer(seq_len(days) > days / 2)),
    exposure = list(form = 0L, n_exp = 1L, origin = origin, days = days,
                    exposure = matrix(stats::rnorm(sum(tab[, 2])), ncol = 1))
  )
  extra <- list(levels = NULL, periods = c(0.01, 0.5), exposure = 0)
  for (nm in names(flat)) {
    got <- calendar_loglik(tab, pmf, c(para, extra[[nm]]), flat[[nm]])
    expect_equal(got, plain, tolerance = 1e-13, info = nm)
  }
  d <- calendar_sim(H = 30)
  a <- blocked_fit(d, n_iter = 60)
  b <- blocked_fit(d, n_iter = 60, community = "constant")
  expect_identical(a$chains[[1]]$draws, b$chains[[1]]$draws)
  expect_identical(a$parameters, b$parameters)
})

test_that("a weekly fit with exposure gives the same draws at 1 and 2 threads", {
  people <- calendar_people(H = 300, seed = 4)
  # Unobserved days for some infected contacts after the simulation.
  d <- household_data(people, hh, member = member, infected = infected, day = day,
                      start = start, end = end)
  sim <- simulate(d, params = c(community = 0.02, household = 0.3), seed = 4,
                  serial = c(shape = 2, scale = 4))
  p <- as.data.frame(sim)
  hide <- which(p$member > 1 & p$infected == 1)[c(TRUE, FALSE, FALSE)]
  p$day[hide] <- NA
  d2 <- household_data(p, hh, member = member, infected = infected, day = day,
                       start = start, end = end)
  fit_at <- function(n) with_threads(n, blocked_fit(d2, n_iter = 40, community = 7,
                                                    exposure = ~ school,
                                                    random_effects = TRUE))
  one <- fit_at(1)
  two <- fit_at(2)
  expect_identical(one$chains[[1]]$draws, two$chains[[1]]$draws)
  expect_identical(one$chains[[1]]$final_table, two$chains[[1]]$final_table)
  expect_identical(one$chains[[1]]$sources, two$chains[[1]]$sources)
  expect_true(all(c("exp_school", "community_2", "community_rw_sd") %in% one$parameters))
  expect_true(all(is.finite(one$chains[[1]]$draws)))
})

test_that("the curve, sources, attack rates and the calendar check follow the fitted hazard", {
  # A hazard that is 0 on days 31 and later: nobody is infected from the
  # community then, in the fit, in sources() and in the simulations.
  lev <- data.frame(day = 0:80, level = ifelse(0:80 <= 30, 1, 0))
  d <- calendar_sim(H = 60, seed = 2, level = lev)
  fit <- blocked_fit(d, n_iter = 200, community = lev)
  expect_output(print(fit), "Community: .*relative level")
  cc <- community_curve(fit)
  expect_s3_class(cc, "domisim_curve")
  tab <- fit$data$table
  expect_equal(cc$start, seq_len(max(tab[, 5]) - min(tab[, 4])) + min(tab[, 4]))
  draws <- pooled_draws(fit)
  expect_equal(cc$mean, mean(draws[, "community"]) * lev$level[match(cc$start, lev$day)])
  src <- sources(fit)
  people <- as.data.frame(fit$data)
  late <- people$day[src$person] > 30 & src$source == "community"
  expect_true(any(late))
  expect_true(all(src$probability[late] == 0))
  expect_true(all(src$probability[!late & src$source == "community"] > 0))
  # Community risk over 10 days from day 25: 5 days at the full level.
  ar <- attack_rates(fit, sizes = 2, follow_up = 10, from = 25, draws = TRUE)
  expect_equal(unname(ar[, "community"]), 1 - exp(-5 * unname(draws[, "community"])))
  ar <- attack_rates(fit, sizes = 2, follow_up = 10, from = 40, draws = TRUE)
  expect_true(all(ar[, "community"] == 0))
  pc <- predictive_check(fit, n_draws = 20, seed = 1, calendar_bin = 10)
  expect_equal(pc$calendar$from, seq(min(tab[, 4]) + 1, by = 10,
                                      length.out = nrow(pc$calendar)))
  expect_equal(nrow(pc$calendar_simulated), 20)
  expect_equal(sum(pc$calendar$observed), sum(people$infected[people$member > 1]))
  expect_output(print(pc), "Contacts infected per calendar period")
  # Without household transmission, nobody is infected after day 30.
  sims <- simulate(d, params = c(community = 0.5, household = 0), seed = 3, community = lev)
  sp <- as.data.frame(sims)
  expect_true(all(sp$day[sp$member > 1 & sp$infected == 1] <= 30))
})

test_that("simulate() takes a fitted curve, and waic() compares constant and weekly fits", {
  d <- calendar_sim(H = 80, seed = 5)
  constant <- blocked_fit(d, n_iter = 200)
  weekly <- blocked_fit(d, n_iter = 200, community = 7)
  # A fixed period keeps its value exactly; the others move.
  held <- blocked_fit(d, n_iter = 60, community = 7, fixed = "community_2",
                      init = c(community_2 = 0.0123))
  expect_true(all(held$chains[[1]]$draws[, "community_2"] == 0.0123))
  expect_gt(length(unique(held$chains[[1]]$draws[, "community_3"])), 5)
  cmp <- compare_fits(constant = constant, weekly = weekly)
  expect_setequal(rownames(cmp), c("constant", "weekly"))
  expect_true(all(is.finite(cmp$waic)))
  curve <- community_curve(weekly)
  expect_equal(nrow(curve), weekly$settings$calendar$n_periods)
  expect_equal(curve$start, seq(min(d$table[, 4]) + 1, by = 7, length.out = nrow(curve)))
  sims <- simulate(d, params = coef(weekly), community = curve, seed = 1, nsim = 2)
  expect_length(sims, 2)
  expect_s3_class(sims[[1]], "domisim_data")
  # A curve of zero hazard and no household transmission: no new infection.
  curve$mean[] <- 0
  none <- simulate(d, params = c(household = 0), community = curve, seed = 1)
  expect_equal(sum(none$table[, 3]), nrow(none$table))
})

test_that("numbered days on one start day get a note; dates give dated curves", {
  people <- calendar_people(H = 30, seed = 6)
  people$end <- people$end - people$start
  people$day <- ifelse(people$member == 1, 0, NA)
  people$start <- 0
  same_start <- household_data(people, hh, member = member, infected = infected, day = day,
                               start = start, end = end)
  sim <- simulate(same_start, params = c(community = 0.02, household = 0.3), seed = 1)
  expect_message(blocked_fit(sim, n_iter = 20, community = 7),
                 "every household's follow-up starts on the same day number \\(0\\)")
  expect_no_message(blocked_fit(sim, n_iter = 20))
  dated <- calendar_people(H = 40, seed = 7)
  for (col in c("day", "start", "end")) dated[[col]] <- as.Date("2024-03-01") + dated[[col]]
  d <- household_data(dated, hh, member = member, infected = infected, day = day,
                      start = start, end = end)
  lev <- data.frame(date = as.Date("2024-02-20") + 0:100, level = 1)
  sim <- simulate(d, params = c(community = 0.02, household = 0.3), seed = 2, community = lev)
  fit <- blocked_fit(sim, n_iter = 60, community = 10)
  cc <- community_curve(fit)
  expect_s3_class(cc$date, "Date")
  expect_equal(cc$date[1], min(dated$start) + 1)
  expect_equal(as.numeric(diff(cc$date)), rep(10, nrow(cc) - 1))
  ar <- attack_rates(fit, sizes = 2, follow_up = 5, from = cc$date[2] - 1, draws = TRUE)
  expect_equal(unname(ar[, "community"]),
               1 - exp(-5 * unname(pooled_draws(fit)[, "community_2"])))
  expect_error(attack_rates(fit, from = 3), "`from` must be a date")
  expect_error(blocked_fit(sim, n_iter = 20, community = data.frame(day = 0:100, level = 1)),
               "must hold dates")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_identical(plot(cc), cc)
})

test_that("community levels on a scale out of the prior's reach are refused with the remedy", {
  lev <- data.frame(day = 0:80, level = ifelse(0:80 %in% 20:40, 1, 0.1))
  d <- calendar_sim(H = 30, seed = 3)
  scaled <- function(f) transform(lev, level = level * f)
  fit <- function(f, ...) blocked_fit(d, n_iter = 20, community = scaled(f), ...)
  # Proportions of 1e-4: the default prior on [1e-18, 9.99] caps the hazard
  # of the highest day at 0.000999. Counts of 1e300: it can not go below 1e282.
  expect_error(fit(1e-4), paste(
    "`community`: the largest level of the days at risk is 1e-04, so under the prior of",
    "`community` (the hazard at level 1) on [1e-18, 9.99] the hazard of that day lies between",
    "1e-22 and 0.000999: it cannot reach 0.05 a day. The levels' scale is arbitrary: divide",
    "them by their largest value"), fixed = TRUE)
  expect_error(fit(1e300), "lies between 1e+282 and 9.99e+300: it cannot go below 1e-08 a day",
               fixed = TRUE)
  expect_error(fit(0), "`community`: every level of the days at risk is 0", fixed = TRUE)
  # Levels divided by their largest, or a prior on their scale, or a fixed
  # community: accepted. Levels of 0.01 still let the hazard reach 0.0999.
  expect_s3_class(fit(1), "domisim_fit")
  expect_s3_class(fit(0.01), "domisim_fit")
  # Under a prior on their scale, the hazard of the highest day is that of
  # the fit of levels whose largest is 1.
  wide <- blocked_fit(d, n_iter = 200, community = scaled(1e-4),
                      prior = list(community = c(0, 1e4)))
  one <- blocked_fit(d, n_iter = 200, community = lev)
  expect_gt(min(wide$chains[[1]]$draws[, "community"]), 9.99)
  expect_equal(median(wide$chains[[1]]$draws[, "community"]) * 1e-4,
               median(one$chains[[1]]$draws[, "community"]), tolerance = 0.25)
  expect_s3_class(fit(1e-4, init = c(community = 5), fixed = "community"), "domisim_fit")
  # simulate() takes levels on any scale: the hazard is community times the level.
  sim <- function(f, community) {
    simulate(d, params = c(community = community, household = 0.3),
             serial = c(shape = 2, scale = 4), seed = 5, community = scaled(f))$table
  }
  expect_identical(sim(2^-14, 0.03 * 2^14), sim(1, 0.03))
})
