# Benchmark: the blocked sampler's sweep with members' own entry and exit
# days against the same households followed over their windows (today's
# model). 2,000 households of 2 to 5 members followed for 40 days, simulated
# under community 0.008, household 0.5, size exponent 0.5 (Weibull(2, 4)
# serial interval) with half the members entering after a day drawn from 1 to
# 10 and a third leaving on a day drawn from 31 to 40; each infected
# contact's day known (`known`) or hidden over its follow-up (`hidden`). ms
# per sweep: elapsed time of a chain of `sweeps` sweeps over its sweeps,
# median of `reps` repetitions.
#   Rscript bench/followup.R [sweeps] [reps]
suppressPackageStartupMessages(library(domisim))
args <- commandArgs(TRUE)
sweeps <- if (length(args)) as.integer(args[1]) else 300L
reps <- if (length(args) > 1) as.integer(args[2]) else 5L
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = Sys.getenv("DOMISIM_BENCH_THREADS", "2"))
serial <- c(shape = 2, scale = 4)
set.seed(1)
d <- design_households(2000, c("2" = 0.25, "3" = 0.3, "4" = 0.3, "5" = 0.15), follow_up = 40)
k <- nrow(d$people)
index <- domisim:::member_info(d)$position == 0
d$people$entry <- ifelse(!index & stats::runif(k) < 0.5, sample.int(10, k, replace = TRUE), 0)
d$people$exit <- ifelse(stats::runif(k) < 1 / 3, 30 + sample.int(10, k, replace = TRUE), 40)
d <- domisim:::add_member_followup(d, "entry", "exit")
truth <- c(community = 0.008, household = 0.5, size_exponent = 0.5)
known <- simulate(d, seed = 2, params = truth, serial = serial)
hide <- function(x) {
  info <- domisim:::member_info(x)
  people <- x$people
  people$day[info$contact] <- NA
  y <- household_data(people, "household", member = "member", infected = "infected",
                      day = "day", start = "start", end = "end")
  y$followup <- x$followup
  y
}
hidden <- hide(known)
plain <- function(x) {
  x$followup <- NULL
  x
}
forms <- list(known_plain = plain(known), known_own = known, hidden_plain = plain(hidden),
              hidden_own = hidden)
time_form <- function(x) {
  vapply(seq_len(reps), function(r) {
    t <- system.time(fit_households(x, serial = serial, n_iter = sweeps, burnin = 0, seed = r,
                                    quiet = TRUE))[["elapsed"]]
    1000 * t / sweeps
  }, numeric(1))
}
ms <- vapply(forms, function(x) stats::median(time_form(x)), numeric(1))
base <- rep(ms[c("known_plain", "hidden_plain")], each = 2)
out <- data.frame(form = names(forms), ms_per_sweep = round(ms, 2), ratio = round(ms / base, 2))
cat(sprintf("%s, %s threads, %d sweeps, median of %d\n", format(Sys.Date()),
            Sys.getenv("RCPP_PARALLEL_NUM_THREADS"), sweeps, reps))
print(out, row.names = FALSE)
