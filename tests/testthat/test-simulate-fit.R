# simulate() for a fit: posterior predictive data sets, each the fitted
# households simulated under one posterior draw by the simulator of
# simulate().

# The example households (12 missing values of each covariate) fitted with
# random effects, two chains.
sim_fit_data <- household_data(households, household, member = member, infected = infected,
                               day = day, start = start, end = end,
                               infectivity = ~ age_group, susceptibility = ~ vaccinated)
sim_fit <- blocked_fit(sim_fit_data, n_iter = 100, chains = 2, random_effects = TRUE)

# The simulated infections of a table: indicators and days of every member.
infection_cells <- function(tab, lay) {
  info <- domisim:::member_info(c(list(table = tab), lay))
  cbind(tab[cbind(info$row, domisim:::member_col(lay, info$position, "infected"))],
        tab[cbind(info$row, domisim:::member_col(lay, info$position, "day"))])
}

test_that("each data set is the fitted households simulated under one posterior draw", {
  fit <- sim_fit
  lay <- domisim:::layout_of(fit$data)
  par <- domisim:::pooled_draws(fit)
  chain <- attr(par, "chain")
  sims <- simulate(fit, nsim = 3, seed = 5)
  expect_length(sims, 3)
  for (s in sims) expect_s3_class(s, "domisim_data")
  # The draws: the middle one of each third of the kept draws.
  pick <- c(ceiling(nrow(par) / 6), ceiling(nrow(par) / 2), ceiling(5 * nrow(par) / 6))
  draws <- attr(sims, "draws")
  expect_identical(colnames(draws), fit$parameters)
  expect_identical(unname(draws), unname(par[pick, , drop = FALSE]))
  expect_identical(as.vector(attr(sims, "seed")), 5)
  # The same data sets from the simulator, on the completed tables of the
  # draws' chains.
  set.seed(5)
  for (j in 1:3) {
    m <- domisim:::draw_model(fit, par[pick[j], , drop = FALSE])
    expect_identical(m$with_re, 1L)
    done <- fit$chains[[chain[pick[j]]]]$final_table
    direct <- domisim:::simulate_table(done, lay, m$pmf, m$para, m$with_re)
    got <- sims[[j]]$table
    expect_identical(infection_cells(got, lay), infection_cells(direct, lay))
    # Covariates and index days as the chain completed them, the fixed
    # columns of the data; random effects not kept; the infected counted.
    info <- function(tab) domisim:::member_info(c(list(table = tab), lay))
    expect_identical(info(got)$cov, info(done)$cov)
    index_day <- domisim:::member_col(lay, 0, "day")
    expect_identical(got[, index_day], done[, index_day])
    expect_identical(got[, c(1, 2, 4, 5)], fit$data$table[, c(1, 2, 4, 5)])
    re <- domisim:::member_col(lay, info(got)$position, "random_effect")
    expect_true(all(got[cbind(info(got)$row, re)] == 0))
    cells <- infection_cells(got, lay)
    expect_identical(got[, 3], as.numeric(tabulate(info(got)$row[cells[, 1] == 1], nrow(got))))
  }
  # Complete data in the long form too: every covariate given, a day for
  # each infected person only; household_data() of it rebuilds the table.
  people <- as.data.frame(sims[[2]])
  expect_false(anyNA(people$age_group) || anyNA(people$vaccinated))
  expect_identical(is.na(people$day), people$infected == 0)
  rebuilt <- household_data(people, household, member = member, infected = infected, day = day,
                            start = start, end = end, infectivity = ~ age_group,
                            susceptibility = ~ vaccinated)
  expect_identical(unname(rebuilt$table), unname(sims[[2]]$table))
})

test_that("a seed reproduces the data sets and restores the stream; nsim is checked", {
  set.seed(10)
  before <- .Random.seed
  a <- simulate(sim_fit, nsim = 2, seed = 42)
  expect_identical(.Random.seed, before)
  expect_identical(simulate(sim_fit, nsim = 2, seed = 42), a)
  one <- simulate(sim_fit, seed = 42)
  expect_s3_class(one, "domisim_data")
  expect_identical(dim(attr(one, "draws")), c(1L, length(sim_fit$parameters)))
  for (bad in list(0, 1.5, NA, "2", c(1, 2))) {
    expect_error(simulate(sim_fit, nsim = bad), "`nsim`", info = deparse(bad))
  }
  expect_error(simulate(sim_fit, seed = "a"), "`seed`")
})

test_that("a fit with a weekly hazard, exposure and members never at risk simulates its draws' model", {
  set.seed(21)
  start <- sample(0:20, 60, replace = TRUE)
  people <- do.call(rbind, lapply(seq_len(60), function(h) {
    data.frame(hh = h, member = 1:4, infected = c(1, 0, 0, 0), day = c(start[h], NA, NA, NA),
               start = start[h], end = start[h] + 20, school = c(0, 1, 0, h %% 2),
               susceptible = c(TRUE, TRUE, TRUE, h %% 3 != 0))
  }))
  d <- household_data(people, hh, member = member, infected = infected, day = day,
                      start = start, end = end, susceptible = susceptible)
  d <- simulate(d, params = c(community = 0.01, household = 0.4, exp_school = 1), seed = 22,
                exposure = ~ school)
  fit <- suppressMessages(blocked_fit(d, n_iter = 60, community = 7, exposure = ~ school))
  cal <- fit$settings$calendar
  par <- domisim:::pooled_draws(fit)
  sims <- simulate(fit, nsim = 2, seed = 23)
  lay <- domisim:::layout_of(d)
  set.seed(23)
  for (j in 1:2) {
    draw <- attr(sims, "draws")[j, , drop = FALSE]
    periods <- c("community", paste0("community_", seq_len(cal$n_periods - 1) + 1))
    daily <- draw[1, periods][cal$period + 1]
    direct <- domisim:::simulate_table(
      fit$chains[[1]]$final_table, lay, fit$settings$serial_pmf, draw[1, ], 0L,
      list(daily = unname(daily), origin = cal$origin),
      list(x = cal$exposure$x, coef = draw[1, "exp_school"]), d$households$not_at_risk)
    expect_identical(infection_cells(sims[[j]]$table, lay), infection_cells(direct, lay))
  }
})
