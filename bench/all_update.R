# Benchmark of the augmentation update, all_update().
#
# Times one sweep at 1 and 2 threads on the synthetic tables of the loglik
# benchmark, with a tenth of the contacts' infection days unobserved and 5% of
# the covariates missing, and compares it with one loglik() call on the same
# table at the same thread count. The sweep of member position 0 processes
# every household (every index case is infected and random effects are on);
# that of position 1 processes the households whose first contact is infected
# or has a missing covariate.
#
# It also times iterations of the sampler with every parameter fixed: the
# sampler runs the same sweeps in place, without the copies of all_update()'s
# result, so this shows the cost of the sweeps themselves. To see where the
# time of a sweep goes, the largest table is then timed in CPU time in child
# processes, once with glibc's allocator as it comes and once with an
# allocator that keeps freed memory: one loglik call, one member-0 sweep, a
# sweep of a member position no household has (argument checks, the six deep
# copies and the two H x 20 matrices of the result), and R's generator making
# as many draws as the sweep; the copies and the draws run on the main thread
# whatever the thread count. The load average of the machine is recorded with
# the figures: on a shared machine elapsed times, and above all the 2-thread
# speed-ups, suffer.
#
# Usage (from the package root, against the installed package):
#   Rscript bench/all_update.R            # prints a markdown table
#   Rscript bench/all_update.R --write    # also updates the "## all_update" section of bench/README.md
# Environment: DOMISIM_BENCH_SIZES (comma-separated household counts, default
# 1000,10000,100000) and DOMISIM_BENCH_REPS (repetitions per timing, default 7).

suppressPackageStartupMessages(library(domisim))

args <- commandArgs(trailingOnly = TRUE)
write_readme <- "--write" %in% args

sizes <- as.numeric(strsplit(Sys.getenv("DOMISIM_BENCH_SIZES", "1000,10000,100000"), ",")[[1]])
reps <- as.integer(Sys.getenv("DOMISIM_BENCH_REPS", "7"))
stopifnot(!anyNA(sizes), all(sizes >= 1), !is.na(reps), reps >= 1)

# Shared set-up: layout, tables, helpers (bench/lib/common.R).
file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
script <- if (length(file_arg)) normalizePath(sub("^--file=", "", file_arg[1])) else "bench/all_update.R"
source(file.path(dirname(script), "lib", "common.R"))
load_start <- load_avg()

# The tables of the loglik benchmark (bench/lib/common.R), each covariate a
# 0/1 variable of its own.
cov_group <- seq_len(n_cov)
cov_levels <- rep(2L, n_cov)

# Seconds of one call over `reps` repetitions: the median elapsed time, and
# the smallest CPU time of the process (all threads), which a busy machine
# disturbs less.
# A repetition runs the call often enough to last about 0.2 s, so that small
# tables are timed above the clock's resolution.
time_call2 <- function(f, reps) {
  f()  # warm-up (thread pool, page faults)
  t0 <- proc.time()[["elapsed"]]
  f()
  once <- proc.time()[["elapsed"]] - t0
  inner <- max(1L, as.integer(ceiling(0.2 / max(once, 1e-4))))
  times <- vapply(seq_len(reps), function(k) {
    p0 <- proc.time()
    for (j in seq_len(inner)) f()
    p <- proc.time() - p0
    c(p[["elapsed"]], p[["user.self"]] + p[["sys.self"]]) / inner
  }, numeric(2))
  c(elapsed = stats::median(times[1, ]), cpu = min(times[2, ]))
}
time_call <- function(f, reps) time_call2(f, reps)[["elapsed"]]

# Number of random draws of a sweep of member position j (day, random effect,
# one per imputed group, acceptance), from the tables as the package plans it.
sweep_draws <- function(data, obs, j) {
  col <- first_member_col + j * block_width + 1L
  cov_cols <- col + 2L + seq_len(n_cov)
  present <- data[, 2] > j
  missing <- rowSums(obs[, cov_cols, drop = FALSE] == -99) > 0
  infected <- data[, col] == 1
  dayless <- data[, col + 1L] == -1
  processed <- present & (missing | (infected & (with_re == 1 | (j >= 1 & !dayless))))
  day <- processed & infected & j >= 1 & obs[, col + 1L] == -1
  re <- processed & infected & with_re == 1
  groups <- rowSums(obs[, cov_cols, drop = FALSE] == -99) * processed  # one group per covariate
  c(processed = sum(processed), draws = sum(processed) + sum(day) + sum(re) + sum(groups))
}

# The tables of `H` households, their likelihood, and the calls to time: one
# all_update() sweep of member position j (a function of j) and one loglik().
size_setup <- function(H) {
  tabs <- make_tables(H, seed = 20240 + H)
  data <- tabs$data
  obs <- tabs$obs
  ll <- loglik(data, pmf, para, n_inf, n_sus, with_re, first_member_col, block_width)
  sweep <- function(j) {
    function() all_update(data, obs, pmf, para, j, ll[[1]], ll[[2]], n_inf, n_sus, with_re,
                          first_member_col, block_width, cov_group, cov_levels)
  }
  lik <- function() loglik(data, pmf, para, n_inf, n_sus, with_re, first_member_col, block_width)
  list(data = data, obs = obs, sweep = sweep, lik = lik)
}

# Probe run in a child process (see below): CPU times (ms, smallest of the
# repetitions, 1 thread) of one loglik call, one member-0 sweep, one sweep
# processing no household, and R's generator making the member-0 sweep's
# draws, on the table of `H` households.
probe <- function(H) {
  setup <- size_setup(H)
  n_draws <- sweep_draws(setup$data, setup$obs, 0L)[["draws"]]
  with_threads(1L, function() {
    1e3 * c(time_call2(setup$lik, reps)[["cpu"]], time_call2(setup$sweep(0L), reps)[["cpu"]],
            time_call2(setup$sweep(max_size), reps)[["cpu"]],
            time_call2(function() stats::runif(n_draws), reps)[["cpu"]])
  })
}
if ("--probe" %in% args) {
  H <- as.numeric(args[which(args == "--probe") + 1L])
  cat("PROBE", probe(H), "\n")
  quit(save = "no")
}

# Runs probe(H) in a child Rscript with extra environment variables and
# returns its four CPU times (NA when it fails).
run_probe <- function(H, env = character(0)) {
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                  c(shQuote(script), "--probe", format(H, scientific = FALSE)),
                                  stdout = TRUE, stderr = FALSE,
                                  env = c(env, sprintf("DOMISIM_BENCH_REPS=%d", reps))))
  line <- grep("^PROBE", out, value = TRUE)
  if (!length(line)) return(rep(NA_real_, 4))
  as.numeric(strsplit(trimws(line[1]), " +")[[1]][-1])
}

run_size <- function(H) {
  setup <- size_setup(H)
  data <- setup$data
  obs <- setup$obs
  sweep <- setup$sweep
  lik <- setup$lik

  # The sweeps must be right before they are timed: the same result at 1 and
  # 2 threads for a given seed, and accepted tables that score as loglik()
  # scores them.
  for (j in 0:1) {
    one <- with_threads(1L, function() {
      set.seed(1)
      sweep(j)()
    })
    two <- with_threads(2L, function() {
      set.seed(1)
      sweep(j)()
    })
    if (!identical(one, two)) stop(sprintf("all_update differs between 1 and 2 threads (%g households, member %d)", H, j), call. = FALSE)
    acc <- loglik(one[[1]], pmf, para, n_inf, n_sus, with_re, first_member_col, block_width)
    if (!isTRUE(all.equal(acc[1:2], one[2:3]))) stop("accepted table and matrices disagree", call. = FALSE)
  }
  counts <- rbind(sweep_draws(data, obs, 0L), sweep_draws(data, obs, 1L))

  out <- NULL
  for (n in c(1L, 2L)) {
    t_ll <- with_threads(n, function() time_call(lik, reps))
    t_0 <- with_threads(n, function() time_call(sweep(0L), reps))
    t_1 <- with_threads(n, function() time_call(sweep(1L), reps))
    out <- rbind(out, data.frame(households = H, threads = n, t_ll = t_ll, t_0 = t_0, t_1 = t_1))
  }
  # The sampler runs the same sweeps in place, without the copies: the time of
  # one iteration with every parameter fixed is that of its sweeps over all
  # member positions (8 here), from the difference of two run lengths.
  P <- length(para)
  chain <- function(n_iter) {
    function() mcmc_sample(obs, pmf, n_iter, 0L, 1L, para, rep(0, P), rep(0.1, P), n_inf, n_sus,
                           with_re, first_member_col, block_width, cov_group, cov_levels, 0L)
  }
  n_more <- 10L
  t_iter <- vapply(1:2, function(n) {
    with_threads(n, function() {
      (time_call(chain(1L + n_more), max(3L, reps %/% 2L)) -
         time_call(chain(1L), max(3L, reps %/% 2L))) / n_more
    })
  }, numeric(1))
  list(times = out, counts = counts, t_iter = t_iter)
}

results <- lapply(sizes, function(H) {
  message(sprintf("%g households ...", H))
  run_size(H)
})

ms <- function(x) sprintf("%.2f", 1e3 * x)
rows <- unlist(lapply(results, function(res) {
  t <- res$times
  vapply(seq_len(nrow(t)), function(i) {
    sprintf("| %s | %d | %s | %s (%s) | %s | %.2fx | %s (%s) | %s | %.2fx |",
            fmt_n(t$households[i]), t$threads[i], ms(t$t_ll[i]),
            ms(t$t_0[i]), fmt_n(res$counts[1, "processed"]), fmt_n(res$counts[1, "draws"]),
            t$t_0[i] / t$t_ll[i],
            ms(t$t_1[i]), fmt_n(res$counts[2, "processed"]), fmt_n(res$counts[2, "draws"]),
            t$t_1[i] / t$t_ll[i])
  }, character(1))
}))
table_md <- c(
  paste("| households | threads | loglik (ms) | member 0 sweep (ms) (processed) | draws |",
        "member 0 / loglik | member 1 sweep (ms) (processed) | draws | member 1 / loglik |"),
  "|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
  rows
)
speedup_md <- c(
  paste("| households | loglik 2 vs 1 thread | member 0 sweep 2 vs 1 thread |",
        "member 1 sweep 2 vs 1 thread |"),
  "|---:|---:|---:|---:|",
  vapply(results, function(res) {
    t <- res$times
    sprintf("| %s | %.2fx | %.2fx | %.2fx |", fmt_n(t$households[1]),
            t$t_ll[1] / t$t_ll[2], t$t_0[1] / t$t_0[2], t$t_1[1] / t$t_1[2])
  }, character(1))
)
sampler_md <- c(
  paste("| households | threads | loglik (ms) | sampler iteration, 8 in-place sweeps (ms) |",
        "per sweep / loglik |"),
  "|---:|---:|---:|---:|---:|",
  unlist(lapply(results, function(res) {
    t <- res$times
    sprintf("| %s | %d | %s | %s | %.2fx |", fmt_n(t$households), t$threads, ms(t$t_ll),
            ms(res$t_iter), res$t_iter / max_size / t$t_ll)
  }))
)
machine <- machine_description()
largest <- results[[which.max(sizes)]]

# The copies of a sweep write into fresh memory. glibc serves blocks of 32 MB
# and more (the two table copies at 1e5 households) by mmap and hands them
# back to the system when R frees them, so every call pays page faults for
# them; the other blocks may be reused. The same three figures in a child
# process whose allocator keeps freed memory (no mmap, no trimming) show how
# much of a sweep is fresh memory rather than work.
H_max <- max(sizes)
message("allocator probe ...")
probe_default <- run_probe(H_max)
probe_keep <- run_probe(H_max, c("MALLOC_MMAP_MAX_=0", "MALLOC_TRIM_THRESHOLD_=4000000000",
                                 "MALLOC_TOP_PAD_=1000000000"))
# Columns: loglik, member-0 sweep, no-household sweep (checks and copies),
# draws, the rest (household arithmetic), the sweep's ratio to loglik, and the
# best 2-thread speed-up when only the arithmetic is shared (Amdahl).
probe_row <- function(label, p) {
  serial <- p[3] + p[4]
  arith <- max(p[2] - serial, 0)
  sprintf("| %s | %.1f | %.1f | %.1f | %.1f | %.1f | %.2fx | %.2fx |", label, p[1], p[2], p[3],
          p[4], arith, p[2] / p[1], p[2] / (serial + arith / 2))
}
probe_md <- c(
  paste("| allocator (", fmt_n(H_max), " households; CPU ms, 1 thread) | loglik | ",
        "member 0 sweep | no-household sweep (checks, copies) | draws | rest (arithmetic) | ",
        "sweep / loglik | best 2-thread speed-up |", sep = ""),
  "|:---|---:|---:|---:|---:|---:|---:|---:|",
  probe_row("glibc default", probe_default),
  probe_row("freed memory kept", probe_keep)
)
lt <- largest$times
notes <- c(
  sprintf("Date: %s. Machine: %s. Load average %s at the start, %s at the end.",
          format(Sys.Date()), machine, load_start, load_avg()),
  sprintf(paste("Tables: those of the loglik benchmark (households of 2 to 8, days 0 to 28,",
                "serial_density(2.5, 4), 2 infectivity and 2 susceptibility 0/1 covariates,",
                "random effects on), with %g%% of the infected contacts' days unobserved",
                "(-1 in `obs_data`, completed in `data`) and %g%% of the covariates missing",
                "(-99, each covariate a 2-level variable). Median of %d repetitions, elapsed",
                "time unless said otherwise. The sampler table times iterations of",
                "mcmc_sample() with every parameter fixed, each of which runs the sweeps of",
                "the 8 member positions in place. The allocator table runs the largest table",
                "in child processes, once with glibc's defaults and once with",
                "MALLOC_MMAP_MAX_=0 MALLOC_TRIM_THRESHOLD_=4000000000 MALLOC_TOP_PAD_=1000000000,",
                "so that freed memory is reused instead of being returned to the system;",
                "it gives the smallest CPU time of the repetitions at 1 thread. There the",
                "no-household sweep is a sweep of a member position no household has (checks,",
                "six deep copies, two new H x 20 matrices), the draws are R's runif() making",
                "as many draws as the member-0 sweep, and the rest is the household",
                "arithmetic."),
          100 * p_day_missing, 100 * p_cov_missing, reps),
  sprintf(paste("Largest table (%s households): a sweep costs %.2fx (member 0) and %.2fx",
                "(member 1) one loglik call at 1 thread, %.2fx and %.2fx at 2 threads",
                "(target at most 1.5x); 2 threads run the member-0 sweep %.2fx and the",
                "member-1 sweep %.2fx as fast as 1 thread (target 1.7x)."),
          fmt_n(lt$households[1]), lt$t_0[1] / lt$t_ll[1], lt$t_1[1] / lt$t_ll[1],
          lt$t_0[2] / lt$t_ll[2], lt$t_1[2] / lt$t_ll[2], lt$t_0[1] / lt$t_0[2],
          lt$t_1[1] / lt$t_1[2])
)

cat("\n## all_update\n\n", paste(table_md, collapse = "\n"), "\n\n",
    paste(speedup_md, collapse = "\n"), "\n\n",
    paste(sampler_md, collapse = "\n"), "\n\n", paste(probe_md, collapse = "\n"), "\n\n",
    paste(notes, collapse = "\n\n"), "\n", sep = "")

if (write_readme) {
  section <- c("## all_update", "",
               "Augmentation update, `all_update()`; run `Rscript bench/all_update.R --write` from the package root to refresh.",
               "", table_md, "", speedup_md, "", sampler_md, "", probe_md, "",
               notes[1], "",
               notes[2], "",
               notes[3], "")
  write_readme_section(file.path(dirname(script), "README.md"), "## all_update", section)
}
