# plan_study(): replicates as futures with seeds of their own, resumed from
# their directory, summarised into power, bias and coverage.

plan_designs <- function() {
  set.seed(11)
  mk <- function(n) {
    design_households(n, c("2" = 0.5, "3" = 0.5), follow_up = 30,
                      susceptibility = list(vaccinated = c(no = 0.5, yes = 0.5)))
  }
  list(small = mk(12), large = mk(30))
}
plan_truth <- c(community = 0.002, household = 0.6, sus_vaccinatedyes = -1.5)

run_plan <- function(..., replicates = 3, dir = NULL) {
  plan_study(plan_designs(), plan_truth, replicates = replicates,
             fit = list(n_iter = 150), seed = 42, dir = dir, ...)
}

# The parts of a study that do not depend on where it ran.
study_values <- function(s) list(table = s$table, replicates = s$replicates)

test_that("a study gives the same results under the sequential, multisession and batchtools plans", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  future::plan(future::sequential)
  reference <- run_plan()
  expect_equal(reference$computed, 6)
  expect_equal(nrow(reference$failures), 0)
  expect_true(all(c("design", "households", "parameter", "power", "bias", "coverage",
                    "width", "flagged", "failed") %in% names(reference$table)))
  expect_setequal(reference$table$parameter,
                  c("community", "household", "size_exponent", "sus_vaccinatedyes",
                    "attack_rate"))

  plans <- list(multisession = function() future::plan(future::multisession, workers = 2))
  if (requireNamespace("future.batchtools", quietly = TRUE)) {
    plans$batchtools_local <- function() future::plan(future.batchtools::batchtools_local)
    # batchtools keeps its registries under this path (by default in the
    # working directory).
    cache <- tempfile("future-cache")
    old_opts <- options(future.cache.path = cache)
    on.exit({
      options(old_opts)
      unlink(cache, recursive = TRUE)
    }, add = TRUE)
  }
  for (name in names(plans)) {
    plans[[name]]()
    again <- run_plan()
    future::plan(future::sequential)
    expect_identical(study_values(again), study_values(reference), label = name)
  }
  # The session's stream is not moved by a seeded study.
  designs <- plan_designs()
  set.seed(5)
  before <- .Random.seed
  plan_study(designs, plan_truth, replicates = 1, fit = list(n_iter = 150), seed = 42)
  expect_identical(.Random.seed, before)
})

test_that("power, bias and coverage agree with a loop written by hand on the same seeds", {
  study <- run_plan(replicates = 4)
  designs <- plan_designs()
  # The seeds of replicate r, as plan_study() documents them.
  kinds <- RNGkind()
  on.exit(RNGkind(kinds[1], kinds[2], kinds[3]), add = TRUE)
  set.seed(42, kind = "L'Ecuyer-CMRG", normal.kind = "Inversion", sample.kind = "Rejection")
  stream <- .Random.seed
  seeds <- list()
  for (r in 1:4) {
    stream <- parallel::nextRNGStream(stream)
    assign(".Random.seed", stream, envir = globalenv())
    seeds[[r]] <- sample.int(.Machine$integer.max, 3)
  }
  RNGkind("Mersenne-Twister", "Inversion", "Rejection")
  for (d in names(designs)) {
    est <- t(vapply(seeds, function(s) {
      sim <- simulate(designs[[d]], seed = s[1], params = plan_truth,
                      serial = c(shape = 2, scale = 4))
      fit <- fit_households(sim, n_iter = 150, seed = s[2], quiet = TRUE,
                            serial = c(shape = 2, scale = 4))
      x <- fit$chains[[1]]$draws[, "sus_vaccinatedyes"]
      c(mean = mean(x), quantile(x, c(0.025, 0.975), names = FALSE))
    }, numeric(3)))
    row <- study$table[study$table$design == d & study$table$parameter == "sus_vaccinatedyes", ]
    expect_equal(row$power, mean(est[, 2] > 0 | est[, 3] < 0))
    expect_equal(row$bias, mean(est[, 1] + 1.5))
    expect_equal(row$coverage, mean(est[, 2] <= -1.5 & -1.5 <= est[, 3]))
    expect_equal(row$width, mean(est[, 3] - est[, 2]))
    expect_equal(row$households, nrow(designs[[d]]$table))
  }
  # Other null values from the kept replicates, without fitting again.
  s <- summary(study, null = c(household = 0.1, sus_vaccinatedyes = -5))
  expect_equal(s$null[s$parameter == "household"], c(0.1, 0.1))
  expect_true(all(is.na(s$power[s$parameter == "community"])))
  expect_equal(s[, c("bias", "coverage")], study$table[, c("bias", "coverage")])
  # A fit is flagged when some parameter's ESS is below ess_min (one chain:
  # no R-hat).
  expect_true(all(summary(study, ess_min = 0)$flagged == 0))
  expect_true(all(summary(study, ess_min = 1e6)$flagged == 4))
  ess <- stats::aggregate(ess_bulk ~ design + replicate, study$replicates, min)
  expect_equal(sum(summary(study, ess_min = 40)$flagged[study$table$parameter == "household"]),
               sum(ess$ess_bulk < 40))
  chosen <- summary(study, parameters = c("attack_rate", "sus_vaccinatedyes"))
  expect_equal(chosen$parameter, rep(c("attack_rate", "sus_vaccinatedyes"), 2))
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  expect_silent(plot(study))
  expect_error(plot(study, parameters = "community"), "No power to draw")
})

test_that("a stopped study resumes from its directory without fitting the done replicates again", {
  dir <- file.path(tempfile("study"), "results")
  on.exit(unlink(dirname(dir), recursive = TRUE), add = TRUE)
  complete <- run_plan()
  # A study that stops at the second replicate of the second design.
  old <- options(domisim.study_hook = function(design, replicate) {
    if (design == 2 && replicate == 2) stop("the study was killed")
  })
  on.exit(options(old), add = TRUE)
  expect_error(run_plan(dir = dir), "killed")
  options(old)
  kept <- sort(list.files(dir))
  expect_equal(kept, sort(c("study.rds", "replicate-1-1.rds", "replicate-1-2.rds",
                            "replicate-1-3.rds", "replicate-2-1.rds")))
  resumed <- run_plan(dir = dir)
  expect_equal(resumed$computed, 2)
  expect_identical(study_values(resumed), study_values(complete))
  # Read back whole; a lost replicate is fitted again; more replicates extend it.
  expect_equal(run_plan(dir = dir)$computed, 0)
  file.remove(file.path(dir, "replicate-1-2.rds"))
  expect_equal(run_plan(dir = dir)$computed, 1)
  longer <- run_plan(dir = dir, replicates = 4)
  expect_equal(longer$computed, 2)
  expect_identical(longer$replicates[longer$replicates$replicate <= 3, ],
                   complete$replicates, ignore_attr = TRUE)
  expect_false(any(grepl("tmp", list.files(dir))))
})

test_that("a directory holding another study or other files is refused", {
  dir <- tempfile("study")
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  run_plan(dir = dir, replicates = 1)
  other <- tempfile("other")
  dir.create(other)
  on.exit(unlink(other, recursive = TRUE), add = TRUE)
  writeLines("x", file.path(other, "notes.txt"))
  cases <- list(
    list(call = quote(plan_study(plan_designs(), plan_truth, replicates = 1,
                                 fit = list(n_iter = 150), seed = 43, dir = dir)),
         error = "different study"),
    list(call = quote(plan_study(plan_designs(), c(plan_truth[1:2], sus_vaccinatedyes = 0),
                                 replicates = 1, fit = list(n_iter = 150), seed = 42,
                                 dir = dir)),
         error = "different study"),
    list(call = quote(plan_study(plan_designs(), plan_truth, replicates = 1,
                                 fit = list(n_iter = 160), seed = 42, dir = dir)),
         error = "different study"),
    list(call = quote(run_plan(dir = other)), error = "not empty"),
    list(call = quote(run_plan(dir = file.path(other, "notes.txt"))), error = "is a file")
  )
  for (case in cases) expect_error(eval(case$call), case$error)
  # Without a seed, the seed kept in the directory is taken.
  again <- plan_study(plan_designs(), plan_truth, replicates = 1, fit = list(n_iter = 150),
                      dir = dir)
  expect_equal(again$computed, 0)
  expect_equal(again$settings$seed, 42)
})

test_that("failing replicates are counted and do not stop the study", {
  designs <- plan_designs()
  # The second design has no covariate `sus_vaccinatedyes`: its simulations fail.
  designs$plain <- design_households(10, c("2" = 1), follow_up = 30)
  study <- plan_study(designs, plan_truth, replicates = 2, fit = list(n_iter = 100),
                      seed = 1)
  expect_equal(nrow(study$failures), 2)
  expect_equal(unique(study$failures$design), "plain")
  expect_match(study$failures$error[1], "sus_vaccinatedyes")
  expect_equal(unique(study$table$fitted[study$table$design != "plain"]), 2)
  expect_output(print(study), "2 replicates failed")
})

test_that("a fitted model's posterior serves as the truth", {
  d <- plan_designs()$small
  sim <- simulate(d, seed = 3, params = plan_truth)
  source_fit <- fit_households(sim, n_iter = 200, seed = 4, quiet = TRUE,
                               serial = c(shape = 2, scale = 4))
  study <- plan_study(d, source_fit, replicates = 3, fit = list(n_iter = 100), seed = 9)
  draws <- source_fit$chains[[1]]$draws
  truths <- study$replicates[study$replicates$parameter == "household", "truth"]
  expect_true(all(truths %in% draws[, "household"]))
  expect_equal(study$table$fitted[1], 3)
})

test_that("bad arguments of plan_study() are refused with the argument's name", {
  d <- plan_designs()$small
  cases <- list(
    list(quote(plan_study(list(1), plan_truth)), "`designs`"),
    list(quote(plan_study(d)), "`truth` is missing"),
    list(quote(plan_study(d, c(1, 2))), "`truth`"),
    list(quote(plan_study(d, plan_truth, replicates = 0)), "`replicates`"),
    list(quote(plan_study(d, plan_truth, fit = list(data = 1))), "`fit`"),
    list(quote(plan_study(d, plan_truth, fit = list(n_iter = 10, seed = 1))), "`seed`"),
    list(quote(plan_study(d, plan_truth, level = 1)), "`level`"),
    list(quote(plan_study(d, plan_truth, seed = 1.5)), "`seed`"),
    list(quote(plan_study(d, plan_truth, dir = NA_character_)), "`dir`"),
    list(quote(plan_study(list(a = d, a = d), plan_truth)), "`designs`"),
    list(quote(plan_study(d, plan_truth, parameters = "sus_age")), "`parameters`"),
    list(quote(plan_study(d, plan_truth, parameters = 1)), "`parameters`"),
    list(quote(plan_study(d, plan_truth, null = "a")), "`null`"),
    list(quote(plan_study(d, plan_truth, null = c(0, 1))), "`null`"),
    list(quote(plan_study(d, plan_truth, rhat_max = 0.5)), "`rhat_max`"),
    list(quote(plan_study(d, plan_truth, ess_min = NA)), "`ess_min`"),
    list(quote(summary(run_plan(replicates = 1), null = "a")), "`null`")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])
})

test_that("a study reports one progress step per replicate it fits", {
  skip_if_not_installed("progressr")
  # progressr reports only in interactive sessions unless told otherwise.
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  dir <- tempfile("study")
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  count_steps <- function(expr) {
    steps <- 0
    withCallingHandlers(expr, progression = function(p) {
      if (identical(p$type, "update")) steps <<- steps + 1
    })
    steps
  }
  expect_equal(count_steps(run_plan(replicates = 2, dir = dir)), 4)
  file.remove(file.path(dir, "replicate-2-2.rds"))
  expect_equal(count_steps(run_plan(replicates = 2, dir = dir)), 1)
})

test_that("a truth fit's model carries over to the replicates' fits, and the print says so", {
  fits <- model_form_fits()
  d <- model_form_data()
  own <- list(periods = c("community_2", "community_rw_sd"), exposure = "exp_work",
              moments = c("si_mean", "si_sd"))
  said <- list(periods = "community hazard in periods of 14 days", exposure = "exposure ~work",
               moments = "serial interval estimated")
  for (nm in names(fits)) {
    study <- plan_study(d, truth = fits[[nm]], replicates = 2, fit = list(n_iter = 150),
                        seed = 3)
    expect_identical(nrow(study$failures), 0L, label = nm)
    expect_true(all(study$table$fitted == 2), label = nm)
    expect_true(all(own[[nm]] %in% study$table$parameter), label = nm)
    # The truths of the model's own parameters are the truth fit's draws.
    draws <- do.call(rbind, lapply(fits[[nm]]$chains, `[[`, "draws"))
    for (p in own[[nm]]) {
      truths <- study$replicates$truth[study$replicates$parameter == p]
      expect_true(all(truths %in% draws[, p]), label = paste(nm, p))
    }
    out <- capture.output(print(study))
    expect_match(out, paste0("^Replicates' fits: blocked sampler, no random effects, .*",
                             said[[nm]]), all = FALSE, label = nm)
  }
  # A setting given in `fit` wins: the exposure fit's replicates fitted without it.
  plain <- plan_study(d, truth = fits$exposure, replicates = 1, seed = 3,
                      fit = list(n_iter = 150, exposure = NULL, prior = NULL))
  expect_false("exp_work" %in% plain$table$parameter)
  # Random effects carry over too.
  re_fit <- fit_households(d, n_iter = 150, seed = 2, quiet = TRUE, random_effects = TRUE,
                           serial = c(shape = 2, scale = 4))
  re_study <- plan_study(d, truth = re_fit, replicates = 1, fit = list(n_iter = 100), seed = 3)
  expect_true("re_sd" %in% re_study$table$parameter)
  expect_output(print(re_study), "Replicates' fits: blocked sampler, random effects")
})

test_that("a replicate file read back without its results is fitted again", {
  dir <- tempfile("study")
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  complete <- run_plan(dir = dir, replicates = 2)
  path <- file.path(dir, "replicate-2-1.rds")
  kept <- readRDS(path)
  broken <- list(
    no_results = kept[c("design", "replicate", "seeds")],
    empty = c(kept[c("design", "replicate", "seeds")], list(estimates = data.frame())),
    bad_error = c(kept[c("design", "replicate", "seeds")], list(error = 1))
  )
  for (nm in names(broken)) {
    saveRDS(broken[[nm]], path)
    again <- run_plan(dir = dir, replicates = 2)
    expect_equal(again$computed, 1, label = nm)
    expect_identical(study_values(again), study_values(complete), label = nm)
    expect_equal(again$table$fitted, complete$table$fitted, label = nm)
  }
  # calibrate() checks its ranks in the same way.
  expect_false(domisim:::holds_result(list(ranks = numeric(0))))
  expect_true(domisim:::holds_result(list(ranks = c(community = 3))))
})

test_that("a worker lost during a study ends it with the remedy, and the study resumes", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  old_plan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old_plan), add = TRUE)
  dir <- tempfile("study")
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  # The worker fitting replicate 3 of design 1 dies.
  old <- options(domisim.study_hook = function(design, replicate) {
    if (design == 1 && replicate == 3) tools::pskill(Sys.getpid(), tools::SIGKILL)
  })
  on.exit(options(old), add = TRUE)
  err <- expect_error(run_plan(dir = dir),
                      "a future worker was lost or out of step while the replicates ran")
  expect_match(conditionMessage(err), paste0(
    "the future workers were restarted. The finished replicates are kept in `dir`: ",
    "call again with the same settings to resume."), fixed = TRUE)
  expect_null(conditionCall(err))
  err <- expect_error(run_plan(), "Give `dir` to keep each replicate")
  options(old)
  # The restarted plan runs the rest.
  resumed <- run_plan(dir = dir)
  expect_lt(resumed$computed, 6)
  expect_identical(study_values(resumed), study_values(run_plan()))
})

test_that("a study prints its directory as given, relative to the working directory", {
  set.seed(11)
  design <- list(small = design_households(8, c("2" = 0.5, "3" = 0.5), follow_up = 30))
  top <- tempfile("wd")
  dir.create(top)
  old <- setwd(top)
  on.exit({
    setwd(old)
    unlink(top, recursive = TRUE)
  }, add = TRUE)
  study <- plan_study(design, c(community = 0.002, household = 0.6), replicates = 1,
                      fit = list(n_iter = 60), seed = 42, dir = file.path("runs", "a"))
  out <- capture.output(print(study))
  expect_true(any(out == "Results kept in runs/a (1 replicate fitted by this call)"))
  expect_false(any(grepl(top, out, fixed = TRUE)))
  # A directory outside the working directory is shown in full.
  elsewhere <- file.path(top, "elsewhere")
  dir.create(elsewhere)
  setwd(elsewhere)
  out <- capture.output(print(study))
  expect_true(any(grepl("Results kept in /.*runs/a \\(1 replicate", out)))
})
