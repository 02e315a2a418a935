# The parameter vector's layout (R/parameter_layout.R): the groups in order,
# the names of a model and a fit drawn from it, and the compiled sampler
# reading every parameter where the layout puts it.

test_that("parameter_layout() places each group after the one before it", {
  cases <- list(
    plain = list(args = list(), names = c("re_sd", "community", "household", "size_exponent"),
                 offset = c(0, 1, 2, 3, 4, 4, 4, 4, 4, 4, 4),
                 count = c(1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0)),
    full = list(
      args = list(inf = c("a", "b"), sus = "c",
                  calendar = list(form = "periods", n_periods = 3L,
                                  exposure = list(names = "school")),
                  serial = c("si_mean", "si_sd")),
      names = c("re_sd", "community", "household", "size_exponent", "inf_a", "inf_b", "sus_c",
                "exp_school", "community_2", "community_3", "community_rw_sd", "si_mean",
                "si_sd"),
      offset = c(0, 1, 2, 3, 4, 6, 7, 8, 10, 11, 13),
      count = c(1, 1, 1, 1, 2, 1, 1, 2, 1, 2, 0)),
    # A calendar of levels adds its exposure coefficients only.
    levels = list(
      args = list(sus = "c", calendar = list(form = "levels", exposure = list(names = "x"))),
      names = c("re_sd", "community", "household", "size_exponent", "sus_c", "exp_x"),
      offset = c(0, 1, 2, 3, 4, 4, 5, 6, 6, 6, 6), count = c(1, 1, 1, 1, 0, 1, 1, 0, 0, 0, 0)),
    # An estimated incubation period comes last, after the serial interval.
    incubation = list(
      args = list(sus = "c", serial = c("si_shape", "si_scale"),
                  incubation = c("incubation_mean", "incubation_sd")),
      names = c("re_sd", "community", "household", "size_exponent", "sus_c", "si_shape",
                "si_scale", "incubation_mean", "incubation_sd"),
      offset = c(0, 1, 2, 3, 4, 4, 5, 5, 5, 5, 7), count = c(1, 1, 1, 1, 0, 1, 0, 0, 0, 2, 2))
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    lay <- do.call(parameter_layout, cs$args)
    expect_identical(lay$names, cs$names, info = nm)
    expect_identical(unname(lay$offset), as.integer(cs$offset), info = nm)
    expect_identical(unname(lay$count), as.integer(cs$count), info = nm)
    expect_identical(names(lay$offset), parameter_groups, info = nm)
  }
  # The names of a model and of a fit are the layout's.
  d <- household_data(data.frame(hh = c(1, 1), member = 1:2, infected = c(1, 0),
                                 day = c(0, NA), start = 0, end = 10, age = c(3, 40)),
                      hh, member = member, infected = infected, day = day, start = start,
                      end = end, susceptibility = ~ age)
  expect_identical(parameter_names(d, TRUE),
                   c("re_sd", "community", "household", "size_exponent", "sus_age", "si_shape",
                     "si_scale"))
})

# A table with both covariates, a calendar of three periods and exposure, as
# the compiled likelihood reads it.
layout_study <- function() {
  tab <- random_households(40, 11, n_inf = 1, n_sus = 1, max_size = 4, p_infected = 0.5)
  origin <- min(tab[, 4]) + 1
  days <- as.integer(max(tab[, 5]) - min(tab[, 4]))
  cal <- list(form = 1L, n_exp = 1L, origin = origin, days = days, n_periods = 3L,
              rw_prior_sd = 1, period = as.integer(cut(seq_len(days), 3)) - 1L,
              exposure = matrix(with_local_seed(2, stats::rnorm(sum(tab[, 2]))), ncol = 1))
  lay <- parameter_layout("x", "z", list(form = "periods", n_periods = 3L,
                                         exposure = list(names = "e")))
  para <- stats::setNames(c(0.8, 0.02, 0.5, 0.4, 0.3, -0.2, 0.6, 0.03, 0.01, 0.7), lay$names)
  list(table = tab, cal = cal, lay = lay, para = para)
}

layout_loglik <- function(s, para, para_layout = NULL) {
  args <- list(table = s$table, serial_pmf = serial_density(2, 3), para = unname(para),
               n_inf = 1L, n_sus = 1L, with_re = 0L, first_member_col = 5L, block_width = 5L,
               calendar = s$cal)
  args$para_layout <- para_layout
  .Call(`_domisim_blocked_loglik`, args, PACKAGE = "domisim")
}

test_that("the compiled likelihood reads each group where the layout puts it", {
  s <- layout_study()
  fixed <- layout_loglik(s, s$para)
  expect_true(all(is.finite(fixed[, 1])))
  expect_identical(layout_loglik(s, s$para, para_layout_arg(s$lay)), fixed)
  # The same parameters in another order, with the offsets that say so: the
  # same doubles.
  order <- c("rw_sd", "serial", "periods", "exposure", "susceptibility", "infectivity",
             "size_exponent", "household", "community", "re_sd")
  perm <- unlist(lapply(order, function(g) s$lay$offset[[g]] + seq_len(s$lay$count[[g]])))
  offsets <- stats::setNames(as.integer(match(s$lay$offset[parameter_groups] + 1L, perm) - 1L),
                             parameter_groups)
  offsets[s$lay$count == 0] <- 0L
  expect_identical(layout_loglik(s, s$para[perm], offsets), fixed)
  # Changing the parameter at one group's offset changes the result.
  moved <- s$para[perm]
  moved[offsets[["periods"]] + 2L] <- 0.05
  expect_false(identical(layout_loglik(s, moved, offsets), fixed))
})

test_that("a layout that misses a group or places two on one parameter is refused", {
  s <- layout_study()
  good <- para_layout_arg(s$lay)
  cases <- list(
    list(good[-2], "offset of group `community`"),
    list(replace(good, "household", 1L), "parameter 2 belongs to two groups"),
    list(replace(good, "periods", 9L), "group `periods` must lie within the 10"),
    list(replace(good, "re_sd", -1L), "group `re_sd`"),
    list(replace(good, "re_sd", NA_integer_), "group `re_sd`"),
    list(as.double(good), "named integer vector"),
    list(unname(good), "named integer vector")
  )
  for (cs in cases) {
    expect_error(layout_loglik(s, s$para, cs[[1]]), cs[[2]], info = cs[[2]])
  }
})
