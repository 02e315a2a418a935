# Benchmark: the blocked sampler's sweep with infection days within windows
# or behind onsets against the same households with the days unobserved over
# the whole follow-up (today's model). 2,000 households of 2 to 5 members
# followed for 40 days, simulated under community 0.008, household 0.5, size
# exponent 0.5 (Weibull(2, 4) serial interval); every infected contact's day
# hidden, plainly, within the windows of tests every 5 days, behind onsets
# (lognormal incubation, mean 5, sd 2) or both. ms per sweep: elapsed time of
# a chain of `sweeps` sweeps over its sweeps, median of `reps` repetitions.
#   Rscript bench/day-windows.R [sweeps] [reps]
suppressPackageStartupMessages(library(domisim))
args <- commandArgs(TRUE)
sweeps <- if (length(args)) as.integer(args[1]) else 300L
reps <- if (length(args) > 1) as.integer(args[2]) else 5L
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = Sys.getenv("DOMISIM_BENCH_THREADS", "2"))
serial <- c(shape = 2, scale = 4)
set.seed(1)
d <- design_households(2000, c("2" = 0.25, "3" = 0.3, "4" = 0.3, "5" = 0.15), follow_up = 40)
truth <- c(community = 0.008, household = 0.5, size_exponent = 0.5)
inc <- si_lognormal(mean = 5, sd = 2)
forms <- list(
  plain = simulate(d, seed = 2, params = truth, serial = serial, tests = 1),
  windows = simulate(d, seed = 2, params = truth, serial = serial, tests = 5),
  onsets = simulate(d, seed = 2, params = truth, serial = serial, incubation = inc),
  both = simulate(d, seed = 2, params = truth, serial = serial, tests = 5, incubation = inc))
# tests = 1 hides every infected contact's day with a window of one day; the
# plain form drops the windows, leaving the days unobserved over the follow-up.
forms$plain$windows <- NULL
forms$plain$day_prior <- NULL
time_form <- function(x) {
  vapply(seq_len(reps), function(r) {
    t <- system.time(fit_households(x, serial = serial, n_iter = sweeps, burnin = 0, seed = r,
                                    quiet = TRUE))[["elapsed"]]
    1000 * t / sweeps
  }, numeric(1))
}
ms <- vapply(forms, function(x) stats::median(time_form(x)), numeric(1))
hidden <- vapply(forms, function(x) {
  info <- domisim:::member_info(x)
  sum(info$infected == 1 & info$day == -1)
}, numeric(1))
out <- data.frame(form = names(forms), hidden_days = hidden, ms_per_sweep = round(ms, 2),
                  ratio = round(ms / ms[["plain"]], 2))
cat(sprintf("%s, %s threads, %d sweeps, median of %d\n", format(Sys.Date()),
            Sys.getenv("RCPP_PARALLEL_NUM_THREADS"), sweeps, reps))
print(out, row.names = FALSE)
