# household_data(): from a long data frame to the household table, and back.

# Two households given out of order: "b" (a pair) first, then "a" (three
# members) whose index case is not on its first row and whose rows are not
# adjacent.
two_households <- function() {
  data.frame(
    hh = c("b", "a", "a", "b", "a"),
    idx = c(1, 0, 1, 0, 0),
    mem = c(1, 3, 1, 2, 2),
    inf = c(1, 0, 1, 1, 1),
    day = c(2, NA, 0, 5, NA),
    start = c(1, 0, 0, 1, 0),
    end = c(9, 10, 10, 9, 10),
    note = c("p", "q", "r", "s", "t"),
    stringsAsFactors = FALSE
  )
}

hd_idx <- function(df, ...) {
  household_data(df, "hh", index = "idx", infected = "inf", day = "day", start = "start",
                 end = "end", ...)
}

test_that("the table follows the layout, households in order of appearance, index first", {
  x <- hd_idx(two_households())
  expect_s3_class(x, "domisim_data")
  # By hand: "b" (start 1, end 9): index infected on day 2, contact on day 5;
  # "a" (0..10): index on day 0, then the contacts in row order: the one on
  # row 2 (uninfected), the one on row 5 (infected, day unobserved).
  expected <- make_table(list(hh(1, 9, c(1, 2, 0), c(1, 5, 0), free = 2),
                              hh(0, 10, c(1, 0, 0), c(0, -1, 0), c(1, -1, 0), free = 2)))
  expect_identical(x$table, expected)
  expect_identical(x$households,
                   data.frame(household = c("b", "a"), size = c(2L, 3L), start = c(1, 0),
                              end = c(9, 10)))
  expect_identical(list(x$n_inf, x$n_sus, x$first_member_col, x$block_width),
                   list(0L, 0L, 5L, 3L))
  expect_identical(x$cov_group, integer(0))
  expect_identical(x$people$note, c("p", "s", "r", "q", "t"))
})

test_that("member numbers order the members; with an index flag they order the contacts", {
  df <- two_households()
  by_member <- household_data(df, "hh", member = "mem", infected = "inf", day = "day",
                              start = "start", end = "end")
  expect_identical(by_member$people$note, c("p", "s", "r", "t", "q"))
  # The flag wins for the index case; member numbers order the rest.
  df$idx <- c(1, 0, 0, 0, 1)
  df$day[c(3, 5)] <- c(3, 0)
  both <- household_data(df, "hh", member = "mem", index = "idx", infected = "inf",
                         day = "day", start = "start", end = "end")
  expect_identical(both$people$note, c("p", "s", "t", "r", "q"))
})

test_that("as.data.frame() gives back every column, rows in table order", {
  df <- two_households()
  df$sex <- factor(c("f", "m", "f", NA, "m"))
  df$flag <- c(TRUE, FALSE, NA, TRUE, FALSE)
  x <- hd_idx(df, infectivity = ~ sex, susceptibility = ~ flag)
  back <- as.data.frame(x)
  ord <- c(1, 4, 3, 2, 5)
  expected <- df[ord, ]
  rownames(expected) <- NULL
  expect_identical(back, expected)
  # Converting the long form again gives the same object.
  again <- hd_idx(back, infectivity = ~ sex, susceptibility = ~ flag)
  expect_identical(again$table, x$table)
  expect_identical(again$cov_group, x$cov_group)
})

test_that("column names may be strings, bare names or variables holding a name", {
  df <- two_households()
  a <- hd_idx(df)
  b <- household_data(df, hh, index = idx, infected = inf, day = day, start = start,
                      end = end)
  col <- "hh"
  c <- household_data(df, col, index = idx, infected = inf, day = day, start = start,
                      end = end)
  expect_identical(b$table, a$table)
  expect_identical(c$table, a$table)
  expect_error(household_data(df, nope, index = idx, infected = inf, day = day,
                              start = start, end = end), "no column `nope`")
  expect_error(household_data(df, "hh", infected = "inf", day = "day", start = "start",
                              end = "end"), "`member`.*`index`")
  expect_error(household_data(df, "hh", index = "idx", day = "day", start = "start",
                              end = "end"), "`infected` is missing")
})

test_that("covariates become dummies with groups, level counts and names", {
  df <- two_households()
  df$age <- factor(c("old", "mid", "young", "young", "old"),
                   levels = c("young", "mid", "old"))
  df$smoker <- c(FALSE, TRUE, TRUE, FALSE, FALSE)
  df$sex <- c("m", "f", "m", "f", "f")
  df$weight <- c(70, 12, 80, 60.5, 30)
  x <- hd_idx(df, infectivity = ~ age + smoker, susceptibility = ~ sex + weight + age)
  expect_identical(x$inf_names, c("agemid", "ageold", "smokerTRUE"))
  expect_identical(x$sus_names, c("sexm", "weight", "agemid", "ageold"))
  expect_identical(x$n_inf, 3L)
  expect_identical(x$n_sus, 4L)
  expect_identical(x$block_width, 10L)
  expect_identical(x$cov_group, c(1L, 1L, 2L, 3L, 4L, 5L, 5L))
  expect_identical(x$cov_levels, c(3L, 3L, 2L, 2L, 1L, 3L, 3L))
  expect_identical(x$xlevels, list(age = c("young", "mid", "old"),
                                   smoker = c("FALSE", "TRUE"), sex = c("f", "m")))
  # Household "a" (row 2), member 2 is row 2 of df: mid, smoker, female, 12.
  block <- x$table[2, 5 + 1 * 10 + 1:10]
  expect_identical(block, c(0, -1, 0, 1, 0, 1, 0, 12, 1, 0))
  # Household "b", index case (row 1 of df): old, not smoking, male, 70.
  expect_identical(x$table[1, 5 + 1:10], c(1, 2, 0, 0, 1, 0, 1, 70, 0, 1))
})

test_that("missing categorical values become -99 in every dummy of the variable", {
  df <- two_households()
  # Every level occurs (an unused level would be dropped): "mid" on row 5.
  df$age <- factor(c("old", NA, "young", "young", "mid"), levels = c("young", "mid", "old"))
  df$smoker <- c(FALSE, TRUE, NA, FALSE, FALSE)
  df$sex <- c("m", "f", "m", NA, "f")
  x <- hd_idx(df, infectivity = ~ age + smoker, susceptibility = ~ sex)
  cov_cols <- function(r, k) x$table[r, 5 + k * x$block_width + 3 + 1:4]
  expect_identical(cov_cols(2, 1), c(-99, -99, 1, 0))    # df row 2: age missing
  expect_identical(cov_cols(2, 0), c(0, 0, -99, 1))      # df row 3: smoker missing
  expect_identical(cov_cols(1, 1), c(0, 0, 0, -99))      # df row 4: sex missing
  expect_identical(sum(x$table == -99), 4L)
  expect_output(print(x), "missing covariate values: age 1, smoker 1, sex 1")
})

test_that("covariates that can not be coded are refused", {
  df <- two_households()
  df$w <- c(1, 2, 3, NA, 5)
  expect_error(hd_idx(df, susceptibility = ~ w),
               "household \"b\", column `w`.*only categorical covariates .* can be imputed")
  df$w <- c(1, 2, -99, 4, 5)
  expect_error(hd_idx(df, susceptibility = ~ w), "household \"a\", column `w`.*-99")
  df$w <- c(1, 2, Inf, 4, 5)
  expect_error(hd_idx(df, susceptibility = ~ w), "household \"a\", column `w`.*finite")
  # A variable with missing values may appear in both formulas: its two
  # dummy groups share one variable id, so the sampler imputes it once.
  df$g <- factor(c("x", NA, "y", "x", "y"))
  x <- hd_idx(df, infectivity = ~ g, susceptibility = ~ g)
  expect_identical(x$cov_group, c(1L, 2L))
  expect_identical(x$cov_var, c(1L, 1L))
  df$g <- factor(c("x", "x", "x", "x", "x"))
  expect_error(hd_idx(df, infectivity = ~ g), "needs at least two levels")
  df$g <- as.Date("2020-01-01")
  expect_error(hd_idx(df, infectivity = ~ g), "must be a factor, character, logical")
  df$g <- c("x", "y", "x", "y", "x")
  expect_error(hd_idx(df, infectivity = ~ g:note), "interactions")
  expect_error(hd_idx(df, infectivity = ~ log(start)), "transformations")
  expect_error(hd_idx(df, infectivity = ~ nope), "no column `nope`")
  expect_error(hd_idx(df, infectivity = inf ~ g), "one-sided formula")
  # Without missing values a factor may appear in both formulas.
  x <- hd_idx(df, infectivity = ~ g, susceptibility = ~ g)
  expect_identical(x$cov_group, c(1L, 2L))
})

test_that("inconsistent data are refused, naming the household and the column", {
  # Every case breaks household "b" (rows 1 and 4 of two_households()).
  cases <- list(
    list("no index case", function(d) { d$idx[1] <- 0; d }, "idx", "no index case"),
    list("two index cases", function(d) { d$idx[4] <- 1; d }, "idx", "2 index cases"),
    list("index flag NA", function(d) { d$idx[4] <- NA; d }, "idx", "index-case flag"),
    list("uninfected index case", function(d) { d$inf[1] <- 0; d }, "inf", "not infected"),
    list("index day unobserved", function(d) { d$day[1] <- NA; d }, "day", "unobserved"),
    list("index day after the end", function(d) { d$day[1] <- 10; d }, "day",
         "day 10, outside the follow-up"),
    list("index day before the start", function(d) { d$day[1] <- 0; d }, "day",
         "day 0, outside the follow-up"),
    list("contact infected on the start day", function(d) { d$day[4] <- 1; d }, "day",
         "contact was infected on day 1"),
    list("contact infected after the end", function(d) { d$day[4] <- 10; d }, "day",
         "contact was infected on day 10"),
    list("unobserved contact day, no day at risk",
         function(d) { d$end[c(1, 4)] <- 1; d$day[c(1, 4)] <- c(1, NA); d }, "day",
         "no day at risk"),
    list("conflicting start", function(d) { d$start[4] <- 0; d }, "start",
         "conflicting start days"),
    list("conflicting end", function(d) { d$end[4] <- 8; d }, "end", "conflicting end days"),
    list("end before start", function(d) { d$end[c(1, 4)] <- 0; d$day[1] <- 1; d }, "end",
         "before it starts"),
    list("fractional day", function(d) { d$day[4] <- 4.5; d }, "day", "whole numbers"),
    list("fractional start", function(d) { d$start[c(1, 4)] <- 0.5; d }, "start",
         "whole number"),
    list("infinite end", function(d) { d$end[c(1, 4)] <- Inf; d }, "end", "whole number"),
    list("infected 2", function(d) { d$inf[4] <- 2; d }, "inf", "must be 0/1"),
    list("infected NA", function(d) { d$inf[4] <- NA; d }, "inf", "must be 0/1")
  )
  for (case in cases) {
    df <- case[[2]](two_households())
    msg <- tryCatch({
      hd_idx(df)
      "no error"
    }, error = conditionMessage)
    expect_match(msg, sprintf("household \"b\", column `%s`", case[[3]]), fixed = TRUE,
                 info = case[[1]])
    expect_match(msg, case[[4]], fixed = TRUE, info = case[[1]])
  }
})

test_that("member numbers and ids are checked; several faults are counted", {
  df <- two_households()
  df$mem[4] <- NA
  expect_error(household_data(df, "hh", member = "mem", infected = "inf", day = "day",
                              start = "start", end = "end"),
               "household \"b\", column `mem`: member number missing", fixed = TRUE)
  df$mem[4] <- 1
  expect_error(household_data(df, "hh", member = "mem", infected = "inf", day = "day",
                              start = "start", end = "end"),
               "household \"b\", column `mem`: member number 1 appears more than once",
               fixed = TRUE)
  df <- two_households()
  df$hh[2] <- NA
  expect_error(hd_idx(df), "column `hh`: household id missing in row 2")
  # Numeric ids; every household at fault.
  df <- two_households()
  df$hh <- c(20, 10, 10, 20, 10)
  df$idx <- 0
  expect_error(hd_idx(df), "household 20, column `idx`: no index case (and 1 other household)",
               fixed = TRUE)
})

test_that("days of uninfected members are ignored", {
  df <- two_households()
  df$day[2] <- 99
  x <- hd_idx(df)
  expect_identical(x$table, hd_idx(two_households())$table)
  # The long form keeps what was given.
  expect_identical(as.data.frame(x)$day, c(2, 5, 0, 99, NA))
})

test_that("logical infection flags and index flags are accepted", {
  df <- two_households()
  df$inf <- df$inf == 1
  df$idx <- df$idx == 1
  x <- hd_idx(df)
  expect_identical(x$table, hd_idx(two_households())$table)
  expect_identical(as.data.frame(x)$inf, c(TRUE, TRUE, TRUE, FALSE, TRUE))
})

test_that("a complete table passes loglik() and matches the direct computation", {
  df <- two_households()
  df$day[5] <- 4
  df$sex <- factor(c("m", "f", "f", "f", "m"))
  df$vacc <- c(TRUE, FALSE, FALSE, TRUE, TRUE)
  x <- hd_idx(df, infectivity = ~ sex, susceptibility = ~ vacc)
  pmf <- serial_density(2, 3)
  para <- c(1, 0.01, 0.5, 0.5, 0.3, -0.7)
  ll <- loglik(x$table, pmf, para, x$n_inf, x$n_sus, 0L, x$first_member_col, x$block_width)
  ref <- reference_loglik(x$table, pmf, para, x$n_inf, x$n_sus)
  expect_equal(ll[[1]], ref$member)
  expect_true(all(is.finite(ll[[1]])))
})

test_that("the example data set converts", {
  data("households", package = "domisim", envir = environment())
  x <- household_data(households, "household", member = "member", infected = "infected",
                      day = "day", start = "start", end = "end",
                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
  expect_identical(nrow(x$table), 300L)
  expect_identical(x$inf_names, "age_groupchild")
  expect_identical(x$sus_names, "vaccinatedyes")
  expect_identical(sum(x$table == -99), 24L)
  expect_identical(as.data.frame(x), households)
  expect_output(print(x), "300 households, 1077 people")
})

test_that("follow-ups starting before day 0 are shifted, never read as unobserved days", {
  # Days counted from the index case's onset: household "b" starts on day -5
  # and has a contact infected on day -1, which the table's -1 code must not
  # swallow.
  df <- two_households()
  df$start[df$hh == "b"] <- -5
  df$day[df$hh == "b"] <- c(-3, -1)
  df$day[5] <- 4
  x <- hd_idx(df)
  expect_identical(x$day_offset, 5)
  shifted <- df
  shifted[c("start", "end", "day")] <- shifted[c("start", "end", "day")] + 5
  y <- hd_idx(shifted)
  expect_identical(x$table, y$table)
  expect_identical(y$day_offset, 0)
  expect_identical(x$table[1, c(7, 10)], c(2, 4))
  expect_output(print(x), "unobserved infection days: 0")
  # The original days are kept in the long form and in the household list.
  expect_identical(as.data.frame(x)$day[1:2], c(-3, -1))
  expect_identical(x$households$start, c(-5, 0))
  # simulate() reports days on the original axis.
  sim <- as.data.frame(simulate(x, seed = 2, params = c(community = 0.05, household = 1)))
  inf <- sim[sim$inf == 1 & sim$idx == 0, ]
  expect_gt(nrow(inf), 0)
  expect_true(all(inf$day >= inf$start + 1 & inf$day <= inf$end))
  expect_identical(sim$day[sim$idx == 1], as.data.frame(x)$day[sim$idx == 1])
})
