# Infection status from an imperfect test: the test column's codes and its
# refusals, the sensitivity and specificity as given (fixed, a Beta prior, a
# validation panel), the test's term of the likelihood against a direct
# count, and the conjugate draws of its accuracy.

test_that("test results are read from words, logicals and 0/1, and refused naming the row", {
  accepted <- list(
    list(x = c("positive", "Negative", NA, " POSITIVE "), want = c(1L, 0L, NA, 1L)),
    list(x = factor(c("negative", "positive", NA)), want = c(0L, 1L, NA)),
    list(x = c(TRUE, FALSE, NA), want = c(1L, 0L, NA)),
    list(x = c(1, 0, NA), want = c(1L, 0L, NA)),
    list(x = rep(NA, 3), want = rep(NA_integer_, 3))
  )
  for (cs in accepted) expect_identical(test_codes(cs$x), cs$want, info = deparse(cs$x))
  refused <- list(
    list(x = c("positive", "pos"), rows = 11:12, msg = "`test` row 12: .*got \"pos\""),
    list(x = c(0, 1, 2), rows = 1:3, msg = "`test` row 3: .*got 2"),
    list(x = c(0.5, NA), rows = 1:2, msg = "`test` row 1"),
    list(x = list("positive"), rows = 1, msg = "`test` must hold test results")
  )
  for (cs in refused) {
    expect_error(test_codes(cs$x, rows = cs$rows), cs$msg, class = "domisim_error_data")
  }
})

test_that("a sensitivity or specificity is held fixed, given a Beta prior or a panel's counts", {
  expect_identical(test_accuracy(0.85, "sensitivity"), list(fixed = 0.85, shape = NULL))
  expect_identical(test_accuracy(1, "specificity"), list(fixed = 1, shape = NULL))
  expect_identical(test_accuracy(c(shape1 = 8, shape2 = 2), "sensitivity"),
                   list(fixed = NA_real_, shape = c(8, 2)))
  # A panel of 50 infected people, 45 found: Beta(1 + 45, 1 + 5).
  expect_identical(test_accuracy(c(true_positives = 45, false_negatives = 5), "sensitivity"),
                   list(fixed = NA_real_, shape = c(46, 6)))
  expect_identical(test_accuracy(c(true_negatives = 98, false_positives = 0), "specificity"),
                   list(fixed = NA_real_, shape = c(99, 1)))
  refused <- list(
    list(x = 0, what = "sensitivity"), list(x = 1.2, what = "sensitivity"),
    list(x = NA_real_, what = "specificity"), list(x = "0.9", what = "specificity"),
    list(x = c(8, 2), what = "sensitivity"),
    list(x = c(shape1 = 0, shape2 = 2), what = "sensitivity"),
    list(x = c(true_positives = 4.5, false_negatives = 1), what = "sensitivity"),
    # a sensitivity panel's names given for the specificity
    list(x = c(true_positives = 45, false_negatives = 5), what = "specificity"),
    list(x = c(0.8, 0.9, 1), what = "sensitivity")
  )
  for (cs in refused) {
    expect_error(test_accuracy(cs$x, cs$what), paste0("`", cs$what, "` must be"),
                 class = "domisim_error_argument", info = deparse(cs$x))
  }
})

test_that("the test's term is the log of the chance of each result given the status", {
  result <- c(1, 0, NA, 1, 0, NA, 1)
  status <- c(1, 1, 1, 0, 0, 0, 1)
  household <- c(2, 2, 2, 5, 5, 1, 1)
  se <- 0.85
  sp <- 0.98
  want <- c(log(se), log(1 - se), 0, log(1 - sp), log(sp), 0, log(se))
  expect_equal(test_loglik(result, status, se, sp), want, tolerance = 1e-15)
  expect_equal(test_loglik_by_household(result, status, household, se, sp, c(1, 2, 5, 9)),
               c(log(se), log(se) + log(1 - se), log(1 - sp) + log(sp), 0), tolerance = 1e-15)
  # A perfect test: a positive cannot escape, a negative cannot be infected.
  expect_identical(test_loglik(c(1, 0, 1, 0), c(0, 1, 1, 0), 1, 1), c(-Inf, -Inf, 0, 0))
  expect_equal(status_test_weights(1, 3, se, sp), c(log(1 - sp), rep(log(se), 3)))
  expect_identical(status_test_weights(NA, 2, se, sp), c(0, 0, 0))
})

test_that("the accuracy's draws follow their conjugate Beta distributions", {
  result <- c(1, 1, 1, 0, NA, 0, 0, 0, 1, NA)
  status <- c(1, 1, 0, 1, 1, 0, 0, 0, 1, 0)
  se <- test_accuracy(c(shape1 = 2, shape2 = 3), "sensitivity")
  sp <- test_accuracy(c(true_negatives = 4, false_positives = 1), "specificity")
  draws <- with_local_seed(3, t(replicate(20000, draw_accuracy(result, status, se, sp))))
  # Infected: 3 positive, 1 negative; not infected: 3 negative, 1 positive.
  for (cs in list(list(x = draws[, "sensitivity"], a = 2 + 3, b = 3 + 1),
                  list(x = draws[, "specificity"], a = 5 + 3, b = 2 + 1))) {
    probs <- c(0.1, 0.5, 0.9)
    expect_equal(unname(quantile(cs$x, probs)), stats::qbeta(probs, cs$a, cs$b),
                 tolerance = 0.01)
  }
  # An accuracy held fixed draws nothing.
  fixed <- test_accuracy(0.9, "sensitivity")
  both <- with_local_seed(4, c(draw_accuracy(result, status, fixed, sp), stats::runif(1)))
  alone <- with_local_seed(4, c(stats::rbeta(1, 5 + 3, 2 + 1), stats::runif(1)))
  expect_identical(unname(both), c(0.9, alone))
})

test_that("a simulated test is positive with the sensitivity or one less the specificity", {
  status <- rep(c(1, 0), c(40000, 60000))
  res <- with_local_seed(5, simulate_test_results(status, 0.85, 0.98))
  expect_lt(max(abs(c(mean(res[status == 1]), mean(res[status == 0])) - c(0.85, 0.02))), 0.01)
  # Untested members draw nothing and stay NA; a perfect test reads the status.
  tested <- c(TRUE, FALSE, TRUE, FALSE)
  res <- with_local_seed(6, c(simulate_test_results(c(1, 1, 0, 0), 1, 1, tested),
                              stats::runif(1)))
  expect_identical(res[1:4], c(1, NA, 0, NA))
  expect_identical(res[5], with_local_seed(6, stats::runif(3)[3]))
})
