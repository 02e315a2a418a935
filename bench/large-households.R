# Large households: the blocked sampler's sweep on 20 households of m
# members (m = 50, 160, 500, 2,000) with random effects and a fifth of the
# infected contacts' days unobserved, and a default call (run length chosen
# by the sampler) on 20 households of 500, this build against a reference
# build in alternating rounds (reference, this, reference, this, ...), each
# fit in a fresh R process.
#
# The table: 20 households of m members followed from day 0 to day 30, one
# binary infectivity covariate (child, 0.3) and one binary susceptibility
# covariate (vaccinated, 0.5), simulated by simulate() under community 0.002,
# household 0.8, size exponent 1, inf_childyes 0.3, sus_vaccinatedyes -0.7 and
# a Weibull(2, 4) serial interval (bench/daydraw.R's "moderate" setting: about
# a tenth of the members infected); each infected contact's day unobserved
# with probability 0.2. ms per sweep: one chain of `sweeps` sweeps (half
# warm-up), its elapsed time over its sweeps (the chain's start included),
# with the sweep's parts from options(domisim.sweep_timing = TRUE).
#
# Usage (from the package root):
#   Rscript bench/large-households.R [--rounds=3] [--sweeps=40] [--default] [--write]
# Environment: DOMISIM_BENCH_REFERENCE (the reference build's library,
# default /work/lib/main), DOMISIM_BENCH_LIB (this build's library, default
# the first of .libPaths()), DOMISIM_BENCH_SIZES (default 50,160,500,2000),
# DOMISIM_BENCH_THREADS (default 2). --default adds the default calls (about
# 4 to 8 minutes each on a loaded machine); --write updates the
# "## large-households" section of bench/README.md.

args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[1]) else default
}
file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
script <- if (length(file_arg)) {
  normalizePath(sub("^--file=", "", file_arg[1]))
} else {
  normalizePath("bench/large-households.R")
}
threads <- as.integer(Sys.getenv("DOMISIM_BENCH_THREADS", "2"))
serial <- c(shape = 2, scale = 4)
truth <- c(community = 0.002, household = 0.8, size_exponent = 1, inf_childyes = 0.3,
           sus_vaccinatedyes = -0.7)

# The study of 20 households of `size` members.
large_table <- function(size, seed = 1) {
  set.seed(seed)
  design <- domisim::design_households(
    20, stats::setNames(1, size), follow_up = 30,
    infectivity = list(child = c(no = 0.7, yes = 0.3)),
    susceptibility = list(vaccinated = c(no = 0.5, yes = 0.5)))
  sim <- simulate(design, seed = seed, params = truth, serial = serial)
  people <- as.data.frame(sim)
  contact <- people$infected == 1 & people$member > 1
  people$day[contact & stats::runif(nrow(people)) < 0.2] <- NA
  domisim::household_data(people, "household", member = "member", infected = "infected",
                          day = "day", start = "start", end = "end", infectivity = ~ child,
                          susceptibility = ~ vaccinated)
}

# Worker mode: one build's figures as lines "key,value" on stdout.
if ("--worker" %in% args) {
  suppressPackageStartupMessages(library(domisim))
  Sys.setenv(RCPP_PARALLEL_NUM_THREADS = threads)
  if ("--default" %in% args) {
    x <- large_table(500)
    t0 <- proc.time()[["elapsed"]]
    fit <- fit_households(x, serial = serial, random_effects = TRUE, seed = 1, quiet = TRUE)
    wall <- proc.time()[["elapsed"]] - t0
    rl <- fit$chains[[1]]$diagnostics$run_length
    ess <- rl$ess
    cat(sprintf("default,%.3f,%d,%s,%.1f\n", wall, as.integer(rl$sweeps), names(ess)[which.min(ess)],
                min(ess)))
  } else {
    options(domisim.sweep_timing = TRUE)
    sweeps <- as.integer(opt("sweeps", "40"))
    for (size in as.numeric(strsplit(opt("sizes", "50,160,500,2000"), ",")[[1]])) {
      x <- large_table(size)
      fit <- fit_households(x, n_iter = sweeps, burnin = sweeps %/% 2, serial = serial,
                            random_effects = TRUE, seed = 1, quiet = TRUE)
      ch <- fit$chains[[1]]
      parts <- 1000 * ch$diagnostics$seconds / sweeps
      cat(sprintf("sweep,%d,%.3f,%s\n", as.integer(size), 1000 * ch$elapsed / sweeps,
                  paste(sprintf("%.3f", parts), collapse = ";")))
    }
  }
  quit(save = "no")
}

suppressPackageStartupMessages(library(domisim))
source(file.path(dirname(script), "lib", "common.R"))
rounds <- as.integer(opt("rounds", "3"))
sweeps <- opt("sweeps", "40")
sizes <- Sys.getenv("DOMISIM_BENCH_SIZES", "50,160,500,2000")
libs <- c(reference = Sys.getenv("DOMISIM_BENCH_REFERENCE", "/work/lib/main"),
          this = Sys.getenv("DOMISIM_BENCH_LIB", .libPaths()[1]))
rscript <- file.path(R.home("bin"), "Rscript")

# One worker run of build `lib`: its lines.
run_worker <- function(lib, extra) {
  out <- system2(rscript, c(shQuote(script), "--worker", extra), stdout = TRUE,
                 env = sprintf("R_LIBS=%s", lib))
  grep("^(sweep|default),", out, value = TRUE)
}

load_before <- load_avg(3)
sweep_rows <- list()
default_rows <- list()
for (r in seq_len(rounds)) {
  for (build in names(libs)) {
    lines <- run_worker(libs[[build]], c(sprintf("--sweeps=%s", sweeps),
                                         sprintf("--sizes=%s", sizes)))
    for (l in strsplit(lines, ",")) {
      sweep_rows[[length(sweep_rows) + 1]] <- data.frame(
        round = r, build = build, size = as.integer(l[2]), ms = as.numeric(l[3]),
        parts = l[4])
    }
    message(sprintf("round %d, %s: %s", r, build, paste(lines, collapse = " | ")))
  }
}
if ("--default" %in% args) {
  for (r in seq_len(rounds)) {
    for (build in names(libs)) {
      l <- strsplit(run_worker(libs[[build]], "--default"), ",")[[1]]
      default_rows[[length(default_rows) + 1]] <- data.frame(
        round = r, build = build, wall = as.numeric(l[2]), sweeps = as.integer(l[3]),
        slowest = l[4], min_ess = as.numeric(l[5]))
      message(sprintf("default, round %d, %s: %s s, %s sweeps", r, build, l[2], l[3]))
    }
  }
}
load_after <- load_avg(3)

sw <- do.call(rbind, sweep_rows)
write.csv(sw, file.path(dirname(script), "large-households.csv"), row.names = FALSE)
med <- function(build, size) stats::median(sw$ms[sw$build == build & sw$size == size])
# The median of each part (households, random_effects, scale_moves,
# block_moves, records) of this build at `size`.
part_medians <- function(size) {
  p <- sw$parts[sw$build == "this" & sw$size == size]
  m <- do.call(rbind, lapply(strsplit(p, ";"), as.numeric))
  apply(m, 2, stats::median)
}
szs <- sort(unique(sw$size))
table_md <- c(
  "| members per household | reference, ms per sweep | this build | speed-up | this build: households, effects, scale, block moves (ms) |",
  "|---:|---:|---:|---:|---|",
  vapply(szs, function(s) {
    pm <- part_medians(s)
    sprintf("| %s | %.1f | %.1f | %.1f | %s |", fmt_n(s), med("reference", s), med("this", s),
            med("reference", s) / med("this", s), paste(sprintf("%.1f", pm[1:4]), collapse = ", "))
  }, character(1))
)
ratio <- function(build) med(build, 2000) / med(build, 500)
notes <- c(
  sprintf(paste("Date: %s. Machine: %s. Load average (1, 5, 15 min) %s before, %s after",
                "(other jobs shared the machine)."),
          format(Sys.Date()), machine_description(), load_before, load_after),
  sprintf(paste("Medians of %d alternating rounds, %s sweeps per fit (half warm-up), %d threads.",
                "The sweep at 2,000 members costs %.1f times the sweep at 500 in this build",
                "(reference: %.1f)."),
          rounds, sweeps, threads, ratio("this"), ratio("reference"))
)
if (length(default_rows)) {
  df <- do.call(rbind, default_rows)
  write.csv(df, file.path(dirname(script), "large-households-default.csv"), row.names = FALSE)
  dm <- function(build, col) stats::median(df[[col]][df$build == build])
  notes <- c(notes, sprintf(paste(
    "Default call on 20 households of 500 (random effects, run length chosen by the sampler):",
    "reference %.0f s, this build %.0f s (medians of %d rounds); %d and %d sweeps; smallest bulk",
    "ESS at the stop: %s (%.0f)."),
    dm("reference", "wall"), dm("this", "wall"), rounds, as.integer(dm("reference", "sweeps")),
    as.integer(dm("this", "sweeps")), df$slowest[df$build == "this"][1],
    df$min_ess[df$build == "this"][1]))
}
cat("\n## large-households\n\n", paste(table_md, collapse = "\n"), "\n\n",
    paste(notes, collapse = "\n\n"), "\n", sep = "")
if ("--write" %in% args) {
  section <- c("## large-households", "",
               paste("Blocked sampler on 20 large households with random effects and a fifth of the",
                     "infected days unobserved; run `Rscript bench/large-households.R --default --write`",
                     "from the package root to refresh."),
               "", table_md, "", unlist(lapply(notes, function(n) c(n, ""))))
  write_readme_section(file.path(dirname(script), "README.md"), "## large-households", section)
}
