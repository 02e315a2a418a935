# The predictive check of cohort households (predictive_check()): per
# household size, the share of cohort households with 0, 1, ..., m infected
# members, the escapes (0) included.

# The cells of the cohort section: one per size of cohort household m and
# number of infected members 0 .. m, as a data frame (size, infected).
cohort_cells <- function(data) {
  size <- trunc(data$table[, col_size])[cohort_of(data)]
  sizes <- sort(unique(size))
  do.call(rbind, lapply(sizes, function(m) data.frame(size = m, infected = 0:m)))
}

# Per cell of cohort_cells(), the share of the cohort households of a
# household table (`first`: first_contact() of its rows) in it.
cohort_proportions <- function(table, layout, first) {
  if (!any(first == 0)) return(NULL)
  cc <- contact_counts(table, layout, first)
  cohort <- first == 0
  sizes <- sort(unique(cc$size[cohort]))
  unlist(lapply(sizes, function(m) {
    s <- cc$infected[cohort & cc$size == m]
    tabulate(s + 1, nbins = m + 1) / length(s)
  }))
}

# The cohort section: observed shares against the simulated mean and 95%
# interval, per cell; NULL without cohort households.
cohort_section <- function(sims, fit) {
  if (is.null(sims$cohort)) return(NULL)
  data <- fit$data
  cells <- cohort_cells(data)
  first <- first_contact(data)
  size <- trunc(data$table[, col_size])
  q <- apply(sims$cohort, 2, stats::quantile, probs = c(0.025, 0.975), names = FALSE)
  out <- data.frame(size = cells$size, infected = cells$infected,
                    households = vapply(cells$size, function(m) sum(first == 0 & size == m),
                                        numeric(1)),
                    observed = cohort_proportions(data$table, layout_of(data), first),
                    mean = colMeans(sims$cohort), lo = q[1, ], hi = q[2, ], row.names = NULL)
  names(out)[6:7] <- c("2.5%", "97.5%")
  out
}
