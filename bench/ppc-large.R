# predictive_check() at registry scale: studies of bench/lib/tables.R's
# large_study() (sizes 2 to 6, follow-up 30 days), without and with random
# effects (re_sd 0.5), fitted by one short blocked chain (120 sweeps, 20 of
# warm-up: 100 kept draws); then predictive_check(fit, n_draws) in a fresh R
# process per run, which reports its wall time and the rise of its resident
# memory over the call (peak resident set during the call, VmHWM after
# resetting it through /proc/self/clear_refs, minus the resident set before).
# Builds are compared back to back in alternating rounds; each figure is the
# median over the rounds.
#   Rscript bench/ppc-large.R [households] [draws] [rounds]   (default 1e6 100 3)
#   Rscript bench/ppc-large.R --floor   (the time of R's generator alone)
#   Rscript bench/ppc-large.R --derived fit.rds   (attack_rates() and sources() of a fit)
# DOMISIM_BENCH_LIBS="before=/lib/a after=/lib/b" names the libraries
# compared (default: the library domisim loads from). The fits are kept in
# DOMISIM_BENCH_DIR (default a temporary directory) and reused when present.
args <- commandArgs(TRUE)

peak_memory <- function() {
  status <- readLines("/proc/self/status")
  kb <- function(key) as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep(key, status, value = TRUE)))
  c(rss = kb("^VmRSS"), hwm = kb("^VmHWM")) / 1024
}

# One run in this process: `Rscript bench/ppc-large.R --check fit.rds draws`.
if (length(args) >= 1 && args[1] == "--check") {
  suppressPackageStartupMessages(library(domisim))
  fit <- readRDS(args[2])
  invisible(gc())
  before <- peak_memory()
  cat("5", file = "/proc/self/clear_refs")
  t0 <- proc.time()[["elapsed"]]
  pc <- predictive_check(fit, n_draws = as.numeric(args[3]), seed = 1)
  wall <- proc.time()[["elapsed"]] - t0
  after <- peak_memory()
  # A fingerprint of the simulated values, to compare builds.
  values <- sum(pc$simulated^2) + sum(pc$timing_simulated^2, na.rm = TRUE) +
    sum(pc$mean_secondary$simulated) + sum(pc$calendar_simulated * seq_along(pc$calendar_simulated))
  cat(sprintf("RESULT %.2f %.0f %.0f %.17g\n", wall, after[["hwm"]] - before[["rss"]],
              after[["hwm"]], values))
  quit(save = "no")
}

# attack_rates() and sources() of a fit, medians of 3 runs:
# `Rscript bench/ppc-large.R --derived fit.rds`.
if (length(args) >= 1 && args[1] == "--derived") {
  suppressPackageStartupMessages(library(domisim))
  fit <- readRDS(args[2])
  calls <- list(`attack_rates(fit)` = function() attack_rates(fit),
                `sources(fit, by = "household")` = function() sources(fit, by = "household"),
                `sources(fit)` = function() sources(fit))
  for (nm in names(calls)) {
    walls <- replicate(3, system.time(calls[[nm]]())[["elapsed"]])
    cat(sprintf("%s: %.2f s (median of 3)\n", nm, stats::median(walls)))
  }
  quit(save = "no")
}

# The cost of R's generator alone: unif_rand() in a compiled loop, in ns per
# uniform (`Rscript bench/ppc-large.R --floor`). The check draws one uniform
# per contact and day at risk, about 62 per household of these studies.
if (length(args) >= 1 && args[1] == "--floor") {
  Rcpp::cppFunction("double uniforms(double n) {
    double s = 0;
    for (double i = 0; i < n; ++i) s += unif_rand();
    return s;
  }")
  set.seed(1)
  n <- 1e8
  wall <- system.time(uniforms(n))[["elapsed"]]
  cat(sprintf("unif_rand(): %.2f ns per uniform; 62 per household, 10^6 households and 100 draws: %.1f s\n",
              1e9 * wall / n, wall / n * 62 * 1e6 * 100))
  quit(save = "no")
}

n <- if (length(args) >= 1) as.numeric(args[1]) else 1e6
draws <- if (length(args) >= 2) as.numeric(args[2]) else 100
rounds <- if (length(args) >= 3) as.numeric(args[3]) else 3
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = Sys.getenv("RCPP_PARALLEL_NUM_THREADS", "2"))
libs <- strsplit(Sys.getenv("DOMISIM_BENCH_LIBS", ""), " +")[[1]]
libs <- libs[nzchar(libs)]
if (!length(libs)) libs <- paste0("current=", dirname(find.package("domisim")))
lib_names <- sub("=.*", "", libs)
lib_paths <- sub("^[^=]*=", "", libs)
dir <- Sys.getenv("DOMISIM_BENCH_DIR", tempfile("ppc-large"))
dir.create(dir, showWarnings = FALSE, recursive = TRUE)

fit_file <- function(re_sd) file.path(dir, sprintf("fit-%g-re%g.rds", n, re_sd))
for (re_sd in c(0, 0.5)) {
  if (file.exists(fit_file(re_sd))) next
  source("bench/lib/tables.R")
  suppressPackageStartupMessages(library(domisim, lib.loc = lib_paths[1]))
  sim <- large_study(n, re_sd = re_sd)
  fit <- fit_households(sim, n_iter = 120, burnin = 20, random_effects = re_sd > 0,
                        serial = c(shape = 2, scale = 4), seed = 1, quiet = TRUE)
  saveRDS(fit, fit_file(re_sd))
  rm(sim, fit)
  invisible(gc())
}

rscript <- file.path(R.home("bin"), "Rscript")
runs <- list()
for (round in seq_len(rounds)) {
  for (re_sd in c(0, 0.5)) {
    for (l in seq_along(libs)) {
      out <- system2(rscript, c("bench/ppc-large.R", "--check", fit_file(re_sd), draws),
                     stdout = TRUE, env = paste0("R_LIBS=", lib_paths[l]))
      v <- as.numeric(strsplit(sub("^RESULT ", "", grep("^RESULT", out, value = TRUE)), " ")[[1]])
      runs[[length(runs) + 1]] <- data.frame(build = lib_names[l], re_sd = re_sd, round = round,
                                             wall = v[1], rise_mb = v[2], peak_mb = v[3],
                                             check = v[4])
      cat(sprintf("round %d, re_sd %g, %s: %.1f s, +%.0f MB (peak %.0f MB), values %.17g\n",
                  round, re_sd, lib_names[l], v[1], v[2], v[3], v[4]))
    }
  }
}
runs <- do.call(rbind, runs)
cat(sprintf("\n%g households, %d draws, %d rounds, %s threads; medians:\n", n, draws, rounds,
            Sys.getenv("RCPP_PARALLEL_NUM_THREADS")))
print(aggregate(cbind(wall, rise_mb, peak_mb) ~ build + re_sd, data = runs, FUN = stats::median))
same <- tapply(runs$check, runs$re_sd, function(v) length(unique(v)) == 1)
cat("same simulated values in every build and round:", all(same), "\n")
