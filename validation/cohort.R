# Validation of cohort households (household_data(cohort =),
# design_households(cohort = TRUE)): recovery over 100 replicates of a cohort
# study with an epidemic wave in the community, fitted with a weekly
# community hazard. Per replicate: whether each parameter's central 95%
# interval covers its truth (the household rate, the size exponent and, per
# week, the week's mean daily community hazard), and the share of weeks
# whose interval covers the truth. Writes validation/cohort-results.md.
#   Rscript validation/cohort.R [replicates]
suppressPackageStartupMessages(library(domisim))
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = "1")
args <- commandArgs(TRUE)
n_rep <- if (length(args)) as.integer(args[1]) else 100L
serial <- c(shape = 2, scale = 4)
days <- 1:84
wave <- data.frame(day = days, level = 0.05 + exp(-((days - 40) / 12)^2))
truth <- c(community = 0.01, household = 0.4, size_exponent = 0.5)
t0 <- Sys.time()

one_replicate <- function(i) {
  set.seed(1000 + i)
  design <- design_households(300, size_probs = c("2" = 0.3, "3" = 0.4, "4" = 0.3),
                              follow_up = 84, cohort = TRUE)
  sim <- simulate(design, params = truth, community = wave, serial = serial, seed = 2000 + i)
  fit <- fit_households(sim, community = 7, n_iter = 4000, burnin = 1000, serial = serial,
                        seed = 3000 + i, quiet = TRUE)
  cc <- community_curve(fit)
  week <- vapply(seq_len(nrow(cc)), function(k) {
    mean(truth[["community"]] * wave$level[wave$day >= cc$start[k] & wave$day <= cc$end[k]])
  }, numeric(1))
  d <- as.data.frame(fit)
  covers <- function(x, v) {
    q <- stats::quantile(x, c(0.025, 0.975), names = FALSE)
    v >= q[1] && v <= q[2]
  }
  c(household = covers(d$household, truth[["household"]]),
    size_exponent = covers(d$size_exponent, truth[["size_exponent"]]),
    stats::setNames(week >= cc$lower & week <= cc$upper, paste0("week_", seq_along(week))),
    curve = mean(week >= cc$lower & week <= cc$upper),
    infected = sum(sim$table[, 3]))
}

res <- do.call(rbind, lapply(seq_len(n_rep), one_replicate))
utils::write.csv(res, "validation/cohort-recovery.csv", row.names = FALSE)
cover <- colMeans(res[, setdiff(colnames(res), c("curve", "infected")), drop = FALSE])
lines <- c(
  "# Cohort households: recovery of a known truth",
  "",
  sprintf(paste("Written by `validation/cohort.R` on %s (domisim %s). %d replicates of 300 cohort",
                "households of 2 to 4 members followed over days 1 to 84, no index case,",
                "simulated with community hazard 0.01 times the wave 0.05 + exp(-((d - 40) / 12)^2),",
                "household rate 0.4, size exponent 0.5 and a Weibull(2, 4) serial interval;",
                "fitted with `community = 7` (12 weekly hazards, random walk) over 4000",
                "iterations (1000 warm-up). Infected per replicate: median %d."),
          format(Sys.Date()), format(utils::packageVersion("domisim")), n_rep,
          as.integer(stats::median(res[, "infected"]))),
  "",
  "Coverage of the central 95% interval (a week: its mean daily hazard):",
  "",
  "| parameter | coverage |", "|---|---|",
  sprintf("| %s | %.2f |", names(cover), cover),
  "",
  sprintf(paste("Weeks of a replicate's community curve covering the truth: mean %.2f,",
                "at least 0.70 in %d of %d replicates."),
          mean(res[, "curve"]), sum(res[, "curve"] >= 0.7), n_rep),
  "",
  sprintf("Run time: %.0f s.", as.numeric(difftime(Sys.time(), t0, units = "secs")))
)
writeLines(lines, "validation/cohort-results.md")
cat(lines, sep = "\n")
