# A small end-to-end example: simulate households, fit them, print a summary.
library(domisim)
set.seed(2026)
H <- 200; n_inf <- 0L; n_sus <- 0L; bw <- 3L; fmc <- 5L; max_size <- 5L
tab <- matrix(0, H, fmc + max_size * bw)
sizes <- sample(2:max_size, H, replace = TRUE)
tab[, 1] <- seq_len(H); tab[, 2] <- sizes; tab[, 4] <- 0; tab[, 5] <- 30
for (k in 0:(max_size - 1)) {
  e <- fmc + k * bw + 1
  tab[, e] <- ifelse(k == 0, 1, 0)
  tab[, e + 1] <- ifelse(k == 0, 0, -1)
}
pmf <- serial_density(2, 4)
truth <- c(re_sd = 0.5, community = 0.005, household = 0.4, size_exponent = 0.5)
sim <- sim_data(tab, pmf, truth, n_inf, n_sus, 0L, fmc, bw)[[1]]
cat("Simulated", H, "households;", sum(sim[, fmc + (1:(max_size - 1)) * bw + 1] == 1),
    "secondary cases\n")
sigma <- c(0.1, 0.002, 0.1, 0.1)
fit <- mcmc_sample(sim, pmf, 3000L, 1000L, 1L, c(0.5, 0.01, 0.2, 0.5), c(0, 1, 1, 1), sigma,
                   n_inf, n_sus, 0L, fmc, bw, integer(0), integer(0), 0L)
draws <- fit[[1]][-(1:1000), 2:4]
colnames(draws) <- names(truth)[2:4]
summ <- t(apply(draws, 2, function(x) c(mean = mean(x), sd = sd(x),
                                        quantile(x, c(0.025, 0.5, 0.975)))))
print(cbind(truth = truth[2:4], round(summ, 4)))
