# How much information about re_sd do the scale moves' maps leave in the
# standardised effects, on a toy where each effect's likelihood is exactly a
# Poisson's in e^b (the form the partially centred map assumes): N effects
# b_i ~ N(0, s^2), s = 0.7, counts n_i ~ Poisson(esc_i e^b_i), esc_i gamma
# (shape 0.7, given mean). Given s0 (the posterior mode), each b_i is drawn
# from its exact distribution, standardised by the Laplace map (mode and
# curvature at s0; the sampler's map) or by the plain scale map (b / s0); the
# sd of log s given those standardised values, on a grid, is set against its
# marginal posterior sd. With an exact map the two are equal (ratio 1); the
# scale moves' steps shrink with the ratio. No package code runs here.
#   Rscript bench/map-toy.R [N] [escape means]   (default 1500 0.2,0.5,1.5)
args <- suppressWarnings(as.numeric(unlist(strsplit(commandArgs(TRUE), ","))))
args <- args[!is.na(args)]
N <- if (length(args)) as.integer(args[1]) else 1500L
esc_means <- if (length(args) > 1) args[-1] else c(0.2, 0.5, 1.5)
grid <- seq(-8, 8, length.out = 1601)
sds <- seq(0.4, 1.1, length.out = 141)
sd_of_log <- function(lp) {
  p <- exp(lp - max(lp))
  p <- p / sum(p)
  m <- sum(log(sds) * p)
  sqrt(sum((log(sds) - m)^2 * p))
}
for (esc_mean in esc_means) {
  set.seed(1)
  esc <- stats::rgamma(N, shape = 0.7, rate = 0.7 / esc_mean)
  n <- stats::rpois(N, esc * exp(stats::rnorm(N, 0, 0.7)))
  ll <- outer(n, grid) - outer(esc, exp(grid))  # per effect on the grid of b
  top <- apply(ll, 1, max)
  marginal <- vapply(sds, function(s) {
    sum(log(exp(ll - top) %*% (stats::dnorm(grid, 0, s) * (grid[2] - grid[1]))) + top)
  }, 0)
  s0 <- sds[which.max(marginal)]
  laplace <- function(s) {
    b <- rep(0, N)
    for (it in 1:50) b <- b - (n - esc * exp(b) - b / s^2) / (-esc * exp(b) - 1 / s^2)
    list(m = b, r = 1 / sqrt(esc * exp(b) + 1 / s^2))
  }
  lp <- ll + matrix(stats::dnorm(grid, 0, s0, log = TRUE), N, length(grid), byrow = TRUE)
  cdf <- t(apply(exp(lp - apply(lp, 1, max)), 1, cumsum))
  b0 <- grid[pmax(1, rowSums(cdf / cdf[, ncol(cdf)] < stats::runif(N)))]
  l0 <- laplace(s0)
  z <- (b0 - l0$m) / l0$r
  given_z <- vapply(sds, function(s) {
    l <- laplace(s)
    b <- l$m + z * l$r
    sum(stats::dnorm(b, 0, s, log = TRUE) + n * b - esc * exp(b) + log(l$r))
  }, 0)
  scaled <- vapply(sds, function(s) {
    b <- b0 * s / s0
    sum(stats::dnorm(b, 0, s, log = TRUE) + n * b - esc * exp(b) + log(s))
  }, 0)
  m <- sd_of_log(marginal)
  cat(sprintf(paste0("N %d, escape mean %.2f (%.0f%% caused an infection): sd of log s marginal %.4f; ",
                     "given the standardised effects: Laplace map %.4f (%.2f), plain scale %.4f (%.2f)\n"),
              N, esc_mean, 100 * mean(n > 0), m, sd_of_log(given_z), sd_of_log(given_z) / m,
              sd_of_log(scaled), sd_of_log(scaled) / m))
}
