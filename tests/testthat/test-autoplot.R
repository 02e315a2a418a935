# autoplot(): every method gives a ggplot object that builds without a
# warning, drawing what the objects hold.

skip_if_not_installed("ggplot2")

gg_data <- test_households(n = 30, p_day_missing = 0.2)
gg_fit <- blocked_fit(gg_data, n_iter = 150, chains = 2)

# The built layers of a ggplot, with no warning or message on the way.
built <- function(g) {
  expect_s3_class(g, "ggplot")
  pdf(NULL)
  on.exit(dev.off())
  b <- NULL
  expect_no_warning(expect_no_message(b <- ggplot2::ggplot_build(g)))
  expect_no_warning(print(g))
  b
}

test_that("every object of the package has a figure that builds", {
  pc <- suppressMessages(predictive_check(gg_fit, n_draws = 10, seed = 1, timing_bin = 3))
  figures <- list(
    ggplot2::autoplot(gg_fit), ggplot2::autoplot(gg_fit, type = "density"),
    ggplot2::autoplot(pc), ggplot2::autoplot(pc, part = "timing"),
    ggplot2::autoplot(community_curve(gg_fit)),
    ggplot2::autoplot(serial_interval(gg_fit, draws = 20)),
    ggplot2::autoplot(attack_rates(gg_fit)), ggplot2::autoplot(sources(gg_fit)),
    ggplot2::autoplot(sources(gg_fit, by = "household")),
    ggplot2::autoplot(attack_rate_by_size(gg_fit)),
    ggplot2::autoplot(epidemic_curve(gg_fit)),
    ggplot2::autoplot(epidemic_curve(gg_fit, by = "week")),
    ggplot2::autoplot(transmission_tree(gg_fit)))
  for (g in figures) built(g)
  expect_error(ggplot2::autoplot(gg_fit, type = "pairs"), "`type`")
  expect_error(ggplot2::autoplot(gg_fit, pars = "beta"), "unknown parameter name")
  if (is.null(pc$calendar) || nrow(pc$calendar) == 0) {
    expect_error(ggplot2::autoplot(pc, part = "calendar"), "no calendar part")
  }
})

test_that("traces show every kept draw in turns of the chains; densities keep to the support", {
  b <- built(ggplot2::autoplot(gg_fit, pars = c("household", "community")))
  d <- b$data[[1]]
  n <- nrow(gg_fit$chains[[1]]$draws)
  # each chain's draws once, plus the joins between the stretches
  per_chain <- table(d$colour) / 2
  expect_true(all(per_chain >= n & per_chain < n + 20))
  # the chain drawn first alternates from one stretch to the next
  first_colour <- tapply(d$colour, d$group, `[`, 1)
  expect_gt(length(unique(first_colour[seq(1, length(first_colour), by = 2)])), 1)
  dens <- built(ggplot2::autoplot(gg_fit, type = "density", pars = "community"))$data[[1]]
  expect_gte(min(dens$x), 0)
  expect_identical(length(unique(dens$colour)), 2L)
})

test_that("the figures of sources and trees draw their probabilities", {
  tree <- transmission_tree(gg_fit)
  b <- built(ggplot2::autoplot(tree, max_households = 3))
  expect_identical(nlevels(b$layout$layout$PANEL), 3L)
  edges <- b$plot$layers[[1]]$data
  expect_true(all(edges$source == "household" & edges$probability >= 0.01))
  few <- built(ggplot2::autoplot(tree, max_households = 3, min_probability = 0.5))
  expect_true(all(few$plot$layers[[1]]$data$probability >= 0.5))
  expect_error(ggplot2::autoplot(tree, max_households = 0), "`max_households`")
  expect_error(ggplot2::autoplot(tree[0, ]), "no infected contact")

  curve <- epidemic_curve(gg_fit)
  bars <- built(ggplot2::autoplot(curve))$data[[1]]
  expect_equal(sum(bars$ymax - bars$ymin), sum(curve$expected))
})

test_that("a planned study and a calibration have figures that build", {
  designs <- lapply(c(small = 10, large = 20), function(n) {
    design_households(n, c("2" = 0.5, "3" = 0.5), follow_up = 20)
  })
  study <- plan_study(designs, truth = c(community = 0.002, household = 0.5), replicates = 2,
                      fit = list(n_iter = 60), null = c(household = 0.1), seed = 1)
  b <- built(ggplot2::autoplot(study))
  expect_equal(sort(b$plot$data$power), sort(study$table$power[!is.na(study$table$power)]))
  fit <- fit_households(simulate(designs$small, seed = 1,
                                 params = c(community = 0.002, household = 0.5)),
                        n_iter = 60, serial = c(shape = 2, scale = 4), fixed = "size_exponent",
                        quiet = TRUE, seed = 1,
                        prior = list(community = c(0.0005, 0.005), household = c(0.1, 1)))
  # Three replicates are too few for the test of ranks (calibrate() says so);
  # they are enough for the figure.
  expect_warning(cal <- calibrate(fit, replicates = 3, draws = 9, bins = 2, seed = 1),
                 "too few")
  b <- built(ggplot2::autoplot(cal))
  expect_identical(sum(b$data[[1]]$y), 3 * 2)
})
