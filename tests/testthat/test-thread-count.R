# The blocked chain's parallel paths at a size where they run over threads:
# the block sums gathered by household size and susceptibility row (with a
# constant community hazard and by calendar period), the passes whose
# uniforms are drawn while the households drawn before are passed, the scale
# moves' accepted effects and parts written over threads. A fit is the same
# at 1, 2 and 4 threads, to the last bit.

test_that("a fit is the same at 1, 2 and 4 threads: constant, calendar and random effects", {
  skip_on_cran()
  d <- design_households(
    9000, size_probs = c("2" = 0.3, "3" = 0.25, "4" = 0.25, "5" = 0.1, "6" = 0.1),
    follow_up = 30, susceptibility = list(vaccinated = c(no = 0.5, yes = 0.5)))
  sim <- simulate(d, seed = 1, serial = c(shape = 2, scale = 4),
                  params = c(community = 0.002, household = 0.3, size_exponent = 0.5,
                             sus_vaccinatedyes = -0.7, re_sd = 0.5))
  if (!inherits(sim, "domisim_data")) sim <- sim[[1]]
  cases <- list(
    constant = list(random_effects = FALSE, community = "constant", moved = "household"),
    calendar = list(random_effects = FALSE, community = 7, moved = "household"),
    random_effects = list(random_effects = TRUE, community = "constant", moved = "re_sd")
  )
  for (name in names(cases)) {
    cs <- cases[[name]]
    fit_at <- function(threads) {
      with_threads(threads, suppressMessages(fit_households(
        sim, n_iter = 24, burnin = 12, random_effects = cs$random_effects,
        community = cs$community, serial = c(shape = 2, scale = 4), seed = 3, quiet = TRUE,
        save_random_effects = cs$random_effects)))
    }
    one <- fit_at(1)$chains[[1]]
    # The chain moved: the block (and re_sd) were accepted in the kept sweeps.
    expect_gt(length(unique(one$draws[, "household"])), 1, label = name)
    expect_gt(length(unique(one$draws[, cs$moved])), 1, label = name)
    for (threads in c(2, 4)) {
      other <- fit_at(threads)$chains[[1]]
      expect_identical(other$draws, one$draws, label = paste(name, threads))
      expect_identical(other$records$random_effects, one$records$random_effects,
                       label = paste(name, threads))
      expect_identical(other$loglik, one$loglik, label = paste(name, threads))
    }
  }
})
