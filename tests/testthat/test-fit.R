test_that("a fit of the example data names its parameters and keeps its draws", {
  hd <- household_data(households, household, member = member, infected = infected,
                       day = day, start = start, end = end, infectivity = ~ age_group,
                       susceptibility = ~ vaccinated)
  fit <- fit_households(hd, n_iter = 40, seed = 1, quiet = TRUE, sampler = "classic")
  expect_s3_class(fit, "domisim_fit")
  pars <- c("re_sd", "community", "household", "size_exponent", "inf_age_groupchild",
            "sus_vaccinatedyes")
  expect_identical(fit$parameters, pars)
  expect_identical(fit$moved, setNames(c(FALSE, rep(TRUE, 5)), pars))
  ch <- fit$chains[[1]]
  # default burn-in n_iter %/% 5 = 8: iterations 9..40 kept
  expect_identical(ch$iterations, 9:40)
  expect_identical(dim(ch$draws), c(32L, 6L))
  expect_identical(colnames(ch$draws), pars)
  # the initial state and the 32 kept draws
  expect_identical(dim(ch$loglik), c(33L, 3L))
  expect_identical(dim(ch$diagnostics$aug_acceptance), c(40L, 6L))
  expect_identical(dim(ch$final_table), dim(hd$table))
  expect_null(ch$random_effects)
  expect_true(all(ch$draws[, "re_sd"] == 0.5))
  # the completed table: every infected member has a day, no covariate is missing
  tab <- ch$final_table
  bw <- hd$block_width
  for (k in seq_len(max(tab[, 2])) - 1) {
    inside <- tab[, 2] > k
    x <- tab[inside, 5 + k * bw + 1]
    day <- tab[inside, 5 + k * bw + 2]
    expect_true(all(day[x == 1] >= tab[inside, 4][x == 1]))
    expect_false(any(tab[inside, 5 + k * bw + 3 + seq_len(hd$n_inf + hd$n_sus)] == -99))
  }
  expect_identical(fit$data, hd)
})

test_that("burn-in and thinning choose the kept iterations and the saved random effects", {
  dat <- test_households(n = 30)
  fit <- quick_fit(dat, n_iter = 50, burnin = 10, thin = 4, random_effects = TRUE, seed = 2)
  ch <- fit$chains[[1]]
  expect_identical(ch$iterations, seq(14L, 50L, by = 4L))
  expect_identical(nrow(ch$draws), 10L)
  # saved at i > 10 with i %% 4 == 3, (50 - 10) %/% 4 = 10 times
  expect_identical(dim(ch$random_effects), c(10L, 30L))
  expect_identical(rownames(ch$random_effects), as.character(seq(11, 47, by = 4)))
  expect_identical(colnames(ch$random_effects), dat$households$household)
  expect_true(fit$moved[["re_sd"]])
  expect_true(any(ch$random_effects != 0))
})

test_that("fixed parameters and initial values are honoured", {
  dat <- test_households(n = 30)
  init <- c(community = 0.01, household = 0.3, sus_age_groupchild = 0.2)
  fit <- quick_fit(dat, n_iter = 30, init = init, fixed = c("household", "sus_age_groupchild"),
                   seed = 3)
  ch <- fit$chains[[1]]
  expect_identical(ch$init[names(init)], init)
  expect_true(all(ch$draws[, "household"] == 0.3))
  expect_true(all(ch$draws[, "sus_age_groupchild"] == 0.2))
  expect_identical(ch$diagnostics$acceptance[["household"]], 0)
  expect_false(fit$moved[["household"]])
  expect_true(fit$moved[["community"]])
  # the initial state is the first row of the log-likelihood trace, computed
  # from the given values
  expect_identical(unname(ch$loglik[1, "total"]),
                   unname(ch$loglik[1, "contacts"] + ch$loglik[1, "random_effects"]))
})

test_that("every parameter fixed gives constant draws equal to the initial values", {
  dat <- test_households(n = 20, with_covariates = FALSE)
  init <- c(re_sd = 0.5, community = 0.003, household = 0.2, size_exponent = 0.7)
  fit <- quick_fit(dat, n_iter = 5, init = init, fixed = names(init))
  expect_true(all(t(fit$chains[[1]]$draws) == init))
  expect_false(any(fit$moved))
})

test_that("estimate_serial adds the Weibull parameters, started from `serial`", {
  dat <- test_households(n = 30)
  fit <- quick_fit(dat, n_iter = 30, estimate_serial = TRUE, serial = c(scale = 5, shape = 1.5),
                   seed = 4)
  expect_identical(tail(fit$parameters, 2), c("si_shape", "si_scale"))
  expect_identical(fit$chains[[1]]$init[c("si_shape", "si_scale")],
                   c(si_shape = 1.5, si_scale = 5))
  expect_identical(fit$settings$serial, c(shape = 1.5, scale = 5))
  # a fixed serial interval given as probabilities
  fit2 <- quick_fit(dat, n_iter = 10, serial = c(0.2, 0.5, 0.3))
  expect_identical(fit2$settings$serial_pmf, c(0.2, 0.5, 0.3))
  expect_false("si_shape" %in% fit2$parameters)
})

test_that("a seed makes a fit reproducible and leaves the session's stream alone", {
  dat <- test_households(n = 30)
  set.seed(99)
  before <- .Random.seed
  a <- quick_fit(dat, n_iter = 20, seed = 11)
  expect_identical(.Random.seed, before)
  b <- quick_fit(dat, n_iter = 20, seed = 11)
  strip <- function(fit) lapply(fit$chains, function(ch) ch[names(ch) != "elapsed"])
  expect_identical(strip(a), strip(b))
  # without a seed the session's stream is used
  set.seed(11)
  c1 <- quick_fit(dat, n_iter = 20)
  expect_identical(c1$chains[[1]]$draws, a$chains[[1]]$draws)
})

test_that("sequential chains use seed, seed + 1, ... and start apart", {
  dat <- test_households(n = 30)
  fit <- quick_fit(dat, n_iter = 20, chains = 2, seed = 5)
  expect_length(fit$chains, 2)
  expect_false(fit$settings$parallel)
  expect_identical(vapply(fit$chains, `[[`, integer(1), "seed"), c(5L, 6L))
  expect_false(identical(fit$chains[[1]]$init, fit$chains[[2]]$init))
  # with every moved parameter given, chain 2 of seed 5 is chain 1 of seed 6
  init <- fit$chains[[1]]$init
  two <- quick_fit(dat, n_iter = 20, chains = 2, seed = 5, init = init)
  one <- quick_fit(dat, n_iter = 20, seed = 6, init = init)
  expect_identical(two$chains[[2]]$draws, one$chains[[1]]$draws)
  # one initial vector per chain
  per_chain <- quick_fit(dat, n_iter = 5, chains = 2,
                         init = list(c(household = 0.2), c(household = 0.6)))
  expect_identical(vapply(per_chain$chains, function(ch) ch$init[["household"]], 1),
                   c(0.2, 0.6))
})

test_that("the sampler's adapted proposal sds are kept, the user's sigma is not written", {
  dat <- test_households(n = 20)
  sig <- c(household = 0.05, community = 0.001)
  keep <- sig + 0
  fit <- quick_fit(dat, n_iter = 520, burnin = 500, sigma = sig, seed = 7)
  expect_identical(sig, keep)
  ch <- fit$chains[[1]]
  expect_identical(ch$diagnostics$sigma_start[names(sig)], sig)
  moved <- fit$moved
  # from iteration 501 on, the sds are re-set from the chain's history
  expect_false(isTRUE(all.equal(ch$diagnostics$sigma[moved], ch$diagnostics$sigma_start[moved])))
  expect_identical(ch$diagnostics$sigma[!moved], ch$diagnostics$sigma_start[!moved])
  expect_true(all(ch$diagnostics$acceptance[moved] > 0 & ch$diagnostics$acceptance[moved] <= 1))
})

test_that("the number of threads does not change a fit", {
  dat <- test_households(n = 40, p_day_missing = 0.3, p_cov_missing = 0.1)
  one <- with_threads(1, quick_fit(dat, n_iter = 20, seed = 8))
  two <- with_threads(2, quick_fit(dat, n_iter = 20, seed = 8))
  expect_identical(one$chains[[1]][c("draws", "loglik", "final_table")],
                   two$chains[[1]][c("draws", "loglik", "final_table")])
})

test_that("with a parallel future plan the chains run as futures", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  dat <- test_households(n = 20)
  strategy <- if (future::supportsMulticore()) future::multicore else future::multisession
  old <- future::plan(strategy, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  a <- quick_fit(dat, n_iter = 20, chains = 2, seed = 3)
  b <- quick_fit(dat, n_iter = 20, chains = 2, seed = 3)
  expect_true(a$settings$parallel)
  expect_identical(a$chains[[1]]$draws, b$chains[[1]]$draws)
  expect_false(identical(a$chains[[1]]$draws, a$chains[[2]]$draws))
})

test_that("progress lines are shown unless quiet; one iteration is enough", {
  dat <- test_households(n = 10)
  expect_output(suppressWarnings(fit_households(dat, n_iter = 1000, seed = 1, sampler = "classic",
                                                serial = c(shape = 2, scale = 4))),
                "Iteration: 1000")
  expect_silent(fit_households(dat, n_iter = 1000, seed = 1, quiet = TRUE, sampler = "classic"))
  expect_message(capture.output(suppressWarnings(
    fit_households(dat, n_iter = 5, chains = 2, sampler = "classic"))), "Chain 2 of 2")
  one <- quick_fit(dat, n_iter = 1)
  expect_identical(one$chains[[1]]$iterations, 1L)
  expect_identical(dim(one$chains[[1]]$draws), c(1L, 8L))
})

test_that("arguments are checked with messages naming them", {
  dat <- test_households(n = 10)
  cases <- list(
    list(list(n_iter = -3), "`n_iter` must be a whole number of at least 1, not -3"),
    list(list(n_iter = 2.5), "`n_iter` must be a whole number"),
    list(list(n_iter = "10"), "`n_iter` must be a whole number"),
    list(list(n_iter = NA), "`n_iter` must be a whole number"),
    list(list(n_iter = 10, burnin = 10), "`burnin` must be smaller than `n_iter`"),
    list(list(n_iter = 10, burnin = -1), "`burnin` must be a whole number of at least 0"),
    list(list(n_iter = 10, burnin = 2, thin = 9), "`thin` must be at most"),
    list(list(thin = 0), "`thin` must be a whole number of at least 1"),
    list(list(chains = 0), "`chains` must be a whole number of at least 1"),
    list(list(random_effects = "yes"), "`random_effects` must be TRUE or FALSE"),
    list(list(estimate_serial = NA), "`estimate_serial` must be TRUE or FALSE"),
    list(list(quiet = 1), "`quiet` must be TRUE or FALSE"),
    list(list(seed = 1.5), "`seed` must be a whole number"),
    list(list(serial = c(a = 1, b = 2)), "`serial` of length 2"),
    list(list(serial = c(shape = -1, scale = 2)), "must be positive"),
    list(list(serial = c(0.5, -0.2, 0.1)), "non-negative"),
    list(list(serial = c(0.5, 0.6, 0.1)), "sum to at most 1"),
    list(list(serial = "weibull"), "`serial` must be"),
    list(list(serial = c(0.5, 0.3, 0.2), estimate_serial = TRUE), "must be c\\(shape"),
    list(list(serial = c(shape = 2, scale = 30), estimate_serial = TRUE),
         "si_scale must lie in \\[0.1, 20\\]"),
    list(list(init = c(houshold = 0.1)), "unknown parameter name\\(s\\) houshold"),
    list(list(init = c(si_shape = 2)), "only with estimate_serial = TRUE"),
    list(list(init = c(0.1, 0.2)), "must be named"),
    list(list(init = c(community = 0)), "`init`: community must lie in \\(0, 9.99\\]"),
    list(list(init = c(size_exponent = 2)), "size_exponent must lie in \\[0, 1\\]"),
    list(list(init = c(re_sd = 0), random_effects = TRUE), "re_sd must lie in"),
    list(list(init = list(c(household = 0.1)), chains = 2), "one named vector per chain"),
    list(list(init = list(c(household = 0.1), c(household = 12)), chains = 2),
         "`init\\[\\[2\\]\\]`: household must lie in"),
    list(list(sigma = c(household = -1)), "`sigma` must hold positive numbers"),
    list(list(sigma = c(household = Inf)), "`sigma` must hold finite numbers"),
    list(list(fixed = "beta"), "`fixed` has unknown parameter name\\(s\\) beta"),
    list(list(fixed = 1), "`fixed` must be a character vector")
  )
  for (case in cases) {
    err <- expect_error(do.call(fit_households, c(list(dat), case[[1]])), case[[2]])
    expect_null(conditionCall(err))
  }
  expect_error(fit_households(data.frame(a = 1)), "must be household data made by household_data")
  expect_error(fit_households(dat$table), "class \"matrix\"")
})

test_that("a seeded fit leaves the session's stream as it was, sequential or parallel", {
  dat <- test_households(n = 20)
  genv <- globalenv()
  saved <- get0(".Random.seed", envir = genv, inherits = FALSE)
  on.exit(if (is.null(saved)) {
    if (exists(".Random.seed", envir = genv, inherits = FALSE)) rm(".Random.seed", envir = genv)
  } else {
    assign(".Random.seed", saved, envir = genv)
  }, add = TRUE)
  # No stream yet: a seeded fit does not start one, whatever its sampler.
  for (sampler in c("blocked", "classic")) {
    if (exists(".Random.seed", envir = genv, inherits = FALSE)) rm(".Random.seed", envir = genv)
    quick_fit(dat, n_iter = 10, chains = 2, seed = 4, sampler = sampler)
    expect_false(exists(".Random.seed", envir = genv, inherits = FALSE), label = sampler)
  }
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  strategy <- if (future::supportsMulticore()) future::multicore else future::multisession
  old <- future::plan(strategy, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  set.seed(21)
  before <- .Random.seed
  a <- quick_fit(dat, n_iter = 10, chains = 2, seed = 4, sampler = "blocked")
  expect_true(a$settings$parallel)
  expect_identical(.Random.seed, before)
  rm(".Random.seed", envir = genv)
  quick_fit(dat, n_iter = 10, chains = 2, seed = 4, sampler = "blocked")
  expect_false(exists(".Random.seed", envir = genv, inherits = FALSE))
})
