# Who infected whom, and the posterior of what the sampler imputed: the
# summaries the blocked sampler records at every kept draw, averaged over the
# chains and put back under household ids and member numbers.

#' Sources of infection: community or household member
#'
#' For every infected contact, the posterior probability that it was
#' infected from the community and from each other infected member of its
#' household, and per household the expected share of its secondary cases
#' infected inside the household.
#'
#' Given the infection days, the parameters and the random effects of a draw,
#' a contact infected on day `t` was infected by source `s` with probability
#' `lambda_s(t) / lambda(t)`: the share of the source's hazard on that day in
#' the contact's total hazard (the community's hazard on day `t`: the
#' constant one, or that of the fit's calendar times the contact's exposure
#' factor, see `community` and `exposure` of [fit_households()]; or an
#' infected member's household pressure at the serial interval since its
#' infection). The blocked sampler averages these shares over its kept draws,
#' with the unobserved days, random effects and missing covariates of each
#' draw; `sources()` averages the chains, weighting each by its number of
#' kept draws. Only the members that may have infected the contact are
#' listed: a member whose probability is 0 (infected on or after the
#' contact's day in every kept draw, or at a number of days the serial
#' interval gives no mass) is left out. The community is always listed, with
#' probability 0 on a day its hazard is 0.
#'
#' @param fit A `domisim_fit` object from [fit_households()] with the
#'   blocked sampler (the default). The classic sampler does not record
#'   sources.
#' @param by `"contact"`: one row per infected contact and possible source;
#'   `"household"`: one row per household with an infected contact.
#' @return With `by = "contact"`, a data frame with the columns `household`
#'   (the household id of the data), `member` (the contact's member number,
#'   counted from 1, the index case being member 1), `person` (the contact's
#'   row in `as.data.frame(fit$data)`), `source` (`"community"` or
#'   `"household"`), `from` (the infecting member's number, `NA` for the
#'   community) and `probability` (posterior mean). The probabilities of a
#'   contact sum to 1.
#'   When the data name the people's ids (`id` of [household_data()], as
#'   [from_linelist()] does), the columns `id` (the contact's) and `from_id`
#'   (the infecting member's) are added; for data made from calendar dates,
#'   `date` and `from_date`, the infection dates of the contact and of the
#'   infecting member as the data give them (`NA` where not observed).
#'
#'   With `by = "household"`, a data frame with the columns `household`,
#'   `size`, `infected_contacts`, `from_household` and `from_community`
#'   (posterior expected numbers of infected contacts infected inside the
#'   household and from the community) and `share_household`
#'   (`from_household / infected_contacts`). Over the whole study the share
#'   of secondary cases acquired in the household is
#'   `sum(from_household) / sum(infected_contacts)`.
#'
#'   Both carry the class `domisim_sources` in front of `"data.frame"`, so
#'   that they print with 3 significant digits (see `digits`); the values are
#'   kept in full, and `as.data.frame()` returns the plain data frame.
#' @seealso [imputed()] for the posterior of the imputed values.
#' @export
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, chains = 2, serial = c(shape = 2, scale = 4), seed = 1,
#'                       quiet = TRUE)
#' head(sources(fit))
#' by_household <- sources(fit, by = "household")
#' head(by_household)
#' # share of the secondary cases infected inside their household
#' sum(by_household$from_household) / sum(by_household$infected_contacts)
sources <- function(fit, by = c("contact", "household")) {
  fit <- check_domisim_fit(fit)
  by <- match_choice(by, "by", c("contact", "household"))
  rec <- pooled_record(fit, "sources", "sources()")
  data <- fit$data
  from <- as.integer(rec$from)
  contacts <- data.frame(
    household = household_ids(data, rec$household),
    member = as.integer(rec$contact),
    person = person_of(data, rec$household, rec$contact),
    source = ifelse(from == 0L, "community", "household"),
    from = ifelse(from == 0L, NA_integer_, from),
    probability = rec$probability,
    stringsAsFactors = FALSE
  )
  if (by == "contact") {
    # The compiled record lists every other infected member of the household.
    keep <- from == 0L | !(rec$probability %in% 0)
    contacts <- link_columns(contacts[keep, , drop = FALSE], data, rec$household[keep],
                             rec$contact[keep], from[keep])
    row.names(contacts) <- NULL
    return(new_table(with_person_ids(contacts, data, rec$household[keep], from[keep]),
                     "domisim_sources"))
  }

  # Every contact has exactly one community row. The rows are grouped by
  # household in one pass (split keeps their order, so each household's sum
  # adds the same numbers in the same order as a scan of that household).
  community <- rec$probability[from == 0L]
  row <- rec$household[from == 0L]
  rows <- unique(row)
  group <- factor(match(row, rows), levels = seq_along(rows))
  from_community <- vapply(split(community, group), sum, numeric(1), USE.NAMES = FALSE)
  n_inf <- as.numeric(tabulate(group, nbins = length(rows)))
  new_table(data.frame(
    household = household_ids(data, rows),
    size = as.integer(data$table[rows, col_size]),
    infected_contacts = as.integer(n_inf),
    from_household = n_inf - from_community,
    from_community = unname(from_community),
    share_household = (n_inf - from_community) / n_inf,
    stringsAsFactors = FALSE
  ), "domisim_sources")
}

#' Posterior of the imputed infection days and covariate levels
#'
#' The blocked sampler imputes the infection day of every infected contact
#' whose day was not observed, and the level of every missing categorical
#' covariate, at every iteration. It counts, over its kept draws, how often
#' each value was taken; `imputed()` averages the chains (weighted by their
#' kept draws) and returns the posterior distribution of each imputed value.
#'
#' @param fit A `domisim_fit` object from [fit_households()] with the
#'   blocked sampler (the default).
#' @param what `"days"` (infection days) or `"levels"` (covariate levels).
#' @return With `what = "days"`, a data frame with one row per person with an
#'   unobserved infection day and per day it may take (the days at risk of
#'   the follow-up): `household` (id), `member` (number, from 1), `person`
#'   (row in `as.data.frame(fit$data)`), `day` (in the days of the data),
#'   `date` (only for data made from calendar dates: the day as a date) and
#'   `probability`. With `what = "levels"`, one row per person with a missing
#'   covariate and per level: `household`, `member`, `person`, `variable`,
#'   `level` (the level's label; the first is the reference) and
#'   `probability`. When the data name the people's ids (`id` of
#'   [household_data()]), the column `id` follows `person`. The probabilities of a person sum to 1. A data frame
#'   with no rows when nothing was imputed. It carries the class
#'   `domisim_imputed` in front of `"data.frame"`, so that it prints with 3
#'   significant digits (see `digits`); the values are kept in full, and
#'   `as.data.frame()` returns the plain data frame.
#' @seealso [sources()].
#' @export
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, chains = 2, serial = c(shape = 2, scale = 4), seed = 1,
#'                       quiet = TRUE)
#' days <- imputed(fit, "days")
#' # posterior mean day of each person with an unobserved day
#' head(aggregate(cbind(day = day * probability) ~ household + member, days, sum))
#' head(imputed(fit, "levels"))
imputed <- function(fit, what = c("days", "levels")) {
  fit <- check_domisim_fit(fit)
  what <- match_choice(what, "what", c("days", "levels"))
  data <- fit$data
  if (what == "days") {
    rec <- pooled_record(fit, "imputed_days", "imputed()")
    offset <- if (is.null(data$day_offset)) 0 else data$day_offset
    out <- data.frame(household = household_ids(data, rec$household),
                      member = as.integer(rec$member),
                      person = person_of(data, rec$household, rec$member),
                      day = as.numeric(rec$day) - offset,
                      probability = rec$probability, stringsAsFactors = FALSE)
    # Data made from calendar dates keep the date of their day 0.
    if (!is.null(data$date_origin)) {
      out <- cbind(out[1:4], date = data$date_origin + out$day, out[5])
    }
    return(new_table(with_person_ids(out, data), "domisim_imputed"))
  }
  rec <- pooled_record(fit, "imputed_levels", "imputed()")
  labels <- level_labels(data, as.integer(rec$position), as.integer(rec$level))
  new_table(with_person_ids(data.frame(household = household_ids(data, rec$household),
                                       member = as.integer(rec$member),
                                       person = person_of(data, rec$household, rec$member),
                                       variable = labels$variable, level = labels$level,
                                       probability = rec$probability,
                                       stringsAsFactors = FALSE), data),
            "domisim_imputed")
}

#' @rdname sources
#' @param x A data frame returned by `sources()` or [imputed()].
#' @param digits Number of significant digits each probability and expected
#'   number is shown with (only when printed; the values are kept in full).
#' @param n The most rows printed (default 20): a longer table prints its
#'   first `n` rows and the number of rows left out; `n = Inf` prints all.
#' @param ... Passed on to [print.data.frame()].
#' @export
print.domisim_sources <- function(x, digits = 3, n = 20, ...) {
  print_table(x, digits, n, ...)
}

#' @rdname imputed
#' @inheritParams print.domisim_sources
#' @export
print.domisim_imputed <- function(x, digits = 3, n = 20, ...) {
  print_table(x, digits, n, ...)
}

# ---- helpers -----------------------------------------------------------------

# The data frames of sources() and imputed() carry a class of their own in
# front of "data.frame", only for printing: as.data.frame() gives the plain
# data frame back.
new_table <- function(df, class) {
  class(df) <- c(class, "data.frame")
  df
}

# Prints a table of sources() or imputed(): each probability or expected
# number rounded to `digits` significant digits on its own (a column of
# probabilities formatted as a whole would show 0.9 with as many decimals as
# its smallest value needs); the other columns as they are. A table of
# more than `n` rows prints its first `n` and a count of the others.
print_table <- function(x, digits = 3, n = 20, ...) {
  digits <- check_whole(digits, "digits", min = 1, max = 15)
  if (!identical(n, Inf)) n <- check_whole(n, "n", min = 1)
  shown <- as.data.frame(x)
  total <- nrow(shown)
  if (total > n) shown <- shown[seq_len(n), , drop = FALSE]
  for (col in intersect(rounded_columns, names(shown))) {
    v <- shown[[col]]
    shown[[col]] <- ifelse(is.na(v), "NA", as.character(signif(v, digits)))
  }
  print.data.frame(shown, ...)
  if (total > n) {
    cat_wrapped(sprintf("... %s more rows of %s; print(x, n = Inf) or as.data.frame(x) for all.",
                        format(total - n, big.mark = ","), format(total, big.mark = ",")))
  }
  invisible(x)
}
rounded_columns <- c("probability", "from_household", "from_community", "share_household")

# A summary recorded by every chain of a blocked fit (`element`: "sources",
# "imputed_days" or "imputed_levels"), its probabilities averaged over the
# chains with weights proportional to their kept draws. The rows describe the
# data, so they are the same in every chain. `fun` names the function that
# needs it, for the message when the chains do not keep it.
pooled_record <- function(fit, element, fun) {
  if (!has_record(fit, element)) {
    stop_argument(fun, " needs a fit by the blocked sampler, which records it while sampling; ",
         "this fit used the classic sampler. Refit with fit_households(..., sampler = ",
         "\"blocked\") (the default).", call. = FALSE)
  }
  recs <- lapply(fit$chains, `[[`, element)
  n <- vapply(fit$chains, function(ch) nrow(ch$draws), numeric(1))
  out <- lapply(recs[[1]], function(v) if (is.numeric(v)) as.vector(v) else v)
  keys <- setdiff(names(out), "probability")
  prob <- numeric(length(out$probability))
  for (k in seq_along(recs)) {
    for (key in keys) {
      if (!identical(as.integer(recs[[k]][[key]]), as.integer(out[[key]]))) {
        stop_argument("the chains of `fit` disagree on the layout of their `", element, "`.",
             call. = FALSE)
      }
    }
    prob <- prob + n[k] * as.numeric(recs[[k]]$probability)
  }
  out$probability <- prob / sum(n)
  out
}

# A table of sources() or imputed() with the people's own ids (column `id`
# after `person`, and for sources `from_id`) when the data name an id column,
# and for sources() of data made from calendar dates the infection dates of
# the contact and of the infecting member as the data give them (`date`,
# `from_date`; NA where the day was not observed). `rows` and `from` (the
# household rows and the infecting members, 0 for the community) only for
# sources().
with_person_ids <- function(out, data, rows = NULL, from = NULL) {
  people <- data$people
  if (!is.data.frame(people)) return(out)
  at <- match("person", names(out))
  from_person <- if (!is.null(from)) {
    ifelse(from == 0L, NA_integer_, person_of(data, rows, pmax(from, 1L)))
  }
  add <- list()
  id_col <- data$columns$id
  if (!is.null(id_col) && !is.null(people[[id_col]])) {
    add$id <- people[[id_col]][out$person]
    if (!is.null(from)) add$from_id <- people[[id_col]][from_person]
  }
  day_col <- data$columns$day
  if (!is.null(from) && !is.null(data$date_origin) && !is.null(people[[day_col]])) {
    add$date <- people[[day_col]][out$person]
    add$from_date <- people[[day_col]][from_person]
  }
  if (length(add) == 0) return(out)
  if (!is.null(from)) {
    # The infecting member's columns go after `from`.
    before <- out[seq_len(at)]
    mid <- out[(at + 1):match("from", names(out))]
    rest <- out[-seq_len(match("from", names(out)))]
    own <- add[intersect(c("id", "date"), names(add))]
    theirs <- add[intersect(c("from_id", "from_date"), names(add))]
    return(cbind(before, as.data.frame(own, stringsAsFactors = FALSE), mid,
                 as.data.frame(theirs, stringsAsFactors = FALSE), rest))
  }
  cbind(out[seq_len(at)], as.data.frame(add, stringsAsFactors = FALSE), out[-seq_len(at)])
}

# The row in as.data.frame(data) (people in table order) of member `member`
# (counted from 1) of household row `rows`.
person_of <- function(data, rows, member) {
  first <- c(0, cumsum(data$table[, col_size]))
  as.integer(first[rows] + member)
}

# Variable names and level labels of imputed covariates, from the first
# covariate position (counted from 1 among a member's covariate columns) of
# the variable and the level (0 = reference).
level_labels <- function(data, position, level) {
  variable <- character(length(position))
  label <- as.character(level)
  vars <- data$covariates
  cn <- covariate_names(data)
  columns <- c(cn$inf, cn$sus)
  for (i in seq_along(position)) {
    hit <- Filter(function(v) position[i] %in% v$columns, vars)
    if (length(hit)) {
      v <- hit[[1]]
      variable[i] <- v$variable
      if (!is.null(v$levels) && level[i] + 1 <= length(v$levels)) {
        label[i] <- v$levels[level[i] + 1]
      }
    } else {
      variable[i] <- if (position[i] <= length(columns)) columns[position[i]] else
        paste0("x", position[i])
    }
  }
  list(variable = variable, level = label)
}
