# Designs whose studies do not record some categorical covariates:
# design_households(missing =) and simulate(), which draws every value from
# the design's level probabilities and hides a share of them afterwards.

test_that("a design's missing covariates are hidden after the outbreak is simulated", {
  params <- c(community = 0.004, household = 0.4, sus_vaccinatedyes = -1)
  make <- function(missing = NULL) {
    set.seed(3)
    design_households(300, c("2" = 0.3, "3" = 0.4, "4" = 0.3), follow_up = 30,
                      susceptibility = list(vaccinated = c(no = 0.7, yes = 0.3)),
                      missing = missing)
  }
  plain <- simulate(make(), seed = 9, params = params)
  hidden <- simulate(make(c(vaccinated = 0.25)), seed = 9, params = params)
  # The same outbreak: the hiding draws come after every other draw.
  expect_identical(hidden$table[, 1:5], plain$table[, 1:5])
  p_plain <- as.data.frame(plain)
  p_hidden <- as.data.frame(hidden)
  expect_identical(p_hidden[c("infected", "day")], p_plain[c("infected", "day")])
  gone <- is.na(p_hidden$vaccinated)
  expect_true(all(!is.na(p_plain$vaccinated)))
  expect_identical(p_hidden$vaccinated[!gone], p_plain$vaccinated[!gone])
  # About a quarter hidden (binomial, 4.5 sd), marked -99 in the table.
  n <- length(gone)
  expect_lt(abs(sum(gone) - 0.25 * n), 4.5 * sqrt(0.25 * 0.75 * n))
  info <- member_info(hidden)
  expect_identical(info$cov[, 1] == missing_cov, gone)
  expect_match(capture.output(print(hidden)), sprintf("missing covariate values: vaccinated %d",
                                                      sum(gone)), all = FALSE)
  # A fit imputes them under the share model and recovers the share of "yes".
  fit <- blocked_fit(hidden, n_iter = 600, init = c(community = 0.004, household = 0.4),
                     seed = 2)
  sh <- summary(fit)$level_shares
  yes <- sh[sh$share == "share_vaccinated_yes", ]
  expect_lt(abs(yes$mean - 0.3), 0.05)
  expect_true(yes$q2.5 < 0.3 && yes$q97.5 > 0.3)
})

test_that("a design's `missing` names categorical covariates with shares in [0, 1)", {
  build <- function(missing) {
    design_households(10, c("2" = 1), susceptibility = list(vaccinated = c(no = 0.5, yes = 0.5),
                                                            age = function(n) runif(n, 1, 80)),
                      missing = missing)
  }
  cases <- list(list(c(vaccinated = 1), "`missing` must be shares in [0, 1)"),
                list(c(vaccinated = -0.1), "`missing` must be shares in [0, 1)"),
                list(0.2, "`missing` must be shares in [0, 1)"),
                list(c(vaccinated = NA), "`missing` must be shares in [0, 1)"),
                list(c(age = 0.2), "`missing` names age, which is not a categorical"),
                list(c(smoker = 0.2), "`missing` names smoker"))
  for (cs in cases) expect_error(build(cs[[1]]), cs[[2]], fixed = TRUE, label = cs[[2]])
  expect_identical(build(c(vaccinated = 0))$observe$missing, list(vaccinated = 0))
  expect_null(build(NULL)$observe)
})
