# Snapshot of what the package returns, for refactors that must not change a
# single double: fits of both samplers (with and without random effects, an
# estimated interval, missing covariates), simulations, sources(), imputed(),
# attack rates, the predictive check, WAIC and the printed summaries, at 1
# and 2 threads. Run it before and after a change and compare:
#   Rscript tools/snapshot.R /tmp/before
#   Rscript tools/snapshot.R /tmp/after
#   Rscript tools/snapshot.R --compare /tmp/before /tmp/after
# Takes about a minute. Objects are reduced to their values (draws, traces,
# tables, printed text without timings), so a change in how a fit object is
# laid out does not count, a change in any number does.
args <- commandArgs(TRUE)

if (length(args) == 3 && args[1] == "--compare") {
  a <- sort(list.files(args[2], pattern = "[.]rds$"))
  b <- sort(list.files(args[3], pattern = "[.]rds$"))
  if (!identical(a, b)) {
    cat("different sets of snapshots:\n", setdiff(union(a, b), intersect(a, b)), "\n")
    quit(status = 1)
  }
  bad <- character()
  for (f in a) {
    x <- readRDS(file.path(args[2], f))
    y <- readRDS(file.path(args[3], f))
    if (!identical(x, y)) {
      bad <- c(bad, f)
      cat("DIFFERS:", f, "\n")
      print(all.equal(x, y))
    }
  }
  cat(sprintf("%d snapshots, %d identical, %d differ\n", length(a), length(a) - length(bad),
              length(bad)))
  quit(status = if (length(bad)) 1 else 0)
}

stopifnot(length(args) == 1)
out <- args[1]
dir.create(out, showWarnings = FALSE, recursive = TRUE)
suppressPackageStartupMessages(library(domisim))

save <- function(x, name) saveRDS(x, file.path(out, paste0(name, ".rds")), version = 2)
# A value, or the message of the error it raised (an error is a result too).
value <- function(expr) tryCatch(expr, error = function(e) paste("error:", conditionMessage(e)))
# Printed text without timing lines (seconds vary from run to run).
printed <- function(x) {
  txt <- utils::capture.output(print(x))
  txt[!grepl("second|elapsed|[0-9]+(\\.[0-9]+)? s\\b|per sweep", txt)]
}
# The values of a fit, whatever its object's layout.
fit_values <- function(fit) {
  chains <- lapply(fit$chains, function(ch) {
    list(draws = ch$draws, iterations = ch$iterations, init = ch$init,
         loglik = unname(as.matrix(ch$loglik)), re = ch$random_effects,
         final_table = ch$final_table)
  })
  list(chains = chains, parameters = fit$parameters, moved = fit$moved,
       coef = coef(fit), summary = summary(fit)$table, print = printed(fit),
       summary_print = printed(summary(fit)))
}

hd <- household_data(households, household, member = member, infected = infected,
                     day = day, start = start, end = end,
                     infectivity = ~ age_group, susceptibility = ~ vaccinated)
hd_shared <- household_data(households, household, member = member, infected = infected,
                            day = day, start = start, end = end,
                            infectivity = ~ age_group, susceptibility = ~ age_group + vaccinated)

for (threads in c("1", "2")) {
  Sys.setenv(RCPP_PARALLEL_NUM_THREADS = threads)
  tag <- paste0("_t", threads)
  runs <- list(
    blocked = function() fit_households(hd, n_iter = 600, burnin = 200, chains = 2,
                                        serial = c(shape = 2, scale = 4), seed = 11, quiet = TRUE),
    blocked_re = function() fit_households(hd, n_iter = 400, burnin = 100, random_effects = TRUE,
                                           serial = c(shape = 2, scale = 4), seed = 12, quiet = TRUE,
                                           save_random_effects = TRUE),
    blocked_serial = function() fit_households(hd, n_iter = 400, burnin = 100, thin = 2,
                                               estimate_serial = TRUE, seed = 13, quiet = TRUE),
    blocked_shared = function() fit_households(hd_shared, n_iter = 300, burnin = 100,
                                               serial = c(shape = 2, scale = 4), seed = 14,
                                               quiet = TRUE),
    classic = function() fit_households(hd, n_iter = 300, burnin = 100, sampler = "classic",
                                        serial = c(shape = 2, scale = 4), seed = 15, quiet = TRUE),
    classic_re = function() fit_households(hd, n_iter = 200, burnin = 50, sampler = "classic",
                                           random_effects = TRUE, chains = 2,
                                           serial = c(shape = 2, scale = 4), seed = 16, quiet = TRUE)
  )
  for (nm in names(runs)) {
    fit <- runs[[nm]]()
    save(fit_values(fit), paste0("fit_", nm, tag))
    save(value(list(waic = unclass(waic(fit)), print = printed(waic(fit)))), paste0("waic_", nm, tag))
    if (!startsWith(nm, "classic")) {
      save(list(contact = as.data.frame(sources(fit)),
                household = as.data.frame(sources(fit, by = "household")),
                days = as.data.frame(imputed(fit)),
                print = printed(sources(fit))), paste0("sources_", nm, tag))
      save(value(as.data.frame(imputed(fit, "levels"))), paste0("levels_", nm, tag))
    }
    ar <- attack_rates(fit, sizes = 2:4, follow_up = 30)
    save(list(unclass(ar), printed(ar)), paste0("attack_", nm, tag))
    save(value({
      pc <- predictive_check(fit, n_draws = 20, seed = 3)
      list(unclass(pc), printed(pc))
    }), paste0("ppc_", nm, tag))
  }
  save(printed(compare_fits(runs$blocked(), runs$blocked_serial())), paste0("compare", tag))

  set.seed(5)
  sims <- simulate(hd, nsim = 2, seed = 7,
                   params = c(community = 0.002, household = 0.35, size_exponent = 0.5,
                              inf_age_groupchild = 0.5, sus_vaccinatedyes = -1))
  save(lapply(sims, function(s) list(table = s$table, people = as.data.frame(s))),
       paste0("simulate", tag))
  des <- design_households(50, size_probs = c("2" = 0.3, "3" = 0.4, "4" = 0.3), follow_up = 20,
                           susceptibility = list(vaccinated = c(no = 0.6, yes = 0.4)))
  save(list(des$table, as.data.frame(des)), paste0("design", tag))
  sd <- simulate(des, seed = 9, params = c(community = 0.003, household = 0.3,
                                           size_exponent = 0.5, sus_vaccinatedyes = -0.7))
  save(list(sd$table), paste0("simulate_design", tag))

  # The calendar model: weekly community periods with an exposure covariate,
  # given community levels, and members never at risk.
  cal_people <- local({
    set.seed(21)
    start <- sample(0:40, 80, replace = TRUE)
    do.call(rbind, lapply(seq_len(80), function(h) {
      m <- sample(2:4, 1)
      data.frame(hh = h, member = seq_len(m), infected = c(1, rep(0, m - 1)),
                 day = c(start[h], rep(NA, m - 1)), start = start[h], end = start[h] + 25,
                 school = c(0, stats::rbinom(m - 1, 1, 0.5)),
                 susceptible = c(TRUE, rep(TRUE, m - 2), h %% 3 != 0))
    }))
  })
  cal_data <- household_data(cal_people, hh, member = member, infected = infected, day = day,
                             start = start, end = end, susceptible = susceptible)
  level <- data.frame(day = 0:80, level = ifelse(0:80 %in% 20:40, 1, 0.1))
  cal_sims <- list(
    levels = simulate(cal_data, params = c(community = 0.03, household = 0.3),
                      serial = c(shape = 2, scale = 4), seed = 31, community = level),
    exposure = simulate(cal_data, params = c(community = 0.01, household = 0.3,
                                             exp_school = 1),
                        serial = c(shape = 2, scale = 4), seed = 32, exposure = ~ school)
  )
  save(lapply(cal_sims, function(s) list(table = s$table, people = as.data.frame(s))),
       paste0("simulate_calendar", tag))
  cal_runs <- list(
    weekly_exposure = function() fit_households(cal_sims$exposure, n_iter = 300, burnin = 100,
                                                community = 7, exposure = ~ school,
                                                serial = c(shape = 2, scale = 4), seed = 33,
                                                quiet = TRUE),
    levels_re = function() fit_households(cal_sims$levels, n_iter = 300, burnin = 100,
                                          community = level, random_effects = TRUE,
                                          serial = c(shape = 2, scale = 4), seed = 34,
                                          quiet = TRUE)
  )
  for (nm in names(cal_runs)) {
    fit <- cal_runs[[nm]]()
    save(fit_values(fit), paste0("fit_cal_", nm, tag))
    save(value(list(waic = unclass(waic(fit)), print = printed(waic(fit)))),
         paste0("waic_cal_", nm, tag))
    save(list(contact = as.data.frame(sources(fit)),
              household = as.data.frame(sources(fit, by = "household")),
              days = as.data.frame(imputed(fit))), paste0("sources_cal_", nm, tag))
    save(value(unclass(attack_rates(fit, sizes = 2:4, follow_up = 25))),
         paste0("attack_cal_", nm, tag))
    save(value(unclass(predictive_check(fit, n_draws = 10, seed = 3))),
         paste0("ppc_cal_", nm, tag))
    save(value(unclass(serial_interval(fit, draws = 20))), paste0("serial_interval_cal_", nm, tag))
  }
  save(.Random.seed, paste0("rng", tag))
}
cat("snapshots written to", out, "\n")
