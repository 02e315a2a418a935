# Shared fixtures for the tests: household tables built by hand or at random,
# a direct R evaluation of the household likelihood, and small helpers for
# threads and R's random stream.
#
# The household table, in R's 1-based column numbers:
#   1 free (the builders store a household id), 2 household size m, 3 free,
#   4 follow-up start day S, 5 follow-up end day E,
#   then free columns up to `first_member_col` (counted from 0, so the default
#   5 puts member 0's block at column 6), then one block of `block_width`
#   columns per member, the index case first:
#   indicator (1 infected, 0 not), infection day (-1 none / unobserved),
#   random effect b, `n_inf` infectivity covariates, `n_sus` susceptibility
#   covariates, free columns. A missing covariate holds -99.

# One household for make_table(): start day S, end day E, then one numeric
# vector per member, index case first, each c(indicator, day, b, covariates...)
# (missing trailing entries are 0). `size` defaults to the number of members
# given; give it explicitly for households whose size column should disagree
# (NaN, 0, more members than listed, ...). `id` goes to column 1, `free` to
# column 3.
hh <- function(S, E, ..., size = NULL, id = NA_real_, free = 0) {
  members <- list(...)
  if (is.null(size)) size <- length(members)
  list(size = size, S = S, E = E, members = members, id = id, free = free)
}

# Builds a household table (a plain numeric matrix, no attributes but dim)
# from a list of households made by hh() (or lists with the same elements).
#   n_inf, n_sus, first_member_col, block_width: the layout the table follows.
#   n_col: number of columns; by default just enough for full blocks of the
#     largest household (largest of the finite sizes and the member counts).
#     Give a smaller value to build a table narrower than its layout needs.
#   fill: value of every cell no member vector sets (blocks of members not
#     listed, free columns after column 5 and at the end of blocks); NaN
#     shows that such cells are never read.
# Example: two households of two, the contact of the first infected on day 3:
#   make_table(list(hh(0, 10, c(1, 0, 0), c(1, 3, 0)),
#                   hh(0, 10, c(1, 0, 0), c(0, -1, 0))))
make_table <- function(households, n_inf = 0, n_sus = 0, first_member_col = 5,
                       block_width = 3 + n_inf + n_sus, n_col = NULL, fill = 0) {
  n_members <- vapply(households, function(h) {
    s <- if (is.finite(h$size)) trunc(h$size) else 0
    max(s, length(h$members), 1)
  }, numeric(1))
  if (is.null(n_col)) n_col <- first_member_col + max(n_members) * block_width
  full <- first_member_col + max(n_members) * block_width
  tab <- matrix(fill, nrow = length(households), ncol = max(full, n_col))
  for (r in seq_along(households)) {
    h <- households[[r]]
    tab[r, 1:5] <- c(if (is.na(h$id)) r else h$id, h$size, h$free, h$S, h$E)
    for (k in seq_along(h$members)) {
      v <- h$members[[k]]
      if (length(v) > block_width) stop("member vector longer than block_width")
      block <- c(v, rep(0, max(0, 3 + n_inf + n_sus - length(v))))
      cols <- first_member_col + (k - 1) * block_width + seq_along(block)
      tab[r, cols] <- block
    }
  }
  tab[, seq_len(n_col), drop = FALSE]
}

# Evaluates `code` with R's random stream set by `seed`, then puts the stream
# back as it was, so that fixtures never disturb a test's own set.seed().
with_local_seed <- function(seed, code) {
  genv <- globalenv()
  had_seed <- exists(".Random.seed", envir = genv, inherits = FALSE)
  if (had_seed) old <- get(".Random.seed", envir = genv, inherits = FALSE)
  on.exit(if (had_seed) assign(".Random.seed", old, envir = genv)
          else if (exists(".Random.seed", envir = genv, inherits = FALSE))
            rm(".Random.seed", envir = genv))
  set.seed(seed)
  force(code)
}

# A seeded random household table satisfying every invariant of the model
# (whole days, index case infected on or one day after S, infected contacts
# infected on a day in S + 1 .. E, covariates 0/1). Does not disturb R's
# random stream.
#   n: number of households; seed: seed of the table.
#   n_inf, n_sus, first_member_col, block_width: the layout.
#   max_size: sizes are drawn uniformly from 1..max_size.
#   re_sd: standard deviation of the random effects drawn for every member;
#     0 (the default) stores 0, as a table for with_re = 0 must.
#   p_infected: probability that a contact is infected.
#   max_start: start days are drawn from 0..max_start.
#   window: follow-up lengths E - S are drawn from window[1]..window[2]
#     (window[1] >= 1 whenever contacts can be infected).
#   p_day_missing: probability that an infected contact's day is stored as -1
#     (unobserved); p_cov_missing: probability that a covariate is -99.
#   fill: value of the blocks of members beyond a household's size.
random_households <- function(n, seed, n_inf = 1, n_sus = 1, max_size = 6,
                              first_member_col = 5, block_width = 3 + n_inf + n_sus,
                              re_sd = 0, p_infected = 0.3, max_start = 10,
                              window = c(5, 30), p_day_missing = 0, p_cov_missing = 0,
                              fill = 0) {
  n_cov <- n_inf + n_sus
  with_local_seed(seed, {
    tab <- matrix(fill, nrow = n, ncol = first_member_col + max_size * block_width)
    pick <- function(values, k) values[sample.int(length(values), k, replace = TRUE)]
    size <- pick(seq_len(max_size), n)
    S <- pick(0:max_start, n)
    E <- S + pick(window[1]:window[2], n)
    tab[, 1] <- seq_len(n)
    tab[, 2] <- size
    tab[, 3] <- 0
    tab[, 4] <- S
    tab[, 5] <- E
    if (first_member_col > 5) tab[, 6:first_member_col] <- 0
    for (r in seq_len(n)) {
      for (k in 0:(size[r] - 1)) {
        if (k == 0) {
          x <- 1
          day <- S[r] + (stats::runif(1) < 0.2)
        } else if (stats::runif(1) < p_infected) {
          x <- 1
          day <- S[r] + pick(seq_len(E[r] - S[r]), 1)
          if (stats::runif(1) < p_day_missing) day <- -1
        } else {
          x <- 0
          day <- -1
        }
        b <- if (re_sd > 0) stats::rnorm(1, 0, re_sd) else 0
        covs <- stats::rbinom(n_cov, 1, 0.5)
        covs[stats::runif(n_cov) < p_cov_missing] <- -99
        block <- c(x, day, b, covs, rep(0, block_width - 3 - n_cov))
        tab[r, first_member_col + k * block_width + seq_len(block_width)] <- block
      }
    }
    tab
  })
}

# The household log-likelihood worked out directly from the model: for each
# contact i and each day d it is at risk, the daily hazard
#   lambda(d) = para[2] + sum over infected k != i with 1 <= d - t_k <= L of
#               para[3] * exp(eta_k) * pmf[d - t_k] * exp(b_k) / (m - 1)^para[4],
# an escape contributes -lambda(d) * exp(zeta_i) and the infection on day t_i
# contributes log(1 - exp(-lambda(t_i) * exp(zeta_i))). Returns
# list(member = H x M, re = H x M) like the first two elements of loglik().
# Arguments as for loglik(); meant for small tables (plain R loops).
reference_loglik <- function(table, serial_pmf, para, n_inf = 0, n_sus = 0, with_re = 0,
                             first_member_col = 5, block_width = 3 + n_inf + n_sus) {
  H <- nrow(table)
  M <- trunc(max(table[, 2]))
  member <- matrix(0, H, M)
  re <- matrix(0, H, M)
  L <- length(serial_pmf)
  inf_coef <- para[4 + seq_len(n_inf)]
  sus_coef <- para[4 + n_inf + seq_len(n_sus)]
  for (r in seq_len(H)) {
    m <- table[r, 2]
    S <- table[r, 4]
    E <- table[r, 5]
    n <- trunc(m)
    block <- function(k, offset) table[r, first_member_col + (k - 1) * block_width + offset + 1]
    x <- vapply(seq_len(n), block, numeric(1), offset = 0)
    t <- vapply(seq_len(n), block, numeric(1), offset = 1)
    b <- vapply(seq_len(n), block, numeric(1), offset = 2)
    eta <- vapply(seq_len(n), function(k) {
      sum(inf_coef * vapply(seq_len(n_inf), function(j) block(k, 2 + j), numeric(1)))
    }, numeric(1))
    zeta <- vapply(seq_len(n), function(k) {
      sum(sus_coef * vapply(seq_len(n_sus), function(j) block(k, 2 + n_inf + j), numeric(1)))
    }, numeric(1))
    infected <- x %in% 1
    hazard <- function(i, d) {
      total <- para[2]
      for (k in setdiff(which(infected), i)) {
        w <- d - t[k]
        if (w >= 1 && w <= L) {
          total <- total + para[3] * exp(eta[k]) * serial_pmf[w] * exp(b[k]) / (m - 1)^para[4]
        }
      }
      total
    }
    for (i in seq_len(n)[-1]) {
      last <- if (infected[i]) t[i] - 1 else E
      escape_days <- if (last >= S + 1) seq(S + 1, last) else numeric(0)
      ll <- 0
      for (d in escape_days) ll <- ll - hazard(i, d) * exp(zeta[i])
      if (infected[i] && t[i] > S) ll <- ll + log(1 - exp(-hazard(i, t[i]) * exp(zeta[i])))
      member[r, i] <- ll
    }
    if (with_re != 0) {
      for (j in which(infected)) re[r, j] <- stats::dnorm(b[j], 0, para[1], log = TRUE)
    }
  }
  list(member = member, re = re)
}

# Runs `code` with the environment variables of the named character vector
# `vars` set, restoring each previous setting (or its absence) afterwards.
with_envvars <- function(vars, code) {
  old <- Sys.getenv(names(vars), unset = NA, names = TRUE)
  on.exit({
    if (any(is.na(old))) Sys.unsetenv(names(old)[is.na(old)])
    if (any(!is.na(old))) do.call(Sys.setenv, as.list(old[!is.na(old)]))
  })
  do.call(Sys.setenv, as.list(vars))
  force(code)
}

# Runs `code` with RCPP_PARALLEL_NUM_THREADS set to `n` (1 or 2: the test
# machine has two cores), restoring the previous setting afterwards.
with_threads <- function(n, code) {
  with_envvars(c(RCPP_PARALLEL_NUM_THREADS = as.character(n)), code)
}

# The current state of R's random stream (NULL before its first use).
rng_state <- function() {
  get0(".Random.seed", envir = globalenv(), inherits = FALSE)
}

# The routines registered with R, as a named integer vector of argument counts
# in registration order.
registered_routines <- function() {
  calls <- getDLLRegisteredRoutines("domisim")$.Call
  vapply(calls, function(r) as.integer(r$numParameters), integer(1))
}

# Skips a test that needs a routine not yet registered by the library.
skip_if_not_registered <- function(name) {
  skip_if_not(name %in% names(registered_routines()), paste(name, "is not registered yet"))
}

# Runs the R code `lines` in a child Rscript that sees this session's
# libraries (plus environment settings `env`, "NAME=value"); returns the exit
# status, with what the child wrote to stderr as attribute "stderr".
run_child_script <- function(lines, env = character(0), timeout = 120) {
  dir <- tempfile("child")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  script <- file.path(dir, "child.R")
  writeLines(lines, script)
  err <- file.path(dir, "stderr.txt")
  lib <- paste(.libPaths(), collapse = .Platform$path.sep)
  status <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
                    env = c(paste0("R_LIBS=", shQuote(lib)), env), stdout = FALSE,
                    stderr = err, timeout = timeout)
  structure(status, stderr = if (file.exists(err)) readLines(err) else character(0))
}
