# from_linelist() with cohort households: households found through a case
# (found_by_case) and cohorts whose uninfected members may include
# households that escaped; every case's infection modelled.

cohort_cases <- function() {
  data.frame(person = c("p1", "p2", "p3", "p4", "p5", "p6"),
             family = c("A", "A", "B", "B", "B", "C"),
             onset = as.Date("2024-05-01") + c(0, 9, 2, 2, 12, 5),
             members = c(4, 4, 5, 5, 5, 3), stringsAsFactors = FALSE)
}

test_that("a line list of households found through a case is the data written out by hand", {
  for (start in list(NULL, as.Date("2024-04-01"))) {
    x <- suppressMessages(from_linelist(cohort_cases(), "family", "onset", incubation = 10,
                                        id = "person", size = "members",
                                        found_by_case = TRUE, start = start))
    s <- if (is.null(start)) as.Date("2024-04-20") else start  # the day before day 2024-04-21
    by_hand <- data.frame(family = c("A", "A", "B", "B", "B", "C"), inf = 1,
                          day = as.Date("2024-04-21") + c(0, 9, 2, 2, 12, 5), start = s,
                          end = as.Date("2024-05-13"), members = c(4, 4, 5, 5, 5, 3),
                          person = cohort_cases()$person)
    y <- suppressMessages(household_data(by_hand, family, infected = inf, day = day,
                                         start = start, end = end, size = members,
                                         id = person, cohort = TRUE, found_by_case = TRUE))
    expect_identical(x$table, y$table)
    expect_true(all(x$households$cohort & x$households$found_by_case))
    expect_identical(attr(x, "linelist")$co_primary, character(0))
  }
})

test_that("a cohort line list imputes every case's day behind its onset and keeps escapes", {
  inc <- si_gamma(mean = 6, sd = 2)
  x <- suppressMessages(from_linelist(
    cohort_cases(), "family", "onset", incubation = inc, id = "person", size = "members",
    cohort = TRUE, uninfected = data.frame(family = c("D", "D", "E"),
                                           person = c("q1", "q2", "q3"))))
  expect_identical(x$households$household, c("A", "B", "C", "D", "E"))
  expect_identical(x$households$size, c(4L, 5L, 3L, 2L, 1L))
  expect_false(any(x$households$found_by_case))
  # The default start: the first onset less the period's 99th percentile and a day.
  q99 <- incubation_quantile(inc, 0.99)
  expect_identical(as.numeric(x$households$start[1]),
                   as.numeric(as.Date("2024-05-01")) - q99 - 1)
  info <- member_info(x)
  expect_true(all(info$day[info$infected == 1] == unobserved_day))
  expect_identical(length(x$day_prior$day_prior_member), 6L)
  expect_identical(sum(!is.na(x$onsets)), 6L)
  fit <- blocked_fit(x, n_iter = 100, estimate_incubation = TRUE)
  expect_identical(tail(fit$parameters, 2), c("incubation_mean", "incubation_sd"))
})

test_that("a cohort line list's start and designs are checked", {
  build <- function(...) {
    suppressMessages(from_linelist(cohort_cases(), "family", "onset", incubation = 10, ...))
  }
  cases <- list(
    list(list(start = as.Date("2024-04-20")), "`start` is for cohort households"),
    list(list(cohort = TRUE, start = as.Date("2024-04-21")),
         "`start` (2024-04-21) must lie before the first infection day of the line list"),
    list(list(cohort = TRUE, start = c(1, 2)), "`start` must be one date or whole day"),
    list(list(cohort = NA), "`cohort`"),
    list(list(found_by_case = "yes"), "`found_by_case`"),
    list(list(found_by_case = TRUE, uninfected = data.frame(family = "Z")),
         "`uninfected`: household \"Z\" has no case in `cases`")
  )
  for (cs in cases) expect_error(do.call(build, cs[[1]]), cs[[2]], fixed = TRUE, label = cs[[2]])
})
