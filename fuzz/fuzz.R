# Robustness fuzzing of domisim's six compiled routines.
#
#   Rscript fuzz/fuzz.R [--calls N] [--seed S] [--batch B] [--timeout T] [--out DIR]
#   Rscript fuzz/fuzz.R --replay I [--seed S]        # re-runs call I in this process
#
# N calls per routine (default: DOMISIM_FUZZ_CALLS or 1000), each with
# arguments built by fuzz/fuzz-cases.R to break it. The calls run in child R
# processes, B calls per child; before each call the child records the call
# in a progress file, so a crash (the child dies) or a hang (a call runs
# longer than T seconds; the child is killed) is pinned to its call, and the
# next child starts after it. Every call must end in a valid result or an R
# error. At the end the counts per routine are printed; the exit status is 1
# when any call crashed, hung, returned a malformed result, or set off a
# sanitizer report.
#
# The children use the domisim found on R's library path (R_LIBS), and
# inherit the environment: tools/sanitize.sh runs this script with the ASan
# runtime preloaded and a sanitized build on the path.

args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  k <- match(paste0("--", name), args)
  if (is.na(k)) return(default)
  if (k == length(args)) return(TRUE)
  args[[k + 1]]
}
flag <- function(name) paste0("--", name) %in% args

script_path <- function() {
  a <- commandArgs(FALSE)
  f <- sub("^--file=", "", a[grep("^--file=", a)])
  normalizePath(f[1])
}
this_script <- script_path()
source(file.path(dirname(this_script), "fuzz-cases.R"))

seed <- as.integer(opt("seed", Sys.getenv("DOMISIM_FUZZ_SEED", "20240")))

# Self-test of the guard: DOMISIM_FUZZ_SELFTEST="crash=5,hang=9" makes the
# child kill itself at call 5 and stall at call 9 (instead of making those
# calls); the run must then report one crash and one hang and fail.
selftest <- local({
  spec <- strsplit(strsplit(Sys.getenv("DOMISIM_FUZZ_SELFTEST"), ",")[[1]], "=")
  get <- function(key) as.integer(unlist(lapply(spec, function(kv) if (kv[1] == key) kv[2])))
  list(crash = get("crash"), hang = get("hang"))
})

# ---------------------------------------------------------------------------
# Running one case (child and replay).

load_routines <- function() {
  suppressPackageStartupMessages(library(domisim))
  ns <- asNamespace("domisim")
  syms <- lapply(routine_names, function(r) get(paste0("_domisim_", r), envir = ns))
  names(syms) <- routine_names
  syms
}

# The likelihood of a valid table, used to build valid arguments of all_update.
make_call_loglik <- function(syms) {
  function(tab, pmf, para, lay) {
    .Call(syms$loglik, tab, pmf, para, lay$n_inf, lay$n_sus, lay$with_re,
          lay$first_member_col, lay$block_width)
  }
}

# Whether a routine's result has the shape its documentation promises.
valid_result <- function(routine, res, args) {
  rows <- function(x) if (is.matrix(x) || is.data.frame(x)) nrow(x) else NA
  H <- rows(args[[1]])
  is_num_mat <- function(x, nr = NA) {
    is.matrix(x) && is.double(x) && (is.na(nr) || nrow(x) == nr)
  }
  switch(routine,
    serial_density = is.double(res) && length(res) == 14,
    prior_loglik = is.double(res) && length(res) == 1,
    loglik = is.list(res) && length(res) == 3 && is_num_mat(res[[1]], H) &&
      is_num_mat(res[[2]], H) && identical(dim(res[[3]]), c(1L, 1L)),
    sim_data = is.list(res) && length(res) == 2 && is_num_mat(res[[1]], H) &&
      is.integer(res[[2]]) && identical(dim(res[[2]]), c(as.integer(H), 100L)),
    all_update = is.list(res) && length(res) == 9 && is_num_mat(res[[1]], H) &&
      is.double(res[[4]]) && length(res[[4]]) == 1 && is_num_mat(res[[5]], H),
    mcmc = is.list(res) && length(res) == 6 && is_num_mat(res[[1]]) &&
      is_num_mat(res[[6]], H))
}

run_case <- function(case, syms) {
  n_warn <- 0L
  set.seed(seed + 1L)
  res <- withCallingHandlers(
    tryCatch({
      r <- do.call(.Call, c(list(syms[[case$routine]]), unname(case$args)), quote = TRUE)
      if (isTRUE(valid_result(case$routine, r, case$args))) list("result", "")
      else list("invalid", "result of the wrong shape")
    }, error = function(e) list("error", conditionMessage(e))),
    warning = function(w) {
      n_warn <<- n_warn + 1L
      invokeRestart("muffleWarning")
    })
  c(res, n_warn)
}

# Builds case i; a mutation that cannot apply to an earlier mutation's result
# is dropped (the harness's own R errors never count as the routine's).
safe_case <- function(i, syms) {
  call_loglik <- make_call_loglik(syms)
  mutate_orig <- mutate
  mutate <<- function(routine, args, ctx) {
    tryCatch(suppressWarnings(mutate_orig(routine, args, ctx)),
             error = function(e) list(args, "mutation dropped"))
  }
  on.exit(mutate <<- mutate_orig)
  fuzz_case(i, seed, call_loglik)
}

one_line <- function(x) gsub("[\r\n\t]+", " ", substr(x, 1, 300))

if (flag("replay")) {
  i <- as.integer(opt("replay", NA))
  syms <- load_routines()
  case <- safe_case(i, syms)
  cat(sprintf("call %d: %s (%s)\n", i, case$routine, case$what))
  cat("arguments:\n")
  utils::str(case$args, vec.len = 8, give.attr = FALSE)
  out <- run_case(case, syms)
  cat(sprintf("outcome: %s %s (warnings: %d)\n", out[[1]], out[[2]], out[[3]]))
  quit(status = 0)
}

if (flag("child")) {
  from <- as.integer(opt("from", NA))
  to <- as.integer(opt("to", NA))
  progress <- opt("progress", NA)
  con <- file(progress, open = "a")
  put <- function(...) {
    cat(..., "\n", sep = "", file = con)
    flush(con)
  }
  put("P ", Sys.getpid())
  syms <- load_routines()
  for (i in seq(from, to)) {
    put("S ", i, " ", format(as.numeric(Sys.time()), nsmall = 3))
    case <- tryCatch(safe_case(i, syms), error = function(e) e)
    if (inherits(case, "error")) {
      put("C ", i, " ", routine_names[(i - 1) %% length(routine_names) + 1], " harness")
      put("E ", i, " invalid 0 the fuzz harness failed to build the case: ",
          one_line(conditionMessage(case)))
      next
    }
    put("C ", i, " ", case$routine, " ", one_line(case$what))
    if (i %in% selftest$crash) tools::pskill(Sys.getpid(), 11L)  # SIGSEGV
    if (i %in% selftest$hang) Sys.sleep(1e6)
    out <- run_case(case, syms)
    put("E ", i, " ", out[[1]], " ", out[[3]], " ", one_line(out[[2]]))
  }
  put("D")
  close(con)
  quit(status = 0)
}

# ---------------------------------------------------------------------------
# Driver.

calls_per_routine <- as.integer(opt("calls", Sys.getenv("DOMISIM_FUZZ_CALLS", "1000")))
batch <- as.integer(opt("batch", "400"))
timeout <- as.numeric(opt("timeout", "20"))
out_dir <- opt("out", tempfile("domisim-fuzz-"))
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
total <- calls_per_routine * length(routine_names)
rscript <- file.path(R.home("bin"), "Rscript")

cat(sprintf("fuzz: %d calls per routine (%d in all), seed %d, batches of %d, %g s per call, logs in %s\n",
            calls_per_routine, total, seed, batch, timeout, out_dir))

outcomes <- data.frame(i = seq_len(total), routine = rep_len(routine_names, total),
                       outcome = NA_character_, warnings = 0L, message = "", what = "",
                       stringsAsFactors = FALSE)
sanitizer_reports <- character(0)

parse_progress <- function(file) {
  lines <- suppressWarnings(tryCatch(readLines(file), error = function(e) character(0)))
  lines
}

sanitizer_pattern <- "ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer|SUMMARY: (Address|UndefinedBehavior)Sanitizer"

next_i <- 1L
n_children <- 0L
t_start <- Sys.time()
while (next_i <= total) {
  to <- min(total, next_i + batch - 1L)
  n_children <- n_children + 1L
  tag <- sprintf("%06d", next_i)
  progress <- file.path(out_dir, paste0("progress-", tag))
  status_file <- file.path(out_dir, paste0("status-", tag))
  log_file <- file.path(out_dir, paste0("log-", tag))
  unlink(c(progress, status_file, log_file))
  child <- paste(shQuote(rscript), "--vanilla", shQuote(this_script), "--child",
                 "--from", next_i, "--to", to, "--seed", seed, "--progress", shQuote(progress))
  system2("sh", c("-c", shQuote(sprintf("%s > %s 2>&1; echo $? > %s", child,
                                        shQuote(log_file), shQuote(status_file)))),
          wait = FALSE)
  hung_at <- NA_integer_
  launched <- Sys.time()
  repeat {
    Sys.sleep(0.1)
    if (file.exists(status_file) && length(readLines(status_file, warn = FALSE))) break
    lines <- parse_progress(progress)
    starts <- grep("^S ", lines, value = TRUE)
    pid_line <- grep("^P ", lines, value = TRUE)
    now <- as.numeric(Sys.time())
    if (length(starts)) {
      last <- strsplit(starts[length(starts)], " ")[[1]]
      t0 <- suppressWarnings(as.numeric(last[3]))  # NA while the line is half written
      ended <- any(startsWith(lines, paste0("E ", last[2], " ")))
      if (!ended && isTRUE(now - t0 > timeout) && length(pid_line)) {
        hung_at <- as.integer(last[2])
        pid <- as.integer(sub("^P ", "", pid_line[1]))
        tools::pskill(pid, tools::SIGKILL)
        # Wait for the shell wrapper to record the killed child's status.
        for (w in 1:100) {
          if (file.exists(status_file) && length(readLines(status_file, warn = FALSE))) break
          Sys.sleep(0.1)
        }
        break
      }
    } else if (now - as.numeric(launched) > 300) {
      stop("a fuzz child did not start within 300 s; see ", log_file)
    }
  }
  status <- suppressWarnings(as.integer(readLines(status_file, warn = FALSE)[1]))
  lines <- parse_progress(progress)
  for (ln in grep("^C ", lines, value = TRUE)) {
    p <- regmatches(ln, regexec("^C ([0-9]+) (\\S+) (.*)$", ln))[[1]]
    outcomes$what[as.integer(p[2])] <- p[4]
  }
  done_upto <- next_i - 1L
  for (ln in grep("^E ", lines, value = TRUE)) {
    p <- regmatches(ln, regexec("^E ([0-9]+) (\\S+) ([0-9]+) ?(.*)$", ln))[[1]]
    k <- as.integer(p[2])
    outcomes$outcome[k] <- p[3]
    outcomes$warnings[k] <- as.integer(p[4])
    outcomes$message[k] <- p[5]
    done_upto <- max(done_upto, k)
  }
  log_text <- if (file.exists(log_file)) readLines(log_file, warn = FALSE) else character(0)
  san <- grep(sanitizer_pattern, log_text, value = TRUE)
  finished <- any(lines == "D") && identical(status, 0L)
  if (!is.na(hung_at)) {
    outcomes$outcome[hung_at] <- "hang"
    outcomes$message[hung_at] <- sprintf("no end after %g s", timeout)
    next_i <- hung_at + 1L
  } else if (!finished) {
    # The child died: the call started last and not ended is the culprit.
    starts <- as.integer(sub("^S ([0-9]+) .*$", "\\1", grep("^S ", lines, value = TRUE)))
    culprit <- if (length(starts)) max(starts) else next_i
    if (culprit <= done_upto) culprit <- done_upto + 1L
    culprit <- min(culprit, to)
    outcomes$outcome[culprit] <- "crash"
    tail_text <- paste(utils::tail(log_text[nzchar(log_text)], 6), collapse = " | ")
    outcomes$message[culprit] <- one_line(sprintf("exit status %s; %s", status,
                                                  if (length(san)) san[1] else tail_text))
    next_i <- culprit + 1L
  } else {
    next_i <- to + 1L
  }
  if (length(san)) {
    sanitizer_reports <- c(sanitizer_reports, sprintf("%s: %s", log_file, san))
  }
  cat(sprintf("  calls %d..%d: child %d, exit status %s%s\n", as.integer(tag), next_i - 1L,
              n_children, status,
              if (!is.na(hung_at)) sprintf(", hang at call %d", hung_at)
              else if (!finished) sprintf(", crash at call %d", next_i - 1L) else ""))
}
elapsed <- as.numeric(difftime(Sys.time(), t_start, units = "secs"))

# ---------------------------------------------------------------------------
# Report.

outcomes$outcome[is.na(outcomes$outcome)] <- "not run"
levels_out <- c("result", "error", "invalid", "crash", "hang", "not run")
tab <- table(factor(outcomes$routine, routine_names), factor(outcomes$outcome, levels_out))
counts <- cbind(calls = rowSums(tab), tab[, levels_out, drop = FALSE],
                `with warnings` = tapply(outcomes$warnings > 0,
                                         factor(outcomes$routine, routine_names), sum))
counts <- rbind(counts, total = colSums(counts))
cat(sprintf("\nfuzz: %d calls in %.0f s, %d child processes\n", total, elapsed, n_children))
print(counts)

# What the calls broke, by kind of mutation (a call with two mutations counts
# under both).
kinds <- c(
  "valid arguments" = "^valid$", "wrong R type" = "<- <", "scalar value" = "(^|; )[a-z_]+ <- [-0-9.eINfaT(]",
  "length" = "length", "matrix shape" = "shape", "storage type" = "storage",
  "table size cell" = "\\(size of", "table start/end day" = "\\((start|end) of",
  "table indicator" = "\\(indicator of", "table infection day" = "\\(day of",
  "table random effect" = "\\(re of", "table covariate" = "\\(cov of",
  "whole table column" = "\\[, [0-9]+\\] <-", "random junk cells" = "junk",
  "vector values" = "(^|; )[a-z_]+\\[[0-9,]+\\] <-",
  "layout integers" = "layout", "member position" = "(^|; )member <-",
  "obs_data mismatch" = "obs_data mismatched", "likelihood matrices" = "loglik <- [0-9]",
  "n_iter/burnin/thin/..." = "control", "4200 households" = "4200 rows")
kind_counts <- vapply(kinds, function(re) sum(grepl(re, outcomes$what)), numeric(1))
cat("\nCalls by kind of mutation:\n")
cat(sprintf("  %-24s %6d\n", names(kind_counts), as.integer(kind_counts)), sep = "")

norm <- function(m) gsub("[0-9]+(\\.[0-9]+)?(e[-+]?[0-9]+)?", "#", m)
cat("\nMost frequent error messages (numbers as #):\n")
errs <- outcomes[outcomes$outcome == "error", ]
if (nrow(errs)) {
  freq <- sort(table(paste0(errs$routine, ": ", substr(norm(errs$message), 1, 150))),
               decreasing = TRUE)
  top <- utils::head(freq, 40)
  cat(sprintf("%6d  %s\n", as.integer(top), names(top)), sep = "")
  odd <- grep("unknown reason|std::|bad_alloc|vector::|basic_string", errs$message)
  odd <- setdiff(odd, grep("household in row", errs$message))
  if (length(odd)) {
    cat("\nErrors that come from C++ internals rather than an argument check:\n")
    for (k in utils::head(odd, 20)) {
      cat(sprintf("  call %d %s [%s]: %s\n", errs$i[k], errs$routine[k], errs$what[k],
                  errs$message[k]))
    }
  }
}

bad <- outcomes[outcomes$outcome %in% c("invalid", "crash", "hang", "not run"), ]
if (nrow(bad)) {
  cat("\nFailures (replay one with: Rscript fuzz/fuzz.R --replay I --seed ", seed, "):\n", sep = "")
  for (k in seq_len(nrow(bad))) {
    cat(sprintf("  call %d %s %s [%s]: %s\n", bad$i[k], bad$routine[k], bad$outcome[k],
                bad$what[k], bad$message[k]))
  }
}
if (length(sanitizer_reports)) {
  cat("\nSanitizer reports:\n")
  cat(paste0("  ", utils::head(sanitizer_reports, 20), "\n"), sep = "")
}
utils::write.csv(outcomes, file.path(out_dir, "outcomes.csv"), row.names = FALSE)

ok <- nrow(bad) == 0 && length(sanitizer_reports) == 0
cat(sprintf("\nfuzz %s: %d crashes, %d hangs, %d malformed results, %d sanitizer reports\n",
            if (ok) "PASSED" else "FAILED", sum(outcomes$outcome == "crash"),
            sum(outcomes$outcome == "hang"), sum(outcomes$outcome == "invalid"),
            length(sanitizer_reports)))
quit(status = if (ok) 0 else 1)
