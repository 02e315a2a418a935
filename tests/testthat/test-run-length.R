# The blocked sampler's chosen run length: without `n_iter` the chains run in
# pieces until every moved parameter's bulk ESS reaches the target and its
# R-hat is at most 1.01, within `max_iter`; a piece continues its chain
# exactly where the last one stopped.

run_length_data <- household_data(households, household, member = member,
                                  infected = infected, day = day, start = start, end = end,
                                  infectivity = ~ age_group, susceptibility = ~ vaccinated)
small_data <- household_data(households[households$household <= 100, ], household,
                             member = member, infected = infected, day = day, start = start,
                             end = end, infectivity = ~ age_group,
                             susceptibility = ~ vaccinated)
until_fit <- function(..., data = run_length_data) {
  fit_households(data, serial = c(shape = 2, scale = 4), quiet = TRUE, ...)
}
chain_parts <- function(fit) {
  lapply(fit$chains, function(ch) {
    ch[c("draws", "iterations", "loglik", "final_table", "waic", "sources", "init")]
  })
}

test_that("a fit without n_iter runs until its target, and says how long and why", {
  cases <- list(
    list(args = list(chains = 1, seed = 2), target = 400),
    list(args = list(chains = 2, seed = 3, target_ess = 250), target = 250),
    list(args = list(chains = 2, seed = 4, thin = 3, burnin = 300, target_ess = 150),
         target = 150)
  )
  for (cs in cases) {
    fit <- do.call(until_fit, cs$args)
    r <- fit$settings$run_length
    info <- paste(names(cs$args), cs$args, collapse = ", ")
    expect_identical(r$reason, "target", info = info)
    expect_true(all(r$ess >= cs$target) && all(r$rhat <= 1.01), info = info)
    # The summary's ESS is the one the run stopped on.
    tab <- summary(fit)$table
    expect_true(all(tab$ess_bulk >= cs$target), info = info)
    if (cs$args$chains > 1) expect_true(all(tab$rhat <= 1.01), info = info)
    expect_identical(fit$settings$n_iter, r$sweeps, info = info)
    # The warm-up is the sampler's default for a chosen run length.
    burnin <- if (is.null(cs$args$burnin)) {
      domisim:::sampler_settings("blocked")$until_burnin(r$max_iter)
    } else cs$args$burnin
    thin <- if (is.null(cs$args$thin)) 1 else cs$args$thin
    for (ch in fit$chains) {
      expect_equal(max(ch$iterations), r$sweeps %/% thin * thin, info = info)
      expect_identical(ch$iterations[1], as.integer(burnin + thin), info = info)
    }
    expect_output(print(fit), sprintf("Run length: +chosen by the sampler: stopped after %s sweeps",
                                      format(r$sweeps, big.mark = ",")), info = info)
  }
})

test_that("a run in pieces gives the draws of one fixed run of its length", {
  # A target that the first piece's 2 x 1,000 kept sweeps do not reach.
  until <- until_fit(chains = 2, seed = 7, random_effects = TRUE, target_ess = 2500,
                     max_iter = 6000, burnin = 300, data = small_data)
  expect_gt(until$settings$run_length$checks, 1L)
  fixed <- until_fit(chains = 2, seed = 7, random_effects = TRUE, burnin = 300,
                     n_iter = until$settings$n_iter, data = small_data)
  expect_identical(chain_parts(until), chain_parts(fixed))
  expect_identical(lapply(until$chains, function(ch) ch$diagnostics$adaptation),
                   lapply(fixed$chains, function(ch) ch$diagnostics$adaptation))
  # Also at one thread.
  one <- with_threads(1, until_fit(chains = 2, seed = 7, random_effects = TRUE,
                                   target_ess = 2500, max_iter = 6000, burnin = 300, data = small_data))
  expect_identical(chain_parts(one), chain_parts(until))
})

test_that("a run that reaches max_iter first stops there and says so", {
  # 200 kept draws: too few for a bulk ESS of 400 however well the chain mixes.
  fit <- until_fit(seed = 1, target_ess = 1e6, max_iter = 700, burnin = 500)
  r <- fit$settings$run_length
  expect_identical(r$reason, "max_iter")
  expect_identical(fit$settings$n_iter, 700L)
  expect_identical(max(fit$chains[[1]]$iterations), 700L)
  expect_output(print_wide(fit), "stopped at the maximum of 700 sweeps \\(max_iter\\)")
  # The remedy for too few effective draws is a larger maximum, not n_iter.
  notes <- summary(fit)$notes
  expect_match(notes, "with a larger max_iter \\(e.g. max_iter = [0-9]+\\)", all = FALSE)
  expect_no_match(notes, "n_iter")
})

test_that("chains run as futures choose one run length together", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  a <- until_fit(chains = 2, seed = 5, target_ess = 150, burnin = 400)
  expect_true(a$settings$parallel)
  r <- a$settings$run_length
  expect_identical(r$reason, "target")
  expect_identical(lapply(a$chains, function(ch) ch$diagnostics$run_length),
                   rep(list(r), 2))
  expect_true(all(summary(a)$table$ess_bulk >= 150))
  fixed <- until_fit(chains = 2, seed = 5, burnin = 400, n_iter = a$settings$n_iter)
  expect_identical(chain_parts(a), chain_parts(fixed))
  expect_length(Sys.glob(file.path(tempdir(), "domisim-fit-*")), 0)
})

test_that("the run-length settings are checked", {
  cases <- list(
    list(list(n_iter = 500, target_ess = 400), "`target_ess` and `max_iter` choose the run length when `n_iter` is left out"),
    list(list(n_iter = 500, max_iter = 4000), "give either `n_iter` (a fixed run) or them"),
    list(list(sampler = "classic", target_ess = 400), "the classic sampler runs `n_iter` iterations"),
    list(list(target_ess = 5), "`target_ess` must be a whole number of at least 10"),
    list(list(max_iter = 0.5), "`max_iter` must be a whole number of at least 2"),
    list(list(max_iter = 800, burnin = 800), "`burnin` must be smaller than `max_iter`")
  )
  for (cs in cases) {
    expect_error(do.call(until_fit, cs[[1]]), cs[[2]], fixed = TRUE)
  }
})

test_that("run lengths beyond the blocked sampler's limits name the user's arguments", {
  dat <- test_households(n = 10)
  expect_error(fit_households(dat, n_iter = 2e8, burnin = 1.5e8, quiet = TRUE,
                              serial = c(shape = 2, scale = 4)),
               "`burnin` must be at most 100000000 with the blocked sampler (its warm-up sweeps), not 150000000.",
               fixed = TRUE)
  expect_error(fit_households(dat, n_iter = 3e8, burnin = 1000, quiet = TRUE,
                              serial = c(shape = 2, scale = 4)),
               paste("`n_iter` must be at most `burnin` + 100000000 with the blocked sampler",
                     "(at most 100000000 sweeps after the warm-up), not 300000000 with",
                     "burnin = 1000."), fixed = TRUE)
})
