# Interrupted and failed fits whose chains run as futures: no chain runs on,
# no file is left behind, and the next parallel fit runs. Each case runs in a
# child R session with two multisession workers; the long fits would run for
# minutes if their chains ran on.

# The child's start: two workers, the example data, a short fit and a long
# one (interrupted by the test), and what the test reads from the child: the
# workers' process ids and the processor time that processes use.
child_start <- c(
  "suppressMessages({library(domisim); library(future)})",
  "Sys.setenv(RCPP_PARALLEL_NUM_THREADS = '1')",
  "plan(multisession, workers = 2)",
  "hd <- household_data(households, household, member = member, infected = infected,",
  "  day = day, start = start, end = end)",
  "short <- function(sampler = 'blocked') fit_households(hd, chains = 2, n_iter = 20,",
  "  burnin = 10, quiet = TRUE, sampler = sampler, serial = c(shape = 2, scale = 4), seed = 1)",
  "long <- function(sampler = 'blocked', data = hd, quiet = TRUE, ...) tryCatch({",
  "  fit_households(data, chains = 2, n_iter = if (sampler == 'classic') 3e5 else 1e6,",
  "    thin = 100, quiet = quiet, sampler = sampler, serial = c(shape = 2, scale = 4),",
  "    seed = 2, ...); 'finished' }, interrupt = function(e) 'interrupted')",
  "timed <- function(expr) { t0 <- proc.time()[[3]]; force(expr); proc.time()[[3]] - t0 }",
  "worker_pids <- function() unique(unlist(future.apply::future_lapply(1:2, function(i) {",
  "  Sys.sleep(0.5); Sys.getpid() })))",
  # Processor seconds of processes (all of this session's process group when
  # `pids` is NULL, this session left out).
  "cpu_seconds <- function(pids = NULL) {",
  "  fields <- function(pid) {",
  "    st <- tryCatch(readLines(file.path('/proc', pid, 'stat'), warn = FALSE),",
  "                   error = function(e) '', warning = function(w) '')",
  "    strsplit(sub('^.*\\\\) ', '', st[1]), ' ')[[1]]",
  "  }",
  "  if (is.null(pids)) {",
  "    group <- fields('self')[3]",
  "    pids <- Filter(function(p) identical(fields(p)[3], group),",
  "                   list.files('/proc', pattern = '^[0-9]+$'))",
  "  }",
  "  pids <- setdiff(as.character(pids), as.character(Sys.getpid()))",
  "  ticks <- vapply(pids, function(p) { f <- fields(p)",
  "    if (length(f) < 13) 0 else as.numeric(f[12]) + as.numeric(f[13]) }, numeric(1))",
  "  sum(ticks) / as.numeric(system('getconf CLK_TCK', intern = TRUE))",
  "}",
  "busy <- function(pids = NULL, seconds = 3) {",
  "  a <- cpu_seconds(pids); Sys.sleep(seconds); cpu_seconds(pids) - a",
  "}",
  "files_left <- function() length(list.files(tempdir(), pattern = '^domisim'))",
  "invisible(short())"
)

skip_unless_children <- function() {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not(file.exists("/proc/self/stat"), "needs /proc")
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
}

# Runs the child's script; its workers are stopped by their process ids if
# they outlive it (a child stopped at its time limit leaves them running).
run_child_fits <- function(lines, timeout) {
  pid_file <- tempfile()
  on.exit({
    pids <- if (file.exists(pid_file)) as.integer(readLines(pid_file)) else integer(0)
    for (p in pids) tools::pskill(p)
    unlink(pid_file)
  }, add = TRUE)
  run_child_script(c(child_start, sprintf("cat(worker_pids(), file = %s, sep = '\\n')",
                                          deparse(pid_file)), lines), timeout = timeout)
}

test_that("a Ctrl-C in a terminal stops a parallel fit's chains, says so once and leaves the plan usable", {
  skip_unless_children()
  skip_if_not_installed("progressr")
  python <- Sys.which("python3")
  skip_if(!nzchar(python), "needs python3")
  dir <- tempfile("pty")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  # The driver runs the child on a pseudo-terminal, as a terminal session
  # does, and types Ctrl-C there when the child asks: the terminal then
  # signals the child's whole process group, its workers included. At the
  # time limit it stops the whole group.
  writeLines(c(
    "import os, pty, re, select, signal, sys, time",
    "script, timeout, rscript = sys.argv[1], float(sys.argv[2]), sys.argv[3]",
    "pid, fd = pty.fork()",
    "if pid == 0:",
    "    os.execv(rscript, [rscript, '--vanilla', script])",
    "t0, buf, due, seen = time.time(), b'', [], 0",
    "while True:",
    "    if time.time() - t0 > timeout:",
    "        buf += b'\\nTIMEOUT\\n'",
    "        os.killpg(pid, signal.SIGKILL)",
    "        break",
    "    for d in [d for d in due if d <= time.time()]:",
    "        os.write(fd, b'\\x03')",
    "        due.remove(d)",
    "    if select.select([fd], [], [], 0.05)[0]:",
    "        try:",
    "            data = os.read(fd, 65536)",
    "        except OSError:",
    "            break",
    "        if not data:",
    "            break",
    "        buf += data",
    "        asks = re.findall(rb'INTERRUPT IN ([0-9.]+)', buf)",
    "        due += [time.time() + float(a) for a in asks[seen:]]",
    "        seen = len(asks)",
    "os.waitpid(pid, 0)",
    "sys.stdout.write(buf.decode('utf-8', 'replace'))"
  ), file.path(dir, "drive.py"))
  # Interrupted: a fit whose chains run (with a progress bar, as in an
  # interactive session), then a fit on larger data while it starts its
  # futures (sending them the data). After each, a short parallel fit.
  writeLines(c(
    child_start,
    "options(progressr.enable = TRUE)",
    "progressr::handlers('txtprogressbar')",
    "set.seed(3)",
    "big <- simulate(design_households(20000, c('3' = 0.5, '4' = 0.5), follow_up = 30),",
    "  seed = 3, params = c(community = 0.002, household = 0.3))",
    "cat('INTERRUPT IN 4\\n')",
    "cat('\\nOUTCOME running', long(quiet = FALSE), '\\n')",
    "cat('SECOND running', timed(short()), '\\n')",
    "cat('INTERRUPT IN 0.3\\n')",
    "cat('OUTCOME starting', long(data = big), '\\n')",
    "cat('SECOND starting', timed(short()), '\\n')",
    "cat('FILES', files_left(), '\\n')",
    "Sys.sleep(1)",
    "cat('BUSY', busy(), '\\n')"
  ), file.path(dir, "child.R"))
  lib <- paste(.libPaths(), collapse = .Platform$path.sep)
  out <- system2(python, c(shQuote(file.path(dir, "drive.py")), shQuote(file.path(dir, "child.R")),
                           "240", shQuote(file.path(R.home("bin"), "Rscript"))),
                 stdout = TRUE, stderr = TRUE, env = paste0("R_LIBS=", shQuote(lib)))
  text <- paste(out, collapse = "\n")
  value <- function(key) {
    hit <- regmatches(text, regexec(paste0(key, " ([^ \r\n]+)"), text))[[1]]
    if (length(hit) == 2) hit[2] else NA_character_
  }
  expect_false(grepl("TIMEOUT", text, fixed = TRUE))
  expect_identical(value("OUTCOME running"), "interrupted")
  expect_identical(value("OUTCOME starting"), "interrupted")
  # The next fits ran (at once: they would otherwise wait for the chains).
  expect_lt(as.numeric(value("SECOND running")), 120)
  expect_lt(as.numeric(value("SECOND starting")), 120)
  # One message for the interrupted run of chains, none from the progress
  # bar's package; at most one for the second (it may have been interrupted
  # before its chains started).
  rounds <- strsplit(text, "INTERRUPT IN", fixed = TRUE)[[1]][-1]
  said <- lengths(regmatches(rounds, gregexpr("The fit was interrupted", rounds)))
  expect_identical(said[1], 1L)
  expect_lte(said[2], 1L)
  expect_false(grepl("interrupt detected", text, fixed = TRUE))
  expect_identical(value("FILES"), "0")
  # No process of the child (old workers included) keeps running a chain.
  expect_lt(as.numeric(value("BUSY")), 1)
})

test_that("an interrupt of the session alone stops the chains of both samplers on the workers", {
  skip_unless_children()
  out_file <- tempfile(fileext = ".rds")
  on.exit(unlink(out_file), add = TRUE)
  # The classic sampler's loop reads no stop file: its chains get an
  # interrupt sent to their worker.
  status <- run_child_fits(c(
    "res <- list()",
    "for (sampler in c('classic', 'blocked')) {",
    "  old <- worker_pids()",
    "  system(sprintf('(sleep 4; kill -INT %d)', Sys.getpid()), wait = FALSE)",
    "  outcome <- long(sampler)",
    "  files <- files_left()",
    "  wait <- timed(short(sampler))",
    "  res[[sampler]] <- list(outcome = outcome, files = files, wait = wait,",
    "                         busy = busy(old))",
    "}",
    sprintf("saveRDS(res, %s)", deparse(out_file))
  ), timeout = 240)
  expect_equal(as.vector(status), 0L)
  res <- readRDS(out_file)
  for (sampler in c("classic", "blocked")) {
    r <- res[[sampler]]
    expect_identical(r$outcome, "interrupted", label = sampler)
    expect_identical(r$files, 0L, label = sampler)
    expect_lt(r$wait, 60, label = sampler)
    # The workers that ran the interrupted chains are idle or gone.
    expect_lt(r$busy, 1, label = sampler)
  }
})

test_that("a chain that fails on its worker stops the fit's other chains", {
  skip_unless_children()
  out_file <- tempfile(fileext = ".rds")
  on.exit(unlink(out_file), add = TRUE)
  # Chain 2 starts where the data have probability zero and fails at once;
  # chain 1 would run for minutes, and its value is collected first.
  status <- run_child_fits(c(
    "hd <- household_data(households, household, member = member, infected = infected,",
    "  day = day, start = start, end = end, susceptibility = ~ vaccinated)",
    "err <- NULL",
    "took <- timed(tryCatch(long(init = list(c(household = 0.3), c(sus_vaccinatedyes = -800))),",
    "  error = function(e) err <<- conditionMessage(e)))",
    "res <- list(err = err, took = took, files = files_left(), wait = timed(short()))",
    sprintf("saveRDS(res, %s)", deparse(out_file))
  ), timeout = 150)
  expect_equal(as.vector(status), 0L)
  res <- readRDS(out_file)
  expect_match(res$err, "^chain 2 failed: .*zero probability.* The fit's other chains were stopped[.]$")
  expect_lt(res$took, 60)
  expect_identical(res$files, 0L)
  expect_lt(res$wait, 60)
})

test_that("an interrupted fit inside the caller's with_progress() says so once", {
  skip_unless_children()
  skip_if_not_installed("progressr")
  out_file <- tempfile(fileext = ".rds")
  on.exit(unlink(out_file), add = TRUE)
  # The message comes while the fit unwinds through a with_progress() that
  # holds the messages sent under it.
  status <- run_child_fits(c(
    "options(progressr.enable = TRUE)",
    "progressr::handlers(progressr::handler_txtprogressbar(file = stdout()))",
    "said <- list()",
    "for (p in c('sequential', 'multisession')) {",
    "  if (p == 'sequential') plan(sequential) else plan(multisession, workers = 2)",
    "  message('PLAN ', p)",
    "  system(sprintf('(sleep 4; kill -INT %d)', Sys.getpid()), wait = FALSE)",
    "  said[[p]] <- tryCatch({",
    "    progressr::with_progress(fit_households(hd, chains = 2, n_iter = 1e6, thin = 100,",
    "      serial = c(shape = 2, scale = 4), seed = 2))",
    "    'finished' }, interrupt = function(e) 'interrupted')",
    "}",
    sprintf("saveRDS(said, %s)", deparse(out_file))
  ), timeout = 150)
  expect_equal(as.vector(status), 0L)
  expect_identical(readRDS(out_file), list(sequential = "interrupted",
                                           multisession = "interrupted"))
  # What each fit said on the console.
  text <- paste(attr(status, "stderr"), collapse = "\n")
  parts <- strsplit(text, "PLAN ", fixed = TRUE)[[1]][-1]
  names(parts) <- sub("\\s.*", "", parts)
  for (p in c("sequential", "multisession")) {
    said <- lengths(regmatches(parts[[p]], gregexpr("The fit was interrupted", parts[[p]])))
    expect_identical(said, 1L, label = p)
  }
  expect_match(parts[["multisession"]],
               "its chains were stopped and the future workers restarted", fixed = TRUE)
})
