# A reduced run of every compiled routine for tools/valgrind.sh: a few calls
# each, on small tables (the calling thread) and on tables of more than 4096
# households (the parallel path when more than one thread is asked for), plus
# failing calls whose errors unwind through the library. Prints one line per
# step and "valgrind-check: done" at the end.
suppressPackageStartupMessages(library(domisim))
set.seed(1)
step <- function(what) cat("valgrind-check:", what, "\n")

# A household table meeting the model's invariants: n households of up to
# 4 members, one infectivity and one susceptibility covariate.
make_table <- function(n, with_re = FALSE, missing = FALSE) {
  fmc <- 5
  bw <- 5
  M <- 4
  tab <- matrix(0, n, fmc + M * bw)
  for (r in seq_len(n)) {
    m <- sample.int(M, 1)
    S <- sample(0:3, 1)
    E <- S + sample(3:12, 1)
    tab[r, 1:5] <- c(r, m, 0, S, E)
    for (k in 0:(m - 1)) {
      inf <- k == 0 || stats::runif(1) < 0.4
      day <- if (k == 0) S else if (inf) S + sample.int(E - S, 1) else -1
      if (missing && k > 0 && inf && stats::runif(1) < 0.4) day <- -1
      covs <- stats::rbinom(2, 1, 0.5)
      if (missing) covs[stats::runif(2) < 0.1] <- -99
      b <- if (with_re) stats::rnorm(1, 0, 0.5) else 0
      tab[r, fmc + k * bw + 1:5] <- c(as.numeric(inf), day, b, covs)
    }
  }
  tab
}

pmf <- serial_density(2, 3)
para <- c(0.6, 0.01, 0.3, 0.5, 0.2, -0.3)
stopifnot(length(pmf) == 14)
stopifnot(is.finite(prior_loglik(para, 0)), is.finite(prior_loglik(c(para, 2, 3), 1)))
step("serial_density, prior_loglik")

for (n in c(40, 4200)) {
  tab <- make_table(n, with_re = TRUE)
  sim <- sim_data(tab, pmf, para, 1, 1, 1, 5, 5)
  ll <- loglik(sim[[1]], pmf, para, 1, 1, 1, 5, 5)
  stopifnot(nrow(ll[[1]]) == n, all(is.finite(ll[[1]])))
  obs <- sim[[1]]
  hide <- which(obs[, 5 + 5 + 1] == 1)[1:5]
  obs[hide, 5 + 5 + 2] <- -1
  obs[1:3, 5 + 4] <- -99
  cur <- list(sim[[1]], ll[[1]], ll[[2]])
  for (member in 3:0) {
    up <- all_update(cur[[1]], obs, pmf, para, member, cur[[2]], cur[[3]], 1, 1, 1, 5, 5,
                     c(1L, 2L), c(2L, 2L))
    cur <- up[1:3]
  }
  step(sprintf("sim_data, loglik, all_update on %d households", n))
}

tab <- make_table(30, with_re = TRUE, missing = TRUE)
fit <- mcmc_sample(tab, pmf, 40, 10, 3, c(para, 2, 3), rep(1, 8), rep(0.05, 8), 1, 1, 1, 5, 5,
                   c(1L, 2L), c(2L, 2L), 1)
stopifnot(nrow(fit[[1]]) == 40)
big <- make_table(4200, missing = TRUE)
fit <- mcmc_sample(big, pmf, 3, 0, 1, para, rep(1, 6), rep(0.05, 6), 1, 1, 0, 5, 5,
                   c(1L, 2L), c(2L, 2L), 0)
stopifnot(nrow(fit[[1]]) == 3)
step("mcmc_sample on 30 and 4200 households")

# Failing calls: argument conversion, checks before any work, and a
# household fault found by the workers and raised after the join.
fails <- function(expr) {
  e <- tryCatch({
    expr
    NULL
  }, error = function(e) e)
  if (!is.null(e)) cat("  error as expected:", substr(conditionMessage(e), 1, 100), "\n")
  !is.null(e)
}
fb <- sim_data(big, pmf, para, 1, 1, 1, 5, 5)[[1]]
bad <- fb
bad[4100, 2] <- max(2, bad[4100, 2])
bad[4100, 5 + 5 + 1:2] <- c(1, bad[4100, 4] - 3)  # a contact infected before the start day
llb <- loglik(fb, pmf, para, 1, 1, 1, 5, 5)
fb_bad <- fb
fb_bad[4100, 5 + 2] <- fb_bad[4100, 4] - 3        # the index case likewise
stopifnot(
  fails(loglik(bad, pmf, para, 1, 1, 0, 5, 5)),
  fails(loglik("a", pmf, para, 1, 1, 0, 5, 5)),
  fails(loglik(big[, 1:12], pmf, para, 1, 1, 0, 5, 5)),
  fails(all_update(fb_bad, fb_bad, pmf, para, 0, llb[[1]], llb[[2]], 1, 1, 1, 5, 5,
                   c(1L, 2L), c(2L, 2L))),
  fails(mcmc_sample(tab, pmf, .Machine$integer.max, 0, 1, para, rep(1, 6), rep(0.05, 6), 1, 1,
                    1, 5, 5, c(1L, 2L), c(2L, 2L), 0)),
  fails(mcmc_sample(tab, pmf, 10, 20, 1, para, rep(1, 6), rep(0.05, 6), 1, 1, 1, 5, 5,
                    c(1L, 2L), c(2L, 2L), 0)),
  fails(sim_data(big, pmf, para[1:3], 1, 1, 0, 5, 5))
)
step("failing calls")
cat("valgrind-check: done\n")
