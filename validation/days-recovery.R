# Recovery of a known truth with infection days observed through a test
# schedule and through onsets: 100 replications of a study of 200 households
# followed for 40 days, each fitted by the blocked sampler; coverage of the
# 95% intervals of every parameter. Writes validation/days-results-recovery.md
# and validation/days-recovery.csv.
#   Rscript validation/days-recovery.R [n_sets]
suppressPackageStartupMessages(library(domisim))
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = "1")
args <- commandArgs(TRUE)
n_sets <- if (length(args)) as.integer(args[1]) else 100L
partial <- FALSE
tag <- "days-recovery"
source("validation/common.R")
serial <- c(shape = 2, scale = 4)
truth <- c(community = 0.008, household = 0.5, size_exponent = 0.5)
forms <- list(windows = list(tests = 5, incubation = NULL),
              onsets = list(tests = NULL, incubation = si_lognormal(mean = 5, sd = 2)))
t0 <- Sys.time()
rows <- list()
for (form in names(forms)) {
  for (r in seq_len(n_sets)) {
    set.seed(5000 + r)
    d <- design_households(200, c("2" = 0.25, "3" = 0.3, "4" = 0.3, "5" = 0.15), follow_up = 40)
    sim <- simulate(d, seed = r, params = truth, serial = serial, tests = forms[[form]]$tests,
                    incubation = forms[[form]]$incubation)
    fit <- suppressMessages(fit_households(sim, serial = serial, n_iter = 3000, burnin = 1000,
                                           seed = r, quiet = TRUE))
    dr <- fit$chains[[1]]$draws
    for (p in names(truth)) {
      q <- stats::quantile(dr[, p], c(0.025, 0.975))
      rows[[length(rows) + 1]] <- data.frame(form = form, set = r, parameter = p,
                                             truth = truth[[p]], mean = mean(dr[, p]),
                                             lower = q[[1]], upper = q[[2]])
    }
    if (r %% 20 == 0) say("%s: %d of %d (%.0f s)", form, r, n_sets, elapsed(t0))
  }
}
res <- do.call(rbind, rows)
write.csv(res, file.path(out_dir, "days-recovery.csv"), row.names = FALSE)
res$covered <- res$lower <= res$truth & res$truth <= res$upper
cov <- aggregate(cbind(coverage = covered, mean = mean) ~ form + parameter, res, mean)
cov$truth <- truth[cov$parameter]
ok <- all(cov$coverage >= 0.90 & cov$coverage <= 0.99)
md("## Recovery of a known truth: days in windows and behind onsets")
md("")
md(sprintf(paste0(
  "%d replications of each form: 200 households of 2 to 5 members followed for 40 days, ",
  "community 0.008, household 0.5, size exponent 0.5; days observed through tests every 5 ",
  "days (`windows`) or onsets with a lognormal incubation of mean 5 and sd 2 (`onsets`); ",
  "default priors; 1000 warm-up and 2000 kept sweeps. Pass: coverage of every 95%% interval ",
  "within 0.90-0.99."), n_sets))
md("")
cov$coverage <- sprintf("%.2f", cov$coverage)
cov$mean <- fmt(cov$mean)
md(md_table(cov[c("form", "parameter", "truth", "mean", "coverage")]))
md("")
md(sprintf("Outcome: **%s** (%.0f s).", if (ok) "PASS" else "FAIL", elapsed(t0)))
verdict("days recovery", ok)
writeLines(readme, file.path(out_dir, "days-results-recovery.md"))
