# Statistical validation of the blocked sampler. Writes the section "The
# blocked sampler" of validation/README.md (between two marker lines; an
# earlier version of the section is replaced, a README without one gets it
# appended), the figures validation/fig-blocked-*.png and the ranks of the
# calibration study validation/sbc-ranks.csv, and exits with status 1 when a
# check fails.
#
#   1. Exact posteriors of tiny problems against the blocked sampler's means,
#      sds and quantiles, within Monte Carlo error:
#      (a) community hazard and household rate moved, every day observed: the
#          posterior on a grid;
#      (b) the same with three unobserved infection days (two in one
#          household): the exact posterior sums the grid likelihood over every
#          completion of the days, and gives the days' posterior probabilities;
#      (c) random effects on, random-effect sd and household rate moved: the
#          random effects integrated out numerically.
#   2. Simulation-based calibration (Talts et al. 2018) without random
#      effects: parameters drawn from the prior, a small study simulated,
#      fitted, and the rank of the truth among the draws recorded.
#   3. The same with random effects, the random-effect sd moved too.
#
# Run from the package root with the package installed:
#   Rscript validation/blocked.R        (about 15 minutes on one core)
# validation/run.R rewrites validation/README.md as a whole; run it first:
#   Rscript validation/run.R && Rscript validation/blocked.R
# DOMISIM_VALIDATE_QUICK=1 shrinks every part for a smoke test and
# DOMISIM_VALIDATE_PARTS=1,3 runs only the parts named; either way the output
# goes to <tmp>/domisim-validate-partial, not over the committed files.
# DOMISIM_VALIDATE_SBC_SEEDS=80000,70000 repeats the calibration with other
# seeds (replication k of the two arms after set.seed(80000 + k) and
# set.seed(70000 + k)), output as for a partial run.
# DOMISIM_VALIDATE_OUT sets the output directory.
suppressPackageStartupMessages({
  library(domisim)
  library(posterior)
})

# ---------------------------------------------------------------------------
# The sampler. The one place this script reaches it: once fit_households()
# runs it by default, only this function changes.
#   prior: list(normal, a, b), one entry per parameter: uniform on [a, b], or
#     normal(a, b) where `normal` is 1.
#   n_iter: sweeps after warm-up; every `thin`-th is kept.
blocked_chain <- function(table, para, moved, prior, pmf, n_inf = 0L, n_sus = 0L, with_re = 0L,
                          warmup = 300L, n_iter = 1000L, thin = 1L) {
  n_cov <- n_inf + n_sus
  args <- list(
    table = table, serial_pmf = as.double(pmf), para = as.double(para),
    sigma = rep(0.1, length(para)), moved = as.integer(moved),
    prior_normal = as.integer(prior$normal), prior_a = as.double(prior$a),
    prior_b = as.double(prior$b), n_inf = as.integer(n_inf), n_sus = as.integer(n_sus),
    with_re = as.integer(with_re), first_member_col = 5L, block_width = as.integer(3 + n_cov),
    covariate_map = domisim:::covariate_map(seq_len(n_cov) - 1L, rep(2L, n_cov)),
    est_serial = 0L, serial_days = 14L, warmup = as.integer(warmup), n_iter = as.integer(n_iter),
    thin = as.integer(thin), save_re = 0L, poll_ms = 100L)
  # The moves per sweep of fit_households().
  args <- c(args, domisim:::blocked_move_args(with_re == 1L))
  .Call(domisim:::`_domisim_blocked_fit`, args, NULL)
}

quick <- nzchar(Sys.getenv("DOMISIM_VALIDATE_QUICK"))
parts <- as.integer(strsplit(Sys.getenv("DOMISIM_VALIDATE_PARTS", "1,2,3"), ",")[[1]])
run_part <- function(k) k %in% parts
sbc_seeds <- Sys.getenv("DOMISIM_VALIDATE_SBC_SEEDS")
partial <- quick || !all(1:3 %in% parts) || nzchar(sbc_seeds)
tag <- "blocked"
source("validation/common.R")

# Every chain runs on one thread; the results do not depend on the count.
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = "1")

# Sets every random effect of the table to 0 (the sampler's starting values).
clear_re <- function(tab, n_cov, fmc = 5) {
  bw <- 3 + n_cov
  M <- (ncol(tab) - fmc) %/% bw
  tab[, fmc + (seq_len(M) - 1) * bw + 3] <- 0
  tab
}

# Number of infected contacts per household.
infected_contacts <- function(tab, n_cov = 0, fmc = 5) {
  bw <- 3 + n_cov
  vapply(seq_len(nrow(tab)), function(r) {
    if (tab[r, 2] < 2) return(0)
    sum(tab[r, fmc + bw * seq_len(tab[r, 2] - 1) + 1] == 1)
  }, numeric(1))
}

# Trapezoid rule helpers for a density known on a grid.
trapz <- function(x, y) sum(diff(x) * (head(y, -1) + tail(y, -1)) / 2)
cum_trapz <- function(x, y) c(0, cumsum(diff(x) * (head(y, -1) + tail(y, -1)) / 2))
trapz_weights <- function(x) {
  d <- diff(x)
  c(d, 0) / 2 + c(0, d) / 2
}
exact_summary <- function(g, f) {
  cdf <- cum_trapz(g, f)
  cdf <- cdf / cdf[length(cdf)]
  f <- f / trapz(g, f)
  m <- trapz(g, g * f)
  c(mean = m, sd = sqrt(trapz(g, (g - m)^2 * f)),
    q2.5 = stats::approx(cdf, g, 0.025, ties = "ordered")$y,
    q50 = stats::approx(cdf, g, 0.5, ties = "ordered")$y,
    q97.5 = stats::approx(cdf, g, 0.975, ties = "ordered")$y)
}

# A grid for two parameters: the chains' range (0.01% to 99.99% quantiles of
# the pooled draws, a column each) widened by half its width on each side and
# cut at the prior's lower bounds `floor`.
chain_grid <- function(pooled, floor, n) {
  lim <- apply(pooled, 2, stats::quantile, c(0.0001, 0.9999))
  width <- lim[2, ] - lim[1, ]
  lower <- pmax(floor, lim[1, ] - 0.5 * width)
  list(lower = lower,
       x = seq(lower[1], lim[2, 1] + 0.5 * width[1], length.out = n),
       y = seq(lower[2], lim[2, 2] + 0.5 * width[2], length.out = n))
}

# B chains of the blocked sampler from dispersed starting values (`init(k)`),
# chain k after set.seed(seed + k). Returns the draws of the moved parameters
# as an iterations x chains x parameters array, the chains' results and
# their run times.
run_chains <- function(B, seed, init, ...) {
  res <- vector("list", B)
  secs <- numeric(B)
  for (k in seq_len(B)) {
    set.seed(seed + k)
    t <- Sys.time()
    res[[k]] <- blocked_chain(para = init(k), ...)
    secs[k] <- elapsed(t)
  }
  moved <- list(...)$moved
  arr <- simplify2array(lapply(res, function(r) r$draws[, moved == 1, drop = FALSE]))
  list(draws = aperm(arr, c(1, 3, 2)), fits = res, secs = secs)
}

# Comparison of chains against exact summaries: one row per statistic, with
# the MCSE from the posterior package over all chains.
compare_exact <- function(arr, exact, names) {
  rows <- list()
  for (j in seq_along(names)) {
    x <- arr[, , j]
    est <- c(mean(x), stats::sd(as.vector(x)), stats::quantile(x, c(0.025, 0.5, 0.975)))
    mcse <- c(mcse_mean(x), mcse_sd(x), mcse_quantile(x, c(0.025, 0.5, 0.975)))
    ex <- exact[names[j], ]
    rows[[j]] <- data.frame(
      parameter = names[j], statistic = c("mean", "sd", "2.5%", "50%", "97.5%"),
      exact = as.numeric(ex), mcmc = as.numeric(est), mcse = as.numeric(mcse),
      z = as.numeric((est - ex) / mcse), stringsAsFactors = FALSE)
  }
  do.call(rbind, rows)
}
format_compare <- function(cmp) {
  data.frame(parameter = cmp$parameter, statistic = cmp$statistic, exact = fmt(cmp$exact, 5),
             mcmc = fmt(cmp$mcmc, 5), mcse = fmt(cmp$mcse, 2), z = sprintf("%.2f", cmp$z),
             stringsAsFactors = FALSE)
}
chain_note <- function(ch) {
  ess <- apply(ch$draws, 3, ess_bulk)
  rh <- apply(ch$draws, 3, rhat)
  acc <- vapply(ch$fits, function(r) r$acceptance[["block"]], numeric(1))
  sprintf("bulk ESS %s, R-hat %s, block acceptance %.2f to %.2f",
          paste(sprintf("%.0f", ess), collapse = " and "),
          paste(sprintf("%.3f", rh), collapse = " and "), min(acc), max(acc))
}

# Marginal density panels: chain histogram against the exact curve.
marginal_panel <- function(x, g, f, name, truth = NULL) {
  f <- f / trapz(g, f)
  h <- graphics::hist(x, breaks = 60, plot = FALSE)
  graphics::plot(h, freq = FALSE, col = "grey85", border = "grey60", main = name, xlab = name,
                 ylim = c(0, max(h$density, f) * 1.05), xlim = range(g))
  graphics::lines(g, f, col = "red", lwd = 2)
  if (!is.null(truth)) graphics::abline(v = truth, col = "blue", lty = 2)
}

pmf_small <- serial_density(2, 3)
# Priors of the exact checks: uniform on the positive parameters' ranges,
# wide enough not to matter except where said.
prior_exact <- list(normal = c(0, 0, 0, 0), a = c(0.1, 1e-18, 1e-18, 0), b = c(1.5, 0.5, 5, 1))

md("<!-- blocked sampler: begin (written by validation/blocked.R) -->")
md("")
md("# The blocked sampler")
md("")
md("Written by `validation/blocked.R` on ", format(Sys.time(), "%Y-%m-%d"), " with ",
   R.version.string, ", domisim ", as.character(utils::packageVersion("domisim")),
   ". Re-run with `Rscript validation/blocked.R` (after `validation/run.R`, which rewrites ",
   "this file). The blocked sampler (every unobserved day and missing level drawn from its ",
   "full conditional, random effects by Metropolis steps (random steps, and proposals ",
   "from their normal distribution in the extra passes) and joint scale moves with their ",
   "sd, the other moved parameters together by an adaptive random walk on unconstrained ",
   "scales) is run through its compiled routine with the moves per sweep of ",
   "`fit_households()`, each chain on one thread (`RCPP_PARALLEL_NUM_THREADS=1`).",
   if (quick) " QUICK MODE: reduced sizes, not for the record." else "")
md("")

# ===========================================================================
# 1. Exact posteriors.
if (run_part(1)) {
  say("1/3 exact posteriors")
  B1 <- if (quick) 8 else 32
  n_keep1 <- if (quick) 2000 else 10000
  warm1 <- 500
  init1 <- function(k) c(1, stats::runif(1, 0.005, 0.05), stats::runif(1, 0.1, 1), 0.5)

  # ---- (a) every day observed --------------------------------------------
  t1a <- Sys.time()
  set.seed(101)
  truth1 <- c(1, 0.01, 0.3, 0.5)
  data1 <- sim_data(template_table(80, 2:5, 20), pmf_small, truth1, 0, 0, 0, 5, 3)[[1]]
  n_contacts1 <- sum(data1[, 2] - 1)
  n_inf1 <- sum(infected_contacts(data1))
  ch1 <- run_chains(B1, 1100, init1, table = data1, moved = c(0, 1, 1, 0), prior = prior_exact,
                    pmf = pmf_small, warmup = warm1, n_iter = n_keep1)
  pooled1 <- apply(ch1$draws, 3, as.vector)
  n_grid <- if (quick) 100 else 200
  grid1 <- chain_grid(pooled1, prior_exact$a[2:3], n_grid)
  lower <- grid1$lower
  gx <- grid1$x
  gy <- grid1$y
  lp <- matrix(NA_real_, n_grid, n_grid)
  for (i in seq_len(n_grid)) {
    for (j in seq_len(n_grid)) {
      ll <- loglik(data1, pmf_small, c(1, gx[i], gy[j], 0.5), 0, 0, 0, 5, 3)
      lp[i, j] <- sum(ll[[1]])  # the uniform prior is constant on the grid
    }
  }
  dens1 <- exp(lp - max(lp))
  mx1 <- apply(dens1, 1, function(row) trapz(gy, row))
  my1 <- apply(dens1, 2, function(col) trapz(gx, col))
  edge1 <- max(c(mx1[n_grid], if (lower[1] > prior_exact$a[2]) mx1[1]) / max(mx1),
               c(my1[n_grid], if (lower[2] > prior_exact$a[3]) my1[1]) / max(my1))
  exact1 <- rbind(community = exact_summary(gx, mx1), household = exact_summary(gy, my1))
  cmp1 <- compare_exact(ch1$draws, exact1, c("community", "household"))
  ok1a <- all(abs(cmp1$z) < 4) && edge1 < 1e-4
  verdict("1a exact posterior, days observed", ok1a)
  time1a <- elapsed(t1a)

  # ---- (b) three unobserved days -----------------------------------------
  t1b <- Sys.time()
  set.seed(111)
  truth1b <- c(1, 0.01, 0.4, 0.5)
  E1b <- 15
  data1b <- sim_data(template_table(40, 2:5, E1b), pmf_small, truth1b, 0, 0, 0, 5, 3)[[1]]
  n_ic <- infected_contacts(data1b)
  hx <- which(n_ic >= 2)[1]                  # two unobserved days here
  hy <- setdiff(which(n_ic >= 1), hx)[1]     # one here
  if (is.na(hx) || is.na(hy)) stop("section 1b: the simulated data lack the households needed")
  contacts_of <- function(r) which(data1b[r, 5 + 3 * seq_len(data1b[r, 2] - 1) + 1] == 1)
  mx_hide <- contacts_of(hx)[1:2]            # member positions (1 = first contact)
  my_hide <- contacts_of(hy)[1]
  day_col <- function(k) 5 + 3 * k + 2        # R column of member k's day
  obs1b <- data1b
  obs1b[hx, day_col(mx_hide)] <- -1
  obs1b[hy, day_col(my_hide)] <- -1
  days1b <- seq_len(E1b)
  # Stacked table: the complete households, then every completion of hx, then
  # of hy. One loglik() call scores them all at a grid point.
  comp_x <- expand.grid(d1 = days1b, d2 = days1b)
  rows_x <- data1b[rep(hx, nrow(comp_x)), , drop = FALSE]
  rows_x[, day_col(mx_hide[1])] <- comp_x$d1
  rows_x[, day_col(mx_hide[2])] <- comp_x$d2
  rows_y <- data1b[rep(hy, E1b), , drop = FALSE]
  rows_y[, day_col(my_hide)] <- days1b
  fixed_rows <- setdiff(seq_len(nrow(data1b)), c(hx, hy))
  stack1b <- rbind(data1b[fixed_rows, ], rows_x, rows_y)
  grp_x <- length(fixed_rows) + seq_len(nrow(rows_x))
  grp_y <- length(fixed_rows) + nrow(rows_x) + seq_len(nrow(rows_y))
  lse <- function(v) {
    m <- max(v)
    if (!is.finite(m)) return(m)
    m + log(sum(exp(v - m)))
  }
  cond <- function(v, s) if (is.finite(s)) exp(v - s) else rep(0, length(v))

  ch1b <- run_chains(B1, 1200, init1, table = obs1b, moved = c(0, 1, 1, 0), prior = prior_exact,
                     pmf = pmf_small, warmup = warm1, n_iter = n_keep1)
  pooled1b <- apply(ch1b$draws, 3, as.vector)
  n_grid_b <- if (quick) 80 else 150
  grid1b <- chain_grid(pooled1b, prior_exact$a[2:3], n_grid_b)
  lower <- grid1b$lower
  bx <- grid1b$x
  by <- grid1b$y
  lp_b <- matrix(NA_real_, n_grid_b, n_grid_b)
  # Posterior probability of each completion, accumulated over the grid with
  # the grid's quadrature weights (normalised at the end).
  wx <- trapz_weights(bx)
  wy <- trapz_weights(by)
  cond_x <- list()
  cond_y <- list()
  for (i in seq_len(n_grid_b)) {
    for (j in seq_len(n_grid_b)) {
      ll <- rowSums(loglik(stack1b, pmf_small, c(1, bx[i], by[j], 0.5), 0, 0, 0, 5, 3)[[1]])
      lx <- ll[grp_x]
      ly <- ll[grp_y]
      sx <- lse(lx)
      sy <- lse(ly)
      lp_b[i, j] <- sum(ll[seq_along(fixed_rows)]) + sx + sy
      cond_x[[length(cond_x) + 1]] <- cond(lx, sx)
      cond_y[[length(cond_y) + 1]] <- cond(ly, sy)
    }
  }
  dens1b <- exp(lp_b - max(lp_b))
  mass <- as.vector(t(dens1b * outer(wx, wy)))  # in the loop's order: j fastest
  mass <- mass / sum(mass)
  px <- as.vector(do.call(cbind, cond_x) %*% mass)
  py <- as.vector(do.call(cbind, cond_y) %*% mass)
  rm(cond_x, cond_y)
  exact_days <- rbind(
    data.frame(household = hx, member = mx_hide[1] + 1, day = days1b,
               exact = as.vector(tapply(px, comp_x$d1, sum))),
    data.frame(household = hx, member = mx_hide[2] + 1, day = days1b,
               exact = as.vector(tapply(px, comp_x$d2, sum))),
    data.frame(household = hy, member = my_hide + 1, day = days1b, exact = py))
  mx1b <- apply(dens1b, 1, function(row) trapz(by, row))
  my1b <- apply(dens1b, 2, function(col) trapz(bx, col))
  edge1b <- max(c(mx1b[n_grid_b], if (lower[1] > prior_exact$a[2]) mx1b[1]) / max(mx1b),
                c(my1b[n_grid_b], if (lower[2] > prior_exact$a[3]) my1b[1]) / max(my1b))
  exact1b <- rbind(community = exact_summary(bx, mx1b), household = exact_summary(by, my1b))
  cmp1b <- compare_exact(ch1b$draws, exact1b, c("community", "household"))

  # The days: each chain's posterior probabilities; the MCSE from the spread
  # over the independent chains. Days with an exact probability below 0.01
  # are pooled per member.
  key <- function(d) paste(d$household, d$member, d$day)
  chain_days <- sapply(ch1b$fits, function(r) {
    d <- as.data.frame(r$days)
    d$probability[match(key(exact_days), key(d))]
  })
  exact_days$mcmc <- rowMeans(chain_days)
  exact_days$mcse <- apply(chain_days, 1, stats::sd) / sqrt(B1)
  exact_days$z <- (exact_days$mcmc - exact_days$exact) / exact_days$mcse
  small <- exact_days$exact < 0.01
  pooled_days <- do.call(rbind, lapply(split(seq_len(nrow(exact_days)),
                                             paste(exact_days$household, exact_days$member)),
                                       function(ix) {
    ix <- ix[small[ix]]
    if (length(ix) == 0) return(NULL)
    p_chain <- colSums(chain_days[ix, , drop = FALSE])
    data.frame(household = exact_days$household[ix[1]], member = exact_days$member[ix[1]],
               days = paste(exact_days$day[ix], collapse = ","), exact = sum(exact_days$exact[ix]),
               mcmc = mean(p_chain), mcse = stats::sd(p_chain) / sqrt(B1),
               z = (mean(p_chain) - sum(exact_days$exact[ix])) / (stats::sd(p_chain) / sqrt(B1)))
  }))
  z_days <- c(exact_days$z[!small], pooled_days$z)
  days_found <- all(is.finite(exact_days$mcmc))
  ok1b <- all(abs(cmp1b$z) < 4) && edge1b < 1e-4 && days_found &&
    all(is.finite(z_days) & abs(z_days) < 4)
  verdict("1b exact posterior, unobserved days", ok1b)
  time1b <- elapsed(t1b)

  # ---- (c) random effects ------------------------------------------------
  t1c <- Sys.time()
  set.seed(121)
  truth1c <- c(0.8, 0.01, 0.5, 0.5)
  sim1c <- sim_data(template_table(if (quick) 120 else 200, 2:3, 20), pmf_small, truth1c, 0, 0, 1,
                    5, 3)[[1]]
  # Households where only the index case can infect anyone: size 2, or
  # size 3 with both contacts escaping. The likelihood then depends on the
  # random effects through the index case's alone, one integral a household.
  keep1c <- sim1c[, 2] == 2 | infected_contacts(sim1c) == 0
  data1c <- clear_re(sim1c[keep1c, , drop = FALSE], 0)
  data1c[, 1] <- seq_len(nrow(data1c))
  prior1c <- prior_exact
  moved1c <- c(1, 0, 1, 0)
  init1c <- function(k) c(stats::runif(1, 0.2, 1.4), 0.01, stats::runif(1, 0.2, 1), 0.5)
  B1c <- if (quick) 8 else 16
  n_keep1c <- if (quick) 4000 else 20000
  ch1c <- run_chains(B1c, 1300, init1c, table = data1c, moved = moved1c, prior = prior1c,
                     pmf = pmf_small, with_re = 1L, warmup = warm1, n_iter = n_keep1c)
  # The draws array holds re_sd, then household.
  pooled1c <- apply(ch1c$draws, 3, as.vector)
  # Grid: the sd over its prior's support, log(beta) in steps of delta over
  # the chain's range widened, the random effect b over -9..9 in the same
  # steps, so that log(beta) + b falls on one grid of log(beta * exp(b)).
  # The index case's pressure is beta * exp(b) * (the rest), so a household's
  # contact log-likelihood at (beta, b) is its value at (beta * exp(b), 0).
  delta <- 0.02
  K <- round(9 / delta)
  lb_lim <- log(stats::quantile(pooled1c[, 2], c(0.0001, 0.9999)))
  lb_lim <- lb_lim + c(-0.5, 0.5) * diff(lb_lim)
  lbeta <- seq(lb_lim[1], lb_lim[2] + delta, by = delta)
  nb <- length(lbeta)
  lq <- lbeta[1] + delta * ((-K):(nb - 1 + K))
  Lq <- sapply(lq, function(v) {
    rowSums(loglik(data1c, pmf_small, c(1, 0.01, exp(v), 0.5), 0, 0, 0, 5, 3)[[1]])
  })
  # Spot checks of the identity against loglik() with the index case's b set.
  spot <- vapply(1:6, function(s) {
    i <- sample.int(nb, 1)
    k <- sample((-K):K, 1)
    tab <- data1c
    tab[, 5 + 3] <- k * delta
    direct <- rowSums(loglik(tab, pmf_small, c(1, 0.01, exp(lbeta[i]), 0.5), 0, 0, 0, 5, 3)[[1]])
    max(abs(direct - Lq[, i + k + K]))
  }, numeric(1))
  sd_grid <- seq(prior1c$a[1], prior1c$b[1], length.out = if (quick) 71 else 141)
  bk <- delta * ((-K):K)
  W <- sapply(sd_grid, function(s) {
    w <- stats::dnorm(bk, 0, s)
    w / sum(w)
  })
  idx <- outer(seq_len(nb), 0:(2 * K), "+")  # column of Lq for (beta_i, b_k)
  LL <- matrix(0, nb, length(sd_grid))
  for (h in seq_len(nrow(data1c))) {
    mh <- max(Lq[h, ])
    Eh <- matrix(exp(Lq[h, idx] - mh), nb)
    LL <- LL + mh + log(Eh %*% W)
  }
  beta_grid <- exp(lbeta)
  dens1c <- exp(LL - max(LL))   # uniform priors: constant on the grid
  m_beta <- apply(dens1c, 1, function(row) trapz(sd_grid, row))
  m_sd <- apply(dens1c, 2, function(col) trapz(beta_grid, col))
  edge1c <- max(m_beta[c(1, nb)]) / max(m_beta)
  exact1c <- rbind(re_sd = exact_summary(sd_grid, m_sd),
                   household = exact_summary(beta_grid, m_beta))
  cmp1c <- compare_exact(ch1c$draws, exact1c, c("re_sd", "household"))
  ok1c <- all(abs(cmp1c$z) < 4) && edge1c < 1e-4 && max(spot) < 1e-9
  verdict("1c exact posterior, random effects", ok1c)
  time1c <- elapsed(t1c)

  png_file("fig-blocked-exact.png", 1400, 760)
  graphics::par(mfrow = c(2, 3), mar = c(4.2, 4.2, 2.5, 1))
  marginal_panel(pooled1[, 1], gx, mx1, "(a) community hazard", truth1[2])
  marginal_panel(pooled1[, 2], gy, my1, "(a) household rate", truth1[3])
  marginal_panel(pooled1b[, 1], bx, mx1b, "(b) community hazard", truth1b[2])
  marginal_panel(pooled1b[, 2], by, my1b, "(b) household rate", truth1b[3])
  marginal_panel(pooled1c[, 1], sd_grid, m_sd, "(c) random-effect sd", truth1c[1])
  marginal_panel(pooled1c[, 2], beta_grid, m_beta, "(c) household rate", truth1c[3])
  grDevices::dev.off()
  png_file("fig-blocked-days.png", 1400, 400)
  graphics::par(mfrow = c(1, 3), mar = c(4.2, 4.2, 2.5, 1))
  for (g in split(exact_days, paste(exact_days$household, exact_days$member))) {
    graphics::barplot(rbind(g$exact, g$mcmc), beside = TRUE, names.arg = g$day,
                      col = c("red", "grey70"), border = NA, xlab = "infection day",
                      ylab = "posterior probability", ylim = c(0, 1.15 * max(g$exact, g$mcmc)),
                      main = sprintf("household %d, member %d", g$household[1], g$member[1]))
    graphics::legend("topright", c("exact (grid x enumeration)", "blocked sampler"),
                     fill = c("red", "grey70"), border = NA, bty = "n")
  }
  grDevices::dev.off()

  md("## B1. Exact posteriors of tiny problems")
  md("")
  md("Each problem is run as ", B1, " chains (", B1c, " in (c)) from dispersed starting values, ",
     "each with ", warm1, " warm-up sweeps and ", n_keep1, " kept sweeps (", n_keep1c, " in (c)), ",
     "chain k after `set.seed(seed + k)`. z is (MCMC - exact) / MCSE, the MCSE from ",
     "`posterior::mcse_mean`, `mcse_sd` and `mcse_quantile` over all chains. Pass: every ",
     "|z| < 4 and the exact marginals negligible (< 1e-4 of the peak) at any grid edge that ",
     "is not a bound of the prior. Priors: uniform, community hazard on [1e-18, 0.5], household ",
     "rate on [1e-18, 5], random-effect sd on [0.1, 1.5]; the log posterior on a grid is the log ",
     "likelihood of `loglik()` (the household kernel, not the sampler's own evaluation) plus ",
     "a constant. Serial interval `serial_density(2, 3)`, size exponent fixed at 0.5.")
  md("")
  md("### (a) Every infection day observed")
  md("")
  md("Data (seed 101): the data set of section 1, ", nrow(data1), " households of 2 to 5 ",
     "members, days 0 to 20, ", n_inf1, " of ", n_contacts1, " contacts infected. Community ",
     "hazard and household rate moved; exact posterior on a ", n_grid, " x ", n_grid, " grid ",
     "(chain range widened by half its width, cut at the prior bound; largest edge density ",
     sprintf("%.1e", edge1), " of the peak). Chains (seeds 1101..", 1100 + B1, "): ",
     chain_note(ch1), ".")
  md("")
  md(md_table(format_compare(cmp1)))
  md("")
  md("Outcome: **", if (ok1a) "PASS" else "FAIL", "** (largest |z| = ",
     sprintf("%.2f", max(abs(cmp1$z))), "; ", sprintf("%.0f", time1a), " s).")
  md("")
  md("### (b) Three unobserved infection days")
  md("")
  md("Data (seed 111): ", nrow(data1b), " households of 2 to 5 members, days 0 to ", E1b,
     ", simulated with community hazard ", truth1b[2], " and household rate ", truth1b[3], "; ",
     sum(n_ic), " of ", sum(data1b[, 2] - 1), " contacts infected. Unobserved (-1): the days of ",
     "members ", mx_hide[1] + 1, " and ", mx_hide[2] + 1, " of household ", hx, " and of member ",
     my_hide + 1, " of household ", hy, " (members counted from 1, the index case first). ",
     "Exact posterior: on a ", n_grid_b, " x ", n_grid_b, " grid (largest edge density ",
     sprintf("%.1e", edge1b), " of the peak) the likelihood is the product of the complete ",
     "households' likelihoods and, for each of the two households, the sum of its likelihood ",
     "over every completion of its unobserved days (", nrow(comp_x), " and ", E1b, ", each day ",
     "on 1..", E1b, "). The exact posterior probability of each day sums the completions' ",
     "posterior probabilities over the grid. Chains (seeds 1201..", 1200 + B1, "): ",
     chain_note(ch1b), ".")
  md("")
  md(md_table(format_compare(cmp1b)))
  md("")
  md("Posterior probabilities of the unobserved days: the sampler's `days` output per chain, ",
     "averaged; MCSE = sd over the ", B1, " independent chains / sqrt(", B1, "). Days with an ",
     "exact probability below 0.01 are pooled per member (last rows).")
  md("")
  shown <- exact_days[!small, ]
  md(md_table(rbind(
    data.frame(household = shown$household, member = shown$member, day = shown$day,
               exact = sprintf("%.4f", shown$exact), mcmc = sprintf("%.4f", shown$mcmc),
               mcse = fmt(shown$mcse, 2), z = sprintf("%.2f", shown$z)),
    if (!is.null(pooled_days)) data.frame(
      household = pooled_days$household, member = pooled_days$member,
      day = paste0("pooled: ", pooled_days$days), exact = sprintf("%.4f", pooled_days$exact),
      mcmc = sprintf("%.4f", pooled_days$mcmc), mcse = fmt(pooled_days$mcse, 2),
      z = sprintf("%.2f", pooled_days$z)))))
  md("")
  md("Outcome: **", if (ok1b) "PASS" else "FAIL", "** (largest |z|: parameters ",
     sprintf("%.2f", max(abs(cmp1b$z))), ", days ", sprintf("%.2f", max(abs(z_days))), "; ",
     sprintf("%.0f", time1b), " s).")
  md("")
  md("![Unobserved days: exact against the blocked sampler](fig-blocked-days.png)")
  md("")
  md("### (c) Random effects")
  md("")
  md("Data (seed 121): households of 2 and 3 members, days 0 to 20, simulated with random ",
     "effects (sd ", truth1c[1], ", community hazard ", truth1c[2], ", household rate ",
     truth1c[3], "), keeping the ", nrow(data1c), " households in which only the index case ",
     "can infect anyone (size 2, or size 3 with both contacts escaping); ",
     sum(infected_contacts(data1c)), " contacts infected. The random effects are set to 0 in ",
     "the table the sampler starts from. (Keeping households by their outcome leaves fewer ",
     "household infections than the truth would give, so the posterior of the household ",
     "rate lies below its true value; the check is against the exact posterior of these ",
     "data.) Moved: random-effect sd (scale moves with the ",
     "random effects) and household rate; community hazard fixed at ", truth1c[2], ". ",
     "Exact posterior: the random effect of each household's index case integrated out on a ",
     "grid of step ", delta, " over -9..9 (normal weights normalised per sd), on a grid of ",
     length(sd_grid), " sds over the prior's support and ", nb, " household rates, equally ",
     "spaced in log over the chain's range widened by half its width (largest edge density ",
     sprintf("%.1e", edge1c), " of the peak). A household's likelihood at (rate, b) is ",
     "read from its value at (rate * exp(b), 0) on one shared log grid; six spot checks ",
     "against `loglik()` with b in the table agree to ", sprintf("%.1e", max(spot)), ". The ",
     "contacts' random effects do not enter the likelihood and integrate to 1. Chains ",
     "(seeds 1301..", 1300 + B1c, "): ", chain_note(ch1c), ".")
  md("")
  md(md_table(format_compare(cmp1c)))
  md("")
  md("Outcome: **", if (ok1c) "PASS" else "FAIL", "** (largest |z| = ",
     sprintf("%.2f", max(abs(cmp1c$z))), "; ", sprintf("%.0f", time1c), " s).")
  md("")
  md("![Exact marginals (red) against the blocked sampler (grey); truth in blue](fig-blocked-exact.png)")
  md("")
}

# ===========================================================================
# 2 and 3. Simulation-based calibration.
sbc_names <- c("re_sd", "community", "household", "size_exponent", "infectivity", "susceptibility")
sbc_prior <- list(normal = c(0, 0, 0, 0, 1, 1), a = c(0.1, 0.002, 0.1, 0, 0, 0),
                  b = c(1.5, 0.02, 0.8, 1, 0.5, 0.5))
prior_text <- function(j) {
  if (sbc_prior$normal[j] == 1) sprintf("normal(%g, %g)", sbc_prior$a[j], sbc_prior$b[j])
  else sprintf("uniform(%g, %g)", sbc_prior$a[j], sbc_prior$b[j])
}
draw_prior <- function() {
  ifelse(sbc_prior$normal == 1, stats::rnorm(6, sbc_prior$a, sbc_prior$b),
         stats::runif(6, sbc_prior$a, sbc_prior$b))
}
n_draws <- 99   # kept draws per fit: ranks 0..99, ten bins of ten
n_bins <- 10

# One replication: parameters from the prior, a study simulated, hidden data,
# a fit from a second prior draw, the rank of each moved parameter's truth.
sbc_one <- function(seed, cfg) {
  set.seed(seed)
  truth <- draw_prior()
  if (!cfg$with_re) truth[1] <- 1
  tmpl <- template_table(cfg$H, 2:5, cfg$end, n_inf = 1, n_sus = 1)
  sim <- sim_data(tmpl, cfg$pmf, truth, 1, 1, cfg$with_re, 5, 5)[[1]]
  obs <- clear_re(hide_data(sim, 2, cfg$p_day, cfg$p_cov), 2)
  init <- draw_prior()
  if (!cfg$with_re) init[1] <- 1
  moved <- c(cfg$with_re, 1, 1, 1, 1, 1)
  t <- Sys.time()
  fit <- blocked_chain(obs, init, moved, sbc_prior, cfg$pmf, 1L, 1L, cfg$with_re,
                       warmup = cfg$warmup, n_iter = n_draws * cfg$thin, thin = cfg$thin)
  secs <- elapsed(t)
  d <- fit$draws[, moved == 1, drop = FALSE]
  data.frame(arm = cfg$arm, replication = seed - cfg$seed0, seed = seed,
             parameter = sbc_names[moved == 1], truth = truth[moved == 1],
             rank = colSums(sweep(d, 2, truth[moved == 1], "<")),
             post_mean = colMeans(d), post_sd = apply(d, 2, stats::sd),
             # (posterior caps the ESS of short series and warns; the cap is harmless here)
             ess_bulk = suppressWarnings(apply(d, 2, ess_bulk)), acceptance_block = fit$acceptance[["block"]],
             acceptance_scale = fit$acceptance[["scale"]],
             infected_contacts = sum(infected_contacts(sim, 2)),
             hidden_days = sum(obs[, 5 + 5 * (1:4) + 2] == -1 & obs[, 5 + 5 * (1:4) + 1] == 1),
             secs = secs, stringsAsFactors = FALSE)
}

sbc_run <- function(cfg) {
  t0 <- Sys.time()
  out <- vector("list", cfg$n_rep)
  for (k in seq_len(cfg$n_rep)) {
    out[[k]] <- sbc_one(cfg$seed0 + k, cfg)
    if (k %% 50 == 0) say("  %s: %d / %d replications (%.0f s)", cfg$arm, k, cfg$n_rep, elapsed(t0))
  }
  res <- do.call(rbind, out)
  rownames(res) <- NULL
  list(ranks = res, secs = elapsed(t0))
}

# Chi-square test of uniform ranks in n_bins equal bins, per parameter.
sbc_tests <- function(ranks) {
  do.call(rbind, lapply(unique(ranks$parameter), function(p) {
    r <- ranks$rank[ranks$parameter == p]
    counts <- tabulate(r %/% ((n_draws + 1) / n_bins) + 1, n_bins)
    chi <- stats::chisq.test(counts, p = rep(1 / n_bins, n_bins))
    data.frame(parameter = p, prior = prior_text(match(p, sbc_names)), n = length(r),
               `bin counts` = paste(counts, collapse = " "),
               `chi-square` = sprintf("%.1f", chi$statistic), p = sprintf("%.3f", chi$p.value),
               `mean rank / 99` = sprintf("%.3f", mean(r) / n_draws),
               `z of mean rank` = sprintf("%.2f", (mean(r) - n_draws / 2) /
                                            sqrt(((n_draws + 1)^2 - 1) / 12 / length(r))),
               `median ESS of 99 draws` = sprintf("%.0f", stats::median(ranks$ess_bulk[ranks$parameter == p])),
               outcome = if (chi$p.value > 0.01) "PASS" else "FAIL",
               pvalue = chi$p.value, check.names = FALSE, stringsAsFactors = FALSE)
  }))
}

sbc_figure <- function(ranks, file, title) {
  ps <- unique(ranks$parameter)
  n <- sum(ranks$parameter == ps[1])
  band <- stats::qbinom(c(0.005, 0.995), n, 1 / n_bins)
  png_file(file, 260 * length(ps), 330)
  graphics::par(mfrow = c(1, length(ps)), mar = c(4.2, 4.2, 2.5, 0.6), oma = c(0, 0, 1.5, 0))
  for (p in ps) {
    r <- ranks$rank[ranks$parameter == p]
    counts <- tabulate(r %/% ((n_draws + 1) / n_bins) + 1, n_bins)
    ylim <- c(0, max(counts, band[2]) * 1.1)
    graphics::barplot(counts, space = 0, col = NA, border = NA, ylim = ylim,
                      xlab = "rank of the truth (bins of 10)", ylab = "replications", main = p)
    graphics::rect(0, band[1], n_bins, band[2], col = grDevices::adjustcolor("steelblue", 0.2),
                   border = NA)
    graphics::abline(h = n / n_bins, col = "steelblue", lwd = 1.5)
    graphics::barplot(counts, space = 0, col = grDevices::adjustcolor("grey30", 0.6),
                      border = "white", ylim = ylim, add = TRUE, axes = FALSE)
    graphics::axis(1, at = c(0, n_bins / 2, n_bins), labels = c(0, 50, 100))
  }
  graphics::mtext(title, outer = TRUE, cex = 0.95)
  grDevices::dev.off()
}

sbc_cfg <- list(
  list(arm = "no random effects", with_re = 0L, seed0 = 50000L, n_rep = if (quick) 20 else 600,
       H = 80, end = 25, p_day = 0.25, p_cov = 0.05, warmup = 300L, thin = 20L,
       pmf = serial_density(2, 4), part = 2),
  list(arm = "random effects", with_re = 1L, seed0 = 60000L, n_rep = if (quick) 10 else 300,
       H = 60, end = 25, p_day = 0.25, p_cov = 0.05, warmup = 500L, thin = 50L,
       pmf = serial_density(2, 4), part = 3))

if (nzchar(sbc_seeds)) {
  seed0 <- as.integer(strsplit(sbc_seeds, ",")[[1]])
  for (a in seq_along(sbc_cfg)) sbc_cfg[[a]]$seed0 <- seed0[a]
}

all_ranks <- list()
for (cfg in sbc_cfg) {
  if (!run_part(cfg$part)) next
  say("%d/3 calibration, %s", cfg$part, cfg$arm)
  run <- sbc_run(cfg)
  ranks <- run$ranks
  all_ranks[[cfg$arm]] <- ranks
  tests <- sbc_tests(ranks)
  ok <- all(tests$pvalue > 0.01)
  verdict(sprintf("calibration, %s", cfg$arm), ok)
  fig <- sprintf("fig-blocked-sbc-%s.png", if (cfg$with_re) "re" else "plain")
  sbc_figure(ranks, fig, sprintf("Ranks of the truth, %s (%d replications; band: 99%% of a bin count under uniformity)",
                                 cfg$arm, cfg$n_rep))
  per_rep <- ranks[!duplicated(ranks$replication), ]
  md(sprintf("## B%d. Simulation-based calibration, %s", cfg$part, cfg$arm))
  md("")
  md(cfg$n_rep, " replications, replication k after `set.seed(", cfg$seed0, " + k)`: the ",
     "parameters drawn from the prior; ", cfg$H, " households of 2 to 5 members (uniform), ",
     "days 0 to ", cfg$end, ", one infectivity and one susceptibility covariate (0/1, ",
     "probability 1/2), simulated by `sim_data()` (serial interval `serial_density(2, 4)`",
     if (cfg$with_re) ", random effects on" else ", random effects off", "); then ",
     cfg$p_day * 100, "% of the infected contacts' days hidden (-1) and ", cfg$p_cov * 100,
     "% of the covariates (-99)", if (cfg$with_re) ", and the random effects set to 0" else "",
     ". The fit starts from a second draw from the prior and uses exactly the prior of the ",
     "simulation: ", cfg$warmup, " warm-up sweeps, then ", n_draws * cfg$thin, " sweeps ",
     "thinned by ", cfg$thin, " to ", n_draws, " draws; the rank of the truth is the number ",
     "of draws below it (0 to 99). Moved: ",
     paste(sprintf("%s ~ %s", sbc_names[c(cfg$with_re == 1, rep(TRUE, 5))],
                   vapply(which(c(cfg$with_re == 1, rep(TRUE, 5))), prior_text, "")),
           collapse = ", "),
     if (!cfg$with_re) "; re_sd is not used." else ".",
     " Pass: chi-square test of uniform ranks in ten bins, p > 0.01 for every parameter. ",
     "Also shown, not a pass criterion: the z of the mean rank, (mean - 49.5) / its sd under ",
     "uniform ranks, which picks up a shift of the posteriors against the truth that the ",
     "chi-square test may miss.")
  md("")
  md("Per replication (median, range): infected contacts ",
     sprintf("%.0f (%d to %d)", stats::median(per_rep$infected_contacts),
             min(per_rep$infected_contacts), max(per_rep$infected_contacts)),
     "; hidden days ", sprintf("%.0f (%d to %d)", stats::median(per_rep$hidden_days),
                               min(per_rep$hidden_days), max(per_rep$hidden_days)),
     "; block acceptance ", sprintf("%.2f (%.2f to %.2f)", stats::median(per_rep$acceptance_block),
                                    min(per_rep$acceptance_block), max(per_rep$acceptance_block)),
     if (cfg$with_re) sprintf("; scale-move acceptance %.2f (%.2f to %.2f)",
                              stats::median(per_rep$acceptance_scale),
                              min(per_rep$acceptance_scale), max(per_rep$acceptance_scale)) else "",
     "; fit time ", sprintf("%.2f s (%.2f to %.2f)", stats::median(per_rep$secs),
                            min(per_rep$secs), max(per_rep$secs)), ". ",
     "The bulk ESS of the 99 kept draws is near 99 when they are nearly independent ",
     "(correlated draws would pile ranks into the end bins).")
  md("")
  md(md_table(tests[, setdiff(names(tests), "pvalue")]))
  md("")
  md("Outcome: **", if (ok) "PASS" else "FAIL", "** (", sprintf("%.0f", run$secs), " s).")
  md("")
  md(sprintf("![Rank histograms, %s](%s)", cfg$arm, fig))
  md("")
}
if (length(all_ranks) > 0) {
  utils::write.csv(do.call(rbind, all_ranks), file.path(out_dir, "sbc-ranks.csv"),
                   row.names = FALSE)
}

# ===========================================================================
total <- elapsed(t_all)
cpu <- sum(proc.time()[c("user.self", "sys.self")], na.rm = TRUE)
md("## Summary of the blocked sampler's checks")
md("")
md(md_table(data.frame(check = names(verdicts), outcome = ifelse(verdicts, "PASS", "FAIL"))))
md("")
md("Total run time ", sprintf("%.1f", total / 60), " minutes (", sprintf("%.1f", cpu / 60),
   " minutes of CPU time, one process, one thread per chain). The ranks of every replication ",
   "are in `sbc-ranks.csv` (arm, replication, seed, parameter, truth, rank, posterior mean ",
   "and sd, ESS, acceptance, data sizes, seconds).")
md("")
md("<!-- blocked sampler: end -->")

# Splice the section into the README: replace an earlier one, else append.
readme_file <- file.path(out_dir, "README.md")
old <- if (file.exists(readme_file)) readLines(readme_file) else character(0)
from <- grep("^<!-- blocked sampler: begin", old)
to <- grep("^<!-- blocked sampler: end", old)
if (length(from) == 1 && length(to) == 1 && to > from) {
  new <- c(old[seq_len(from - 1)], readme, old[-seq_len(to)])
} else {
  new <- c(old, if (length(old) > 0) "", readme)
}
writeLines(new, readme_file)
say("section written to %s, figures and ranks to %s (%.1f min)", readme_file, out_dir, total / 60)
quit(status = if (all(verdicts)) 0 else 1)
