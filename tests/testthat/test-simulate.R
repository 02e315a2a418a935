# The epidemic simulation sim_data(): contacts are reset, random effects set,
# and infections happen day by day from S + 1 to E, every draw from R's
# generator in row order.

# sim_data() under a layout list (see au_layout()).
sim_of <- function(tab, pmf, para, lay) {
  sim_data(tab, pmf, para, lay$n_inf, lay$n_sus, lay$with_re, lay$first_member_col,
           lay$block_width)
}

# The simulation written out from the model, in the package's order of draws:
# per household, with_re == 1 draws the random effects of members m - 1 down to
# 0; then for each day S + 1 .. E, each contact still at exactly 0, from the
# last down to 1, draws one uniform and is infected when the day's infection
# probability exceeds it.
reference_sim <- function(tab, pmf, para, lay) {
  W <- tab
  L <- length(pmf)
  col <- function(k, offset) au_col(lay, k, offset)
  for (r in seq_len(nrow(W))) {
    m <- W[r, 2]
    S <- W[r, 4]
    E <- W[r, 5]
    last <- trunc(m - 1)
    for (i in rev(seq_len(last))) W[r, col(i, 0:1)] <- c(0, -1)
    for (i in rev(seq_len(last + 1)) - 1) {
      W[r, col(i, 2)] <- if (lay$with_re == 1) rnorm(1, 0, para[1]) else 0
    }
    if (last < 1) next
    pred <- function(k, which) {
      idx <- if (which == "inf") seq_len(lay$n_inf) else lay$n_inf + seq_len(lay$n_sus)
      total <- 0
      for (j in rev(idx)) total <- total + para[4 + j] * W[r, col(k, 2 + j)]
      total
    }
    d <- trunc(S + 1)
    while (E >= d) {
      for (i in rev(seq_len(last))) {
        if (!isTRUE(W[r, col(i, 0)] == 0)) next
        h <- para[2]
        for (k in last:0) {
          if (k == i || !isTRUE(W[r, col(k, 0)] == 1)) next
          w <- d - W[r, col(k, 1)]
          if (w > 0 && L >= w) {
            h <- h + para[3] * exp(pred(k, "inf")) * pmf[w] * exp(W[r, col(k, 2)]) /
              (m - 1)^para[4]
          }
        }
        p <- 1 - exp(-(exp(pred(i, "sus")) * h))
        if (p > runif(1)) W[r, col(i, 0:1)] <- c(1, d)
      }
      d <- d + 1
    }
  }
  W
}

pmf3 <- c(0.5, 0.3, 0.2)

test_that("contacts are reset and every other column comes back unchanged", {
  # Free columns before the first block (first_member_col 7), two free columns
  # in every block, columns behind the last block, and a member listed beyond
  # the household's size, all holding values the simulation must not touch.
  lay <- au_layout(n_inf = 1, n_sus = 1, with_re = 1, first_member_col = 7, block_width = 7)
  households <- list(
    hh(3, 3, c(1, 3, 9, 1, 0, 11, 12), c(1, 3, 9, 0, 1, 13, 14), c(2, 8, 9, 1, 1, 15, 16),
       free = 21, id = 31),                                    # E = S: no days
    hh(0, 6, c(0, -1, 9, 1, 1, 17, 18), c(NaN, 2, 9, 1, 0, 19, 20), c(1, 4, 9, 0, 0, 1, 2),
       size = 2, free = 22, id = 32),                          # member 3 beyond m
    hh(2, 9, c(1, 2, 9, 0, 1, 3, 4), c(0, -1, 9, 1, 1, 5, 6), c(1, 5, 9, 0, 1, 7, 8),
       free = 23, id = 33)
  )
  tab <- make_table(households, n_inf = 1, n_sus = 1, first_member_col = 7, block_width = 7,
                    n_col = 7 + 3 * 7 + 2, fill = -5.5)
  kept <- tab
  set.seed(1)
  res <- sim_of(tab, pmf3, c(0.6, 0.05, 0.8, 0.3, 0.4, -0.2), lay)
  expect_identical(tab, kept)
  expect_identical(names(res), c("", ""))
  expect_identical(res[[2]], matrix(0L, 3, 100))
  W <- res[[1]]
  # Cells the simulation may write: contacts' indicator and day, and the
  # random effects of members present.
  written <- matrix(FALSE, nrow(tab), ncol(tab))
  for (r in 1:3) {
    m <- tab[r, 2]
    written[r, au_col(lay, seq_len(m - 1), 0)] <- TRUE
    written[r, au_col(lay, seq_len(m - 1), 1)] <- TRUE
    written[r, au_col(lay, seq_len(m) - 1, 2)] <- TRUE
  }
  expect_identical(W[!written], tab[!written])
  expect_identical(W[2, au_col(lay, 2, 0:6)], tab[2, au_col(lay, 2, 0:6)])
  # Household 1 has no day at risk: its contacts come back reset.
  expect_identical(W[1, au_col(lay, 1:2, 0)], c(0, 0))
  expect_identical(W[1, au_col(lay, 1:2, 1)], c(-1, -1))
  # Elsewhere a contact is either uninfected (0, -1) or infected on S + 1 .. E.
  for (r in 2:3) {
    for (k in seq_len(tab[r, 2] - 1)) {
      x <- W[r, au_col(lay, k, 0)]
      t <- W[r, au_col(lay, k, 1)]
      expect_true((x == 0 && t == -1) || (x == 1 && t >= tab[r, 4] + 1 && t <= tab[r, 5]))
    }
  }
  # Every random effect of a member present was drawn.
  expect_true(all(W[written & col(W) %in% au_col(lay, 0:2, 2)] != 9))
})

test_that("households simulate exactly as the model written out in R", {
  lay <- au_layout(n_inf = 1, n_sus = 1, with_re = 1)
  tab <- random_households(150, seed = 61, n_inf = 1, n_sus = 1, max_size = 5,
                           window = c(1, 12), max_start = 3)
  tab[c(3, 9), au_col(lay, 0, 0)] <- 0  # index cases not infected
  para <- c(0.7, 0.02, 0.9, 0.5, 0.8, -0.6)
  pmf <- serial_density(2, 3)
  for (with_re in c(1, 0)) {
    lay$with_re <- with_re
    set.seed(62)
    res <- sim_of(tab, pmf, para, lay)
    after <- rng_state()
    set.seed(62)
    expected <- reference_sim(tab, pmf, para, lay)
    expect_identical(res[[1]], expected)
    expect_identical(after, rng_state())
  }
  # Both outcomes occur.
  expect_true(all(c(0, 1) %in% res[[1]][tab[, 2] >= 2, au_col(lay, 1, 0)]))
})

test_that("without a day at risk only the random effects are drawn", {
  lay <- au_layout(with_re = 1)
  # E = S and E < S; sizes 3 and 2: five normal draws, the last member first.
  tab <- make_table(list(hh(4, 4, c(1, 4, 0), c(1, 4, 0), c(0, -1, 0)),
                         hh(6, 2, c(1, 6, 0), c(1, 2, 5))))
  set.seed(13)
  res <- sim_of(tab, pmf3, c(0.5, 0.3, 0.9, 0), lay)
  after <- rng_state()
  set.seed(13)
  b <- rnorm(5, 0, 0.5)
  expect_identical(after, rng_state())
  expect_identical(res[[1]][1, au_col(lay, 2:0, 2)], b[1:3])
  expect_identical(res[[1]][2, au_col(lay, 1:0, 2)], b[4:5])
  expect_identical(res[[1]][1, c(au_col(lay, 1, 0:1), au_col(lay, 2, 0:1))], c(0, -1, 0, -1))
  expect_identical(res[[1]][2, au_col(lay, 1, 0:1)], c(0, -1))
})

test_that("households of one only set the index case's random effect", {
  tab <- make_table(list(hh(0, 10, c(1, 0, 3)), hh(2, 30, c(0, -1, 3))))
  for (with_re in c(1, 0, 2)) {
    lay <- au_layout(with_re = with_re)
    set.seed(14)
    res <- sim_of(tab, pmf3, c(2, 0.5, 0.9, 0), lay)
    after <- rng_state()
    b <- if (with_re == 1) stream_after(14, rnorm(2, 0, 2)) else stream_after(14, NULL)
    expect_identical(after, b)
    expected <- tab
    expected[, au_col(lay, 0, 2)] <- if (with_re == 1) {
      set.seed(14)
      rnorm(2, 0, 2)
    } else {
      0
    }
    expect_identical(res[[1]], expected)
  }
})

test_that("a zero hazard infects nobody, yet every uniform is drawn", {
  tab <- make_table(list(hh(0, 5, c(1, 0, 1), c(0, -1, 1), c(1, 2, 1)),
                         hh(3, 4, c(1, 3, 1), c(1, 4, 1)),
                         hh(7, 7, c(1, 7, 1), c(0, -1, 1)),
                         hh(1, 3, c(1, 1, 1))))
  # Uniform draws: contacts x days at risk = 2 x 5 + 1 x 1 + 0 + 0.
  cases <- list(list(para = c(0.4, 0, 0, 0), pmf = pmf3),
                list(para = c(0.4, 0, 5, 0), pmf = numeric(0)))
  for (case in cases) {
    for (with_re in c(0, 2, 1)) {
      lay <- au_layout(with_re = with_re)
      set.seed(15)
      res <- sim_of(tab, case$pmf, case$para, lay)
      after <- rng_state()
      set.seed(15)
      if (with_re == 1) rnorm(3)
      runif(10)
      if (with_re == 1) rnorm(2)
      runif(1)
      if (with_re == 1) rnorm(2 + 1)
      expect_identical(after, rng_state())
      W <- res[[1]]
      expect_true(all(W[, au_col(lay, 1:2, 0)] == 0))
      # Random effects are 0 unless drawn (blocks beyond a size hold 0 too).
      expect_identical(all(W[, au_col(lay, 0:2, 2)] == 0), with_re != 1)
    }
  }
})

test_that("an index case that is not infected exerts no pressure", {
  lay <- au_layout()
  para <- c(1, 0, 50, 0)  # no community hazard, an overwhelming household rate
  for (x0 in c(0, 2, NaN)) {
    tab <- make_table(rep(list(hh(0, 8, c(x0, 0, 0), c(0, -1, 0), c(0, -1, 0))), 20))
    res <- sim_of(tab, pmf3, para, lay)
    expect_true(all(res[[1]][, au_col(lay, 1:2, 0)] == 0))
    expect_identical(res[[1]][, au_col(lay, 0, 0:1)], tab[, au_col(lay, 0, 0:1)])
  }
  # Infected, it infects both contacts on day 1; with a community hazard the
  # contacts of an uninfected index case can still be infected.
  tab <- make_table(rep(list(hh(0, 8, c(1, 0, 0), c(0, -1, 0), c(0, -1, 0))), 20))
  res <- sim_of(tab, pmf3, para, lay)
  expect_true(all(res[[1]][, c(au_col(lay, 1:2, 0), au_col(lay, 1:2, 1))] == 1))
  tab[, au_col(lay, 0, 0)] <- 0
  res <- sim_of(tab, pmf3, c(1, 0.3, 50, 0), lay)
  expect_true(any(res[[1]][, au_col(lay, 1:2, 0)] == 1))
})

test_that("results and the random stream do not depend on the number of threads", {
  lay <- au_layout(n_inf = 1, n_sus = 1, with_re = 1)
  tab <- random_households(5000, seed = 63, n_inf = 1, n_sus = 1, max_size = 3,
                           window = c(1, 10))
  run <- function(n) {
    with_threads(n, {
      set.seed(64)
      list(res = sim_of(tab, pmf3, c(0.5, 0.02, 0.6, 0.3, 0.2, -0.2), lay), seed = rng_state())
    })
  }
  expect_identical(run(2), run(1))
})

test_that("bad tables are refused before any draw", {
  lay <- au_layout(with_re = 1)
  para <- c(0.5, 0.1, 0.5, 0)
  tab <- make_table(list(hh(0, 5, c(1, 0, 0), c(0, -1, 0), c(0, -1, 0)),
                         hh(0, 5, c(1, 0, 0), c(0, -1, 0))))
  with_size <- function(m) {
    t <- tab
    t[2, 2] <- m
    t
  }
  with_day <- function(col, value) {
    t <- tab
    t[2, col] <- value
    t
  }
  cases <- list(
    list(tab = with_size(NaN),
         msg = "household in row 2 of `table`: the household size (column 2) must be a finite number of at least 1, not NaN."),
    list(tab = with_size(Inf), msg = "household in row 2 of `table`: the household size (column 2) must be a finite number of at least 1, not Inf."),
    list(tab = with_size(-1), msg = "cannot create std::vector larger than max_size()"),
    list(tab = with_size(-3.5), msg = "cannot create std::vector larger than max_size()"),
    list(tab = with_size(4),
         msg = "household in row 2 of `table` has 4 members, which need at least 17 columns"),
    list(tab = tab[, 1:13], msg = "household in row 1 of `table` has 3 members, which need at least 14 columns"),
    list(tab = with_day(4, NaN), msg = "household in row 2 of `table`: the follow-up start day (column 4) and end day (column 5) must be finite"),
    list(tab = with_day(5, Inf), msg = "household in row 2 of `table`: the follow-up start day (column 4) and end day (column 5) must be finite"),
    list(tab = with_day(5, NA), msg = "household in row 2 of `table`: the follow-up start day (column 4) and end day (column 5) must be finite"),
    list(tab = with_day(5, 2e6), msg = "household in row 2 of `table`: the follow-up (days 0 to 2000000) or an infection day reaches more than 1e6 days past the start day")
  )
  set.seed(16)
  before <- rng_state()
  for (case in cases) {
    expect_error(sim_of(case$tab, pmf3, para, lay), case$msg, fixed = TRUE)
    expect_identical(rng_state(), before)
  }
  expect_error(sim_of(tab, pmf3, para[1:3], lay),
               "`para` must have at least 4 + n_inf + n_sus = 4 elements, not 3.", fixed = TRUE)
  expect_error(sim_of(tab, pmf3, para, au_layout(block_width = 2)),
               "`block_width` must be at least 3 + n_inf + n_sus = 3, not 2.", fixed = TRUE)
  expect_identical(rng_state(), before)
})

test_that("two-person households are infected with the model's probability", {
  # Index case infected on day 0, follow-up to day T: on day d the contact's
  # hazard is para[2] + para[3] * pmf[d] / 1^para[4] (pmf[d] = 0 beyond its
  # length), so it escapes every day with probability prod exp(-hazard).
  T <- 16
  pmf <- serial_density(2, 3)
  para <- c(1, 0.01, 0.3, 0.7)
  hazard <- para[2] + para[3] * c(pmf, rep(0, T))[1:T] / 1^para[4]
  p_infected <- 1 - prod(exp(-hazard))
  # Infected on day d: escaped days 1 .. d - 1, infected on day d.
  p_day <- c(1, cumprod(exp(-hazard)))[1:T] * (1 - exp(-hazard))
  expect_equal(sum(p_day), p_infected)

  n <- 20000
  tab <- make_table(rep(list(hh(0, T, c(1, 0, 0), c(0, -1, 0))), n))
  set.seed(2024)
  res <- sim_of(tab, pmf, para, au_layout())
  x <- res[[1]][, au_col(au_layout(), 1, 0)]
  day <- res[[1]][, au_col(au_layout(), 1, 1)]
  p_hat <- mean(x)
  expect_lt(abs(p_hat - p_infected), 4 * sqrt(p_infected * (1 - p_infected) / n))
  expect_true(all(day[x == 1] %in% 1:T) && all(day[x == 0] == -1))
  counts <- c(tabulate(day[x == 1], nbins = T), sum(x == 0))
  test <- chisq.test(counts, p = c(p_day, 1 - p_infected))
  expect_gt(test$p.value, 0.001)
})

test_that("the help of simulate() says how a Weibull pair is read", {
  rd <- tools::Rd_db("domisim")[["simulate.domisim_data.Rd"]]
  text <- paste(utils::capture.output(tools::Rd2txt(rd, options = list(underline_titles = FALSE))),
                collapse = " ")
  text <- gsub("\\s+", " ", text)
  expect_no_match(text, "any length-2 vector", fixed = TRUE)
  expect_match(text, "the pair must be named", fixed = TRUE)
  expect_match(text, "an unnamed pair is refused", fixed = TRUE)
})
