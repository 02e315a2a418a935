# Moves per sweep of the blocked sampler: bulk ESS per 1,000 sweeps of every
# parameter (one chain, one thread, warm-up 1,000, seeds 1 and 2) for
# compositions of a sweep, set against their cost in evaluations of the
# households. ESS per sweep does not depend on the machine's speed; the cost
# of each part of a sweep comes from the chain's own timers
# (`options(domisim.sweep_timing = TRUE)`).
#   Rscript bench/sweep-moves.R [table] [sweeps]   (default: H200 6000)
# BENCH_OUT names the CSV written (default bench/sweep-moves-<table>.csv).
# A composition is block moves / rounds (a pass over the random effects and
# scale moves) / scale moves per round / whether the extra passes propose
# from the random effects' distribution / optionally whether the moves read
# the sums gathered once per sweep (grouped_moves; default 1) / optionally
# whether the scale moves map each effect by partial centring
# (partial_centring; default 1) / optionally whether the block moves are
# spread over the rounds (spread_block_moves; default 1). Writes
# bench/sweep-moves-<table>.csv.
suppressPackageStartupMessages({library(domisim); library(posterior)})
source("bench/lib/tables.R")
options(domisim.sweep_timing = TRUE)
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = "1")
args <- commandArgs(TRUE)
name <- if (length(args)) args[1] else "H200"
n_iter <- if (length(args) > 1) as.numeric(args[2]) else 6000
tab <- as.matrix(read.csv(file.path("bench/data", paste0("hh_", name, ".csv")), header = FALSE))
dat <- bench_data(tab)
ns <- asNamespace("domisim")
defaults <- get("samplers", ns)
compositions <- list(c(20, 4, 5, 1, 1, 0), c(20, 4, 5, 1), c(20, 4, 3, 1), c(20, 5, 3, 1),
                     c(20, 6, 3, 1), c(20, 5, 2, 1))
# Other compositions: BENCH_COMPOSITIONS="20,2,5,1;30,2,5,1".
if (nzchar(Sys.getenv("BENCH_COMPOSITIONS"))) {
  compositions <- lapply(strsplit(strsplit(Sys.getenv("BENCH_COMPOSITIONS"), ";")[[1]], ","),
                         as.numeric)
}
rows <- list()
for (m in compositions) for (seed in 1:2) {
  s <- defaults
  s$blocked[c("block_moves_re", "scale_moves", "scale_steps")] <- as.list(as.integer(m[1:3]))
  s$blocked$prior_passes <- m[4] == 1
  s$blocked$grouped_moves <- length(m) < 5 || m[5] == 1
  s$blocked$partial_centring <- length(m) < 6 || m[6] == 1
  s$blocked$spread_block_moves <- length(m) < 7 || m[7] == 1
  unlockBinding("samplers", ns); assign("samplers", s, ns); lockBinding("samplers", ns)
  fit <- fit_households(dat, chains = 1, random_effects = TRUE, seed = seed,
                        serial = c(shape = 2, scale = 5), serial_days = 14,
                        n_iter = n_iter, burnin = 1000, quiet = TRUE)
  d <- fit$chains[[1]]$draws[, fit$parameters[fit$moved], drop = FALSE]
  sec <- fit$chains[[1]]$diagnostics$seconds
  rows[[length(rows) + 1]] <- data.frame(
    block = m[1], rounds = m[2], steps = m[3], prior_passes = m[4],
    grouped = as.numeric(length(m) < 5 || m[5] == 1),
    centring = as.numeric(length(m) < 6 || m[6] == 1),
    spread = as.numeric(length(m) < 7 || m[7] == 1), seed = seed,
    ms_per_sweep = 1000 * sum(sec) / (n_iter + 1000),
    t(1000 * apply(d, 2, ess_bulk) / n_iter))
  print(tail(rows, 1)[[1]], digits = 3, row.names = FALSE)
}
unlockBinding("samplers", ns); assign("samplers", defaults, ns); lockBinding("samplers", ns)
out <- do.call(rbind, rows)
write.csv(out, Sys.getenv("BENCH_OUT", sprintf("bench/sweep-moves-%s.csv", name)),
          row.names = FALSE)
print(aggregate(. ~ block + rounds + steps + prior_passes + grouped + centring + spread,
                data = out[, names(out) != "seed"], FUN = mean),
      digits = 3)
