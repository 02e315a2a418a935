# Faults in data that used to pass silently or end in an unrelated message: a
# follow-up window far out of line with the others (a mistyped year), a
# missing start or end date, and a hand-edited household table with a
# missing size or day column.

# `n` pairs followed for `span` days (one number per household) from
# 2024-03-01, as dates (`dates = TRUE`) or as numbers.
window_people <- function(span, dates = TRUE) {
  n <- length(span)
  people <- data.frame(hh = rep(sprintf("h%02d", seq_len(n)), each = 2),
                       mem = rep(1:2, n), inf = rep(c(1, 0), n), day = rep(c(0, NA), n),
                       start = 0, end = rep(span, each = 2))
  if (dates) {
    origin <- as.Date("2024-03-01")
    for (col in c("day", "start", "end")) people[[col]] <- origin + people[[col]]
  }
  people
}
window_data <- function(people) {
  household_data(people, hh, member = mem, infected = inf, day = day, start = start,
                 end = end)
}

test_that("a follow-up far longer than the others is warned about, naming its dates", {
  people <- window_people(rep(30, 8))
  # 3024 typed for 2024.
  people$end[people$hh == "h03"] <- as.Date("3024-03-31")
  expect_warning(dat <- window_data(people),
                 paste("household \"h03\", columns `start` and `end`: the follow-up",
                       "(2024-03-01 to 3024-03-31) lasts 365272 days, more than 10 times the",
                       "median follow-up of the households (30 days)"), fixed = TRUE)
  expect_identical(max(dat$table[, 5] - dat$table[, 4]), 365272)
  # Several such households: the first is named and the others counted; day
  # numbers are shown as days.
  numbers <- window_people(c(rep(20, 6), 5000, 7000), dates = FALSE)
  expect_warning(window_data(numbers),
                 "household \"h07\", columns `start` and `end`: the follow-up (days 0 to 5000)",
                 fixed = TRUE)
  expect_warning(window_data(numbers), "(and so is that of 1 other household)", fixed = TRUE)
  # Two households, one mistyped: the lower median keeps the typo visible.
  expect_warning(window_data(window_people(c(30, 3650))), "household \"h02\"", fixed = TRUE)
})

test_that("legitimately varied follow-ups stay quiet", {
  quiet <- list(
    rep(30, 5),
    c(7, 14, 30, 60, 120, 200, 365),
    c(rep(14, 9), 365),
    c(rep(400, 3), 4000, 3000),
    1000,
    c(0, 0, 0, 200)
  )
  for (span in quiet) {
    expect_no_warning(window_data(window_people(span)))
    expect_no_warning(window_data(window_people(span, dates = FALSE)))
  }
  # A design's follow-ups are chosen, not typed: no warning there.
  expect_no_warning(design_households(10, c("2" = 1), follow_up = c(rep(10, 9), 5000)))
})

test_that("a missing start or end date or day is named as missing", {
  cases <- list(
    list("start", TRUE, "household \"h02\", column `start`: the start date is missing (NA)"),
    list("end", TRUE, "household \"h02\", column `end`: the end date is missing (NA)"),
    list("start", FALSE, "household \"h02\", column `start`: the start day is missing (NA)"),
    list("end", FALSE, "household \"h02\", column `end`: the end day is missing (NA)")
  )
  for (case in cases) {
    people <- window_people(rep(30, 3), dates = case[[2]])
    people[[case[[1]]]][4] <- NA
    expect_error(window_data(people), case[[3]], fixed = TRUE,
                 info = paste(case[[1]], case[[2]]))
  }
  # NaN is no missing date: it stays "not a whole number".
  people <- window_people(rep(30, 3), dates = FALSE)
  people$start[3] <- NaN
  expect_error(window_data(people), "the start day must be a whole number, not NaN",
               fixed = TRUE)
})

test_that("a hand-edited household table with a missing size or day is refused by column", {
  dat <- window_data(window_people(rep(10, 4), dates = FALSE))
  params <- c(community = 0.01, household = 0.5)
  cases <- list(
    list(c(2, 2), NaN, "column 2 (household size) must hold finite numbers of at least 1; row 2 holds NaN"),
    list(c(3, 2), NA, "column 2 (household size) must hold finite numbers of at least 1; row 3 holds NA"),
    list(c(1, 2), 0, "column 2 (household size) must hold finite numbers of at least 1; row 1 holds 0"),
    list(c(2, 4), NaN, "column 4 (start day) must hold finite numbers; row 2 holds NaN"),
    list(c(4, 5), Inf, "column 5 (end day) must hold finite numbers; row 4 holds Inf"),
    list(c(2, 2), 9, "column 2 (household size): row 2 has 9 members, whose blocks need 32 columns, but the table has 11")
  )
  for (case in cases) {
    bad <- dat
    bad$table[case[[1]][1], case[[1]][2]] <- case[[2]]
    expect_error(fit_households(bad, n_iter = 10, serial = c(shape = 2, scale = 4),
                                quiet = TRUE),
                 paste0("`data$table` ", case[[3]], "."), fixed = TRUE, info = case[[3]])
    expect_error(simulate(bad, seed = 1, params = params),
                 paste0("`object$table` ", case[[3]], "."), fixed = TRUE, info = case[[3]])
  }
})
