# Study designs built from scratch, for planning a household study by
# simulation.

#' Set up a household study by simulation
#'
#' Creates a study design: `n` households with sizes drawn from a
#' distribution, each followed from day 0 to day `follow_up`, the index case
#' infected on day 0 and every contact not (yet) infected, with covariates
#' drawn for every member (the index case included) from given
#' distributions. Pass the result to `simulate()` to simulate outbreaks and
#' to [fit_households()] to see what the study could estimate.
#'
#' @param n Number of households.
#' @param size_probs Household sizes (index case included): either a vector
#'   of probabilities named by size (`c("2" = 0.4, "3" = 0.6)`), or an
#'   unnamed vector of sizes to sample from with replacement (for instance
#'   the sizes of an earlier study).
#' @param follow_up Last day of follow-up (the first is day 0): a whole
#'   number, or one per household.
#' @param infectivity,susceptibility Named lists of covariate distributions,
#'   one element per covariate: a vector of level probabilities named by level
#'   for a factor (the first level is the reference), or a function of the
#'   number of people returning the values (numbers, or anything
#'   [household_data()] accepts). A name given in both lists is one column
#'   used in both formulas; its distribution is taken from `infectivity`.
#'   Every level of a factor is kept, even one that nobody drew, and a
#'   covariate may take one value only (unlike in [household_data()]).
#' @param tests,incubation How `simulate()` observes the infection days of
#'   the design's studies (a test schedule giving windows, onsets from an
#'   incubation period), as its own arguments of these names say; kept in
#'   the design as `observe`, so that [plan_study()] plans such a study too.
#' @param missing Categorical covariates the study does not always record: a
#'   numeric vector of shares in \[0, 1) named by covariates drawn from
#'   level probabilities, e.g. `c(vaccinated = 0.2)`. `simulate()` draws
#'   every person's value from the level probabilities given (which a fit
#'   then estimates as the level shares, see Missing levels in
#'   [fit_households()]), simulates the outbreak with them, and then hides
#'   each person's value with that probability (`NA` in the long form),
#'   after the days are observed. Kept in the design's `observe`.
#' @param cohort `FALSE` (households entered through their index case) or
#'   `TRUE`: a cohort study, households enrolled before any case, every member
#'   uninfected and at risk from the community from day 1 (see the section
#'   Study designs of [household_data()]). Simulate it with a calendar
#'   community hazard (`simulate(design, community = )`) to give it an
#'   epidemic wave.
#' @param ... Not used; must be empty.
#' @return A `domisim_data` object (see [household_data()]) whose long form
#'   has the columns `household` (1 to `n`), `member` (1 for the index case,
#'   or the first member of a cohort household),
#'   `infected`, `day`, `start` (0), `end` and the covariates.
#' @export
#' @examples
#' design <- design_households(
#'   200, size_probs = c("2" = 0.3, "3" = 0.3, "4" = 0.25, "5" = 0.15),
#'   follow_up = 30,
#'   infectivity = list(age_group = c(adult = 0.7, child = 0.3)),
#'   susceptibility = list(vaccinated = c(no = 0.5, yes = 0.5),
#'                         age = function(n) round(runif(n, 1, 80)))
#' )
#' design
#' sim <- simulate(design, seed = 2, params = c(community = 0.001, household = 0.5,
#'                 inf_age_groupchild = 0.5, sus_vaccinatedyes = -1, sus_age = 0))
#' sim
design_households <- function(n, size_probs, follow_up = 28, infectivity = list(),
                              susceptibility = list(), cohort = FALSE, tests = NULL,
                              incubation = NULL, missing = NULL, ...) {
  if (...length() > 0) {
    stop_data("design_households() takes no further arguments; check the argument names.",
         call. = FALSE)
  }
  n <- check_whole(n, "n", min = 1)
  if (!is.logical(cohort) || length(cohort) != 1 || is.na(cohort)) {
    stop_argument("`cohort` must be TRUE or FALSE.", call. = FALSE)
  }
  sizes <- draw_sizes(n, size_probs)
  follow_up <- check_whole(follow_up, "follow_up", min = 0, max = max_span, len = c(1L, n),
                           len_text = "one per household")
  follow_up <- rep_len(follow_up, n)
  for (arg in c("infectivity", "susceptibility")) {
    dist <- get(arg)
    if (!is.list(dist) || (length(dist) > 0 &&
                           (is.null(names(dist)) || any(names(dist) == "")))) {
      stop_data(sprintf("`%s` must be a named list of covariate distributions.", arg),
           call. = FALSE)
    }
  }
  reserved <- c("household", "member", "infected", "day", "start", "end")
  clash <- intersect(c(names(infectivity), names(susceptibility)), reserved)
  if (length(clash) > 0) {
    stop_data(sprintf("Covariates may not be called %s.", paste0("`", clash, "`", collapse = ", ")),
         call. = FALSE)
  }

  household <- rep(seq_len(n), sizes)
  member <- sequence(sizes)
  n_people <- length(household)
  people <- data.frame(household = household, member = member,
                       infected = as.integer(member == 1L & !cohort),
                       day = ifelse(member == 1L & !cohort, 0L, NA_integer_),
                       start = 0L, end = as.integer(follow_up[household]))
  dists <- c(infectivity, susceptibility[setdiff(names(susceptibility), names(infectivity))])
  for (v in names(dists)) people[[v]] <- draw_covariate(dists[[v]], v, n_people)

  # Not household_data(): the levels of a drawn covariate are kept even when
  # none of the people drew one (simulate() still needs its coefficient), and
  # a covariate may be constant.
  columns <- list(household = "household", member = "member", index = NULL,
                  infected = "infected", day = "day", start = "start", end = "end")
  x <- build_household_data(people, columns, covariate_formula(names(infectivity)),
                            covariate_formula(names(susceptibility)), strict = FALSE,
                            cohort = cohort)
  x <- observe_design(x, tests, incubation)
  missing <- check_design_missing(missing, x)
  if (!is.null(missing)) x$observe$missing <- missing
  x
}

draw_sizes <- function(n, size_probs) {
  if (!is.numeric(size_probs) || length(size_probs) == 0 || any(!is.finite(size_probs))) {
    stop_data("`size_probs` must be probabilities named by size, or a vector of sizes.",
         call. = FALSE)
  }
  if (!is.null(names(size_probs))) {
    sizes <- check_whole(suppressWarnings(as.numeric(names(size_probs))), "names(size_probs)",
                         min = 1, len = NA, note = "the names are household sizes")
    if (any(size_probs < 0) || sum(size_probs) <= 0) {
      stop_data("`size_probs` must hold non-negative probabilities with a positive sum.",
           call. = FALSE)
    }
    return(as.integer(sizes[sample.int(length(sizes), n, replace = TRUE,
                                       prob = size_probs)]))
  }
  size_probs <- check_whole(size_probs, "size_probs", min = 1, len = NA,
                            note = "unnamed, they are household sizes to draw from")
  size_probs[sample.int(length(size_probs), n, replace = TRUE)]
}

draw_covariate <- function(dist, name, n) {
  if (is.function(dist)) {
    value <- dist(n)
    if (length(value) != n) {
      stop_data(sprintf("The function for covariate `%s` returned %d values for %d people.",
                   name, length(value), n), call. = FALSE)
    }
    return(value)
  }
  if (is.numeric(dist) && !is.null(names(dist)) && all(names(dist) != "") &&
      !anyDuplicated(names(dist)) && all(is.finite(dist)) && all(dist >= 0) &&
      sum(dist) > 0) {
    return(factor(names(dist)[sample.int(length(dist), n, replace = TRUE, prob = dist)],
                  levels = names(dist)))
  }
  stop_data(sprintf(paste("Covariate `%s` needs level probabilities named by level",
                     "(c(no = 0.6, yes = 0.4)) or a function of the number of people."),
               name), call. = FALSE)
}

# ~ a + b from variable names (~ 1 for none).
covariate_formula <- function(vars) {
  if (length(vars) == 0) return(stats::as.formula("~ 1", env = globalenv()))
  rhs <- Reduce(function(a, b) call("+", a, b), lapply(vars, as.name))
  eval(call("~", rhs), globalenv())
}
