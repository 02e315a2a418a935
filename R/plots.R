# plot() of a fit (traces and densities), of a community curve and of a
# planned study, and the graphics helpers every base plot method of the
# package shares: the panels (kept in the user's own
# layout, restored afterwards), the arguments of `...`, and the legend in the
# top margin.

# Kernel density of draws `v` drawn within the support `sup`: where the
# kernel would spill over a bound, the draws are reflected at it (so the
# density is not pulled down next to the bound) and the curve stops there.
bounded_density <- function(v, sup) {
  d <- stats::density(v)
  bw <- d$bw
  from <- max(sup[1], min(v) - 3 * bw)
  to <- min(sup[2], max(v) + 3 * bw)
  aug <- v
  if (min(v) - 3 * bw < sup[1]) aug <- c(aug, 2 * sup[1] - v)
  if (max(v) + 3 * bw > sup[2]) aug <- c(aug, 2 * sup[2] - v)
  if (length(aug) == length(v)) return(stats::density(v, bw = bw, from = from, to = to))
  out <- stats::density(aug, bw = bw, from = from, to = to)
  out$y <- out$y * length(aug) / length(v)
  out
}

# Sets up the device for a figure of `n` panels laid out `mfrow` and returns
# what to restore afterwards (pass it to restore_panels() from on.exit()).
# When the user has already divided the device (par(mfrow), par(mfcol) or
# layout()), the panels go into the user's next cells and the layout is left
# as it is; otherwise the device is divided by `mfrow` and put back to one
# panel on exit. The top margin keeps a line for the title and one for the
# legend over the panel (see margin_legend()).
setup_panels <- function(mfrow, mar = c(4, 4, 3.4, 1)) {
  own <- prod(graphics::par("mfrow")) == 1 && prod(mfrow) > 1
  old <- if (own) graphics::par(mfrow = mfrow, mar = mar) else graphics::par(mar = mar)
  list(par = old, own = own)
}
restore_panels <- function(saved) graphics::par(saved$par)

# A legend over the current panel, in its top margin: each label written in
# its own colour on margin line `line`, spread evenly over the panel's width.
# Written by mtext(), it keeps its place in lines of text when the figure is
# redrawn at another size (knitr, a resized window).
margin_legend <- function(labels, col, line = 0.2, cex = 0.8) {
  usr <- graphics::par("usr")
  n <- length(labels)
  at <- usr[1] + diff(usr[1:2]) * (seq_len(n) - 0.5) / n
  col <- rep_len(col, n)
  for (k in seq_len(n)) {
    graphics::mtext(labels[k], side = 3, line = line, at = at[k], col = col[k], cex = cex,
                    font = 2)
  }
}

# A panel's title, on the margin line above the legend's.
panel_title <- function(main, line = 1.9) graphics::title(main = main, line = line)

# The arguments of a plot method's `...` split into those the method uses
# itself (`own`: colours, line widths and types, titles) and the rest, passed
# to the plot() that opens each panel (e.g. `cex.main`, `las`).
split_dots <- function(dots, own = c("col", "lwd", "lty", "main")) {
  list(own = dots[intersect(names(dots), own)], rest = dots[setdiff(names(dots), own)])
}

# Opens a panel: plot() of `x`, `y` with type "n" and the user's further
# arguments `rest` (they win over the method's own `args`).
open_panel <- function(x, y, args, rest) {
  args <- utils::modifyList(args, rest)
  do.call(graphics::plot, c(list(x, y, type = "n"), args))
}

# Colours of `n` chains: the user's `col` (recycled) or the Okabe-Ito palette.
chain_colours <- function(n, col = NULL) {
  if (!is.null(col)) return(rep_len(col, n))
  cols <- grDevices::palette.colors(min(n + 1, 9), "Okabe-Ito")[-1]
  rep_len(c(cols, "black"), n)
}

# The draws of a chain of `n` kept draws shown in its trace: all of them, or
# `max_points` spread evenly from the first to the last.
trace_rows <- function(n, max_points) {
  if (n <= max_points) return(seq_len(n))
  unique(round(seq(1, n, length.out = max_points)))
}

# The positions of stretch `b` of `blocks` stretches of `n` points, each
# starting at the last point of the one before.
stretch <- function(n, b, blocks) {
  unique(seq(floor((b - 1) * (n - 1) / blocks) + 1, floor(b * (n - 1) / blocks) + 1))
}

# The order in which `K` chains are drawn in stretch `b`: turned by one at
# every stretch.
chain_turns <- function(K, b) (seq_len(K) + b - 2) %% K + 1

# Traces of several chains: each chain drawn whole, then drawn again in
# `blocks` pieces, block after block, with the order of the chains turned by
# one at every block, so that no chain covers the others all along.
draw_traces <- function(its, vals, cols, lwd, lty, blocks = 20) {
  K <- length(vals)
  for (k in seq_len(K)) graphics::lines(its[[k]], vals[[k]], col = cols[k], lwd = lwd, lty = lty)
  if (K < 2) return(invisible())
  for (b in seq_len(blocks)) {
    for (k in chain_turns(K, b)) {
      rows <- stretch(length(vals[[k]]), b, blocks)
      if (length(rows) < 2) next
      m <- length(rows)
      graphics::segments(its[[k]][rows[-m]], vals[[k]][rows[-m]], its[[k]][rows[-1]],
                         vals[[k]][rows[-1]], col = cols[k], lwd = lwd, lty = lty)
    }
  }
}

#' Trace and density plots of a fitted model
#'
#' For each parameter, the trace of the kept draws of every chain (one colour
#' per chain, named over the trace) and the posterior density estimate of
#' each chain, with base graphics, `per_page` parameters per page. The chains
#' are drawn in turns, block after block, so that the last chain does not
#' cover the others. A chain of more than `trace_points` kept draws is
#' thinned for its trace to `trace_points` draws evenly spread over it (the
#' first and last included), so that long chains do not hide one another; the
#' densities use every kept draw. Densities stop at the bounds of the
#' parameter's prior support (rates are positive, `size_exponent` lies in its
#' prior's interval), with the draws reflected at a bound they come close to.
#'
#' The device's settings are put back on exit. When the device is already
#' divided (`par(mfrow = )` or [graphics::layout()]), the panels fill its
#' next cells and the layout is kept; otherwise it is divided into
#' `per_page` rows of two panels. Several pages go to several files with a
#' file name such as `png("fit-%d.png")`, or onto one page with
#' `per_page = length(pars)`. [autoplot.domisim_fit()] draws the same with
#' ggplot2.
#'
#' @param x A `domisim_fit` object from [fit_households()].
#' @param pars Names of the parameters to show (default: the estimated ones).
#' @param ask Whether to wait before each new page (default: when the device
#'   is interactive and there is more than one page).
#' @param trace_points Largest number of draws per chain drawn in a trace
#'   (default 1000).
#' @param per_page Number of parameters (rows of a trace and a density) per
#'   page (default: 4, or fewer parameters).
#' @param ... `col` (the chains' colours), `lwd`, `lty` (their lines) and
#'   `main` (titles, one per parameter, recycled), and further graphical
#'   parameters for each panel's [graphics::plot()], e.g. `cex.main`.
#' @return `x`, invisibly.
#' @export
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, chains = 2, serial = c(shape = 2, scale = 4), seed = 1,
#'                       quiet = TRUE)
#' plot(fit, pars = c("community", "household"))
#' plot(fit, pars = "household", col = "darkred", lwd = 2, main = "Household rate")
plot.domisim_fit <- function(x, pars = NULL, ask = NULL, trace_points = 1000, per_page = NULL,
                             ...) {
  fit <- check_domisim_fit(x, "x")
  pars <- select_pars(fit, pars)
  trace_points <- check_whole(trace_points, "trace_points", min = 2)
  if (!length(pars)) {
    message("No parameter was estimated: nothing to plot.")
    return(invisible(x))
  }
  per_page <- if (is.null(per_page)) min(length(pars), 4) else
    check_whole(per_page, "per_page", min = 1)
  if (is.null(ask)) ask <- length(pars) > per_page && grDevices::dev.interactive()
  ask <- check_flag(ask, "ask")
  dots <- split_dots(list(...))
  saved <- setup_panels(c(min(per_page, length(pars)), 2))
  on.exit(restore_panels(saved), add = TRUE)
  if (ask) {
    old_ask <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old_ask), add = TRUE)
  }
  cols <- chain_colours(length(fit$chains), dots$own$col)
  main <- if (is.null(dots$own$main)) NULL else rep_len(dots$own$main, length(pars))
  for (i in seq_along(pars)) {
    fit_panels(fit, pars[i], cols, main[i], dots, trace_points)
  }
  invisible(x)
}

# The trace and the density of parameter `p` of a fit.
fit_panels <- function(fit, p, cols, main, dots, trace_points) {
  lwd <- if (is.null(dots$own$lwd)) 1 else dots$own$lwd
  lty <- if (is.null(dots$own$lty)) 1 else dots$own$lty
  vals <- lapply(fit$chains, function(ch) ch$draws[, p])
  its <- lapply(fit$chains, function(ch) ch$iterations)
  open_panel(range(unlist(its)), range(unlist(vals)),
             list(xlab = "iteration", ylab = p), dots$rest)
  panel_title(if (is.null(main)) paste("Trace of", p) else main)
  shown <- lapply(vals, function(v) trace_rows(length(v), trace_points))
  draw_traces(Map(`[`, its, shown), Map(`[`, vals, shown), cols, lwd, lty)
  if (length(fit$chains) > 1) margin_legend(paste("chain", seq_along(fit$chains)), cols)
  sup <- support_of(fit, p)
  dens <- lapply(vals, function(v) {
    if (length(unique(v)) > 1) bounded_density(v, sup) else NULL
  })
  ok <- !vapply(dens, is.null, logical(1))
  if (!any(ok)) {
    graphics::plot.new()
    panel_title(paste(p, "did not move"))
    return(invisible())
  }
  xr <- range(unlist(lapply(dens[ok], `[[`, "x")))
  yr <- c(0, max(unlist(lapply(dens[ok], `[[`, "y"))))
  open_panel(xr, yr, list(xlab = p, ylab = "density"), dots$rest)
  panel_title(if (is.null(main)) paste("Density of", p) else main)
  for (k in which(ok)) graphics::lines(dens[[k]], col = cols[k], lwd = lwd, lty = lty)
}

# ---- a community curve and a planned study -----------------------------------

#' @rdname community_curve
#' @param x A `domisim_curve` data frame.
#' @param y Not used.
#' @param ... For `plot()`: `col` (colour of the mean; the interval is drawn
#'   in it, lighter), `lwd`, `lty`, `main`, and further graphical parameters
#'   for [graphics::plot()] (e.g. `ylim`, `xlab`).
#' @export
plot.domisim_curve <- function(x, y, ...) {
  d <- as.data.frame(unclass(x), stringsAsFactors = FALSE, optional = TRUE)
  dots <- split_dots(list(...))
  col <- if (is.null(dots$own$col)) "steelblue4" else dots$own$col[1]
  dated <- !is.null(d$date)
  from <- if (dated) as.numeric(d$date) else d$start
  to <- from + (d$end - d$start) + 1
  xs <- as.vector(rbind(from, to))
  step <- function(v) rep(v, each = 2)
  open_panel(if (dated) structure(xs, class = "Date") else xs, step(d$upper),
             list(ylim = c(0, max(d$upper, na.rm = TRUE)), xlab = if (dated) "date" else "day",
                  ylab = "daily community hazard", main = dots$own$main), dots$rest)
  few <- which(d$few_at_risk %in% TRUE)
  if (length(few) > 0) {
    # Periods with few contacts at risk: their hazard rests on the prior.
    graphics::rect(from[few], 0, to[few], max(d$upper, na.rm = TRUE), col = "grey92",
                   border = NA)
    graphics::mtext("shaded: few contacts at risk", side = 3, line = 0.1, adj = 1,
                    cex = 0.75, col = "grey40")
  }
  graphics::polygon(c(xs, rev(xs)), c(step(d$lower), rev(step(d$upper))),
                    col = grDevices::adjustcolor(col, 0.3), border = NA)
  graphics::lines(xs, step(d$mean), col = col,
                  lwd = if (is.null(dots$own$lwd)) 2 else dots$own$lwd,
                  lty = if (is.null(dots$own$lty)) 1 else dots$own$lty)
  invisible(x)
}

#' @rdname summary.domisim_study
#' @export
plot.domisim_study <- function(x, parameters = NULL, ...) {
  tab <- x$table
  if (is.null(parameters)) parameters <- unique(tab$parameter[!is.na(tab$power)])
  tab <- tab[tab$parameter %in% parameters & !is.na(tab$power), , drop = FALSE]
  if (nrow(tab) == 0) {
    stop("No power to draw: give `null` values to plan_study() or summary().", call. = FALSE)
  }
  tab <- tab[order(tab$parameter, tab$households), ]
  pars <- unique(tab$parameter)
  dots <- split_dots(list(...))
  cols <- rep_len(if (is.null(dots$own$col)) seq_along(pars) else dots$own$col, length(pars))
  lwd <- if (is.null(dots$own$lwd)) 1 else dots$own$lwd
  saved <- setup_panels(c(1, 1))
  on.exit(restore_panels(saved), add = TRUE)
  open_panel(range(tab$households), c(0, 1), list(xlab = "Number of households", ylab = "Power"),
             dots$rest)
  panel_title(dots$own$main)
  graphics::abline(h = c(0.8), lty = 3, col = "grey50")
  for (k in seq_along(pars)) {
    t <- tab[tab$parameter == pars[k], ]
    graphics::lines(t$households, t$power, type = "b", pch = 19, col = cols[k], lwd = lwd)
    # Monte Carlo intervals (none where every replicate agreed).
    t <- t[t$power_se > 0, ]
    if (nrow(t)) {
      graphics::arrows(t$households, pmax(0, t$power - 1.96 * t$power_se), t$households,
                       pmin(1, t$power + 1.96 * t$power_se), angle = 90, code = 3,
                       length = 0.03, col = cols[k])
    }
  }
  margin_legend(pars, cols)
  invisible(x)
}

# ---- attack rates and sources of infection -----------------------------------

#' Plot attack rates or sources of infection
#'
#' `plot()` of [attack_rates()]: the posterior mean and 95% interval of the
#' secondary attack rate at each household size, with the community risk over
#' the same follow-up as a dashed line in a band. `plot()` of [sources()]: by
#' household, the expected numbers of secondary cases infected inside the
#' household and from the community, stacked, per household size; by
#' contact, the histogram of each infected contact's posterior probability of
#' a household source. The study's share of secondary cases acquired in the
#' household is in the title of both. [autoplot.domisim_attack_rates()] and
#' [autoplot.domisim_sources()] draw them with ggplot2.
#'
#' @param x A data frame from [attack_rates()] or [sources()].
#' @param ... `col` (colours: of the household rates and of the community
#'   risk; of the household and community sources), `lwd`, `main`, and
#'   further graphical parameters for [graphics::plot()] or
#'   [graphics::barplot()].
#' @return `x`, invisibly.
#' @name plot-attack-rates-sources
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, chains = 2, serial = c(shape = 2, scale = 4), seed = 1,
#'                       quiet = TRUE)
#' plot(attack_rates(fit, sizes = 2:6))
#' plot(sources(fit, by = "household"))
#' plot(sources(fit), col = "darkorange")
NULL

#' @rdname plot-attack-rates-sources
#' @export
plot.domisim_attack_rates <- function(x, ...) {
  d <- as.data.frame(unclass(x), stringsAsFactors = FALSE, optional = TRUE)
  dots <- split_dots(list(...))
  col <- rep_len(if (is.null(dots$own$col)) c("black", "steelblue") else dots$own$col, 2)
  lwd <- if (is.null(dots$own$lwd)) 1 else dots$own$lwd
  hh <- d[d$quantity == "household", , drop = FALSE]
  cm <- d[d$quantity == "community", , drop = FALSE]
  if (nrow(hh) == 0) stop("`x` has no household attack rate to draw.", call. = FALSE)
  saved <- setup_panels(c(1, 1))
  on.exit(restore_panels(saved), add = TRUE)
  top <- max(c(hh$`97.5%`, cm$`97.5%`), na.rm = TRUE)
  open_panel(range(hh$size) + c(-0.5, 0.5), c(0, top),
             list(xlab = "household size", ylab = "attack rate", xaxt = "n"), dots$rest)
  graphics::axis(1, at = hh$size)
  panel_title(if (is.null(dots$own$main)) {
    sprintf("Secondary attack rate over %s days", format(hh$follow_up[1]))
  } else dots$own$main)
  if (nrow(cm)) {
    graphics::rect(graphics::par("usr")[1], cm$`2.5%`, graphics::par("usr")[2], cm$`97.5%`,
                   col = grDevices::adjustcolor(col[2], 0.2), border = NA)
    graphics::abline(h = cm$mean, lty = 2, col = col[2], lwd = lwd)
  }
  graphics::segments(hh$size, hh$`2.5%`, hh$size, hh$`97.5%`, col = col[1], lwd = lwd)
  graphics::points(hh$size, hh$mean, pch = 19, col = col[1])
  margin_legend(c("household (mean, 95% interval)", if (nrow(cm)) "community"),
                col[seq_len(1 + (nrow(cm) > 0))])
  invisible(x)
}

#' @rdname plot-attack-rates-sources
#' @export
plot.domisim_sources <- function(x, ...) {
  d <- as.data.frame(x)
  dots <- split_dots(list(...), c("col", "main"))
  col <- rep_len(if (is.null(dots$own$col)) c("firebrick", "steelblue") else dots$own$col, 2)
  saved <- setup_panels(c(1, 1))
  on.exit(restore_panels(saved), add = TRUE)
  if (!is.null(d$share_household)) {
    n <- tapply(d$infected_contacts, d$size, sum)
    counts <- rbind(household = tapply(d$from_household, d$size, sum),
                    community = tapply(d$from_community, d$size, sum))
    share <- sum(d$from_household) / sum(d$infected_contacts)
    args <- list(counts, col = col, xlab = "household size",
                 ylab = "expected secondary cases", border = NA)
    do.call(graphics::barplot, utils::modifyList(args, dots$rest))
    margin_legend(c("from the household", "from the community"), col)
  } else {
    p <- household_probability(d)
    share <- mean(p)
    args <- list(p, breaks = seq(0, 1, by = 0.05), col = col[1], border = "white",
                 xlab = "probability of a household source", ylab = "infected contacts",
                 main = NULL)
    do.call(graphics::hist, utils::modifyList(args, dots$rest))
  }
  panel_title(if (is.null(dots$own$main)) {
    sprintf("Secondary cases infected in the household: %s", format_share(share))
  } else dots$own$main)
  invisible(x)
}

# Each infected contact's posterior probability of a household source, from
# sources() by contact (in the order of the contacts' first rows).
household_probability <- function(d) {
  key <- paste(d$household, d$member, sep = "\r")
  contacts <- unique(key)
  community <- d$probability[d$source == "community"][match(contacts, key[d$source == "community"])]
  1 - community
}

# ---- transmission trees ------------------------------------------------------

#' @rdname transmission_tree
#' @param x A data frame from `transmission_tree()`.
#' @return `plot()`: `x`, invisibly, after drawing the trees with base
#'   graphics, one panel per household (`...`: `main`, one title per
#'   household, and further graphical parameters for [graphics::plot()]).
#' @export
plot.domisim_tree <- function(x, max_households = 12, min_probability = 0.01, ...) {
  max_households <- check_whole(max_households, "max_households", min = 1)
  d <- as.data.frame(unclass(x), stringsAsFactors = FALSE, optional = TRUE)
  if (nrow(d) == 0) stop("`x` has no infected contact to draw.", call. = FALSE)
  ids <- utils::head(unique(d$household), max_households)
  dots <- split_dots(list(...), "main")
  main <- if (is.null(dots$own$main)) paste("household", ids) else
    rep_len(dots$own$main, length(ids))
  saved <- setup_panels(grDevices::n2mfrow(length(ids)), mar = c(3, 3, 2.4, 1))
  on.exit(restore_panels(saved), add = TRUE)
  ramp <- grDevices::colorRamp(c("steelblue", "firebrick"))
  for (i in seq_along(ids)) {
    h <- d[d$household == ids[i], , drop = FALSE]
    edges <- h[h$source == "household" & h$probability >= min_probability, , drop = FALSE]
    contacts <- h[h$source == "community", , drop = FALSE]
    days <- c(h$from_day, h$to_day)
    members <- range(c(1, h$to)) + c(-0.3, 0.3)
    open_panel(range(days, na.rm = TRUE) + c(-0.5, 0.5), members,
               list(ylim = rev(members), xlab = "", ylab = "", yaxt = "n", mgp = c(2, 0.7, 0)),
               dots$rest)
    graphics::axis(2, at = seq_len(max(h$to)), las = 1)
    panel_title(main[i], line = 0.8)
    # (no call without edges: arrows() with no colour at all stops R with a
    # floating-point exception)
    if (nrow(edges)) {
      shade <- grDevices::gray(rep(0.1, nrow(edges)), 0.2 + 0.8 * edges$probability)
      graphics::arrows(edges$from_day, edges$from, edges$to_day, edges$to, length = 0.06,
                       lwd = 0.5 + 2 * edges$probability, col = shade)
    }
    graphics::points(h$from_day[h$from %in% 1][1], 1, pch = 19, cex = 1.4, col = "grey45")
    fill <- grDevices::rgb(ramp(1 - contacts$probability), maxColorValue = 255)
    graphics::points(contacts$to_day, contacts$to, pch = 19, cex = 1.4, col = fill)
  }
  invisible(x)
}
