# The kept draws of a fit as users take them: coef(), and the conversions to
# coda's and posterior's formats and to a data frame. The internal accessors
# of the draws are in R/helpers.R.

#' Point estimates of a fitted model
#'
#' @param object A `domisim_fit` object from [fit_households()].
#' @param type `"mean"` (posterior means) or `"median"` (posterior medians).
#' @param ... Not used.
#' @return A named numeric vector with one value per model parameter; fixed
#'   parameters keep their fixed value, and `re_sd` is left out when the fit
#'   has no random effects.
#' @export
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, chains = 2, serial = c(shape = 2, scale = 4), seed = 1,
#'                       quiet = TRUE)
#' coef(fit)
#' coef(fit, type = "median")
coef.domisim_fit <- function(object, type = c("mean", "median"), ...) {
  object <- check_domisim_fit(object, "object")
  type <- match_choice(type, "type", c("mean", "median"))
  pars <- model_parameters(object)
  d <- pooled_draws(object, pars)
  if (type == "mean") colMeans(d) else apply(d, 2, stats::median)
}

#' Convert the draws of a fitted model to coda's or posterior's formats
#'
#' `as.mcmc.list()` gives a [coda::mcmc.list()] with one [coda::mcmc()]
#' object per chain (iterations numbered as in the sampler); `as.mcmc()`
#' gives the single chain of a one-chain fit. posterior's `as_draws()`,
#' `as_draws_array()`, `as_draws_matrix()`, `as_draws_list()`,
#' `as_draws_rvars()` and `as_draws_df()` give its formats, with the fit's
#' chains as posterior's chains and each chain's kept draws as its
#' iterations (numbered 1, 2, ... in the order kept), so that
#' [posterior::summarise_draws()] and bayesplot's `mcmc_*()` functions (for
#' example `bayesplot::mcmc_trace(as_draws_array(fit))`) read a fit.
#' `summarise_draws(fit)` works on the fit itself. `as.data.frame()` gives
#' a plain data frame with the columns `.chain` and `.iteration` (the
#' sampler's iteration numbers) before the parameters. These methods are
#' registered for coda's and posterior's generics; coda needs to be
#' installed for the first two.
#'
#' @param x,.x A `domisim_fit` object from [fit_households()].
#' @param pars Names of the parameters to include (default: the estimated
#'   ones).
#' @param ... Not used by the conversions; passed on to
#'   [posterior::summarise_draws()] by `summarise_draws()`.
#' @return See the description.
#' @name domisim_fit-conversions
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, chains = 2, serial = c(shape = 2, scale = 4), seed = 1,
#'                       quiet = TRUE)
#' head(as_draws_df(fit))
#' summarise_draws(fit)
#' posterior::rhat(posterior::extract_variable_matrix(as_draws_array(fit), "household"))
#' head(as.data.frame(fit))
#' if (requireNamespace("coda", quietly = TRUE)) {
#'   summary(coda::as.mcmc.list(fit))
#' }
#' if (requireNamespace("bayesplot", quietly = TRUE)) {
#'   bayesplot::mcmc_trace(as_draws_array(fit))
#' }
NULL

#' @rdname domisim_fit-conversions
#' @exportS3Method coda::as.mcmc.list
as.mcmc.list.domisim_fit <- function(x, pars = NULL, ...) {
  x <- check_domisim_fit(x, "x")
  if (!requireNamespace("coda", quietly = TRUE)) {
    stop_argument("as.mcmc.list() needs the package 'coda'; install it with ",
         "install.packages(\"coda\").", call. = FALSE)
  }
  pars <- select_pars(x, pars)
  coda::mcmc.list(lapply(x$chains, function(ch) {
    coda::mcmc(ch$draws[, pars, drop = FALSE], start = ch$iterations[1],
               thin = x$settings$thin)
  }))
}

#' @rdname domisim_fit-conversions
#' @exportS3Method coda::as.mcmc
as.mcmc.domisim_fit <- function(x, pars = NULL, ...) {
  x <- check_domisim_fit(x, "x")
  if (!requireNamespace("coda", quietly = TRUE)) {
    stop_argument("as.mcmc() needs the package 'coda'; install it with ",
         "install.packages(\"coda\").", call. = FALSE)
  }
  if (length(x$chains) > 1) {
    stop_argument("the fit has ", length(x$chains), " chains; use as.mcmc.list() for them.",
         call. = FALSE)
  }
  as.mcmc.list.domisim_fit(x, pars)[[1]]
}

# ---- summaries over a bounded number of draws ---------------------------------

# The most kept draws that attack_rates() and compare_fits() read by default:
# their Monte Carlo error at 4,000 draws is small next to the posterior's
# spread, and their time stays bounded whatever the run length.
default_max_draws <- 4000

# Checks a `max_draws` argument: a whole number of at least 2, or Inf.
check_max_draws <- function(x) {
  if (identical(x, Inf)) return(x)
  check_whole(x, "max_draws", min = 2)
}

# Rows of at most `max_draws` draws spread evenly over each chain's draws
# (`chain`: the chain of every row, chains one after another): all rows when
# there are no more; otherwise every chain gives its share, rounded down.
spread_draws <- function(chain, max_draws) {
  n <- length(chain)
  if (n <= max_draws) return(seq_len(n))
  counts <- tabulate(chain)
  each <- max(1L, floor(max_draws / length(counts)))
  first <- cumsum(c(0L, counts))[seq_along(counts)]
  unlist(lapply(seq_along(counts), function(k) {
    m <- min(each, counts[k])
    first[k] + unique(round(seq(1, counts[k], length.out = m)))
  }))
}

# The kept draws of `pars` (default: the estimated parameters) as
# posterior's draws_array: [iteration, chain, variable].
fit_draws_array <- function(x, pars) {
  x <- check_domisim_fit(x, "x")
  posterior::as_draws_array(draws_array(x, select_pars(x, pars)))
}

#' @rdname domisim_fit-conversions
#' @importFrom posterior as_draws
#' @method as_draws domisim_fit
#' @export
as_draws.domisim_fit <- function(x, pars = NULL, ...) fit_draws_array(x, pars)

#' @rdname domisim_fit-conversions
#' @importFrom posterior as_draws_array
#' @method as_draws_array domisim_fit
#' @export
as_draws_array.domisim_fit <- function(x, pars = NULL, ...) fit_draws_array(x, pars)

#' @rdname domisim_fit-conversions
#' @importFrom posterior as_draws_matrix
#' @method as_draws_matrix domisim_fit
#' @export
as_draws_matrix.domisim_fit <- function(x, pars = NULL, ...) {
  posterior::as_draws_matrix(fit_draws_array(x, pars))
}

#' @rdname domisim_fit-conversions
#' @importFrom posterior as_draws_list
#' @method as_draws_list domisim_fit
#' @export
as_draws_list.domisim_fit <- function(x, pars = NULL, ...) {
  posterior::as_draws_list(fit_draws_array(x, pars))
}

#' @rdname domisim_fit-conversions
#' @importFrom posterior as_draws_rvars
#' @method as_draws_rvars domisim_fit
#' @export
as_draws_rvars.domisim_fit <- function(x, pars = NULL, ...) {
  posterior::as_draws_rvars(fit_draws_array(x, pars))
}

#' @rdname domisim_fit-conversions
#' @importFrom posterior as_draws_df
#' @method as_draws_df domisim_fit
#' @export
as_draws_df.domisim_fit <- function(x, pars = NULL, ...) {
  posterior::as_draws_df(fit_draws_array(x, pars))
}

#' @rdname domisim_fit-conversions
#' @importFrom posterior summarise_draws
#' @method summarise_draws domisim_fit
#' @export
summarise_draws.domisim_fit <- function(.x, ..., pars = NULL) {
  posterior::summarise_draws(fit_draws_array(.x, pars), ...)
}

#' @rdname domisim_fit-conversions
#' @param row.names,optional Not used.
#' @export
as.data.frame.domisim_fit <- function(x, row.names = NULL, optional = FALSE, pars = NULL,
                                      ...) {
  x <- check_domisim_fit(x, "x")
  pars <- select_pars(x, pars)
  parts <- lapply(seq_along(x$chains), function(k) {
    ch <- x$chains[[k]]
    data.frame(.chain = k, .iteration = ch$iterations, ch$draws[, pars, drop = FALSE],
               check.names = FALSE)
  })
  out <- do.call(rbind, parts)
  rownames(out) <- NULL
  out
}

#' @export
posterior::as_draws

#' @export
posterior::as_draws_array

#' @export
posterior::as_draws_matrix

#' @export
posterior::as_draws_list

#' @export
posterior::as_draws_rvars

#' @export
posterior::as_draws_df

#' @export
posterior::summarise_draws
