# Messages and documentation that named the wrong thing.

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

test_that("the help of simulate() says how a Weibull pair is read", {
  rd <- tools::Rd_db("domisim")[["simulate.domisim_data.Rd"]]
  text <- paste(utils::capture.output(tools::Rd2txt(rd, options = list(underline_titles = FALSE))),
                collapse = " ")
  text <- gsub("\\s+", " ", text)
  expect_no_match(text, "any length-2 vector", fixed = TRUE)
  expect_match(text, "the pair must be named", fixed = TRUE)
  expect_match(text, "an unnamed pair is refused", fixed = TRUE)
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

test_that("a fit of one kept draw says so in the singular", {
  dat <- test_households(n = 10)
  one <- blocked_fit(dat, n_iter = 5, burnin = 4)
  expect_identical(nrow(one$chains[[1]]$draws), 1L)
  expect_output(print(one), "\\): 1 draw kept\n")
  expect_output(print(summary(one)), "\\): 1 draw kept\n")
  expect_output(print(blocked_fit(dat, n_iter = 6, burnin = 4)), "\\): 2 draws kept\n")
})

test_that("a prior on re_sd without random effects is refused", {
  dat <- test_households(n = 10)
  expect_error(blocked_fit(dat, n_iter = 5, prior = list(re_sd = c(0.5, 2))),
               "`prior` gives a prior for re_sd, the sd of the random effects, but random_effects = FALSE",
               fixed = TRUE)
  expect_error(blocked_fit(dat, n_iter = 5, prior = list(household = c(0, 5), re_sd = c(0.1, 3))),
               "Remove re_sd from `prior`, or set random_effects = TRUE.", fixed = TRUE)
  expect_error(blocked_fit(dat, n_iter = 5, prior = list(re_sd = c(0.5, 2))),
               class = "domisim_error_argument")
  fit <- blocked_fit(dat, n_iter = 5, prior = list(re_sd = c(0.5, 2)), random_effects = TRUE)
  expect_gte(min(fit$chains[[1]]$draws[, "re_sd"]), 0.5)
})
