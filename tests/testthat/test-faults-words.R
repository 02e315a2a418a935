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
