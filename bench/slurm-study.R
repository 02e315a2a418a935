# A small plan_study() sequentially and through Slurm with 1 and 2 workers
# (run by bench/slurm-study.sh, which starts Slurm). Writes the replicates
# per minute of each run to bench/slurm-study.csv and checks that every run
# gives the same table.
args <- commandArgs(TRUE)
work <- if (length(args)) args[1] else tempfile("slurm-study")
suppressPackageStartupMessages({
  library(domisim)
  library(future)
  library(future.batchtools)
})
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = "1")
options(future.cache.path = file.path(work, "future"))

set.seed(1)
designs <- lapply(c(small = 20, medium = 40, large = 80), function(n) {
  design_households(n, c("2" = 0.3, "3" = 0.3, "4" = 0.4), follow_up = 30,
                    susceptibility = list(vaccinated = c(no = 0.5, yes = 0.5)))
})
truth <- c(community = 0.002, household = 0.5, sus_vaccinatedyes = -1)
replicates <- as.integer(Sys.getenv("SLURM_STUDY_REPLICATES", "10"))
n_iter <- as.integer(Sys.getenv("SLURM_STUDY_NITER", "4000"))
run <- function() {
  plan_study(designs, truth, replicates = replicates, fit = list(n_iter = n_iter), seed = 1)
}

template <- file.path(work, "slurm.tmpl")
writeLines(c(
  "#!/bin/bash",
  "#SBATCH --job-name=<%= job.name %>",
  "#SBATCH --output=<%= log.file %>",
  "#SBATCH --nodes=1",
  "#SBATCH --ntasks=1",
  "#SBATCH --cpus-per-task=1",
  sprintf("export R_LIBS=%s", Sys.getenv("R_LIBS")),
  "export RCPP_PARALLEL_NUM_THREADS=1",
  "Rscript -e 'batchtools::doJobCollection(\"<%= uri %>\")'"
), template)

timed <- function(label, setup) {
  setup()
  t <- system.time(s <- run())[["elapsed"]]
  plan(sequential)
  n <- length(designs) * replicates
  cat(sprintf("%-22s %4d replicates in %6.1f s: %6.1f per minute\n", label, n, t, n / t * 60))
  list(row = data.frame(run = label, replicates = n, n_iter = n_iter, seconds = round(t, 1),
                        per_minute = round(n / t * 60, 1)), table = s$table)
}
runs <- list(
  timed("sequential", function() plan(sequential)),
  timed("slurm, 1 worker", function() plan(batchtools_slurm, template = template, workers = 1)),
  timed("slurm, 2 workers", function() plan(batchtools_slurm, template = template, workers = 2))
)
same <- vapply(runs[-1], function(r) identical(r$table, runs[[1]]$table), logical(1))
cat("Tables identical to the sequential run:", all(same), "\n")
out <- do.call(rbind, lapply(runs, `[[`, "row"))
out$identical <- c(TRUE, same)
out$date <- format(Sys.time(), "%Y-%m-%d", tz = "UTC")
utils::write.csv(out, "bench/slurm-study.csv", row.names = FALSE)
print(out)
