# Time per sweep of the blocked sampler with a community hazard by calendar
# period against the constant hazard, on the 1,000-household table
# (bench/data/hh_H1000.csv: every follow-up on days 1 to 28 of one calendar).
#   Rscript bench/calendar.R
# One chain, one thread, 3,000 sweeps (1,000 of them warm-up), 3 runs each;
# the median wall time per sweep. Writes bench/calendar-results.csv;
# bench/README.md quotes it.
suppressPackageStartupMessages(library(domisim))
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = "1")
source("bench/lib/tables.R")
tab <- as.matrix(read.csv("bench/data/hh_H1000.csv", header = FALSE))
data <- bench_data(tab)
n_iter <- 3000
forms <- list(constant = "constant", weekly = 7, daily = 1)
rows <- list()
for (re in c(FALSE, TRUE)) {
  for (nm in names(forms)) {
    walls <- numeric(3)
    for (r in 1:3) {
      t0 <- proc.time()[["elapsed"]]
      fit <- suppressMessages(fit_households(data, random_effects = re, seed = r,
                                             serial = c(shape = 2, scale = 5), serial_days = 14,
                                             n_iter = n_iter, burnin = 1000, quiet = TRUE,
                                             community = forms[[nm]]))
      walls[r] <- proc.time()[["elapsed"]] - t0
    }
    draws <- fit$chains[[1]]$draws
    ess <- vapply(intersect(c("community", "household", "size_exponent"), colnames(draws)),
                  function(p) posterior::ess_bulk(draws[, p]), numeric(1))
    rows[[length(rows) + 1]] <- data.frame(
      random_effects = re, community = nm, periods = if (nm == "constant") 1L else
        fit$settings$calendar$n_periods, ms_per_sweep = 1000 * median(walls) / n_iter,
      ess_community = ess[["community"]], ess_household = ess[["household"]],
      ess_size_exponent = ess[["size_exponent"]])
    cat(sprintf("re=%s %s: %.2f ms per sweep\n", re, nm, 1000 * median(walls) / n_iter))
  }
}
out <- do.call(rbind, rows)
base <- out$ms_per_sweep[match(paste(out$random_effects, "constant"),
                               paste(out$random_effects, out$community))]
out$ratio <- out$ms_per_sweep / base
print(out, digits = 3)
write.csv(out, "bench/calendar-results.csv", row.names = FALSE)
