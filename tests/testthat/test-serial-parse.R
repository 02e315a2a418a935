# A serial interval that gives household transmission no chance in the data
# (no probability on intervals of 1 day up to the longest follow-up) is
# refused by fit_households() and simulate(), naming the argument.

# Four pairs followed from day 0 to day `end`; two contacts infected.
serial_people <- function(end = 10) {
  data.frame(hh = rep(1:4, each = 2), mem = rep(1:2, 4),
             inf = c(1, 1, 1, 0, 1, 1, 1, 0), day = c(0, 3, 0, NA, 0, 5, 0, NA),
             start = 0, end = end)
}
serial_data <- function(end = 10) {
  household_data(serial_people(end), hh, member = mem, infected = inf, day = day,
                 start = start, end = end)
}

message_of <- function(code) tryCatch({
  force(code)
  NA_character_
}, error = conditionMessage)

test_that("a serial interval without mass on the intervals the windows hold is refused", {
  dat <- serial_data(end = 10)
  params <- c(community = 0.01, household = 0.5)
  cases <- list(
    list(c(0, 0, 0), "blocked", "its daily probabilities are all 0"),
    list(c(0, 0, 0), "classic", "its daily probabilities are all 0"),
    # All of the Weibull's mass lies below 1 day, which the model never uses.
    list(c(shape = 2, scale = 1e-3), "blocked",
         c("the Weibull with shape 2 and scale 0.001", "below 1 day: 1")),
    list(c(shape = 2, scale = 1e-3), "classic",
         c("the Weibull with shape 2 and scale 0.001", "below 1 day: 1")),
    # Mass only on 11 to 12 days: the longest window holds 10.
    list(c(rep(0, 10), 0.5, 0.5), "blocked",
         c("intervals of 1 to 10 days sum to 0", "lies on intervals of 11 to 12 days",
           "serial intervals of 1 to 10 days")),
    # The classic sampler keeps the Weibull to 14 days: one with all its mass
    # near 60 days has none there, whatever the windows.
    list(c(shape = 20, scale = 60), "classic",
         c("intervals of 1 to 14 days probability", "length of the serial-interval vector"))
  )
  for (case in cases) {
    dat_case <- if (identical(case[[1]], c(shape = 20, scale = 60))) serial_data(end = 100)
                else dat
    label <- paste(deparse(case[[1]]), case[[2]])
    msg <- message_of(fit_households(dat_case, n_iter = 10, burnin = 2, serial = case[[1]],
                                     sampler = case[[2]], quiet = TRUE))
    expect_false(is.na(msg), info = label)
    expect_match(msg, "^`serial` gives household transmission no chance", info = label)
    for (m in case[[3]]) expect_match(msg, m, fixed = TRUE, info = label)
    if (case[[2]] == "blocked") {
      # simulate() reads the same serial interval and refuses it the same way
      # (its Weibull is always cut at 14 days).
      sim_msg <- message_of(simulate(dat_case, seed = 1, params = params, serial = case[[1]]))
      expect_match(sim_msg, "^`serial` gives household transmission no chance", info = label)
    }
  }
  # From the parameters, simulate() names them.
  expect_match(message_of(simulate(dat, seed = 1, params = c(params, si_shape = 2,
                                                             si_scale = 1e-3))),
               "`params[c(\"si_shape\", \"si_scale\")]` gives household transmission no",
               fixed = TRUE)
})

test_that("any mass within the longest window is enough, and estimated intervals are free", {
  dat <- serial_data(end = 10)
  params <- c(community = 0.01, household = 0.5)
  # All the mass on exactly the longest interval a window holds.
  edge <- c(rep(0, 9), 1)
  fit <- fit_households(dat, n_iter = 10, burnin = 2, serial = edge, quiet = TRUE, seed = 1)
  expect_identical(fit$settings$serial_pmf, edge)
  expect_s3_class(simulate(dat, seed = 1, params = params, serial = edge), "domisim_data")
  # Mass past the longest window besides some within it.
  fit <- fit_households(dat, n_iter = 10, burnin = 2, serial = c(rep(0, 9), 0.5, 0.5),
                        quiet = TRUE, seed = 1)
  expect_s3_class(fit, "domisim_fit")
  # With estimate_serial the pair is only where the chain starts.
  fit <- fit_households(dat, n_iter = 10, burnin = 2, estimate_serial = TRUE,
                        serial = c(shape = 10, scale = 0.5), quiet = TRUE, seed = 1)
  expect_s3_class(fit, "domisim_fit")
  # Without a single day at risk for a contact no serial interval matters.
  none <- serial_people(end = 0)
  none$inf[none$mem == 2] <- 0
  none_data <- household_data(none, hh, member = mem, infected = inf, day = day,
                              start = start, end = end)
  expect_s3_class(simulate(none_data, seed = 1, params = params, serial = c(0, 0, 0)),
                  "domisim_data")
})

# The messages of a call and its error (NULL when it ran through).
messages_and_error <- function(code) {
  msgs <- character(0)
  err <- withCallingHandlers(
    tryCatch({
      force(code)
      NULL
    }, error = conditionMessage),
    message = function(m) {
      msgs <<- c(msgs, conditionMessage(m))
      invokeRestart("muffleMessage")
    })
  list(messages = msgs, error = err)
}

test_that("simulate() says what it takes of a long interval truly, and only when it runs", {
  design <- design_households(20, c("3" = 1), follow_up = 40)
  p <- c(community = 0.001, household = 0.5)
  # An exponential with mean 1000 days, cut at the most days simulate() takes.
  got <- messages_and_error(simulate(design, seed = 1, params = p,
                                     serial = si_gamma(mean = 1000, sd = 1000)))
  expect_null(got$error)
  expect_length(got$messages, 1)
  below <- pexp(1, 1 / 1000)
  beyond <- pexp(1001, 1 / 1000, lower.tail = FALSE)
  w <- pexp(2:1001, 1 / 1000) - pexp(1:1000, 1 / 1000)
  expect_match(got$messages, sprintf(paste0(
    "`serial` is taken over 1000 days, the most it takes: used on days 1 to 1000 (whole days): ",
    "mean %s days, %.1f%% of its mass below day 1 and %.1f%% beyond day 1000 left out."),
    format(signif(sum(1:1000 * w) / sum(w), 3)), 100 * below, 100 * beyond), fixed = TRUE)
  expect_false(grepl("99.9%", got$messages, fixed = TRUE))
  # An interval refused for these data says nothing about its days first.
  refused <- messages_and_error(simulate(design, seed = 1, params = p,
                                         serial = si_gamma(mean = 500, sd = 1)))
  expect_match(refused$error, "^`serial` gives household transmission no chance")
  expect_length(refused$messages, 0)
  # More than 10% of the mass left out of 14 days is said, with the remedy.
  short <- messages_and_error(simulate(design, seed = 1, params = p,
                                       serial = si_gamma(mean = 2.6, sd = 1.5)))
  expect_match(short$messages, paste0("^`serial`: used on days 1 to 14 \\(whole days\\): mean ",
                                      "2.36 days, 11.0% of its mass below day 1.*centred"))
  expect_length(messages_and_error(simulate(design, seed = 1, params = p, serial = si_gamma(
    mean = 2.6, sd = 1.5, discretise = "centred")))$messages, 0)
})
