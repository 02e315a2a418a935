# simulate() for a fit: posterior predictive data sets, each simulated under
# one posterior draw by the simulator of simulate() (simulate_table()), and
# the model of one posterior draw as that simulator takes it (also read by
# predictive_check()).

#' Posterior predictive data sets of a fit
#'
#' Simulates new data sets from the posterior of a fit: each under one
#' posterior draw (the draws spread evenly over the kept draws of all
#' chains), by the simulator of [simulate()][simulate.domisim_data()]. The
#' households, sizes, follow-up windows, covariates and index cases are
#' those of the fitted data, with the missing covariates and unobserved
#' index-case days that the draw's chain completed at its last iteration (as
#' [predictive_check()] takes them); the contacts' infections are new, under
#' the draw's parameters, serial interval, community hazard (constant, by
#' period or by given levels) and exposure coefficients, with new random
#' effects when the fit has them. Members never at risk count in the
#' household size of the size power, as in the fit.
#'
#' @param object A `domisim_fit` object from [fit_households()].
#' @param nsim Number of data sets. With more data sets than kept draws, a
#'   draw serves several data sets (each simulated anew).
#' @param seed `NULL`, or an integer passed to [set.seed()]; R's random state
#'   is restored afterwards when a seed is given, and the result carries the
#'   attribute `"seed"`, as in [stats::simulate()].
#' @param ... Not used.
#' @return For `nsim = 1` a `domisim_data` object like the fitted data with
#'   the contacts' infections replaced (complete: no missing covariate or
#'   infection day), otherwise a list of `nsim` of them; in both cases with
#'   the attributes `"seed"` and `"draws"` (a matrix, one row per data set:
#'   the parameters of its posterior draw).
#' @seealso [simulate.domisim_data()] for given parameters, [predictive_check()].
#' @export
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end)
#' fit <- fit_households(hh, chains = 2, serial = c(shape = 2, scale = 4), seed = 1,
#'                       quiet = TRUE)
#' sims <- simulate(fit, nsim = 3, seed = 2)
#' vapply(sims, function(s) sum(s$table[, 3] - 1), numeric(1))  # secondary cases
simulate.domisim_fit <- function(object, nsim = 1, seed = NULL, ...) {
  fit <- check_domisim_fit(object, "object")
  nsim <- check_whole(nsim, "nsim", min = 1)
  if (!is.null(seed)) check_seed(seed)
  par <- pooled_draws(fit)
  chain_of <- attr(par, "chain")
  # Each data set takes the middle draw of its share of the kept draws.
  pick <- ceiling((seq_len(nsim) - 0.5) * nrow(par) / nsim)
  rng <- simulation_rng(seed)
  on.exit(rng$restore(), add = TRUE)
  sims <- lapply(pick, function(i) {
    m <- draw_model(fit, par[i, , drop = FALSE])
    simulate_once(fit$data, m$para, m$pmf, m$community, m$expo, with_re = m$with_re,
                  completed = fit$chains[[chain_of[i]]]$final_table)
  })
  out <- if (nsim == 1) sims[[1]] else sims
  attr(out, "seed") <- rng$state
  draws <- par[pick, , drop = FALSE]
  attr(draws, "chain") <- NULL
  rownames(draws) <- NULL
  attr(out, "draws") <- draws
  out
}

# The model of posterior draw `draw` (a one-row matrix with the fit's
# parameter names) as simulate_table() takes it: the parameters, the
# serial-interval vector, the random-effect switch, the daily community
# hazard (NULL for the constant one) and the exposure covariates with their
# coefficients (NULL for none).
draw_model <- function(fit, draw) {
  s <- fit$settings
  cal <- s$calendar
  community <- expo <- NULL
  if (calendar_active(cal)) {
    community <- list(daily = community_daily(cal, draw)[1, ], origin = cal$origin)
    at <- fit_parameter_layout(fit$data, s)
    if (at$count[["exposure"]] > 0) {
      expo <- list(x = cal$exposure$x,
                   coef = draw[1, at$offset[["exposure"]] + seq_len(at$count[["exposure"]])])
    }
  }
  list(para = draw[1, ], pmf = draw_serial_pmf(s, draw[1, ], s$serial_days),
       with_re = if (isTRUE(s$random_effects)) 1L else 0L, community = community, expo = expo)
}

# The levels of the categorical covariates missing in `cov` (members x
# covariate positions, -99 where missing) as the complete `done` codes them,
# in the form of draw_missing_covariates()'s `imputed`: per variable with a
# missing value, its first group, the rows and the levels.
completed_levels <- function(cov, done, cov_group, cov_levels, cov_var = NULL) {
  imputed <- list()
  for (v in covariate_map(cov_group, cov_levels, cov_var)) {
    miss <- which(rowSums(cov[, v$positions, drop = FALSE] == missing_cov) > 0)
    if (length(miss) == 0 || v$levels < 2) next
    level <- rep(1L, length(miss))
    for (l in seq_len(v$levels)[-1]) {
      set <- v$sets[[l]]
      level[rowSums(done[miss, set, drop = FALSE] == 1) == length(set)] <- l
    }
    imputed[[length(imputed) + 1L]] <- list(group = as.integer(cov_group)[v$positions[1]],
                                            rows = miss, level = level)
  }
  imputed
}
