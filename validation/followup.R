# Validation of members' own entry and exit days (a member at risk and
# infecting only from its entry to its exit), in cohort households followed
# over days 1 to 60 where half the members enter late (up to day 20) and a
# third leave early (from day 40 on).
#   sbc: simulation-based calibration, 300 replicates of 100 households, the
#     community hazard, the household rate and the size exponent drawn from
#     the fit's priors, every infection day known only within the window of
#     tests every 5 days; the rank of each truth among 99 thinned draws, in
#     10 bins, against uniform (chi-square, pass: p > 0.001).
#   recovery: 100 replicates of 300 households with an epidemic wave in the
#     community, fitted with a weekly community hazard; coverage of every
#     parameter's central 95% interval (a week: its mean daily hazard).
# Writes validation/followup-<mode>.csv and validation/followup-results-<mode>.md.
#   Rscript validation/followup.R sbc|recovery [replicates]
suppressPackageStartupMessages(library(domisim))
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = "1")
args <- commandArgs(TRUE)
mode <- if (length(args)) args[1] else "sbc"
stopifnot(mode %in% c("sbc", "recovery"))
n_rep <- if (length(args) > 1) as.integer(args[2]) else if (mode == "sbc") 300L else 100L
serial <- c(shape = 2, scale = 3)
follow_up <- 60
t0 <- Sys.time()

# A cohort design of n households whose members have their own follow-up.
followup_design <- function(n) {
  d <- design_households(n, size_probs = c("2" = 0.3, "3" = 0.4, "4" = 0.3),
                         follow_up = follow_up, cohort = TRUE)
  k <- nrow(d$people)
  late <- stats::runif(k) < 0.5
  early <- stats::runif(k) < 1 / 3
  d$people$entry <- ifelse(late, sample.int(20, k, replace = TRUE), 0)
  d$people$exit <- ifelse(early, follow_up - sample.int(20, k, replace = TRUE) + 1, follow_up)
  domisim:::add_member_followup(d, "entry", "exit")
}

covers <- function(x, v) {
  q <- stats::quantile(x, c(0.025, 0.975), names = FALSE)
  v >= q[1] && v <= q[2]
}

sbc_replicate <- function(i, prior) {
  set.seed(5000 + i)
  truth <- c(community = stats::runif(1, prior$community[1], prior$community[2]),
             household = stats::runif(1, prior$household[1], prior$household[2]),
             size_exponent = stats::runif(1))
  sim <- simulate(followup_design(100), params = truth, serial = serial, seed = 6000 + i,
                  tests = 5)
  fit <- fit_households(sim, n_iter = 3470, burnin = 500, thin = 30, serial = serial,
                        prior = prior, seed = 7000 + i, quiet = TRUE)
  d <- as.data.frame(fit)
  stopifnot(nrow(d) == 99)
  c(vapply(names(truth), function(p) sum(d[[p]] < truth[[p]]), numeric(1)),
    infected = sum(sim$table[, 3]))
}

days <- seq_len(follow_up)
wave <- data.frame(day = days, level = 0.1 + exp(-((days - 30) / 10)^2))
truth <- c(community = 0.01, household = 0.4, size_exponent = 0.5)

recovery_replicate <- function(i) {
  set.seed(1000 + i)
  sim <- simulate(followup_design(300), params = truth, community = wave, serial = serial,
                  seed = 2000 + i)
  fit <- fit_households(sim, community = 7, n_iter = 4000, burnin = 1000, serial = serial,
                        seed = 3000 + i, quiet = TRUE)
  cc <- community_curve(fit)
  week <- vapply(seq_len(nrow(cc)), function(k) {
    mean(truth[["community"]] * wave$level[wave$day >= cc$start[k] & wave$day <= cc$end[k]])
  }, numeric(1))
  d <- as.data.frame(fit)
  c(household = covers(d$household, truth[["household"]]),
    size_exponent = covers(d$size_exponent, truth[["size_exponent"]]),
    stats::setNames(week >= cc$lower & week <= cc$upper, paste0("week_", seq_along(week))),
    curve = mean(week >= cc$lower & week <= cc$upper),
    infected = sum(sim$table[, 3]))
}

design_words <- paste(
  "cohort households of 2 to 4 members followed over days 1 to 60, each member entering",
  "after a day drawn from 1 to 20 with probability 1/2 (else day 0) and leaving on a day",
  "drawn from 41 to 60 with probability 1/3 (else day 60); Weibull(2, 3) serial interval")

if (mode == "sbc") {
  prior <- list(community = c(0.001, 0.03), household = c(0.05, 1))
  ranks <- do.call(rbind, lapply(seq_len(n_rep), sbc_replicate, prior = prior))
  utils::write.csv(ranks, "validation/followup-sbc.csv", row.names = FALSE)
  pars <- c("community", "household", "size_exponent")
  test <- vapply(pars, function(p) {
    counts <- tabulate(floor(ranks[, p] / 10) + 1, nbins = 10)
    stats::chisq.test(counts)$p.value
  }, numeric(1))
  lines <- c(
    "# Members' own entry and exit days: simulation-based calibration", "",
    sprintf(paste("Written by `validation/followup.R sbc` on %s (domisim %s). %d replicates of",
                  "100 %s, every infection day known only within the window of tests every 5",
                  "days; community hazard ~ U(0.001, 0.03), household rate ~ U(0.05, 1), size",
                  "exponent ~ U(0, 1), the fit's priors; 3470 iterations, 500 of them warm-up,",
                  "every 30th after them kept (99 draws). Infected per replicate: median %d."),
            format(Sys.Date()), format(utils::packageVersion("domisim")), n_rep, design_words,
            as.integer(stats::median(ranks[, "infected"]))), "",
    "Ranks of the truth among the 99 draws, in 10 bins, against uniform (chi-square):", "",
    "| parameter | p-value | verdict |", "|---|---|---|",
    sprintf("| %s | %.3f | %s |", pars, test, ifelse(test > 0.001, "PASS", "FAIL")))
} else {
  res <- do.call(rbind, lapply(seq_len(n_rep), recovery_replicate))
  utils::write.csv(res, "validation/followup-recovery.csv", row.names = FALSE)
  pars <- setdiff(colnames(res), c("curve", "infected"))
  cov <- colMeans(res[, pars, drop = FALSE])
  lines <- c(
    "# Members' own entry and exit days: recovery of a known truth", "",
    sprintf(paste("Written by `validation/followup.R recovery` on %s (domisim %s). %d replicates",
                  "of 300 %s; simulated with community hazard 0.01 times the wave",
                  "0.1 + exp(-((d - 30) / 10)^2), household rate 0.4, size exponent 0.5; fitted",
                  "with `community = 7` (weekly hazards, random walk) over 4000 iterations (1000",
                  "warm-up). Infected per replicate: median %d."),
            format(Sys.Date()), format(utils::packageVersion("domisim")), n_rep, design_words,
            as.integer(stats::median(res[, "infected"]))), "",
    "Coverage of the central 95% interval (a week: its mean daily hazard):", "",
    "| parameter | coverage | verdict |", "|---|---|---|",
    sprintf("| %s | %.2f | %s |", pars, cov, ifelse(cov >= 0.90 & cov <= 0.99, "PASS", "FAIL")),
    "",
    sprintf(paste("Weeks of a replicate's community curve covering the truth: mean %.2f, at",
                  "least 0.70 in %d of %d replicates."), mean(res[, "curve"]),
            sum(res[, "curve"] >= 0.7), n_rep))
}
lines <- c(lines, "", sprintf("Run time: %.0f s.",
                              as.numeric(difftime(Sys.time(), t0, units = "secs"))))
writeLines(lines, sprintf("validation/followup-results-%s.md", mode))
cat(lines, sep = "\n")
