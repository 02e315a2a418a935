# NUTS fit of a bench/data table with or without random effects, for
# bench/default-vs-nuts.R: the reference's model (NUTS_ANCHOR/household.stan,
# non-centred random effects) or bench/nuts/household-fixed.stan (none), the
# reference's data layout (NUTS_ANCHOR/stan_data.R), 2 chains x (1,000
# warm-up + 1,000 draws) on 2 cores. Saves the wall (from the call to the
# result) and the posterior summary under the package's names.
#   Rscript bench/nuts/run.R <anchor> <table.csv> <random effects 0/1> <seed> <out.rds>
args <- commandArgs(TRUE)
anchor <- args[1]; csv <- args[2]; re <- args[3] == "1"; seed <- as.integer(args[4])
source(file.path(anchor, "stan_data.R"))
setup_rstan()
suppressPackageStartupMessages(library(posterior))
model <- if (re) file.path(anchor, "household.stan") else {
  # Compiled once into a cache of its own (rstan writes the model next to its file).
  cache <- tools::R_user_dir("domisim-bench", "cache")
  dir.create(cache, showWarnings = FALSE, recursive = TRUE)
  to <- file.path(cache, "household-fixed.stan")
  if (!file.exists(to) || !identical(readLines(to), readLines("bench/nuts/household-fixed.stan")))
    file.copy("bench/nuts/household-fixed.stan", to, overwrite = TRUE)
  to
}
sm <- stan_model(model)
sdat <- stan_only(make_stan_data(as.matrix(read.csv(csv, header = FALSE))))
t0 <- proc.time()[["elapsed"]]
fit <- sampling(sm, data = sdat, chains = 2, cores = 2, warmup = 1000, iter = 2000, seed = seed,
                refresh = 0)
wall <- proc.time()[["elapsed"]] - t0
names_map <- c(sigma_b = "re_sd", alpha = "community", beta = "household",
               gamma = "size_exponent", `a[1]` = "inf_x1", `a[2]` = "inf_x2",
               `c[1]` = "sus_z1", `c[2]` = "sus_z2")
if (!re) names_map <- names_map[-1]
dr <- subset_draws(as_draws_array(as.array(fit)), variable = names(names_map))
s <- as.data.frame(summarise_draws(dr, "mean", "sd", "rhat", "ess_bulk", "mcse_mean"))
s$variable <- unname(names_map[s$variable])
saveRDS(list(summary = s, wall = wall), args[5])
