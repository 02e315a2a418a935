# Denominators in household_data(): true sizes (`size =`), members never at
# risk (`susceptible =`), the note on cases-only data, and the checks of the
# index case and the follow-up start.

# Cases only: three households, every listed contact infected.
cases_people <- function() {
  data.frame(hh = c("a", "a", "b", "b", "b", "c", "c"), idx = c(1, 0, 1, 0, 0, 1, 0),
             inf = 1, day = c(0, 3, 1, 4, 6, 2, 5), start = c(0, 0, 0, 0, 0, 1, 1), end = 20,
             sz = c(4, 4, 3, 3, 3, 5, 5), vac = c("n", "y", "n", NA, "y", "n", "y"),
             sus = TRUE, pid = 1:7, stringsAsFactors = FALSE)
}

hd_den <- function(df, ...) {
  household_data(df, "hh", index = "idx", infected = "inf", day = "day", start = "start",
                 end = "end", ...)
}

# The same households with the unlisted members written out by hand.
listed_by_hand <- function() {
  df <- cases_people()
  extra <- data.frame(hh = c("a", "a", "c", "c", "c"), idx = 0, inf = 0, day = NA,
                      start = c(0, 0, 1, 1, 1), end = 20, sz = c(4, 4, 5, 5, 5), vac = NA,
                      sus = TRUE, pid = 8:12, stringsAsFactors = FALSE)
  rbind(df, extra)
}

test_that("`size` adds the members not listed as uninfected contacts at risk", {
  by_size <- suppressMessages(hd_den(cases_people(), susceptibility = ~ vac, size = "sz"))
  by_hand <- hd_den(listed_by_hand(), susceptibility = ~ vac)
  expect_identical(by_size$table, by_hand$table)
  expect_identical(by_size$table[, 2], c(4, 3, 5))
  expect_identical(by_size$unlisted, c(FALSE, FALSE, TRUE, TRUE, rep(FALSE, 5), TRUE, TRUE, TRUE))
  # Their categorical covariate is missing (imputed by the sampler).
  info <- domisim:::member_info(by_size)
  expect_true(all(info$cov[by_size$unlisted, 1] == -99))
  # A fit and a simulation see the same data as with the members listed.
  fits <- lapply(list(by_size, by_hand), function(x) {
    fit_households(x, n_iter = 60, serial = c(shape = 2, scale = 4), seed = 5, quiet = TRUE)
  })
  expect_identical(unclass(domisim:::pooled_draws(fits[[1]])),
                   unclass(domisim:::pooled_draws(fits[[2]])))
  expect_identical(sources(fits[[1]])$probability, sources(fits[[2]])$probability)
  expect_identical(imputed(fits[[1]], "levels")$probability,
                   imputed(fits[[2]], "levels")$probability)
  sims <- lapply(list(by_size, by_hand), function(x) {
    simulate(x, seed = 3, params = c(community = 0.01, household = 0.6))$table
  })
  expect_identical(sims[[1]], sims[[2]])
  # The same at 1 and 2 threads, with the unlisted members' levels imputed.
  at <- function(n) with_threads(n, fit_households(by_size, n_iter = 60, seed = 6, quiet = TRUE,
                                                   serial = c(shape = 2, scale = 4)))
  one <- at(1)
  two <- at(2)
  expect_identical(unclass(domisim:::pooled_draws(one)), unclass(domisim:::pooled_draws(two)))
  expect_identical(imputed(one, "levels"), imputed(two, "levels"))
  # Member numbers continue after the largest given.
  df <- cases_people()
  df$mem <- c(1, 2, 1, 2, 3, 1, 5)
  x <- suppressMessages(household_data(df, "hh", member = "mem", infected = "inf", day = "day",
                                       start = "start", end = "end", size = "sz"))
  expect_identical(x$people$mem, c(1, 2, 3, 4, 1, 2, 3, 1, 5, 6, 7, 8))
})

test_that("a numeric covariate of the unlisted members is its mean, with a message", {
  df <- cases_people()
  df$age <- c(30, 5, 40, 8, 10, 35, 3)
  msgs <- character(0)
  withCallingHandlers(x <- hd_den(df, susceptibility = ~ age, size = "sz"),
                      message = function(m) {
                        msgs <<- c(msgs, conditionMessage(m))
                        invokeRestart("muffleMessage")
                      })
  expect_true(any(grepl("the 5 members not listed in `people` get the numeric covariate `age`",
                        msgs, fixed = TRUE)))
  info <- domisim:::member_info(x)
  expect_equal(info$cov[x$unlisted, 1], rep(mean(df$age), 5))
})

test_that("`susceptible` leaves members never at risk out of the members at risk", {
  df <- listed_by_hand()
  df$sus[c(3, 10)] <- FALSE
  # b's third... row 3 is b's index case: infected, so it is refused.
  expect_error(hd_den(df, susceptible = "sus"),
               "household \"b\", column `sus`: row 3 of `people` is marked as never at risk",
               fixed = TRUE)
  df$sus[3] <- TRUE
  x <- hd_den(df, susceptible = "sus")
  y <- hd_den(df[-10, ])
  expect_identical(x$table, y$table)
  expect_identical(x$households$not_at_risk, c(0L, 0L, 1L))
  expect_identical(x$households$true_size, c(4L, 3L, 5L))
  # With `size`, the size counts them.
  z <- suppressMessages(hd_den(cases_people()[, ], size = "sz",
                               susceptible = "sus"))
  expect_identical(z$households$true_size, c(4L, 3L, 5L))
})

test_that("bad sizes and susceptible flags are refused, naming household and column", {
  cases <- list(
    list(function(d) { d$sz[3:5] <- 2; d }, "sz",
         "household \"b\", column `sz`: the household size 2 is smaller than the 3 members"),
    list(function(d) { d$sz[c(1:5)] <- 1; d }, "sz", "(also household \"b\")"),
    list(function(d) { d$sz[6] <- 6; d }, "sz", "conflicting household sizes (5 and 6)"),
    list(function(d) { d$sz[1:2] <- 4.5; d }, "sz", "must be a whole number, not 4.5"),
    list(function(d) { d$sz[1:2] <- NA; d }, "sz", "must be a whole number, not NA"),
    list(function(d) { d$sz <- "four"; d }, "sz", "column `sz` (size) must hold whole numbers"),
    list(function(d) { d$sus[2] <- NA; d }, "sus", "the susceptible flag must be TRUE/FALSE"),
    list(function(d) { d$sus <- "yes"; d }, "sus", "column `sus` (susceptible) must be logical")
  )
  for (case in cases) {
    df <- case[[1]](cases_people())
    args <- list(df)
    args[[if (case[[2]] == "sz") "size" else "susceptible"]] <- case[[2]]
    expect_error(suppressMessages(do.call(hd_den, args)), case[[3]], fixed = TRUE,
                 info = case[[3]])
  }
  expect_error(hd_den(cases_people(), size = "nosuch"), "`size`: `people` has no column `nosuch`",
               fixed = TRUE)
})

test_that("cases-only data get a message naming `size =` as the remedy", {
  expect_message(hd_den(cases_people()),
                 "Every contact in the data is infected (4 of 4): the data hold cases only",
                 fixed = TRUE)
  expect_message(hd_den(cases_people()), "Give the households' true sizes with `size =`",
                 fixed = TRUE)
  expect_silent(hd_den(listed_by_hand()))
  expect_silent(hd_den(cases_people(), size = "sz"))
})

test_that("the index case may not follow a contact, with either way of choosing it", {
  df <- listed_by_hand()
  df$day[1:2] <- c(5, 3)
  expect_error(hd_den(df), paste(
    "household \"a\", column `idx`: a contact (row 2 of `people`) was infected on day 3,",
    "before the index case (marked in `idx`), who was infected on day 5; mark the",
    "household's first case as its index case in `idx`"), fixed = TRUE)
})

test_that("a follow-up starting well before the index case gets a note naming households", {
  df <- listed_by_hand()
  df$day[df$hh == "b"] <- df$day[df$hh == "b"] + c(5, 5, 5)
  df$day[df$hh == "c" & df$inf == 1] <- df$day[df$hh == "c" & df$inf == 1] + 3
  expect_message(hd_den(df), paste(
    "the follow-up of households \"b\" and \"c\" starts more than a day before the index",
    "case's infection day (household \"b\": starts day 0, index case infected day 6)"),
    fixed = TRUE)
  # A day before (the way to keep a co-primary case) is no note.
  expect_silent(hd_den(listed_by_hand()))
})

test_that("second cases on the start day are refused with the households listed", {
  ids <- sprintf("h%02d", 1:13)
  df <- data.frame(hh = rep(ids, each = 2), idx = c(1, 0), inf = 1, day = c(0, 0), start = 0,
                   end = 10, stringsAsFactors = FALSE)
  msg <- tryCatch(suppressMessages(hd_den(df)), error = conditionMessage)
  expect_match(msg, "household \"h01\", column `day`: a contact was infected on day 0",
               fixed = TRUE)
  expect_match(msg, paste("(also households \"h02\", \"h03\", \"h04\", \"h05\", \"h06\",",
                          "\"h07\", \"h08\", \"h09\", \"h10\" and 3 more)"), fixed = TRUE)
  msg <- tryCatch(suppressMessages(hd_den(df[1:4, ])), error = conditionMessage)
  expect_match(msg, "(also household \"h02\")", fixed = TRUE)
})
