# Validation of an estimated incubation period (fit_households(estimate_incubation
# = TRUE)): the exact posterior of a tiny problem by enumeration of its latent
# days against the chains, simulation-based calibration on data simulated and
# observed through onsets (simulate(incubation =)), and recovery of a known
# truth in a study whose index cases have onsets too. Writes
# validation/incubation-results-<part>.md (and the replications' csv).
#   Rscript validation/incubation.R exact|sbc|recovery [n_rep] [cores]
# Every chain runs on one thread; replications run on `cores` processes
# (parallel::mclapply), each seeded by its number.
suppressPackageStartupMessages(library(domisim))
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = "1")
args <- commandArgs(TRUE)
part <- if (length(args)) args[1] else "sbc"
n_rep <- if (length(args) > 1) as.integer(args[2]) else
  switch(part, exact = 16L, sbc = 300L, 100L)
cores <- if (length(args) > 2) as.integer(args[3]) else 4L
partial <- FALSE
tag <- paste0("incubation-", part)
source("validation/common.R")
serial <- c(shape = 2, scale = 4)
t0 <- Sys.time()

# Onsets for the index cases of `sim` (infected on their given day), their
# lags drawn from `incubation` as simulate() draws the contacts'.
index_onsets <- function(sim, incubation) {
  info <- domisim:::member_info(sim)
  idx <- which(info$infected == 1 & !info$contact)
  lags <- 0:1000
  w <- domisim:::incubation_weights(incubation, lags)
  sim$onsets[idx] <- info$day[idx] + lags[sample.int(length(lags), length(idx), TRUE, prob = w)]
  sim
}

sbc_one <- function(r, n_keep = 100, thin = 10) {
  set.seed(2000 + r)
  d <- design_households(50, c("2" = 0.3, "3" = 0.4, "4" = 0.3), follow_up = 25)
  set.seed(3000 + r)
  truth <- c(community = stats::runif(1, 0.002, 0.03), household = stats::runif(1, 0.05, 1),
             size_exponent = stats::runif(1), incubation_mean = stats::runif(1, 3, 7),
             incubation_sd = stats::runif(1, 0.8, 3))
  inc <- si_gamma(mean = truth[["incubation_mean"]], sd = truth[["incubation_sd"]])
  sim <- simulate(d, seed = r, params = truth[1:3], serial = serial, incubation = inc)
  fit <- suppressMessages(fit_households(
    sim, prior = list(community = c(0.002, 0.03), household = c(0.05, 1),
                      incubation_mean = c(3, 7), incubation_sd = c(0.8, 3)),
    init = c(incubation_mean = 5, incubation_sd = 1.9), estimate_incubation = TRUE,
    serial = serial, serial_days = 14, n_iter = 500 + thin * n_keep, burnin = 500, thin = thin,
    seed = r, quiet = TRUE))
  dr <- fit$chains[[1]]$draws
  c(vapply(names(truth), function(p) sum(dr[, p] < truth[[p]]), numeric(1)),
    ess = min(vapply(names(truth), function(p) posterior::ess_bulk(dr[, p]), numeric(1))),
    hidden = length(sim$day_prior$day_prior_member))
}

recovery_one <- function(r, truth, inc) {
  set.seed(5000 + r)
  d <- design_households(200, c("2" = 0.25, "3" = 0.3, "4" = 0.3, "5" = 0.15), follow_up = 40)
  sim <- simulate(d, seed = r, params = truth[1:3], serial = serial, incubation = inc)
  sim <- index_onsets(sim, inc)
  fit <- suppressMessages(fit_households(
    sim, init = c(incubation_mean = 4, incubation_sd = 1.5), estimate_incubation = TRUE,
    serial = serial, n_iter = 3000, burnin = 1000, seed = r, quiet = TRUE))
  dr <- fit$chains[[1]]$draws
  do.call(rbind, lapply(names(truth), function(p) {
    q <- stats::quantile(dr[, p], c(0.025, 0.975))
    data.frame(set = r, parameter = p, truth = truth[[p]], mean = mean(dr[, p]),
               lower = q[[1]], upper = q[[2]], ess = posterior::ess_bulk(dr[, p]))
  }))
}

if (part == "exact") {
  source("validation/incubation-exact.R")
} else if (part == "sbc") {
  n_keep <- 100
  res <- do.call(rbind, parallel::mclapply(seq_len(n_rep), sbc_one, mc.cores = cores))
  pars <- c("community", "household", "size_exponent", "incubation_mean", "incubation_sd")
  write.csv(res, file.path(out_dir, "incubation-sbc.csv"), row.names = FALSE)
  bins <- 10
  tests <- do.call(rbind, lapply(pars, function(p) {
    counts <- tabulate(pmin(res[, p] %/% ((n_keep + 1) / bins), bins - 1) + 1, bins)
    chi <- sum((counts - n_rep / bins)^2 / (n_rep / bins))
    data.frame(parameter = p, counts = paste(counts, collapse = " "),
               chi_square = sprintf("%.1f", chi),
               p = sprintf("%.3f", stats::pchisq(chi, bins - 1, lower.tail = FALSE)))
  }))
  ok <- all(as.numeric(tests$p) > 0.001)
  md("## Simulation-based calibration: an estimated incubation period")
  md("")
  md(sprintf(paste0(
    "%d replications. Each draws from the prior of the fit (`community` uniform on [0.002, ",
    "0.03], `household` on [0.05, 1], `size_exponent` on [0, 1], `incubation_mean` on [3, 7] ",
    "and `incubation_sd` on [0.8, 3] days), simulates 50 households of 2 to 4 members ",
    "followed for 25 days, observed through onsets (`simulate(incubation = si_gamma(mean, ",
    "sd))`: every infected contact's day is imputed behind its onset, median %.0f a data set; ",
    "the index cases have no onset), fits the blocked sampler with `estimate_incubation = ",
    "TRUE` from the start mean 5, sd 1.9, 500 warm-up sweeps and %d kept draws (every 10th; ",
    "median smallest bulk ESS %.0f) and ranks the truth among them. Pass: chi-square test of ",
    "uniformity of the ranks in %d bins, p > 0.001 for every parameter."),
    n_rep, stats::median(res[, "hidden"]), n_keep, stats::median(res[, "ess"]), bins))
  md("")
  md(md_table(tests))
} else {
  truth <- c(community = 0.008, household = 0.5, size_exponent = 0.5, incubation_mean = 5,
             incubation_sd = 2)
  inc <- si_lognormal(mean = 5, sd = 2)
  res <- do.call(rbind, parallel::mclapply(seq_len(n_rep), recovery_one, truth = truth,
                                           inc = inc, mc.cores = cores))
  write.csv(res, file.path(out_dir, "incubation-recovery.csv"), row.names = FALSE)
  res$covered <- res$lower <= res$truth & res$truth <= res$upper
  cov <- aggregate(cbind(coverage = covered, mean = mean, ess = ess) ~ parameter, res, mean)
  cov$truth <- truth[cov$parameter]
  ok <- all(cov$coverage >= 0.90 & cov$coverage <= 0.99)
  md("## Recovery of a known truth: an estimated incubation period")
  md("")
  md(sprintf(paste0(
    "%d replications: 200 households of 2 to 5 members followed for 40 days, community ",
    "0.008, household 0.5, size exponent 0.5; every infected member observed through its ",
    "onset, the lag drawn from a lognormal incubation of mean 5 and sd 2 (contacts' days ",
    "imputed behind their onsets, index cases' days given with their onsets); default ",
    "priors (`incubation_mean`, `incubation_sd` uniform on [0.1, 50]), start mean 4, sd ",
    "1.5; 1000 warm-up and 2000 kept sweeps. Pass: coverage of every 95%% interval within ",
    "0.90-0.99."), n_rep))
  md("")
  cov$coverage <- sprintf("%.2f", cov$coverage)
  cov$mean <- fmt(cov$mean)
  cov$ess <- sprintf("%.0f", cov$ess)
  md(md_table(cov[c("parameter", "truth", "mean", "coverage", "ess")]))
}
md("")
md(sprintf("Outcome: **%s** (%.0f s on %d processes).", if (ok) "PASS" else "FAIL",
           elapsed(t0), cores))
verdict(sprintf("incubation %s", part), ok)
writeLines(readme, file.path(out_dir, sprintf("incubation-results-%s.md", part)))
