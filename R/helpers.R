# Helpers read by several files: the kept draws of a fit, household ids, the
# prior of a fit, and the cells and paths of printed output.

# ---- the kept draws ----------------------------------------------------------

# Names of the parameters that belong to the fitted model: all but re_sd when
# the fit has no random effects.
model_parameters <- function(fit) {
  p <- fit$parameters
  if (!isTRUE(fit$settings$random_effects)) p <- setdiff(p, "re_sd")
  p
}

estimated_parameters <- function(fit) fit$parameters[fit$moved]

# Checks a `pars` argument; default: the estimated parameters.
select_pars <- function(fit, pars) {
  if (is.null(pars)) return(estimated_parameters(fit))
  check_names_in(pars, "pars", fit$parameters)
  pars
}

# Kept draws as an array [draw, chain, parameter].
draws_array <- function(fit, pars = fit$parameters) {
  n <- nrow(fit$chains[[1]]$draws)
  arr <- array(NA_real_, c(n, length(fit$chains), length(pars)),
               dimnames = list(NULL, NULL, pars))
  for (k in seq_along(fit$chains)) arr[, k, ] <- fit$chains[[k]]$draws[, pars, drop = FALSE]
  arr
}

# Kept draws of every chain stacked into one matrix, with the chain of each
# row as attribute "chain".
pooled_draws <- function(fit, pars = fit$parameters) {
  out <- do.call(rbind, lapply(fit$chains, function(ch) ch$draws[, pars, drop = FALSE]))
  attr(out, "chain") <- rep(seq_along(fit$chains), vapply(fit$chains, function(ch) {
    nrow(ch$draws)
  }, integer(1)))
  out
}

count_draws <- function(fit) sum(vapply(fit$chains, function(ch) nrow(ch$draws), integer(1)))

# ---- household ids -----------------------------------------------------------

# The data's household ids of table rows (counted from 1; default: every
# row). Data made by hand may lack `households`, and then the table's first
# column names them.
household_ids <- function(data, rows = seq_len(nrow(data$table))) {
  ids <- data$households$household
  if (length(ids) != nrow(data$table)) ids <- data$table[, col_id]
  ids[rows]
}

# ---- shares and the prior of a fit ------------------------------------------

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

# A path (absolute, as a study keeps its directory) as print() shows it:
# relative to the working directory when it lies inside it, and with its
# control characters escaped.
shown_path <- function(path) {
  wd <- normalizePath(getwd(), winslash = "/", mustWork = FALSE)
  inside <- paste0(sub("/$", "", wd), "/")
  if (startsWith(path, inside)) path <- substring(path, nchar(inside) + 1)
  escape_text(path)
}
