# Benchmark of the sampler, mcmc_sample().
#
# Times an iteration of the chain on synthetic tables with missing data and
# compares it with what the iteration has to do at least: one likelihood
# evaluation per switched-on parameter and one augmentation sweep per member
# position, each about a pass over the households. The yardstick is the time
# of (switched-on parameters + M) calls of loglik() on the same (completed)
# table at the same thread count; target: an iteration costs at most 1.2 times
# that sum.
#
# Peak memory: for each size a fresh Rscript process loads the table, resets
# its peak resident set size (/proc/self/clear_refs; where that is refused, the
# peak so far), runs the chain once and reports the growth of VmHWM against
# the size of the input table plus the returned results; target: under three
# times.
#
# Usage (from the package root, against the installed package):
#   Rscript bench/mcmc.R            # prints a markdown table
#   Rscript bench/mcmc.R --write    # also updates the "## mcmc" section of bench/README.md
# Environment: DOMISIM_BENCH_MCMC_SIZES (comma-separated household counts,
# default 1000,10000), DOMISIM_BENCH_MCMC_ITER (iterations per timed run,
# default 300) and DOMISIM_BENCH_REPS (repetitions per figure, default 3).

suppressPackageStartupMessages(library(domisim))

args <- commandArgs(trailingOnly = TRUE)
write_readme <- "--write" %in% args

# Shared set-up: layout, tables, helpers (bench/lib/common.R).
file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
script <- if (length(file_arg)) normalizePath(sub("^--file=", "", file_arg[1])) else "bench/mcmc.R"
source(file.path(dirname(script), "lib", "common.R"))

move <- rep(1, length(para))                  # every parameter switched on
sigma0 <- c(0.05, 0.002, 0.05, 0.05, 0.1, 0.1, 0.1, 0.1)
cov_group <- seq_len(n_cov) - 1L
cov_levels <- rep(2L, n_cov)
thin <- 10L                                   # random effects saved every 10 iterations

# The observed tables: a tenth of the infected contacts' days unobserved (-1)
# and 5% of the covariates missing (-99).
make_table <- function(n_households, seed) make_tables(n_households, seed)$obs

run_chain <- function(tab, n_iter, seed = 1, switched_on = move) {
  sigma <- sigma0 * 1  # a fresh vector: the sampler re-scales it in place
  set.seed(seed)
  mcmc_sample(tab, pmf, n_iter, 0L, thin, para, switched_on, sigma, n_inf, n_sus, with_re,
              first_member_col, block_width, cov_group, cov_levels, 0L)
}

status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("^[^:]*:\\s*([0-9]+).*$", "\\1", line)) * 1024
}

# ---- child process: one memory measurement --------------------------------
child <- grep("^--memory-child=", args, value = TRUE)
if (length(child)) {
  spec <- strsplit(sub("^--memory-child=", "", child), ",")[[1]]
  tab <- readRDS(spec[1])
  n_iter <- as.integer(spec[2])
  invisible(gc(full = TRUE))
  rss0 <- status_kb("VmRSS")
  reset <- tryCatch({ cat("5", file = "/proc/self/clear_refs"); TRUE },
                    error = function(e) FALSE, warning = function(w) FALSE)
  hwm0 <- status_kb("VmHWM")
  res <- run_chain(tab, n_iter)
  hwm1 <- status_kb("VmHWM")
  saveRDS(list(growth = hwm1 - hwm0, rss0 = rss0, hwm0 = hwm0, hwm1 = hwm1, reset = reset,
               table = as.numeric(utils::object.size(tab)),
               result = as.numeric(utils::object.size(res))),
          spec[3])
  quit(save = "no")
}

# ---- timing ---------------------------------------------------------------
sizes <- as.numeric(strsplit(Sys.getenv("DOMISIM_BENCH_MCMC_SIZES", "1000,10000"), ",")[[1]])
n_iter <- as.integer(Sys.getenv("DOMISIM_BENCH_MCMC_ITER", "300"))
reps <- as.integer(Sys.getenv("DOMISIM_BENCH_REPS", "3"))
stopifnot(!anyNA(sizes), all(sizes >= 1), !is.na(n_iter), n_iter >= 2, !is.na(reps), reps >= 1)

elapsed <- function(f) {
  t0 <- proc.time()[["elapsed"]]
  f()
  proc.time()[["elapsed"]] - t0
}

# One repetition times, back to back so that they share the machine's load:
# the setup (a chain of one row), a chain of n_iter rows, a chain of n_iter
# rows with every parameter fixed (the sweeps and the bookkeeping alone), and
# 4 x calls loglik() calls. Figures are medians over the repetitions.
run_size <- function(H, threads) {
  tab <- make_table(H, seed = 31000 + H)
  M <- max(tab[, 2])
  calls <- sum(move != 0) + M
  with_threads(threads, function() {
    complete <- run_chain(tab, 1L)[[6]]
    lik <- function() loglik(complete, pmf, para, n_inf, n_sus, with_re, first_member_col,
                             block_width)
    lik()
    run_chain(tab, 20L)  # warm-up (thread pool, page faults)
    t <- t(vapply(seq_len(reps), function(k) {
      setup <- elapsed(function() run_chain(tab, 1L))
      chain <- elapsed(function() run_chain(tab, n_iter))
      sweeps <- elapsed(function() run_chain(tab, n_iter, switched_on = 0 * move))
      one <- elapsed(function() for (j in seq_len(4 * calls)) lik()) / (4 * calls)
      c(setup = setup, iteration = (chain - setup) / (n_iter - 1),
        sweeps = (sweeps - setup) / (n_iter - 1), loglik = one,
        ratio = (chain - setup) / (n_iter - 1) / (calls * one))
    }, numeric(5)))
    data.frame(households = H, threads = threads, iteration = stats::median(t[, "iteration"]),
               sweeps = stats::median(t[, "sweeps"]), setup = stats::median(t[, "setup"]),
               loglik = stats::median(t[, "loglik"]), calls = calls,
               ratio = stats::median(t[, "ratio"]))
  })
}

res <- do.call(rbind, lapply(sizes, function(H) {
  message(sprintf("%g households: timing ...", H))
  rbind(run_size(H, 1L), run_size(H, 2L))
}))
res$yardstick <- res$loglik * res$calls

# ---- memory, one fresh process per size -------------------------------------
mem_one <- function(H, threads) {
  tab_file <- tempfile(fileext = ".rds")
  out_file <- tempfile(fileext = ".rds")
  on.exit(unlink(c(tab_file, out_file)))
  saveRDS(make_table(H, seed = 31000 + H), tab_file)
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(shQuote(script), paste0("--memory-child=", tab_file, ",", n_iter, ",",
                                              out_file)),
                    env = paste0("RCPP_PARALLEL_NUM_THREADS=", threads))
  if (status != 0 || !file.exists(out_file)) stop("the memory measurement failed")
  m <- readRDS(out_file)
  data.frame(households = H, threads = threads, table_mb = m$table / 2^20,
             result_mb = m$result / 2^20, growth_mb = m$growth / 2^20, reset = m$reset)
}
mem <- do.call(rbind, lapply(sizes, function(H) {
  message(sprintf("%g households: peak memory ...", H))
  rbind(mem_one(H, 1L), mem_one(H, 2L))
}))
mem$mem_ratio <- mem$growth_mb / (mem$table_mb + mem$result_mb)

table_md <- c(
  paste("| households | threads | iteration (ms) | iteration, parameters fixed (ms) | loglik() (ms) |",
        "calls | calls x loglik() (ms) | iteration / yardstick | setup (ms) |"),
  "|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
  sprintf("| %s | %d | %.2f | %.2f | %.3f | %d | %.2f | %.2f | %.1f |", fmt_n(res$households),
          res$threads, 1e3 * res$iteration, 1e3 * res$sweeps, 1e3 * res$loglik,
          as.integer(res$calls), 1e3 * res$yardstick, res$ratio, 1e3 * res$setup)
)
mem_md <- c(
  paste("| households | threads | input table (MB) | results (MB) | peak RSS growth (MB) |",
        "growth / (table + results) |"),
  "|---:|---:|---:|---:|---:|---:|",
  sprintf("| %s | %d | %.2f | %.2f | %.2f | %.2f |", fmt_n(mem$households), mem$threads,
          mem$table_mb, mem$result_mb, mem$growth_mb, mem$mem_ratio)
)

machine <- sprintf("%s; load average %s at the end of the run", machine_description(),
                   load_avg())
notes <- c(
  sprintf("Date: %s. Machine: %s.", format(Sys.Date()), machine),
  sprintf(paste("Tables: households of 2 to 8 (uniform), follow-up days 0 to 28, serial interval",
                "serial_density(2.5, 4), 2 infectivity and 2 susceptibility 0/1 covariates,",
                "random effects on; contacts infected with probability 0.3, a tenth of their",
                "days unobserved, 5%% of covariates missing. All %d parameters switched on;",
                "%d iterations per run, random effects saved every %d; an iteration is (run -",
                "setup) / %d; \"parameters fixed\" is the same with move all 0 (the M",
                "augmentation sweeps and the bookkeeping). The yardstick is (switched-on",
                "parameters + M) loglik() calls on the completed table, M = 8 member positions,",
                "timed right after the chains; the ratio is taken per repetition. Medians of %d",
                "repetitions. Tables below 256 households (4096 with the tinythread backend)",
                "run on the calling thread whatever the thread setting. Figures are noisy when",
                "the machine is shared with other work (see the load average above)."),
          length(para), n_iter, thin, n_iter - 1, reps),
  sprintf(paste("Targets: iteration / yardstick at most 1.2 (worst here %.2f); peak memory",
                "under 3 times table + results (worst here %.2f; peak reset before the run: %s)."),
          max(res$ratio), max(mem$mem_ratio), paste(unique(mem$reset), collapse = "/")),
  paste("Memory notes: the growth is that of the peak resident set as the system sees it;",
        "with one thread it stays below the results' size because R reuses memory that is",
        "already resident. The parallel loops run in one task arena kept for the session, so",
        "the growth does not depend on the number of iterations beyond the saved results",
        "(10,000 households, 2 threads: 1.3 MB for 300 iterations with 7.0 MB of results,",
        "24.1 MB for 3,000 iterations with 28.0 MB of results). RcppParallel's parallelFor,",
        "used with the tinythread backend, would make a new arena on every call, each leaving",
        "3 to 5 KB behind with the TBB backend (measured with an empty worker).")
)

cat("\n## mcmc\n\n", paste(table_md, collapse = "\n"), "\n\n", paste(mem_md, collapse = "\n"),
    "\n\n", paste(notes, collapse = "\n\n"), "\n", sep = "")

if (write_readme) {
  section <- c("## mcmc", "",
               "The sampler, `mcmc_sample()`; run `Rscript bench/mcmc.R --write` from the package root to refresh.",
               "", table_md, "", mem_md, "", notes[1], "", notes[2], "", notes[3], "", notes[4],
               "")
  write_readme_section(file.path(dirname(script), "README.md"), "## mcmc", section)
}
