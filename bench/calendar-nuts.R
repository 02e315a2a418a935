# The blocked sampler against the NUTS reference of the calendar model
# (../shared/nuts-anchor-calendar, its runner run.R) in alternating rounds:
# each round fits the reference's people table with the package and then
# runs NUTS right after, and the table gives per parameter the median over
# the rounds of the bulk ESS per wall second of each, and the means' z.
#   NUTS_ANCHOR_CAL=../shared/nuts-anchor-calendar Rscript bench/calendar-nuts.R [rounds] [sweeps]
#   (default 3 rounds, 8,000 sweeps of which 1,000 warm-up; sweeps `default`:
#   default calls, run length chosen, with NUTS's time to their smallest ESS;
#   BENCH_ROUND0=k numbers the rounds, and so their seeds, from k + 1)
# Package: household_data() as the reference's README says, fit_households()
# with 2 chains as futures (plan(multisession, workers = 2), one thread each),
# community = 7, exposure = ~ x, serial Weibull(2, 4). NUTS: 2 chains x
# (1,000 + 1,000) on 2 cores. Run both on the same two cores (taskset).
# Writes bench/calendar-nuts.csv (or BENCH_OUT).
suppressPackageStartupMessages({library(domisim); library(posterior); library(future)})
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = "1")
args <- commandArgs(TRUE)
rounds <- if (length(args) >= 1) as.integer(args[1]) else 3L
default_call <- length(args) >= 2 && args[2] == "default"
sweeps <- if (length(args) >= 2 && !default_call) as.integer(args[2]) else 8000L
anchor <- Sys.getenv("NUTS_ANCHOR_CAL", "../shared/nuts-anchor-calendar")
stopifnot(file.exists(file.path(anchor, "run.R")))
source("bench/lib/tables.R")
csv <- normalizePath(file.path(anchor, "people_C.csv"))
hd <- household_data(read.csv(csv), household, member = member, infected = infected, day = day,
                     start = start, end = end, infectivity = ~ child, susceptibility = ~ vacc,
                     susceptible = susceptible)
plan(multisession, workers = 2)
rows <- list()
for (r in as.integer(Sys.getenv("BENCH_ROUND0", "0")) + seq_len(rounds)) {
  t0 <- proc.time()[["elapsed"]]
  fit <- if (default_call) {
    fit_households(hd, chains = 2, seed = r, quiet = TRUE, community = 7, exposure = ~ x,
                   serial = c(shape = 2, scale = 4))
  } else {
    fit_households(hd, chains = 2, seed = r, quiet = TRUE, community = 7, exposure = ~ x,
                   serial = c(shape = 2, scale = 4), n_iter = sweeps, burnin = 1000)
  }
  wall <- proc.time()[["elapsed"]] - t0
  s <- fit_draws_summary(fit, "mean", "sd", "ess_bulk", "mcse_mean")
  rows[[length(rows) + 1]] <- data.frame(round = r, sampler = "blocked", wall = wall, s,
                                         ess_per_s = s$ess_bulk / wall)
  cat(sprintf("round %d: blocked wall %.1f s, smallest ESS %.0f (%s)\n", r, wall,
              min(s$ess_bulk), s$variable[which.min(s$ess_bulk)]))
  rds <- tempfile(fileext = ".rds")
  status <- system2("Rscript", c(file.path(anchor, "run.R"), csv, "--seed", 4441 + r,
                                 "--rds", rds), stdout = FALSE)
  if (status != 0) stop("the NUTS runner failed")
  nu <- readRDS(rds)
  ns <- nu$summary[, c("variable", "mean", "sd", "ess_bulk", "mcse_mean")]
  rows[[length(rows) + 1]] <- data.frame(round = r, sampler = "NUTS", wall = nu$wall, ns,
                                         ess_per_s = ns$ess_bulk / nu$wall)
  cat(sprintf("round %d: NUTS wall %.1f s\n", r, nu$wall))
}
out <- do.call(rbind, rows)
write.csv(out, Sys.getenv("BENCH_OUT", "bench/calendar-nuts.csv"), row.names = FALSE)
b <- out[out$sampler == "blocked", ]
n <- out[out$sampler == "NUTS", ]
vars <- intersect(unique(b$variable), unique(n$variable))
med <- function(d, v, col) median(d[d$variable == v, col])
tab <- data.frame(
  parameter = vars,
  blocked_ess = sapply(vars, med, d = b, col = "ess_bulk"),
  blocked_ess_s = sapply(vars, med, d = b, col = "ess_per_s"),
  nuts_ess = sapply(vars, med, d = n, col = "ess_bulk"),
  nuts_ess_s = sapply(vars, med, d = n, col = "ess_per_s"))
tab$ratio <- tab$blocked_ess_s / tab$nuts_ess_s
# Agreement: the rounds' means pooled, each sampler's MCSE over its rounds.
pool <- function(d, v) {
  x <- d[d$variable == v, ]
  c(mean = mean(x$mean), mcse = sqrt(sum(x$mcse_mean^2)) / nrow(x), sd = mean(x$sd))
}
tab$z <- sapply(vars, function(v) {
  pb <- pool(b, v); pn <- pool(n, v)
  (pb[["mean"]] - pn[["mean"]]) / sqrt(pb[["mcse"]]^2 + pn[["mcse"]]^2)
})
tab$sd_ratio <- sapply(vars, function(v) pool(b, v)[["sd"]] / pool(n, v)[["sd"]])
print(tab, digits = 3, row.names = FALSE)
if (default_call) {
  # NUTS's time to the default call's smallest bulk ESS, round by round.
  per <- sapply(unique(out$round), function(r) {
    bb <- b[b$round == r, ]
    nn <- n[n$round == r, ]
    c(blocked = bb$wall[1], ess = min(bb$ess_bulk),
      nuts = nn$wall[1] * min(bb$ess_bulk) / min(nn$ess_bulk))
  })
  print(round(rbind(per, ratio = per["nuts", ] / per["blocked", ]), 2))
  cat(sprintf("default calls: median %.1f times NUTS to the same smallest ESS\n",
              median(per["nuts", ] / per["blocked", ])))
}
cat(sprintf("smallest ratio %.2f (%s); walls blocked %s s, NUTS %s s\n", min(tab$ratio),
            tab$parameter[which.min(tab$ratio)], paste(round(b$wall[!duplicated(b$round)], 1),
            collapse = ", "), paste(round(n$wall[!duplicated(n$round)], 1), collapse = ", ")))
