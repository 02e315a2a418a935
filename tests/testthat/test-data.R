# household_data() and from_linelist() take their column arguments as
# strings, bare names, variables holding a name, and through tidy
# evaluation (`{{ }}`, `!!`) from a user's own function.

test_that("column arguments: strings, bare names, variables and tidy evaluation agree", {
  people <- data.frame(fam = c(1, 1, 2, 2), pos = c(1, 2, 1, 2), inf = c(1, 0, 1, 1),
                       d = c(0, NA, 0, 3), s = 0, e = 10)
  by_string <- household_data(people, "fam", member = "pos", infected = "inf", day = "d",
                              start = "s", end = "e")
  col <- "fam"
  wrap_curly <- function(df, hh) {
    household_data(df, {{ hh }}, member = pos, infected = inf, day = d, start = s, end = e)
  }
  wrap_bang <- function(df, name) {
    household_data(df, !!rlang::sym(name), member = pos, infected = inf, day = d, start = s,
                   end = e)
  }
  variants <- list(
    bare = household_data(people, fam, member = pos, infected = inf, day = d, start = s, end = e),
    variable = household_data(people, col, member = pos, infected = inf, day = d, start = s,
                              end = e),
    curly = wrap_curly(people, fam),
    bang = wrap_bang(people, "fam")
  )
  for (nm in names(variants)) {
    expect_identical(variants[[nm]]$table, by_string$table, info = nm)
    expect_identical(variants[[nm]]$columns$household, "fam", info = nm)
  }
  expect_error(wrap_curly(people, nosuch), "`household`: `people` has no column `nosuch`",
               fixed = TRUE)
  expect_error(wrap_bang(people, "nosuch"), "`household`: `people` has no column `nosuch`",
               fixed = TRUE)
})

test_that("from_linelist() takes bare names and tidy evaluation as household_data() does", {
  cases <- data.frame(fam = c(1, 1, 2, 3, 3), onset = c(5, 9, 4, 7, 12))
  quietly <- function(expr) suppressMessages(expr)
  by_string <- quietly(from_linelist(cases, "fam", "onset", incubation = 2, end = 30))
  wrap <- function(df, hh) from_linelist(df, {{ hh }}, onset, incubation = 2, end = 30)
  name <- "fam"
  variants <- quietly(list(
    from_linelist(cases, fam, onset, incubation = 2, end = 30), wrap(cases, fam),
    from_linelist(cases, !!rlang::sym(name), "onset", incubation = 2, end = 30)))
  for (x in variants) expect_identical(x$table, by_string$table)
  expect_error(from_linelist(cases, nosuch, onset, incubation = 2),
               "`household`: `cases` has no column `nosuch`", fixed = TRUE)
})

test_that("faults of the data and of the arguments are errors of their own classes", {
  people <- data.frame(hh = c(1, 1), member = 1:2, infected = c(1, 0), day = c(5, NA),
                       start = 0, end = 3)
  build <- function(df, ...) {
    household_data(df, hh, member = member, infected = infected, day = day, start = start,
                   end = end, ...)
  }
  err <- tryCatch(build(people), error = function(e) e)
  expect_s3_class(err, c("domisim_error_data", "domisim_error", "error", "condition"), exact = TRUE)
  expect_match(conditionMessage(err), "household 1")
  expect_null(conditionCall(err))
  err <- tryCatch(household_data(list(), hh), error = function(e) e)
  expect_s3_class(err, "domisim_error_argument")
  err <- tryCatch(build(transform(people, day = c(0, NA)), size = "nosuch"), error = function(e) e)
  expect_s3_class(err, "domisim_error_argument")
  # A fault that the data can live with is a warning of its own class.
  long <- data.frame(hh = rep(1:12, each = 2), member = 1:2, infected = c(1, 0),
                     day = c(0, NA), start = 0, end = rep(c(rep(10, 11), 5000), each = 2))
  expect_warning(build(long), class = "domisim_warning_data")
})
