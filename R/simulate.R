# simulate() for household data: new infections of the contacts under given
# parameters, with the missing covariates drawn, in the table and the long form.

#' Simulate infections in household data
#'
#' Replaces the infections of the contacts of every household by new ones
#' drawn from the transmission model, under given parameters and serial
#' interval. The index cases, the follow-up windows, the household sizes and
#' the covariates stay as they are. Use it on data from [household_data()], on
#' a study design from [design_households()], or with posterior draws for a
#' predictive check.
#'
#' Each contact is at risk on the days after the start day up to the end day.
#' On day d a contact not yet infected is infected with probability
#' `1 - exp(-lambda(d) * exp(zeta))`, where `zeta` is its susceptibility
#' predictor (`sus_` coefficients times its susceptibility covariates) and
#' the daily hazard `lambda(d)` is `community` plus, for every infected
#' member k infected w days earlier (`w` >= 1), `household * exp(eta_k) *
#' serial[w] * exp(b_k) / (m - 1)^size_exponent`, with `eta_k` its
#' infectivity predictor, `b_k` its random effect and m the household size.
#' The size m counts the members never at risk (`susceptible` of
#' [household_data()], `households$true_size`), who are not simulated. With
#' exposure covariates (`exposure`) the community hazard of a contact is
#' multiplied by `exp(xi)`, `xi` its exposure predictor (`exp_` coefficients
#' times its exposure covariates), as in [fit_households()].
#'
#' One compiled simulator serves every model (and [predictive_check()]): the
#' households are simulated in row order, each drawing its random effects
#' (when `re_sd > 0`, the last member first), then, day by day, one uniform
#' for each contact still at risk (the last contact first). With the constant
#' community hazard, no exposure covariates and no members never at risk it
#' takes the very draws of [sim_data()]. A given seed gives the same data
#' whatever the number of threads.
#'
#' @section Missing values of the input:
#' The simulated data are complete. Unobserved infection days of the input do
#' not matter, since every contact's infection is simulated anew (the index
#' case's day is always observed). A missing categorical covariate is drawn
#' for each simulation from the covariate's levels, uniformly (as the sampler
#' starts) or with the shares of `level_shares` (e.g. the posterior means of
#' a fit's shares, see Missing levels in [fit_households()]), and the result
#' holds the drawn level, in the table and in the long form.
#'
#' @param object A `domisim_data` object.
#' @param nsim Number of simulated data sets.
#' @param seed `NULL`, or an integer passed to [set.seed()]; as in
#'   [stats::simulate()], R's random state is restored afterwards when a seed
#'   is given, and the result carries the attribute `"seed"`.
#' @param params Named numeric vector (or list) of parameters: `community`
#'   (daily community hazard) and `household` (household transmission rate)
#'   are required; `re_sd` (standard deviation of individual random effects
#'   on infectivity, on the log scale; 0, the default, means no random
#'   effects), `size_exponent` (default 0) and the covariate coefficients
#'   `inf_<column>` and `sus_<column>` (column names as in `object$inf_names`
#'   and `object$sus_names`; default 0) are optional. `si_shape` and
#'   `si_scale` may be present (as in the estimates of [fit_households()]);
#'   they give the serial interval when `serial` is not given. `si_mean` and
#'   `si_sd` (the estimates of a family, see [si_weibull()]) may be present
#'   with `serial` giving the family: they replace its mean and sd; so do
#'   `incubation_mean` and `incubation_sd` (an estimated incubation period,
#'   `estimate_incubation` of [fit_households()]) those of the incubation
#'   period, `incubation` or the design's, which must be a family. The
#'   exposure coefficients `exp_<name>` (as [fit_households()] names them
#'   with `exposure`) multiply the community hazard of each contact by
#'   `exp(exposure predictor)`; their covariates are those of `exposure`.
#'   Other names are refused.
#' @param community The community hazard over calendar time: `NULL` (the
#'   constant `params["community"]`), a data frame of days (or dates) and
#'   relative levels as `community` of [fit_households()] takes it (the
#'   hazard of a day is `params["community"]` times its level; every day at
#'   risk needs one), or the result of [community_curve()] of a fit (its
#'   posterior mean daily hazard, on the days of the fit's calendar; days
#'   beyond them take the nearest one's; the `community_<k>` and
#'   `community_rw_sd` entries of `params`, as in `coef()` of such a fit, are
#'   then left aside; its `exp_` entries act as above, with the fit's
#'   `exposure` formula). Days are read on the data's calendar.
#' @param serial The serial interval (the infectiousness over the days since
#'   infection, see [si_weibull()]): a family made by [si_weibull()],
#'   [si_gamma()] or [si_lognormal()]; `c(shape = , scale = )` of a Weibull
#'   distribution in days (the pair must be named, in either order, the names
#'   possibly with the prefix `si_`; an unnamed pair is refused); or a vector
#'   of probabilities whose element d is the probability of a serial interval
#'   of d days (give a two-day distribution with a trailing zero, `c(0.7, 0.3,
#'   0)`; probabilities summing to less than 1 get a note with the share
#'   missing). A family or Weibull pair is discretised as its `discretise`
#'   says (see [si_weibull()]; a pair as [serial_density()] does), over
#'   `serial_days` days; a message gives the mean of the days used and the
#'   mass left out when more than 10% of it is. When `serial` is not given,
#'   `params[c("si_shape", "si_scale")]` are used if present, else the Weibull
#'   with shape 2 and scale 4. A serial interval with no probability on
#'   intervals of 1 day up to the longest follow-up is refused: no member
#'   could infect another.
#' @param serial_days Days over which a family or Weibull pair is taken
#'   (intervals beyond the last day transmit nothing): by default enough for
#'   99.9% of its mass, at least 14 (as a blocked fit takes it); a message
#'   says so when that is more than 14 days, with the mean of the days used
#'   and the mass left out below the first day and beyond the last. Give the fit's
#'   `fit$settings$serial_days` to simulate with the length a fit used.
#' @param exposure One-sided formula of columns of the data's people, the
#'   exposure covariates whose coefficients are the `exp_` entries of
#'   `params` (coded as [fit_households()] codes its `exposure`: a factor or
#'   character column gives one column per level but the first). By default
#'   the fit's formula when `community` is a curve of a fit with exposure,
#'   else the columns named by the `exp_` entries (`exp_school` reads the
#'   column `school`); coefficients not given are 0.
#' @param tests,incubation Optional: how the simulated infection days are
#'   observed. `tests`, whole days between tests: every household is tested
#'   on its start day, every `tests` days after it and on its end day, a test
#'   is positive from the infection day on, and each infected contact's day
#'   becomes unobserved within the window from the day after its last
#'   negative test to its first positive one (the long form gains `earliest`
#'   and `latest`). `incubation`, an incubation period as
#'   [household_data()] takes it: each infected contact gets an onset, its
#'   day plus a period drawn from it (the column `onset`), and its day
#'   becomes unobserved. Both together give windows and onsets. The data
#'   then fit as household_data() with these columns would. By default, the
#'   scheme of a design made with these arguments of [design_households()].
#' @param level_shares Optional named list with, per categorical covariate
#'   with missing values, the shares of its levels (one non-negative number
#'   per level, in the order of the levels, summing to 1) with which its
#'   missing values are drawn; variables not named are drawn uniformly.
#' @param infectors `TRUE` to record who infected whom: each infected
#'   contact's source, drawn from its share of the hazard on its infection
#'   day, in the column `infector` of the long form (the infector's id or
#'   member number, or `"community"`) and as named infectors of the data (see
#'   the section Named infectors of [household_data()]), so that a fit uses
#'   them. With a constant community hazard without exposure covariates.
#'   Default `FALSE`: the simulated data name no infector (the links of
#'   `object`, if any, are dropped with its infections).
#' @param ... Not used.
#' @return For `nsim = 1` a `domisim_data` object like `object` with the
#'   contacts' infections replaced, otherwise a list of `nsim` of them; in
#'   both cases with the attribute `"seed"`. The random effects drawn when
#'   `re_sd > 0` are not kept (the table's random-effect columns stay 0).
#'   Households found through a case (`found_by_case` in [household_data()])
#'   are simulated as cohort households, every one as given: those that get
#'   no case are kept (drop them to mimic a line list).
#' @seealso [design_households()], [household_data()], [simulate.domisim_fit()] for
#'   posterior predictive data sets of a fit.
#' @importFrom stats simulate
#' @export
#' @examples
#' design <- design_households(100, c("2" = 0.5, "3" = 0.3, "4" = 0.2),
#'                             follow_up = 30,
#'                             susceptibility = list(vaccinated = c(no = 0.6, yes = 0.4)))
#' sim <- simulate(design, seed = 1,
#'                 params = c(community = 0.002, household = 0.4,
#'                            sus_vaccinatedyes = -1),
#'                 serial = c(shape = 2, scale = 4))
#' sim
#' head(as.data.frame(sim))
simulate.domisim_data <- function(object, nsim = 1, seed = NULL, params,
                                  serial = c(shape = 2, scale = 4), serial_days = NULL,
                                  community = NULL, exposure = NULL, tests = NULL,
                                  incubation = NULL, level_shares = NULL, infectors = FALSE,
                                  ...) {
  check_domisim_data(object, "object")
  tests <- check_tests(tests)
  if (!is.null(incubation)) incubation <- check_incubation(incubation)
  # A design's own observation scheme, unless the arguments give one.
  if (is.null(tests) && is.null(incubation) && !is.null(object$observe)) {
    tests <- object$observe$tests
    incubation <- object$observe$incubation
  }
  nsim <- check_whole(nsim, "nsim", min = 1)
  # The attribute "seed" keeps the seed as given, as stats::simulate() does.
  if (!is.null(seed)) check_seed(seed)
  if (missing(params)) stop_argument("`params` is missing: give the model parameters by name.",
                            call. = FALSE)
  # The mean and sd of an estimated family (as fit_households() names them)
  # replace those of the family given as `serial`.
  moments <- NULL
  if (!is.null(names(params)) && any(names(params) %in% c("si_mean", "si_sd"))) {
    moments <- params[intersect(c("si_mean", "si_sd"), names(params))]
    params <- params[setdiff(names(params), c("si_mean", "si_sd"))]
  }
  # An estimated incubation period's mean and sd replace those of `incubation`.
  split <- incubation_params(params, incubation)
  params <- split$params
  incubation <- split$incubation
  # The exposure coefficients act on the community hazard, in the order of
  # the exposure covariates' columns.
  split <- exposure_params(params)
  params <- split$params
  if (inherits(community, "domisim_curve")) params <- curve_params(params, community)
  params <- check_simulation_params(object, params)
  para <- simulation_para(object, params)
  expo <- simulation_exposure(object, exposure, split$exp, community)
  hazard <- simulation_hazard(object, community, para)
  # Without `serial`, the serial interval of the parameters (as estimated by
  # fit_households()) when they have one.
  serial_arg <- "`serial`"
  if (missing(serial) && all(c("si_shape", "si_scale") %in% names(params))) {
    serial <- params[c("si_shape", "si_scale")]
    serial_arg <- "`params[c(\"si_shape\", \"si_scale\")]`"
  }
  if (!is.null(moments)) {
    if (length(moments) != 2 || !inherits(serial, "domisim_serial")) {
      stop_argument("`params` with si_mean and si_sd (both) need the family as `serial`, e.g. ",
           "serial = si_gamma(mean = 1, sd = 1); its mean and sd are replaced by them.",
           call. = FALSE)
    }
    serial <- serial_with_moments(serial, moments[["si_mean"]], moments[["si_sd"]])
    serial_arg <- "`params[c(\"si_mean\", \"si_sd\")]`"
  }
  parsed <- simulation_serial(parse_serial(serial), serial_days, serial_arg, object)
  pmf <- parsed$pmf
  shares <- simulation_shares(object, level_shares)

  rng <- simulation_rng(seed)
  on.exit(rng$restore(), add = TRUE)
  infectors <- check_simulated_infectors(infectors, hazard, expo)
  sims <- lapply(seq_len(nsim), function(i) {
    sim <- observe_days(simulate_once(object, para, pmf, hazard, expo, shares = shares,
                                      infectors = infectors), tests, incubation)
    hide_covariates(sim, object$observe$missing)
  })
  out <- if (nsim == 1) sims[[1]] else sims
  attr(out, "seed") <- rng$state
  out
}

# One simulation: missing covariates drawn, infections simulated, the table
# and the long form updated. Reads only the elements every `domisim_data`
# has (the table, its layout, `cov_group` and `cov_levels`); the long form is
# updated when the object carries it. `hazard` and `expo` are the community
# hazard by calendar day and the exposure covariates of simulate_table(), the
# members not at risk those of the data; random effects are drawn when
# `with_re` is 1 (by default when re_sd > 0). The missing covariates are
# drawn, or taken with the index cases' days from `completed`, a complete
# table of the same households.
simulate_once <- function(object, para, pmf, hazard = NULL, expo = NULL,
                          with_re = if (para[["re_sd"]] > 0) 1L else 0L, completed = NULL,
                          shares = NULL, infectors = FALSE) {
  tab <- object$table
  lay <- layout_of(object)
  info <- member_info(object)
  k <- info$position
  if (is.null(completed)) {
    drawn <- draw_missing_covariates(info$cov, object$cov_group, object$cov_levels,
                                     object$cov_var, shares)
    for (j in seq_len(lay$n_inf + lay$n_sus)) {
      tab[cbind(info$row, member_col(lay, k, "covariate", j))] <- drawn$cov[, j]
    }
  } else {
    done <- member_info(c(list(table = completed), lay))$cov
    drawn <- list(imputed = completed_levels(info$cov, done, object$cov_group,
                                             object$cov_levels, object$cov_var))
    tab <- completed
  }
  out <- simulate_table(tab, lay, pmf, para, with_re, hazard, expo, not_at_risk_of(object),
                        first_contact_arg(object), followup_arg(object))
  infected <- out[cbind(info$row, member_col(lay, k, "infected"))]
  day <- out[cbind(info$row, member_col(lay, k, "day"))]
  if (!is.null(object$day_offset)) day <- day - object$day_offset
  object <- simulated_infectors(object, out, para, pmf, with_re, infectors)
  # Random effects are latent: the data keep 0, as observed data do.
  out[cbind(info$row, member_col(lay, k, "random_effect"))] <- 0
  out[, col_infected] <- tabulate(info$row[infected == 1], nbins = nrow(out))
  object$table <- out
  object$people <- update_people(object, infected, day, drawn$imputed)
  # Every simulated day is known: the data's windows and onsets no longer apply.
  object[c("windows", "onsets", "incubation", "day_prior")] <- NULL
  object
}

# Draws every missing categorical covariate (-99) of `cov` (people x
# covariate columns) from its levels, variable by variable in order, coded by
# covariate_map(): uniformly, or with the probabilities shares[[j]] of the
# map's variable j (simulation_shares()). Returns the completed `cov` and,
# per variable drawn, its first group, the rows and levels.
draw_missing_covariates <- function(cov, cov_group, cov_levels, cov_var = NULL, shares = NULL) {
  group <- as.integer(cov_group)
  imputed <- list()
  # One level per person and variable: a variable coded in both formulas
  # (one cov_var, two dummy groups) gets the same level on both sides.
  map <- covariate_map(cov_group, cov_levels, cov_var)
  for (j in seq_along(map)) {
    v <- map[[j]]
    pos_v <- v$positions
    miss <- which(rowSums(cov[, pos_v, drop = FALSE] == missing_cov) > 0)
    if (length(miss) == 0) next
    if (v$levels < 2) {
      stop_argument(sprintf(paste("covariate column %d has missing values (-99) but is not",
                         "categorical: numeric covariates can not be drawn."), pos_v[1]),
           call. = FALSE)
    }
    prob <- if (j <= length(shares)) shares[[j]]
    level <- if (is.null(prob)) sample.int(v$levels, length(miss), replace = TRUE)
             else sample.int(v$levels, length(miss), replace = TRUE, prob = prob)
    cov[miss, pos_v] <- 0
    for (l in seq_len(v$levels)) {
      cov[miss[level == l], v$sets[[l]]] <- 1
    }
    imputed[[length(imputed) + 1L]] <- list(group = group[pos_v[1]], rows = miss, level = level)
  }
  list(cov = cov, imputed = imputed)
}

# The long form after a simulation: new infections and days, drawn covariate
# levels. Left as it is when the object has no long form.
update_people <- function(object, infected, day, imputed) {
  people <- object$people
  cols <- object$columns
  if (!is.data.frame(people) || nrow(people) != length(infected) ||
      is.null(cols$infected) || is.null(cols$day)) {
    return(people)
  }
  people[[cols$infected]] <- recast(infected, people[[cols$infected]])
  new_day <- ifelse(infected == 1, day, NA)
  like <- people[[cols$day]]
  people[[cols$day]] <- if (inherits(like, "Date") || inherits(like, "POSIXct")) {
    # Data read from dates get dates back.
    dates <- as_date_days(object, new_day)
    if (inherits(like, "POSIXct")) day_times(dates, like, cols$day) else as.Date(dates)
  } else {
    recast(new_day, like)
  }
  for (imp in imputed) {
    var <- Find(function(v) identical(v$group, imp$group), object$covariates)
    if (is.null(var) || is.null(people[[var$variable]])) next
    col <- people[[var$variable]]
    values <- var$levels[imp$level]
    col[imp$rows] <- if (var$type == "logical") as.logical(values) else values
    people[[var$variable]] <- col
  }
  people
}

# Calendar days `dates` as date-times in the time zone of the column `like`
# (named `column`): the first instant of each day, which is midnight unless
# the clocks skipped midnight that day. A day the zone skipped entirely has
# no instant; it is written as the first instant after it, with a warning.
day_times <- function(dates, like, column) {
  tz <- attr(like, "tzone")
  tz <- if (is.null(tz)) "" else tz[1]
  times <- day_start_time(dates, tz)
  skipped <- attr(times, "skipped")
  attr(times, "skipped") <- NULL
  if (any(skipped)) {
    gone <- unique(dates[skipped])
    warn_data(sprintf(paste("simulate(): %s did not exist in time zone %s (its clocks skipped",
                          "the whole day); infections simulated on it are written in column",
                          "`%s` as the first instant after it, %s."),
                    paste(format(gone), collapse = ", "), if (nzchar(tz)) tz else "of the session",
                    column, format(times[skipped][1], usetz = TRUE)), call. = FALSE)
  }
  times
}

# `value` in the type of `like` (logical, integer or double).
recast <- function(value, like) {
  if (is.logical(like)) as.logical(value)
  else if (is.integer(like)) as.integer(value)
  else as.numeric(value)
}


# `params` split into its exposure coefficients (`exp`: the named `exp_`
# entries, numeric, NULL for none) and the others (`params`).
exposure_params <- function(params) {
  nm <- names(params)
  if (is.null(nm)) return(list(params = params, exp = NULL))
  is_exp <- !is.na(nm) & startsWith(nm, "exp_")
  if (!any(is_exp)) return(list(params = params, exp = NULL))
  v <- params[is_exp]
  if (is.list(v)) {
    if (!all(vapply(v, function(e) is.numeric(e) && length(e) == 1, logical(1)))) {
      stop_argument("`params`: the exposure coefficients (exp_) must be single numbers.", call. = FALSE)
    }
    v <- unlist(v)
  }
  if (!is.numeric(v) || any(!is.finite(v))) {
    stop_argument("`params`: the exposure coefficients (exp_) must be finite numbers; got ",
         describe_value(v[!is.finite(v)][1]), " for ", names(v)[!is.finite(v)][1], ".",
         call. = FALSE)
  }
  if (anyDuplicated(names(v))) {
    stop_argument("`params` names ", names(v)[anyDuplicated(names(v))], " twice.", call. = FALSE)
  }
  list(params = params[!is_exp], exp = v)
}

# The exposure covariates of a simulation: NULL without any, else list(x
# (one row per member in table order, as fit_households() builds it), coef
# (the coefficients `exp_<name>` in its columns' order, 0 when not given)).
# The formula: `exposure`, else that of a fitted curve, else the columns
# named by the coefficients.
simulation_exposure <- function(object, exposure, coef, community) {
  if (is.null(exposure) && inherits(community, "domisim_curve")) {
    exposure <- attr(community, "exposure")
    if (is.null(coef)) exposure <- NULL
  }
  if (is.null(exposure) && !is.null(coef)) {
    vars <- substring(names(coef), 5)
    people <- object$people
    if (is.null(people) || !all(vars %in% names(people))) {
      stop_argument("`params` has exposure coefficients (", paste(names(coef), collapse = ", "),
           ") whose columns are not all in the data's people; give `exposure`, the ",
           "formula of the exposure covariates (e.g. exposure = ~ school).", call. = FALSE)
    }
    exposure <- stats::reformulate(vars)
  }
  if (is.null(exposure)) return(NULL)
  if (!inherits(exposure, "formula")) {
    stop_argument("`exposure` must be a one-sided formula of columns of the data's people, e.g. ",
         "~ school; got ", describe_value(exposure), ".", call. = FALSE)
  }
  ex <- exposure_covariates(object, exposure)
  if (is.null(ex)) return(NULL)
  known <- paste0("exp_", ex$names)
  unknown <- setdiff(names(coef), known)
  if (length(unknown)) {
    stop_argument("`params` names ", paste(unknown, collapse = ", "), ", which the exposure ",
         "covariates do not have; they have ", paste(known, collapse = ", "), ".",
         call. = FALSE)
  }
  out <- stats::setNames(numeric(length(known)), known)
  out[names(coef)] <- coef
  list(x = ex$x, coef = out)
}

# The simulator of the model, one for every caller: new infections of the
# contacts of the household table `tab` (layout `lay`) under the model
# parameters `para` (in the order of parameter_layout(): its groups from
# re_sd to the susceptibility coefficients are read, later ones are not) and
# the serial-interval vector `pmf`, with random effects drawn when `with_re`
# is 1. `community` is NULL (the constant hazard `community` of `para`) or
# list(daily, origin): the daily community hazard of the table
# days origin, origin + 1, ... (days before or after them take the nearest
# one's). `expo` is NULL or list(x, coef): exposure covariates, one row per
# member in table order, and their coefficients. `not_at_risk` (per
# household, or NULL) counts the members never at risk in the size of the
# size power; `first_contact` (per household, or NULL: 1 each) is the first
# member at risk (0 in a cohort household). `followup` (followup_arg() of the
# data, or NULL) gives the members their own entry and exit days. Households
# in row order, each drawing its random effects (the last member first), then
# day by day one uniform per contact still at risk (the last contact first).
# Returns the simulated table.
simulate_table <- function(tab, lay, pmf, para, with_re, community = NULL, expo = NULL,
                           not_at_risk = NULL, first_contact = NULL, followup = NULL) {
  .Call(`_domisim_simulate`, simulation_args(tab, lay, pmf, para, with_re, community, expo,
                                             not_at_risk, first_contact, followup))
}

# What the predictive check keeps of the table simulate_table() would
# return, from the same draws, each household summarised as it is simulated
# (the table is not copied): for the household sizes `sizes`, the households
# with 0, 1, ..., size - 1 infected contacts (`cells`, sizes in turn) and
# per size (`households`); the mean number of infected contacts of the
# households of two members or more (`mean_secondary`); the days from the
# index case to the infected contacts with a day, counted by class starting
# at `lag_from` (`lag_counts`), their number (`n_lags`) and mean
# (`mean_lag`); the infected contacts with a day from `period_from[1]` to
# `period_to`, by class starting at `period_from` (`period_counts`).
simulate_summary <- function(tab, lay, pmf, para, with_re, community = NULL, expo = NULL,
                             not_at_risk = NULL, sizes, lag_from, period_from, period_to,
                             followup = NULL) {
  args <- simulation_args(tab, lay, pmf, para, with_re, community, expo, not_at_risk,
                          followup = followup)
  args$summary <- list(sizes = as.integer(sizes), lag_from = as.double(lag_from),
                       period_from = as.double(period_from), period_to = as.double(period_to))
  .Call(`_domisim_simulate`, args)
}

# The argument list of the compiled simulator (see simulate_table()).
simulation_args <- function(tab, lay, pmf, para, with_re, community, expo, not_at_risk,
                            first_contact = NULL, followup = NULL) {
  if (!is.double(tab)) storage.mode(tab) <- "double"
  args <- list(table = tab, serial_pmf = as.double(pmf), para = as.double(unname(para)),
               n_inf = lay$n_inf,
               n_sus = lay$n_sus, with_re = as.integer(with_re),
               first_member_col = lay$first_member_col, block_width = lay$block_width)
  if (!is.null(community)) {
    args$community <- as.double(community$daily)
    args$origin <- as.double(community$origin)
  }
  if (!is.null(expo) && length(expo$coef) > 0) {
    args$exposure <- expo$x
    if (!is.double(args$exposure)) storage.mode(args$exposure) <- "double"
    args$exposure_coef <- as.double(unname(expo$coef))
  }
  if (!is.null(not_at_risk) && any(not_at_risk > 0)) args$not_at_risk <- as.integer(not_at_risk)
  if (!is.null(first_contact)) args$first_contact <- as.integer(first_contact)
  if (!is.null(followup)) args <- c(args, followup)
  args
}
