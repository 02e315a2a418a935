# Simulation-based calibration of the status draws with the test's
# sensitivity and specificity estimated: statuses and days of every member
# latent, drawn by the compiled status draws' weights (the weights the
# blocked sampler's status draw uses) plus the test's term, and the
# sensitivity and specificity by their conjugate draws, in an R Gibbs
# sampler with the transmission parameters held at their truth (the chain
# of fit_households() does not draw statuses yet). Per replicate: the
# sensitivity and specificity drawn from their Beta priors, eight cohort
# households of three members simulated day by day over days 1 to 6, every
# member tested; then the sampler's 1200 sweeps (the first 200 dropped,
# then one in 10 kept: 100) and
# the rank of the truth among them for the sensitivity, the specificity and
# the number infected. Writes validation/status-sbc.md and
# validation/status-sbc.csv.
#   Rscript validation/status-sbc.R [replicates]
suppressPackageStartupMessages(library(domisim))
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = "1")
args <- commandArgs(TRUE)
n_rep <- if (length(args)) as.integer(args[1]) else 300L
ns <- asNamespace("domisim")
test_accuracy <- ns$test_accuracy
draw_accuracy <- ns$draw_accuracy
status_test_weights <- ns$status_test_weights
simulate_test_results <- ns$simulate_test_results
hook <- ns$`_domisim_test_status_weights`
t0 <- Sys.time()

H <- 8L
m <- 3L
E <- 6L
pmf <- c(0.3, 0.5, 0.2)
para <- c(1, 0.05, 0.8, 0.5)  # re_sd (unused), community, household, size exponent
prior <- list(se = c(shape1 = 8, shape2 = 2), sp = c(shape1 = 18, shape2 = 2))
se_acc <- test_accuracy(prior$se, "sensitivity")
sp_acc <- test_accuracy(prior$sp, "specificity")
burnin <- 200L
n_sweeps <- 1200L
thin <- 10L

# The day of infection of each member of one household (NA: escaped), day by
# day: on day d a member not yet infected is infected with probability
# 1 - exp(-(community + household / (m - 1)^size_exponent * sum of pmf[d - t]
# over the infected members' days t < d)).
simulate_days <- function() {
  t <- rep(NA_real_, m)
  for (d in seq_len(E)) {
    lag <- d - t[!is.na(t)]
    h <- para[2] + para[3] / (m - 1)^para[4] * sum(pmf[lag[lag >= 1 & lag <= length(pmf)]])
    new <- is.na(t) & stats::runif(m) < 1 - exp(-h)
    t[new] <- d
  }
  t
}

table_of <- function(days) {
  tab <- matrix(0, H, 5 + 3 * m)
  for (h in seq_len(H)) {
    block <- rbind(ifelse(is.na(days[h, ]), 0, 1), ifelse(is.na(days[h, ]), -1, days[h, ]), 0)
    tab[h, ] <- c(h, m, 0, 0, E, as.vector(block))
  }
  tab
}

one_replicate <- function(i) {
  set.seed(5000 + i)
  se <- stats::rbeta(1, prior$se[1], prior$se[2])
  sp <- stats::rbeta(1, prior$sp[1], prior$sp[2])
  days <- t(replicate(H, simulate_days()))
  result <- matrix(simulate_test_results(as.vector(t(!is.na(days))) * 1, se, sp), H, m,
                   byrow = TRUE)
  truth <- c(sensitivity = se, specificity = sp, infected = sum(!is.na(days)))
  # The sampler, from every member infected on day 1.
  cur <- matrix(1, H, m)
  acc <- c(sensitivity = 0.8, specificity = 0.9)
  tab <- table_of(cur)
  base <- list(serial_pmf = pmf, para = para, n_inf = 0L, n_sus = 0L, with_re = 0L,
               first_member_col = 5L, block_width = 3L, first_contact = rep(0L, H))
  kept <- matrix(NA_real_, (n_sweeps - burnin) / thin, 3)
  for (s in seq_len(n_sweeps)) {
    for (h in seq_len(H)) for (k in seq_len(m)) {
      col <- 5 + 3 * (k - 1)
      tab[h, col + 1:2] <- c(1, if (is.na(cur[h, k])) 1 else cur[h, k])
      lw <- .Call(hook, c(base, list(table = tab, household = h, members = k - 1L)))[1, ] +
        status_test_weights(result[h, k], E, acc[["sensitivity"]], acc[["specificity"]])
      pick <- sample.int(E + 1, 1, prob = exp(lw - max(lw))) - 1
      cur[h, k] <- if (pick == 0) NA else pick
      tab[h, col + 1:2] <- if (pick == 0) c(0, -1) else c(1, pick)
    }
    acc <- draw_accuracy(as.vector(t(result)), as.vector(t(!is.na(cur))) * 1, se_acc, sp_acc)
    if (s > burnin && (s - burnin) %% thin == 0) {
      kept[(s - burnin) / thin, ] <- c(acc, sum(!is.na(cur)))
    }
  }
  # Ranks, ties (of the count) broken at random.
  rank <- vapply(1:3, function(j) {
    sum(kept[, j] < truth[j]) + sum(stats::runif(sum(kept[, j] == truth[j])) < 0.5)
  }, numeric(1))
  stats::setNames(c(rank, truth), c(paste0("rank_", names(truth)), names(truth)))
}

res <- do.call(rbind, lapply(seq_len(n_rep), one_replicate))
utils::write.csv(res, "validation/status-sbc.csv", row.names = FALSE)
n_kept <- (n_sweeps - burnin) / thin
bins <- 10
test <- vapply(c("sensitivity", "specificity", "infected"), function(p) {
  counts <- tabulate(floor(res[, paste0("rank_", p)] / (n_kept + 1) * bins) + 1, bins)
  c(stats::chisq.test(counts)$p.value, min(counts), max(counts))
}, numeric(3))
lines <- c(
  "# Status draws: simulation-based calibration",
  "",
  sprintf(paste("Written by `validation/status-sbc.R` on %s (domisim %s). %d replicates, each",
                "of %d cohort households of %d members over days 1 to %d (community hazard",
                "%.2f, household rate %.1f, size exponent %.1f, serial interval (%s)), every",
                "member tested; sensitivity drawn from Beta(%g, %g), specificity from Beta(%g,",
                "%g). The statuses and days drawn by the compiled status draws' weights plus",
                "the test's term, the sensitivity and specificity by their conjugate draws",
                "(R Gibbs sampler, transmission parameters at their truth), %d sweeps, the",
                "first %d dropped, %d kept. Rank of the truth among the kept draws in %d bins: chi-square test of",
                "uniformity."),
          format(Sys.Date()), format(utils::packageVersion("domisim")), n_rep, H, m, E,
          para[2], para[3], para[4], paste(pmf, collapse = ", "), prior$se[1], prior$se[2],
          prior$sp[1], prior$sp[2], n_sweeps, burnin, n_kept, bins),
  "",
  "| quantity | p-value | smallest bin | largest bin |",
  "|---|---|---|---|",
  sprintf("| %s | %.3f | %d | %d |", colnames(test), test[1, ], as.integer(test[2, ]),
          as.integer(test[3, ])),
  "",
  sprintf("Expected per bin: %.1f. Run time: %.0f s.", n_rep / bins,
          as.numeric(difftime(Sys.time(), t0, units = "secs")))
)
writeLines(lines, "validation/status-sbc.md")
cat(lines, sep = "\n")
