# Helpers read by several files: the choice arguments, household ids, the
# serial interval and the prior of a fit, and the cells of printed tables.

# ---- arguments and ids -------------------------------------------------------

# The one reader of a choice argument: one of `choices` (the first when the
# argument was left at its default, the vector of all choices), with a
# message naming the argument otherwise.
match_choice <- function(x, arg, choices) {
  if (identical(x, choices)) return(choices[1])
  if (!is.character(x) || length(x) != 1 || is.na(x) || !x %in% choices) {
    stop("`", arg, "` must be one of ", paste0("\"", choices, "\"", collapse = ", "),
         "; got ", describe_value(x), ".", call. = FALSE)
  }
  x
}

# The data's household ids of table rows (counted from 1; default: every
# row). Data made by hand may lack `households`, and then the table's first
# column names them.
household_ids <- function(data, rows = seq_len(nrow(data$table))) {
  ids <- data$households$household
  if (length(ids) != nrow(data$table)) ids <- data$table[, 1]
  ids[rows]
}

# ---- the serial interval and the prior of a fit ------------------------------

# Daily probabilities of a Weibull serial interval over `days` days: element d
# is P(d <= interval < d + 1), as the compiled serial_density() forms them.
weibull_pmf <- function(shape, scale, days) {
  d <- seq_len(days)
  stats::pweibull(d + 1, shape, scale) - stats::pweibull(d, shape, scale)
}

# Share of a Weibull serial interval's mass beyond its last day.
weibull_beyond <- function(shape, scale, days) {
  stats::pweibull(days + 1, shape, scale, lower.tail = FALSE)
}

# The share of the serial interval's mass beyond the last day: of the fixed
# Weibull, or the posterior mean of the estimated one's; NA for given
# probabilities.
serial_beyond_of <- function(fit) {
  s <- fit$settings
  if (!isTRUE(s$estimate_serial)) return(s$serial_beyond)
  d <- pooled_draws(fit, c("si_shape", "si_scale"))
  mean(weibull_beyond(d[, 1], d[, 2], s$serial_days))
}

is_weibull_serial <- function(serial) {
  !is.null(names(serial)) && identical(sort(names(serial)), c("scale", "shape"))
}

format_share <- function(p) {
  if (p < 0.0005) return("less than 0.1%")
  paste0(format(round(100 * p, 1), nsmall = 1), "%")
}

# Support of a parameter's prior in a fit: c(lower, upper).
support_of <- function(fit, par) {
  prior <- fit$settings$prior
  row <- match(par, prior$parameter)
  if (is.na(row) || prior$family[row] != "uniform") return(c(-Inf, Inf))
  c(prior$lower[row], prior$upper[row])
}

# ---- printed tables ----------------------------------------------------------

# A numeric matrix as a character matrix, each cell rounded to `digits`
# significant digits on its own and written without exponent (so that small
# and large values in one column both stay readable).
format_cells <- function(m, digits) {
  out <- matrix(vapply(m, function(v) {
    if (is.na(v)) "NA" else formatC(signif(v, digits), digits = digits, format = "fg")
  }, character(1)),
                nrow = nrow(m), dimnames = dimnames(m))
  out
}
