# Step 1 of fit_households() (R/fit.R): the settings of the run, checked.

# The checked settings: the counts, the switches, the seed, the sampler and
# the parsed serial interval (list(value, pmf), see parse_serial()) over
# `serial_days` days.
check_fit_settings <- function(n_iter, burnin, thin, chains, random_effects, estimate_serial,
                               quiet, seed, serial, sampler, serial_days, target_ess = NULL,
                               max_iter = NULL) {
  defaults <- sampler_settings(sampler)
  # Without `n_iter` the blocked sampler chooses the run length: `n_iter`
  # stands for its maximum until the run ends.
  until <- is.null(n_iter) && !is.null(defaults$target_ess)
  if (!until && (!is.null(target_ess) || !is.null(max_iter))) {
    stop_argument(if (!is.null(n_iter)) paste(
      "`target_ess` and `max_iter` choose the run length when `n_iter` is left out;",
      "give either `n_iter` (a fixed run) or them.") else paste0(
      "`target_ess` and `max_iter` are settings of the blocked sampler, which chooses its ",
      "run length; the ", sampler, " sampler runs `n_iter` iterations."), call. = FALSE)
  }
  if (until) {
    target_ess <- if (is.null(target_ess)) defaults$target_ess else
      check_whole(target_ess, "target_ess", min = 10)
    max_iter <- if (is.null(max_iter)) defaults$max_iter else
      check_whole(max_iter, "max_iter", min = 2)
    n_iter <- max_iter
  }
  n_iter <- if (is.null(n_iter)) defaults$n_iter else check_whole(n_iter, "n_iter", min = 1)
  burnin <- if (!is.null(burnin)) check_whole(burnin, "burnin", min = 0) else
    if (until) defaults$until_burnin(n_iter) else defaults$burnin(n_iter)
  length_arg <- if (until) "max_iter" else "n_iter"
  if (burnin >= n_iter) {
    stop_argument("`burnin` must be smaller than `", length_arg, "` so that draws are kept; got burnin = ",
         burnin, " and ", length_arg, " = ", n_iter, ".", call. = FALSE)
  }
  thin <- check_whole(thin, "thin", min = 1)
  if (thin > n_iter - burnin) {
    stop_argument("`thin` must be at most n_iter - burnin = ", n_iter - burnin,
         " so that at least one draw is kept; got ", thin, ".", call. = FALSE)
  }
  chains <- check_whole(chains, "chains", min = 1)
  random_effects <- check_flag(random_effects, "random_effects")
  estimate_serial <- check_flag(estimate_serial, "estimate_serial")
  quiet <- check_flag(quiet, "quiet")
  if (!is.null(seed)) seed <- check_seed(seed)
  parsed <- fit_serial(serial, estimate_serial, sampler, serial_days, quiet)
  list(n_iter = n_iter, burnin = burnin, thin = thin, chains = chains,
       random_effects = random_effects, estimate_serial = estimate_serial, quiet = quiet,
       seed = seed, serial = parsed, sampler = sampler,
       until = if (until) run_length_plan(target_ess, max_iter, burnin, thin))
}

# `save_random_effects`: without random effects there are none to save (a
# message says so and nothing is saved).
check_save_random_effects <- function(save_random_effects, settings) {
  save <- check_flag(save_random_effects, "save_random_effects")
  if (save && !settings$random_effects) {
    message("`save_random_effects = TRUE` saves nothing without random effects ",
            "(random_effects = FALSE); use random_effects = TRUE to fit and save them.")
    save <- FALSE
  }
  save
}
