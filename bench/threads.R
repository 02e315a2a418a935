# Thread efficiency of the blocked sweep with random effects: one study from
# large_study() (bench/lib/tables.R; design_households() sizes 2 to 6,
# simulate() with re_sd 0.5), one chain of the default blocked sampler, run
# in alternating rounds at each thread count (1 2 4 8, then 8 4 2 1, ...) in
# one session; per round and count the wall milliseconds per sweep of each
# part (the chain's own timers), and a check that the draws are the same at
# every count. Prints the medians (with the cores the fits got and the load
# average), the speed-ups and efficiencies, and each part's serial share: its
# wall outside the parallel loops (Amdahl).
#   Rscript bench/threads.R [households] [sweeps] [rounds] [threads...]
#   (default 100000 40 3 1 2 4 8); with BENCH_OUT set, writes the rounds there (csv)
suppressPackageStartupMessages(library(domisim))
options(domisim.sweep_timing = TRUE)
args <- commandArgs(TRUE)
n <- if (length(args) >= 1) as.numeric(args[1]) else 1e5
sweeps <- if (length(args) >= 2) as.numeric(args[2]) else 40
rounds <- if (length(args) >= 3) as.integer(args[3]) else 3L
counts <- if (length(args) >= 4) as.integer(args[-(1:3)]) else c(1L, 2L, 4L, 8L)
source("bench/lib/tables.R")
parallel_load <- function() as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3])
sim <- large_study(n, re_sd = 0.5)
cat(sprintf("households %d, %d sweeps per fit, load before: %s\n", nrow(sim$table), sweeps,
            paste(round(parallel_load(), 2), collapse = " ")))
rows <- list()
first_draws <- NULL
for (r in seq_len(rounds)) {
  for (k in if (r %% 2 == 1) counts else rev(counts)) {
    Sys.setenv(RCPP_PARALLEL_NUM_THREADS = k)
    t0 <- proc.time()
    fit <- fit_households(sim, n_iter = sweeps, burnin = sweeps / 2, random_effects = TRUE,
                          serial = c(shape = 2, scale = 4), seed = 1, quiet = TRUE, chains = 1)
    t1 <- proc.time()
    wall <- t1[["elapsed"]] - t0[["elapsed"]]
    # The cores the fit got: its processor seconds (every thread) per wall
    # second; below the thread count when other jobs hold the cores.
    cores <- (sum(t1[c("user.self", "sys.self")]) - sum(t0[c("user.self", "sys.self")])) / wall
    ch <- fit$chains[[1]]
    if (is.null(first_draws)) first_draws <- ch$draws
    same <- identical(ch$draws, first_draws)
    ms <- 1000 * ch$diagnostics$seconds / sweeps
    serial <- ms - 1000 * ch$diagnostics$loop_seconds / sweeps
    names(serial) <- paste0("serial_", names(serial))
    rows[[length(rows) + 1]] <- data.frame(round = r, threads = k, sweep_ms = sum(ms),
                                           wall_ms = 1000 * wall / sweeps, t(ms), t(serial),
                                           same_draws = same, cores = cores,
                                           load = parallel_load()[1])
  }
}
res <- do.call(rbind, rows)
if (nzchar(Sys.getenv("BENCH_OUT"))) write.csv(res, Sys.getenv("BENCH_OUT"), row.names = FALSE)
parts <- c("sweep_ms", names(ch$diagnostics$seconds), "cores", "load")
med <- aggregate(res[parts], list(threads = res$threads), stats::median)
cat("medians (ms per sweep):\n")
print(round(med, 2))
one <- med[med$threads == min(med$threads), "sweep_ms"]
cat("speed-up:", paste(sprintf("%d: %.2f (%.0f%%)", med$threads, one / med$sweep_ms,
                               100 * one / med$sweep_ms / med$threads * min(med$threads)),
                       collapse = ", "), "\n")
# Amdahl: each part's wall outside parallel loops (the chain's timers less
# parallel_wall()'s) on the fewest threads run, in ms and as a share of that
# sweep; with the whole sweep's share s, the speed-up at 8 threads is at most
# 1 / (s + (1 - s) / 8).
serial_parts <- paste0("serial_", names(ch$diagnostics$seconds))
few <- med[med$threads == min(med$threads), ]
mserial <- aggregate(res[serial_parts], list(threads = res$threads), stats::median)
s_ms <- unlist(mserial[mserial$threads == min(mserial$threads), serial_parts])
amdahl <- cbind(part_ms = unlist(few[names(ch$diagnostics$seconds)]), serial_ms = s_ms,
                serial_share = s_ms / one)
print(round(amdahl, 3))
s <- sum(s_ms) / one
cat(sprintf("serial share of the sweep %.3f: speed-up at 8 threads at most %.2f\n",
            s, 1 / (s + (1 - s) / 8)))
cat("draws the same at every count:", all(res$same_draws), "\n")
