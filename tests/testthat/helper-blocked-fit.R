# A short, quiet fit by the blocked sampler for the tests of the methods,
# sources(), imputed(), waic() and the predictive check; a fifth of the
# sweeps are warm-up unless `burnin` says otherwise.
blocked_fit <- function(data, n_iter = 200, burnin = n_iter %/% 5,
                        serial = c(shape = 2, scale = 4), serial_days = NULL, seed = 1, ...) {
  domisim::fit_households(data, n_iter = n_iter, burnin = burnin, serial = serial,
                          serial_days = serial_days, seed = seed, quiet = TRUE,
                          sampler = "blocked", ...)
}
