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
      const int h = static_cast<int>(hh);
      const int f = st.first[h];
      const int m = st.first[h + 1] - f;
      for (int i = 0; i < m; ++i) out.at_risk[f + i] = 0;
      const int c0 = st.first_contact[h];
      if (m <= c0) continue;
      household_community_parts(st, h, p, sc, out.a.data() + f, out.h.data() + f);
      const long S = st.start[h];
      for (int i = c0; i < m; ++i) {
        const int mi = f + i;
        const bool infected = st.infected[mi] != 0;
        const long g = infected ? st.day[mi] : st.end[h] + 1;
        if (g - S <= 0) continue;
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

namespace {

// Rounds of the period moves per sweep.
constexpr int kCalendarRounds = 2;

// The hazard of period k in para.
inline double& period_hazard(const ParaLayout& at, std::vector<double>& para, int k) {
  return k == 0 ? para[at.community] : para[at.periods.at + k - 1];
}

}  // namespace

void Chain::start_calendar() {
  if (cal_spec_.form != CalendarSpec::kPeriods) return;
  const int K = cal_spec_.n_periods;
  calm_.log_step.assign(K, std::log(0.5));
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
    v += infection_term(calm_.inf_a[r] * c + calm_.inf_h[r]);
  }
  return v;
}

void Chain::calendar_rounds(bool warm) {
  if (cal_spec_.form != CalendarSpec::kPeriods) return;
  bool any = false;
  for (const int mv : calm_.moved) any = any || mv != 0;
  if (!any) return;
  // Every contact's parts at the current state, then the moves on the log
  // hazards u_k: rounds of each period's step and a shift of all together,
  // with the random walk's sd after each round.
  calendar_parts();
  const int K = cal_spec_.n_periods;
  bool all = true;
  for (int k = 0; k < K; ++k) all = all && calm_.moved[k] != 0;
  bool changed = false;
  for (int round = 0; round < kCalendarRounds; ++round) {
    const double t = ++calm_.t;
    changed = period_moves(warm, t) || changed;
    if (all) changed = shift_move(warm, t) || changed;
    if (calm_.moved[K]) rw_sd_moves(warm, t);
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

// The contacts' parts (PartsWorker) and from them, per period, the summed a
// at risk on its days, its infected contacts' a, h and current infection
// terms, and the current log hazards and community log-likelihood parts.
void Chain::calendar_parts() {
  const int K = cal_spec_.n_periods;
  const std::size_t n = st_.infected.size();
  calm_.parts.resize(n);
  PartsWorker worker(st_, pars_, calm_.parts, &failed_);
  parallel_rows(static_cast<std::size_t>(st_.H), worker, n);
  check_worker_failure(failed_);
  const long o = cal_spec_.origin, D = cal_spec_.days;
  std::vector<double> diff(static_cast<std::size_t>(D) + 1, 0.0);
  calm_.inf_first.assign(K + 1, 0);
  for (std::size_t mi = 0; mi < n; ++mi) {
    if (!calm_.parts.at_risk[mi]) continue;
    diff[calm_.parts.S[mi] + 1 - o] += calm_.parts.a[mi];
    diff[calm_.parts.g[mi] - o] -= calm_.parts.a[mi];
    if (calm_.parts.infected[mi]) ++calm_.inf_first[cal_spec_.period[calm_.parts.g[mi] - o] + 1];
  }
  for (int k = 0; k < K; ++k) calm_.inf_first[k + 1] += calm_.inf_first[k];
  const std::size_t n_inf = static_cast<std::size_t>(calm_.inf_first[K]);
  calm_.inf_a.resize(n_inf);
  calm_.inf_h.resize(n_inf);
  calm_.inf_term.resize(n_inf);
  calm_.row.resize(n);
  std::vector<int> fill(calm_.inf_first.begin(), calm_.inf_first.end() - 1);
  for (std::size_t mi = 0; mi < n; ++mi) {
    if (!calm_.parts.at_risk[mi] || !calm_.parts.infected[mi]) continue;
    const int r = fill[cal_spec_.period[calm_.parts.g[mi] - o]]++;
    calm_.row[mi] = r;
    calm_.inf_a[r] = calm_.parts.a[mi];
    calm_.inf_h[r] = calm_.parts.h[mi];
    calm_.inf_term[r] = infection_term(calm_.parts.a[mi] * cal_.daily[calm_.parts.g[mi] - o] +
                                                calm_.parts.h[mi]);
  }
  calm_.pressure.assign(K, 0.0);
  double run = 0.0;
  for (long x = 0; x < D; ++x) {
    run += diff[x];
    calm_.pressure[cal_spec_.period[x]] += run;
  }
  calm_.u.resize(K);
  calm_.u0.resize(K);
  calm_.cur.resize(K);
  for (int k = 0; k < K; ++k) {
    calm_.u[k] = std::log(period_hazard(at_, para_, k));
    calm_.u0[k] = calm_.u[k];
    calm_.cur[k] = -std::exp(calm_.u[k]) * calm_.pressure[k];
    for (int r = calm_.inf_first[k]; r < calm_.inf_first[k + 1]; ++r) {
      calm_.cur[k] += calm_.inf_term[r];
    }
  }
  found_parts();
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
// adaptation in warm-up, the acceptance count after it (slot `slot`).
void Chain::calendar_step_done(bool warm, double t, double lr, bool accept, int slot,
                               double& log_step) {
  const double acc = std::isnan(lr) ? 0.0 : std::min(1.0, std::exp(lr));
  if (warm) {
    adapt_log_scale(log_step, acc, 0.44, t);
  } else {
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
    const double dc = std::exp(v) - std::exp(calm_.u[k]);
    const double lr = ll - calm_.cur[k] + found_change(k, dc) + period_log_prior(k, v) -
                      period_log_prior(k, calm_.u[k]);
    const bool accept = std::log(ua) < lr;
    if (accept) {
      found_accept(k, dc);
      calm_.u[k] = v;
      calm_.cur[k] = ll;
      changed = true;
    }
    calendar_step_done(warm, t, lr, accept, k, calm_.log_step[k]);
  }
  return changed;
}

bool Chain::shift_move(bool warm, double t) {
  const int K = cal_spec_.n_periods;
  const double e = std::exp(calm_.log_shift) * R::norm_rand();
  const double ua = R::unif_rand();
  std::vector<double>& next = calm_.next;
  next.resize(K);
  const double u0 = calm_.u[0];
  const Prior& prior = prior_[at_.community];
  double lr = prior_logdens(prior, std::exp(u0 + e)) + e - prior_logdens(prior, std::exp(u0));
  for (int k = 0; k < K; ++k) {
    next[k] = period_loglik(k, std::exp(calm_.u[k] + e));
    lr += next[k] - calm_.cur[k];
  }
  lr += found_change(-1, std::expm1(e));
  const bool accept = std::log(ua) < lr;
  if (accept) {
    found_accept(-1, std::expm1(e));
    for (int k = 0; k < K; ++k) {
      calm_.u[k] += e;
      calm_.cur[k] = next[k];
    }
  }
  calendar_step_done(warm, t, lr, accept, K, calm_.log_shift);
  return accept;
}

// Steps of the random walk's sd on its log scale: its half-normal prior, the
// walk's steps and the Jacobian of the log.
void Chain::rw_sd_moves(bool warm, double t) {
  const int K = cal_spec_.n_periods;
  double& sd = para_[at_.rw_sd.at];
  double ss = 0.0;
  for (int k = 1; k < K; ++k) ss += (calm_.u[k] - calm_.u[k - 1]) * (calm_.u[k] - calm_.u[k - 1]);
  const double s0 = cal_spec_.rw_prior_sd;
  const auto log_post = [&](double x) {
    return -x * x / (2.0 * s0 * s0) - (K - 2) * std::log(x) - ss / (2.0 * x * x);
  };
  for (int r = 0; r < 2; ++r) {
    const double x = sd * std::exp(std::exp(calm_.log_sd_step) * R::norm_rand());
    const double ua = R::unif_rand();
    const double lr = log_post(x) - log_post(sd);
    const bool accept = std::log(ua) < lr;
    if (accept) sd = x;
    calendar_step_done(warm, t, lr, accept, K + 1, calm_.log_sd_step);
  }
}

// Every household's log-likelihood changed by its contacts' community parts,
// from the hazards of the running sums old_cum to the current ones (no pass
// over the infector pairs).
void Chain::calendar_loglik_update(const std::vector<double>& old_cum) {
  const long o = cal_spec_.origin;
  const std::vector<double>& cum = cal_.cum;
  const std::vector<double>& daily = cal_.daily;
  ll_sum_ = 0.0;
  for (int h = 0; h < st_.H; ++h) {
    double delta = 0.0;
    for (int mi = st_.first[h]; mi < st_.first[h + 1]; ++mi) {
      if (!calm_.parts.at_risk[mi]) continue;
      const long a0 = calm_.parts.S[mi] + 1 - o, a1 = calm_.parts.g[mi] - o;
      delta -= calm_.parts.a[mi] * ((cum[a1] - cum[a0]) - (old_cum[a1] - old_cum[a0]));
      if (calm_.parts.infected[mi]) {
        delta += infection_term(calm_.parts.a[mi] * daily[a1] + calm_.parts.h[mi]) -
                 calm_.inf_term[calm_.row[mi]];
      }
    }
    ll_[h] += delta + found_update(h, old_cum);
    ll_sum_ += ll_[h];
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
