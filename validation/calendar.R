# Validation of the community hazard over calendar time (fit_households(...,
# community = <days>)): an exact posterior with a two-period hazard,
# simulation-based calibration with a hazard that changes over time, and
# recovery on data simulated with a peaked community curve against the
# constant fit. Writes validation/calendar-results.md (quoted in
# validation/README.md) and the figures fig-calendar-*.png.
#   Rscript validation/calendar.R [exact] [sbc] [recovery]
# One core: every chain runs on one thread.
suppressPackageStartupMessages(library(domisim))
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = "1")
args <- commandArgs(TRUE)
parts <- if (length(args)) args else c("exact", "sbc", "recovery")
partial <- FALSE
tag <- "calendar"
source("validation/common.R")
serial <- c(shape = 2, scale = 4)
pmf <- serial_density(2, 4)

# People of H households, follow-ups of `span` days starting on days 0 to
# max_start of one calendar, the index case infected on its start day.
calendar_people <- function(H, max_start, span, sizes = 2:5) {
  # The first household starts on day 0 and the second on day max_start, so
  # that the days at risk are always days 1 to max_start + span.
  start <- c(0, max_start, sample(0:max_start, H - 2, replace = TRUE))
  m <- sample(sizes, H, replace = TRUE)
  data.frame(hh = rep(seq_len(H), m), member = sequence(m),
             infected = as.numeric(sequence(m) == 1),
             day = ifelse(sequence(m) == 1, rep(start, m), NA),
             start = rep(start, m), end = rep(start + span, m))
}
calendar_households <- function(...) {
  p <- calendar_people(...)
  household_data(p, hh, member = member, infected = infected, day = day, start = start,
                 end = end)
}
# Simulated outbreaks on `d` under the daily hazard `hazard(day)` (days
# 0 .. 400 of the calendar).
simulate_curve <- function(d, hazard, household, size_exponent, seed) {
  lev <- data.frame(day = 0:400, level = hazard(0:400))
  simulate(d, params = c(community = 1, household = household, size_exponent = size_exponent),
           serial = serial, community = lev, seed = seed)
}

# ---- 1. exact posterior of a two-period hazard -------------------------------
if ("exact" %in% parts) {
  t0 <- Sys.time()
  set.seed(11)
  d <- calendar_households(40, 5, 15)
  sim <- simulate_curve(d, function(x) ifelse(x <= 10, 0.01, 0.04), 0.3, 0.5, seed = 11)
  tab <- sim$table
  rw_sd <- 0.8
  fixed <- c(household = 0.3, size_exponent = 0.5, community_rw_sd = rw_sd)
  fit <- suppressMessages(fit_households(
    sim, community = 10, serial = serial, serial_days = 14, n_iter = 42000, burnin = 2000,
    init = c(community = 0.02, community_2 = 0.02, fixed), fixed = names(fixed),
    seed = as.integer(Sys.getenv("CAL_SEED", "1")),
    quiet = TRUE))
  cal <- fit$settings$calendar
  # The log posterior on a grid of the log hazards: the likelihood by the
  # blocked routine, the uniform prior of `community` (with the Jacobian of
  # its log) and the random walk's step.
  loglik_at <- function(c1, c2) {
    sum(.Call("_domisim_blocked_loglik", list(
      table = tab, serial_pmf = fit$settings$serial_pmf,
      para = c(1, c1, fixed[["household"]], fixed[["size_exponent"]], c2, rw_sd),
      n_inf = 0L, n_sus = 0L, with_re = 0L, first_member_col = 5L, block_width = 3L,
      calendar = list(form = 1L, n_exp = 0L, origin = cal$origin, days = as.integer(cal$days),
                      period = as.integer(cal$period), n_periods = 2L, rw_prior_sd = 1)),
      PACKAGE = "domisim")[, 1])
  }
  dr <- fit$chains[[1]]$draws
  grid_of <- function(x) {
    r <- range(log(x))
    w <- diff(r)
    seq(r[1] - 0.5 * w, r[2] + 0.5 * w, length.out = 241)
  }
  u1 <- grid_of(dr[, "community"])
  u2 <- grid_of(dr[, "community_2"])
  lp <- outer(seq_along(u1), seq_along(u2), Vectorize(function(i, j) {
    loglik_at(exp(u1[i]), exp(u2[j])) + u1[i] + stats::dnorm(u2[j], u1[i], rw_sd, log = TRUE)
  }))
  f <- exp(lp - max(lp))
  trapz_w <- function(x) c(diff(x), 0) / 2 + c(0, diff(x)) / 2
  w1 <- trapz_w(u1)
  w2 <- trapz_w(u2)
  m1 <- drop(f %*% w2)
  m2 <- drop(t(f) %*% w1)
  m1 <- m1 / sum(m1 * w1)
  m2 <- m2 / sum(m2 * w2)
  summary_of <- function(u, m, w) {
    x <- exp(u)
    # The cumulative trapezoid rule: the distribution function at each node.
    cdf <- c(0, cumsum(diff(u) * (utils::head(m, -1) + utils::tail(m, -1)) / 2))
    cdf <- cdf / cdf[length(cdf)]
    q <- stats::approx(cdf, x, c(0.025, 0.5, 0.975), ties = "ordered")$y
    mu <- sum(x * m * w)
    c(mean = mu, sd = sqrt(sum((x - mu)^2 * m * w)), `2.5%` = q[1], `50%` = q[2],
      `97.5%` = q[3])
  }
  exact <- rbind(community = summary_of(u1, m1, w1), community_2 = summary_of(u2, m2, w2))
  rows <- list()
  for (p in rownames(exact)) {
    x <- dr[, p]
    est <- c(mean(x), stats::sd(x), stats::quantile(x, c(0.025, 0.5, 0.975), names = FALSE))
    se <- c(posterior::mcse_mean(x), posterior::mcse_sd(x),
            vapply(c(0.025, 0.5, 0.975), function(pr) posterior::mcse_quantile(x, pr),
                   numeric(1)))
    rows[[p]] <- data.frame(parameter = p, statistic = colnames(exact), exact = fmt(exact[p, ], 5),
                            mcmc = fmt(est, 5), mcse = fmt(se, 2),
                            z = sprintf("%.2f", (est - exact[p, ]) / se))
  }
  res <- do.call(rbind, rows)
  zmax <- max(abs(as.numeric(res$z)))
  ok <- zmax < 4
  edge <- max(c(m1[c(1, length(m1))], m2[c(1, length(m2))])) / max(c(m1, m2))
  md("## C1. Exact posterior of a two-period community hazard")
  md("")
  md(sprintf(paste0(
    "Data: 40 households of 2 to 5 members, follow-ups of 15 days starting on days 0 to 5 of one ",
    "calendar (days 1 to 20 at risk), simulated with a community hazard of 0.01 per day on days ",
    "1 to 10 and 0.04 on days 11 to 20, household rate 0.3, size exponent 0.5, serial interval ",
    "`serial_density(2, 4)`: %d of %d contacts infected, every day observed. Fit: ",
    "`community = 10` (two periods), household rate, size exponent and `community_rw_sd` = %g ",
    "fixed, so the free parameters are the two period hazards, moved by the calendar's own moves ",
    "only. Exact posterior: the log posterior (blocked likelihood routine + uniform prior of ",
    "`community` + the random walk's normal step of the log hazards) on a 241 x 241 grid of the ",
    "log hazards over the chain's range widened by half on each side (largest marginal density ",
    "at an edge: %.1e of the peak); trapezoid rule. Chain: 40,000 kept sweeps (bulk ESS %.0f and ",
    "%.0f). z = (MCMC - exact) / MCSE. Pass: every |z| < 4."),
    sum(tab[, 3] - 1), sum(tab[, 2] - 1), rw_sd, edge, posterior::ess_bulk(dr[, "community"]),
    posterior::ess_bulk(dr[, "community_2"])))
  md("")
  md(md_table(res))
  md("")
  md(sprintf("Outcome: **%s** (largest |z| = %.2f; %.0f s).", if (ok) "PASS" else "FAIL", zmax,
             elapsed(t0)))
  md("")
  md("![Two-period hazard: exact marginals against the chain](fig-calendar-exact.png)")
  md("")
  verdict("calendar exact", ok)
  png_file("fig-calendar-exact.png")
  graphics::par(mfrow = c(1, 2))
  for (k in 1:2) {
    u <- list(u1, u2)[[k]]
    m <- list(m1, m2)[[k]]
    p <- c("community", "community_2")[k]
    h <- graphics::hist(log(dr[, p]), breaks = 60, plot = FALSE)
    graphics::plot(h, freq = FALSE, main = p, xlab = "log daily hazard", border = "grey60",
                   ylim = c(0, max(h$density, m) * 1.05))
    graphics::lines(u, m, col = "firebrick", lwd = 2)
  }
  grDevices::dev.off()
}

# ---- 2. simulation-based calibration ------------------------------------------
if ("sbc" %in% parts) {
  t0 <- Sys.time()
  n_rep <- 500
  prior <- list(community = c(0.002, 0.03), household = c(0.05, 1), community_rw_sd = 0.5)
  thin <- 10
  n_keep <- 100
  pars <- c("community", "community_2", "community_3", "community_4", "community_rw_sd",
            "household", "size_exponent")
  ranks <- matrix(NA_integer_, n_rep, length(pars), dimnames = list(NULL, pars))
  ess <- numeric(n_rep)
  for (r in seq_len(n_rep)) {
    set.seed(1000 + r)
    d <- calendar_households(60, 20, 20)
    # From the prior: the first period's hazard, the random walk of the log
    # hazards (four periods of ten days over days 1 to 40), household rate,
    # size exponent.
    truth <- c(community = stats::runif(1, 0.002, 0.03),
               community_rw_sd = abs(stats::rnorm(1, 0, 0.5)),
               household = stats::runif(1, 0.05, 1), size_exponent = stats::runif(1))
    u <- log(truth[["community"]]) + cumsum(c(0, stats::rnorm(3, 0, truth[["community_rw_sd"]])))
    truth <- c(truth, community_2 = exp(u[2]), community_3 = exp(u[3]),
               community_4 = exp(u[4]))
    haz <- exp(u)
    sim <- simulate_curve(d, function(x) haz[pmin(pmax((x - 1) %/% 10 + 1, 1), 4)],
                          truth[["household"]], truth[["size_exponent"]], seed = r)
    fit <- suppressMessages(fit_households(
      sim, community = 10, prior = prior, serial = serial, serial_days = 14,
      n_iter = 500 + thin * n_keep, burnin = 500, thin = thin, seed = r, quiet = TRUE))
    dr <- fit$chains[[1]]$draws
    ranks[r, ] <- vapply(pars, function(p) sum(dr[, p] < truth[[p]]), integer(1))
    ess[r] <- min(vapply(pars, function(p) posterior::ess_bulk(dr[, p]), numeric(1)))
    if (r %% 20 == 0) say("SBC %d of %d (%.0f s)", r, n_rep, elapsed(t0))
  }
  write.csv(ranks, file.path(out_dir, "calendar-sbc-ranks.csv"), row.names = FALSE)
  bins <- 10
  tests <- do.call(rbind, lapply(pars, function(p) {
    counts <- tabulate(pmin(ranks[, p] %/% ((n_keep + 1) / bins), bins - 1) + 1, bins)
    chi <- sum((counts - n_rep / bins)^2 / (n_rep / bins))
    data.frame(parameter = p, counts = paste(counts, collapse = " "),
               chi_square = sprintf("%.1f", chi),
               p = sprintf("%.3f", stats::pchisq(chi, bins - 1, lower.tail = FALSE)))
  }))
  ok <- all(as.numeric(tests$p) > 0.001)
  md("## C2. Simulation-based calibration with a hazard that changes over time")
  md("")
  md(sprintf(paste0(
    "%d replications. Each draws from the prior of the fit: `community` (hazard of days 1 to 10) ",
    "uniform on [0.002, 0.03], `community_rw_sd` half-normal of scale 0.5, the log hazards of ",
    "days 11-20, 21-30 and 31-40 a Gaussian random walk from it, household rate uniform on ",
    "[0.05, 1], size exponent uniform on [0, 1]; simulates 60 households of 2 to 5 members with ",
    "follow-ups of 20 days starting on days 0 to 20 with `simulate(..., community = )`; fits ",
    "`fit_households(community = 10, prior = list(community = c(0.002, 0.03), household = c(0.05, ",
    "1), community_rw_sd = 0.5))` with 500 warm-up sweeps and %d kept draws (every %dth of %d ",
    "sweeps; median smallest bulk ESS over the parameters %.0f), and ranks the truth among the ",
    "kept draws (0 to %d). Pass: chi-square test of uniformity of the ranks in %d bins, p > 0.001 ",
    "for every parameter."), n_rep, n_keep, thin, thin * n_keep, stats::median(ess), n_keep, bins))
  md("")
  md(md_table(tests))
  md("")
  md(sprintf("Outcome: **%s** (%.0f s).", if (ok) "PASS" else "FAIL", elapsed(t0)))
  md("")
  md("![SBC rank histograms](fig-calendar-sbc.png)")
  md("")
  verdict("calendar SBC", ok)
  png_file("fig-calendar-sbc.png", width = 1200, height = 500)
  graphics::par(mfrow = c(2, 4), mar = c(3, 3, 2, 1))
  for (p in pars) {
    graphics::hist(ranks[, p], breaks = seq(0, n_keep + 1, length.out = bins + 1), main = p,
                   xlab = "rank", col = "grey80")
    graphics::abline(h = n_rep / bins, col = "firebrick")
    graphics::abline(h = stats::qbinom(c(0.005, 0.995), n_rep, 1 / bins), col = "firebrick",
                     lty = 2)
  }
  grDevices::dev.off()
}

# ---- 3. recovery: a peaked community curve ------------------------------------
if ("recovery" %in% parts) {
  t0 <- Sys.time()
  n_sets <- 20
  H <- 800
  peak <- function(x) 0.0005 + 0.06 * exp(-(x - 45)^2 / (2 * 8^2))
  truth <- c(household = 0.3, size_exponent = 0.5)
  rows <- list()
  curves <- list()
  for (s in seq_len(n_sets)) {
    set.seed(5000 + s)
    d <- calendar_households(H, 60, 30, sizes = 2:6)
    sim <- simulate_curve(d, peak, truth[["household"]], truth[["size_exponent"]], seed = s)
    for (form in c("constant", "weekly")) {
      fit <- suppressMessages(fit_households(
        sim, community = if (form == "weekly") 7 else "constant", serial = serial,
        serial_days = 14, n_iter = 3000, burnin = 1000, seed = s, quiet = TRUE))
      cc <- community_curve(fit)
      mid <- (cc$start + cc$end) / 2
      if (form == "constant") {
        # The constant hazard against the truth at the weekly periods' midpoints.
        mid <- seq(1, 90, by = 7) + 3
        mid <- pmin(mid, 90)
        cc <- cc[rep(1, length(mid)), ]
      }
      dr <- fit$chains[[1]]$draws
      cover <- function(p) {
        q <- stats::quantile(dr[, p], c(0.025, 0.975), names = FALSE)
        truth[[p]] >= q[1] && truth[[p]] <= q[2]
      }
      rows[[length(rows) + 1]] <- data.frame(
        set = s, form = form, curve_covered = mean(peak(mid) >= cc$lower & peak(mid) <= cc$upper),
        household_covered = cover("household"), size_covered = cover("size_exponent"),
        household_mean = mean(dr[, "household"]), size_mean = mean(dr[, "size_exponent"]))
      if (s == 1) curves[[form]] <- list(cc = cc, mid = mid)
    }
    say("recovery set %d of %d (%.0f s)", s, n_sets, elapsed(t0))
  }
  res <- do.call(rbind, rows)
  write.csv(res, file.path(out_dir, "calendar-recovery.csv"), row.names = FALSE)
  agg <- do.call(rbind, lapply(c("constant", "weekly"), function(f) {
    x <- res[res$form == f, ]
    data.frame(fit = f,
               `curve at period midpoints covered` = sprintf("%.0f%%", 100 * mean(x$curve_covered)),
               `household covered` = sprintf("%d of %d", sum(x$household_covered), nrow(x)),
               `mean household` = sprintf("%.3f", mean(x$household_mean)),
               `size_exponent covered` = sprintf("%d of %d", sum(x$size_covered), nrow(x)),
               `mean size_exponent` = sprintf("%.3f", mean(x$size_mean)), check.names = FALSE)
  }))
  w <- res[res$form == "weekly", ]
  ok <- sum(w$household_covered) >= 16 && sum(w$size_covered) >= 16 &&
    mean(w$curve_covered) >= 0.8
  md("## C3. Recovery with a peaked community curve: weekly against constant")
  md("")
  md(sprintf(paste0(
    "%d data sets, each of %d households of 2 to 6 members, follow-ups of 30 days starting on ",
    "days 0 to 60 of one calendar, simulated with the community hazard 0.0005 + 0.06 exp(-(d - ",
    "45)^2 / 128) per day (a wave peaking on day 45), household rate 0.3, size exponent 0.5, ",
    "serial interval `serial_density(2, 4)`. Each is fitted with a constant hazard and with ",
    "`community = 7` (13 weekly periods), 3,000 sweeps (1,000 warm-up). Curve coverage: the share ",
    "of the weekly periods whose 95%% interval holds the true hazard at the period's midpoint (for ",
    "the constant fit, its one interval against the same midpoints). Pass: the weekly fit covers ",
    "household and size_exponent in at least 16 of %d sets and the curve at 80%% of the ",
    "midpoints or more."), n_sets, H, n_sets))
  md("")
  md(md_table(agg))
  md("")
  md(sprintf("Outcome: **%s** (%.0f s).", if (ok) "PASS" else "FAIL", elapsed(t0)))
  md("")
  md("![First data set: the weekly and constant curves against the truth](fig-calendar-recovery.png)")
  md("")
  verdict("calendar recovery", ok)
  png_file("fig-calendar-recovery.png", width = 900, height = 450)
  cw <- curves$weekly$cc
  x <- seq(1, 90, by = 0.5)
  graphics::plot(x, peak(x), type = "l", lwd = 2, xlab = "day", ylab = "daily community hazard",
                 ylim = c(0, max(0.065, cw$upper)))
  graphics::rect(cw$start, cw$lower, cw$end + 1, cw$upper,
                 col = grDevices::adjustcolor("steelblue", 0.3), border = NA)
  graphics::segments(cw$start, cw$mean, cw$end + 1, cw$mean, col = "steelblue4", lwd = 2)
  cc0 <- curves$constant$cc[1, ]
  graphics::rect(1, cc0$lower, 91, cc0$upper, col = grDevices::adjustcolor("firebrick", 0.2),
                 border = NA)
  graphics::abline(h = cc0$mean, col = "firebrick", lwd = 2)
  graphics::legend("topright", c("truth", "weekly (mean, 95%)", "constant (mean, 95%)"),
                   col = c("black", "steelblue4", "firebrick"), lwd = 2, bty = "n")
  grDevices::dev.off()
}

writeLines(c("# Validation of the community hazard over calendar time", "",
             sprintf("Written by `validation/calendar.R` on %s, domisim %s, 2 cores (one used).",
                     format(Sys.Date()), utils::packageVersion("domisim")), "", readme),
           file.path(out_dir, if (length(args)) paste0("calendar-results-", paste(args, collapse = "-"), ".md")
                     else "calendar-results.md"))
