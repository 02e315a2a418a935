# household_data() on faulty or unusual data: what it refuses and how it says
# so, calendar dates, covariates it drops or shares, and the messages of the
# shared argument checks.

# Two households: "a" (three members, index case on day 0, a contact on day 3)
# and "b" (a pair followed from day 1, the contact's day unobserved).
fault_people <- function() {
  data.frame(
    hh = c("a", "a", "a", "b", "b"),
    mem = c(1, 2, 3, 1, 2),
    idx = c(1, 0, 0, 1, 0),
    inf = c(1, 1, 0, 1, 1),
    day = c(0, 3, NA, 2, NA),
    start = c(0, 0, 0, 1, 1),
    end = c(10, 10, 10, 9, 9),
    w = c(1.5, 2, 3, 4, 5),
    g = c("x", "y", "x", "y", "x"),
    stringsAsFactors = FALSE
  )
}

# household_data() with the members ordered by the index flag ("index") or
# by member numbers ("member").
hd_by <- function(df, by = "index", ...) {
  if (by == "index") {
    household_data(df, "hh", index = "idx", infected = "inf", day = "day", start = "start",
                   end = "end", ...)
  } else {
    household_data(df, "hh", member = "mem", infected = "inf", day = "day", start = "start",
                   end = "end", ...)
  }
}

error_text <- function(expr) tryCatch({
  force(expr)
  "no error"
}, error = conditionMessage)

test_that("silent data faults are refused, naming the household or the column", {
  cases <- list(
    list("matrix covariate", function(d) { d$m <- matrix(1:10, 5); d }, "index",
         list(susceptibility = ~ m),
         "column `m` (susceptibility covariate) is a matrix with 2 columns"),
    list("matrix day column", function(d) { d$end <- cbind(d$end, d$end); d }, "index",
         list(), "column `end` (end day) is a matrix with 2 columns"),
    list("list of length-2 ids", function(d) {
      d$hh <- I(list(c(1, 2), c(1, 2), c(1, 2), 3, 3))
      d
    }, "index", list(), "column `hh` (household id) is a list"),
    list("list infection days", function(d) { d$day <- I(as.list(d$day)); d }, "member",
         list(), "column `day` (infection day) is a list"),
    list("constant numeric covariate", function(d) { d$w <- 3; d }, "index",
         list(susceptibility = ~ w),
         "covariate `w` (susceptibility) is 3 in every row, so the data say nothing"),
    list("constant logical covariate", function(d) { d$v <- c(TRUE, NA, TRUE, TRUE, TRUE); d },
         "index", list(infectivity = ~ v),
         "covariate `v` (infectivity) is TRUE in every row where it is given"),
    list("factor with one level that occurs", function(d) {
      d$f <- factor(c("x", "x", NA, "x", "x"), levels = c("x", "y"))
      d
    }, "index", list(infectivity = ~ f), "has one level only (x) in the data"),
    list("no contacts at all", function(d) d[c(1, 4), ], "index", list(),
         "`people` has no contacts: each of its 2 households has one member"),
    list("contact infected before the member-ordered index case",
         function(d) { d$mem[1:2] <- c(2, 1); d }, "member", list(),
         c("household \"a\", column `mem`: member 2 was infected on day 0, before the index",
           "case (member 1, the first by `mem`), who was infected on day 3",
           "number the household's first case first in `mem`, or mark the index cases")),
    list("member-ordered index case not infected", function(d) { d$mem[2:3] <- c(3, 0); d },
         "member", list(),
         c("household \"a\", column `inf`: the index case (member 0, the first by `mem`)",
           "is not infected; number the household's first case first")),
    list("flagged index case not infected", function(d) { d$inf[4] <- 0; d }, "index", list(),
         "household \"b\", column `inf`: the index case (marked in `idx`) is not infected"),
    list("second case on the start day", function(d) { d$day[2] <- 0; d }, "index", list(),
         c("a contact was infected on day 0, outside its days at risk (days 1 to 10,",
           "to keep a second case on the start day, start the household's follow-up a day",
           "earlier (on day -1)")),
    list("contact in a household without a day at risk",
         function(d) { d$end[4:5] <- 1; d$day[4:5] <- 1; d }, "index", list(),
         c("household \"b\", column `day`: a contact was infected on day 1, but the household",
           "has no day at risk: its follow-up starts and ends on day 1")),
    list("end a fraction beyond a whole day", function(d) { d$end[1:3] <- 10 + 1e-9; d },
         "index", list(), "the end day must be a whole number, not 10.000000001"),
    list("dates and numbers mixed", function(d) {
      d$start <- as.Date("2020-01-01") + d$start
      d
    }, "index", list(),
    "column `day` (infection day) must hold dates (Date or POSIXct) like column `start`")
  )
  for (case in cases) {
    df <- case[[2]](fault_people())
    msg <- error_text(do.call(hd_by, c(list(df, case[[3]]), case[[4]])))
    for (expected in case[[5]]) {
      expect_match(msg, expected, fixed = TRUE, info = case[[1]])
    }
  }
  # The window of the household without a day at risk is not shown as "2 to 1".
  df <- fault_people()
  df$end[4:5] <- 1
  df$day[4:5] <- 1
  expect_no_match(error_text(hd_by(df)), "2 to 1", fixed = TRUE)
})

test_that("an exactly repeated row with `index` only is a person, with a warning", {
  d <- fault_people()[c(1, 2, 3, 2, 4, 5), ]
  expect_warning(hd_by(d, "index"),
                 "household \"a\": rows 2 and 4 of `people` are identical. With `index`")
})

test_that("what stays accepted next to the new refusals", {
  df <- fault_people()
  # Two identical rows are two people when member numbers tell them apart.
  twins <- df[c(1, 3, 3, 4, 5), ]
  twins$mem <- c(1, 2, 3, 1, 2)
  expect_identical(hd_by(twins, "member")$table[1, 2], 3)
  # A contact infected on the index case's day, or later, with member order.
  df$day[2] <- 0
  df$start[1:3] <- -1
  x <- hd_by(df, "member")
  expect_identical(x$people$mem, c(1, 2, 3, 1, 2))
  # An index flag, like member order, may not mark an index case infected
  # after one of its contacts.
  df <- fault_people()
  df$day[1:2] <- c(5, 3)
  expect_error(hd_by(df, "index"), "before the index case (marked in `idx`)", fixed = TRUE)
})

test_that("a level that occurs in no row is dropped with a message", {
  df <- fault_people()
  df$f <- factor(c("x", "z", "y", NA, "x"), levels = c("x", "y", "w", "z", "v"))
  expect_message(x <- hd_by(df, infectivity = ~ f, susceptibility = ~ f),
                 "covariate `f`: levels \"w\", \"v\" occur in no row and are dropped")
  expect_identical(x$inf_names, c("fy", "fz"))
  expect_identical(x$sus_names, c("fy", "fz"))
  expect_identical(x$cov_levels, c(3L, 3L, 3L, 3L))
  expect_identical(x$xlevels$f, c("x", "y", "z"))
  # One message for a variable in both formulas; none when every level occurs.
  msgs <- character(0)
  withCallingHandlers(hd_by(df, infectivity = ~ f, susceptibility = ~ f),
                      message = function(m) {
                        msgs <<- c(msgs, conditionMessage(m))
                        invokeRestart("muffleMessage")
                      })
  expect_length(msgs, 1)
  df$f <- droplevels(df$f)
  expect_silent(y <- hd_by(df, infectivity = ~ f, susceptibility = ~ f))
  expect_identical(y$table, x$table)
  # The long form keeps the column as given.
  expect_identical(levels(as.data.frame(x)$f), c("x", "y", "w", "z", "v"))
})

test_that("cov_var numbers the variables: one id for a variable in both formulas", {
  df <- fault_people()
  df$f <- factor(c("x", NA, "y", "z", "x"))
  df$v <- c(TRUE, FALSE, NA, TRUE, FALSE)
  cases <- list(
    # infectivity, susceptibility, cov_group, cov_var
    list(~ 1, ~ 1, integer(0), integer(0)),
    list(~ f + w, ~ v, c(1L, 1L, 2L, 3L), c(1L, 1L, 2L, 3L)),
    list(~ f, ~ f, c(1L, 1L, 2L, 2L), c(1L, 1L, 1L, 1L)),
    list(~ w + f, ~ v + f + w, c(1L, 2L, 2L, 3L, 4L, 4L, 5L), c(1L, 2L, 2L, 3L, 2L, 2L, 1L)),
    list(~ 1, ~ f + v, c(1L, 1L, 2L), c(1L, 1L, 2L))
  )
  for (case in cases) {
    x <- hd_by(df, infectivity = case[[1]], susceptibility = case[[2]])
    label <- paste(deparse(case[[1]]), deparse(case[[2]]))
    expect_identical(x$cov_group, case[[3]], info = label)
    expect_identical(x$cov_var, case[[4]], info = label)
  }
  # A variable with missing values in both formulas is coded -99 on both
  # sides for the same people.
  x <- hd_by(df, infectivity = ~ f, susceptibility = ~ f)
  info <- domisim:::member_info(x)
  expect_identical(info$cov[, 1:2] == -99, info$cov[, 3:4] == -99)
  expect_identical(sum(info$cov == -99), 4L)
})

test_that("calendar dates become days from the earliest start date, and back", {
  df <- fault_people()
  origin <- as.Date("2021-06-28")
  dated <- df
  for (col in c("day", "start", "end")) dated[[col]] <- origin + df[[col]]
  x <- hd_by(df)
  y <- hd_by(dated)
  expect_identical(y$table, x$table)
  expect_identical(y$date_origin, origin)
  expect_null(x$date_origin)
  expect_identical(y$households$start, origin + c(0, 1))
  expect_identical(y$households$end, origin + c(10, 9))
  expect_identical(as.data.frame(y)$day, dated$day[c(1, 2, 3, 4, 5)])
  expect_output(print(y), "dates: day 0 is 2021-06-28, the earliest start date")
  # Round trip: the table's days back to the dates given.
  info <- domisim:::member_info(y)
  seen <- info$day >= 0
  expect_identical(domisim:::as_date_days(y, info$day[seen] - y$day_offset),
                   as.data.frame(y)$day[seen])
  expect_identical(domisim:::as_date_days(x, c(3, NA)), c(3, NA))
  # Origin after day 0 of the numbers: the days shift, the table does not.
  later <- dated
  later$start[4:5] <- origin - 3
  z <- hd_by(later)
  expect_identical(z$date_origin, origin - 3)
  expect_identical(z$table[, 4:5], cbind(c(3, 0), c(13, 12)))
  # Date-times are read as their calendar day in the column's time zone.
  timed <- df
  for (col in c("day", "start", "end")) {
    timed[[col]] <- as.POSIXct(ifelse(is.na(df[[col]]), NA,
                                      paste(origin + df[[col]], "23:45")),
                               tz = "Pacific/Auckland")
  }
  expect_identical(hd_by(timed)$table, x$table)
  expect_identical(hd_by(timed)$date_origin, origin)
  # Messages show the dates.
  bad <- dated
  bad$day[2] <- origin - 1
  expect_match(error_text(hd_by(bad)),
               paste("a contact was infected on 2021-06-27, outside its days at risk",
                     "(2021-06-29 to 2021-07-08"),
               fixed = TRUE)
  bad <- dated
  bad$end[4] <- origin + 8
  expect_match(error_text(hd_by(bad)),
               "conflicting end days (2021-07-06 and 2021-07-07) within one household",
               fixed = TRUE)
})

test_that("numbers in messages keep their digits; whole numbers stay within R's integers", {
  dat <- hd_by(fault_people())
  p <- c(community = 0.01, household = 0.3)
  cases <- list(
    list(quote(simulate(dat, seed = 1e15, params = p)),
         "`seed` must be a whole number from -2147483647 to 2147483647, not 1e+15."),
    list(quote(simulate(dat, seed = 2^31, params = p)),
         "`seed` must be a whole number from -2147483647 to 2147483647, not 2147483648."),
    list(quote(fit_households(dat, n_iter = 20, chains = 2, seed = 2^31, quiet = TRUE,
                         serial = c(shape = 2, scale = 4))),
         "`seed` must be a whole number from -2147483647 to 2147483647, not 2147483648."),
    list(quote(fit_households(dat, n_iter = 3e9, quiet = TRUE, serial = c(shape = 2, scale = 4))),
         "`n_iter` must be a whole number from 1 to 2147483647 (R's integer range), not 3e+09."),
    list(quote(simulate(dat, nsim = 2^31, params = p)),
         "`nsim` must be a whole number from 1 to 2147483647 (R's integer range), not 2147483648."),
    list(quote(design_households(3, c("2" = 1), follow_up = 20 + 1e-9)),
         paste("`follow_up` must be a whole number from 0 to 1e+06, or one per household,",
               "not 20.000000001.")),
    list(quote(simulate(dat, nsim = 1.0000001, params = p)),
         "`nsim` must be a whole number of at least 1, not 1.0000001.")
  )
  for (case in cases) {
    expect_identical(error_text(eval(case[[1]])), case[[2]], info = deparse(case[[1]]))
  }
  # Plain numbers still print plainly.
  expect_identical(domisim:::describe_value(20), "20")
  expect_identical(domisim:::describe_value(5L), "5")
  expect_identical(domisim:::describe_value(0.1 + 0.2), "0.3")
  expect_identical(domisim:::describe_value("10"), "\"10\"")
  expect_identical(domisim:::check_whole(c(2, 3), "x", len = NA), c(2L, 3L))
})

test_that("tools/install-deps.sh takes R's CRAN mirror and names no registry", {
  root <- normalizePath(file.path("..", ".."), mustWork = FALSE)
  script <- file.path(root, "tools", "install-deps.sh")
  skip_if_not(file.exists(script), "the source tree is not at hand")
  files <- list.files(root, recursive = TRUE, full.names = TRUE,
                      pattern = "\\.(R|Rmd|md|sh|cpp|h|Rd)$|^DESCRIPTION$|^Makefile$")
  registry <- "(https?|ftp)://[^ )\"']*(cran|r-project|packagemanager|r-universe|bioconductor)"
  hits <- unlist(lapply(files, function(f) {
    lines <- readLines(f, warn = FALSE)
    hit <- grepl(registry, lines, ignore.case = TRUE)
    if (any(hit)) paste0(f, ": ", lines[hit])
  }))
  expect_identical(hits, NULL)

  skip_on_cran()
  skip_if(Sys.which("bash") == "", "no bash")
  # Without a mirror chosen the script stops before installing anything.
  profile <- tempfile(fileext = ".R")
  writeLines('options(repos = c(CRAN = "@CRAN@"))', profile)
  on.exit(unlink(profile))
  out <- suppressWarnings(system2("bash", c(shQuote(script), "domisimNoSuchPackage"),
                                  env = paste0("R_PROFILE_USER=", shQuote(profile)),
                                  stdout = TRUE, stderr = TRUE))
  expect_identical(attr(out, "status"), 2L)
  expect_match(paste(out, collapse = "\n"), "no CRAN mirror is chosen", fixed = TRUE)
  expect_match(paste(out, collapse = "\n"), "options(repos = c(CRAN = ", fixed = TRUE)
})

test_that("simulate() draws a shared variable once per person and gives dates back", {
  df <- fault_people()
  df$g[c(2, 5)] <- NA
  origin <- as.Date("2021-06-28")
  dated <- df
  for (col in c("day", "start", "end")) dated[[col]] <- origin + df[[col]]
  x <- hd_by(dated, infectivity = ~ g, susceptibility = ~ g)
  for (seed in 1:5) {
    sim <- simulate(x, seed = seed, params = c(community = 0.05, household = 0.5),
                    serial = c(shape = 2, scale = 4))
    lay <- domisim:::layout_of(sim)
    tab <- sim$table
    for (k in 0:2) {
      inf_col <- domisim:::member_col(lay, k, "covariate", 1L)
      sus_col <- domisim:::member_col(lay, k, "covariate", 2L)
      expect_identical(tab[, inf_col], tab[, sus_col])
    }
    expect_s3_class(sim$people$day, "Date")
    infected_days <- sim$people$day[sim$people$inf == 1]
    expect_true(all(infected_days >= origin))
  }
})
