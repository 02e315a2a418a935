# Methods for domisim_fit objects: print, summary, plot, coef, and the
# conversions to coda's and posterior's draw formats.

# Names of the parameters that belong to the fitted model: all but re_sd when
# the fit has no random effects.
model_parameters <- function(fit) {
  p <- fit$parameters
  if (!isTRUE(fit$settings$random_effects)) p <- setdiff(p, "re_sd")
  p
}

estimated_parameters <- function(fit) fit$parameters[fit$moved]

# Checks a `pars` argument; default: the estimated parameters.
select_pars <- function(fit, pars) {
  if (is.null(pars)) return(estimated_parameters(fit))
  check_names_in(pars, "pars", fit$parameters)
  pars
}

# Kept draws as an array [draw, chain, parameter].
draws_array <- function(fit, pars = fit$parameters) {
  n <- nrow(fit$chains[[1]]$draws)
  arr <- array(NA_real_, c(n, length(fit$chains), length(pars)),
               dimnames = list(NULL, NULL, pars))
  for (k in seq_along(fit$chains)) arr[, k, ] <- fit$chains[[k]]$draws[, pars, drop = FALSE]
  arr
}

# Kept draws of every chain stacked into one matrix, with the chain of each
# row as attribute "chain".
pooled_draws <- function(fit, pars = fit$parameters) {
  out <- do.call(rbind, lapply(fit$chains, function(ch) ch$draws[, pars, drop = FALSE]))
  attr(out, "chain") <- rep(seq_along(fit$chains), vapply(fit$chains, function(ch) {
    nrow(ch$draws)
  }, integer(1)))
  out
}

count_draws <- function(fit) sum(vapply(fit$chains, function(ch) nrow(ch$draws), integer(1)))

serial_label <- function(fit) {
  s <- fit$settings
  if (isTRUE(s$estimate_serial)) {
    sprintf("Weibull, estimated (started at shape %s, scale %s)",
            format(s$serial[["shape"]]), format(s$serial[["scale"]]))
  } else if (!is.null(names(s$serial)) && identical(sort(names(s$serial)), c("scale", "shape"))) {
    sprintf("Weibull with shape %s and scale %s (fixed)",
            format(s$serial[["shape"]]), format(s$serial[["scale"]]))
  } else {
    sprintf("given probabilities over %d days (fixed)", length(s$serial_pmf))
  }
}

data_label <- function(fit) {
  d <- fit$data
  cc <- contact_counts(d$table, layout_of(d))
  sprintf("%d households, %d contacts of whom %d infected", nrow(d$table),
          as.integer(sum(cc$contacts)), as.integer(sum(cc$infected)))
}

#' Print a fitted household transmission model
#'
#' Shows the data, the settings of the chains and the posterior mean with a
#' 95% interval of every estimated parameter.
#'
#' @param x A `domisim_fit` object from [fit_households()].
#' @param digits Number of significant digits.
#' @param ... Not used.
#' @return `x`, invisibly.
#' @export
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, n_iter = 200, seed = 1, quiet = TRUE)
#' print(fit)
print.domisim_fit <- function(x, digits = 3, ...) {
  s <- x$settings
  cat("Household transmission model fitted by MCMC (domisim)\n")
  cat("Data:            ", data_label(x), "\n", sep = "")
  cat("Chains:          ", s$chains, " x ", s$n_iter, " iterations (burn-in ", s$burnin,
      ", thin ", s$thin, "): ", count_draws(x), " draws kept\n", sep = "")
  cat("Serial interval: ", serial_label(x), "\n", sep = "")
  cat("Random effects:  ", if (isTRUE(s$random_effects)) "yes" else "no", "\n\n", sep = "")
  pars <- estimated_parameters(x)
  if (length(pars)) {
    d <- pooled_draws(x, pars)
    tab <- cbind(mean = colMeans(d),
                 t(apply(d, 2, stats::quantile, probs = c(0.025, 0.975), names = FALSE)))
    colnames(tab) <- c("mean", "2.5%", "97.5%")
    cat("Posterior means and 95% intervals:\n")
    print(format_cells(tab, digits), quote = FALSE, right = TRUE)
  } else {
    cat("No parameter was estimated (all fixed).\n")
  }
  fixed <- setdiff(model_parameters(x), pars)
  if (length(fixed)) {
    v <- x$chains[[1]]$init[fixed]
    cat("Fixed: ", paste(sprintf("%s = %s", fixed, format(signif(v, digits))),
                         collapse = ", "), "\n", sep = "")
  }
  cat("Use summary() for diagnostics, plot() for traces and densities.\n")
  invisible(x)
}

#' Summarise a fitted household transmission model
#'
#' Posterior mean, standard deviation and quantiles of every estimated
#' parameter over the kept draws of all chains, with the bulk effective sample
#' size ([posterior::ess_bulk()]) and the R-hat convergence diagnostic
#' ([posterior::rhat()]), the acceptance rates and final proposal standard
#' deviations of the sampler, and the acceptance rates of the augmentation
#' update. R-hat compares chains: with a single chain it is `NA` and the
#' summary says so.
#'
#' @param object A `domisim_fit` object from [fit_households()].
#' @param ... Not used.
#' @return An object of class `summary.domisim_fit`: a list with `table`
#'   (data frame, one row per estimated parameter: `mean`, `sd`, `2.5%`,
#'   `50%`, `97.5%`, `ess_bulk`, `rhat`), `fixed` (values of the model
#'   parameters that were not estimated), `acceptance` and `sigma`
#'   (parameters x chains: acceptance rates and final proposal standard
#'   deviations), `aug_acceptance` (member position x chains: mean acceptance
#'   rate of the augmentation update after the burn-in), `notes`, `settings`
#'   and `n_draws`.
#' @export
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, n_iter = 200, seed = 1, quiet = TRUE)
#' s <- summary(fit)
#' s$table
summary.domisim_fit <- function(object, ...) {
  pars <- estimated_parameters(object)
  n_chains <- length(object$chains)
  arr <- draws_array(object, pars)
  rows <- lapply(pars, function(p) {
    m <- matrix(arr[, , p], ncol = n_chains)
    v <- as.vector(m)
    q <- stats::quantile(v, c(0.025, 0.5, 0.975), names = FALSE)
    ess <- safe_diagnostic(posterior::ess_bulk, m)
    rhat <- if (n_chains > 1) safe_diagnostic(posterior::rhat, m) else NA_real_
    data.frame(mean = mean(v), sd = stats::sd(v), q1 = q[1], q2 = q[2], q3 = q[3],
               ess_bulk = ess, rhat = rhat)
  })
  table <- if (length(rows)) do.call(rbind, rows) else
    data.frame(mean = numeric(0), sd = numeric(0), q1 = numeric(0), q2 = numeric(0),
               q3 = numeric(0), ess_bulk = numeric(0), rhat = numeric(0))
  names(table)[3:5] <- c("2.5%", "50%", "97.5%")
  rownames(table) <- pars

  per_chain <- function(f) {
    m <- vapply(object$chains, f, numeric(length(pars)))
    matrix(m, nrow = length(pars), dimnames = list(pars, paste0("chain_", seq_len(n_chains))))
  }
  acceptance <- per_chain(function(ch) unname(ch$acceptance[pars]))
  sigma <- per_chain(function(ch) unname(ch$sigma[pars]))
  burnin <- object$settings$burnin
  aug <- vapply(object$chains, function(ch) {
    a <- ch$aug_acceptance[seq_len(nrow(ch$aug_acceptance)) > burnin, , drop = FALSE]
    colMeans(a, na.rm = TRUE)
  }, numeric(ncol(object$chains[[1]]$aug_acceptance)))
  aug <- matrix(aug, ncol = n_chains,
                dimnames = list(colnames(object$chains[[1]]$aug_acceptance),
                                paste0("chain_", seq_len(n_chains))))

  fixed_names <- setdiff(model_parameters(object), pars)
  notes <- character(0)
  if (n_chains == 1) {
    notes <- c(notes, paste("R-hat compares several chains and is NA with one chain;",
                            "run fit_households(..., chains = 4) to check convergence."))
  } else if (any(table$rhat > 1.05, na.rm = TRUE)) {
    notes <- c(notes, paste0("R-hat above 1.05 for ",
                             paste(pars[which(table$rhat > 1.05)], collapse = ", "),
                             ": the chains disagree; run them longer."))
  }
  low_ess <- pars[which(table$ess_bulk < 100)]
  if (length(low_ess)) {
    notes <- c(notes, paste0("Bulk effective sample size below 100 for ",
                             paste(low_ess, collapse = ", "),
                             ": the estimates are imprecise; run the chains longer."))
  }
  structure(
    list(table = table, fixed = object$chains[[1]]$init[fixed_names],
         acceptance = acceptance, sigma = sigma, aug_acceptance = aug, notes = notes,
         settings = object$settings, n_draws = count_draws(object), data = data_label(object),
         serial = serial_label(object)),
    class = "summary.domisim_fit"
  )
}

# A numeric matrix as a character matrix, each cell rounded to `digits`
# significant digits on its own and written without exponent (so that small
# and large values in one column both stay readable).
format_cells <- function(m, digits) {
  out <- matrix(vapply(m, function(v) {
    if (is.na(v)) "NA" else formatC(signif(v, digits), digits = digits, format = "fg")
  }, character(1)),
                nrow = nrow(m), dimnames = dimnames(m))
  out
}

# Runs a posterior diagnostic, giving NA (without warnings) where it cannot be
# computed (e.g. a chain that never moved).
safe_diagnostic <- function(f, m) {
  out <- tryCatch(suppressWarnings(f(m)), error = function(e) NA_real_)
  if (length(out) != 1 || !is.finite(out)) NA_real_ else as.numeric(out)
}

#' @rdname summary.domisim_fit
#' @param x A `summary.domisim_fit` object.
#' @param digits Number of significant digits.
#' @export
print.summary.domisim_fit <- function(x, digits = 3, ...) {
  s <- x$settings
  cat("Household transmission model fitted by MCMC (domisim)\n")
  cat("Data:            ", x$data, "\n", sep = "")
  cat("Chains:          ", s$chains, " x ", s$n_iter, " iterations (burn-in ", s$burnin,
      ", thin ", s$thin, "): ", x$n_draws, " draws kept\n", sep = "")
  cat("Serial interval: ", x$serial, "\n", sep = "")
  cat("Random effects:  ", if (isTRUE(s$random_effects)) "yes" else "no", "\n\n", sep = "")
  tab <- x$table
  show <- format_cells(as.matrix(tab[1:5]), digits)
  show <- cbind(show, ess_bulk = ifelse(is.na(tab$ess_bulk), "NA",
                                        format(round(tab$ess_bulk))),
                rhat = ifelse(is.na(tab$rhat), "NA", formatC(tab$rhat, digits = 3,
                                                             format = "f")))
  rownames(show) <- rownames(tab)
  cat("Posterior summary:\n")
  print(show, quote = FALSE, right = TRUE)
  if (length(x$fixed)) {
    cat("\nFixed: ", paste(sprintf("%s = %s", names(x$fixed), format(signif(x$fixed, digits))),
                           collapse = ", "), "\n", sep = "")
  }
  if (nrow(x$acceptance)) {
    cat("\nSampler, per chain: acceptance rate and final proposal sd\n")
    both <- cbind(x$acceptance, x$sigma)
    colnames(both) <- c(paste("acc", colnames(x$acceptance)), paste("sd", colnames(x$sigma)))
    print(format_cells(both, digits), quote = FALSE, right = TRUE)
  }
  cat("\nAugmentation acceptance rate after burn-in, by member position:\n")
  print(round(x$aug_acceptance, 3))
  if (length(x$notes)) {
    cat("\nNote", if (length(x$notes) > 1) "s", ":\n", sep = "")
    cat(paste0("* ", x$notes, "\n"), sep = "")
  }
  invisible(x)
}

#' Trace and density plots of a fitted model
#'
#' For each parameter, the trace of the kept draws of every chain (one colour
#' per chain) and the posterior density estimate of each chain, with base
#' graphics, up to four parameters per page.
#'
#' @param x A `domisim_fit` object from [fit_households()].
#' @param pars Names of the parameters to show (default: the estimated ones).
#' @param ask Whether to wait before each new page (default: when the device
#'   is interactive and there is more than one page).
#' @param ... Not used.
#' @return `x`, invisibly.
#' @export
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, n_iter = 200, seed = 1, quiet = TRUE)
#' plot(fit, pars = c("community", "household"))
plot.domisim_fit <- function(x, pars = NULL, ask = NULL, ...) {
  pars <- select_pars(x, pars)
  if (!length(pars)) {
    message("No parameter was estimated: nothing to plot.")
    return(invisible(x))
  }
  per_page <- min(length(pars), 4)
  if (is.null(ask)) ask <- length(pars) > per_page && grDevices::dev.interactive()
  old <- graphics::par(mfrow = c(per_page, 2), mar = c(4, 4, 2, 1))
  on.exit(graphics::par(old), add = TRUE)
  if (ask) {
    old_ask <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old_ask), add = TRUE)
  }
  cols <- grDevices::palette.colors(max(length(x$chains), 2), "Okabe-Ito")[-1]
  cols <- rep_len(c(cols, "black"), length(x$chains))
  for (p in pars) {
    vals <- lapply(x$chains, function(ch) ch$draws[, p])
    its <- lapply(x$chains, function(ch) ch$iterations)
    graphics::plot(range(unlist(its)), range(unlist(vals)), type = "n", xlab = "iteration",
                   ylab = p, main = paste("Trace of", p))
    for (k in seq_along(vals)) graphics::lines(its[[k]], vals[[k]], col = cols[k])
    dens <- lapply(vals, function(v) {
      if (length(unique(v)) > 1) stats::density(v) else NULL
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
  }
  invisible(x)
}

#' Point estimates of a fitted model
#'
#' @param object A `domisim_fit` object from [fit_households()].
#' @param type `"mean"` (posterior means) or `"median"` (posterior medians).
#' @param ... Not used.
#' @return A named numeric vector with one value per model parameter; fixed
#'   parameters keep their fixed value, and `re_sd` is left out when the fit
#'   has no random effects.
#' @export
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, n_iter = 200, seed = 1, quiet = TRUE)
#' coef(fit)
#' coef(fit, type = "median")
coef.domisim_fit <- function(object, type = c("mean", "median"), ...) {
  type <- match.arg(type)
  pars <- model_parameters(object)
  d <- pooled_draws(object, pars)
  if (type == "mean") colMeans(d) else apply(d, 2, stats::median)
}

#' Convert the draws of a fitted model to coda's or posterior's formats
#'
#' `as.mcmc.list()` gives a [coda::mcmc.list()] with one [coda::mcmc()]
#' object per chain (iterations numbered as in the sampler); `as.mcmc()`
#' gives the single chain of a one-chain fit. `as_draws_df()` gives a
#' [posterior::draws_df()], and `as.data.frame()` a plain data frame with the
#' columns `.chain` and `.iteration` before the parameters. These methods are
#' registered for coda's and posterior's generics; coda needs to be
#' installed for the first two.
#'
#' @param x A `domisim_fit` object from [fit_households()].
#' @param pars Names of the parameters to include (default: the estimated
#'   ones).
#' @param ... Not used.
#' @return See the description.
#' @name domisim_fit-conversions
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, n_iter = 200, seed = 1, quiet = TRUE)
#' head(as_draws_df(fit))
#' head(as.data.frame(fit))
#' if (requireNamespace("coda", quietly = TRUE)) {
#'   summary(coda::as.mcmc.list(fit))
#' }
NULL

#' @rdname domisim_fit-conversions
#' @exportS3Method coda::as.mcmc.list
as.mcmc.list.domisim_fit <- function(x, pars = NULL, ...) {
  if (!requireNamespace("coda", quietly = TRUE)) {
    stop("as.mcmc.list() needs the package 'coda'; install it with ",
         "install.packages(\"coda\").", call. = FALSE)
  }
  pars <- select_pars(x, pars)
  coda::mcmc.list(lapply(x$chains, function(ch) {
    coda::mcmc(ch$draws[, pars, drop = FALSE], start = ch$iterations[1],
               thin = x$settings$thin)
  }))
}

#' @rdname domisim_fit-conversions
#' @exportS3Method coda::as.mcmc
as.mcmc.domisim_fit <- function(x, pars = NULL, ...) {
  if (!requireNamespace("coda", quietly = TRUE)) {
    stop("as.mcmc() needs the package 'coda'; install it with ",
         "install.packages(\"coda\").", call. = FALSE)
  }
  if (length(x$chains) > 1) {
    stop("the fit has ", length(x$chains), " chains; use as.mcmc.list() for them.",
         call. = FALSE)
  }
  as.mcmc.list.domisim_fit(x, pars)[[1]]
}

#' @rdname domisim_fit-conversions
#' @importFrom posterior as_draws_df
#' @method as_draws_df domisim_fit
#' @export
as_draws_df.domisim_fit <- function(x, pars = NULL, ...) {
  pars <- select_pars(x, pars)
  posterior::as_draws_df(posterior::as_draws_array(draws_array(x, pars)))
}

#' @rdname domisim_fit-conversions
#' @param row.names,optional Not used.
#' @export
as.data.frame.domisim_fit <- function(x, row.names = NULL, optional = FALSE, pars = NULL,
                                      ...) {
  pars <- select_pars(x, pars)
  parts <- lapply(seq_along(x$chains), function(k) {
    ch <- x$chains[[k]]
    data.frame(.chain = k, .iteration = ch$iterations, ch$draws[, pars, drop = FALSE],
               check.names = FALSE)
  })
  out <- do.call(rbind, parts)
  rownames(out) <- NULL
  out
}

#' @importFrom posterior as_draws_df
#' @export
posterior::as_draws_df
