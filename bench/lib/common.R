# Shared by the benchmark scripts in bench/ (sourced, not run by bench/run.sh):
# the synthetic study they all time, thread and machine helpers, and the
# writer of their sections of bench/README.md.

# Layout of the synthetic tables: index case first, then contacts; each member
# block is indicator, infection day, random effect, two infectivity and two
# susceptibility 0/1 covariates.
n_inf <- 2L
n_sus <- 2L
n_cov <- n_inf + n_sus
with_re <- 1L
first_member_col <- 5L
block_width <- 3L + n_cov
max_size <- 8L
follow_up <- 28
pmf <- serial_density(2.5, 4)
# re sd, community hazard, household rate, size exponent, 2 infectivity, 2 susceptibility
para <- c(0.5, 0.01, 0.3, 0.5, 0.2, -0.3, 0.25, -0.15)
p_day_missing <- 0.1
p_cov_missing <- 0.05

# Households of 2 to 8 followed from day 0 to day 28; the index case is
# infected on day 0, each contact with probability 0.3 on a uniform day 1..28;
# random effects N(0, 0.5) for the infected. Returns the complete table
# (`data`) and the observed one (`obs`): with `missing`, a share
# p_day_missing of the infected contacts' days unobserved (-1) and a share
# p_cov_missing of the covariates of members present missing (-99); without
# it, no draw is made for them and `obs` is `data`.
make_tables <- function(n_households, seed, missing = TRUE) {
  set.seed(seed)
  H <- n_households
  tab <- matrix(0, H, first_member_col + max_size * block_width)
  m <- sample(2:max_size, H, replace = TRUE)
  tab[, 1] <- seq_len(H)
  tab[, 2] <- m
  tab[, 4] <- 0
  tab[, 5] <- follow_up
  missing_day <- matrix(FALSE, H, max_size)
  missing_cov <- vector("list", max_size)
  for (j in 0:(max_size - 1L)) {
    col <- first_member_col + j * block_width + 1L  # R counts columns from 1
    present <- j < m
    if (j == 0L) {
      infected <- present
      day <- rep(0, H)
    } else {
      infected <- present & stats::runif(H) < 0.3
      day <- as.numeric(sample.int(follow_up, H, replace = TRUE))
      if (missing) missing_day[, j + 1L] <- infected & stats::runif(H) < p_day_missing
    }
    tab[, col] <- as.numeric(infected)
    tab[, col + 1L] <- ifelse(infected, day, -1)
    tab[, col + 2L] <- ifelse(infected, stats::rnorm(H, 0, 0.5), 0)
    covs <- matrix(stats::rbinom(H * n_cov, 1, 0.5), H)
    tab[, col + 2L + seq_len(n_cov)] <- covs * present
    if (missing) {
      missing_cov[[j + 1L]] <- matrix(stats::runif(H * n_cov) < p_cov_missing, H) & present
    }
  }
  if (!missing) return(list(data = tab, obs = tab))
  obs <- tab
  for (j in 0:(max_size - 1L)) {
    col <- first_member_col + j * block_width + 1L
    obs[missing_day[, j + 1L], col + 1L] <- -1
    cov_cols <- col + 2L + seq_len(n_cov)
    block <- obs[, cov_cols]
    block[missing_cov[[j + 1L]]] <- -99
    obs[, cov_cols] <- block
  }
  list(data = tab, obs = obs)
}

# Runs f() with RCPP_PARALLEL_NUM_THREADS set to n, restoring it afterwards.
with_threads <- function(n, f) {
  old <- Sys.getenv("RCPP_PARALLEL_NUM_THREADS", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("RCPP_PARALLEL_NUM_THREADS")
          else Sys.setenv(RCPP_PARALLEL_NUM_THREADS = old))
  Sys.setenv(RCPP_PARALLEL_NUM_THREADS = n)
  f()
}

# The first `n` load averages of /proc/loadavg, or "unknown".
load_avg <- function(n = 1L) {
  x <- tryCatch(readLines("/proc/loadavg", warn = FALSE), error = function(e) "")
  if (length(x) && nzchar(x[1])) paste(strsplit(x[1], " ")[[1]][seq_len(n)], collapse = " ")
  else "unknown"
}

# "N cores (CPU model), R version, RcppParallel version".
machine_description <- function() {
  cpu <- tryCatch({
    info <- readLines("/proc/cpuinfo", warn = FALSE)
    model <- grep("^model name", info, value = TRUE)
    if (length(model)) trimws(sub("^[^:]*:", "", model[1])) else "unknown"
  }, error = function(e) "unknown")
  sprintf("%s cores (%s), %s, RcppParallel %s", parallel::detectCores(), cpu,
          R.version.string, as.character(utils::packageVersion("RcppParallel")))
}

fmt_n <- function(x) formatC(x, format = "d", big.mark = ",")

# Replaces the section headed `heading` ("## name") of `readme` with the lines
# `section`, or appends it; the other scripts' sections are kept. The file is
# read right before it is written.
write_readme_section <- function(readme, heading, section) {
  old <- if (file.exists(readme)) readLines(readme, warn = FALSE)
         else c("# domisim benchmarks", "",
                "Latest figures of the scripts in this folder (`make bench` runs them all).", "")
  start <- which(old == heading)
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
