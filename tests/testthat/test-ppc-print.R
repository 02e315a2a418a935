# What print() and plot() of a predictive check say when a section cannot
# fail (data of cases only), and how they show intervals of counts.

# The display list of a base-graphics plot, as text, for the words it drew.
plot_words <- function(x) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  grDevices::dev.control("enable")
  plot(x)
  rec <- grDevices::recordPlot()
  strings <- function(v) {
    if (is.character(v)) return(v)
    if (is.list(v) || is.pairlist(v)) return(unlist(lapply(v, strings)))
    character(0)
  }
  strings(rec[[1]])
}

# Households of two and three whose members are all infected, days observed:
# a line list of cases.
cases_people <- function() {
  data.frame(household = rep(1:8, c(2, 3, 2, 3, 2, 3, 2, 3)),
             member = c(1:2, 1:3, 1:2, 1:3, 1:2, 1:3, 1:2, 1:3), infected = 1,
             day = c(0, 3, 0, 2, 5, 0, 4, 0, 3, 6, 0, 2, 0, 5, 3, 0, 4, 0, 1, 7),
             start = 0, end = 20)
}

test_that("on cases-only data the counts table is said to be unable to fail", {
  hd <- suppressMessages(household_data(cases_people(), household, member = member,
                                        infected = infected, day = day, start = start,
                                        end = end))
  fit <- blocked_fit(hd, n_iter = 100)
  pc <- predictive_check(fit, n_draws = 10, seed = 1)
  expect_true(all(pc$table$observed[pc$table$secondary == pc$table$size - 1] == 1))
  out <- paste(capture.output(print(pc)), collapse = " ")
  expect_match(out, "the data hold cases only, so each household's size is its number of cases and this table cannot fail",
               fixed = TRUE)
  expect_match(out, "`size` of household_data()", fixed = TRUE)
  expect_identical(sum(plot_words(pc) == "cases only: cannot fail"), 2L)
  # Data with an uninfected contact say nothing of the kind.
  people <- cases_people()
  people$infected[2] <- 0
  people$day[2] <- NA
  hd <- household_data(people, household, member = member, infected = infected, day = day,
                       start = start, end = end)
  pc <- predictive_check(blocked_fit(hd, n_iter = 100), n_draws = 10, seed = 1)
  expect_no_match(paste(capture.output(print(pc)), collapse = " "), "cases only")
  expect_false(any(plot_words(pc) == "cases only: cannot fail"))
})

test_that("the calendar section prints its intervals in whole contacts", {
  dat <- test_households(n = 30, seed = 2)
  pc <- predictive_check(blocked_fit(dat, n_iter = 60), n_draws = 10, seed = 1)
  cal <- pc$calendar[1, ]
  pc$calendar <- cal
  pc$calendar[c("observed", "mean", "2.5%", "97.5%")] <- list(31, 36.51, 31.025, 42.975)
  out <- capture.output(print(pc))
  at <- grep("^ *period", out)
  row <- out[at + 1]
  expect_no_match(row, "31.025|42.975")
  expect_match(row, "31 +36.5 +31 +43 *$")
  # Whole counts stay as they are; an observed count outside the shown
  # interval is flagged against it.
  pc$calendar[c("observed", "2.5%", "97.5%")] <- list(44, 30, 43)
  out <- capture.output(print(pc))
  expect_match(out[at + 1], "44 +36.5 +30 +43 +\\*$")
  expect_true(any(out == "* observed number outside the 95% predictive interval"))
})

test_that("a check of one draw says \"1 posterior draw\"", {
  dat <- test_households(n = 20, seed = 2)
  pc <- predictive_check(blocked_fit(dat, n_iter = 30), n_draws = 1, seed = 1)
  expect_output(print(pc), "(1 posterior draw; proportions of households)", fixed = TRUE)
})
