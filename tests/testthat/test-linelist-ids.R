# from_linelist(): ids that do not tell the people apart are refused, naming
# them; `size` and `uninfected` together count the uninfected members listed.

faulty_cases <- function() {
  data.frame(person = c("p1", "p2", "p3", "p4", "p5", "p6"),
             family = c("A", "A", "B", "B", "B", "C"),
             onset = as.Date("2024-05-01") + c(0, 9, 2, 12, 13, 5),
             members = c(4, 4, 5, 5, 5, 3), stringsAsFactors = FALSE)
}
from_faulty <- function(cases = faulty_cases(), ...) {
  suppressMessages(from_linelist(cases, "family", "onset", incubation = 10, id = "person",
                                 ...))
}

test_that("missing and repeated ids are refused, naming the rows", {
  cases <- faulty_cases()
  cases$person[c(3, 5)] <- NA
  expect_error(from_faulty(cases),
               "column `person` (`id`): the id of row 3 of `cases` is missing (and of 1 other rows); every case needs one (or leave `id` out).",
               fixed = TRUE)
  cases <- faulty_cases()
  cases$person[5] <- "p2"
  expect_error(from_faulty(cases),
               "column `person` (`id`): the id \"p2\" is given to row 2 of `cases` and row 5 of `cases`",
               fixed = TRUE)
  # Factor and numeric ids alike; an id with control characters is escaped.
  cases <- faulty_cases()
  cases$person <- factor(c("p1", "p2", "p3", "p1", "p5", "p6"))
  expect_error(from_faulty(cases), "the id \"p1\" is given to row 1 of `cases` and row 4",
               fixed = TRUE)
  cases$person <- c(11, 12, 13, 14, 15, 15)
  expect_error(from_faulty(cases), "the id 15 is given to row 5 of `cases` and row 6",
               fixed = TRUE)
  cases$person <- c("a\033[2J", "b", "c", "d", "e", "a\033[2J")
  err <- tryCatch(from_faulty(cases), error = conditionMessage)
  expect_match(err, "the id \"a\\033[2J\" is given", fixed = TRUE)
  # An uninfected member's id may be unknown, but not one of a case's.
  un <- data.frame(family = c("A", "C"), person = c(NA, "p3"), stringsAsFactors = FALSE)
  expect_error(from_faulty(uninfected = un),
               "the id \"p3\" is given to row 3 of `cases` and row 2 of `uninfected`",
               fixed = TRUE)
  un$person[2] <- "u2"
  x <- from_faulty(uninfected = un)
  people <- as.data.frame(x)
  expect_setequal(people$person[people$infected == 0], c(NA, "u2"))
  # A data fault, by its class.
  expect_error(from_faulty(uninfected = data.frame(family = "C", person = "p1")),
               class = "domisim_error_data")
  # Without `id` nothing is checked.
  cases <- faulty_cases()
  cases$person <- "same"
  expect_s3_class(suppressMessages(from_linelist(cases, "family", "onset", incubation = 10)),
                  "domisim_data")
})

test_that("`size` with `uninfected` counts the uninfected members listed", {
  un <- data.frame(family = c("A", "C", "C"), person = c("u1", "u2", "u3"),
                   stringsAsFactors = FALSE)
  x <- from_faulty(uninfected = un, size = "members")
  # Sizes 4, 5 and 3: A has 2 cases, u1 and one member added; C 1 case, u2, u3.
  expect_identical(x$households$size, c(4L, 5L, 3L))
  people <- as.data.frame(x)
  expect_identical(sum(people$family == "A" & x$unlisted), 1L)
  expect_identical(sum(people$family == "C" & x$unlisted), 0L)
  expect_setequal(people$person[people$infected == 0 & !x$unlisted], c("u1", "u2", "u3"))
  # The same as the uninfected members given with the size column.
  un$members <- c(4, 3, 3)
  y <- from_faulty(uninfected = un, size = "members")
  expect_identical(x$table, y$table)
  # More uninfected members than the size allows: `uninfected` and `size` are blamed.
  un <- data.frame(family = c("C", "C", "C"), person = c("u1", "u2", "u3"))
  expect_error(from_faulty(uninfected = un, size = "members"),
               "`uninfected` lists 3 members of household \"C\", which with its cases makes 4, more than its size 3 (column `members` of `cases`, `size`).",
               fixed = TRUE)
})
