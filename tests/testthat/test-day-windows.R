# Infection days within windows and prior weights of the days: the blocked
# sampler's draws against enumeration (days alone, and days with the
# community hazard by quadrature), the windows read by household_data(),
# their refusals, and the sampler's refusal of bad weights.

# Index infected on day 2; contact 1 infected on an unobserved day in 1..8;
# contact 2 infected on day 6 (the fixture of the unwindowed exact test).
window_fixture <- function() {
  list(obs = make_table(list(hh(0, 8, c(1, 2, 0), c(1, -1, 0), c(1, 6, 0)))),
       para = c(1, 0.02, 0.8, 0), pmf = serial_density(2, 3))
}

day_loglik <- function(obs, pmf, para, t) {
  tab <- obs
  tab[1, 5 + 3 + 2] <- t
  sum(loglik(tab, pmf, para, 0L, 0L, 0L, 5L, 3L)[[1]])
}

test_that("a day with prior weights is drawn from its exact conditional, within its window", {
  f <- window_fixture()
  lik <- vapply(1:8, function(t) day_loglik(f$obs, f$pmf, f$para, t), numeric(1))
  cases <- list(
    window = ifelse(1:8 >= 3 & 1:8 <= 6, 0, -Inf),
    one_day = ifelse(1:8 == 5, 0, -Inf),
    weights = log(dgamma(9 - 1:8, shape = 3, rate = 0.7))  # an onset on day 9
  )
  for (nm in names(cases)) {
    logw <- cases[[nm]]
    args <- blocked_args(f$obs, f$para, 0, 0, pmf = f$pmf, n_iter = 4000L)
    args$day_prior_member <- 1L
    args$day_prior <- logw
    set.seed(11)
    res <- run_blocked(args)
    lp <- lik + logw
    exact <- exp(lp - max(lp)) / sum(exp(lp - max(lp)))
    got <- numeric(8)
    got[res$days$day] <- res$days$probability
    se <- sqrt(exact * (1 - exact) / 4000)
    expect_true(all(abs(got - exact) < 4.5 * se + 1e-12), label = nm)
    expect_true(all(got[!is.finite(logw)] == 0), label = nm)
  }
})

test_that("days in windows and the community hazard keep their exact joint posterior", {
  # Two households like the fixture, contact 1's day in days 2..5 in the
  # first and 4..8 in the second; the community hazard moves under its
  # uniform prior on [1e-18, 9.99], everything else fixed. The posterior is
  # a sum over the two days of a function of the hazard: by quadrature.
  f <- window_fixture()
  obs <- f$obs[c(1, 1), ]
  obs[2, 1] <- 2
  win <- list(2:5, 4:8)
  grid <- seq(1e-4, 0.6, length.out = 3000)
  lik <- lapply(1:2, function(h) {
    vapply(grid, function(a) {
      p <- f$para
      p[2] <- a
      ll <- vapply(win[[h]], function(t) day_loglik(f$obs, f$pmf, p, t), numeric(1))
      ll
    }, numeric(length(win[[h]])))
  })
  log_post <- log(colSums(exp(lik[[1]]))) + log(colSums(exp(lik[[2]])))
  post <- exp(log_post - max(log_post))
  post <- post / sum(post)
  mean_exact <- sum(grid * post)
  sd_exact <- sqrt(sum(grid^2 * post) - mean_exact^2)
  day_exact <- lapply(1:2, function(h) {
    other <- 3 - h
    joint <- exp(sweep(lik[[h]], 2, log(colSums(exp(lik[[other]]))) + 0, "+") - max(log_post))
    rowSums(joint) / sum(joint)
  })
  args <- blocked_args(obs, f$para, 0, 0, pmf = f$pmf, moved = c(0L, 1L, 0L, 0L),
                       warmup = 1000L, n_iter = 20000L)
  args$day_prior_member <- c(1L, 4L)
  args$day_prior <- c(ifelse(1:8 %in% win[[1]], 0, -Inf), ifelse(1:8 %in% win[[2]], 0, -Inf))
  set.seed(5)
  res <- run_blocked(args)
  expect_exact_moments(res$draws[, 2], mean_exact, sd_exact, 0.05)
  for (h in 1:2) {
    d <- as.data.frame(res$days)
    d <- d[d$household == h & d$member == 2 & d$probability > 0, ]
    expect_setequal(d$day, win[[h]])
    expect_lt(max(abs(d$probability[order(d$day)] - day_exact[[h]])), 0.02)
  }
})

windowed_people <- function() {
  data.frame(hh = c(1, 1, 1, 2, 2, 3, 3), member = c(1, 2, 3, 1, 2, 1, 2),
             infected = c(1, 1, 0, 1, 1, 1, 1), day = c(0, NA, NA, 1, NA, 0, 3),
             start = 0, end = 12, lo = c(NA, 3, 5, NA, NA, NA, 2),
             hi = c(NA, 6, 5, NA, 9, NA, 4))
}

test_that("household_data() reads windows and the blocked fit imputes the days within them", {
  people <- windowed_people()
  x <- household_data(people, hh, member = member, infected = infected, day = day,
                      start = start, end = end, earliest = lo, latest = hi)
  # The uninfected member's window and the known day's window are dropped;
  # an open side is cut to the follow-up and the index case's day (day 1 in
  # household 2: a contact may be infected on its index case's day).
  expect_equal(x$windows$earliest, c(NA, 3, NA, NA, 1, NA, NA))
  expect_equal(x$windows$latest, c(NA, 6, NA, NA, 9, NA, NA))
  plain <- household_data(people, hh, member = member, infected = infected, day = day,
                          start = start, end = end)
  expect_null(plain$windows)
  expect_identical(x$table, plain$table)
  fit <- blocked_fit(x, n_iter = 300, seed = 2)
  days <- imputed(fit, "days")
  d1 <- days[days$household == 1 & days$probability > 0, ]
  d2 <- days[days$household == 2 & days$probability > 0, ]
  expect_true(all(d1$day >= 3 & d1$day <= 6))
  expect_true(all(d2$day >= 1 & d2$day <= 9))
  expect_equal(sum(d1$probability), 1)
  expect_error(fit_households(x, n_iter = 50, sampler = "classic", quiet = TRUE,
                              serial = c(shape = 2, scale = 4)),
               "the classic sampler does not honour", fixed = TRUE)
})

test_that("household_data() refuses windows that leave no day, naming the household and member", {
  base <- windowed_people()
  build <- function(people) {
    household_data(people, hh, member = member, infected = infected, day = day,
                   start = start, end = end, earliest = lo, latest = hi)
  }
  cases <- list(
    list(list(lo = c(2, 7)), paste("household 1, column `lo` and `hi`: the window of member 2",
                                   "is empty: its earliest day (day 7)")),
    list(list(hi = c(5, 2)), paste("household 3, column `lo` and `hi`: member 2 was infected",
                                   "on day 3, outside its window (day 2 to day 2)")),
    list(list(lo = c(5, 20), hi = c(5, 25)), "lies outside the follow-up (day 0 to day 12)"),
    list(list(lo = c(5, -3), hi = c(5, -1)), "lies outside the follow-up"),
    list(list(lo = c(5, 0.5)), "the earliest infection day must be a whole number"),
    list(list(hi = c(5, "a")), "must be numeric")
  )
  for (cs in cases) {
    people <- base
    # The change sits on row 2 (household 1's member 2) or row 7.
    rows <- if (grepl("household 3", cs[[2]])) 7 else 2
    for (col in names(cs[[1]])) {
      if (is.character(cs[[1]][[col]])) people[[col]] <- as.character(people[[col]])
      people[[col]][rows] <- cs[[1]][[col]][2]
    }
    expect_error(build(people), cs[[2]], fixed = TRUE, label = cs[[2]])
  }
  # A window ending before the index case's infection (day 4 here).
  people <- base
  people$day[1] <- 4
  people$lo[2] <- 1
  people$hi[2] <- 3
  expect_error(build(people), "ends before the index case's infection on day 4", fixed = TRUE)
})

test_that("the blocked sampler refuses prior weights it cannot use", {
  f <- window_fixture()
  args <- blocked_args(f$obs, f$para, 0, 0, pmf = f$pmf, n_iter = 10L)
  check <- function(member, w) {
    a <- args
    a$day_prior_member <- member
    a$day_prior <- w
    run_blocked(a)
  }
  cases <- list(
    list(0L, rep(0, 8), "`day_prior_member` must hold increasing indices"),
    list(2L, rep(0, 8), "`day_prior_member` must hold increasing indices"),
    list(1L, rep(0, 7), "`day_prior` must hold the weights of every day"),
    list(1L, rep(0, 9), "`day_prior` must hold 8 values, not 9."),
    list(1L, c(NaN, rep(0, 7)), "`day_prior` must hold log weights below Inf"),
    list(1L, rep(-Inf, 8), "`day_prior` gives member 2 no possible day.")
  )
  for (cs in cases) expect_error(check(cs[[1]], cs[[2]]), cs[[3]], fixed = TRUE)
})

test_that("an infection day behind an onset is imputed from its exact conditional", {
  # Index infected on day 0, contact 1 infected (onset on day 7), contact 2
  # escapes; the transmission parameters are fixed, so the chain's day draws
  # are exact Gibbs draws. The incubation weights come from pgamma directly.
  people <- data.frame(hh = 1, member = 1:3, infected = c(1, 1, 0), day = c(0, NA, NA),
                       start = 0, end = 10, ons = c(NA, 7, NA), lo = c(NA, 2, NA),
                       hi = c(NA, 9, NA))
  inc <- si_gamma(mean = 4, sd = 1.5)
  shape <- 4^2 / 1.5^2
  rate <- 4 / 1.5^2
  direct <- function(lag) {
    ifelse(lag >= 0, pgamma(lag + 1, shape, rate) - pgamma(lag, shape, rate), 0)
  }
  para <- c(community = 0.02, household = 0.8, size_exponent = 0)
  for (windowed in c(FALSE, TRUE)) {
    x <- if (windowed) {
      household_data(people, hh, member = member, infected = infected, day = day, start = start,
                     end = end, onset = ons, incubation = inc, earliest = lo, latest = hi)
    } else {
      household_data(people, hh, member = member, infected = infected, day = day, start = start,
                     end = end, onset = ons, incubation = inc)
    }
    fit <- suppressMessages(blocked_fit(x, n_iter = 6000, burnin = 0,
                                        serial = c(shape = 2, scale = 3), init = para,
                                        fixed = names(para), seed = 4))
    pmf <- fit$settings$serial_pmf
    lik <- vapply(1:10, function(t) {
      tab <- x$table
      tab[1, 5 + 3 + 2] <- t
      sum(loglik(tab, pmf, c(1, para), 0L, 0L, 0L, 5L, 3L)[[1]])
    }, numeric(1))
    lp <- lik + log(direct(7 - 1:10)) + if (windowed) ifelse(1:10 >= 2 & 1:10 <= 9, 0, -Inf) else 0
    exact <- exp(lp - max(lp)) / sum(exp(lp - max(lp)))
    d <- imputed(fit, "days")
    got <- numeric(10)
    got[d$day] <- d$probability
    # Draws of a Gibbs chain on one day are close to independent here.
    se <- sqrt(exact * (1 - exact) / 6000)
    expect_true(all(abs(got - exact) < 5 * se + 1e-12), label = paste("windowed", windowed))
    expect_true(all(got[7 - 1:10 < 0] == 0))
  }
})

test_that("incubation periods are read as distributions, probabilities or a fixed number", {
  lag <- c(-1, 0, 1, 2, 5)
  expect_equal(incubation_weights(3, lag), c(0, 0, 0, 0, 0))
  expect_equal(incubation_weights(2, lag), c(0, 0, 0, 1, 0))
  expect_equal(incubation_weights(c(1, 2, 1), lag), c(0, 0.25, 0.5, 0.25, 0))
  expect_equal(incubation_weights(si_lognormal(mean = 5, sd = 2), lag),
               {
                 p <- serial_natural("lognormal", 5, 2)
                 ifelse(lag >= 0, plnorm(lag + 1, p[1], p[2]) - plnorm(pmax(lag, 0), p[1], p[2]), 0)
               })
  bad <- list(-1, 1.5, c(0, 0), NA, "a", c(0.5, -0.1))
  for (b in bad) expect_error(check_incubation(b), "`incubation` must be a distribution")
  people <- data.frame(hh = 1, member = 1:2, infected = 1, day = c(0, NA), start = 0, end = 10,
                       ons = c(NA, 30))
  build <- function(...) household_data(people, hh, member = member, infected = infected,
                                        day = day, start = start, end = end, ...)
  expect_error(build(onset = ons), "`onset` needs `incubation`", fixed = TRUE)
  expect_error(build(incubation = 3), "`incubation` needs `onset`", fixed = TRUE)
  expect_error(build(onset = ons, incubation = c(0.2, 0.5, 0.3)),
               paste("household 1, column `ons`: the onset of member 2 on day 30 leaves no day",
                     "of its follow-up (day 1 to day 10) within the incubation period before it"),
               fixed = TRUE)
  # A fixed period puts the day where a known day would be.
  people$ons[2] <- 8
  x <- build(onset = ons, incubation = 3)
  expect_equal(which(is.finite(x$day_prior$day_prior)), 5)
})

test_that("from_linelist() with an incubation distribution imputes days behind onsets", {
  cases <- data.frame(person = c("p1", "p2", "p3", "p4", "p5", "p6"),
                      family = c("A", "A", "B", "B", "B", "C"),
                      onset = as.Date("2024-05-01") + c(0, 9, 2, 4, 12, 5),
                      members = c(4, 4, 5, 5, 5, 3), stringsAsFactors = FALSE)
  quiet <- function(...) suppressMessages(from_linelist(cases, "family", "onset", id = "person",
                                                         size = "members", ...))
  inc <- si_gamma(mean = 6, sd = 2)
  med <- incubation_median(inc)
  expect_equal(med, 5)  # the floor rule's classes: P(period < 6 days) >= 1/2
  fixed <- quiet(incubation = med)
  x <- quiet(incubation = inc)
  # Index cases, starts, ends and the table's layout are those of the fixed
  # period of the median; the contacts' days are imputed behind their onsets.
  expect_identical(x$households, fixed$households)
  expect_equal(x$onsets[!is.na(x$onsets)], as.numeric(cases$onset - x$date_origin))
  free <- x$people$index_case == FALSE & x$people$infected == 1
  expect_true(all(is.na(x$people$infection_day[free])))
  expect_equal(length(x$day_prior$day_prior_member), 3)
  fit <- blocked_fit(x, n_iter = 200, seed = 3)
  d <- imputed(fit, "days")
  d <- d[d$probability > 0, ]
  ons <- stats::setNames(cases$onset, cases$person)
  expect_true(all(d$date <= ons[d$id]))
})

test_that("simulate() observes days through a test schedule or behind onsets", {
  design <- design_households(40, c("3" = 0.5, "4" = 0.5), follow_up = 20)
  params <- c(community = 0.01, household = 0.6)
  full <- simulate(design, seed = 8, params = params)
  tested <- simulate(design, seed = 8, params = params, tests = 7)
  with_onsets <- simulate(design, seed = 8, params = params, incubation = c(0, 0.5, 0.5))
  both <- simulate(design, seed = 8, params = params, tests = 7, incubation = 3)
  info <- member_info(full)
  hidden <- info$infected == 1 & info$contact
  expect_gt(sum(hidden), 5)
  truth <- info$day[hidden]
  S <- full$table[info$row[hidden], col_start]
  # Tests on days 0, 7, 14 and 20: the window runs from the day after the
  # last negative test to the first positive one, and holds the true day.
  lo <- tested$windows$earliest[hidden]
  hi <- tested$windows$latest[hidden]
  expect_true(all(lo <= truth & truth <= hi))
  expect_true(all((lo - 1 - S) %% 7 == 0))
  expect_true(all((hi - S) %% 7 == 0 | hi == S + 20))
  expect_true(all(member_info(tested)$day[hidden] == unobserved_day))
  expect_true(all(is.na(tested$people$day[hidden])))
  expect_identical(tested$table[, 1:5], full$table[, 1:5])
  lag <- with_onsets$onsets[hidden] - truth
  expect_true(all(lag %in% 1:2))
  expect_true(all(both$onsets[hidden] - truth == 3))
  expect_equal(both$people$onset[hidden], both$onsets[hidden])
  expect_length(both$day_prior$day_prior_member, sum(hidden))
  n <- sum(hidden)
  expect_output(print(both), sprintf(
    "unobserved infection days: %d \\(%d within windows, %d behind onsets\\)", n, n, n))
  expect_output(print(full), "unobserved infection days: 0\n")
  # The fit imputes every hidden day within its window and behind its onset.
  fit <- blocked_fit(both, n_iter = 100, seed = 1,
                     init = c(community = 0.01, household = 0.6))
  d <- imputed(fit, "days")
  d <- d[d$probability > 0, ]
  expect_true(all(d$day == both$onsets[d$person] - 3))
  expect_error(simulate(design, params = params, tests = 0), "`tests`")
  expect_error(simulate(design, params = params, incubation = -2), "`incubation` must be")
})

test_that("data simulated from windowed data are complete and fit", {
  people <- windowed_people()
  x <- household_data(people, hh, member = member, infected = infected, day = day,
                      start = start, end = end, earliest = lo, latest = hi)
  sim <- simulate(x, seed = 1, params = c(community = 0.02, household = 0.5))
  expect_null(sim$windows)
  expect_null(sim$day_prior)
  expect_s3_class(blocked_fit(sim, n_iter = 20), "domisim_fit")
})

test_that("windows and onsets given as dates are read as the days are", {
  people <- windowed_people()
  origin <- as.Date("2024-03-01")
  dated <- people
  for (col in c("day", "start", "end", "lo", "hi")) dated[[col]] <- origin + people[[col]]
  dated$ons <- origin + c(NA, 8, NA, NA, 6, NA, NA)
  build <- function(p, ...) household_data(p, hh, member = member, infected = infected,
                                           day = day, start = start, end = end,
                                           earliest = lo, latest = hi, ...)
  people$ons <- c(NA, 8, NA, NA, 6, NA, NA)
  x <- build(people, onset = ons, incubation = c(0.2, 0.5, 0.3))
  xd <- build(dated, onset = ons, incubation = c(0.2, 0.5, 0.3))
  expect_equal(xd$windows, x$windows)
  expect_equal(xd$day_prior, x$day_prior)
  dated$lo <- people$lo
  expect_error(build(dated), "column `lo` (earliest infection day) must hold dates", fixed = TRUE)
})

test_that("a design keeps its observation scheme for simulate()", {
  set.seed(3)
  d <- design_households(30, c("3" = 1), follow_up = 20, tests = 5)
  expect_equal(d$observe, list(tests = 5, incubation = NULL))
  params <- c(community = 0.01, household = 0.6)
  expect_identical(simulate(d, seed = 4, params = params)$windows,
                   simulate(d, seed = 4, params = params, tests = 5)$windows)
  expect_error(design_households(5, c("2" = 1), tests = 1.5), "`tests`")
  expect_error(design_households(5, c("2" = 1), incubation = "x"), "`incubation` must be")
})

test_that("cohort households take windows too, every member a contact", {
  set.seed(1)
  d <- design_households(40, c("3" = 1), follow_up = 30, cohort = TRUE, tests = 7)
  sim <- simulate(d, seed = 2, params = c(community = 0.01, household = 0.5))
  info <- member_info(sim)
  expect_equal(sum(!is.na(sim$windows$earliest)), sum(info$infected == 1))
  fit <- blocked_fit(sim, n_iter = 60)
  days <- imputed(fit, "days")
  days <- days[days$probability > 0, ]
  w <- sim$windows
  expect_true(all(days$day >= w$earliest[days$person] & days$day <= w$latest[days$person]))
})
