# Households found through a case: a line-list-like study simulated with an
# epidemic wave, only households with at least one infection kept. Fitted
# with the first cases modelled (found_by_case = TRUE), the weekly community
# curve should follow the wave; fitted as plain cohort households (no
# condition) on the same kept households, it cannot know that households
# without a case were dropped.
#   R_LIBS=... Rscript validation/found-by-case-wave.R [replicates] [out.csv]
library(domisim)
args <- commandArgs(trailingOnly = TRUE)
n_rep <- if (length(args) >= 1) as.integer(args[1]) else 5
out <- if (length(args) >= 2) args[2] else "validation/found-by-case-wave.csv"

days <- 0:70
wave <- data.frame(day = days, level = 0.1 + 0.9 * exp(-((days - 35) / 8)^2))
truth_daily <- function(d) 0.01 * wave$level[match(d, wave$day)]

one_replicate <- function(r, H = 600) {
  set.seed(100 + r)
  people <- do.call(rbind, lapply(seq_len(H), function(h) {
    m <- sample(2:5, 1)
    data.frame(hh = h, member = seq_len(m), infected = 0, day = NA, start = 0, end = 70)
  }))
  d <- household_data(people, hh, member = member, infected = infected, day = day,
                      start = start, end = end, cohort = TRUE)
  sim <- simulate(d, params = c(community = 0.01, household = 0.3),
                  serial = c(shape = 2, scale = 3), seed = 200 + r, community = wave)
  tab <- sim$table
  keep <- tab[, 3] > 0
  lay <- domisim:::layout_of(sim)
  kept <- do.call(rbind, lapply(which(keep), function(h) {
    m <- tab[h, 2]
    data.frame(hh = h, member = seq_len(m),
               infected = tab[h, domisim:::member_col(sim, 0:(m - 1), "infected")],
               day = tab[h, domisim:::member_col(sim, 0:(m - 1), "day")], start = 0, end = 70)
  }))
  kept$day[kept$infected == 0] <- NA
  fits <- lapply(c(found = TRUE, plain = FALSE), function(found) {
    x <- household_data(kept, hh, member = member, infected = infected, day = day,
                        start = start, end = end, cohort = TRUE, found_by_case = found)
    fit <- fit_households(x, serial = c(shape = 2, scale = 3), community = 7, n_iter = 3000,
                          burnin = 1000, quiet = TRUE, seed = r)
    cc <- as.data.frame(community_curve(fit))
    cc$fit <- if (found) "found_by_case" else "plain_cohort"
    cc
  })
  res <- do.call(rbind, fits)
  res$replicate <- r
  res$kept <- sum(keep)
  res
}

res <- do.call(rbind, lapply(seq_len(n_rep), one_replicate))
utils::write.csv(res, out, row.names = FALSE)
print(utils::head(res))

# The truth of each period: the mean daily hazard over its days.
res$truth <- mapply(function(a, b) mean(truth_daily(a:b)), res$start, res$end)
res$covered <- res$lower <= res$truth & res$truth <= res$upper
summary_tab <- do.call(rbind, lapply(split(res, res$fit), function(s) {
  peak <- vapply(split(s, s$replicate), function(x) x$start[which.max(x$mean)], numeric(1))
  data.frame(fit = s$fit[1], coverage = mean(s$covered),
             peak_in_wave = mean(peak >= 29 & peak <= 42),
             cor_with_truth = mean(vapply(split(s, s$replicate),
                                          function(x) stats::cor(x$mean, x$truth), numeric(1))))
}))
print(summary_tab, row.names = FALSE)
