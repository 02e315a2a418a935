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
#' fit <- fit_households(hh, chains = 2, serial = c(shape = 2, scale = 4), seed = 1,
#'                       quiet = TRUE)
#' waic(fit)
waic <- function(fit) {
  fit <- check_domisim_fit(fit)
  if (!has_record(fit, "waic")) {
    stop_argument("WAIC needs the per-household log-likelihoods that the blocked sampler records; ",
         "this fit used the classic sampler. Refit with fit_households(..., sampler = ",
         "\"blocked\") (the default).", call. = FALSE)
  }
  acc <- lapply(fit$chains, `[[`, "waic")
  n <- vapply(fit$chains, function(ch) nrow(ch$draws), numeric(1))
  N <- sum(n)
  if (N < 2) stop_argument(too_few_draws(N), call. = FALSE)
  means <- vapply(acc, function(a) a[, 1], numeric(nrow(acc[[1]])))
  means <- matrix(means, ncol = length(acc))
  mean_all <- drop(means %*% n) / N
  m2 <- Reduce(`+`, lapply(acc, function(a) a[, 2])) +
    drop(((means - mean_all)^2) %*% n)
  lse <- matrix(vapply(acc, function(a) a[, 3], numeric(nrow(acc[[1]]))), ncol = length(acc))
  top <- apply(lse, 1, max)
  lse_all <- top + log(rowSums(exp(lse - top)))
  lppd <- lse_all - log(N)
  p_waic <- m2 / (N - 1)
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
  cat_wrapped(sprintf("WAIC of %d households over %d posterior draws", x$n_households,
                      as.integer(x$n_draws)))
  cat("\n")
  print(format_cells(x$estimates, digits), quote = FALSE, right = TRUE)
  high <- sum(x$pointwise$p_waic > 0.4, na.rm = TRUE)
  if (high > 0) {
    cat("\n")
    cat_wrapped(sprintf("%d household%s with p_waic above 0.4: the estimate is less reliable.",
                        high, if (high > 1) "s" else ""))
  }
  invisible(x)
}

#' Compare fits of the same households by PSIS-LOO or WAIC
#'
#' Ranks fits of the same data (for example with two choices of the serial
#' interval) by their expected log predictive density for a new household,
#' the best first, with the difference of each to the best and its standard
#' error from the household-by-household differences. By default the
#' estimate is PSIS-LOO (see [loo()]), ranked by [loo::loo_compare()]; with
#' `criterion = "waic"`, WAIC (see [waic()]), from the running sums every
#' blocked fit keeps.
#'
#' Households are paired by their ids, so the fits may hold them in any
#' order. The fits must be of the same outcomes: the same households, each
#' with the same number of members, the same index case and the same
#' contacts infected on the same days (unobserved days unobserved in both;
#' contacts are matched by their outcome, not by their position). They may
#' differ in everything else: covariates, random effects, the serial
#' interval, priors, and the follow-up windows (another `end`), in which case
#' the comparison also weighs the days at risk. Fits of other outcomes are
#' refused, naming them and a household where they differ.
#'
#' PSIS-LOO reads at most `max_draws` kept draws of each fit (spread evenly
#' over each chain's draws, all of them when there are fewer), which bounds
#' its time whatever the run length; its Monte Carlo error at 4,000 draws is
#' small next to the differences between models that matter.
#'
#' @param ... Two or more `domisim_fit` objects fitted by the blocked sampler
#'   to the same households, optionally named (`a = fit1, b = fit2`); not
#'   used by `print()`.
#' @param criterion `"loo"` (default) or `"waic"`.
#' @param max_draws With `criterion = "loo"`, the most kept draws of each
#'   fit read (default 4,000; `Inf` for all).
#' @return A data frame of class `domisim_comparison` (printed to one
#'   decimal) with one row per fit (row names: the names given, or the
#'   expressions), best first: `elpd_diff` (difference to the best in
#'   expected log predictive density: 0 for the best, negative for the
#'   others), `se_diff`; with PSIS-LOO `looic`, `se_looic`, `p_loo` and
#'   `k_high` (the number of households with Pareto k above 0.7); with WAIC
#'   `waic`, `se_waic` and `p_waic`; and `loglik` (posterior mean of the
#'   contact log-likelihood). A difference of a few standard errors or more
#'   favours the better fit.
#' @seealso [loo()], [waic()].
#' @export
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' short <- fit_households(hh, chains = 2, seed = 1, quiet = TRUE,
#'                         serial = c(shape = 2, scale = 2))
#' long <- fit_households(hh, chains = 2, seed = 1, quiet = TRUE,
#'                        serial = c(shape = 2, scale = 4))
#' compare_fits(short, long)
#' compare_fits(short, long, criterion = "waic")
compare_fits <- function(..., criterion = c("loo", "waic"), max_draws = default_max_draws) {
  fits <- list(...)
  nm <- fit_labels(names(fits), as.list(substitute(list(...)))[-1])
  if (length(fits) < 2) {
    stop_argument("compare_fits() needs at least two fits; got ", length(fits), ".", call. = FALSE)
  }
  criterion <- match_choice(criterion, "criterion", c("loo", "waic"))
  max_draws <- check_max_draws(max_draws)
  for (i in seq_along(fits)) fits[[i]] <- check_domisim_fit(fits[[i]], arg = nm[i])
  ids <- lapply(seq_along(fits), function(i) comparable_ids(fits[[i]]$data, nm[i]))
  for (i in seq_along(fits)[-1]) {
    check_same_outcomes(fits[[1]]$data, fits[[i]]$data, ids[[1]], ids[[i]], nm[c(1, i)])
  }
  out <- if (criterion == "loo") {
    compare_by_loo(fits, nm, ids[[1]], max_draws)
  } else {
    compare_by_waic(fits, nm, ids)
  }
  class(out) <- c("domisim_comparison", "data.frame")
  out
}

# The names of the fits given to compare_fits(): the names given, else the
# expressions (`exprs`) that gave them; a fit passed as a value (by
# do.call()) and not named is "fit <i>" (deparsing a whole fit takes seconds).
fit_labels <- function(given, exprs) {
  nm <- if (is.null(given)) character(length(exprs)) else given
  for (i in which(!nzchar(nm))) {
    e <- exprs[[i]]
    nm[i] <- if (is.symbol(e) || is.call(e)) {
      paste(deparse(e, width.cutoff = 60L), collapse = " ")
    } else {
      paste("fit", i)
    }
  }
  nm
}

# The WAIC columns of compare_fits() for fits already checked (names `nm`,
# household ids `ids`), best first.
compare_by_waic <- function(fits, nm, ids) {
  w <- lapply(seq_along(fits), function(i) {
    tryCatch(waic(fits[[i]]), error = function(e) {
      stop_argument("`", nm[i], "`: ", conditionMessage(e), call. = FALSE)
    })
  })
  # Household by household, in the order of the first fit.
  H <- length(ids[[1]])
  elpd <- vapply(seq_along(fits), function(i) {
    w[[i]]$pointwise$elpd_waic[match(ids[[1]], ids[[i]])]
  }, numeric(H))
  elpd <- matrix(elpd, ncol = length(fits))
  total <- colSums(elpd)
  if (!all(is.finite(total))) {
    bad <- which(!is.finite(total))[1]
    stop_argument(sprintf("the WAIC of `%s` is %s, so the fits cannot be ranked.", nm[bad],
                 format(-2 * total[bad])), call. = FALSE)
  }
  best <- which.max(total)
  diff <- total - total[best]
  se_diff <- vapply(seq_along(fits), function(i) {
    sqrt(H * stats::var(elpd[, i] - elpd[, best]))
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

#' @rdname compare_fits
#' @param x A `domisim_comparison` data frame.
#' @param digits Number of decimals shown.
#' @export
print.domisim_comparison <- function(x, digits = 1, ...) {
  show <- as.data.frame(unclass(x), stringsAsFactors = FALSE, optional = TRUE)
  rownames(show) <- rownames(x)
  show[] <- lapply(show, function(v) {
    if (is.integer(v)) return(ifelse(is.na(v), "NA", format(v)))
    ifelse(is.na(v), "NA", formatC(v, digits = digits, format = "f"))
  })
  print(show, right = TRUE)
  high <- if (!is.null(x$k_high)) rownames(x)[x$k_high > 0]
  if (length(high)) {
    cat("\n")
    cat_wrapped(sprintf(paste0("Households with Pareto k above 0.7 in %s: PSIS-LOO is ",
                               "unreliable for them (see loo() of each fit); compare by ",
                               "criterion = \"waic\" too."),
                        paste0("`", high, "`", collapse = ", ")))
  }
  invisible(x)
}

# The household ids of a fit's data as text, one per table row: refused
# where they cannot pair households (repeated ids).
comparable_ids <- function(data, name) {
  ids <- as.character(household_ids(data))
  dup <- anyDuplicated(ids)
  if (dup) {
    stop_argument(sprintf("`%s`: household id %s appears in more than one row, so its households ",
                 name, format_id(household_ids(data)[dup])),
         "cannot be paired with those of the other fits.", call. = FALSE)
  }
  ids
}

# Refuses two fits whose data are not of the same outcomes (see
# ?compare_fits): the same household ids, and in each household the same
# members, index case first, infected or not on the same days. `names` are
# the two fits' names for the message.
check_same_outcomes <- function(a, b, ids_a, ids_b, names) {
  fits <- sprintf("`%s` and `%s`", names[1], names[2])
  # A household id of `data` (as text in `ids`) as the data give it.
  shown <- function(id, data, ids) format_id(household_ids(data)[match(id, ids)])
  only <- function(x, y, name, data) {
    extra <- setdiff(x, y)
    if (length(extra)) {
      stop_argument(sprintf(paste0("compare_fits() compares fits of the same households; %s differ: ",
                          "%d household%s of `%s` (e.g. household %s) %s not in the other."),
                   fits, length(extra), if (length(extra) > 1) "s" else "", name,
                   shown(extra[1], data, x), if (length(extra) > 1) "are" else "is"),
           call. = FALSE)
    }
  }
  only(ids_a, ids_b, names[1], a)
  only(ids_b, ids_a, names[2], b)
  oa <- member_outcomes(a, ids_a)
  ob <- member_outcomes(b, ids_b)
  if (identical(oa, ob)) return(invisible())
  # The first household (in the first fit's order) whose members differ.
  key <- function(o) split(paste(o$index, o$status, o$day), factor(o$household, ids_a))
  ka <- key(oa)
  kb <- key(ob)
  differ <- !vapply(seq_along(ids_a), function(h) identical(ka[[h]], kb[[h]]), logical(1))
  h <- ids_a[which(differ)[1]]
  what <- if (length(ka[[h]]) != length(kb[[h]])) {
    sprintf("it has %d members in `%s` and %d in `%s`", length(ka[[h]]), names[1],
            length(kb[[h]]), names[2])
  } else {
    "its members' infections or infection days differ"
  }
  stop_argument(sprintf(paste0("compare_fits() compares fits of the same outcomes; %s differ in ",
                      "household %s: %s (%d household%s). WAIC ranks models of the ",
                      "same data."), fits, shown(h, a, ids_a), what, sum(differ),
               if (sum(differ) > 1) "s differ" else " differs"), call. = FALSE)
}

# The outcome of every member of `data`, one row each, sorted by household
# id, the index case first, then by outcome: `status` 0 not infected, 1
# infected on `day` (as in the data given, or days since 1970-01-01 with
# calendar dates), 2 infected on an unobserved day.
member_outcomes <- function(data, ids) {
  info <- member_info(data)
  shift <- if (!is.null(data$date_origin)) {
    as.numeric(data$date_origin)
  } else if (!is.null(data$day_offset)) {
    -data$day_offset
  } else {
    0
  }
  infected <- info$infected == 1
  status <- ifelse(infected, ifelse(info$day == unobserved_day, 2L, 1L), 0L)
  out <- data.frame(household = ids[info$row], index = !info$contact, status = status,
                    day = ifelse(status == 1L, info$day + shift, NA_real_),
                    stringsAsFactors = FALSE)
  out <- out[order(out$household, !out$index, out$status, out$day, method = "radix"), ,
             drop = FALSE]
  rownames(out) <- NULL
  out
}

# WAIC of a fit, or NULL where its chains do not record it or kept too few
# draws (waic_note() says why).
waic_or_null <- function(fit) {
  if (has_record(fit, "waic") && count_draws(fit) >= 2) waic(fit)
}

# Why a fit whose chains record WAIC has none: too few kept draws (NULL
# otherwise).
waic_note <- function(fit) {
  n <- count_draws(fit)
  if (has_record(fit, "waic") && n < 2) {
    sprintf("not available with %d kept draw (WAIC needs 2 or more)", as.integer(n))
  }
}

too_few_draws <- function(n) {
  sprintf(paste0("WAIC needs at least 2 kept draws (p_waic is the variance of the ",
                 "log-likelihood over them); this fit kept %d. Keep more draws with a larger ",
                 "`n_iter` or a smaller `thin`."), as.integer(n))
}
