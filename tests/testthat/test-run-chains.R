# Running the chains of a fit: which chains share a future, the same draws
# from a seed on every future plan, and progress through progressr's
# handlers.

skip_unless_futures <- function() {
  skip_on_cran()
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
}

test_that("chains that choose their run length never wait for a chain queued behind them", {
  cases <- list(
    list(chains = 4, until = TRUE, workers = 2, groups = list(c(1L, 3L), c(2L, 4L))),
    list(chains = 2, until = TRUE, workers = 1, groups = list(1:2)),
    list(chains = 5, until = TRUE, workers = 3, groups = list(c(1L, 4L), c(2L, 5L), 3L)),
    list(chains = 3, until = TRUE, workers = 3, groups = list(1L, 2L, 3L)),
    list(chains = 3, until = TRUE, workers = Inf, groups = list(1L, 2L, 3L)),
    # A fixed run's chains need nothing from each other: one future each.
    list(chains = 4, until = FALSE, workers = 2, groups = list(1L, 2L, 3L, 4L))
  )
  for (cs in cases) {
    got <- domisim:::chain_groups(cs$chains, cs$until, cs$workers)
    expect_identical(got, cs$groups, info = paste(cs$chains, cs$until, cs$workers))
  }
})

test_that("a fit choosing its run length with more chains than workers returns (in a child)", {
  skip_unless_futures()
  out_file <- tempfile(fileext = ".rds")
  on.exit(unlink(out_file), add = TRUE)
  # Run in a child with a time limit: a fit that waits forever ends there.
  status <- run_child_script(c(
    "suppressMessages({library(domisim); library(future)})",
    "Sys.setenv(RCPP_PARALLEL_NUM_THREADS = '1')",
    "hd <- household_data(households, household, member = member, infected = infected,",
    "  day = day, start = start, end = end)",
    "f <- function(chains) fit_households(hd, chains = chains, seed = 1, quiet = TRUE,",
    "  serial = c(shape = 2, scale = 4), target_ess = 100, max_iter = 3000, burnin = 300)",
    "draws <- function(fit) lapply(fit$chains, function(ch) ch[c('draws', 'init')])",
    "here <- list(three = draws(f(3)), two = draws(f(2)))",
    "plan(multisession, workers = 2)",
    "three <- f(3)",
    "plan(multisession, workers = 1)",
    "two <- f(2)",
    "plan(sequential)",
    "saveRDS(list(here = here, three = draws(three), two = draws(two),",
    "  parallel = c(three$settings$parallel, two$settings$parallel),",
    "  files = length(list.files(tempdir(), pattern = '^domisim'))),",
    sprintf("  %s)", deparse(out_file))
  ), timeout = 150)
  expect_equal(as.vector(status), 0L, info = paste(attr(status, "stderr"), collapse = "\n"))
  res <- readRDS(out_file)
  expect_identical(res$parallel, c(TRUE, TRUE))
  # The same chains as in this session, in chain order.
  expect_identical(res$three, res$here$three)
  expect_identical(res$two, res$here$two)
  expect_identical(res$files, 0L)
})

test_that("a seed gives the same draws under the sequential and multisession plans", {
  skip_unless_futures()
  dat <- test_households(n = 20, p_day_missing = 0.2)
  fits <- function() {
    list(blocked = blocked_fit(dat, n_iter = 30, chains = 3, seed = 11),
         classic = quick_fit(dat, n_iter = 30, chains = 2, seed = 12))
  }
  parts <- function(f) lapply(f$chains, function(ch) ch[c("draws", "loglik", "init", "final_table")])
  here <- fits()
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  there <- fits()
  for (nm in names(here)) {
    expect_false(here[[nm]]$settings$parallel, label = nm)
    expect_true(there[[nm]]$settings$parallel, label = nm)
    expect_identical(parts(there[[nm]]), parts(here[[nm]]), label = nm)
  }
  expect_false(identical(here$blocked$chains[[1]]$draws, here$blocked$chains[[2]]$draws))
  # Without a seed, set.seed() before the call makes the futures' chains
  # reproducible too.
  unseeded <- function() {
    set.seed(13)
    parts(blocked_fit(dat, n_iter = 30, chains = 2, seed = NULL))
  }
  expect_identical(unseeded(), unseeded())
})

test_that("progress goes to the caller's progressr handlers; the fit sets up none itself", {
  skip_if_not_installed("progressr")
  dat <- test_households(n = 20)
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  options(progressr.handlers = list(progressr::handler_txtprogressbar(file = stdout())))
  # (Short fits that warn of their convergence: not the point here.)
  fit <- function(quiet = FALSE) suppressWarnings(
    fit_households(dat, n_iter = 300, burnin = 50, seed = 1, serial = c(shape = 2, scale = 4),
                   quiet = quiet))
  # Without with_progress() (or global handlers) the fit shows nothing ...
  expect_silent(fit())
  # ... and inside it, the caller's handler shows the bar.
  out <- capture.output(progressr::with_progress(invisible(fit())))
  expect_match(paste(out, collapse = ""), "100%")
  # Every sweep is reported to a handler outside the fit; quiet = TRUE reports nothing.
  steps <- c(loud = 0, quiet = 0)
  for (nm in names(steps)) {
    withCallingHandlers(
      fit(quiet = nm == "quiet"),
      progression = function(p) {
        if (identical(p$type, "update")) steps[[nm]] <<- steps[[nm]] + p$amount
      })
  }
  expect_equal(steps, c(loud = 300, quiet = 0))
})
