// Large households at a cost linear in their members (see blocked_large.h).
#include "blocked_large.h"

#include <algorithm>
#include <atomic>

namespace domisim {
namespace blocked {

namespace {

std::atomic<int> by_days_threshold{kByDaysFrom};

}  // namespace

int by_days_from() { return by_days_threshold.load(std::memory_order_relaxed); }

int set_by_days_from(int n) { return by_days_threshold.exchange(n); }

double escape_weight(const Pars& p, long S, const std::vector<double>& sigma, long t) {
  double out = 0.0;
  const long G = static_cast<long>(sigma.size());
  for (long n = std::max(1L, t + 1 - S); n <= G; ++n) {
    const long lag = S + n - 1 - t;
    out += sigma[n - 1] * p.cum[std::min<long>(lag, p.L)];
  }
  return out;
}

void EffectDays::prepare(const Study& st, int hh, const Pars& p, EvalScratch& sc) {
  (void)p;
  const int f = st.first[hh];
  const int m = st.first[hh + 1] - f;
  const int c0 = st.first_contact[hh];
  S_ = st.start[hh];
  const std::size_t slots = static_cast<std::size_t>(window_ends(st, hh));
  sigma_.assign(slots, 0.0);
  wp_.assign(slots, 0.0);
  contact_first_.assign(slots + 1, 0);
  for (int i = m - 1; i >= c0; --i) {
    const long n = window_end(st, f + i, st.end[hh]) - S_;
    if (n <= 0) continue;
    sigma_[n - 1] += sc.s[i];
    wp_[n - 1] = sc.wp[i];
    if (st.infected[f + i] != 0) ++contact_first_[n];
  }
  for (std::size_t n = 0; n < slots; ++n) contact_first_[n + 1] += contact_first_[n];
  const int nc = contact_first_[slots];
  fill_.assign(contact_first_.begin(), contact_first_.end() - 1);
  for (auto* v : {&cs_, &cinf_, &cterm_, &cterm_new_}) v->assign(nc, 0.0);
  for (int i = c0; i < m; ++i) {
    const long n = window_end(st, f + i, st.end[hh]) - S_;
    if (n <= 0 || st.infected[f + i] == 0) continue;
    const int c = fill_[n - 1]++;
    cs_[c] = sc.s[i];
    cinf_[c] = sc.cinf[i];
    cterm_[c] = infection_term(sc.s[i] * (sc.cinf[i] + sc.wp[i]));
  }
}

void EffectDays::reach(const Study& st, int hh, const Pars& p, int k, long* lo,
                       long* hi) const {
  const long tk = st.day[st.first[hh] + k];
  const long slots = static_cast<long>(wp_.size());
  // g = tk + 1 + lag for lag = 0 .. L - 1.
  *lo = std::max(0L, tk - S_);
  *hi = std::min(slots, tk - S_ + p.L);
}

double EffectDays::change(const Study& st, int hh, const Pars& p, EvalScratch& sc, int k,
                          double b) {
  sc.q_new = household_effect_pressure(p, sc, k, b);
  dq_ = sc.q_new - sc.q[k];
  const long tk = st.day[st.first[hh] + k];
  double out = -(dq_ * escape_weight(p, S_, sigma_, tk));
  long lo = 0, hi = 0;
  reach(st, hh, p, k, &lo, &hi);
  for (long n = lo; n < hi; ++n) {
    const long lag = S_ + n - tk;
    const double wp = wp_[n] + p.pmf[lag] * dq_;
    for (int c = contact_first_[n]; c < contact_first_[n + 1]; ++c) {
      cterm_new_[c] = infection_term(cs_[c] * (cinf_[c] + wp));
      out += cterm_new_[c] - cterm_[c];
    }
  }
  return out;
}

void EffectDays::commit(const Study& st, int hh, const Pars& p, EvalScratch& sc, int k) {
  const long tk = st.day[st.first[hh] + k];
  long lo = 0, hi = 0;
  reach(st, hh, p, k, &lo, &hi);
  for (long n = lo; n < hi; ++n) {
    wp_[n] += p.pmf[S_ + n - tk] * dq_;
    for (int c = contact_first_[n]; c < contact_first_[n + 1]; ++c) cterm_[c] = cterm_new_[c];
  }
  sc.q[k] = sc.q_new;
}

}  // namespace blocked
}  // namespace domisim
