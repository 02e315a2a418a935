# The cost of a weekly calendar sweep against a constant one at registry
# scale, without random effects: households from design_households() (sizes 2
# to 6, follow-up 30 days, vaccinated with probability 0.5) and simulate()
# (bench/lib/tables.R's large_study()), fitted with `community = "constant"`
# and `community = 7` in alternating rounds. One chain,
# RCPP_PARALLEL_NUM_THREADS threads (default 2); the median wall time per
# sweep over the rounds (the whole call: start and table copies included) and
# the chain's own timers, ms per sweep by part (ms_households: the household
# sweep; the calendar's moves are in ms_block_moves).
#   Rscript bench/calendar-large.R [households] [sweeps] [rounds] [out.csv]
#   (default 100000 40 3, no csv)
suppressPackageStartupMessages(library(domisim))
options(domisim.sweep_timing = TRUE)
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = Sys.getenv("RCPP_PARALLEL_NUM_THREADS", "2"))
args <- commandArgs(TRUE)
n <- if (length(args) >= 1) as.numeric(args[1]) else 1e5
sweeps <- if (length(args) >= 2) as.numeric(args[2]) else 40
rounds <- if (length(args) >= 3) as.integer(args[3]) else 3L
out_csv <- if (length(args) >= 4) args[4] else NA
source("bench/lib/tables.R")
sim <- large_study(n)
forms <- list(constant = "constant", weekly = 7)
rows <- list()
for (r in seq_len(rounds)) {
  for (nm in names(forms)) {
    t0 <- proc.time()[["elapsed"]]
    fit <- fit_households(sim, n_iter = sweeps, burnin = sweeps / 2,
                          serial = c(shape = 2, scale = 4), seed = r, quiet = TRUE,
                          community = forms[[nm]])
    wall <- proc.time()[["elapsed"]] - t0
    parts <- 1000 * fit$chains[[1]]$diagnostics$seconds / sweeps
    names(parts) <- paste0("ms_", names(parts))
    rows[[length(rows) + 1]] <- data.frame(round = r, community = nm, households = n,
                                           ms_per_sweep = 1000 * wall / sweeps,
                                           t(round(parts, 3)))
    cat(sprintf("round %d %s: %.1f ms per sweep\n", r, nm, 1000 * wall / sweeps))
  }
}
out <- do.call(rbind, rows)
med <- tapply(out$ms_per_sweep, out$community, median)
print(out, digits = 4)
cat(sprintf("median ms per sweep: constant %.1f, weekly %.1f; ratio %.2f\n",
            med[["constant"]], med[["weekly"]], med[["weekly"]] / med[["constant"]]))
if (!is.na(out_csv)) write.csv(out, out_csv, row.names = FALSE)
