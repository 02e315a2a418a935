# Benchmark of the household log-likelihood, loglik().
#
# Compares the package at 1 and 2 threads with a plain single-threaded C++
# reference loop compiled here: one fresh day buffer per contact, and every
# pressure term recomputed from the table (predictor sums, exp and pow for
# each term). The reference produces the very same doubles as the package, so
# the script first checks that all three give identical matrices on every
# table and stops otherwise.
#
# Usage (from the package root, against the installed package):
#   Rscript bench/loglik.R            # prints a markdown table
#   Rscript bench/loglik.R --write    # also updates the "## loglik" section of bench/README.md
# Environment: DOMISIM_BENCH_SIZES (comma-separated household counts, default
# 1000,10000,100000) and DOMISIM_BENCH_REPS (repetitions per timing, default 7).

suppressPackageStartupMessages({
  library(domisim)
  library(Rcpp)
})

args <- commandArgs(trailingOnly = TRUE)
write_readme <- "--write" %in% args

sizes <- as.numeric(strsplit(Sys.getenv("DOMISIM_BENCH_SIZES", "1000,10000,100000"), ",")[[1]])
reps <- as.integer(Sys.getenv("DOMISIM_BENCH_REPS", "7"))
stopifnot(!anyNA(sizes), all(sizes >= 1), !is.na(reps), reps >= 1)

# Shared set-up: layout, tables, helpers (bench/lib/common.R).
file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
script <- if (length(file_arg)) normalizePath(sub("^--file=", "", file_arg[1])) else "bench/loglik.R"
source(file.path(dirname(script), "lib", "common.R"))

# The complete tables (no data missing): households of 2 to 8, days 0 to 28.
make_table <- function(n_households, seed) make_tables(n_households, seed, missing = FALSE)$data

# The reference loop: the likelihood written out directly, household by
# household, contact by contact, with nothing computed ahead.
reference_code <- '
List loglik_reference(NumericMatrix table, NumericVector serial_pmf, NumericVector para,
                      int n_inf, int n_sus, int with_re, int first_member_col,
                      int block_width) {
  const int H = table.nrow();
  const double* tab = table.begin();
  const double* pmf = serial_pmf.begin();
  const double* p = para.begin();
  const int L = serial_pmf.size();
  double max_m = R_NegInf;
  for (int r = 0; r < H; ++r) max_m = std::max(max_m, tab[r + H * 1]);
  const int M = static_cast<int>(max_m);
  NumericMatrix member_ll(H, M), re_ll(H, M), third(1, 1);
  double* mll = member_ll.begin();
  double* rll = re_ll.begin();
#define TAB(r, c) tab[(r) + static_cast<std::size_t>(H) * (c)]
  for (int r = 0; r < H; ++r) {
    const double m = TAB(r, 1), S = TAB(r, 3), E = TAB(r, 4);
    const int c = static_cast<int>(m - 1.0);
    for (int i = c; i >= 1; --i) {
      const int ei = first_member_col + i * block_width;
      const double x_i = TAB(r, ei), t_i = TAB(r, ei + 1);
      double zeta = 0.0;
      for (int j = n_sus - 1; j >= 0; --j) zeta += p[4 + n_inf + j] * TAB(r, ei + 3 + n_inf + j);
      const int g = (x_i == 1.0) ? static_cast<int>(t_i) : static_cast<int>(E + 1.0);
      const int n = g - static_cast<int>(S);
      if (n <= 0) continue;
      std::vector<double> buf(n, p[1]);
      for (int k = c; k >= 0; --k) {
        if (k == i) continue;
        const int ek = first_member_col + k * block_width;
        if (TAB(r, ek) != 1.0) continue;
        const double t_k = TAB(r, ek + 1), b_k = TAB(r, ek + 2);
        for (int l = L - 1; l >= 0; --l) {
          if (l + t_k + 1.0 <= g) {
            double eta = 0.0;
            for (int j = n_inf - 1; j >= 0; --j) eta += p[4 + j] * TAB(r, ek + 3 + j);
            buf[static_cast<int>(t_k - S) + l] +=
                p[2] * std::exp(eta) * pmf[l] * std::exp(b_k) / std::pow(m - 1.0, p[3]);
          }
        }
      }
      double& out = mll[r + static_cast<std::size_t>(H) * i];
      for (int j = n - 2; j >= 0; --j) out -= buf[j] * std::exp(zeta);
      if (x_i == 1.0) out += std::log(1.0 - std::exp(std::exp(zeta) * (-buf[n - 1])));
    }
    if (with_re != 0) {
      for (int j = c; j >= 0; --j) {
        const int ej = first_member_col + j * block_width;
        if (TAB(r, ej) == 1.0)
          rll[r + static_cast<std::size_t>(H) * j] = R::dnorm(TAB(r, ej + 2), 0.0, p[0], 1);
      }
    }
  }
#undef TAB
  return List::create(member_ll, re_ll, third);
}
'
message("compiling the reference loop ...")
Rcpp::cppFunction(reference_code, includes = c("#include <cmath>", "#include <vector>",
                                                "#include <algorithm>"))

# Elapsed seconds per call of each function, `reps` repetitions each. The
# functions take turns within every repetition, so that load from other
# processes on the machine falls on all of them alike. A repetition runs a
# function often enough to last about 0.2 s, so that small tables are timed
# above the clock's resolution.
time_calls <- function(fns, reps) {
  clock <- function(f, times) {
    t0 <- proc.time()
    for (j in seq_len(times)) f()
    d <- proc.time() - t0
    c(elapsed = d[["elapsed"]], cpu = d[["user.self"]] + d[["sys.self"]])
  }
  inner <- vapply(fns, function(f) {
    f()  # warm-up: thread pool, page faults, caches
    max(1L, as.integer(ceiling(0.2 / max(clock(f, 1L)[["elapsed"]], 1e-3))))
  }, integer(1))
  elapsed <- cpu <- matrix(NA_real_, reps, length(fns), dimnames = list(NULL, names(fns)))
  for (r in seq_len(reps)) {
    for (i in seq_along(fns)) {
      t <- clock(fns[[i]], inner[i]) / inner[i]
      elapsed[r, i] <- t[["elapsed"]]
      cpu[r, i] <- t[["cpu"]]
    }
  }
  list(elapsed = elapsed, cpu = cpu)
}

run_size <- function(H) {
  tab <- make_table(H, seed = 20240 + H)
  ref <- function() loglik_reference(tab, pmf, para, n_inf, n_sus, with_re, first_member_col,
                                     block_width)
  pkg <- function() loglik(tab, pmf, para, n_inf, n_sus, with_re, first_member_col, block_width)

  expected <- ref()
  for (n in c(1L, 2L)) {
    got <- with_threads(n, pkg)
    for (e in 1:2) {
      if (!identical(got[[e]], expected[[e]])) {
        d <- which(got[[e]] != expected[[e]] | is.na(got[[e]]) != is.na(expected[[e]]))
        stop(sprintf(paste("loglik at %d thread(s) differs from the reference loop for %d",
                           "households: element %d of the result, %d entries (first at %d)"),
                     n, H, e, length(d), if (length(d)) d[1] else NA_integer_), call. = FALSE)
      }
    }
    if (!identical(got[[3]], matrix(0, 1, 1))) stop("loglik's third element is not a 1 x 1 zero")
  }
  if (!all(is.finite(expected[[1]]))) stop("non-finite likelihood terms in the benchmark table")

  t <- time_calls(list(ref = ref,
                       one = function() with_threads(1L, pkg),
                       two = function() with_threads(2L, pkg)), reps)
  med <- apply(t$elapsed, 2, stats::median)
  best <- apply(t$elapsed, 2, min)
  cpu <- apply(t$cpu, 2, stats::median)
  data.frame(households = H, t_ref = med[["ref"]], t_1 = med[["one"]], t_2 = med[["two"]],
             b_ref = best[["ref"]], b_1 = best[["one"]], b_2 = best[["two"]],
             c_ref = cpu[["ref"]], c_1 = cpu[["one"]])
}

load_before <- load_avg(3L)
res <- do.call(rbind, lapply(sizes, function(H) {
  message(sprintf("%g households ...", H))
  run_size(H)
}))
load_after <- load_avg(3L)

fmt_rate <- function(x) formatC(x, format = "d", big.mark = ",")
table_md <- c(
  paste("| households | reference (ms) | 1 thread (ms) | 2 threads (ms) |",
        "reference (households/s) | 1 thread (households/s) | 2 threads (households/s) |",
        "1 thread vs reference | 2 threads vs 1 thread |"),
  "|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
  sprintf("| %s | %.2f | %.2f | %.2f | %s | %s | %s | %.2fx | %.2fx |",
          fmt_n(res$households), 1e3 * res$t_ref, 1e3 * res$t_1, 1e3 * res$t_2,
          fmt_rate(round(res$households / res$t_ref)), fmt_rate(round(res$households / res$t_1)),
          fmt_rate(round(res$households / res$t_2)), res$t_ref / res$t_1, res$t_1 / res$t_2)
)

machine <- machine_description()
largest <- res[which.max(res$households), ]
notes <- c(
  sprintf("Date: %s. Machine: %s. Load average (1, 5, 15 min) %s before, %s after the run.",
          format(Sys.Date()), machine, load_before, load_after),
  sprintf(paste("Tables: households of 2 to 8 (uniform), follow-up days 0 to 28, serial interval",
                "serial_density(2.5, 4) (14 days), 2 infectivity and 2 susceptibility 0/1",
                "covariates, random effects on; contacts infected with probability 0.3.",
                "Median of %d repetitions, the three variants taking turns in each; the",
                "reference is a plain single-threaded C++ loop (fresh day buffer per contact,",
                "predictor sums, exp and pow for every pressure term) whose results are",
                "identical to loglik()'s, checked on every table."), reps),
  sprintf(paste("Largest table (%s households): %.2fx the reference on 1 thread (target 6x),",
                "%.2fx from 1 to 2 threads (target 1.8x). Best of %d instead of median:",
                "%.2fx and %.2fx. By process CPU time (median), less sensitive to other load",
                "on the machine: %.2fx the reference on 1 thread."),
          fmt_n(largest$households), largest$t_ref / largest$t_1, largest$t_1 / largest$t_2,
          reps, largest$b_ref / largest$b_1, largest$b_1 / largest$b_2,
          largest$c_ref / largest$c_1)
)

cat("\n## loglik\n\n", paste(table_md, collapse = "\n"), "\n\n", paste(notes, collapse = "\n\n"),
    "\n", sep = "")

if (write_readme) {
  section <- c("## loglik", "",
               "Household log-likelihood, `loglik()`; run `Rscript bench/loglik.R --write` from the package root to refresh.",
               "", table_md, "", notes[1], "", notes[2], "", notes[3], "")
  write_readme_section(file.path(dirname(script), "README.md"), "## loglik", section)
}
