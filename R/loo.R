# The households' log-likelihoods that a chain keeps at its kept draws, and
# PSIS-LOO from them (loo's loo()).

#' Pointwise log-likelihoods and PSIS-LOO of a fitted model
#'
#' `log_lik()` gives, for every kept draw and every household, the
#' household's contact log-likelihood: the terms whose sum over households
#' is the `contacts` column of the log-likelihood trace. `loo()` gives the
#' Pareto-smoothed importance-sampling estimate of the leave-one-household-
#' out expected log predictive density from them (see [loo::loo()]), with
#' Pareto k diagnostics and a note naming the households with k above 0.7,
#' whose terms the estimate cannot be trusted on. Use [compare_fits()] to
#' rank fits of the same data by it (through [loo::loo_compare()]), or
#' [waic()] for WAIC.
#'
#' The household is the unit left out. Each term is the log-likelihood of
#' the household's contacts' infections (who was infected and on which day,
#' and the days the others stayed uninfected) given the draw's parameters
#' and its completed data: the infection days, covariate levels and random
#' effects that the sampler imputes are those of the draw, not integrated
#' out. Where days or covariates are imputed, or the fit has random effects,
#' the terms are therefore of the completed data, and PSIS-LOO and WAIC
#' compare fits of the same households on that scale; imputed values add to
#' `p_loo` and can raise Pareto k.
#'
#' The blocked sampler keeps these terms at every kept draw when the fit
#' fixes `n_iter` (a fit whose terms would take more than half of the
#' memory available is refused, naming a larger `thin` as the remedy); when
#' it chooses its run length, when they take at most that much at
#' `max_iter`. The classic sampler does not keep them; `log_lik()` and
#' `loo()` evaluate them from its draws where nothing is imputed (no random
#' effects, every infection day observed, no missing covariate) and the
#' serial interval is fixed, and refuse other classic fits.
#'
#' @param object,x A `domisim_fit` object from [fit_households()].
#' @param merge_chains `TRUE` (default) for a matrix of the draws of all
#'   chains, one after another; `FALSE` for an array of iterations x chains
#'   x households.
#' @param r_eff Relative effective sample sizes of the households'
#'   likelihoods, passed to [loo::loo()]; by default computed from the
#'   chains with [loo::relative_eff()].
#' @param ... Passed on to [loo::loo()] (for example `cores`) by `loo()`;
#'   not used by `log_lik()`.
#' @return `log_lik()`: a matrix with one row per kept draw and one column
#'   per household (named by its id), the chain of each row as attribute
#'   `"chain"`; or with `merge_chains = FALSE` an array of iterations x
#'   chains x households. `loo()`: loo's `psis_loo` object (also of class
#'   `domisim_loo`), with the household ids as `household`.
#' @seealso [waic()], [compare_fits()].
#' @export
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, chains = 2, serial = c(shape = 2, scale = 4), seed = 1,
#'                       quiet = TRUE)
#' ll <- log_lik(fit)
#' dim(ll)
#' loo(fit)
log_lik <- function(object, ...) UseMethod("log_lik")

#' @rdname log_lik
#' @export
#' @rawNamespace S3method(rstantools::log_lik, domisim_fit)
log_lik.domisim_fit <- function(object, merge_chains = TRUE, ...) {
  object <- check_domisim_fit(object, "object")
  check_flag(merge_chains, "merge_chains")
  ll <- if (classic_log_lik_possible(object)) {
    classic_log_lik(object)
  } else {
    check_log_lik_kept(object)
    lapply(object$chains, `[[`, "log_lik")
  }
  if (!merge_chains) {
    n <- vapply(ll, nrow, integer(1))
    if (length(unique(n)) > 1) {
      stop_argument("the chains kept ", paste(n, collapse = ", "), " draws; an array needs as many ",
           "in each: use `merge_chains = TRUE`.", call. = FALSE)
    }
    out <- array(NA_real_, c(n[1], length(ll), ncol(ll[[1]])),
                 dimnames = list(NULL, NULL, colnames(ll[[1]])))
    for (k in seq_along(ll)) out[, k, ] <- ll[[k]]
    return(out)
  }
  out <- do.call(rbind, ll)
  rownames(out) <- NULL
  attr(out, "chain") <- rep(seq_along(ll), vapply(ll, nrow, integer(1)))
  out
}

# Whether the households' terms of a classic fit follow from its draws alone:
# nothing imputed (no random effects, every infection day observed, no
# missing covariate) and a fixed serial interval.
classic_log_lik_possible <- function(fit) {
  s <- fit$settings
  if (!identical(s$sampler, "classic") || isTRUE(s$random_effects) ||
      isTRUE(s$estimate_serial)) {
    return(FALSE)
  }
  info <- member_info(fit$data)
  !any(info$infected == 1 & info$day == unobserved_day) && !any(info$cov == missing_cov)
}

# The households' terms of every kept draw of a classic fit with nothing
# imputed (classic_log_lik_possible()), one matrix per chain, evaluated by
# the compiled likelihood at each draw.
classic_log_lik <- function(fit) {
  d <- fit$data
  lay <- layout_of(d)
  n_model <- 4 + lay$n_inf + lay$n_sus
  tab <- prepare_table(d)
  pmf <- as.double(fit$settings$serial_pmf)
  ids <- as.character(household_ids(d))
  lapply(fit$chains, function(ch) {
    terms <- vapply(seq_len(nrow(ch$draws)), function(i) {
      ll <- loglik(tab, pmf, unname(ch$draws[i, seq_len(n_model)]), lay$n_inf, lay$n_sus, 0L,
                   lay$first_member_col, lay$block_width)
      rowSums(ll[[1]])
    }, numeric(length(ids)))
    matrix(terms, ncol = length(ids), byrow = TRUE, dimnames = list(ch$iterations, ids))
  })
}

# Refuses a fit whose chains did not keep the households' log-likelihoods,
# saying why and what keeps them.
check_log_lik_kept <- function(fit) {
  if (has_record(fit, "log_lik")) return(invisible())
  why <- if (identical(fit$settings$sampler, "classic")) {
    paste0("the classic sampler does not keep them, and this fit imputes days, covariates ",
           "or random effects or estimates the serial interval; refit with ",
           "fit_households(..., sampler = \"blocked\") (the default)")
  } else if (!is.null(fit$settings$run_length)) {
    paste0("this fit chose its run length and they would not have fitted in memory at its ",
           "`max_iter`; refit with a fixed `n_iter` (and a `thin` that keeps a few thousand ",
           "draws)")
  } else {
    "the fit was made by an earlier version of the package, which did not keep them; refit it"
  }
  stop_argument("the fit has no households' log-likelihoods: ", why, ". waic() needs only the ",
       "running sums every blocked fit keeps.", call. = FALSE)
}

#' @rdname log_lik
#' @importFrom loo loo
#' @method loo domisim_fit
#' @export
loo.domisim_fit <- function(x, r_eff = NULL, ...) {
  x <- check_domisim_fit(x, "x")
  ll <- log_lik.domisim_fit(x)
  fit_loo(ll, attr(ll, "chain"), r_eff, ...)
}

# PSIS-LOO of a matrix of households' log-likelihoods (draws x households,
# the chain of each row in `chain`), of class domisim_loo with the household
# ids.
fit_loo <- function(ll, chain, r_eff = NULL, ...) {
  if (nrow(ll) < 2) {
    stop_argument("loo() needs at least 2 kept draws; this fit kept ", nrow(ll), ". Keep more draws ",
         "with a larger `n_iter` or a smaller `thin`.", call. = FALSE)
  }
  if (is.null(r_eff)) {
    r_eff <- loo::relative_eff(exp(ll - apply(ll, 2, max)[col(ll)]), chain_id = chain)
  }
  out <- loo::loo(unname(ll), r_eff = r_eff, ...)
  out$household <- colnames(ll)
  class(out) <- c("domisim_loo", class(out))
  out
}

#' @rdname log_lik
#' @param digits Number of decimals shown.
#' @export
print.domisim_loo <- function(x, digits = 1, ...) {
  NextMethod()
  high <- which(x$diagnostics$pareto_k > 0.7)
  if (length(high)) {
    ids <- x$household[high]
    shown <- paste(utils::head(ids, 5), collapse = ", ")
    cat("\n")
    cat_wrapped(sprintf(paste0(
      "%d household%s with Pareto k above 0.7 (%s%s): PSIS-LOO is unreliable for %s; ",
      "compare with waic() or look at %s."),
      length(high), if (length(high) > 1) "s" else "", shown,
      if (length(ids) > 5) ", ..." else "", if (length(high) > 1) "them" else "it",
      if (length(high) > 1) "these households" else "this household"))
  }
  invisible(x)
}

#' @importFrom loo loo_compare
#' @export
loo::loo_compare

#' @export
loo::loo

# The PSIS-LOO columns of compare_fits() for fits already checked (names
# `nm`), households in the order of `ids` (the first fit's), each fit read
# at no more than `max_draws` kept draws; best first, by loo_compare().
compare_by_loo <- function(fits, nm, ids, max_draws) {
  loos <- lapply(seq_along(fits), function(i) {
    tryCatch({
      ll <- log_lik.domisim_fit(fits[[i]])
      rows <- spread_draws(attr(ll, "chain"), max_draws)
      # loo's warnings on Pareto k: the table's k_high and its note say it.
      res <- withCallingHandlers(
        fit_loo(ll[rows, ids, drop = FALSE], attr(ll, "chain")[rows]),
        warning = function(w) if (loo_warning(w)) invokeRestart("muffleWarning"))
      if (!is.finite(res$estimates["elpd_loo", "Estimate"])) {
        stop_argument(sprintf("its elpd_loo is %s, so the fits cannot be ranked.",
                     format(res$estimates["elpd_loo", "Estimate"])), call. = FALSE)
      }
      res
    }, error = function(e) stop_argument("`", nm[i], "`: ", conditionMessage(e), call. = FALSE))
  })
  key <- make.unique(nm)
  names(loos) <- key
  comp <- loo::loo_compare(loos)
  order <- match(rownames(comp), key)
  est <- function(what, col = "Estimate") {
    vapply(loos[order], function(l) l$estimates[what, col], numeric(1))
  }
  data.frame(
    elpd_diff = unname(comp[, "elpd_diff"]), se_diff = unname(comp[, "se_diff"]),
    looic = est("looic"), se_looic = est("looic", "SE"), p_loo = est("p_loo"),
    k_high = vapply(loos[order], function(l) sum(l$diagnostics$pareto_k > 0.7), integer(1)),
    loglik = vapply(fits[order], fit_loglik, numeric(1)),
    row.names = key[order]
  )
}

# Whether a warning is one of loo's on its Pareto k diagnostics.
loo_warning <- function(w) {
  grepl("Pareto k|tail samples|pareto-k", conditionMessage(w))
}
