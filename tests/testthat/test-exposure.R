# Exposure covariates (`exposure = ~x`, coefficients `exp_<col>`) after the
# fit: simulate() multiplies the community hazard of each contact by
# exp(exposure predictor), attack_rates() takes the contact's exposure values.

# H households of an index case (day 0) and two contacts followed for 20
# days; `school` 0/1 and `group` a/b/c for every member.
exposure_people <- function(H = 300, seed = 1) {
  with_local_seed(seed, {
    data.frame(hh = rep(seq_len(H), each = 3), member = rep(1:3, H),
               infected = rep(c(1, 0, 0), H), day = rep(c(0, NA, NA), H), start = 0, end = 20,
               school = stats::rbinom(3 * H, 1, 0.5),
               group = sample(c("a", "b", "c"), 3 * H, replace = TRUE),
               stringsAsFactors = FALSE)
  })
}

exposure_data <- function(...) {
  household_data(exposure_people(...), hh, member = member, infected = infected, day = day,
                 start = start, end = end)
}

test_that("simulate() multiplies the community hazard by exp(exposure predictor)", {
  d <- exposure_data()
  people <- exposure_people()
  contact <- people$member > 1
  # Community infection only: a contact escapes 20 days with probability
  # exp(-20 * community * exp(exp_school * school)).
  params <- c(community = 0.01, household = 0, exp_school = log(4))
  sim <- simulate(d, params = params, seed = 2)
  got <- as.data.frame(sim)$infected[contact]
  for (s in 0:1) {
    p <- 1 - exp(-20 * 0.01 * 4^s)
    share <- mean(got[people$school[contact] == s])
    n <- sum(people$school[contact] == s)
    expect_lt(abs(share - p), 4 * sqrt(p * (1 - p) / n))
  }
  # The formula read from the coefficients' names is the one given.
  expect_identical(simulate(d, params = params, seed = 2, exposure = ~ school)$table, sim$table)
  # A factor gives one coefficient per level but the first, as in a fit;
  # coefficients not given are 0, and all at 0 is the plain hazard.
  by_group <- simulate(d, params = c(community = 0.01, household = 0, exp_groupc = 2),
                       exposure = ~ group, seed = 3)
  g <- as.data.frame(by_group)
  expect_gt(mean(g$infected[contact & people$group == "c"]),
            mean(g$infected[contact & people$group != "c"]) + 0.2)
  zero <- simulate(d, params = c(community = 0.01, household = 0.3, exp_school = 0), seed = 4)
  plain <- simulate(d, params = c(community = 0.01, household = 0.3), seed = 4)
  expect_identical(zero$table, plain$table)
  bad <- list(
    list(list(params = c(community = 0.01, household = 0, exp_nothing = 1)),
         "columns are not all in the data's people; give `exposure`"),
    list(list(params = c(community = 0.01, household = 0, exp_groupb = 1)),
         "give `exposure`"),
    list(list(params = c(community = 0.01, household = 0, exp_groupz = 1), exposure = ~ group),
         "`params` names exp_groupz, which the exposure covariates do not have"),
    list(list(params = c(community = 0.01, household = 0, exp_school = NA)),
         "exposure coefficients (exp_) must be finite numbers"),
    list(list(params = c(community = 0.01, household = 0), exposure = "school"),
         "`exposure` must be a one-sided formula")
  )
  for (b in bad) {
    expect_error(do.call(simulate, c(list(d, seed = 1), b[[1]])), b[[2]], fixed = TRUE)
  }
})

test_that("attack_rates() takes the contact's exposure values", {
  d <- simulate(exposure_data(H = 150, seed = 5),
                params = c(community = 0.01, household = 0.3, exp_school = 1), seed = 5)
  fit <- blocked_fit(d, n_iter = 60, exposure = ~ school + group)
  par <- domisim:::pooled_draws(fit)
  ref <- attack_rates(fit, sizes = 2:3, follow_up = 10, draws = TRUE)
  expect_equal(unname(ref[, "community"]), unname(1 - exp(-par[, "community"] * 10)))
  cases <- list(
    list(list(school = 1), par[, "exp_school"]),
    list(c(school = 1), par[, "exp_school"]),
    list(list(group = "c"), par[, "exp_groupc"]),
    list(list(school = 1, group = "b"), par[, "exp_school"] + par[, "exp_groupb"]),
    list(c(groupb = 1, school = 0.5), par[, "exp_groupb"] + 0.5 * par[, "exp_school"])
  )
  for (cs in cases) {
    ar <- attack_rates(fit, sizes = 2:3, follow_up = 10, draws = TRUE, exposure = cs[[1]])
    expect_equal(unname(ar[, "community"]),
                 unname(1 - exp(-par[, "community"] * exp(cs[[2]]) * 10)))
    # The household rates do not depend on exposure.
    expect_identical(ar[, c("size_2", "size_3")], ref[, c("size_2", "size_3")])
  }
  # With a weekly hazard, over the days from `from`.
  weekly <- suppressMessages(blocked_fit(d, n_iter = 40, community = 7, exposure = ~ school))
  wp <- domisim:::pooled_draws(weekly)
  base <- attack_rates(weekly, sizes = 2, follow_up = 5, from = 0, draws = TRUE)
  ar <- attack_rates(weekly, sizes = 2, follow_up = 5, from = 0, draws = TRUE,
                     exposure = list(school = 1))
  expect_equal(unname(-log(1 - ar[, "community"])),
               unname(-log(1 - base[, "community"]) * exp(wp[, "exp_school"])))
  expect_error(attack_rates(fit, exposure = list(age = 3)),
               "`exposure` names age, which the model's exposure part does not have",
               fixed = TRUE)
  plain <- blocked_fit(d, n_iter = 20)
  expect_error(attack_rates(plain, exposure = list(school = 1)),
               "`exposure` needs a fit with exposure covariates", fixed = TRUE)
})

test_that("an exposure number in km, m or mm gives one posterior on the user's scale", {
  people <- exposure_people(H = 300, seed = 5)
  people$dist_km <- with_local_seed(6, round(stats::runif(nrow(people), 0, 4), 3))
  sim <- simulate(household_data(people, hh, member = member, infected = infected, day = day,
                                 start = start, end = end),
                  params = c(community = 0.01, household = 0.3, exp_dist_km = -0.6),
                  exposure = ~ dist_km, seed = 2)
  sp <- as.data.frame(sim)
  sp$dist_m <- sp$dist_km * 1e3
  sp$dist_mm <- sp$dist_km * 1e6
  d <- household_data(sp, hh, member = member, infected = infected, day = day, start = start,
                      end = end)
  per_km <- c(dist_km = 1, dist_m = 1e3, dist_mm = 1e6)
  fits <- lapply(names(per_km), function(v) {
    fit_households(d, n_iter = 2000, burnin = 500, chains = 2, seed = 4, quiet = TRUE,
                   serial = c(shape = 2, scale = 4), exposure = stats::reformulate(v))
  })
  names(fits) <- names(per_km)
  draws <- function(f) do.call(rbind, lapply(f$chains, `[[`, "draws"))
  ref <- draws(fits$dist_km)
  tab_ref <- summary(fits$dist_km)$table
  for (v in names(per_km)) {
    tab <- summary(fits[[v]])$table
    expect_true(all(tab$rhat < 1.05) && all(tab$ess_bulk > 200), label = v)
    x <- draws(fits[[v]])
    for (p in c("community", "household")) {
      mcse <- stats::sd(ref[, p]) / sqrt(tab_ref[p, "ess_bulk"])
      expect_lt(abs(mean(x[, p]) - mean(ref[, p])), 4 * mcse, label = paste(v, p))
    }
    coef_km <- x[, paste0("exp_", v)] * per_km[[v]]
    mcse <- stats::sd(ref[, "exp_dist_km"]) / sqrt(tab_ref["exp_dist_km", "ess_bulk"])
    expect_lt(abs(mean(coef_km) - mean(ref[, "exp_dist_km"])), 4 * mcse, label = v)
    expect_lt(abs(stats::sd(coef_km) / stats::sd(ref[, "exp_dist_km"]) - 1), 0.15, label = v)
  }
  # The steps of a 0/1 or factor column keep their unit size.
  expect_identical(domisim:::exposure_spread(list(names = c("school", "dist"),
                                                  x = cbind(c(0, 1, 1), c(2, 4, 6)))),
                   c(exp_dist = 2))
})
