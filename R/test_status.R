# Infection status from an imperfect test: the members' test results, the
# test's sensitivity and specificity (held fixed or estimated under Beta
# priors), the test's term of the likelihood, the weights it adds to a status
# draw, and the conjugate draws of the sensitivity and specificity given the
# statuses. Internal: the blocked chain does not draw statuses yet, so no
# user-facing function takes a test column.

# The codes of a column of test results: 1 positive, 0 negative, NA
# untested. Takes "positive" / "negative" (any case, factors too), TRUE /
# FALSE or 1 / 0, and NA; anything else is refused naming the first row
# (`rows`, the rows of the user's data) and the column `arg`.
test_codes <- function(x, arg = "test", rows = seq_along(x)) {
  if (is.factor(x)) x <- as.character(x)
  if (is.logical(x)) return(as.integer(x))
  code <- if (is.character(x)) {
    match(tolower(trimws(x)), c("negative", "positive")) - 1L
  } else if (is.numeric(x)) {
    ifelse(x %in% c(0, 1), as.integer(x), NA_integer_)
  } else {
    stop_data("`", arg, "` must hold test results: \"positive\", \"negative\" or NA ",
              "(or TRUE / FALSE / NA), not ", describe_value(x), ".")
  }
  bad <- which(!is.na(x) & is.na(code))
  if (length(bad) > 0) {
    stop_data("`", arg, "` row ", rows[bad[1]], ": a test result must be \"positive\", ",
              "\"negative\" or NA (untested), or TRUE / FALSE / NA; got ",
              describe_value(x[[bad[1]]]), ".")
  }
  code
}

# The names a validation panel's counts take, by the accuracy they inform:
# the hits first (the Beta prior's first shape is 1 + hits).
accuracy_panel_names <- list(
  sensitivity = c("true_positives", "false_negatives"),
  specificity = c("true_negatives", "false_positives")
)

# A test's sensitivity or specificity (`what`) as given: a number in (0, 1]
# held fixed; c(shape1 = , shape2 = ), a Beta prior under which it is
# estimated; or a validation panel's counts (for the sensitivity
# c(true_positives = , false_negatives = ), for the specificity
# c(true_negatives = , false_positives = )), the prior Beta(1 + hits, 1 +
# misses). Returns list(fixed = the value or NA, shape = the Beta prior's two
# shapes or NULL).
test_accuracy <- function(x, what = c("sensitivity", "specificity")) {
  what <- match.arg(what)
  panel <- accuracy_panel_names[[what]]
  usage <- paste0("a number in (0, 1] (held fixed), c(shape1 = , shape2 = ) (a Beta prior) or ",
                  "a validation panel's counts c(", panel[1], " = , ", panel[2], " = )")
  if (!is.numeric(x) || anyNA(x) || !(length(x) %in% 1:2)) {
    stop_argument("`", what, "` must be ", usage, "; got ", describe_value(x), ".")
  }
  if (length(x) == 1) {
    if (!is.null(names(x)) || !(x > 0 && x <= 1)) {
      stop_argument("`", what, "` must be ", usage, "; got ", describe_value(x), ".")
    }
    return(list(fixed = unname(x), shape = NULL))
  }
  nm <- names(x)
  if (identical(nm, c("shape1", "shape2")) && all(is.finite(x) & x > 0)) {
    return(list(fixed = NA_real_, shape = unname(x)))
  }
  if (identical(nm, panel) && all(is.finite(x) & x >= 0 & x == round(x))) {
    return(list(fixed = NA_real_, shape = 1 + unname(x)))
  }
  stop_argument("`", what, "` must be ", usage, " (positive shapes, whole counts of at ",
                "least 0); got c(", paste(nm, x, sep = " = ", collapse = ", "), ").")
}

# The test's log-likelihood of each member: log P(result | status) with
# P(positive | infected) = se and P(positive | not infected) = 1 - sp; 0 for
# an untested member (result NA).
test_loglik <- function(result, status, se, sp) {
  out <- ifelse(status == 1,
                ifelse(result == 1, log(se), log1p(-se)),
                ifelse(result == 1, log1p(-sp), log(sp)))
  out[is.na(result)] <- 0
  out
}

# The test's log-likelihood summed by household (`household`, one entry per
# member, in the order of `households`).
test_loglik_by_household <- function(result, status, household, se, sp,
                                     households = unique(household)) {
  sums <- rowsum(test_loglik(result, status, se, sp), household, reorder = FALSE)
  out <- sums[match(households, rownames(sums)), 1]
  out[is.na(out)] <- 0
  unname(out)
}

# The test's part of a status draw's log weights: `n_days` days at risk after
# the escape, as the draw's weights are laid out (escape first).
status_test_weights <- function(result, n_days, se, sp) {
  c(test_loglik(result, 0, se, sp), rep(test_loglik(result, 1, se, sp), n_days))
}

# Conjugate draws of the sensitivity and specificity given the statuses
# (from R's generator, the sensitivity first; an accuracy held fixed draws
# nothing): under Beta(a, b) the sensitivity's full conditional is Beta(a +
# infected positives, b + infected negatives), the specificity's Beta(a +
# uninfected negatives, b + uninfected positives). `se`, `sp` as
# test_accuracy() returns them.
draw_accuracy <- function(result, status, se, sp) {
  tested <- !is.na(result)
  count <- function(r, z) sum(tested & result == r & status == z)
  draw <- function(acc, hits, misses) {
    if (is.null(acc$shape)) return(acc$fixed)
    stats::rbeta(1, acc$shape[1] + hits, acc$shape[2] + misses)
  }
  c(sensitivity = draw(se, count(1, 1), count(0, 1)),
    specificity = draw(sp, count(0, 0), count(1, 0)))
}

# A test of every member in `tested` (all by default) with sensitivity se
# and specificity sp, given the true statuses (1 infected, 0 not): 1
# positive, 0 negative, NA untested; one uniform of R's generator per tested
# member, in order.
simulate_test_results <- function(status, se, sp, tested = rep(TRUE, length(status))) {
  out <- rep(NA_integer_, length(status))
  u <- stats::runif(sum(tested))
  p_pos <- ifelse(status[tested] == 1, se, 1 - sp)
  out[tested] <- as.integer(u < p_pos)
  out
}

# Attaches the test results of column `test` of the people's data to
# household data `x`, with the test's `sensitivity` and `specificity` (as
# test_accuracy() takes them): the blocked chain then draws the status and
# day of every contact with days at risk, tested (its result weighs its
# status) or not (its status latent); an accuracy under a Beta prior is
# drawn after each household sweep (the chain's `test_accuracy`). Internal,
# for the tests: the fit's consumers (its parameters and trace, imputed(),
# attack_rates(), waic(), simulate(), print and summary) do not read the
# test yet.
with_test_results <- function(x, test, sensitivity, specificity) {
  if (!is.character(test) || length(test) != 1 || is.na(test) || is.null(x$people[[test]])) {
    stop_argument("`test` must name a column of the people's data; got ",
                  describe_value(test), ".")
  }
  x$test <- list(column = test, code = test_codes(x$people[[test]], test),
                 sensitivity = test_accuracy(sensitivity, "sensitivity"),
                 specificity = test_accuracy(specificity, "specificity"))
  x
}

# The test results of `data` as the blocked chain takes them (NULL without):
# per member in table order, NA where its status is as the data have it (a
# member before the first contact, or in a household without days at risk),
# else 0 negative, 1 positive, 2 untested; the accuracy held fixed or its
# start (the prior's mean) with the Beta priors' shapes (NaN where fixed).
test_status_arg <- function(data) {
  if (is.null(data$test)) return(NULL)
  info <- member_info(data)
  at_risk <- info$contact & data$table[info$row, col_end] > data$table[info$row, col_start]
  code <- ifelse(is.na(data$test$code), 2L, data$test$code)
  code[!at_risk] <- NA_integer_
  acc <- data$test[c("sensitivity", "specificity")]
  fixed <- vapply(acc, function(a) is.null(a$shape), TRUE)
  start <- vapply(acc, function(a) if (is.null(a$shape)) a$fixed else a$shape[1] / sum(a$shape), 1)
  out <- list(test_code = as.integer(code), test_se = start[[1]], test_sp = start[[2]])
  if (!all(fixed)) {
    shapes <- lapply(acc, function(a) if (is.null(a$shape)) c(NaN, NaN) else a$shape)
    out$test_shape <- unlist(shapes, use.names = FALSE)
  }
  out
}

# Refuses test results with the classic sampler, which takes every status as
# recorded.
check_test_sampler <- function(data, sampler) {
  if (sampler != "classic" || is.null(data$test)) return(invisible())
  stop_argument("The data hold test results (`", data$test$column, "`): the classic sampler ",
                "takes every infection status as recorded; use sampler = \"blocked\".")
}
