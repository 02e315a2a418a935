# An estimated incubation period: fit_households(estimate_incubation = TRUE)
# estimates the mean and sd of the incubation distribution that the data's
# onsets were given with (household_data(onset =, incubation =)), which is
# then the chain's start. Its two parameters, incubation_mean and
# incubation_sd, follow the serial interval's (and the model's) in the
# parameter vector, take the serial interval's mean and sd priors (uniform
# on [0.1, 50] days by default, or normal restricted to positive values) and
# are moved by the blocked sampler after each household sweep given the
# current infection days (src/blocked_incubation.h).

# The names of the incubation period's two estimated parameters.
incubation_parameter_names <- c("incubation_mean", "incubation_sd")

# The names of the estimated incubation's parameters of fit settings (NULL
# when it is fixed), for the parameter layout.
incubation_names <- function(settings) {
  if (isTRUE(settings$estimate_incubation)) incubation_parameter_names
}

# `estimate_incubation` of fit_households(), checked against the data: only
# onsets with a distribution of the registry (by mean and sd) can have it
# estimated (the classic sampler refuses onsets, check_windows_sampler()). Members whose
# infection day is given and who have an onset inform the period too: an
# onset before such a day is refused, naming the member.
check_estimate_incubation <- function(data, estimate_incubation) {
  estimate <- check_flag(estimate_incubation, "estimate_incubation")
  if (!estimate) return(FALSE)
  if (is.null(data$onsets)) {
    stop_argument("`estimate_incubation = TRUE` needs onsets: give `onset` and `incubation` ",
                  "to household_data().", call. = FALSE)
  }
  if (!inherits(data$incubation, "domisim_serial")) {
    stop_argument("`estimate_incubation = TRUE` needs the data's incubation period as a ",
                  "distribution, e.g. household_data(..., incubation = si_gamma(mean = 6, ",
                  "sd = 2)): its mean and sd are the chain's start. The data give ",
                  describe_value(data$incubation), ".", call. = FALSE)
  }
  check_support(c(incubation_mean = data$incubation$mean, incubation_sd = data$incubation$sd),
                "the data's `incubation`")
  known <- incubation_known(data)
  bad <- which(known$lag < 0)
  if (length(bad)) {
    info <- member_info(data)
    stop_data(sprintf(paste("`estimate_incubation`: the onset of %s lies before its given",
                            "infection day (onset %s, infection %s)."),
                      member_text(data, info, known$member[bad[1]]),
                      table_day_text(data, known$onset[bad[1]]),
                      table_day_text(data, known$day[bad[1]])), call. = FALSE)
  }
  TRUE
}

# The infected members with an onset and a given infection day (in
# member_info() order), their onsets, days and lags.
incubation_known <- function(data) {
  info <- member_info(data)
  m <- which(info$infected == 1 & info$day != unobserved_day & !is.na(data$onsets))
  list(member = m, onset = data$onsets[m], day = info$day[m], lag = data$onsets[m] - info$day[m])
}

# The arguments of the compiled chain for an estimated incubation period of
# `data` (NULL when it is fixed): the family's code and rule, the members
# with an onset among those with prior weights (0-based) with their onsets
# and the windows' part of their weights, and the lags of the members whose
# day is given.
incubation_arg <- function(data, settings) {
  if (!isTRUE(settings$estimate_incubation)) return(NULL)
  fam <- serial_family_of(data$incubation)
  parts <- day_prior_parts(data)
  take <- if (is.null(parts)) integer(0) else which(!is.na(parts$onset))
  list(incubation_code = serial_family(fam$family)$code,
       incubation_centred = as.integer(identical(fam$rule, "centred")),
       incubation_member = as.integer(parts$r[take] - 1L),
       incubation_onset = as.double(parts$onset[take]),
       incubation_window = as.double(unlist(parts$window[take])),
       incubation_known_lag = as.double(incubation_known(data)$lag))
}

# The incubation period of one row of estimates `p` (named) of a fit whose
# settings are `s` and data `data`: the data's distribution with the row's
# mean and sd when it was estimated, else the data's.
draw_incubation <- function(s, p, data) {
  inc <- data$incubation
  if (!isTRUE(s$estimate_incubation)) return(inc)
  new_serial(inc$family, p[["incubation_mean"]], p[["incubation_sd"]], list(NULL, NULL),
             if (is.null(inc$discretise)) "floor" else inc$discretise)
}

# The incubation period of a fit's data in one line for print() and
# summary() (NULL without onsets): the distribution, fixed, or estimated
# with its posterior means and the start.
incubation_label <- function(fit) {
  inc <- fit$data$incubation
  if (is.null(fit$data$onsets) || is.null(inc)) return(NULL)
  num <- function(v) format(signif(v, 3))
  if (!inherits(inc, "domisim_serial")) {
    if (length(inc) == 1) return(sprintf("%s days, fixed", num(inc)))
    return(sprintf("given probabilities of 0 to %d days, fixed", length(inc) - 1L))
  }
  fam <- family_label(inc$family)
  if (!isTRUE(fit$settings$estimate_incubation)) {
    return(sprintf("%s with mean %s and sd %s days, fixed", fam, num(inc$mean), num(inc$sd)))
  }
  dr <- pooled_draws(fit)
  start <- fit$chains[[1]]$init
  sprintf("%s, estimated: mean %s and sd %s days (posterior means; start %s and %s)", fam,
          num(mean(dr[, "incubation_mean"])), num(mean(dr[, "incubation_sd"])),
          num(start[["incubation_mean"]]), num(start[["incubation_sd"]]))
}

# `params` of simulate() with an estimated incubation period's mean and sd
# (incubation_mean, incubation_sd, as fit_households() names them) taken
# out: they replace the mean and sd of `incubation` (the argument's or the
# design's), which must then be a family. Returns list(params, incubation).
incubation_params <- function(params, incubation) {
  nm <- names(params)
  if (is.null(nm) || !any(nm %in% incubation_parameter_names)) {
    return(list(params = params, incubation = incubation))
  }
  given <- params[intersect(incubation_parameter_names, nm)]
  if (length(given) != 2 || !inherits(incubation, "domisim_serial")) {
    stop_argument("`params` with incubation_mean and incubation_sd (both) need the incubation ",
                  "period as a family, `incubation = si_gamma(mean = 5, sd = 2)` or the ",
                  "design's; its mean and sd are replaced by them.", call. = FALSE)
  }
  list(params = params[setdiff(nm, incubation_parameter_names)],
       incubation = new_serial(incubation$family, given[["incubation_mean"]],
                               given[["incubation_sd"]], list(NULL, NULL),
                               if (is.null(incubation$discretise)) "floor" else
                                 incubation$discretise))
}
