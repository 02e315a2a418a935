# Part "exact" of validation/incubation.R: two households of three followed
# over days 1..10 (the fixture of tests/testthat/test-incubation-estimate.R).
# Household 1: index infected on day 0 with onset on day 5 (a given lag of 5),
# contact 2 infected on an unknown day with onset on day 7, contact 3
# escapes. Household 2: index on day 0, contact 2 unknown with onset on day
# 6, contact 3 infected on day 3 with onset on day 8 (a given lag of 5).
# Transmission fixed (community 0.02, household 0.8, size exponent 0);
# incubation_mean uniform on [2, 8], incubation_sd uniform on [0.5, 3]. The
# exact posterior: on a 241 x 201 grid (trapezoid weights), the prior times,
# per household, the sum over the latent day of its likelihood times
# f(onset - day), times f(5)^2. `n_rep` independent chains of 40000 kept
# sweeps each; z = (chain mean - exact) / MCSE over the chains.
people <- data.frame(hh = c(1, 1, 1, 2, 2, 2), member = c(1:3, 1:3),
                     infected = c(1, 1, 0, 1, 1, 1), day = c(0, NA, NA, 0, NA, 3),
                     start = 0, end = 10, ons = c(5, 7, NA, NA, 6, 8))
para <- c(community = 0.02, household = 0.8, size_exponent = 0)
prior <- list(incubation_mean = c(2, 8), incubation_sd = c(0.5, 3))
forms <- list(gamma = si_gamma(mean = 4, sd = 1.5),
              lognormal_centred = si_lognormal(mean = 4, sd = 1.5, discretise = "centred"),
              weibull = si_weibull(mean = 4, sd = 1.5))
rows <- list()
for (nm in names(forms)) {
  inc <- forms[[nm]]
  x <- household_data(people, hh, member = member, infected = infected, day = day,
                      start = start, end = end, onset = ons, incubation = inc)
  fits <- parallel::mclapply(seq_len(n_rep), function(k) {
    fit <- fit_households(x, n_iter = 42000, burnin = 2000, serial = c(shape = 2, scale = 3),
                          init = para, fixed = names(para), seed = 7000 + k, quiet = TRUE,
                          estimate_incubation = TRUE, prior = prior)
    d <- imputed(fit, "days")
    d1 <- numeric(10)
    d1[d$day[d$household == "1"]] <- d$probability[d$household == "1"]
    dr <- fit$chains[[1]]$draws
    c(m = mean(dr[, "incubation_mean"]), s = mean(dr[, "incubation_sd"]),
      m_sd = stats::sd(dr[, "incubation_mean"]), s_sd = stats::sd(dr[, "incubation_sd"]),
      d1 = d1)
  }, mc.cores = cores)
  est <- do.call(rbind, fits)
  pmf <- serial_density(2, 3)  # the fit's 14 days of Weibull(2, 3)
  lik <- sapply(1:2, function(h) vapply(1:10, function(t) {
    tab <- x$table[h, , drop = FALSE]
    tab[1, 5 + 3 + 2] <- t
    sum(loglik(tab, pmf, c(1, para), 0L, 0L, 0L, 5L, 3L)[[1]])
  }, numeric(1)))
  f <- function(m, s, lag) {
    domisim:::incubation_weights(domisim:::new_serial(inc$family, m, s, list(NULL, NULL),
                                                      inc$discretise), lag)
  }
  g <- expand.grid(m = seq(2, 8, length.out = 241), s = seq(0.5, 3, length.out = 201))
  tw <- function(n) c(0.5, rep(1, n - 2), 0.5)
  joint <- lapply(seq_len(nrow(g)), function(i) {
    w1 <- exp(lik[, 1]) * f(g$m[i], g$s[i], 7 - 1:10)
    w2 <- exp(lik[, 2]) * f(g$m[i], g$s[i], 6 - 1:10)
    list(p = sum(w1) * sum(w2) * f(g$m[i], g$s[i], 5)^2, d1 = w1 / sum(w1))
  })
  post <- vapply(joint, `[[`, numeric(1), "p") * as.vector(outer(tw(241), tw(201)))
  post <- post / sum(post)
  ex <- c(m = sum(g$m * post), s = sum(g$s * post))
  ex_sd <- c(m = sqrt(sum((g$m - ex[["m"]])^2 * post)), s = sqrt(sum((g$s - ex[["s"]])^2 * post)))
  day1 <- Reduce(`+`, Map(function(j, w) j$d1 * w, joint, post))
  z <- function(v, e) (mean(v) - e) / (stats::sd(v) / sqrt(length(v)))
  for (p in c("m", "s")) {
    rows[[length(rows) + 1]] <- data.frame(
      family = nm, quantity = c(m = "incubation_mean", s = "incubation_sd")[[p]],
      exact_mean = fmt(ex[[p]]), chain_mean = fmt(mean(est[, p])),
      z_mean = sprintf("%.2f", z(est[, p], ex[[p]])),
      exact_sd = fmt(ex_sd[[p]]), chain_sd = fmt(mean(est[, paste0(p, "_sd")])))
  }
  zd <- vapply(1:10, function(t) {
    v <- est[, paste0("d1", t)]
    if (day1[t] < 1e-3) return(0)
    z(v, day1[t])
  }, numeric(1))
  rows[[length(rows) + 1]] <- data.frame(
    family = nm, quantity = "day of household 1's contact (largest abs z over days)",
    exact_mean = "", chain_mean = "", z_mean = sprintf("%.2f", zd[which.max(abs(zd))]),
    exact_sd = "", chain_sd = "")
  say("%s done (%.0f s)", nm, elapsed(t0))
}
res <- do.call(rbind, rows)
zs <- abs(as.numeric(res$z_mean))
sd_ok <- all(abs(as.numeric(res$chain_sd[res$chain_sd != ""]) /
                   as.numeric(res$exact_sd[res$exact_sd != ""]) - 1) < 0.03)
ok <- all(zs < 4) && sd_ok
md("## Exact posterior: an estimated incubation period")
md("")
md(sprintf(paste0(
  "Two households of three followed over days 1 to 10: in household 1 the index case is ",
  "infected on day 0 with its onset on day 5, contact 2 on an unknown day with its onset on ",
  "day 7, contact 3 escapes; in household 2 the index case is infected on day 0, contact 2 on ",
  "an unknown day with its onset on day 6, contact 3 on day 3 with its onset on day 8. ",
  "Transmission fixed (community 0.02, household 0.8, size exponent 0, Weibull(2, 3) serial ",
  "interval); `incubation_mean` uniform on [2, 8], `incubation_sd` uniform on [0.5, 3]. ",
  "Exact posterior on a 241 x 201 grid: the prior times, per household, the sum over its ",
  "latent day of the household's likelihood (`loglik()`) times f(onset - day), times f(5)^2 ",
  "for the two given lags. %d independent chains (seeds 7001..) of 40000 kept sweeps after ",
  "2000 of warm-up; z = (mean of the chains' means - exact) / (their sd / sqrt(%d)). Pass: ",
  "every |z| < 4 and every chain's posterior sd within 3%% of the exact one."), n_rep, n_rep))
md("")
md(md_table(res))
