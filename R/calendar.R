# The community hazard over calendar time: the forms of `community` in
# fit_households() (constant, periods of a given length, relative levels by
# day), the exposure covariates acting on it, their parameters, the calendar
# the blocked sampler reads, and the one definition of the daily hazard per
# calendar day that every downstream function uses (community_daily()).
#
# Calendar days are the days of the household table: with Date or POSIXct
# data, days since the data's date_origin; with numbers, the numbers given
# (one calendar shared by every household). Both are shifted by the data's
# day_offset in the table.

# The scale of the half-normal prior of community_rw_sd.
community_rw_prior_sd <- 1

# ---- checks of community and exposure ---------------------------------------

# The calendar of a fit: list(form = "constant" | "periods" | "levels",
# origin (table day of the first day at risk), days, period (per day, from
# 0), n_periods, period_length, level (per day), exposure (NULL or
# list(formula, names, x))). Refuses a non-constant form or exposure with the
# classic sampler.
check_calendar <- function(data, community, exposure, sampler, quiet) {
  tab <- data$table
  S <- tab[, col_start]
  E <- tab[, col_end]
  origin <- min(S) + 1
  days <- max(1, max(E) - min(S))
  out <- list(form = "constant", origin = origin, days = days, period = NULL,
              n_periods = 1L, period_length = NULL, level = NULL, exposure = NULL,
              rw_prior_sd = community_rw_prior_sd, day_offset = day_offset_value(data),
              date_origin = data$date_origin)
  if (is.character(community) && length(community) == 1 && !is.na(community)) {
    if (!identical(community, "constant")) {
      stop_argument("`community` must be \"constant\", a period length in days (e.g. 7) or a data ",
           "frame of days (or dates) and relative levels; got \"", community, "\".",
           call. = FALSE)
    }
  } else if (is.numeric(community) && !is.data.frame(community)) {
    len <- check_whole(community, "community", min = 1)
    out$form <- "periods"
    out$period_length <- len
    out$period <- as.integer((seq_len(days) - 1) %/% len)
    out$n_periods <- max(out$period) + 1L
    if (out$n_periods < 2) {
      stop_argument(sprintf(paste0(
        "`community` = %s makes one period of the %s days at risk (%s); give a shorter period ",
        "or use community = \"constant\"."), format(len), format(days),
        days_text(origin - out$day_offset, origin + days - 1 - out$day_offset, data$date_origin)),
        call. = FALSE)
    }
  } else if (is.data.frame(community)) {
    out$form <- "levels"
    out$level <- community_levels(community, data, origin, days, out$day_offset)
  } else {
    stop_argument("`community` must be \"constant\", a period length in days (e.g. 7) or a data ",
         "frame of days (or dates) and relative levels; got ", describe_value(community), ".",
         call. = FALSE)
  }
  out$exposure <- exposure_covariates(data, exposure)
  if ((out$form != "constant" || !is.null(out$exposure)) && sampler != "blocked") {
    stop_argument("the classic sampler fits a constant community hazard without exposure ",
         "covariates only; use sampler = \"blocked\" for `community` = ",
         if (out$form == "periods") format(community) else if (out$form == "levels")
           "<a data frame>" else "\"constant\"",
         if (!is.null(out$exposure)) " and `exposure`", ".", call. = FALSE)
  }
  # A cohort enrolled on one day shares a calendar: no note for it.
  if (out$form != "constant" && is.null(data$date_origin) && nrow(tab) > 1 &&
      length(unique(S)) == 1 && !all(cohort_of(data))) {
    out$note <- paste0(
      "every household's follow-up starts on the same day number (", format(S[1] -
      out$day_offset), "): if each household's days count from its own start rather than ",
      "from one shared calendar, a community hazard that changes over calendar time cannot ",
      "be estimated from them; give the days on one calendar (or as dates).")
    message("Note: ", out$note)
  }
  out
}

day_offset_value <- function(data) if (is.null(data$day_offset)) 0 else data$day_offset

# The relative level of each calendar day (origin .. origin + days - 1, table
# days) from the data frame `levels`: its first column (or one named `day`
# or `date`) days or dates on the data's calendar, its second (or one named
# `level`) levels of at least 0. Every day at risk must be listed.
community_levels <- function(levels, data, origin, days, day_offset) {
  nm <- names(levels)
  day_col <- intersect(c("day", "date"), nm)[1]
  level_col <- if ("level" %in% nm) "level" else NA
  if (is.na(day_col) || is.na(level_col)) {
    if (ncol(levels) != 2) {
      stop_argument("`community` as a data frame must have columns `day` (or `date`) and `level`, or ",
           "two columns: the day or date, then the relative level.", call. = FALSE)
    }
    day_col <- nm[1]
    level_col <- nm[2]
  }
  d <- levels[[day_col]]
  v <- levels[[level_col]]
  if (is_date_column(d)) {
    if (is.null(data$date_origin)) {
      stop_argument("`community`: the data's days are numbers, so the days of `community` must be ",
           "numbers on the same calendar, not dates.", call. = FALSE)
    }
    d <- as.numeric(date_of(d) - data$date_origin)
  } else if (!is.numeric(d)) {
    stop_argument("`community`: column `", day_col, "` must hold days (numbers) or dates.", call. = FALSE)
  } else if (!is.null(data$date_origin)) {
    stop_argument("`community`: the data's days are dates, so column `", day_col, "` must hold dates.",
         call. = FALSE)
  }
  if (anyNA(d) || any(!is.finite(d)) || any(d != round(d))) {
    stop_argument("`community`: column `", day_col, "` must hold whole days without missing values.",
         call. = FALSE)
  }
  if (anyDuplicated(d)) {
    stop_argument("`community`: ", day_text(d[anyDuplicated(d)], data$date_origin),
         " appears more than once in column `", day_col, "`.", call. = FALSE)
  }
  if (!is.numeric(v) || anyNA(v) || any(!is.finite(v)) || any(v < 0)) {
    stop_argument("`community`: column `", level_col, "` must hold finite relative levels of at least ",
         "0, without missing values.", call. = FALSE)
  }
  want <- origin + seq_len(days) - 1 - day_offset
  at <- match(want, d)
  if (anyNA(at)) {
    miss <- want[is.na(at)]
    stop_argument(sprintf(paste0(
      "`community` must give a level for every day at risk (%s); %d day%s missing, the first ",
      "%s."), days_text(want[1], want[length(want)], data$date_origin), length(miss),
      if (length(miss) == 1) " is" else "s are", day_text(miss[1], data$date_origin)),
      call. = FALSE)
  }
  as.double(v[at])
}

# The exposure covariates: NULL without `exposure`, else list(formula, names
# (of the dummy columns), x (a matrix of one row per person in table order)).
exposure_covariates <- function(data, exposure) {
  if (is.null(exposure)) return(NULL)
  people <- data$people
  if (is.null(people)) {
    stop_argument("`exposure` needs the people of the data (data made by household_data()).",
         call. = FALSE)
  }
  vars <- formula_variables(exposure, "exposure", people)
  if (length(vars) == 0) return(NULL)
  for (v in vars) {
    if (anyNA(people[[v]])) {
      stop_argument(sprintf(paste0("`exposure`: column `%s` has %d missing value%s; exposure ",
                          "covariates must be complete."), v, sum(is.na(people[[v]])),
                   if (sum(is.na(people[[v]])) == 1) "" else "s"), call. = FALSE)
    }
  }
  frame <- people[vars]
  for (v in vars) if (is.character(frame[[v]])) frame[[v]] <- factor(frame[[v]])
  x <- stats::model.matrix(stats::reformulate(vars), frame)
  x <- x[, colnames(x) != "(Intercept)", drop = FALSE]
  if (ncol(x) == 0) return(NULL)
  constant <- apply(x, 2, function(col) length(unique(col)) < 2)
  if (any(constant)) {
    stop_argument("`exposure`: ", colnames(x)[constant][1], " takes one value for everyone; it ",
         "cannot be estimated.", call. = FALSE)
  }
  if (nrow(x) != sum(data$table[, col_size])) {
    stop_argument("`exposure`: the data's people do not match its household table.", call. = FALSE)
  }
  list(formula = exposure, names = colnames(x), x = unname(x))
}

# ---- parameters --------------------------------------------------------------

# The prior table with the calendar's rows: the period hazards after the
# first follow a random walk on the log scale ("random_walk"), its sd a
# half-normal prior ("half_normal", sd `community_rw_prior_sd` or the sd that
# `prior` gave it). Exposure coefficients keep the coefficients' normal prior.
calendar_prior <- function(tab, cal, prior) {
  if (!identical(cal$form, "periods")) return(tab)
  walk <- grepl("^community_[0-9]+$", tab$parameter)
  given <- intersect(names(prior), tab$parameter[walk])
  if (length(given)) {
    stop_argument("`prior`: the hazards of the periods after the first (", given[1], ") follow a ",
         "random walk on the log scale; change the prior of `community` (the first period) ",
         "or the sd of `community_rw_sd`.", call. = FALSE)
  }
  sd_row <- tab$parameter == "community_rw_sd"
  rw_sd <- if ("community_rw_sd" %in% names(prior)) tab$sd[sd_row] else cal$rw_prior_sd
  if (!isTRUE(tab$mean[sd_row] == 0)) {
    stop_argument("`prior$community_rw_sd` must be the sd of its half-normal prior.", call. = FALSE)
  }
  tab$family[walk] <- "random_walk"
  tab$family[sd_row] <- "half_normal"
  tab$lower[walk | sd_row] <- 1e-18
  tab$upper[walk | sd_row] <- Inf
  tab$mean[walk | sd_row] <- NA_real_
  tab$sd[walk] <- NA_real_
  tab$sd[sd_row] <- rw_sd
  tab
}

# Default initial values of the calendar's parameters: each period's hazard
# that of `community`, the random walk's sd 0.5.
calendar_defaults <- function(defaults, cal) {
  walk <- grepl("^community_[0-9]+$", names(defaults))
  defaults[walk] <- defaults[["community"]]
  if ("community_rw_sd" %in% names(defaults)) defaults[["community_rw_sd"]] <- 0.5
  defaults
}

# The calendar as the compiled sampler reads it (element `calendar` of its
# arguments).
calendar_arg <- function(cal, prior) {
  form <- match(cal$form, c("constant", "periods", "levels")) - 1L
  n_exp <- if (is.null(cal$exposure)) 0L else ncol(cal$exposure$x)
  rw_sd <- if (!is.null(prior) && "community_rw_sd" %in% prior$parameter) {
    prior$sd[prior$parameter == "community_rw_sd"]
  } else cal$rw_prior_sd
  list(form = form, n_exp = n_exp, origin = as.double(cal$origin),
       days = as.integer(cal$days),
       period = if (form == 1L) as.integer(cal$period) else integer(0),
       n_periods = as.integer(cal$n_periods), rw_prior_sd = as.double(rw_sd),
       level = if (form == 2L) as.double(cal$level) else double(0),
       exposure = if (n_exp > 0) cal$exposure$x else matrix(0, 0, 0))
}

# The calendar of a fit (a constant one for fits made before it had one).
calendar_of <- function(fit) {
  cal <- fit$settings$calendar
  if (!is.null(cal)) return(cal)
  tab <- fit$data$table
  list(form = "constant", origin = min(tab[, col_start]) + 1,
       days = max(1, max(tab[, col_end]) - min(tab[, col_start])),
       n_periods = 1L, day_offset = day_offset_value(fit$data),
       date_origin = fit$data$date_origin)
}

# The community form in words, for print() and summary().
community_form_text <- function(cal) {
  expo <- if (!is.null(cal$exposure)) {
    paste0("; exposure ", paste(deparse(cal$exposure$formula), collapse = " "))
  } else ""
  paste0(switch(cal$form,
                constant = "constant daily hazard",
                periods = sprintf("piecewise constant over %d periods of %s day%s (random walk on the log hazard)",
                                  cal$n_periods, format(cal$period_length),
                                  if (cal$period_length == 1) "" else "s"),
                levels = "`community` times a given relative level per day"), expo)
}

# ---- the daily hazard: one definition ----------------------------------------

# The daily community hazard of every calendar day of the fit (its days at
# risk, table days cal$origin ..), one row per row of `par` (posterior draws
# with the fit's column names): a matrix draws x days. Exposure factors are
# not in it (they multiply it per person).
community_daily <- function(cal, par) {
  n <- nrow(par)
  switch(cal$form,
         constant = matrix(par[, "community"], n, cal$days),
         periods = {
           haz <- par[, c("community", paste0("community_", seq_len(cal$n_periods - 1) + 1L)),
                      drop = FALSE]
           haz[, cal$period + 1L, drop = FALSE]
         },
         levels = outer(par[, "community"], cal$level))
}

# The daily hazard on table days `days` (a vector), per draw: days outside
# the fitted calendar take the hazard of the nearest day inside it.
community_on_days <- function(cal, par, days) {
  daily <- community_daily(cal, par)
  at <- pmin(pmax(days - cal$origin + 1, 1), cal$days)
  daily[, at, drop = FALSE]
}

#' The community hazard over calendar time
#'
#' The daily hazard of infection from the community on each calendar day of
#' a fit's follow-up, as the posterior draws give it: for a constant hazard
#' one row, for `community = <days>` one row per period, for a data frame of
#' relative levels one row per day.
#'
#' The hazard is that of a contact whose exposure covariates (`exposure` of
#' [fit_households()]) take their reference values; a contact's hazard is this
#' times `exp(exposure predictor)`, and times `exp(susceptibility
#' predictor)` like every other source.
#'
#' @param fit A `domisim_fit` object from [fit_households()].
#' @param level Probability of the credible interval.
#' @return A data frame of class `domisim_curve`: `start` and `end` (first and
#'   last day of the period, on the data's calendar), `date` (the start's
#'   date, when the data have dates), `mean`, `lower` and `upper` (posterior
#'   mean and equal-tailed interval of the daily hazard), `at_risk` (the
#'   contact-days at risk in the period: each contact, and each member of a
#'   cohort household, counts its days at risk up to its infection day, or
#'   to the end of its follow-up when that day is unobserved) and
#'   `few_at_risk` (`TRUE` for a period with fewer than a tenth of the
#'   busiest period's contact-days: its hazard rests mostly on its
#'   neighbours, through the random walk, and on the prior), and
#'   `infections`, `infections_lower` and `infections_upper` (posterior mean
#'   and interval of the infections the community hazard brings among the
#'   people at risk in the period: the daily hazard times each day's
#'   contact-days at risk, at the exposure's reference values). `plot()`
#'   draws the hazard, shading the periods with few contacts at risk.
#'
#' @section What the curve describes:
#' The curve is the hazard met by the people whose infections the model
#' explains. Where every household was entered through its index case,
#' whose infection is given, those are the contacts of infected households,
#' at risk only after their index case: the curve then describes the
#' exposure of those contacts over their follow-ups, not the outbreak's
#' force of infection. The index cases, which carry the epidemic wave, say
#' nothing about it, and the periods after most follow-ups have ended hold
#' few contacts at risk (`few_at_risk`), so their hazard comes from the
#' prior. In a cohort study (households enrolled before any case, marked by
#' `cohort` in [household_data()]) every member is at risk from enrolment,
#' its first infection included, and the curve follows the community's
#' force of infection over the study.
#'
#' Where the data list only households with a case (`found_by_case` in
#' [household_data()]), every household's first infection is modelled, so
#' the first cases' timing informs the curve; but the hazard is per person
#' still at risk, and as the last households are reached the few people left
#' at risk are infected within days, so the hazard can keep rising after the
#' epidemic's peak. The column `infections` (the hazard times the people at
#' risk) is then the one that follows the outbreak: its highest periods are
#' those in which most first infections happened, and a period with no one
#' at risk brings none.
#' @seealso [fit_households()] (argument `community`).
#' @export
#' @examples
#' # 80 households of three entering the study on days 0 to 40 of one calendar
#' set.seed(1)
#' start <- sample(0:40, 80, replace = TRUE)
#' people <- data.frame(household = rep(1:80, each = 3), member = rep(1:3, 80),
#'                      infected = rep(c(1, 0, 0), 80), day = NA,
#'                      start = rep(start, each = 3), end = rep(start + 30, each = 3))
#' people$day[people$member == 1] <- start
#' hh <- household_data(people, household, member = member, infected = infected,
#'                      day = day, start = start, end = end)
#' sim <- simulate(hh, params = c(community = 0.01, household = 0.3), seed = 1)
#' fit <- fit_households(sim, community = 14, chains = 2, serial = c(shape = 2, scale = 4),
#'                       seed = 1, quiet = TRUE)
#' community_curve(fit)
#' plot(community_curve(fit))
community_curve <- function(fit, level = 0.95) {
  fit <- check_domisim_fit(fit)
  if (!is.numeric(level) || length(level) != 1 || !(level > 0 && level < 1)) {
    stop_argument("`level` must be a probability between 0 and 1; got ", describe_value(level), ".",
         call. = FALSE)
  }
  cal <- calendar_of(fit)
  daily <- community_daily(cal, pooled_draws(fit))
  first <- switch(cal$form, constant = 1L, periods = which(!duplicated(cal$period)),
                  levels = seq_len(cal$days))
  last <- c(first[-1] - 1L, cal$days)
  a <- (1 - level) / 2
  q <- apply(daily[, first, drop = FALSE], 2, stats::quantile, probs = c(a, 1 - a),
             names = FALSE)
  start <- cal$origin + first - 1 - cal$day_offset
  out <- data.frame(start = start, end = cal$origin + last - 1 - cal$day_offset)
  if (!is.null(cal$date_origin)) out$date <- cal$date_origin + start
  out$mean <- colMeans(daily[, first, drop = FALSE])
  out$lower <- q[1, ]
  out$upper <- q[2, ]
  out <- mark_at_risk(out, fit$data, cal, first, last)
  out <- add_community_infections(out, daily, fit$data, cal, first, last, level)
  attr(out, "level") <- level
  attr(out, "form") <- cal$form
  attr(out, "exposure") <- cal$exposure$formula
  class(out) <- c("domisim_curve", "data.frame")
  out
}

#' @rdname community_curve
#' @export
print.domisim_curve <- function(x, ...) {
  cat(sprintf("Daily community hazard (posterior mean and %s%% interval):\n",
              format(100 * attr(x, "level"))))
  print(as.data.frame(unclass(x), stringsAsFactors = FALSE, optional = TRUE), ...)
  invisible(x)
}

# The acceptance rates of the period hazards' moves (rates: per period, then
# the shift of all periods and the random walk's sd) in a chain's rates per
# parameter.
calendar_acceptance <- function(acceptance, rates) {
  if (length(rates) < 3) return(acceptance)
  K <- length(rates) - 2L
  walk <- c("community", paste0("community_", seq_len(K - 1) + 1L), "community_rw_sd")
  acceptance[walk] <- ifelse(is.na(rates[c(seq_len(K), K + 2L)]), 0, rates[c(seq_len(K), K + 2L)])
  acceptance
}

# ---- simulation with a calendar ----------------------------------------------

# Whether a fit's community needs the calendar (a non-constant hazard or
# exposure covariates).
calendar_active <- function(cal) {
  !is.null(cal) && (!identical(cal$form, "constant") || !is.null(cal$exposure))
}

# The table day that starts the follow-up of attack_rates(): `from` (a day of
# the data or a date), by default the earliest start day for a fit whose
# hazard follows the calendar; NULL for a constant hazard without `from`
# (its community risk needs no start).
follow_up_start <- function(fit, from, cal) {
  if (is.null(from)) {
    if (!calendar_active(cal) || identical(cal$form, "constant")) return(NULL)
    return(cal$origin - 1)
  }
  if (length(from) != 1 || is.na(from)) {
    stop_argument("`from` must be one day (or date) on which the follow-up starts.", call. = FALSE)
  }
  if (is_date_column(from)) {
    if (is.null(cal$date_origin)) {
      stop_argument("`from` must be a day number: the fitted data have no dates.", call. = FALSE)
    }
    day <- as.numeric(date_of(from) - cal$date_origin)
  } else if (is.numeric(from) && is.finite(from) && from == round(from)) {
    if (!is.null(cal$date_origin)) {
      stop_argument("`from` must be a date: the fitted data have dates.", call. = FALSE)
    }
    day <- from
  } else {
    stop_argument("`from` must be a whole day number or a date; got ", describe_value(from), ".",
         call. = FALSE)
  }
  day + cal$day_offset
}

# `params` of simulate() with a fitted curve: the calendar's own entries left
# aside (the curve gives the hazard) and `community` filled in when absent.
curve_params <- function(params, curve) {
  if (is.list(params)) params <- unlist(params)
  if (!is.null(names(params))) {
    params <- params[!grepl("^community_([0-9]+|rw_sd)$", names(params))]
    if (!"community" %in% names(params)) params <- c(params, community = curve$mean[1])
  }
  params
}

# The daily community hazard of a simulation (simulate()'s `community`):
# NULL for the constant hazard of `para`, else list(daily, origin) over the
# table days of the data's days at risk.
simulation_hazard <- function(object, community, para) {
  if (is.null(community)) return(NULL)
  tab <- object$table
  origin <- min(tab[, col_start]) + 1
  days <- max(1, max(tab[, col_end]) - min(tab[, col_start]))
  off <- day_offset_value(object)
  if (inherits(community, "domisim_curve")) {
    want <- origin + seq_len(days) - 1 - off
    d <- as.data.frame(unclass(community))
    at <- findInterval(want, d$start)
    at[at < 1] <- 1
    return(list(daily = d$mean[at], origin = origin))
  }
  if (!is.data.frame(community)) {
    stop_argument("`community` must be NULL, a data frame of days (or dates) and relative levels, or ",
         "the result of community_curve(); got ", describe_value(community), ".",
         call. = FALSE)
  }
  level <- community_levels(community, object, origin, days, off)
  list(daily = para[["community"]] * level, origin = origin)
}
