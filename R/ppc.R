# Posterior predictive check: simulate the study's households again under
# posterior draws and compare the numbers of secondary cases, and the days
# from the index case to them, with the data.

#' Posterior predictive check of the secondary cases and their timing
#'
#' For `n_draws` posterior draws (spread evenly over the kept draws of all
#' chains), simulates the fitted households again with [sim_data()]: same
#' households, sizes, follow-up windows, covariates and index cases (with
#' their infection days), new infections of the contacts under the draw's
#' parameters and serial interval (and, with random effects, new random
#' effects). Missing covariates and unobserved index-case days are taken
#' from the table that the draw's chain completed at its last iteration. It
#' then compares with their predictive distribution
#' * for each household size, the proportion of households with 0, 1, 2, ...
#'   secondary cases (infected contacts) in the data;
#' * the distribution of the days from the index case's infection to the
#'   secondary cases' infections, in classes of days (one class per day when
#'   the follow-up is short): observed over the infected contacts whose day
#'   was observed, predicted over every simulated secondary case. A serial
#'   interval that does not fit the data shows here, even when the counts
#'   agree.
#'
#' @param fit A `domisim_fit` object from [fit_households()].
#' @param n_draws Number of posterior draws to simulate from (at most the
#'   number of kept draws). By default 100, or every kept draw when there are
#'   fewer (with a message).
#' @param seed Optional whole number: seed of the simulations; the session's
#'   random stream is put back afterwards.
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
#'   `n_timed` (number of secondary cases with an observed day) and
#'   `n_draws`. It has `print` and `plot` methods.
#' @export
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, n_iter = 300, serial = c(shape = 2, scale = 4), seed = 1,
#'                       quiet = TRUE)
#' pc <- predictive_check(fit, n_draws = 50, seed = 2)
#' pc
#' plot(pc)
predictive_check <- function(fit, n_draws = 100, seed = NULL) {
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
  obs <- contact_counts(fit$data$table, lay)
  sizes <- sort(unique(obs$size[obs$size >= 2]))
  if (!length(sizes)) stop("the data have no household with contacts.", call. = FALSE)
  classes <- lag_classes(fit$data$table, lay)
  sims <- simulate_replicates(fit, n_draws, sizes, classes)
  obs_lags <- secondary_lags(fit$data$table, lay)
  structure(
    list(table = size_section(sims, obs, sizes), simulated = sims$props,
         mean_secondary = list(observed = mean(obs$infected[obs$size >= 2]),
                               simulated = sims$mean),
         timing = timing_section(sims, obs_lags, classes), timing_simulated = sims$lags,
         mean_days = list(observed = if (length(obs_lags)) mean(obs_lags) else NaN,
                          simulated = sims$mean_lag),
         n_timed = length(obs_lags),
         n_draws = nrow(sims$props)),
    class = "domisim_ppc"
  )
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
simulate_replicates <- function(fit, n_draws, sizes, classes) {
  lay <- layout_of(fit$data)
  with_re <- if (isTRUE(fit$settings$random_effects)) 1L else 0L
  n_model <- 4 + lay$n_inf + lay$n_sus
  est_serial <- isTRUE(fit$settings$estimate_serial)
  serial_days <- fit$settings$serial_days
  par <- pooled_draws(fit)
  chain_of <- attr(par, "chain")
  pick <- unique(round(seq(1, nrow(par), length.out = n_draws)))
  n_cells <- sum(sizes)
  props <- matrix(NA_real_, length(pick), n_cells)
  lags_out <- matrix(NA_real_, length(pick), nrow(classes))
  mean_sec <- mean_lag <- numeric(length(pick))
  for (r in seq_along(pick)) {
    i <- pick[r]
    p <- par[i, ]
    pmf <- if (est_serial) draw_serial_pmf(fit$settings, p, serial_days) else
      fit$settings$serial_pmf
    tab <- fit$chains[[chain_of[i]]]$final_table
    sim <- sim_data(tab, pmf, unname(p[seq_len(n_model)]), lay$n_inf, lay$n_sus, with_re,
                    lay$first_member_col, lay$block_width)[[1]]
    cc <- contact_counts(sim, lay)
    props[r, ] <- size_proportions(cc, sizes)
    mean_sec[r] <- mean(cc$infected[cc$size >= 2])
    lags <- secondary_lags(sim, lay)
    lags_out[r, ] <- lag_shares(lags, classes)
    mean_lag[r] <- if (length(lags)) mean(lags) else NaN
  }
  colnames(props) <- paste0("size_", rep(sizes, sizes), "_k", unlist(lapply(sizes, seq_len)) - 1L)
  colnames(lags_out) <- paste0("days_", classes$label)
  list(props = props, lags = lags_out, mean = mean_sec, mean_lag = mean_lag)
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
timing_section <- function(sims, obs_lags, classes) {
  ql <- apply(sims$lags, 2, stats::quantile, probs = c(0.025, 0.975), names = FALSE,
              na.rm = TRUE)
  timing <- data.frame(days = classes$label, from = classes$from, to = classes$to,
                       observed = lag_shares(obs_lags, classes),
                       mean = colMeans(sims$lags, na.rm = TRUE), lo = ql[1, ], hi = ql[2, ],
                       row.names = NULL, stringsAsFactors = FALSE)
  names(timing)[6:7] <- c("2.5%", "97.5%")
  timing
}

# Days from the index case's infection to each infected contact's, over the
# contacts whose day is known (every infected contact of a simulated table).
secondary_lags <- function(table, layout) {
  size <- trunc(table[, 2])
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
lag_classes <- function(table, layout) {
  index_day <- table[, member_col(layout, 0, "day")]
  lo <- min(table[, 4] + 1 - index_day)
  hi <- max(table[, 5] - index_day, lo)
  width <- ceiling((hi - lo + 1) / 15)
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
  cat("Posterior predictive check of secondary cases by household size\n")
  cat("(", x$n_draws, " posterior draws; proportions of households)\n\n", sep = "")
  flag_outside <- function(tab) {
    show <- tab
    num <- c("observed", "mean", "2.5%", "97.5%")
    show[num] <- lapply(show[num], round, digits = digits)
    outside <- !is.na(tab$observed) & (tab$observed < tab$`2.5%` | tab$observed > tab$`97.5%`)
    show$flag <- ifelse(outside, "*", "")
    names(show)[names(show) == "flag"] <- ""
    list(show = show, outside = outside)
  }
  counts <- flag_outside(x$table)
  print(counts$show, row.names = FALSE)
  ms <- x$mean_secondary
  cat(sprintf("\nMean secondary cases per household: observed %.3f, predicted %.3f (95%%: %.3f to %.3f)\n",
              ms$observed, mean(ms$simulated),
              stats::quantile(ms$simulated, 0.025, names = FALSE),
              stats::quantile(ms$simulated, 0.975, names = FALSE)))
  outside <- any(counts$outside)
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
  if (outside) cat("* observed proportion outside the 95% predictive interval\n")
  invisible(x)
}

#' @rdname predictive_check
#' @export
plot.domisim_ppc <- function(x, ...) {
  tab <- x$table
  sizes <- unique(tab$size)
  timed <- !is.null(x$timing) && x$n_timed > 0
  n <- length(sizes) + timed
  nc <- min(n, 3)
  old <- legend_margin(c(ceiling(n / nc), nc), c(4, 4, 2, 1))
  on.exit(graphics::par(old), add = TRUE)
  panel <- function(at, t, xlim, xlab, ylab, main, labels = at) {
    yr <- c(0, max(c(t$`97.5%`, t$observed), 0.05, na.rm = TRUE))
    graphics::plot(at, t$mean, ylim = yr, xlim = xlim, pch = 1, xaxt = "n", xlab = xlab,
                   ylab = ylab, main = main)
    graphics::axis(1, at = at, labels = labels)
    # Interval bars drawn as segments: an interval of zero length is just the point.
    graphics::segments(at, t$`2.5%`, at, t$`97.5%`)
    graphics::segments(at - 0.12, t$`2.5%`, at + 0.12, t$`2.5%`)
    graphics::segments(at - 0.12, t$`97.5%`, at + 0.12, t$`97.5%`)
    graphics::points(at, t$observed, pch = 19, col = "firebrick")
  }
  for (m in sizes) {
    t <- tab[tab$size == m, ]
    n_hh <- t$households[1]
    panel(t$secondary, t, c(-0.5, m - 0.5), "secondary cases", "proportion of households",
          sprintf("size %d (%s)", m, count_text(n_hh, "household")))
  }
  if (timed) {
    t <- x$timing
    at <- seq_len(nrow(t))
    panel(at, t, c(0.5, nrow(t) + 0.5), "days from the index case",
          "proportion of secondary cases",
          sprintf("timing (%s)", count_text(x$n_timed, "secondary case")),
          labels = t$days)
  }
  outer_legend(legend = c("observed", "predicted (95%)"), pch = c(19, 1),
               col = c("firebrick", "black"), lty = c(NA, 1))
  invisible(x)
}

# "1 household", "2 households".
count_text <- function(n, what) sprintf("%d %s%s", as.integer(n), what, if (n == 1) "" else "s")
