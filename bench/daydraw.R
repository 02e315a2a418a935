# Benchmark of the blocked sampler's sweep on large households whose
# infected contacts' days are unobserved: each of those days is drawn from its
# full conditional every sweep, so the cost of one day draw, as a function of
# the household's size, sets the cost of the sweep.
#
# The table: 20 households of `size` members (index case included) followed
# from day 0 to day 30, one binary infectivity covariate (child) and one binary
# susceptibility covariate (vaccinated), simulated by simulate() under
# community 0.002, inf_childyes 0.3, sus_vaccinatedyes -0.7, serial interval
# Weibull(2, 4), and two settings of the household rate: "moderate"
# (household 0.8, size exponent 1: about a tenth of the members infected)
# and "high" (household 0.3, size exponent 0.5, the sampler benchmark's truth:
# nine tenths and more infected); then the infection day of a share
# DOMISIM_BENCH_HIDDEN (default 1: all) of the infected contacts is made
# unobserved. One chain of fit_households() (blocked
# sampler, no random effects unless DOMISIM_BENCH_RE=1) runs `sweeps` sweeps;
# ms per sweep is the chain's elapsed time over its sweeps (the chain's start
# included), the median of the repetitions.
#
# Usage (from the package root, against the installed package):
#   Rscript bench/daydraw.R            # prints a markdown table
#   Rscript bench/daydraw.R --write    # also updates the "## daydraw" section of bench/README.md
# Environment: DOMISIM_BENCH_SIZES (comma-separated household sizes, default
# 160,500), DOMISIM_BENCH_SCENARIOS (default moderate,high),
# DOMISIM_BENCH_SWEEPS (sweeps per fit, default 40), DOMISIM_BENCH_REPS
# (repetitions, default 5), DOMISIM_BENCH_THREADS (default 2),
# DOMISIM_BENCH_HIDDEN and DOMISIM_BENCH_RE (see above).

suppressPackageStartupMessages(library(domisim))

args <- commandArgs(trailingOnly = TRUE)
write_readme <- "--write" %in% args
env_num <- function(name, default) as.numeric(strsplit(Sys.getenv(name, default), ",")[[1]])
sizes <- env_num("DOMISIM_BENCH_SIZES", "160,500")
scenarios <- strsplit(Sys.getenv("DOMISIM_BENCH_SCENARIOS", "moderate,high"), ",")[[1]]
sweeps <- env_num("DOMISIM_BENCH_SWEEPS", "40")
reps <- env_num("DOMISIM_BENCH_REPS", "5")
threads <- env_num("DOMISIM_BENCH_THREADS", "2")
hidden <- env_num("DOMISIM_BENCH_HIDDEN", "1")
use_re <- identical(Sys.getenv("DOMISIM_BENCH_RE", "0"), "1")
stopifnot(!anyNA(sizes), all(sizes >= 2), sweeps >= 2, reps >= 1, threads %in% 1:2,
          hidden >= 0, hidden <= 1)

file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
script <- if (length(file_arg)) normalizePath(sub("^--file=", "", file_arg[1])) else "bench/daydraw.R"
source(file.path(dirname(script), "lib", "common.R"))

n_households <- 20L
serial <- c(shape = 2, scale = 4)
truth <- list(
  moderate = c(community = 0.002, household = 0.8, size_exponent = 1, inf_childyes = 0.3,
               sus_vaccinatedyes = -0.7),
  high = c(community = 0.002, household = 0.3, size_exponent = 0.5, inf_childyes = 0.3,
           sus_vaccinatedyes = -0.7)
)
stopifnot(all(scenarios %in% names(truth)))

# The simulated study of 20 households of `size` members under the parameters
# of `scenario`, with the days of a share `hidden` of the infected contacts
# unobserved.
daydraw_table <- function(size, scenario, seed = 1) {
  set.seed(seed)
  design <- design_households(n_households, stats::setNames(1, size), follow_up = 30,
                              infectivity = list(child = c(no = 0.7, yes = 0.3)),
                              susceptibility = list(vaccinated = c(no = 0.5, yes = 0.5)))
  sim <- simulate(design, seed = seed, params = truth[[scenario]], serial = serial)
  people <- as.data.frame(sim)
  contact <- people$infected == 1 & people$member > 1
  hide <- contact & stats::runif(nrow(people)) < hidden
  people$day[hide] <- NA
  household_data(people, "household", member = "member", infected = "infected", day = "day",
                 start = "start", end = "end", infectivity = ~ child,
                 susceptibility = ~ vaccinated)
}

# Milliseconds per sweep of one chain of `sweeps` sweeps (half of them warm-up).
ms_per_sweep <- function(x, seed) {
  fit <- with_threads(threads, function() {
    fit_households(x, n_iter = sweeps, burnin = sweeps %/% 2, serial = serial,
                   random_effects = use_re, seed = seed, quiet = TRUE)
  })
  1000 * fit$chains[[1]]$elapsed / sweeps
}

load_before <- load_avg(3)
cases <- expand.grid(size = sizes, scenario = scenarios, stringsAsFactors = FALSE)
res <- do.call(rbind, lapply(seq_len(nrow(cases)), function(r) {
  size <- cases$size[r]
  scenario <- cases$scenario[r]
  x <- daydraw_table(size, scenario)
  tab <- x$table
  infected <- sum(tab[, 3]) - nrow(tab)
  unobserved <- sum(x$people$infected == 1 & is.na(x$people$day))
  t <- vapply(seq_len(reps), function(r) ms_per_sweep(x, seed = r), numeric(1))
  message(sprintf("%s, size %d: %.1f ms per sweep (median of %d; %s)", scenario, size,
                  stats::median(t), reps, paste(sprintf("%.1f", t), collapse = ", ")))
  data.frame(scenario = scenario, size = size, infected = infected, unobserved = unobserved,
             ms = stats::median(t), best = min(t))
}))
load_after <- load_avg(3)

table_md <- c(
  "| household rate | members per household | infected contacts (20 households) | unobserved days | ms per sweep (median) | ms per sweep (best) |",
  "|---|---:|---:|---:|---:|---:|",
  sprintf("| %s | %d | %s | %s | %.1f | %.1f |", res$scenario, as.integer(res$size), fmt_n(res$infected),
          fmt_n(res$unobserved), res$ms, res$best)
)
notes <- c(
  sprintf("Date: %s. Machine: %s. Load average (1, 5, 15 min) %s before, %s after the run.",
          format(Sys.Date()), machine_description(), load_before, load_after),
  sprintf(paste("20 households per size, days 0 to 30, simulated under community 0.002,",
                "inf_childyes 0.3, sus_vaccinatedyes -0.7, serial interval Weibull(2, 4) and",
                "household 0.8, size exponent 1 (moderate) or household 0.3, size exponent 0.5",
                "(high); %s of the infected contacts' days unobserved.",
                "One chain of %d sweeps (half warm-up), %s, %d thread(s); median of %d runs."),
          if (hidden == 1) "all" else sprintf("a share %.2f", hidden), as.integer(sweeps),
          if (use_re) "random effects" else "no random effects", as.integer(threads),
          as.integer(reps))
)
cat("\n## daydraw\n\n", paste(table_md, collapse = "\n"), "\n\n", paste(notes, collapse = "\n\n"),
    "\n", sep = "")

if (write_readme) {
  section <- c("## daydraw", "",
               "Blocked sampler, sweep time on large households with unobserved days; run `Rscript bench/daydraw.R --write` from the package root to refresh.",
               "", table_md, "", notes[1], "", notes[2], "")
  write_readme_section(file.path(dirname(script), "README.md"), "## daydraw", section)
}
