# Household ids holding control characters (a newline, a terminal escape
# sequence) are shown escaped in messages: one line, no escape sequence.

id_people <- function(ids) {
  data.frame(hh = rep(ids, each = 2), mem = rep(1:2, length(ids)),
             inf = rep(c(1, 0), length(ids)), day = rep(c(0, NA), length(ids)),
             start = 0, end = 10, stringsAsFactors = FALSE)
}
id_data <- function(people, ...) {
  household_data(people, hh, infected = inf, day = day, start = start, end = end, ...)
}
condition_text <- function(code) {
  tryCatch({
    force(code)
    NA_character_
  }, error = conditionMessage, warning = conditionMessage)
}

test_that("ids with control characters are escaped in errors and warnings", {
  ids <- c("a\033[31mb", "x\ny", "tab\there", "bell\a")
  shown <- c("\"a\\033[31mb\"", "\"x\\ny\"", "\"tab\\there\"", "\"bell\\a\"")
  for (i in seq_along(ids)) {
    people <- id_people(c("ok", ids[i]))
    # An error naming the household.
    bad <- people
    bad$start[bad$hh == ids[i]] <- 0.5
    err <- condition_text(id_data(bad, member = mem))
    # A warning naming the household: two identical rows with `index` only.
    dup <- rbind(people, people[people$hh == ids[i] & people$mem == 2, ])
    dup$idx <- dup$mem == 1
    dup$mem <- NULL
    warn <- condition_text(id_data(dup, index = idx))
    # The warning on a far too long follow-up.
    long <- id_people(c(paste0("h", 1:5), ids[i]))
    long$end[long$hh == ids[i]] <- 5000
    long_warn <- condition_text(id_data(long, member = mem))
    for (msg in c(err, warn, long_warn)) {
      expect_false(is.na(msg), info = shown[i])
      expect_false(grepl("[[:cntrl:]]", msg), info = shown[i])
      expect_true(grepl(paste0("household ", shown[i]), msg, fixed = TRUE), info = msg)
    }
  }
  # Ordinary ids are shown as before.
  bad <- id_people(c("ok", "h\u00e9"))
  bad$start[3:4] <- 0.5
  expect_error(id_data(bad, member = mem), "household \"h\u00e9\", column `start`",
               fixed = TRUE)
  expect_identical(domisim:::format_id(c("a", "b c")), c("\"a\"", "\"b c\""))
  expect_identical(domisim:::format_id(12), "12")
})

test_that("unknown parameter names and factor levels with control characters are escaped", {
  bad <- "\033[2Jboom"
  dat <- test_households(n = 10)
  cond_text <- function(code) {
    tryCatch({
      force(code)
      NA_character_
    }, error = conditionMessage, message = conditionMessage)
  }
  fit <- function(...) fit_households(dat, n_iter = 5, quiet = TRUE, ...)
  named <- stats::setNames(list(0.1), bad)
  msgs <- list(
    fixed = cond_text(fit(fixed = bad)),
    init = cond_text(fit(init = unlist(named))),
    sigma = cond_text(fit(sigma = unlist(named))),
    prior = cond_text(fit(prior = stats::setNames(list(c(0, 1)), bad))),
    prior_twice = cond_text(fit(prior = stats::setNames(list(c(0, 1), c(0, 2)), c(bad, bad)))),
    params = cond_text(simulate(dat, params = c(community = 0.01, household = 0.2,
                                                stats::setNames(1, bad))))
  )
  # Factor levels: one level only, a level that occurs in no row, and a
  # value of the reference member that is no level.
  people <- id_people(c("h1", "h2", "h3"))
  people$grp <- factor(rep(bad, nrow(people)))
  msgs$one_level <- cond_text(id_data(people, member = mem, susceptibility = ~ grp))
  people$grp <- factor(rep(c("a", "b"), 3), levels = c("a", "b", bad))
  msgs$unused <- cond_text(id_data(people, member = mem, susceptibility = ~ grp))
  hd <- suppressMessages(id_data(people, member = mem, susceptibility = ~ grp))
  msgs$attack <- cond_text(attack_rates(
    fit_households(hd, n_iter = 4, quiet = TRUE, serial = c(shape = 2, scale = 4)),
    susceptibility = list(grp = bad)))
  for (nm in names(msgs)) {
    msg <- msgs[[nm]]
    expect_false(is.na(msg), info = nm)
    expect_false(grepl("[[:cntrl:]]", sub("\n$", "", msg)), info = nm)
    expect_match(msg, "\\033[2Jboom", fixed = TRUE, info = nm)
  }
})
