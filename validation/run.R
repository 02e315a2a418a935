# make validate: statistical validation of domisim's sampler. Writes
# validation/README.md and the figures validation/fig-*.png, and exits with
# status 1 when a check fails.
#
#   1. Exact posterior: a small complete data set, every parameter fixed but
#      the community hazard and the household transmission rate; the
#      posterior on a fine grid from loglik() and prior_loglik() against the
#      means and quantiles of mcmc_sample(), within Monte Carlo error.
#   2. Augmentation: a tiny data set with one unobserved infection day; its
#      exact posterior by enumeration of the days at risk against the
#      frequencies of a chain of all_update() sweeps (chi-square test).
#   3. Parameter recovery: 50 data sets simulated from known parameters;
#      coverage of the 95% posterior intervals of every estimated parameter.
#   4. Reproducibility: the same seed gives identical results at 1 and 2
#      threads and with the TBB and tinythread backends, on more than 4096
#      households (the parallel path of both backends).
#
# Run from the package root with the package installed:
#   Rscript validation/run.R            (about ten minutes on two cores)
# DOMISIM_VALIDATE_QUICK=1 shrinks every part for a smoke test (the README is
# then written to <tmp>/domisim-validate-partial, not over the committed one);
# DOMISIM_VALIDATE_PARTS=1,3 runs only the parts named (same output rule);
# DOMISIM_VALIDATE_OUT sets the output directory.
suppressPackageStartupMessages({
  library(domisim)
  library(posterior)
})

quick <- nzchar(Sys.getenv("DOMISIM_VALIDATE_QUICK"))
parts <- as.integer(strsplit(Sys.getenv("DOMISIM_VALIDATE_PARTS", "1,2,3,4"), ",")[[1]])
run_part <- function(k) k %in% parts
partial <- quick || !all(1:4 %in% parts)
tag <- "validate"
source("validation/common.R")

Sys.setenv(RCPP_PARALLEL_NUM_THREADS = "2")

# Trapezoid rule helpers for a density known on a grid.
trapz <- function(x, y) sum(diff(x) * (head(y, -1) + tail(y, -1)) / 2)
cum_trapz <- function(x, y) c(0, cumsum(diff(x) * (head(y, -1) + tail(y, -1)) / 2))

md("# Statistical validation of the sampler")
md("")
md("Written by `validation/run.R` (`make validate`) on ", format(Sys.time(), "%Y-%m-%d"),
   " with ", R.version.string, ", domisim ", as.character(utils::packageVersion("domisim")),
   ", on a machine with ", parallel::detectCores(), " cores.",
   if (quick) " QUICK MODE: reduced sizes, not for the record." else "")
md("Each section states what is checked, how, and the outcome. Figures are in this folder.")
md("")

# ===========================================================================
# 1. Exact posterior of two parameters.
if (run_part(1)) {
  say("1/4 exact posterior check")
  t1 <- Sys.time()
  set.seed(101)
  pmf <- serial_density(2, 3)
  truth1 <- c(1, 0.01, 0.3, 0.5)
  tab1 <- template_table(80, 2:5, 20)
  data1 <- sim_data(tab1, pmf, truth1, 0, 0, 0, 5, 3)[[1]]
  n_contacts1 <- sum(data1[, 2] - 1)
  n_inf1 <- sum(vapply(seq_len(nrow(data1)), function(r) {
    sum(data1[r, 5 + 3 * seq_len(data1[r, 2] - 1) + 1] == 1)
  }, numeric(1)))

  n_iter1 <- if (quick) 6000 else 60000
  burn1 <- if (quick) 1000 else 5000
  init1 <- c(1, 0.02, 0.5, 0.5)
  move1 <- c(0, 1, 1, 0)
  set.seed(102)
  fit1 <- mcmc_sample(data1, pmf, n_iter1, 0, 1, init1, move1, c(0, 0.005, 0.05, 0), 0, 0, 0,
                      5, 3, integer(0), integer(0), 0)
  draws1 <- fit1[[1]][-seq_len(burn1), 2:3]
  colnames(draws1) <- c("community", "household")

  # The grid: wide enough to hold all the mass (the chain only sets its range).
  lim <- apply(draws1, 2, stats::quantile, c(0.0001, 0.9999))
  width <- lim[2, ] - lim[1, ]
  n_grid <- if (quick) 120 else 260
  # The prior's support starts at 1e-18; a grid reaching below the chain's
  # range stops there, where the density need not vanish (a household rate of
  # 0 explains every infection by the community).
  lower <- pmax(1e-18, lim[1, ] - 0.5 * width)
  gx <- seq(lower[1], lim[2, 1] + 0.5 * width[1], length.out = n_grid)
  gy <- seq(lower[2], lim[2, 2] + 0.5 * width[2], length.out = n_grid)
  lp <- matrix(NA_real_, n_grid, n_grid)
  for (i in seq_len(n_grid)) {
    for (j in seq_len(n_grid)) {
      para <- c(1, gx[i], gy[j], 0.5)
      ll <- loglik(data1, pmf, para, 0, 0, 0, 5, 3)
      lp[i, j] <- sum(ll[[1]]) + sum(ll[[2]]) + prior_loglik(para, 0)
    }
  }
  dens <- exp(lp - max(lp))
  mx <- apply(dens, 1, function(row) trapz(gy, row))
  my <- apply(dens, 2, function(col) trapz(gx, col))
  mx <- mx / trapz(gx, mx)
  my <- my / trapz(gy, my)
  # Density at the grid's edges, relative to the peak, leaving out an edge at
  # the prior's bound.
  edge_mass <- max(c(mx[n_grid], if (lower[1] > 1e-18) mx[1]) / max(mx),
                   c(my[n_grid], if (lower[2] > 1e-18) my[1]) / max(my))

  exact_summary <- function(g, f) {
    cdf <- cum_trapz(g, f)
    cdf <- cdf / cdf[length(cdf)]
    m <- trapz(g, g * f)
    c(mean = m, sd = sqrt(trapz(g, (g - m)^2 * f)),
      q2.5 = stats::approx(cdf, g, 0.025, ties = "ordered")$y,
      q50 = stats::approx(cdf, g, 0.5, ties = "ordered")$y,
      q97.5 = stats::approx(cdf, g, 0.975, ties = "ordered")$y)
  }
  exact1 <- rbind(community = exact_summary(gx, mx), household = exact_summary(gy, my))
  rows1 <- list()
  z_all <- c()
  for (p in colnames(draws1)) {
    x <- draws1[, p]
    est <- c(mean = mean(x), sd = stats::sd(x), stats::quantile(x, c(0.025, 0.5, 0.975)))
    mcse <- c(mcse_mean(x), mcse_sd(x), mcse_quantile(x, c(0.025, 0.5, 0.975)))
    z <- (est - exact1[p, ]) / mcse
    z_all <- c(z_all, z)
    rows1[[p]] <- data.frame(
      parameter = p, statistic = c("mean", "sd", "2.5%", "50%", "97.5%"),
      exact = fmt(exact1[p, ], 5), mcmc = fmt(est, 5), mcse = fmt(mcse, 2),
      z = sprintf("%.2f", z), stringsAsFactors = FALSE)
  }
  tab_out1 <- do.call(rbind, rows1)
  ess1 <- vapply(colnames(draws1), function(p) ess_bulk(draws1[, p]), numeric(1))
  grid_cor <- {
    w <- dens / sum(dens)
    ex <- sum(w * outer(gx, rep(1, n_grid)))
    ey <- sum(w * outer(rep(1, n_grid), gy))
    cxy <- sum(w * outer(gx - ex, gy - ey))
    cxy / sqrt(sum(w * outer((gx - ex)^2, rep(1, n_grid))) *
                 sum(w * outer(rep(1, n_grid), (gy - ey)^2)))
  }
  ok1 <- all(abs(z_all) < 4) && edge_mass < 1e-4
  verdict("exact posterior", ok1)

  png_file("fig-exact-posterior.png", 1200, 420)
  graphics::par(mfrow = c(1, 3), mar = c(4.2, 4.2, 2.5, 1))
  thin_idx <- seq(1, nrow(draws1), length.out = min(3000, nrow(draws1)))
  graphics::plot(draws1[thin_idx, ], pch = 16, cex = 0.4, col = grDevices::adjustcolor("grey30", 0.5),
                 xlab = "community hazard", ylab = "household transmission rate",
                 main = "Joint posterior: grid (contours) and chain")
  graphics::contour(gx, gy, dens, levels = max(dens) * exp(-c(0.5, 2, 4.5, 8)), add = TRUE,
                    col = "red", lwd = 1.5, drawlabels = FALSE)
  graphics::points(truth1[2], truth1[3], pch = 4, cex = 2, lwd = 2, col = "blue")
  for (k in 1:2) {
    g <- if (k == 1) gx else gy
    f <- if (k == 1) mx else my
    x <- draws1[, k]
    h <- graphics::hist(x, breaks = 60, plot = FALSE)
    graphics::plot(h, freq = FALSE, col = "grey85", border = "grey60", main = paste("Marginal:",
                   colnames(draws1)[k]), xlab = colnames(draws1)[k], ylim = c(0, max(h$density, f) * 1.05))
    graphics::lines(g, f, col = "red", lwd = 2)
    graphics::abline(v = truth1[k + 1], col = "blue", lty = 2)
    graphics::legend("topright", c("exact (grid)", "MCMC", "truth"), col = c("red", "grey60", "blue"),
                     lwd = c(2, 8, 1), lty = c(1, 1, 2), bty = "n")
  }
  grDevices::dev.off()
  time1 <- elapsed(t1)

  md("## 1. Exact posterior of two parameters")
  md("")
  md("Data: ", nrow(data1), " households of 2 to 5 members, followed from day 0 to day 20, ",
     "simulated by `sim_data()` with serial interval `serial_density(2, 3)`, random-effect sd 1, ",
     "community hazard ", truth1[2], ", household rate ", truth1[3], ", size exponent ",
     truth1[4], " and no covariates: ", n_inf1, " of ", n_contacts1, " contacts infected, ",
     "every day observed. Everything is fixed but the community hazard and the household ",
     "transmission rate (`move = c(0, 1, 1, 0)`).")
  md("")
  md("Exact posterior: the log posterior `sum(loglik(...)[[1]]) + sum(loglik(...)[[2]]) + ",
     "prior_loglik(...)` on a ", n_grid, " x ", n_grid, " grid covering the chain's range ",
     "widened by half its width on each side and cut at the prior's lower bound 1e-18 (the ",
     "largest marginal density at an edge inside the support is ",
     sprintf("%.1e", edge_mass), " of the peak); marginals, means, standard deviations and ",
     "quantiles by the trapezoid rule. MCMC: `mcmc_sample()` with ", n_iter1, " rows, the first ",
     burn1, " dropped (bulk ESS ", paste(sprintf("%.0f", ess1), collapse = " and "), "). ",
     "z is (MCMC - exact) / MCSE, with MCSE from `posterior::mcse_mean`, `mcse_sd` and ",
     "`mcse_quantile`. Pass: every |z| < 4.")
  md("")
  md(md_table(tab_out1))
  md("")
  md("Posterior correlation: exact ", sprintf("%.3f", grid_cor), ", MCMC ",
     sprintf("%.3f", stats::cor(draws1[, 1], draws1[, 2])), ".")
  md("")
  md("Outcome: **", if (ok1) "PASS" else "FAIL", "** (largest |z| = ",
     sprintf("%.2f", max(abs(z_all))), "; ", sprintf("%.0f", time1), " s).")
  md("")
  md("![Exact posterior against the chain](fig-exact-posterior.png)")
  md("")

}

# ===========================================================================
# 2. Augmentation of one unobserved infection day.
if (run_part(2)) {
  say("2/4 augmentation check")
  t2 <- Sys.time()
  # Three households, no covariates, no random effects; in household 1 contact
  # 1's infection day is unobserved. Household 1: index case infected on day 0,
  # contact 1 infected on an unknown day, contact 2 infected on day 6, contact
  # 3 not infected; follow-up days 0 to 10, so the unknown day is one of 1..10.
  S2 <- 0
  E2 <- 10
  hh_row <- function(m, S, E, members) {
    row <- c(0, m, 0, S, E)
    for (v in members) row <- c(row, v)
    row
  }
  data2 <- rbind(
    hh_row(4, S2, E2, list(c(1, 0, 0), c(1, 3, 0), c(1, 6, 0), c(0, -1, 0))),
    hh_row(4, 0, 12, list(c(1, 0, 0), c(1, 4, 0), c(0, -1, 0), c(0, -1, 0))),
    hh_row(4, 2, 9, list(c(1, 2, 0), c(0, -1, 0), c(1, 5, 0), c(1, 8, 0))))
  data2[, 1] <- 1:3
  obs2 <- data2
  obs2[1, 5 + 3 + 2] <- -1          # contact 1 of household 1: day unobserved
  pmf2 <- serial_density(2, 3)
  para2 <- c(1, 0.02, 0.6, 0.5)
  days <- (S2 + 1):E2
  lp2 <- vapply(days, function(d) {
    tab <- data2
    tab[1, 5 + 3 + 2] <- d
    ll <- loglik(tab, pmf2, para2, 0, 0, 0, 5, 3)
    sum(ll[[1]]) + sum(ll[[2]])
  }, numeric(1))
  exact2 <- exp(lp2 - max(lp2))
  exact2 <- exact2 / sum(exact2)

  n_sweeps <- if (quick) 20000 else 200000
  set.seed(202)
  cur <- data2
  cur[1, 5 + 3 + 2] <- E2           # any start on the days at risk
  ll <- loglik(cur, pmf2, para2, 0, 0, 0, 5, 3)
  cur_ll <- ll[[1]]
  cur_re <- ll[[2]]
  chain2 <- integer(n_sweeps)
  accepted2 <- 0
  for (it in seq_len(n_sweeps)) {
    res <- all_update(cur, obs2, pmf2, para2, 1L, cur_ll, cur_re, 0, 0, 0, 5, 3, integer(0),
                      integer(0))
    cur <- res[[1]]
    cur_ll <- res[[2]]
    cur_re <- res[[3]]
    accepted2 <- accepted2 + (res[[5]][1, 1] == 1)
    chain2[it] <- cur[1, 5 + 3 + 2]
  }
  # The carried likelihood must still describe the carried table.
  ll_end <- loglik(cur, pmf2, para2, 0, 0, 0, 5, 3)
  carried_ok <- isTRUE(all.equal(ll_end[[1]], cur_ll, tolerance = 1e-12))
  chain2 <- chain2[-seq_len(100)]
  ess2 <- ess_basic(as.numeric(chain2))
  thin2 <- max(1L, ceiling(length(chain2) / ess2))
  kept2 <- chain2[seq(1, length(chain2), by = thin2)]
  freq2 <- table(factor(kept2, levels = days))
  chi2 <- stats::chisq.test(as.numeric(freq2), p = exact2)
  all_freq2 <- as.numeric(table(factor(chain2, levels = days))) / length(chain2)
  ok2 <- chi2$p.value > 0.001 && carried_ok && all(chain2 %in% days)
  verdict("augmentation", ok2)

  png_file("fig-augmentation.png", 900, 420)
  graphics::par(mar = c(4.2, 4.2, 2.5, 1))
  graphics::barplot(rbind(exact2, all_freq2), beside = TRUE, names.arg = days,
                    col = c("red", "grey70"), border = NA, xlab = "infection day of contact 1",
                    ylim = c(0, 1.15 * max(exact2, all_freq2)),
                    ylab = "probability", main = "Unobserved infection day: exact posterior and chain")
  graphics::legend("topright", c("exact (enumeration)", sprintf("chain (%d sweeps)", length(chain2))),
                   fill = c("red", "grey70"), border = NA, bty = "n")
  grDevices::dev.off()
  time2 <- elapsed(t2)

  md("## 2. Augmentation of an unobserved infection day")
  md("")
  md("Data: three households of four members. In household 1 (follow-up days ", S2, " to ", E2,
     ") the index case is infected on day 0, contact 1 on an unobserved day, contact 2 on day 6, ",
     "and contact 3 escapes; the other two households are complete. Parameters fixed at ",
     "(", paste(para2, collapse = ", "), "), serial interval `serial_density(2, 3)`.")
  md("")
  md("Exact posterior of the unobserved day: for each day d at risk (", min(days), " to ",
     max(days), "), the table with that day is scored by `loglik()`; the probabilities are ",
     "proportional to exp(log-likelihood). Chain: ", format(n_sweeps, big.mark = ",",
     scientific = FALSE), " calls of `all_update(member = 1)`",
     " from R, each carrying the accepted table and likelihood matrices of the previous one ",
     "(first 100 dropped; acceptance rate ", sprintf("%.2f", accepted2 / n_sweeps), "). ",
     "For the chi-square test the chain is thinned to about one draw per effective sample ",
     "(ESS ", sprintf("%.0f", ess2), "; one draw in ", thin2, " kept, ", length(kept2), " draws). ",
     "Also checked: the likelihood matrices carried through the sweeps equal `loglik()` of the ",
     "final table (", if (carried_ok) "yes" else "NO", "). Pass: p > 0.001.")
  md("")
  md(md_table(data.frame(day = days, exact = sprintf("%.4f", exact2),
                         chain = sprintf("%.4f", all_freq2),
                         `thinned count` = as.integer(freq2),
                         expected = sprintf("%.1f", exact2 * length(kept2)), check.names = FALSE)))
  md("")
  md("Chi-square = ", sprintf("%.2f", chi2$statistic), " on ", chi2$parameter, " df, p = ",
     sprintf("%.3f", chi2$p.value), ". Outcome: **", if (ok2) "PASS" else "FAIL", "** (",
     sprintf("%.0f", time2), " s).")
  md("")
  md("![Unobserved day: exact against chain](fig-augmentation.png)")
  md("")

}

# ===========================================================================
# 3. Parameter recovery.
if (run_part(3)) {
  say("3/4 parameter recovery")
  t3 <- Sys.time()
  n_sets <- if (quick) 4 else 50
  H3 <- 300
  n_iter3 <- if (quick) 2000 else 10000
  burn3 <- if (quick) 500 else 2000
  truth3 <- c(0.5, 0.005, 0.4, 0.5, 0.5, -0.5)
  names3 <- c("community hazard", "household rate", "size exponent", "infectivity coef.",
              "susceptibility coef.")
  free3 <- 2:6
  pmf3 <- serial_density(2, 4)
  init3 <- c(0.5, 0.01, 0.2, 0.3, 0, 0)
  move3 <- c(0, 1, 1, 1, 1, 1)
  one_set <- function(k) {
    Sys.setenv(RCPP_PARALLEL_NUM_THREADS = "1")
    set.seed(3000 + k)
    tmpl <- template_table(H3, 2:6, 30, n_inf = 1, n_sus = 1)
    sim <- sim_data(tmpl, pmf3, truth3, 1, 1, 0, 5, 5)[[1]]
    obs <- hide_data(sim, 2, p_day = 0.2, p_cov = 0.05)
    sigma <- c(0, 0.002, 0.05, 0.1, 0.1, 0.1)
    t <- Sys.time()
    fit <- mcmc_sample(obs, pmf3, n_iter3, 0, 1, init3, move3, sigma, 1, 1, 0, 5, 5,
                       c(1L, 2L), c(2L, 2L), 0)
    secs <- elapsed(t)
    d <- fit[[1]][-seq_len(burn3), free3, drop = FALSE]
    data.frame(set = k, parameter = names3, truth = truth3[free3], mean = colMeans(d),
               lo = apply(d, 2, stats::quantile, 0.025), hi = apply(d, 2, stats::quantile, 0.975),
               ess = apply(d, 2, ess_bulk), rhat = apply(d, 2, rhat), secs = secs,
               infected = sum(sim[, 5 + 5 * (1:5) + 1] == 1),
               stringsAsFactors = FALSE)
  }
  res3 <- do.call(rbind, parallel::mclapply(seq_len(n_sets), one_set, mc.cores = 2,
                                            mc.preschedule = FALSE))
  Sys.setenv(RCPP_PARALLEL_NUM_THREADS = "2")
  res3$covered <- res3$lo <= res3$truth & res3$truth <= res3$hi
  cov3 <- do.call(rbind, lapply(names3, function(p) {
    r <- res3[res3$parameter == p, ]
    data.frame(parameter = p, truth = r$truth[1], covered = sprintf("%d / %d", sum(r$covered), nrow(r)),
               `mean of posterior means` = fmt(mean(r$mean), 4),
               `mean 95% width` = fmt(mean(r$hi - r$lo), 3),
               `median bulk ESS` = sprintf("%.0f", stats::median(r$ess)),
               `max R-hat` = sprintf("%.3f", max(r$rhat)), check.names = FALSE)
  }))
  need3 <- if (quick) n_sets - 1 else 43
  ok3 <- all(vapply(names3, function(p) sum(res3$covered[res3$parameter == p]), numeric(1)) >= need3)
  verdict("parameter recovery", ok3)

  png_file("fig-recovery.png", 1400, 420)
  graphics::par(mfrow = c(1, 5), mar = c(4.2, 4.2, 2.5, 0.6))
  for (p in names3) {
    r <- res3[res3$parameter == p, ]
    r <- r[order(r$mean), ]
    graphics::plot(r$mean, seq_len(nrow(r)), xlim = range(r$lo, r$hi), pch = 16, cex = 0.6,
                   col = ifelse(r$covered, "black", "red"), xlab = p, ylab = "data set (sorted)",
                   main = sprintf("%s: %d/%d", p, sum(r$covered), nrow(r)), cex.main = 0.95)
    graphics::segments(r$lo, seq_len(nrow(r)), r$hi, seq_len(nrow(r)),
                       col = ifelse(r$covered, "grey40", "red"))
    graphics::abline(v = r$truth[1], col = "blue", lwd = 2)
  }
  grDevices::dev.off()
  time3 <- elapsed(t3)

  md("## 3. Parameter recovery")
  md("")
  md(n_sets, " data sets, each of ", H3, " households of 2 to 6 members (uniform), followed from ",
     "day 0 to day 30, with one infectivity and one susceptibility covariate per member (0/1, ",
     "probability 1/2), simulated by `sim_data()` under the true parameters (random-effect sd ",
     truth3[1], " fixed, random effects off; community hazard ", truth3[2], ", household rate ",
     truth3[3], ", size exponent ", truth3[4], ", coefficients ", truth3[5], " and ", truth3[6],
     "; serial interval `serial_density(2, 4)`). In each, 20% of the infected contacts' days ",
     "are hidden (-1) and 5% of the covariates (-99), so the augmentation and the covariate ",
     "draw take part. Chains: `mcmc_sample()` from (", paste(init3[free3], collapse = ", "),
     "), ", n_iter3, " rows, first ", burn3, " dropped; 95% equal-tailed intervals. Pass: every ",
     "parameter covered in at least 43 of 50 data sets (the chance of fewer for a calibrated ",
     "95% interval is about 1%).")
  md("")
  md("Threads: each chain runs on one thread (`RCPP_PARALLEL_NUM_THREADS=1`) and two chains run ",
     "at once (`parallel::mclapply`, 2 processes) to use both cores; results do not depend on ",
     "the thread count (section 4). Median time per chain ",
     sprintf("%.1f", stats::median(res3$secs[!duplicated(res3$set)])), " s.")
  md("")
  md(md_table(cov3))
  md("")
  md("Outcome: **", if (ok3) "PASS" else "FAIL", "** (", sprintf("%.0f", time3), " s).")
  md("")
  md("![Intervals of the 50 data sets; red: interval missing the truth (blue)](fig-recovery.png)")
  md("")
  utils::write.csv(res3, file.path(out_dir, "recovery.csv"), row.names = FALSE)

}

# ===========================================================================
# 4. Reproducibility across thread counts and backends.
if (run_part(4)) {
  say("4/4 reproducibility")
  t4 <- Sys.time()
  H4 <- if (quick) 4200 else 6000
  work4 <- tempfile("domisim-repro-")
  dir.create(work4)
  set.seed(404)
  tmpl4 <- template_table(H4, 1:5, 20, n_inf = 1, n_sus = 1)
  sim4 <- sim_data(tmpl4, pmf3, c(0.6, 0.01, 0.4, 0.5, 0.3, -0.3), 1, 1, 1, 5, 5)[[1]]
  obs4 <- hide_data(sim4, 2, p_day = 0.3, p_cov = 0.05)
  saveRDS(list(sim = sim4, obs = obs4, pmf = pmf3), file.path(work4, "input.rds"))
  child <- file.path(work4, "child.R")
  writeLines(c(
    "suppressPackageStartupMessages(library(domisim))",
    "a <- commandArgs(TRUE); inp <- readRDS(a[1])",
    "threads_before <- as.integer(sub('Threads:\\\\s*', '', grep('^Threads:', readLines('/proc/self/status'), value = TRUE)))",
    "para <- c(0.6, 0.01, 0.4, 0.5, 0.3, -0.3)",
    "set.seed(7)",
    "sim <- sim_data(inp$sim, inp$pmf, para, 1, 1, 1, 5, 5)",
    "ll <- loglik(inp$sim, inp$pmf, para, 1, 1, 1, 5, 5)",
    "up <- all_update(inp$sim, inp$obs, inp$pmf, para, 0L, ll[[1]], ll[[2]], 1, 1, 1, 5, 5, c(1L, 2L), c(2L, 2L))",
    "sigma <- c(0.05, 0.002, 0.05, 0.1, 0.1, 0.1)",
    "t <- Sys.time()",
    "fit <- mcmc_sample(inp$obs, inp$pmf, 40, 10, 2, para, rep(1, 6), sigma, 1, 1, 1, 5, 5, c(1L, 2L), c(2L, 2L), 0)",
    "secs <- as.numeric(difftime(Sys.time(), t, units = 'secs'))",
    "threads_after <- as.integer(sub('Threads:\\\\s*', '', grep('^Threads:', readLines('/proc/self/status'), value = TRUE)))",
    "saveRDS(list(result = list(sim = sim, ll = ll, up = up, fit = fit, sigma = sigma, seed = .Random.seed),",
    "             threads = c(threads_before, threads_after), secs = secs), a[2])"), child)
  configs <- data.frame(
    name = c("1 thread, tbb", "2 threads, tbb", "2 threads, tinythread", "1 thread, tinythread",
             "2 threads, backend unset"),
    threads = c("1", "2", "2", "1", "2"),
    backend = c("tbb", "tbb", "tinythread", "tinythread", ""), stringsAsFactors = FALSE)
  runs <- list()
  for (k in seq_len(nrow(configs))) {
    out <- file.path(work4, sprintf("out-%d.rds", k))
    env <- c(sprintf("RCPP_PARALLEL_NUM_THREADS=%s", configs$threads[k]),
             if (nzchar(configs$backend[k])) sprintf("RCPP_PARALLEL_BACKEND=%s", configs$backend[k]))
    if (!nzchar(configs$backend[k])) Sys.unsetenv("RCPP_PARALLEL_BACKEND")
    status <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(child),
                      shQuote(file.path(work4, "input.rds")), shQuote(out)), env = env)
    if (status != 0 || !file.exists(out)) stop("reproducibility run failed: ", configs$name[k])
    runs[[k]] <- readRDS(out)
  }
  ref <- runs[[1]]$result
  same <- vapply(runs, function(r) identical(r$result, ref), logical(1))
  parts_same <- t(vapply(runs, function(r) {
    c(sim_data = identical(r$result$sim, ref$sim), loglik = identical(r$result$ll, ref$ll),
      all_update = identical(r$result$up, ref$up), mcmc = identical(r$result$fit, ref$fit),
      `sigma in place` = identical(r$result$sigma, ref$sigma),
      `R's stream after` = identical(r$result$seed, ref$seed))
  }, logical(6)))
  ok4 <- all(same)
  verdict("reproducibility", ok4)
  time4 <- elapsed(t4)
  unlink(work4, recursive = TRUE)

  md("## 4. Reproducibility across threads and backends")
  md("")
  md("One input of ", H4, " households (1 to 5 members, 30% of infected contacts' days hidden, 5% ",
     "of covariates missing, random effects on) so that `loglik()` and the sweeps run over the ",
     "parallel path of both backends (more than 4096 rows). In a fresh R process per configuration, after ",
     "`set.seed(7)`: `sim_data()`, `loglik()`, `all_update(member = 0)` (every household ",
     "processed), and a 40-row `mcmc_sample()` with every parameter moving; then R's random ",
     "stream. Every result is compared with `identical()` against the first configuration.")
  md("")
  md(md_table(data.frame(
    configuration = configs$name,
    `RCPP_PARALLEL_NUM_THREADS` = configs$threads,
    `RCPP_PARALLEL_BACKEND` = ifelse(nzchar(configs$backend), configs$backend, "(unset)"),
    `identical to the first` = ifelse(same, "yes", "NO"),
    `process threads before / after` = vapply(runs, function(r) paste(r$threads, collapse = " / "), ""),
    `mcmc seconds` = vapply(runs, function(r) sprintf("%.1f", r$secs), ""),
    check.names = FALSE)))
  md("")
  md("Per part (all configurations): ", paste(sprintf("%s %s", colnames(parts_same),
     ifelse(apply(parts_same, 2, all), "identical", "DIFFERENT")), collapse = "; "), ".")
  md("With TBB and two threads the process holds extra threads after the run (TBB's worker ",
     "pool), the sign that the parallel path ran; tinythread joins its threads before returning.")
  md("")
  md("Outcome: **", if (ok4) "PASS" else "FAIL", "** (", sprintf("%.0f", time4), " s).")
  md("")

}

# ===========================================================================
total <- elapsed(t_all)
cpu <- sum(proc.time()[c("user.self", "sys.self", "user.child", "sys.child")], na.rm = TRUE)
md("## Summary")
md("")
md(md_table(data.frame(check = names(verdicts), outcome = ifelse(verdicts, "PASS", "FAIL"))))
md("")
md("Total run time ", sprintf("%.1f", total / 60), " minutes (", sprintf("%.1f", cpu / 60),
   " minutes of CPU time; the chains of section 3 run two at a time). Wall-clock times depend ",
   "on what else the machine is doing; CPU time does not.")
writeLines(readme, file.path(out_dir, "README.md"))
say("README and figures written to %s (%.1f min)", out_dir, total / 60)
quit(status = if (all(verdicts)) 0 else 1)
