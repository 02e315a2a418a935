# Simulation-based calibration of the level shares: the share of level b
# drawn from its Beta(2, 2) prior (a Dirichlet(2, 2)), every person's level
# from it, infections simulated under fixed transmission parameters, half of
# the contacts' levels then hidden at random; the fit holds the transmission
# parameters at their truth and estimates the shares (level_prior = 2). The
# rank of the true share among 99 thinned draws is uniform on 0 .. 99 when
# the sampler draws from the posterior.
#   R_LIBS=<library> Rscript validation/level-shares-sbc.R [reps] [out.csv]
suppressPackageStartupMessages(library(domisim))
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[[1]]) else 300L
out <- if (length(args) >= 2) args[[2]] else ""
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = "1")
truth <- c(community = 0.01, household = 0.6, size_exponent = 0, sus_vb = -1)
serial <- c(0.2, 0.5, 0.3)

one_rank <- function(r) {
  set.seed(5000 + r)
  share_b <- stats::rbeta(1, 2, 2)
  H <- 60
  people <- data.frame(hh = rep(seq_len(H), each = 4), member = rep(0:3, H))
  people$infected <- as.integer(people$member == 0)
  people$day <- ifelse(people$member == 0, 0, NA)
  people$start <- -1
  people$end <- 20
  people$v <- factor(ifelse(stats::runif(nrow(people)) < share_b, "b", "a"), levels = c("a", "b"))
  hd <- household_data(people, household = hh, member = member, infected = infected, day = day,
                       start = start, end = end, susceptibility = ~ v)
  # The simulation's own stream, apart from the one that drew the truth.
  sim <- suppressMessages(simulate(hd, params = c(re_sd = 0, truth), serial = serial,
                                   seed = 1e6 + r))
  col <- sim$first_member_col + 1L + people$member * sim$block_width
  people$infected <- sim$table[cbind(people$hh, col)]
  people$day <- ifelse(people$infected == 1,
                       sim$table[cbind(people$hh, col + 1L)] - sim$day_offset, NA)
  hide <- people$member > 0 & stats::runif(nrow(people)) < 0.5
  people$v[hide] <- NA
  hm <- suppressMessages(household_data(people, household = hh, member = member,
                                        infected = infected, day = day, start = start,
                                        end = end, susceptibility = ~ v))
  fit <- suppressWarnings(fit_households(hm, n_iter = 2080, burnin = 100, thin = 20,
                                         seed = r, quiet = TRUE, serial = serial,
                                         init = as.list(truth), fixed = names(truth),
                                         level_prior = 2))
  draws <- fit$chains[[1]]$level_shares[, "share_v_b"]
  data.frame(rep = r, share_b = share_b, hidden = sum(hide), rank = sum(draws < share_b),
             draws = length(draws))
}

res <- do.call(rbind, lapply(seq_len(reps), one_rank))
if (nzchar(out)) utils::write.csv(res, out, row.names = FALSE)
bins <- table(cut(res$rank, breaks = seq(-0.5, 99.5, by = 10)))
test <- stats::chisq.test(as.vector(bins))
cat(sprintf("%d replications, ranks in 10 bins: %s; chi-square p = %.3f\n", reps,
            paste(as.vector(bins), collapse = " "), test$p.value))
