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

# The simulation written out in R for the layout of one infectivity and one
# susceptibility covariate (para: re_sd, community, household, size_exponent
# and their two coefficients): households in row order, each drawing its
# random effects (the last member first), then day by day one uniform per
# contact not yet infected (the last contact first), which infects it when
# below 1 - exp(-exp(zeta) hazard); a member infected on day d transmits from
# day d + 1.
reference_simulation <- function(tab, pmf, para, with_re) {
  col <- function(k) 5 + 5 * k + 1
  for (r in seq_len(nrow(tab))) {
    m <- tab[r, 2]
    last <- m - 1
    for (i in seq_len(last)) tab[r, col(i) + 0:1] <- c(0, -1)
    for (k in last:0) tab[r, col(k) + 2] <- if (with_re == 1) stats::rnorm(1, 0, para[1]) else 0
    if (last < 1) next
    k_all <- 0:last
    x <- tab[r, col(k_all)]
    t <- tab[r, col(k_all) + 1]
    eta <- para[5] * tab[r, col(k_all) + 3]
    zeta <- para[6] * tab[r, col(k_all) + 4]
    b <- tab[r, col(k_all) + 2]
    for (d in tab[r, 4] + seq_len(tab[r, 5] - tab[r, 4])) {
      hazard <- para[2]
      for (k in last:0) {
        w <- d - t[k + 1]
        if (x[k + 1] == 1 && w >= 1 && w <= length(pmf)) {
          hazard <- hazard + para[3] * exp(eta[k + 1]) * pmf[w] * exp(b[k + 1]) / (m - 1)^para[4]
        }
      }
      for (i in last:1) {
        if (x[i + 1] != 0) next
        u <- stats::runif(1)
        if (isTRUE(1 - exp(-(exp(zeta[i + 1]) * hazard)) > u)) {
          x[i + 1] <- 1
          t[i + 1] <- d
        }
      }
    }
    tab[r, col(1:last)] <- x[-1]
    tab[r, col(1:last) + 1] <- t[-1]
  }
  tab
}

test_that("each draw infects as the model's arithmetic says, for ordinary and extreme hazards", {
  lay <- au_layout(n_inf = 1, n_sus = 1, with_re = 1)
  tab <- random_households(150, seed = 78, n_inf = 1, n_sus = 1, max_size = 5,
                           window = c(1, 12), max_start = 3)
  pmf <- c(0.4, 0, 0.35, 0.25)
  # Certain, infinite (infinity times a zero lag gives NaN), negligible, none,
  # negative and NaN hazards run their course.
  paras <- list(c(0.7, 0.02, 0.9, 0.5, 0.8, -0.6), c(0.7, 0.02, 1e6, 0.5, 0.8, -0.6),
                c(0, 0, Inf, 0, 0, 0), c(0.3, 1e-300, 1e-290, 2, 1, 1), c(0, 0, 0, 0, 0, 0),
                c(0, -0.1, 0.5, 0, 0, 0), c(0.5, NaN, 0.5, 0.5, 0, 0), c(0, 3, 0.1, 0, 0, 5))
  for (para in paras) {
    for (with_re in c(1, 0)) {
      lay$with_re <- with_re
      info <- paste(c(para, with_re), collapse = " ")
      set.seed(79)
      want <- reference_simulation(tab, pmf, para, with_re)
      after <- rng_state()
      set.seed(79)
      expect_identical(sim_households(tab, pmf, para, lay), want, info = info)
      expect_identical(rng_state(), after, info = info)
    }
  }
})

test_that("the predictive check's summaries of a simulation are those of its table, from the same draws", {
  ns <- asNamespace("domisim")
  lay <- au_layout(n_inf = 1, n_sus = 1)
  tab <- random_households(2000, seed = 81, n_inf = 1, n_sus = 1, max_size = 7,
                           window = c(3, 25), max_start = 6)
  members <- sum(tab[, 2])
  calendar <- list(community = list(daily = seq(0.002, 0.05, length = 30), origin = 2),
                   expo = list(x = matrix(rep(0:1, length = members)), coef = 0.8),
                   not_at_risk = rep(0:2, length = nrow(tab)))
  setups <- list(constant = list(para = c(0.8, 0.01, 0.6, 0.5, 0.4, -0.3)),
                 calendar = c(list(para = c(0.8, 0.01, 0.6, 0.5, 0.4, -0.3)), calendar),
                 none = list(para = c(0.8, 0, 0, 0, 0, 0)))
  # Not every size is kept; lags of 1 day fall before the first class and
  # days outside 5 to 24 outside every period.
  spec <- list(sizes = c(2L, 4L, 5L, 7L), lag_from = c(2, 3, 5, 9, 14), period_from = c(5, 9, 16),
               period_to = 24)
  periods <- data.frame(from = spec$period_from, to = c(spec$period_from[-1] - 1, spec$period_to))
  for (with_re in 0:1) {
    for (nm in names(setups)) {
      s <- setups[[nm]]
      info <- paste(nm, with_re)
      args <- list(tab, lay, serial_density(2, 3), s$para, with_re, s$community, s$expo,
                   s$not_at_risk)
      set.seed(82)
      full <- do.call(ns$simulate_table, args)
      after <- rng_state()
      set.seed(82)
      got <- do.call(ns$simulate_summary, c(args, spec))
      expect_identical(rng_state(), after, info = info)
      cc <- ns$contact_counts(full, lay)
      cells <- unlist(lapply(spec$sizes, function(m) {
        tabulate(cc$infected[cc$size == m] + 1, nbins = m)
      }))
      expect_identical(got$cells, cells, info = info)
      expect_identical(got$households, vapply(spec$sizes, function(m) sum(cc$size == m),
                                              integer(1)), info = info)
      expect_identical(got$mean_secondary, mean(cc$infected[cc$size >= 2]), info = info)
      lags <- ns$secondary_lags(full, lay)
      expect_identical(got$n_lags, as.double(length(lags)), info = info)
      expect_identical(got$lag_counts, tabulate(findInterval(lags, spec$lag_from),
                                                nbins = length(spec$lag_from)), info = info)
      expect_identical(got$mean_lag, mean(lags), info = info)
      expect_identical(got$period_counts, ns$period_counts(full, lay, periods), info = info)
      if (nm == "none") expect_identical(got$n_lags, 0)
      if (nm != "none") expect_gt(sum(got$lag_counts), 100)
    }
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
  summary_spec <- function(...) {
    utils::modifyList(list(sizes = 2:3, lag_from = 1, period_from = 1, period_to = 5), list(...))
  }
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
    list(list(not_at_risk = c(NA, 1L)), "`not_at_risk` must hold whole numbers from 0 to 100000 (household 1)."),
    list(list(summary = summary_spec(sizes = 2)), "`summary$sizes` must be an integer vector."),
    list(list(summary = summary_spec(sizes = c(3L, 3L))), "`summary$sizes` must not repeat a size."),
    list(list(summary = summary_spec(sizes = 0L)), "`summary$sizes` must hold household sizes from 1"),
    list(list(summary = summary_spec(lag_from = c(2, 1))),
         "`summary$lag_from` must hold increasing finite days."),
    list(list(summary = summary_spec(period_from = NA_real_)),
         "`summary$period_from` must hold increasing finite days."),
    list(list(summary = summary_spec(period_to = NULL)), "lacks the element `period_to`."),
    list(list(summary = summary_spec(), first_contact = c(1L, 0L)),
         "`summary` needs households whose first contact is member 1.")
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
