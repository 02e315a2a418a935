# Infectors named by contact tracing: the `infector` and `infector_prob`
# columns of household_data(), checked against the household's infections,
# and the links as the blocked sampler takes them.

#' @name household_data
#' @rdname household_data
#' @section Named infectors:
#' Contact tracing and outbreak investigations often record who infected
#' whom. Give `infector`, a column naming for an infected member its
#' infector: another member of its household by its person id (the `id`
#' column when given, otherwise the `member` number), or `"community"`, or
#' `NA` (or `""`) when unknown. The fit then learns from each link: a contact
#' infected on day d has hazard lambda(d) = lambda_community(d) +
#' sum_j lambda_j(d) over its household's infectious members, and a link that
#' names source k multiplies its term by k's share of that hazard,
#' lambda_k(d) / lambda(d) (the community's share for `"community"`): the
#' probability that k was the source given the infection on day d. An
#' unknown infector keeps the term as without links.
#'
#' `infector_prob` (a column, or one number for every link; default 1) is
#' the probability that a link is right. The factor is then
#' `p * lambda_k / lambda + (1 - p)`: right with probability p, and otherwise
#' named without regard to the true source, which carries no information
#' about the parameters (its factor, a constant, is taken as 1). `p = 1`
#' makes the link certain; `p = 0` ignores it. Whatever `p`, a named member
#' must have been infected before the contact (the order is taken as data):
#' where a day is unobserved, the sampler draws it after its infector's (and
#' an infector's before its contacts'). Only the blocked sampler fits links
#' (with a constant community hazard or relative levels, not yet by
#' periods).
#'
#' Refused, naming the household and the member: an infector that is not in
#' the household, not infected, infected on or after the contact's day (the
#' serial interval has no day 0), the contact itself, a named infector for a
#' member that was not infected, a household infector for the index case (the
#' model does not explain its infection), and a probability outside 0 to 1.
#' [sources()] then gives each linked contact's named source (`named`) with
#' the link's probability (`link_prob`): a certain link (`p = 1`) makes it
#' the source with probability 1. `x$infectors` holds per person (table order) the named source (`source`,
#' its position in the household from 0, -1 for the community, `NA`
#' unknown) and its probability (`prob`).
#'
#' @param infector Optional column name: the named infector of infected
#'   members, see the section Named infectors.
#' @param infector_prob The probability that a named infector is right: one
#'   number from 0 to 1, or a column name (default 1).
NULL

# Reads the `infector` column and `infector_prob` (a column name or one
# number), quosures of household_data()'s arguments, into x$infectors;
# refuses inconsistent links.
add_infectors <- function(x, infector_quo, prob_quo, people) {
  infector <- column_name(infector_quo, people, "infector")
  if (is.null(infector)) return(x)
  prob <- column_value(prob_quo, people, "infector_prob", "people")
  info <- member_info(x)
  people <- x$people
  check_plain_column(people, infector, "named infector")
  ids_col <- if (!is.null(x$columns$id)) x$columns$id else x$columns$member
  if (is.null(ids_col)) {
    stop_argument(paste("`infector` names infectors by person id: give `id` (or `member`) too."),
                  call. = FALSE)
  }
  named <- as.character(people[[infector]])
  named[named %in% ""] <- NA
  ids <- as.character(people[[ids_col]])
  p <- infector_probs(x, prob, named)
  community <- named %in% "community"
  at <- rep(NA_integer_, length(named))
  for (r in which(!is.na(named) & !community)) {
    same <- which(info$row == info$row[r] & ids == named[r])
    if (length(same) == 1) at[r] <- same
  }
  source <- ifelse(community, -1L, info$position[at])
  source[is.na(named)] <- NA_integer_
  check_infectors(x, info, infector, named, at, community)
  x$infectors <- data.frame(source = source, prob = ifelse(is.na(named), NA_real_, p))
  x$columns$infector <- infector
  if (is.character(prob)) x$columns$infector_prob <- prob
  x
}

# The probability of every link: one number, or a column (per person).
infector_probs <- function(x, prob, named) {
  v <- if (is.character(prob) && length(prob) == 1) {
    if (!prob %in% names(x$people)) {
      stop_argument(sprintf("`infector_prob`: `people` has no column `%s`.", prob), call. = FALSE)
    }
    x$people[[prob]]
  } else {
    prob
  }
  if (!is.numeric(v) || !(length(v) %in% c(1, length(named)))) {
    stop_argument("`infector_prob` must be one number from 0 to 1 or a column name.",
                  call. = FALSE)
  }
  v <- rep_len(as.double(v), length(named))
  bad <- !is.na(named) & !(v >= 0 & v <= 1) | (!is.na(named) & is.na(v))
  if (any(bad)) {
    hh <- list(ids = x$households$household, key = member_info(x)$row)
    r <- which(bad)[1]
    household_fault(hh, hh$key[r], if (is.character(prob)) prob else "infector_prob",
                    function(h) sprintf("the link of %s has probability %s, not one from 0 to 1",
                                        member_text(x, member_info(x), r), format(v[r])))
  }
  v
}

# The refusals of add_infectors(), the first fault of each kind in table
# order: `at` is the named member's row (NA: not found in the household).
check_infectors <- function(x, info, column, named, at, community) {
  hh <- list(ids = x$households$household, key = info$row)
  day <- ifelse(info$day == unobserved_day, NA, info$day)
  given <- !is.na(named)
  who <- function(r) member_text(x, info, r)
  fault <- function(bad, what) {
    r <- which(bad)
    if (length(r)) household_fault(hh, hh$key[r[1]], column, function(h) what(r[1]))
  }
  fault(given & info$infected != 1, function(r) {
    sprintf("%s names an infector (%s) but was not infected", who(r), named[r])
  })
  fault(given & !community & is.na(at), function(r) {
    sprintf("the infector of %s (%s) is not a member of its household", who(r), named[r])
  })
  own <- given & !community & !is.na(at) & at == seq_along(at)
  fault(own, function(r) sprintf("%s names itself as its infector", who(r)))
  k <- ifelse(is.na(at), 1L, at)
  hh_named <- given & !community & !is.na(at)
  fault(hh_named & info$infected[k] != 1, function(r) {
    sprintf("the infector of %s (%s) was not infected", who(r), named[r])
  })
  fault(hh_named & !info$contact, function(r) {
    sprintf(paste("%s is its household's index case, whose infection the model does not",
                  "explain: it can be linked to the community only"), who(r))
  })
  late <- hh_named & !is.na(day) & !is.na(day[k]) & day <= day[k]
  fault(late, function(r) {
    sprintf("the infector of %s (%s) was infected on %s, not before the contact (%s)", who(r),
            named[r], table_day_text(x, day[k[r]]), table_day_text(x, day[r]))
  })
}

# Whether the data name any infector.
has_infectors <- function(data) {
  !is.null(data$infectors) && any(!is.na(data$infectors$source))
}

# The links as the blocked sampler takes them (NULL without any): the
# contacts' member indices in study order (0-based), their named sources
# (household-local, -1 the community) and probabilities. The index case's
# community links say nothing the model does not assume and are left out.
link_args <- function(data) {
  if (!has_infectors(data)) return(NULL)
  info <- member_info(data)
  keep <- which(!is.na(data$infectors$source) & info$contact)
  if (length(keep) == 0) return(NULL)
  list(link_member = as.integer(keep - 1L),
       link_source = as.integer(data$infectors$source[keep]),
       link_prob = as.double(data$infectors$prob[keep]))
}

# The classic sampler does not read links: it refuses them, naming the
# blocked one. Links with infection statuses from a test are refused (a
# status drawn could leave a link without its infection).
check_infectors_sampler <- function(data, sampler) {
  if (!has_infectors(data)) return(invisible())
  if (!is.null(followup_arg(data))) {
    stop_argument(paste("the data name infectors (`infector`) and give members their own",
                        "entry or exit: the two are not fitted together yet."), call. = FALSE)
  }
  if (!is.null(data$test)) {
    stop_argument(paste("the data name infectors (`infector`) and give test results: the two",
                        "are not fitted together yet; leave out one of them."), call. = FALSE)
  }
  if (sampler != "classic") return(invisible())
  stop_argument(paste("the data name infectors (`infector`), which the classic sampler does",
                      "not use: use `sampler = \"blocked\"` (the default)."), call. = FALSE)
}

# Named infectors are not yet fitted with a community hazard by periods.
check_infectors_calendar <- function(data, calendar) {
  if (!has_infectors(data) || !identical(calendar$form, "periods")) return(invisible())
  stop_argument(paste("The data name infectors (`infector`): they are not fitted with a",
                      "community hazard by periods yet; use a constant `community` or",
                      "relative levels."), call. = FALSE)
}

# Who infected whom in a complete table (simulated data), drawn from the
# sources' shares of each infected contact's hazard on its infection day at
# the parameters `para` (the compiled order: re_sd, community, household,
# size_exponent, coefficients) and serial vector `pmf`: one uniform per
# infected contact with a day at risk, in table order. Returns x with
# x$infectors (source named for every such contact, probability 1).
draw_infectors <- function(x, para, pmf, with_re = 0L) {
  lay <- layout_of(x)
  args <- c(list(table = x$table, serial_pmf = as.double(pmf), para = unname(as.double(para)),
                 with_re = as.integer(with_re)), lay)
  args$not_at_risk <- not_at_risk_arg(x)
  args$first_contact <- first_contact_arg(x)
  src <- .Call(`_domisim_table_sources`, args)
  info <- member_info(x)
  first <- c(0L, cumsum(x$table[, col_size]))
  source <- rep(NA_integer_, length(info$row))
  key <- paste(src$household, src$contact)
  for (k in unique(key)) {
    at <- which(key == k)
    cum <- cumsum(src$probability[at]) / sum(src$probability[at])
    pick <- at[findInterval(stats::runif(1), cum) + 1]
    r <- first[src$household[pick]] + src$contact[pick]
    source[r] <- if (src$from[pick] == 0) -1L else src$from[pick] - 1L
  }
  x$infectors <- data.frame(source = source, prob = ifelse(is.na(source), NA_real_, 1))
  x
}

# sources()'s columns of the links, with named infectors in the data: per
# row (household row, contact's and source's member numbers from 1, `from` 0
# for the community) whether it is the contact's named source (`named`, NA
# for a contact without a link) and the link's probability (`link_prob`).
link_columns <- function(contacts, data, household, contact, from) {
  if (!has_infectors(data)) return(contacts)
  first <- c(0, cumsum(data$table[, col_size]))
  r <- first[household] + contact
  src <- data$infectors$source[r]
  contacts$named <- ifelse(is.na(src), NA, from - 1L == src)
  contacts$link_prob <- data$infectors$prob[r]
  contacts
}

# What print() of the data says of the named infectors: how many links, of
# which to the community, and how many are partly reliable.
link_words <- function(x) {
  src <- x$infectors$source
  n <- sum(!is.na(src))
  partly <- sum(!is.na(src) & x$infectors$prob < 1)
  sprintf("  named infectors: %d (%d the community%s)", n, sum(src %in% -1L),
          if (partly > 0) sprintf(", %d of them right with probability below 1", partly) else "")
}

# simulate()'s `infectors`: TRUE or FALSE, TRUE only with a constant
# community hazard without exposure covariates.
check_simulated_infectors <- function(infectors, hazard, expo) {
  if (!is.logical(infectors) || length(infectors) != 1 || is.na(infectors)) {
    stop_argument("`infectors` must be TRUE or FALSE.", call. = FALSE)
  }
  if (infectors && (!is.null(hazard) || !is.null(expo))) {
    stop_argument(paste("`infectors = TRUE` records sources with a constant community hazard",
                        "without exposure covariates only (for now)."), call. = FALSE)
  }
  infectors
}

# The simulated data's links: none (the data's own links belong to its
# infections), or with `infectors`, every infected contact's source drawn
# from the completed table `out` (its random effects included) at para.
simulated_infectors <- function(object, out, para, pmf, with_re, infectors) {
  old <- object$columns$infector
  if (!is.null(old) && is.data.frame(object$people)) object$people[[old]] <- NA
  object$infectors <- NULL
  object$columns[c("infector", "infector_prob")] <- NULL
  if (!infectors) return(object)
  tmp <- object
  tmp$table <- out
  info <- member_info(tmp)
  tmp$table[, col_infected] <- tabulate(info$row[info$infected == 1], nbins = nrow(out))
  src <- draw_infectors(tmp, para, pmf, with_re)$infectors
  object$infectors <- src
  ids_col <- if (!is.null(object$columns$id)) object$columns$id else object$columns$member
  if (is.data.frame(object$people) && nrow(object$people) == nrow(src)) {
    first <- c(0L, cumsum(object$table[, col_size]))
    at <- ifelse(src$source %in% -1L, NA, first[info$row] + src$source + 1L)
    ids <- if (is.null(ids_col)) info$position + 1L else object$people[[ids_col]]
    object$people$infector <- ifelse(is.na(src$source), NA_character_,
                                     ifelse(src$source < 0, "community", as.character(ids[at])))
    object$columns$infector <- "infector"
  }
  object
}
