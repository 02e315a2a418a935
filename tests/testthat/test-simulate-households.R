# The simulator of the whole model, simulate_households() (routine
# `_domisim_simulate`, reached through simulate_table()): the community
# hazard by calendar day, exposure covariates and members never at risk, on
# sim_data()'s household kernel.

# The routine on a named argument list (see simulate_table() for the
# elements), with the layout of `lay` (au_layout()).
sim_households <- function(tab, pmf, para, lay, ...) {
  .Call(`_domisim_simulate`, sim_arguments(tab, pmf, para, lay, list(...)), PACKAGE = "domisim")
}
# Its argument list, with the elements of `more` added or replaced.
sim_arguments <- function(tab, pmf, para, lay, more = list()) {
  args <- list(table = tab, serial_pmf = as.double(pmf), para = as.double(para),
               n_inf = as.integer(lay$n_inf), n_sus = as.integer(lay$n_sus),
               with_re = as.integer(lay$with_re),
               first_member_col = as.integer(lay$first_member_col),
               block_width = as.integer(lay$block_width))
  args[names(more)] <- more
  args
}

test_that("without a calendar, exposure or members not at risk it is sim_data(), draw for draw", {
  lay <- au_layout(n_inf = 1, n_sus = 1, with_re = 1)
  tab <- random_households(300, seed = 71, n_inf = 1, n_sus = 1, max_size = 5,
                           window = c(1, 12), max_start = 3)
  para <- c(0.7, 0.02, 0.9, 0.5, 0.8, -0.6)
  pmf <- serial_density(2, 3)
  members <- sum(tab[, 2])
  for (with_re in c(1, 0)) {
    lay$with_re <- with_re
    set.seed(72)
    want <- sim_data(tab, pmf, para, 1L, 1L, as.integer(with_re), 5L, 5L)[[1]]
    after <- rng_state()
    # The optional parts at their neutral values: the constant hazard by
    # day, exposure coefficients 0 and no member not at risk.
    forms <- list(list(), list(community = rep(para[2], 20), origin = -3),
                  list(exposure = matrix(c(rep(1, members), seq_len(members)), members),
                       exposure_coef = c(0, 0)),
                  list(not_at_risk = integer(nrow(tab))))
    for (f in forms) {
      set.seed(72)
      got <- do.call(sim_households, c(list(tab, pmf, para, lay), f))
      expect_identical(got, want, info = names(f)[1])
      expect_identical(rng_state(), after, info = names(f)[1])
    }
  }
  # Days before and after the calendar's take the nearest day's hazard.
  lay$with_re <- 0
  run <- function(...) with_local_seed(73, sim_households(tab, pmf, para, lay, ...))
  short <- run(community = c(0.01, 0.2), origin = 5)
  long <- run(community = rep(c(0.01, 0.2), c(6, 40)), origin = 0)
  expect_identical(short, long)
  expect_false(identical(short, run()))
})

# Two kinds of household, each an index case (infectivity covariate 1) and
# two contacts (contact 1 exposed, contact 2 of susceptibility covariate 1
# and infectivity covariate 1), with two members never at risk: kind A
# follows days 1 to 4, kind B (index case infected on day 2) days 3 to 5 of
# a calendar of days 1 to 5.
exact_setting <- function() {
  list(pmf = c(0.5, 0.3, 0.2), para = c(0, 0.1, 0.8, 0.7, 0.4, -0.5),
       daily = c(0.05, 0.3, 0.02, 0.15, 0.1), origin = 1, not_at_risk = 2L,
       exposure = c(0, 1, 0), beta = 1.2,
       kinds = list(A = c(S = 0, E = 4), B = c(S = 2, E = 5)),
       inf_cov = c(1, 0, 1), sus_cov = c(0, 0, 1))
}

# The household table of kind `kind` with contact days `days` (NA: not
# infected), n rows.
exact_table <- function(set, kind, days = c(NA, NA), n = 1) {
  w <- set$kinds[[kind]]
  member <- function(k) {
    x <- if (k == 0) 1 else as.numeric(!is.na(days[k]))
    t <- if (k == 0) w[["S"]] else if (is.na(days[k])) -1 else days[k]
    c(x, t, 0, set$inf_cov[k + 1], set$sus_cov[k + 1])
  }
  make_table(rep(list(hh(w[["S"]], w[["E"]], member(0), member(1), member(2))), n),
             n_inf = 1, n_sus = 1)
}

# The probability of contact days `days` (NA: not infected) in a household
# of kind `kind`, from the model written out: on day d a contact not yet
# infected has the hazard exp(beta x) c(d) + the sum over its infected
# housemates k of household exp(eta_k) pmf[d - t_k] / (m - 1)^size_exponent,
# with m the 3 members plus the 2 not at risk; it is infected that day with
# probability 1 - exp(-exp(zeta) hazard).
exact_probability <- function(set, kind, days) {
  p <- set$para
  w <- set$kinds[[kind]]
  t <- c(w[["S"]], days)
  m <- 3 + set$not_at_risk
  prob <- 1
  for (i in 2:3) {
    hazard <- function(d) {
      total <- exp(set$beta * set$exposure[i]) * set$daily[d - set$origin + 1]
      for (k in setdiff(which(!is.na(t)), i)) {
        lag <- d - t[k]
        if (lag >= 1 && lag <= length(set$pmf)) {
          total <- total + p[3] * exp(p[5] * set$inf_cov[k]) * set$pmf[lag] / (m - 1)^p[4]
        }
      }
      total * exp(p[6] * set$sus_cov[i])
    }
    last <- if (is.na(t[i])) w[["E"]] else t[i] - 1
    for (d in seq_len(last - w[["S"]]) + w[["S"]]) prob <- prob * exp(-hazard(d))
    if (!is.na(t[i])) prob <- prob * (1 - exp(-hazard(t[i])))
  }
  prob
}

test_that("a small household's outcomes follow their exact probabilities with calendar, exposure and members not at risk", {
  set <- exact_setting()
  lay <- au_layout(n_inf = 1, n_sus = 1)
  n <- 15000
  tab <- rbind(exact_table(set, "A", n = n), exact_table(set, "B", n = n))
  tab <- tab[order(rep(1:n, 2)), ]  # the kinds alternate
  expo <- matrix(rep(set$exposure, 2 * n), ncol = 1)
  set.seed(74)
  sim <- sim_households(tab, set$pmf, set$para, lay, community = set$daily,
                        origin = set$origin, exposure = expo, exposure_coef = set$beta,
                        not_at_risk = rep(set$not_at_risk, 2 * n))
  for (kind in c("A", "B")) {
    w <- set$kinds[[kind]]
    rows <- which(sim[, 4] == w[["S"]])
    outcomes <- expand.grid(d1 = c(NA, (w[["S"]] + 1):w[["E"]]),
                            d2 = c(NA, (w[["S"]] + 1):w[["E"]]))
    exact <- apply(outcomes, 1, function(o) exact_probability(set, kind, o))
    expect_equal(sum(exact), 1, tolerance = 1e-12)
    # The model's own likelihood (the blocked sampler's evaluation) gives
    # the same probabilities.
    tabs <- do.call(rbind, lapply(seq_len(nrow(outcomes)), function(j) {
      exact_table(set, kind, unlist(outcomes[j, ]))
    }))
    ll <- .Call(`_domisim_blocked_loglik`, list(
      table = tabs, serial_pmf = set$pmf, para = c(set$para, set$beta), n_inf = 1L, n_sus = 1L,
      with_re = 0L, first_member_col = 5L, block_width = 5L,
      not_at_risk = rep(set$not_at_risk, nrow(tabs)),
      calendar = list(form = 2L, n_exp = 1L, origin = set$origin, days = 5L,
                      period = integer(0), n_periods = 1L, rw_prior_sd = 1,
                      level = set$daily / set$para[2],
                      exposure = matrix(rep(set$exposure, nrow(tabs)), ncol = 1))),
      PACKAGE = "domisim")[, 1]
    expect_equal(exp(ll), exact, tolerance = 1e-10)
    # Simulated frequencies of the outcomes against the exact probabilities.
    key <- function(x, t) ifelse(x == 1, t, NA)
    d1 <- key(sim[rows, au_col(lay, 1, 0)], sim[rows, au_col(lay, 1, 1)])
    d2 <- key(sim[rows, au_col(lay, 2, 0)], sim[rows, au_col(lay, 2, 1)])
    cell <- match(paste(d1, d2), paste(outcomes$d1, outcomes$d2))
    expect_false(anyNA(cell))
    observed <- tabulate(cell, nbins = nrow(outcomes))
    expected <- exact * length(rows)
    expect_gt(min(expected), 10)
    stat <- sum((observed - expected)^2 / expected)
    expect_gt(stats::pchisq(stat, nrow(outcomes) - 1, lower.tail = FALSE), 0.001)
  }
})

test_that("the simulation does not depend on the number of threads", {
  set <- exact_setting()
  lay <- au_layout(n_inf = 1, n_sus = 1, with_re = 1)
  tab <- random_households(3000, seed = 75, n_inf = 1, n_sus = 1, max_size = 4,
                           window = c(2, 10), max_start = 5)
  members <- sum(tab[, 2])
  run <- function(threads) {
    with_threads(threads, with_local_seed(76, {
      list(sim_households(tab, set$pmf, set$para, lay, community = seq(0.01, 0.2, length = 15),
                          origin = 1, exposure = matrix(rep(c(0, 1), length = members)),
                          exposure_coef = 0.5, not_at_risk = rep(0:2, length = nrow(tab))),
           rng_state())
    }))
  }
  expect_identical(run(2), run(1))
})

test_that("bad arguments are refused, naming the argument, before any draw", {
  lay <- au_layout()
  tab <- make_table(list(hh(0, 5, c(1, 0, 0), c(0, -1, 0), c(0, -1, 0)),
                         hh(0, 5, c(1, 0, 0), c(0, -1, 0))))
  para <- c(0, 0.1, 0.5, 0)
  pmf <- c(0.5, 0.5)
  one <- matrix(1, 5, 1)
  half <- tab
  half[2, 2] <- 2.5
  cases <- list(
    list(list(table = as.data.frame(tab)), "`table` must be a double matrix."),
    list(list(table = half), "row 2 of `table`: the household size (column 2) must be a whole"),
    list(list(para = para[1:3]), "`para` must have at least 4 + n_inf + n_sus = 4 elements"),
    list(list(serial_pmf = c(0.5, -0.1)), "`serial_pmf` must hold finite non-negative"),
    list(list(with_re = 2L), "`with_re` must be a whole number from 0 to 1."),
    list(list(community = c(0.1, NA), origin = 1), "`community` must hold finite daily hazards"),
    list(list(community = c(0.1, -1), origin = 1), "`community` must hold finite daily hazards"),
    list(list(community = double(0), origin = 1), "`community` must hold at least one"),
    list(list(community = 1L, origin = 1), "`community` must be a double vector."),
    list(list(community = 0.1), "`args` lacks the element `origin`."),
    list(list(community = 0.1, origin = 1.5), "`origin` must be a whole number of days"),
    list(list(community = 0.1, origin = c(1, 2)), "`origin` must be a double vector of length 1"),
    list(list(exposure = one), "`args` lacks the element `exposure_coef`."),
    list(list(exposure = one[-1, , drop = FALSE], exposure_coef = 1),
         "`exposure` must have one row per member (5) and one column per element of `exposure_coef` (1), not 4 x 1."),
    list(list(exposure = one, exposure_coef = c(1, 2)), "one column per element"),
    list(list(exposure = c(one), exposure_coef = 1), "`exposure` must be a double matrix."),
    list(list(exposure = one * NaN, exposure_coef = 1), "`exposure` must hold finite values."),
    list(list(exposure = one, exposure_coef = NA_real_), "`exposure_coef` must hold finite"),
    list(list(not_at_risk = 1L), "`not_at_risk` must be an integer vector of length 2."),
    list(list(not_at_risk = c(0, 1)), "`not_at_risk` must be an integer vector of length 2."),
    list(list(not_at_risk = c(0L, -1L)), "`not_at_risk` must hold whole numbers from 0 to 100000 (household 2)."),
    list(list(not_at_risk = c(NA, 1L)), "`not_at_risk` must hold whole numbers from 0 to 100000 (household 1).")
  )
  set.seed(77)
  before <- rng_state()
  for (cs in cases) {
    args <- sim_arguments(tab, pmf, para, lay, cs[[1]])
    expect_error(.Call(`_domisim_simulate`, args, PACKAGE = "domisim"), cs[[2]], fixed = TRUE,
                 info = cs[[2]])
    expect_identical(rng_state(), before)
  }
})
