# simulate() for household data, and study designs from design_households().

# A small observed data set with one factor of infectivity and one of
# susceptibility, a missing covariate value and an unobserved day.
small_data <- function() {
  df <- data.frame(
    household = rep(c(11, 12, 13), c(3, 2, 4)),
    member = c(1, 2, 3, 1, 2, 1, 2, 3, 4),
    infected = c(1, 1, 0, 1, 0, 1, 1, 0, 0),
    day = c(0, 3, NA, 1, NA, 0, NA, NA, NA),
    start = rep(c(0, 1, 0), c(3, 2, 4)),
    end = rep(c(20, 15, 25), c(3, 2, 4)),
    age = factor(c("adult", "child", "adult", "child", "adult", "adult", NA, "child",
                   "adult")),
    vacc = c(FALSE, TRUE, FALSE, FALSE, TRUE, TRUE, FALSE, NA, FALSE)
  )
  household_data(df, "household", member = "member", infected = "infected", day = "day",
                 start = "start", end = "end", infectivity = ~ age,
                 susceptibility = ~ vacc)
}
small_params <- c(community = 0.01, household = 0.8, inf_agechild = 0.3,
                  sus_vaccTRUE = -0.5)

test_that("simulate() returns complete data of the same class and shape", {
  x <- small_data()
  sim <- simulate(x, seed = 3, params = small_params)
  expect_s3_class(sim, "domisim_data")
  expect_identical(dim(sim$table), dim(x$table))
  expect_identical(sim$households, x$households)
  expect_identical(sim[c("n_inf", "n_sus", "cov_group", "cov_levels", "inf_names",
                         "sus_names")],
                   x[c("n_inf", "n_sus", "cov_group", "cov_levels", "inf_names",
                       "sus_names")])
  long <- as.data.frame(sim)
  # Index cases unchanged; contacts infected on a day at risk or not at all.
  index <- long$member == 1
  expect_identical(long[index, ], as.data.frame(x)[index, ])
  contacts <- long[!index, ]
  expect_true(all(contacts$infected %in% c(0, 1)))
  expect_true(all(is.na(contacts$day) == (contacts$infected == 0)))
  inf <- contacts[contacts$infected == 1, ]
  expect_true(all(inf$day >= inf$start + 1 & inf$day <= inf$end))
  # Missing covariates were drawn: none left, and the table is the one the
  # long form converts to.
  expect_false(anyNA(long$age) || anyNA(long$vacc))
  expect_false(any(sim$table == -99))
  again <- household_data(long, "household", member = "member", infected = "infected",
                          day = "day", start = "start", end = "end",
                          infectivity = ~ age, susceptibility = ~ vacc)
  expect_identical(again$table, sim$table)
  # Several simulations.
  sims <- simulate(x, nsim = 3, seed = 3, params = small_params)
  expect_length(sims, 3)
  expect_true(all(vapply(sims, inherits, logical(1), "domisim_data")))
  expect_identical(sims[[1]]$table, sim$table)
})

test_that("an object with only the table and its coding simulates the same", {
  x <- small_data()
  bare <- unclass(x)[c("table", "n_inf", "n_sus", "first_member_col", "block_width",
                       "cov_group", "cov_levels", "inf_names", "sus_names", "households")]
  bare$people <- NULL
  class(bare) <- "domisim_data"
  a <- simulate(bare, seed = 4, params = small_params)
  b <- simulate(x, seed = 4, params = small_params)
  expect_identical(a$table, b$table)
  expect_null(a$people)
  # A numeric covariate marked missing can not be drawn.
  bare$cov_levels[] <- 1L
  expect_error(simulate(bare, params = small_params), "numeric covariates can not be drawn")
})

test_that("seeds work as in stats::simulate()", {
  x <- small_data()
  set.seed(10)
  before <- .Random.seed
  a <- simulate(x, seed = 42, params = small_params)
  # The random state is put back after a seeded call.
  expect_identical(.Random.seed, before)
  b <- simulate(x, seed = 42, params = small_params)
  expect_identical(a$table, b$table)
  expect_identical(as.vector(attr(a, "seed")), 42)
  expect_identical(attr(attr(a, "seed"), "kind"), as.list(RNGkind()))
  # Without a seed the current stream is used and recorded.
  set.seed(42)
  state <- .Random.seed
  unseeded <- simulate(x, params = small_params)
  expect_identical(attr(unseeded, "seed"), state)
  attr(a, "seed") <- attr(unseeded, "seed") <- NULL
  expect_identical(unseeded, a)
})

test_that("parameters are read by name, with defaults and checks", {
  x <- small_data()
  a <- simulate(x, seed = 1, params = c(community = 0.01, household = 0.8))
  b <- simulate(x, seed = 1, params = list(household = 0.8, community = 0.01, re_sd = 0,
                                           size_exponent = 0, inf_agechild = 0,
                                           sus_vaccTRUE = 0))
  expect_identical(a$table, b$table)
  # The serial interval comes from si_shape / si_scale when not given.
  c <- simulate(x, seed = 1, params = c(community = 0.01, household = 0.8, si_shape = 3,
                                        si_scale = 2))
  d <- simulate(x, seed = 1, params = c(community = 0.01, household = 0.8),
                serial = c(shape = 3, scale = 2))
  e <- simulate(x, seed = 1, params = c(community = 0.01, household = 0.8),
                serial = serial_density(3, 2))
  expect_identical(c$table, d$table)
  expect_identical(c$table, e$table)
  expect_error(simulate(x, params = c(community = 0.01, household = 0.8, sus_vacc = 1)),
               "unknown name `sus_vacc`")
  expect_error(simulate(x, params = c(community = 0.01)), "must give `household`")
  expect_error(simulate(x, params = c(community = -1, household = 1)), "must not be negative")
  expect_error(simulate(x, params = c(0.01, 0.8)), "needs a name")
  expect_error(simulate(x), "`params` is missing")
  expect_error(simulate(x, params = small_params, serial = c(shape = -1, scale = 2)),
               "must be positive")
  expect_error(simulate(x, nsim = 0, params = small_params), "`nsim`")
})

test_that("covariate coefficients act on the right people", {
  x <- design_households(300, c("3" = 1), follow_up = 20,
                         infectivity = list(age = c(adult = 0.5, child = 0.5)),
                         susceptibility = list(vacc = c(no = 0.5, yes = 0.5)))
  # Vaccinated contacts are all but immune.
  sim <- simulate(x, seed = 1, params = c(community = 0.05, household = 1,
                                          sus_vaccyes = -30))
  long <- as.data.frame(sim)
  contacts <- long[long$member > 1, ]
  expect_identical(sum(contacts$infected[contacts$vacc == "yes"]), 0L)
  expect_gt(mean(contacts$infected[contacts$vacc == "no"]), 0.5)
  # No community: a child index case that does not transmit leaves the
  # household free of infection.
  sim <- simulate(x, seed = 2, params = c(community = 0, household = 1,
                                          inf_agechild = -30))
  long <- as.data.frame(sim)
  child_index <- long$household[long$member == 1 & long$age == "child"]
  in_child <- long$household %in% child_index & long$member > 1
  expect_identical(sum(long$infected[in_child]), 0L)
  expect_gt(mean(long$infected[!in_child & long$member > 1]), 0.5)
})

test_that("random effects are simulated but not kept in the data", {
  x <- small_data()
  sim <- simulate(x, seed = 5, params = c(small_params, re_sd = 2))
  re_cols <- 5 + (0:3) * x$block_width + 3
  expect_true(all(sim$table[, re_cols] == 0))
  # They change the outcome: with re_sd > 0 the draws differ.
  big <- design_households(200, c("4" = 1), follow_up = 20)
  a <- simulate(big, seed = 5, params = c(community = 0.01, household = 0.5))
  b <- simulate(big, seed = 5, params = c(community = 0.01, household = 0.5, re_sd = 1))
  expect_false(identical(a$table, b$table))
})

test_that("design_households() builds the design asked for", {
  set.seed(1)
  x <- design_households(50, size_probs = c("2" = 0.5, "5" = 0.5), follow_up = 14,
                         infectivity = list(age = c(adult = 0.7, child = 0.3)),
                         susceptibility = list(vacc = c(no = 0, yes = 1),
                                               weight = function(n) rep(60, n),
                                               age = c(adult = 0.7, child = 0.3)))
  expect_s3_class(x, "domisim_data")
  long <- as.data.frame(x)
  expect_identical(names(long), c("household", "member", "infected", "day", "start", "end",
                                  "age", "vacc", "weight"))
  expect_true(all(x$households$size %in% c(2, 5)))
  expect_identical(x$households$household, 1:50)
  expect_true(all(x$households$start == 0 & x$households$end == 14))
  index <- long$member == 1
  expect_true(all(long$infected[index] == 1 & long$day[index] == 0))
  expect_true(all(long$infected[!index] == 0 & is.na(long$day[!index])))
  # Levels as given, the first the reference, even when one is never drawn.
  expect_identical(levels(long$vacc), c("no", "yes"))
  expect_true(all(long$vacc == "yes"))
  expect_identical(x$inf_names, "agechild")
  expect_identical(x$sus_names, c("vaccyes", "weight", "agechild"))
  # Unnamed sizes are sampled from.
  y <- design_households(30, size_probs = c(3, 3, 4))
  expect_true(all(y$households$size %in% c(3, 4)))
  expect_identical(c(y$n_inf, y$n_sus), c(0L, 0L))
  expect_error(design_households(10, c("0" = 1)), "household sizes")
  expect_error(design_households(10, c(2, 2.5)), "whole numbers")
  expect_error(design_households(10, c("2" = 1), follow_up = -1), "`follow_up`")
  expect_error(design_households(10, c("2" = 1), infectivity = list(a = c(0.5, 0.5))),
               "level probabilities named by level")
  expect_error(design_households(10, c("2" = 1), infectivity = list(a = function(n) 1)),
               "returned 1 values")
  expect_error(design_households(10, c("2" = 1), infectivity = list(day = c(a = 1, b = 1))),
               "may not be called `day`")
  expect_error(design_households(10, c("2" = 1), folow_up = 3), "no further arguments")
})

test_that("a simulated design passes loglik() and matches the direct computation", {
  x <- design_households(40, c("2" = 0.3, "3" = 0.4, "4" = 0.3), follow_up = 15,
                         infectivity = list(age = c(adult = 0.5, child = 0.5)),
                         susceptibility = list(vacc = c(no = 0.5, yes = 0.5)))
  sim <- simulate(x, seed = 9, params = c(community = 0.01, household = 0.6,
                                          size_exponent = 0.5, inf_agechild = 0.4,
                                          sus_vaccyes = -0.8))
  pmf <- serial_density(2, 4)
  para <- c(1, 0.01, 0.6, 0.5, 0.4, -0.8)
  ll <- loglik(sim$table, pmf, para, sim$n_inf, sim$n_sus, 0L, sim$first_member_col,
               sim$block_width)
  expect_true(all(is.finite(ll[[1]])))
  expect_equal(ll[[1]], reference_loglik(sim$table, pmf, para, sim$n_inf, sim$n_sus)$member)
})

test_that("the attack rate in pairs matches its closed form", {
  # Size 2, index case infected on day 0, contact at risk on days 1..30: it
  # escapes with probability exp(-(30 * community + household * sum(pmf))).
  n <- 4000
  x <- design_households(n, c("2" = 1), follow_up = 30)
  params <- c(community = 0.002, household = 0.5)
  pmf <- serial_density(2, 4)
  expected <- 1 - exp(-(30 * params[["community"]] + params[["household"]] * sum(pmf)))
  sim <- simulate(x, seed = 123, params = params, serial = c(shape = 2, scale = 4))
  observed <- mean(sim$table[, 3] == 2)
  expect_lt(abs(observed - expected), 4 * sqrt(expected * (1 - expected) / n))
})
