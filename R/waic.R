# WAIC from the per-household log-likelihoods that a chain records, and the
# comparison of fits by it; the posterior mean of the log-likelihood that
# print(), summary() and compare_fits() show.

# Posterior mean of the contact log-likelihood over the kept draws of all
# chains (the trace has the initial state in its first row, then the kept
# draws; see compact_trace()).
fit_loglik <- function(fit) {
  v <- unlist(lapply(fit$chains, function(ch) ch$loglik[-1L, "contacts"]))
  mean(v)
}

#' WAIC of a fitted model, from per-household log-likelihoods
#'
#' The widely applicable information criterion of a fit, with the household
#' as the unit: lower is better. Use it to compare fits of the same data
#' that differ in their serial interval, covariates or random effects (see
#' [compare_fits()]).
#'
#' The blocked sampler keeps, for every household, the running mean and sum
#' of squared deviations (Welford) and the log-sum-exp of the household's
#' contact log-likelihood over its kept draws. The chains are pooled exactly:
#' the variance from the chains' means and squared deviations, the
#' log-predictive density as the log of the mean of the likelihood over all
#' kept draws. For household `h` with `S` kept draws,
#' `lppd_h = log(mean(exp(loglik_h)))`, `p_waic_h` is the sample variance of
#' `loglik_h`, and `elpd_waic_h = lppd_h - p_waic_h`; `waic = -2 *
#' sum(elpd_waic_h)`. Standard errors are `sqrt(H)` times the standard
#' deviation of the household terms (`H` households).
#'
#' The log-likelihood is that of the contacts' infections given each draw's
#' completed data (imputed infection days, covariate levels and random
#' effects), so WAIC compares fits of the same households. Households with
#' `p_waic_h` above 0.4 make the estimate less reliable; the print says how
#' many there are. The classic sampler does not keep these accumulators.
#'
#' @param fit A `domisim_fit` object from [fit_households()] with the
#'   blocked sampler (the default).
#' @return An object of class `domisim_waic`: a list with `estimates` (matrix
#'   with rows `elpd_waic`, `p_waic`, `waic` and columns `Estimate`, `SE`),
#'   `pointwise` (data frame, one row per household: `household` id, `lppd`,
#'   `p_waic`, `elpd_waic`), `n_draws` and `n_households`.
#' @seealso [compare_fits()].
#' @export
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, n_iter = 500, serial = c(shape = 2, scale = 4), seed = 1,
#'                       quiet = TRUE)
#' waic(fit)
waic <- function(fit) {
  fit <- check_domisim_fit(fit)
  if (!has_record(fit, "waic")) {
    stop("WAIC needs the per-household log-likelihoods that the blocked sampler records; ",
         "this fit used the classic sampler. Refit with fit_households(..., sampler = ",
         "\"blocked\") (the default).", call. = FALSE)
  }
  acc <- lapply(fit$chains, `[[`, "waic")
  n <- vapply(fit$chains, function(ch) nrow(ch$draws), numeric(1))
  N <- sum(n)
  means <- vapply(acc, function(a) a[, 1], numeric(nrow(acc[[1]])))
  means <- matrix(means, ncol = length(acc))
  mean_all <- drop(means %*% n) / N
  m2 <- Reduce(`+`, lapply(acc, function(a) a[, 2])) +
    drop(((means - mean_all)^2) %*% n)
  lse <- matrix(vapply(acc, function(a) a[, 3], numeric(nrow(acc[[1]]))), ncol = length(acc))
  top <- apply(lse, 1, max)
  lse_all <- top + log(rowSums(exp(lse - top)))
  lppd <- lse_all - log(N)
  p_waic <- if (N > 1) m2 / (N - 1) else rep(NA_real_, length(m2))
  elpd <- lppd - p_waic
  H <- length(elpd)
  se <- function(x) sqrt(H * stats::var(x))
  est <- rbind(elpd_waic = c(sum(elpd), se(elpd)), p_waic = c(sum(p_waic), se(p_waic)),
               waic = c(-2 * sum(elpd), 2 * se(elpd)))
  colnames(est) <- c("Estimate", "SE")
  structure(
    list(estimates = est,
         pointwise = data.frame(household = household_ids(fit$data, seq_len(H)),
                                lppd = lppd, p_waic = p_waic, elpd_waic = elpd,
                                stringsAsFactors = FALSE),
         n_draws = N, n_households = H),
    class = "domisim_waic"
  )
}

#' @rdname waic
#' @param x A `domisim_waic` object.
#' @param digits Number of significant digits.
#' @param ... Not used.
#' @export
print.domisim_waic <- function(x, digits = 3, ...) {
  cat(sprintf("WAIC of %d households over %d posterior draws\n\n", x$n_households,
              as.integer(x$n_draws)))
  print(format_cells(x$estimates, digits), quote = FALSE, right = TRUE)
  high <- sum(x$pointwise$p_waic > 0.4, na.rm = TRUE)
  if (high > 0) {
    cat(sprintf("\n%d household%s with p_waic above 0.4: the estimate is less reliable.\n",
                high, if (high > 1) "s" else ""))
  }
  invisible(x)
}

#' Compare fits of the same households by WAIC
#'
#' Ranks fits of the same data (for example with two choices of the serial
#' interval) by their WAIC (see [waic()]), the best (lowest WAIC) first, with
#' the difference of each to the best on the scale of the expected log
#' predictive density and its standard error from the household-by-household
#' differences.
#'
#' @param ... Two or more `domisim_fit` objects fitted by the blocked sampler
#'   to the same households, optionally named (`a = fit1, b = fit2`).
#' @return A data frame with one row per fit (row names: the names given, or
#'   the expressions), best first: `elpd_diff` (difference to the best in
#'   expected log predictive density: 0 for the best, negative for the
#'   others), `se_diff`, `waic`, `se_waic`, `p_waic` and `loglik` (posterior
#'   mean of the contact log-likelihood). A difference of a few standard
#'   errors or more favours the better fit.
#' @seealso [waic()].
#' @export
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' short <- fit_households(hh, n_iter = 500, seed = 1, quiet = TRUE,
#'                         serial = c(shape = 2, scale = 2))
#' long <- fit_households(hh, n_iter = 500, seed = 1, quiet = TRUE,
#'                        serial = c(shape = 2, scale = 4))
#' compare_fits(short, long)
compare_fits <- function(...) {
  fits <- list(...)
  exprs <- vapply(as.list(substitute(list(...)))[-1], function(e) {
    paste(deparse(e, width.cutoff = 60L), collapse = " ")
  }, character(1))
  nm <- names(fits)
  if (is.null(nm)) nm <- exprs
  nm[!nzchar(nm)] <- exprs[!nzchar(nm)]
  if (length(fits) < 2) {
    stop("compare_fits() needs at least two fits; got ", length(fits), ".", call. = FALSE)
  }
  for (i in seq_along(fits)) fits[[i]] <- check_domisim_fit(fits[[i]], arg = nm[i])
  H <- vapply(fits, function(f) nrow(f$data$table), numeric(1))
  if (any(H != H[1])) {
    stop("the fits must be of the same households; they have ",
         paste(H, collapse = ", "), " households.", call. = FALSE)
  }
  same <- vapply(fits[-1], function(f) identical(f$data$table, fits[[1]]$data$table),
                 logical(1))
  if (!all(same)) {
    warning("the fits' household tables differ: WAIC compares fits of the same data.",
            call. = FALSE)
  }
  w <- lapply(seq_along(fits), function(i) {
    tryCatch(waic(fits[[i]]), error = function(e) {
      stop("`", nm[i], "`: ", conditionMessage(e), call. = FALSE)
    })
  })
  elpd <- vapply(w, function(x) x$pointwise$elpd_waic, numeric(H[1]))
  elpd <- matrix(elpd, ncol = length(fits))
  total <- colSums(elpd)
  best <- which.max(total)
  diff <- total - total[best]
  se_diff <- vapply(seq_along(fits), function(i) {
    sqrt(H[1] * stats::var(elpd[, i] - elpd[, best]))
  }, numeric(1))
  out <- data.frame(
    elpd_diff = diff, se_diff = se_diff,
    waic = vapply(w, function(x) x$estimates["waic", "Estimate"], numeric(1)),
    se_waic = vapply(w, function(x) x$estimates["waic", "SE"], numeric(1)),
    p_waic = vapply(w, function(x) x$estimates["p_waic", "Estimate"], numeric(1)),
    loglik = vapply(fits, fit_loglik, numeric(1)),
    row.names = make.unique(nm)
  )
  out[order(-total), , drop = FALSE]
}

# WAIC of a fit, or NULL where its chains do not record it.
waic_or_null <- function(fit) if (has_record(fit, "waic")) waic(fit)
