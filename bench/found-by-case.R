# The cost of households found through a case: wall milliseconds per sweep of
# the blocked chain on the same households fitted with found_by_case = TRUE
# and as plain cohort households (the same model without the term), with a
# constant community hazard, with weekly periods and with relative levels
# (the wave's, known). The households: cohort
# households of 2-5 members over days 1-70 simulated under an epidemic wave,
# those with a case kept (as in validation/found-by-case-wave.R). Paired
# rounds (each round runs both fits, same seed, alternating which goes
# first); medians over the rounds. One chain, RCPP_PARALLEL_NUM_THREADS
# threads (default 2).
#   Rscript bench/found-by-case.R [rounds] [households...]   (default: 5 600 3000)
suppressPackageStartupMessages(library(domisim))
options(domisim.sweep_timing = TRUE)
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = Sys.getenv("RCPP_PARALLEL_NUM_THREADS", "2"))
args <- commandArgs(TRUE)
rounds <- if (length(args) >= 1) as.integer(args[1]) else 5
sizes <- if (length(args) >= 2) as.numeric(args[-1]) else c(600, 3000)

days <- 0:70
wave <- data.frame(day = days, level = 0.1 + 0.9 * exp(-((days - 35) / 8)^2))
kept_people <- function(H, seed) {
  set.seed(seed)
  m <- sample(2:5, H, replace = TRUE)
  people <- data.frame(hh = rep(seq_len(H), m), member = sequence(m), infected = 0, day = NA,
                       start = 0, end = 70)
  d <- household_data(people, hh, member = member, infected = infected, day = day,
                      start = start, end = end, cohort = TRUE)
  sim <- simulate(d, params = c(community = 0.01, household = 0.3),
                  serial = c(shape = 2, scale = 3), seed = seed, community = wave)
  tab <- sim$table
  do.call(rbind, lapply(which(tab[, 3] > 0), function(h) {
    k <- tab[h, 2]
    data.frame(hh = h, member = seq_len(k),
               infected = tab[h, domisim:::member_col(sim, 0:(k - 1), "infected")],
               day = tab[h, domisim:::member_col(sim, 0:(k - 1), "day")], start = 0, end = 70)
  }))
}

rows <- list()
for (H in sizes) {
  kept <- kept_people(H, 1)
  kept$day[kept$infected == 0] <- NA
  data_of <- function(found) {
    household_data(kept, hh, member = member, infected = infected, day = day, start = start,
                   end = end, cohort = TRUE, found_by_case = found)
  }
  x <- list(found = data_of(TRUE), plain = data_of(FALSE))
  sweeps <- if (H <= 1000) 2000 else 500
  for (community in c("constant", "weekly", "levels")) {
    for (r in seq_len(rounds)) {
      order <- if (r %% 2 == 1) c("found", "plain") else c("plain", "found")
      ms <- c(found = NA, plain = NA)
      for (kind in order) {
        fit_args <- list(x[[kind]], serial = c(shape = 2, scale = 3), n_iter = sweeps,
                         burnin = sweeps / 2, seed = r, quiet = TRUE)
        if (community == "weekly") fit_args$community <- 7
        if (community == "levels") fit_args$community <- wave
        t0 <- proc.time()[["elapsed"]]
        fit <- do.call(fit_households, fit_args)
        ms[[kind]] <- 1000 * fit$chains[[1]]$elapsed / sweeps
      }
      rows[[length(rows) + 1]] <- data.frame(
        households = nrow(x$found$table), community = community, round = r,
        found_ms = ms[["found"]], plain_ms = ms[["plain"]], ratio = ms[["found"]] / ms[["plain"]])
    }
  }
}
res <- do.call(rbind, rows)
print(res, digits = 3)
med <- aggregate(cbind(found_ms, plain_ms, ratio) ~ households + community, res, stats::median)
cat("\nMedians over the rounds (ms per sweep; ratio found / plain):\n")
print(med, digits = 3)
utils::write.csv(res, "bench/found-by-case.csv", row.names = FALSE)
