# plot() of a fit (traces and densities), and the shared legend above the
# panels that plot() of a predictive check uses too.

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

# Reserves a line of the outer margin at the top of the device for a legend
# shared by every panel; returns the old settings.
legend_margin <- function(mfrow, mar) {
  graphics::par(mfrow = mfrow, mar = mar, oma = c(0, 0, 1.6, 0))
}

# Draws a horizontal legend at the top of the device, in the outer margin
# that legend_margin() reserved, over no panel; call it after a panel is drawn.
outer_legend <- function(...) {
  graphics::legend(graphics::grconvertX(0.5, "ndc", "user"),
                   graphics::grconvertY(1, "ndc", "user"), xjust = 0.5, yjust = 1,
                   horiz = TRUE, bty = "n", cex = 0.85, xpd = NA, ...)
}

# The draws of a chain of `n` kept draws shown in its trace: all of them, or
# `max_points` spread evenly from the first to the last.
trace_rows <- function(n, max_points) {
  if (n <= max_points) return(seq_len(n))
  unique(round(seq(1, n, length.out = max_points)))
}

#' Trace and density plots of a fitted model
#'
#' For each parameter, the trace of the kept draws of every chain (one colour
#' per chain, named in a legend above the panels) and the posterior density
#' estimate of each chain, with base graphics, up to four parameters per
#' page. A chain of more than `trace_points` kept draws is thinned for its
#' trace to `trace_points` draws evenly spread over it (the first and last
#' included), so that long chains do not hide one another; the densities use
#' every kept draw. Densities stop at the bounds of the parameter's prior support
#' (rates are positive, `size_exponent` lies in its prior's interval), with
#' the draws reflected at a bound they come close to.
#'
#' @param x A `domisim_fit` object from [fit_households()].
#' @param pars Names of the parameters to show (default: the estimated ones).
#' @param ask Whether to wait before each new page (default: when the device
#'   is interactive and there is more than one page).
#' @param trace_points Largest number of draws per chain drawn in a trace
#'   (default 1000).
#' @param ... Not used.
#' @return `x`, invisibly.
#' @export
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, n_iter = 200, serial = c(shape = 2, scale = 4), seed = 1,
#'                       quiet = TRUE)
#' plot(fit, pars = c("community", "household"))
plot.domisim_fit <- function(x, pars = NULL, ask = NULL, trace_points = 1000, ...) {
  fit <- check_domisim_fit(x, "x")
  pars <- select_pars(fit, pars)
  trace_points <- check_whole(trace_points, "trace_points", min = 2)
  if (!length(pars)) {
    message("No parameter was estimated: nothing to plot.")
    return(invisible(x))
  }
  per_page <- min(length(pars), 4)
  if (is.null(ask)) ask <- length(pars) > per_page && grDevices::dev.interactive()
  old <- legend_margin(c(per_page, 2), c(4, 4, 2, 1))
  on.exit(graphics::par(old), add = TRUE)
  if (ask) {
    old_ask <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old_ask), add = TRUE)
  }
  n_chains <- length(fit$chains)
  cols <- grDevices::palette.colors(min(n_chains + 1, 9), "Okabe-Ito")[-1]
  cols <- rep_len(c(cols, "black"), n_chains)
  for (i in seq_along(pars)) {
    p <- pars[i]
    vals <- lapply(fit$chains, function(ch) ch$draws[, p])
    its <- lapply(fit$chains, function(ch) ch$iterations)
    graphics::plot(range(unlist(its)), range(unlist(vals)), type = "n", xlab = "iteration",
                   ylab = p, main = paste("Trace of", p))
    for (k in seq_along(vals)) {
      show <- trace_rows(length(vals[[k]]), trace_points)
      graphics::lines(its[[k]][show], vals[[k]][show], col = cols[k])
    }
    sup <- support_of(fit, p)
    dens <- lapply(vals, function(v) {
      if (length(unique(v)) > 1) bounded_density(v, sup) else NULL
    })
    ok <- !vapply(dens, is.null, logical(1))
    if (any(ok)) {
      xr <- range(unlist(lapply(dens[ok], `[[`, "x")))
      yr <- c(0, max(unlist(lapply(dens[ok], `[[`, "y"))))
      graphics::plot(xr, yr, type = "n", xlab = p, ylab = "density",
                     main = paste("Density of", p))
      for (k in which(ok)) graphics::lines(dens[[k]], col = cols[k])
    } else {
      graphics::plot.new()
      graphics::title(main = paste(p, "did not move"))
    }
    if (i %% per_page == 0 || i == length(pars)) {
      outer_legend(legend = paste("chain", seq_len(n_chains)), col = cols, lwd = 2)
    }
  }
  invisible(x)
}
