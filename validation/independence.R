# The block's independence moves put to the checks of validation/blocked.R:
# its exact posteriors and its calibration with random effects, run with the
# moves switched on, and the calibration pooled over several seed ranges.
#
# Run from the package root with the package installed:
#   Rscript validation/independence.R run <on|off> <parts> <seed0> <out dir>
#     runs validation/blocked.R's parts (e.g. 1, 2 or 3) with the independence
#     moves on or off, the calibrations' replication k after set.seed(seed0 +
#     k), results in <out dir>;
#   Rscript validation/independence.R pool <result file> <out dir> [<out dir> ...]
#     pools the ranks of several calibration runs (their sbc-ranks.csv) of
#     the arm with random effects (DOMISIM_VALIDATE_ARM="no random effects"
#     for the other), tests them and writes the table to <result file>
#     (markdown) and the pooled ranks next to it (.csv).
args <- commandArgs(trailingOnly = TRUE)

if (length(args) >= 5 && args[1] == "run") {
  suppressPackageStartupMessages(library(domisim))
  ns <- asNamespace("domisim")
  s <- get("samplers", envir = ns)
  s$blocked$independence_moves <- args[2] == "on"
  utils::assignInNamespace("samplers", s, ns)
  Sys.setenv(DOMISIM_VALIDATE_PARTS = args[3],
             DOMISIM_VALIDATE_SBC_SEEDS = paste0(args[4], ",", args[4]),
             DOMISIM_VALIDATE_OUT = args[5])
  source("validation/blocked.R")
} else if (length(args) >= 3 && args[1] == "pool") {
  ranks <- do.call(rbind, lapply(args[-(1:2)], function(d) {
    r <- utils::read.csv(file.path(d, "sbc-ranks.csv"), stringsAsFactors = FALSE)
    r[r$arm == Sys.getenv("DOMISIM_VALIDATE_ARM", "random effects"), ]
  }))
  n_draws <- 99
  n_bins <- 10
  tests <- do.call(rbind, lapply(unique(ranks$parameter), function(p) {
    r <- ranks$rank[ranks$parameter == p]
    counts <- tabulate(r %/% ((n_draws + 1) / n_bins) + 1, n_bins)
    chi <- stats::chisq.test(counts, p = rep(1 / n_bins, n_bins))
    ks <- suppressWarnings(stats::ks.test((r + stats::runif(length(r))) / (n_draws + 1), "punif"))
    data.frame(parameter = p, n = length(r), `bin counts` = paste(counts, collapse = " "),
               `chi-square` = sprintf("%.1f", chi$statistic), p = sprintf("%.3f", chi$p.value),
               `mean rank / 99` = sprintf("%.3f", mean(r) / n_draws),
               `z of mean rank` = sprintf("%.2f", (mean(r) - n_draws / 2) /
                                            sqrt(((n_draws + 1)^2 - 1) / 12 / length(r))),
               `KS p (jittered ranks)` = sprintf("%.3f", ks$p.value),
               outcome = if (chi$p.value > 0.01) "PASS" else "FAIL",
               check.names = FALSE, stringsAsFactors = FALSE)
  }))
  per_rep <- ranks[!duplicated(paste(ranks$seed)), ]
  out <- c(sprintf("%d replications (seeds %s), %s.", nrow(per_rep),
                   paste(range(per_rep$seed), collapse = " to "),
                   sprintf("block acceptance %.2f (%.2f to %.2f)",
                           stats::median(per_rep$acceptance_block),
                           min(per_rep$acceptance_block), max(per_rep$acceptance_block))), "",
           paste0("| ", paste(names(tests), collapse = " | "), " |"),
           paste0("|", paste(rep("---", ncol(tests)), collapse = "|"), "|"),
           apply(tests, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
  writeLines(out, args[2])
  utils::write.csv(ranks, sub("\\.md$", ".csv", args[2]), row.names = FALSE)
  cat(out, sep = "\n")
} else {
  stop("usage: see the head of validation/independence.R", call. = FALSE)
}
