# The data frames of the figures: attack rates by household size, the
# epidemic curve by source and the transmission trees, checked against
# direct counts from the household table, sources() and imputed().

fig_data <- test_households(n = 30, p_day_missing = 0.3)
fig_fit <- blocked_fit(fig_data, n_iter = 150, chains = 2)

# Per person of the test table (index cases first in each household):
# household row, member number, infected and day, read straight from the
# columns (first member column 5, blocks of 7).
people_of <- function(tab, bw = 7) {
  do.call(rbind, lapply(seq_len(nrow(tab)), function(r) {
    k <- seq_len(tab[r, 2]) - 1
    data.frame(row = r, size = tab[r, 2], member = k + 1, infected = tab[r, 5 + k * bw + 1],
               day = tab[r, 5 + k * bw + 2])
  }))
}
fig_people <- people_of(fig_data$table)

test_that("attack rates by size count the data's contacts and take the model's rates", {
  out <- attack_rate_by_size(fig_fit)
  contacts <- fig_people[fig_people$member > 1, ]
  sizes <- sort(unique(contacts$size))
  expect_s3_class(out, "domisim_size_rates")
  expect_identical(out$size, as.integer(sizes))
  for (i in seq_along(sizes)) {
    of_size <- contacts[contacts$size == sizes[i], ]
    n <- nrow(of_size)
    x <- sum(of_size$infected == 1)
    expect_identical(out$households[i], sum(fig_data$table[, 2] == sizes[i]))
    expect_identical(c(out$contacts[i], out$infected_contacts[i]), c(n, x))
    expect_equal(out$observed[i], x / n)
    expect_equal(c(out$observed_lower[i], out$observed_upper[i]),
                 as.vector(stats::binom.test(x, n)$conf.int))
  }
  ar <- attack_rates(fig_fit, sizes = sizes)
  expect_equal(out$mean, ar$mean[ar$quantity == "household"])
  expect_equal(out$upper, ar$`97.5%`[ar$quantity == "household"])
  community <- ar[ar$quantity == "community", c("mean", "2.5%", "97.5%")]
  expect_equal(unname(attr(out, "community")), unlist(community, use.names = FALSE))
  # a size absent from the data: no households and no observed share
  absent <- attack_rate_by_size(fig_fit, sizes = 9)
  expect_identical(absent$households, 0L)
  expect_true(is.na(absent$observed) && is.na(absent$observed_lower))
  expect_error(attack_rate_by_size(fig_fit, sizes = 1), "`sizes`")
})

test_that("the epidemic curve adds up the infections by day and by source", {
  curve <- epidemic_curve(fig_fit)
  infected <- fig_people[fig_people$infected == 1, ]
  seen <- infected[infected$day != -1, ]
  im <- as.data.frame(imputed(fig_fit, "days"))
  # per day: the observed days plus the imputed days' probabilities
  direct <- tapply(c(rep(1, nrow(seen)), im$probability), c(seen$day, im$day), sum)
  per_day <- tapply(curve$expected, curve$day, sum)
  expect_equal(per_day[names(direct)], direct)
  expect_equal(sum(per_day[setdiff(names(per_day), names(direct))]), 0)
  # per source: the index cases, and the sums of sources() by household
  by_hh <- sources(fig_fit, by = "household")
  per_source <- tapply(curve$expected, curve$source, sum)
  expect_equal(unname(per_source[["index case"]]), sum(infected$member == 1))
  expect_equal(unname(per_source[["household"]]), sum(by_hh$from_household))
  expect_equal(unname(per_source[["community"]]), sum(by_hh$from_community))
  # observed days split by the contact's own probabilities: one contact alone on its day
  src <- as.data.frame(sources(fig_fit))
  lone <- Filter(function(d) sum(seen$day == d) == 1 && !d %in% im$day, unique(seen$day))
  for (d in lone) {
    who <- seen[seen$day == d, ]
    if (who$member == 1) next
    p <- src$probability[src$source == "community" & src$member == who$member &
                           src$household == paste0("h", who$row)]
    expect_equal(curve$expected[curve$day == d & curve$source == "community"], p)
  }
  # weeks: the days summed in blocks of seven from the first start
  weekly <- epidemic_curve(fig_fit, by = "week")
  expect_identical(attr(weekly, "by"), "week")
  week_of <- floor(curve$day / 7)
  expect_equal(unname(tapply(weekly$expected, weekly$day, sum)),
               unname(tapply(curve$expected, week_of, sum))[seq_along(unique(weekly$day))])
  expect_true(all(weekly$end - weekly$day == 6))
  shares <- tapply(weekly$share, weekly$day, sum)
  expect_equal(as.vector(shares[shares > 0]), rep(1, sum(shares > 0)))
})

test_that("transmission trees carry sources() and the members' mean infection days", {
  tree <- transmission_tree(fig_fit)
  src <- as.data.frame(sources(fig_fit))
  expect_s3_class(tree, "domisim_tree")
  expect_equal(tree$probability, src$probability)
  expect_identical(tree$from, src$from)
  into <- tapply(tree$probability, paste(tree$household, tree$to), sum)
  expect_equal(as.vector(into), rep(1, length(into)))
  im <- as.data.frame(imputed(fig_fit, "days"))
  mean_day <- tapply(im$day * im$probability, im$person, sum)
  for (i in seq_len(nrow(tree))) {
    person <- src$person[i]
    expected <- if (as.character(person) %in% names(mean_day)) mean_day[[as.character(person)]]
                else fig_people$day[person]
    expect_equal(tree$to_day[i], expected)
  }
  expect_true(all(is.na(tree$from_day[tree$source == "community"])))
  one <- transmission_tree(fig_fit, households = tree$household[1])
  expect_identical(unique(one$household), tree$household[1])
  expect_error(transmission_tree(fig_fit, households = "nowhere"),
               "`households` must be household ids of the data")
  classic <- quick_fit(fig_data, n_iter = 20)
  for (f in list(transmission_tree, epidemic_curve)) {
    expect_error(f(classic), "needs a fit by the blocked sampler")
  }
})
