# The checks of plan_study()'s arguments (also used by calibrate()).

# A named list of domisim_data objects (names design1, design2, ... where
# missing).
check_designs <- function(designs) {
  if (inherits(designs, "domisim_data")) designs <- list(designs)
  if (!is.list(designs) || length(designs) == 0 ||
      !all(vapply(designs, inherits, logical(1), "domisim_data"))) {
    stop("`designs` must be a study design from design_households() or household data ",
         "from household_data(), or a list of them.", call. = FALSE)
  }
  nm <- names(designs)
  if (is.null(nm)) nm <- rep("", length(designs))
  nm[!nzchar(nm) | is.na(nm)] <- paste0("design", which(!nzchar(nm) | is.na(nm)))
  if (anyDuplicated(nm)) {
    stop("`designs` must have different names; ", nm[anyDuplicated(nm)],
         " is given twice.", call. = FALSE)
  }
  names(designs) <- nm
  designs
}

# The arguments of fit_households() for every replicate's fit.
check_fit_args <- function(fit, defaults = list(n_iter = 1000, quiet = TRUE), arg = "fit") {
  if (!is.list(fit) || (length(fit) && (is.null(names(fit)) || any(!nzchar(names(fit)))))) {
    stop("`", arg, "` must be a named list of arguments of fit_households(), ",
         "e.g. list(n_iter = 500, chains = 2).", call. = FALSE)
  }
  known <- setdiff(names(formals(fit_households)), c("data", "seed"))
  bad <- setdiff(names(fit), known)
  if (length(bad)) {
    stop("`", arg, "` names ", paste0("`", bad, "`", collapse = ", "), ", which fit_households() ",
         "does not take here; it takes ", paste(known, collapse = ", "), ".", call. = FALSE)
  }
  utils::modifyList(defaults, fit)
}

# The quantities to report: NULL (all), or names of the designs' model
# parameters and "attack_rate".
check_report <- function(parameters, designs) {
  if (is.null(parameters)) return(invisible())
  known <- unique(c(unlist(lapply(designs, parameter_names,
                                  c("si_shape", "si_scale", "si_mean", "si_sd"))),
                    "attack_rate"))
  if (!is.character(parameters) || length(parameters) == 0 || anyNA(parameters)) {
    stop("`parameters` must be names of parameters to report, e.g. \"sus_vaccinatedyes\".",
         call. = FALSE)
  }
  check_names_in(parameters, "parameters", known)
}

check_thresholds <- function(rhat_max, ess_min) {
  if (!is.numeric(rhat_max) || length(rhat_max) != 1 || is.na(rhat_max) || rhat_max < 1) {
    stop("`rhat_max` must be one number of at least 1, not ", describe_value(rhat_max), ".",
         call. = FALSE)
  }
  if (!is.numeric(ess_min) || length(ess_min) != 1 || is.na(ess_min) || ess_min < 0) {
    stop("`ess_min` must be one number of at least 0, not ", describe_value(ess_min), ".",
         call. = FALSE)
  }
}

# What identifies a design in a study's settings: the data without the
# environments of its formulas (which hold whatever the function that made
# them held, and could differ from session to session).
design_key <- function(design) {
  design$formulas <- lapply(design$formulas, function(f) if (!is.null(f)) deparse(f))
  unclass(design)
}

check_level <- function(level) {
  if (!is.numeric(level) || length(level) != 1 || !is.finite(level) || level <= 0 ||
      level >= 1) {
    stop("`level` must be a probability between 0 and 1, not ", describe_value(level), ".",
         call. = FALSE)
  }
  level
}

