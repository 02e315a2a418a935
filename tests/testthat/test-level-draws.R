# The blocked sampler's draws of missing categorical levels: the draw of a
# member not infected reads its own term only (a cost that does not grow
# with the household), and must pick the very level that the full
# evaluation of the household at each level picks from the same uniform.

# `sweeps` household sweeps of `data` under `para` (re_sd, community,
# household, size exponent, infectivity, susceptibility coefficients), by
# both ways on the same draws (see blocked_level_check() in
# src/test_hooks.cpp).
# With `shares` (starting shares per level) and `prior` (their Dirichlet
# parameters), the levels weigh by shares drawn once a sweep.
level_check <- function(data, para, sweeps, pmf = serial_density(2, 2), shares = NULL,
                        prior = NULL) {
  lay <- domisim:::layout_of(data)
  .Call(`_domisim_test_level_draws`,
        c(list(table = domisim:::prepare_table(data), serial_pmf = as.double(pmf),
             para = as.double(para), n_inf = lay$n_inf, n_sus = lay$n_sus, with_re = 0L,
             first_member_col = lay$first_member_col, block_width = lay$block_width,
             covariate_map = domisim:::covariate_map(data$cov_group, data$cov_levels,
                                                     data$cov_var),
             sweeps = as.integer(sweeps)),
          if (!is.null(shares)) list(level_shares = shares),
          if (!is.null(prior)) list(level_prior = prior)),
        PACKAGE = "domisim")
}

# H households of 3 listed people (index case, an infected contact whose day
# and status may be unknown, an uninfected contact) and `extra` members added
# by `size =`; a three-level status in both formulas.
level_households <- function(H, extra, seed) {
  with_local_seed(seed, {
    one <- function(h) {
      data.frame(hh = h, member = 0:2, infected = c(1, 1, 0),
                 day = c(0, if (stats::runif(1) < 0.5) NA else 4, NA), start = -1, end = 20,
                 size = 3 + extra,
                 vacc = factor(c("no", sample(c("no", "one", "two", NA), 2, replace = TRUE)),
                               levels = c("no", "one", "two")))
    }
    people <- do.call(rbind, lapply(seq_len(H), one))
    people$vacc[2] <- "one"
    people$vacc[3] <- "two"
    suppressMessages(household_data(people, household = hh, member = member,
                                    infected = infected, day = day, start = start, end = end,
                                    infectivity = ~ vacc, susceptibility = ~ vacc, size = size))
  })
}

test_that("a level drawn from the member's own term is the full evaluation's draw", {
  cases <- list(
    list(H = 30, extra = 4, para = c(1, 0.01, 0.6, 0, 0.3, -0.5, -1.5, -2), sweeps = 40),
    list(H = 6, extra = 300, para = c(1, 0.002, 0.9, 0.5, 0, 0, -3, 1), sweeps = 10),
    list(H = 3, extra = 900, para = c(1, 0.05, 2, 1, 0.5, 0.5, -0.2, 0.1), sweeps = 5),
    list(H = 20, extra = 40, para = c(1, 0.01, 0.6, 0, 0.3, -0.5, -1.5, -2), sweeps = 30,
         shares = c(0.2, 0.3, 0.5), prior = c(0.5, 1, 2))
  )
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    hd <- level_households(cs$H, cs$extra, seed = i)
    set.seed(10 + i)
    res <- level_check(hd, cs$para, cs$sweeps, shares = cs$shares, prior = cs$prior)
    expect_identical(res$differ, integer(cs$sweeps), info = paste("case", i))
    expect_identical(res$fast, res$full, info = paste("case", i))
    # The draws move the added members' levels: every level is held by some.
    expect_true(all(rowSums(res$fast) > 0) && any(colSums(res$fast) == 0),
                info = paste("case", i))
  }
})
