# A large study without random effects: households from design_households()
# (sizes 2 to 6, follow-up 30 days, vaccinated with probability 0.5) and
# simulate(); the blocked sampler's wall time per sweep, by part, and the
# households it evaluates per parameter move (repeated households are
# computed once). One chain, RCPP_PARALLEL_NUM_THREADS threads (default 2).
#   Rscript bench/large-norandom.R [households] [sweeps]   (default 100000 40)
suppressPackageStartupMessages(library(domisim))
options(domisim.sweep_timing = TRUE)
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = Sys.getenv("RCPP_PARALLEL_NUM_THREADS", "2"))
args <- commandArgs(TRUE)
n <- if (length(args) >= 1) as.numeric(args[1]) else 1e5
sweeps <- if (length(args) >= 2) as.numeric(args[2]) else 40
source("bench/lib/tables.R")
sim <- large_study(n)
invisible(gc(reset = TRUE))
t0 <- proc.time()[["elapsed"]]
fit <- fit_households(sim, n_iter = sweeps, burnin = sweeps / 2, serial = c(shape = 2, scale = 4),
                      seed = 1, quiet = TRUE)
wall <- proc.time()[["elapsed"]] - t0
ch <- fit$chains[[1]]
cat(sprintf("households %d, evaluated per move %d, %d sweeps, wall %.1f s, %.1f ms per sweep\n",
            nrow(sim$table), ch$diagnostics$evaluated, sweeps, wall, 1000 * wall / sweeps))
print(round(1000 * ch$diagnostics$seconds / sweeps, 2))
cat(sprintf("peak R memory (MB): %.0f\n", sum(gc()[, 6])))
