# The Weibull family estimated by mean and sd under an informative prior
# (as from a published estimate with its standard error): coverage over
# simulated studies, next to the flat default prior of validation/families.R.
#
#   RCPP_PARALLEL_NUM_THREADS=1 Rscript validation/families-prior.R [replications]
suppressPackageStartupMessages(library(domisim))
args <- commandArgs(trailingOnly = TRUE)
R <- if (length(args)) as.integer(args[1]) else 100L
out_dir <- Sys.getenv("DOMISIM_VALIDATE_OUT", "validation")
truth <- c(community = 0.003, household = 0.6, size_exponent = 0)
prior <- list(si_mean = c(mean = 6, sd = 1.5), si_sd = c(mean = 3, sd = 1))
rows <- list()
t0 <- Sys.time()
for (r in seq_len(R)) {
  seed <- 1000 + r
  set.seed(seed)
  design <- design_households(80, c("2" = 0.3, "3" = 0.4, "4" = 0.3), follow_up = 40)
  serial <- si_weibull(mean = 6, sd = 3)
  sim <- suppressMessages(simulate(design, seed = seed, params = truth, serial = serial))
  # Start away from the truth, at the prior's draw, so that the prior is
  # what pulls the chain in.
  fit <- fit_households(sim, n_iter = 3000, burnin = 1000, serial = serial,
                        estimate_serial = TRUE, seed = seed, quiet = TRUE, prior = prior,
                        init = c(size_exponent = 0), fixed = "size_exponent")
  d <- as.data.frame(fit, pars = c("community", "household", "si_mean", "si_sd"))
  for (p in names(d)[names(d) %in% c("community", "household", "si_mean", "si_sd")]) {
    q <- stats::quantile(d[[p]], c(0.025, 0.05, 0.5, 0.95, 0.975), names = FALSE)
    rows[[length(rows) + 1]] <- data.frame(
      parameter = p, true = c(truth, si_mean = 6, si_sd = 3)[[p]], mean = mean(d[[p]]),
      median = q[3], q025 = q[1], q05 = q[2], q95 = q[4], q975 = q[5])
  }
}
res <- do.call(rbind, rows)
utils::write.csv(res, file.path(out_dir, "families-prior.csv"), row.names = FALSE)
tab <- do.call(rbind, lapply(split(res, res$parameter), function(d) {
  data.frame(parameter = d$parameter[1], true = d$true[1], replications = nrow(d),
             mean_of_means = signif(mean(d$mean), 3), mean_of_medians = signif(mean(d$median), 3),
             coverage_90 = round(mean(d$q05 <= d$true & d$true <= d$q95), 2),
             coverage_95 = round(mean(d$q025 <= d$true & d$true <= d$q975), 2))
}))
print(tab, row.names = FALSE)
cat(sprintf("[families-prior] done in %.0f s\n", as.numeric(difftime(Sys.time(), t0, units = "secs"))))
