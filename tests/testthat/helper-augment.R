# Fixtures for the tests of the augmentation update, the completion of missing
# data and the simulation. They build on helper-fixtures.R (make_table(), hh(),
# random_households(), with_threads(), rng_state()).

# A layout as one list: the five layout integers and the covariate coding.
# By default every covariate is a 0/1 variable of its own (a group of one
# dummy with 2 levels).
au_layout <- function(n_inf = 0, n_sus = 0, with_re = 0, first_member_col = 5,
                      block_width = 3 + n_inf + n_sus, cov_group = seq_len(n_inf + n_sus),
                      cov_levels = rep(2L, n_inf + n_sus)) {
  list(n_inf = n_inf, n_sus = n_sus, with_re = with_re, first_member_col = first_member_col,
       block_width = block_width, cov_group = as.integer(cov_group),
       cov_levels = as.integer(cov_levels))
}

# loglik() of a table under a layout list.
au_loglik <- function(data, pmf, para, lay) {
  loglik(data, pmf, para, lay$n_inf, lay$n_sus, lay$with_re, lay$first_member_col,
         lay$block_width)
}

# all_update() under a layout list; the two likelihood matrices default to
# those of loglik() on `data`, as the sampler passes them.
au_update <- function(data, obs = data, member, pmf, para, lay,
                      ll = au_loglik(data, pmf, para, lay)) {
  all_update(data, obs, pmf, para, member, ll[[1]], ll[[2]], lay$n_inf, lay$n_sus,
             lay$with_re, lay$first_member_col, lay$block_width, lay$cov_group,
             lay$cov_levels)
}

# Column (R's 1-based numbering) of offset `offset` of member k's block
# (k = 0 is the index case).
au_col <- function(lay, k, offset) lay$first_member_col + k * lay$block_width + offset + 1

# Columns of the covariates of member k (or of several members).
au_cov_cols <- function(lay, k) {
  as.vector(outer(3 + seq_len(lay$n_inf + lay$n_sus) - 1, k,
                  function(offset, k) au_col(lay, k, offset)))
}

# The observed version of a complete table: each infected contact's day is
# replaced by -1 with probability p_day, each covariate of a member present by
# -99 with probability p_cov. Does not disturb R's random stream.
au_mask <- function(full, lay, p_day, p_cov, seed) {
  with_local_seed(seed, {
    obs <- full
    for (r in seq_len(nrow(full))) {
      m <- full[r, 2]
      for (k in seq_len(m) - 1) {
        if (k >= 1 && full[r, au_col(lay, k, 0)] == 1 && stats::runif(1) < p_day) {
          obs[r, au_col(lay, k, 1)] <- -1
        }
        cols <- au_cov_cols(lay, k)
        if (length(cols)) obs[r, cols[stats::runif(length(cols)) < p_cov]] <- -99
      }
    }
    obs
  })
}

# The state of R's random stream after set.seed(seed) and `code`.
stream_after <- function(seed, code) {
  set.seed(seed)
  force(code)
  rng_state()
}

# The group draw as the package documents it, for member covariates `obs_cov`
# (observed values, -99 missing) and current values `cur_cov`: for each group
# with a missing position, in the order of its first missing position, one
# draw x = runif(0, levels of that position); level floor(x) (0 for a draw
# below 1 or not finite) sets the group's level-th indicator and clears the
# others. `draw` makes the draw (runif by default). Returns the new values.
ref_group_draw <- function(obs_cov, cur_cov, cov_group, cov_levels,
                           draw = function(L) suppressWarnings(stats::runif(1, 0, L))) {
  out <- cur_cov
  done <- integer(0)
  for (i in seq_along(obs_cov)) {
    if (obs_cov[i] != -99 || cov_group[i] %in% done) next
    g <- cov_group[i]
    done <- c(done, g)
    members <- which(cov_group == g)
    out[members] <- 0
    x <- draw(cov_levels[i])
    level <- if (is.finite(x) && x >= 1) floor(x) else 0
    if (level >= 1 && level <= length(members)) out[members[level]] <- 1
  }
  out
}
