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
