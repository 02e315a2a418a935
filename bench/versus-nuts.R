# The blocked sampler against the NUTS reference (../shared/nuts-anchor, its
# runner run.R), in alternating rounds: on this shared machine the speed of
# the same run varies by a factor of two within minutes, so each round runs
# the blocked fit and NUTS right after each other, and the tables give the
# median ESS per wall second over the rounds of each.
#   Rscript bench/versus-nuts.R [rounds] [tables...]   (default: 3 H200 H1000)
# Blocked: fit_households() with random effects, 2 chains as futures
# (plan(multisession, workers = 2), one thread each), serial interval
# Weibull(2, 5) over 14 days, 16,000 sweeps of which 2,000 warm-up (as
# bench/sampler.R). NUTS: 2 chains x (1,000 warm-up + 1,000 draws) on 2
# cores. Both walls count everything from the call to the result.
# Set NUTS_ANCHOR to the reference's folder. Writes bench/versus-nuts-<tables>.csv (or BENCH_OUT).
suppressPackageStartupMessages({library(domisim); library(posterior); library(future)})
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = "1")
args <- commandArgs(TRUE)
rounds <- if (length(args)) as.integer(args[1]) else 3L
# BENCH_FIRST_ROUND=4 runs rounds 4 .. 3 + rounds instead (their seeds), to
# add rounds to an earlier run; BENCH_OUT names the CSV written.
first_round <- as.integer(Sys.getenv("BENCH_FIRST_ROUND", "1"))
tables <- if (length(args) > 1) args[-1] else c("H200", "H1000")
anchor <- Sys.getenv("NUTS_ANCHOR", "../shared/nuts-anchor")
stopifnot(file.exists(file.path(anchor, "run.R")))
source("bench/lib/tables.R")
# BENCH_BEFORE=H200 also runs the sweep of the previous version (twenty block
# moves all after five rounds of a pass and three scale moves with partial
# centring) on the tables named, in the same rounds.
before <- strsplit(Sys.getenv("BENCH_BEFORE"), ",")[[1]]
pkg_ns <- asNamespace("domisim")
defaults <- get("samplers", pkg_ns)
old_moves <- defaults
old_moves$blocked[c("block_moves_re", "scale_moves", "scale_steps", "prior_passes",
                    "grouped_moves", "partial_centring", "spread_block_moves",
                    "sweep_by_parts", "scale_with_household")] <-
  list(20L, 5L, 3L, TRUE, TRUE, TRUE, FALSE, FALSE, FALSE)
# The workers read the settings from the fit's spec, built in this session.
moves <- function(s) {
  unlockBinding("samplers", pkg_ns); assign("samplers", s, pkg_ns); lockBinding("samplers", pkg_ns)
}
plan(multisession, workers = 2)
rows <- list()
for (r in first_round - 1L + seq_len(rounds)) for (name in tables) {
  csv <- normalizePath(file.path("bench/data", paste0("hh_", name, ".csv")))
  tab <- as.matrix(read.csv(csv, header = FALSE))
  for (arm in c("blocked", if (name %in% before) "blocked, before")) {
    moves(if (arm == "blocked") defaults else old_moves)
    t0 <- proc.time()[["elapsed"]]
    fit <- fit_households(bench_data(tab), chains = 2, random_effects = TRUE, seed = r,
                          serial = c(shape = 2, scale = 5), serial_days = 14,
                          n_iter = 16000, burnin = 2000, quiet = TRUE)
    wall <- proc.time()[["elapsed"]] - t0
    moves(defaults)
    s <- fit_draws_summary(fit, "mean", "sd", "ess_bulk", "mcse_mean")
    rows[[length(rows) + 1]] <- data.frame(round = r, table = name, sampler = arm,
                                           wall = wall, s, ess_per_s = s$ess_bulk / wall)
    cat(sprintf("round %d %s: %s wall %.1f s\n", r, name, arm, wall))
  }
  rds <- tempfile(fileext = ".rds")
  status <- system2("Rscript", c(file.path(anchor, "run.R"), csv, "--seed", 4441 + r,
                                 "--rds", rds), stdout = FALSE)
  if (status != 0) stop("the NUTS runner failed on ", name)
  nuts <- readRDS(rds)
  ns <- nuts$summary
  rows[[length(rows) + 1]] <- data.frame(
    round = r, table = name, sampler = "NUTS", wall = nuts$wall, variable = ns$variable,
    mean = ns$mean, sd = ns$sd, ess_bulk = ns$ess_bulk, mcse_mean = ns$mcse_mean,
    ess_per_s = ns$ess_per_s)
  cat(sprintf("round %d %s: NUTS wall %.1f s\n", r, name, nuts$wall))
}
out <- do.call(rbind, rows)
write.csv(out, Sys.getenv("BENCH_OUT", sprintf("bench/versus-nuts-%s.csv", paste(tables, collapse = "-"))),
          row.names = FALSE)

for (name in tables) {
  o <- out[out$table == name, ]
  vars <- unique(o$variable[o$sampler == "NUTS"])
  med <- function(smp, col) {
    sapply(vars, function(v) median(o[[col]][o$sampler == smp & o$variable == v]))
  }
  b <- med("blocked", "ess_per_s"); n <- med("NUTS", "ess_per_s")
  cat(sprintf("\n### %s: efficiency, median of %d rounds (walls: blocked %s s; NUTS %s s)\n\n",
              name, rounds,
              paste(sprintf("%.1f", unique(o$wall[o$sampler == "blocked"])), collapse = ", "),
              paste(sprintf("%.1f", unique(o$wall[o$sampler == "NUTS"])), collapse = ", ")))
  cat("| parameter | blocked ESS | blocked ESS/s | NUTS ESS | NUTS ESS/s | ratio |\n")
  cat("|---|---:|---:|---:|---:|---:|\n")
  be <- med("blocked", "ess_bulk"); ne <- med("NUTS", "ess_bulk")
  for (v in vars) {
    cat(sprintf("| %s | %.0f | %.1f | %.0f | %.1f | %.1f |\n", v, be[v], b[v], ne[v], n[v],
                b[v] / n[v]))
  }
  cat(sprintf("\nSmallest ESS per second: blocked %.1f (%s), NUTS %.1f (%s): ratio %.1f. ",
              min(b), vars[which.min(b)], min(n), vars[which.min(n)], min(b) / min(n)))
  cat(sprintf("Per parameter, ratios %.1f to %.1f.\n", min(b / n), max(b / n)))
  if (any(o$sampler == "blocked, before")) {
    bb <- med("blocked, before", "ess_per_s")
    cat(sprintf(paste0("\nMoves per sweep used before (same rounds): smallest ESS per second ",
                       "%.1f (%s), ratio to NUTS %.1f; per parameter %.1f to %.1f times NUTS.\n"),
                min(bb), vars[which.min(bb)], min(bb) / min(n), min(bb / n), max(bb / n)))
  }
  # Agreement: every round's blocked run against every round's NUTS run,
  # pooled per sampler (means within 4 combined MCSE, sds within 10%).
  pool <- function(smp) {
    x <- o[o$sampler == smp, ]
    t(sapply(vars, function(v) {
      y <- x[x$variable == v, ]
      c(mean = mean(y$mean), sd = mean(y$sd), mcse = sqrt(sum(y$mcse_mean^2)) / nrow(y))
    }))
  }
  pb <- pool("blocked"); pn <- pool("NUTS")
  cat(sprintf("\n### %s: agreement with NUTS (means and sds over the rounds)\n\n", name))
  cat("| parameter | blocked mean | NUTS mean | z | blocked sd | NUTS sd | sd ratio | pass |\n")
  cat("|---|---:|---:|---:|---:|---:|---:|---|\n")
  for (v in vars) {
    z <- (pb[v, "mean"] - pn[v, "mean"]) / sqrt(pb[v, "mcse"]^2 + pn[v, "mcse"]^2)
    ratio <- pb[v, "sd"] / pn[v, "sd"]
    cat(sprintf("| %s | %.4g | %.4g | %.2f | %.4g | %.4g | %.3f | %s |\n", v, pb[v, "mean"],
                pn[v, "mean"], z, pb[v, "sd"], pn[v, "sd"], ratio,
                if (abs(z) < 4 && abs(ratio - 1) < 0.1) "yes" else "NO"))
  }
}
