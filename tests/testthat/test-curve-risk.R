# The contacts at risk behind each period of community_curve().

test_that("community_curve() counts each period's contact-days at risk and marks the few", {
  # Index-case households of three followed 14 days: ten entering on days 0
  # to 4, one on day 20, so that the last weekly period (days 29 to 34)
  # holds only the latter's two contacts.
  start <- c(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 20)
  H <- length(start)
  people <- data.frame(hh = rep(seq_len(H), each = 3), mem = rep(1:3, H),
                       inf = rep(c(1, 0, 0), H), start = rep(start, each = 3))
  people$end <- people$start + 14
  people$inf[c(2, 8)] <- 1
  people$day <- ifelse(people$mem == 1, people$start, NA)
  people$day[c(2, 8)] <- people$start[c(2, 8)] + c(3, 5)
  x <- household_data(people, hh, member = mem, infected = inf, day = day, start = start,
                      end = end)
  fit <- fit_households(x, community = 7, n_iter = 200, burnin = 50, quiet = TRUE, seed = 1,
                        serial = c(shape = 2, scale = 3))
  cc <- community_curve(fit)
  # By hand: contact k of a household starting on S is at risk on days
  # S + 1 .. its infection day (or S + 14).
  day_at <- function(d) {
    n <- 0
    for (h in seq_len(H)) for (k in 2:3) {
      r <- (h - 1) * 3 + k
      last <- if (people$inf[r] == 1) people$day[r] else people$end[r]
      n <- n + (d >= people$start[r] + 1 && d <= last)
    }
    n
  }
  expected <- vapply(seq_len(nrow(cc)), function(k) sum(vapply(cc$start[k]:cc$end[k], day_at,
                                                               numeric(1))), numeric(1))
  expect_equal(cc$at_risk, expected)
  expect_equal(cc$few_at_risk, cc$at_risk < 0.1 * max(cc$at_risk))
  expect_true(cc$few_at_risk[nrow(cc)])
  expect_false(any(cc$few_at_risk[1:2]))
  # The community's infections: the hazard, constant within a period, times
  # the period's contact-days at risk, draw by draw.
  expect_equal(cc$infections, cc$mean * cc$at_risk)
  expect_equal(cc$infections_lower, cc$lower * cc$at_risk)
  expect_equal(cc$infections_upper, cc$upper * cc$at_risk)
  # The plot draws the shading without complaint.
  pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_invisible(plot(cc))
})
