# Households that never change in a blocked chain and repeat another's data
# are evaluated once per parameter move and their value copied; the chain's
# log-likelihood must be that of every household evaluated afresh.

repeated_data <- local({
  people <- rbind(households, transform(households, household = household + 1000L),
                  transform(households, household = household + 2000L))
  household_data(people, household, member = member, infected = infected, day = day,
                 start = start, end = end, infectivity = ~ age_group,
                 susceptibility = ~ vaccinated)
})

# The contact log-likelihood of every household of `data`, evaluated afresh
# from the table as the chain of `fit` left it (the state of its last kept
# sweep) and that sweep's parameters.
fresh_loglik <- function(fit, data) {
  ch <- fit$chains[[1]]
  lay <- domisim:::layout_of(data)
  args <- list(table = ch$final_table, serial_pmf = as.double(fit$settings$serial_pmf),
               para = as.double(ch$draws[nrow(ch$draws), ]), n_inf = lay$n_inf,
               n_sus = lay$n_sus, with_re = 0L, first_member_col = lay$first_member_col,
               block_width = lay$block_width)
  not_at_risk <- domisim:::not_at_risk_of(data)
  if (any(not_at_risk > 0)) args$not_at_risk <- as.integer(not_at_risk)
  .Call(`_domisim_blocked_loglik`, args, PACKAGE = "domisim")[, 1]
}

test_that("repeated households are computed once and the chain's log-likelihood stays exact", {
  old <- options(domisim.sweep_timing = TRUE)
  on.exit(options(old), add = TRUE)
  fit <- fit_households(repeated_data, n_iter = 300, burnin = 100, seed = 3, quiet = TRUE,
                        serial = c(shape = 2, scale = 4))
  ch <- fit$chains[[1]]
  H <- nrow(repeated_data$table)
  expect_lt(ch$diagnostics$evaluated, H / 2)
  # The table as the chain left it is the state of its last kept sweep.
  last <- nrow(ch$draws)
  expect_equal(unname(ch$loglik[last + 1L, "contacts"]), sum(fresh_loglik(fit, repeated_data)),
               tolerance = 1e-12)
  # The copies of a household that never changes have one contact
  # log-likelihood at every kept sweep, so one mean.
  w <- ch$waic[, 1]
  expect_gt(mean(w[1:300] == w[601:900]), 0.5)
})

test_that("households differing only in members not at risk are not taken for repeats", {
  # The second copy of every household has one more member, never at risk:
  # same listed members, days and covariates, another model size.
  people <- rbind(households, transform(households, household = household + 1000L))
  people$at_risk <- TRUE
  extra <- people[people$household > 1000L & !duplicated(people$household), ]
  extra$member <- 99L
  extra$infected <- 0L
  extra$day <- NA
  extra$at_risk <- FALSE
  people <- rbind(people, extra)
  data <- household_data(people, household, member = member, infected = infected, day = day,
                         start = start, end = end, infectivity = ~ age_group,
                         susceptibility = ~ vaccinated, susceptible = at_risk)
  fit <- fit_households(data, n_iter = 200, burnin = 50, seed = 4, quiet = TRUE,
                        serial = c(shape = 2, scale = 4),
                        prior = list(size_exponent = c(0.5, 1)),
                        init = list(size_exponent = 0.8))
  ch <- fit$chains[[1]]
  last <- nrow(ch$draws)
  expect_equal(unname(ch$loglik[last + 1L, "contacts"]), sum(fresh_loglik(fit, data)),
               tolerance = 1e-12)
})
