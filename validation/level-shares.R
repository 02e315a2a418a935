# Recovery of a vaccine effect when the vaccination status is known for the
# cases only (a line list of the cases with each household's size): the
# uninfected members are added by `size =`, their status unknown. The truth:
# every person vaccinated with probability `share` independently; the
# susceptibility effect of vaccination `effect`. Fits with the level shares
# estimated (the share model, the default) and held equal (the earlier
# fits), over `reps` simulated studies; reports, per way, the mean estimate,
# the coverage of the 95% interval and the share's estimate.
#   R_LIBS=<library> Rscript validation/level-shares.R [reps] [out.csv] [n_iter]
suppressPackageStartupMessages(library(domisim))
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[[1]]) else 20L
n_iter <- if (length(args) >= 3) as.integer(args[[3]]) else 3000L
out <- if (length(args) >= 2) args[[2]] else ""
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = "2")

truth <- c(community = 0.004, household = 0.5, size_exponent = 0, sus_vaccyes = -1.5)
share <- 0.6
serial <- c(shape = 2, scale = 3)

# One study of H households of 3 to 7 members over days 0 .. 40 (index case
# infected on day 0): the full simulated people, then the line list.
one_study <- function(seed, H = 120) {
  set.seed(seed)
  size <- sample(3:7, H, replace = TRUE)
  people <- data.frame(hh = rep(seq_len(H), size), member = sequence(size) - 1L)
  people$infected <- as.integer(people$member == 0)
  people$day <- ifelse(people$member == 0, 0, NA)
  people$start <- -1
  people$end <- 40
  people$vacc <- factor(ifelse(stats::runif(nrow(people)) < share, "yes", "no"),
                        levels = c("no", "yes"))
  hd <- household_data(people, household = hh, member = member, infected = infected,
                       day = day, start = start, end = end, susceptibility = ~ vacc)
  # The simulation's own stream, apart from the one that drew the statuses.
  sim <- simulate(hd, params = c(re_sd = 0, truth), serial = serial, seed = seed + 1e6)
  tab <- sim$table
  col <- function(k) sim$first_member_col + 1L + k * sim$block_width
  ord <- order(people$hh, people$member)
  p <- people[ord, ]
  p$infected <- tab[cbind(p$hh, col(p$member))]
  p$day <- ifelse(p$infected == 1, tab[cbind(p$hh, col(p$member) + 1L)] - sim$day_offset, NA)
  p$size <- size[p$hh]
  list(full = p, cases = p[p$infected == 1, ])
}

fit_cases <- function(cases, level_shares) {
  hd <- suppressMessages(household_data(cases, household = hh, member = member,
                                        infected = infected, day = day, start = start,
                                        end = end, susceptibility = ~ vacc, size = size))
  suppressWarnings(fit_households(hd, n_iter = n_iter, seed = 1, quiet = TRUE, serial = serial,
                                  level_shares = level_shares))
}

rows <- list()
for (r in seq_len(reps)) {
  st <- one_study(1000 + r)
  for (way in c("estimate", "equal")) {
    f <- fit_cases(st$cases, way)
    tb <- summary(f)$table
    sh <- summary(f)$level_shares
    rows[[length(rows) + 1]] <- data.frame(
      rep = r, way = way, cases = nrow(st$cases), people = nrow(st$full),
      effect_mean = tb["sus_vaccyes", "mean"], effect_lo = tb["sus_vaccyes", "2.5%"],
      effect_hi = tb["sus_vaccyes", "97.5%"],
      share_yes = if (is.null(sh)) NA else sh$mean[sh$share == "share_vacc_yes"])
  }
  cat(sprintf("rep %d done\n", r))
}
res <- do.call(rbind, rows)
res$covered <- res$effect_lo <= truth[["sus_vaccyes"]] & truth[["sus_vaccyes"]] <= res$effect_hi
if (nzchar(out)) utils::write.csv(res, out, row.names = FALSE)
print(stats::aggregate(cbind(effect_mean, covered, share_yes) ~ way, data = res, FUN = mean,
                       na.action = stats::na.pass))
