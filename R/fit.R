# fit_households(): from a domisim_data object to a domisim_fit object, in
# named steps: check the settings, set up the parameters (names, initial
# values, proposal sds, which ones move), build what every chain needs, run
# the chains (R/run_chains.R: one after another, or through the future
# framework, each by its sampler's runner) and keep the results under
# parameter names. The samplers' defaults are in R/samplers.R.

#' Fit the household transmission model by MCMC
#'
#' @description
#' Estimates how an infection spreads in households from household data: the
#' daily community hazard, the household transmission rate and how it is
#' diluted in larger households, the effects of covariates on infectivity and
#' susceptibility, and optionally individual random effects and the serial
#' interval. Unobserved infection days and missing categorical covariates are
#' filled in by the sampler. The result, a `domisim_fit`, holds the posterior
#' draws: [print()][print.domisim_fit()] shows the estimates and whether the
#' chains converged, [summary()][summary.domisim_fit()] adds diagnostics,
#' [attack_rates()] gives secondary attack rates and [predictive_check()]
#' checks the model against the data.
#'
#' The one call most people need is
#' `fit_households(data, serial = si_weibull(shape = 2, scale = 4), chains = 4, seed = 1)`:
#' without `n_iter`, the chains run until every parameter's bulk effective
#' sample size reaches 400 and its R-hat 1.01.
#'
#' @section Samplers:
#' Two samplers are offered:
#' * `"blocked"` (the default): each sweep draws every unobserved infection
#'   day and every missing categorical covariate from its exact conditional
#'   distribution (Gibbs), updates each random effect by Metropolis steps (a
#'   random step, and in further passes a proposal from its normal
#'   distribution), moves the random-effect sd jointly with all random effects
#'   (scale moves that cure the funnel of the two, and move the household rate
#'   along its slope on the sd learnt in warm-up), and moves the other parameters
#'   together several times by a random walk on unconstrained scales whose
#'   covariance is learnt during warm-up and then frozen (with random effects,
#'   in shares between the rounds of passes and scale moves, so that the two
#'   kinds of move alternate several times a sweep). The likelihood is
#'   evaluated per pair of contact and infector; while the days stay, the
#'   parameter moves read sums of those pairs gathered once per sweep (by
#'   covariate values and household sizes), so most moves cost far less than
#'   a pass over the pairs.
#' * `"classic"`: a random-walk Metropolis-Hastings update of every estimated
#'   parameter in turn, then an update of the unobserved infection days, the
#'   individual random effects and the missing categorical covariates, at
#'   every iteration. It keeps the serial interval to 14 days and the fixed
#'   prior.
#'
#' @section Parameters:
#' The model's parameters are named
#' * `re_sd`: standard deviation of the individual random effects on
#'   infectivity (log scale); estimated only with `random_effects = TRUE`.
#' * `community`: daily hazard of infection from outside the household (with
#'   `community = <days>`, the hazard of the first period; with a data frame
#'   of levels, the hazard at level 1).
#' * `household`: household transmission rate; an infected member exerts on
#'   each other member the daily pressure `household * exp(eta) * exp(b) *
#'   w(d) / (m - 1)^size_exponent`, where `w(d)` is the serial-interval
#'   probability of the days `d` since its infection, `eta` its infectivity
#'   predictor, `b` its random effect and `m` the household size.
#' * `size_exponent`: how household transmission is diluted in large
#'   households (0: not at all, 1: divided by the number of contacts).
#' * `inf_<name>`, `sus_<name>`: log-scale coefficients of the infectivity and
#'   susceptibility covariates (one per dummy column, see
#'   [household_data()]).
#' * `si_shape`, `si_scale`: Weibull shape and scale (days) of the serial
#'   interval; parameters only with `estimate_serial = TRUE` and `serial`
#'   given as the pair `c(shape = , scale = )`.
#' * `si_mean`, `si_sd`: mean and sd (days) of the serial interval;
#'   parameters only with `estimate_serial = TRUE`, the blocked sampler and
#'   `serial` made by [si_weibull()], [si_gamma()] or [si_lognormal()] (see
#'   there for their priors).
#' * With `community = <days>`: `community_2`, `community_3`, ... (the daily
#'   hazards of the later periods) and `community_rw_sd` (sd of the random
#'   walk of their logarithms); with `exposure`: `exp_<name>` (log-scale
#'   coefficients on the community hazard). In the parameter vector they come
#'   after the covariate coefficients and before the serial interval's parameters.
#'
#' The serial interval `w` is the infectiousness of an infected member over
#' the days since its infection, not the observed days from infector to
#' infectee (which come out shorter when household transmission is strong);
#' see [si_weibull()] and [serial_interval()].
#'
#' The default priors are `r prior_text()`. With the blocked sampler,
#' `prior` changes the support of a uniform prior or the mean and sd of a
#' coefficient's normal prior. Initial values must lie inside the supports;
#' with the blocked sampler, a parameter it moves must start strictly inside
#' its uniform prior's support (it moves on a scale where a bound is
#' infinitely far, so a start on a bound is refused).
#'
#' @section Defaults:
#' * Initial values: `re_sd` 0.5; `community` the proportion of contacts
#'   infected divided by twice the mean number of days at risk; `household`
#'   `-log(1 - p)` for that proportion `p`, kept within 0.05 and 2;
#'   `size_exponent` 0.5; coefficients 0 (their prior's mean); `si_shape` and
#'   `si_scale` from `serial`. A default that a `prior` leaves out (or puts
#'   on a bound) moves a step inside the bound, a tenth of the bound's size
#'   (at least 0.1, at most half the support). Chains after the first start
#'   from values spread around these defaults (drawn from each chain's own
#'   random stream, inside the prior's support) unless `init` gives them;
#'   values given in `init` are used as they are. A spread start under which
#'   the data have probability zero is drawn again, up to 10 times, and the
#'   chain then starts from the defaults, with a warning; any other start of
#'   zero probability is refused before its chain runs.
#' * Proposal standard deviations: 0.1 for `re_sd` and `size_exponent`, a
#'   quarter of the initial value for `community` and `household`, 0.2 for the
#'   coefficients and `si_shape`, 0.4 for `si_scale`; each at most its prior's
#'   sd (for a uniform prior, its width over `sqrt(12)`). The step of a
#'   numeric covariate's coefficient (also an `exposure` number's) and its
#'   spread in dispersed starts are
#'   divided by the standard deviation of the covariate over the members, so
#'   that its unit (age in days or in years) does not matter. From iteration 501 on
#'   the sampler replaces them by the standard deviation of the chain's own
#'   history, scaled up or down by the acceptance rate; the final values are
#'   kept in the result (see [summary.domisim_fit()]).
#' * Moved parameters: all but `re_sd` (moved only with `random_effects =
#'   TRUE`) and those named in `fixed`, which keep their initial value.
#'
#' @section Iterations, burn-in and thinning:
#' Blocked sampler: each chain runs `n_iter` sweeps after its initial state
#' (or as many as `target_ess` asks for, when `n_iter` is left out);
#' the first `burnin` are its warm-up, in which the proposals adapt, and are
#' not kept; every `thin`-th sweep after them is kept. Only the kept draws,
#' the log-likelihood at the initial state and at the kept draws, and running
#' summaries (sources of infection, imputed values, per-household
#' log-likelihoods) are stored; the index cases' random effects only with
#' `save_random_effects = TRUE`.
#'
#' Classic sampler: each chain runs `n_iter` iterations after its initial
#' state. The draws of iterations `burnin + thin`, `burnin + 2 * thin`, ...
#' up to `n_iter` are kept, with the log-likelihood at the initial state and
#' at those draws; the augmentation acceptance rates are kept for every
#' iteration. With random effects on, the index cases' random effects are
#' saved `(n_iter - burnin) %/% thin` times after the burn-in, at the
#' iterations `i > burnin` with `i %% thin == thin - 1` (recorded with them).
#'
#' @section Several chains and random numbers:
#' With the default (sequential) `future` plan, or without the future
#' packages, the chains run one after another in this R session. When the
#' user has set a parallel plan with [future::plan()] (for example
#' `plan(multisession, workers = 2)` or `plan(cluster, workers = ...)`) and
#' `chains > 1`, the chains run as futures through
#' [future.apply::future_lapply()]. Either way, with `seed` given, chain `k`
#' draws from R's generator (of the session's kind, see [RNGkind()]) started
#' by `set.seed(seed + k - 1)`, so a `seed` gives the same draws on every
#' plan. Without `seed`, chains in this session use the session's stream one
#' after another (a fit choosing its run length draws its chains' seeds from
#' it), and chains as futures draw their seeds from it, so `set.seed()`
#' before the call makes the fit reproducible on a given plan.
#'
#' A fit with `seed` leaves the session's random stream as it was, whether
#' its chains run here or as futures: it neither moves the stream nor
#' creates `.Random.seed` where there was none.
#'
#' A fit that chooses its run length (no `n_iter`) with more chains than
#' the plan has workers runs the chains that share a worker in turn, piece
#' by piece. Inside each chain, studies of 256 households or more also
#' spread their work over `RCPP_PARALLEL_NUM_THREADS` threads; keep chains
#' times threads within the cores of each machine.
#'
#' @section Interrupting a fit:
#' An interrupted fit (Ctrl-C, Esc) stops all its chains and says so in one
#' message. A blocked chain sees an interrupt within about a tenth of a second
#' of wall time, also in the middle of a long sweep (at the end of the
#' household being updated). Chains running as futures on this machine stop
#' too: blocked chains by themselves, classic chains by an interrupt sent to
#' their worker (on Unix-alikes). A chain that fails on a worker stops the
#' fit's other chains, and the fit reports the failure. After an interrupt,
#' or a worker lost during the fit, the workers of a `multisession` plan (or
#' a `cluster` plan given a number of workers or host names) are restarted
#' (setting the same plan again), since a Ctrl-C in a terminal also reaches
#' the workers and can leave them out of step; the next fit starts new ones.
#' A cluster made by the user cannot be restarted this way: the message says
#' what to run. Chains on other machines run to their end.
#'
#' @param data Household data: an object of class `domisim_data` from
#'   [household_data()], `simulate()` or [design_households()].
#' @param n_iter Number of iterations (sweeps) per chain after the initial
#'   state. Left out, the blocked sampler chooses the run length (see
#'   `target_ess`); the classic sampler runs 5000.
#' @param burnin Number of first iterations left out of the kept draws (the
#'   warm-up of the blocked sampler); default `min(2000, n_iter %/% 2)` for
#'   the blocked sampler (`min(300, max_iter %/% 2)` when it chooses the run
#'   length) and `n_iter %/% 5` for the classic one.
#' @param thin Keep every `thin`-th draw after the burn-in.
#' @param chains Number of chains.
#' @param random_effects Whether members have individual random effects on
#'   infectivity (normal, sd `re_sd`, estimated).
#' @param estimate_incubation Blocked sampler only: whether the incubation
#'   period of the data's onsets is estimated (`incubation_mean` and
#'   `incubation_sd`, its mean and sd in days), as `estimate_serial` does
#'   for the serial interval. The data's `incubation` (see
#'   [household_data()]) must then be a family made by [si_weibull()],
#'   [si_gamma()] or [si_lognormal()]; its family and discretisation are
#'   kept, its mean and sd are the chain's start. Every infected member
#'   with an onset informs them: through its drawn infection day when the
#'   day is unknown, through its given day otherwise (an onset before a
#'   given day is refused). The two parameters take the priors of `si_mean`
#'   and `si_sd` (see `prior`), follow every other parameter in the
#'   parameter vector, and are moved given the infection days after each
#'   sweep of the households (their `sigma` is not used; the steps adapt in
#'   the warm-up).
#' @param estimate_serial Whether the serial interval is estimated
#'   (`si_shape` and `si_scale` of a Weibull pair, `si_mean` and `si_sd` of a
#'   family made by [si_weibull()], [si_gamma()] or [si_lognormal()]).
#' @param serial The serial interval (infectiousness over the days since
#'   infection): a family made by [si_weibull()], [si_gamma()] or
#'   [si_lognormal()], `c(shape = , scale = )` of a Weibull
#'   distribution in days (the pair must be named), or a numeric vector of
#'   probabilities whose element `d` is the probability of a serial interval
#'   of `d` days (give a two-day distribution with a trailing zero,
#'   `c(0.7, 0.3, 0)`; probabilities summing to less than 1 get a note with
#'   the share missing). With `estimate_serial = TRUE` it must be the Weibull
#'   pair or a family, which then gives the initial values. Left out, a Weibull with
#'   shape 2 and scale 4 (mean 3.5 days) is used and a message says so.
#' @param serial_days Length in days of the discretised Weibull (or family) serial
#'   interval (its class `d` holds the probability of `d` to `d + 1` days, or
#'   of `d - 1/2` to `d + 1/2` with `discretise = "centred"`, see
#'   [si_weibull()]; intervals longer than the last day transmit nothing).
#'   Default: enough days for 99.9% of the initial interval's mass, at least
#'   14. The classic sampler always uses 14 days; print() and summary() of
#'   the fit report the mean of the days used and the share of the mass left
#'   out below the first day and beyond the last.
#' @param prior Blocked sampler only: a named list changing the prior of
#'   some parameters: `c(lower, upper)` of the uniform prior of `re_sd`,
#'   `community`, `household`, `size_exponent`, `si_shape` or `si_scale`
#'   (`upper` may be `Inf`), and the sd (or `c(mean = , sd = )`) of a
#'   coefficient's normal prior, e.g. `list(household = c(0, 50),
#'   sus_vaccinatedyes = 1)`; for `si_mean` and `si_sd` (an estimated family,
#'   see [si_weibull()]) `c(lower, upper)` of a uniform prior (default
#'   \[0.1, 50\] days) or `c(mean = , sd = )` of a normal prior restricted to
#'   positive values, e.g. a published estimate and its standard error; the
#'   same for `incubation_mean` and `incubation_sd` (`estimate_incubation`).
#' @param sampler `"blocked"` (default) or `"classic"`; see section
#'   "Samplers".
#' @param init Initial values: a named numeric vector (or list) with any of
#'   the parameter names, the rest taking defaults; or an unnamed list of such
#'   vectors, one per chain.
#' @param sigma Named numeric vector of initial proposal standard deviations
#'   for any of the parameters (positive).
#' @param fixed Character vector of parameter names that keep their initial
#'   value.
#' @param seed Optional whole number: seed of the random numbers (see
#'   section "Several chains and random numbers").
#' @param quiet If `TRUE`, no progress is reported, the default serial
#'   interval is not announced and a fit with a fixed `n_iter` whose
#'   estimates miss R-hat 1.01 or bulk ESS 400 does not warn (its print()
#'   still says so). Otherwise the blocked sampler reports its sweeps
#'   through the progressr package (also for chains running on future
#'   workers): wrap the call in `progressr::with_progress()`, or set
#'   `progressr::handlers(global = TRUE)` once, to see a progress bar (see
#'   [progressr::handlers()] to choose its look); without either, nothing is
#'   shown.
#' @param save_random_effects Blocked sampler: whether to keep the index
#'   cases' random effects at every kept draw (the classic sampler always
#'   keeps them). They take 8 bytes per kept draw, household and chain: a
#'   run whose saved random effects would take more than half of the memory
#'   available is refused before it starts (keep fewer draws with a larger
#'   `thin` or a smaller `n_iter`). Without random effects
#'   (`random_effects = FALSE`) nothing is saved and a message says so.
#' @param community The community hazard over calendar time (blocked sampler;
#'   the classic one fits `"constant"` only):
#'   * `"constant"` (default): one daily hazard, `community`;
#'   * a period length in days, e.g. `7`: a hazard piecewise constant over
#'     periods of that many days, from the first day at risk of any household
#'     to the last. The hazard of the first period is `community`, of period
#'     k `community_<k>`; their logarithms follow a Gaussian random walk
#'     (`log community_<k> ~ N(log community_<k-1>, community_rw_sd^2)`), so
#'     that periods with few contacts at risk borrow strength from their
#'     neighbours, and `community_rw_sd` has a half-normal prior of scale 1
#'     (change its scale with `prior = list(community_rw_sd = 0.5)`);
#'     `community` keeps its uniform prior;
#'   * a data frame of days (or dates) and relative levels (columns `day` or
#'     `date` and `level`, or two columns in that order), e.g. community
#'     incidence from surveillance: the hazard on a day is `community` times
#'     its level. Every day at risk must have a level (finite, at least 0,
#'     one of them above 0); days outside the follow-ups are ignored. The
#'     levels' scale is arbitrary, but it sets the scale of `community` and
#'     so where its prior lies: a fit is refused when the prior of
#'     `community` lets the hazard of the day of the highest level reach only
#'     less than 0.05, or nothing below 1e-8 (levels of 1e-4 or 1e300 under
#'     the default prior). Divide the levels by their largest value (then
#'     `community` is the hazard of that day), or give `prior$community`
#'     bounds on their scale.
#'   Days are read on one calendar for every household: with dates, the
#'   calendar's; with numbers, the numbers as given, which must then count
#'   from one shared day (not from each household's own start).
#'   [community_curve()] gives the fitted daily hazard.
#' @param exposure One-sided formula of columns of the data's people whose
#'   coefficients (`exp_<column>`, normal prior with sd 3 like the other
#'   coefficients) act on the community hazard only: a contact's daily
#'   community hazard is multiplied by `exp(exposure predictor)` (its
#'   susceptibility predictor multiplies every source, the community
#'   included). Values must not be missing. Blocked sampler only.
#'   [simulate()] takes the `exp_` coefficients with the same covariates,
#'   and [attack_rates()] a contact's exposure values (its `exposure`).
#' @param level_shares How the levels of a categorical covariate with
#'   missing values are imputed (see the section Missing levels):
#'   `"estimate"` (the blocked sampler's default) estimates each variable's
#'   level shares with the fit; `"listed"` holds them fixed at the shares
#'   among the people whose level is given; `"equal"` holds them fixed and
#'   equal (the classic sampler's only choice and its default; the fits of
#'   earlier versions).
#' @param level_prior With `level_shares = "estimate"`, the Dirichlet prior
#'   of the shares: `NULL` (flat, 1 per level), one positive number for every
#'   level, or a named list with one positive number or vector (one per
#'   level, in the order of the levels) per variable.
#' @param target_ess,max_iter Blocked sampler without `n_iter`: the chains run
#'   after their warm-up in pieces, and between pieces the kept draws of all
#'   chains are checked; the run stops as soon as every estimated
#'   parameter's bulk effective sample size is at least `target_ess` (default
#'   400) and its R-hat (split R-hat, also with one chain) at most 1.01, or
#'   after `max_iter` sweeps in all (default 100000, warm-up included). Each
#'   piece continues its chain exactly where the last one stopped, so the
#'   draws are those of a fixed run (`n_iter`) of the length reached, with
#'   the same seed and `burnin`. Chains running as futures check their draws
#'   together between pieces (through files in the temporary directory; a
#'   chain on another machine decides from its own draws). The fit's
#'   `settings$n_iter` is the length reached, and `settings$run_length` says
#'   why the run stopped (`reason`: `"target"` or `"max_iter"`), after how
#'   many checks, with the last check's ESS and R-hat.
#' @section Missing levels:
#' A categorical covariate (factor or logical) may be missing for some
#' people (`NA`, and every member added by `size =` of [household_data()]).
#' The samplers impute it: its level is drawn at every sweep from its full
#' conditional, the household's likelihood at each level times the level's
#' share. The share model: every person's level of the variable, listed or
#' not, is an independent draw with the variable's shares (the same for all
#' people); with `level_shares = "estimate"` the shares have a Dirichlet
#' prior (`level_prior`) and the blocked sampler draws them at every sweep
#' from their exact conditional given every person's current level (the
#' listed people's and the imputed ones). Their draws are kept per chain
#' (`level_shares`, one column `share_<variable>_<level>` per level) and
#' [summary()] reports their posterior. Where all missing values of a
#' variable fall on people of one outcome (as with `size =`, whose added
#' members are uninfected), a message says that the variable's effect then
#' rests on the share model: the data hold no outcomes of people with and
#' without each level among them, and only the assumption that their levels
#' share the shares of the listed people ties them to the effect. Missing
#' numeric covariates are not imputed.
#'
#' @return An object of class `domisim_fit`: a list with
#'   * `chains`: one list per chain, with the same fields whatever the
#'     sampler: `draws` (matrix of the kept draws, one column per parameter,
#'     fixed ones included), `iterations` (their iteration numbers), `init`
#'     (initial values), `seed`, `elapsed` (seconds), `loglik` (numeric
#'     matrix of the log-likelihood at the initial state, in its first row,
#'     and at each kept draw, in the order of `iterations`: columns `total`,
#'     its `contacts` part and its `random_effects` part), `final_table` (the household
#'     table completed by the sampler at the last iteration) and
#'     `diagnostics`, the sampler's report on itself: `acceptance`
#'     (acceptance rate per parameter, 0 for fixed ones) and `sigma_start`
#'     (initial proposal standard deviations); from the classic sampler also
#'     `sigma` (final proposal standard deviations) and `aug_acceptance`
#'     (`n_iter` x largest household size: acceptance rate of the
#'     augmentation update per iteration and member position, `NaN` where no
#'     household was updated); from the blocked sampler also `moves`
#'     (acceptance rates of the block, scale, random-effect and independence
#'     moves, and of an estimated incubation period's moves),
#'     `adaptation` (the adapted proposal) and `block` (the parameters moved
#'     together). A chain then carries the records its sampler keeps, and
#'     only those: `random_effects` (saved random effects of the index cases,
#'     one column per household, with the iterations as row names: the
#'     classic sampler with random effects, the blocked one with
#'     `save_random_effects = TRUE`); and from the blocked sampler `waic` (per
#'     household: mean, sum of squared deviations and log-sum-exp of its
#'     contact log-likelihood over the kept draws), `sources`, `imputed_days`
#'     and `imputed_levels` (posterior probabilities of the sources of each
#'     infection and of each imputed day and level), and with estimated level
#'     shares `level_shares` (their kept draws, see Missing levels);
#'   * `parameters`: the parameter names; `moved`: named logical, which of
#'     them were updated;
#'   * `settings`: the settings used (`n_iter`, `burnin`, `thin`, `chains`,
#'     `random_effects`, `estimate_serial`, `serial`, `serial_pmf`, `seed`,
#'     `parallel`, `sampler`, `serial_days`, `serial_beyond`, `prior`, and
#'     `serial_default`: whether `serial` was left out and the default used;
#'     `calendar`: the community's form, its calendar days and periods or
#'     levels, and the exposure covariates);
#'   * `call` and `data`.
#' @seealso [summary.domisim_fit()], [plot.domisim_fit()],
#'   [attack_rates()], [predictive_check()].
#' @export
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' # the sampler chooses the run length
#' fit <- fit_households(hh, chains = 2, serial = c(shape = 2, scale = 4),
#'                       seed = 1, quiet = TRUE)
#' fit
#' summary(fit)
fit_households <- function(data, n_iter = NULL, burnin = NULL, thin = 1, chains = 1,
                           random_effects = FALSE, estimate_serial = FALSE, serial = NULL,
                           serial_days = NULL, prior = NULL, sampler = c("blocked", "classic"),
                           init = NULL, sigma = NULL, fixed = NULL, seed = NULL, quiet = FALSE,
                           save_random_effects = FALSE, community = "constant", exposure = NULL,
                           target_ess = NULL, max_iter = NULL, level_shares = NULL,
                           level_prior = NULL, estimate_incubation = FALSE) {
  cl <- match.call()
  # A seeded fit leaves the session's random stream as it found it, also
  # when the chains run as futures and when the session had no stream yet
  # (the compiled routines start one as they are called).
  if (!is.null(seed)) {
    restore_rng <- save_rng()
    on.exit(restore_rng(), add = TRUE)
  }
  check_domisim_data(data)
  sampler <- match_choice(sampler, "sampler", names(samplers))
  settings <- check_fit_settings(n_iter, burnin, thin, chains, random_effects,
                                 estimate_serial, quiet, seed, serial, sampler, serial_days,
                                 target_ess, max_iter)
  settings$save_random_effects <- check_save_random_effects(save_random_effects, settings)
  settings$calendar <- check_calendar(data, community, exposure, sampler, settings$quiet)
  check_not_at_risk_sampler(data, sampler)
  check_windows_sampler(data, sampler)
  check_followup_sampler(data, sampler)
  settings$estimate_incubation <- check_estimate_incubation(data, estimate_incubation)
  check_cohort_sampler(data, sampler)
  check_test_sampler(data, sampler)
  settings$level_shares <- check_level_shares(data, level_shares, level_prior, sampler,
                                              settings$quiet)
  check_infectors_sampler(data, sampler)
  check_infectors_calendar(data, settings$calendar)
  settings$prior <- calendar_prior(prior_table(fit_parameter_names(data, settings), prior),
                                   settings$calendar, prior)
  check_fit_inputs(data, settings, prior, fixed)
  runner <- sampler_runner(sampler)
  runner$before(data, settings)
  start <- fit_start(data, settings, init, sigma, fixed)
  spec <- fit_spec(data, settings, start)
  run <- run_chains(spec, settings)
  runner$after(run$chains, start, settings)
  fit <- new_domisim_fit(run, start, settings, cl, data)
  warn_unconverged(fit, settings$quiet)
  fit
}

# Step 1 (the settings of the run) is in R/fit_settings.R.
# Steps 2 and 3 (the parameters' start, the chains' spec) are in R/fit_spec.R.

# ---- step 4: the result (after run_chains(), R/run_chains.R) ----------------

new_domisim_fit <- function(run, start, settings, call, data) {
  # A run that chose its length: the sweeps it ran and why it stopped.
  run_length <- run$chains[[1]]$diagnostics$run_length
  if (!is.null(settings$until) && !is.null(run_length)) {
    settings$n_iter <- max(vapply(run$chains, function(ch) ch$diagnostics$run_length$sweeps,
                                   integer(1)))
  }
  structure(
    list(
      chains = run$chains,
      parameters = start$par_names,
      moved = start$moved,
      settings = list(n_iter = settings$n_iter, burnin = settings$burnin, thin = settings$thin,
                      chains = settings$chains, random_effects = settings$random_effects,
                      estimate_serial = settings$estimate_serial,
                      estimate_incubation = settings$estimate_incubation,
                      serial = settings$serial$value, serial_pmf = settings$serial$pmf,
                      seed = settings$seed, parallel = run$parallel,
                      sampler = settings$sampler, serial_days = settings$serial$days,
                      serial_beyond = settings$serial$beyond, prior = settings$prior,
                      serial_default = settings$serial$default,
                      calendar = settings$calendar,
                      run_length = if (!is.null(settings$until)) run_length),
      call = call,
      data = data
    ),
    class = "domisim_fit"
  )
}
