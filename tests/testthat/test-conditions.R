# Every error and warning of the package carries its class (R/conditions.R):
# bad data, bad arguments, runs that cannot be made, convergence.

test_that("errors and warnings carry the class of their kind of problem", {
  hd <- household_data(households, household, member = member, infected = infected,
                       day = day, start = start, end = end)
  class_of <- function(expr) {
    tryCatch({ expr; NA_character_ },
             error = function(e) class(e)[1], warning = function(w) class(w)[1])
  }
  cases <- list(
    list(quote(fit_households(hd, n_iter = -3, quiet = TRUE)), "domisim_error_argument"),
    list(quote(fit_households(hd, n_iter = 20, thin = 0, quiet = TRUE)), "domisim_error_argument"),
    list(quote(simulate(hd, params = c(community = -1, household = 0.3))),
         "domisim_error_argument"),
    list(quote(fit_households(hd, n_iter = 20, init = c(household = 0), fixed = "household",
                              quiet = TRUE)), "domisim_error_argument"),
    list(quote(household_data(data.frame(hh = 1:2, inf = c(1, 1), d = c(0, 0), s = 0,
                                         e = 5, z = c("a", "b")), hh, index = inf,
                              infected = inf, day = d, start = s, end = e)),
         "domisim_error_data"),
    list(quote(fit_households(hd, n_iter = 40, serial = c(shape = 2, scale = 4), seed = 1,
                              quiet = FALSE)), "domisim_warning_convergence")
  )
  for (cs in cases) {
    got <- suppressMessages(class_of(eval(cs[[1]])))
    expect_identical(got, cs[[2]], info = deparse(cs[[1]])[1])
  }
  # Each is also a domisim condition of its type.
  err <- tryCatch(fit_households(hd, n_iter = -3, quiet = TRUE), error = function(e) e)
  expect_s3_class(err, c("domisim_error_argument", "domisim_error", "error", "condition"),
                  exact = TRUE)
})
