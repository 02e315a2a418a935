# The share model of missing categorical covariates (blocked sampler): the
# levels' shares estimated under a Dirichlet prior and used by the level
# draws, against the exact posterior of a tiny problem; the settings, their
# refusals and the message for missing values that all fall on one outcome.

# Two households of three, a two-level susceptibility covariate missing for
# three members (one infected, two not).
share_people <- function() {
  data.frame(hh = rep(1:2, each = 3), member = rep(0:2, 2), infected = c(1, 1, 0, 1, 0, 0),
             day = c(0, 3, NA, 0, NA, NA), start = -1, end = 12,
             v = factor(c("a", NA, NA, "b", "a", NA), levels = c("a", "b")))
}
share_data <- function(people = share_people()) {
  household_data(people, household = hh, member = member, infected = infected, day = day,
                 start = start, end = end, susceptibility = ~ v)
}

test_that("the shares and the imputed levels follow their exact posterior", {
  hd <- share_data()
  pmf <- serial_density(2, 2)
  para <- c(re_sd = 1, community = 0.02, household = 0.8, size_exponent = 0, sus_vb = -1.5)
  alpha <- c(2, 0.5)
  fit <- fit_households(hd, n_iter = 40000, burnin = 1000, seed = 3, quiet = TRUE,
                        serial = pmf, init = as.list(para[-1]),
                        fixed = names(para)[-1], level_prior = list(v = alpha))
  # Enumeration: the missing levels z of the three members (in table order),
  # each configuration weighted by its likelihood (the classic routine's) times
  # the Dirichlet-multinomial integral of the shares over all six levels.
  tab <- domisim:::prepare_table(hd)
  col <- function(k) hd$first_member_col + 1L + (k - 1L) * hd$block_width + 3L
  cells <- which(tab == -99, arr.ind = TRUE)
  cells <- cells[order(cells[, 1], cells[, 2]), , drop = FALSE]
  listed <- c(a = 2, b = 1)
  grid <- as.matrix(expand.grid(rep(list(0:1), nrow(cells))))
  logw <- apply(grid, 1, function(z) {
    t2 <- tab
    t2[cells] <- z
    n_b <- listed[["b"]] + sum(z)
    n_a <- listed[["a"]] + sum(1 - z)
    sum(loglik(t2, pmf, unname(para), 0, 1, 0, hd$first_member_col, hd$block_width)[[1]]) +
      lbeta(alpha[1] + n_a, alpha[2] + n_b)
  })
  w <- exp(logw - max(logw))
  w <- w / sum(w)
  n_b <- listed[["b"]] + rowSums(grid)
  exact_share_b <- sum(w * (alpha[2] + n_b) / (sum(alpha) + 6))
  exact_sq <- sum(w * (alpha[2] + n_b) * (alpha[2] + n_b + 1) /
                    ((sum(alpha) + 6) * (sum(alpha) + 7)))
  exact_level <- colSums(w * grid)
  draws <- fit$chains[[1]]$level_shares[, "share_v_b"]
  expect_equal(colnames(fit$chains[[1]]$level_shares), c("share_v_a", "share_v_b"))
  mcse <- sqrt(stats::var(draws) / posterior::ess_mean(draws))
  expect_lt(abs(mean(draws) - exact_share_b), 4 * mcse)
  expect_lt(abs(mean(draws^2) - exact_sq), 0.02)
  # The imputed levels: probability of level b of each missing member.
  lev <- fit$chains[[1]]$imputed_levels
  p_b <- lev$probability[lev$level == 1]
  expect_equal(length(p_b), 3L)
  expect_lt(max(abs(p_b - exact_level)), 0.02)
  s <- summary(fit)
  expect_equal(s$level_shares$share, c("share_v_a", "share_v_b"))
  expect_equal(s$level_shares$mean[2], mean(draws))
  expect_output(print(s), "Level shares")
})

test_that("shares held equal, fixed at the listed ones, or refused for the classic sampler", {
  hd <- share_data()
  fit <- function(...) fit_households(hd, n_iter = 300, seed = 2, quiet = TRUE,
                                      serial = serial_density(2, 2), ...)
  eq <- fit(level_shares = "equal")
  expect_null(eq$chains[[1]]$level_shares)
  expect_null(summary(eq)$level_shares)
  expect_null(fit(level_shares = "listed")$chains[[1]]$level_shares)
  expect_equal(dim(fit()$chains[[1]]$level_shares), c(150L, 2L))
  expect_error(fit(level_shares = "estimate", sampler = "classic"), "needs the blocked sampler")
  expect_error(fit(level_prior = list(w = 1)), "`level_prior` names `w`")
  expect_error(fit(level_prior = list(v = c(1, -1))), "`level_prior\\$v` must be")
  expect_error(fit(level_prior = "flat"), "`level_prior` must be one positive number")
  expect_error(fit(level_shares = "mean"), "level_shares")
  # A data set without missing levels keeps no shares, whatever is asked.
  full <- share_people()
  full$v[is.na(full$v)] <- "a"
  f2 <- fit_households(share_data(full), n_iter = 200, seed = 2, quiet = TRUE,
                       serial = serial_density(2, 2))
  expect_null(f2$chains[[1]]$level_shares)
})

test_that("missing values all on one outcome say that the effect rests on the share model", {
  people <- share_people()
  people$v[2] <- "b"
  hd <- share_data(people)
  fit <- function(...) {
    suppressWarnings(fit_households(hd, n_iter = 50, seed = 1, serial = c(0.2, 0.5, 0.3), ...))
  }
  expect_message(fit(), "`v`: all 2 missing values are of uninfected people")
  expect_no_message(fit(quiet = TRUE))
  expect_no_message(fit(level_shares = "equal"), message = "share model")
})

test_that("a vaccine effect known from the cases only is recovered with the shares estimated", {
  # Every person vaccinated with probability 0.6; a line list of the cases
  # with each household's size, the uninfected members' status unknown.
  set.seed(11)
  H <- 100
  size <- sample(3:7, H, replace = TRUE)
  people <- data.frame(hh = rep(seq_len(H), size), member = sequence(size) - 1L)
  people$infected <- as.integer(people$member == 0)
  people$day <- ifelse(people$member == 0, 0, NA)
  people$start <- -1
  people$end <- 40
  people$vacc <- factor(ifelse(stats::runif(nrow(people)) < 0.6, "yes", "no"))
  hd <- household_data(people, household = hh, member = member, infected = infected, day = day,
                       start = start, end = end, susceptibility = ~ vacc)
  truth <- c(re_sd = 0, community = 0.004, household = 0.5, size_exponent = 0,
             sus_vaccyes = -1.5)
  sim <- suppressMessages(simulate(hd, params = truth, serial = c(shape = 2, scale = 3),
                                   seed = 5))
  col <- sim$first_member_col + 1L + people$member * sim$block_width
  people$infected <- sim$table[cbind(people$hh, col)]
  people$day <- ifelse(people$infected == 1,
                       sim$table[cbind(people$hh, col + 1L)] - sim$day_offset, NA)
  people$size <- size[people$hh]
  cases <- people[people$infected == 1, ]
  expect_true(any(cases$vacc == "yes") && any(cases$vacc == "no"))
  hc <- suppressMessages(household_data(cases, household = hh, member = member,
                                        infected = infected, day = day, start = start,
                                        end = end, susceptibility = ~ vacc, size = size))
  fit <- function(way) {
    suppressWarnings(fit_households(hc, n_iter = 3000, seed = 1, quiet = TRUE,
                                    serial = c(shape = 2, scale = 3), level_shares = way))
  }
  est <- summary(fit("estimate"))
  expect_gt(-1.5, est$table["sus_vaccyes", "2.5%"])
  expect_lt(-1.5, est$table["sus_vaccyes", "97.5%"])
  share <- est$level_shares[est$level_shares$share == "share_vacc_yes", ]
  expect_true(share$q2.5 < 0.6 && 0.6 < share$q97.5)
  # Under fixed equal shares the same list gives a weaker effect that misses
  # the truth (the added members weighed by shares held at 1/2).
  eq <- summary(fit("equal"))$table
  expect_gt(eq["sus_vaccyes", "2.5%"], -1.5)
})

test_that("simulate() draws missing levels with given shares, uniformly otherwise", {
  people <- share_people()[rep(1:6, 200), ]
  people$hh <- rep(seq_len(400), each = 3)
  hd <- suppressMessages(share_data(people))
  par <- c(re_sd = 1, community = 0.01, household = 0.3, size_exponent = 0, sus_vb = 0)
  sim <- function(...) simulate(hd, params = par, serial = c(0.2, 0.5, 0.3), seed = 4, ...)
  missing <- is.na(people$v[order(people$hh, people$member)])
  share_b <- function(s) {
    lev <- s$people$v[order(s$people$hh, s$people$member)]
    mean(lev[missing] == "b")
  }
  # 600 missing values: a share of 0.9 against 0.5 is beyond doubt.
  expect_gt(share_b(sim(level_shares = list(v = c(0.1, 0.9)))), 0.85)
  expect_lt(abs(share_b(sim()) - 0.5), 0.07)
  expect_identical(sim()$table, simulate(hd, params = par, serial = c(0.2, 0.5, 0.3),
                                         seed = 4)$table)
  expect_error(sim(level_shares = list(w = c(0.5, 0.5))), "named list of categorical")
  expect_error(sim(level_shares = list(v = c(0.5, 0.6))), "`level_shares\\$v` must be 2")
})
