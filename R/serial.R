# Serial-interval families: the registry (one entry per family, read by
# lookup), the constructors si_weibull(), si_gamma() and si_lognormal(), and
# the one discretisation onto days that every consumer uses (fits,
# simulate(), the posterior summaries). The compiled side of each family is
# one arm of the switches in src/serial.cpp; a test holds the two together.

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
#' The interval is used over whole days `d = 1, 2, ...`, up to a last day set
#' by the fit (`serial_days` of [fit_households()]) or by [simulate()]: enough
#' for 99.9% of the distribution, at least 14. `discretise` says how the
#' continuous interval with distribution function `F` is put on them:
#' * `"floor"` (the default): `w(d) = F(d + 1) - F(d)`, the probability of an
#'   interval of `d` to `d + 1` days, as [serial_density()] forms the Weibull.
#'   A day counts the whole days since infection; the mass below 1 day is
#'   left out (the model has no lag of 0 days), and the mean of the days used
#'   is about half a day shorter than the interval's.
#' * `"centred"`: `w(d) = F(d + 1/2) - F(d - 1/2)`, the interval rounded to
#'   the nearest day. The mean used stays close to the interval's, and only
#'   the mass below half a day is left out.
#'
#' The floor rule is the default because it is the one the compiled
#' [serial_density()] and the classic sampler use, so that a Weibull pair,
#' `si_weibull()` and every fit made so far read the same vector; give
#' `discretise = "centred"` when the interval's mean matters more (the
#' classic sampler cannot estimate a centred interval). `print()` of the
#' interval, of a fit and of its summary show the mean of the days used and
#' the share of the mass left out below the first day and beyond the last.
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
#' @param discretise How the interval is put on whole days: `"floor"` (the
#'   default) or `"centred"` (see Discretisation).
#' @return An object of class `domisim_serial`: a list with the `family`, the
#'   `mean` and `sd`, the natural parameters `par` and `discretise`.
#' @seealso [serial_interval()] for the observed intervals of a fit.
#' @export
#' @examples
#' si_gamma(mean = 5, sd = 2)
#' si_gamma(mean = 2.6, sd = 1.5, discretise = "centred")
#' si_lognormal(meanlog = 1.5, sdlog = 0.4)
#' si_weibull(shape = 2, scale = 4)
si_weibull <- function(mean = NULL, sd = NULL, shape = NULL, scale = NULL,
                       discretise = "floor") {
  new_serial("weibull", mean, sd, list(shape, scale), discretise)
}

#' @rdname si_weibull
#' @export
si_gamma <- function(mean = NULL, sd = NULL, shape = NULL, rate = NULL, discretise = "floor") {
  new_serial("gamma", mean, sd, list(shape, rate), discretise)
}

#' @rdname si_weibull
#' @export
si_lognormal <- function(mean = NULL, sd = NULL, meanlog = NULL, sdlog = NULL,
                         discretise = "floor") {
  new_serial("lognormal", mean, sd, list(meanlog, sdlog), discretise)
}

# ---- the registry ------------------------------------------------------------

# One entry per family: its label, the names of its natural parameters,
# whether the first of them may take any sign, its compiled code (how the
# blocked sampler reads an estimated mean and sd of it, see src/serial.h),
# its mean and sd from the natural parameters, the natural parameters from
# the mean m and sd s, and its distribution and quantile functions.
serial_families <- list(
  weibull = list(
    label = "Weibull", par = c("shape", "scale"), any_sign = FALSE, code = 2L,
    moments = function(p1, p2) {
      c(p2 * gamma(1 + 1 / p1), p2 * sqrt(max(gamma(1 + 2 / p1) - gamma(1 + 1 / p1)^2, 0)))
    },
    # The shape comes from the same bisection (100 halvings on log shape over
    # [log 0.02, log 500]) as the compiled one.
    natural = function(m, s) {
      target <- log1p((s / m) * (s / m))
      lo <- log(0.02)
      hi <- log(500)
      for (it in seq_len(100)) {
        mid <- (lo + hi) / 2
        k <- exp(mid)
        if (lgamma(1 + 2 / k) - 2 * lgamma(1 + 1 / k) > target) lo <- mid else hi <- mid
      }
      k <- exp((lo + hi) / 2)
      c(k, m / exp(lgamma(1 + 1 / k)))
    },
    cdf = function(x, p1, p2, lower.tail = TRUE) {
      stats::pweibull(x, p1, p2, lower.tail = lower.tail)
    },
    quantile = function(q, p1, p2) stats::qweibull(q, p1, p2)),
  gamma = list(
    label = "Gamma", par = c("shape", "rate"), any_sign = FALSE, code = 3L,
    moments = function(p1, p2) c(p1 / p2, sqrt(p1) / p2),
    natural = function(m, s) c(1 / ((s / m) * (s / m)), m / (s * s)),
    cdf = function(x, p1, p2, lower.tail = TRUE) {
      stats::pgamma(x, shape = p1, rate = p2, lower.tail = lower.tail)
    },
    quantile = function(q, p1, p2) stats::qgamma(q, shape = p1, rate = p2)),
  lognormal = list(
    label = "Lognormal", par = c("meanlog", "sdlog"), any_sign = TRUE, code = 4L,
    moments = function(p1, p2) c(exp(p1 + p2^2 / 2), exp(p1 + p2^2 / 2) * sqrt(expm1(p2^2))),
    natural = function(m, s) {
      v <- log1p((s / m) * (s / m))
      c(log(m) - v / 2, sqrt(v))
    },
    cdf = function(x, p1, p2, lower.tail = TRUE) stats::plnorm(x, p1, p2, lower.tail = lower.tail),
    quantile = function(q, p1, p2) stats::qlnorm(q, p1, p2))
)

# The compiled code of a Weibull read by its shape and scale (the classic
# sampler's estimated pair), and the compiled discretisation rules.
weibull_pair_code <- 1L
serial_rules <- c(floor = 0L, centred = 1L)

# The registry entry of `family`.
serial_family <- function(family) {
  entry <- if (is.character(family) && length(family) == 1) serial_families[[family]]
  if (is.null(entry)) {
    stop_argument("unknown serial-interval family ", describe_value(family), "; known: ",
                  paste(names(serial_families), collapse = ", "), ".", call. = FALSE)
  }
  entry
}

# The constructors of the families, in words: "si_weibull(), si_gamma() or
# si_lognormal()".
serial_constructors <- function() {
  ctor <- paste0("si_", names(serial_families), "()")
  n <- length(ctor)
  paste(paste(ctor[-n], collapse = ", "), "or", ctor[n])
}

family_label <- function(family) serial_family(family)$label
serial_natural <- function(family, m, s) serial_family(family)$natural(m, s)
serial_moments <- function(family, p1, p2) serial_family(family)$moments(p1, p2)
serial_cdf <- function(family, x, p1, p2, lower.tail = TRUE) {
  serial_family(family)$cdf(x, p1, p2, lower.tail = lower.tail)
}
serial_quantile <- function(family, q, p1, p2) serial_family(family)$quantile(q, p1, p2)

# ---- the object --------------------------------------------------------------

# The object of a family from either its mean and sd or its natural
# parameters (`natural`, a list of the two; exactly one of the two pairs).
new_serial <- function(family, mean, sd, natural, discretise = "floor") {
  entry <- serial_family(family)
  names <- entry$par
  by_moments <- !is.null(mean) || !is.null(sd)
  by_natural <- !all(vapply(natural, is.null, logical(1)))
  constructor <- paste0("si_", family, "()")
  if (by_moments == by_natural) {
    stop_argument(sprintf("%s takes either `mean` and `sd` or `%s` and `%s`.", constructor,
                 names[[1]], names[[2]]), call. = FALSE)
  }
  if (!is.character(discretise) || length(discretise) != 1 ||
      !discretise %in% names(serial_rules)) {
    stop_argument(sprintf("%s: `discretise` must be \"floor\" or \"centred\"; got %s.", constructor,
                 describe_value(discretise)), call. = FALSE)
  }
  positive <- function(x, arg, allow_any = FALSE) {
    if (!is.numeric(x) || length(x) != 1 || !is.finite(x) || (!allow_any && x <= 0)) {
      stop_argument(sprintf("%s: `%s` must be %s number; got %s.", constructor, arg,
                   if (allow_any) "a finite" else "a positive finite",
                   if (is.null(x)) "nothing" else describe_value(x)), call. = FALSE)
    }
    as.double(x)
  }
  if (by_moments) {
    mean <- positive(mean, "mean")
    sd <- positive(sd, "sd")
    par <- entry$natural(mean, sd)
  } else {
    par <- c(positive(natural[[1]], names[[1]], allow_any = entry$any_sign),
             positive(natural[[2]], names[[2]]))
    m <- entry$moments(par[[1]], par[[2]])
    mean <- m[[1]]
    sd <- m[[2]]
  }
  names(par) <- names
  structure(list(family = family, mean = mean, sd = sd, par = par, discretise = discretise),
            class = "domisim_serial")
}

# The family `serial` (a domisim_serial object) with another mean and sd.
serial_with_moments <- function(serial, mean, sd) {
  new_serial(serial$family, mean, sd, list(NULL, NULL), serial_family_of(serial)$rule)
}

#' @export
print.domisim_serial <- function(x, ...) {
  cat(serial_words(x), "\n", sep = "")
  fam <- serial_family_of(x)
  days <- serial_days_for(fam, sampler_settings("blocked"))
  cat("  ", serial_used_words(serial_used(fam, serial_pmf_of(fam, days)), fam$rule),
      " (simulate() and a blocked fit by default)\n", sep = "")
  invisible(x)
}

# "gamma with mean 5 and sd 2 days (shape 6.25, rate 1.25)".
serial_words <- function(x) {
  p <- x$par
  sprintf("%s serial interval with mean %s and sd %s days (%s %s, %s %s)",
          family_label(x$family), format(signif(x$mean, 4)), format(signif(x$sd, 4)),
          names(p)[1], format(signif(p[[1]], 4)), names(p)[2], format(signif(p[[2]], 4)))
}

# The family, natural parameters and discretisation of a parsed `serial`
# value (a Weibull pair or a domisim_serial object; objects of earlier
# versions have no `discretise`: the floor rule); NULL for given
# probabilities.
serial_family_of <- function(value) {
  if (inherits(value, "domisim_serial")) {
    rule <- if (is.null(value$discretise)) "floor" else value$discretise
    return(list(family = value$family, p1 = value$par[[1]], p2 = value$par[[2]], rule = rule))
  }
  if (is_weibull_serial(value)) {
    return(list(family = "weibull", p1 = value[["shape"]], p2 = value[["scale"]],
                rule = "floor"))
  }
  NULL
}

# Whether `serial` (a fit's setting) is a Weibull c(shape = , scale = ) pair.
is_weibull_serial <- function(serial) {
  !is.null(names(serial)) && identical(sort(names(serial)), c("scale", "shape"))
}

# ---- the discretisation ------------------------------------------------------

# Where day d's class starts: d (floor) or d - 1/2 (centred).
rule_shift <- function(rule) if (identical(rule, "centred")) -0.5 else 0

# The discretised interval over `days` days: element d is F(d + 1 + shift) -
# F(d + shift) by `rule` (see rule_shift()). The floor rule's Weibull is the
# vector of serial_density() bit for bit.
serial_pmf <- function(family, p1, p2, days, rule = "floor") {
  d <- seq_len(days) + rule_shift(rule)
  serial_cdf(family, d + 1, p1, p2) - serial_cdf(family, d, p1, p2)
}

# Share of the interval's mass beyond its last day, and below its first.
serial_beyond <- function(family, p1, p2, days, rule = "floor") {
  serial_cdf(family, days + 1 + rule_shift(rule), p1, p2, lower.tail = FALSE)
}
serial_below <- function(family, p1, p2, rule = "floor") {
  serial_cdf(family, 1 + rule_shift(rule), p1, p2)
}

# The discretised interval of serial_family_of()'s `fam` over `days` days.
serial_pmf_of <- function(fam, days) serial_pmf(fam$family, fam$p1, fam$p2, days, fam$rule)

# What is used of an interval: the mean day of its daily probabilities `pmf`
# (as shares of their sum), their sum, and the mass left out below the
# first day and beyond the last (NA for given probabilities, `fam` NULL).
serial_used <- function(fam, pmf) {
  days <- length(pmf)
  total <- sum(pmf)
  out <- c(mean = sum(seq_len(days) * pmf) / total, sum = total, below = NA_real_,
           beyond = NA_real_, days = days)
  if (!is.null(fam)) {
    out[["below"]] <- serial_below(fam$family, fam$p1, fam$p2, fam$rule)
    out[["beyond"]] <- serial_beyond(fam$family, fam$p1, fam$p2, days, fam$rule)
  }
  out
}

# The days a blocked fit or a simulation takes an interval over by default:
# enough for the share `serial_mass` of the sampler settings `s`, between
# their least and most days.
serial_days_for <- function(fam, s) {
  need <- serial_quantile(fam$family, s$serial_mass, fam$p1, fam$p2)
  as.integer(min(max(s$min_serial_days, ceiling(need) - 1), s$max_serial_days))
}
