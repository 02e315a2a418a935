# Posterior predictive check: simulate the study's households again under
# posterior draws and compare the numbers of secondary cases with the data.

#' Posterior predictive check of the number of secondary cases
#'
#' For `n_draws` posterior draws (spread evenly over the kept draws of all
#' chains), simulates the fitted households again with [sim_data()]: same
#' households, sizes, follow-up windows, covariates and index cases (with
#' their infection days), new infections of the contacts under the draw's
#' parameters (and, with random effects, new random effects). Missing
#' covariates and unobserved index-case days are taken from the table that
#' the draw's chain completed at its last iteration. For each household size
#' it then compares the proportion of households with 0, 1, 2, ... secondary
#' cases (infected contacts) in the data with their predictive distribution.
#'
#' @param fit A `domisim_fit` object from [fit_households()].
#' @param n_draws Number of posterior draws to simulate from (at most the
#'   number of kept draws).
#' @param seed Optional whole number: seed of the simulations; the session's
#'   random stream is put back afterwards.
#' @return An object of class `domisim_ppc`: a list with `table` (data frame,
#'   one row per household size and number of secondary cases: `size`,
#'   `secondary`, `households` of that size, `observed` proportion and the
#'   predictive `mean`, `2.5%` and `97.5%` quantiles of the proportion),
#'   `simulated` (matrix, one row per draw, one column per row of `table`:
#'   the simulated proportions), `mean_secondary` (observed and simulated mean
#'   number of secondary cases per household) and `n_draws`. It has `print`
#'   and `plot` methods.
#' @export
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, n_iter = 300, seed = 1, quiet = TRUE)
#' pc <- predictive_check(fit, n_draws = 50, seed = 2)
#' pc
#' plot(pc)
predictive_check <- function(fit, n_draws = 100, seed = NULL) {
  check_domisim_fit(fit)
  total <- count_draws(fit)
  n_draws <- check_whole(n_draws, "n_draws", min = 1, max = total)
  if (!is.null(seed)) {
    restore <- seed_stream(check_seed(seed))
    on.exit(restore(), add = TRUE)
  }
  lay <- layout_of(fit$data)
  with_re <- if (isTRUE(fit$settings$random_effects)) 1L else 0L
  n_model <- 4 + lay$n_inf + lay$n_sus
  est_serial <- isTRUE(fit$settings$estimate_serial)

  obs <- contact_counts(fit$data$table, lay)
  sizes <- sort(unique(obs$size[obs$size >= 2]))
  if (!length(sizes)) stop("the data have no household with contacts.", call. = FALSE)
  cells <- do.call(rbind, lapply(sizes, function(m) data.frame(size = m, secondary = 0:(m - 1))))
  proportions <- function(cc) {
    unlist(lapply(sizes, function(m) {
      s <- cc$infected[cc$size == m]
      tabulate(s + 1, nbins = m) / length(s)
    }))
  }

  par <- pooled_draws(fit)
  chain_of <- attr(par, "chain")
  pick <- unique(round(seq(1, nrow(par), length.out = n_draws)))
  sim_props <- matrix(NA_real_, length(pick), nrow(cells))
  sim_mean <- numeric(length(pick))
  for (r in seq_along(pick)) {
    i <- pick[r]
    p <- par[i, ]
    pmf <- if (est_serial) serial_density(p[["si_shape"]], p[["si_scale"]]) else
      fit$settings$serial_pmf
    tab <- fit$chains[[chain_of[i]]]$final_table
    sim <- sim_data(tab, pmf, unname(p[seq_len(n_model)]), lay$n_inf, lay$n_sus, with_re,
                    lay$first_member_col, lay$block_width)[[1]]
    cc <- contact_counts(sim, lay)
    sim_props[r, ] <- proportions(cc)
    sim_mean[r] <- mean(cc$infected[cc$size >= 2])
  }
  q <- apply(sim_props, 2, stats::quantile, probs = c(0.025, 0.975), names = FALSE)
  n_hh <- vapply(cells$size, function(m) sum(obs$size == m), numeric(1))
  table <- data.frame(size = cells$size, secondary = cells$secondary,
                      households = as.integer(n_hh), observed = proportions(obs),
                      mean = colMeans(sim_props), lo = q[1, ], hi = q[2, ])
  names(table)[6:7] <- c("2.5%", "97.5%")
  colnames(sim_props) <- paste0("size_", cells$size, "_k", cells$secondary)
  structure(
    list(table = table, simulated = sim_props,
         mean_secondary = list(observed = mean(obs$infected[obs$size >= 2]),
                               simulated = sim_mean),
         n_draws = length(pick)),
    class = "domisim_ppc"
  )
}

#' @rdname predictive_check
#' @param x A `domisim_ppc` object.
#' @param digits Number of digits of the proportions.
#' @param ... Not used.
#' @export
print.domisim_ppc <- function(x, digits = 3, ...) {
  cat("Posterior predictive check of secondary cases by household size\n")
  cat("(", x$n_draws, " posterior draws; proportions of households)\n\n", sep = "")
  show <- x$table
  show[4:7] <- lapply(show[4:7], round, digits = digits)
  outside <- x$table$observed < x$table$`2.5%` | x$table$observed > x$table$`97.5%`
  show$flag <- ifelse(outside, "*", "")
  names(show)[names(show) == "flag"] <- ""
  print(show, row.names = FALSE)
  ms <- x$mean_secondary
  cat(sprintf("\nMean secondary cases per household: observed %.3f, predicted %.3f (95%%: %.3f to %.3f)\n",
              ms$observed, mean(ms$simulated),
              stats::quantile(ms$simulated, 0.025, names = FALSE),
              stats::quantile(ms$simulated, 0.975, names = FALSE)))
  if (any(outside)) cat("* observed proportion outside the 95% predictive interval\n")
  invisible(x)
}

#' @rdname predictive_check
#' @export
plot.domisim_ppc <- function(x, ...) {
  tab <- x$table
  sizes <- unique(tab$size)
  n <- length(sizes)
  nc <- min(n, 3)
  old <- graphics::par(mfrow = c(ceiling(n / nc), nc), mar = c(4, 4, 2, 1))
  on.exit(graphics::par(old), add = TRUE)
  for (m in sizes) {
    t <- tab[tab$size == m, ]
    yr <- c(0, max(c(t$`97.5%`, t$observed), 0.05))
    graphics::plot(t$secondary, t$mean, ylim = yr, xlim = c(-0.5, m - 0.5), pch = 1,
                   xaxt = "n", xlab = "secondary cases", ylab = "proportion of households",
                   main = sprintf("size %d (%d households)", m, t$households[1]))
    graphics::axis(1, at = t$secondary)
    graphics::arrows(t$secondary, t$`2.5%`, t$secondary, t$`97.5%`, angle = 90, code = 3,
                     length = 0.04)
    graphics::points(t$secondary, t$observed, pch = 19, col = "firebrick")
  }
  graphics::legend("topright", c("observed", "predicted (95%)"), pch = c(19, 1),
                   col = c("firebrick", "black"), bty = "n", cex = 0.8)
  invisible(x)
}
