# Recovery of the serial-interval families and of the denominators (`size =`,
# `susceptible =`): coverage of the posterior intervals over many small
# simulated studies, and the message on a cases-only table.
#
#   RCPP_PARALLEL_NUM_THREADS=1 Rscript validation/families.R [replications]
#
# Writes validation/families.csv (one row per replication, scenario and
# parameter) and validation/families.md (the tables for README.md).
suppressPackageStartupMessages(library(domisim))
args <- commandArgs(trailingOnly = TRUE)
R <- if (length(args)) as.integer(args[1]) else 100L
out_dir <- Sys.getenv("DOMISIM_VALIDATE_OUT", "validation")
n_iter <- 3000
burnin <- 1000
truth <- c(community = 0.003, household = 0.6, size_exponent = 0)
families <- list(weibull = si_weibull, gamma = si_gamma, lognormal = si_lognormal)
si_true <- c(si_mean = 6, si_sd = 3)

design_of <- function(seed, sizes = c("2" = 0.3, "3" = 0.4, "4" = 0.3)) {
  set.seed(seed)
  design_households(80, sizes, follow_up = 40)
}

interval_rows <- function(fit, scenario, rep, pars, true) {
  d <- as.data.frame(fit, pars = pars)
  do.call(rbind, lapply(pars, function(p) {
    x <- d[[p]]
    q <- stats::quantile(x, c(0.025, 0.05, 0.5, 0.95, 0.975), names = FALSE)
    data.frame(scenario = scenario, rep = rep, parameter = p, true = true[[p]],
               mean = mean(x), q025 = q[1], q05 = q[2], median = q[3], q95 = q[4],
               q975 = q[5], stringsAsFactors = FALSE)
  }))
}

fit_it <- function(data, serial, estimate, seed) {
  fit_households(data, n_iter = n_iter, burnin = burnin, serial = serial,
                 estimate_serial = estimate, seed = seed, quiet = TRUE,
                 init = c(size_exponent = 0), fixed = "size_exponent")
}

# Cases only: the index cases and the infected contacts, with the true size.
cases_only <- function(sim) {
  people <- as.data.frame(sim)
  people$size <- ave(people$member, people$household, FUN = length)
  people[people$infected == 1, ]
}

rows <- list()
t0 <- Sys.time()
for (r in seq_len(R)) {
  seed <- 1000 + r
  design <- design_of(seed)
  for (fam in names(families)) {
    serial <- families[[fam]](mean = si_true[["si_mean"]], sd = si_true[["si_sd"]])
    sim <- suppressMessages(simulate(design, seed = seed, params = truth, serial = serial))
    fit <- fit_it(sim, serial, TRUE, seed)
    rows[[length(rows) + 1]] <- interval_rows(fit, paste0("family_", fam), r,
                                              c("community", "household", "si_mean", "si_sd"),
                                              c(truth, si_true))
  }
  # size =: the cases only, with the households' true sizes.
  serial <- si_gamma(mean = 6, sd = 3)
  sim <- suppressMessages(simulate(design, seed = seed, params = truth, serial = serial))
  cases <- cases_only(sim)
  by_size <- suppressMessages(household_data(cases, household, member = member,
                                             infected = infected, day = day, start = start,
                                             end = end, size = size))
  rows[[length(rows) + 1]] <- interval_rows(fit_it(by_size, serial, FALSE, seed), "size", r,
                                            c("community", "household"), truth)
  # The same cases without `size =`, for comparison.
  only <- suppressMessages(household_data(cases, household, member = member,
                                          infected = infected, day = day, start = start,
                                          end = end))
  rows[[length(rows) + 1]] <- interval_rows(fit_it(only, serial, FALSE, seed), "cases_only", r,
                                            c("community", "household"), truth)
  # susceptible =: one member in each household of 3 or more never at risk.
  design3 <- design_of(seed, c("3" = 0.5, "4" = 0.5))
  at_risk <- as.data.frame(design3)
  set.seed(seed)
  hh_ids <- unique(at_risk$household)
  immune_of <- vapply(hh_ids, function(h) {
    m <- at_risk$member[at_risk$household == h]
    m[-1][sample.int(length(m) - 1, 1)]
  }, numeric(1))
  drop <- at_risk$member == immune_of[match(at_risk$household, hh_ids)]
  risk_design <- household_data(at_risk[!drop, ], household, member = member,
                                infected = infected, day = day, start = start, end = end)
  sim <- suppressMessages(simulate(risk_design, seed = seed, params = truth, serial = serial))
  people <- as.data.frame(sim)
  people$sus <- TRUE
  immune <- at_risk[drop, names(at_risk)]
  immune$infected <- 0
  immune$day <- NA
  immune$sus <- FALSE
  people <- rbind(people, immune[, names(people)])
  with_immune <- household_data(people, household, member = member, infected = infected,
                                day = day, start = start, end = end, susceptible = sus)
  rows[[length(rows) + 1]] <- interval_rows(fit_it(with_immune, serial, FALSE, seed),
                                            "susceptible", r, c("community", "household"),
                                            truth)
  if (r %% 5 == 0) {
    cat(sprintf("[families] %d of %d replications, %.0f s\n", r, R,
                as.numeric(difftime(Sys.time(), t0, units = "secs"))))
    utils::write.csv(do.call(rbind, rows), file.path(out_dir, "families.csv"), row.names = FALSE)
  }
}
res <- do.call(rbind, rows)
utils::write.csv(res, file.path(out_dir, "families.csv"), row.names = FALSE)

# The tables.
cover <- do.call(rbind, lapply(split(res, list(res$scenario, res$parameter), drop = TRUE),
                               function(d) {
  n <- nrow(d)
  c90 <- mean(d$q05 <= d$true & d$true <= d$q95)
  c95 <- mean(d$q025 <= d$true & d$true <= d$q975)
  data.frame(scenario = d$scenario[1], parameter = d$parameter[1], true = d$true[1],
             replications = n, mean_of_means = signif(mean(d$mean), 3),
             mean_of_medians = signif(mean(d$median), 3),
             coverage_90 = sprintf("%.2f (%.2f-%.2f)", c90,
                                   stats::qbinom(0.025, n, 0.9) / n,
                                   stats::qbinom(0.975, n, 0.9) / n),
             coverage_95 = sprintf("%.2f (%.2f-%.2f)", c95,
                                   stats::qbinom(0.025, n, 0.95) / n,
                                   stats::qbinom(0.975, n, 0.95) / n),
             stringsAsFactors = FALSE)
}))
cover <- cover[order(cover$scenario, cover$parameter), ]
md_table <- function(df) {
  c(paste0("| ", paste(names(df), collapse = " | "), " |"),
    paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|"),
    apply(df, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
}
# The message on a cases-only table.
design <- design_of(1)
sim <- suppressMessages(simulate(design, seed = 1, params = truth, serial = si_gamma(6, 3)))
cases <- cases_only(sim)
msg <- tryCatch({
  household_data(cases, household, member = member, infected = infected, day = day,
                 start = start, end = end)
  "(no message)"
}, message = conditionMessage)
writeLines(c(sprintf("Run on %s with %s, %d replications, %d sweeps (warm-up %d) per fit, %.0f s.",
                     format(Sys.Date()), R.version.string, R, n_iter, burnin,
                     as.numeric(difftime(Sys.time(), t0, units = "secs"))),
             "", md_table(cover), "", "Message on a cases-only table:", "",
             paste0("> ", trimws(msg))),
           file.path(out_dir, "families.md"))
cat("[families] done\n")
