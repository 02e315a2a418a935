# The bias of a serosurvey analysed as if its test were perfect: cohort
# households followed over a wave of 60 days and tested once after it with
# sensitivity 0.85 and specificity 0.98. Per replicate the same simulated
# study is fitted twice: with the true statuses (the days unobserved, as a
# serosurvey has them: what a perfect test would give) and with the test's
# results taken as the statuses. The fit that models the test (its
# sensitivity and specificity) is not available in the sampler yet: its
# column of the table is to be added with it. Writes
# validation/serosurvey-bias.md and validation/serosurvey-bias.csv.
#   Rscript validation/serosurvey-bias.R [replicates]
suppressPackageStartupMessages(library(domisim))
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = "1")
args <- commandArgs(TRUE)
n_rep <- if (length(args)) as.integer(args[1]) else 40L
serial <- c(shape = 2, scale = 4)
truth <- c(community = 0.004, household = 0.4, size_exponent = 0.5)
se <- 0.85
sp <- 0.98
simulate_test_results <- utils::getFromNamespace("simulate_test_results", "domisim")
t0 <- Sys.time()

# The study as a serosurvey sees it: the status read from `status`, no day.
survey_data <- function(people, status) {
  people$infected <- status
  people$day <- NA_real_
  household_data(people, household = household, member = member, infected = infected,
                 day = day, start = start, end = end, cohort = TRUE)
}

one_replicate <- function(i) {
  set.seed(1000 + i)
  design <- design_households(400, size_probs = c("2" = 0.3, "3" = 0.4, "4" = 0.3),
                              follow_up = 60, cohort = TRUE)
  sim <- simulate(design, params = truth, serial = serial, seed = 2000 + i)
  people <- as.data.frame(sim)
  set.seed(3000 + i)
  test <- simulate_test_results(people$infected, se, sp)
  fits <- list(true_status = survey_data(people, people$infected),
               test_as_perfect = survey_data(people, test))
  out <- lapply(names(fits), function(nm) {
    fit <- fit_households(fits[[nm]], n_iter = 3000, burnin = 1000, serial = serial,
                          seed = 4000 + i, quiet = TRUE)
    d <- as.data.frame(fit)
    vapply(names(truth), function(p) {
      q <- stats::quantile(d[[p]], c(0.025, 0.975), names = FALSE)
      c(mean = mean(d[[p]]), covers = truth[[p]] >= q[1] && truth[[p]] <= q[2])
    }, numeric(2))
  })
  names(out) <- names(fits)
  data.frame(replicate = i, analysis = rep(names(out), each = length(truth)),
             parameter = rep(names(truth), length(out)),
             mean = unlist(lapply(out, function(o) o["mean", ])),
             covers = unlist(lapply(out, function(o) o["covers", ])),
             infected = sum(people$infected), positive = sum(test), row.names = NULL)
}

res <- do.call(rbind, lapply(seq_len(n_rep), one_replicate))
utils::write.csv(res, "validation/serosurvey-bias.csv", row.names = FALSE)
tab <- aggregate(cbind(mean, covers) ~ analysis + parameter, data = res, FUN = mean)
tab$truth <- truth[tab$parameter]
tab$bias <- (tab$mean - tab$truth) / tab$truth
tab <- tab[order(tab$parameter, tab$analysis), ]
lines <- c(
  "# A serosurvey analysed as if its test were perfect",
  "",
  sprintf(paste("Written by `validation/serosurvey-bias.R` on %s (domisim %s). %d replicates",
                "of 400 cohort households of 2 to 4 members over days 0 to 60, simulated with",
                "community hazard %.3f, household rate %.1f, size exponent %.1f and a",
                "Weibull(2, 4) serial interval, every member tested once after the wave",
                "with sensitivity %.2f and specificity %.2f. Each replicate fitted (3000",
                "iterations, 1000 warm-up, days unobserved) with the true statuses and with",
                "the test's results taken as the statuses. Infected per replicate: median",
                "%d; positive: median %d."),
          format(Sys.Date()), format(utils::packageVersion("domisim")), n_rep,
          truth[["community"]], truth[["household"]], truth[["size_exponent"]], se, sp,
          as.integer(stats::median(res$infected)), as.integer(stats::median(res$positive))),
  "",
  "Posterior mean averaged over replicates, its relative bias, and the coverage of the",
  "central 95% interval:",
  "",
  "| parameter | truth | analysis | mean | relative bias | coverage |",
  "|---|---|---|---|---|---|",
  sprintf("| %s | %.3f | %s | %.4f | %+.2f | %.2f |", tab$parameter, tab$truth, tab$analysis,
          tab$mean, tab$bias, tab$covers),
  "",
  "The analysis that models the test (statuses drawn given the results, sensitivity and",
  "specificity fixed or estimated) is to be added as a third row per parameter when the",
  "sampler draws statuses.",
  "",
  sprintf("Run time: %.0f s.", as.numeric(difftime(Sys.time(), t0, units = "secs")))
)
writeLines(lines, "validation/serosurvey-bias.md")
cat(lines, sep = "\n")
