# Builders and independent references for the sampler tests (mcmc_sample()).
#
# Column numbers in comments are R's (from 1); `first_member_col` counts from
# 0, as the compiled code does, so member k's block (k from 0) starts at R
# column first_member_col + k * block_width + 1.

# Runs mcmc_sample() with named arguments and defaults for the rest, and names
# the six results: chain, trace, re, acc, aug, final. `sigma` is passed on as
# given (so that the caller's vector is the one re-scaled in place).
run_mcmc <- function(table, init_para, n_iter = 1L, burnin = 0L, thin = 1L,
                     move = rep(1, length(init_para)), sigma = rep(0.05, length(init_para)),
                     n_inf = 1L, n_sus = 1L, with_re = 0L, first_member_col = 5L,
                     block_width = 3L + n_inf + n_sus,
                     cov_group = seq_len(n_inf + n_sus) - 1L,
                     cov_levels = rep(2L, n_inf + n_sus), est_serial = 0L,
                     serial_pmf = serial_density(2, 4)) {
  res <- mcmc_sample(table, serial_pmf, n_iter, burnin, thin, init_para, move, sigma,
                     n_inf, n_sus, with_re, first_member_col, block_width, cov_group,
                     cov_levels, est_serial)
  stats::setNames(res, c("chain", "trace", "re", "acc", "aug", "final"))
}

# Sum of a vector or matrix in storage order, in plain double arithmetic
# starting from 0 (R's sum() accumulates in long double).
dsum <- function(x) Reduce(`+`, as.vector(x), 0)

# R column (from 1) of offset `offset` in member k's block (k from 0).
member_col <- function(k, offset, first_member_col = 5, block_width) {
  first_member_col + k * block_width + offset + 1
}

# The completion of missing data, written out from the model: first every
# missing covariate group of every member (households in row order, members
# and covariates in increasing order; one uniform on (0, levels) per group, its
# floor picks the level, level l >= 1 sets the group's l-th dummy), then every
# unobserved day of an infected contact (uniform on the days at risk S + 1 to E).
# Draws from R's stream in that order and returns the completed table.
reference_completion <- function(table, n_inf, n_sus, first_member_col = 5,
                                 block_width = 3 + n_inf + n_sus, cov_group, cov_levels) {
  M <- trunc(max(table[, 2]))
  n_cov <- n_inf + n_sus
  col <- function(k, offset) member_col(k, offset, first_member_col, block_width)
  for (h in seq_len(nrow(table))) {
    for (k in seq_len(M) - 1) {
      if (!(k < table[h, 2])) next
      cols <- col(k, 2 + seq_len(n_cov))
      for (i in seq_len(n_cov)) {
        if (table[h, cols[i]] != -99) next
        same <- which(cov_group == cov_group[i])
        level <- floor(suppressWarnings(stats::runif(1, 0, cov_levels[i])))
        table[h, cols[same]] <- 0
        if (is.finite(level) && level >= 1 && level <= length(same)) {
          table[h, cols[same[level]]] <- 1
        }
      }
    }
  }
  if (M > 1) {
    for (h in seq_len(nrow(table))) {
      for (k in seq_len(M - 1)) {
        if (!(k < table[h, 2])) next
        if (table[h, col(k, 0)] != 1 || table[h, col(k, 1)] != -1) next
        S <- trunc(table[h, 4])
        E <- trunc(table[h, 5])
        table[h, col(k, 1)] <- S + 1 + floor(stats::runif(1, 0, E - S))
      }
    }
  }
  table
}

# Factor of the proposal re-scaling for an acceptance rate `a` (bounds strict;
# 1 for 0.2..0.3, the band edges and NaN).
band_factor <- function(a) {
  if (is.na(a)) return(1)
  if (a < 0.1) return(0.5)
  if (a > 0.1 && a < 0.15) return(0.8)
  if (a > 0.15 && a < 0.2) return(0.95)
  if (a > 0.3 && a < 0.4) return(1.05)
  if (a > 0.4 && a < 0.9) return(1.2)
  if (a > 0.9) return(2)
  1
}

# Running acceptance rate after `n` iterations, from a chain column: a
# proposal was accepted in iteration i when row i + 1 differs from row i
# (with a continuous proposal an accepted value equals the old one with
# probability 0). Uses the sampler's recursion so that the double is the same.
running_acc <- function(x, n) {
  a <- 0
  for (i in seq_len(n)) {
    a <- if (x[i + 1] != x[i]) ((i - 1) * a + 1) / i else ((i - 1) * a) / i
  }
  a
}

# History standard deviation of rows 1 .. n of a chain column (mean first,
# then the squared deviations summed in order, divided by n - 1).
history_sd <- function(x, n) {
  x <- x[seq_len(n)]
  sqrt(dsum((x - mean(x))^2) / (n - 1))
}

# The proposal standard deviations after a run of `n_iter` rows: for each
# switched-on parameter, the re-scaling at the last iteration i = n_iter - 1
# (when i > 500): sd of chain rows 1 .. i - 1 times the band factor of the
# acceptance rate after i - 1 iterations. Others keep `sigma`.
expected_sigma <- function(chain, move, sigma) {
  i <- nrow(chain) - 1
  if (i <= 500) return(sigma)
  vapply(seq_along(sigma), function(b) {
    if (move[b] == 0) return(sigma[b])
    history_sd(chain[, b], i - 1) * band_factor(running_acc(chain[, b], i - 1))
  }, numeric(1))
}

# Infected contacts of a table (indicator 1, infection day not -1): with
# nothing to impute and random effects not proposed, each is one acceptance
# draw per augmentation sweep.
infected_contacts <- function(table, first_member_col = 5, block_width) {
  M <- trunc(max(table[, 2]))
  n <- 0
  for (k in seq_len(M - 1)) {
    present <- k < table[, 2]
    x <- table[, member_col(k, 0, first_member_col, block_width)]
    t <- table[, member_col(k, 1, first_member_col, block_width)]
    n <- n + sum(present & x == 1 & t != -1)
  }
  n
}

# The sampler written out from the model for a table with nothing to impute
# (no -99, no -1 day of an infected contact) and random effects not proposed
# (with_re != 1). Every augmentation proposal then equals the current state:
# it changes nothing and costs one uniform per infected contact. So the chain
# is the random-walk Metropolis chain of the parameters alone: per iteration
# and switched-on parameter one normal step and one uniform, the prior tested
# first, the likelihood from loglik() summed in storage order, the ratio
# e ^ (new - old). From iteration 501 the proposal sds are re-scaled as in
# expected_sigma(). Draws from R's stream in the sampler's order.
# Returns list(chain, trace, acc, sigma, prior_rejections).
reference_chain <- function(table, serial_pmf, n_iter, init_para, move, sigma, n_inf, n_sus,
                            with_re, first_member_col = 5, block_width = 3 + n_inf + n_sus,
                            est_serial = 0) {
  stopifnot(with_re != 1, !any(table == -99))
  P <- length(init_para)
  n_aug <- infected_contacts(table, first_member_col, block_width)
  scores <- function(para) {
    pmf <- if (est_serial != 0) serial_density(para[P - 1], para[P]) else serial_pmf
    ll <- loglik(table, pmf, para, n_inf, n_sus, with_re, first_member_col, block_width)
    c(dsum(ll[[1]]), dsum(ll[[2]]))
  }
  chain <- matrix(0, n_iter, P)
  chain[1, ] <- init_para
  trace <- matrix(0, n_iter, 3)
  acc <- numeric(P)
  s <- scores(init_para)
  trace[1, ] <- c(s[1] + s[2], s[1], s[2])
  current <- c(trace[1, 1] + prior_loglik(init_para, est_serial), s)
  row <- init_para
  prior_rejections <- 0
  for (i in seq_len(n_iter - 1)) {
    if (i > 500) {
      for (b in rev(seq_len(P))) {
        if (move[b] == 0) next
        sigma[b] <- history_sd(chain[, b], i - 1) * band_factor(acc[b])
      }
    }
    for (j in seq_len(P)) {
      if (move[j] == 0) next
      prop <- row
      prop[j] <- sigma[j] * stats::rnorm(1) + 0 + prop[j]
      prior <- prior_loglik(prop, est_serial)
      ratio <- 0
      if (isTRUE(prior > -9999999)) {
        s <- scores(prop)
        proposed <- c((s[1] + s[2]) + prior, s)
        ratio <- 2.718281828459045^(proposed[1] - current[1])
      } else {
        prior_rejections <- prior_rejections + 1
      }
      u <- stats::runif(1)
      if (isTRUE(ratio > u)) {
        row <- prop
        current <- proposed
        acc[j] <- ((i - 1) * acc[j] + 1) / i
      } else {
        acc[j] <- ((i - 1) * acc[j]) / i
      }
    }
    chain[i + 1, ] <- row
    prior_row <- prior_loglik(row, est_serial)
    trace[i + 1, ] <- c(current[1] - prior_row, current[2], current[3])
    if (n_aug > 0) stats::runif(n_aug)
    current[1] <- (current[2] + current[3]) + prior_row
  }
  list(chain = chain, trace = trace, acc = acc, sigma = sigma,
       prior_rejections = prior_rejections)
}

# Puts R's random stream into a state saved by rng_state().
set_rng <- function(state) assign(".Random.seed", state, envir = globalenv())
