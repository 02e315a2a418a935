# Sampler efficiency: bulk ESS per wall second (warm-up included, 2 chains on
# 2 cores, one thread each) of fit_households() on the NUTS reference table
# and on tables simulated from the same truth (bench/sampler-tables.R).
#   Rscript bench/sampler.R [tables...]   (default: H200 H1000 H10000)
# Writes bench/sampler-results.csv; bench/README.md quotes it.
suppressPackageStartupMessages({library(domisim); library(posterior); library(future)})
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = "1")
args <- commandArgs(TRUE)
tables <- if (length(args)) args else c("H200", "H1000", "H10000")
source("bench/lib/tables.R")
plan(multisession, workers = 2)
rows <- list()
for (name in tables) {
  tab <- as.matrix(read.csv(file.path("bench/data", paste0("hh_", name, ".csv")), header = FALSE))
  for (re in c(TRUE, FALSE)) {
    for (sampler in c("blocked", if (name == "H200" && re && nzchar(Sys.getenv("BENCH_CLASSIC"))) "classic")) {
      # The largest table shows how the cost per sweep grows: a shorter run.
      n_iter <- if (sampler == "classic") 40000 else if (nrow(tab) > 5000) 4000 else 16000
      t0 <- proc.time()[["elapsed"]]
      fit <- fit_households(bench_data(tab), chains = 2, random_effects = re, seed = 1,
                            serial = c(shape = 2, scale = 5), serial_days = 14,
                            sampler = sampler, n_iter = n_iter, burnin = min(2000, n_iter / 4),
                            quiet = TRUE)
      wall <- proc.time()[["elapsed"]] - t0
      s <- fit_draws_summary(fit, "mean", "sd", "rhat", "ess_bulk", "mcse_mean")
      s$table <- name; s$random_effects <- re; s$sampler <- sampler; s$wall <- wall
      s$ess_per_s <- s$ess_bulk / wall
      rows[[length(rows) + 1]] <- as.data.frame(s)
      cat(sprintf("%s re=%s %s: wall %.1f s, min ESS/s %.1f (%s)\n", name, re, sampler, wall,
                  min(s$ess_per_s), s$variable[which.min(s$ess_per_s)]))
    }
  }
}
out <- do.call(rbind, rows)
write.csv(out, "bench/sampler-results.csv", row.names = FALSE)

# Default calls: fit_households(data, chains = 2, random_effects = TRUE) and
# without random effects, on the example data and on the NUTS reference table
# (its serial interval given), with the worst R-hat and bulk ESS.
example <- household_data(households, household, member = member, infected = infected,
                          day = day, start = start, end = end,
                          infectivity = ~ age_group, susceptibility = ~ vaccinated)
h200 <- bench_data(as.matrix(read.csv("bench/data/hh_H200.csv", header = FALSE)))
defaults <- list()
for (case in list(list("example", example, c(shape = 2, scale = 4)),
                  list("H200", h200, c(shape = 2, scale = 5)))) {
  for (re in c(TRUE, FALSE)) {
    t0 <- proc.time()[["elapsed"]]
    fit <- fit_households(case[[2]], chains = 2, random_effects = re, serial = case[[3]],
                          quiet = TRUE, seed = 1)
    wall <- proc.time()[["elapsed"]] - t0
    s <- summary(fit)$table
    s <- s[fit$moved[rownames(s)], ]
    defaults[[length(defaults) + 1]] <- data.frame(
      data = case[[1]], random_effects = re, wall = wall, sweeps = fit$settings$n_iter,
      max_rhat = max(s$rhat), min_ess_bulk = min(s$ess_bulk),
      min_ess_per_s = min(s$ess_bulk) / wall, worst = rownames(s)[which.min(s$ess_bulk)])
    print(tail(defaults, 1)[[1]])
  }
}
write.csv(do.call(rbind, defaults), "bench/sampler-defaults.csv", row.names = FALSE)
