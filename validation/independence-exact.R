# An exact posterior with random effects and an infectivity coefficient in
# the block, for the block's independence moves: the random-effect sd, the
# household rate and the coefficient of a 0/1 infectivity covariate moved,
# with the independence moves on or off, against the posterior computed by
# integrating each index case's random effect out on a grid.
#
# Data: households of 2 and 3 members, days 0 to 20, simulated with random
# effects, keeping those in which only the index case can infect anyone
# (size 2, or size 3 with both contacts escaping), so that a household's
# likelihood depends on (household rate, coefficient, random effect) only
# through the index case's pressure rate * exp(a x + b): its value at
# (rate * exp(a x + b), 0, 0). With log rate, a and b on grids of one step,
# every pressure falls on one grid of log pressures.
#
#   Rscript validation/independence-exact.R <on|off> [chains] [kept sweeps] [result file]
# Writes a markdown table of exact against MCMC summaries (z = (MCMC - exact)
# / MCSE) to the result file; exits with status 1 when a |z| reaches 4.
suppressPackageStartupMessages({library(domisim); library(posterior)})
args <- commandArgs(TRUE)
on <- length(args) >= 1 && args[1] == "on"
B <- if (length(args) >= 2) as.integer(args[2]) else 16L
n_keep <- if (length(args) >= 3) as.integer(args[3]) else 20000L
result_file <- if (length(args) >= 4) args[4] else tempfile(fileext = ".md")
partial <- TRUE
tag <- "independence-exact"
source("validation/common.R")
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = "1")
ns <- asNamespace("domisim")
s <- get("samplers", envir = ns)
s$blocked$independence_moves <- on
utils::assignInNamespace("samplers", s, ns)

pmf <- serial_density(2, 3)
bw <- 4
set.seed(131)
truth <- c(0.8, 0.01, 0.5, 0.5, 0.6)
sim <- sim_data(template_table(300, 2:3, 20, n_inf = 1), pmf, truth, 1, 0, 1, 5, bw)[[1]]
contacts_infected <- vapply(seq_len(nrow(sim)), function(r) {
  sum(sim[r, 5 + bw * seq_len(sim[r, 2] - 1) + 1] == 1)
}, numeric(1))
tab <- sim[sim[, 2] == 2 | contacts_infected == 0, , drop = FALSE]
tab[, 1] <- seq_len(nrow(tab))
tab[, 5 + (0:2) * bw + 3] <- 0
x_index <- tab[, 5 + 4]
prior <- list(normal = c(0, 0, 0, 0, 1), a = c(0.1, 1e-18, 1e-18, 0, 0), b = c(1.5, 0.5, 5, 1, 1))
moved <- c(1, 0, 1, 0, 1)
say("%d households, %d with x = 1; %d contacts infected; independence moves %s", nrow(tab),
    sum(x_index), sum(contacts_infected[sim[, 2] == 2 | contacts_infected == 0]), on)

t0 <- Sys.time()
draws <- vector("list", B)
acc <- numeric(B)
for (k in seq_len(B)) {
  set.seed(1400 + k)
  init <- c(stats::runif(1, 0.2, 1.4), 0.01, stats::runif(1, 0.2, 1), 0.5, stats::rnorm(1, 0, 0.5))
  fit <- .Call(ns$`_domisim_blocked_fit`, c(list(
    table = tab, serial_pmf = as.double(pmf), para = init, sigma = rep(0.1, 5),
    moved = as.integer(moved), prior_normal = as.integer(prior$normal),
    prior_a = as.double(prior$a), prior_b = as.double(prior$b), n_inf = 1L, n_sus = 0L,
    with_re = 1L, first_member_col = 5L, block_width = as.integer(bw),
    covariate_map = ns$covariate_map(0L, 2L), est_serial = 0L, serial_days = 14L,
    warmup = 500L, n_iter = n_keep, thin = 1L, save_re = 0L, poll_ms = 100L),
    ns$blocked_move_args(TRUE)), NULL)
  draws[[k]] <- fit$draws[, moved == 1, drop = FALSE]
  acc[k] <- if (on) fit$acceptance[["independence"]] else fit$acceptance[["block"]]
}
arr <- aperm(simplify2array(draws), c(1, 3, 2))   # iterations x chains x (sd, rate, a)
pooled <- apply(arr, 3, as.vector)
say("chains done (%.0f s); bulk ESS %s", elapsed(t0),
    paste(sprintf("%.0f", apply(arr, 3, ess_bulk)), collapse = ", "))

# Grids: step delta for log rate, a and b alike.
delta <- 0.02
K <- round(8 / delta)
lim <- function(v) {
  q <- stats::quantile(v, c(0.0001, 0.9999))
  q + c(-0.5, 0.5) * diff(q)
}
lbeta <- seq(lim(log(pooled[, 2]))[1], lim(log(pooled[, 2]))[2] + delta, by = delta)
a_lim <- lim(pooled[, 3])
ja <- seq(floor(a_lim[1] / delta), ceiling(a_lim[2] / delta))   # a = delta * ja
nb <- length(lbeta)
sd_grid <- seq(prior$a[1], prior$b[1], length.out = 141)
# The log pressures v = log rate + a x + b of every grid point.
v0 <- lbeta[1] + delta * (min(0, ja[1]) - K)
nv <- nb + (max(0, max(ja)) - min(0, ja[1])) + 2 * K
lq <- v0 + delta * (seq_len(nv) - 1)
Lq <- sapply(lq, function(v) rowSums(loglik(tab, pmf, c(1, 0.01, exp(v), 0.5, 0), 1, 0, 0, 5,
                                             bw)[[1]]))
spot <- vapply(1:6, function(i) {
  t2 <- tab
  b <- stats::rnorm(nrow(t2), 0, 0.5)
  a <- stats::rnorm(1, 0, 0.5)
  lb <- stats::runif(1, min(lbeta), max(lbeta))
  t2[, 5 + 3] <- b
  direct <- rowSums(loglik(t2, pmf, c(1, 0.01, exp(lb), 0.5, a), 1, 0, 0, 5, bw)[[1]])
  via <- vapply(seq_len(nrow(tab)), function(h) {
    rowSums(loglik(tab[h, , drop = FALSE], pmf, c(1, 0.01, exp(lb + a * x_index[h] + b[h]), 0.5, 0),
                   1, 0, 0, 5, bw)[[1]])
  }, numeric(1))
  max(abs(direct - via))
}, numeric(1))
bk <- delta * ((-K):K)
W <- sapply(sd_grid, function(s) {
  w <- stats::dnorm(bk, 0, s)
  w / sum(w)
})
# G[h]: log of the household's likelihood with b integrated out, at every
# centre c = log rate + a x on the grid lq (columns K+1 .. nv-K), per sd.
centres <- (K + 1):(nv - K)
idx <- outer(centres, -K:K, "+")
LL <- array(0, c(nb, length(ja), length(sd_grid)))
i_beta <- round((lbeta - v0) / delta) + 1                      # lq index of log rate
for (h in seq_len(nrow(tab))) {
  mh <- max(Lq[h, ])
  G <- mh + log(matrix(exp(Lq[h, idx] - mh), length(centres)) %*% W)   # centres x sd
  for (j in seq_along(ja)) {
    rows <- i_beta + x_index[h] * ja[j] - K
    LL[, j, ] <- LL[, j, ] + G[rows, ]
  }
}
a_grid <- delta * ja
LL <- sweep(LL, 2, stats::dnorm(a_grid, prior$a[5], prior$b[5], log = TRUE), "+")
dens <- exp(LL - max(LL))
beta_grid <- exp(lbeta)
trapz <- function(x, y) sum(diff(x) * (utils::head(y, -1) + utils::tail(y, -1)) / 2)
# Integrate over the two other axes with the trapezoid weights on each grid.
tw <- function(x) {
  d <- diff(x)
  c(d, 0) / 2 + c(0, d) / 2
}
wb <- tw(beta_grid); wa <- tw(a_grid); ws <- tw(sd_grid)
m_beta <- apply(dens, 1, function(M) sum(M * outer(wa, ws)))
m_a <- apply(dens, 2, function(M) sum(M * outer(wb, ws)))
m_sd <- apply(dens, 3, function(M) sum(M * outer(wb, wa)))
edge <- max(m_beta[c(1, nb)] / max(m_beta), m_a[c(1, length(m_a))] / max(m_a))
summ <- function(g, f) {
  f <- f / trapz(g, f)
  cdf <- c(0, cumsum(diff(g) * (utils::head(f, -1) + utils::tail(f, -1)) / 2))
  cdf <- cdf / cdf[length(cdf)]
  m <- trapz(g, g * f)
  c(m, sqrt(trapz(g, (g - m)^2 * f)),
    vapply(c(0.025, 0.5, 0.975), function(p) stats::approx(cdf, g, p, ties = "ordered")$y, 1))
}
exact <- rbind(re_sd = summ(sd_grid, m_sd), household = summ(beta_grid, m_beta),
               inf_x = summ(a_grid, m_a))
rows <- list()
for (j in 1:3) {
  x <- arr[, , j]
  est <- c(mean(x), stats::sd(as.vector(x)), stats::quantile(x, c(0.025, 0.5, 0.975)))
  mcse <- c(mcse_mean(x), mcse_sd(x), mcse_quantile(x, c(0.025, 0.5, 0.975)))
  rows[[j]] <- data.frame(parameter = rownames(exact)[j],
                          statistic = c("mean", "sd", "2.5%", "50%", "97.5%"),
                          exact = signif(exact[j, ], 5), mcmc = signif(est, 5),
                          mcse = signif(mcse, 2), z = round((est - exact[j, ]) / mcse, 2))
}
cmp <- do.call(rbind, rows)
ok <- all(abs(cmp$z) < 4) && edge < 1e-4 && max(spot) < 1e-9
out <- c(sprintf(paste0("Independence moves %s: %d households (%d with the covariate), ",
                        "%d chains x (500 + %d) sweeps, seeds 1401..%d; bulk ESS %s; ",
                        "%s acceptance %.2f to %.2f; grid %d x %d x %d (largest edge density ",
                        "%.1e of the peak), spot checks of the pressure identity %.1e; ",
                        "largest |z| %.2f: %s (%.0f s)."),
                 if (on) "on" else "off", nrow(tab), sum(x_index), B, n_keep, 1400 + B,
                 paste(sprintf("%.0f", apply(arr, 3, ess_bulk)), collapse = ", "),
                 if (on) "independence-move" else "block", min(acc), max(acc), nb, length(ja),
                 length(sd_grid), edge, max(spot), max(abs(cmp$z)), if (ok) "PASS" else "FAIL",
                 elapsed(t0)), "", md_table(cmp))
writeLines(out, result_file)
cat(out, sep = "\n")
quit(status = if (ok) 0 else 1)
