# Posterior predictive check: simulate the study's households again under
# posterior draws and compare the numbers of secondary cases, and the days
# from the index case to them, with the data.

#' Posterior predictive check of the secondary cases and their timing
#'
#' For `n_draws` posterior draws (spread evenly over the kept draws of all
#' chains), simulates the fitted households again with the simulator of
#' [simulate()]: same households, sizes, follow-up windows, covariates and
#' index cases (with their infection days), new infections of the contacts
#' under the draw's parameters and serial interval (and, with random
#' effects, new random effects; a fit whose community hazard follows the
#' calendar, or has exposure covariates, is simulated with the draw's daily
#' hazard and exposure coefficients; members never at risk count in the
#' household size of the size power). Missing covariates and unobserved index-case days are taken
#' from the table that the draw's chain completed at its last iteration. It
#' then compares with their predictive distribution
#' * for each household size, the proportion of households with 0, 1, 2, ...
#'   secondary cases (infected contacts) in the data; households are grouped
#'   by their members at risk (the table's size: members never at risk,
#'   `households$not_at_risk` of [household_data()], are not counted here,
#'   though the model's size power counts them);
#' * the number of contacts infected in each calendar period of
#'   `calendar_bin` days (on the data's calendar, from the first day at risk
#'   of any household), predicted over every simulated secondary case and
#'   observed over every infected contact alike: those whose day was
#'   observed by their day, those whose day the blocked sampler imputed
#'   (unknown, within a window or behind an onset) by its posterior
#'   probabilities of falling in each period (an expected count, and the
#'   table `calendar` then has the attribute `imputed_days`; a fit by the
#'   classic sampler counts the observed days only). A community hazard
#'   that does not follow the epidemic's course shows here;
#' * the distribution of the days from the index case's infection to the
#'   secondary cases' infections, in classes of days (one class per day when
#'   the follow-up is short), predicted over every simulated secondary case
#'   and observed over every infected contact alike (the imputed days by
#'   their posterior probabilities, as in the calendar section; the
#'   observed days only with the classic sampler). A serial interval that
#'   does not fit the data shows here, even when the counts agree.
#'
#' Cohort households (`cohort` of [household_data()]) have no index case:
#' the size and timing sections leave them out, the calendar section counts
#' every infection of their members, the first ones included, and a section
#' of their own (`cohort`) compares, for each household size, the
#' proportion of cohort households with 0 (an escape), 1, ..., all members
#' infected. Data of cohort households only have no size and timing
#' sections (`table` and `timing` are `NULL`).
#'
#' @param fit A `domisim_fit` object from [fit_households()].
#' @param n_draws Number of posterior draws to simulate from (at most the
#'   number of kept draws). By default 100, or every kept draw when there are
#'   fewer (with a message).
#' @param seed Optional whole number: seed of the simulations; the session's
#'   random stream is put back afterwards.
#' @param timing_bin Width in days of the classes of the timing section; by
#'   default one day up to 15 days of follow-up, otherwise the width that
#'   makes at most 15 classes.
#' @param calendar_bin Width in days of the classes of the calendar section
#'   (default 7: calendar weeks from the first day at risk).
#' @return An object of class `domisim_ppc`: a list with `table` (data frame,
#'   one row per household size and number of secondary cases: `size`,
#'   `secondary`, `households` of that size, `observed` proportion and the
#'   predictive `mean`, `2.5%` and `97.5%` quantiles of the proportion),
#'   `simulated` (matrix, one row per draw, one column per row of `table`:
#'   the simulated proportions), `mean_secondary` (observed and simulated mean
#'   number of secondary cases per household), `timing` (data frame, one row
#'   per class of days from the index case to a secondary case: `days` (the
#'   class as text), `from`, `to`, `observed` proportion of the secondary
#'   cases with an observed day, predictive `mean`, `2.5%` and `97.5%`),
#'   `timing_simulated` (draws x classes), `mean_days` (observed and
#'   simulated mean number of days from the index case to a secondary case),
#'   `n_timed` (number of secondary cases with an observed day), `n_draws`,
#'   `calendar` (data frame, one row per calendar period: `period` (its
#'   first day, or date, as text, with the last day for periods of more than
#'   a day on numbered days), `from`, `to`, `observed` number of
#'   infected contacts, predictive `mean`, `2.5%` and `97.5%`) and
#'   `calendar_simulated` (draws x periods) and, with cohort households,
#'   `cohort` (data frame, one row per household size and number of infected
#'   members: `size`, `infected`, `households`, `observed` proportion,
#'   predictive `mean`, `2.5%` and `97.5%`; otherwise `NULL`) and, with named
#'   infectors (`infector` of [household_data()]), `links`: the share of the
#'   linked secondary cases whose named infector is a household member
#'   (`table`: `links`, `observed`, predictive `mean`, `2.5%`, `97.5%`) against
#'   its posterior predictive over as many simulated secondary cases, their
#'   sources drawn from their shares of the hazard (`simulated`, one per
#'   draw; not with a community hazard by calendar day). It has
#'   `print` and `plot` methods.
#' @export
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, chains = 2, serial = c(shape = 2, scale = 4), seed = 1,
#'                       quiet = TRUE)
#' pc <- predictive_check(fit, n_draws = 50, seed = 2)
#' pc
#' plot(pc)
predictive_check <- function(fit, n_draws = 100, seed = NULL, timing_bin = NULL,
                             calendar_bin = 7) {
  fit <- check_domisim_fit(fit)
  total <- count_draws(fit)
  if (missing(n_draws) && total < n_draws) {
    message("The fit has ", total, " kept draw", if (total > 1) "s",
            "; the check uses all of them.")
    n_draws <- total
  }
  n_draws <- check_whole(n_draws, "n_draws", min = 1, max = total)
  if (!is.null(seed)) {
    restore <- seed_stream(check_seed(seed))
    on.exit(restore(), add = TRUE)
  }
  lay <- layout_of(fit$data)
  # The size and timing sections: households entered through an index case;
  # cohort households have a section of their own.
  index <- first_contact(fit$data) == 1
  obs <- contact_counts(fit$data$table[index, , drop = FALSE], lay)
  sizes <- sort(unique(obs$size[obs$size >= 2]))
  if (!length(sizes) && all(index)) stop_argument("the data have no household with contacts.", call. = FALSE)
  if (!is.null(timing_bin)) timing_bin <- check_whole(timing_bin, "timing_bin", min = 1)
  calendar_bin <- check_whole(calendar_bin, "calendar_bin", min = 1)
  has_index <- length(sizes) > 0
  classes <- if (has_index) lag_classes(fit$data$table[index, , drop = FALSE], lay, timing_bin)
  periods <- calendar_classes(fit, calendar_bin)
  sims <- simulate_replicates(fit, n_draws, sizes, classes, periods)
  obs_lags <- if (has_index) secondary_lags(fit$data$table[index, , drop = FALSE], lay)
  obs_timing <- if (has_index) {
    weighted_lag_summary(obs_lags, imputed_lags(fit, index), classes)
  } else {
    list(mean = NaN)
  }
  out <- structure(
    list(table = if (has_index) size_section(sims, obs, sizes), simulated = sims$props,
         mean_secondary = list(observed = mean(obs$infected[obs$size >= 2]),
                               simulated = sims$mean),
         timing = if (has_index) timing_section(sims, obs_timing$shares, classes),
         timing_simulated = sims$lags,
         mean_days = list(observed = obs_timing$mean, simulated = sims$mean_lag),
         n_timed = length(obs_lags),
         n_draws = nrow(sims$props),
         calendar = calendar_section(sims, fit, periods),
         calendar_simulated = sims$calendar),
    class = "domisim_ppc"
  )
  out$cohort <- cohort_section(sims, fit)  # no element without cohort households
  out$links <- link_section(fit, n_draws)  # no element without named infectors
  out
}

# Share of the households of each size in `sizes` with 0, 1, ..., size - 1
# infected contacts, from contact_counts(); one value per (size, count) cell.
size_proportions <- function(cc, sizes) {
  unlist(lapply(sizes, function(m) {
    s <- cc$infected[cc$size == m]
    tabulate(s + 1, nbins = m) / length(s)
  }))
}

# Share of the lags (days from index case to secondary case) in each class.
lag_shares <- function(lags, classes) {
  if (!length(lags)) return(rep(NaN, nrow(classes)))
  tabulate(findInterval(lags, classes$from), nbins = nrow(classes)) / length(lags)
}

# One simulated epidemic per chosen posterior draw (n_draws spread evenly over
# the pooled draws), each from the table its draw's chain completed last.
# Returns the per-draw size proportions (`props`, draws x cells, named), lag
# shares (`lags`, draws x classes, named), mean secondary cases (`mean`) and
# mean lag (`mean_lag`).
simulate_replicates <- function(fit, n_draws, sizes, classes, periods) {
  lay <- layout_of(fit$data)
  par <- pooled_draws(fit)
  chain_of <- attr(par, "chain")
  pick <- unique(round(seq(1, nrow(par), length.out = n_draws)))
  n_cells <- sum(sizes)
  props <- matrix(NA_real_, length(pick), n_cells)
  lags_out <- matrix(NA_real_, length(pick), if (is.null(classes)) 0 else nrow(classes))
  mean_sec <- mean_lag <- numeric(length(pick))
  counts <- matrix(NA_real_, length(pick), nrow(periods))
  first <- first_contact(fit$data)
  not_at_risk <- not_at_risk_of(fit$data)
  cohort <- vector("list", length(pick))
  for (r in seq_along(pick)) {
    i <- pick[r]
    m <- draw_model(fit, par[i, , drop = FALSE])
    tab <- fit$chains[[chain_of[i]]]$final_table
    if (!any(first == 0)) {
      # Every household entered through its index case: each is summarised
      # as it is simulated, from the same draws as the table.
      sim <- simulate_summary(tab, lay, m$pmf, m$para, m$with_re, m$community, m$expo,
                              not_at_risk, sizes = sizes, lag_from = classes$from,
                              period_from = periods$from, period_to = periods$to[nrow(periods)],
                              followup = followup_arg(fit$data))
      counts[r, ] <- sim$period_counts
      props[r, ] <- sim$cells / rep(sim$households, sizes)
      mean_sec[r] <- sim$mean_secondary
      lags_out[r, ] <- if (sim$n_lags > 0) sim$lag_counts / sim$n_lags else NaN
      mean_lag[r] <- sim$mean_lag
      next
    }
    sim <- simulate_table(tab, lay, m$pmf, m$para, m$with_re, m$community, m$expo, not_at_risk,
                          first_contact_arg(fit$data), followup_arg(fit$data))
    counts[r, ] <- period_counts(sim, lay, periods, first)
    cohort[[r]] <- cohort_proportions(sim, lay, first)
    sim <- sim[first == 1, , drop = FALSE]
    if (!length(sizes)) next
    cc <- contact_counts(sim, lay)
    props[r, ] <- size_proportions(cc, sizes)
    mean_sec[r] <- mean(cc$infected[cc$size >= 2])
    lags <- secondary_lags(sim, lay)
    lags_out[r, ] <- lag_shares(lags, classes)
    mean_lag[r] <- if (length(lags)) mean(lags) else NaN
  }
  if (length(sizes)) colnames(props) <- paste0("size_", rep(sizes, sizes), "_k", unlist(lapply(sizes, seq_len)) - 1L)
  if (!is.null(classes)) colnames(lags_out) <- paste0("days_", classes$label)
  colnames(counts) <- paste0("period_", seq_len(nrow(periods)))
  list(props = props, lags = lags_out, mean = mean_sec, mean_lag = mean_lag, calendar = counts,
       cohort = if (any(first == 0)) do.call(rbind, cohort))
}

# Classes of calendar days of `width` days from the first day at risk of any
# household to the last (table days `from`, `to`; `label` in the data's days
# or dates).
calendar_classes <- function(fit, width) {
  tab <- fit$data$table
  lo <- min(tab[, col_start]) + 1
  hi <- max(tab[, col_end], lo)
  from <- seq(lo, hi, by = width)
  to <- pmin(from + width - 1, hi)
  off <- day_offset_value(fit$data)
  origin <- fit$data$date_origin
  label <- if (is.null(origin)) {
    ifelse(from == to, format(from - off, trim = TRUE),
           paste0(format(from - off, trim = TRUE), "-", format(to - off, trim = TRUE)))
  } else {
    format(origin + (from - off))
  }
  data.frame(from = from, to = to, label = label, stringsAsFactors = FALSE)
}

# Contacts infected in each calendar class, over those whose day is known.
period_counts <- function(table, layout, periods, first = first_contact(table)) {
  size <- trunc(table[, col_size])
  days <- unlist(lapply(seq_len(max(size)) - 1L, function(j) {
    rows <- which(size > j & j >= first)
    inf <- table[rows, member_col(layout, j, "infected")] == 1
    day <- table[rows, member_col(layout, j, "day")]
    day[inf & day != unobserved_day]
  }))
  days <- days[days >= periods$from[1] & days <= periods$to[nrow(periods)]]
  tabulate(findInterval(days, periods$from), nbins = nrow(periods))
}

# The table of the calendar section: per calendar class, the contacts
# infected in the data (with an observed day, and the expected number of
# those with an imputed day) against the simulated mean and 95% interval.
calendar_section <- function(sims, fit, periods) {
  obs <- period_counts(fit$data$table, layout_of(fit$data), periods, first_contact(fit$data))
  imputed <- imputed_period_counts(fit, periods)
  if (!is.null(imputed)) obs <- obs + imputed
  q <- apply(sims$calendar, 2, stats::quantile, probs = c(0.025, 0.975), names = FALSE)
  out <- data.frame(period = periods$label, from = periods$from - day_offset_value(fit$data),
                    to = periods$to - day_offset_value(fit$data), observed = obs,
                    mean = colMeans(sims$calendar), lo = q[1, ], hi = q[2, ],
                    row.names = NULL, stringsAsFactors = FALSE)
  names(out)[6:7] <- c("2.5%", "97.5%")
  if (!is.null(imputed)) attr(out, "imputed_days") <- TRUE
  out
}

# The table of the size section: per household size and number of infected
# contacts, the observed share against the simulated mean and 95% interval.
size_section <- function(sims, obs, sizes) {
  cells <- do.call(rbind, lapply(sizes, function(m) data.frame(size = m, secondary = 0:(m - 1))))
  q <- apply(sims$props, 2, stats::quantile, probs = c(0.025, 0.975), names = FALSE)
  n_hh <- vapply(cells$size, function(m) sum(obs$size == m), numeric(1))
  table <- data.frame(size = cells$size, secondary = cells$secondary,
                      households = as.integer(n_hh), observed = size_proportions(obs, sizes),
                      mean = colMeans(sims$props), lo = q[1, ], hi = q[2, ], row.names = NULL)
  names(table)[6:7] <- c("2.5%", "97.5%")
  table
}

# The table of the timing section: per class of days from the index case,
# the observed share of secondary cases against the simulated mean and 95%
# interval.
timing_section <- function(sims, obs_shares, classes) {
  ql <- apply(sims$lags, 2, stats::quantile, probs = c(0.025, 0.975), names = FALSE,
              na.rm = TRUE)
  timing <- data.frame(days = classes$label, from = classes$from, to = classes$to,
                       observed = obs_shares,
                       mean = colMeans(sims$lags, na.rm = TRUE), lo = ql[1, ], hi = ql[2, ],
                       row.names = NULL, stringsAsFactors = FALSE)
  names(timing)[6:7] <- c("2.5%", "97.5%")
  timing
}

# Days from the index case's infection to each infected contact's, over the
# contacts whose day is known (every infected contact of a simulated table).
secondary_lags <- function(table, layout) {
  size <- trunc(table[, col_size])
  index_day <- table[, member_col(layout, 0, "day")]
  out <- list()
  for (j in seq_len(max(size) - 1)) {
    rows <- which(size > j)
    inf <- table[rows, member_col(layout, j, "infected")] == 1
    day <- table[rows, member_col(layout, j, "day")]
    keep <- inf & day != unobserved_day
    out[[j]] <- day[keep] - index_day[rows[keep]]
  }
  unlist(out)
}

# Classes of days from the index case to a secondary case over the range the
# follow-up windows allow: one class per day up to 15 days, otherwise at most
# 15 classes of equal width.
lag_classes <- function(table, layout, width = NULL) {
  index_day <- table[, member_col(layout, 0, "day")]
  lo <- min(table[, col_start] + 1 - index_day)
  hi <- max(table[, col_end] - index_day, lo)
  if (is.null(width)) width <- ceiling((hi - lo + 1) / 15)
  from <- seq(lo, hi, by = width)
  to <- pmin(from + width - 1, hi)
  label <- ifelse(from == to, format(from, trim = TRUE),
                  paste0(format(from, trim = TRUE), "-", format(to, trim = TRUE)))
  data.frame(from = from, to = to, label = label, stringsAsFactors = FALSE)
}

#' @rdname predictive_check
#' @param x A `domisim_ppc` object.
#' @param digits Number of digits of the proportions.
#' @param ... Not used.
#' @export
print.domisim_ppc <- function(x, digits = 3, ...) {
  cat(if (is.null(x$table)) "Posterior predictive check of a cohort study\n"
      else "Posterior predictive check of secondary cases by household size\n")
  cat("(", count_text(x$n_draws, "posterior draw"), "; proportions of households)\n\n", sep = "")
  flag_outside <- function(tab) {
    show <- tab
    num <- c("observed", "mean", "2.5%", "97.5%")
    show[num] <- lapply(show[num], round, digits = digits)
    outside <- !is.na(tab$observed) & (tab$observed < tab$`2.5%` | tab$observed > tab$`97.5%`)
    show$flag <- ifelse(outside, "*", "")
    names(show)[names(show) == "flag"] <- ""
    list(show = show, outside = outside)
  }
  outside <- FALSE
  if (!is.null(x$table)) {
    counts <- flag_outside(x$table)
    print(counts$show, row.names = FALSE)
    ms <- x$mean_secondary
    cat(sprintf("\nMean secondary cases per household: observed %.3f, predicted %.3f (95%%: %.3f to %.3f)\n",
                ms$observed, mean(ms$simulated),
                stats::quantile(ms$simulated, 0.025, names = FALSE),
                stats::quantile(ms$simulated, 0.975, names = FALSE)))
    if (cases_only(x$table)) cat("\n", cases_only_text, "\n", sep = "")
    outside <- any(counts$outside)
  }
  if (!is.null(x$cohort)) {
    cat("\nCohort households: infected members by household size (proportions of households;",
        "0: the household escaped)\n\n")
    co <- flag_outside(x$cohort)
    print(co$show, row.names = FALSE)
    outside <- outside || any(co$outside)
  }
  if (!is.null(x$timing)) {
    cat("\nDays from the index case to the secondary cases (proportions of the ",
        count_text(x$n_timed, "secondary case"), " with an observed day)\n\n", sep = "")
    timing <- flag_outside(x$timing)
    print(timing$show[-(2:3)], row.names = FALSE)
    md <- x$mean_days
    sim <- md$simulated[is.finite(md$simulated)]
    if (length(sim)) {
      cat(sprintf("\nMean days from the index case: observed %.2f, predicted %.2f (95%%: %.2f to %.2f)\n",
                  md$observed, mean(sim), stats::quantile(sim, 0.025, names = FALSE),
                  stats::quantile(sim, 0.975, names = FALSE)))
    }
    outside <- outside || any(timing$outside)
  }
  if (!is.null(x$calendar) && nrow(x$calendar) > 0) {
    cat(if (isTRUE(attr(x$calendar, "imputed_days"))) {
      paste("\nContacts infected per calendar period (observed days, imputed days by their",
            "probabilities)\n\n")
    } else {
      "\nContacts infected per calendar period (numbers of contacts with an observed day)\n\n"
    })
    # Counts of contacts: the interval in whole contacts, outward (a quantile
    # between two counts shows as the count beyond it), flagged as shown.
    counts_interval <- x$calendar
    counts_interval$`2.5%` <- floor(counts_interval$`2.5%` + 1e-9)
    counts_interval$`97.5%` <- ceiling(counts_interval$`97.5%` - 1e-9)
    cal <- flag_outside(counts_interval)
    cal$show$mean <- round(x$calendar$mean, 1)
    print(cal$show[-(2:3)], row.names = FALSE)
    if (any(cal$outside)) {
      cat("* observed number outside the 95% predictive interval\n")
    }
  }
  print_link_section(x$links, digits)
  if (outside) cat("* observed proportion outside the 95% predictive interval\n")
  invisible(x)
}

#' @rdname predictive_check
#' @param ... For `plot()`: `col` (the observed points' colour), `lwd` (the
#'   intervals' width), `main` (panel titles, recycled) and further graphical
#'   parameters for each panel's [graphics::plot()]. The device's settings
#'   are put back on exit, and a device the user has divided keeps its
#'   layout (the panels fill its next cells).
#' @export
plot.domisim_ppc <- function(x, ...) {
  tab <- x$table
  sizes <- unique(tab$size)
  co <- x$cohort
  co_sizes <- unique(co$size)
  timed <- !is.null(x$timing) && x$n_timed > 0
  dated <- !is.null(x$calendar) && nrow(x$calendar) > 1
  n <- length(sizes) + length(co_sizes) + timed + dated
  nc <- min(n, 3)
  saved <- setup_panels(c(ceiling(n / nc), nc))
  on.exit(restore_panels(saved), add = TRUE)
  dots <- split_dots(list(...))
  style <- list(col = if (is.null(dots$own$col)) "firebrick" else dots$own$col[1],
                lwd = if (is.null(dots$own$lwd)) 1 else dots$own$lwd, rest = dots$rest)
  main <- if (is.null(dots$own$main)) NULL else rep_len(dots$own$main, n)
  titles <- c(vapply(sizes, function(m) {
    sprintf("size %d (%s)", m, count_text(tab$households[tab$size == m][1], "household"))
  }, character(1)), vapply(co_sizes, function(m) {
    sprintf("cohort, size %d (%s)", m, count_text(co$households[co$size == m][1], "household"))
  }, character(1)), if (timed) sprintf("timing (%s)", count_text(x$n_timed, "secondary case")),
  if (dated) "calendar")
  if (!is.null(main)) titles <- main
  # Data of cases only: each size panel says that it cannot fail.
  note <- if (!is.null(tab) && cases_only(tab)) "cases only: cannot fail"
  for (i in seq_along(sizes)) {
    t <- tab[tab$size == sizes[i], ]
    ppc_panel(t$secondary, t, c(-0.5, sizes[i] - 0.5), "secondary cases",
              "proportion of households", titles[i], style, legend = i == 1, note = note)
  }
  for (i in seq_along(co_sizes)) {
    t <- co[co$size == co_sizes[i], ]
    ppc_panel(t$infected, t, c(-0.5, co_sizes[i] + 0.5), "infected members",
              "proportion of households", titles[length(sizes) + i], style,
              legend = length(sizes) == 0 && i == 1)
  }
  if (timed) {
    t <- x$timing
    ppc_panel(seq_len(nrow(t)), t, c(0.5, nrow(t) + 0.5), "days from the index case",
              "proportion of secondary cases", titles[length(sizes) + length(co_sizes) + 1],
              style, labels = t$days)
  }
  if (dated) {
    t <- x$calendar
    ppc_panel(seq_len(nrow(t)), t, c(0.5, nrow(t) + 0.5), "calendar period",
              "infected contacts", titles[n], style, labels = t$period, floor = 1)
  }
  invisible(x)
}

# One panel of the predictive check: the predictive mean (open point) and
# 95% interval of each class, the observed value (filled point) and, over the
# first panel, the legend; `note`, if any, over every panel (in the legend's
# line of the first).
ppc_panel <- function(at, t, xlim, xlab, ylab, main, style, labels = at, floor = 0.05,
                      legend = FALSE, note = NULL) {
  yr <- c(0, max(c(t$`97.5%`, t$observed), floor, na.rm = TRUE))
  open_panel(at, t$mean, list(ylim = yr, xlim = xlim, xaxt = "n", xlab = xlab, ylab = ylab),
             style$rest)
  panel_title(main)
  graphics::points(at, t$mean, pch = 1)
  graphics::axis(1, at = at, labels = labels)
  # Interval bars drawn as segments: an interval of zero length is just the point.
  graphics::segments(at, t$`2.5%`, at, t$`97.5%`, lwd = style$lwd)
  graphics::segments(at - 0.12, t$`2.5%`, at + 0.12, t$`2.5%`, lwd = style$lwd)
  graphics::segments(at - 0.12, t$`97.5%`, at + 0.12, t$`97.5%`, lwd = style$lwd)
  graphics::points(at, t$observed, pch = 19, col = style$col)
  if (legend) {
    margin_legend(c("observed", "predicted (95%)", note),
                  c(style$col, "black", "firebrick")[seq_len(2 + length(note))])
  } else if (!is.null(note)) {
    graphics::mtext(note, side = 3, line = 0.2, cex = 0.7, col = "firebrick")
  }
}

# Whether the data of a check hold cases only: every household of every
# size has all its contacts infected (from the table of the size section).
# Then the sizes are the numbers of cases, and the counts cannot disagree.
cases_only <- function(tab) {
  nrow(tab) > 0 && all(tab$observed[tab$secondary == tab$size - 1] == 1)
}
cases_only_text <- paste(
  "Every contact in the data is infected: the data hold cases only, so each household's",
  "size is its number of cases and this table cannot fail, whatever the fit. Give the",
  "households' true sizes (`size` of household_data()) for a check of the counts; the",
  "timing and calendar sections still test the fit.")

# "1 household", "2 households".
count_text <- function(n, what) sprintf("%d %s%s", as.integer(n), what, if (n == 1) "" else "s")
