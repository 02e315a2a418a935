// The community hazard over calendar time in the blocked sampler (see
// blocked_calendar.h): its arguments, the contacts' parts and the moves of
// the period hazards.
#include "blocked_calendar.h"

#include "blocked_chain.h"
#include "blocked_workers.h"
#include "model_maths.h"

#include <Rmath.h>

#include <algorithm>
#include <cmath>

namespace domisim {
namespace blocked {

CalendarSpec calendar_arg(const Rcpp::List& args) {
  CalendarSpec spec;
  if (!args.containsElementNamed("calendar")) return spec;
  const Rcpp::List cal(list_arg(args, "calendar"));
  spec.form = int_arg(cal, "form", 0, 2);
  spec.n_exp = int_arg(cal, "n_exp", 0, 100000);
  if (!spec.active()) return spec;
  const Rcpp::NumericVector origin = num_arg(cal, "origin", 1);
  if (!(std::isfinite(origin[0]) && origin[0] == std::trunc(origin[0]) &&
        std::fabs(origin[0]) < 1e15)) {
    Rcpp::stop("`calendar$origin` must be a whole number of days.");
  }
  spec.origin = static_cast<long>(origin[0]);
  spec.days = int_arg(cal, "days", 1, 100000000);
  if (spec.form == CalendarSpec::kPeriods) {
    spec.n_periods = int_arg(cal, "n_periods", 2, 1000000);
    const Rcpp::IntegerVector period = int_vec_arg(cal, "period", spec.days);
    spec.period.assign(period.begin(), period.end());
    int last = 0;
    for (long x = 0; x < spec.days; ++x) {
      const int k = spec.period[x];
      if (k == NA_INTEGER || k < last || k > last + 1 || k >= spec.n_periods ||
          (x == 0 && k != 0)) {
        Rcpp::stop("`calendar$period` must number the periods of the days in order, from 0 to "
                   "n_periods - 1.");
      }
      last = k;
    }
    if (last != spec.n_periods - 1) {
      Rcpp::stop("`calendar$period` must reach period n_periods - 1 (%d).", spec.n_periods - 1);
    }
    const Rcpp::NumericVector sd = num_arg(cal, "rw_prior_sd", 1);
    if (!(std::isfinite(sd[0]) && sd[0] > 0)) {
      Rcpp::stop("`calendar$rw_prior_sd` must be a positive number.");
    }
    spec.rw_prior_sd = sd[0];
  } else if (spec.form == CalendarSpec::kLevels) {
    const Rcpp::NumericVector level = num_arg(cal, "level", spec.days);
    for (const double v : level) {
      if (!(std::isfinite(v) && v >= 0)) {
        Rcpp::stop("`calendar$level` must hold finite levels of at least 0.");
      }
    }
    spec.level.assign(level.begin(), level.end());
  }
  return spec;
}

void calendar_study(const Rcpp::List& args, const CalendarSpec& spec, Study& st) {
  if (!spec.active()) return;
  const Rcpp::List cal(list_arg(args, "calendar"));
  for (int h = 0; h < st.H; ++h) {
    if (st.start[h] + 1 < spec.origin || st.end[h] + 1 > spec.origin + spec.days) {
      Rcpp::stop("`calendar`: days %ld to %ld must cover the days at risk of household %d "
                 "(%ld to %ld).",
                 spec.origin, spec.origin + spec.days - 1, h + 1, st.start[h] + 1, st.end[h]);
    }
  }
  st.n_exp = spec.n_exp;
  st.expo.clear();
  if (spec.n_exp == 0) return;
  const Rcpp::NumericMatrix x(list_arg(cal, "exposure"));
  const std::size_t n = st.infected.size();
  if (static_cast<std::size_t>(x.nrow()) != n || x.ncol() != spec.n_exp) {
    Rcpp::stop("`calendar$exposure` must be a matrix of %d rows (one per member) and %d "
               "columns.", static_cast<int>(n), spec.n_exp);
  }
  st.expo.resize(n * spec.n_exp);
  for (std::size_t mi = 0; mi < n; ++mi) {
    for (int c = 0; c < spec.n_exp; ++c) {
      const double v = x(mi, c);
      if (!std::isfinite(v)) Rcpp::stop("`calendar$exposure` must hold finite values.");
      st.expo[mi * spec.n_exp + c] = v;
    }
  }
}

void PartsWorker::operator()(std::size_t begin, std::size_t end) {
  try {
    EvalScratch& sc = eval_scratch();
    sc.reserve(st.max_size);
    for (std::size_t hh = begin; hh < end; ++hh) {
      const int h = rows ? (*rows)[hh] : static_cast<int>(hh);
      const int f = st.first[h];
      const int m = st.first[h + 1] - f;
      for (int i = 0; i < m; ++i) out.at_risk[f + i] = 0;
      if (!out.found.empty() && st.found_by_case[h] != 0) {
        out.found[h] = found_by_case_weight(st, h, p);
      }
      const int c0 = st.first_contact[h];
      if (ll != nullptr) ll[h] = household_prepare(st, h, p, sc);
      if (m <= c0) continue;
      if (ll == nullptr) household_community_parts(st, h, p, sc, out.a.data() + f, out.h.data() + f);
      for (int i = c0; i < m; ++i) {
        const int mi = f + i;
        const bool infected = st.infected[mi] != 0;
        const long g = window_end(st, mi, st.end[h]);
        const long S = risk_from(st, h, mi);  // the contact's own start
        if (g - S <= 0) continue;
        if (ll != nullptr) {
          out.a[mi] = sc.s[i] * sc.ce[i];
          out.h[mi] = infected ? sc.s[i] * sc.wp[i] : 0.0;
        }
        out.at_risk[mi] = 1;
        out.infected[mi] = infected ? 1 : 0;
        out.S[mi] = S;
        out.g[mi] = g;
      }
    }
  } catch (...) {
    *failed = 1;
  }
}

void Chain::start_calendar() {
  if (cal_spec_.form != CalendarSpec::kPeriods) return;
  const int K = cal_spec_.n_periods;
  calm_.log_step.assign(K, std::log(0.5));
  calm_.log_segment.assign(K, std::log(0.3));
  calm_.acc.assign(K + 2, 0.0);
  calm_.n.assign(K + 2, 0.0);
  calm_.moved.assign(K + 1, 0);
  calm_.moved[0] = moved_[at_.community];
  for (int k = 1; k < K; ++k) calm_.moved[k] = moved_[at_.periods.at + k - 1];
  calm_.moved[K] = moved_[at_.rw_sd.at];
}

// The contact log-likelihood's community part of period k at hazard c, up
// to what does not depend on c (see blocked_calendar.h).
double Chain::period_loglik(int k, double c) const {
  double v = -c * calm_.pressure[k];
  for (int r = calm_.inf_first[k]; r < calm_.inf_first[k + 1]; ++r) {
    v += calm_.inf_w[r] * infection_term(calm_.inf_a[r] * c + calm_.inf_h[r]);
  }
  return v;
}

// The values of the block's parameters (all that the contacts' parts read
// besides the period hazards, when no household ever changes).
std::vector<double> Chain::block_values() const {
  std::vector<double> v(block_.size());
  for (std::size_t a = 0; a < block_.size(); ++a) v[a] = para_[block_[a]];
  return v;
}

// Whether calendar_rounds() runs its moves (and so can renew the households'
// values in its pass).
bool Chain::calendar_renews() const {
  if (cal_spec_.form != CalendarSpec::kPeriods) return false;
  bool any = false;
  for (const int mv : calm_.moved) any = any || mv != 0;
  return any;
}

// The moves of the period hazards; with `renew`, the households' values
// (ll_) are renewed in the same pass as the contacts' parts.
void Chain::calendar_rounds(bool warm, bool renew) {
  if (!calendar_renews()) return;
  // Every contact's parts at the current state, then the moves on the log
  // hazards u_k: rounds of each period's step, a shift of all together and
  // shifts of the periods before and after the one with the most infected
  // contacts, with the random walk's sd after each round (alone and with
  // the walk's increments).
  calendar_parts(renew);
  const int K = cal_spec_.n_periods;
  bool all = true;
  for (int k = 0; k < K; ++k) all = all && calm_.moved[k] != 0;
  bool changed = false;
  for (int round = 0; round < set_.calendar_rounds; ++round) {
    const double t = ++calm_.t;
    changed = period_moves(warm, t) || changed;
    if (all) changed = segment_move(warm, t, 0, K - 1, K, calm_.log_shift) || changed;
    if (all) changed = segment_moves(warm, t) || changed;
    if (calm_.moved[K]) rw_sd_moves(warm, t, !all);
    if (all && calm_.moved[K]) changed = rw_scale_move(warm, t) || changed;
  }
  // Only a hazard that moved is written back (exp(log(c)) may differ from c
  // in its last bit, and a fixed period keeps its value exactly).
  for (int k = 0; k < K; ++k) {
    if (calm_.u[k] != calm_.u0[k]) period_hazard(at_, para_, k) = std::exp(calm_.u[k]);
  }
  const std::vector<double> old_cum = cal_.cum;
  point_current();
  if (changed) calendar_loglik_update(old_cum);
}

// The contacts' parts (PartsWorker) of every household, or of the first of
// each kind when the chain evaluates repeated households once (each standing
// for its repeats, calm_.weight), and from them, per period, the summed a at
// risk on its days and its infected contacts' a, h and weight; then the
// current terms (calendar_terms()). With `renew`, the households' values in
// the same pass. When no household ever changes and the parameters are those
// of the last gathering, the parts are those gathered then.
void Chain::calendar_parts(bool renew) {
  const std::size_t n = st_.infected.size();
  const bool rep = !visit_.eval.empty();
  const std::size_t nh = rep ? visit_.eval.size() : static_cast<std::size_t>(st_.H);
  if (!calm_.started) {
    calm_.started = true;
    calm_.still = true;
    for (int h = 0; h < st_.H; ++h) calm_.still = calm_.still && never_changes(h);
    if (rep) {
      calm_.weight.assign(st_.H, 0.0);
      for (int h = 0; h < st_.H; ++h) {
        calm_.weight[visit_.copy_of[h] >= 0 ? visit_.copy_of[h] : h] += 1;
      }
    }
    if (!st_.found_by_case.empty()) calendar_found_start(rep, nh);
  }
  if (!renew && calm_.kept && block_values() == calm_.parts_para) {
    calendar_terms();
    return;
  }
  calm_.parts.resize(n);
  if (!calm_.found.empty()) calm_.parts.found.resize(st_.H);
  PartsWorker worker(st_, pars_, calm_.parts, &failed_, rep ? &visit_.eval : nullptr,
                     renew ? ll_.data() : nullptr);
  parallel_rows(nh, worker, rep ? static_cast<std::size_t>(visit_.eval_members) : n);
  check_worker_failure(failed_);
  if (renew) {
    ll_sum_ = 0.0;
    for (int h = 0; h < st_.H; ++h) {
      if (rep && visit_.copy_of[h] >= 0) ll_[h] = ll_[visit_.copy_of[h]];
      ll_sum_ += ll_[h];
    }
  }
  calendar_period_rows(rep, nh);
  if (!calm_.found.empty()) calendar_found_weights();
  calendar_terms();
}

// The infected contacts' current infection terms, the current log hazards
// and community log-likelihood parts, and the period with the most infected
// contacts; the parameters of the parts kept when no household ever changes.
void Chain::calendar_terms() {
  const int K = cal_spec_.n_periods;
  for (std::size_t r = 0; r < calm_.inf_term.size(); ++r) {
    calm_.inf_term[r] = infection_term(calm_.inf_a[r] * cal_.daily[calm_.inf_day[r]] +
                                       calm_.inf_h[r]);
  }
  calm_.u.resize(K);
  calm_.u0.resize(K);
  calm_.cur.resize(K);
  int most = -1;
  for (int k = 0; k < K; ++k) {
    calm_.u[k] = std::log(period_hazard(at_, para_, k));
    calm_.u0[k] = calm_.u[k];
    calm_.cur[k] = -std::exp(calm_.u[k]) * calm_.pressure[k];
    for (int r = calm_.inf_first[k]; r < calm_.inf_first[k + 1]; ++r) {
      calm_.cur[k] += calm_.inf_w[r] * calm_.inf_term[r];
    }
    if (calm_.inf_first[k + 1] - calm_.inf_first[k] > most) {
      most = calm_.inf_first[k + 1] - calm_.inf_first[k];
      calm_.pivot = k;
    }
  }
  if (calm_.found.empty()) return;
  calm_.haz.resize(K);
  calm_.haz_next.resize(K);
  for (int k = 0; k < K; ++k) calm_.haz[k] = period_hazard(at_, para_, k);
  calendar_found_terms();
}

// From the contacts' parts of the nh households of calendar_parts() (the
// first of each kind when rep): the periods' summed a at risk and their
// infected contacts' rows.
void Chain::calendar_period_rows(bool rep, std::size_t nh) {
  const int K = cal_spec_.n_periods;
  const long o = cal_spec_.origin, D = cal_spec_.days;
  const ContactParts& pa = calm_.parts;
  std::vector<double>& diff = calm_.diff;
  diff.assign(static_cast<std::size_t>(D) + 1, 0.0);
  if (calm_.still && !calm_.risk.empty()) {
    calendar_rows_again();
    return;
  }
  calm_.inf_first.assign(K + 1, 0);
  for (std::size_t j = 0; j < nh; ++j) {
    const int h = rep ? visit_.eval[j] : static_cast<int>(j);
    const double w = rep ? calm_.weight[h] : 1.0;
    for (int mi = st_.first[h]; mi < st_.first[h + 1]; ++mi) {
      if (!pa.at_risk[mi]) continue;
      diff[pa.S[mi] + 1 - o] += w * pa.a[mi];
      diff[pa.g[mi] - o] -= w * pa.a[mi];
      if (pa.infected[mi]) ++calm_.inf_first[cal_spec_.period[pa.g[mi] - o] + 1];
      if (calm_.still) calm_.risk.push_back({mi, pa.S[mi] + 1 - o, pa.g[mi] - o, w});
    }
  }
  for (int k = 0; k < K; ++k) calm_.inf_first[k + 1] += calm_.inf_first[k];
  const std::size_t n_inf = static_cast<std::size_t>(calm_.inf_first[K]);
  calm_.inf_a.resize(n_inf);
  calm_.inf_h.resize(n_inf);
  calm_.inf_w.resize(n_inf);
  calm_.inf_day.resize(n_inf);
  calm_.inf_term.resize(n_inf);
  calm_.row.resize(st_.infected.size());
  if (calm_.still) calm_.inf_member.resize(n_inf);
  std::vector<int> fill(calm_.inf_first.begin(), calm_.inf_first.end() - 1);
  for (std::size_t j = 0; j < nh; ++j) {
    const int h = rep ? visit_.eval[j] : static_cast<int>(j);
    for (int mi = st_.first[h]; mi < st_.first[h + 1]; ++mi) {
      if (!pa.at_risk[mi] || !pa.infected[mi]) continue;
      const int r = fill[cal_spec_.period[pa.g[mi] - o]]++;
      calm_.row[mi] = r;
      calm_.inf_a[r] = pa.a[mi];
      calm_.inf_h[r] = pa.h[mi];
      calm_.inf_w[r] = rep ? calm_.weight[h] : 1.0;
      calm_.inf_day[r] = static_cast<int>(pa.g[mi] - o);
      if (calm_.still) calm_.inf_member[r] = mi;
    }
  }
  calendar_pressure();
}

// calendar_period_rows() when no household ever changes: the same sums over
// the contacts at risk and the same rows as gathered the first time, with
// the contacts' current a and h (the same doubles as the full gathering).
void Chain::calendar_rows_again() {
  const ContactParts& pa = calm_.parts;
  std::vector<double>& diff = calm_.diff;
  for (const RiskContact& c : calm_.risk) {
    diff[c.lo] += c.w * pa.a[c.mi];
    diff[c.hi] -= c.w * pa.a[c.mi];
  }
  for (std::size_t r = 0; r < calm_.inf_member.size(); ++r) {
    calm_.inf_a[r] = pa.a[calm_.inf_member[r]];
    calm_.inf_h[r] = pa.h[calm_.inf_member[r]];
  }
  calendar_pressure();
}

// Each period's summed a at risk from the day differences calm_.diff; the
// block's values of these parts kept when no household ever changes.
void Chain::calendar_pressure() {
  calm_.pressure.assign(cal_spec_.n_periods, 0.0);
  double run = 0.0;
  for (long x = 0; x < cal_spec_.days; ++x) {
    run += calm_.diff[x];
    calm_.pressure[cal_spec_.period[x]] += run;
  }
  calm_.kept = calm_.still;
  if (calm_.kept) calm_.parts_para = block_values();
}

// The log prior of period k at log hazard v, the other periods where they
// are: the first period's own prior (on its hazard, with the Jacobian of the
// log) and the random walk's steps to its neighbours.
double Chain::period_log_prior(int k, double v) const {
  const int K = cal_spec_.n_periods;
  const double sd = para_[at_.rw_sd.at];
  const double inv2 = 1.0 / (2.0 * sd * sd);
  const std::vector<double>& u = calm_.u;
  double lp = 0.0;
  if (k == 0) lp += prior_logdens(prior_[at_.community], std::exp(v)) + v;
  if (k > 0) lp -= (v - u[k - 1]) * (v - u[k - 1]) * inv2;
  if (k < K - 1) lp -= (u[k + 1] - v) * (u[k + 1] - v) * inv2;
  return lp;
}

// A record of one Metropolis step of the calendar's moves: the log step's
// adaptation in warm-up, the acceptance count after it (slot `slot`, none
// when negative).
void Chain::calendar_step_done(bool warm, double t, double lr, bool accept, int slot,
                               double& log_step) {
  const double acc = std::isnan(lr) ? 0.0 : std::min(1.0, std::exp(lr));
  if (warm) {
    adapt_log_scale(log_step, acc, 0.44, t);
  } else if (slot >= 0) {
    calm_.acc[slot] += accept;
    calm_.n[slot] += 1;
  }
}

bool Chain::period_moves(bool warm, double t) {
  bool changed = false;
  for (int k = 0; k < cal_spec_.n_periods; ++k) {
    if (!calm_.moved[k]) continue;
    const double v = calm_.u[k] + std::exp(calm_.log_step[k]) * R::norm_rand();
    const double ua = R::unif_rand();
    const double ll = period_loglik(k, std::exp(v));
    double lr = ll - calm_.cur[k] + period_log_prior(k, v) - period_log_prior(k, calm_.u[k]);
    if (!calm_.found.empty()) {
      calm_.haz_next[k] = std::exp(v);
      lr += found_change(k, k);
    }
    const bool accept = std::log(ua) < lr;
    if (accept) {
      if (!calm_.found.empty()) found_accept(k, k);
      calm_.u[k] = v;
      calm_.cur[k] = ll;
      changed = true;
    }
    calendar_step_done(warm, t, lr, accept, k, calm_.log_step[k]);
  }
  return changed;
}

// Every household's log-likelihood changed by its contacts' community parts,
// from the hazards of the running sums old_cum to the current ones (no pass
// over the infector pairs).
void Chain::calendar_loglik_update(const std::vector<double>& old_cum) {
  const bool rep = !visit_.eval.empty();
  const std::size_t nh = rep ? visit_.eval.size() : static_cast<std::size_t>(st_.H);
  LoglikUpdate worker(st_, calm_, cal_, old_cum, cal_spec_.origin, rep ? &visit_.eval : nullptr,
                      ll_.data());
  parallel_rows(nh, worker, rep ? static_cast<std::size_t>(visit_.eval_members)
                                : st_.infected.size());
  // A repeat keeps the value of the first of its kind (the same double).
  ll_sum_ = 0.0;
  for (int h = 0; h < st_.H; ++h) {
    if (rep && visit_.copy_of[h] >= 0) ll_[h] = ll_[visit_.copy_of[h]];
    ll_sum_ += ll_[h];
  }
}

void LoglikUpdate::operator()(std::size_t begin, std::size_t end) {
  const ContactParts& pa = calm.parts;
  const std::vector<double>& cum = cal.cum;
  for (std::size_t j = begin; j < end; ++j) {
    const int h = rows != nullptr ? (*rows)[j] : static_cast<int>(j);
    double delta = 0.0;
    for (int mi = st.first[h]; mi < st.first[h + 1]; ++mi) {
      if (!pa.at_risk[mi]) continue;
      const long a0 = pa.S[mi] + 1 - o, a1 = pa.g[mi] - o;
      delta -= pa.a[mi] * ((cum[a1] - cum[a0]) - (old_cum[a1] - old_cum[a0]));
      if (pa.infected[mi]) {
        delta += infection_term(pa.a[mi] * cal.daily[a1] + pa.h[mi]) -
                 calm.inf_term[calm.row[mi]];
      }
    }
    // A household found through a case: -log(1 - exp(-T)) at its new T.
    const int fj = calm.found.empty() ? -1 : calm.found.of[h];
    if (fj >= 0) delta += infection_term(calm.found.T0[fj]) - calm.found.term[fj];
    ll[h] += delta;
  }
}

// Acceptance rates of the calendar's moves after warm-up: per period, of
// the shift and of the random walk's sd (NA where none was made).
Rcpp::NumericVector Chain::calendar_acceptance() const {
  Rcpp::NumericVector out(calm_.acc.size());
  for (std::size_t k = 0; k < calm_.acc.size(); ++k) {
    out[k] = calm_.n[k] > 0 ? calm_.acc[k] / calm_.n[k] : NA_REAL;
  }
  return out;
}

}  // namespace blocked
}  // namespace domisim
