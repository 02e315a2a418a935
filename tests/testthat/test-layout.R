# The R functions find a member's columns where the compiled code does, for
# any layout: a free column before the first member block and one at the end
# of every block must change nothing but the table's shape.

# `x` with a free column (holding `pad`) after the fixed columns and after
# every member block: first_member_col and block_width one larger.
widen <- function(x, pad = 77) {
  tab <- x$table
  fmc <- x$first_member_col
  bw <- x$block_width
  wide <- cbind(tab[, seq_len(fmc)], pad)
  for (k in seq_len((ncol(tab) - fmc) %/% bw) - 1) {
    wide <- cbind(wide, tab[, fmc + k * bw + seq_len(bw)], pad)
  }
  x$table <- unname(wide)
  x$first_member_col <- fmc + 1L
  x$block_width <- bw + 1L
  x
}

# Columns of a widened table that are free (the pad columns).
pad_columns <- function(x) {
  c(x$first_member_col, x$first_member_col + seq_len((ncol(x$table) - x$first_member_col) %/%
                                                       x$block_width) * x$block_width)
}

test_that("simulate(), fit_households() and predictive_check() read any layout alike", {
  x <- test_households(n = 12, p_day_missing = 0.3, p_cov_missing = 0.3)
  wide <- widen(x)
  pads <- pad_columns(wide)
  expect_true(all(wide$table[, pads] == 77))
  expect_identical(wide$table[, -pads], unname(x$table))

  params <- c(community = 0.01, household = 0.6, re_sd = 0.5, sus_age_groupchild = 0.4)
  a <- simulate(x, seed = 5, params = params)
  b <- simulate(wide, seed = 5, params = params)
  expect_identical(b$table[, -pads], unname(a$table))
  expect_true(all(b$table[, pads] == 77))

  fa <- quick_fit(x, n_iter = 30, seed = 2, random_effects = TRUE)
  fb <- quick_fit(wide, n_iter = 30, seed = 2, random_effects = TRUE)
  expect_identical(fb$chains[[1]]$draws, fa$chains[[1]]$draws)
  expect_identical(fb$chains[[1]]$loglik, fa$chains[[1]]$loglik)
  expect_identical(fb$chains[[1]]$final_table[, -pads], unname(fa$chains[[1]]$final_table))
  expect_identical(capture.output(print(fb)), capture.output(print(fa)))

  pa <- predictive_check(fa, n_draws = 5, seed = 1)
  pb <- predictive_check(fb, n_draws = 5, seed = 1)
  expect_identical(pb$table, pa$table)
})
