# The blocked chain's parallel paths at a size where they run over threads:
# the block sums gathered by household size, the passes whose uniforms are
# drawn while the households drawn before are passed, the scale moves'
# accepted effects and parts written over threads. A fit is the same at 1, 2
# and 4 threads, to the last bit.

test_that("a fit with random effects is the same at 1, 2 and 4 threads", {
  skip_on_cran()
  d <- design_households(
    9000, size_probs = c("2" = 0.3, "3" = 0.25, "4" = 0.25, "5" = 0.1, "6" = 0.1),
    follow_up = 30, susceptibility = list(vaccinated = c(no = 0.5, yes = 0.5)))
  sim <- simulate(d, seed = 1, serial = c(shape = 2, scale = 4),
                  params = c(community = 0.002, household = 0.3, size_exponent = 0.5,
                             sus_vaccinatedyes = -0.7, re_sd = 0.5))
  if (!inherits(sim, "domisim_data")) sim <- sim[[1]]
  fit_at <- function(threads) {
    with_threads(threads, fit_households(sim, n_iter = 24, burnin = 12, random_effects = TRUE,
                                         serial = c(shape = 2, scale = 4), seed = 3,
                                         quiet = TRUE, save_random_effects = TRUE))
  }
  one <- fit_at(1)
  ch <- one$chains[[1]]
  # The chain moved: the block and re_sd were accepted in the kept sweeps.
  expect_gt(length(unique(ch$draws[, "household"])), 1)
  expect_gt(length(unique(ch$draws[, "re_sd"])), 1)
  for (threads in c(2, 4)) {
    other <- fit_at(threads)$chains[[1]]
    expect_identical(other$draws, ch$draws)
    expect_identical(other$records$random_effects, ch$records$random_effects)
    expect_identical(other$loglik, ch$loglik)
  }
})
