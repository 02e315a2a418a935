# Runs the test suite against the installed package and ends with one line
# "N passed, N failed, N skipped"; exits non-zero when any test fails.
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = Sys.getenv("RCPP_PARALLEL_NUM_THREADS", "2"),
           NOT_CRAN = Sys.getenv("NOT_CRAN", "true"))
suppressPackageStartupMessages(library(testthat))
filter <- Sys.getenv("DOMISIM_TEST_FILTER", "")
res <- testthat::test_dir("tests/testthat", package = "domisim", load_package = "installed",
                          reporter = testthat::ProgressReporter$new(show_praise = FALSE),
                          filter = if (nzchar(filter)) filter else NULL,
                          stop_on_failure = FALSE)
df <- as.data.frame(res)
# Counted per test (a test_that block): failed if any expectation failed or it errored.
failed <- df$failed > 0 | df$error
skipped <- !failed & df$skipped
n_fail <- sum(failed)
n_skip <- sum(skipped)
n_pass <- sum(!failed & !skipped)
cat(sprintf("\n%d passed, %d failed, %d skipped\n", n_pass, n_fail, n_skip))
if (n_fail > 0 || nrow(df) == 0) quit(status = 1)
