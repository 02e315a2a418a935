# The notes at the end of summary(): what needs attention in a fit, each
# with the remedy that fits its sampler.

# The notes of summary(object), from its posterior table `table` of the
# estimated parameters `pars`.
summary_notes <- function(object, table, pars) {
  n_chains <- length(object$chains)
  traits <- sampler_settings(sampler_of(object))
  n_iter <- object$settings$n_iter
  run_length <- object$settings$run_length
  longer <- function(factor) {
    if (!is.null(run_length)) {
      # The sampler chose the run length: it stopped at its maximum, or at a
      # target below the one the notes ask for.
      if (identical(run_length$reason, "max_iter")) {
        sprintf("let the chains run longer, with a larger max_iter (e.g. max_iter = %s).",
                format(signif(run_length$max_iter * min(factor, 10), 2), scientific = FALSE,
                       big.mark = ""))
      } else {
        "let the chains run longer, with a larger target_ess (e.g. target_ess = 400)."
      }
    } else if (traits$slow_mixing) {
      paste("run the chains longer, or refit with sampler = \"blocked\", which mixes",
            "far better on the same model.")
    } else {
      sprintf("run the chains longer, with a larger n_iter (e.g. n_iter = %s).",
              format(signif(n_iter * factor, 2), scientific = FALSE, big.mark = ""))
    }
  }
  notes <- character(0)
  stuck <- stuck_parameters(object, pars)
  if (length(stuck)) {
    notes <- c(notes, paste0(
      "The kept draws of ", paste(sprintf("%s (chain %s)", names(stuck), stuck),
                                  collapse = ", "),
      " never change: the chain was stuck there and its summary is no estimate. ",
      freeze_cause(object, names(stuck), traits)))
  }
  notes <- c(notes, block_acceptance_note(object, pars, stuck, traits))
  # Running longer does not settle a heavy tail: its own note says what does.
  settles <- !pars %in% heavy_tailed(object, pars)
  high <- which(table$rhat > 1.01 & settles)
  if (n_chains == 1) {
    notes <- c(notes, paste("R-hat compares several chains and is NA with one chain;",
                            "run fit_households(..., chains = 4) to check convergence."))
  } else if (length(high)) {
    notes <- c(notes, paste0("R-hat above 1.01 for ", paste(pars[high], collapse = ", "),
                             ": the chains have not converged; ", longer(4)))
  }
  low <- which(table$ess_bulk < 400 & settles)
  if (length(low)) {
    factor <- max(2, ceiling(400 / max(min(table$ess_bulk[low]), 1) * 1.2))
    notes <- c(notes, paste0("Bulk effective sample size below 400 for ",
                             paste(pars[low], collapse = ", "),
                             ": the estimates are imprecise; ", longer(min(factor, 100))))
  }
  notes <- c(notes, bound_notes(object, setdiff(pars, names(stuck))))
  notes <- c(notes, serial_notes(object, traits))
  notes
}

# Parameters whose kept draws take one value only in some chain (with at
# least two kept draws): a named vector of the chains, as text.
stuck_parameters <- function(fit, pars) {
  out <- character(0)
  for (p in pars) {
    ch <- which(vapply(fit$chains, function(c) {
      v <- c$draws[, p]
      length(v) > 1 && all(v == v[1])
    }, logical(1)))
    if (length(ch)) out[[p]] <- paste(ch, collapse = ", ")
  }
  out
}

# What most likely froze the parameters `frozen` (stuck, or barely moving):
# a prior the user set on one of the parameters the sampler moves with them
# (the blocked sampler moves its block together, so one prior freezes them
# all), otherwise the initial values or a covariate's scale.
freeze_cause <- function(fit, frozen, traits) {
  together <- frozen
  if (!traits$slow_mixing) {
    together <- union(frozen, unlist(lapply(fit$chains, function(ch) ch$diagnostics$block)))
  }
  set <- user_priors(fit, together)
  if (length(set)) {
    return(paste0(
      "The prior given in `prior` for ", paste(set, collapse = "; "), " can cause this: a ",
      "prior far wider or narrower than the values the data allow leaves the sampler no ",
      "step it accepts. Refit with a prior on the scale of the parameter, or without it."))
  }
  paste0("Try other `init` values", if (traits$tune_sigma) " or a smaller `sigma`",
         "; a covariate on a large scale (e.g. age in days) can cause this: rescale it.")
}

# The parameters among `pars` whose prior the user changed, each described.
user_priors <- function(fit, pars) {
  prior <- fit$settings$prior
  fixed <- prior_table(prior$parameter)
  out <- character(0)
  for (p in intersect(pars, prior$parameter)) {
    i <- match(p, prior$parameter)
    if (identical(prior[i, ], fixed[i, ])) next
    out <- c(out, if (prior$family[i] == "normal") {
      sprintf("%s (normal with mean %s and sd %s)", p, format(prior$mean[i]),
              format(prior$sd[i]))
    } else {
      sprintf("%s (uniform on [%s, %s])", p, format(prior$lower[i]), format(prior$upper[i]))
    })
  }
  out
}

# A chain of the blocked sampler whose block of parameters accepted under 2%
# of its moves after the warm-up barely moved (when no parameter is wholly
# stuck, which its own note covers): more sweeps are a poor remedy.
block_acceptance_note <- function(fit, pars, stuck, traits) {
  if (traits$slow_mixing || length(stuck)) return(character(0))
  rate <- vapply(fit$chains, function(ch) {
    r <- ch$diagnostics$moves[["block"]]
    if (is.null(r)) NA_real_ else r
  }, numeric(1))
  low <- which(!is.na(rate) & rate < 0.02)
  if (!length(low)) return(character(0))
  block <- intersect(fit$chains[[low[1]]]$diagnostics$block, pars)
  paste0("The parameters moved together (", paste(block, collapse = ", "), ") accepted ",
         paste(sprintf("%s of their moves in chain %d",
                       vapply(rate[low], format_share, character(1)), low), collapse = ", "),
         ": the chain barely moved, and more sweeps are a poor remedy. ",
         freeze_cause(fit, block, traits))
}

# Notes on posteriors that the prior, not the data, shapes at an end (see
# posterior_ends()), each with the remedy that fits: one note for a
# posterior about as wide as its prior or flagged at both of its bounds.
bound_notes <- function(fit, pars) {
  notes <- character(0)
  takes_prior <- sampler_settings(sampler_of(fit))$takes_prior
  for (p in pars) {
    x <- unlist(lapply(fit$chains, function(ch) ch$draws[, p]))
    ends <- posterior_ends(x, p, fit$settings$prior)
    if (is.null(ends)) next
    # Flagged at both ends, a posterior narrower than its prior still spans it.
    spans <- all(unlist(ends$sides) != "")
    if (ends$as_wide || spans) {
      notes <- c(notes, wide_note(p, ends, takes_prior, fit, spans && !ends$as_wide))
      next
    }
    if (ends$heavy) notes <- c(notes, heavy_note(p, x, ends))
    for (side in c("lower", "upper")) {
      kind <- ends$sides[[side]]
      if (kind != "") notes <- c(notes, end_note(p, side, kind, ends, fit))
    }
  }
  notes
}

# The parameters among `pars` whose posterior has a heavy tail that their
# prior does not bound (see posterior_ends()).
heavy_tailed <- function(fit, pars) {
  pars[vapply(pars, function(p) {
    x <- unlist(lapply(fit$chains, function(ch) ch$draws[, p]))
    isTRUE(posterior_ends(x, p, fit$settings$prior)$heavy)
  }, logical(1))]
}

# How the prior shapes the posterior draws `x` of parameter p at its ends,
# or NULL when the draws do not tell (all equal). Bands within a tenth of the
# central 95% interval's width of a bound are compared with a band of the same
# width around the median:
# * as_wide: the posterior is about as wide as its prior (sd at least 0.9 of
#   the prior's) and, under a uniform prior, reaches both ends: the data say
#   little, and a wider prior would only widen it;
# * sides (lower, upper): "piled" when the band at the bound holds at least
#   half as many draws as the one at the median (the density does not fall off
#   before the bound: a flat posterior reaching it, or one whose mode is
#   there); "cut" when it holds at least 0.15 as many, and at least 1% of the
#   draws and 10 of them (the density still has a tenth or more of its
#   central height at the bound: the prior cuts off a tail). The lower bounds
#   that are the parameter's own limit (rates and re_sd at 0) are left out;
# * heavy: under a uniform prior unbounded above, an upper tail that does not
#   settle: non-finite draws, an sd over 5 times the mean's distance from the
#   lower bound, or a 99% quantile over 100 times as far from it as the median.
posterior_ends <- function(x, p, prior) {
  row <- match(p, prior$parameter)
  # The calendar's random walk and its sd have no bounds that a prior sets.
  if (!prior$family[row] %in% c("uniform", "normal")) return(NULL)
  normal <- prior$family[row] == "normal"
  sup <- if (normal) c(-Inf, Inf) else c(prior$lower[row], prior$upper[row])
  prior_sd <- prior_sd(prior)[[p]]
  heavy <- FALSE
  if (!normal && !is.finite(sup[2])) {
    d <- x - sup[1]
    # In logs and with non-finite moments counted: draws near the largest
    # double overflow their sums.
    heavy <- any(!is.finite(d)) || !is.finite(stats::sd(d)) || stats::sd(d) > 5 * mean(d) || {
      q <- stats::quantile(d, c(0.5, 0.99), names = FALSE)
      log(q[2]) - log(q[1]) > log(100)
    }
  }
  x <- x[is.finite(x)]
  if (length(x) < 2) return(NULL)
  q <- stats::quantile(x, c(0.025, 0.5, 0.975), names = FALSE)
  band <- (q[3] - q[1]) / 10
  if (!(band > 0)) return(NULL)
  centre <- mean(abs(x - q[2]) <= band / 2)
  # An infinite bound (a user's prior flat above its lower bound) is never near.
  near <- c(lower = mean(x <= sup[1] + band), upper = mean(x >= sup[2] - band))
  reaches <- near > 0 & near >= 0.5 * centre
  as_wide <- is.finite(prior_sd) && stats::sd(x) >= 0.9 * prior_sd && (normal || all(reaches))
  natural <- p %in% c("re_sd", "community", "household") &&
    sup[1] <= prior_support(p)[1]
  cut <- near >= 0.01 & near * length(x) >= 10 & near >= 0.15 * centre
  kind <- ifelse(reaches, "piled", ifelse(cut, "cut", ""))
  if (natural) kind[["lower"]] <- ""
  list(as_wide = as_wide, heavy = heavy, sides = as.list(kind), near = near, band = band,
       support = sup, sd = stats::sd(x), prior_sd = prior_sd)
}

# "Set a wider prior", in the words of the fit's sampler.
wider_prior <- function(fit) {
  if (sampler_settings(sampler_of(fit))$takes_prior) {
    "Set a wider prior with fit_households(..., prior = ...)."
  } else {
    paste0("The ", sampler_of(fit), " sampler takes the default priors only; refit with ",
           "sampler = \"blocked\" and a wider `prior`.")
  }
}

end_note <- function(p, side, kind, ends, fit) {
  bound <- ends$support[[if (side == "lower") 1 else 2]]
  what <- if (kind == "piled") {
    sprintf(paste("piles up against the %s bound %s of its prior: the prior, not the data,",
                  "sets this end."), side, format(signif(bound, 4)))
  } else {
    sprintf(paste("is cut off by the %s bound %s of its prior: %s of the draws lie within %s",
                  "of it, where the density is still a good part of its height at the median,",
                  "so the prior, not the data, sets this tail."),
            side, format(signif(bound, 4)), format_share(ends$near[[side]]),
            format(signif(ends$band, 2)))
  }
  sprintf("The posterior of %s %s %s", p, what, wider_prior(fit))
}

# `spans`: the posterior is narrower than its prior but reaches both of its
# bounds.
wide_note <- function(p, ends, takes_prior, fit, spans = FALSE) {
  default <- prior_table(fit$settings$prior$parameter)
  i <- match(p, default$parameter)
  own <- !identical(fit$settings$prior[i, ], default[i, ]) &&
    ends$prior_sd < prior_sd(default)[[p]]
  remedy <- if (own) {
    paste("The prior you gave, narrower than the default, decides it: widen it to let the",
          "data speak, or keep it if it states what is known.")
  } else {
    paste0("A wider prior would only widen it: fix it at a value known from elsewhere ",
           "(`init` and `fixed`), or give it an informative prior",
           if (takes_prior) " with `prior`." else
             sprintf(" (the %s sampler takes the default priors only; use sampler = \"blocked\").",
                     sampler_of(fit)))
  }
  what <- if (spans) {
    sprintf("reaches both bounds of its prior, %s and %s", format(signif(ends$support[1], 4)),
            format(signif(ends$support[2], 4)))
  } else {
    "is about as wide as its prior"
  }
  sprintf(paste("The posterior of %s %s (sd %s; the prior's %s): the data say little about it,",
                "and its summary restates the prior. %s"),
          p, what, format(signif(ends$sd, 3)), format(signif(ends$prior_sd, 3)), remedy)
}

heavy_note <- function(p, x, ends) {
  lower <- ends$support[1]
  shown_lower <- if (lower > 0 && lower < 1e-12) 0 else lower
  fixed_upper <- prior_support(p)[2]
  example <- if (is.finite(fixed_upper)) {
    sprintf(" (e.g. prior = list(%s = c(%s, %s)), the default's upper bound)", p,
            format(shown_lower), format(fixed_upper))
  } else {
    ""
  }
  q <- stats::quantile(x, c(0.5, 0.99), names = FALSE)
  sprintf(paste0(
    "The posterior of %s has a heavy upper tail that its prior, flat above %s, does not ",
    "stop (mean %s, sd %s, median %s, 99%% quantile %s): the data do not rule out very ",
    "large values, so its mean and sd are unstable and running longer will not settle ",
    "them. Give it a finite upper bound you can defend with `prior`%s, or report its ",
    "median and quantiles."),
    p, format(signif(shown_lower, 3)), format(signif(mean(x), 3)),
    format(signif(stats::sd(x), 3)), format(signif(q[1], 3)), format(signif(q[2], 3)), example)
}
