# Quantities epidemiologists report, computed per posterior draw: the
# secondary attack rate by household size and the probability of infection
# from the community over the follow-up.

#' Secondary attack rates and community infection probabilities
#'
#' For every kept posterior draw, computes
#' * the secondary attack rate in a household of size `m`: the probability
#'   that a contact is infected by the index case over `follow_up` days when
#'   only the index case is infected, on day 0, and nobody is infected from
#'   outside,
#'   \deqn{SAR_m = 1 - E_b\left[\exp\left(-e^{\zeta} \sum_{d=1}^{T}
#'   \frac{\mathit{household}\, e^{\eta} e^{b}
#'   w(d)}{(m-1)^{\mathit{size\_exponent}}}\right)\right],}{SAR_m = 1 -
#'   E_b[exp(-exp(zeta) * sum_{d=1}^T household * exp(eta) * exp(b) * w(d) /
#'   (m-1)^size_exponent)],}
#'   where `household` is the household transmission rate, `size_exponent`
#'   the size exponent, \eqn{w(d)} the serial-interval probability of `d`
#'   days, \eqn{\eta}{eta} the index case's infectivity predictor and
#'   \eqn{\zeta}{zeta} the contact's susceptibility predictor. Without
#'   random effects `b` is 0; with random effects the expectation over the
#'   index case's random effect \eqn{b \sim N(0,
#'   \mathit{re\_sd}^2)}{b ~ N(0, re_sd^2)} is computed by the trapezoidal
#'   rule on 801 equally spaced points from -10 to 10 standard deviations
#'   (exact to about 1e-15 here);
#' * the probability that a contact is infected from the community over the
#'   follow-up, \eqn{1 - \exp(-\mathit{community}\, e^{\xi} e^{\zeta} T)}{1 -
#'   exp(-community * exp(xi) * exp(zeta) * T)}, with \eqn{\xi}{xi} the
#'   contact's exposure predictor (0 without exposure covariates, see
#'   `exposure`).
#'
#' @param fit A `domisim_fit` object from [fit_households()].
#' @param sizes Household sizes (at least 2).
#' @param follow_up Length of the follow-up `T` in days (the days at risk);
#'   default: the median length of follow-up in the fitted data (so the
#'   community probability depends on the follow-up windows of the data; the
#'   print says which follow-up was used).
#' @param infectivity,susceptibility Covariate values of the index case and of
#'   the contact: a named list (or one-row data frame) of values of the
#'   variables in the model's formulas, e.g. `list(vaccinated = TRUE)`, or a
#'   named numeric vector of the dummy columns, e.g. `c(age_groupchild = 1)`.
#'   Variables not given take their reference level (0 for numeric ones).
#' @param exposure Exposure covariate values of the contact, for a fit with
#'   `exposure` (see [fit_households()]), which act on the community hazard
#'   only: given as `infectivity` and `susceptibility` are, by the variables
#'   of the fit's exposure formula (e.g. `list(school = 1)`) or by its dummy
#'   columns (the names of the `exp_` coefficients without the prefix).
#'   Variables not given take their reference level (0 for numeric ones).
#' @param draws If `TRUE`, return the value for every posterior draw read
#'   (see `max_draws`) instead of the summary.
#' @param max_draws The most kept draws read (default 4,000), spread evenly
#'   over each chain's draws; all of them when the fit kept fewer. `Inf`
#'   reads every kept draw. This bounds the time of a fit of a long run (the
#'   rates with random effects take an integral per draw) at a Monte Carlo
#'   error small next to the posterior's spread.
#' @param from For a fit whose community hazard follows the calendar
#'   (`community` of [fit_households()]): the start day (a day of the data,
#'   or a date for data with dates) of the follow-up over which the community
#'   probability is taken: its days at risk are the `follow_up` days after
#'   it, and the probability is \eqn{1 - \exp(-e^{\zeta} \sum_d c(d))}{1 -
#'   exp(-exp(zeta) * sum_d c(d))} over them (times \eqn{e^{\xi}}{exp(xi)}
#'   with exposure covariates), with \eqn{c(d)} the daily hazard
#'   of [community_curve()] (days beyond the fitted calendar take the hazard
#'   of its nearest day). Default: the earliest start day of the data. A
#'   constant hazard needs no `from` (given, it is used all the same).
#' @return With `draws = FALSE`, a data frame (of class
#'   `domisim_attack_rates`, which prints the follow-up used in a heading
#'   and the rates to 3 significant digits)
#'   with one row per size and one for the community: `quantity`
#'   (`"household"` or `"community"`), `size` (`NA` for the community),
#'   and, for a fit of data with cohort households (`cohort` of
#'   [household_data()]), one row per size with `quantity` `"reached"`: the
#'   probability that a household of that many members with the given
#'   covariates, none infected at the start, is reached from the community
#'   over the follow-up (at least one community infection,
#'   \eqn{1 - (1 - p)^m}{1 - (1 - p)^m} with \eqn{p}{p} the community
#'   probability);
#'   `follow_up`, and the posterior `mean`, `2.5%`, `50%` and `97.5%`
#'   quantiles. With `draws = TRUE`, a matrix with one row
#'   per draw read (all chains, in order; attribute `chain`) and the columns
#'   `size_<m>`, `community` and, with cohort households, `reached_<m>`.
#' @export
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, chains = 2, serial = c(shape = 2, scale = 4), seed = 1,
#'                       quiet = TRUE)
#' attack_rates(fit, sizes = 2:5, follow_up = 21)
#' # a child index case and a vaccinated contact:
#' attack_rates(fit, sizes = 3, infectivity = list(age_group = "child"),
#'              susceptibility = list(vaccinated = "yes"))
attack_rates <- function(fit, sizes = 2:6, follow_up = NULL, infectivity = NULL,
                         susceptibility = NULL, draws = FALSE, from = NULL, exposure = NULL,
                         max_draws = default_max_draws) {
  fit <- check_domisim_fit(fit)
  if (is.numeric(sizes) && any(sizes > max_household_size, na.rm = TRUE)) {
    stop_argument("`sizes` must be household sizes of at most ", format(max_household_size,
         big.mark = ","), "; got ", describe_value(sizes[which(sizes > max_household_size)[1]]),
         ".", call. = FALSE)
  }
  sizes <- check_whole(sizes, "sizes", min = 2, len = NA,
                       note = "a household of one has no contacts")
  median_follow_up <- is.null(follow_up)
  if (median_follow_up) {
    # A length of the data (the lower middle one of an even number), so
    # always a whole number of days.
    follow_up <- stats::quantile(followup_lengths(fit$data), 0.5, type = 1, names = FALSE)
  }
  follow_up <- check_whole(follow_up, "follow_up", min = 1)
  draws <- check_flag(draws, "draws")
  max_draws <- check_max_draws(max_draws)
  x_inf <- covariate_profile(fit$data, infectivity, "infectivity")
  x_sus <- covariate_profile(fit$data, susceptibility, "susceptibility")

  cal <- calendar_of(fit)
  x_exp <- exposure_profile(fit, exposure)
  start <- follow_up_start(fit, from, cal)
  par <- pooled_draws(fit)
  rows <- spread_draws(attr(par, "chain"), max_draws)
  if (length(rows) < nrow(par)) par <- structure(par[rows, , drop = FALSE],
                                                 chain = attr(par, "chain")[rows])
  values <- attack_rate_values(par, sizes, follow_up, x_inf, x_sus,
                               random_effects = isTRUE(fit$settings$random_effects),
                               serial_pmf = fit$settings$serial_pmf,
                               serial_days = fit$settings$serial_days,
                               serial = fit$settings$serial)
  if (!is.null(start)) {
    # The community's hazard summed over the days at risk start + 1 .. start + T.
    zeta <- if (length(x_sus)) drop(par[, paste0("sus_", names(x_sus)), drop = FALSE] %*% x_sus)
            else numeric(nrow(par))
    total <- rowSums(community_on_days(cal, par, start + seq_len(follow_up)))
    if (any(x_exp != 0)) total <- total * exp(exposure_predictor(par, x_exp))
    values[, "community"] <- 1 - exp(-total * exp(zeta))
  } else if (any(x_exp != 0)) {
    zeta <- if (length(x_sus)) drop(par[, paste0("sus_", names(x_sus)), drop = FALSE] %*% x_sus)
            else numeric(nrow(par))
    hazard <- par[, "community"] * exp(exposure_predictor(par, x_exp))
    values[, "community"] <- 1 - exp(-hazard * exp(zeta) * follow_up)
  }
  if (any(cohort_of(fit$data))) {
    # Cohort households: the probability that a household of m such members
    # is reached from the community (at least one community infection).
    reached <- vapply(sizes, function(m) 1 - (1 - values[, "community"])^m,
                      numeric(nrow(values)))
    values <- cbind(values, matrix(reached, nrow(values),
                                   dimnames = list(NULL, paste0("reached_", sizes))))
  }
  if (draws) {
    attr(values, "chain") <- attr(par, "chain")
    return(values)
  }
  q <- t(apply(values, 2, stats::quantile, probs = c(0.025, 0.5, 0.975), names = FALSE))
  reach <- ncol(values) > length(sizes) + 1
  out <- data.frame(quantity = c(rep("household", length(sizes)), "community",
                                 if (reach) rep("reached", length(sizes))),
                    size = c(as.integer(sizes), NA_integer_, if (reach) as.integer(sizes)),
                    follow_up = follow_up,
                    mean = colMeans(values), q1 = q[, 1], q2 = q[, 2], q3 = q[, 3])
  names(out)[5:7] <- c("2.5%", "50%", "97.5%")
  rownames(out) <- NULL
  attr(out, "median_follow_up") <- median_follow_up
  if (!is.null(start)) attr(out, "from") <- day_text(start - cal$day_offset, cal$date_origin)
  class(out) <- c("domisim_attack_rates", "data.frame")
  out
}

# The exposure covariate values of attack_rates() (named by the dummy
# columns; numeric(0) for a fit without exposure covariates).
exposure_profile <- function(fit, values) {
  ex <- fit$settings$calendar$exposure
  if (is.null(ex)) {
    if (length(values)) {
      stop_argument("`exposure` needs a fit with exposure covariates (`exposure` of ",
           "fit_households()); this fit has none.", call. = FALSE)
    }
    return(numeric(0))
  }
  covariate_profile(fit$data, values, "exposure", dummies = ex$names, formula = ex$formula)
}

# The exposure predictor of each draw (row of `par`) at the values `x`.
exposure_predictor <- function(par, x) {
  drop(par[, paste0("exp_", names(x)), drop = FALSE] %*% x)
}

# Sizes beyond this are refused: no household study has them, and they would
# not fit the integer column of the result.
max_household_size <- 1e5

#' @rdname attack_rates
#' @param x A `domisim_attack_rates` data frame.
#' @param digits Number of significant digits of the rates.
#' @param ... Passed to the data frame's print method.
#' @export
print.domisim_attack_rates <- function(x, digits = 3, ...) {
  days <- unique(x$follow_up)
  if (length(days) == 1) {
    cat(sprintf("Attack rates over a follow-up of %s day%s%s:\n", format(days),
                if (days == 1) "" else "s",
                if (isTRUE(attr(x, "median_follow_up"))) {
                  " (the median follow-up of the data; choose it with `follow_up`)"
                } else ""))
  }
  if (!is.null(attr(x, "from"))) {
    cat("Community risk over the follow-up whose start day is ", attr(x, "from"),
        " (choose it with `from`)\n", sep = "")
  }
  show <- as.data.frame(unclass(x), stringsAsFactors = FALSE, optional = TRUE)
  rates <- c("mean", "2.5%", "50%", "97.5%")
  show[rates] <- lapply(show[rates], function(v) {
    ifelse(is.na(v), "NA", formatC(signif(v, digits), digits = digits, format = "fg",
                                   flag = "#"))
  })
  print(show, right = TRUE, ...)
  invisible(x)
}

# The pressure that an infector of rate `rate` (household * exp(its
# infectivity predictor and random effect), times any factor the caller
# folds in first) exerts in a household of m members: the rate divided by the
# size power (m - 1)^size_exponent, the division last as in the compiled
# kernel. R's one copy of the household pressure.
household_pressure <- function(rate, m, size_exponent) rate / (m - 1)^size_exponent

# The attack rates for each row of `par` (a matrix of parameter vectors with
# the fit's column names). `serial_pmf` is used unless the rows carry an
# estimated interval (si_shape and si_scale of a Weibull, or si_mean and si_sd
# of the family `serial`, over `serial_days` days). Returns a matrix
# draws x (sizes, community).
attack_rate_values <- function(par, sizes, follow_up, x_inf, x_sus, random_effects,
                               serial_pmf, serial_days = 14L, serial = NULL) {
  n <- nrow(par)
  lin <- function(x, prefix) {
    if (!length(x)) return(numeric(n))
    drop(par[, paste0(prefix, names(x)), drop = FALSE] %*% x)
  }
  eta <- lin(x_inf, "inf_")
  zeta <- lin(x_sus, "sus_")
  window_sum <- function(pmf) sum(pmf[seq_len(min(follow_up, length(pmf)))])
  if (any(c("si_shape", "si_mean") %in% colnames(par))) {
    s <- list(estimate_serial = TRUE, serial = serial)
    w <- vapply(seq_len(n), function(i) {
      window_sum(draw_serial_pmf(s, par[i, ], serial_days))
    }, numeric(1))
  } else {
    w <- rep(window_sum(serial_pmf), n)
  }
  base <- par[, "household"] * exp(eta) * w * exp(zeta)
  if (random_effects) {
    h <- 0.025
    z <- seq(-10, 10, by = h)
    wz <- stats::dnorm(z) * h
  }
  out <- vapply(sizes, function(m) {
    a <- household_pressure(base, m, par[, "size_exponent"])
    if (random_effects) {
      escape <- numeric(n)
      for (k in seq_along(z)) escape <- escape + wz[k] * exp(-a * exp(par[, "re_sd"] * z[k]))
      1 - escape
    } else {
      1 - exp(-a)
    }
  }, numeric(n))
  out <- matrix(out, nrow = n)
  community <- 1 - exp(-par[, "community"] * exp(zeta) * follow_up)
  out <- cbind(out, community)
  colnames(out) <- c(paste0("size_", sizes), "community")
  out
}
