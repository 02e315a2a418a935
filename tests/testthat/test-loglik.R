# The household log-likelihood.

pmf2 <- c(0.5, 0.25)
# Random-effect sd, community hazard, household rate, size exponent.
para0 <- c(1, 0.01, 0.4, 0)

# Calls loglik() with defaults: serial interval pmf2, para0, no covariates,
# member blocks from column 5, no random effects.
ll_of <- function(tab, pmf = pmf2, para = para0, n_inf = 0, n_sus = 0, with_re = 0,
                  first_member_col = 5, block_width = 3 + n_inf + n_sus) {
  loglik(tab, pmf, para, n_inf, n_sus, with_re, first_member_col, block_width)
}

test_that("the result is a list of the member matrix, the random-effect matrix and a zero", {
  tab <- make_table(list(hh(0, 5, c(1, 0, 0), c(1, 2, 0), c(0, -1, 0)),
                         hh(0, 5, c(1, 0, 0))))
  res <- ll_of(tab)
  expect_type(res, "list")
  expect_length(res, 3)
  expect_identical(names(res), c("", "", ""))
  expect_identical(dim(res[[1]]), c(2L, 3L))
  expect_identical(dim(res[[2]]), c(2L, 3L))
  expect_identical(res[[3]], matrix(0, 1, 1))
  expect_identical(res[[1]][, 1], c(0, 0))
})

# Households with values worked out by hand, each in a one-row table. With
# pmf2 and para0 an infector infected on day t adds 0.4 * 0.5 = 0.2 to the
# hazard of day t + 1 and 0.4 * 0.25 = 0.1 to that of day t + 2; the community
# adds 0.01 every day.
hand_cases <- list(
  list(name = "contact escapes days 1 to 5",
       hh = hh(0, 5, c(1, 0, 0), c(0, -1, 0)),
       expected = c(0, -(0.21 + 0.11 + 3 * 0.01))),
  list(name = "contact infected on day 2, the last day of the serial interval",
       hh = hh(0, 5, c(1, 0, 0), c(1, 2, 0)),
       expected = c(0, -0.21 + log(1 - exp(-0.11)))),
  list(name = "contact infected on S + 1: only the infection term",
       hh = hh(0, 5, c(1, 0, 0), c(1, 1, 0)),
       expected = c(0, log(1 - exp(-0.21)))),
  list(name = "start day 10, index case infected on day 11",
       hh = hh(10, 13, c(1, 11, 0), c(0, -1, 0)),
       expected = c(0, -(0.01 + 0.21 + 0.11))),
  list(name = "infected on the start day: no day at risk",
       hh = hh(3, 8, c(1, 3, 0), c(1, 3, 0)),
       expected = c(0, 0)),
  list(name = "end day equal to the start day",
       hh = hh(3, 3, c(1, 3, 0), c(0, -1, 0)),
       expected = c(0, 0)),
  list(name = "end day before the start day",
       hh = hh(5, 3, c(1, 5, 0), c(0, -1, 0)),
       expected = c(0, 0)),
  list(name = "no serial interval: community hazard only",
       hh = hh(0, 5, c(1, 0, 0), c(0, -1, 0), c(1, 2, 0)),
       pmf = numeric(0),
       expected = c(0, -0.05, -0.01 + log(1 - exp(-0.01)))),
  list(name = "household rate 0: community hazard only",
       hh = hh(0, 5, c(1, 0, 0), c(0, -1, 0)),
       para = c(1, 0.01, 0, 0),
       expected = c(0, -0.05)),
  list(name = "three members, size exponent 1 halves the pressure",
       hh = hh(0, 4, c(1, 0, 0), c(1, 2, 0), c(0, -1, 0)),
       para = c(1, 0.01, 0.4, 1),
       # Contact 2 is infected on day 2 and infects from day 3.
       expected = c(0, -0.11 + log(1 - exp(-0.06)), -(0.11 + 0.06 + 0.11 + 0.06))),
  list(name = "an infector infected after the contact's window adds nothing",
       hh = hh(0, 5, c(1, 0, 0), c(1, 2, 0), c(1, 4, 0)),
       expected = c(0, -0.21 + log(1 - exp(-0.11)),
                    -(0.21 + 0.11 + 0.21) + log(1 - exp(-0.11)))),
  list(name = "indicator 2 counts as not infected and exerts no pressure",
       hh = hh(0, 5, c(1, 0, 0), c(2, 2, 0), c(0, -1, 0)),
       expected = c(0, -0.35, -0.35)),
  list(name = "indicator NaN counts as not infected",
       hh = hh(0, 5, c(1, 0, 0), c(NaN, 1, 0), c(0, -1, 0)),
       expected = c(0, -0.35, -0.35)),
  list(name = "an uninfected index case exerts no pressure",
       hh = hh(0, 5, c(0, -1, 0), c(0, -1, 0)),
       expected = c(0, -0.05)),
  list(name = "the index case's random effect multiplies its pressure (with_re 0)",
       hh = hh(0, 5, c(1, 0, log(2)), c(0, -1, 0)),
       expected = c(0, -(0.41 + 0.21 + 0.03))),
  list(name = "covariates: infectivity x3 for the index case, susceptibility x2",
       hh = hh(0, 4, c(1, 0, 0, 1, 0), c(1, 2, 0, 0, 1), c(0, -1, 0, 1, 1)),
       n_inf = 1, n_sus = 1,
       para = c(1, 0.01, 0.4, 1, log(3), log(2)),
       # Contact 2: hazards 0.31, 0.16; contact 3: 0.31, 0.16, 0.11, 0.06.
       expected = c(0, -2 * 0.31 + log(1 - exp(-2 * 0.16)), -2 * (0.31 + 0.16 + 0.11 + 0.06))),
  list(name = "a household of size 1",
       hh = hh(0, 5, c(1, 0, 0.3)),
       expected = 0)
)

test_that("two- and three-person households give the values worked out by hand", {
  for (case in hand_cases) {
    n_inf <- if (is.null(case$n_inf)) 0 else case$n_inf
    n_sus <- if (is.null(case$n_sus)) 0 else case$n_sus
    pmf <- if (is.null(case$pmf)) pmf2 else case$pmf
    para <- if (is.null(case$para)) para0 else case$para
    # Unused cells hold NaN: they must not be read.
    tab <- make_table(list(case$hh), n_inf = n_inf, n_sus = n_sus, block_width = 6,
                      fill = NaN)
    res <- loglik(tab, pmf, para, n_inf, n_sus, 0, 5, 6)
    expect_equal(res[[1]][1, ], case$expected, tolerance = 1e-12, label = case$name)
    expect_identical(res[[2]], matrix(0, 1, length(case$expected)), label = case$name)
    # The reference evaluation agrees with the hand values.
    ref <- reference_loglik(tab, pmf, para, n_inf, n_sus, 0, 5, 6)
    expect_equal(ref$member[1, ], case$expected, tolerance = 1e-12, label = case$name)
  }
})

test_that("every household of a table is scored as if alone", {
  # The two-member hand cases side by side, with members beyond each
  # household's size holding data that must be ignored.
  junk <- c(1, 1, 5)
  households <- lapply(hand_cases, function(case) {
    h <- case$hh
    if (is.null(case$n_inf) && is.null(case$pmf) && is.null(case$para)) {
      h$members <- c(h$members, rep(list(junk), 4 - length(h$members)))
      h
    }
  })
  keep <- !vapply(households, is.null, logical(1))
  tab <- make_table(households[keep])
  res <- ll_of(tab)
  expected <- t(vapply(hand_cases[keep], function(case) {
    c(case$expected, rep(0, 3 - length(case$expected)))
  }, numeric(3)))
  expect_equal(res[[1]], expected, tolerance = 1e-12)
  expect_identical(dim(res[[1]]), c(sum(keep), 3L))
})

test_that("random tables agree with the model evaluated directly", {
  layouts <- list(
    list(n_inf = 1, n_sus = 1, first_member_col = 5, block_width = 5, re_sd = 0.6),
    list(n_inf = 2, n_sus = 1, first_member_col = 7, block_width = 8, re_sd = 0),
    list(n_inf = 0, n_sus = 0, first_member_col = 5, block_width = 3, re_sd = 0.3)
  )
  paras <- list(c(0.6, 0.01, 0.3, 0.7, 0.4, -0.6),
                c(1, 0.02, 0.5, 0.3, 0.3, -0.2, 0.5),
                c(0.3, 0.005, 0.8, 1))
  for (i in seq_along(layouts)) {
    lay <- layouts[[i]]
    tab <- random_households(150, seed = 100 + i, n_inf = lay$n_inf, n_sus = lay$n_sus,
                             first_member_col = lay$first_member_col,
                             block_width = lay$block_width, re_sd = lay$re_sd)
    pmf <- serial_density(2, 3)
    res <- loglik(tab, pmf, paras[[i]], lay$n_inf, lay$n_sus, 1, lay$first_member_col,
                  lay$block_width)
    ref <- reference_loglik(tab, pmf, paras[[i]], lay$n_inf, lay$n_sus, 1,
                            lay$first_member_col, lay$block_width)
    expect_equal(res[[1]], ref$member, tolerance = 1e-12)
    expect_identical(res[[2]], ref$re)
  }
})

test_that("random-effect densities are scored for infected members only, when switched on", {
  tab <- make_table(list(
    hh(0, 6, c(1, 0, 0.4), c(1, 2, -1.2), c(0, -1, 0.8), c(2, 3, 0.5)),
    hh(0, 6, c(1, 0, -0.3)),
    hh(0, 6, c(0, -1, 0.1), c(1, 4, 2))
  ))
  para <- c(0.7, 0.01, 0.4, 0.5)
  off <- ll_of(tab, para = para, with_re = 0)
  on <- ll_of(tab, para = para, with_re = 1)
  expect_identical(off[[2]], matrix(0, 3, 4))
  expected <- matrix(0, 3, 4)
  expected[1, 1] <- dnorm(0.4, 0, 0.7, log = TRUE)
  expected[1, 2] <- dnorm(-1.2, 0, 0.7, log = TRUE)
  expected[2, 1] <- dnorm(-0.3, 0, 0.7, log = TRUE)
  expected[3, 2] <- dnorm(2, 0, 0.7, log = TRUE)
  expect_identical(on[[2]], expected)
  # The switch does not touch the infection terms; any non-zero value is on.
  expect_identical(on[[1]], off[[1]])
  expect_identical(ll_of(tab, para = para, with_re = 2), on)
  expect_identical(ll_of(tab, para = para, with_re = -1), on)
})

test_that("random-effect densities equal dnorm(b, 0, sd, log = TRUE) for any sd", {
  b <- c(0, 1.5, -2, 1e-3, 40, 1e200, -Inf, Inf, NaN)
  members <- lapply(seq_along(b), function(k) c(1, k - 1, b[k]))
  tab <- make_table(list(do.call(hh, c(list(0, 12), members))))
  for (sd in c(0.7, 1e-300, 1e300, 0, -1, -Inf, Inf, NaN, NA)) {
    expect_no_warning(res <- ll_of(tab, para = c(sd, 0.01, 0.4, 0), with_re = 1))
    expected <- suppressWarnings(dnorm(b, 0, sd, log = TRUE))
    expect_identical(res[[2]][1, ], expected, label = paste("sd", sd))
  }
})

test_that("results do not depend on the number of threads", {
  # Tables of 1000 and 6000 households: above the size from which the work is
  # spread over threads (smaller tables run on the calling thread); with the
  # tinythread backend only the larger one is.
  pmf <- serial_density(2.2, 4)
  para <- c(0.5, 0.01, 0.35, 0.6, 0.3, -0.4, 0.2)
  settings <- list(c(RCPP_PARALLEL_NUM_THREADS = "2"), c(RCPP_PARALLEL_NUM_THREADS = "3"),
                   c(RCPP_PARALLEL_NUM_THREADS = "2", RCPP_PARALLEL_GRAIN_SIZE = "500"),
                   c(RCPP_PARALLEL_NUM_THREADS = "2", RCPP_PARALLEL_BACKEND = "tinythread"))
  for (H in c(1000, 6000)) {
    tab <- random_households(H, seed = 7, n_inf = 1, n_sus = 2, re_sd = 0.5)
    one <- with_threads(1, loglik(tab, pmf, para, 1, 2, 1, 5, 6))
    expect_true(all(is.finite(one[[1]])))
    for (vars in settings) {
      expect_identical(with_envvars(vars, loglik(tab, pmf, para, 1, 2, 1, 5, 6)), one,
                       label = paste(H, "households,", paste(names(vars), vars, collapse = " ")))
    }
  }
})

test_that("the caller's table is left unchanged and extra parameters are ignored", {
  tab <- random_households(50, seed = 3, re_sd = 0.4)
  kept <- tab
  para <- c(0.5, 0.01, 0.35, 0.6, 0.3, -0.4)
  res <- loglik(tab, pmf2, para, 1, 1, 1, 5, 5)
  expect_identical(tab, kept)
  expect_identical(loglik(tab, pmf2, c(para, 99, NaN), 1, 1, 1, 5, 5), res)
  # Extra columns at the end of the table are not read either.
  expect_identical(loglik(cbind(tab, NaN), pmf2, para, 1, 1, 1, 5, 5), res)
})

test_that("a table just wide enough for its last member's covariates is accepted", {
  # Three members, block width 6 with 2 covariates: 5 + 2 * 6 + 5 = 22 columns.
  h <- hh(0, 5, c(1, 0, 0, 1, 0), c(1, 2, 0, 0, 1), c(0, -1, 0, 1, 1))
  wide <- make_table(list(h), n_inf = 1, n_sus = 1, block_width = 6)
  narrow <- wide[, 1:22, drop = FALSE]
  para <- c(1, 0.01, 0.4, 1, 0.5, -0.5)
  expect_identical(loglik(narrow, pmf2, para, 1, 1, 0, 5, 6),
                   loglik(wide, pmf2, para, 1, 1, 0, 5, 6))
  expect_error(loglik(wide[, 1:21, drop = FALSE], pmf2, para, 1, 1, 0, 5, 6),
               "household in row 1 of `table` has 3 members, which need at least 22 columns",
               fixed = TRUE)
})

test_that("tables with fewer than two columns fail when the sizes are taken", {
  expect_error(ll_of(matrix(0, 2, 1)),
               "Column index is out of bounds: [index=1; column extent=1].", fixed = TRUE)
  expect_error(ll_of(matrix(0, 2, 0)),
               "Column index is out of bounds: [index=1; column extent=0].", fixed = TRUE)
  expect_error(ll_of(matrix(0, 0, 1)),
               "Column index is out of bounds: [index=1; column extent=1].", fixed = TRUE)
})

test_that("a table without households is refused", {
  expect_error(ll_of(matrix(0, 0, 11)),
               "`table` has no rows: it must hold at least one household.", fixed = TRUE)
})

test_that("bad households are refused with the table's name and the row", {
  base <- make_table(list(hh(0, 10, c(1, 0, 0), c(1, 3, 0), c(0, -1, 0)),
                          hh(2, 12, c(1, 2, 0), c(0, -1, 0), c(1, 5, 0)),
                          hh(1, 9, c(1, 1, 0), c(1, 4, 0), c(0, -1, 0))))
  expect_silent(ll_of(base))
  # Each case changes row 3 (R counting) and gives the expected message.
  size_msg <- "household in row 3 of `table`: the household size (column 2) must be a finite number of at least 1, not %s."
  window_msg <- "household in row 3 of `table`: the follow-up start day (column 4) and end day (column 5) must be finite day numbers"
  cases <- list(
    list(c(3, 2), NaN, sprintf(size_msg, "NaN")),
    list(c(3, 2), NA, sprintf(size_msg, "NA")),
    list(c(3, 2), Inf, sprintf(size_msg, "Inf")),
    list(c(3, 2), -Inf, sprintf(size_msg, "-Inf")),
    list(c(3, 2), 0, sprintf(size_msg, "0")),
    list(c(3, 2), 0.5, sprintf(size_msg, "0.5")),
    list(c(3, 2), -2, sprintf(size_msg, "-2")),
    list(c(3, 2), 4, "household in row 3 of `table` has 4 members, which need at least 17 columns with first_member_col = 5 and block_width = 3, but `table` has 14 columns."),
    list(c(3, 4), NaN, window_msg),
    list(c(3, 4), NA, window_msg),
    list(c(3, 4), -Inf, window_msg),
    list(c(3, 5), Inf, window_msg),
    list(c(3, 5), NaN, window_msg),
    # Member 2 (the first contact, columns 9 and 10) infected before S = 1.
    list(c(3, 10), 0, "household in row 3 of `table`: member 2 was infected on day 0, before the follow-up start day 1."),
    list(c(3, 7), -1, "household in row 3 of `table`: member 1 was infected on day -1, before the follow-up start day 1."),
    list(c(3, 10), NaN, "household in row 3 of `table`: member 2 is infected (indicator 1) but its infection day is NaN"),
    list(c(3, 10), NA, "household in row 3 of `table`: member 2 is infected (indicator 1) but its infection day is NA"),
    list(c(3, 10), Inf, "household in row 3 of `table`: member 2 is infected (indicator 1) but its infection day is Inf"),
    list(c(3, 7), -Inf, "household in row 3 of `table`: member 1 is infected (indicator 1) but its infection day is -Inf")
  )
  for (case in cases) {
    tab <- base
    tab[case[[1]][1], case[[1]][2]] <- case[[2]]
    expect_error(ll_of(tab), case[[3]], fixed = TRUE)
  }
})

test_that("days of members not infected are not checked", {
  tab <- make_table(list(hh(5, 10, c(1, 5, 0), c(0, NaN, 0), c(2, -50, 0), c(0, 1, 0))))
  res <- ll_of(tab)
  expect_equal(res[[1]][1, ], c(0, rep(-(0.21 + 0.11 + 3 * 0.01), 3)), tolerance = 1e-12)
})

test_that("the first bad household is reported whatever the threads", {
  tab <- random_households(5000, seed = 11)
  para <- c(para0, 0, 0)
  days <- tab
  days[1700, 4] <- NaN
  days[4950, 4] <- NaN
  sizes <- tab
  sizes[4900, 2] <- 0
  sizes[4950, 2] <- NaN
  settings <- list(c(RCPP_PARALLEL_NUM_THREADS = "1"), c(RCPP_PARALLEL_NUM_THREADS = "2"),
                   c(RCPP_PARALLEL_NUM_THREADS = "2", RCPP_PARALLEL_BACKEND = "tinythread"))
  for (vars in settings) {
    expect_error(with_envvars(vars, loglik(days, pmf2, para, 1, 1, 0, 5, 5)),
                 "household in row 1700 of `table`: the follow-up start day", fixed = TRUE)
    expect_error(with_envvars(vars, loglik(sizes, pmf2, para, 1, 1, 0, 5, 5)),
                 "household in row 4900 of `table`: the household size", fixed = TRUE)
  }
})

test_that("layout arguments and the parameter vector's length are checked", {
  tab <- make_table(list(hh(0, 5, c(1, 0, 0, 0, 0), c(0, -1, 0, 0, 0))), n_inf = 1, n_sus = 1)
  para <- c(1, 0.01, 0.4, 0, 0, 0)
  cases <- list(
    list(list(n_inf = -1), "`n_inf` must be a whole number of at least 0, not -1."),
    list(list(n_inf = NA), "`n_inf` must be a whole number of at least 0, not NA."),
    list(list(n_inf = NaN), "`n_inf` must be a whole number of at least 0, not NA."),
    list(list(n_sus = -2), "`n_sus` must be a whole number of at least 0, not -2."),
    list(list(n_sus = NA), "`n_sus` must be a whole number of at least 0, not NA."),
    list(list(first_member_col = 4),
         "`first_member_col` must be at least 5 (the fixed columns come first), not 4."),
    list(list(first_member_col = -5),
         "`first_member_col` must be at least 5 (the fixed columns come first), not -5."),
    list(list(first_member_col = NA),
         "`first_member_col` must be at least 5 (the fixed columns come first), not NA."),
    list(list(block_width = 4), "`block_width` must be at least 3 + n_inf + n_sus = 5, not 4."),
    list(list(block_width = NA), "`block_width` must be at least 3 + n_inf + n_sus = 5, not NA."),
    list(list(n_inf = 0, n_sus = 0, block_width = 2),
         "`block_width` must be at least 3 + n_inf + n_sus = 3, not 2."),
    list(list(para = para[1:5]), "`para` must have at least 4 + n_inf + n_sus = 6 elements, not 5."),
    list(list(n_inf = 0, n_sus = 0, para = para[1:3]),
         "`para` must have at least 4 + n_inf + n_sus = 4 elements, not 3."),
    list(list(n_inf = 0, n_sus = 0, para = numeric(0)),
         "`para` must have at least 4 + n_inf + n_sus = 4 elements, not 0."),
    # The count needed is beyond R's integer range and is reported as it is.
    list(list(n_inf = .Machine$integer.max - 3, n_sus = 0, block_width = .Machine$integer.max),
         "`para` must have at least 4 + n_inf + n_sus = 2147483648 elements, not 6.")
  )
  for (case in cases) {
    args <- modifyList(list(tab = tab, para = para, n_inf = 1, n_sus = 1, block_width = 5),
                       case[[1]])
    expect_error(do.call(ll_of, args), case[[2]], fixed = TRUE)
  }
})

test_that("the infection term stays finite for hazards too small for 1 - exp(-h)", {
  # A contact infected on day t with daily hazard h * exp(zeta) = x on day t
  # (and on each earlier day at risk) contributes -x per earlier day and
  # log(1 - exp(-x)) for day t. Below about x = 1e-16, exp(-x) rounds to 1
  # and that log is -Inf; there the term is log(-expm1(-x)), about log(x).
  # The index case is not infected, so the hazard is the community's alone.
  one <- function(community, day, sus = 0, coef = 0) {
    tab <- make_table(list(hh(0, 5, c(0, -1, 0, 0), c(1, day, 0, sus))), n_sus = 1)
    ll_of(tab, para = c(1, community, 0.4, 0, coef), n_sus = 1)[[1]][1, 2]
  }
  tiny <- function(x) log(-expm1(-x))
  cases <- list(
    list(1e-17, 1, 0, 0, tiny(1e-17)),
    list(1e-18, 1, 0, 0, tiny(1e-18)),
    list(1e-300, 1, 0, 0, tiny(1e-300)),
    list(1e-17, 3, 0, 0, (0 - 1e-17) - 1e-17 + tiny(1e-17)),
    list(1e-17, 1, 1, -2, tiny(exp(-2) * 1e-17)),
    # Values the plain formula gives finite are kept exactly, even where
    # they are coarse (x = 1.35e-16 gives log(1.11e-16)).
    list(0.01, 1, 0, 0, log(1 - exp(-0.01))),
    list(1e-15, 2, 0, 0, (0 - 1e-15) + log(1 - exp(-1e-15))),
    list(1e-15, 1, 1, -2, log(1 - exp(-(exp(-2) * 1e-15)))),
    # A zero hazard still makes an infection impossible.
    list(0, 1, 0, 0, -Inf)
  )
  for (case in cases) {
    got <- one(case[[1]], case[[2]], case[[3]], case[[4]])
    expect_identical(got, case[[5]], info = paste(unlist(case[1:4]), collapse = ", "))
  }
  expect_equal(one(1e-17, 1), -39.1439465808987, tolerance = 1e-12)
})
