# Sets the blocked sampler's results (bench/sampler-results.csv, from
# bench/sampler.R) against NUTS runs of the reference model (the --rds output
# of the NUTS runner, one per table) and prints markdown tables: efficiency
# (bulk ESS per wall second) and agreement (means within 4 combined Monte
# Carlo standard errors, sds within 10%).
#   Rscript bench/nuts-compare.R H200=/path/h200.rds [H1000=/path/h1000.rds ...]
args <- commandArgs(TRUE)
ours <- read.csv("bench/sampler-results.csv", stringsAsFactors = FALSE)
for (a in args) {
  name <- sub("=.*", "", a)
  nuts <- readRDS(sub("^[^=]*=", "", a))
  ns <- nuts$summary
  b <- ours[ours$table == name & ours$random_effects & ours$sampler == "blocked", ]
  b <- b[match(ns$variable, b$variable), ]
  cat(sprintf("\n### %s: efficiency (blocked wall %.1f s, NUTS wall %.1f s)\n\n", name,
              b$wall[1], nuts$wall))
  cat("| parameter | blocked ESS | blocked ESS/s | NUTS ESS | NUTS ESS/s | ratio |\n|---|---|---|---|---|---|\n")
  for (i in seq_len(nrow(ns))) {
    cat(sprintf("| %s | %.0f | %.1f | %.0f | %.1f | %.1f |\n", ns$variable[i], b$ess_bulk[i],
                b$ess_per_s[i], ns$ess_bulk[i], ns$ess_per_s[i], b$ess_per_s[i] / ns$ess_per_s[i]))
  }
  cat(sprintf("\nSmallest ESS per second: blocked %.1f, NUTS %.1f: ratio %.1f.\n",
              min(b$ess_per_s), min(ns$ess_per_s), min(b$ess_per_s) / min(ns$ess_per_s)))
  cat(sprintf("\n### %s: agreement with NUTS\n\n", name))
  cat("| parameter | blocked mean | NUTS mean | z | blocked sd | NUTS sd | sd ratio | pass |\n|---|---|---|---|---|---|---|---|\n")
  for (i in seq_len(nrow(ns))) {
    z <- (b$mean[i] - ns$mean[i]) / sqrt(b$mcse_mean[i]^2 + ns$mcse_mean[i]^2)
    r <- b$sd[i] / ns$sd[i]
    cat(sprintf("| %s | %.4g | %.4g | %.2f | %.4g | %.4g | %.3f | %s |\n", ns$variable[i], b$mean[i],
                ns$mean[i], z, b$sd[i], ns$sd[i], r,
                if (abs(z) < 4 && abs(r - 1) < 0.1) "yes" else "NO"))
  }
}
