# Methods for domisim_fit objects: print, summary, plot, coef, and the
# conversions to coda's and posterior's draw formats.

# Names of the parameters that belong to the fitted model: all but re_sd when
# the fit has no random effects.
model_parameters <- function(fit) {
  p <- fit$parameters
  if (!isTRUE(fit$settings$random_effects)) p <- setdiff(p, "re_sd")
  p
}

estimated_parameters <- function(fit) fit$parameters[fit$moved]

# The sampler that made the fit; fits made before the blocked sampler existed
# have no such setting and are classic.
sampler_of <- function(fit) {
  s <- fit$settings$sampler
  if (is.null(s)) "classic" else s
}

# Checks a `pars` argument; default: the estimated parameters.
select_pars <- function(fit, pars) {
  if (is.null(pars)) return(estimated_parameters(fit))
  check_names_in(pars, "pars", fit$parameters)
  pars
}

# Kept draws as an array [draw, chain, parameter].
draws_array <- function(fit, pars = fit$parameters) {
  n <- nrow(fit$chains[[1]]$draws)
  arr <- array(NA_real_, c(n, length(fit$chains), length(pars)),
               dimnames = list(NULL, NULL, pars))
  for (k in seq_along(fit$chains)) arr[, k, ] <- fit$chains[[k]]$draws[, pars, drop = FALSE]
  arr
}

# Kept draws of every chain stacked into one matrix, with the chain of each
# row as attribute "chain".
pooled_draws <- function(fit, pars = fit$parameters) {
  out <- do.call(rbind, lapply(fit$chains, function(ch) ch$draws[, pars, drop = FALSE]))
  attr(out, "chain") <- rep(seq_along(fit$chains), vapply(fit$chains, function(ch) {
    nrow(ch$draws)
  }, integer(1)))
  out
}

count_draws <- function(fit) sum(vapply(fit$chains, function(ch) nrow(ch$draws), integer(1)))

# ---- the serial interval and the prior of a fit ---------------------------------

# Number of days of the serial-interval vector the sampler used.
serial_days_of <- function(fit) {
  s <- fit$settings
  if (!is.null(s$serial_days)) return(as.integer(s$serial_days))
  if (isTRUE(s$estimate_serial)) 14L else length(s$serial_pmf)
}

# Daily probabilities of a Weibull serial interval over `days` days: element d
# is P(d <= interval < d + 1), as the compiled serial_density() forms them.
weibull_pmf <- function(shape, scale, days) {
  d <- seq_len(days)
  stats::pweibull(d + 1, shape, scale) - stats::pweibull(d, shape, scale)
}

# Share of a Weibull serial interval's mass beyond its last day.
weibull_beyond <- function(shape, scale, days) {
  stats::pweibull(days + 1, shape, scale, lower.tail = FALSE)
}

# The share of the serial interval's mass beyond the last day: of the fixed
# Weibull, or the posterior mean of the estimated one's; NA for given
# probabilities.
serial_beyond_of <- function(fit) {
  s <- fit$settings
  days <- serial_days_of(fit)
  if (isTRUE(s$estimate_serial)) {
    d <- pooled_draws(fit, c("si_shape", "si_scale"))
    return(mean(weibull_beyond(d[, 1], d[, 2], days)))
  }
  if (!is_weibull_serial(s$serial)) return(NA_real_)
  if (!is.null(s$serial_beyond)) return(s$serial_beyond)
  weibull_beyond(s$serial[["shape"]], s$serial[["scale"]], days)
}

is_weibull_serial <- function(serial) {
  !is.null(names(serial)) && identical(sort(names(serial)), c("scale", "shape"))
}

format_share <- function(p) {
  if (p < 0.0005) return("less than 0.1%")
  paste0(format(round(100 * p, 1), nsmall = 1), "%")
}

serial_label <- function(fit) {
  s <- fit$settings
  days <- serial_days_of(fit)
  beyond <- serial_beyond_of(fit)
  over <- sprintf("over %d days%s", days,
                  if (sampler_of(fit) == "classic") ", as the classic sampler keeps" else "")
  tail <- if (is.na(beyond)) "" else {
    sprintf(" (%s%s of its mass beyond day %d)",
            if (isTRUE(s$estimate_serial)) "on average " else "", format_share(beyond), days)
  }
  if (isTRUE(s$estimate_serial)) {
    sprintf("Weibull, estimated (started at shape %s, scale %s), %s%s",
            format(s$serial[["shape"]]), format(s$serial[["scale"]]), over, tail)
  } else if (is_weibull_serial(s$serial)) {
    sprintf("Weibull with shape %s and scale %s, fixed, %s%s",
            format(s$serial[["shape"]]), format(s$serial[["scale"]]), over, tail)
  } else {
    sprintf("given probabilities over %d days (fixed)", length(s$serial_pmf))
  }
}

# The prior of a fit as a table (parameter, family, lower, upper, mean, sd):
# the fit's own, or the fixed default prior of fits made without one.
prior_of <- function(fit) {
  if (!is.null(fit$settings$prior)) return(fit$settings$prior)
  par <- fit$parameters
  row <- match(par, prior_supports$parameter)
  normal <- is.na(row)
  data.frame(parameter = par, family = ifelse(normal, "normal", "uniform"),
             lower = ifelse(normal, -Inf, prior_supports$lower[row]),
             upper = ifelse(normal, Inf, prior_supports$upper[row]),
             mean = ifelse(normal, 0, NA_real_),
             sd = ifelse(normal, coefficient_prior_sd, NA_real_), stringsAsFactors = FALSE)
}

# Support of a parameter's prior in a fit: c(lower, upper).
support_of <- function(fit, par) {
  prior <- prior_of(fit)
  row <- match(par, prior$parameter)
  if (is.na(row) || prior$family[row] != "uniform") return(c(-Inf, Inf))
  c(prior$lower[row], prior$upper[row])
}

data_label <- function(fit) {
  d <- fit$data
  cc <- contact_counts(d$table, layout_of(d))
  sprintf("%d households, %d contacts of whom %d infected", nrow(d$table),
          as.integer(sum(cc$contacts)), as.integer(sum(cc$infected)))
}

# ---- the fit's log-likelihood and WAIC ------------------------------------------

# Posterior mean of the contact log-likelihood over the kept draws of all
# chains (the trace has the initial state in its first row).
fit_loglik <- function(fit) {
  v <- unlist(lapply(fit$chains, function(ch) ch$loglik[ch$iterations + 1, "contacts"]))
  mean(v)
}

#' WAIC of a fitted model, from per-household log-likelihoods
#'
#' The widely applicable information criterion of a fit, with the household
#' as the unit: lower is better. Use it to compare fits of the same data
#' that differ in their serial interval, covariates or random effects (see
#' [compare_fits()]).
#'
#' The blocked sampler keeps, for every household, the running mean and sum
#' of squared deviations (Welford) and the log-sum-exp of the household's
#' contact log-likelihood over its kept draws. The chains are pooled exactly:
#' the variance from the chains' means and squared deviations, the
#' log-predictive density as the log of the mean of the likelihood over all
#' kept draws. For household `h` with `S` kept draws,
#' `lppd_h = log(mean(exp(loglik_h)))`, `p_waic_h` is the sample variance of
#' `loglik_h`, and `elpd_waic_h = lppd_h - p_waic_h`; `waic = -2 *
#' sum(elpd_waic_h)`. Standard errors are `sqrt(H)` times the standard
#' deviation of the household terms (`H` households).
#'
#' The log-likelihood is that of the contacts' infections given each draw's
#' completed data (imputed infection days, covariate levels and random
#' effects), so WAIC compares fits of the same households. Households with
#' `p_waic_h` above 0.4 make the estimate less reliable; the print says how
#' many there are. The classic sampler does not keep these accumulators.
#'
#' @param fit A `domisim_fit` object from [fit_households()] with the
#'   blocked sampler (the default).
#' @return An object of class `domisim_waic`: a list with `estimates` (matrix
#'   with rows `elpd_waic`, `p_waic`, `waic` and columns `Estimate`, `SE`),
#'   `pointwise` (data frame, one row per household: `household` id, `lppd`,
#'   `p_waic`, `elpd_waic`), `n_draws` and `n_households`.
#' @seealso [compare_fits()].
#' @export
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, n_iter = 500, serial = c(shape = 2, scale = 4), seed = 1,
#'                       quiet = TRUE)
#' waic(fit)
waic <- function(fit) {
  check_domisim_fit(fit)
  acc <- lapply(fit$chains, `[[`, "waic")
  if (any(vapply(acc, is.null, logical(1)))) {
    stop("WAIC needs the per-household log-likelihoods that the blocked sampler records; ",
         "this fit used the classic sampler. Refit with fit_households(..., sampler = ",
         "\"blocked\") (the default).", call. = FALSE)
  }
  n <- vapply(fit$chains, function(ch) nrow(ch$draws), numeric(1))
  N <- sum(n)
  means <- vapply(acc, function(a) a[, 1], numeric(nrow(acc[[1]])))
  means <- matrix(means, ncol = length(acc))
  mean_all <- drop(means %*% n) / N
  m2 <- Reduce(`+`, lapply(acc, function(a) a[, 2])) +
    drop(((means - mean_all)^2) %*% n)
  lse <- matrix(vapply(acc, function(a) a[, 3], numeric(nrow(acc[[1]]))), ncol = length(acc))
  top <- apply(lse, 1, max)
  lse_all <- top + log(rowSums(exp(lse - top)))
  lppd <- lse_all - log(N)
  p_waic <- if (N > 1) m2 / (N - 1) else rep(NA_real_, length(m2))
  elpd <- lppd - p_waic
  H <- length(elpd)
  se <- function(x) sqrt(H * stats::var(x))
  est <- rbind(elpd_waic = c(sum(elpd), se(elpd)), p_waic = c(sum(p_waic), se(p_waic)),
               waic = c(-2 * sum(elpd), 2 * se(elpd)))
  colnames(est) <- c("Estimate", "SE")
  structure(
    list(estimates = est,
         pointwise = data.frame(household = household_id_of(fit$data, seq_len(H)),
                                lppd = lppd, p_waic = p_waic, elpd_waic = elpd,
                                stringsAsFactors = FALSE),
         n_draws = N, n_households = H),
    class = "domisim_waic"
  )
}

#' @rdname waic
#' @param x A `domisim_waic` object.
#' @param digits Number of significant digits.
#' @param ... Not used.
#' @export
print.domisim_waic <- function(x, digits = 3, ...) {
  cat(sprintf("WAIC of %d households over %d posterior draws\n\n", x$n_households,
              as.integer(x$n_draws)))
  print(format_cells(x$estimates, digits), quote = FALSE, right = TRUE)
  high <- sum(x$pointwise$p_waic > 0.4, na.rm = TRUE)
  if (high > 0) {
    cat(sprintf("\n%d household%s with p_waic above 0.4: the estimate is less reliable.\n",
                high, if (high > 1) "s" else ""))
  }
  invisible(x)
}

#' Compare fits of the same households by WAIC
#'
#' Ranks fits of the same data (for example with two choices of the serial
#' interval) by their WAIC (see [waic()]), the best (lowest WAIC) first, with
#' the difference of each to the best on the scale of the expected log
#' predictive density and its standard error from the household-by-household
#' differences.
#'
#' @param ... Two or more `domisim_fit` objects fitted by the blocked sampler
#'   to the same households, optionally named (`a = fit1, b = fit2`).
#' @return A data frame with one row per fit (row names: the names given, or
#'   the expressions), best first: `elpd_diff` (difference to the best in
#'   expected log predictive density: 0 for the best, negative for the
#'   others), `se_diff`, `waic`, `se_waic`, `p_waic` and `loglik` (posterior
#'   mean of the contact log-likelihood). A difference of a few standard
#'   errors or more favours the better fit.
#' @seealso [waic()].
#' @export
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' short <- fit_households(hh, n_iter = 500, seed = 1, quiet = TRUE,
#'                         serial = c(shape = 2, scale = 2))
#' long <- fit_households(hh, n_iter = 500, seed = 1, quiet = TRUE,
#'                        serial = c(shape = 2, scale = 4))
#' compare_fits(short, long)
compare_fits <- function(...) {
  fits <- list(...)
  exprs <- vapply(as.list(substitute(list(...)))[-1], function(e) {
    paste(deparse(e, width.cutoff = 60L), collapse = " ")
  }, character(1))
  nm <- names(fits)
  if (is.null(nm)) nm <- exprs
  nm[!nzchar(nm)] <- exprs[!nzchar(nm)]
  if (length(fits) < 2) {
    stop("compare_fits() needs at least two fits; got ", length(fits), ".", call. = FALSE)
  }
  for (i in seq_along(fits)) check_domisim_fit(fits[[i]], arg = nm[i])
  H <- vapply(fits, function(f) nrow(f$data$table), numeric(1))
  if (any(H != H[1])) {
    stop("the fits must be of the same households; they have ",
         paste(H, collapse = ", "), " households.", call. = FALSE)
  }
  same <- vapply(fits[-1], function(f) identical(f$data$table, fits[[1]]$data$table),
                 logical(1))
  if (!all(same)) {
    warning("the fits' household tables differ: WAIC compares fits of the same data.",
            call. = FALSE)
  }
  w <- lapply(seq_along(fits), function(i) {
    tryCatch(waic(fits[[i]]), error = function(e) {
      stop("`", nm[i], "`: ", conditionMessage(e), call. = FALSE)
    })
  })
  elpd <- vapply(w, function(x) x$pointwise$elpd_waic, numeric(H[1]))
  elpd <- matrix(elpd, ncol = length(fits))
  total <- colSums(elpd)
  best <- which.max(total)
  diff <- total - total[best]
  se_diff <- vapply(seq_along(fits), function(i) {
    sqrt(H[1] * stats::var(elpd[, i] - elpd[, best]))
  }, numeric(1))
  out <- data.frame(
    elpd_diff = diff, se_diff = se_diff,
    waic = vapply(w, function(x) x$estimates["waic", "Estimate"], numeric(1)),
    se_waic = vapply(w, function(x) x$estimates["waic", "SE"], numeric(1)),
    p_waic = vapply(w, function(x) x$estimates["p_waic", "Estimate"], numeric(1)),
    loglik = vapply(fits, fit_loglik, numeric(1)),
    row.names = make.unique(nm)
  )
  out[order(-total), , drop = FALSE]
}

# The lines on the fit's log-likelihood and WAIC in print() and summary().
fit_criteria_lines <- function(loglik, w, digits) {
  ll <- sprintf("Log-likelihood:  %s (posterior mean, contacts' infections)\n",
                format(signif(loglik, digits + 2)))
  crit <- if (is.null(w)) {
    "WAIC:            not available with the classic sampler (use sampler = \"blocked\")\n"
  } else {
    e <- w$estimates
    sprintf("WAIC:            %s (SE %s); compare fits with compare_fits()\n",
            format(round(e["waic", "Estimate"], 1), nsmall = 1),
            format(round(e["waic", "SE"], 1), nsmall = 1))
  }
  c(ll, crit)
}

# WAIC of a fit, or NULL where the sampler does not record it.
waic_or_null <- function(fit) {
  if (any(vapply(fit$chains, function(ch) is.null(ch$waic), logical(1)))) return(NULL)
  waic(fit)
}

# ---- print and summary ---------------------------------------------------------

#' Print a fitted household transmission model
#'
#' Shows the data, the sampler and its settings, the serial interval (with
#' its length in days and the share of its mass beyond the last day), the
#' posterior mean of the log-likelihood, WAIC (blocked sampler) and the
#' posterior mean with a 95% interval of every estimated parameter.
#'
#' @param x A `domisim_fit` object from [fit_households()].
#' @param digits Number of significant digits.
#' @param ... Not used.
#' @return `x`, invisibly.
#' @export
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, n_iter = 200, serial = c(shape = 2, scale = 4), seed = 1,
#'                       quiet = TRUE)
#' print(fit)
print.domisim_fit <- function(x, digits = 3, ...) {
  s <- x$settings
  cat("Household transmission model fitted by MCMC (domisim)\n")
  cat("Data:            ", data_label(x), "\n", sep = "")
  cat("Sampler:         ", sampler_of(x), "\n", sep = "")
  cat("Chains:          ", s$chains, " x ", s$n_iter, " iterations (",
      if (sampler_of(x) == "blocked") "warm-up " else "burn-in ", s$burnin,
      ", thin ", s$thin, "): ", count_draws(x), " draws kept\n", sep = "")
  cat("Serial interval: ", serial_label(x), "\n", sep = "")
  cat("Random effects:  ", if (isTRUE(s$random_effects)) "yes" else "no", "\n", sep = "")
  cat(fit_criteria_lines(fit_loglik(x), waic_or_null(x), digits), "\n", sep = "")
  pars <- estimated_parameters(x)
  if (length(pars)) {
    d <- pooled_draws(x, pars)
    tab <- cbind(mean = colMeans(d),
                 t(apply(d, 2, stats::quantile, probs = c(0.025, 0.975), names = FALSE)))
    colnames(tab) <- c("mean", "2.5%", "97.5%")
    cat("Posterior means and 95% intervals:\n")
    print(format_cells(tab, digits), quote = FALSE, right = TRUE)
  } else {
    cat("No parameter was estimated (all fixed).\n")
  }
  fixed <- setdiff(model_parameters(x), pars)
  if (length(fixed)) {
    v <- x$chains[[1]]$init[fixed]
    cat("Fixed: ", paste(sprintf("%s = %s", fixed, format(signif(v, digits))),
                         collapse = ", "), "\n", sep = "")
  }
  cat("Use summary() for diagnostics, plot() for traces and densities.\n")
  invisible(x)
}

#' Summarise a fitted household transmission model
#'
#' Posterior mean, standard deviation and quantiles of every estimated
#' parameter over the kept draws of all chains, with the bulk effective sample
#' size ([posterior::ess_bulk()]) and the R-hat convergence diagnostic
#' ([posterior::rhat()]), the acceptance rates of the sampler (and, for the
#' classic sampler, its final proposal standard deviations and the acceptance
#' rates of the augmentation update), the posterior mean of the
#' log-likelihood and WAIC (see [waic()]). R-hat compares chains: with a
#' single chain it is `NA` and the summary says so.
#'
#' @section Notes:
#' The summary ends with notes on what needs attention, each with its remedy:
#' * R-hat above 1.01 (the chains disagree) or bulk effective sample size
#'   below 400 (imprecise estimates): run the chains longer (with the classic
#'   sampler, or switch to `sampler = "blocked"`);
#' * a parameter whose kept draws never change in a chain: the chain was
#'   stuck;
#' * a posterior that piles up against a bound of its prior's support: the
#'   band within a tenth of the posterior's central 95% interval of the bound
#'   holds at least half as many draws as the band of the same width around
#'   the median (a flat posterior up to the bound, or one whose mode is at
#'   it). Natural bounds (0 for `community`, `household` and `re_sd`) are not
#'   flagged;
#' * more than 1% of the serial interval's mass beyond its last day.
#'
#' @param object A `domisim_fit` object from [fit_households()].
#' @param ... Not used.
#' @return An object of class `summary.domisim_fit`: a list with `table`
#'   (data frame, one row per estimated parameter: `mean`, `sd`, `2.5%`,
#'   `50%`, `97.5%`, `ess_bulk`, `rhat`), `fixed` (values of the model
#'   parameters that were not estimated), `acceptance` (parameters x chains:
#'   acceptance rates), `sigma` (parameters x chains: final proposal standard
#'   deviations; `NULL` for the blocked sampler), `moves` (blocked sampler:
#'   acceptance rates of its block, scale and random-effect moves x chains;
#'   `NULL` for the classic one), `aug_acceptance` (classic sampler: member x
#'   chains, the mean acceptance rate after the burn-in of the augmentation
#'   update among the households in which something is imputed for that
#'   member, `NaN` where nothing is; members numbered from 1, the index case;
#'   `NULL` for the blocked sampler), `loglik` (posterior mean of the contact
#'   log-likelihood), `waic` (see [waic()]; `NULL` for the classic sampler),
#'   `notes`, `settings`, `sampler` and `n_draws`.
#' @export
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, n_iter = 200, serial = c(shape = 2, scale = 4), seed = 1,
#'                       quiet = TRUE)
#' s <- summary(fit)
#' s$table
summary.domisim_fit <- function(object, ...) {
  pars <- estimated_parameters(object)
  n_chains <- length(object$chains)
  arr <- draws_array(object, pars)
  rows <- lapply(pars, function(p) {
    m <- matrix(arr[, , p], ncol = n_chains)
    v <- as.vector(m)
    q <- stats::quantile(v, c(0.025, 0.5, 0.975), names = FALSE)
    ess <- safe_diagnostic(posterior::ess_bulk, m)
    rhat <- if (n_chains > 1) safe_diagnostic(posterior::rhat, m) else NA_real_
    data.frame(mean = mean(v), sd = stats::sd(v), q1 = q[1], q2 = q[2], q3 = q[3],
               ess_bulk = ess, rhat = rhat)
  })
  table <- if (length(rows)) do.call(rbind, rows) else
    data.frame(mean = numeric(0), sd = numeric(0), q1 = numeric(0), q2 = numeric(0),
               q3 = numeric(0), ess_bulk = numeric(0), rhat = numeric(0))
  names(table)[3:5] <- c("2.5%", "50%", "97.5%")
  rownames(table) <- pars

  chain_names <- paste0("chain_", seq_len(n_chains))
  per_chain <- function(f) {
    m <- vapply(object$chains, function(ch) as.numeric(f(ch)), numeric(length(pars)))
    matrix(m, nrow = length(pars), ncol = n_chains, dimnames = list(pars, chain_names))
  }
  blocked <- sampler_of(object) == "blocked"
  acceptance <- per_chain(function(ch) ch$acceptance[pars])
  sigma <- if (!blocked) per_chain(function(ch) ch$sigma[pars])
  moves <- if (blocked) {
    m <- vapply(object$chains, function(ch) {
      a <- ch$sampler$acceptance
      c(block = a[["block"]], scale = a[["scale"]], random_effects = a[["random_effects"]])
    }, numeric(3))
    m <- matrix(m, nrow = 3, dimnames = list(c("block", "scale", "random_effects"),
                                             chain_names))
    # A move the fit did not make (no random effects) has no rate.
    m[rowSums(!is.na(m)) > 0, , drop = FALSE]
  }
  aug <- if (!blocked) augmentation_table(object)
  w <- waic_or_null(object)

  fixed_names <- setdiff(model_parameters(object), pars)
  structure(
    list(table = table, fixed = object$chains[[1]]$init[fixed_names],
         acceptance = acceptance, sigma = sigma, moves = moves, aug_acceptance = aug,
         loglik = fit_loglik(object), waic = w,
         notes = summary_notes(object, table, pars), settings = object$settings,
         sampler = sampler_of(object), n_draws = count_draws(object),
         data = data_label(object), serial = serial_label(object)),
    class = "summary.domisim_fit"
  )
}

# The notes at the end of the summary, each with the remedy that fits the
# sampler.
summary_notes <- function(object, table, pars) {
  n_chains <- length(object$chains)
  blocked <- sampler_of(object) == "blocked"
  n_iter <- object$settings$n_iter
  longer <- function(factor) {
    if (blocked) {
      sprintf("run the chains longer, with a larger n_iter (e.g. n_iter = %s).",
              format(signif(n_iter * factor, 2), scientific = FALSE, big.mark = ""))
    } else {
      paste("run the chains longer, or refit with sampler = \"blocked\", which mixes",
            "far better on the same model.")
    }
  }
  notes <- character(0)
  stuck <- stuck_parameters(object, pars)
  if (length(stuck)) {
    notes <- c(notes, paste0(
      "The kept draws of ", paste(sprintf("%s (chain %s)", names(stuck), stuck),
                                  collapse = ", "),
      " never change: the chain was stuck there and its summary is no estimate. ",
      "Try other `init` values", if (!blocked) " or a smaller `sigma`",
      "; a covariate on a large scale (e.g. age in days) can cause this: rescale it."))
  }
  if (n_chains == 1) {
    notes <- c(notes, paste("R-hat compares several chains and is NA with one chain;",
                            "run fit_households(..., chains = 4) to check convergence."))
  } else if (any(table$rhat > 1.01, na.rm = TRUE)) {
    high <- which(table$rhat > 1.01)
    notes <- c(notes, paste0("R-hat above 1.01 for ", paste(pars[high], collapse = ", "),
                             ": the chains have not converged; ", longer(4)))
  }
  low <- which(table$ess_bulk < 400)
  if (length(low)) {
    factor <- max(2, ceiling(400 / max(min(table$ess_bulk[low]), 1) * 1.2))
    notes <- c(notes, paste0("Bulk effective sample size below 400 for ",
                             paste(pars[low], collapse = ", "),
                             ": the estimates are imprecise; ", longer(min(factor, 100))))
  }
  notes <- c(notes, bound_notes(object, setdiff(pars, names(stuck))))
  beyond <- serial_beyond_of(object)
  if (!is.na(beyond) && beyond > 0.01) {
    days <- serial_days_of(object)
    notes <- c(notes, paste0(
      format_share(beyond), " of the serial interval's mass lies beyond day ", days,
      ": household infections at longer intervals are impossible under the fit. ",
      if (blocked) "Give a larger `serial_days`." else
        "The classic sampler keeps 14 days; sampler = \"blocked\" takes `serial_days`."))
  }
  notes
}

# Parameters whose kept draws take one value only in some chain (with at
# least two kept draws): a named vector of the chains, as text.
stuck_parameters <- function(fit, pars) {
  out <- character(0)
  for (p in pars) {
    ch <- which(vapply(fit$chains, function(c) {
      v <- c$draws[, p]
      length(v) > 1 && all(v == v[1])
    }, logical(1)))
    if (length(ch)) out[[p]] <- paste(ch, collapse = ", ")
  }
  out
}

# Notes on posteriors that pile up against a bound of their prior's support.
# The band within a tenth of the central 95% interval's width of the bound is
# compared with a band of the same width around the median: at least half
# as many draws near the bound means the density does not fall off before it
# (a flat posterior reaching the bound, or one whose mode is there). The
# lower bounds that are the parameter's own limit (rates and re_sd at 0) are
# not the prior's choice and are left out.
bound_notes <- function(fit, pars) {
  natural <- c("re_sd", "community", "household")
  notes <- character(0)
  blocked <- sampler_of(fit) == "blocked"
  for (p in pars) {
    sup <- support_of(fit, p)
    if (!any(is.finite(sup))) next
    x <- unlist(lapply(fit$chains, function(ch) ch$draws[, p]))
    q <- stats::quantile(x, c(0.025, 0.5, 0.975), names = FALSE)
    band <- (q[3] - q[1]) / 10
    if (!(band > 0)) next
    centre <- mean(abs(x - q[2]) <= band / 2)
    default_lower <- prior_support(p)[1]
    # An infinite bound (a user's prior flat above its lower bound) is never near.
    sides <- list(lower = mean(x <= sup[1] + band), upper = mean(x >= sup[2] - band))
    if (p %in% natural && sup[1] <= default_lower) sides$lower <- 0
    for (side in names(sides)) {
      if (sides[[side]] > 0 && sides[[side]] >= 0.5 * centre) {
        bound <- if (side == "lower") sup[1] else sup[2]
        notes <- c(notes, sprintf(paste0(
          "The posterior of %s piles up against the %s bound %s of its prior: the prior, ",
          "not the data, sets this end. %s"), p, side, format(signif(bound, 4)),
          if (blocked) "Set a wider prior with fit_households(..., prior = ...)." else
            paste("The classic sampler takes the default priors only; refit with",
                  "sampler = \"blocked\" and a wider `prior`.")))
      }
    }
  }
  notes
}

# The classic sampler's augmentation acceptance rates after the burn-in, per
# member and chain, among the households in which something is imputed. The
# compiled update also processes, and always accepts, an infected contact
# with nothing to impute (an observed day, no random effect, no missing
# covariate); these households are taken out of each iteration's rate, and a
# member with nothing imputed anywhere gets NaN.
augmentation_table <- function(fit) {
  tab <- fit$data$table
  lay <- layout_of(fit$data)
  with_re <- isTRUE(fit$settings$random_effects)
  n_chains <- length(fit$chains)
  M <- ncol(fit$chains[[1]]$aug_acceptance)
  size <- tab[, 2]
  counts <- vapply(seq_len(M) - 1L, function(j) {
    has <- size > j
    if (!any(has) || member_col(lay, j, "infected") > ncol(tab)) return(c(0, 0))
    inf <- has & tab[, member_col(lay, j, "infected")] == 1
    observed <- tab[, member_col(lay, j, "day")] != unobserved_day
    missing <- rep(FALSE, nrow(tab))
    for (i in seq_len(lay$n_inf + lay$n_sus)) {
      missing <- missing | tab[, member_col(lay, j, "covariate", i)] == missing_cov
    }
    missing <- has & missing
    processed <- missing | (inf & (with_re | j >= 1))
    trivial <- !missing & inf & !with_re & j >= 1 & observed
    c(sum(processed), sum(trivial))
  }, numeric(2))
  burnin <- fit$settings$burnin
  out <- vapply(fit$chains, function(ch) {
    a <- ch$aug_acceptance[seq_len(nrow(ch$aug_acceptance)) > burnin, , drop = FALSE]
    rates <- vapply(seq_len(M), function(j) {
      P <- counts[1, j]
      Tr <- counts[2, j]
      if (P - Tr <= 0) return(NaN)
      r <- a[, j]
      r <- (round(r * P) - Tr) / (P - Tr)
      if (all(is.na(r))) NaN else mean(r, na.rm = TRUE)
    }, numeric(1))
    rates
  }, numeric(M))
  matrix(out, nrow = M, dimnames = list(paste0("member_", seq_len(M)),
                                        paste0("chain_", seq_len(n_chains))))
}

# A numeric matrix as a character matrix, each cell rounded to `digits`
# significant digits on its own and written without exponent (so that small
# and large values in one column both stay readable).
format_cells <- function(m, digits) {
  out <- matrix(vapply(m, function(v) {
    if (is.na(v)) "NA" else formatC(signif(v, digits), digits = digits, format = "fg")
  }, character(1)),
                nrow = nrow(m), dimnames = dimnames(m))
  out
}

# Runs a posterior diagnostic, giving NA (without warnings) where it cannot be
# computed (e.g. a chain that never moved).
safe_diagnostic <- function(f, m) {
  out <- tryCatch(suppressWarnings(f(m)), error = function(e) NA_real_)
  if (length(out) != 1 || !is.finite(out)) NA_real_ else as.numeric(out)
}

#' @rdname summary.domisim_fit
#' @param x A `summary.domisim_fit` object.
#' @param digits Number of significant digits.
#' @export
print.summary.domisim_fit <- function(x, digits = 3, ...) {
  s <- x$settings
  blocked <- identical(x$sampler, "blocked")
  cat("Household transmission model fitted by MCMC (domisim)\n")
  cat("Data:            ", x$data, "\n", sep = "")
  cat("Sampler:         ", x$sampler, "\n", sep = "")
  cat("Chains:          ", s$chains, " x ", s$n_iter, " iterations (",
      if (blocked) "warm-up " else "burn-in ", s$burnin, ", thin ", s$thin, "): ",
      x$n_draws, " draws kept\n", sep = "")
  cat("Serial interval: ", x$serial, "\n", sep = "")
  cat("Random effects:  ", if (isTRUE(s$random_effects)) "yes" else "no", "\n", sep = "")
  cat(fit_criteria_lines(x$loglik, x$waic, digits), "\n", sep = "")
  tab <- x$table
  if (nrow(tab)) {
    show <- format_cells(as.matrix(tab[1:5]), digits)
    show <- cbind(show, ess_bulk = ifelse(is.na(tab$ess_bulk), "NA",
                                          format(round(tab$ess_bulk))),
                  rhat = ifelse(is.na(tab$rhat), "NA", formatC(tab$rhat, digits = 3,
                                                               format = "f")))
    rownames(show) <- rownames(tab)
    cat("Posterior summary:\n")
    print(show, quote = FALSE, right = TRUE)
  } else {
    cat("No parameter was estimated (all fixed).\n")
  }
  if (length(x$fixed)) {
    cat("\nFixed: ", paste(sprintf("%s = %s", names(x$fixed), format(signif(x$fixed, digits))),
                           collapse = ", "), "\n", sep = "")
  }
  if (nrow(x$acceptance) && !blocked) {
    cat("\nSampler, per chain: acceptance rate and final proposal sd\n")
    both <- cbind(x$acceptance, x$sigma)
    colnames(both) <- c(paste("acc", colnames(x$acceptance)), paste("sd", colnames(x$sigma)))
    print(format_cells(both, digits), quote = FALSE, right = TRUE)
  }
  if (blocked && length(x$moves)) {
    cat("\nSampler, per chain: acceptance rates of the block, scale and random-effect moves\n")
    print(format_cells(x$moves, digits), quote = FALSE, right = TRUE)
  }
  if (!is.null(x$aug_acceptance)) {
    cat("\nAugmentation acceptance rate after burn-in, by member (1 = index case;\n",
        "NaN: nothing imputed for that member):\n", sep = "")
    print(round(x$aug_acceptance, 3))
  }
  if (length(x$notes)) {
    cat("\nNote", if (length(x$notes) > 1) "s", ":\n", sep = "")
    cat(paste0("* ", x$notes, "\n"), sep = "")
  }
  invisible(x)
}

# ---- plots ---------------------------------------------------------------------

# Kernel density of draws `v` drawn within the support `sup`: where the
# kernel would spill over a bound, the draws are reflected at it (so the
# density is not pulled down next to the bound) and the curve stops there.
bounded_density <- function(v, sup) {
  d <- stats::density(v)
  bw <- d$bw
  from <- max(sup[1], min(v) - 3 * bw)
  to <- min(sup[2], max(v) + 3 * bw)
  aug <- v
  if (min(v) - 3 * bw < sup[1]) aug <- c(aug, 2 * sup[1] - v)
  if (max(v) + 3 * bw > sup[2]) aug <- c(aug, 2 * sup[2] - v)
  if (length(aug) == length(v)) return(stats::density(v, bw = bw, from = from, to = to))
  out <- stats::density(aug, bw = bw, from = from, to = to)
  out$y <- out$y * length(aug) / length(v)
  out
}

# Reserves a line of the outer margin at the top of the device for a legend
# shared by every panel; returns the old settings.
legend_margin <- function(mfrow, mar) {
  graphics::par(mfrow = mfrow, mar = mar, oma = c(0, 0, 1.6, 0))
}

# Draws a horizontal legend at the top of the device, in the outer margin
# that legend_margin() reserved, over no panel; call it after a panel is drawn.
outer_legend <- function(...) {
  graphics::legend(graphics::grconvertX(0.5, "ndc", "user"),
                   graphics::grconvertY(1, "ndc", "user"), xjust = 0.5, yjust = 1,
                   horiz = TRUE, bty = "n", cex = 0.85, xpd = NA, ...)
}

#' Trace and density plots of a fitted model
#'
#' For each parameter, the trace of the kept draws of every chain (one colour
#' per chain, named in a legend above the panels) and the posterior density
#' estimate of each chain, with base graphics, up to four parameters per
#' page. Densities stop at the bounds of the parameter's prior support
#' (rates are positive, `size_exponent` lies in its prior's interval), with
#' the draws reflected at a bound they come close to.
#'
#' @param x A `domisim_fit` object from [fit_households()].
#' @param pars Names of the parameters to show (default: the estimated ones).
#' @param ask Whether to wait before each new page (default: when the device
#'   is interactive and there is more than one page).
#' @param ... Not used.
#' @return `x`, invisibly.
#' @export
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, n_iter = 200, serial = c(shape = 2, scale = 4), seed = 1,
#'                       quiet = TRUE)
#' plot(fit, pars = c("community", "household"))
plot.domisim_fit <- function(x, pars = NULL, ask = NULL, ...) {
  pars <- select_pars(x, pars)
  if (!length(pars)) {
    message("No parameter was estimated: nothing to plot.")
    return(invisible(x))
  }
  per_page <- min(length(pars), 4)
  if (is.null(ask)) ask <- length(pars) > per_page && grDevices::dev.interactive()
  old <- legend_margin(c(per_page, 2), c(4, 4, 2, 1))
  on.exit(graphics::par(old), add = TRUE)
  if (ask) {
    old_ask <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old_ask), add = TRUE)
  }
  n_chains <- length(x$chains)
  cols <- grDevices::palette.colors(min(n_chains + 1, 9), "Okabe-Ito")[-1]
  cols <- rep_len(c(cols, "black"), n_chains)
  for (i in seq_along(pars)) {
    p <- pars[i]
    vals <- lapply(x$chains, function(ch) ch$draws[, p])
    its <- lapply(x$chains, function(ch) ch$iterations)
    graphics::plot(range(unlist(its)), range(unlist(vals)), type = "n", xlab = "iteration",
                   ylab = p, main = paste("Trace of", p))
    for (k in seq_along(vals)) graphics::lines(its[[k]], vals[[k]], col = cols[k])
    sup <- support_of(x, p)
    dens <- lapply(vals, function(v) {
      if (length(unique(v)) > 1) bounded_density(v, sup) else NULL
    })
    ok <- !vapply(dens, is.null, logical(1))
    if (any(ok)) {
      xr <- range(unlist(lapply(dens[ok], `[[`, "x")))
      yr <- c(0, max(unlist(lapply(dens[ok], `[[`, "y"))))
      graphics::plot(xr, yr, type = "n", xlab = p, ylab = "density",
                     main = paste("Density of", p))
      for (k in which(ok)) graphics::lines(dens[[k]], col = cols[k])
    } else {
      graphics::plot.new()
      graphics::title(main = paste(p, "did not move"))
    }
    if (i %% per_page == 0 || i == length(pars)) {
      outer_legend(legend = paste("chain", seq_len(n_chains)), col = cols, lwd = 2)
    }
  }
  invisible(x)
}

#' Point estimates of a fitted model
#'
#' @param object A `domisim_fit` object from [fit_households()].
#' @param type `"mean"` (posterior means) or `"median"` (posterior medians).
#' @param ... Not used.
#' @return A named numeric vector with one value per model parameter; fixed
#'   parameters keep their fixed value, and `re_sd` is left out when the fit
#'   has no random effects.
#' @export
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, n_iter = 200, serial = c(shape = 2, scale = 4), seed = 1,
#'                       quiet = TRUE)
#' coef(fit)
#' coef(fit, type = "median")
coef.domisim_fit <- function(object, type = c("mean", "median"), ...) {
  type <- match.arg(type)
  pars <- model_parameters(object)
  d <- pooled_draws(object, pars)
  if (type == "mean") colMeans(d) else apply(d, 2, stats::median)
}

#' Convert the draws of a fitted model to coda's or posterior's formats
#'
#' `as.mcmc.list()` gives a [coda::mcmc.list()] with one [coda::mcmc()]
#' object per chain (iterations numbered as in the sampler); `as.mcmc()`
#' gives the single chain of a one-chain fit. `as_draws_df()` gives a
#' [posterior::draws_df()], and `as.data.frame()` a plain data frame with the
#' columns `.chain` and `.iteration` before the parameters. These methods are
#' registered for coda's and posterior's generics; coda needs to be
#' installed for the first two.
#'
#' @param x A `domisim_fit` object from [fit_households()].
#' @param pars Names of the parameters to include (default: the estimated
#'   ones).
#' @param ... Not used.
#' @return See the description.
#' @name domisim_fit-conversions
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, n_iter = 200, serial = c(shape = 2, scale = 4), seed = 1,
#'                       quiet = TRUE)
#' head(as_draws_df(fit))
#' head(as.data.frame(fit))
#' if (requireNamespace("coda", quietly = TRUE)) {
#'   summary(coda::as.mcmc.list(fit))
#' }
NULL

#' @rdname domisim_fit-conversions
#' @exportS3Method coda::as.mcmc.list
as.mcmc.list.domisim_fit <- function(x, pars = NULL, ...) {
  if (!requireNamespace("coda", quietly = TRUE)) {
    stop("as.mcmc.list() needs the package 'coda'; install it with ",
         "install.packages(\"coda\").", call. = FALSE)
  }
  pars <- select_pars(x, pars)
  coda::mcmc.list(lapply(x$chains, function(ch) {
    coda::mcmc(ch$draws[, pars, drop = FALSE], start = ch$iterations[1],
               thin = x$settings$thin)
  }))
}

#' @rdname domisim_fit-conversions
#' @exportS3Method coda::as.mcmc
as.mcmc.domisim_fit <- function(x, pars = NULL, ...) {
  if (!requireNamespace("coda", quietly = TRUE)) {
    stop("as.mcmc() needs the package 'coda'; install it with ",
         "install.packages(\"coda\").", call. = FALSE)
  }
  if (length(x$chains) > 1) {
    stop("the fit has ", length(x$chains), " chains; use as.mcmc.list() for them.",
         call. = FALSE)
  }
  as.mcmc.list.domisim_fit(x, pars)[[1]]
}

#' @rdname domisim_fit-conversions
#' @importFrom posterior as_draws_df
#' @method as_draws_df domisim_fit
#' @export
as_draws_df.domisim_fit <- function(x, pars = NULL, ...) {
  pars <- select_pars(x, pars)
  posterior::as_draws_df(posterior::as_draws_array(draws_array(x, pars)))
}

#' @rdname domisim_fit-conversions
#' @param row.names,optional Not used.
#' @export
as.data.frame.domisim_fit <- function(x, row.names = NULL, optional = FALSE, pars = NULL,
                                      ...) {
  pars <- select_pars(x, pars)
  parts <- lapply(seq_along(x$chains), function(k) {
    ch <- x$chains[[k]]
    data.frame(.chain = k, .iteration = ch$iterations, ch$draws[, pars, drop = FALSE],
               check.names = FALSE)
  })
  out <- do.call(rbind, parts)
  rownames(out) <- NULL
  out
}

#' @importFrom posterior as_draws_df
#' @export
posterior::as_draws_df
