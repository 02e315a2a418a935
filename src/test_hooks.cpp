// Test hooks: routines that the tests reach to check the blocked sampler's
// fast paths against its plain evaluation of a complete table (the block and
// scale moves' sums, the day draws' weights along day moves, the workers'
// normal quantile). No fit calls them; each has its own registered name
// (init.cpp).
#include "blocked_complete.h"

#include "blocked_calendar.h"

#include "blocked_block_sums.h"
#include "blocked_days.h"
#include "blocked_links.h"
#include "blocked_scale_sums.h"
#include "blocked_shares.h"
#include "blocked_status.h"
#include "blocked_study.h"
#include "blocked_workers.h"
#include "model_maths.h"

#include <algorithm>
#include <cmath>
#include <limits>

Rcpp::NumericVector blocked_grouped_check(const Rcpp::List& args) {
  using namespace domisim;
  using namespace domisim::blocked;
  const CompleteStudy cs(args);
  const Study& st = cs.st;
  std::vector<int> rows, weight;
  if (args.containsElementNamed("rows")) {
    SEXP rows_sexp = list_arg(args, "rows");
    if (!Rf_isInteger(rows_sexp)) Rcpp::stop("`rows` must be an integer vector.");
    const Rcpp::IntegerVector r(rows_sexp);
    const Rcpp::IntegerVector w = int_vec_arg(args, "weights", r.size());
    weight.assign(st.H, 1);
    for (R_xlen_t j = 0; j < r.size(); ++j) {
      if (r[j] < 1 || r[j] > st.H || w[j] < 1) {
        Rcpp::stop("`rows` must be households 1 to %d and `weights` positive counts.", st.H);
      }
      rows.push_back(r[j] - 1);
      weight[r[j] - 1] = w[j];
    }
  }
  const double factor = num_arg(args, "grouped", 1)[0];
  if (!std::isfinite(factor)) Rcpp::stop("`grouped` must be a finite number.");
  double block = NA_REAL;
  const bool periods = cs.spec.form == CalendarSpec::kPeriods;
  if (!cs.spec.active() || periods) {
    BlockSums sums;
    sums.setup(st, rows, weight, periods);
    sums.build(st, cs.pars);
    std::vector<double> values;
    if (sums.usable()) block = sums.evaluate(cs.pars) + study_link_term(st, cs.pars, values);
  }
  ScaleSums scale;
  scale.setup(st);
  scale.build(st, cs.pars);
  std::vector<double> out(st.H);
  return Rcpp::NumericVector::create(block, scale.evaluate(st, factor, out));
}

namespace {

// The moves of blocked_day_check(): rows (member, day), each member a contact
// of the household infected on one of the days S + 1 .. (in the table) and
// each day one of S + 1 .. E.
void check_day_moves(const Rcpp::NumericMatrix& moves, const domisim::blocked::Study& st, int hh) {
  const int f = st.first[hh];
  const int m = st.first[hh + 1] - f;
  if (moves.ncol() != 2) Rcpp::stop("`moves` must be a matrix of two columns: member, day.");
  for (int r = 0; r < moves.nrow(); ++r) {
    const double k = moves(r, 0), t = moves(r, 1);
    if (!(k >= st.first_contact[hh] && k < m && k == std::trunc(k)) ||
        st.infected[f + static_cast<int>(k)] == 0 ||
        st.day[f + static_cast<int>(k)] <= st.start[hh]) {
      Rcpp::stop("`moves` row %d: member must be a contact (1 to %d) infected after day %ld.",
                 r + 1, m - 1, st.start[hh]);
    }
    if (!(t > st.start[hh] && t <= st.end[hh] && t == std::trunc(t))) {
      Rcpp::stop("`moves` row %d: day must be a whole day from %ld to %ld.", r + 1,
                 st.start[hh] + 1, st.end[hh]);
    }
  }
}

}  // namespace

// The day draws' weights along a series of day moves in one household of a
// complete table. For move r (member k, day t): row r of `weights` holds the
// log weights of k's days S + 1 .. E before the move (less their largest
// finite one),
// then k moves to day t; rows r of `wc`, `wp` hold every contact's sums after
// it by the day draws' sums, and of `wc_fresh`, `wp_fresh` by a fresh
// evaluation of the household (NaN without a day at risk, and in column 1,
// the index case).
Rcpp::List blocked_day_check(const Rcpp::List& args) {
  using namespace domisim;
  using namespace domisim::blocked;
  CompleteStudy cs(args);
  Study& st = cs.st;
  const Pars& pars = cs.pars;
  const int hh = int_arg(args, "household", 1, st.H) - 1;
  const Rcpp::NumericMatrix moves(list_arg(args, "moves"));
  check_day_moves(moves, st, hh);
  const int m = st.first[hh + 1] - st.first[hh];
  const long D = st.end[hh] - st.start[hh];
  const int n = moves.nrow();
  Rcpp::NumericMatrix weights(n, D), wc(n, m), wp(n, m), wc_fresh(n, m), wp_fresh(n, m);
  EvalScratch sc;
  sc.reserve(st.max_size);
  DayScratch ds;
  std::vector<double> lw(D), a(m), b(m);
  household_prepare(st, hh, pars, sc);
  days_prepare(st, hh, sc, ds);
  for (int r = 0; r < n; ++r) {
    const int k = static_cast<int>(moves(r, 0));
    household_day_weights(st, hh, pars, sc, ds, k, lw.data());
    link_day_weights(st, hh, pars, sc, k, lw.data());
    double top = -std::numeric_limits<double>::infinity();
    for (const double w : lw) top = std::max(top, w);
    for (long j = 0; j < D; ++j) weights(r, j) = std::isfinite(top) ? lw[j] - top : lw[j];
    day_move(st, hh, sc, ds, k, static_cast<long>(moves(r, 1)));
    day_pair_sums(st, hh, pars, sc, ds, a.data(), b.data());
    household_prepare(st, hh, pars, sc);
    for (int i = 0; i < m; ++i) {
      const bool at_risk = i >= st.first_contact[hh] && !std::isnan(a[i]);
      wc(r, i) = at_risk ? a[i] : NA_REAL;
      wp(r, i) = at_risk ? b[i] : NA_REAL;
      wc_fresh(r, i) = at_risk ? sc.wc[i] : NA_REAL;
      wp_fresh(r, i) = at_risk ? sc.wp[i] : NA_REAL;
    }
  }
  return Rcpp::List::create(Rcpp::Named("weights") = weights, Rcpp::Named("wc") = wc,
                            Rcpp::Named("wp") = wp, Rcpp::Named("wc_fresh") = wc_fresh,
                            Rcpp::Named("wp_fresh") = wp_fresh);
}

// The status draws' weights of some infected contacts of one household of a
// complete table: row r holds those of member members[r] (household-local),
// its escape then its days S + 1 .. E (status_weights()), less their largest
// finite one; the table stays as it is between the rows. With `days_only`
// TRUE, the day draws' weights of the days alone (escape 0).
Rcpp::NumericMatrix blocked_status_check(const Rcpp::List& args) {
  using namespace domisim;
  using namespace domisim::blocked;
  CompleteStudy cs(args);
  const Study& st = cs.st;
  const int hh = int_arg(args, "household", 1, st.H) - 1;
  const int f = st.first[hh];
  const int m = st.first[hh + 1] - f;
  SEXP members_sexp = list_arg(args, "members");
  if (!Rf_isInteger(members_sexp)) Rcpp::stop("`members` must be an integer vector.");
  const Rcpp::IntegerVector members(members_sexp);
  for (R_xlen_t r = 0; r < members.size(); ++r) {
    const int k = members[r];
    if (k == NA_INTEGER || k < st.first_contact[hh] || k >= m || st.infected[f + k] == 0 ||
        st.day[f + k] <= st.start[hh]) {
      Rcpp::stop("`members` element %d must be a contact (%d to %d) infected after day %ld.",
                 static_cast<int>(r) + 1, st.first_contact[hh], m - 1, st.start[hh]);
    }
  }
  const long D = st.end[hh] - st.start[hh];
  Rcpp::NumericMatrix out(members.size(), D + 1);
  EvalScratch sc;
  sc.reserve(st.max_size);
  DayScratch ds;
  std::vector<double> lw(D + 1);
  household_prepare(st, hh, cs.pars, sc);
  days_prepare(st, hh, sc, ds);
  // days_only: the day draws' weights alone (lw[0] left 0), for the benchmark.
  const bool days_only =
      args.containsElementNamed("days_only") && Rcpp::as<bool>(args["days_only"]);
  for (R_xlen_t r = 0; r < members.size(); ++r) {
    if (days_only) {
      day_weights(st, hh, cs.pars, sc, ds, members[r], lw.data() + 1);
    } else {
      status_weights(st, hh, cs.pars, sc, ds, members[r], lw.data());
    }
    double top = -std::numeric_limits<double>::infinity();
    for (const double w : lw) top = std::max(top, w);
    for (long j = 0; j <= D; ++j) out(r, j) = std::isfinite(top) ? lw[j] - top : lw[j];
  }
  return out;
}

namespace {

// The uncertain members of household hh as blocked_status_moves() takes
// them (`uncertain`: 0/1 per member, contacts at risk only), for the whole
// study; the test results (`result`: per member, kTest* codes).
std::vector<unsigned char> uncertain_arg(const Rcpp::List& args, const domisim::blocked::Study& st,
                                         int hh, std::vector<int>& result) {
  const int f = st.first[hh];
  const int m = st.first[hh + 1] - f;
  const Rcpp::IntegerVector u = domisim::int_vec_arg(args, "uncertain", m);
  const Rcpp::IntegerVector r = domisim::int_vec_arg(args, "result", m);
  std::vector<unsigned char> out(st.infected.size(), 0);
  result.assign(m, domisim::blocked::kTestNone);
  for (int k = 0; k < m; ++k) {
    if (u[k] != 0 && (u[k] != 1 || k < st.first_contact[hh] || st.end[hh] <= st.start[hh])) {
      Rcpp::stop("`uncertain` member %d must be 0, or 1 for a contact with a day at risk.", k);
    }
    if (r[k] < 0 || r[k] > 2) Rcpp::stop("`result` member %d must be 0, 1 or 2.", k);
    out[f + k] = static_cast<unsigned char>(u[k]);
    result[k] = r[k];
  }
  return out;
}

}  // namespace

// The status draws along a series of status moves in one household of a
// complete table (its uncertain members and their test results given, and
// the sensitivity `se` and specificity `sp`). For move r (member k, option
// j: 0 not infected, j >= 1 infected on day S + j): row r of `weights`
// holds k's log weights of its options (the test's term included) before
// the move, less their largest finite one; then k moves, and rows r of `wc`,
// `wp` hold every contact's sums after it by the day draws' sums, of
// `wc_fresh`, `wp_fresh` by a fresh evaluation (NaN without a day at risk).
Rcpp::List blocked_status_moves(const Rcpp::List& args) {
  using namespace domisim;
  using namespace domisim::blocked;
  CompleteStudy cs(args);
  Study& st = cs.st;
  const int hh = int_arg(args, "household", 1, st.H) - 1;
  std::vector<int> result;
  const std::vector<unsigned char> uncertain = uncertain_arg(args, st, hh, result);
  status_places(st, uncertain);
  const double se = num_arg(args, "se", 1)[0], sp = num_arg(args, "sp", 1)[0];
  const Rcpp::NumericMatrix moves(list_arg(args, "moves"));
  const int f = st.first[hh];
  const int m = st.first[hh + 1] - f;
  const long D = st.end[hh] - st.start[hh];
  for (int r = 0; r < moves.nrow(); ++r) {
    const double k = moves(r, 0), j = moves(r, 1);
    if (moves.ncol() != 2 || !(k >= 0 && k < m && k == std::trunc(k)) ||
        uncertain[f + static_cast<int>(k)] == 0 || !(j >= 0 && j <= D && j == std::trunc(j))) {
      Rcpp::stop("`moves` row %d must be an uncertain member and an option 0 to %ld.", r + 1, D);
    }
  }
  const int n = moves.nrow();
  Rcpp::NumericMatrix weights(n, D + 1), wc(n, m), wp(n, m), wc_fresh(n, m), wp_fresh(n, m);
  EvalScratch sc;
  sc.reserve(st.max_size);
  DayScratch ds;
  std::vector<double> lw(D + 1), a(m), b(m);
  household_prepare(st, hh, cs.pars, sc);
  days_prepare(st, hh, sc, ds);
  for (int r = 0; r < n; ++r) {
    const int k = static_cast<int>(moves(r, 0));
    status_enter(st, hh, sc, ds, k);
    status_weights(st, hh, cs.pars, sc, ds, k, lw.data());
    add_test_term(result[k], se, sp, D, lw.data());
    double top = -std::numeric_limits<double>::infinity();
    for (const double w : lw) top = std::max(top, w);
    for (long j = 0; j <= D; ++j) weights(r, j) = std::isfinite(top) ? lw[j] - top : lw[j];
    status_set(st, hh, sc, ds, k, static_cast<int>(moves(r, 1)));
    day_pair_sums(st, hh, cs.pars, sc, ds, a.data(), b.data());
    household_prepare(st, hh, cs.pars, sc);
    for (int i = 0; i < m; ++i) {
      const bool at_risk = i >= st.first_contact[hh] && !std::isnan(a[i]);
      wc(r, i) = at_risk ? a[i] : NA_REAL;
      wp(r, i) = at_risk ? b[i] : NA_REAL;
      wc_fresh(r, i) = at_risk ? sc.wc[i] : NA_REAL;
      wp_fresh(r, i) = at_risk ? sc.wp[i] : NA_REAL;
    }
  }
  return Rcpp::List::create(Rcpp::Named("weights") = weights, Rcpp::Named("wc") = wc,
                            Rcpp::Named("wp") = wp, Rcpp::Named("wc_fresh") = wc_fresh,
                            Rcpp::Named("wp_fresh") = wp_fresh);
}

Rcpp::NumericVector normal_quantile_check(const Rcpp::NumericVector& p) {
  Rcpp::NumericVector out(p.size());
  for (R_xlen_t i = 0; i < p.size(); ++i) {
    if (!(p[i] > 0.0 && p[i] < 1.0)) {
      Rcpp::stop("`normal_quantile` must hold probabilities strictly between 0 and 1.");
    }
    out[i] = domisim::maths::normal_quantile(p[i]);
  }
  return out;
}

// `sweeps` household sweeps of a table with missing values (completed as a
// fit completes it, from R's generator), run twice on the same draws: with
// the level draws' fast path and with the full evaluation of every level.
// Returns, per sweep, the number of covariate values on which the two
// differ, and the final covariates of both (one column per member).
Rcpp::List blocked_level_check(const Rcpp::List& args) {
  using namespace domisim;
  using namespace domisim::blocked;
  const Layout lay = layout_arg(args);
  const CalendarSpec spec = calendar_arg(args);
  const ParaLayout at = para_layout_arg(args, lay, spec.n_exp, spec.layout_periods(), false);
  const Rcpp::NumericVector p = num_arg(args, "para", at.size);
  const CategoricalMap map = categorical_map_arg(args, "covariate_map", lay.n_cov());
  const Rcpp::NumericMatrix table(list_arg(args, "table"));
  const ConstMatrixView observed = const_view(table);
  const int max_size = checked_max_size(observed, lay, "table");
  check_completable(observed, lay, max_size, "table");
  Rcpp::NumericMatrix work = copy_matrix(table);
  complete_start(view(work), lay, max_size, map);
  Study fast = build_study(const_view(work), observed, lay, &map);
  Study full = build_study(const_view(work), observed, lay, &map);
  for (Study* st : {&fast, &full}) {
    calendar_study(args, spec, *st);
    level_shares_study(args, *st);
  }
  Serial ser;
  const Rcpp::NumericVector pmf = num_arg(args, "serial_pmf", -1);
  ser.set(pmf.begin(), static_cast<int>(pmf.size()));
  const std::vector<double> para(p.begin(), p.end());
  std::vector<double> size_pow;
  Calendar cal;
  const Pars pars = point_pars(para, at, ser, fast.max_size, size_pow, spec, cal);
  const int sweeps = int_arg(args, "sweeps", 1, 100000);
  const int H = fast.H;
  std::vector<double> ll(H), re(H), buf(static_cast<std::size_t>(fast.draw_first[H]) + 1);
  std::vector<int> acc(H);
  Rcpp::IntegerVector differ(sweeps);
  unsigned char failed = 0;
  for (int s = 0; s < sweeps; ++s) {
    draw_sweep(fast, false, buf);
    // The shares the next sweep weighs by, the same in both.
    draw_level_shares(fast);
    full.log_share = fast.log_share;
    for (Study* st : {&fast, &full}) {
      HouseholdSweep hs(*st, pars, buf.data(), 0.5, ll.data(), re.data(), acc.data(), false,
                        &failed);
      hs.full_levels = st == &full;
      hs(0, static_cast<std::size_t>(H));
    }
    check_worker_failure(failed);
    for (std::size_t j = 0; j < fast.cov.size(); ++j) differ[s] += fast.cov[j] != full.cov[j];
  }
  const int n = static_cast<int>(fast.cov.size()) / std::max(fast.n_cov, 1);
  Rcpp::NumericMatrix cov_fast(fast.n_cov, n), cov_full(fast.n_cov, n);
  std::copy(fast.cov.begin(), fast.cov.end(), cov_fast.begin());
  std::copy(full.cov.begin(), full.cov.end(), cov_full.begin());
  return Rcpp::List::create(Rcpp::Named("differ") = differ, Rcpp::Named("fast") = cov_fast,
                            Rcpp::Named("full") = cov_full);
}
