# plan_study(): what a household study of a given design could estimate,
# found by simulating it and fitting the model many times.

#' Plan a household study by simulation
#'
#' Simulates a study many times under an assumed truth and fits the model to
#' each simulated study, for one or several designs, and reports what the
#' study would estimate: the power to exclude a null value, the bias, the
#' coverage and width of the posterior intervals, the precision of the
#' household attack rate, and how many fits failed or did not converge.
#'
#' @section Replicates, futures and seeds:
#' Every replicate (a simulation and its fit) is a future run through
#' [future.apply::future_lapply()], so the same call runs one replicate after
#' another (the default plan), on local workers (`future::plan(multisession,
#' workers = 2)`), on other machines (`plan(cluster)`) or through a batch
#' scheduler with the future.batchtools package. Replicate `r` draws its
#' seeds from stream `r` of `seed` alone (L'Ecuyer-CMRG: `set.seed(seed,
#' kind = "L'Ecuyer-CMRG")`, then [parallel::nextRNGStream()] `r` times, then
#' `sample.int(.Machine$integer.max, 3)`: the seed of its simulation, of its
#' fit and of its truth), and runs with R's default generator, so the results
#' are the same whatever the plan and the number of workers, and any
#' replicate can be repeated by hand from the seeds kept in `$replicates`. The
#' same replicate number has the same seeds in every design.
#'
#' Progress is reported through the progressr package: wrap the call in
#' `progressr::with_progress()` (or set `progressr::handlers(global = TRUE)`).
#'
#' @section Resuming a study:
#' With `dir`, each replicate's result is written to its own file in `dir`
#' as soon as it is done (a file named by the design's and the replicate's
#' numbers, written whole or not at all), with the study's settings in
#' `study.rds`. Calling `plan_study()` again with the same settings reads the
#' replicates already done and runs only the others: a study that was
#' interrupted or killed resumes where it stopped, a finished one is read
#' back without fitting anything, and more `replicates` extend it. A
#' directory holding a different study (other designs, truth, fit settings,
#' serial interval, level or seed) or other files is refused. With plans on
#' other machines, `dir` must be on a file system they share.
#'
#' @param designs A study design ([design_households()]) or household data
#'   used as a template ([household_data()]), or a named list of them; each
#'   is simulated with its own households, follow-up and covariates.
#' @param truth The assumed truth: named parameter values as `params` of
#'   `simulate()` takes them, or a fit of [fit_households()], from whose
#'   posterior every replicate takes one draw (the fit's serial interval is
#'   then used, unless `serial` is given). The model of such a fit carries
#'   over to the replicates' simulations and fits: its random effects, its
#'   estimated serial interval (a Weibull pair, or a family's mean and sd),
#'   its community hazard over calendar time, its exposure covariates, its
#'   sampler and the prior of its moved parameters other than the
#'   infectivity and susceptibility coefficients; a setting given in `fit`
#'   wins (`NULL` to leave one out). `print()` says which settings the
#'   replicates' fits used.
#' @param replicates Number of simulated studies per design.
#' @param fit A named list of further arguments of [fit_households()] (not
#'   `data` and `seed`); default `list(n_iter = 1000, quiet = TRUE)`, merged
#'   with what is given. The fit uses the simulation's serial interval unless
#'   the list gives `serial`.
#' @param null The value a parameter's interval must exclude to count as
#'   detected: one number for every covariate coefficient (default 0), or a
#'   vector named by parameters (`c(sus_vaccinatedyes = 0, household =
#'   0.1)`). Power is reported for these parameters only.
#' @param level Probability of the central posterior intervals.
#' @param serial,serial_days The serial interval of the simulations (see
#'   `simulate()`); by default the truth's `si_shape` and `si_scale` if it
#'   has them, else the fit's serial interval when `truth` is a fit, else a
#'   Weibull with shape 2 and scale 4.
#' @param seed Seed of the study (a whole number); drawn from the session's
#'   stream when `NULL` (or taken from `dir` when it holds this study).
#' @param dir `NULL`, or a directory keeping each replicate's result (see
#'   section "Resuming a study").
#' @param parameters Names of the quantities to report in `table` (model
#'   parameters and `"attack_rate"`); default all the fit estimates. Every
#'   replicate keeps all of them, so [summary.domisim_study()] can report
#'   others without fitting again.
#' @param power The target power: the result gives, per parameter with a
#'   null value, the smallest number of households whose power reaches it
#'   (see `households` in Value).
#' @param rhat_max,ess_min A fit is flagged as not converged when a
#'   parameter's R-hat exceeds `rhat_max` (with several chains) or its bulk
#'   effective sample size is below `ess_min`.
#' @return An object of class `domisim_study`: a list with `table` (one row
#'   per design and parameter, plus `attack_rate`, the household secondary
#'   attack rate at the design's median household size and follow-up: the
#'   number of `households`, `replicates`, `fitted`, `failed` and `flagged`
#'   (not converged) fits, the mean `truth`, the `null` value, `power` (share
#'   of fitted replicates whose interval excludes `null`) and its Monte Carlo
#'   standard error `power_se`, `bias` and `rmse` of the posterior mean,
#'   `coverage` of the intervals and their mean `width`, and `sd_estimate`,
#'   the spread of the posterior means), `replicates` (one row per replicate
#'   and parameter, with its seeds), `failures` (the error of each failed
#'   replicate), `computed` (replicates fitted by this call; the others were
#'   read from `dir`), `households` (per parameter with a null value: the
#'   number of `households` at which its power reaches the target `power`,
#'   interpolated linearly in the number of households between the two
#'   designs around it, with `lower` and `upper`, where the power plus or
#'   minus 1.96 Monte Carlo standard errors reaches it, and a `note` when
#'   the smallest design reaches the target already or the largest does not),
#'   and `settings`. The `designs` attribute of `replicates` also holds
#'   `cases`, the mean number of infected contacts per simulated study of
#'   each design. `print()` shows both.
#' @seealso [design_households()], [calibrate()].
#' @export
#' @examples
#' design <- design_households(40, c("2" = 0.5, "3" = 0.5), follow_up = 30,
#'                             susceptibility = list(vaccinated = c(no = 0.5, yes = 0.5)))
#' study <- plan_study(design, truth = c(community = 0.002, household = 0.5,
#'                                       sus_vaccinatedyes = -1),
#'                     replicates = 4, fit = list(n_iter = 300), seed = 1)
#' study
plan_study <- function(designs, truth, replicates = 100, fit = list(), null = 0,
                       level = 0.95, serial = NULL, serial_days = NULL, seed = NULL,
                       dir = NULL, rhat_max = 1.05, ess_min = 100, parameters = NULL,
                       power = 0.8) {
  designs <- check_designs(designs)
  if (missing(truth)) stop("`truth` is missing: give the parameters to simulate with, ",
                           "or a fit of fit_households().", call. = FALSE)
  replicates <- check_whole(replicates, "replicates", min = 1)
  model <- if (inherits(truth, "domisim_fit")) fit_model_args(check_domisim_fit(truth, "truth"))
  fit <- check_fit_args(fit, c(list(n_iter = 1000, quiet = TRUE), model))
  level <- check_level(level)
  null_values(character(0), null)
  check_thresholds(rhat_max, ess_min)
  check_report(parameters, designs)
  power <- check_power(power)
  args <- study_truth(truth, serial, serial_days)
  args$designs <- designs
  args$calendar <- if (inherits(truth, "domisim_fit")) calendar_of(truth)
  args$fit <- fit
  args$level <- level
  seed <- study_seed(seed, dir, "plan_study")
  description <- list(kind = "plan_study", seed = seed, designs = lapply(designs, design_key),
                      truth = args$truth,
                      serial = args$serial, serial_days = args$serial_days, fit = fit,
                      level = level,
                      label = sprintf("plan_study() of %s, seed %d",
                                      paste(names(designs), collapse = ", "), seed))
  if (!is.null(dir)) dir <- open_study_dir(dir, description)
  tasks <- data.frame(design = rep(seq_along(designs), each = replicates),
                      replicate = rep(seq_len(replicates), length(designs)))
  run <- run_replicates(tasks, replicate_seeds(seed, replicates), plan_replicate, args, dir)
  rows <- study_rows(run$results, names(designs),
                     vapply(designs, function(d) nrow(d$table), integer(1)))
  settings <- list(seed = seed, replicates = replicates, fit = fit, level = level,
                   null = null, rhat_max = rhat_max, ess_min = ess_min, dir = dir,
                   parameters = parameters, power = power,
                   serial = args$serial, serial_days = args$serial_days)
  table <- study_table(rows$estimates, null, rhat_max, ess_min, parameters)
  structure(list(table = table, households = households_for_power(table, power),
                 replicates = rows$estimates, failures = rows$failures,
                 computed = run$computed, settings = settings),
            class = "domisim_study")
}

# ---- one replicate -------------------------------------------------------------

# Simulates design item$design with the truth of this replicate and fits the
# model. Returns list(estimates = data frame from replicate_estimates(), or
# NULL; error = its message, or NULL; warnings).
plan_replicate <- function(item, args) {
  design <- args$designs[[item$design]]
  truth <- args$truth
  if (is.matrix(truth)) {
    set.seed(item$seeds[3])
    truth <- truth[sample.int(nrow(truth), 1L), ]
  }
  serial <- args$serial
  if (is.null(serial)) {
    serial <- if (all(c("si_shape", "si_scale") %in% names(truth))) {
      c(shape = truth[["si_shape"]], scale = truth[["si_scale"]])
    } else c(shape = 2, scale = 4)
  }
  fit_args <- args$fit
  if (is.null(fit_args$serial)) fit_args$serial <- serial
  if (is.null(fit_args$serial_days)) fit_args$serial_days <- args$serial_days
  cases <- NA_real_
  out <- catch_replicate({
    sim <- simulate(design, seed = item$seeds[1], params = truth, serial = serial,
                    serial_days = args$serial_days, community = truth_curve(args$calendar, truth),
                    exposure = args$calendar$exposure$formula)
    cases <- sum(contact_counts(sim$table, layout_of(sim))$infected)
    fit <- do.call(fit_households, c(list(sim, seed = item$seeds[2]), fit_args))
    replicate_estimates(fit, truth, serial, args$level)
  })
  failed <- inherits(out$value, "replicate_error")
  list(estimates = if (!failed) out$value, error = if (failed) as.character(out$value),
       warnings = out$warnings, cases = cases)
}

# The posterior of each estimated parameter of `fit` against its true value
# (the value simulated with; 0 for a coefficient or size exponent the truth
# leaves out), and the household attack rate at the data's median household
# size and follow-up. One row per quantity.
replicate_estimates <- function(fit, truth, serial, level) {
  pars <- estimated_parameters(fit)
  draws <- pooled_draws(fit, pars)
  probs <- c((1 - level) / 2, (1 + level) / 2)
  diag <- posterior_table(fit, pars)
  true <- vapply(pars, true_value, numeric(1), truth = truth, serial = serial)
  out <- data.frame(parameter = pars, truth = unname(true), mean = colMeans(draws),
                    sd = apply(draws, 2, stats::sd),
                    lower = apply(draws, 2, stats::quantile, probs[1], names = FALSE),
                    upper = apply(draws, 2, stats::quantile, probs[2], names = FALSE),
                    ess_bulk = diag$ess_bulk, rhat = diag$rhat, stringsAsFactors = FALSE)
  rbind(out, attack_rate_estimate(fit, truth, probs))
}

# The true value of parameter p: from the truth, else from a Weibull pair's
# serial interval, else 0 (the value simulate() takes for a missing
# coefficient, size exponent or random-effect sd); NA when unknown.
true_value <- function(p, truth, serial) {
  if (p %in% names(truth)) return(truth[[p]])
  if (p %in% c("si_shape", "si_scale")) {
    v <- serial[c(p, sub("si_", "", p))]
    v <- v[!is.na(names(v)) & !is.na(v)]
    return(if (length(v)) as.numeric(v[[1]]) else NA_real_)
  }
  if (p %in% c("si_mean", "si_sd")) return(NA_real_)
  if (p %in% c("community", "household")) return(NA_real_)
  0
}

# The household secondary attack rate at the data's median household size
# (at least 2) and median follow-up: its posterior and its true value under
# the simulation's serial interval.
attack_rate_estimate <- function(fit, truth, probs) {
  tab <- fit$data$table
  follow_up <- max(1, stats::quantile(tab[, col_end] - tab[, col_start], 0.5, type = 1,
                                      names = FALSE))
  size <- max(2L, as.integer(stats::quantile(tab[, col_size], 0.5, type = 1, names = FALSE)))
  x_inf <- covariate_profile(fit$data, NULL, "infectivity")
  x_sus <- covariate_profile(fit$data, NULL, "susceptibility")
  values <- attack_rates(fit, sizes = size, follow_up = follow_up, draws = TRUE)[, 1]
  cols <- setdiff(fit$parameters, c("si_shape", "si_scale", "si_mean", "si_sd"))
  row <- matrix(vapply(cols, function(p) {
    v <- true_value(p, truth, NULL)
    if (is.na(v)) 0 else v
  }, numeric(1)), nrow = 1, dimnames = list(NULL, cols))
  true <- attack_rate_values(row, size, follow_up, x_inf, x_sus,
                             random_effects = row[1, "re_sd"] > 0,
                             serial_pmf = fit$settings$serial_pmf)[1, 1]
  data.frame(parameter = "attack_rate", truth = true, mean = mean(values),
             sd = stats::sd(values), lower = stats::quantile(values, probs[1], names = FALSE),
             upper = stats::quantile(values, probs[2], names = FALSE), ess_bulk = NA_real_,
             rhat = NA_real_, stringsAsFactors = FALSE)
}

# ---- the study's tables ---------------------------------------------------------

# The replicates' results as one long table (design, households, replicate,
# the three seeds, then the estimates) and the failures (design, replicate,
# error).
study_rows <- function(results, design_names, households) {
  est <- lapply(results, function(x) {
    if (is.null(x$estimates)) return(NULL)
    cbind(data.frame(design = design_names[x$design], households = households[[x$design]],
                     replicate = x$replicate, seed_simulate = x$seeds[[1]],
                     seed_fit = x$seeds[[2]], seed_truth = x$seeds[[3]],
                     stringsAsFactors = FALSE),
          x$estimates)
  })
  fail <- lapply(results, function(x) {
    if (is.null(x$error)) return(NULL)
    data.frame(design = design_names[x$design], replicate = x$replicate, error = x$error,
               stringsAsFactors = FALSE)
  })
  estimates <- do.call(rbind, est)
  if (is.null(estimates)) {
    estimates <- data.frame(design = character(0), households = integer(0),
                            replicate = integer(0), parameter = character(0))
  }
  failures <- do.call(rbind, fail)
  if (is.null(failures)) {
    failures <- data.frame(design = character(0), replicate = integer(0), error = character(0))
  }
  rownames(estimates) <- NULL
  rownames(failures) <- NULL
  attr(estimates, "designs") <- data.frame(design = design_names, households = households,
                                           replicates = tabulate(vapply(results, `[[`,
                                             integer(1), "design"), length(design_names)),
                                           failed = tabulate(match(failures$design,
                                             design_names), length(design_names)),
                                           cases = design_cases(results, length(design_names)),
                                           stringsAsFactors = FALSE)
  list(estimates = estimates, failures = failures)
}

# The null value of each parameter: `null` by name, or one number for every
# covariate coefficient; NA where no power is wanted.
null_values <- function(pars, null) {
  if (!is.numeric(null) || length(null) == 0 || anyNA(null)) {
    stop("`null` must be one number or numbers named by parameters.", call. = FALSE)
  }
  if (is.null(names(null))) {
    if (length(null) != 1) stop("`null` must be one number or numbers named by parameters.",
                                call. = FALSE)
    return(ifelse(grepl("^(inf|sus)_", pars), null, NA_real_))
  }
  unname(null[match(pars, names(null))])
}

# One row per design and parameter: power, bias, coverage and width over
# the fitted replicates; replicates, failures and not-converged fits counted.
study_table <- function(estimates, null, rhat_max, ess_min, parameters = NULL) {
  designs <- attr(estimates, "designs")
  flags <- stats::aggregate(
    cbind(flag = (!is.na(estimates$rhat) & estimates$rhat > rhat_max) |
            (!is.na(estimates$ess_bulk) & estimates$ess_bulk < ess_min)) ~ design + replicate,
    data = estimates, FUN = any)
  pars <- unique(estimates$parameter)
  if (!is.null(parameters)) pars <- intersect(parameters, pars)
  rows <- list()
  for (i in seq_len(nrow(designs))) {
    d <- designs$design[i]
    for (p in pars) {
      e <- estimates[estimates$design == d & estimates$parameter == p, , drop = FALSE]
      rows[[length(rows) + 1]] <- design_parameter_row(designs[i, ], p, e, null, flags)
    }
  }
  out <- do.call(rbind, rows)
  if (is.null(out)) return(data.frame())
  rownames(out) <- NULL
  out
}

design_parameter_row <- function(design, p, e, null, flags) {
  nv <- null_values(p, null)
  n <- nrow(e)
  excluded <- if (is.na(nv)) NA else mean(e$lower > nv | e$upper < nv)
  f <- flags[flags$design == design$design & flags$replicate %in% e$replicate, ]
  data.frame(design = design$design, households = design$households, parameter = p,
             replicates = design$replicates, fitted = n, failed = design$failed,
             flagged = sum(f$flag), truth = mean(e$truth), null = nv,
             power = excluded, power_se = sqrt(excluded * (1 - excluded) / n),
             bias = mean(e$mean - e$truth), rmse = sqrt(mean((e$mean - e$truth)^2)),
             coverage = mean(e$lower <= e$truth & e$truth <= e$upper),
             width = mean(e$upper - e$lower), sd_estimate = stats::sd(e$mean),
             stringsAsFactors = FALSE)
}

# ---- methods -------------------------------------------------------------------

#' @export
print.domisim_study <- function(x, digits = 3, ...) {
  s <- x$settings
  n_iter <- if (is.null(s$fit$n_iter)) "the default number of" else format(s$fit$n_iter)
  n_designs <- nrow(attr(x$replicates, "designs"))
  cat(sprintf("Study by simulation: %d design%s x %d replicates (seed %d), %s iterations per fit\n",
              n_designs, if (n_designs == 1) "" else "s", s$replicates, s$seed, n_iter))
  cat(fit_settings_text(s$fit), "\n", sep = "")
  if (!is.null(s$dir)) cat(sprintf("Results kept in %s (%s fitted by this call)\n",
                                   shown_path(s$dir), count_text(x$computed, "replicate")))
  cat(sprintf("Intervals: central %s%%; power: share of fits whose interval excludes the null value\n",
              format(100 * s$level)))
  show <- x$table[, c("design", "households", "parameter", "fitted", "failed", "flagged",
                      "truth", "null", "power", "bias", "coverage", "width")]
  num <- vapply(show, is.double, logical(1))
  show[num] <- lapply(show[num], signif, digits = digits)
  print(show, row.names = FALSE, ...)
  size <- study_size_lines(x, digits)
  if (length(size)) cat(size, sep = "\n")
  if (nrow(x$failures)) {
    cat(sprintf("%d replicate%s failed, e.g.: %s\n", nrow(x$failures),
                if (nrow(x$failures) == 1) "" else "s", x$failures$error[1]))
  }
  invisible(x)
}

#' Summaries and plot of a planned study
#'
#' `summary()` gives the table of a [plan_study()] result, possibly with other
#' null values or convergence thresholds (computed again from the kept
#' replicates, without fitting); `plot()` draws the power to exclude the null
#' value against the number of households, one line per parameter, with
#' 95% Monte Carlo intervals.
#'
#' @param object,x A `domisim_study` object.
#' @param null,rhat_max,ess_min As in [plan_study()]; by default those of the
#'   study.
#' @param parameters `summary()`: the quantities to report (see
#'   [plan_study()]; default those of the study). `plot()`: the parameters
#'   to draw (default: those with a null value).
#' @param ... Not used (`summary`); for `plot()`, `col` (one colour per parameter),
#'   `lwd`, `main` and further graphical parameters for [graphics::plot()].
#' @return `summary()`: a data frame, one row per design and parameter (see
#'   the value of [plan_study()]). `plot()`: `x`, invisibly.
#' @export
#' @examples
#' designs <- lapply(c(small = 20, large = 60), function(n) {
#'   design_households(n, c("2" = 0.5, "3" = 0.5), follow_up = 30,
#'                     susceptibility = list(vaccinated = c(no = 0.5, yes = 0.5)))
#' })
#' study <- plan_study(designs, truth = c(community = 0.002, household = 0.5,
#'                                        sus_vaccinatedyes = -1.5),
#'                     replicates = 3, fit = list(n_iter = 200), seed = 1)
#' summary(study, null = c(sus_vaccinatedyes = 0, household = 0.2))
#' plot(study)
summary.domisim_study <- function(object, null = object$settings$null,
                                  rhat_max = object$settings$rhat_max,
                                  ess_min = object$settings$ess_min,
                                  parameters = object$settings$parameters, ...) {
  out <- study_table(object$replicates, null, rhat_max, ess_min, parameters)
  out
}
