# Benchmark of the status draws of uncertain members against the day draws
# of today's sweep, on the same households: the weights of every infected
# contact's options, its escape and its days (status), against those of its
# days alone (days), after one preparation of the household, as a sweep
# makes them (both include reading the table and preparing the household).
# The status draw adds one option to the day draw's, so its cost
# should stay within twice the day draw's, and the time per draw grow at
# most linearly with the household's size.
#
# The table: one household of `size` members (index case included) over
# days 0 to 30, each contact infected with probability 0.4 on a day of 1 to
# 30, one binary infectivity and one binary susceptibility covariate;
# community 0.002, household 0.5, size exponent 1, Weibull(2, 4) serial
# interval. Each size is timed `reps` times over `passes` passes; the table
# gives the median ms per pass (one draw's weights per infected contact), us
# per draw and the ratio.
#
# Usage (from the package root, against the installed package):
#   Rscript bench/status-draws.R            # prints a markdown table
#   Rscript bench/status-draws.R --write    # also writes its section of bench/README.md
# Environment: DOMISIM_BENCH_SIZES (default 10,40,160,640), DOMISIM_BENCH_REPS
# (default 5).

suppressPackageStartupMessages(library(domisim))
args <- commandArgs(trailingOnly = TRUE)
env_num <- function(name, default) as.numeric(strsplit(Sys.getenv(name, default), ",")[[1]])
sizes <- env_num("DOMISIM_BENCH_SIZES", "10,40,160,640")
reps <- env_num("DOMISIM_BENCH_REPS", "5")
pmf <- serial_density(2, 4)

household_table <- function(size, seed = 1) {
  set.seed(seed)
  infected <- c(1, stats::runif(size - 1) < 0.4)
  day <- ifelse(infected == 1, c(0, sample.int(30, size - 1, replace = TRUE)), -1)
  block <- rbind(infected, day, 0, stats::rbinom(size, 1, 0.3), stats::rbinom(size, 1, 0.5))
  matrix(c(1, size, 0, 0, 30, as.vector(block)), nrow = 1)
}

time_pass <- function(tab, days_only, passes) {
  members <- which(tab[1, 6 + 5 * (0:(tab[1, 2] - 1))] == 1)[-1] - 1L
  a <- list(table = tab, serial_pmf = pmf, para = c(1, 0.002, 0.5, 1, 0.3, -0.7), n_inf = 1L,
            n_sus = 1L, with_re = 0L, first_member_col = 5L, block_width = 5L,
            household = 1L, members = as.integer(members), days_only = days_only)
  t <- system.time(for (i in seq_len(passes)) {
    .Call(utils::getFromNamespace("_domisim_test_status_weights", "domisim"), a)
  })[["elapsed"]]
  1000 * t / passes
}

rows <- lapply(sizes, function(size) {
  tab <- household_table(size)
  passes <- max(30, round(3e5 / size^1.2))
  ms <- vapply(c(days = TRUE, status = FALSE), function(d) {
    stats::median(replicate(reps, time_pass(tab, d, passes)))
  }, numeric(1))
  infected <- sum(tab[1, 6 + 5 * (0:(size - 1))])
  data.frame(size = size, infected = infected, days_ms = ms[["days"]],
             status_ms = ms[["status"]],
             status_us_per_draw = 1000 * ms[["status"]] / (infected - 1),
             ratio = ms[["status"]] / ms[["days"]])
})
res <- do.call(rbind, rows)
lines <- c(
  "## status-draws",
  "",
  sprintf("`Rscript bench/status-draws.R` on %s, %s (R %s, domisim %s), one thread.",
          format(Sys.Date()), Sys.info()[["nodename"]], getRversion(),
          format(utils::packageVersion("domisim"))),
  "",
  paste("| size | infected | days (ms per pass) | status (ms per pass) | status (us per draw) |",
        "status / days |"),
  "|---|---|---|---|---|---|",
  sprintf("| %d | %d | %.3f | %.3f | %.2f | %.2f |", res$size, res$infected, res$days_ms,
          res$status_ms, res$status_us_per_draw, res$ratio)
)
cat(lines, sep = "\n")
if ("--write" %in% args) {
  readme <- readLines("bench/README.md")
  at <- grep("^## status-draws$", readme)
  if (length(at)) {
    nxt <- grep("^## ", readme)
    nxt <- nxt[nxt > at[1]]
    end <- if (length(nxt)) nxt[1] - 1 else length(readme)
    readme <- c(readme[seq_len(at[1] - 1)], lines, "", readme[-seq_len(end)])
  } else {
    readme <- c(readme, "", lines)
  }
  writeLines(readme, "bench/README.md")
}
