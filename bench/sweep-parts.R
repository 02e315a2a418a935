# Where a blocked sweep's time goes: wall milliseconds per sweep in the full
# household sweep (day draws, levels, random-effect steps), the extra passes
# over the random effects, the scale moves, the block moves and the
# recording of kept sweeps, by number of households, with and without random
# effects (one chain, RCPP_PARALLEL_NUM_THREADS threads, default 2). Tables
# of 200 and 1,000 households are bench/data's; 10,000 and 100,000 are drawn
# from the 200 as templates and simulated from the same truth as in
# bench/sampler-tables.R.
#   Rscript bench/sweep-parts.R [households...]   (default: 200 1000 10000 100000)
suppressPackageStartupMessages(library(domisim))
options(domisim.sweep_timing = TRUE)
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = Sys.getenv("RCPP_PARALLEL_NUM_THREADS", "2"))
args <- commandArgs(TRUE)
sizes <- if (length(args)) as.numeric(args) else c(200, 1000, 10000, 100000)
source("bench/lib/tables.R")
h200 <- as.matrix(read.csv("bench/data/hh_H200.csv", header = FALSE))
storage.mode(h200) <- "double"
truth <- c(0.5, 0.005, 0.3, 0.5, 0.2, -0.1, 0.3, 0.1)
table_of <- function(n) {
  file <- sprintf("bench/data/hh_H%d.csv", n)
  if (file.exists(file)) return(as.matrix(read.csv(file, header = FALSE)))
  set.seed(n)
  tmpl <- h200[sample.int(nrow(h200), n, replace = TRUE), , drop = FALSE]
  tmpl[, 1] <- seq_len(n)
  sim_data(tmpl, serial_density(2, 5), truth, 2L, 2L, 1L, 5L, 7L)[[1]]
}
rows <- list()
for (n in sizes) {
  dat <- bench_data(table_of(n))
  sweeps <- if (n <= 1000) 2000 else if (n <= 10000) 200 else 20
  for (re in c(TRUE, FALSE)) {
    t0 <- proc.time()[["elapsed"]]
    fit <- fit_households(dat, n_iter = sweeps, burnin = sweeps / 2, random_effects = re,
                          serial = c(shape = 2, scale = 5), serial_days = 14, seed = 1,
                          quiet = TRUE)
    wall <- proc.time()[["elapsed"]] - t0
    sec <- fit$chains[[1]]$diagnostics$seconds
    ms <- 1000 * sec / sweeps
    rows[[length(rows) + 1]] <- data.frame(
      households = n, random_effects = re, sweeps = sweeps,
      ms_per_sweep = 1000 * wall / sweeps, t(ms))
    print(tail(rows[[length(rows)]], 1), digits = 3, row.names = FALSE)
  }
}
out <- do.call(rbind, rows)
write.csv(out, "bench/sweep-parts.csv", row.names = FALSE)
