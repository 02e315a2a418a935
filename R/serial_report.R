# What a fit or a simulation uses of its serial interval, in words: the
# header line of print() and summary(), the notes, and the mass left out.

# What a fit uses of its serial interval (serial_used()): of the fixed
# interval, or the posterior means over the draws of the estimated one.
serial_used_of <- function(fit) {
  s <- fit$settings
  if (!isTRUE(s$estimate_serial)) {
    out <- serial_used(serial_family_of(s$serial), s$serial_pmf)
    # The share beyond as the fit recorded it (fits of earlier versions too).
    if (!is.null(s$serial_beyond)) out[["beyond"]] <- s$serial_beyond
    return(out)
  }
  d <- pooled_draws(fit, serial_parameter_names(s$serial))
  per_draw <- vapply(seq_len(nrow(d)), function(i) {
    fam <- draw_serial_family(s, d[i, ])
    serial_used(fam, serial_pmf_of(fam, s$serial_days))
  }, numeric(5))
  apply(per_draw, 1, mean)
}

# The share of the serial interval's mass beyond the last day: of the fixed
# family, or the posterior mean of the estimated one's; NA for given
# probabilities.
serial_beyond_of <- function(fit) serial_used_of(fit)[["beyond"]]

# The serial interval in two paragraphs (lines): what it is
# (serial_description()), and what the fit uses of it (serial_used_words()).
serial_label <- function(fit) {
  s <- fit$settings
  used <- serial_used_of(fit)
  fam <- serial_family_of(serial_value_of(s))
  paste0(serial_description(fit, used[["beyond"]]), "\n",
         serial_used_words(used, fam$rule, if (isTRUE(s$estimate_serial)) "posterior means"))
}

# The serial interval in one line: a family or Weibull (fixed or estimated,
# marked when it is the default) or given probabilities, its days and the
# share `beyond` of its mass beyond them.
serial_description <- function(fit, beyond) {
  s <- fit$settings
  days <- s$serial_days
  # A sampler that keeps a fixed number of days says so.
  fixed_days <- !is.null(sampler_settings(sampler_of(fit))$serial_days)
  over <- sprintf("over %d days%s", days,
                  if (fixed_days) sprintf(", as the %s sampler keeps", sampler_of(fit)) else "")
  tail <- if (is.na(beyond)) "" else {
    sprintf(" (%s%s of its mass beyond day %d)",
            if (isTRUE(s$estimate_serial)) "on average " else "", format_share(beyond), days)
  }
  # A fit that left `serial` out says that the default was used.
  default <- isTRUE(s$serial_default)
  if (inherits(s$serial, "domisim_serial")) {
    fam <- family_label(s$serial$family)
    if (isTRUE(s$estimate_serial)) {
      d <- pooled_draws(fit, c("si_mean", "si_sd"))
      sprintf("%s, estimated: mean %s, sd %s days (posterior means; started at mean %s, sd %s), %s%s",
              fam, format(signif(mean(d[, 1]), 3)), format(signif(mean(d[, 2]), 3)),
              format(signif(s$serial$mean, 3)), format(signif(s$serial$sd, 3)), over, tail)
    } else {
      sprintf("%s with mean %s and sd %s days (%s %s, %s %s), fixed, %s%s", fam,
              format(signif(s$serial$mean, 3)), format(signif(s$serial$sd, 3)),
              names(s$serial$par)[1], format(signif(s$serial$par[[1]], 4)),
              names(s$serial$par)[2], format(signif(s$serial$par[[2]], 4)), over, tail)
    }
  } else if (isTRUE(s$estimate_serial)) {
    d <- pooled_draws(fit, c("si_shape", "si_scale"))
    m <- rowMeans(mapply(function(k, l) serial_moments("weibull", k, l), d[, 1], d[, 2]))
    sprintf("Weibull, estimated (started at %sshape %s, scale %s), %s%s; %s",
            if (default) "the default " else "", format(s$serial[["shape"]]),
            format(s$serial[["scale"]]), over, tail, weibull_moments_words(m, "posterior means"))
  } else if (is_weibull_serial(s$serial)) {
    m <- serial_moments("weibull", s$serial[["shape"]], s$serial[["scale"]])
    sprintf("Weibull with shape %s and scale %s%s, fixed, %s%s; %s",
            format(s$serial[["shape"]]), format(s$serial[["scale"]]),
            if (default) " (the default)" else "", over, tail, weibull_moments_words(m))
  } else {
    sprintf("given probabilities over %d days (fixed)", length(s$serial_pmf))
  }
}

# "mean 3.54 and sd 1.85 days" of a Weibull pair's moments `m`, with what
# they are (`what`) when they are not the pair's own.
weibull_moments_words <- function(m, what = NULL) {
  sprintf("mean %s and sd %s days%s", format(signif(m[1], 3)), format(signif(m[2], 3)),
          if (is.null(what)) "" else paste0(" (", what, ")"))
}

# Given daily probabilities missing more than this share of the mass get a
# note (at the fit or simulation unless quiet, and in summary()).
serial_missing_note <- 0.001

# A note when given daily probabilities miss some of the mass: they sum to
# less than 1, so that a share of infectiousness falls on no day.
note_missing_mass <- function(pmf, arg = "`serial`") {
  missing <- 1 - sum(pmf)
  if (missing > serial_missing_note) message(arg, ": ", missing_mass_words(pmf), ".")
  invisible(missing)
}

# The words of that note on the daily probabilities `pmf`.
missing_mass_words <- function(pmf) {
  sprintf(paste0(
    "the daily probabilities over %d days sum to %s, so %s of the serial interval's ",
    "mass lies on no day (household transmission is weaker by that share); give ",
    "probabilities summing to 1, or a family such as si_gamma(mean = , sd = ), to cover ",
    "the whole interval"), length(pmf), format(signif(sum(pmf), 3)),
    format_share(1 - sum(pmf)))
}

# ---- what is used of the interval ---------------------------------------------

# More than this share of an interval's mass left out of the days used gets
# a message from simulate() and a note in summary().
serial_loss_note <- 0.1

# serial_used()'s `used` in words: "used on days 1 to 14 (whole days): mean
# 3.08 days, 6.1% of its mass below day 1 and less than 0.1% beyond day 14
# left out", by the discretisation `rule` (NULL for given probabilities,
# whose share of the mass on no day is said instead), with what the numbers
# are (`what`, e.g. "posterior means").
serial_used_words <- function(used, rule = NULL, what = NULL) {
  days <- used[["days"]]
  how <- c(if (!is.null(rule)) {
    if (identical(rule, "centred")) "rounded to the nearest day" else "whole days"
  }, what)
  head <- sprintf("used on days 1 to %d%s: mean %s days", days,
                  if (length(how)) paste0(" (", paste(how, collapse = "; "), ")") else "",
                  format(signif(used[["mean"]], 3)))
  if (is.na(used[["below"]])) {
    missing <- 1 - used[["sum"]]
    if (missing <= serial_missing_note) return(head)
    return(sprintf("%s; the probabilities sum to %s, so %s of the mass lies on no day", head,
                   format(signif(used[["sum"]], 3)), format_share(missing)))
  }
  sprintf("%s, %s of its mass below day 1 and %s beyond day %d left out", head,
          format_share(used[["below"]]), format_share(used[["beyond"]]), days)
}

# What to do about the mass an interval `fam` (serial_family_of()) leaves out
# of the days used (`used`, serial_used()).
serial_loss_remedy <- function(used, fam) {
  if (used[["beyond"]] >= used[["below"]]) {
    return("Give a larger `serial_days` to take the interval over more days.")
  }
  if (identical(fam$rule, "floor")) {
    return(paste("The model has no lag below 1 day: household transmission is weaker by the",
                 "share below it. discretise = \"centred\" (see si_weibull()) rounds the",
                 "interval to the nearest day and keeps the mass from half a day on."))
  }
  "The model has no lag below 1 day: household transmission is weaker by the share below it."
}

# ---- the notes of summary() ----------------------------------------------------

# The notes of a fit on its serial interval (`traits`: its sampler's
# settings): given probabilities that miss some mass, more than 1% of the
# mass beyond the last day, more than `serial_loss_note` below the first.
serial_notes <- function(fit, traits) {
  s <- fit$settings
  used <- serial_used_of(fit)
  days <- s$serial_days
  notes <- character(0)
  if (is.na(used[["below"]])) {
    if (1 - used[["sum"]] > serial_missing_note) {
      words <- missing_mass_words(s$serial_pmf)
      notes <- c(notes, paste0(toupper(substring(words, 1, 1)), substring(words, 2), "."))
    }
    return(notes)
  }
  if (used[["beyond"]] > 0.01) {
    notes <- c(notes, paste0(
      format_share(used[["beyond"]]), " of the serial interval's mass lies beyond day ", days,
      ": household infections at longer intervals are impossible under the fit. ",
      if (is.null(traits$serial_days)) "Give a larger `serial_days`." else
        sprintf("The %s sampler keeps %d days; sampler = \"blocked\" takes `serial_days`.",
                sampler_of(fit), traits$serial_days)))
  }
  if (used[["below"]] > serial_loss_note) {
    fam <- serial_family_of(serial_value_of(s))
    notes <- c(notes, paste0(
      format_share(used[["below"]]), " of the serial interval's mass lies below day 1",
      if (isTRUE(s$estimate_serial)) " (posterior mean)", ", which the fit leaves out; the ",
      "days used have mean ", format(signif(used[["mean"]], 3)), " days. ",
      serial_loss_remedy(used, fam)))
  }
  notes
}
