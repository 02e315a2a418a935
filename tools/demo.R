# The README's demo (`make demo`): fits the household transmission model to the
# example data set, which was simulated under known values, and shows the
# estimates next to the truth, the diagnostics, the secondary attack rates and
# a posterior predictive check. Takes about half a minute.
# Run with the package installed:  Rscript tools/demo.R
suppressPackageStartupMessages(library(domisim))
if (!nzchar(Sys.getenv("RCPP_PARALLEL_NUM_THREADS"))) {
  Sys.setenv(RCPP_PARALLEL_NUM_THREADS = 2)
}

cat("== The data: 300 simulated households followed for 30 days ==\n")
hd <- household_data(households, household, member = member, infected = infected,
                     day = day, start = start, end = end,
                     infectivity = ~ age_group, susceptibility = ~ vaccinated)
print(hd)

cat("\n== Fitting: 2 chains of the blocked sampler, run until every bulk ESS reaches 400 ==\n")
t0 <- proc.time()[["elapsed"]]
fit <- fit_households(hd, chains = 2, serial = c(shape = 2, scale = 4), seed = 2024,
                      quiet = TRUE)
cat(sprintf("done in %.1f seconds\n\n", proc.time()[["elapsed"]] - t0))
print(summary(fit))

cat("\n== Estimates against the values the data were simulated under ==\n")
truth <- c(community = 0.002, household = 0.35, size_exponent = 0.5,
           inf_age_groupchild = 0.5, sus_vaccinatedyes = -1)
s <- summary(fit)$table[names(truth), ]
comparison <- data.frame(truth = truth, mean = signif(s$mean, 3),
                         lower = signif(s$`2.5%`, 3), upper = signif(s$`97.5%`, 3))
comparison$covered <- comparison$lower <= truth & truth <= comparison$upper
print(comparison)

cat("\n== Secondary attack rates over 30 days (adult index case, unvaccinated contact) ==\n")
print(attack_rates(fit, sizes = 2:6, follow_up = 30), digits = 3)

cat("\n== The same for a child index case and a vaccinated contact ==\n")
print(attack_rates(fit, sizes = 2:6, follow_up = 30, infectivity = list(age_group = "child"),
                   susceptibility = list(vaccinated = "yes")), digits = 3)

cat("\n== Posterior predictive check ==\n")
print(predictive_check(fit, n_draws = 200, seed = 1))
