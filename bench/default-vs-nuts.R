# Default calls against NUTS to a converged answer, in alternating rounds.
# A default call is fit_households() without `n_iter` (one chain, the run
# length chosen: every bulk ESS >= 400 and R-hat <= 1.01), serial interval
# Weibull(2, 5) over 14 days, 2 threads; its wall counts everything from the
# call to the result (warm-up and checks included). NUTS: bench/nuts/run.R
# (2 chains x (1,000 + 1,000) on 2 cores), run right after in each round;
# its time to the default call's smallest ESS is its wall times that ESS over
# its own smallest. Each table is fitted with and without random effects,
# by this version's defaults and (arm "toggled") by the same with the block's
# independence moves switched the other way (`independence_moves`).
#   NUTS_ANCHOR=../shared/nuts-anchor Rscript bench/default-vs-nuts.R [rounds] [tables...]
# (default: 3 H200 H1000). Writes bench/default-vs-nuts.csv (or BENCH_OUT).
suppressPackageStartupMessages({library(domisim); library(posterior)})
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = "2")
args <- commandArgs(TRUE)
rounds <- if (length(args)) as.integer(args[1]) else 3L
tables <- if (length(args) > 1) args[-1] else c("H200", "H1000")
anchor <- normalizePath(Sys.getenv("NUTS_ANCHOR", "../shared/nuts-anchor"))
stopifnot(file.exists(file.path(anchor, "household.stan")))
source("bench/lib/tables.R")
pkg_ns <- asNamespace("domisim")
defaults <- get("samplers", pkg_ns)
toggled <- defaults
toggled$blocked$independence_moves <- !isTRUE(defaults$blocked$independence_moves)
cat(sprintf("arm default: independence moves %s; arm toggled: %s\n",
            defaults$blocked$independence_moves, toggled$blocked$independence_moves))
moves <- function(s) {
  unlockBinding("samplers", pkg_ns); assign("samplers", s, pkg_ns); lockBinding("samplers", pkg_ns)
}
default_call <- function(tab, re, seed, settings) {
  moves(settings)
  on.exit(moves(defaults))
  t0 <- proc.time()[["elapsed"]]
  fit <- fit_households(bench_data(tab), random_effects = re, seed = seed, quiet = TRUE,
                        serial = c(shape = 2, scale = 5), serial_days = 14)
  wall <- proc.time()[["elapsed"]] - t0
  s <- fit_draws_summary(fit, "mean", "sd", "ess_bulk", "rhat", "mcse_mean")
  data.frame(wall = wall, sweeps = fit$settings$run_length$sweeps,
             checks = fit$settings$run_length$checks, s)
}
rows <- list()
add <- function(r, name, re, arm, x) {
  rows[[length(rows) + 1]] <<- data.frame(round = r, table = name, random_effects = re,
                                          sampler = arm, x)
}
for (r in seq_len(rounds)) for (name in tables) for (re in c(TRUE, FALSE)) {
  csv <- normalizePath(file.path("bench/data", paste0("hh_", name, ".csv")))
  tab <- as.matrix(read.csv(csv, header = FALSE))
  # The two arms take turns going first.
  arms <- if (r %% 2) c("default", "toggled") else c("toggled", "default")
  for (arm in arms) {
    x <- default_call(tab, re, r, if (arm == "default") defaults else toggled)
    add(r, name, re, arm, x)
    cat(sprintf("round %d %s re=%s %s: wall %.2f s, %d sweeps, smallest ESS %.0f\n", r, name, re,
                arm, x$wall[1], x$sweeps[1], min(x$ess_bulk)))
  }
  rds <- tempfile(fileext = ".rds")
  status <- system2("Rscript", c("bench/nuts/run.R", anchor, csv, as.integer(re), 4441 + r, rds),
                    stdout = FALSE)
  if (status != 0) stop("the NUTS runner failed on ", name)
  nuts <- readRDS(rds)
  ns <- nuts$summary
  add(r, name, re, "NUTS", data.frame(wall = nuts$wall, sweeps = 2000L, checks = NA_integer_,
                                      ns[c("variable", "mean", "sd", "ess_bulk", "rhat",
                                           "mcse_mean")]))
  cat(sprintf("round %d %s re=%s NUTS: wall %.1f s, smallest ESS %.0f\n", r, name, re, nuts$wall,
              min(ns$ess_bulk)))
}
out <- do.call(rbind, rows)
write.csv(out, Sys.getenv("BENCH_OUT", "bench/default-vs-nuts.csv"), row.names = FALSE)

# Per round: the default call's smallest ESS per wall second over NUTS's
# (NUTS's time to that ESS over the call's wall); then medians over rounds.
cat("\n| table | random effects | arm | wall (s) | sweeps | smallest ESS | largest R-hat |",
    "NUTS wall (s) | NUTS smallest ESS | NUTS time to the same ESS (s) | ratio |\n")
cat("|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|\n")
for (name in tables) for (re in c(TRUE, FALSE)) for (arm in c("default", "toggled")) {
  per <- t(sapply(seq_len(rounds), function(r) {
    o <- out[out$round == r & out$table == name & out$random_effects == re, ]
    a <- o[o$sampler == arm, ]; n <- o[o$sampler == "NUTS", ]
    to_same <- n$wall[1] * min(a$ess_bulk) / min(n$ess_bulk)
    c(wall = a$wall[1], sweeps = a$sweeps[1], ess = min(a$ess_bulk), rhat = max(a$rhat),
      nwall = n$wall[1], ness = min(n$ess_bulk), to_same = to_same, ratio = to_same / a$wall[1])
  }))
  m <- apply(per, 2, median)
  cat(sprintf("| %s | %s | %s | %.2f | %.0f | %.0f | %.4f | %.1f | %.0f | %.1f | %.1f (rounds %s) |\n",
              name, if (re) "yes" else "no", arm, m["wall"], m["sweeps"], m["ess"], m["rhat"],
              m["nwall"], m["ness"], m["to_same"], m["ratio"],
              paste(sprintf("%.1f", per[, "ratio"]), collapse = ", ")))
}

# Agreement of the default calls with NUTS: means over the rounds within 4
# combined Monte Carlo errors, sds within 10% (the default calls keep about
# 500 effective draws each, so these are looser than bench/versus-nuts.R's).
cat("\n| table | random effects | parameter | default mean | NUTS mean | z | sd ratio | pass |\n")
cat("|---|---|---|---:|---:|---:|---:|---|\n")
for (name in tables) for (re in c(TRUE, FALSE)) {
  o <- out[out$table == name & out$random_effects == re, ]
  for (v in unique(o$variable[o$sampler == "NUTS"])) {
    pool <- function(smp) {
      y <- o[o$sampler == smp & o$variable == v, ]
      c(mean = mean(y$mean), sd = mean(y$sd), mcse = sqrt(sum(y$mcse_mean^2)) / nrow(y))
    }
    a <- pool("default"); n <- pool("NUTS")
    z <- (a[["mean"]] - n[["mean"]]) / sqrt(a[["mcse"]]^2 + n[["mcse"]]^2)
    ratio <- a[["sd"]] / n[["sd"]]
    cat(sprintf("| %s | %s | %s | %.4g | %.4g | %.2f | %.3f | %s |\n", name, if (re) "yes" else "no",
                v, a[["mean"]], n[["mean"]], z, ratio,
                if (abs(z) < 4 && abs(ratio - 1) < 0.1) "yes" else "NO"))
  }
}
