# What a fit and a simulation use of their serial interval, in words
# (R/serial_report.R): the header's second line, the summary's notes.

report_design <- function() {
  design <- design_households(30, c("3" = 1), follow_up = 40)
  suppressMessages(simulate(design, seed = 1, params = c(community = 0.002, household = 0.8),
                            serial = si_gamma(mean = 3, sd = 1.5)))
}
header_lines <- function(x) printed_wide(x)
serial_lines <- function(x) {
  out <- header_lines(x)
  at <- grep("^Serial interval: ", out)
  out[c(at, at + 1)]
}

test_that("print and summary give the mean of the days used and the mass left out at both ends", {
  dat <- report_design()
  shape <- (2.6 / 1.5)^2
  rate <- 2.6 / 1.5^2
  # The numbers worked out from the gamma distribution function directly.
  expected <- function(shift) {
    d <- 1:14
    w <- pgamma(d + 1 + shift, shape, rate) - pgamma(d + shift, shape, rate)
    c(mean = sum(d * w) / sum(w), below = pgamma(1 + shift, shape, rate),
      beyond = pgamma(15 + shift, shape, rate, lower.tail = FALSE))
  }
  cases <- list(list(rule = "floor", shift = 0, how = "whole days", below = "11.0%"),
                list(rule = "centred", shift = -0.5, how = "rounded to the nearest day",
                     below = "2.1%"))
  for (case in cases) {
    obj <- si_gamma(mean = 2.6, sd = 1.5, discretise = case$rule)
    fit <- fit_households(dat, n_iter = 40, serial = obj, seed = 1, quiet = TRUE)
    e <- expected(case$shift)
    line <- sprintf(paste0("                 used on days 1 to 14 (%s): mean %s days, %s of its ",
                           "mass below day 1 and less than 0.1%% beyond day 14 left out"),
                    case$how, format(signif(e[["mean"]], 3)), case$below)
    expect_identical(sprintf("%.1f%%", 100 * e[["below"]]), case$below)
    expect_identical(serial_lines(fit)[2], line, info = case$rule)
    expect_identical(serial_lines(summary(fit))[2], line, info = case$rule)
    expect_output(print(obj), sub("^ +", "  ", line), fixed = TRUE)
    # More than 10% below day 1 is a note of the summary, with its remedy.
    notes <- summary(fit)$notes
    if (case$rule == "floor") {
      expect_match(notes, "11.0% of the serial interval's mass lies below day 1.*discretise = \"centred\"",
                   all = FALSE)
    } else {
      expect_false(any(grepl("below day 1", notes)))
    }
  }
  # An estimated interval reports posterior means.
  est <- fit_households(dat, n_iter = 40, serial = si_gamma(2.6, 1.5), estimate_serial = TRUE,
                        seed = 1, quiet = TRUE)
  expect_match(serial_lines(est)[2], "^ +used on days 1 to 14 \\(whole days; posterior means\\): mean ")
  # The default Weibull: 6.1% below day 1, no note.
  default <- fit_households(dat, n_iter = 40, seed = 1, quiet = TRUE)
  w <- pweibull(2:15, 2, 4) - pweibull(1:14, 2, 4)
  expect_match(serial_lines(default)[2],
               sprintf("(whole days): mean %s days, 6.1%% of its mass below day 1",
                       format(signif(sum(1:14 * w) / sum(w), 3))), fixed = TRUE)
  expect_false(any(grepl("below day 1", summary(default)$notes)))
})

test_that("given probabilities summing to less than 1 are noted in the header and the summary, quiet or not", {
  dat <- report_design()
  expect_silent(fit <- fit_households(dat, n_iter = 40, serial = rep(0.05, 10), seed = 1,
                                      quiet = TRUE))
  line <- paste("                 used on days 1 to 10: mean 5.5 days; the probabilities sum",
                "to 0.5, so 50.0% of the mass lies on no day")
  for (x in list(fit, summary(fit))) expect_identical(serial_lines(x)[2], line)
  expect_match(summary(fit)$notes, paste0("^The daily probabilities over 10 days sum to 0.5, so ",
                                          "50.0% of the serial interval's mass lies on no day"),
               all = FALSE)
  # Probabilities summing to 1: the mean only, and no note.
  whole <- fit_households(dat, n_iter = 40, serial = c(0.6, 0.4, 0), seed = 1, quiet = TRUE)
  expect_identical(serial_lines(whole)[2], "                 used on days 1 to 3: mean 1.4 days")
  expect_false(any(grepl("lies on no day", summary(whole)$notes)))
})
