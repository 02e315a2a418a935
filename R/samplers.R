# The two samplers of fit_households() side by side: their defaults, what
# they let a user choose, and the words the printed output uses for them.
# Every default of a sampler lives here; fit_households() and the methods
# read them through sampler_settings().

samplers <- list(
  blocked = list(
    # A sweep moves every parameter several times, so it needs fewer sweeps
    # than the classic sampler needs iterations.
    n_iter = 16000,
    # The warm-up, in which the proposals adapt: half the sweeps, at most 2000.
    burnin = function(n_iter) min(2000, n_iter %/% 2),
    # Without `n_iter` the chains run until every moved parameter's bulk ESS
    # reaches `target_ess` and its R-hat is at most `target_rhat`, checked
    # after a first piece of `first_piece` sweeps (at least the warm-up) and
    # then as the run goes, within `max_iter` sweeps (warm-up included); the
    # warm-up is then `until_burnin(max_iter)`. A warm-up of 300 sweeps
    # gives the kept sweeps the ESS per sweep of one of 1,000 on the
    # benchmark's tables (bench/README.md, "Default calls against NUTS"),
    # and the warm-up is what a default call pays beyond its kept sweeps.
    target_ess = 400,
    target_rhat = 1.01,
    max_iter = 100000,
    first_piece = 1000L,
    until_burnin = function(max_iter) min(300, max_iter %/% 2),
    # Moves per sweep: of the parameter block (`block_moves_re` with random
    # effects); rounds of a pass over the random effects (the first round's
    # is the household sweep's) followed by `scale_steps` joint scale moves
    # of re_sd and the random effects; and whether the extra passes propose
    # each random effect from its normal distribution (the household sweep's
    # pass always takes random steps). With `grouped_moves` the moves read
    # sums gathered once per sweep instead of evaluating every household:
    # the block by the households grouped by covariate rows and sizes (where
    # the community hazard is constant and the serial interval fixed), the
    # passes and scale moves by each household's parts that stay while only
    # the random effects move. The same log-likelihood to rounding; a block
    # move then costs a fifth of an evaluation of the households, a round of
    # a pass and five scale moves about three. Chosen by bulk ESS per wall
    # second on the sampler benchmark's tables (bench/README.md, "Moves per
    # sweep"; with partial centring, five rounds of three scale moves).
    block_moves = 10L,
    block_moves_re = 20L,
    scale_moves = 5L,
    scale_steps = 3L,
    prior_passes = TRUE,
    grouped_moves = TRUE,
    # With `grouped_moves`, whether a scale move moves each random effect by
    # its own map between the centred and the non-centred form, from a normal
    # approximation of how much the data inform it: an effect the data hardly
    # inform is scaled with re_sd, one they pin down stays (see
    # ScaleSums::evaluate_centred() in src/blocked_scale_sums.h).
    partial_centring = TRUE,
    # With random effects, whether the block moves are spread over the
    # rounds (an even share after each round's scale moves) instead of all
    # after them. re_sd and the other parameters trade off through the random
    # effects, so how often the two kinds of move alternate sets how fast
    # re_sd mixes: on the 1,000-household table of the benchmark, spreading
    # the same moves gives re_sd 1.6 times its ESS per sweep.
    spread_block_moves = TRUE,
    # With `grouped_moves` and random effects, whether the household sweep
    # leaves the households whose only change is their random effects (no
    # unobserved day, no missing level) to a pass by the parts at the start
    # of the first round: the same random steps at less cost.
    sweep_by_parts = TRUE,
    # With `partial_centring`, whether the scale moves also move the household
    # rate, along the slope of log household on log re_sd learnt in warm-up:
    # the two trade off through the random effects.
    scale_with_household = TRUE,
    # Whether, after the warm-up, every second block move is an independence
    # move: a proposal from a t distribution (7 degrees of freedom) around
    # the mean and covariance of the warm-up's last window on the block's
    # unconstrained scale, accepted by Metropolis-Hastings. Where the
    # posterior is close to that shape, a move lands far from the current
    # position, which a random walk in seven dimensions does not. Checked
    # against exact posteriors with and without random effects and by a
    # calibration over 1,200 replications with random effects
    # (validation/independence-results.md); on the benchmark's tables a default
    # call reaches its target ESS about twice as fast (bench/README.md).
    independence_moves = TRUE,
    # With a community hazard by periods, the rounds of the period hazards'
    # moves per sweep (each round: every period's step, the shifts of runs of
    # periods, the steps of their random walk's sd and its joint scale move).
    # They read parts gathered once per sweep, so a round costs a pass over
    # the infected contacts, not over the households: on the calendar
    # benchmark's table eight rounds give community_rw_sd and the period
    # hazards three times the bulk ESS per sweep of two, for about a fifth
    # more time per sweep.
    calendar_rounds = 8L,
    # The Weibull serial interval covers this share of its mass, over at
    # least `min_serial_days` and at most `max_serial_days` days, unless the
    # user gives `serial_days`.
    serial_days = NULL,
    serial_mass = 0.999,
    min_serial_days = 14L,
    max_serial_days = 1000L,
    # Whether the user may change the prior (`prior` of fit_households()).
    takes_prior = TRUE,
    # Whether a moved parameter must start strictly inside its uniform prior's
    # support: the block moves on unconstrained scales, where a bound is
    # infinitely far and a chain started on it never leaves.
    open_start = TRUE,
    # Whether a smaller `sigma` helps a chain that does not move: here it only
    # starts the adaptation of the block's proposal.
    tune_sigma = FALSE,
    # Whether its chains mix slowly enough that the remedy for poor mixing
    # is the other sampler.
    slow_mixing = FALSE,
    burnin_word = "warm-up",
    # Progress: a progressr bar (the classic sampler prints its own lines).
    progress_bar = TRUE,
    # Least wall time in milliseconds between a chain's calls into R: the
    # interrupt check and chain_callback() (progress, and the stop of a fit
    # that ended), also in the middle of a long sweep.
    poll_ms = 100L
  ),
  classic = list(
    n_iter = 5000,
    burnin = function(n_iter) n_iter %/% 5,
    # The compiled sampler adapts its proposal sds after this many
    # iterations: shorter runs are not warned about parameters that never
    # moved.
    adapt_after = 500,
    # The compiled sampler reads a serial interval of 14 days.
    serial_days = 14L,
    takes_prior = FALSE,
    # Its random walk on the parameters' own scales leaves a bound.
    open_start = FALSE,
    tune_sigma = TRUE,
    slow_mixing = TRUE,
    burnin_word = "burn-in",
    progress_bar = FALSE
  )
)

# The settings of one sampler (an element of `samplers`).
sampler_settings <- function(sampler) samplers[[sampler]]

# The moves per sweep of a blocked chain, as the compiled chain reads them,
# with or without random effects.
blocked_move_args <- function(random_effects) {
  s <- samplers$blocked
  list(block_moves = as.integer(if (random_effects) s$block_moves_re else s$block_moves),
       scale_moves = as.integer(s$scale_moves), scale_steps = as.integer(s$scale_steps),
       prior_passes = as.integer(isTRUE(s$prior_passes)),
       grouped_moves = as.integer(isTRUE(s$grouped_moves)),
       partial_centring = as.integer(isTRUE(s$partial_centring)),
       spread_block_moves = as.integer(isTRUE(s$spread_block_moves)),
       sweep_by_parts = as.integer(isTRUE(s$sweep_by_parts)),
       scale_with_household = as.integer(isTRUE(s$scale_with_household)),
       independence_moves = as.integer(isTRUE(s$independence_moves)),
       calendar_rounds = as.integer(s$calendar_rounds))
}

# The sampler that made a fit.
sampler_of <- function(fit) fit$settings$sampler
