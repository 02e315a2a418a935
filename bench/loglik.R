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

# Layout of the synthetic tables: index case first, then contacts; each member
# block is indicator, infection day, random effect, two infectivity and two
# susceptibility covariates.
n_inf <- 2L
n_sus <- 2L
with_re <- 1L
first_member_col <- 5L
block_width <- 3L + n_inf + n_sus
max_size <- 8L
follow_up <- 28
pmf <- serial_density(2.5, 4)
# re sd, community hazard, household rate, size exponent, 2 infectivity, 2 susceptibility
para <- c(0.5, 0.01, 0.3, 0.5, 0.2, -0.3, 0.25, -0.15)

# Households of 2 to 8 followed from day 0 to day 28; the index case is
# infected on day 0, each contact with probability 0.3 on a uniform day 1..28.
make_table <- function(n_households, seed) {
  set.seed(seed)
  H <- n_households
  tab <- matrix(0, H, first_member_col + max_size * block_width)
  m <- sample(2:max_size, H, replace = TRUE)
  tab[, 1] <- seq_len(H)
  tab[, 2] <- m
  tab[, 4] <- 0
  tab[, 5] <- follow_up
  for (j in 0:(max_size - 1L)) {
    col <- first_member_col + j * block_width + 1L  # R counts columns from 1
    present <- j < m
    if (j == 0L) {
      infected <- present
      day <- rep(0, H)
    } else {
      infected <- present & stats::runif(H) < 0.3
      day <- as.numeric(sample.int(follow_up, H, replace = TRUE))
    }
    tab[, col] <- as.numeric(infected)
    tab[, col + 1L] <- ifelse(infected, day, -1)
    tab[, col + 2L] <- ifelse(infected, stats::rnorm(H, 0, 0.5), 0)
    covs <- matrix(stats::rbinom(H * (n_inf + n_sus), 1, 0.5), H)
    tab[, col + 2L + seq_len(n_inf + n_sus)] <- covs * present
  }
  tab
}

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

with_threads <- function(n, f) {
  old <- Sys.getenv("RCPP_PARALLEL_NUM_THREADS", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("RCPP_PARALLEL_NUM_THREADS")
          else Sys.setenv(RCPP_PARALLEL_NUM_THREADS = old))
  Sys.setenv(RCPP_PARALLEL_NUM_THREADS = n)
  f()
}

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

load_avg <- function() {
  x <- tryCatch(readLines("/proc/loadavg", warn = FALSE), error = function(e) "")
  if (length(x) && nzchar(x[1])) paste(strsplit(x[1], " ")[[1]][1:3], collapse = " ") else "unknown"
}
load_before <- load_avg()
res <- do.call(rbind, lapply(sizes, function(H) {
  message(sprintf("%g households ...", H))
  run_size(H)
}))
load_after <- load_avg()

fmt_rate <- function(x) formatC(x, format = "d", big.mark = ",")
fmt_n <- function(x) formatC(x, format = "d", big.mark = ",")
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

cpu <- tryCatch({
  info <- readLines("/proc/cpuinfo", warn = FALSE)
  model <- grep("^model name", info, value = TRUE)
  if (length(model)) trimws(sub("^[^:]*:", "", model[1])) else "unknown"
}, error = function(e) "unknown")
ncores <- parallel::detectCores()
machine <- sprintf("%s cores (%s), %s, RcppParallel %s", ncores, cpu, R.version.string,
                   as.character(utils::packageVersion("RcppParallel")))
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
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  bench_dir <- if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1])))
               else "bench"
  readme <- file.path(bench_dir, "README.md")
  section <- c("## loglik", "",
               "Household log-likelihood, `loglik()`; run `Rscript bench/loglik.R --write` from the package root to refresh.",
               "", table_md, "", notes[1], "", notes[2], "", notes[3], "")
  old <- if (file.exists(readme)) readLines(readme, warn = FALSE)
         else c("# domisim benchmarks", "", "Latest figures of the scripts in this folder (`make bench` runs them all).", "")
  start <- which(old == "## loglik")
  if (length(start)) {
    later <- which(grepl("^## ", old) & seq_along(old) > start[1])
    end <- if (length(later)) later[1] - 1L else length(old)
    new <- c(old[seq_len(start[1] - 1L)], section,
             if (end < length(old)) old[(end + 1L):length(old)])
  } else {
    if (length(old) && nzchar(old[length(old)])) old <- c(old, "")
    new <- c(old, section)
  }
  while (length(new) > 1 && !nzchar(new[length(new)])) new <- new[-length(new)]
  writeLines(new, readme)
  message("updated ", readme)
}
