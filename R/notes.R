# The notes at the end of summary(): what needs attention in a fit, each
# with the remedy that fits its sampler.

# The notes of summary(object), from its posterior table `table` of the
# estimated parameters `pars`.
summary_notes <- function(object, table, pars) {
  n_chains <- length(object$chains)
  traits <- sampler_settings(sampler_of(object))
  n_iter <- object$settings$n_iter
  longer <- function(factor) {
    if (traits$slow_mixing) {
      paste("run the chains longer, or refit with sampler = \"blocked\", which mixes",
            "far better on the same model.")
    } else {
      sprintf("run the chains longer, with a larger n_iter (e.g. n_iter = %s).",
              format(signif(n_iter * factor, 2), scientific = FALSE, big.mark = ""))
    }
  }
  notes <- character(0)
  stuck <- stuck_parameters(object, pars)
  if (length(stuck)) {
    notes <- c(notes, paste0(
      "The kept draws of ", paste(sprintf("%s (chain %s)", names(stuck), stuck),
                                  collapse = ", "),
      " never change: the chain was stuck there and its summary is no estimate. ",
      "Try other `init` values", if (traits$tune_sigma) " or a smaller `sigma`",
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
    days <- object$settings$serial_days
    notes <- c(notes, paste0(
      format_share(beyond), " of the serial interval's mass lies beyond day ", days,
      ": household infections at longer intervals are impossible under the fit. ",
      if (is.null(traits$serial_days)) "Give a larger `serial_days`." else
        sprintf("The %s sampler keeps %d days; sampler = \"blocked\" takes `serial_days`.",
                sampler_of(object), traits$serial_days)))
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
  remedy <- if (sampler_settings(sampler_of(fit))$takes_prior) {
    "Set a wider prior with fit_households(..., prior = ...)."
  } else {
    paste0("The ", sampler_of(fit), " sampler takes the default priors only; refit with ",
           "sampler = \"blocked\" and a wider `prior`.")
  }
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
          "not the data, sets this end. %s"), p, side, format(signif(bound, 4)), remedy))
      }
    }
  }
  notes
}
