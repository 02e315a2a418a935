# Household data for the tests of fitting, methods, derived quantities and
# the predictive check, built by hand as a "domisim_data" object (without
# household_data(), so that these tests do not depend on it).
#
# Covariates: infectivity ~ vaccinated (logical: dummy "vaccinatedTRUE"),
# susceptibility ~ age_group + vaccinated (age_group a factor with levels
# adult, child, elderly: dummies "age_groupchild", "age_groupelderly"; then
# "vaccinatedTRUE"). Member blocks: indicator, day, random effect,
# inf_vaccinatedTRUE, sus_age_groupchild, sus_age_groupelderly,
# sus_vaccinatedTRUE.

# A domisim_data object from a table laid out as above.
as_test_data <- function(tab, with_covariates = TRUE) {
  n_inf <- if (with_covariates) 1L else 0L
  n_sus <- if (with_covariates) 3L else 0L
  hh <- data.frame(household = paste0("h", seq_len(nrow(tab))), size = tab[, 2],
                   start = tab[, 4], end = tab[, 5])
  structure(
    list(
      table = tab, n_inf = n_inf, n_sus = n_sus, first_member_col = 5L,
      block_width = 3L + n_inf + n_sus,
      cov_group = if (with_covariates) c(1L, 2L, 2L, 3L) else integer(0),
      cov_levels = if (with_covariates) c(2L, 3L, 3L, 2L) else integer(0),
      inf_names = if (with_covariates) "vaccinatedTRUE" else character(0),
      sus_names = if (with_covariates) c("age_groupchild", "age_groupelderly",
                                         "vaccinatedTRUE") else character(0),
      households = hh,
      people = NULL,
      formulas = if (with_covariates) {
        list(infectivity = ~vaccinated, susceptibility = ~ age_group + vaccinated)
      } else {
        list(infectivity = ~1, susceptibility = ~1)
      },
      xlevels = if (with_covariates) {
        list(age_group = c("adult", "child", "elderly"), vaccinated = c("FALSE", "TRUE"))
      } else {
        list()
      }
    ),
    class = "domisim_data"
  )
}

# Simulated study: n households of sizes 2..max_size followed over days 0..T,
# index case infected on day 0, covariates drawn at random, infections
# simulated under `para` (re_sd, community, household, size_exponent,
# inf_vaccinated, sus_child, sus_elderly, sus_vaccinated) with a Weibull(2, 4)
# serial interval. Does not disturb R's random stream.
#   p_day_missing: probability that an infected contact's day is hidden (-1);
#   p_cov_missing: probability that a member's age group is hidden (-99).
test_households <- function(n = 60, seed = 1, max_size = 5, T = 20,
                            para = c(0.5, 0.004, 0.4, 0.5, -0.5, 0.3, 0.2, -0.4),
                            with_covariates = TRUE, p_day_missing = 0,
                            p_cov_missing = 0) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv())
          else assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  n_cov <- if (with_covariates) 4 else 0
  bw <- 3 + n_cov
  size <- sample(2:max_size, n, replace = TRUE)
  tab <- matrix(0, n, 5 + max_size * bw)
  tab[, 1] <- seq_len(n)
  tab[, 2] <- size
  tab[, 4] <- 0
  tab[, 5] <- T
  for (r in seq_len(n)) {
    for (k in seq_len(size[r]) - 1) {
      cols <- 5 + k * bw + seq_len(bw)
      block <- c(if (k == 0) c(1, 0) else c(0, -1), 0)
      if (with_covariates) {
        vacc <- stats::rbinom(1, 1, 0.4)
        age <- sample(0:2, 1)
        block <- c(block, vacc, age == 1, age == 2, vacc)
      }
      tab[r, cols] <- block
    }
  }
  if (!with_covariates) para <- para[1:4]
  pmf <- domisim::serial_density(2, 4)
  sim <- domisim::sim_data(tab, pmf, para, n_cov %/% 4, 3 * (n_cov %/% 4), 0L, 5L, bw)[[1]]
  tab[] <- sim
  for (r in seq_len(n)) {
    for (k in seq_len(size[r] - 1)) {
      base <- 5 + k * bw
      if (tab[r, base + 1] == 1 && stats::runif(1) < p_day_missing) tab[r, base + 2] <- -1
      if (with_covariates && stats::runif(1) < p_cov_missing) tab[r, base + 5:6] <- -99
    }
  }
  tab[, 3] <- vapply(seq_len(n), function(r) {
    sum(tab[r, 5 + (seq_len(size[r]) - 1) * bw + 1] == 1)
  }, numeric(1))
  as_test_data(tab, with_covariates)
}

# A short fit of test data by the classic sampler, quiet.
quick_fit <- function(data = test_households(), n_iter = 60, sampler = "classic", ...) {
  domisim::fit_households(data, n_iter = n_iter, quiet = TRUE, sampler = sampler, ...)
}

# Household contact log-likelihoods (draws x households) of the kept draws of
# a fit whose data have nothing to impute, by the low-level likelihood
# (test-waic.R, test-loo.R).
pointwise_loglik <- function(fit) {
  d <- fit$data
  n_model <- 4 + d$n_inf + d$n_sus
  draws <- do.call(rbind, lapply(fit$chains, `[[`, "draws"))
  t(apply(draws, 1, function(p) {
    ll <- loglik(d$table, fit$settings$serial_pmf, unname(p[seq_len(n_model)]), d$n_inf,
                 d$n_sus, 0L, 5L, d$block_width)
    rowSums(ll[[1]])
  }))
}
