# serial_interval(): the observed days from infector to infectee that a fit
# implies, to set against published serial intervals.

#' The serial interval a fit implies between household pairs
#'
#' The model's serial interval (`serial` of [fit_households()]) is the
#' infectiousness of an infected member over the days since its infection.
#' What studies report as a serial interval is the number of days from an
#' infector's infection to its infectee's among pairs actually observed,
#' which comes out shorter when household transmission is strong (contacts
#' are infected early in their infector's infectious period, and several
#' infectors compete). `serial_interval()` gives that observed distribution
#' for the fitted households.
#'
#' For each posterior draw (at most `draws` of them, spread evenly over the
#' pooled chains), every infected contact infected on day `t` is attributed
#' to each infected member of its household infected on an earlier day `s`
#' with the probability that this member was its source: the member's
#' household pressure at `t - s` days (rate, infectivity, random effect,
#' serial interval and size exponent of the draw) over the contact's total
#' hazard (that pressure summed over the household's infected members plus
#' the contact's community hazard on day `t`, with the fit's calendar and
#' exposure covariates), as [sources()] defines it: the shares come from the
#' same compiled code as those of [sources()]. The interval
#' distribution of the draw is the sum of these probabilities by `t - s`,
#' divided by their total (the expected number of infections passed on in
#' the households). Infection days not observed, random effects and missing
#' covariates are taken from the table each chain completed last.
#'
#' @param fit A `domisim_fit` object from [fit_households()].
#' @param draws Largest number of posterior draws used.
#' @return A data frame of class `domisim_serial_interval` with one row per
#'   day `d` of the serial interval: `day`, `mean` (posterior mean of the
#'   share of household infections passed on after `d` days), `lower` and
#'   `upper` (2.5% and 97.5% posterior quantiles) and `infectiousness` (the
#'   model's serial interval `w(d)`, normalised to sum 1; its posterior mean
#'   when estimated). The attribute `summary` holds the posterior mean and
#'   95% interval of the mean observed interval, and the mean of the
#'   infectiousness. Printed with [print()], drawn with [plot()].
#' @seealso [si_weibull()] for the model's serial interval, [sources()].
#' @export
#' @examples
#' fit <- fit_households(simulate(design_households(60, c("3" = 1), follow_up = 30),
#'                                seed = 1, params = c(community = 0.003, household = 0.8),
#'                                serial = si_gamma(mean = 5, sd = 2)),
#'                       chains = 2, serial = si_gamma(mean = 5, sd = 2), seed = 1,
#'                       quiet = TRUE)
#' si <- serial_interval(fit)
#' si
#' plot(si)
serial_interval <- function(fit, draws = 200) {
  fit <- check_domisim_fit(fit)
  draws <- check_whole(draws, "draws", min = 1)
  par <- pooled_draws(fit)
  chain_of <- attr(par, "chain")
  pick <- unique(round(seq(1, nrow(par), length.out = min(draws, nrow(par)))))
  days <- fit$settings$serial_days
  s <- fit$settings
  per_draw <- matrix(0, length(pick), days)
  weights <- matrix(0, length(pick), days)
  for (r in seq_along(pick)) {
    p <- par[pick[r], ]
    pmf <- draw_serial_pmf(s, p, days)
    tab <- fit$chains[[chain_of[pick[r]]]]$final_table
    per_draw[r, ] <- pair_intervals(fit, tab, p, pmf, days)
    weights[r, ] <- pmf[seq_len(days)]
  }
  total <- rowSums(per_draw)
  share <- per_draw / ifelse(total > 0, total, NA)
  q <- function(x, pr) stats::quantile(x, pr, na.rm = TRUE, names = FALSE)
  w <- colMeans(weights / rowSums(weights))
  out <- data.frame(day = seq_len(days), mean = colMeans(share, na.rm = TRUE),
                    lower = apply(share, 2, q, 0.025), upper = apply(share, 2, q, 0.975),
                    infectiousness = w)
  mean_interval <- as.vector(share %*% seq_len(days))
  attr(out, "summary") <- c(mean = mean(mean_interval, na.rm = TRUE),
                            lower = q(mean_interval, 0.025), upper = q(mean_interval, 0.975),
                            infectiousness_mean = sum(w * seq_len(days)),
                            pairs = mean(total))
  class(out) <- c("domisim_serial_interval", "data.frame")
  out
}

# Expected numbers of household infections passed on after 1 to `days` days,
# for one draw `p` (the fit's parameter vector) with serial vector `pmf` on
# the completed table `tab`: each infected contact's shares of its infection
# day's hazard, as the compiled sources code gives them (the community's on
# that day with the fit's calendar and exposure, each infected member's
# household pressure), summed by the infector's lag.
pair_intervals <- function(fit, tab, p, pmf, days) {
  lay <- layout_of(fit$data)
  args <- c(list(table = tab, serial_pmf = as.double(pmf), para = unname(as.double(p)),
                 with_re = if (isTRUE(fit$settings$random_effects)) 1L else 0L),
            lay)
  args$calendar <- calendar_arg_of(fit$settings)
  args$not_at_risk <- not_at_risk_arg(fit$data)
  args$first_contact <- first_contact_arg(fit$data)
  args <- c(args, followup_arg(fit$data))
  src <- .Call(`_domisim_table_sources`, args)
  pair <- src$from > 0
  h <- src$household[pair]
  day_of <- function(member) tab[cbind(h, member_col(lay, member - 1L, "day"))]
  lag <- day_of(src$contact[pair]) - day_of(src$from[pair])
  keep <- lag >= 1 & lag <= days
  out <- numeric(days)
  by_lag <- rowsum(src$probability[pair][keep], lag[keep], reorder = TRUE)
  out[as.integer(rownames(by_lag))] <- by_lag[, 1]
  out
}

#' @export
print.domisim_serial_interval <- function(x, digits = 3, ...) {
  s <- attr(x, "summary")
  cat(sprintf(paste0(
    "Observed serial interval between household pairs (posterior):\n",
    "  mean %s days (95%% interval %s to %s), against a mean of %s days of the model's\n",
    "  infectiousness; %s infections passed on in the households (posterior mean)\n"),
    format(signif(s[["mean"]], digits)), format(signif(s[["lower"]], digits)),
    format(signif(s[["upper"]], digits)), format(signif(s[["infectiousness_mean"]], digits)),
    format(signif(s[["pairs"]], digits))))
  shown <- x[x$mean > 0.0005 | x$infectiousness > 0.0005, , drop = FALSE]
  df <- as.data.frame(lapply(unclass(shown), function(v) signif(v, digits)))
  print(df, row.names = FALSE)
  invisible(x)
}

#' @rdname serial_interval
#' @param x A `domisim_serial_interval` data frame.
#' @param ... For `plot()`: `col` (colours of the observed intervals and of
#'   the model's infectiousness), `lwd` (width of the observed bars), `main`,
#'   and further graphical parameters for [graphics::plot()].
#' @export
plot.domisim_serial_interval <- function(x, ...) {
  s <- attr(x, "summary")
  dots <- split_dots(list(...), c("col", "lwd", "main"))
  col <- if (is.null(dots$own$col)) c("grey40", "red") else rep_len(dots$own$col, 2)
  lwd <- if (is.null(dots$own$lwd)) 6 else dots$own$lwd
  top <- max(c(x$upper, x$infectiousness), na.rm = TRUE)
  saved <- setup_panels(c(1, 1))
  on.exit(restore_panels(saved), add = TRUE)
  open_panel(x$day, x$mean, list(ylim = c(0, top),
                                 xlab = "days from infector's infection to infectee's",
                                 ylab = "share of household infections"), dots$rest)
  panel_title(if (is.null(dots$own$main)) {
    sprintf("Observed serial interval (mean %.1f days)", s[["mean"]])
  } else dots$own$main)
  graphics::segments(x$day, 0, x$day, x$mean, lwd = lwd, col = col[1], lend = 1)
  graphics::segments(x$day, x$lower, x$day, x$upper)
  graphics::lines(x$day, x$infectiousness, type = "b", pch = 20, col = col[2])
  margin_legend(c("observed (posterior mean, 95% interval)", "model's infectiousness"), col)
  invisible(x)
}
