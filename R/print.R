# print() and summary() of a fit, and print() of the summary: the header the
# two prints share, the posterior table and the sampler's diagnostics per
# chain. The notes at the end of the summary are in R/notes.R.

#' Print a fitted household transmission model
#'
#' Shows the data, the sampler and its settings, the serial interval (with
#' its length in days and the share of its mass beyond the last day), the
#' incubation period of data with onsets (fixed, or estimated with
#' `estimate_incubation`), the posterior mean of the log-likelihood, WAIC (blocked sampler) and the
#' posterior mean with a 95% interval of every estimated parameter.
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
#' fit <- fit_households(hh, chains = 2, serial = c(shape = 2, scale = 4), seed = 1,
#'                       quiet = TRUE)
#' print(fit)
print.domisim_fit <- function(x, digits = 3, ...) {
  fit <- check_domisim_fit(x, "x")
  print_header(header_fields(fit), digits)
  pars <- estimated_parameters(fit)
  if (length(pars)) {
    d <- pooled_draws(fit, pars)
    tab <- cbind(mean = colMeans(d),
                 t(apply(d, 2, stats::quantile, probs = c(0.025, 0.975), names = FALSE)))
    colnames(tab) <- c("mean", "2.5%", "97.5%")
    cat("Posterior means and 95% intervals:\n")
    print(format_cells(tab, digits), quote = FALSE, right = TRUE)
    miss <- unconverged(posterior_table(fit, pars))
    if (length(miss)) cat_wrapped(unconverged_text(miss, short = TRUE))
  } else {
    cat("No parameter was estimated (all fixed).\n")
  }
  fixed <- setdiff(model_parameters(fit), pars)
  if (length(fixed)) {
    v <- fit$chains[[1]]$init[fixed]
    cat_wrapped(paste0("Fixed: ", paste(sprintf("%s = %s", fixed, format(signif(v, digits))),
                                        collapse = ", ")), exdent = 2)
  }
  cat_wrapped("Use summary() for diagnostics, plot() for traces and densities.")
  invisible(x)
}

#' Summarise a fitted household transmission model
#'
#' Posterior mean, standard deviation and quantiles of every estimated
#' parameter over the kept draws of all chains, with the bulk effective sample
#' size ([posterior::ess_bulk()]) and the R-hat convergence diagnostic
#' ([posterior::rhat()]), the acceptance rates of the sampler (and, for the
#' classic sampler, its final proposal standard deviations and the acceptance
#' rates of the augmentation update), the posterior mean of the
#' log-likelihood and WAIC (see [waic()]). R-hat compares chains: with a
#' single chain it is `NA` and the summary says so.
#'
#' @section Notes:
#' The summary ends with notes on what needs attention, each with its remedy:
#' * R-hat above 1.01 (the chains disagree) or bulk effective sample size
#'   below 400 (imprecise estimates): run the chains longer (with the classic
#'   sampler, or switch to `sampler = "blocked"`);
#' * a parameter whose kept draws never change in a chain: the chain was
#'   stuck, with the likely cause (a `prior` set on a parameter moved with
#'   it, otherwise the initial values or a covariate's scale); with the
#'   blocked sampler also a block of parameters that accepted under 2% of its
#'   moves;
#' * a posterior about as wide as its prior (sd at least 0.9 of the prior's
#'   and, under a uniform prior, reaching both ends), or one flagged at both
#'   bounds of its prior as below: the data say little, and a wider prior
#'   would only widen it;
#' * a posterior that piles up against a bound of its prior's support: the
#'   band within a tenth of the posterior's central 95% interval of the bound
#'   holds at least half as many draws as the band of the same width around
#'   the median (a flat posterior up to the bound, or one whose mode is at
#'   it); or that the bound cuts off: the band holds at least 0.15 as many,
#'   and at least 1% of the draws (and 10 of them). Natural bounds (0 for
#'   `community`, `household` and `re_sd`) are not flagged;
#' * under a prior flat up to `Inf`, a heavy upper tail that does not settle
#'   (sd over 5 times the mean, or a 99% quantile over 100 times the median,
#'   both from the lower bound);
#' * more than 1% of the serial interval's mass beyond its last day.
#'
#' @param object A `domisim_fit` object from [fit_households()].
#' @param ... Not used.
#' @return An object of class `summary.domisim_fit`: a list with `table`
#'   (data frame, one row per estimated parameter, also its row name:
#'   `variable`, `mean`, `sd`, `2.5%`, `50%`, `97.5%`, `ess_bulk`, `rhat`), `fixed` (values of the model
#'   parameters that were not estimated), `acceptance` (parameters x chains:
#'   acceptance rates), `sigma` (parameters x chains: final proposal standard
#'   deviations; `NULL` for the blocked sampler), `moves` (blocked sampler:
#'   acceptance rates of its block, scale, random-effect and incubation-period
#'   moves, those it made, x chains;
#'   `NULL` for the classic one), `aug_acceptance` (classic sampler: member x
#'   chains, the mean acceptance rate after the burn-in of the augmentation
#'   update among the households in which something is imputed for that
#'   member, `NaN` where nothing is; members numbered from 1, the index case;
#'   `NULL` for the blocked sampler), `loglik` (posterior mean of the contact
#'   log-likelihood), `waic` (see [waic()]; `NULL` for the classic sampler
#'   and for a fit of fewer than 2 kept draws, which `waic_note` then
#'   explains), `notes`, `settings`, `sampler`, `n_draws` and
#'   `level_shares` (with estimated level shares, see [fit_households()]:
#'   one row per share with its posterior `mean`, `sd` and quantiles `q2.5`,
#'   `q50`, `q97.5` over the chains' kept draws; `NULL` otherwise); for data
#'   with onsets also `incubation`, the incubation period in words.
#' @export
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, chains = 2, serial = c(shape = 2, scale = 4), seed = 1,
#'                       quiet = TRUE)
#' s <- summary(fit)
#' s$table
summary.domisim_fit <- function(object, ...) {
  object <- check_domisim_fit(object, "object")
  pars <- estimated_parameters(object)
  table <- posterior_table(object, pars)
  sampler <- sampler_tables(object, pars)
  header <- header_fields(object)
  fixed_names <- setdiff(model_parameters(object), pars)
  out <- structure(
    list(table = table, fixed = object$chains[[1]]$init[fixed_names],
         acceptance = sampler$acceptance, sigma = sampler$sigma, moves = sampler$moves,
         aug_acceptance = sampler$aug_acceptance, loglik = header$loglik, waic = header$waic,
         notes = summary_notes(object, table, pars), settings = header$settings,
         sampler = header$sampler, n_draws = header$n_draws, data = header$data,
         serial = header$serial, waic_note = header$waic_note,
         level_shares = share_summary(object)),
    class = "summary.domisim_fit"
  )
  out$incubation <- header$incubation  # only for data with onsets
  out
}

#' @rdname summary.domisim_fit
#' @param x A `summary.domisim_fit` object.
#' @param digits Number of significant digits.
#' @export
print.summary.domisim_fit <- function(x, digits = 3, ...) {
  print_header(x, digits)
  tab <- x$table
  if (nrow(tab)) {
    show <- format_cells(as.matrix(tab[c("mean", "sd", "2.5%", "50%", "97.5%")]), digits)
    show <- cbind(show, ess_bulk = ifelse(is.na(tab$ess_bulk), "NA",
                                          format(round(tab$ess_bulk))),
                  rhat = ifelse(is.na(tab$rhat), "NA", formatC(tab$rhat, digits = 3,
                                                               format = "f")))
    rownames(show) <- rownames(tab)
    cat("Posterior summary:\n")
    print(show, quote = FALSE, right = TRUE)
  } else {
    cat("No parameter was estimated (all fixed).\n")
  }
  if (length(x$fixed)) {
    cat("\n")
    cat_wrapped(paste0("Fixed: ", paste(sprintf("%s = %s", names(x$fixed),
                                                format(signif(x$fixed, digits))),
                                        collapse = ", ")), exdent = 2)
  }
  print_share_summary(x$level_shares, digits)
  if (nrow(x$acceptance) && !is.null(x$sigma)) {
    cat("\n")
    cat_wrapped("Sampler, per chain: acceptance rate and final proposal sd")
    both <- cbind(x$acceptance, x$sigma)
    colnames(both) <- c(paste("acc", colnames(x$acceptance)), paste("sd", colnames(x$sigma)))
    print(format_cells(both, digits), quote = FALSE, right = TRUE)
  }
  if (length(x$moves)) {
    cat("\n")
    cat_wrapped(paste0("Sampler, per chain: acceptance rate", if (nrow(x$moves) > 1) "s",
                       " of the ", moves_text(rownames(x$moves))))
    print(format_cells(x$moves, digits), quote = FALSE, right = TRUE)
  }
  if (!is.null(x$aug_acceptance)) {
    cat("\n")
    cat_wrapped(paste("Augmentation acceptance rate after burn-in, by member (1 = index case;",
                      "NaN: nothing imputed for that member):"))
    print(round(x$aug_acceptance, 3))
  }
  if (length(x$notes)) {
    cat("\nNote", if (length(x$notes) > 1) "s", ":\n", sep = "")
    for (note in x$notes) cat_wrapped(paste("*", note), exdent = 2)
  }
  invisible(x)
}

# The moves of the blocked sampler that ran (the rows of a summary's
# `moves`) in words: "block, scale and random-effect moves".
moves_text <- function(moves) {
  words <- c(block = "block", scale = "scale", random_effects = "random-effect",
             incubation = "incubation-period")
  w <- ifelse(moves %in% names(words), words[moves], moves)
  n <- length(w)
  listed <- if (n > 1) paste(paste(w[-n], collapse = ", "), "and", w[n]) else w
  paste(listed, if (n > 1) "moves" else "move")
}

# ---- the header --------------------------------------------------------------

# What the header says about a fit; a summary keeps the same fields.
header_fields <- function(fit) {
  out <- list(data = data_label(fit), sampler = sampler_of(fit), settings = fit$settings,
              n_draws = count_draws(fit), serial = serial_label(fit), loglik = fit_loglik(fit),
              waic = waic_or_null(fit), waic_note = waic_note(fit))
  out$incubation <- incubation_label(fit)  # only for data with onsets
  out
}

# The lines that open print() of a fit and of its summary, from `h`: the
# fields of header_fields(), or a summary.domisim_fit object.
print_header <- function(h, digits) {
  s <- h$settings
  cat_wrapped("Household transmission model fitted by MCMC (domisim)")
  field <- cat_field
  field("Data:            ", h$data)
  field("Sampler:         ", h$sampler)
  field("Chains:          ", paste0(s$chains, " x ", s$n_iter, " iterations (",
                                    sampler_settings(h$sampler)$burnin_word, " ", s$burnin,
                                    ", thin ", s$thin, "): ", h$n_draws,
                                    if (h$n_draws == 1) " draw" else " draws", " kept"))
  if (!is.null(s$run_length)) field("Run length:      ", run_length_text(s$run_length))
  field("Serial interval: ", h$serial)
  if (!is.null(h$incubation)) field("Incubation:      ", h$incubation)
  field("Random effects:  ", if (isTRUE(s$random_effects)) "yes" else "no")
  cal <- s$calendar
  if (!is.null(cal) && (!identical(cal$form, "constant") || !is.null(cal$exposure))) {
    field("Community:       ", paste0(community_form_text(cal), "; see community_curve()"))
  }
  for (line in sub("\n$", "", fit_criteria_lines(h$loglik, h$waic, digits, h$waic_note))) {
    field(substr(line, 1, 17), substring(line, 18))
  }
  cat("\n")
}

# The data in one line: households, contacts and infected contacts.
data_label <- function(fit) {
  d <- fit$data
  cc <- contact_counts(d$table, layout_of(d), first_contact(d))
  links <- length(link_args(d)$link_member)
  paste0(sprintf("%d households, %d contacts of whom %d infected", nrow(d$table),
                 as.integer(sum(cc$contacts)), as.integer(sum(cc$infected))),
         if (links > 0) sprintf("; %d named infectors used", links))
}

# The lines on the fit's log-likelihood and WAIC in the header (`w`: the
# fit's WAIC, NULL when its chains do not record what it needs or `note`
# says why there is none).
fit_criteria_lines <- function(loglik, w, digits, note = NULL) {
  ll <- sprintf("Log-likelihood:  %s (posterior mean, contacts' infections)\n",
                format(signif(loglik, digits + 2)))
  crit <- if (!is.null(note)) {
    sprintf("WAIC:            %s\n", note)
  } else if (is.null(w)) {
    "WAIC:            not available with the classic sampler (use sampler = \"blocked\")\n"
  } else {
    e <- w$estimates
    sprintf("WAIC:            %s (SE %s); compare fits with compare_fits()\n",
            format(round(e["waic", "Estimate"], 1), nsmall = 1),
            format(round(e["waic", "SE"], 1), nsmall = 1))
  }
  c(ll, crit)
}

# ---- the posterior table -----------------------------------------------------

# One row per parameter in `pars` (named in `variable` and the row names):
# posterior mean, sd and quantiles over the
# kept draws of all chains, bulk effective sample size and R-hat (NA with
# one chain).
posterior_table <- function(fit, pars) {
  n_chains <- length(fit$chains)
  arr <- draws_array(fit, pars)
  rows <- lapply(pars, function(p) {
    m <- matrix(arr[, , p], ncol = n_chains)
    v <- as.vector(m)
    q <- stats::quantile(v, c(0.025, 0.5, 0.975), names = FALSE)
    ess <- safe_diagnostic(posterior::ess_bulk, m)
    rhat <- if (n_chains > 1) safe_diagnostic(posterior::rhat, m) else NA_real_
    data.frame(variable = p, mean = mean(v), sd = stats::sd(v), q1 = q[1], q2 = q[2],
               q3 = q[3], ess_bulk = ess, rhat = rhat, stringsAsFactors = FALSE)
  })
  table <- if (length(rows)) do.call(rbind, rows) else
    data.frame(variable = character(0), mean = numeric(0), sd = numeric(0), q1 = numeric(0),
               q2 = numeric(0), q3 = numeric(0), ess_bulk = numeric(0), rhat = numeric(0),
               stringsAsFactors = FALSE)
  names(table)[4:6] <- c("2.5%", "50%", "97.5%")
  rownames(table) <- pars
  table
}

# Runs a posterior diagnostic, giving NA (without warnings) where it cannot be
# computed (e.g. a chain that never moved).
safe_diagnostic <- function(f, m) {
  out <- tryCatch(suppressWarnings(f(m)), error = function(e) NA_real_)
  if (length(out) != 1 || !is.finite(out)) NA_real_ else as.numeric(out)
}

# ---- the sampler's diagnostics -----------------------------------------------

# The sampler's diagnostics as tables with one column per chain, from what
# the chains report in their `diagnostics`: `acceptance` (rate per parameter
# of `pars`), and where the chains report them `sigma` (final proposal sd per
# parameter), `moves` (rate per kind of move; a move the fit did not make,
# such as the random-effect move without random effects, has no rate and no
# row) and `aug_acceptance` (see augmentation_table()); NULL otherwise.
sampler_tables <- function(fit, pars) {
  chain_names <- paste0("chain_", seq_along(fit$chains))
  per_chain <- function(values, rows) {
    m <- vapply(values, function(v) as.numeric(v[rows]), numeric(length(rows)))
    matrix(m, nrow = length(rows), ncol = length(values), dimnames = list(rows, chain_names))
  }
  sigma <- chain_diagnostics(fit, "sigma")
  moves <- chain_diagnostics(fit, "moves")
  if (!is.null(moves)) {
    moves <- per_chain(moves, c("block", "scale", "random_effects", "incubation"))
    moves <- moves[rowSums(!is.na(moves)) > 0, , drop = FALSE]
  }
  list(acceptance = per_chain(chain_diagnostics(fit, "acceptance"), pars),
       sigma = if (!is.null(sigma)) per_chain(sigma, pars),
       moves = moves,
       aug_acceptance = if (!is.null(chain_diagnostics(fit, "aug_acceptance"))) {
         augmentation_table(fit)
       })
}

# The acceptance rates of the classic sampler's augmentation update after the
# burn-in (its chains' diagnostic `aug_acceptance`), per member and chain,
# among the households in which something is imputed. The compiled update
# also processes, and always accepts, an infected contact
# with nothing to impute (an observed day, no random effect, no missing
# covariate); these households are taken out of each iteration's rate, and a
# member with nothing imputed anywhere gets NaN.
augmentation_table <- function(fit) {
  tab <- fit$data$table
  lay <- layout_of(fit$data)
  with_re <- isTRUE(fit$settings$random_effects)
  n_chains <- length(fit$chains)
  M <- ncol(fit$chains[[1]]$diagnostics$aug_acceptance)
  size <- tab[, col_size]
  counts <- vapply(seq_len(M) - 1L, function(j) {
    has <- size > j
    if (!any(has) || member_col(lay, j, "infected") > ncol(tab)) return(c(0, 0))
    inf <- has & tab[, member_col(lay, j, "infected")] == 1
    observed <- tab[, member_col(lay, j, "day")] != unobserved_day
    missing <- rep(FALSE, nrow(tab))
    for (i in seq_len(lay$n_inf + lay$n_sus)) {
      missing <- missing | tab[, member_col(lay, j, "covariate", i)] == missing_cov
    }
    missing <- has & missing
    processed <- missing | (inf & (with_re | j >= 1))
    trivial <- !missing & inf & !with_re & j >= 1 & observed
    c(sum(processed), sum(trivial))
  }, numeric(2))
  burnin <- fit$settings$burnin
  out <- vapply(fit$chains, function(ch) {
    aug <- ch$diagnostics$aug_acceptance
    a <- aug[seq_len(nrow(aug)) > burnin, , drop = FALSE]
    rates <- vapply(seq_len(M), function(j) {
      P <- counts[1, j]
      Tr <- counts[2, j]
      if (P - Tr <= 0) return(NaN)
      r <- a[, j]
      r <- (round(r * P) - Tr) / (P - Tr)
      if (all(is.na(r))) NaN else mean(r, na.rm = TRUE)
    }, numeric(1))
    rates
  }, numeric(M))
  matrix(out, nrow = M, dimnames = list(paste0("member_", seq_len(M)),
                                        paste0("chain_", seq_len(n_chains))))
}

# How long a fit that chose its run length ran, and why it stopped.
run_length_text <- function(r) {
  n <- function(x) format(x, big.mark = ",", scientific = FALSE)
  target <- sprintf("every bulk ESS >= %s and R-hat <= %s", n(r$target_ess), r$target_rhat)
  checks <- sprintf("%d check%s", r$checks, if (r$checks == 1) "" else "s")
  if (identical(r$reason, "target")) {
    sprintf("chosen by the sampler: stopped after %s sweeps, when %s (%s)", n(r$sweeps),
            target, checks)
  } else {
    sprintf(paste("chosen by the sampler: stopped at the maximum of %s sweeps (max_iter)",
                  "before %s (%s); the smallest bulk ESS was %s"), n(r$max_iter), target,
            checks, n(round(min(r$ess, na.rm = TRUE))))
  }
}

# Writes `text` (one paragraph) in lines within getOption("width").
cat_wrapped <- function(text, indent = 0, exdent = indent) {
  writeLines(strwrap(text, width = getOption("width"), indent = indent, exdent = exdent))
}

# Writes `label` (kept as it is) and `text` after it, the text wrapped within
# getOption("width") and its further lines indented under the text. Each
# line of `text` is a paragraph of its own.
cat_field <- function(label, text) {
  pad <- nchar(label)
  paragraphs <- strsplit(text, "\n", fixed = TRUE)[[1]]
  lines <- unlist(lapply(paragraphs, strwrap, width = max(20, getOption("width") - pad)))
  if (!length(lines)) lines <- ""
  writeLines(paste0(c(label, rep(strrep(" ", pad), length(lines) - 1)), lines))
}
