# Serial-interval families: the constructors si_weibull(), si_gamma() and
# si_lognormal(), their natural parameters and moments, and the one
# discretisation every consumer uses (fits, simulate(), the posterior
# summaries).

#' Serial intervals by family
#'
#' Describe the model's serial interval as a Weibull, gamma or lognormal
#' distribution of days, given by its mean and sd (as published intervals
#' usually are) or by its natural parameters. The result is taken by
#' `serial =` of [fit_households()] and [simulate()][simulate.domisim_data()],
#' fixed or, with `estimate_serial = TRUE`, as the start of an estimated
#' interval.
#'
#' @section What the serial interval is in this model:
#' `serial` is the infectiousness of an infected member over the days since
#' its own infection: an infected member exerts on each other member of its
#' household a pressure proportional to `w(d)`, the probability the interval
#' gives to `d` days (see [fit_households()]). It is not the distribution of
#' the observed days from an infector's infection to its infectee's: the
#' observed intervals are shortened when the household rate is high (a
#' contact is infected early in its infector's infectious period) and by the
#' competition of several infectors. [serial_interval()] gives the implied
#' observed intervals of a fit, to set against published serial intervals.
#'
#' @section Discretisation:
#' The interval is used over whole days: the element `d` of the vector (`d =
#' 1, 2, ...`) holds `F(d + 1) - F(d)` for the distribution function `F`,
#' the probability of an interval of `d` to `d + 1` days, as
#' [serial_density()] forms the Weibull. The number of days is set by the
#' fit (`serial_days` of [fit_households()]) or by [simulate()]: enough for
#' 99.9% of the distribution, at least 14.
#'
#' @section Estimation:
#' With `estimate_serial = TRUE` and the blocked sampler, a family given here
#' is estimated through its mean and sd: the parameters `si_mean` and
#' `si_sd`, moved on the log scale. Their default priors are uniform on
#' \[0.1, 50\] days; `prior = list(si_mean = c(mean = 5, sd = 0.5))` gives a
#' normal prior (restricted to positive values), e.g. a published estimate
#' and its standard error. The classic sampler estimates only the Weibull by
#' its shape and scale (`si_weibull()` then gives their start).
#'
#' @param mean,sd Mean and standard deviation of the interval in days.
#' @param shape,scale Weibull shape and scale (days).
#' @param rate Gamma rate (per day).
#' @param meanlog,sdlog Mean and sd of the log of the interval.
#' @return An object of class `domisim_serial`: a list with the `family`, the
#'   `mean` and `sd`, and the natural parameters `par`.
#' @seealso [serial_interval()] for the observed intervals of a fit.
#' @export
#' @examples
#' si_gamma(mean = 5, sd = 2)
#' si_lognormal(meanlog = 1.5, sdlog = 0.4)
#' si_weibull(shape = 2, scale = 4)
si_weibull <- function(mean = NULL, sd = NULL, shape = NULL, scale = NULL) {
  new_serial("weibull", mean, sd, c(shape = "shape", scale = "scale"),
             list(shape = shape, scale = scale))
}

#' @rdname si_weibull
#' @export
si_gamma <- function(mean = NULL, sd = NULL, shape = NULL, rate = NULL) {
  new_serial("gamma", mean, sd, c(shape = "shape", rate = "rate"),
             list(shape = shape, rate = rate))
}

#' @rdname si_weibull
#' @export
si_lognormal <- function(mean = NULL, sd = NULL, meanlog = NULL, sdlog = NULL) {
  new_serial("lognormal", mean, sd, c(meanlog = "meanlog", sdlog = "sdlog"),
             list(meanlog = meanlog, sdlog = sdlog))
}

# The object of a family from either its mean and sd or its natural
# parameters (`natural`, a named list; exactly one of the two pairs).
new_serial <- function(family, mean, sd, names, natural) {
  by_moments <- !is.null(mean) || !is.null(sd)
  by_natural <- !all(vapply(natural, is.null, logical(1)))
  constructor <- paste0("si_", family, "()")
  if (by_moments == by_natural) {
    stop(sprintf("%s takes either `mean` and `sd` or `%s` and `%s`.", constructor,
                 names[[1]], names[[2]]), call. = FALSE)
  }
  positive <- function(x, arg, allow_any = FALSE) {
    if (!is.numeric(x) || length(x) != 1 || !is.finite(x) || (!allow_any && x <= 0)) {
      stop(sprintf("%s: `%s` must be %s number; got %s.", constructor, arg,
                   if (allow_any) "a finite" else "a positive finite",
                   if (is.null(x)) "nothing" else describe_value(x)), call. = FALSE)
    }
    as.double(x)
  }
  if (by_moments) {
    mean <- positive(mean, "mean")
    sd <- positive(sd, "sd")
    par <- serial_natural(family, mean, sd)
  } else {
    p1 <- positive(natural[[1]], names[[1]], allow_any = family == "lognormal")
    p2 <- positive(natural[[2]], names[[2]])
    par <- c(p1, p2)
    m <- serial_moments(family, p1, p2)
    mean <- m[[1]]
    sd <- m[[2]]
  }
  names(par) <- names
  structure(list(family = family, mean = mean, sd = sd, par = par), class = "domisim_serial")
}

#' @export
print.domisim_serial <- function(x, ...) {
  cat(serial_words(x), "\n", sep = "")
  invisible(x)
}

# "gamma with mean 5 and sd 2 days (shape 6.25, rate 1.25)".
serial_words <- function(x) {
  p <- x$par
  sprintf("%s serial interval with mean %s and sd %s days (%s %s, %s %s)",
          family_label(x$family), format(signif(x$mean, 4)), format(signif(x$sd, 4)),
          names(p)[1], format(signif(p[[1]], 4)), names(p)[2], format(signif(p[[2]], 4)))
}

family_label <- function(family) {
  c(weibull = "Weibull", gamma = "Gamma", lognormal = "Lognormal")[[family]]
}

# Natural parameters of the family with mean m and sd s: Weibull c(shape,
# scale), gamma c(shape, rate), lognormal c(meanlog, sdlog). The Weibull
# shape comes from the same bisection (100 halvings on log shape over
# [log 0.02, log 500]) as the blocked sampler's, so both sides get the same
# interval from the same mean and sd.
serial_natural <- function(family, m, s) {
  cv2 <- (s / m) * (s / m)
  switch(family,
    gamma = c(1 / cv2, m / (s * s)),
    lognormal = {
      v <- log1p(cv2)
      c(log(m) - v / 2, sqrt(v))
    },
    weibull = {
      target <- log1p(cv2)
      lo <- log(0.02)
      hi <- log(500)
      for (it in seq_len(100)) {
        mid <- (lo + hi) / 2
        k <- exp(mid)
        f <- lgamma(1 + 2 / k) - 2 * lgamma(1 + 1 / k)
        if (f > target) lo <- mid else hi <- mid
      }
      k <- exp((lo + hi) / 2)
      c(k, m / exp(lgamma(1 + 1 / k)))
    })
}

# Mean and sd of the family with natural parameters p1, p2.
serial_moments <- function(family, p1, p2) {
  switch(family,
    weibull = {
      m <- p2 * gamma(1 + 1 / p1)
      c(m, p2 * sqrt(max(gamma(1 + 2 / p1) - gamma(1 + 1 / p1)^2, 0)))
    },
    gamma = c(p1 / p2, sqrt(p1) / p2),
    lognormal = c(exp(p1 + p2^2 / 2), exp(p1 + p2^2 / 2) * sqrt(expm1(p2^2))))
}

# Distribution function and quantile function of the family (natural
# parameters).
serial_cdf <- function(family, x, p1, p2, lower.tail = TRUE) {
  switch(family,
    weibull = stats::pweibull(x, p1, p2, lower.tail = lower.tail),
    gamma = stats::pgamma(x, shape = p1, rate = p2, lower.tail = lower.tail),
    lognormal = stats::plnorm(x, p1, p2, lower.tail = lower.tail))
}

serial_quantile <- function(family, q, p1, p2) {
  switch(family,
    weibull = stats::qweibull(q, p1, p2),
    gamma = stats::qgamma(q, shape = p1, rate = p2),
    lognormal = stats::qlnorm(q, p1, p2))
}

# The discretised interval over `days` days: element d is F(d + 1) - F(d),
# the probability of an interval of d to d + 1 days. The Weibull is the
# vector of serial_density() (and weibull_pmf()) bit for bit.
serial_pmf <- function(family, p1, p2, days) {
  d <- seq_len(days)
  serial_cdf(family, d + 1, p1, p2) - serial_cdf(family, d, p1, p2)
}

# Share of the interval's mass beyond its last day.
serial_beyond <- function(family, p1, p2, days) {
  serial_cdf(family, days + 1, p1, p2, lower.tail = FALSE)
}

# The family and natural parameters of a parsed `serial` value (a Weibull
# pair or a domisim_serial object); NULL for given probabilities.
serial_family_of <- function(value) {
  if (inherits(value, "domisim_serial")) {
    return(list(family = value$family, p1 = value$par[[1]], p2 = value$par[[2]]))
  }
  if (is_weibull_serial(value)) {
    return(list(family = "weibull", p1 = value[["shape"]], p2 = value[["scale"]]))
  }
  NULL
}

# ---- estimated families --------------------------------------------------------

# How the blocked sampler reads the two estimated parameters of a serial
# interval (its est_serial code): 1 for a Weibull's shape and scale, 2 to 4
# for the mean and sd of a Weibull, gamma or lognormal.
serial_codes <- c(weibull = 2L, gamma = 3L, lognormal = 4L)

# The parameter names of an estimated serial interval of the parsed value.
serial_parameter_names <- function(value) {
  if (inherits(value, "domisim_serial")) c("si_mean", "si_sd") else c("si_shape", "si_scale")
}

# The est_serial code of fit settings (0: fixed).
serial_code_of <- function(settings) {
  if (!isTRUE(settings$estimate_serial)) return(0L)
  value <- if (is.list(settings$serial) && !inherits(settings$serial, "domisim_serial") &&
               !is.null(settings$serial$value)) settings$serial$value else settings$serial
  if (inherits(value, "domisim_serial")) serial_codes[[value$family]] else 1L
}

# Default priors of si_mean and si_sd: uniform on [lower, upper] days.
serial_moment_supports <- data.frame(parameter = c("si_mean", "si_sd"), lower = c(0.1, 0.1),
                                     upper = c(50, 50), stringsAsFactors = FALSE)

# The discretised interval of one row of estimates `p` (named) over `days`
# days, for a fit whose settings are `s`: the fixed vector when the interval
# was not estimated.
draw_serial_pmf <- function(s, p, days) {
  if (!isTRUE(s$estimate_serial)) return(s$serial_pmf)
  if ("si_mean" %in% names(p)) {
    fam <- s$serial$family
    par <- serial_natural(fam, p[["si_mean"]], p[["si_sd"]])
    return(serial_pmf(fam, par[1], par[2], days))
  }
  weibull_pmf(p[["si_shape"]], p[["si_scale"]], days)
}

# Parsing of a domisim_serial `serial` (see parse_serial()).
parse_serial_family <- function(serial, estimate) {
  if (!is.character(serial$family) || !serial$family %in% names(serial_codes) ||
      !is.numeric(serial$par) || length(serial$par) != 2 || any(!is.finite(serial$par))) {
    stop("`serial` must be made by si_weibull(), si_gamma() or si_lognormal().", call. = FALSE)
  }
  if (estimate) {
    check_support(c(si_mean = serial$mean, si_sd = serial$sd), "`serial`")
  }
  list(value = serial, pmf = serial_pmf(serial$family, serial$par[[1]], serial$par[[2]], 14L))
}

# A note when given daily probabilities miss some of the mass: they sum to
# less than 1, so that a share of infectiousness falls on no day.
note_missing_mass <- function(pmf, arg = "`serial`") {
  missing <- 1 - sum(pmf)
  if (missing > 0.001) {
    message(sprintf(paste0(
      "%s: the daily probabilities over %d days sum to %s, so %s of the serial interval's ",
      "mass lies on no day (household transmission is weaker by that share); give ",
      "probabilities summing to 1, or a family such as si_gamma(mean = , sd = ), to cover ",
      "the whole interval."), arg, length(pmf), format(signif(sum(pmf), 3)),
      format_share(missing)))
  }
  invisible(missing)
}
