# The checks of the community forms of fit_households() and simulate(): the
# calendar of a fit (check_calendar()) and the relative levels of a data
# frame (community_levels()). The forms, their parameters and the daily
# hazard itself are in R/calendar.R.

# The calendar of a fit: list(form = "constant" | "periods" | "levels",
# origin (table day of the first day at risk), days, period (per day, from
# 0), n_periods, period_length, level (per day), exposure (NULL or
# list(formula, names, x))). Refuses a non-constant form or exposure with the
# classic sampler.
check_calendar <- function(data, community, exposure, sampler, quiet) {
  tab <- data$table
  S <- tab[, 4]
  E <- tab[, 5]
  origin <- min(S) + 1
  days <- max(1, max(E) - min(S))
  out <- list(form = "constant", origin = origin, days = days, period = NULL,
              n_periods = 1L, period_length = NULL, level = NULL, exposure = NULL,
              rw_prior_sd = community_rw_prior_sd, day_offset = day_offset_value(data),
              date_origin = data$date_origin)
  if (is.character(community) && length(community) == 1 && !is.na(community)) {
    if (!identical(community, "constant")) {
      stop("`community` must be \"constant\", a period length in days (e.g. 7) or a data ",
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
      stop(sprintf(paste0(
        "`community` = %s makes one period of the %s days at risk (%s); give a shorter period ",
        "or use community = \"constant\"."), format(len), format(days),
        days_text(origin - out$day_offset, origin + days - 1 - out$day_offset, data$date_origin)),
        call. = FALSE)
    }
  } else if (is.data.frame(community)) {
    out$form <- "levels"
    out$level <- community_levels(community, data, origin, days, out$day_offset)
  } else {
    stop("`community` must be \"constant\", a period length in days (e.g. 7) or a data ",
         "frame of days (or dates) and relative levels; got ", describe_value(community), ".",
         call. = FALSE)
  }
  out$exposure <- exposure_covariates(data, exposure)
  if ((out$form != "constant" || !is.null(out$exposure)) && sampler != "blocked") {
    stop("the classic sampler fits a constant community hazard without exposure ",
         "covariates only; use sampler = \"blocked\" for `community` = ",
         if (out$form == "periods") format(community) else if (out$form == "levels")
           "<a data frame>" else "\"constant\"",
         if (!is.null(out$exposure)) " and `exposure`", ".", call. = FALSE)
  }
  if (out$form != "constant" && is.null(data$date_origin) && nrow(tab) > 1 &&
      length(unique(S)) == 1) {
    out$note <- paste0(
      "every household's follow-up starts on the same day number (", format(S[1] -
      out$day_offset), "): if each household's days count from its own start rather than ",
      "from one shared calendar, a community hazard that changes over calendar time cannot ",
      "be estimated from them; give the days on one calendar (or as dates).")
    message("Note: ", out$note)
  }
  out
}

# The relative level of each calendar day (origin .. origin + days - 1, table
# days) from the data frame `levels`: its first column (or one named `day`
# or `date`) days or dates on the data's calendar, its second (or one named
# `level`) levels of at least 0. Every day at risk must be listed. Their
# scale is arbitrary: they are divided by their largest value over the days
# at risk, so that `community` is the hazard of the day of the highest level
# whatever unit they came in (a proportion of 1e-4 or a count of 1e300).
community_levels <- function(levels, data, origin, days, day_offset) {
  nm <- names(levels)
  day_col <- intersect(c("day", "date"), nm)[1]
  level_col <- if ("level" %in% nm) "level" else NA
  if (is.na(day_col) || is.na(level_col)) {
    if (ncol(levels) != 2) {
      stop("`community` as a data frame must have columns `day` (or `date`) and `level`, or ",
           "two columns: the day or date, then the relative level.", call. = FALSE)
    }
    day_col <- nm[1]
    level_col <- nm[2]
  }
  d <- levels[[day_col]]
  v <- levels[[level_col]]
  if (is_date_column(d)) {
    if (is.null(data$date_origin)) {
      stop("`community`: the data's days are numbers, so the days of `community` must be ",
           "numbers on the same calendar, not dates.", call. = FALSE)
    }
    d <- as.numeric(date_of(d) - data$date_origin)
  } else if (!is.numeric(d)) {
    stop("`community`: column `", day_col, "` must hold days (numbers) or dates.", call. = FALSE)
  } else if (!is.null(data$date_origin)) {
    stop("`community`: the data's days are dates, so column `", day_col, "` must hold dates.",
         call. = FALSE)
  }
  if (anyNA(d) || any(!is.finite(d)) || any(d != round(d))) {
    stop("`community`: column `", day_col, "` must hold whole days without missing values.",
         call. = FALSE)
  }
  if (anyDuplicated(d)) {
    stop("`community`: ", day_text(d[anyDuplicated(d)], data$date_origin),
         " appears more than once in column `", day_col, "`.", call. = FALSE)
  }
  if (!is.numeric(v) || anyNA(v) || any(!is.finite(v)) || any(v < 0)) {
    stop("`community`: column `", level_col, "` must hold finite relative levels of at least ",
         "0, without missing values.", call. = FALSE)
  }
  want <- origin + seq_len(days) - 1 - day_offset
  at <- match(want, d)
  if (anyNA(at)) {
    miss <- want[is.na(at)]
    stop(sprintf(paste0(
      "`community` must give a level for every day at risk (%s); %d day%s missing, the first ",
      "%s."), days_text(want[1], want[length(want)], data$date_origin), length(miss),
      if (length(miss) == 1) " is" else "s are", day_text(miss[1], data$date_origin)),
      call. = FALSE)
  }
  level <- as.double(v[at])
  if (!(max(level) > 0)) {
    stop("`community`: every level of the days at risk is 0, which leaves no community ",
         "hazard; give at least one day a level above 0.", call. = FALSE)
  }
  level / max(level)
}
