# A default call at registry scale: households from design_households()
# (sizes 2 to 6, follow-up 30 days, vaccinated with probability 0.5),
# simulate(), then fit_households() with its defaults (the run length chosen
# by the chain); with re_sd > 0 the outbreaks are simulated with random
# effects of that sd and the fit has random effects. Wall seconds of each
# step, the sweeps run and why they stopped, and the largest ESS/R-hat gap.
# Peak memory: run it under `/usr/bin/time -v` (maximum resident set size).
#   Rscript bench/large-default.R [households] [re_sd]   (default 1e6 0)
suppressPackageStartupMessages(library(domisim))
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = Sys.getenv("RCPP_PARALLEL_NUM_THREADS", "2"))
args <- commandArgs(TRUE)
n <- if (length(args) >= 1) as.numeric(args[1]) else 1e6
re_sd <- if (length(args) >= 2) as.numeric(args[2]) else 0
step <- function(label, expr) {
  t0 <- proc.time()[["elapsed"]]
  value <- force(expr)
  cat(sprintf("%-10s %8.1f s\n", label, proc.time()[["elapsed"]] - t0))
  value
}
set.seed(1)
d <- step("design", design_households(
  n, size_probs = c("2" = 0.3, "3" = 0.25, "4" = 0.25, "5" = 0.1, "6" = 0.1), follow_up = 30,
  susceptibility = list(vaccinated = c(no = 0.5, yes = 0.5))))
params <- c(community = 0.002, household = 0.3, size_exponent = 0.5, sus_vaccinatedyes = -0.7)
if (re_sd > 0) params <- c(params, re_sd = re_sd)
sim <- step("simulate", simulate(d, seed = 1, serial = c(shape = 2, scale = 4), params = params))
fit <- step("fit", fit_households(sim, serial = c(shape = 2, scale = 4), seed = 1, quiet = TRUE,
                                  random_effects = re_sd > 0))
s <- summary(fit)
rl <- fit$settings$run_length
cat(sprintf("households %d, sweeps %d, stopped: %s (last check: smallest bulk ESS %.0f, largest R-hat %.4f)\n",
            nrow(sim$table), as.integer(fit$settings$n_iter), rl$reason, min(rl$ess), max(rl$rhat)))
print(s$table[, intersect(c("mean", "2.5%", "97.5%", "ess_bulk", "rhat"), colnames(s$table))])
