# The sampler, mcmc_sample(): setup and completion of missing data, the
# parameter updates, the trace, the saving of random effects, the progress
# lines, the re-scaling of the proposal sds, threads, refusals and interrupts.

pmf <- serial_density(2, 4)
# Random-effect sd, community hazard, household rate, size exponent, one
# infectivity and one susceptibility coefficient.
para6 <- c(0.5, 0.01, 0.3, 0.5, 0.2, -0.2)

# 25 households of 1 to 4 with unobserved days and missing covariates, and
# 15 households with everything observed (random effects stored).
miss_tab <- random_households(25, seed = 11, max_size = 4, re_sd = 0.3, p_infected = 0.4,
                              p_day_missing = 0.3, p_cov_missing = 0.1)
full_tab <- random_households(15, seed = 12, max_size = 4, re_sd = 0.3, p_infected = 0.4)
M_miss <- trunc(max(miss_tab[, 2]))

test_that("the fixtures hold what the tests rely on", {
  expect_gt(sum(miss_tab == -99), 3)
  unobserved <- vapply(1:3, function(k) {
    sum(miss_tab[, member_col(k, 0, 5, 5)] == 1 & miss_tab[, member_col(k, 1, 5, 5)] == -1)
  }, numeric(1))
  expect_gt(sum(unobserved), 3)
  expect_false(any(full_tab == -99))
  expect_gt(infected_contacts(full_tab, 5, 5), 3)
  expect_identical(M_miss, 4)
})

test_that("n_iter 1 runs no iteration and returns the initial state", {
  set.seed(301)
  before <- rng_state()
  expect_silent(raw <- mcmc_sample(miss_tab, pmf, 1L, 0L, 1L, para6, rep(1, 6), rep(0.1, 6),
                                   1L, 1L, 1L, 5L, 5L, c(0L, 1L), c(2L, 2L), 0L))
  after <- rng_state()
  expect_type(raw, "list")
  expect_identical(names(raw), rep("", 6))
  res <- stats::setNames(raw, c("chain", "trace", "re", "acc", "aug", "final"))
  expect_identical(res$chain, matrix(para6, 1))
  expect_identical(dim(res$trace), c(1L, 3L))
  expect_identical(res$re, matrix(0, 1, nrow(miss_tab)))
  expect_identical(res$acc, rep(0, 6))
  expect_identical(res$aug, matrix(0, 1, M_miss))
  # The final table is the completed table, and completion made the only draws.
  set_rng(before)
  expected <- reference_completion(miss_tab, 1, 1, cov_group = 0:1, cov_levels = c(2L, 2L))
  expect_identical(res$final, expected)
  expect_identical(after, rng_state())
  expect_false(any(res$final == -99))
})

test_that("row 1 of the trace is the likelihood of the completed table at init_para", {
  for (est in 0:1) {
    para <- if (est) c(para6, 1.8, 3.5) else para6
    set.seed(303)
    res <- run_mcmc(miss_tab, para, with_re = 1L, est_serial = est,
                    serial_pmf = c(0.7, 0.2))
    used <- if (est) serial_density(1.8, 3.5) else c(0.7, 0.2)
    ll <- loglik(res$final, used, para, 1, 1, 1, 5, 5)
    expect_identical(res$trace[1, 1], res$trace[1, 2] + res$trace[1, 3])
    expect_identical(res$trace[1, 2:3], c(dsum(ll[[1]]), dsum(ll[[2]])))
    ref <- reference_loglik(res$final, used, para, 1, 1, 1)
    expect_equal(res$trace[1, 2:3], c(sum(ref$member), sum(ref$re)), tolerance = 1e-12)
    expect_lt(res$trace[1, 3], 0)
  }
})

test_that("row i + 1 of the trace scores row i + 1 of the chain on the previous sweep's table", {
  set.seed(304)
  start <- rng_state()
  res <- run_mcmc(miss_tab, para6, n_iter = 6L, with_re = 1L, sigma = rep(0.05, 6))
  for (i in 1:5) {
    # The run of i rows ends with the table left by the sweep of iteration i - 1.
    set_rng(start)
    before <- run_mcmc(miss_tab, para6, n_iter = i, with_re = 1L, sigma = rep(0.05, 6))
    expect_identical(before$chain, res$chain[seq_len(i), , drop = FALSE])
    ll <- loglik(before$final, pmf, res$chain[i + 1, ], 1, 1, 1, 5, 5)
    expect_identical(res$trace[i + 1, 2:3], c(dsum(ll[[1]]), dsum(ll[[2]])), info = i)
    expect_equal(res$trace[i + 1, 1], res$trace[i + 1, 2] + res$trace[i + 1, 3],
                 tolerance = 1e-12, info = i)
  }
})

test_that("the parameter updates follow the Metropolis rule draw for draw", {
  # Tables with nothing to impute and random effects not proposed: the
  # augmentation only draws one acceptance uniform per infected contact.
  cases <- list(
    list(name = "community steps that often leave the prior, size exponent fixed",
         init = c(0.6, 0.004, 0.3, 0.5, 0.2, -0.2), move = c(1, 1, 1, 0, 1, 1),
         sigma = c(0.1, 0.01, 0.1, 0.1, 0.3, 0.3), with_re = 2L, est = 0L),
    list(name = "random-effect sd with steps of NaN: every proposal rejected",
         init = c(0.6, 0.004, 0.3, 0.5, 0.2, -0.2), move = c(1, 0, 1, 1, 0, 0),
         sigma = c(NaN, 0.01, 0.1, 0.4, 0.3, 0.3), with_re = 2L, est = 0L),
    list(name = "serial interval estimated",
         init = c(0.6, 0.004, 0.3, 0.5, 0.2, -0.2, 2, 4), move = c(0, 1, 1, 1, 0, 1, 1, 1),
         sigma = c(0.1, 0.002, 0.1, 0.2, 0.3, 0.3, 3, 2), with_re = 0L, est = 1L)
  )
  for (case in cases) {
    set.seed(305)
    before <- rng_state()
    res <- run_mcmc(full_tab, case$init, n_iter = 60L, move = case$move, sigma = case$sigma,
                    with_re = case$with_re, est_serial = case$est)
    after <- rng_state()
    set_rng(before)
    ref <- reference_chain(full_tab, pmf, 60, case$init, case$move, case$sigma, 1, 1,
                           case$with_re, est_serial = case$est)
    expect_identical(res$chain, ref$chain, info = case$name)
    expect_identical(res$trace, ref$trace, info = case$name)
    expect_identical(res$acc, ref$acc, info = case$name)
    expect_identical(after, rng_state(), info = case$name)
    expect_gt(ref$prior_rejections, 0)
    # Parameters with move 0 keep their value and their rate stays 0.
    fixed <- which(case$move == 0)
    expect_identical(res$chain[, fixed, drop = FALSE],
                     matrix(case$init[fixed], 60, length(fixed), byrow = TRUE), info = case$name)
    expect_identical(res$acc[fixed], rep(0, length(fixed)), info = case$name)
    # Nothing changes in the table; every processed household accepts.
    expect_identical(res$final, full_tab, info = case$name)
    expect_identical(res$re, matrix(0, 60, nrow(full_tab)), info = case$name)
    expect_identical(res$aug[1, ], rep(0, 4))
    # Member position 0 is never processed (rate NaN); the others accept all.
    for (k in 0:3) {
      has <- any(k >= 1 & full_tab[, 2] > k & full_tab[, member_col(k, 0, 5, 5)] == 1)
      expected <- if (has) rep(1, 59) else rep(NaN, 59)
      expect_identical(res$aug[-1, k + 1], expected, info = paste(case$name, k))
    }
  }
})

test_that("parameters with move 0 draw nothing", {
  set.seed(306)
  before <- rng_state()
  res <- run_mcmc(full_tab, para6, n_iter = 30L, move = rep(0, 6), with_re = 2L)
  after <- rng_state()
  set_rng(before)
  stats::runif(29 * infected_contacts(full_tab, 5, 5))
  expect_identical(after, rng_state())
  expect_identical(res$chain, matrix(para6, 30, 6, byrow = TRUE))
  expect_identical(res$acc, rep(0, 6))
  expect_identical(res$trace[, 2:3], res$trace[rep(1, 30), 2:3])
})

test_that("a step of sd 0 repeats the current state and is always accepted", {
  # The log posterior of an unchanged proposal equals the current one exactly,
  # also after sweeps that change the table.
  set.seed(307)
  res <- run_mcmc(miss_tab, para6, n_iter = 40L, move = c(0, 1, 1, 0, 1, 0),
                  sigma = c(0.1, 0, 0.05, 0.1, 0, 0.1), with_re = 1L)
  expect_identical(res$acc[c(2, 5)], c(1, 1))
  expect_identical(res$chain[, 2], rep(para6[2], 40))
  # The sweeps did change the table.
  set.seed(307)
  expect_false(identical(res$final, run_mcmc(miss_tab, para6, with_re = 1L)$final))
})

test_that("random effects of the index cases are saved every thin iterations after burnin", {
  cases <- list(
    list(burnin = 20L, thin = 5L, n_iter = 120L, rows = 20L),
    list(burnin = 0L, thin = 1L, n_iter = 6L, rows = 6L),
    list(burnin = 3L, thin = 5L, n_iter = 23L, rows = 4L),
    # Iterations 4, 9, 14 and 19 qualify but there are 3 rows: 19 is left out.
    list(burnin = 3L, thin = 5L, n_iter = 20L, rows = 3L),
    list(burnin = 2L, thin = 3L, n_iter = 2L, rows = 0L),
    list(burnin = 7L, thin = 1L, n_iter = 7L, rows = 0L),
    list(burnin = 0L, thin = 4L, n_iter = 13L, rows = 3L)
  )
  H <- nrow(miss_tab)
  finals <- list()
  final_after <- function(i) {  # working table after iteration i
    key <- as.character(i)
    if (is.null(finals[[key]])) {
      set.seed(308)
      finals[[key]] <<- run_mcmc(miss_tab, para6, n_iter = i + 1L, with_re = 1L)$final
    }
    finals[[key]]
  }
  for (case in cases) {
    info <- sprintf("burnin %d, thin %d, n_iter %d", case$burnin, case$thin, case$n_iter)
    set.seed(308)
    res <- run_mcmc(miss_tab, para6, n_iter = case$n_iter, burnin = case$burnin,
                    thin = case$thin, with_re = 1L)
    expect_identical(dim(res$re), c(case$rows, H), info = info)
    its <- seq(case$burnin, case$n_iter - 1)
    its <- its[its >= 1 & its %% case$thin == case$thin - 1]
    its <- head(its, case$rows)
    for (k in seq_along(its)) {
      expect_identical(res$re[k, ], final_after(its[k])[, 8], info = paste(info, "row", k))
    }
    rest <- setdiff(seq_len(case$rows), seq_along(its))
    expect_true(all(res$re[rest, ] == 0), info = info)
    expect_true(all(res$re[seq_along(its), ] != 0), info = info)
    if (case$n_iter == 120L) {
      expect_identical(its, seq(24L, 119L, by = 5L))
      expect_identical(res$re[20, ], res$final[, 8])
    }
  }
})

test_that("with_re 0 or 2 saves nothing", {
  for (re in c(0L, 2L)) {
    set.seed(309)
    res <- run_mcmc(miss_tab, para6, n_iter = 12L, burnin = 0L, thin = 2L, with_re = re)
    expect_identical(res$re, matrix(0, 6, nrow(miss_tab)), info = re)
  }
})

test_that("random effects are saved from the index case's column when blocks start later", {
  tab <- random_households(20, seed = 13, max_size = 4, first_member_col = 6, re_sd = 0.3,
                           p_infected = 0.4, p_day_missing = 0.3, p_cov_missing = 0.1)
  tab[, 6] <- 1000 + seq_len(nrow(tab))  # a free column between the fixed ones and the blocks
  set.seed(310)
  res <- run_mcmc(tab, para6, n_iter = 4L, with_re = 1L, first_member_col = 6L)
  expect_identical(res$final[, 6], tab[, 6])
  for (i in 1:3) {
    set.seed(310)
    before <- run_mcmc(tab, para6, n_iter = i + 1L, with_re = 1L, first_member_col = 6L)
    # Index case block: indicator in R column 7, day 8, random effect 9.
    expect_identical(res$re[i, ], before$final[, 9], info = i)
  }
  expect_false(identical(res$final[, 9], res$final[, 8]))
  expect_identical(res$re[4, ], rep(0, nrow(tab)))
})

test_that("a progress line is written every 1000 iterations", {
  tiny <- make_table(list(hh(0, 5, c(1, 0, 0, 0, 0), c(1, 2, 0, 1, 0)),
                          hh(0, 5, c(1, 0, 0, 1, 0), c(0, -1, 0, 0, 1))), n_inf = 1, n_sus = 1)
  run <- function(n) {
    set.seed(311)
    capture.output(res <- run_mcmc(tiny, para6, n_iter = n, move = c(0, 1, 1, 0, 0, 0)))
  }
  expect_identical(run(1000L), character(0))
  expect_identical(run(1001L), "Iteration: 1000")
  expect_identical(run(2001L), c("Iteration: 1000", "Iteration: 2000"))
})

test_that("with the serial interval estimated the caller's serial vector is not used", {
  para <- c(para6, 2, 4)
  runs <- lapply(list(pmf, c(0.9, 0.1), numeric(0)), function(p) {
    set.seed(312)
    res <- run_mcmc(miss_tab, para, n_iter = 15L, with_re = 1L, est_serial = 1L,
                    sigma = c(rep(0.05, 6), 0.3, 0.3), serial_pmf = p)
    list(res = res, rng = rng_state())
  })
  expect_identical(runs[[2]], runs[[1]])
  expect_identical(runs[[3]], runs[[1]])
  expect_gt(runs[[1]]$res$acc[7], 0)
})

test_that("sigma is used as given up to iteration 500", {
  sigma <- c(0.1, 0.005, 0.1, 0.1, 0.2, 0.2)
  kept <- sigma * 1
  set.seed(313)
  res <- run_mcmc(miss_tab, para6, n_iter = 501L, with_re = 1L, sigma = sigma)
  expect_identical(sigma, kept)
})

test_that("from iteration 501 sigma is the history's sd times the band factor, in place", {
  move <- c(1, 1, 1, 1, 0, 1)
  for (n in c(502L, 600L)) {
    sigma <- c(0.1, 0.005, 0.1, 0.1, 0.2, 0.2)
    kept <- sigma * 1
    set.seed(314)
    res <- run_mcmc(miss_tab, para6, n_iter = n, with_re = 1L, move = move, sigma = sigma)
    expected <- expected_sigma(res$chain, move, kept)
    expect_equal(sigma, expected, tolerance = 1e-12, info = n)
    expect_identical(sigma[5], kept[5])
    expect_true(all(sigma[move != 0] != kept[move != 0]), info = n)
    # The reported rates are the recursion over the chain's changes.
    acc <- vapply(which(move != 0), function(b) running_acc(res$chain[, b], n - 1), numeric(1))
    expect_identical(res$acc[move != 0], acc, info = n)
  }
})

test_that("the re-scaling bands cover the whole range of acceptance rates", {
  # Households of two, random effects off and susceptibility covariates all 0:
  # the random-effect sd, the size exponent and the nine coefficients do not
  # enter the likelihood, so their acceptance rates follow from their steps
  # alone, from 1 (tiny steps inside a flat prior) to near 0 (steps far wider
  # than the prior). The steps are chosen so that every band is reached.
  n_sus <- 9L
  tab <- random_households(30, seed = 14, n_inf = 0, n_sus = n_sus, max_size = 2,
                           p_infected = 0.5)
  tab[, 2] <- 2
  tab[, c(member_col(0, 2 + 1:9, 5, 12), member_col(1, 2 + 1:9, 5, 12))] <- 0
  init <- c(2.5, 0.01, 0.3, 0.5, rep(0, n_sus))
  sigma <- c(0.001, 0.005, 0.1, 5, 0.5, 3, 10, 15, 20, 24, 28, 34, 60)
  move <- rep(1, length(init))
  kept <- sigma * 1
  set.seed(315)
  res <- run_mcmc(tab, init, n_iter = 502L, move = move, sigma = sigma, n_inf = 0L,
                  n_sus = n_sus, cov_group = 0:8, cov_levels = rep(2L, 9))
  expect_equal(sigma, expected_sigma(res$chain, move, kept), tolerance = 1e-12)
  rates <- vapply(seq_along(init), function(b) running_acc(res$chain[, b], 500), numeric(1))
  factors <- vapply(rates, band_factor, numeric(1))
  expect_setequal(factors, c(0.5, 0.8, 0.95, 1, 1.05, 1.2, 2))
  expect_identical(res$acc[1], 1)
})

test_that("the re-scaled sigma drives the proposals of iteration 501 onwards", {
  init <- c(0.6, 0.01, 0.3, 0.5, 0.2, -0.2)
  move <- c(1, 1, 1, 0, 1, 1)
  sigma <- c(0.1, 0.01, 0.1, 0.1, 0.3, 0.3)
  set.seed(316)
  before <- rng_state()
  res <- run_mcmc(full_tab, init, n_iter = 520L, move = move, sigma = sigma, with_re = 2L)
  after <- rng_state()
  set_rng(before)
  ref <- reference_chain(full_tab, pmf, 520, init, move, c(0.1, 0.01, 0.1, 0.1, 0.3, 0.3),
                         1, 1, 2)
  expect_equal(res$chain, ref$chain, tolerance = 1e-12)
  expect_identical(res$acc, ref$acc)
  expect_identical(after, rng_state())
  expect_equal(sigma, ref$sigma, tolerance = 1e-12)
})

test_that("an integer sigma is converted and the caller's vector is left alone", {
  move <- c(0, 0, 0, 0, 1, 1)
  sig_int <- c(0L, 0L, 0L, 0L, 1L, 1L)
  sig_dbl <- as.double(sig_int)
  set.seed(317)
  a <- run_mcmc(miss_tab, para6, n_iter = 503L, move = move, sigma = sig_int, with_re = 1L)
  rng_a <- rng_state()
  set.seed(317)
  b <- run_mcmc(miss_tab, para6, n_iter = 503L, move = move, sigma = sig_dbl, with_re = 1L)
  expect_identical(a, b)
  expect_identical(rng_a, rng_state())
  expect_identical(sig_int, c(0L, 0L, 0L, 0L, 1L, 1L))
  expect_false(identical(sig_dbl, c(0, 0, 0, 0, 1, 1)))
})

test_that("results and the random stream are the same at 1 and 2 threads", {
  big <- random_households(5000, seed = 15, max_size = 3, re_sd = 0.3, p_infected = 0.3,
                           p_day_missing = 0.2, p_cov_missing = 0.05)
  run <- function(threads) {
    with_threads(threads, {
      set.seed(318)
      res <- run_mcmc(big, para6, n_iter = 4L, with_re = 1L,
                      sigma = c(0.05, 0.002, 0.05, 0.05, 0.1, 0.1))
      list(res = res, rng = rng_state())
    })
  }
  one <- run(1)
  two <- run(2)
  expect_identical(two, one)
  expect_gt(sum(one$res$acc), 0)
  expect_false(identical(one$res$final, big))
})

test_that("bad arguments are refused before any draw", {
  good <- list(table = miss_tab, serial_pmf = pmf, n_iter = 5L, burnin = 0L, thin = 1L,
               init_para = para6, move = rep(1, 6), sigma = rep(0.1, 6), n_inf = 1L,
               n_sus = 1L, with_re = 1L, first_member_col = 5L, block_width = 5L,
               cov_group = 0:1, cov_levels = c(2L, 2L), est_serial = 0L)
  narrow <- miss_tab[, 1:22]  # households of four need 25 columns
  first_four <- which(miss_tab[, 2] == 4)[1]
  no_day <- miss_tab
  # Row 3: two members from day 7 to day 7, the contact infected on an
  # unobserved day.
  no_day[3, 1:15] <- c(3, 2, 0, 7, 7, 1, 7, 0, 0, 0, 1, -1, 0, 0, 0)
  before_start <- no_day
  before_start[3, 5] <- 6
  cases <- list(
    list(list(n_iter = 0L), "`n_iter` must be a whole number of at least 1, not 0."),
    list(list(n_iter = NA_integer_), "`n_iter`"),
    list(list(thin = 0L), "`thin` must be a whole number of at least 1, not 0."),
    list(list(burnin = 6L), "`burnin` must be a whole number from 0 to `n_iter` (5), not 6."),
    list(list(burnin = -1L), "`burnin` must be a whole number from 0 to `n_iter` (5), not -1."),
    list(list(move = rep(1, 5)),
         paste("`move` must have one element per parameter (6), not 5.",
               "Index out of bounds: [index=5; extent=5].")),
    list(list(sigma = rep(0.1, 4)),
         paste("`sigma` must have one element per parameter (6), not 4.",
               "Index out of bounds: [index=5; extent=4].")),
    list(list(init_para = para6[1:5]),
         "`init_para` must have at least 4 + n_inf + n_sus = 6 elements, not 5."),
    list(list(init_para = c(para6, 2), move = rep(1, 7), sigma = rep(0.1, 7), est_serial = 1L),
         "`init_para` must have at least 4 + n_inf + n_sus + 2 = 8 elements"),
    list(list(cov_group = 0L),
         "`cov_group` must have one element per covariate (n_inf + n_sus = 2), not 1."),
    list(list(cov_levels = c(2L, 2L, 2L)),
         "`cov_levels` must have one element per covariate (n_inf + n_sus = 2), not 3."),
    list(list(table = narrow),
         sprintf("household in row %d of `table` has 4 members, which need at least 25 columns",
                 first_four)),
    list(list(table = miss_tab[, 1]), "Not a matrix."),
    list(list(table = miss_tab[0, ]), "`table` has no rows"),
    list(list(table = no_day),
         paste("household in row 3 of `table`: member 2 is infected with an unobserved",
               "infection day (-1), but the follow-up from day 7 to day 7 leaves no day at risk")),
    list(list(table = before_start),
         "household in row 3 of `table`: member 2 is infected with an unobserved")
  )
  for (case in cases) {
    args <- utils::modifyList(good, case[[1]])
    set.seed(319)
    before <- rng_state()
    expect_error(do.call(mcmc_sample, unname(args)), case[[2]], fixed = TRUE,
                 info = case[[2]])
    expect_identical(rng_state(), before, info = case[[2]])
  }
  # The good arguments run.
  set.seed(319)
  expect_silent(do.call(mcmc_sample, unname(good)))
})

test_that("the caller's arguments are only read", {
  tab <- miss_tab
  tab_kept <- tab * 1
  init <- para6 * 1
  move <- rep(1, 6)
  group <- 0:1
  levels <- c(2L, 2L)
  set.seed(320)
  run_mcmc(tab, init, n_iter = 5L, move = move, with_re = 1L, cov_group = group,
           cov_levels = levels)
  expect_identical(tab, tab_kept)
  expect_identical(init, para6)
  expect_identical(move, rep(1, 6))
  expect_identical(group, 0:1)
  expect_identical(levels, c(2L, 2L))
})

test_that("a running chain can be interrupted and the session goes on", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if(!nzchar(Sys.which("sh")) || !nzchar(Sys.which("kill")) || !nzchar(Sys.which("sleep")),
          "needs sh, sleep and kill")
  dir <- tempfile("mcmc-interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  tab <- random_households(500, seed = 16, max_size = 4, re_sd = 0.3,
                           p_day_missing = 0.2, p_cov_missing = 0.05)
  saveRDS(tab, file.path(dir, "table.rds"))
  # The child asks the shell to send it SIGINT one second into a chain that
  # would take minutes, then runs a short chain in the same session.
  writeLines(c(
    "library(domisim)",
    sprintf("dir <- %s", deparse(dir)),
    "tab <- readRDS(file.path(dir, 'table.rds'))",
    "args <- function(n) list(tab, serial_density(2, 4), n, n, 1L,",
    "  c(0.5, 0.01, 0.3, 0.5, 0.2, -0.2), rep(1, 6), rep(0.05, 6), 1L, 1L, 1L, 5L, 5L, 0:1,",
    "  c(2L, 2L), 0L)",
    "set.seed(1)",
    "system(sprintf('(sleep 1; kill -INT %d)', Sys.getpid()), wait = FALSE)",
    "t0 <- proc.time()[['elapsed']]",
    "outcome <- tryCatch({ do.call(mcmc_sample, args(200000L)); 'finished' },",
    "                    interrupt = function(e) 'interrupted')",
    "elapsed <- proc.time()[['elapsed']] - t0",
    "set.seed(2)",
    "short <- do.call(mcmc_sample, args(5L))",
    "saveRDS(list(outcome = outcome, elapsed = elapsed, short = short), file.path(dir, 'out.rds'))"
  ), file.path(dir, "child.R"))
  rscript <- file.path(R.home("bin"), "Rscript")
  lib <- paste(.libPaths(), collapse = .Platform$path.sep)
  status <- system2(rscript, c("--vanilla", shQuote(file.path(dir, "child.R"))),
                    env = paste0("R_LIBS=", shQuote(lib)), stdout = FALSE, stderr = FALSE,
                    timeout = 120)
  expect_identical(status, 0L)
  out <- readRDS(file.path(dir, "out.rds"))
  expect_identical(out$outcome, "interrupted")
  set.seed(2)
  expect_identical(out$short, mcmc_sample(tab, serial_density(2, 4), 5L, 5L, 1L, para6,
                                          rep(1, 6), rep(0.05, 6), 1L, 1L, 1L, 5L, 5L, 0:1,
                                          c(2L, 2L), 0L))
})

test_that("a parameter that never moved has its previous sd re-scaled, not set to 0", {
  # A household-rate sd of 1e10 puts every proposal outside the prior: the
  # chain stays at its initial value, its acceptance rate is 0 and the sd of
  # its history is 0. From iteration 501 the sd is then halved (the factor of
  # a rate below 0.1) at each iteration instead of becoming 0; the other
  # parameters are re-scaled from their histories as before.
  move <- c(0, 1, 1, 1, 1, 1)
  start <- c(0.1, 0.005, 1e10, 0.1, 0.2, 0.2)
  for (n in c(502L, 503L, 510L)) {
    sigma <- start * 1
    set.seed(316)
    res <- run_mcmc(full_tab, para6, n_iter = n, move = move, sigma = sigma)
    expect_true(all(res$chain[, 3] == para6[3]), info = n)
    expect_identical(res$acc[3], 0, info = n)
    expect_identical(sigma[3], 1e10 * 0.5^(n - 501L), info = n)
    expected <- expected_sigma(res$chain, move, start)
    expect_equal(sigma[-3], expected[-3], tolerance = 1e-12, info = n)
  }
  # Run on, the sd shrinks until the chain moves, and stays finite and positive.
  sigma <- start * 1
  set.seed(317)
  res <- run_mcmc(full_tab, para6, n_iter = 700L, move = move, sigma = sigma)
  expect_gt(length(unique(res$chain[, 3])), 10)
  expect_gt(res$acc[3], 0)
  expect_true(is.finite(sigma[3]) && sigma[3] > 0 && sigma[3] < 10)
})
