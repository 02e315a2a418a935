# Shared by the sampler benchmarks (bench/sampler.R, versus-nuts.R,
# sweep-parts.R, sweep-moves.R, calendar.R, large-norandom.R, large-random.R;
# sourced from the package root): the tables of bench/data as household data,
# the large simulated studies, and a fit's posterior summary over all its
# chains.

# A table of bench/data (the NUTS reference's layout: two infectivity and two
# susceptibility 0/1 covariates per member, first member in column 5) as
# household data.
bench_data <- function(tab) {
  storage.mode(tab) <- "double"
  structure(list(table = tab, n_inf = 2L, n_sus = 2L, first_member_col = 5L, block_width = 7L,
                 cov_group = 0:3, cov_levels = rep(2L, 4), inf_names = c("x1", "x2"),
                 sus_names = c("z1", "z2")), class = "domisim_data")
}

# posterior::summarise_draws() of the moved parameters over every chain of
# `fit`, as a plain data frame of numbers (and the variable names).
fit_draws_summary <- function(fit, ...) {
  pars <- fit$parameters[fit$moved]
  arr <- simplify2array(lapply(fit$chains, function(ch) ch$draws[, pars, drop = FALSE]))
  s <- as.data.frame(posterior::summarise_draws(posterior::as_draws_array(aperm(arr, c(1, 3, 2))),
                                                ...))
  for (j in seq_along(s)) if (!is.character(s[[j]])) s[[j]] <- as.numeric(s[[j]])
  s
}

# A large simulated study: n households from design_households() (sizes 2 to
# 6, follow-up 30 days, vaccinated with probability 0.5), simulate()d with a
# Weibull(2, 4) serial interval, and with random effects of sd `re_sd` when
# it is above 0.
large_study <- function(n, re_sd = 0) {
  d <- domisim::design_households(
    n, size_probs = c("2" = 0.3, "3" = 0.25, "4" = 0.25, "5" = 0.1, "6" = 0.1), follow_up = 30,
    susceptibility = list(vaccinated = c(no = 0.5, yes = 0.5)))
  params <- c(community = 0.002, household = 0.3, size_exponent = 0.5, sus_vaccinatedyes = -0.7)
  if (re_sd > 0) params <- c(params, re_sd = re_sd)
  sim <- simulate(d, seed = 1, params = params, serial = c(shape = 2, scale = 4))
  if (!inherits(sim, "domisim_data")) sim <- sim[[1]]
  sim
}
