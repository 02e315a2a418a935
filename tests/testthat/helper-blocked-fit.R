# Fits with the blocked sampler for the tests of the methods, sources(),
# imputed(), waic() and the predictive check. fit_households() runs it when it
# has the `sampler` argument; otherwise the fit is put together here from the
# package's own steps and the blocked chain, with the settings a blocked fit
# carries (sampler, serial_days, serial_beyond, prior).

# The default prior as a table: uniform supports, normal coefficients.
default_prior_table <- function(par_names) {
  sup <- domisim:::prior_supports
  row <- match(par_names, sup$parameter)
  normal <- is.na(row)
  data.frame(parameter = par_names, family = ifelse(normal, "normal", "uniform"),
             lower = ifelse(normal, -Inf, sup$lower[row]),
             upper = ifelse(normal, Inf, sup$upper[row]),
             mean = ifelse(normal, 0, NA_real_),
             sd = ifelse(normal, domisim:::coefficient_prior_sd, NA_real_),
             stringsAsFactors = FALSE)
}

blocked_fit <- function(data, n_iter = 200, burnin = NULL, thin = 1, chains = 1,
                        random_effects = FALSE, estimate_serial = FALSE,
                        serial = c(shape = 2, scale = 4), serial_days = 14, init = NULL,
                        fixed = NULL, seed = 1) {
  if ("sampler" %in% names(formals(domisim::fit_households))) {
    args <- list(data, n_iter = n_iter, burnin = burnin, thin = thin, chains = chains,
                 random_effects = random_effects, estimate_serial = estimate_serial,
                 serial = serial, init = init, fixed = fixed, seed = seed, quiet = TRUE,
                 sampler = "blocked")
    if ("serial_days" %in% names(formals(domisim::fit_households))) {
      args$serial_days <- serial_days
    }
    return(do.call(domisim::fit_households, args))
  }
  ns <- asNamespace("domisim")
  settings <- ns$check_fit_settings(n_iter, burnin, thin, chains, random_effects,
                                    estimate_serial, TRUE, seed, serial)
  weibull <- length(serial) == 2
  if (weibull) {
    sh <- settings$serial$value[["shape"]]
    sc <- settings$serial$value[["scale"]]
    settings$serial$pmf <- pweibull(seq_len(serial_days) + 1, sh, sc) -
      pweibull(seq_len(serial_days), sh, sc)
  } else {
    serial_days <- length(serial)
  }
  start <- ns$fit_start(data, settings, init, NULL, fixed)
  spec <- ns$fit_spec(data, settings, start)
  spec$prior <- default_prior_table(start$par_names)
  spec$serial_days <- serial_days
  chains_out <- lapply(seq_len(chains), function(k) {
    ns$run_blocked_chain(k, spec, chain_seed = seed + k - 1)
  })
  fit <- ns$new_domisim_fit(list(chains = chains_out, parallel = FALSE), start, settings,
                            quote(blocked_fit()), data)
  fit$settings$sampler <- "blocked"
  fit$settings$serial_days <- serial_days
  fit$settings$serial_beyond <- if (weibull) {
    1 - pweibull(serial_days + 1, settings$serial$value[["shape"]],
                 settings$serial$value[["scale"]])
  } else {
    NA_real_
  }
  fit$settings$prior <- spec$prior
  fit
}
