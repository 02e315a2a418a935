# from_linelist(): a line list of cases to household data, and the people's
# ids and dates in sources() and imputed().

linelist_cases <- function() {
  data.frame(person = c("p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8"),
             family = c("A", "A", "B", "B", "B", "C", "D", "D"),
             onset = as.Date("2024-05-01") + c(0, 9, 2, 2, 12, 5, 3, 15),
             members = c(4, 4, 5, 5, 5, 3, 2, 2), stringsAsFactors = FALSE)
}

test_that("infection days, index cases, co-primary starts and sizes come out as by hand", {
  msgs <- character(0)
  x <- withCallingHandlers(
    from_linelist(linelist_cases(), "family", "onset", incubation = 10, id = "person",
                  size = "members"),
    message = function(m) {
      msgs <<- c(msgs, conditionMessage(m))
      invokeRestart("muffleMessage")
    })
  expect_true(any(grepl("household \"B\" has co-primary cases", msgs, fixed = TRUE)))
  expect_true(any(grepl("household \"C\" has a single case.", msgs, fixed = TRUE)))
  expect_identical(attr(x, "linelist"), list(co_primary = "B", single = "C"))
  # The same households written out by hand.
  origin <- as.Date("2024-04-21")
  by_hand <- data.frame(
    family = c("A", "A", "B", "B", "B", "C", "D", "D"),
    idx = c(1, 0, 1, 0, 0, 1, 1, 0), inf = 1,
    day = origin + c(0, 9, 2, 2, 12, 5, 3, 15),
    start = origin + c(0, 0, 1, 1, 1, 5, 3, 3), end = as.Date("2024-05-16"),
    members = c(4, 4, 5, 5, 5, 3, 2, 2))
  y <- suppressMessages(household_data(by_hand, "family", index = "idx", infected = "inf",
                                       day = "day", start = "start", end = "end",
                                       size = "members"))
  expect_identical(x$table, y$table)
  expect_identical(x$date_origin, origin)
  # The people keep their ids; the index case comes first.
  people <- as.data.frame(x)
  expect_identical(people$person[!x$unlisted], c("p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8"))
  expect_identical(sum(x$unlisted), 6L)
})

test_that("sources() and imputed() name the people by their ids, with dates", {
  x <- suppressMessages(from_linelist(linelist_cases(), "family", "onset", incubation = 10,
                                     id = "person", size = "members"))
  fit <- fit_households(x, n_iter = 80, seed = 1, quiet = TRUE, serial = si_gamma(8, 3))
  src <- sources(fit)
  expect_identical(names(src), c("household", "member", "person", "id", "date", "source",
                                 "from", "from_id", "from_date", "probability"))
  row <- src[src$id == "p5" & src$source == "household" & src$from == 2, ]
  expect_identical(row$from_id, "p4")
  expect_identical(row$date, as.Date("2024-05-03"))
  expect_identical(row$from_date, as.Date("2024-04-23"))
  expect_true(all(is.na(src$from_id[src$source == "community"])))
  # Unobserved days: the day column of imputed() is joined by the ids.
  cases <- linelist_cases()
  df <- data.frame(hh = c(1, 1, 2, 2), pid = c("a1", "a2", "b1", "b2"), idx = c(1, 0, 1, 0),
                   inf = 1, day = c(0, NA, 0, 4), start = 0, end = 10, stringsAsFactors = FALSE)
  d <- suppressMessages(household_data(df, hh, index = idx, infected = inf, day = day,
                                       start = start, end = end, id = pid))
  fit <- fit_households(d, n_iter = 60, seed = 2, quiet = TRUE, serial = c(shape = 2, scale = 4))
  imp <- imputed(fit)
  expect_identical(names(imp)[1:4], c("household", "member", "person", "id"))
  expect_true(all(imp$id == "a2"))
})

test_that("uninfected members from a table count as contacts; bad line lists are refused", {
  un <- data.frame(family = c("A", "C", "C"), person = c("u1", "u2", "u3"))
  x <- suppressMessages(from_linelist(linelist_cases(), "family", "onset", incubation = 10,
                                     id = "person", uninfected = un))
  expect_identical(x$table[, 2], c(3, 3, 3, 2))
  expect_identical(as.data.frame(x)$person[c(3, 8, 9)], c("u1", "u2", "u3"))
  cases <- linelist_cases()
  bad <- list(
    list(quote(from_linelist(cases, "fam", "onset", 10)), "`household` must name one column"),
    list(quote(from_linelist(cases, "family", "onset", -1)), "`incubation`"),
    list(quote(from_linelist(transform(cases, onset = as.character(onset)), "family", "onset",
                             10)), "column `onset` (onset) must hold dates or whole days"),
    list(quote(from_linelist(transform(cases, start = 1), "family", "onset", 10)),
         "`cases` already has the column `start`"),
    list(quote(from_linelist(cases, "family", "onset", 10,
                             uninfected = data.frame(family = "Z"))),
         "`uninfected`: household \"Z\" has no case"),
    list(quote(from_linelist(cases, "family", "onset", 10, end = as.Date("2024-05-02"))),
         "`end` (2024-05-02) lies before the last infection day")
  )
  for (case in bad) {
    expect_error(suppressMessages(eval(case[[1]])), case[[2]], fixed = TRUE, info = case[[2]])
  }
})

test_that("an end date far past the data's infection days warns, also when every household shares it", {
  cases <- linelist_cases()
  ll <- function(end) {
    suppressMessages(from_linelist(cases, "family", "onset", incubation = 10, id = "person",
                                   size = "members", end = end))
  }
  expect_warning(ll(as.Date("3024-06-30")), paste0(
    "household \"A\", columns `start` and `end`: the follow-up \\(2024-04-21 to 3024-06-30\\) ",
    "runs 365[0-9,]* days past the last infection day of the data \\(2024-05-06\\).*",
    "\\(and so is that of 3 other households\\)\\. Check the end dates for a typing error"))
  # A long but plausible follow-up (a year past the last case) passes; a year
  # typed a century late warns.
  expect_no_warning(ll(as.Date("2025-05-06")))
  expect_warning(ll(as.Date("2124-05-31")), "runs 36,?5[0-9]{2} days past the last infection")
  expect_no_warning(ll(NULL))
  # In household_data() too, in days.
  people <- data.frame(hh = rep(1:3, each = 2), member = rep(1:2, 3), inf = c(1, 1, 1, 0, 1, 0),
                       day = c(0, 4, 2, NA, 1, NA), start = 0, end = 20000)
  hd <- function(p) household_data(p, hh, member = member, infected = inf, day = day,
                                   start = start, end = end)
  expect_warning(hd(people), "household 1,.*runs 19,?996 days past the last infection day of the data \\(day 4\\)")
  # Ten years past the last case: too close to tell from a long follow-up.
  people$end <- 3650
  expect_no_warning(hd(people))
})
