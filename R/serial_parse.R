# Reading a `serial` argument: the one parser for fit_households() and
# simulate(), the days it is taken over, the check that it can act in the
# data, and the words on what is left out of it.

# The one reader of a `serial` argument, for fit_households() and simulate():
# a family (see si_weibull()), a Weibull c(shape = , scale = ) pair (any
# vector of length 2; unnamed, shape first; the names may carry the si_
# prefix of the parameters) or daily probabilities (finite, non-negative,
# summing to at most 1). With `estimate` it must be a family or the Weibull
# pair, inside the prior's support. Returns list(value = the family, the pair
# or the probabilities, pmf = the daily probabilities over 14 days, or the
# given ones).
parse_serial <- function(serial, estimate = FALSE) {
  if (inherits(serial, "domisim_serial")) return(parse_serial_family(serial, estimate))
  if (is.list(serial)) serial <- unlist(serial)
  if (!is.numeric(serial) || length(serial) < 1 || anyNA(serial)) {
    stop_argument("`serial` must be c(shape = , scale = ) of a Weibull serial interval, a family ",
                  "made by ", serial_constructors(), ", or a numeric vector of daily ",
                  "probabilities.", call. = FALSE)
  }
  if (length(serial) == 2) return(parse_weibull(serial, estimate))
  if (estimate) {
    stop_argument("with estimate_serial = TRUE, `serial` must be c(shape = , scale = ) or a ",
                  "family made by ", serial_constructors(), ": the initial values of the ",
                  "estimated serial interval.", call. = FALSE)
  }
  if (any(!is.finite(serial)) || any(serial < 0)) {
    stop_argument("`serial`: the serial-interval probabilities must be finite and non-negative.",
                  call. = FALSE)
  }
  if (sum(serial) > 1 + 1e-8) {
    stop_argument("`serial`: the serial-interval probabilities must sum to at most 1; they sum to ",
                  format(sum(serial)), ".", call. = FALSE)
  }
  list(value = as.double(unname(serial)), pmf = as.double(unname(serial)))
}

# A `serial` of length 2: the Weibull shape and scale (see parse_serial()).
parse_weibull <- function(serial, estimate) {
  # Unnamed pairs are refused: c(12, 4.5) given scale first would silently
  # read as shape 12.
  nm <- names(serial)
  nm <- if (is.null(nm)) c("", "") else sub("^si_", "", nm)
  if (!setequal(nm, c("shape", "scale"))) {
    stop_argument("`serial` of length 2 is a Weibull distribution and must be named ",
                  "c(shape = , scale = ); give a two-day distribution with a trailing zero, ",
                  "e.g. c(0.7, 0.3, 0).", call. = FALSE)
  }
  serial <- serial[match(c("shape", "scale"), nm)]
  shape <- serial[[1]]
  scale <- serial[[2]]
  if (!is.finite(shape) || !is.finite(scale) || shape <= 0 || scale <= 0) {
    stop_argument("`serial`: the Weibull shape and scale must be positive numbers.", call. = FALSE)
  }
  if (estimate) check_support(c(si_shape = shape, si_scale = scale), "`serial`")
  list(value = c(shape = shape, scale = scale), pmf = serial_density(shape, scale))
}

# A domisim_serial `serial` (see parse_serial()).
parse_serial_family <- function(serial, estimate) {
  if (!is.character(serial$family) || length(serial$family) != 1 ||
      !serial$family %in% names(serial_families) ||
      !is.numeric(serial$par) || length(serial$par) != 2 || any(!is.finite(serial$par))) {
    stop_argument("`serial` must be made by ", serial_constructors(), ".", call. = FALSE)
  }
  if (estimate) {
    check_support(c(si_mean = serial$mean, si_sd = serial$sd), "`serial`")
  }
  list(value = serial, pmf = serial_pmf_of(serial_family_of(serial), 14L))
}

# ---- a fit's serial interval ---------------------------------------------------

# The serial interval of a fit: `serial` (NULL: the default, announced
# unless `quiet`) parsed, made the classic sampler's kind when it estimates
# one, and taken over its days; given probabilities missing some mass get a
# note unless `quiet` (the fit's print and summary say it whatever `quiet`).
fit_serial <- function(serial, estimate_serial, sampler, serial_days, quiet) {
  serial_default <- is.null(serial)
  if (serial_default) serial <- default_serial(quiet)
  parsed <- parse_serial(serial, estimate_serial)
  parsed <- serial_for_sampler(parsed, estimate_serial, sampler)
  parsed <- serial_over_days(parsed, serial_days, sampler)
  if (is.null(serial_family_of(parsed$value)) && !quiet) note_missing_mass(parsed$pmf)
  parsed$default <- serial_default
  parsed
}

# The serial interval used when `serial` is not given, announced with the
# mean it implies.
default_serial <- function(quiet) {
  value <- c(shape = 2, scale = 4)
  if (!quiet) {
    message(sprintf(paste0(
      "Using the default serial interval: Weibull with shape 2 and scale 4 (mean %.1f days). ",
      "Give `serial` to choose one that fits the pathogen."),
      serial_moments("weibull", 2, 4)[[1]]))
  }
  value
}

# The serial-interval vector over its days: a sampler with a fixed number of
# days (the classic one) keeps it; otherwise the family is taken over
# `serial_days` days, by default enough for its share `serial_mass` (see
# `samplers`). Adds `days` and `beyond` (the family's mass past the last
# day; NA for given probabilities).
serial_over_days <- function(parsed, serial_days, sampler) {
  fam <- serial_family_of(parsed$value)
  if (is.null(fam)) {
    if (!is.null(serial_days) &&
        !identical(check_whole(serial_days, "serial_days", min = 1), length(parsed$pmf))) {
      stop_argument("`serial_days` must be left out when `serial` gives the daily probabilities: ",
                    "their number, ", length(parsed$pmf), ", is the length.", call. = FALSE)
    }
    return(c(parsed, list(days = length(parsed$pmf), beyond = NA_real_)))
  }
  s <- sampler_settings(sampler)
  if (!is.null(s$serial_days)) {
    days <- s$serial_days
    if (!is.null(serial_days) && !identical(check_whole(serial_days, "serial_days"), days)) {
      stop_argument(sprintf("the %s sampler keeps the serial interval to %d days; ", sampler, days),
                    "leave `serial_days` out or use sampler = \"blocked\".", call. = FALSE)
    }
  } else if (is.null(serial_days)) {
    days <- serial_days_for(fam, s)
  } else {
    days <- check_whole(serial_days, "serial_days", min = 1, max = s$max_serial_days)
  }
  # parse_serial() made the 14-day vector already.
  if (days != 14L) parsed$pmf <- serial_pmf_of(fam, days)
  c(parsed, list(days = days, beyond = serial_beyond(fam$family, fam$p1, fam$p2, days, fam$rule)))
}

# The classic sampler estimates only the Weibull by shape and scale, on whole
# days: a si_weibull() start becomes that pair; another family, or a centred
# interval, is refused.
serial_for_sampler <- function(parsed, estimate_serial, sampler) {
  value <- parsed$value
  if (!estimate_serial || sampler != "classic" || !inherits(value, "domisim_serial")) {
    return(parsed)
  }
  if (value$family != "weibull") {
    stop_argument(sprintf(paste0(
      "the classic sampler estimates only a Weibull serial interval (by its shape and ",
      "scale), not a %s one; use sampler = \"blocked\", or fix `serial` with ",
      "estimate_serial = FALSE."), value$family), call. = FALSE)
  }
  if (!identical(serial_family_of(value)$rule, "floor")) {
    stop_argument("the classic sampler estimates the serial interval on whole days only ",
                  "(discretise = \"floor\"); use sampler = \"blocked\" for a centred one, or fix ",
                  "`serial` with estimate_serial = FALSE.", call. = FALSE)
  }
  parse_serial(c(shape = value$par[[1]], scale = value$par[[2]]), TRUE)
}

# ---- a simulation's serial interval -----------------------------------------

# The serial interval of a simulation of `data` over its days: a family or
# Weibull pair over `serial_days` days, by default the length a blocked fit
# takes (99.9% of its mass, at least 14 days); given probabilities as they
# are. It is checked against the data first (see check_serial_reach()); then
# simulate() says what it uses when it chose more than 14 days or when more
# than `serial_loss_note` of the mass is left out, and notes given
# probabilities that miss some mass. `arg` names where it came from.
simulation_serial <- function(parsed, serial_days, arg, data) {
  fam <- serial_family_of(parsed$value)
  if (is.null(fam)) {
    if (!is.null(serial_days)) {
      stop_argument("`serial_days` must be left out when `serial` gives the daily probabilities: ",
                    "their number, ", length(parsed$pmf), ", is the length.", call. = FALSE)
    }
    check_serial_reach(data, parsed, arg)
    note_missing_mass(parsed$pmf, arg)
    return(parsed)
  }
  s <- sampler_settings("blocked")
  chosen <- is.null(serial_days)
  days <- if (chosen) serial_days_for(fam, s) else
    check_whole(serial_days, "serial_days", min = 1, max = s$max_serial_days)
  if (days != 14L) parsed$pmf <- serial_pmf_of(fam, days)
  check_serial_reach(data, parsed, arg)
  used <- serial_used(fam, parsed$pmf)
  if (chosen && days > 14L) {
    message(sprintf(paste0(
      "%s is taken over %d days%s: %s. Give `serial_days` to choose the length (e.g. the ",
      "fit's fit$settings$serial_days)."), arg, days,
      if (days == s$max_serial_days) ", the most it takes" else "",
      serial_used_words(used, fam$rule)))
  } else if (1 - used[["sum"]] > serial_loss_note) {
    message(sprintf("%s: %s. %s", arg, serial_used_words(used, fam$rule),
                    serial_loss_remedy(used, fam)))
  }
  parsed
}

# ---- what the data can use -----------------------------------------------------

# The longest serial interval (in days) that the follow-up windows of `data`
# can hold: a contact is at risk up to the end day, and its infector may have
# been infected as early as the start day. 0 when no contact has a day at risk.
longest_lag <- function(data) {
  tab <- data$table
  contacts <- tab[, col_size] >= 2
  if (!any(contacts)) return(0)
  max(0, tab[contacts, col_end] - tab[contacts, col_start])
}

# Below this, the serial interval's probability of the intervals the data can
# hold counts as none: household transmission could then not be told apart
# from nothing, and a fit would return the prior of `household`.
min_serial_mass <- 1e-9

# Stops when the serial interval `serial` (as parse_serial() returns it, the
# daily probabilities in `pmf`) puts no probability on an interval of 1 to
# longest_lag(data) days, the intervals over which a member can infect another
# in these data. `arg` names the argument it came from.
check_serial_reach <- function(data, serial, arg = "`serial`") {
  reach <- longest_lag(data)
  if (reach < 1) return(invisible())
  pmf <- serial$pmf
  K <- min(length(pmf), reach)
  usable <- sum(pmf[seq_len(K)])
  if (usable >= min_serial_mass) return(invisible())
  p <- function(x) format(x, digits = 3)
  value <- serial$value
  found <- if (inherits(value, "domisim_serial")) {
    sprintf("the %s gives intervals of 1 to %d days probability %s",
            sub(" serial interval", "", serial_words(value)), K, p(usable))
  } else if (!is.null(names(value))) {
    shape <- value[["shape"]]
    scale <- value[["scale"]]
    sprintf(paste("the Weibull with shape %s and scale %s gives intervals of 1 to %d days",
                  "probability %s (below 1 day: %s; %d days or more: %s)"),
            format_number(shape), format_number(scale), K, p(usable),
            p(serial_below("weibull", shape, scale)), K + 1,
            p(serial_beyond("weibull", shape, scale, K)))
  } else if (all(pmf == 0)) {
    "its daily probabilities are all 0"
  } else {
    on <- which(pmf > 0)
    sprintf(paste("its daily probabilities of intervals of 1 to %d days sum to %s; its",
                  "probability lies on intervals of %d to %d days"),
            K, p(usable), min(on), max(on))
  }
  limit <- if (K < reach) {
    sprintf("the length of the serial-interval vector; the longest follow-up holds %s days",
            format_number(reach))
  } else {
    "the longest interval the follow-up windows hold"
  }
  stop_argument(sprintf(paste0(
    "%s gives household transmission no chance in these data: %s. The model uses ",
    "serial intervals of 1 to %d days (%s), so the serial interval must put probability ",
    "on some of them."), arg, found, K, limit),
    call. = FALSE)
}
