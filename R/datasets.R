#' Example household follow-up study (simulated)
#'
#' A simulated study of 300 households of 2 to 6 people, each followed for 30
#' days after its index case fell ill, made with the package's own simulator
#' ([design_households()] and `simulate()`) by the script
#' `data-raw/make_households.R` of the package sources. One row per person.
#'
#' @format A data frame with 1077 rows and 8 columns:
#' \describe{
#'   \item{household}{Household id (1 to 300).}
#'   \item{member}{Member number within the household; 1 is the index case.}
#'   \item{infected}{1 if infected during the follow-up (always 1 for the
#'     index case), 0 otherwise.}
#'   \item{day}{Day of infection; `NA` for people not infected and for the
#'     infected contacts whose day was hidden.}
#'   \item{start}{First day of follow-up (0, the index case's infection day).}
#'   \item{end}{Last day of follow-up (30).}
#'   \item{age_group}{Factor, `adult` (reference) or `child`; an infectivity
#'     covariate. 12 values are missing.}
#'   \item{vaccinated}{Factor, `no` (reference) or `yes`; a susceptibility
#'     covariate. 12 values are missing.}
#' }
#'
#' @details
#' Household sizes were drawn with probabilities 0.30, 0.25, 0.20, 0.15 and
#' 0.10 for sizes 2 to 6, age groups with probabilities 0.6 (adult) and 0.4
#' (child), and vaccination with probabilities 0.6 (no) and 0.4 (yes), for
#' every member including the index case. Infections were simulated under
#' these true values:
#'
#' | parameter | value |
#' |---|---|
#' | `re_sd` | 0 (no random effects) |
#' | `community` | 0.002 per day |
#' | `household` | 0.35 |
#' | `size_exponent` | 0.5 |
#' | `inf_age_groupchild` | 0.5 |
#' | `sus_vaccinatedyes` | -1 |
#' | serial interval | Weibull, shape 2, scale 4 days (`si_shape`, `si_scale`) |
#'
#' Then the infection day of about 15% of the infected contacts (20 of 173) and
#' 12 values of each covariate were set to `NA`; the sampler of
#' [fit_households()] imputes them.
#'
#' @source Simulated: `data-raw/make_households.R`.
#' @name households
#' @docType data
#' @usage households
#' @keywords datasets
#' @seealso [household_data()] to turn it into model input.
#' @examples
#' head(households)
#' hd <- household_data(households, "household", member = "member",
#'                      infected = "infected", day = "day", start = "start",
#'                      end = "end", infectivity = ~ age_group,
#'                      susceptibility = ~ vaccinated)
#' hd
NULL
