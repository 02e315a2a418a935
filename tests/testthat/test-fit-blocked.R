# fit_households() with the blocked sampler: the serial interval's length,
# the user's prior, what the classic sampler refuses, and stopping a chain.

blocked_fit <- function(data = test_households(n = 30), n_iter = 60, ...) {
  fit_households(data, n_iter = n_iter, burnin = 20, quiet = TRUE,
                 serial = c(shape = 2, scale = 4), ...)
}

test_that("a blocked fit keeps its kept draws under parameter names", {
  fit <- blocked_fit(chains = 2, seed = 4, random_effects = TRUE)
  expect_identical(fit$settings$sampler, "blocked")
  ch <- fit$chains[[1]]
  expect_identical(dim(ch$draws), c(40L, length(fit$parameters)))
  expect_identical(colnames(ch$draws), fit$parameters)
  expect_equal(ch$iterations, 21:60)
  # the initial state and the 40 kept draws
  expect_identical(dim(ch$loglik), c(41L, 3L))
  expect_null(ch$random_effects)
  again <- blocked_fit(chains = 2, seed = 4, random_effects = TRUE)
  expect_identical(again$chains[[2]]$draws, fit$chains[[2]]$draws)
})

test_that("the default serial interval is announced with its mean", {
  dat <- test_households(n = 10)
  expect_message(fit_households(dat, n_iter = 5, burnin = 2),
                 "default serial interval: Weibull with shape 2 and scale 4 \\(mean 3.5 days\\)")
})

test_that("the serial interval covers 99.9% of the Weibull unless serial_days says otherwise", {
  dat <- test_households(n = 10)
  long <- c(shape = 7.9, scale = 14.7)
  fit <- fit_households(dat, n_iter = 5, burnin = 2, serial = long, quiet = TRUE)
  L <- fit$settings$serial_days
  expect_gt(L, 14)
  expect_lt(fit$settings$serial_beyond, 0.001)
  expect_equal(fit$settings$serial_beyond, pweibull(L + 1, 7.9, 14.7, lower.tail = FALSE))
  expect_equal(fit$settings$serial_pmf, diff(pweibull(1:(L + 1), 7.9, 14.7)))
  short <- fit_households(dat, n_iter = 5, burnin = 2, serial = long, serial_days = 14,
                          quiet = TRUE)
  expect_equal(short$settings$serial_pmf, serial_density(7.9, 14.7))
  expect_gt(short$settings$serial_beyond, 0.3)
  classic <- fit_households(dat, n_iter = 5, burnin = 2, serial = long, quiet = TRUE,
                            sampler = "classic")
  expect_identical(classic$settings$serial_days, 14L)
})

test_that("a user's prior is honoured and checked", {
  dat <- test_households(n = 30)
  fit <- blocked_fit(dat, prior = list(household = c(0.5, 0.6), size_exponent = c(0.2, 0.3)))
  d <- fit$chains[[1]]$draws
  expect_true(all(d[, "household"] >= 0.5 & d[, "household"] <= 0.6))
  expect_true(all(d[, "size_exponent"] >= 0.2 & d[, "size_exponent"] <= 0.3))
  expect_identical(fit$settings$prior$lower[fit$settings$prior$parameter == "household"], 0.5)
  bad <- list(
    list(list(household = 1), "`prior\\$household` must be c\\(lower, upper\\)"),
    list(list(household = c(2, 1)), "`prior\\$household` must be c\\(lower, upper\\)"),
    list(list(re_sd = c(0, 2)), "`prior\\$re_sd`: the lower bound must be above 0"),
    list(list(inf_vaccinatedTRUE = -1), "positive finite sd"),
    list(list(beta = c(0, 1)), "`prior`"),
    list(c(1, 2), "`prior` must be a named list")
  )
  for (b in bad) expect_error(blocked_fit(dat, prior = b[[1]]), b[[2]])
  expect_error(blocked_fit(dat, prior = list(household = c(0.5, 0.6)),
                           init = c(household = 0.9)),
               "household must lie in \\[0.5, 0.6\\]")
})

test_that("the classic sampler refuses what only the blocked one does", {
  dat <- test_households(n = 10)
  expect_error(blocked_fit(dat, sampler = "classic", prior = list(household = c(0, 5))),
               "classic sampler only knows the fixed prior")
  expect_error(blocked_fit(dat, sampler = "classic", serial_days = 30),
               "classic sampler keeps the serial interval to 14 days")
  expect_error(blocked_fit(dat, sampler = "gibbs"), "`sampler` must be")
  # One variable coded on both sides, missing for one person.
  linked <- dat
  linked$cov_var <- rep(0L, length(dat$cov_group))
  lay <- domisim:::layout_of(dat)
  expect_silent(blocked_fit(linked, sampler = "classic", n_iter = 25))
  linked$table[1, domisim:::member_col(lay, 0L, "covariate", 1L)] <- -99
  expect_error(blocked_fit(linked, sampler = "classic"), "used in both formulas")
})

test_that("the classic sampler refuses a run whose buffers would not fit in memory", {
  skip_if_not(file.exists("/proc/meminfo"))
  dat <- test_households(n = 10)
  expect_error(fit_households(dat, n_iter = 1e9, thin = 1, sampler = "classic", quiet = TRUE,
                              serial = c(shape = 2, scale = 4)),
               "would need .* GB of memory for this run \\(n_iter = 1000000000, thin = 1")
})

test_that("a blocked chain stops when its fit's stop file appears", {
  dat <- test_households(n = 10)
  stop_file <- tempfile()
  file.create(stop_file)
  on.exit(unlink(stop_file))
  spec <- list(stop_file = stop_file, progress = NULL)
  cb <- domisim:::chain_callback(spec)
  expect_error(cb(10), "the fit was interrupted")
  unlink(stop_file)
  expect_silent(cb(20))
})

test_that("initial values that give the data zero probability are refused, naming them", {
  dat <- test_households(n = 30)
  sus <- grep("^sus_", domisim:::parameter_names(dat, FALSE), value = TRUE)[1]
  init <- stats::setNames(-800, sus)
  expect_error(blocked_fit(dat, init = init, fixed = sus),
               "initial values give the data zero probability")
  expect_error(blocked_fit(dat, init = init, fixed = sus, sampler = "classic"),
               "initial values give the data zero probability .* choose other initial values of")
})

test_that("an interrupted parallel fit stops its chains on the workers", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  skip_if(!nzchar(Sys.which("sh")) || !nzchar(Sys.which("kill")), "needs sh and kill")
  out_file <- tempfile(fileext = ".rds")
  on.exit(unlink(out_file), add = TRUE)
  # The child starts a fit of two long chains on two workers, is sent SIGINT
  # after the chains have started, then times a short parallel fit: it must
  # not wait for the long chains.
  status <- run_child_script(c(
    "suppressMessages({library(domisim); library(future)})",
    "Sys.setenv(RCPP_PARALLEL_NUM_THREADS = '1')",
    "plan(multisession, workers = 2)",
    "hd <- household_data(households, household, member = member, infected = infected,",
    "  day = day, start = start, end = end)",
    "short <- function() fit_households(hd, chains = 2, n_iter = 20, burnin = 10, quiet = TRUE,",
    "  serial = c(shape = 2, scale = 4), seed = 1)",
    "invisible(short())",
    "system(sprintf('(sleep 4; kill -INT %d)', Sys.getpid()), wait = FALSE)",
    "outcome <- tryCatch({ fit_households(hd, chains = 2, n_iter = 1e6, quiet = TRUE,",
    "  serial = c(shape = 2, scale = 4), seed = 2); 'finished' },",
    "  interrupt = function(e) 'interrupted')",
    "t0 <- proc.time()[['elapsed']]",
    "invisible(short())",
    "wait <- proc.time()[['elapsed']] - t0",
    "plan(sequential)",
    sprintf("saveRDS(list(outcome = outcome, wait = wait), %s)", deparse(out_file))
  ), timeout = 180)
  expect_equal(as.vector(status), 0L)
  out <- readRDS(out_file)
  expect_identical(out$outcome, "interrupted")
  # The long chains would run for many minutes; the next fit starts at once.
  expect_lt(out$wait, 30)
})

test_that("asking for more threads than cores prints nothing on stderr", {
  skip_on_cran()
  status <- run_child_script(c(
    "suppressMessages(library(domisim))",
    "tab <- matrix(0, 600, 5 + 2 * 3)",
    "tab[, 2] <- 2; tab[, 5] <- 20; tab[, 6] <- 1; tab[, 9] <- 1; tab[, 10] <- 5",
    "x <- loglik(tab, serial_density(2, 4), c(1, 0.01, 0.3, 0), 0L, 0L, 0L, 5L, 3L)"
  ), env = "RCPP_PARALLEL_NUM_THREADS=64", timeout = 60)
  expect_equal(as.vector(status), 0L)
  expect_identical(attr(status, "stderr"), character(0))
})

test_that("saved random effects that would not fit in memory are refused before the run", {
  hd <- household_data(households, household, member = member, infected = infected,
                       day = day, start = start, end = end)
  # 1e8 kept draws of 300 households: 240 GB a chain, far beyond the limit
  # (half of the memory available), refused at once, naming the option, the
  # size and the remedies.
  skip_if(domisim:::memory_available() > 400 * 1024^3, "a machine with more memory than that")
  n_iter <- 1e8
  expect_error(
    fit_households(hd, n_iter = n_iter, burnin = 0, random_effects = TRUE, quiet = TRUE,
                   save_random_effects = TRUE),
    paste0("`save_random_effects = TRUE` would keep [0-9.]+ [GT]B of random effects \\(",
           "[0-9,]+ kept draws x 300 households x 1 chain x 8 bytes\\), more than .*",
           "larger `thin` or fewer iterations \\(`n_iter`\\)"))
  expect_error(
    fit_households(hd, n_iter = n_iter, burnin = 0, thin = 2, chains = 3, quiet = TRUE,
                   random_effects = TRUE, save_random_effects = TRUE),
    "x 300 households x 3 chains x 8 bytes")
})

test_that("save_random_effects without random effects saves nothing and says so", {
  dat <- test_households(n = 10)
  expect_message(fit <- blocked_fit(dat, n_iter = 30, save_random_effects = TRUE),
                 "`save_random_effects = TRUE` saves nothing without random effects")
  expect_false("random_effects" %in% names(fit$chains[[1]]))
  with_re <- blocked_fit(dat, n_iter = 30, random_effects = TRUE, save_random_effects = TRUE)
  expect_identical(dim(with_re$chains[[1]]$random_effects), c(10L, 10L))
})
