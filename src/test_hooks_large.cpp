// Test hooks of the paths by day of large households (blocked_large.h): the
// number of infected members from which a household takes them, and the
// random-effect steps by day against the pair form along a series of steps,
// the scale moves' parts against a fresh evaluation.
// No fit calls them; each has its own registered name (init.cpp).
#include "blocked_complete.h"

#include "blocked_large.h"
#include "blocked_scale_sums.h"

#include <cmath>

int by_days_check(int n) {
  if (n < 0) Rcpp::stop("`n` must be a count of at least 0, not %d.", n);
  return domisim::blocked::set_by_days_from(n);
}

// For step r of `steps` (member k, new random effect b) in household
// `household` of a complete table: the household's contact log-likelihood
// with k's effect at b by the pair form (column 1), by the steps by day
// (column 2) and by a fresh evaluation (column 3); each step is then taken.
Rcpp::NumericMatrix blocked_effect_check(const Rcpp::List& args) {
  using namespace domisim;
  using namespace domisim::blocked;
  CompleteStudy cs(args);
  Study& st = cs.st;
  const Pars& pars = cs.pars;
  const int hh = int_arg(args, "household", 1, st.H) - 1;
  const Rcpp::NumericMatrix steps(list_arg(args, "steps"));
  const int f = st.first[hh];
  const int m = st.first[hh + 1] - f;
  if (steps.ncol() != 2) Rcpp::stop("`steps` must be a matrix of two columns: member, effect.");
  for (int r = 0; r < steps.nrow(); ++r) {
    const double k = steps(r, 0);
    if (!(k >= 0 && k < m && k == std::trunc(k)) || st.infected[f + static_cast<int>(k)] == 0 ||
        !std::isfinite(steps(r, 1))) {
      Rcpp::stop("`steps` row %d: member must be infected (0 to %d), the effect finite.", r + 1,
                 m - 1);
    }
  }
  EvalScratch plain, by_day, fresh;
  for (EvalScratch* sc : {&plain, &by_day, &fresh}) sc->reserve(st.max_size);
  EffectDays ed;
  double cur_plain = household_prepare(st, hh, pars, plain);
  double cur_days = household_prepare(st, hh, pars, by_day);
  ed.prepare(st, hh, pars, by_day);
  Rcpp::NumericMatrix out(steps.nrow(), 3);
  for (int r = 0; r < steps.nrow(); ++r) {
    const int k = static_cast<int>(steps(r, 0));
    const double b = steps(r, 1);
    cur_plain = household_effect_change(st, hh, pars, plain, k, b);
    household_commit(st, hh, plain, k);
    cur_days += ed.change(st, hh, pars, by_day, k, b);
    ed.commit(st, hh, pars, by_day, k);
    st.b[f + k] = b;
    out(r, 0) = cur_plain;
    out(r, 1) = cur_days;
    out(r, 2) = household_prepare(st, hh, pars, fresh);
  }
  return out;
}

// The scale moves' parts along a pass over the random effects and a centred
// scale move of re_sd to `prop_sd` (and the household rate times
// `household_factor`), both taken: per household (rows), its contact
// log-likelihood by the parts after the pass (column 1) and by a fresh
// evaluation (column 2), then after the scale move (columns 3 and 4). The
// pass reads two uniforms per infected member from `uniforms`.
Rcpp::NumericMatrix blocked_scale_check(const Rcpp::List& args) {
  using namespace domisim;
  using namespace domisim::blocked;
  CompleteStudy cs(args);
  Study& st = cs.st;
  const Rcpp::NumericVector u = num_arg(args, "uniforms", 2L * st.inf_first[st.H]);
  for (const double x : u) {
    if (!(x > 0 && x < 1)) Rcpp::stop("`uniforms` must lie strictly between 0 and 1.");
  }
  const double prop_sd = num_arg(args, "prop_sd", 1)[0];
  const double factor = num_arg(args, "household_factor", 1)[0];
  if (!(prop_sd > 0) || !(factor > 0) || !std::isfinite(prop_sd) || !std::isfinite(factor)) {
    Rcpp::stop("`prop_sd` and `household_factor` must be positive numbers.");
  }
  ScaleSums sums;
  sums.setup(st);
  sums.build(st, cs.pars);
  const int H = st.H;
  std::vector<double> ll(H), re(H);
  std::vector<int> accepted(H);
  sums.pass(st, cs.pars, u.begin(), 0.8, false, ll.data(), re.data(), accepted.data());
  Rcpp::NumericMatrix out(H, 4);
  EvalScratch sc;
  sc.reserve(st.max_size);
  for (int h = 0; h < H; ++h) {
    out(h, 0) = ll[h];
    out(h, 1) = household_prepare(st, h, cs.pars, sc);
  }
  sums.build(st, cs.pars);
  double re_sum = 0.0, log_jacobian = 0.0;
  sums.evaluate_centred(st, cs.pars.re_sd, prop_sd, ll, re, &re_sum, &log_jacobian, factor);
  sums.accept_centred(st);
  std::vector<double> para = cs.para, size_pow;
  para[cs.at.household] *= factor;
  const Pars moved = point_pars(para, cs.at, cs.ser, st.max_size, size_pow, cs.spec, cs.cal);
  for (int h = 0; h < H; ++h) {
    out(h, 2) = ll[h];
    out(h, 3) = household_prepare(st, h, moved, sc);
  }
  return out;
}
