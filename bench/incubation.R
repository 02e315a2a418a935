# Benchmark: the blocked sampler's sweep with an estimated incubation period
# against the same data with the period fixed, and against the days
# unobserved over the whole follow-up (the model without onsets). 2,000
# households of 2 to 5 members followed for 40 days, simulated under
# community 0.008, household 0.5, size exponent 0.5 (Weibull(2, 4) serial
# interval); every infected contact's day hidden behind its onset (lognormal
# incubation, mean 5, sd 2). ms per sweep: elapsed time of a chain of
# `sweeps` sweeps over its sweeps, median of `reps` repetitions.
#   Rscript bench/incubation.R [sweeps] [reps]
# Results (2 threads, 300 sweeps, median of 5) in bench/incubation.csv.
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
onsets <- simulate(d, seed = 2, params = truth, serial = serial, incubation = inc)
plain <- onsets
plain$onsets <- NULL
plain$incubation <- NULL
plain$day_prior <- NULL
forms <- list(plain = list(x = plain, estimate = FALSE), fixed = list(x = onsets, estimate = FALSE),
              estimated = list(x = onsets, estimate = TRUE))
time_form <- function(f) {
  vapply(seq_len(reps), function(r) {
    t <- system.time(fit_households(f$x, serial = serial, n_iter = sweeps, burnin = 0, seed = r,
                                    quiet = TRUE, estimate_incubation = f$estimate))[["elapsed"]]
    1000 * t / sweeps
  }, numeric(1))
}
ms <- vapply(forms, function(f) stats::median(time_form(f)), numeric(1))
out <- data.frame(form = names(forms), ms_per_sweep = round(ms, 2),
                  ratio_to_plain = round(ms / ms[["plain"]], 2),
                  ratio_to_fixed = round(ms / ms[["fixed"]], 2))
cat(sprintf("%s, %s threads, %d sweeps, median of %d\n", format(Sys.Date()),
            Sys.getenv("RCPP_PARALLEL_NUM_THREADS"), sweeps, reps))
print(out, row.names = FALSE)
