# autoplot() methods (ggplot2, in Suggests): the figures of plot() as ggplot
# objects to restyle, facet or ggsave(). The methods register themselves with
# ggplot2's generic when ggplot2 is loaded.

utils::globalVariables(".data")

# Stops unless ggplot2 can be loaded.
need_ggplot2 <- function() {
  if (!requireNamespace("ggplot2", quietly = TRUE)) {
    stop_argument("autoplot() needs the package ggplot2: install.packages(\"ggplot2\").",
         call. = FALSE)
  }
}

# The plotting data of a fit's traces: one row per drawn point, in groups of
# `blocks` stretches per chain whose order turns the chains at every block
# (so that no chain covers the others all along; see draw_traces()).
trace_data <- function(fit, pars, trace_points, blocks = 20) {
  K <- length(fit$chains)
  rows <- list()
  for (k in seq_len(K)) {
    ch <- fit$chains[[k]]
    keep <- trace_rows(nrow(ch$draws), trace_points)
    n <- length(keep)
    for (b in seq_len(blocks)) {
      at <- keep[stretch(n, b, blocks)]
      for (p in pars) {
        rows[[length(rows) + 1]] <- data.frame(parameter = p, chain = k, block = b,
                                               iteration = ch$iterations[at],
                                               value = unname(ch$draws[at, p]))
      }
    }
  }
  out <- do.call(rbind, rows)
  turn <- vapply(seq_len(nrow(out)), function(i) {
    match(out$chain[i], chain_turns(K, out$block[i]))
  }, integer(1))
  out$group <- factor(out$block * K + turn)
  out$chain <- factor(out$chain, levels = seq_len(K))
  out$parameter <- factor(out$parameter, levels = pars)
  out
}

# The plotting data of a fit's densities: per parameter and chain, the
# bounded density of its draws (a chain whose parameter did not move has none).
density_data <- function(fit, pars) {
  rows <- list()
  for (p in pars) {
    sup <- support_of(fit, p)
    for (k in seq_along(fit$chains)) {
      v <- fit$chains[[k]]$draws[, p]
      if (length(unique(v)) < 2) next
      d <- bounded_density(v, sup)
      rows[[length(rows) + 1]] <- data.frame(parameter = p, chain = k, x = d$x, y = d$y)
    }
  }
  if (!length(rows)) stop_argument("No parameter of `pars` moved: no density to draw.", call. = FALSE)
  out <- do.call(rbind, rows)
  out$chain <- factor(out$chain, levels = seq_along(fit$chains))
  out$parameter <- factor(out$parameter, levels = pars)
  out
}

#' ggplot2 figures of fits, checks and summaries
#'
#' `autoplot()` methods for the objects of the package: the figures of their
#' `plot()` methods as ggplot objects, to restyle, facet or save with
#' [ggplot2::ggsave()]. They need the package ggplot2 (attach it, or call
#' `ggplot2::autoplot()`). The figures of [attack_rate_by_size()],
#' [epidemic_curve()] and [transmission_tree()] are described there.
#'
#' * A fit: the traces (`type = "trace"`) or the densities
#'   (`type = "density"`) of the parameters, one panel per parameter, one
#'   colour per chain; the chains are drawn in turns, and densities stop at
#'   the bounds of the prior's support, as in [plot.domisim_fit()].
#' * A predictive check: the observed and predicted proportions of households
#'   by secondary cases, one panel per size (`part = "sizes"`), the timing of
#'   the secondary cases (`"timing"`) or the calendar (`"calendar"`).
#' * A community curve, a serial interval, attack rates, sources, a planned
#'   study, a calibration: as their `plot()`.
#'
#' @param object The object to draw.
#' @param pars Names of the parameters to show (default: the estimated ones).
#' @param type `"trace"` or `"density"`.
#' @param trace_points Largest number of draws per chain drawn in a trace.
#' @param part Which part of a predictive check: `"sizes"`, `"timing"` or
#'   `"calendar"`.
#' @param ... Not used.
#' @return A ggplot object.
#' @name autoplot.domisim_fit
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, chains = 2, serial = c(shape = 2, scale = 4),
#'                       seed = 1, quiet = TRUE)
#' if (requireNamespace("ggplot2", quietly = TRUE)) {
#'   ggplot2::autoplot(fit)
#'   ggplot2::autoplot(fit, type = "density", pars = c("community", "household"))
#'   ggplot2::autoplot(attack_rates(fit))
#' }
NULL

#' @rdname autoplot.domisim_fit
#' @exportS3Method ggplot2::autoplot
autoplot.domisim_fit <- function(object, pars = NULL, type = c("trace", "density"),
                                 trace_points = 1000, ...) {
  need_ggplot2()
  fit <- check_domisim_fit(object, "object")
  pars <- select_pars(fit, pars)
  if (!length(pars)) stop_argument("No parameter was estimated: nothing to plot.", call. = FALSE)
  type <- match_choice(type, "type", c("trace", "density"))
  trace_points <- check_whole(trace_points, "trace_points", min = 2)
  if (type == "trace") {
    d <- trace_data(fit, pars, trace_points)
    g <- ggplot2::ggplot(d, ggplot2::aes(.data$iteration, .data$value, colour = .data$chain,
                                         group = .data$group)) +
      ggplot2::geom_line(linewidth = 0.3) +
      ggplot2::labs(x = "iteration", y = NULL)
  } else {
    d <- density_data(fit, pars)
    g <- ggplot2::ggplot(d, ggplot2::aes(.data$x, .data$y, colour = .data$chain)) +
      ggplot2::geom_line() +
      ggplot2::labs(x = NULL, y = "density")
  }
  g + ggplot2::facet_wrap(ggplot2::vars(.data$parameter), scales = "free") +
    ggplot2::scale_colour_manual(values = unname(chain_colours(length(fit$chains)))) +
    ggplot2::theme(legend.position = "top")
}

#' @rdname autoplot.domisim_fit
#' @exportS3Method ggplot2::autoplot
autoplot.domisim_ppc <- function(object, part = c("sizes", "timing", "calendar"), ...) {
  need_ggplot2()
  part <- match_choice(part, "part", c("sizes", "timing", "calendar"))
  tab <- switch(part, sizes = object$table, timing = object$timing, calendar = object$calendar)
  if (is.null(tab) || nrow(tab) == 0) {
    stop_argument("`object` has no ", part, " part to draw.", call. = FALSE)
  }
  d <- data.frame(observed = tab$observed, mean = tab$mean, lower = tab$`2.5%`,
                  upper = tab$`97.5%`)
  if (part == "sizes") {
    d$x <- tab$secondary
    d$panel <- factor(sprintf("size %d", tab$size), levels = unique(sprintf("size %d", tab$size)))
    labs <- ggplot2::labs(x = "secondary cases", y = "proportion of households")
  } else {
    d$x <- factor(if (part == "timing") tab$days else tab$period,
                  levels = unique(if (part == "timing") tab$days else tab$period))
    labs <- ggplot2::labs(x = if (part == "timing") "days from the index case" else
      "calendar period", y = if (part == "timing") "proportion of secondary cases" else
        "infected contacts")
  }
  g <- ggplot2::ggplot(d, ggplot2::aes(.data$x)) +
    ggplot2::geom_errorbar(ggplot2::aes(ymin = .data$lower, ymax = .data$upper,
                                        colour = "predicted (95%)"), width = 0.25) +
    ggplot2::geom_point(ggplot2::aes(y = .data$mean, colour = "predicted (95%)"), shape = 1) +
    ggplot2::geom_point(ggplot2::aes(y = .data$observed, colour = "observed"), na.rm = TRUE) +
    ggplot2::scale_colour_manual(NULL, values = c(observed = "firebrick",
                                                  "predicted (95%)" = "black")) +
    labs + ggplot2::theme(legend.position = "top")
  if (part != "sizes") return(g)
  g + ggplot2::facet_wrap(ggplot2::vars(.data$panel), scales = "free") +
    ggplot2::scale_x_continuous(breaks = whole_breaks)
}

#' @rdname autoplot.domisim_fit
#' @exportS3Method ggplot2::autoplot
autoplot.domisim_curve <- function(object, ...) {
  need_ggplot2()
  d <- as.data.frame(unclass(object), stringsAsFactors = FALSE, optional = TRUE)
  dated <- !is.null(d$date)
  from <- if (dated) as.numeric(d$date) else d$start
  to <- from + (d$end - d$start) + 1
  step <- data.frame(x = as.vector(rbind(from, to)), mean = rep(d$mean, each = 2))
  box <- data.frame(xmin = from, xmax = to, lower = d$lower, upper = d$upper)
  if (dated) {
    step$x <- as.Date(step$x, origin = "1970-01-01")
    box$xmin <- as.Date(box$xmin, origin = "1970-01-01")
    box$xmax <- as.Date(box$xmax, origin = "1970-01-01")
  }
  ggplot2::ggplot() +
    ggplot2::geom_rect(ggplot2::aes(xmin = .data$xmin, xmax = .data$xmax, ymin = .data$lower,
                                    ymax = .data$upper), data = box, fill = "steelblue",
                       alpha = 0.3) +
    ggplot2::geom_path(ggplot2::aes(.data$x, .data$mean), data = step, colour = "steelblue4",
                       linewidth = 0.8) +
    ggplot2::expand_limits(y = 0) +
    ggplot2::labs(x = if (dated) "date" else "day", y = "daily community hazard")
}

#' @rdname autoplot.domisim_fit
#' @exportS3Method ggplot2::autoplot
autoplot.domisim_serial_interval <- function(object, ...) {
  need_ggplot2()
  d <- data.frame(day = object$day, mean = object$mean, lower = object$lower,
                  upper = object$upper, infectiousness = object$infectiousness)
  s <- attr(object, "summary")
  ggplot2::ggplot(d, ggplot2::aes(.data$day)) +
    ggplot2::geom_col(ggplot2::aes(y = .data$mean,
                                   fill = "observed (posterior mean, 95% interval)"), width = 0.6) +
    ggplot2::geom_errorbar(ggplot2::aes(ymin = .data$lower, ymax = .data$upper), width = 0.2) +
    ggplot2::geom_line(ggplot2::aes(y = .data$infectiousness, colour = "model's infectiousness")) +
    ggplot2::geom_point(ggplot2::aes(y = .data$infectiousness, colour = "model's infectiousness")) +
    ggplot2::scale_fill_manual(NULL, values = "grey60") +
    ggplot2::scale_colour_manual(NULL, values = "red") +
    ggplot2::labs(x = "days from infector's infection to infectee's",
                  y = "share of household infections",
                  title = sprintf("Observed serial interval (mean %.1f days)", s[["mean"]])) +
    ggplot2::theme(legend.position = "top")
}

#' @rdname autoplot.domisim_fit
#' @exportS3Method ggplot2::autoplot
autoplot.domisim_study <- function(object, ...) {
  need_ggplot2()
  tab <- object$table
  tab <- tab[!is.na(tab$power), , drop = FALSE]
  if (nrow(tab) == 0) {
    stop_argument("No power to draw: give `null` values to plan_study() or summary().", call. = FALSE)
  }
  d <- data.frame(households = tab$households, power = tab$power, parameter = tab$parameter,
                  lower = pmax(0, tab$power - 1.96 * tab$power_se),
                  upper = pmin(1, tab$power + 1.96 * tab$power_se))
  ggplot2::ggplot(d, ggplot2::aes(.data$households, .data$power, colour = .data$parameter)) +
    ggplot2::geom_hline(yintercept = 0.8, linetype = 3, colour = "grey50") +
    ggplot2::geom_errorbar(ggplot2::aes(ymin = .data$lower, ymax = .data$upper), width = 0) +
    ggplot2::geom_line() + ggplot2::geom_point() +
    ggplot2::coord_cartesian(ylim = c(0, 1)) +
    ggplot2::labs(x = "Number of households", y = "Power", colour = NULL) +
    ggplot2::theme(legend.position = "top")
}

#' @rdname autoplot.domisim_fit
#' @exportS3Method ggplot2::autoplot
autoplot.domisim_calibration <- function(object, ...) {
  need_ggplot2()
  s <- object$settings
  n <- nrow(object$ranks)
  if (is.null(n) || n == 0) stop_argument("No fitted replicates to draw.", call. = FALSE)
  pars <- object$table$parameter
  d <- do.call(rbind, lapply(pars, function(p) {
    data.frame(parameter = p, bin = seq_len(s$bins),
               count = rank_counts(object$ranks[[p]], s$draws, s$bins))
  }))
  d$parameter <- factor(d$parameter, levels = pars)
  share <- mean(rank_bin_share(s$draws, s$bins))
  band <- stats::qbinom(c(0.005, 0.995), n, share)
  ggplot2::ggplot(d, ggplot2::aes(.data$bin, .data$count)) +
    ggplot2::geom_col(fill = "grey80") +
    ggplot2::geom_hline(yintercept = band, linetype = 2, colour = "red") +
    ggplot2::geom_hline(yintercept = n * share, colour = "grey40") +
    ggplot2::facet_wrap(ggplot2::vars(.data$parameter)) +
    ggplot2::labs(x = "Rank bin", y = "Replicates")
}

#' @rdname autoplot.domisim_fit
#' @exportS3Method ggplot2::autoplot
autoplot.domisim_attack_rates <- function(object, ...) {
  need_ggplot2()
  d <- as.data.frame(unclass(object), stringsAsFactors = FALSE, optional = TRUE)
  hh <- d[d$quantity == "household", , drop = FALSE]
  if (nrow(hh) == 0) stop_argument("`object` has no household attack rate to draw.", call. = FALSE)
  pts <- data.frame(size = hh$size, mean = hh$mean, lower = hh$`2.5%`, upper = hh$`97.5%`)
  cm <- d[d$quantity == "community", , drop = FALSE]
  g <- ggplot2::ggplot(pts, ggplot2::aes(.data$size, .data$mean))
  if (nrow(cm)) {
    g <- g + ggplot2::annotate("rect", xmin = -Inf, xmax = Inf, ymin = cm$`2.5%`,
                               ymax = cm$`97.5%`, fill = "steelblue", alpha = 0.2) +
      ggplot2::geom_hline(yintercept = cm$mean, linetype = 2, colour = "steelblue")
  }
  g + ggplot2::geom_pointrange(ggplot2::aes(ymin = .data$lower, ymax = .data$upper)) +
    ggplot2::scale_x_continuous(breaks = pts$size) + ggplot2::expand_limits(y = 0) +
    ggplot2::labs(x = "household size", y = "attack rate",
                  title = sprintf("Secondary attack rate over %s days", format(hh$follow_up[1])),
                  subtitle = if (nrow(cm)) "dashed: community risk over the same follow-up")
}

#' @rdname autoplot.domisim_fit
#' @exportS3Method ggplot2::autoplot
autoplot.domisim_sources <- function(object, ...) {
  need_ggplot2()
  d <- as.data.frame(object)
  cols <- c(household = "firebrick", community = "steelblue")
  if (is.null(d$share_household)) {
    p <- data.frame(p = household_probability(d))
    share <- mean(p$p)
    g <- ggplot2::ggplot(p, ggplot2::aes(.data$p)) +
      ggplot2::geom_histogram(breaks = seq(0, 1, by = 0.05), fill = cols[[1]], colour = "white") +
      ggplot2::labs(x = "probability of a household source", y = "infected contacts")
  } else {
    share <- sum(d$from_household) / sum(d$infected_contacts)
    long <- data.frame(size = factor(rep(d$size, 2)),
                       source = factor(rep(names(cols), each = nrow(d)), levels = names(cols)),
                       expected = c(d$from_household, d$from_community))
    g <- ggplot2::ggplot(long, ggplot2::aes(.data$size, .data$expected, fill = .data$source)) +
      ggplot2::geom_col() + ggplot2::scale_fill_manual(NULL, values = cols) +
      ggplot2::labs(x = "household size", y = "expected secondary cases") +
      ggplot2::theme(legend.position = "top")
  }
  g + ggplot2::labs(title = sprintf("Secondary cases infected in the household: %s",
                                    format_share(share)))
}
