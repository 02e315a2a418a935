# plan_study(): the smallest number of households reaching a target power,
# interpolated between designs with its Monte Carlo interval, and the
# infected contacts expected per design.

power_table <- function(households, power, se, parameter = "sus_vaccinatedyes") {
  data.frame(design = paste0("d", households), households = households, parameter = parameter,
             power = power, power_se = se, stringsAsFactors = FALSE)
}

test_that("the households for a target power are interpolated between designs, as by hand", {
  tab <- power_table(c(100, 200, 400), c(0.5, 0.7, 0.9), c(0.05, 0.05, 0.03))
  h <- domisim:::households_for_power(tab, 0.8)
  expect_equal(h$households, 200 + 0.1 * 200 / 0.2)
  # The curves of power plus and minus 1.96 Monte Carlo standard errors.
  hi <- c(0.5, 0.7, 0.9) + 1.96 * c(0.05, 0.05, 0.03)
  lo <- c(0.5, 0.7, 0.9) - 1.96 * c(0.05, 0.05, 0.03)
  expect_equal(h$lower, 200 + (0.8 - hi[2]) * 200 / (hi[3] - hi[2]))
  expect_equal(h$upper, 200 + (0.8 - lo[2]) * 200 / (lo[3] - lo[2]))
  expect_identical(h$note, "")
  # The designs in any order; the attack rate and parameters without power left out.
  mixed <- rbind(tab[c(3, 1, 2), ], power_table(c(100, 200, 400), NA, NA, "household"),
                 power_table(100, 0.4, 0.1, "attack_rate"))
  expect_identical(domisim:::households_for_power(mixed, 0.8), h)
  cases <- list(
    list(power = c(0.85, 0.9, 0.95), households = 100, note = "reached already by the smallest"),
    list(power = c(0.2, 0.3, 0.5), households = NA_real_, note = "not reached by the largest"),
    list(power = c(0.5, 0.8, 0.9), households = 200, note = "^$")
  )
  for (cs in cases) {
    h <- domisim:::households_for_power(power_table(c(100, 200, 400), cs$power, 0), 0.8)
    expect_identical(h$households, cs$households, label = cs$note)
    expect_match(h$note, cs$note, label = cs$note)
  }
  expect_match(domisim:::households_for_power(power_table(c(100, 100), c(0.5, 0.9), 0), 0.8)$note,
               "same size")
  expect_error(plan_study(design_households(10, c("2" = 1), follow_up = 10),
                          c(community = 0.01, household = 0.3), power = 1), "`power`")
})

test_that("a study reports the households for its target power and the cases per design", {
  designs <- lapply(c(small = 15, large = 45), function(n) {
    design_households(n, c("2" = 0.5, "3" = 0.5), follow_up = 30,
                      susceptibility = list(vaccinated = c(no = 0.5, yes = 0.5)))
  })
  truth <- c(community = 0.002, household = 0.6, sus_vaccinatedyes = -1.5)
  study <- plan_study(designs, truth, replicates = 3, fit = list(n_iter = 150), seed = 8,
                      power = 0.6)
  h <- study$households
  expect_identical(h$parameter, "sus_vaccinatedyes")
  expect_identical(h$power, 0.6)
  expect_identical(h, domisim:::households_for_power(study$table, 0.6))
  # The infected contacts of each replicate's simulation, counted again.
  by_hand <- vapply(names(designs), function(d) {
    seeds <- unique(study$replicates$seed_simulate[study$replicates$design == d])
    mean(vapply(seeds, function(s) {
      sim <- simulate(designs[[d]], seed = s, params = truth)
      sum(as.data.frame(sim)$infected) - nrow(sim$table)
    }, numeric(1)))
  }, numeric(1))
  expect_equal(attr(study$replicates, "designs")$cases, unname(by_hand))
  out <- capture.output(print(study))
  expect_match(out, "^Infected contacts per simulated study \\(mean\\): small [0-9.]+, large [0-9.]+$",
               all = FALSE)
  expect_match(out, "^Households for 60% power, between the designs:$", all = FALSE)
  expect_match(out, "^  sus_vaccinatedyes: ", all = FALSE)
})
