# An estimated serial interval: the names of its two parameters, how the
# compiled sampler reads them, their priors and starts, and the interval of
# one row of estimates.

# The parameter names of an estimated serial interval of the parsed value.
serial_parameter_names <- function(value) {
  if (inherits(value, "domisim_serial")) c("si_mean", "si_sd") else c("si_shape", "si_scale")
}

# The names of the estimated serial interval's parameters of fit settings
# (FALSE when it is fixed), for parameter_names().
serial_names <- function(settings) {
  if (!settings$estimate_serial) return(FALSE)
  serial_parameter_names(settings$serial$value)
}

# The value of fit settings' `serial`: the parsed list's value, or the value
# itself (the settings kept in a fit).
serial_value_of <- function(settings) {
  serial <- settings$serial
  if (is.list(serial) && !inherits(serial, "domisim_serial") && !is.null(serial$value)) {
    serial$value
  } else {
    serial
  }
}

# How the blocked sampler reads the two estimated parameters of a serial
# interval of fit settings (its est_serial code): 0 when it is fixed, the
# Weibull pair's code for a Weibull's shape and scale, else the family's
# code in the registry (its mean and sd).
serial_code_of <- function(settings) {
  if (!isTRUE(settings$estimate_serial)) return(0L)
  value <- serial_value_of(settings)
  if (inherits(value, "domisim_serial")) serial_family(value$family)$code else weibull_pair_code
}

# The compiled discretisation rule of fit settings' serial interval (0: the
# floor rule, 1: centred).
serial_rule_code_of <- function(settings) {
  fam <- serial_family_of(serial_value_of(settings))
  serial_rules[[if (is.null(fam)) "floor" else fam$rule]]
}

# Default priors of si_mean and si_sd: uniform on [lower, upper] days.
serial_moment_supports <- data.frame(parameter = c("si_mean", "si_sd"), lower = c(0.1, 0.1),
                                     upper = c(50, 50), stringsAsFactors = FALSE)

# The priors of every parameter by mean and sd of a distribution on days: the
# serial interval's and the estimated incubation period's (the same
# defaults, uniform on [0.1, 50] days, and the same forms of prior).
moment_supports <- rbind(serial_moment_supports,
                         transform(serial_moment_supports,
                                   parameter = incubation_parameter_names))

# The prior row of si_mean or si_sd (`nm`) from the user's `v`: c(lower,
# upper) of a uniform prior (lower above 0) or c(mean = , sd = ) of a normal
# prior restricted to positive values.
serial_moment_prior <- function(nm, v) {
  arg <- paste0("`prior$", nm, "`")
  if (length(v) == 2 && identical(sort(names(v)), c("mean", "sd"))) {
    if (!all(is.finite(v)) || v[["mean"]] <= 0 || v[["sd"]] <= 0) {
      stop_argument(arg, ": c(mean = , sd = ) of its normal prior must hold positive ",
                    "finite numbers; got ", paste(format_number(v), collapse = ", "), ".",
                    call. = FALSE)
    }
    return(data.frame(parameter = nm, family = "normal", lower = 0, upper = Inf,
                      mean = v[["mean"]], sd = v[["sd"]], stringsAsFactors = FALSE))
  }
  form <- paste0(" must be c(lower, upper) of a uniform prior (0 < lower < upper, finite) or ",
                 "c(mean = , sd = ) of a normal prior (positive values)")
  if (length(v) != 2 || !is.null(names(v))) {
    stop_argument(arg, form, "; got ", describe_value(v), ".", call. = FALSE)
  }
  # Say which condition of c(lower, upper) fails, with the values given.
  got <- sprintf("c(%s, %s)", format_number(v[1]), format_number(v[2]))
  wrong <- if (!all(is.finite(v))) {
    "both bounds must be finite numbers"
  } else if (v[1] <= 0) {
    "the lower bound must be above 0 (days)"
  } else if (!(v[2] > v[1])) {
    "the upper bound must be above the lower one"
  }
  if (!is.null(wrong)) {
    stop_argument(arg, ": ", wrong, " of its uniform prior; got ", got, ". It", form, ".",
                  call. = FALSE)
  }
  data.frame(parameter = nm, family = "uniform", lower = v[1], upper = v[2], mean = NA_real_,
             sd = NA_real_, stringsAsFactors = FALSE)
}

# The starts of an estimated serial interval (`names` of `values`), which
# `serial` gives only as where the chain starts: one on a bound of its
# prior, where the blocked sampler could not move it, moves inside by 1% of
# the bound's size (at most 1% of the support), announced unless `quiet`.
serial_off_bounds <- function(values, names, prior, quiet) {
  for (nm in names) {
    b <- prior_support(nm, prior)
    v <- values[[nm]]
    if (v != b[1] && v != b[2]) next
    step <- 0.01 * min(b[2] - b[1], abs(v))
    values[[nm]] <- if (v == b[1]) v + step else v - step
    if (!quiet) {
      message(sprintf(paste0(
        "`serial`: the start %s = %s lies on the %s bound of its prior's support, where the ",
        "blocked sampler could not move it; the chain starts at %s."), nm, format_number(v),
        if (v == b[1]) "lower" else "upper", format_number(values[[nm]])))
    }
  }
  values
}

# Added to the message on unknown names in `init` or `sigma`.
serial_names_hint <- function(unknown) {
  if (!any(unknown %in% c("si_shape", "si_scale"))) return("")
  paste(" (si_shape and si_scale are parameters only with estimate_serial = TRUE;",
        "otherwise give the serial interval through `serial`)")
}

# The serial interval of one row of estimates `p` (named), as serial_family_of()
# gives it, for a fit whose settings are `s`; NULL when it was not estimated.
draw_serial_family <- function(s, p) {
  if (!isTRUE(s$estimate_serial)) return(NULL)
  if ("si_mean" %in% names(p)) {
    fam <- serial_family_of(serial_value_of(s))
    par <- serial_natural(fam$family, p[["si_mean"]], p[["si_sd"]])
    fam$p1 <- par[1]
    fam$p2 <- par[2]
    return(fam)
  }
  list(family = "weibull", p1 = p[["si_shape"]], p2 = p[["si_scale"]], rule = "floor")
}

# The discretised interval of one row of estimates `p` over `days` days, for
# a fit whose settings are `s`: the fixed vector when the interval was not
# estimated.
draw_serial_pmf <- function(s, p, days) {
  fam <- draw_serial_family(s, p)
  if (is.null(fam)) s$serial_pmf else serial_pmf_of(fam, days)
}
