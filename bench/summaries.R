# Benchmark of the summaries that read a bounded number of draws:
# compare_fits() of 12 small fits (PSIS-LOO, the default, and WAIC) and
# attack_rates() of a fit of 250,000 kept draws with random effects (the
# rates take an integral over the index case's random effect per draw).
#
# The 12 fits are real: the first 60 households of the package's
# `households` data, blocked sampler, 2 chains x 1,500 sweeps (300 warm-up),
# serial intervals Weibull(2, 2 + k / 4) for k = 1..12. The 250,000-draw fit
# is a fit with random effects of the same households (4 chains x 1,000
# kept draws) whose kept draws are repeated to 62,500 per chain: attack_rates()
# reads only the draws, so its time is that of a fit that kept them.
# Each is timed over DOMISIM_BENCH_REPS runs (default 5): the median and the
# largest wall seconds. Target: each within 2 s.
#
# Usage (from the package root, against the installed package):
#   Rscript bench/summaries.R            # prints a markdown table
#   Rscript bench/summaries.R --write    # also updates the "## summaries" section of bench/README.md

suppressPackageStartupMessages(library(domisim))

args <- commandArgs(trailingOnly = TRUE)
write_readme <- "--write" %in% args
reps <- as.integer(Sys.getenv("DOMISIM_BENCH_REPS", "5"))
stopifnot(!is.na(reps), reps >= 1)
file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
script <- if (length(file_arg)) normalizePath(sub("^--file=", "", file_arg[1])) else "bench/summaries.R"
source(file.path(dirname(script), "lib", "common.R"))

hh <- household_data(households[households$household <= 60, ], household, member = member,
                     infected = infected, day = day, start = start, end = end,
                     infectivity = ~ age_group, susceptibility = ~ vaccinated)
fits <- lapply(1:12, function(k) {
  fit_households(hh, n_iter = 1500, burnin = 300, chains = 2, seed = k, quiet = TRUE,
                 serial = c(shape = 2, scale = 2 + k / 4))
})
names(fits) <- paste0("scale_", 2 + (1:12) / 4)

big <- fit_households(hh, n_iter = 1200, burnin = 200, chains = 4, seed = 1, quiet = TRUE,
                      random_effects = TRUE, serial = c(shape = 2, scale = 4))
big$chains <- lapply(big$chains, function(ch) {
  rows <- rep(seq_len(nrow(ch$draws)), length.out = 62500)
  ch$draws <- ch$draws[rows, , drop = FALSE]
  ch$loglik <- ch$loglik[c(1L, rows + 1L), , drop = FALSE]
  ch$log_lik <- ch$log_lik[rows, , drop = FALSE]
  ch$iterations <- seq_len(62500)
  ch
})
stopifnot(sum(vapply(big$chains, function(ch) nrow(ch$draws), integer(1))) == 250000)

timed <- function(f) {
  s <- vapply(seq_len(reps), function(i) system.time(f())[["elapsed"]], numeric(1))
  c(median = stats::median(s), max = max(s))
}
cases <- list(
  "compare_fits() of 12 fits, PSIS-LOO (default)" = function() do.call(compare_fits, fits),
  "compare_fits() of 12 fits, criterion = \"waic\"" = function() {
    do.call(compare_fits, c(fits, criterion = "waic"))
  },
  "attack_rates() of 250,000 draws, random effects (default max_draws = 4,000)" = function() {
    attack_rates(big, sizes = 2:6)
  },
  "attack_rates() of 250,000 draws, random effects, max_draws = Inf" = function() {
    attack_rates(big, sizes = 2:6, max_draws = Inf)
  }
)
rows <- lapply(names(cases), function(nm) {
  t <- timed(function() suppressWarnings(cases[[nm]]()))
  data.frame(case = nm, median_s = t[["median"]], max_s = t[["max"]])
})
res <- do.call(rbind, rows)
table <- c("| case | median s | max s |", "|---|---:|---:|",
           sprintf("| %s | %.2f | %.2f |", res$case, res$median_s, res$max_s))
section <- c(
  "## summaries",
  "",
  sprintf(paste("`Rscript bench/summaries.R` (%d runs each; see the script for the fits). Date: %s;",
                "machine: %s; load average before: %s."), reps, format(Sys.Date()),
          machine_description(), load_avg()),
  "",
  table,
  "",
  paste("Target: compare_fits() of 12 small fits and attack_rates() of a 250,000-draw fit each",
        "within 2 s. The summaries read at most 4,000 kept draws of a fit by default",
        "(`max_draws`); the last row reads all of them, as before. compare_fits() no longer",
        "deparses a fit passed by value (by do.call(), unnamed) to name it: that took 3.6 s of",
        "the 12 fits' WAIC comparison here before, nearly all of it."),
  "",
  "Other sessions shared the machine (load average above), so the figures are upper bounds."
)
writeLines(section)
if (write_readme) write_readme_section(file.path(dirname(script), "README.md"), "## summaries", section)
