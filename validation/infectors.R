# Validation of named infectors (household_data(infector =)): on simulated
# households with known truth, the household rate's posterior sd against the
# share of infected contacts whose infector is named (the true source, drawn
# from its share of the contact's hazard at the truth), and the coverage of
# its central 90% interval. Each replicate names nested shares of the same
# simulated data (0, a quarter, half, all; and all with links right with
# probability 0.7, named by the truth or, with probability 0.3, at random
# among the household's infected members before the contact and the
# community). Writes validation/infectors-results.md and -recovery.csv.
#   Rscript validation/infectors.R [replicates]
suppressPackageStartupMessages(library(domisim))
Sys.setenv(RCPP_PARALLEL_NUM_THREADS = "2")
args <- commandArgs(TRUE)
n_rep <- if (length(args)) as.integer(args[1]) else 60L
serial <- c(shape = 2, scale = 4)
truth <- c(community = 0.01, household = 0.3, size_exponent = 0)
ns <- asNamespace("domisim")
t0 <- Sys.time()
levels <- list(list(share = 0, prob = 1), list(share = 0.25, prob = 1),
               list(share = 0.5, prob = 1), list(share = 1, prob = 1),
               list(share = 1, prob = 0.7))

# The links of a share of the infected contacts, nested by `order`; with
# prob < 1 a link is wrong (another candidate at random) with chance 1 - prob.
named_data <- function(sim, full, order, share, prob) {
  x <- sim
  src <- full$infectors$source
  named <- which(!is.na(src))
  keep <- named[order <= share * length(named)]
  info <- ns$member_info(sim)
  day <- info$day
  out <- rep(NA_integer_, length(src))
  for (r in keep) {
    out[r] <- src[r]
    if (prob < 1 && stats::runif(1) > prob) {
      same <- which(info$row == info$row[r] & info$infected == 1 & day < day[r])
      cand <- c(-1L, info$position[same])
      out[r] <- cand[sample.int(length(cand), 1)]
    }
  }
  x$infectors <- data.frame(source = out, prob = ifelse(is.na(out), NA_real_, prob))
  x
}

one_replicate <- function(i) {
  set.seed(1000 + i)
  design <- design_households(250, size_probs = c("3" = 0.4, "4" = 0.4, "5" = 0.2),
                              follow_up = 40)
  sim <- simulate(design, params = truth, serial = serial, seed = 2000 + i)
  pmf <- serial_density(serial[["shape"]], serial[["scale"]])
  full <- ns$draw_infectors(sim, c(1, truth), pmf)
  order <- sample.int(sum(!is.na(full$infectors$source)))
  do.call(rbind, lapply(levels, function(lv) {
    x <- named_data(sim, full, order, lv$share, lv$prob)
    fit <- fit_households(x, n_iter = 3000, burnin = 1000, serial = serial, seed = 3000 + i,
                          init = truth, fixed = "size_exponent", quiet = TRUE)
    h <- as.data.frame(fit)$household
    q <- stats::quantile(h, c(0.05, 0.95), names = FALSE)
    data.frame(replicate = i, share = lv$share, prob = lv$prob,
               links = sum(!is.na(x$infectors$source)), mean = mean(h), sd = stats::sd(h),
               covers = truth[["household"]] >= q[1] && truth[["household"]] <= q[2],
               infected = sum(sim$table[, 3] - 1))
  }))
}

res <- do.call(rbind, lapply(seq_len(n_rep), one_replicate))
utils::write.csv(res, "validation/infectors-recovery.csv", row.names = FALSE)
tab <- do.call(rbind, lapply(levels, function(lv) {
  r <- res[res$share == lv$share & res$prob == lv$prob, ]
  base <- res[res$share == 0, ]
  data.frame(share = lv$share, prob = lv$prob, links = mean(r$links), sd = mean(r$sd),
             ratio = mean(r$sd / base$sd), bias = mean(r$mean) - truth[["household"]],
             coverage = mean(r$covers))
}))
lines <- c(
  "# Named infectors: the household rate's posterior sd and coverage",
  "",
  sprintf(paste("Written by `validation/infectors.R` on %s (domisim %s). %d replicates of 250",
                "households of 3 to 5 members (index case on day 0, follow-up 40 days),",
                "simulated with community hazard %s, household rate %s, size exponent %s (held",
                "fixed in the fits) and a",
                "Weibull(2, 4) serial interval; each infected contact's true source drawn from",
                "its share of the hazard at the truth; nested shares of them named; fitted over",
                "3000 iterations (1000 warm-up). Secondary cases per replicate: median %d.",
                "Run time %.0f minutes."),
          format(Sys.Date()), format(utils::packageVersion("domisim")), n_rep,
          truth[["community"]], truth[["household"]], truth[["size_exponent"]],
          as.integer(stats::median(res$infected)),
          as.numeric(difftime(Sys.time(), t0, units = "mins"))),
  "",
  "| share named | link right with | links (mean) | posterior sd (mean) | sd / sd unnamed | bias of the mean | 90% coverage |",
  "|---|---|---|---|---|---|---|",
  sprintf("| %.2f | %.1f | %.1f | %.4f | %.3f | %+.4f | %.2f |", tab$share, tab$prob, tab$links,
          tab$sd, tab$ratio, tab$bias, tab$coverage),
  "",
  sprintf(paste("Coverage over %d replicates has a Monte Carlo sd of about %.2f at 0.90."),
          n_rep, sqrt(0.09 / n_rep))
)
writeLines(lines, "validation/infectors-results.md")
cat(lines, sep = "\n")
