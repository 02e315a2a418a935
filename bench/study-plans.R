# The acceptance run of plan_study(): 3 designs x 100 replicates under the
# sequential, multisession (2 workers) and batchtools_local plans, identical
# results for the same seed; a study stopped half way resumes without
# fitting the done replicates again; power equal to a loop written by hand.
#   R_LIBS=... Rscript bench/study-plans.R
suppressPackageStartupMessages({
  library(domisim)
  library(future)
})
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = "1")
options(future.cache.path = tempfile("future-cache"))
set.seed(1)
designs <- lapply(c(small = 20, medium = 40, large = 80), function(n) {
  design_households(n, c("2" = 0.3, "3" = 0.3, "4" = 0.4), follow_up = 30,
                    susceptibility = list(vaccinated = c(no = 0.5, yes = 0.5)))
})
truth <- c(community = 0.002, household = 0.5, sus_vaccinatedyes = -1)
run <- function(dir = NULL) {
  plan_study(designs, truth, replicates = 100, fit = list(n_iter = 500), seed = 7, dir = dir)
}
timed <- function(label, f) {
  t <- system.time(s <- f())[["elapsed"]]
  cat(sprintf("%-28s %5.1f s, %3d fitted\n", label, t, s$computed))
  s
}
plan(sequential)
ref <- timed("sequential", run)
plan(multisession, workers = 2)
ms <- timed("multisession, 2 workers", run)
plan(future.batchtools::batchtools_local)
bt <- timed("batchtools_local", run)
plan(sequential)
same <- function(a, b) identical(a$table, b$table) && identical(a$replicates, b$replicates)
cat("identical: multisession", same(ms, ref), ", batchtools_local", same(bt, ref), "\n")

# Stopped half way: replicate 51 of the second design fails the whole run.
dir <- tempfile("study")
options(domisim.study_hook = function(d, r) if (d == 2 && r == 51) stop("killed"))
try(run(dir), silent = TRUE)
options(domisim.study_hook = NULL)
cat("files kept after the stop:", length(list.files(dir, "^replicate")), "\n")
resumed <- timed("resumed", function() run(dir))
cat("resumed identical:", same(resumed, ref), "; read back:", run(dir)$computed, "fitted\n")

# Power of sus_vaccinatedyes by a loop written by hand on the study's seeds.
seeds <- unique(ref$replicates[, c("replicate", "seed_simulate", "seed_fit")])
for (d in names(designs)) {
  hits <- vapply(seq_len(nrow(seeds)), function(i) {
    sim <- simulate(designs[[d]], seed = seeds$seed_simulate[i], params = truth,
                    serial = c(shape = 2, scale = 4))
    fit <- fit_households(sim, n_iter = 500, seed = seeds$seed_fit[i], quiet = TRUE,
                          serial = c(shape = 2, scale = 4))
    q <- quantile(fit$chains[[1]]$draws[, "sus_vaccinatedyes"], c(0.025, 0.975), names = FALSE)
    q[1] > 0 || q[2] < 0
  }, logical(1))
  row <- ref$table[ref$table$design == d & ref$table$parameter == "sus_vaccinatedyes", ]
  cat(sprintf("%-7s power %.2f, by hand %.2f\n", d, row$power, mean(hits)))
}
