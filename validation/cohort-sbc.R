# Simulation-based calibration of cohort households: 300 replicates, each
# drawing the community hazard, the household rate and the size exponent from
# the prior the fit uses, simulating 100 cohort households (2 to 4 members,
# days 1 to 40, no index case) and fitting them with the blocked sampler.
# The rank of each truth among 99 thinned posterior draws is uniform on 0 ..
# 99 when the chain draws from the posterior; the ranks in 10 bins are tested
# by a chi-square test (pass: p > 0.001 for each parameter). Writes
# validation/cohort-sbc-ranks.csv and validation/cohort-sbc-results.md.
#   Rscript validation/cohort-sbc.R [replicates]
suppressPackageStartupMessages(library(domisim))
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = "1")
args <- commandArgs(TRUE)
n_rep <- if (length(args)) as.integer(args[1]) else 300L
serial <- c(shape = 2, scale = 3)
prior <- list(community = c(0.001, 0.03), household = c(0.05, 1))
t0 <- Sys.time()

one_replicate <- function(i) {
  set.seed(5000 + i)
  truth <- c(community = stats::runif(1, prior$community[1], prior$community[2]),
             household = stats::runif(1, prior$household[1], prior$household[2]),
             size_exponent = stats::runif(1))
  design <- design_households(100, size_probs = c("2" = 0.3, "3" = 0.4, "4" = 0.3),
                              follow_up = 40, cohort = TRUE)
  sim <- simulate(design, params = truth, serial = serial, seed = 6000 + i)
  fit <- fit_households(sim, n_iter = 3470, burnin = 500, thin = 30, serial = serial,
                        prior = prior, seed = 7000 + i, quiet = TRUE)
  d <- as.data.frame(fit)
  stopifnot(nrow(d) == 99)
  c(vapply(names(truth), function(p) sum(d[[p]] < truth[[p]]), numeric(1)),
    infected = sum(sim$table[, 3]))
}

ranks <- do.call(rbind, lapply(seq_len(n_rep), one_replicate))
utils::write.csv(ranks, "validation/cohort-sbc-ranks.csv", row.names = FALSE)
pars <- c("community", "household", "size_exponent")
n_draws <- 99
test <- vapply(pars, function(p) {
  counts <- tabulate(floor(ranks[, p] / ((n_draws + 1) / 10)) + 1, nbins = 10)
  stats::chisq.test(counts)$p.value
}, numeric(1))
lines <- c(
  "# Cohort households: simulation-based calibration",
  "",
  sprintf(paste("Written by `validation/cohort-sbc.R` on %s (domisim %s). %d replicates of 100",
                "cohort households of 2 to 4 members followed over days 1 to 40; community",
                "hazard ~ U(0.001, 0.03), household rate ~ U(0.05, 1), size exponent ~ U(0, 1),",
                "the fit's priors; Weibull(2, 3) serial interval; 3470 iterations, 500 of them",
                "warm-up, every 30th after them kept (99 draws). Infected per replicate: median %d."),
          format(Sys.Date()), format(utils::packageVersion("domisim")), n_rep,
          as.integer(stats::median(ranks[, "infected"]))),
  "",
  "Ranks of the truth among the 99 draws, in 10 bins, against uniform (chi-square):",
  "",
  "| parameter | p-value | verdict |", "|---|---|---|",
  sprintf("| %s | %.3f | %s |", pars, test, ifelse(test > 0.001, "PASS", "FAIL")),
  "",
  sprintf("Run time: %.0f s.", as.numeric(difftime(Sys.time(), t0, units = "secs")))
)
writeLines(lines, "validation/cohort-sbc-results.md")
cat(lines, sep = "\n")
