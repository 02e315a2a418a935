# A large study with random effects: households from design_households()
# (sizes 2 to 6, follow-up 30 days, vaccinated with probability 0.5) and
# simulate() with re_sd 0.5; one chain of the blocked sampler (its default
# moves per sweep) on RCPP_PARALLEL_NUM_THREADS threads (default 2): wall time
# per sweep, by part, and the bulk ESS of re_sd per 1,000 kept sweeps, from
# which the wall of a default call can be estimated.
#   Rscript bench/large-random.R [households] [sweeps]   (default 100000 400)
suppressPackageStartupMessages({library(domisim); library(posterior)})
options(domisim.sweep_timing = TRUE)
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = Sys.getenv("RCPP_PARALLEL_NUM_THREADS", "2"))
args <- commandArgs(TRUE)
n <- if (length(args) >= 1) as.numeric(args[1]) else 1e5
sweeps <- if (length(args) >= 2) as.numeric(args[2]) else 400
source("bench/lib/tables.R")
sim <- large_study(n, re_sd = 0.5)
t0 <- proc.time()[["elapsed"]]
fit <- fit_households(sim, n_iter = sweeps, burnin = sweeps / 2, random_effects = TRUE,
                      serial = c(shape = 2, scale = 4), seed = 1, quiet = TRUE, chains = 1)
wall <- proc.time()[["elapsed"]] - t0
ch <- fit$chains[[1]]
cat(sprintf("households %d, %d sweeps (%d warm-up), wall %.1f s, %.1f ms per sweep\n",
            nrow(sim$table), sweeps, sweeps / 2, wall, 1000 * wall / sweeps))
print(round(1000 * ch$diagnostics$seconds / sweeps, 1))
draws <- ch$draws[, fit$parameters[fit$moved], drop = FALSE]
cat("bulk ESS per 1,000 kept sweeps:\n")
print(round(1000 * apply(draws, 2, ess_bulk) / nrow(draws)))
