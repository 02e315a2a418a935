// The simulator of the whole model: new infections in every household of a
// table under one parameter vector, with the community hazard by calendar
// day, exposure covariates and members never at risk (simulate.cpp).
#ifndef DOMISIM_SIMULATE_H
#define DOMISIM_SIMULATE_H

#include "domisim.h"

// Simulates the households of the named argument list `args`:
//   table, serial_pmf, para (re_sd, community, household, size_exponent, the
//   n_inf infectivity and n_sus susceptibility coefficients; more elements
//   are not read) and the five layout integers n_inf, n_sus, with_re,
//   first_member_col, block_width; optionally
//   community    the daily community hazard of the calendar days origin,
//                origin + 1, ... (days before or after them take the first's
//                or the last's), with `origin`; without it, para[1] every day;
//   exposure     a matrix of one row per member (households in row order,
//                members in table order) and one column per exposure
//                covariate, with `exposure_coef`: the community hazard of a
//                contact is multiplied by exp(exposure predictor);
//   not_at_risk  per household, its members never at risk: they count in
//                the size of the size power and are not simulated.
//   summary      list(sizes, lag_from, period_from, period_to): instead of
//                the table, what the predictive check keeps of it, each
//                household summarised as it is simulated (the table is not
//                copied): `cells` (per size of `sizes`, the households with
//                0, 1, ..., size - 1 infected contacts), `households` (per
//                size), `mean_secondary` (the mean of the infected contacts
//                of the households of two members or more), `lag_counts`
//                (the days from the index case to the infected contacts with
//                a day, by class starting at `lag_from`), `n_lags`,
//                `mean_lag` (in member then household order, NaN for none)
//                and `period_counts` (the infected contacts with a day from
//                period_from[0] to `period_to`, by class starting at
//                `period_from`). Means are the doubles R's mean() gives.
// Returns the simulated table (or its summary). Without the optional
// elements it is the table sim_data() simulates, from the same draws.
SEXP simulate_households(const Rcpp::List& args);

#endif  // DOMISIM_SIMULATE_H
