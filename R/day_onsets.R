# Onsets with an incubation period, and the prior weights of the imputed
# infection days that windows and onsets give: an infected member with an
# onset on day o and an unobserved infection day t has the prior weight
# incubation(o - t) on t, times the indicator of its window.

# The incubation period as household_data() and from_linelist() take it: a
# distribution of the serial-interval registry (si_gamma(), si_lognormal(),
# si_weibull(), by mean and sd or by their parameters), probabilities of 0,
# 1, 2, ... days (at least two, not negative, summing to more than 0) or one
# whole number of days (a fixed period). Returned as given (a number as a
# double), or refused naming `arg`.
check_incubation <- function(incubation, arg = "incubation") {
  if (inherits(incubation, "domisim_serial")) return(incubation)
  ok <- is.numeric(incubation) && length(incubation) >= 1 && !anyNA(incubation) &&
    all(is.finite(incubation)) && all(incubation >= 0)
  if (ok && length(incubation) == 1) ok <- incubation == trunc(incubation)
  if (ok && length(incubation) > 1) ok <- sum(incubation) > 0
  if (!ok) {
    stop_argument(sprintf(paste("`%s` must be a distribution (si_gamma(), si_lognormal() or",
                                "si_weibull(), e.g. si_gamma(mean = 6, sd = 2)), probabilities",
                                "of 0, 1, 2, ... days, or one whole number of days (at least",
                                "0), not %s."), arg, describe_value(incubation)), call. = FALSE)
  }
  as.double(incubation)
}

# The probabilities of incubation periods of `lag` whole days (0 for a
# negative lag): a distribution by its discretisation (the floor rule: the
# mass of lag to lag + 1 days; centred: of lag - 1/2 to lag + 1/2, the mass
# below 0 with lag 0), given probabilities by their element lag + 1, a
# number k by 1 at lag k.
incubation_weights <- function(incubation, lag) {
  out <- numeric(length(lag))
  ok <- !is.na(lag) & lag >= 0
  if (inherits(incubation, "domisim_serial")) {
    fam <- serial_family_of(incubation)
    lo <- pmax(lag[ok] + rule_shift(fam$rule), 0)
    out[ok] <- serial_cdf(fam$family, lag[ok] + 1 + rule_shift(fam$rule), fam$p1, fam$p2) -
      ifelse(lo > 0, serial_cdf(fam$family, lo, fam$p1, fam$p2), 0)
  } else if (length(incubation) == 1) {
    out[ok] <- as.numeric(lag[ok] == incubation)
  } else {
    inside <- ok & lag < length(incubation)
    out[inside] <- incubation[lag[inside] + 1] / sum(incubation)
  }
  out
}

# The median of the incubation period in whole days: the first lag whose
# cumulative probability reaches 1/2.
incubation_median <- function(incubation) incubation_quantile(incubation, 1 / 2)

# The `q` quantile of the incubation period in whole days: the first lag
# whose cumulative probability reaches q.
incubation_quantile <- function(incubation, q) {
  lags <- 0:(if (inherits(incubation, "domisim_serial")) 10000 else length(incubation) - 1)
  p <- cumsum(incubation_weights(incubation, lags))
  lags[which(p >= p[length(p)] * q)[1]]
}

# Reads the onset column (NULL: none) into x$onsets (per person in table
# order, table days, NA where not given or not infected) with the incubation
# period `incubation`, then sets x$day_prior: the weights of the imputed
# days of every infected contact with a window or an onset. Refuses a
# member whose window and onset leave no day of its follow-up, naming it.
add_onsets <- function(x, onset, incubation) {
  if (is.null(onset) && !is.null(incubation)) {
    stop_argument("`incubation` needs `onset`: name the column of the onset days.",
                  call. = FALSE)
  }
  if (!is.null(onset)) {
    if (is.null(incubation)) {
      stop_argument(paste("`onset` needs `incubation`: the incubation period, e.g.",
                          "si_gamma(mean = 6, sd = 2) or a whole number of days."), call. = FALSE)
    }
    incubation <- check_incubation(incubation)
    info <- member_info(x)
    hh <- list(ids = x$households$household, key = info$row, n = nrow(x$table))
    ons <- window_column(x, onset, "onset day", hh)
    ons[info$infected != 1] <- NA
    x$onsets <- ons
    x$incubation <- incubation
    x$columns$onset <- onset
  }
  x$day_prior <- day_priors(x, onset)
  x
}

# The prior weights of the imputed days as the blocked sampler takes them
# (NULL without windows or onsets): the members (0-based, table order) and,
# one run after the other, the log weight of each day S + 1 .. E of its
# household.
day_priors <- function(x, onset = NULL) {
  parts <- day_prior_parts(x)
  if (is.null(parts)) return(NULL)
  r <- parts$r
  ons <- parts$onset
  runs <- lapply(seq_along(r), function(a) {
    w <- parts$window[[a]]
    if (!is.na(ons[a])) w <- w + log(incubation_weights(x$incubation, ons[a] - parts$days[[a]]))
    w
  })
  none <- which(!vapply(runs, function(w) any(is.finite(w)), logical(1)))
  if (length(none)) {
    a <- none[1]
    info <- member_info(x)
    hh <- list(ids = x$households$household, key = info$row, n = nrow(x$table))
    lo <- parts$earliest[a]
    household_fault(hh, info$row[r[a]], onset, function(h) {
      sprintf(paste("the onset of %s on %s leaves no day of its %s (%s) within the incubation",
                    "period before it"), member_text(x, info, r[a]),
                  table_day_text(x, ons[a]),
                  if (is.na(lo)) "follow-up" else "window",
                  if (is.na(lo)) window_text(x, parts$first[a], parts$last[a])
                  else window_text(x, lo, parts$latest[a]))
    })
  }
  list(day_prior_member = as.integer(r - 1L), day_prior = as.double(unlist(runs)))
}

# The parts of the prior weights of the imputed days (NULL without windows or
# onsets): the members with a window or an onset (`r`, in member_info()
# order), their follow-up S..E, their days S + 1 .. E (`days`) and the
# windows' part of the log weights of those days (`window`, 0 or -Inf; all 0
# without a window; -Inf outside a member's own follow-up, whose first and
# last day at risk are `first` and `last`), their window's bounds and onsets
# (NA where none).
day_prior_parts <- function(x) {
  info <- member_info(x)
  n <- length(info$row)
  lo <- if (is.null(x$windows)) rep(NA_real_, n) else x$windows$earliest
  hi <- if (is.null(x$windows)) rep(NA_real_, n) else x$windows$latest
  ons <- if (is.null(x$onsets)) rep(NA_real_, n) else x$onsets
  free <- info$infected == 1 & info$day == unobserved_day & info$contact
  r <- which(free & (!is.na(lo) | !is.na(ons)))
  if (length(r) == 0) return(NULL)
  S <- x$table[info$row[r], col_start]
  E <- x$table[info$row[r], col_end]
  days <- lapply(seq_along(r), function(a) seq.int(S[a] + 1, length.out = E[a] - S[a]))
  # A member's own follow-up (its household's without one) bounds its days.
  own <- followup_days(x, x$table[info$row, col_start], x$table[info$row, col_end])
  first <- own$first[r]
  last <- own$last[r]
  window <- lapply(seq_along(r), function(a) {
    d <- days[[a]]
    w <- if (is.na(lo[r[a]])) rep(0, length(d)) else
      ifelse(d >= lo[r[a]] & d <= hi[r[a]], 0, -Inf)
    ifelse(d >= first[a] & d <= last[a], w, -Inf)
  })
  list(r = r, S = S, E = E, days = days, window = window, earliest = lo[r], latest = hi[r],
       onset = ons[r], first = first, last = last)
}

# The prior weights of the imputed days of `data` for the compiled chain.
day_prior_arg <- function(data) data$day_prior

# What print() of the data says of the unobserved days with prior weights:
# "" without, else " (n within windows, m behind onsets)".
day_prior_words <- function(x) {
  r <- x$day_prior$day_prior_member + 1L
  if (length(r) == 0) return("")
  n_win <- if (is.null(x$windows)) 0 else sum(!is.na(x$windows$earliest[r]))
  n_ons <- if (is.null(x$onsets)) 0 else sum(!is.na(x$onsets[r]))
  parts <- c(if (n_win > 0) sprintf("%d within windows", n_win),
             if (n_ons > 0) sprintf("%d behind onsets", n_ons))
  sprintf(" (%s)", paste(parts, collapse = ", "))
}
