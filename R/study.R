# The machinery of studies by simulation (plan_study(), calibrate()): many
# replicates, each a future, with seeds that depend only on the study's seed
# and the replicate's number, and results kept replicate by replicate in a
# directory so that a stopped study resumes where it stopped.

# ---- seeds -------------------------------------------------------------------

# The seeds of replicates 1 to n of a study: replicate r takes L'Ecuyer-CMRG
# stream r of `seed` (parallel::nextRNGStream() applied r times after
# set.seed(seed, kind = "L'Ecuyer-CMRG")) and draws from it three whole
# numbers with sample.int(.Machine$integer.max, 3): the seed of its
# simulation, the seed of its fit and the seed of its truth (the posterior
# draw or prior draw it takes). Returns an n x 3 integer matrix. The session's
# generator and stream are left as they were.
replicate_seeds <- function(seed, n) {
  with_rng_restored(function() {
    set.seed(seed, kind = "L'Ecuyer-CMRG", normal.kind = "Inversion", sample.kind = "Rejection")
    stream <- get(".Random.seed", envir = globalenv())
    out <- matrix(0L, n, 3, dimnames = list(NULL, c("simulate", "fit", "truth")))
    for (r in seq_len(n)) {
      stream <- parallel::nextRNGStream(stream)
      assign(".Random.seed", stream, envir = globalenv())
      out[r, ] <- sample.int(.Machine$integer.max, 3L)
    }
    out
  })
}

# Runs `f` and puts the session's generator kinds and stream back after.
with_rng_restored <- function(f) {
  kinds <- RNGkind()
  restore <- save_rng()
  on.exit({
    RNGkind(kinds[1], kinds[2], kinds[3])
    restore()
  }, add = TRUE)
  f()
}

# Runs `f` with R's default generator (Mersenne-Twister, Inversion,
# Rejection), whatever the session or future worker has set, and puts the
# session's generator and stream back after: a replicate seeded by whole
# numbers then gives the same draws on every backend and in a loop written
# by hand in a fresh session.
with_default_rng <- function(f) {
  with_rng_restored(function() {
    RNGkind("Mersenne-Twister", "Inversion", "Rejection")
    f()
  })
}

# ---- the directory of a study --------------------------------------------------

# File of replicate r of design d: names made of whole numbers only.
replicate_file <- function(dir, d, r) {
  file.path(dir, sprintf("replicate-%d-%d.rds", as.integer(d), as.integer(r)))
}

# Writes `value` to `path` at once: to a temporary file in the same
# directory first, then renamed, so that a study killed while writing leaves
# no half-written replicate behind.
write_atomic <- function(value, path) {
  tmp <- sprintf("%s.tmp%d", path, Sys.getpid())
  saveRDS(value, tmp)
  if (!file.rename(tmp, path)) {
    unlink(tmp)
    stop_fit("could not write ", path, ".", call. = FALSE)
  }
  invisible(path)
}

# Opens the directory of a study: creates it when missing, records the
# study's description (a list of its settings) in study.rds when new, and
# refuses a directory that holds another study or other files. Returns the
# directory's absolute path (futures on other processes write there too).
open_study_dir <- function(dir, description) {
  if (!is.character(dir) || length(dir) != 1 || is.na(dir) || !nzchar(dir)) {
    stop_fit("`dir` must be the path of a directory, as one string.", call. = FALSE)
  }
  if (file.exists(dir) && !dir.exists(dir)) {
    stop_fit("`dir` must be a directory; ", dir, " is a file.", call. = FALSE)
  }
  if (!dir.exists(dir) && !dir.create(dir, recursive = TRUE)) {
    stop_fit("`dir`: could not create the directory ", dir, ".", call. = FALSE)
  }
  dir <- normalizePath(dir, mustWork = TRUE)
  manifest <- file.path(dir, "study.rds")
  key <- study_key(description)
  if (file.exists(manifest)) {
    held <- tryCatch(readRDS(manifest), error = function(e) NULL)
    if (!identical(held$key, key)) {
      stop_fit("`dir` (", dir, ") holds results of a different study",
           if (!is.null(held$label)) paste0(" (", held$label, ")"),
           ": give the settings of that study to resume it, or a new directory.",
           call. = FALSE)
    }
  } else {
    others <- list.files(dir, all.files = TRUE, no.. = TRUE)
    if (length(others)) {
      stop_fit("`dir` (", dir, ") is not empty and holds no study of this package; ",
           "give a new or empty directory.", call. = FALSE)
    }
    write_atomic(list(key = key, label = description$label, description = description),
                 manifest)
  }
  dir
}

# A fingerprint of a study's settings: the MD5 sum of their serialisation.
study_key <- function(description) {
  tmp <- tempfile()
  on.exit(unlink(tmp), add = TRUE)
  con <- file(tmp, "wb")
  serialize(description, con, version = 3)
  close(con)
  unname(tools::md5sum(tmp))
}

# The result of replicate r of design d kept in `dir`, or NULL when there is
# none (or it cannot be read, is another replicate's or holds no result: it
# is then computed again).
read_replicate <- function(dir, d, r) {
  path <- replicate_file(dir, d, r)
  if (!file.exists(path)) return(NULL)
  value <- tryCatch(readRDS(path), error = function(e) NULL)
  if (!is.list(value) || !identical(value$design, as.integer(d)) ||
      !identical(value$replicate, as.integer(r)) || !holds_result(value)) return(NULL)
  value
}

# Whether a replicate's value holds its result: the message of its failure,
# or the estimates of plan_study() (a data frame of rows) or the ranks of
# calibrate() (finite numbers, named).
holds_result <- function(value) {
  if (!is.null(value$error)) return(is.character(value$error) && length(value$error) == 1)
  est <- value$estimates
  ranks <- value$ranks
  (is.data.frame(est) && nrow(est) > 0 && all(c("parameter", "mean") %in% names(est))) ||
    (is.numeric(ranks) && length(ranks) > 0 && !is.null(names(ranks)) && all(is.finite(ranks)))
}

# ---- running the replicates ------------------------------------------------------

# Runs replicate r of design d for every row of `tasks` (columns design and
# replicate) not already done in `dir`, as futures through future.apply
# (one after another when the future packages are missing). `work(task,
# args)` computes one replicate from task$design, task$replicate and
# task$seeds (a row of replicate_seeds()). Returns list(results = one result
# per task, computed = how many were computed in this call).
run_replicates <- function(tasks, seeds, work, args, dir = NULL) {
  n <- nrow(tasks)
  items <- lapply(seq_len(n), function(k) {
    list(design = tasks$design[k], replicate = tasks$replicate[k],
         seeds = seeds[tasks$replicate[k], ])
  })
  results <- vector("list", n)
  if (!is.null(dir)) {
    for (k in seq_len(n)) results[k] <- list(read_replicate(dir, items[[k]]$design,
                                                            items[[k]]$replicate))
  }
  todo <- which(vapply(results, is.null, logical(1)))
  # future.seed = TRUE draws from the session's stream; the replicates' own
  # seeds come from the study's seed, so the stream is put back.
  restore <- save_rng()
  on.exit(restore(), add = TRUE)
  if (length(todo)) {
    hook <- getOption("domisim.study_hook")
    progress <- if (requireNamespace("progressr", quietly = TRUE)) {
      progressr::progressor(steps = length(todo))
    }
    run <- function(item) study_task(item, work, args, dir, hook, progress)
    results[todo] <- if (requireNamespace("future.apply", quietly = TRUE)) {
      tryCatch(
        future.apply::future_lapply(items[todo], study_task, work = work, args = args,
                                    dir = dir, hook = hook, progress = progress,
                                    future.seed = TRUE, future.packages = "domisim"),
        FutureError = function(e) stop_fit(lost_study_worker(e, dir), call. = FALSE))
    } else {
      lapply(items[todo], run)
    }
  }
  list(results = results, computed = length(todo))
}

# The error of a study whose future worker was lost or out of step: what
# happened, the plan's workers restarted when the plan owns them (see
# restart_plan_workers()), and how to go on.
lost_study_worker <- function(e, dir) {
  restarted <- restart_plan_workers() == "restarted"
  sprintf(paste0(
    "a future worker was lost or out of step while the replicates ran (%s)%s. %s"),
    sub("[.]$", "", gsub("\\s+", " ", conditionMessage(e))),
    if (restarted) "; the future workers were restarted" else
      "; set the plan again with future::plan() before the next call",
    if (is.null(dir)) paste0(
      "Give `dir` to keep each replicate as it finishes, so that a stopped study resumes ",
      "where it stopped.") else
      "The finished replicates are kept in `dir`: call again with the same settings to resume.")
}

# One replicate, in a future: computed with R's default generator from its
# seeds, stamped with its design and replicate numbers, written to `dir`
# (when given), reported to the progress bar. `hook(design, replicate)`, an
# option for testing, runs first.
study_task <- function(item, work, args, dir, hook, progress) {
  if (is.function(hook)) hook(item$design, item$replicate)
  value <- with_default_rng(function() work(item, args))
  value$design <- as.integer(item$design)
  value$replicate <- as.integer(item$replicate)
  value$seeds <- item$seeds
  if (!is.null(dir)) write_atomic(value, replicate_file(dir, item$design, item$replicate))
  if (is.function(progress)) progress()
  value
}

# Runs `expr`, catching an error (returned as its message) and collecting the
# warnings and messages instead of showing them: one replicate's failure is
# counted, it does not stop the study.
catch_replicate <- function(expr) {
  warnings <- character(0)
  value <- tryCatch(
    withCallingHandlers(expr,
      warning = function(w) {
        warnings <<- c(warnings, conditionMessage(w))
        invokeRestart("muffleWarning")
      },
      message = function(m) invokeRestart("muffleMessage")),
    error = function(e) structure(conditionMessage(e), class = "replicate_error")
  )
  list(value = value, warnings = warnings)
}

# The study seed: as given, else the one kept in `dir`, else a new one drawn
# from the session's stream.
study_seed <- function(seed, dir, kind) {
  if (!is.null(seed)) return(check_seed(seed))
  if (!is.null(dir) && file.exists(file.path(dir, "study.rds"))) {
    held <- tryCatch(readRDS(file.path(dir, "study.rds")), error = function(e) NULL)
    if (identical(held$description$kind, kind) && !is.null(held$description$seed)) {
      return(held$description$seed)
    }
  }
  sample.int(.Machine$integer.max, 1L)
}

# ---- the model of a fit, carried to the replicates ----------------------------

# The model settings of `fit` as arguments of fit_households(), for the fits
# of plan_study(truth = fit) and calibrate(fit): the random effects, whether
# the serial interval is estimated, the community form, the exposure
# covariates, the sampler and (blocked sampler) the prior of the moved
# parameters other than the infectivity and susceptibility coefficients,
# which belong to the covariates of a design. (The serial interval itself
# follows the simulation's, see plan_study().)
fit_model_args <- function(fit) {
  s <- fit$settings
  cal <- calendar_of(fit)
  sampler <- if (is.null(s$sampler)) "classic" else s$sampler
  prior <- NULL
  if (identical(sampler, "blocked") && !is.null(s$prior)) {
    keep <- estimated_parameters(fit)
    keep <- keep[!grepl("^(inf|sus)_", keep)]
    prior <- prior_as_list(s$prior[s$prior$parameter %in% keep, , drop = FALSE])
  }
  out <- list(random_effects = isTRUE(s$random_effects),
              estimate_serial = isTRUE(s$estimate_serial), sampler = sampler,
              community = community_arg(cal), exposure = cal$exposure$formula, prior = prior)
  if (isTRUE(s$estimate_incubation)) out$estimate_incubation <- TRUE
  out
}

# The `community` argument of fit_households() that gave the calendar `cal`.
community_arg <- function(cal) {
  switch(cal$form,
         constant = "constant",
         periods = cal$period_length,
         levels = {
           day <- cal$origin + seq_len(cal$days) - 1 - cal$day_offset
           if (is.null(cal$date_origin)) data.frame(day = day, level = cal$level) else
             data.frame(date = cal$date_origin + day, level = cal$level)
         })
}

# The community hazard of a truth (named values with the calendar's
# parameters) on the days of the calendar `cal` of the fit it came from, as
# simulate() takes it: NULL for a constant hazard (the truth's `community`),
# else a curve of one row per day.
truth_curve <- function(cal, truth) {
  if (is.null(cal) || identical(cal$form, "constant")) return(NULL)
  par <- matrix(truth, nrow = 1, dimnames = list(NULL, names(truth)))
  day <- cal$origin + seq_len(cal$days) - 1 - cal$day_offset
  out <- data.frame(start = day, end = day, mean = community_daily(cal, par)[1, ])
  attr(out, "form") <- cal$form
  attr(out, "exposure") <- cal$exposure$formula
  class(out) <- c("domisim_curve", "data.frame")
  out
}

# The settings of the replicates' fits in one line, for print().
fit_settings_text <- function(args) {
  community <- args$community
  parts <- c(
    if (!is.null(args$sampler)) paste(args$sampler, "sampler"),
    if (isTRUE(args$random_effects)) "random effects" else "no random effects",
    if (isTRUE(args$estimate_serial)) "serial interval estimated" else "serial interval fixed",
    if (is.numeric(community)) sprintf("community hazard in periods of %s days",
                                       format(community))
    else if (is.data.frame(community)) "community hazard by relative levels",
    if (!is.null(args$exposure)) paste("exposure", paste(deparse(args$exposure), collapse = " ")),
    if (length(args$prior)) paste("the prior of", paste(names(args$prior), collapse = ", "),
                                  "given")
  )
  paste0("Replicates' fits: ", paste(parts, collapse = ", "))
}

# The truth of the replicates and their serial interval: list(truth = named
# values, or a matrix of posterior draws to pick from; serial; serial_days).
# A fit's serial interval goes with its draws: its estimated Weibull pair, or
# its family with the estimated mean and sd, or the fixed interval.
study_truth <- function(truth, serial, serial_days) {
  if (inherits(truth, "domisim_fit")) {
    truth <- check_domisim_fit(truth, "truth")
    draws <- pooled_draws(truth, truth$parameters)
    attr(draws, "chain") <- NULL
    if (!isTRUE(truth$settings$random_effects)) draws[, "re_sd"] <- 0
    if (!isTRUE(truth$settings$estimate_serial)) {
      draws <- draws[, setdiff(colnames(draws), c("si_mean", "si_sd")), drop = FALSE]
    }
    if (is.null(serial) && !all(c("si_shape", "si_scale") %in% colnames(draws))) {
      serial <- truth$settings$serial
      if (is.null(serial_days)) serial_days <- truth$settings$serial_days
    }
    return(list(truth = draws, serial = serial, serial_days = serial_days))
  }
  if (is.list(truth) && !is.data.frame(truth)) truth <- unlist(truth)
  if (!is.numeric(truth) || is.null(names(truth)) || any(!nzchar(names(truth))) ||
      any(!is.finite(truth))) {
    stop_fit("`truth` must be named parameter values (e.g. c(community = 0.002, household = ",
         "0.5)) or a fit of fit_households().", call. = FALSE)
  }
  list(truth = truth, serial = serial, serial_days = serial_days)
}
