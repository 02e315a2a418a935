# Fits of each model form that plan_study(truth = fit) and calibrate(fit)
# carry to their replicates: a community hazard in periods of 14 days,
# exposure covariates, a serial interval estimated by its mean and sd (60
# households of three entering on days 0 to 40; `work` a number).
model_form_data <- function() {
  starts <- with_local_seed(1, sample(0:40, 60, replace = TRUE))
  people <- data.frame(household = rep(1:60, each = 3), member = rep(1:3, 60),
                       infected = rep(c(1, 0, 0), 60), day = NA,
                       start = rep(starts, each = 3), end = rep(starts + 30, each = 3))
  people$day[people$member == 1] <- starts
  people$work <- with_local_seed(2, round(stats::runif(nrow(people), 0, 3), 2))
  hh <- household_data(people, household, member = member, infected = infected, day = day,
                       start = start, end = end)
  simulate(hh, params = c(community = 0.01, household = 0.3, exp_work = 0.3), seed = 1)
}
model_form_fits <- function() {
  d <- model_form_data()
  prior <- list(community = c(0.002, 0.05), household = c(0.05, 1))
  fit <- function(...) fit_households(d, n_iter = 200, seed = 1, quiet = TRUE, ...)
  list(periods = fit(community = 14, serial = c(shape = 2, scale = 4), prior = prior),
       exposure = fit(exposure = ~ work, serial = c(shape = 2, scale = 4), prior = prior),
       moments = fit(serial = si_gamma(mean = 4, sd = 2), estimate_serial = TRUE,
                     prior = c(prior, list(si_mean = c(2, 8), si_sd = c(1, 4)))))
}
