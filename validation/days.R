# Validation of infection days within windows (a test schedule) and behind
# onsets (an incubation period): simulation-based calibration of the blocked
# fit on data simulated and observed by simulate(tests =, incubation =), and
# recovery of a known truth. Writes validation/days-results-<part>.md and
# validation/days-sbc-<part>.csv (ranks).
#   Rscript validation/days.R windows|onsets [n_rep]
# One core: every chain runs on one thread.
suppressPackageStartupMessages(library(domisim))
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = "1")
args <- commandArgs(TRUE)
part <- if (length(args)) args[1] else "windows"
n_rep <- if (length(args) > 1) as.integer(args[2]) else 300L
partial <- FALSE
tag <- paste0("days-", part)
source("validation/common.R")
serial <- c(shape = 2, scale = 4)
incubation <- si_gamma(mean = 4, sd = 1.5)
observe <- switch(part,
  windows = list(tests = 4, incubation = NULL),
  onsets = list(tests = NULL, incubation = incubation),
  both = list(tests = 7, incubation = incubation))

t0 <- Sys.time()
design <- function(seed) {
  set.seed(seed)
  design_households(50, c("2" = 0.3, "3" = 0.4, "4" = 0.3), follow_up = 25)
}
prior <- list(community = c(0.002, 0.03), household = c(0.05, 1))
thin <- 10
n_keep <- 100
pars <- c("community", "household", "size_exponent")
ranks <- matrix(NA_integer_, n_rep, length(pars), dimnames = list(NULL, pars))
ess <- numeric(n_rep)
hidden <- numeric(n_rep)
for (r in seq_len(n_rep)) {
  d <- design(2000 + r)
  set.seed(3000 + r)
  truth <- c(community = stats::runif(1, 0.002, 0.03), household = stats::runif(1, 0.05, 1),
             size_exponent = stats::runif(1))
  sim <- simulate(d, seed = r, params = truth, serial = serial, tests = observe$tests,
                  incubation = observe$incubation)
  hidden[r] <- length(sim$day_prior$day_prior_member)
  fit <- suppressMessages(fit_households(
    sim, prior = prior, serial = serial, serial_days = 14, n_iter = 500 + thin * n_keep,
    burnin = 500, thin = thin, seed = r, quiet = TRUE))
  dr <- fit$chains[[1]]$draws
  ranks[r, ] <- vapply(pars, function(p) sum(dr[, p] < truth[[p]]), integer(1))
  ess[r] <- min(vapply(pars, function(p) posterior::ess_bulk(dr[, p]), numeric(1)))
  if (r %% 25 == 0) say("SBC %d of %d (%.0f s)", r, n_rep, elapsed(t0))
}
write.csv(ranks, file.path(out_dir, sprintf("days-sbc-%s.csv", part)), row.names = FALSE)
bins <- 10
tests <- do.call(rbind, lapply(pars, function(p) {
  counts <- tabulate(pmin(ranks[, p] %/% ((n_keep + 1) / bins), bins - 1) + 1, bins)
  chi <- sum((counts - n_rep / bins)^2 / (n_rep / bins))
  data.frame(parameter = p, counts = paste(counts, collapse = " "),
             chi_square = sprintf("%.1f", chi),
             p = sprintf("%.3f", stats::pchisq(chi, bins - 1, lower.tail = FALSE)))
}))
ok <- all(as.numeric(tests$p) > 0.001)
what <- switch(part,
  windows = "tested every 4 days from the start of follow-up (`simulate(tests = 4)`): each infected contact's day is known only within its window",
  onsets = "observed through onsets, the day plus an incubation period drawn from `si_gamma(mean = 4, sd = 1.5)` (`simulate(incubation = )`): each infected contact's day is imputed behind its onset",
  both = "tested every 7 days and observed through onsets (gamma incubation, mean 4, sd 1.5)")
md(sprintf("## Simulation-based calibration: infection days %s", part))
md("")
md(sprintf(paste0(
  "%d replications. Each draws from the prior of the fit (`community` uniform on [0.002, 0.03], ",
  "`household` uniform on [0.05, 1], `size_exponent` uniform on [0, 1]), simulates 50 households ",
  "of 2 to 4 members followed for 25 days (`design_households()`), %s (median %.0f imputed days ",
  "a data set), fits the blocked sampler with 500 warm-up sweeps and %d kept draws (every %dth; ",
  "median smallest bulk ESS %.0f) and ranks the truth among them. Pass: chi-square test of ",
  "uniformity of the ranks in %d bins, p > 0.001 for every parameter."),
  n_rep, what, stats::median(hidden), n_keep, thin, stats::median(ess), bins))
md("")
md(md_table(tests))
md("")
md(sprintf("Outcome: **%s** (%.0f s).", if (ok) "PASS" else "FAIL", elapsed(t0)))
verdict(sprintf("days SBC (%s)", part), ok)
writeLines(readme, file.path(out_dir, sprintf("days-results-%s.md", part)))
