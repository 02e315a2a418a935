# The base plot methods: what they leave on the device, the arguments of
# `...`, the order in which the chains are drawn, the support of densities,
# and the plots of attack rates and sources.

plot_fit <- blocked_fit(test_households(n = 40), n_iter = 150, chains = 2)

# The calls of the display list of what `code` draws on a fresh null device.
drawn_calls <- function(code) {
  pdf(NULL)
  on.exit(dev.off())
  dev.control("enable")
  force(code)
  lapply(recordPlot()[[1]], function(el) el[[2]])
}
calls_named <- function(calls, name) Filter(function(cl) identical(cl[[1]]$name, name), calls)
# The text of every title and margin text drawn.
drawn_text <- function(calls) {
  unlist(lapply(c(calls_named(calls, "C_title"), calls_named(calls, "C_mtext")),
                function(cl) Filter(is.character, cl[-1])))
}

test_that("every plot method puts the device's settings back and keeps the user's layout", {
  pc <- suppressMessages(predictive_check(plot_fit, n_draws = 5, seed = 1))
  draw <- list(fit = function() plot(plot_fit), ppc = function() plot(pc),
               serial = function() plot(serial_interval(plot_fit, draws = 20)),
               curve = function() plot(community_curve(plot_fit)),
               attack = function() plot(attack_rates(plot_fit)),
               sources = function() plot(sources(plot_fit)),
               by_household = function() plot(sources(plot_fit, by = "household")),
               by_size = function() plot(attack_rate_by_size(plot_fit)),
               epidemic = function() plot(epidemic_curve(plot_fit, by = "week")),
               tree = function() plot(transmission_tree(plot_fit), max_households = 4))
  pdf(NULL)
  on.exit(dev.off())
  for (nm in names(draw)) {
    par(mar = c(1, 2, 3, 4), cex = 1)
    before <- par(c("mar", "mfrow", "oma", "cex"))
    expect_no_warning(draw[[nm]]())
    expect_identical(par(c("mar", "mfrow", "oma", "cex")), before, label = nm)
    # A device the user divided keeps its layout, and the panels go into its cells.
    layout(matrix(1:6, 2))
    draw[[nm]]()
    expect_identical(par("mfrow"), c(2L, 3L), label = nm)
    layout(1)
  }
})

test_that("col, lwd, lty and main reach the lines and titles of a fit's plot", {
  calls <- drawn_calls(plot(plot_fit, pars = c("household", "community"), col = c("red", "blue"),
                            lwd = 3, lty = 2, main = c("Household rate", "Community rate")))
  lines <- calls_named(calls, "C_plotXY")
  lines <- Filter(function(cl) identical(cl[[3]], "l"), lines)
  expect_setequal(unlist(lapply(lines, function(cl) cl[[6]])), c("red", "blue"))
  expect_true(all(vapply(lines, function(cl) cl[[9]] == 3 && cl[[5]] == 2, logical(1))))
  text <- drawn_text(calls)
  expect_identical(sum(text == "Household rate"), 2L)
  expect_identical(sum(text == "Community rate"), 2L)
  expect_false(any(grepl("^Trace of", text)))
  # the chains are named over each trace, in their colours
  expect_identical(sum(text == "chain 2"), 2L)
  # further graphical parameters go to the panels' plot()
  expect_no_error(drawn_calls(plot(plot_fit, pars = "household", las = 1, cex.main = 0.8)))
  expect_error(plot(plot_fit, per_page = 0), "`per_page` must be a whole number")
  expect_error(plot(plot_fit, ask = NA), "`ask`")
})

test_that("each chain is drawn last over some stretch of the trace", {
  calls <- drawn_calls(plot(plot_fit, pars = "household", col = c("red", "blue")))
  pieces <- calls_named(calls, "C_segments")
  cols <- vapply(pieces, function(cl) cl[[6]], character(1))
  expect_identical(length(cols), 40L)
  # blocks of two pieces, one per chain: each chain comes last in half of them
  last <- cols[seq(2, length(cols), by = 2)]
  expect_identical(as.vector(table(last)), c(10L, 10L))
  # the pieces of a chain cover its trace from the first kept draw to the last
  red <- pieces[cols == "red"]
  its <- plot_fit$chains[[1]]$iterations
  expect_identical(min(unlist(lapply(red, `[[`, 2))), as.numeric(min(its)))
  expect_identical(max(unlist(lapply(red, `[[`, 4))), as.numeric(max(its)))
})

test_that("densities of a positive parameter do not run below 0, nor the size exponent past 1", {
  calls <- drawn_calls(plot(plot_fit, pars = c("community", "size_exponent")))
  lines <- Filter(function(cl) identical(cl[[3]], "l"), calls_named(calls, "C_plotXY"))
  xs <- lapply(lines, function(cl) cl[[2]]$x)
  # the last two lines of each parameter are its densities
  dens <- xs[!vapply(xs, function(x) all(x %in% plot_fit$chains[[1]]$iterations), logical(1))]
  expect_length(dens, 4)
  expect_gte(min(unlist(dens[1:2])), 0)
  sup <- domisim:::support_of(plot_fit, "size_exponent")
  expect_gte(min(unlist(dens[3:4])), sup[1])
  expect_lte(max(unlist(dens[3:4])), sup[2])
})

test_that("ask = TRUE waits between pages and is switched back off", {
  pdf(NULL)
  on.exit(dev.off())
  devAskNewPage(FALSE)
  expect_no_error(plot(plot_fit, ask = TRUE, per_page = 1, pars = "household"))
  expect_false(devAskNewPage())
})

test_that("attack rates and sources have plots of their own, with the study's household share", {
  ar <- attack_rates(plot_fit, sizes = 2:4)
  calls <- drawn_calls(expect_identical(plot(ar), ar))
  pts <- Filter(function(cl) identical(cl[[3]], "p"), calls_named(calls, "C_plotXY"))
  expect_equal(pts[[length(pts)]][[2]]$y, ar$mean[ar$quantity == "household"])
  expect_length(calls_named(calls, "C_abline"), 1)

  by_hh <- sources(plot_fit, by = "household")
  share <- sum(by_hh$from_household) / sum(by_hh$infected_contacts)
  title <- sprintf("Secondary cases infected in the household: %.1f%%", 100 * share)
  calls <- drawn_calls(expect_identical(plot(by_hh), by_hh))
  expect_true(title %in% drawn_text(calls))
  bars <- calls_named(calls, "C_rect")
  expect_gt(length(bars), 0)
  # by contact: the histogram of the contacts' household probabilities, same share
  by_contact <- sources(plot_fit)
  calls <- drawn_calls(plot(by_contact, main = "Sources"))
  expect_true("Sources" %in% drawn_text(calls))
  p <- 1 - by_contact$probability[by_contact$source == "community"]
  expect_equal(domisim:::household_probability(as.data.frame(by_contact)), p)
  expect_equal(mean(p), share)
  expect_error(plot(ar[ar$quantity == "community", ]), "no household attack rate")
})

test_that("the figures' data frames have base plots of their own", {
  by_size <- attack_rate_by_size(plot_fit)
  calls <- drawn_calls(expect_identical(plot(by_size, col = c("red", "blue")), by_size))
  pts <- Filter(function(cl) identical(cl[[3]], "p"), calls_named(calls, "C_plotXY"))
  expect_equal(pts[[1]][[2]]$y, by_size$mean)
  expect_equal(pts[[2]][[2]]$y, by_size$observed)
  expect_identical(c(pts[[1]][[6]], pts[[2]][[6]]), c("red", "blue"))

  curve <- epidemic_curve(plot_fit)
  bars <- calls_named(drawn_calls(plot(curve)), "C_rect")
  heights <- unlist(lapply(bars, function(cl) cl[[5]] - cl[[3]]))
  expect_equal(sum(heights), sum(curve$expected))

  tree <- transmission_tree(plot_fit)
  calls <- drawn_calls(plot(tree, max_households = 2, min_probability = 0.5))
  expect_identical(sum(drawn_text(calls) %in% paste("household", unique(tree$household)[1:2])),
                   2L)
  arrows <- calls_named(calls, "C_arrows")
  shown <- tree[tree$household %in% unique(tree$household)[1:2] & tree$source == "household" &
                  tree$probability >= 0.5, ]
  expect_identical(sum(lengths(lapply(arrows, `[[`, 2))), nrow(shown))
  # households with several edges, each drawn with its own shade
  busy <- names(which(table(tree$household[tree$source == "household"]) > 2))
  expect_gt(length(busy), 0)
  several <- transmission_tree(plot_fit, households = busy)
  arrows <- calls_named(drawn_calls(plot(several, min_probability = 0)), "C_arrows")
  expect_identical(sum(lengths(lapply(arrows, `[[`, 2))), sum(several$source == "household"))
  # no edge to draw in any panel
  expect_no_error(drawn_calls(plot(tree, max_households = 3, min_probability = 2)))
  expect_error(plot(tree[0, ]), "no infected contact")
})
