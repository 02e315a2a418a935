# The generics other packages read a model by: broom's tidy() and glance()
# (from the generics package), nobs(), and fitted() and residuals(), which a
# household transmission model has no single answer for; and the warning of
# a fit that has not converged.

#' Tidy summaries of a fitted model
#'
#' `tidy()` gives one row per estimated parameter (`term`) with its posterior
#' mean (`estimate`), standard deviation (`std.error`), optionally a central
#' posterior interval (`conf.low`, `conf.high`), and its bulk effective
#' sample size and R-hat, as in [summary()][summary.domisim_fit]. `glance()`
#' gives one row about the whole fit. These are methods of the generics that
#' broom and its users call; `nobs()` gives the number of households, the
#' unit of [log_lik()], [loo()] and [waic()].
#'
#' @param x,object A `domisim_fit` object from [fit_households()].
#' @param conf.int Whether to add a central posterior interval.
#' @param conf.level Its probability (default 0.95).
#' @param pars Names of the parameters (default: the estimated ones).
#' @param ... Not used.
#' @return `tidy()`: a data frame with columns `term`, `estimate`,
#'   `std.error`, (`conf.low`, `conf.high`,) `ess_bulk` and `rhat`.
#'   `glance()`: a one-row data frame with `nobs` (households), `people`,
#'   `sampler`, `chains`, `n_draws` (kept draws of all chains), `loglik`
#'   (posterior mean of the contact log-likelihood), `waic` (`NA` where the
#'   fit has none), `max_rhat` and `min_ess_bulk` (over the estimated
#'   parameters; `NA` for R-hat with one chain) and `converged` (whether
#'   they meet R-hat 1.01 and bulk ESS 400). `nobs()`: an integer.
#' @name domisim_fit-tidiers
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, chains = 2, serial = c(shape = 2, scale = 4), seed = 1,
#'                       quiet = TRUE)
#' tidy(fit, conf.int = TRUE)
#' glance(fit)
#' nobs(fit)
NULL

#' @rdname domisim_fit-tidiers
#' @importFrom generics tidy
#' @method tidy domisim_fit
#' @export
tidy.domisim_fit <- function(x, conf.int = FALSE, conf.level = 0.95, pars = NULL, ...) {
  x <- check_domisim_fit(x, "x")
  check_flag(conf.int, "conf.int")
  if (!is.numeric(conf.level) || length(conf.level) != 1 || !is.finite(conf.level) ||
      conf.level <= 0 || conf.level >= 1) {
    stop_argument("`conf.level` must be one number between 0 and 1, not ",
         describe_value(conf.level), ".", call. = FALSE)
  }
  pars <- select_pars(x, pars)
  tab <- posterior_table(x, pars)
  out <- data.frame(term = pars, estimate = tab$mean, std.error = tab$sd,
                    stringsAsFactors = FALSE)
  if (conf.int) {
    d <- pooled_draws(x, pars)
    probs <- c((1 - conf.level) / 2, (1 + conf.level) / 2)
    q <- apply(d, 2, stats::quantile, probs = probs, names = FALSE)
    out$conf.low <- q[1, ]
    out$conf.high <- q[2, ]
  }
  out$ess_bulk <- tab$ess_bulk
  out$rhat <- tab$rhat
  out
}

#' @rdname domisim_fit-tidiers
#' @importFrom generics glance
#' @method glance domisim_fit
#' @export
glance.domisim_fit <- function(x, ...) {
  x <- check_domisim_fit(x, "x")
  tab <- posterior_table(x, estimated_parameters(x))
  w <- waic_or_null(x)
  worst <- function(v, f) if (length(v) && any(!is.na(v))) f(v, na.rm = TRUE) else NA_real_
  data.frame(
    nobs = nobs.domisim_fit(x), people = as.integer(sum(x$data$table[, col_size])),
    sampler = sampler_of(x), chains = length(x$chains), n_draws = count_draws(x),
    loglik = fit_loglik(x),
    waic = if (is.null(w)) NA_real_ else w$estimates["waic", "Estimate"],
    max_rhat = worst(tab$rhat, max), min_ess_bulk = worst(tab$ess_bulk, min),
    converged = !length(unconverged(tab)), stringsAsFactors = FALSE
  )
}

#' @rdname domisim_fit-tidiers
#' @importFrom stats nobs
#' @export
nobs.domisim_fit <- function(object, ...) {
  object <- check_domisim_fit(object, "object")
  nrow(object$data$table)
}

#' @importFrom generics tidy
#' @export
generics::tidy

#' @importFrom generics glance
#' @export
generics::glance

#' Fitted values and residuals of a household transmission model
#'
#' A household transmission model has no one fitted value per person: who
#' infects whom and when is uncertain, and the posterior answers through
#' other functions. `fitted()` and `residuals()` stop and say which:
#' [attack_rates()] (the probability of infection by household size),
#' [predictive_check()] (observed against replicated outbreaks),
#' [sources()] (who infected each contact) and [imputed()] (the unobserved
#' days and levels).
#'
#' @param object A `domisim_fit` object.
#' @param ... Not used.
#' @return None: both stop with an error.
#' @name domisim_fit-fitted
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, chains = 2, serial = c(shape = 2, scale = 4), seed = 1,
#'                       quiet = TRUE)
#' try(fitted(fit))
NULL

#' @rdname domisim_fit-fitted
#' @export
fitted.domisim_fit <- function(object, ...) no_single_answer("fitted")

#' @rdname domisim_fit-fitted
#' @export
residuals.domisim_fit <- function(object, ...) no_single_answer("residuals")

no_single_answer <- function(what) {
  stop_argument(what, "() has no single answer for a household transmission model: use ",
       "attack_rates(fit) for the probability of infection by household size, ",
       "predictive_check(fit) to set observed outbreaks against replicated ones, ",
       "sources(fit) for who infected each contact and imputed(fit) for the unobserved ",
       "days and levels.", call. = FALSE)
}

# ---- convergence -------------------------------------------------------------

# The R-hat and bulk effective sample size a fit's estimates should reach.
converged_rhat <- 1.01
converged_ess <- 400

# The estimated parameters of a posterior table (posterior_table()) that miss
# them, as a named list: `rhat` (above the threshold; NA with one chain is
# no miss) and `ess` (below it); empty when none miss.
unconverged <- function(tab) {
  rhat <- rownames(tab)[!is.na(tab$rhat) & tab$rhat > converged_rhat]
  ess <- rownames(tab)[!is.na(tab$ess_bulk) & tab$ess_bulk < converged_ess]
  drop_empty <- function(x) x[lengths(x) > 0]
  drop_empty(list(rhat = rhat, ess = ess))
}

# One sentence on the estimates of a fit that miss the thresholds (NULL when
# none does), naming them; with `short`, the line of print(), counting them.
unconverged_text <- function(miss, short = FALSE) {
  if (!length(miss)) return(NULL)
  if (short) {
    parts <- c(
      if (length(miss$rhat)) sprintf("R-hat > %s (%d estimate%s)", converged_rhat,
                                     length(miss$rhat), if (length(miss$rhat) > 1) "s" else ""),
      if (length(miss$ess)) sprintf("bulk ESS < %d (%d)", converged_ess, length(miss$ess))
    )
    return(paste0("Not converged: ", paste(parts, collapse = ", "), "; see summary()."))
  }
  parts <- c(
    if (length(miss$rhat)) sprintf("R-hat above %s for %s", converged_rhat,
                                   paste(miss$rhat, collapse = ", ")),
    if (length(miss$ess)) sprintf("bulk ESS below %d for %s", converged_ess,
                                  paste(miss$ess, collapse = ", "))
  )
  paste0("Not converged: ", paste(parts, collapse = "; "), ".")
}

# The warning of a fit with a fixed `n_iter` (not one whose run length the
# sampler chose, which says how its run ended) whose estimates miss R-hat
# 1.01 or bulk ESS 400; `quiet` fits leave it out (print() still says it).
warn_unconverged <- function(fit, quiet) {
  if (isTRUE(quiet) || !is.null(fit$settings$run_length)) return(invisible())
  miss <- unconverged(posterior_table(fit, estimated_parameters(fit)))
  if (length(miss)) {
    warn_convergence(unconverged_text(miss), " Run the chains longer (a larger `n_iter`), or leave ",
            "`n_iter` out to let the blocked sampler choose the run length; see summary().",
            call. = FALSE)
  }
  invisible()
}
