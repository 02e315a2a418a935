# simulate() on data with date-time (POSIXct) columns writes each simulated
# infection on its calendar day in the column's time zone, also on days whose
# midnight the clocks skip, and its long form reads back with household_data().

# 20 pairs followed from `start` to `start` + 4 days, as date-times at local
# midnight in time zone `tz` ("" for the session's zone); the index case
# infected on the start day.
dst_people <- function(start, tz) {
  first <- as.POSIXct(start, tz = tz)
  people <- data.frame(hh = rep(1:20, each = 2), mem = rep(1:2, 20),
                       inf = rep(c(1, 0), 20))
  people$start <- rep(first, 40)
  people$day <- people$start
  people$day[people$mem == 2] <- NA
  people$end <- as.POSIXct(as.character(as.Date(start) + 4), tz = tz)
  people
}
read_dst <- function(people) {
  household_data(people, hh, member = mem, infected = inf, day = day, start = start,
                 end = end)
}
# A community hazard so high that nearly every contact is infected on its
# first day at risk: the day after the start.
dst_params <- c(community = 5, household = 0.1)

# The calendar days of the simulated infections in the long form, and the
# days the simulation gave them (from the table), as dates.
written_days <- function(sim, tz) {
  people <- as.data.frame(sim)
  infected <- people$inf == 1
  list(written = as.Date(people$day[infected], tz = tz),
       simulated = sim$date_origin + (sort_days(sim)[infected]))
}
# Infection days of the table in the long form's row order (pairs: index
# case, then contact).
sort_days <- function(sim) {
  tab <- sim$table
  as.vector(t(tab[, c(7, 10)])) - sim$day_offset
}

test_that("simulated infections keep their calendar day where the clocks skip midnight", {
  zones <- list(c("America/Sao_Paulo", "2018-11-03"), c("America/Havana", "2019-03-09"),
                c("America/Santiago", "2019-09-07"), c("Asia/Beirut", "2019-03-30"),
                c("America/Asuncion", "2019-10-05"), c("Europe/Berlin", "2019-03-30"),
                c("UTC", "2019-03-30"))
  for (z in zones) {
    tz <- z[1]
    dat <- read_dst(dst_people(z[2], tz))
    sim <- simulate(dat, seed = 1, params = dst_params)
    days <- written_days(sim, tz)
    # The day after the start is the one whose midnight is skipped.
    expect_gt(sum(days$simulated == as.Date(z[2]) + 1), 10)
    expect_identical(days$written, days$simulated, info = tz)
    # Local midnight where it exists, the first instant of the day otherwise.
    people <- as.data.frame(sim)
    clock <- format(people$day[people$inf == 1], "%H:%M", tz = tz)
    expect_true(all(clock %in% c("00:00", "01:00")), info = tz)
    expect_identical(attr(people$day, "tzone"), tz)
    # The long form reads back to the same table.
    back <- read_dst(people)
    expect_identical(back$table, sim$table, info = tz)
  }
})

test_that("a day the time zone skipped entirely is written after the gap, with a warning", {
  # Pacific/Apia went from 2011-12-29 straight to 2011-12-31.
  dat <- read_dst(dst_people("2011-12-29", "Pacific/Apia"))
  expect_warning(sim <- simulate(dat, seed = 1, params = dst_params),
                 "2011-12-30 did not exist in time zone Pacific/Apia", fixed = TRUE)
  people <- as.data.frame(sim)
  on_gap <- people$inf == 1 & people$mem == 2 & sort_days(sim) == 1
  expect_gt(sum(on_gap), 10)
  expect_identical(unique(format(people$day[on_gap], "%Y-%m-%d %H:%M", tz = "Pacific/Apia")),
                   "2011-12-31 00:00")
})

test_that("a column without a time zone uses the session's, also across a skipped midnight", {
  status <- run_child_script(c(
    "suppressPackageStartupMessages(library(domisim))",
    "people <- data.frame(hh = rep(1:20, each = 2), mem = rep(1:2, 20), inf = rep(c(1, 0), 20))",
    "people$start <- rep(as.POSIXct('2018-11-03'), 40)",
    "attr(people$start, 'tzone') <- NULL",
    "people$day <- people$start",
    "people$day[people$mem == 2] <- NA",
    "people$end <- people$start + 4 * 86400",
    "read <- function(p) household_data(p, hh, member = mem, infected = inf, day = day,",
    "                                   start = start, end = end)",
    "dat <- read(people)",
    "sim <- simulate(dat, seed = 1, params = c(community = 5, household = 0.1))",
    "p <- as.data.frame(sim)",
    "contact <- p$inf == 1 & p$mem == 2",
    "stopifnot(sum(contact) > 10, all(as.Date(p$day[contact], tz = '') >= as.Date('2018-11-04')))",
    "stopifnot(identical(read(p)$table, sim$table))"
  ), env = "TZ=America/Sao_Paulo")
  expect_identical(as.integer(status), 0L, info = paste(attr(status, "stderr"), collapse = "\n"))
})
