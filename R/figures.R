# The figures an epidemiologist shows from a fit, as data frames: the attack
# rate by household size next to the data's, the epidemic curve by source of
# infection, and the household transmission trees. autoplot() draws each
# (see autoplot.R); the data frames are there for users' own figures.

#' Attack rate by household size, modelled and observed
#'
#' For each household size, the model's secondary attack rate (posterior mean
#' and 95% interval, as [attack_rates()] computes it) next to what the data
#' show: the number of households and contacts of that size, the share of the
#' contacts who were infected (from any source: the household or the
#' community) and its exact 95% binomial (Clopper-Pearson) interval.
#' Households are counted by their members at risk, as [predictive_check()]
#' counts them.
#'
#' @param fit A `domisim_fit` object from [fit_households()].
#' @param sizes Household sizes (default: the sizes of the data with at
#'   least one contact).
#' @param follow_up Length of the follow-up in days, as in [attack_rates()]
#'   (default: the median follow-up of the data).
#' @return A data frame of class `domisim_size_rates` with one row per size:
#'   `size`, `households`, `contacts`, `infected_contacts`, `observed`
#'   (`infected_contacts / contacts`, `NA` without contacts),
#'   `observed_lower`, `observed_upper`, `follow_up`, and the model's `mean`,
#'   `lower` and `upper` (2.5% and 97.5% quantiles). The attribute
#'   `community` holds the community risk over the same follow-up (`mean`,
#'   `lower`, `upper`).
#' @seealso [autoplot.domisim_size_rates()] to draw it, [epidemic_curve()],
#'   [transmission_tree()].
#' @export
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, chains = 2, serial = c(shape = 2, scale = 4), seed = 1,
#'                       quiet = TRUE)
#' attack_rate_by_size(fit)
attack_rate_by_size <- function(fit, sizes = NULL, follow_up = NULL) {
  fit <- check_domisim_fit(fit)
  cc <- contact_counts(fit$data$table, layout_of(fit$data))
  if (is.null(sizes)) sizes <- sort(unique(cc$size[cc$contacts > 0]))
  if (!length(sizes)) stop_argument("`fit` has no household with a contact.", call. = FALSE)
  ar <- as.data.frame(unclass(attack_rates(fit, sizes = sizes, follow_up = follow_up)),
                      optional = TRUE)
  hh <- ar[ar$quantity == "household", , drop = FALSE]
  per_size <- function(v) vapply(hh$size, function(m) sum(v[cc$size == m]), numeric(1))
  n <- per_size(cc$contacts)
  x <- per_size(cc$infected)
  out <- data.frame(size = hh$size, households = as.integer(per_size(rep(1, length(cc$size)))),
                    contacts = as.integer(n), infected_contacts = as.integer(x),
                    observed = ifelse(n > 0, x / n, NA_real_),
                    observed_lower = ifelse(n > 0 & x > 0, stats::qbeta(0.025, x, n - x + 1),
                                            ifelse(n > 0, 0, NA_real_)),
                    observed_upper = ifelse(n > 0 & x < n, stats::qbeta(0.975, x + 1, n - x),
                                            ifelse(n > 0, 1, NA_real_)),
                    follow_up = hh$follow_up, mean = hh$mean, lower = hh$`2.5%`,
                    upper = hh$`97.5%`)
  cm <- ar[ar$quantity == "community", , drop = FALSE]
  attr(out, "community") <- c(mean = cm$mean, lower = cm$`2.5%`, upper = cm$`97.5%`)
  class(out) <- c("domisim_size_rates", "data.frame")
  out
}

#' Epidemic curve by source of infection
#'
#' The expected number of infections on each day (or in each week) of the
#' study, split into index cases and the secondary cases infected inside the
#' household or from the community, by their posterior probabilities of
#' [sources()]. An infection whose day was observed counts on that day; one
#' whose day was imputed is spread over the days by its posterior of
#' [imputed()]. The split of an imputed day between the sources uses the
#' contact's posterior probability of each source over all its days (the
#' sampler records the two separately), so the counts by day and by source
#' are each exact, and their cross only for observed days.
#'
#' @param fit A `domisim_fit` object from [fit_households()] with the
#'   blocked sampler (the default).
#' @param by `"day"` or `"week"` (weeks counted from the earliest start of
#'   follow-up of the data).
#' @return A data frame of class `domisim_epicurve` with one row per day or
#'   week, from the first infection to the last, and source: `day` (first day
#'   of the period, in the days of the data), `end` (its last day), `date`
#'   (only for data made from calendar dates), `source` (a factor: `"index
#'   case"`, `"household"`, `"community"`), `expected` (posterior expected
#'   number of infections) and `share` (of the period's infections).
#' @seealso [autoplot.domisim_epicurve()] to draw it.
#' @export
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, chains = 2, serial = c(shape = 2, scale = 4), seed = 1,
#'                       quiet = TRUE)
#' curve <- epidemic_curve(fit, by = "week")
#' head(curve)
epidemic_curve <- function(fit, by = c("day", "week")) {
  fit <- check_domisim_fit(fit)
  by <- match_choice(by, "by", c("day", "week"))
  w <- infection_weights(fit)
  data <- fit$data
  first <- min(data$table[, col_start]) - day_offset_value(data)
  width <- if (by == "week") 7 else 1
  period <- floor((w$day - first) / width)
  periods <- seq(min(period), max(period))
  grid <- expand.grid(period = periods, source = source_levels, stringsAsFactors = FALSE)
  key <- paste(period, w$source)
  sums <- tapply(w$weight, factor(key, levels = paste(grid$period, grid$source)), sum)
  expected <- ifelse(is.na(sums), 0, as.vector(sums))
  total <- tapply(expected, grid$period, sum)[as.character(grid$period)]
  day <- first + grid$period * width
  out <- data.frame(day = day, end = day + width - 1)
  if (!is.null(data$date_origin)) out$date <- data$date_origin + day
  out$source <- factor(grid$source, levels = source_levels)
  out$expected <- expected
  out$share <- ifelse(total > 0, expected / total, 0)
  out <- out[order(out$day, out$source), , drop = FALSE]
  rownames(out) <- NULL
  attr(out, "by") <- by
  class(out) <- c("domisim_epicurve", "data.frame")
  out
}
source_levels <- c("index case", "household", "community")

# Every infected person's infections as weighted rows: `person` (row in
# as.data.frame(fit$data)), `household` row, `member` (from 1), `day` (of the
# data), `source` and `weight` (probability of that day and source; a
# person's weights sum to 1).
infection_weights <- function(fit) {
  data <- fit$data
  info <- member_info(data)
  offset <- day_offset_value(data)
  infected <- which(info$infected == 1)
  days <- infection_days(fit, info, infected)
  src <- as.data.frame(sources(fit))
  community <- src$probability[src$source == "community"]
  names(community) <- src$person[src$source == "community"]
  index <- info$position[days$person] == 0
  p_comm <- community[as.character(days$person)]
  if (any(!index & is.na(p_comm))) {
    stop_argument("the sources of some infected contacts of `fit` were not recorded.", call. = FALSE)
  }
  rows <- function(src_name, weight) {
    data.frame(person = days$person, household = info$row[days$person],
               member = info$position[days$person] + 1L, day = days$day - offset,
               source = src_name, weight = weight, stringsAsFactors = FALSE)
  }
  out <- rbind(rows("index case", ifelse(index, days$probability, 0)),
               rows("household", ifelse(index, 0, days$probability * (1 - p_comm))),
               rows("community", ifelse(index, 0, days$probability * p_comm)))
  out[out$weight > 0, , drop = FALSE]
}

# The infection days of the persons `infected` (rows of member_info `info`)
# as rows `person`, `day` (of the table) and `probability`: the observed day
# with probability 1, or the posterior of an imputed day.
infection_days <- function(fit, info, infected) {
  seen <- infected[info$day[infected] != unobserved_day]
  out <- data.frame(person = seen, day = info$day[seen], probability = 1)
  hidden <- setdiff(infected, seen)
  if (length(hidden)) {
    im <- as.data.frame(imputed(fit, "days"))
    im <- im[im$person %in% hidden, , drop = FALSE]
    out <- rbind(out, data.frame(person = im$person, day = im$day + day_offset_value(fit$data),
                                 probability = im$probability))
    if (!all(hidden %in% im$person)) {
      stop_argument("the infection days of some people of `fit` with an unobserved day were not ",
           "recorded.", call. = FALSE)
    }
  }
  out[order(out$person, out$day), , drop = FALSE]
}

#' Household transmission trees
#'
#' Who infected whom inside each household, as the edges of a tree weighted
#' by their posterior probabilities of [sources()]: one row per infected
#' contact and possible source (an earlier infected member of its household,
#' or the community), with the posterior mean infection days of both ends
#' (the observed day, or the mean of the imputed day's posterior of
#' [imputed()]).
#'
#' @param fit A `domisim_fit` object from [fit_households()] with the
#'   blocked sampler (the default).
#' @param households Household ids (of the data) to keep; default: every
#'   household with an infected contact.
#' @return A data frame of class `domisim_tree`: `household` (id), `from`
#'   (the infecting member's number, counted from 1 with the index case
#'   first; `NA` for the community), `to` (the infected contact's number),
#'   `source` (`"household"` or `"community"`), `probability` (posterior
#'   probability of the edge; the edges into a contact sum to 1), `from_day`
#'   (posterior mean infection day of the infecting member, `NA` for the
#'   community) and `to_day` (of the contact), in the days of the data.
#' @seealso [autoplot.domisim_tree()] to draw it, one panel per household.
#' @export
#' @examples
#' hh <- household_data(households, household, member = member,
#'                      infected = infected, day = day, start = start, end = end,
#'                      infectivity = ~ age_group, susceptibility = ~ vaccinated)
#' fit <- fit_households(hh, chains = 2, serial = c(shape = 2, scale = 4), seed = 1,
#'                       quiet = TRUE)
#' tree <- transmission_tree(fit)
#' tree[tree$household == tree$household[1], ]
transmission_tree <- function(fit, households = NULL) {
  fit <- check_domisim_fit(fit)
  src <- as.data.frame(sources(fit))
  if (!is.null(households)) {
    known <- unique(household_ids(fit$data))
    if (!is.atomic(households) || !length(households) || anyNA(households) ||
        !all(households %in% known)) {
      bad <- if (is.atomic(households) && length(households)) {
        setdiff(households, known)[1]
      }
      stop_argument("`households` must be household ids of the data; ", describe_value(bad),
           " is not one.", call. = FALSE)
    }
    src <- src[src$household %in% households, , drop = FALSE]
  }
  info <- member_info(fit$data)
  infected <- which(info$infected == 1)
  days <- infection_days(fit, info, infected)
  mean_day <- rep(NA_real_, length(info$row))
  sums <- tapply(days$day * days$probability, days$person, sum)
  mean_day[as.integer(names(sums))] <- as.vector(sums) - day_offset_value(fit$data)
  first <- src$person - src$member
  out <- data.frame(household = src$household, from = src$from, to = src$member,
                    source = src$source, probability = src$probability,
                    from_day = ifelse(is.na(src$from), NA_real_, mean_day[first + src$from]),
                    to_day = mean_day[src$person], stringsAsFactors = FALSE)
  rownames(out) <- NULL
  class(out) <- c("domisim_tree", "data.frame")
  out
}

# ---- their figures -----------------------------------------------------------

#' @rdname attack_rate_by_size
#' @param object A data frame from `attack_rate_by_size()`.
#' @param ... Not used by `autoplot()`; for `plot()`, see its value.
#' @return `autoplot()`: a ggplot object: the model's attack rate by size
#'   (posterior mean and 95% interval) next to the share of contacts infected
#'   in the data (with its 95% interval), and the community risk as a dashed
#'   line in a band.
#' @exportS3Method ggplot2::autoplot
autoplot.domisim_size_rates <- function(object, ...) {
  need_ggplot2()
  what <- c("model (household only)", "data (any source)")
  d <- data.frame(size = rep(object$size, 2), what = factor(rep(what, each = nrow(object)), what),
                  value = c(object$mean, object$observed),
                  lower = c(object$lower, object$observed_lower),
                  upper = c(object$upper, object$observed_upper))
  cm <- attr(object, "community")
  dodge <- ggplot2::position_dodge(width = 0.4)
  ggplot2::ggplot(d, ggplot2::aes(.data$size, .data$value, colour = .data$what)) +
    ggplot2::annotate("rect", xmin = -Inf, xmax = Inf, ymin = cm[["lower"]], ymax = cm[["upper"]],
                      fill = "steelblue", alpha = 0.15) +
    ggplot2::geom_hline(yintercept = cm[["mean"]], linetype = 2, colour = "steelblue") +
    ggplot2::geom_pointrange(ggplot2::aes(ymin = .data$lower, ymax = .data$upper),
                             position = dodge, na.rm = TRUE) +
    ggplot2::scale_colour_manual(NULL, values = c("black", "darkorange3")) +
    ggplot2::scale_x_continuous(breaks = object$size) + ggplot2::expand_limits(y = 0) +
    ggplot2::labs(x = "household size (members at risk)", y = "secondary attack rate",
                  subtitle = sprintf("over %s days; dashed: community risk",
                                     format(object$follow_up[1]))) +
    ggplot2::theme(legend.position = "top")
}

#' @rdname epidemic_curve
#' @param object A data frame from `epidemic_curve()`.
#' @param ... Not used by `autoplot()`; for `plot()`, see its value.
#' @return `autoplot()`: a ggplot object: the expected infections per day or
#'   week as bars, stacked by source (index cases, household, community).
#' @exportS3Method ggplot2::autoplot
autoplot.domisim_epicurve <- function(object, ...) {
  need_ggplot2()
  d <- as.data.frame(unclass(object), stringsAsFactors = FALSE, optional = TRUE)
  weekly <- identical(attr(object, "by"), "week")
  dated <- !is.null(d$date)
  d$x <- if (dated) d$date + (d$end - d$day) / 2 else (d$day + d$end) / 2
  ggplot2::ggplot(d, ggplot2::aes(.data$x, .data$expected, fill = .data$source)) +
    ggplot2::geom_col(width = if (weekly) 6.5 else 0.9) +
    ggplot2::scale_fill_manual(NULL, values = c("index case" = "grey55",
                                                household = "firebrick",
                                                community = "steelblue")) +
    ggplot2::labs(x = if (dated) "date of infection" else "day of infection",
                  y = sprintf("expected infections per %s", if (weekly) "week" else "day")) +
    ggplot2::theme(legend.position = "top")
}

#' @rdname transmission_tree
#' @param object A data frame from `transmission_tree()`.
#' @param max_households Largest number of households drawn (the first of
#'   `object`); choose others with `households` of `transmission_tree()`.
#' @param min_probability Edges of a smaller probability are not drawn.
#' @param ... Not used by `autoplot()`; for `plot()`, see its value.
#' @return `autoplot()`: a ggplot object, one panel per household: its
#'   infected members at their posterior mean infection day, arrows from
#'   each possible infector to the infected contact, as wide and opaque as
#'   their probability, and each contact coloured by its probability of a
#'   household source (the index case in grey).
#' @exportS3Method ggplot2::autoplot
autoplot.domisim_tree <- function(object, max_households = 12, min_probability = 0.01, ...) {
  need_ggplot2()
  max_households <- check_whole(max_households, "max_households", min = 1)
  d <- as.data.frame(unclass(object), stringsAsFactors = FALSE, optional = TRUE)
  if (nrow(d) == 0) stop_argument("`object` has no infected contact to draw.", call. = FALSE)
  d <- d[d$household %in% utils::head(unique(d$household), max_households), , drop = FALSE]
  d$panel <- factor(paste("household", d$household), unique(paste("household", d$household)))
  edges <- d[d$source == "household" & d$probability >= min_probability, , drop = FALSE]
  contacts <- d[d$source == "community", , drop = FALSE]
  contacts$p_household <- 1 - contacts$probability
  index <- unique(d[!is.na(d$from) & d$from == 1, c("panel", "from", "from_day")])
  ggplot2::ggplot() +
    ggplot2::geom_segment(ggplot2::aes(x = .data$from_day, y = .data$from, xend = .data$to_day,
                                       yend = .data$to, alpha = .data$probability,
                                       linewidth = .data$probability), data = edges,
                          arrow = ggplot2::arrow(length = ggplot2::unit(0.08, "inches"))) +
    ggplot2::geom_point(ggplot2::aes(.data$from_day, .data$from), data = index, size = 3,
                        colour = "grey45") +
    ggplot2::geom_point(ggplot2::aes(.data$to_day, .data$to, colour = .data$p_household),
                        data = contacts, size = 3) +
    ggplot2::scale_colour_gradient("P(household\nsource)", low = "steelblue",
                                   high = "firebrick", limits = c(0, 1)) +
    ggplot2::scale_alpha_continuous(range = c(0.2, 1), limits = c(0, 1), guide = "none") +
    ggplot2::scale_linewidth_continuous(range = c(0.2, 1.2), limits = c(0, 1), guide = "none") +
    ggplot2::scale_y_reverse(breaks = whole_breaks) +
    ggplot2::scale_x_continuous(breaks = whole_breaks) +
    ggplot2::facet_wrap(ggplot2::vars(.data$panel), scales = "free") +
    ggplot2::labs(x = "infection day (posterior mean)", y = "member")
}

# Axis breaks at whole numbers only (days, member numbers).
whole_breaks <- function(limits) {
  b <- pretty(limits)
  b <- b[b == round(b)]
  if (length(b)) b else unique(round(limits))
}

# ---- their base graphics -----------------------------------------------------

#' @rdname attack_rate_by_size
#' @param x A data frame from `attack_rate_by_size()`.
#' @return `plot()`: `x`, invisibly, after drawing the figure of `autoplot()`
#'   with base graphics (`...`: `col`, two colours, and `main`, and further
#'   graphical parameters for [graphics::plot()]).
#' @export
plot.domisim_size_rates <- function(x, ...) {
  dots <- split_dots(list(...), c("col", "main"))
  col <- rep_len(if (is.null(dots$own$col)) c("black", "darkorange3") else dots$own$col, 2)
  saved <- setup_panels(c(1, 1))
  on.exit(restore_panels(saved), add = TRUE)
  cm <- attr(x, "community")
  top <- max(c(x$upper, x$observed_upper, cm[["upper"]]), na.rm = TRUE)
  open_panel(range(x$size) + c(-0.5, 0.5), c(0, top),
             list(xlab = "household size (members at risk)", ylab = "secondary attack rate",
                  xaxt = "n"), dots$rest)
  graphics::axis(1, at = x$size)
  panel_title(if (is.null(dots$own$main)) {
    sprintf("Secondary attack rate over %s days", format(x$follow_up[1]))
  } else dots$own$main)
  usr <- graphics::par("usr")
  graphics::rect(usr[1], cm[["lower"]], usr[2], cm[["upper"]], border = NA,
                 col = grDevices::adjustcolor("steelblue", 0.2))
  graphics::abline(h = cm[["mean"]], lty = 2, col = "steelblue")
  at <- list(x$size - 0.1, x$size + 0.1)
  graphics::segments(at[[1]], x$lower, at[[1]], x$upper, col = col[1])
  graphics::points(at[[1]], x$mean, pch = 19, col = col[1])
  seen <- !is.na(x$observed)
  graphics::segments(at[[2]][seen], x$observed_lower[seen], at[[2]][seen],
                     x$observed_upper[seen], col = col[2])
  graphics::points(at[[2]][seen], x$observed[seen], pch = 19, col = col[2])
  margin_legend(c("model (household only)", "data (any source)", "community"),
                c(col, "steelblue"))
  invisible(x)
}

#' @rdname epidemic_curve
#' @param x A data frame from `epidemic_curve()`.
#' @return `plot()`: `x`, invisibly, after drawing the stacked bars with
#'   base graphics (`...`: `col`, one colour per source, `main`, and further
#'   graphical parameters for [graphics::barplot()]).
#' @export
plot.domisim_epicurve <- function(x, ...) {
  d <- as.data.frame(unclass(x), stringsAsFactors = FALSE, optional = TRUE)
  dots <- split_dots(list(...), c("col", "main"))
  col <- rep_len(if (is.null(dots$own$col)) c("grey55", "firebrick", "steelblue") else
    dots$own$col, 3)
  saved <- setup_panels(c(1, 1))
  on.exit(restore_panels(saved), add = TRUE)
  starts <- unique(d$day)
  counts <- matrix(d$expected, nrow = nlevels(d$source),
                   dimnames = list(levels(d$source), NULL))
  labels <- if (is.null(d$date)) starts else format(unique(d$date))
  weekly <- identical(attr(x, "by"), "week")
  args <- list(counts, col = col, border = NA, space = 0.1, names.arg = labels,
               xlab = if (weekly) "week starting" else if (is.null(d$date)) "day" else "date",
               ylab = sprintf("expected infections per %s", if (weekly) "week" else "day"))
  do.call(graphics::barplot, utils::modifyList(args, dots$rest))
  panel_title(if (is.null(dots$own$main)) "Infections by source" else dots$own$main)
  margin_legend(levels(d$source), col)
  invisible(x)
}
