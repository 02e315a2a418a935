# calibrate(): simulation-based calibration of a fit's model on its own
# design: truths drawn from the prior, data simulated from them, the model
# fitted, and the rank of each truth among the posterior draws counted.

#' Check a model by simulation-based calibration
#'
#' Checks that the model and sampler of a fit recover what they should on
#' the fit's own design: each replicate draws parameter values from the
#' prior, simulates the study with them, fits the model with the fit's
#' settings and prior, and counts how many of `draws` posterior draws (thinned
#' evenly from the kept draws) lie below the true value. When the sampler is
#' right, this rank is uniform on 0 to `draws`; ranks piled at the ends point
#' to intervals too narrow, piled in the middle to intervals too wide, and
#' skewed to a bias. The ranks are grouped into `bins` bins and tested for
#' uniformity by a chi-square test per parameter.
#'
#' The priors drawn from are those of the fit (see `prior` of
#' [fit_households()]), changed by `prior`; every parameter calibrated must
#' have a proper prior (finite bounds for a uniform one), and one close to
#' what is plausible keeps the simulated studies realistic: `print()` notes
#' the parameters drawn from their default (wide) uniform priors. The fit's
#' model carries over to every replicate: random effects, an estimated
#' serial interval (a Weibull pair or a family's mean and sd), a community
#' hazard in periods (the later periods' hazards drawn by the random walk
#' of the prior) or by levels, exposure covariates. Fewer than 3 replicates
#' per bin give a warning, and the verdict then says that they are too few
#' to judge. Parameters the
#' fit does not move keep its values. The replicates run as in
#' [plan_study()]: as futures, with seeds from `seed` and the replicate's
#' number, kept in `dir` if given so that a stopped calibration resumes.
#'
#' @param fit A fit of [fit_households()]: its data are the design, its
#'   settings those of every replicate's fit.
#' @param replicates Number of simulated studies.
#' @param prior Changes of the fit's prior, as `prior` of [fit_households()]
#'   (blocked sampler); used both to draw the truths and in the fits.
#' @param fit_args A named list of arguments of [fit_households()] replacing
#'   the fit's settings (for example `list(n_iter = 2000)`); a `prior` given
#'   here is used by the fits only (the truths are still drawn from the fit's
#'   prior changed by `prior`), which shows what a wrong prior does.
#' @param draws Number of posterior draws each truth is ranked among; a fit
#'   must keep at least this many.
#' @param bins Number of bins of the rank histograms and the chi-square test.
#' @param seed,dir As in [plan_study()].
#' @return An object of class `domisim_calibration`: a list with `ranks` (one
#'   row per fitted replicate: replicate number, then each parameter's rank),
#'   `truths` (the values drawn), `table` (per parameter: replicates fitted,
#'   chi-square statistic and p-value of uniformity), `verdict` (a
#'   sentence), `failures`, `computed` and `settings`. `plot()` draws the
#'   rank histograms with the band that 99% of uniform bins fall into.
#' @seealso [plan_study()].
#' @export
#' @examples
#' design <- design_households(30, c("2" = 0.5, "3" = 0.5), follow_up = 30)
#' sim <- simulate(design, seed = 1, params = c(community = 0.002, household = 0.5))
#' fit <- fit_households(sim, n_iter = 400, serial = c(shape = 2, scale = 4),
#'                       fixed = "size_exponent", quiet = TRUE, seed = 1,
#'                       prior = list(community = c(0.0005, 0.005), household = c(0.1, 1)))
#' cal <- calibrate(fit, replicates = 12, draws = 19, bins = 4, seed = 2)
#' cal
#' plot(cal)
calibrate <- function(fit, replicates = 100, prior = NULL, fit_args = list(), draws = 99,
                      bins = 10, seed = NULL, dir = NULL) {
  fit <- check_domisim_fit(fit)
  replicates <- check_whole(replicates, "replicates", min = 2)
  draws <- check_whole(draws, "draws", min = 1)
  bins <- check_whole(bins, "bins", min = 2, max = draws + 1)
  args <- calibration_args(fit, prior, fit_args)
  args$draws <- draws
  seed <- study_seed(seed, dir, "calibrate")
  description <- list(kind = "calibrate", seed = seed, design = design_key(fit$data),
                      fit = args$fit,
                      fixed_values = args$fixed_values, draws = draws,
                      label = sprintf("calibrate(), seed %d", seed))
  if (!is.null(dir)) dir <- open_study_dir(dir, description)
  tasks <- data.frame(design = 1L, replicate = seq_len(replicates))
  run <- run_replicates(tasks, replicate_seeds(seed, replicates), calibration_replicate,
                        args, dir)
  if (replicates < min_bin_count * bins) {
    warn_other(sprintf(paste0(
      "calibrate(): %d replicates in %d bins expect fewer than %d per bin, too few for the ",
      "test of uniform ranks to find much; use at least %d replicates (or fewer `bins`)."),
      replicates, bins, min_bin_count, min_bin_count * bins), call. = FALSE)
  }
  ok <- Filter(function(x) is.null(x$error), run$results)
  failed <- Filter(function(x) !is.null(x$error), run$results)
  ranks <- do.call(rbind, lapply(ok, function(x) c(replicate = x$replicate, x$ranks)))
  truths <- do.call(rbind, lapply(ok, function(x) c(replicate = x$replicate, x$truth)))
  table <- rank_table(ranks, args$pars, draws, bins)
  structure(list(ranks = as.data.frame(ranks), truths = as.data.frame(truths), table = table,
                 verdict = calibration_verdict(table, length(failed), replicates, bins),
                 failures = data.frame(replicate = vapply(failed, `[[`, integer(1), "replicate"),
                                       error = vapply(failed, `[[`, character(1), "error")),
                 computed = run$computed,
                 settings = list(seed = seed, replicates = replicates, draws = draws,
                                 bins = bins, dir = dir, n_iter = args$fit$n_iter,
                                 default_prior = args$default_prior)),
            class = "domisim_calibration")
}

# The settings of every replicate's fit (those of `fit`, changed by
# `fit_args` and `prior`), the parameters calibrated (those the fit moves)
# with their priors, and the values of the others.
calibration_args <- function(fit, prior, fit_args) {
  s <- fit$settings
  base <- c(list(n_iter = s$n_iter, burnin = s$burnin, thin = s$thin, chains = s$chains,
                 serial = s$serial, serial_days = s$serial_days, quiet = TRUE),
            fit_model_args(fit))
  fixed <- fit$parameters[!fit$moved & fit$parameters != "re_sd"]
  if (length(fixed)) {
    base$fixed <- fixed
    base$init <- fit$chains[[1]]$init[fixed]
  }
  settings <- check_fit_args(fit_args, base, "fit_args")
  pars <- estimated_parameters(fit)
  table <- s$prior
  if (is.null(table)) table <- prior_table(fit$parameters)
  if (!is.null(prior)) {
    if (!identical(s$sampler, "blocked")) {
      stop_argument("`prior` needs a fit by the blocked sampler.", call. = FALSE)
    }
    table <- prior_table(table$parameter, merge_prior(table, prior))
  }
  # The prior of the moved parameters (a fixed one may not have one), unless
  # `fit_args` gives the fits another.
  if (identical(s$sampler, "blocked") && is.null(fit_args$prior)) {
    settings$prior <- prior_as_list(table[table$parameter %in% pars, , drop = FALSE])
  }
  table <- table[match(pars, table$parameter), ]
  improper <- table$parameter[table$family == "uniform" & !is.finite(table$upper)]
  if (length(improper)) {
    stop_argument("calibrate() draws the truths from the prior, which must be proper: give ",
         "`prior` finite bounds for ", paste(improper, collapse = ", "), ".", call. = FALSE)
  }
  fixed_values <- fit$chains[[1]]$init
  if (!isTRUE(s$random_effects)) fixed_values[["re_sd"]] <- 0
  list(fit = settings, pars = pars, prior = table, fixed_values = fixed_values,
       design = fit$data, calendar = calendar_of(fit), default_prior = default_priors(table))
}

# The fewest replicates per rank bin expected for the chi-square test of
# uniform ranks to mean something (below it, one replicate more or less in a
# bin decides the verdict).
min_bin_count <- 3

# The parameters of a prior table whose uniform prior is the default one
# (wide: the truths drawn from it are seldom plausible).
default_priors <- function(table) {
  uni <- table$family == "uniform"
  default <- prior_table(table$parameter[uni])
  table$parameter[uni][table$lower[uni] == default$lower & table$upper[uni] == default$upper]
}

# The fit's prior as `prior` of fit_households() takes it, with the user's
# changes on top.
merge_prior <- function(table, prior) {
  out <- prior_as_list(table)
  if (is.numeric(prior) && !is.null(names(prior))) prior <- as.list(prior)
  if (!is.list(prior) || is.null(names(prior))) {
    stop_argument("`prior` must be a named list, e.g. list(household = c(0.1, 1)).", call. = FALSE)
  }
  out[names(prior)] <- prior
  out
}

# (The periods' random walk is set by community_rw_sd alone, whose
# half-normal prior is given by its sd.)
prior_as_list <- function(table) {
  table <- table[table$family != "random_walk", , drop = FALSE]
  stats::setNames(lapply(seq_len(nrow(table)), function(i) {
    switch(table$family[i], uniform = c(table$lower[i], table$upper[i]),
           half_normal = table$sd[i], c(mean = table$mean[i], sd = table$sd[i]))
  }), table$parameter)
}

# One replicate: truths from the prior, a simulation, a fit, the ranks.
calibration_replicate <- function(item, args) {
  set.seed(item$seeds[3])
  p <- args$prior
  truth <- args$fixed_values
  truth[p$parameter] <- prior_draw(p, truth)
  serial <- args$fit$serial
  if (all(c("si_shape", "si_scale") %in% p$parameter)) {
    serial <- c(shape = truth[["si_shape"]], scale = truth[["si_scale"]])
  }
  # A family's mean and sd go to simulate() with the family as `serial`.
  drop <- c("si_shape", "si_scale", if (!inherits(serial, "domisim_serial")) c("si_mean", "si_sd"))
  sim_truth <- truth[setdiff(names(truth), drop)]
  out <- catch_replicate({
    # Data with onsets are simulated with onsets (the truth's incubation
    # period when it is estimated).
    sim <- simulate(args$design, seed = item$seeds[1], params = sim_truth, serial = serial,
                    serial_days = args$fit$serial_days,
                    incubation = if (!is.null(args$design$onsets)) args$design$incubation,
                    community = truth_curve(args$calendar, truth),
                    exposure = args$calendar$exposure$formula)
    f <- do.call(fit_households, c(list(sim, seed = item$seeds[2]), args$fit))
    thinned_ranks(f, truth[p$parameter], args$draws)
  })
  if (inherits(out$value, "replicate_error")) {
    return(list(error = as.character(out$value), truth = truth[p$parameter]))
  }
  list(ranks = out$value, truth = truth[p$parameter], warnings = out$warnings)
}

# One draw from the prior table `p` (rows in the order of the values
# returned), with `values` holding the fixed parameters: the uniform
# priors' values first (in row order), then the normal priors' (those of a
# serial interval's mean or sd drawn again until positive), then the
# random walk's sd (half-normal) and the hazards of the periods after the
# first, each from the one before.
prior_draw <- function(p, values) {
  out <- stats::setNames(rep(NA_real_, nrow(p)), p$parameter)
  uni <- p$family == "uniform"
  nor <- p$family == "normal"
  out[uni] <- stats::runif(sum(uni), p$lower[uni], pmin(p$upper[uni], 1e300))
  out[nor] <- stats::rnorm(sum(nor), p$mean[nor], p$sd[nor])
  for (i in which(nor & is.finite(p$lower))) {
    while (out[[i]] <= p$lower[i]) out[[i]] <- stats::rnorm(1, p$mean[i], p$sd[i])
  }
  half <- p$family == "half_normal"
  out[half] <- abs(stats::rnorm(sum(half), 0, p$sd[half]))
  walk <- which(p$family == "random_walk")
  if (length(walk)) {
    values[names(out)] <- out
    steps <- stats::rnorm(length(walk), 0, values[["community_rw_sd"]])
    k <- as.integer(sub("^community_", "", p$parameter[walk]))
    walk <- walk[order(k)]
    prev <- values[["community"]]
    for (j in seq_along(walk)) {
      prev <- prev * exp(steps[j])
      out[[walk[j]]] <- prev
    }
  }
  out
}

# Rank of each truth among `draws` draws taken evenly from the kept draws.
thinned_ranks <- function(fit, truth, draws) {
  x <- pooled_draws(fit, names(truth))
  if (nrow(x) < draws) {
    stop_argument(sprintf("the fit kept %d draws, fewer than the %d to rank among; ", nrow(x), draws),
         "give a larger n_iter in `fit_args` or smaller `draws`.", call. = FALSE)
  }
  rows <- unique(round(seq(nrow(x) / draws, nrow(x), length.out = draws)))
  x <- x[rows, , drop = FALSE]
  vapply(names(truth), function(p) sum(x[, p] < truth[[p]]), numeric(1))
}

# Chi-square test of uniform ranks per parameter, the ranks 0..draws grouped
# into `bins` bins of (nearly) equal width.
rank_table <- function(ranks, pars, draws, bins) {
  rows <- lapply(pars, function(p) {
    if (is.null(ranks) || nrow(ranks) < 2) {
      return(data.frame(parameter = p, fitted = NROW(ranks), statistic = NA_real_,
                        p_value = NA_real_))
    }
    counts <- rank_counts(ranks[, p], draws, bins)
    expected <- rank_bin_share(draws, bins) * sum(counts)
    stat <- sum((counts - expected)^2 / expected)
    data.frame(parameter = p, fitted = nrow(ranks), statistic = stat,
               p_value = stats::pchisq(stat, bins - 1, lower.tail = FALSE))
  })
  do.call(rbind, rows)
}

rank_bin <- function(rank, draws, bins) pmin(bins, floor(rank * bins / (draws + 1)) + 1)
rank_counts <- function(rank, draws, bins) tabulate(rank_bin(rank, draws, bins), bins)
rank_bin_share <- function(draws, bins) {
  tabulate(rank_bin(0:draws, draws, bins), bins) / (draws + 1)
}

calibration_verdict <- function(table, n_failed, replicates, bins) {
  fail <- if (n_failed) sprintf(" %d of %d replicates failed (see `$failures`).", n_failed,
                                replicates) else ""
  p <- table$p_value
  if (all(is.na(p))) return(paste0("Too few fitted replicates to judge the calibration.", fail))
  fitted <- max(table$fitted)
  if (fitted < min_bin_count * bins) {
    return(sprintf(paste0(
      "Too few fitted replicates (%d in %d bins) to judge the calibration: the test of ",
      "uniform ranks needs at least %d (smallest chi-square p-value %s).%s"), fitted, bins,
      min_bin_count * bins, format(signif(min(p, na.rm = TRUE), 2)), fail))
  }
  alpha <- 0.01 / nrow(table)
  bad <- table$parameter[!is.na(p) & p < alpha]
  if (length(bad)) {
    return(sprintf(paste0("The ranks of %s are not uniform (chi-square p < %s, Bonferroni for %d ",
                          "parameters): the posterior of the model as fitted here does not ",
                          "match the prior and simulation; look at plot() and consider more ",
                          "iterations.%s"),
                   paste(bad, collapse = ", "), format(signif(alpha, 2)), nrow(table), fail))
  }
  sprintf(paste0("No sign of miscalibration: the ranks of every parameter are compatible ",
                 "with uniform (smallest chi-square p-value %s over %d replicates).%s"),
          format(signif(min(p, na.rm = TRUE), 2)), max(table$fitted), fail)
}

#' @export
print.domisim_calibration <- function(x, digits = 3, ...) {
  s <- x$settings
  cat(sprintf("Simulation-based calibration: %d replicates (seed %d), ranks among %d draws\n",
              s$replicates, s$seed, s$draws))
  show <- x$table
  show$statistic <- signif(show$statistic, digits)
  show$p_value <- signif(show$p_value, digits)
  print(show, row.names = FALSE, ...)
  cat(strwrap(x$verdict), sep = "\n")
  wide <- s$default_prior
  if (length(wide)) {
    cat(strwrap(sprintf(paste0(
      "Note: %s drawn from %s default uniform prior%s (%s), wide enough to give implausible ",
      "studies; give `prior` to draw from what is plausible."), paste(wide, collapse = ", "),
      if (length(wide) == 1) "its" else "their", if (length(wide) == 1) "" else "s",
      paste(sprintf("%s up to %s", wide, format_number(prior_table(wide)$upper)),
            collapse = ", "))), sep = "\n")
  }
  invisible(x)
}

#' @export
plot.domisim_calibration <- function(x, ...) {
  s <- x$settings
  pars <- x$table$parameter
  n <- nrow(x$ranks)
  if (is.null(n) || n == 0) stop_argument("No fitted replicates to draw.", call. = FALSE)
  saved <- setup_panels(grDevices::n2mfrow(length(pars)))
  on.exit(restore_panels(saved), add = TRUE)
  dots <- split_dots(list(...), c("col", "main"))
  main <- if (is.null(dots$own$main)) pars else rep_len(dots$own$main, length(pars))
  share <- rank_bin_share(s$draws, s$bins)
  for (i in seq_along(pars)) {
    counts <- rank_counts(x$ranks[[pars[i]]], s$draws, s$bins)
    band <- stats::qbinom(c(0.005, 0.995), n, mean(share))
    args <- list(counts, names.arg = seq_len(s$bins), ylim = c(0, max(counts, band[2])),
                 xlab = "Rank bin", ylab = "Replicates",
                 col = if (is.null(dots$own$col)) "grey80" else dots$own$col)
    do.call(graphics::barplot, utils::modifyList(args, dots$rest))
    panel_title(main[i])
    graphics::abline(h = band, lty = 2, col = "red")
    graphics::abline(h = n * mean(share), col = "grey40")
  }
  invisible(x)
}
