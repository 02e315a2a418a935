# The .Call entry points: registration, argument conversion and the R errors
# that failures become.

# The six specified routines, registered first and with these argument counts
# whatever else the library registers.
specified_routines <- c(
  `_domisim_serial_density` = 2L,
  `_domisim_prior_loglik` = 2L,
  `_domisim_sim_data` = 8L,
  `_domisim_loglik` = 8L,
  `_domisim_all_update` = 14L,
  `_domisim_mcmc` = 16L
)

# The entry points that the library's sources define (`extern "C" SEXP
# _domisim_<name>(SEXP ...)` in src/), with their argument counts; NULL where
# the sources are not at hand (the tests of an installed package).
source_routines <- function() {
  files <- list.files(file.path("..", "..", "src"), pattern = "[.]cpp$", full.names = TRUE)
  if (!length(files)) return(NULL)
  text <- paste(unlist(lapply(files, readLines)), collapse = "\n")
  hits <- regmatches(text, gregexpr("extern \"C\" SEXP _domisim_[A-Za-z0-9_]+\\([^)]*\\)",
                                    text))[[1]]
  name <- sub("^extern \"C\" SEXP (_domisim_[A-Za-z0-9_]+)\\(.*$", "\\1", hits)
  args <- sub("^[^(]*\\(([^)]*)\\)$", "\\1", hits)
  n <- vapply(strsplit(args, ","), function(a) sum(grepl("SEXP", a)), integer(1))
  stats::setNames(as.integer(n), name)
}
call_routine <- function(name, ...) {
  .Call(getDLLRegisteredRoutines("domisim")$.Call[[name]], ...)
}

# A valid two-household table for the conversion tests (layout 0, 0, ., 5, 3).
entry_table <- function() {
  make_table(list(hh(0, 10, c(1, 0, 0), c(1, 3, 0)),
                  hh(0, 10, c(1, 0, 0), c(0, -1, 0))))
}
entry_para <- c(1, 0.01, 0.3, 0)

test_that("the registration table is complete: the six routines first, then every entry point", {
  reg <- registered_routines()
  expect_identical(reg[seq_along(specified_routines)], specified_routines)
  expect_false(anyDuplicated(names(reg)) > 0)
  defined <- source_routines()
  skip_if(is.null(defined), "the package's sources are not at hand")
  expect_true(length(defined) >= length(specified_routines))
  expect_setequal(names(reg), names(defined))
  expect_identical(reg[names(defined)], defined)
})

test_that("only .Call routines are registered and dynamic lookup is off", {
  routines <- getDLLRegisteredRoutines("domisim")
  expect_length(routines$.C, 0)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)
  expect_false(getLoadedDLLs()[["domisim"]][["dynamicLookup"]])
  expect_true(is.loaded("_domisim_loglik", PACKAGE = "domisim"))
  # Global C++ functions of the library are not reachable from R.
  expect_false(is.loaded("_Z9gen_binomd", PACKAGE = "domisim"))
  expect_identical(.Call("_domisim_serial_density", 2, 5, PACKAGE = "domisim"),
                   serial_density(2, 5))
})

test_that("R refuses a call with the wrong number of arguments", {
  reg <- registered_routines()
  for (name in names(reg)) {
    n <- reg[[name]]
    for (k in c(n - 1L, n + 1L)) {
      args <- rep(list(NULL), k)
      expect_error(do.call(call_routine, c(list(name), args)),
                   sprintf("Incorrect number of arguments (%d), expecting %d for '%s'", k, n, name),
                   fixed = TRUE)
    }
  }
})

test_that("scalar arguments must have length 1", {
  tab <- entry_table()
  cases <- list(
    list(quote(serial_density(numeric(0), 5)), 0),
    list(quote(serial_density(2, c(5, 5, 5))), 3),
    list(quote(prior_loglik(c(1, 0.5, 0.5, 0.5), integer(0))), 0),
    list(quote(prior_loglik(c(1, 0.5, 0.5, 0.5), c(1L, 1L, 1L))), 3),
    list(quote(loglik(tab, 1, entry_para, 0, 0, 0, integer(0), 3)), 0),
    list(quote(loglik(tab, 1, entry_para, 1:3, 0, 0, 5, 3)), 3)
  )
  for (case in cases) {
    expect_error(eval(case[[1]]),
                 sprintf("Expecting a single value: [extent=%d].", case[[2]]), fixed = TRUE)
  }
})

test_that("arguments of an unconvertible type are refused with R's type names", {
  tab <- entry_table()
  cases <- list(
    list(quote(serial_density("2", 5)), "character", "double"),
    list(quote(prior_loglik("a", 0)), "character", "double"),
    list(quote(prior_loglik(c(1, 0.5, 0.5, 0.5), "1")), "character", "integer"),
    list(quote(prior_loglik(c(1, 0.5, 0.5, 0.5), list(1))), "list", "integer"),
    list(quote(loglik(tab, NULL, entry_para, 0, 0, 0, 5, 3)), "NULL", "double"),
    list(quote(loglik(tab, mean, entry_para, 0, 0, 0, 5, 3)), "closure", "double"),
    list(quote(loglik(tab, 1, list(1, 0.01, 0.3, 0), 0, 0, 0, 5, 3)), "list", "double"),
    # A data frame is a list: the type test comes before the matrix test.
    list(quote(loglik(as.data.frame(tab), 1, entry_para, 0, 0, 0, 5, 3)), "list", "double")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]),
                 sprintf("Not compatible with requested type: [type=%s; target=%s].",
                         case[[2]], case[[3]]),
                 fixed = TRUE)
  }
})

test_that("NULL is refused for an integer vector", {
  skip_if_not_registered("_domisim_all_update")
  # cov_group is argument 13 of all_update; cov_levels (argument 14) is fine.
  args <- c(rep(list(NULL), 12), list(NULL, 1L))
  expect_error(do.call(call_routine, c(list("_domisim_all_update"), args)),
               "Not compatible with requested type: [type=NULL; target=integer].", fixed = TRUE)
})

test_that("NULL is refused for an integer vector of mcmc", {
  skip_if_not_registered("_domisim_mcmc")
  # cov_group is argument 14 of mcmc; cov_levels and est_serial are fine.
  args <- c(rep(list(NULL), 13), list(NULL, 1L, 0L))
  expect_error(do.call(call_routine, c(list("_domisim_mcmc"), args)),
               "Not compatible with requested type: [type=NULL; target=integer].", fixed = TRUE)
})

test_that("the household table must be a matrix; an integer matrix is accepted", {
  tab <- entry_table()
  expect_error(loglik(as.vector(tab), 1, entry_para, 0, 0, 0, 5, 3), "Not a matrix.",
               fixed = TRUE)
  expect_error(loglik(1:22, 1, entry_para, 0, 0, 0, 5, 3), "Not a matrix.", fixed = TRUE)
  expect_error(loglik(array(0, c(2, 11, 1)), 1, entry_para, 0, 0, 0, 5, 3), "Not a matrix.",
               fixed = TRUE)

  pmf <- c(0.5, 0.25)
  int_tab <- tab
  storage.mode(int_tab) <- "integer"
  kept <- int_tab
  expect_identical(loglik(int_tab, pmf, entry_para, 0, 0, 0, 5, 3),
                   loglik(tab, pmf, entry_para, 0, 0, 0, 5, 3))
  expect_identical(int_tab, kept)
})

test_that("scalars and vectors follow R's coercion", {
  # Double scalars from integer, logical, raw and complex values.
  expect_identical(serial_density(2L, as.raw(5)), serial_density(2, 5))
  expect_identical(serial_density(TRUE, 1 + 0i), serial_density(1, 1))
  # Numeric vectors from integer, logical and raw vectors.
  expect_identical(prior_loglik(c(1L, 1L, 1L, 1L), 0L), prior_loglik(c(1, 1, 1, 1), 0L))
  expect_identical(prior_loglik(c(TRUE, TRUE, TRUE, TRUE), 0L), prior_loglik(c(1, 1, 1, 1), 0L))
  expect_identical(prior_loglik(as.raw(c(1, 1, 1, 1)), 0L), prior_loglik(c(1, 1, 1, 1), 0L))

  # Integer scalars are truncated toward zero; TRUE is 1.
  p6 <- c(1, 0.5, 0.5, 0.5, 1, 5)
  on <- prior_loglik(p6, 1L)
  off <- prior_loglik(p6, 0L)
  expect_false(identical(on, off))
  expect_identical(prior_loglik(p6, 2.9), on)
  expect_identical(prior_loglik(p6, -0.9), off)
  expect_identical(prior_loglik(p6, 0.9), off)
  expect_identical(prior_loglik(p6, TRUE), on)
  expect_identical(prior_loglik(p6, FALSE), off)
  # Beyond the integer range: NA (non-zero) with R's coercion warning.
  expect_warning(res <- prior_loglik(p6, 1e10), "NAs introduced by coercion to integer range")
  expect_identical(res, on)
})

test_that("integer layout arguments are truncated before the likelihood sees them", {
  # One infectivity covariate whose coefficient matters when n_inf is 1.
  tab <- make_table(list(hh(0, 6, c(1, 0, 0, 1), c(1, 2, 0, 0), c(0, -1, 0, 1))),
                    n_inf = 1, block_width = 4)
  pmf <- c(0.5, 0.25)
  para <- c(1, 0.01, 0.3, 0.5, 0.7)
  with_0 <- loglik(tab, pmf, para, 0L, 0L, 0L, 5L, 4L)
  with_1 <- loglik(tab, pmf, para, 1L, 0L, 0L, 5L, 4L)
  expect_false(identical(with_0, with_1))
  expect_identical(loglik(tab, pmf, para, 0.9, 0, 0, 5, 4), with_0)
  expect_identical(loglik(tab, pmf, para, 1.9, 0, 0, 5.99, 4.5), with_1)
  expect_identical(loglik(tab, pmf, para, TRUE, FALSE, FALSE, 5, 4), with_1)
  # with_re 0.5 is 0: no random-effect densities.
  expect_identical(loglik(tab, pmf, para, 1, 0, 0.5, 5, 4), with_1)
  expect_identical(loglik(tab, pmf, para, 1, 0, 1.5, 5, 4),
                   loglik(tab, pmf, para, 1, 0, 1, 5, 4))
})

test_that("arguments are converted from the last to the first", {
  tab <- entry_table()
  # First and last both bad: the error is about the last.
  expect_error(serial_density("a", numeric(0)), "Expecting a single value: [extent=0].",
               fixed = TRUE)
  expect_error(serial_density("a", 5),
               "Not compatible with requested type: [type=character; target=double].",
               fixed = TRUE)
  expect_error(prior_loglik("a", 1:2), "Expecting a single value: [extent=2].", fixed = TRUE)
  expect_error(loglik("x", 1, entry_para, 0, 0, 0, 5, numeric(0)),
               "Expecting a single value: [extent=0].", fixed = TRUE)
  # para (argument 3) is converted before serial_pmf (argument 2).
  expect_error(loglik(tab, "a", NULL, 0, 0, 0, 5, 3),
               "Not compatible with requested type: [type=NULL; target=double].", fixed = TRUE)
  # Every scalar is converted before the table is looked at.
  expect_error(loglik(1:3, 1, entry_para, 0, 0, "0", 5, 3),
               "Not compatible with requested type: [type=character; target=integer].",
               fixed = TRUE)
})

test_that("failures become R conditions with the C++ class, message, call and stack", {
  tab <- entry_table()
  cases <- list(
    list(quote(serial_density("a", 5)), "Rcpp::not_compatible"),
    list(quote(serial_density(1, numeric(0))), "Rcpp::not_compatible"),
    list(quote(loglik(as.vector(tab), 1, entry_para, 0, 0, 0, 5, 3)), "Rcpp::not_a_matrix"),
    list(quote(loglik(matrix(0, 2, 1), 1, entry_para, 0, 0, 0, 5, 3)),
         "Rcpp::index_out_of_bounds"),
    list(quote(prior_loglik(c(1, 0.5, 0.5), 0)), "Rcpp::index_out_of_bounds"),
    list(quote(loglik(tab, 1, entry_para, -1, 0, 0, 5, 3)), "Rcpp::exception")
  )
  for (case in cases) {
    cnd <- tryCatch(eval(case[[1]]), error = identity)
    expect_identical(class(cnd), c(case[[2]], "C++Error", "error", "condition"))
    expect_named(cnd, c("message", "call", "cppstack"))
    expect_true(is.character(cnd$message) && length(cnd$message) == 1)
  }
})

test_that("routines without draws leave R's random stream alone, also when they fail", {
  set.seed(11)
  before <- rng_state()
  serial_density(2, 5)
  prior_loglik(c(1, 0.5, 0.5, 0.5), 0)
  loglik(entry_table(), c(0.5, 0.25), entry_para, 0, 0, 0, 5, 3)
  try(loglik(entry_table()[0, , drop = FALSE], 1, entry_para, 0, 0, 0, 5, 3), silent = TRUE)
  try(prior_loglik(1, 0), silent = TRUE)
  expect_identical(rng_state(), before)
})

test_that("a table with a size column but fewer than 5 columns is refused by every routine", {
  # Such a table used to reach the household checks, whose message reads the
  # start and end day columns it lacks. Every routine now refuses it first,
  # with the same words, whether its households look valid or not.
  msg <- "`%s` must have at least 5 columns (size, start and end day come first), not %d."
  for (n_col in 2:4) {
    for (size in c(2, NaN)) {
      tab <- matrix(c(1, size, 0, 0)[seq_len(n_col)], nrow = 1)
      expect_error(loglik(tab, c(0.5, 0.25), c(1, 0.01, 0.4, 0), 0L, 0L, 0L, 5L, 3L),
                   sprintf(msg, "table", n_col), fixed = TRUE)
      expect_error(sim_data(tab, c(0.5, 0.25), c(1, 0.01, 0.4, 0), 0L, 0L, 0L, 5L, 3L),
                   sprintf(msg, "table", n_col), fixed = TRUE)
      expect_error(mcmc_sample(tab, c(0.5, 0.25), 3L, 0L, 1L, c(1, 0.01, 0.4, 0), rep(1, 4),
                               rep(0.1, 4), 0L, 0L, 0L, 5L, 3L, integer(0), integer(0), 0L),
                   sprintf(msg, "table", n_col), fixed = TRUE)
      expect_error(all_update(tab, tab, c(0.5, 0.25), c(1, 0.01, 0.4, 0), 0L, matrix(0, 1, 2),
                              matrix(0, 1, 2), 0L, 0L, 0L, 5L, 3L, integer(0), integer(0)),
                   sprintf(msg, "data", n_col), fixed = TRUE)
    }
  }
})
