# Steps 2 and 3 of fit_households() (R/fit.R): the parameters' start (names,
# initial values, proposal sds, what moves) and the spec that every chain
# reads, in plain values (a chain may run on a future's worker).

# ---- step 2: the parameters --------------------------------------------------

# Parameter names, default initial values, the user's initial values per
# chain, the initial proposal sds and which parameters move. Every initial
# value given must lie inside its prior's support: refused here, before any
# chain runs.
fit_start <- function(data, settings, init, sigma, fixed) {
  par_names <- fit_parameter_names(data, settings)
  inits <- check_init(init, par_names, settings$chains, hint = serial_names_hint)
  sigma <- check_named_values(sigma, "sigma", par_names, positive = TRUE,
                              hint = serial_names_hint)
  fixed <- if (length(fixed) == 0) character(0) else check_names_in(fixed, "fixed", par_names)

  moved <- stats::setNames(rep(TRUE, length(par_names)), par_names)
  moved["re_sd"] <- settings$random_effects
  moved[fixed] <- FALSE

  defaults <- calendar_defaults(default_init(data, par_names, settings$serial),
                                settings$calendar)
  open <- if (sampler_settings(settings$sampler)$open_start) open_bounded(settings$prior, moved)
  defaults <- serial_off_bounds(defaults, intersect(c("si_shape", "si_scale", "si_mean", "si_sd"),
                                                    open),
                                settings$prior, settings$quiet)
  defaults <- inside_prior(defaults, settings$prior, open)

  start1 <- defaults
  if (!is.null(inits[[1]])) start1[names(inits[[1]])] <- inits[[1]]
  spread <- c(covariate_spread(data), exposure_spread(settings$calendar$exposure))
  sigma_start <- default_sigma(start1, par_names, settings$prior, spread)
  if (!is.null(sigma)) sigma_start[names(sigma)] <- sigma

  for (k in seq_along(inits)) {
    if (!is.null(inits[[k]])) {
      full <- defaults
      full[names(inits[[k]])] <- inits[[k]]
      what <- if (is.list(init) && is.null(names(init))) sprintf("`init[[%d]]`", k) else "`init`"
      check_support(full, what, settings$prior)
      given <- intersect(names(inits[[k]]), open)
      check_open_start(full[given], stats::setNames(rep(what, length(given)), given),
                       settings$prior)
    }
  }
  list(par_names = par_names, defaults = defaults, inits = inits, sigma = sigma_start,
       moved = moved, cov_spread = spread)
}

# The moved parameters under a uniform prior other than re_sd, which the
# blocked sampler moves on unconstrained scales (re_sd moves by its own scale
# move, which a bound does not stop).
open_bounded <- function(prior, moved) {
  names(moved)[moved & prior$family[match(names(moved), prior$parameter)] == "uniform" &
                 names(moved) != "re_sd"]
}

# ---- step 3: what every chain needs ------------------------------------------

# Everything run_chain() reads, in plain values (it may run on a future's
# worker): the sampler's table and switches and the parameters' start, and
# the blocked sampler's moves per sweep.
fit_spec <- function(data, settings, start) {
  lay <- layout_of(data)
  list(
    table = prepare_table(data), serial_pmf = settings$serial$pmf, n_iter = settings$n_iter,
    burnin = settings$burnin, thin = settings$thin, defaults = start$defaults,
    inits = start$inits, moved = start$moved, sigma = start$sigma,
    cov_spread = start$cov_spread,
    para_layout = para_layout_arg(fit_parameter_layout(data, settings)),
    n_inf = lay$n_inf, n_sus = lay$n_sus,
    with_re = if (settings$random_effects) 1L else 0L,
    first_member_col = lay$first_member_col, block_width = lay$block_width,
    cov_group = as.integer(data$cov_group), cov_levels = as.integer(data$cov_levels),
    est_serial = serial_code_of(settings), serial_centred = serial_rule_code_of(settings),
    quiet = settings$quiet,
    chains = settings$chains, household_ids = as.character(household_ids(data)),
    sampler = settings$sampler, prior = settings$prior, serial_days = settings$serial$days,
    cov_var = as.integer(if (is.null(data$cov_var)) data$cov_group else data$cov_var),
    covariate_map = covariate_map(data$cov_group, data$cov_levels, data$cov_var),
    save_random_effects = settings$save_random_effects, until = settings$until,
    moves = blocked_move_args(settings$random_effects),
    poll_ms = samplers$blocked$poll_ms,
    not_at_risk = not_at_risk_arg(data), first_contact = first_contact_arg(data),
    found_by_case = found_by_case_arg(data),
    links = link_args(data),
    day_prior = day_prior_arg(data), followup = followup_arg(data),
    test_status = test_status_arg(data),
    incubation = incubation_arg(data, settings),
    calendar = calendar_arg_of(settings),
    level_shares = settings$level_shares
  )
}

# The members never at risk as the compiled routines take them (NULL when
# there are none).
not_at_risk_arg <- function(data) {
  if (any(not_at_risk_of(data) > 0)) not_at_risk_of(data)
}

# The calendar as the compiled routines take it: NULL for a constant
# community hazard without exposure covariates.
calendar_arg_of <- function(settings) {
  cal <- settings$calendar
  if (!identical(cal$form, "constant") || !is.null(cal$exposure)) {
    calendar_arg(cal, settings$prior)
  }
}

# The household table for the sampler: random-effect columns set to 0 (a
# table made by simulate() may hold the simulated ones, which are not data).
prepare_table <- function(data) {
  tab <- data$table
  storage.mode(tab) <- "double"
  lay <- layout_of(data)
  n_blocks <- (ncol(tab) - lay$first_member_col) %/% lay$block_width
  if (n_blocks > 0) tab[, member_col(lay, seq_len(n_blocks) - 1L, "random_effect")] <- 0
  tab
}
