# Benchmark of sources(fit, by = "household"): the per-household summary of
# the sources record of a blocked fit.
#
# The fit object is made up (no sampler runs): households of 2 to 5, each with
# 0 to size - 1 infected contacts; every contact has a community row and one
# row per possible infector, with made-up probabilities; the contacts' rows
# come in a shuffled household order. The package's sources() is timed
# against the former code (one scan of the whole record per household), and
# the two results are checked to be identical.
#
# Usage (from the package root, against the installed package):
#   Rscript bench/sources.R            # prints a markdown table
#   Rscript bench/sources.R --write    # also updates the "## sources" section of bench/README.md
# Environment: DOMISIM_BENCH_SIZES (comma-separated household counts, default
# 10000,50000,200000), DOMISIM_BENCH_REPS (repetitions of sources(), default
# 5) and DOMISIM_BENCH_SCAN_MAX (largest count at which the former scan is
# timed, once, default 200000: it takes several minutes there).

suppressPackageStartupMessages(library(domisim))

args <- commandArgs(trailingOnly = TRUE)
write_readme <- "--write" %in% args
sizes <- as.numeric(strsplit(Sys.getenv("DOMISIM_BENCH_SIZES", "10000,50000,200000"), ",")[[1]])
reps <- as.integer(Sys.getenv("DOMISIM_BENCH_REPS", "5"))
scan_max <- as.numeric(Sys.getenv("DOMISIM_BENCH_SCAN_MAX", "200000"))
stopifnot(!anyNA(sizes), all(sizes >= 1), !is.na(reps), reps >= 1, !is.na(scan_max))

file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
script <- if (length(file_arg)) normalizePath(sub("^--file=", "", file_arg[1])) else "bench/sources.R"
source(file.path(dirname(script), "lib", "common.R"))

# A domisim_fit with one chain whose only content is a sources record of H
# households.
synthetic_fit <- function(H, seed = 1) {
  set.seed(seed)
  size <- sample(2:5, H, replace = TRUE)
  n_contacts <- floor(stats::runif(H) * size)
  contact_hh <- rep(seq_len(H), n_contacts)
  contact_hh <- contact_hh[sample.int(length(contact_hh))]
  n_from <- 1L + floor(stats::runif(length(contact_hh)) * (size[contact_hh] - 1))
  rows <- rep(seq_along(contact_hh), n_from + 1L)
  from <- sequence(n_from + 1L) - 1L
  p <- stats::runif(length(rows))
  p <- p / rowsum(p, rows, reorder = FALSE)[rows]
  rec <- list(household = contact_hh[rows], contact = rep(2L, length(rows)),
              from = as.integer(from), probability = p)
  tab <- matrix(0, H, 5)
  tab[, 2] <- size
  structure(list(
    chains = list(list(draws = matrix(0, 1, 1), sources = rec)),
    data = list(table = tab, households = data.frame(household = seq_len(H)))
  ), class = "domisim_fit")
}

# The former code: for every household, a scan of the whole record.
scan_per_household <- function(fit) {
  rec <- domisim:::pooled_record(fit, "sources", "sources()")
  from <- as.integer(rec$from)
  community <- rec$probability[from == 0L]
  row <- rec$household[from == 0L]
  rows <- unique(row)
  from_community <- vapply(rows, function(r) sum(community[row == r]), numeric(1))
  n_inf <- vapply(rows, function(r) sum(row == r), numeric(1))
  data.frame(household = fit$data$households$household[rows],
             size = as.integer(fit$data$table[rows, 2]), infected_contacts = as.integer(n_inf),
             from_household = n_inf - from_community, from_community = unname(from_community),
             share_household = (n_inf - from_community) / n_inf, stringsAsFactors = FALSE)
}

elapsed <- function(f) system.time(f())[["elapsed"]]

load_before <- load_avg(3)
res <- do.call(rbind, lapply(sizes, function(H) {
  fit <- synthetic_fit(H)
  n_rows <- length(fit$chains[[1]]$sources$probability)
  t_new <- vapply(seq_len(reps), function(i) elapsed(function() sources(fit, by = "household")),
                  numeric(1))
  t_scan <- NA_real_
  if (H <= scan_max) {
    old <- NULL
    t_scan <- elapsed(function() old <<- scan_per_household(fit))
    if (!identical(as.data.frame(sources(fit, by = "household")), old)) {
      stop("sources(by = \"household\") differs from the per-household scan at H = ", H)
    }
  }
  message(sprintf("H = %s: %.3f s (median of %d), scan %.2f s", fmt_n(H), stats::median(t_new),
                  reps, t_scan))
  data.frame(households = H, rows = n_rows, t_new = stats::median(t_new),
             t_best = min(t_new), t_scan = t_scan)
}))
load_after <- load_avg(3)

table_md <- c(
  "| households | record rows | sources() median (s) | sources() best (s) | former scan (s) | speed-up |",
  "|---:|---:|---:|---:|---:|---:|",
  sprintf("| %s | %s | %.3f | %.3f | %s | %s |", fmt_n(res$households), fmt_n(res$rows),
          res$t_new, res$t_best,
          ifelse(is.na(res$t_scan), "not run", sprintf("%.2f", res$t_scan)),
          ifelse(is.na(res$t_scan), "", sprintf("%.0fx", res$t_scan / res$t_new)))
)
notes <- c(
  sprintf("Date: %s. Machine: %s. Load average (1, 5, 15 min) %s before, %s after the run.",
          format(Sys.Date()), machine_description(), load_before, load_after),
  sprintf(paste("Made-up fit objects (no sampler runs): households of 2 to 5, each with 0 to",
                "size - 1 infected contacts in shuffled order, a community row and one row per",
                "possible infector for each. sources() is the median of %d runs; the former",
                "code (a scan of the whole record per household) ran once, and its result is",
                "identical to sources()'s at every size where it ran."), reps)
)
cat("\n## sources\n\n", paste(table_md, collapse = "\n"), "\n\n", paste(notes, collapse = "\n\n"),
    "\n", sep = "")

if (write_readme) {
  section <- c("## sources", "",
               "`sources(fit, by = \"household\")`; run `Rscript bench/sources.R --write` from the package root to refresh.",
               "", table_md, "", notes[1], "", notes[2], "")
  write_readme_section(file.path(dirname(script), "README.md"), "## sources", section)
}
