# Thin wrappers, one per compiled routine. They pass their arguments straight
# through to .Call: conversion and checks happen in the compiled code, which
# names the offending argument in its error messages.

#' Low-level interface to the compiled household model
#'
#' These functions call the compiled routines directly, with the household
#' table laid out as a numeric matrix (one row per household). Most users want
#' [household_data()], [fit_households()] and `simulate()` instead.
#'
#' @section The household table:
#' Columns (counting from 1 as R does): 1 free (carried through), 2 household
#' size m (index case included), 3 free, 4 follow-up start day S, 5 follow-up
#' end day E (inclusive), then free columns up to `first_member_col` (counted
#' from 0, so the default 5 means column 6), then one block of `block_width`
#' columns per member, the index case first: infection indicator (1 infected,
#' 0 not), infection day (-1: none or not observed), random effect (log
#' scale), `n_inf` infectivity covariates, `n_sus` susceptibility covariates,
#' free columns. A missing covariate holds -99. Contacts are at risk on days
#' S + 1 to E. Days are meant to be whole numbers; with a fractional S or E an
#' unobserved day is drawn among the whole days t with S < t <= E. Because -1
#' marks an unobserved day, keep days non-negative (shift the household's axis
#' if needed).
#'
#' @section The parameter vector:
#' `para` holds the random-effect standard deviation, the daily community
#' hazard, the household transmission rate, the size exponent, then `n_inf`
#' infectivity and `n_sus` susceptibility coefficients, and (when the serial
#' interval is estimated) the Weibull shape and scale last.
#'
#' @param table,data Household table (numeric matrix), see below.
#' @param serial_pmf Serial-interval probabilities: element d is the
#'   probability of a serial interval of d days.
#' @param para Parameter vector, see below.
#' @param n_inf,n_sus Numbers of infectivity and susceptibility covariates per
#'   member.
#' @param with_re Random-effects switch (0 off).
#' @param first_member_col Column (counted from 0) where the index case's
#'   block begins; at least 5.
#' @param block_width Columns per member block; at least 3 + n_inf + n_sus.
#' @return See each function.
#' @name lowlevel
#' @keywords internal
NULL

#' @describeIn lowlevel Discretised Weibull serial interval: a vector of 14
#'   probabilities, element k = F(k + 1) - F(k) for the Weibull distribution
#'   function F (not normalised).
#' @param shape,scale Weibull shape and scale (days).
#' @export
#' @examples
#' serial_density(2, 5)
serial_density <- function(shape, scale) {
  .Call(`_domisim_serial_density`, shape, scale)
}

#' @describeIn lowlevel Log prior density of a parameter vector (uniform
#'   priors on the first four parameters and the serial-interval pair, normal
#'   with sd 3 on coefficients), floored at -9999999.
#' @param est_serial Non-zero when the last two elements of `para` are the
#'   serial-interval shape and scale.
#' @export
#' @examples
#' prior_loglik(c(1, 0.5, 0.5, 0.5), 0)
prior_loglik <- function(para, est_serial) {
  .Call(`_domisim_prior_loglik`, para, est_serial)
}

#' @describeIn lowlevel Household log-likelihood: a list of the H x M matrix
#'   of contacts' infection log-likelihood terms, the H x M matrix of
#'   random-effect log densities, and a 1 x 1 zero matrix (M is the largest
#'   household size).
#' @export
#' @examples
#' # Two households of two; in the first the contact is infected on day 3.
#' tab <- rbind(c(0, 2, 0, 0, 10,  1, 0, 0,  1, 3, 0),
#'              c(0, 2, 0, 0, 10,  1, 0, 0,  0, -1, 0))
#' ll <- loglik(tab, serial_density(2, 3), c(1, 0.01, 0.3, 0), 0, 0, 0, 5, 3)
#' sum(ll[[1]])
# The 1 x 1 zero matrix is kept as the third element: callers read the list by
# position and have always received three elements.
loglik <- function(table, serial_pmf, para, n_inf, n_sus, with_re, first_member_col,
                   block_width) {
  .Call(`_domisim_loglik`, table, serial_pmf, para, n_inf, n_sus, with_re,
        first_member_col, block_width)
}

#' @describeIn lowlevel Simulates new infections in every household: contacts
#'   are reset, random effects drawn (when `with_re` is 1), and infections
#'   happen day by day from S + 1 to E. Returns a list of the simulated table
#'   and an H x 100 integer matrix of zeros. The households are simulated in
#'   row order, so a given seed gives the same table for any number of
#'   threads.
#' @export
#' @examples
#' set.seed(1)
#' sim <- sim_data(tab, serial_density(2, 3), c(1, 0.01, 0.3, 0), 0, 0, 0, 5, 3)
#' sim[[1]]
# The H x 100 zero matrix is kept as the second element: callers read the list
# by position and have always received two elements.
sim_data <- function(table, serial_pmf, para, n_inf, n_sus, with_re, first_member_col,
                     block_width) {
  .Call(`_domisim_sim_data`, table, serial_pmf, para, n_inf, n_sus, with_re,
        first_member_col, block_width)
}

#' @describeIn lowlevel One Metropolis-Hastings augmentation sweep over member
#'   position `member` of every household: proposes the member's unobserved
#'   infection day (on the days at risk S + 1 to E), random effect and missing
#'   covariates, and accepts or rejects per household. Returns a list of nine:
#'   accepted table, accepted `member_loglik`, accepted `re_loglik`, the
#'   acceptance rate, the H x 20 update record (outcome 1/-1/0, ratio, log
#'   ratio), the proposal table and its two matrices, and an H x 20 zero
#'   matrix.
#' @param obs_data The table as observed: -1 days and -99 covariates mark what
#'   is unobserved.
#' @param member Member position, 0 for the index case.
#' @param member_loglik,re_loglik The two likelihood matrices describing
#'   `data` (from `loglik()` or a previous sweep).
#' @param cov_group,cov_levels Per covariate: the id of the categorical
#'   variable it codes as a 0/1 dummy, and that variable's number of levels.
#' @export
# The H x 20 zero matrix is kept as the ninth element: callers read the list by
# position and have always received nine elements.
all_update <- function(data, obs_data, serial_pmf, para, member, member_loglik, re_loglik,
                       n_inf, n_sus, with_re, first_member_col, block_width, cov_group,
                       cov_levels) {
  .Call(`_domisim_all_update`, data, obs_data, serial_pmf, para, member, member_loglik,
        re_loglik, n_inf, n_sus, with_re, first_member_col, block_width, cov_group,
        cov_levels)
}

#' @describeIn lowlevel Runs the whole sampler and returns a list of six: the
#'   `n_iter` x P parameter chain (row 1 the initial values), the log-likelihood
#'   trace, the saved random effects of the index cases, the parameters'
#'   acceptance rates, the augmentation acceptance rates (`n_iter` x M) and the
#'   final working table. From iteration 501 the proposal standard deviations
#'   are re-scaled from the chain's history and written into `sigma` in place
#'   (when `sigma` is a double vector). The run can be interrupted.
#' @param n_iter Rows of the chain (iterations 1 to `n_iter` - 1 are run).
#' @param burnin,thin Random effects are saved at iterations i >= `burnin`
#'   with i %% `thin` == `thin` - 1.
#' @param init_para Initial parameter vector.
#' @param move Per parameter: non-zero to update it.
#' @param sigma Per parameter: proposal standard deviation.
#' @export
mcmc_sample <- function(table, serial_pmf, n_iter, burnin, thin, init_para, move, sigma,
                        n_inf, n_sus, with_re, first_member_col, block_width, cov_group,
                        cov_levels, est_serial) {
  .Call(`_domisim_mcmc`, table, serial_pmf, n_iter, burnin, thin, init_para, move, sigma,
        n_inf, n_sus, with_re, first_member_col, block_width, cov_group, cov_levels,
        est_serial)
}
