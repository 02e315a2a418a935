# Cost of the blocked sampler's sweep when households hold members added by
# `size =`, whose categorical covariate is unknown and drawn each sweep:
# 40 households of 3 listed people (index case, one infected contact, one
# uninfected contact, all with a known vaccination status) and +0, +100, +300
# or +1000 unlisted members; against the same members listed with their
# status. The time per sweep is that of a fixed-length fit divided by its
# sweeps.
#   R_LIBS=<library> Rscript bench/level-draws.R [out.csv] [label]
suppressPackageStartupMessages(library(domisim))
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) >= 1) args[[1]] else ""
label <- if (length(args) >= 2) args[[2]] else "current"
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = "1")

households <- function(extra, listed) {
  H <- 40
  one <- function(h) {
    n <- 3 + if (listed) extra else 0
    data.frame(hh = h, member = seq_len(n) - 1, infected = c(1, 1, rep(0, n - 2)), day = c(0, 5, rep(NA, n - 2)),
               start = -1, end = 30, size = 3 + extra,
               vacc = factor(c("no", "no", rep(c("yes", "no"), length.out = n - 2)),
                             levels = c("no", "yes")))
  }
  people <- do.call(rbind, lapply(seq_len(H), one))
  if (listed) {
    return(suppressMessages(household_data(people, household = hh, member = member,
                                           infected = infected, day = day, start = start,
                                           end = end, susceptibility = ~ vacc)))
  }
  suppressMessages(household_data(people, household = hh, member = member, infected = infected,
                                  day = day, start = start, end = end, susceptibility = ~ vacc,
                                  size = size))
}

per_sweep <- function(hd, n_iter) {
  fit <- function(n) {
    suppressMessages(fit_households(hd, n_iter = n, chains = 1, seed = 1, quiet = TRUE,
                                    random_effects = FALSE))
  }
  fit(10)
  t1 <- min(replicate(3, system.time(fit(10))[["elapsed"]]))
  t2 <- min(replicate(3, system.time(fit(10 + n_iter))[["elapsed"]]))
  1000 * (t2 - t1) / n_iter
}

rows <- list()
for (extra in c(0, 100, 300, 1000)) {
  n_iter <- if (extra >= 1000) 20 else 100
  for (listed in c(FALSE, TRUE)) {
    if (extra == 0 && listed) next
    ms <- per_sweep(households(extra, listed), n_iter)
    rows[[length(rows) + 1]] <- data.frame(build = label, unlisted = if (listed) 0 else extra,
                                           listed_extra = if (listed) extra else 0,
                                           ms_per_sweep = round(ms, 3))
    print(utils::tail(rows[[length(rows)]], 1), row.names = FALSE)
  }
}
res <- do.call(rbind, rows)
if (nzchar(out)) utils::write.csv(res, out, row.names = FALSE)
