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
  cal_log_step_.assign(K, std::log(0.5));
  cal_acc_.assign(K + 2, 0.0);
  cal_n_.assign(K + 2, 0.0);
  cal_moved_.assign(K + 1, 0);
  cal_moved_[0] = moved_[at_.community];
  for (int k = 1; k < K; ++k) cal_moved_[k] = moved_[at_.periods.at + k - 1];
  cal_moved_[K] = moved_[at_.rw_sd.at];
}

// The contact log-likelihood's community part of period k at hazard c, up
// to what does not depend on c (see blocked_calendar.h).
double Chain::period_loglik(int k, double c) const {
  double v = -c * cal_pressure_[k];
  for (int r = cal_inf_first_[k]; r < cal_inf_first_[k + 1]; ++r) {
    v += infection_term(cal_inf_a_[r] * c + cal_inf_h_[r]);
  }
  return v;
}

void Chain::calendar_rounds(bool warm) {
  if (cal_spec_.form != CalendarSpec::kPeriods) return;
  bool any = false;
  for (const int mv : cal_moved_) any = any || mv != 0;
  if (!any) return;
  // Every contact's parts at the current state, then the moves on the log
  // hazards u_k: rounds of each period's step and a shift of all together,
  // with the random walk's sd after each round.
  calendar_parts();
  const int K = cal_spec_.n_periods;
  bool all = true;
  for (int k = 0; k < K; ++k) all = all && cal_moved_[k] != 0;
  bool changed = false;
  for (int round = 0; round < kCalendarRounds; ++round) {
    const double t = ++t_cal_;
    changed = period_moves(warm, t) || changed;
    if (all) changed = shift_move(warm, t) || changed;
    if (cal_moved_[K]) rw_sd_moves(warm, t);
  }
  // Only a hazard that moved is written back (exp(log(c)) may differ from c
  // in its last bit, and a fixed period keeps its value exactly).
  for (int k = 0; k < K; ++k) {
    if (cal_u_[k] != cal_u0_[k]) period_hazard(at_, para_, k) = std::exp(cal_u_[k]);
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
  parts_.resize(n);
  PartsWorker worker(st_, pars_, parts_, &failed_);
  parallel_rows(static_cast<std::size_t>(st_.H), worker, n);
  check_worker_failure(failed_);
  const long o = cal_spec_.origin, D = cal_spec_.days;
  std::vector<double> diff(static_cast<std::size_t>(D) + 1, 0.0);
  cal_inf_first_.assign(K + 1, 0);
  for (std::size_t mi = 0; mi < n; ++mi) {
    if (!parts_.at_risk[mi]) continue;
    diff[parts_.S[mi] + 1 - o] += parts_.a[mi];
    diff[parts_.g[mi] - o] -= parts_.a[mi];
    if (parts_.infected[mi]) ++cal_inf_first_[cal_spec_.period[parts_.g[mi] - o] + 1];
  }
  for (int k = 0; k < K; ++k) cal_inf_first_[k + 1] += cal_inf_first_[k];
  const std::size_t n_inf = static_cast<std::size_t>(cal_inf_first_[K]);
  cal_inf_a_.resize(n_inf);
  cal_inf_h_.resize(n_inf);
  cal_inf_term_.resize(n_inf);
  cal_row_.resize(n);
  std::vector<int> fill(cal_inf_first_.begin(), cal_inf_first_.end() - 1);
  for (std::size_t mi = 0; mi < n; ++mi) {
    if (!parts_.at_risk[mi] || !parts_.infected[mi]) continue;
    const int r = fill[cal_spec_.period[parts_.g[mi] - o]]++;
    cal_row_[mi] = r;
    cal_inf_a_[r] = parts_.a[mi];
    cal_inf_h_[r] = parts_.h[mi];
    cal_inf_term_[r] = infection_term(parts_.a[mi] * cal_.daily[parts_.g[mi] - o] +
                                                parts_.h[mi]);
  }
  cal_pressure_.assign(K, 0.0);
  double run = 0.0;
  for (long x = 0; x < D; ++x) {
    run += diff[x];
    cal_pressure_[cal_spec_.period[x]] += run;
  }
  cal_u_.resize(K);
  cal_u0_.resize(K);
  cal_cur_.resize(K);
  for (int k = 0; k < K; ++k) {
    cal_u_[k] = std::log(period_hazard(at_, para_, k));
    cal_u0_[k] = cal_u_[k];
    cal_cur_[k] = -std::exp(cal_u_[k]) * cal_pressure_[k];
    for (int r = cal_inf_first_[k]; r < cal_inf_first_[k + 1]; ++r) {
      cal_cur_[k] += cal_inf_term_[r];
    }
  }
}

// The log prior of period k at log hazard v, the other periods where they
// are: the first period's own prior (on its hazard, with the Jacobian of the
// log) and the random walk's steps to its neighbours.
double Chain::period_log_prior(int k, double v) const {
  const int K = cal_spec_.n_periods;
  const double sd = para_[at_.rw_sd.at];
  const double inv2 = 1.0 / (2.0 * sd * sd);
  const std::vector<double>& u = cal_u_;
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
    cal_acc_[slot] += accept;
    cal_n_[slot] += 1;
  }
}

bool Chain::period_moves(bool warm, double t) {
  bool changed = false;
  for (int k = 0; k < cal_spec_.n_periods; ++k) {
    if (!cal_moved_[k]) continue;
    const double v = cal_u_[k] + std::exp(cal_log_step_[k]) * R::norm_rand();
    const double ua = R::unif_rand();
    const double ll = period_loglik(k, std::exp(v));
    const double lr = ll - cal_cur_[k] + period_log_prior(k, v) - period_log_prior(k, cal_u_[k]);
    const bool accept = std::log(ua) < lr;
    if (accept) {
      cal_u_[k] = v;
      cal_cur_[k] = ll;
      changed = true;
    }
    calendar_step_done(warm, t, lr, accept, k, cal_log_step_[k]);
  }
  return changed;
}

bool Chain::shift_move(bool warm, double t) {
  const int K = cal_spec_.n_periods;
  const double e = std::exp(cal_log_shift_) * R::norm_rand();
  const double ua = R::unif_rand();
  std::vector<double>& next = cal_next_;
  next.resize(K);
  const double u0 = cal_u_[0];
  const Prior& prior = prior_[at_.community];
  double lr = prior_logdens(prior, std::exp(u0 + e)) + e - prior_logdens(prior, std::exp(u0));
  for (int k = 0; k < K; ++k) {
    next[k] = period_loglik(k, std::exp(cal_u_[k] + e));
    lr += next[k] - cal_cur_[k];
  }
  const bool accept = std::log(ua) < lr;
  if (accept) {
    for (int k = 0; k < K; ++k) {
      cal_u_[k] += e;
      cal_cur_[k] = next[k];
    }
  }
  calendar_step_done(warm, t, lr, accept, K, cal_log_shift_);
  return accept;
}

// Steps of the random walk's sd on its log scale: its half-normal prior, the
// walk's steps and the Jacobian of the log.
void Chain::rw_sd_moves(bool warm, double t) {
  const int K = cal_spec_.n_periods;
  double& sd = para_[at_.rw_sd.at];
  double ss = 0.0;
  for (int k = 1; k < K; ++k) ss += (cal_u_[k] - cal_u_[k - 1]) * (cal_u_[k] - cal_u_[k - 1]);
  const double s0 = cal_spec_.rw_prior_sd;
  const auto log_post = [&](double x) {
    return -x * x / (2.0 * s0 * s0) - (K - 2) * std::log(x) - ss / (2.0 * x * x);
  };
  for (int r = 0; r < 2; ++r) {
    const double x = sd * std::exp(std::exp(cal_log_sd_step_) * R::norm_rand());
    const double ua = R::unif_rand();
    const double lr = log_post(x) - log_post(sd);
    const bool accept = std::log(ua) < lr;
    if (accept) sd = x;
    calendar_step_done(warm, t, lr, accept, K + 1, cal_log_sd_step_);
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
      if (!parts_.at_risk[mi]) continue;
      const long a0 = parts_.S[mi] + 1 - o, a1 = parts_.g[mi] - o;
      delta -= parts_.a[mi] * ((cum[a1] - cum[a0]) - (old_cum[a1] - old_cum[a0]));
      if (parts_.infected[mi]) {
        delta += infection_term(parts_.a[mi] * daily[a1] + parts_.h[mi]) -
                 cal_inf_term_[cal_row_[mi]];
      }
    }
    ll_[h] += delta;
    ll_sum_ += ll_[h];
  }
}

// Acceptance rates of the calendar's moves after warm-up: per period, of
// the shift and of the random walk's sd (NA where none was made).
Rcpp::NumericVector Chain::calendar_acceptance() const {
  Rcpp::NumericVector out(cal_acc_.size());
  for (std::size_t k = 0; k < cal_acc_.size(); ++k) {
    out[k] = cal_n_[k] > 0 ? cal_acc_[k] / cal_n_[k] : NA_REAL;
  }
  return out;
}

}  // namespace blocked
}  // namespace domisim
