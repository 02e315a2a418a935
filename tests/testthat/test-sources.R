# sources() and imputed(): the blocked sampler's records under household ids
# and member numbers, pooled over chains, checked against hand computations.

# People of three households with string ids; household "hA" (3 members,
# every day observed) is the one worked out by hand.
source_people <- function() {
  data.frame(
    hh = c("hA", "hA", "hA", "hB", "hB", "hC", "hC", "hC"),
    member = c(1, 2, 3, 1, 2, 1, 2, 3),
    infected = c(1, 1, 1, 1, 0, 1, 1, 0),
    day = c(1, 3, 4, 0, NA, 2, 5, NA),
    start = 0, end = 10
  )
}

fixed_source_fit <- function(chains = 1) {
  hd <- household_data(source_people(), hh, member = member, infected = infected,
                       day = day, start = start, end = end)
  init <- c(community = 0.05, household = 0.9, size_exponent = 0.5)
  blocked_fit(hd, n_iter = 6, burnin = 1, chains = chains, serial = c(0.2, 0.5, 0.3),
              init = init, fixed = names(init))
}

test_that("sources() matches a hand computation on a three-member household", {
  fit <- fixed_source_fit()
  src <- sources(fit)
  expect_identical(names(src), c("household", "member", "person", "source", "from",
                                 "probability"))
  a <- src[src$household == "hA", ]
  q <- 0.9 / 2^0.5
  # Member 2 infected on day 3: the index case at lag 2 (w = 0.5); member 3,
  # not yet infected, is no possible source and is not listed. Member 3 on
  # day 4: the index case at lag 3 (w = 0.3), member 2 at lag 1 (w = 0.2).
  h2 <- c(0.05, q * 0.5)
  h3 <- c(0.05, q * 0.3, q * 0.2)
  expect_identical(a$member, c(2L, 2L, 3L, 3L, 3L))
  expect_identical(a$source, c("community", "household", "community", "household", "household"))
  expect_identical(a$from, c(NA, 1L, NA, 1L, 2L))
  expect_equal(a$probability, c(h2 / sum(h2), h3 / sum(h3)), tolerance = 1e-12)
  expect_identical(row.names(src), as.character(seq_len(nrow(src))))
  # person: the contact's row in the data's long form
  people <- as.data.frame(fit$data)
  expect_identical(people$hh[src$person], src$household)
  expect_identical(people$member[src$person], as.numeric(src$member))

  # Every infected contact's probabilities sum to 1.
  sums <- tapply(src$probability, paste(src$household, src$member), sum)
  expect_equal(as.vector(sums), rep(1, 3), tolerance = 1e-12)
  expect_setequal(names(sums), c("hA 2", "hA 3", "hC 2"))

  by_hh <- sources(fit, by = "household")
  expect_identical(by_hh$household, c("hA", "hC"))
  expect_identical(by_hh$size, c(3L, 3L))
  expect_identical(by_hh$infected_contacts, c(2L, 1L))
  comm <- c(h2[1] / sum(h2) + h3[1] / sum(h3), src$probability[src$household == "hC" &
                                                                  src$source == "community"])
  expect_equal(by_hh$from_community, comm, tolerance = 1e-12)
  expect_equal(by_hh$from_household, c(2, 1) - comm, tolerance = 1e-12)
  expect_equal(by_hh$share_household, (c(2, 1) - comm) / c(2, 1), tolerance = 1e-12)
})

test_that("sources() and imputed() pool the chains weighted by their kept draws", {
  fit <- fixed_source_fit(chains = 2)
  # Give the chains different probabilities and numbers of kept draws.
  fit$chains[[1]]$draws <- fit$chains[[1]]$draws[1:2, , drop = FALSE]
  p1 <- fit$chains[[1]]$sources$probability
  p2 <- rev(p1)
  fit$chains[[2]]$sources$probability <- p2
  n2 <- nrow(fit$chains[[2]]$draws)
  expect_equal(sources(fit)$probability, (2 * p1 + n2 * p2) / (2 + n2))
  # Chains whose records describe different rows are refused.
  fit$chains[[2]]$sources$contact <- rev(fit$chains[[2]]$sources$contact)
  expect_error(sources(fit), "chains of `fit` disagree")
})

test_that("imputed() gives each unobserved day and missing level a distribution", {
  dat <- test_households(n = 30, seed = 4, p_day_missing = 0.5, p_cov_missing = 0.2)
  dat$households$household <- paste0("house", seq_len(nrow(dat$table)))
  dat$covariates <- list(
    list(variable = "vaccinated", side = "infectivity", levels = c("FALSE", "TRUE"),
         columns = 1L),
    list(variable = "age_group", side = "susceptibility",
         levels = c("adult", "child", "elderly"), columns = 2:3),
    list(variable = "vaccinated", side = "susceptibility", levels = c("FALSE", "TRUE"),
         columns = 4L))
  fit <- blocked_fit(dat, n_iter = 60, chains = 2)

  days <- imputed(fit, "days")
  expect_identical(names(days), c("household", "member", "person", "day", "probability"))
  tab <- dat$table
  bw <- dat$block_width
  hidden <- which(vapply(seq_len(nrow(tab)), function(r) {
    any(tab[r, 5 + (seq_len(tab[r, 2]) - 1) * bw + 2] == -1 &
          tab[r, 5 + (seq_len(tab[r, 2]) - 1) * bw + 1] == 1)
  }, logical(1)))
  expect_gt(length(hidden), 0)
  expect_setequal(unique(days$household), paste0("house", hidden))
  per_person <- split(days, paste(days$household, days$member))
  for (d in per_person) {
    expect_equal(sum(d$probability), 1, tolerance = 1e-12)
    # the days at risk of the follow-up: 1 .. 20 here
    expect_identical(d$day, as.numeric(1:20))
    row <- match(d$household[1], dat$households$household)
    expect_identical(tab[row, 5 + (d$member[1] - 1) * bw + 2], -1)
  }

  lev <- imputed(fit, "levels")
  expect_identical(names(lev), c("household", "member", "person", "variable", "level",
                                 "probability"))
  expect_true(all(lev$variable == "age_group"))
  per_person <- split(lev, paste(lev$household, lev$member))
  for (d in per_person) {
    expect_identical(d$level, c("adult", "child", "elderly"))
    expect_equal(sum(d$probability), 1, tolerance = 1e-12)
    row <- match(d$household[1], dat$households$household)
    expect_identical(tab[row, 5 + (d$member[1] - 1) * bw + 5], -99)
  }
})

test_that("days are shown in the data's days, shifted back from the table's", {
  people <- source_people()
  people$day[people$hh == "hA" & people$member == 2] <- NA
  people[c("day", "start", "end")] <- people[c("day", "start", "end")] - 5
  hd <- household_data(people, hh, member = member, infected = infected, day = day,
                       start = start, end = end)
  expect_identical(hd$day_offset, 5)
  fit <- blocked_fit(hd, n_iter = 30)
  d <- imputed(fit)
  expect_identical(d$day, as.numeric(-4:5))
  expect_identical(unique(d$household), "hA")
  expect_identical(nrow(imputed(fit, "levels")), 0L)
  # Data made from calendar dates show the dates too.
  fit$data$date_origin <- as.Date("2024-03-01")
  expect_identical(imputed(fit)$date, as.Date("2024-03-01") + (-4:5))
  expect_identical(names(imputed(fit))[5:6], c("date", "probability"))
})

test_that("classic fits and bad arguments get clear errors", {
  fit <- quick_fit(test_households(n = 10), n_iter = 5)
  expect_error(sources(fit), "sources\\(\\) needs a fit by the blocked sampler.*sampler = \"blocked\"")
  expect_error(imputed(fit), "imputed\\(\\) needs a fit by the blocked sampler")
  expect_error(imputed(fit, "levels"), "blocked sampler")
  b <- fixed_source_fit()
  expect_error(sources(b, by = "person"), "`by` must be one of \"contact\", \"household\"")
  expect_error(imputed(b, what = 1), "`what` must be one of")
  expect_error(sources(list()), "`fit` must be a model fitted by fit_households")
})

test_that("sources() lists only the members that may have infected the contact", {
  # hA: member 3's day unobserved, drawn on days 1-10: before member 2's day
  # 3 in some draws (a possible source of it), after it in others. hB: the
  # contact infected on day 1, the same day as member 3 (never a source) and
  # after the index case. hC: given serial probabilities with no mass at 2
  # days, so the index case (day 0) can not have infected member 2 (day 2).
  people <- data.frame(
    hh = rep(c("hA", "hB", "hC"), each = 3), member = rep(1:3, 3),
    infected = 1, day = c(0, 3, NA, 0, 1, 1, 0, 2, 4), start = -1, end = 10
  )
  hd <- household_data(people, hh, member = member, infected = infected, day = day,
                       start = start, end = end)
  init <- c(community = 0.05, household = 0.9, size_exponent = 0.5)
  fit <- blocked_fit(hd, n_iter = 400, burnin = 10, serial = c(0.4, 0, 0.3, 0.3),
                     init = init, fixed = names(init))
  rec <- domisim:::pooled_record(fit, "sources", "sources()")
  src <- as.data.frame(sources(fit))
  key <- function(h, m, f) paste(h, m, f)
  # What the record holds and sources() leaves out: the rows of probability 0.
  zero <- rec$from > 0 & rec$probability == 0
  # hC's member 3 (day 4) and member 2 (day 2) are 2 days apart too.
  expect_setequal(key(domisim:::household_ids(hd, rec$household), rec$contact, rec$from)[zero],
                  c("hB 2 3", "hB 3 2", "hC 2 1", "hC 2 3", "hC 3 2"))
  expect_false(any(src$source == "household" & src$probability == 0))
  expect_identical(nrow(src), sum(!zero))
  # Member 3 of hA was a possible source of member 2 in some draws.
  expect_gt(src$probability[src$household == "hA" & src$member == 2 & src$from %in% 3], 0)
  # Every infected contact keeps its community row, and its probabilities sum to 1.
  expect_identical(sum(src$source == "community"), 6L)
  sums <- tapply(src$probability, paste(src$household, src$member), sum)
  expect_equal(as.vector(sums), rep(1, 6), tolerance = 1e-12)
  # hC's member 2: the community alone (the index case at 2 days has no mass).
  c2 <- src[src$household == "hC" & src$member == 2, ]
  expect_identical(c2$source, "community")
  expect_equal(c2$probability, 1)
  by_hh <- sources(fit, by = "household")
  expect_identical(by_hh$infected_contacts, c(2L, 2L, 2L))
})
