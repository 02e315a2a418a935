# The contacts at risk behind each period of community_curve(): where few
# are at risk, the period's hazard rests on its neighbours and the prior.

# Share of the busiest period's contact-days below which a period of the
# curve is marked as having few contacts at risk.
few_at_risk_share <- 0.1

# Contact-days at risk on each table day from..to: every member whose
# infection the model explains (contacts; every member of a cohort
# household) counts on its days at risk, the days after its household's
# start day (its own entry day) up to its infection day (an unobserved day:
# up to the end day, or its own exit day).
contact_days_on <- function(data, from, to) {
  info <- member_info(data)
  keep <- info$contact
  tab <- data$table
  own <- followup_days(data, tab[info$row, col_start], tab[info$row, col_end])
  begin <- own$first
  known <- info$infected == 1 & info$day != unobserved_day
  last <- ifelse(known, info$day, own$last)
  begin <- pmax(begin[keep], from)
  last <- pmin(last[keep], to)
  ok <- last >= begin
  n <- to - from + 1
  delta <- tabulate(begin[ok] - from + 1, nbins = n + 1) -
    c(0, tabulate(last[ok] - from + 1, nbins = n))
  cumsum(delta)[seq_len(n)]
}

# The curve `out` of community_curve() with, per period, `at_risk` (its
# contact-days at risk) and `few_at_risk` (fewer than few_at_risk_share of
# the busiest period's). `first`, `last`: the periods' first and last days,
# counted from the calendar's first day.
mark_at_risk <- function(out, data, cal, first, last) {
  per_day <- contact_days_on(data, cal$origin, cal$origin + cal$days - 1)
  cum <- c(0, cumsum(per_day))
  out$at_risk <- cum[last + 1] - cum[first]
  out$few_at_risk <- out$at_risk < few_at_risk_share * max(out$at_risk)
  out
}

# The curve `out` with, per period, the community's infections among the
# people at risk (`infections`, `infections_lower`, `infections_upper`): per
# draw, the daily hazard times the contact-days at risk of each day, summed
# over the period's days (at the exposure's reference values). `daily`: the
# draws' daily hazards over the calendar (community_daily()).
add_community_infections <- function(out, daily, data, cal, first, last, level) {
  per_day <- contact_days_on(data, cal$origin, cal$origin + cal$days - 1)
  period <- rep(seq_along(first), last - first + 1)
  draws <- t(rowsum(t(daily) * per_day, period, reorder = FALSE))
  a <- (1 - level) / 2
  q <- apply(draws, 2, stats::quantile, probs = c(a, 1 - a), names = FALSE)
  out$infections <- colMeans(draws)
  out$infections_lower <- q[1, ]
  out$infections_upper <- q[2, ]
  out
}
