# R's random stream around the package's own draws: saving and restoring the
# session's stream, the seeds of sequential chains, and the random state that
# simulate() records.

# Saves the session's random stream and returns a function that puts it back
# (and removes the stream again when the session had none).
save_rng <- function() {
  genv <- globalenv()
  had <- exists(".Random.seed", envir = genv, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = genv, inherits = FALSE)
  function() {
    if (had) {
      assign(".Random.seed", old, envir = genv)
    } else if (exists(".Random.seed", envir = genv, inherits = FALSE)) {
      rm(".Random.seed", envir = genv)
    }
  }
}

# Seeds R's stream for the rest of a call; returns the function that puts
# the session's stream back (for on.exit()).
seed_stream <- function(seed) {
  restore <- save_rng()
  set.seed(seed)
  restore
}

# The one check of a `seed` argument: a whole number in R's integer range, as
# set.seed() takes it.
check_seed <- function(seed) {
  check_whole(seed, "seed", min = -.Machine$integer.max, max = .Machine$integer.max)
}

# Seed of chain k in a sequential fit with a user seed: seed, seed + 1, ...
# wrapped into R's integer range.
chain_seed <- function(seed, k) {
  s <- seed + (k - 1)
  if (s > .Machine$integer.max) s <- s - 2 * .Machine$integer.max
  as.integer(s)
}

# The random state of simulate(), kept as stats::simulate() keeps it: the
# stream is started when the session has none (so that it can be recorded);
# with a seed, the stream is seeded and `restore` puts the old one back.
# `state` is the attribute "seed" of the result: the stream without a seed,
# the seed as given (with the generator's kinds) otherwise.
simulation_rng <- function(seed) {
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) stats::runif(1)
  if (is.null(seed)) {
    return(list(state = get(".Random.seed", envir = globalenv()), restore = function() NULL))
  }
  restore <- seed_stream(seed)
  list(state = structure(seed, kind = as.list(RNGkind())), restore = restore)
}
