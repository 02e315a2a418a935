// Large households at a cost linear in their members (see blocked_large.h).
#include "blocked_large.h"

#include "blocked_scale_sums.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <tuple>

namespace domisim {
namespace blocked {

namespace {

std::atomic<int> by_days_threshold{kByDaysFrom};

// The bits of a double: equal values (a NaN included) share a group.
inline std::uint64_t bits_of(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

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

// The infected contacts of one window end whose s and community hazard are
// the same (to the bit) have the same infection term: one group, weighted by
// their number.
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
  keys_.clear();
  for (int i = m - 1; i >= c0; --i) {
    const long n = window_end(st, f + i, st.end[hh]) - S_;
    if (n <= 0) continue;
    sigma_[n - 1] += sc.s[i];
    wp_[n - 1] = sc.wp[i];
    if (st.infected[f + i] != 0) keys_.emplace_back(n - 1, bits_of(sc.s[i]), bits_of(sc.cinf[i]), i);
  }
  std::sort(keys_.begin(), keys_.end());
  for (auto* v : {&cs_, &cinf_, &cweight_, &cterm_, &cterm_new_}) v->clear();
  for (std::size_t j = 0; j < keys_.size(); ++j) {
    const auto& k = keys_[j];
    if (j > 0 && std::get<0>(k) == std::get<0>(keys_[j - 1]) &&
        std::get<1>(k) == std::get<1>(keys_[j - 1]) && std::get<2>(k) == std::get<2>(keys_[j - 1])) {
      cweight_.back() += 1.0;
      continue;
    }
    const int i = std::get<3>(k);
    cs_.push_back(sc.s[i]);
    cinf_.push_back(sc.cinf[i]);
    cweight_.push_back(1.0);
    cterm_.push_back(infection_term(sc.s[i] * (sc.cinf[i] + sc.wp[i])));
    ++contact_first_[std::get<0>(k) + 1];
  }
  for (std::size_t n = 0; n < slots; ++n) contact_first_[n + 1] += contact_first_[n];
  cterm_new_.assign(cterm_.size(), 0.0);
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
      out += cweight_[c] * (cterm_new_[c] - cterm_[c]);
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

// The infected contacts of one day whose susceptibility and exposure factors
// are the same (to the bit) have the same parts base and w: their rows merge
// into the first one's, weighted by their number. Only in a household taken
// by day; the rows keep their order by day, factors and member.
void ScaleSums::merge_rows(const Study& st, int h, const EvalScratch& sc) {
  const int c0 = contact_first_[h];
  const int nc = contact_first_[h + 1] - c0;
  rows_[h] = nc;
  std::fill(row_weight_.begin() + c0, row_weight_.begin() + c0 + nc, 1.0);
  if (!household_by_days(st, h) || nc < 2 || has_links(h)) return;  // a link reads its own row
  const int f = st.first[h];
  const int n = st.inf_first[h + 1] - st.inf_first[h];
  static thread_local std::vector<std::tuple<long, std::uint64_t, std::uint64_t, int>> keys;
  static thread_local std::vector<double> base, w;
  keys.clear();
  for (int i = st.first_contact[h]; i < st.first[h + 1] - f; ++i) {
    if (st.infected[f + i] == 0 || st.day[f + i] <= st.start[h]) continue;
    keys.emplace_back(st.day[f + i], bits_of(sc.s[i]), bits_of(sc.ce[i]),
                      static_cast<int>(keys.size()));
  }
  if (static_cast<int>(keys.size()) != nc) return;
  std::sort(keys.begin(), keys.end());
  double* b0 = base_.data() + c0;
  double* w0 = w_.data() + w_first_[h];
  base.assign(b0, b0 + nc);
  w.assign(w0, w0 + static_cast<std::size_t>(nc) * n);
  int rows = 0;
  for (std::size_t j = 0; j < keys.size(); ++j) {
    const auto& k = keys[j];
    if (j > 0 && std::get<0>(k) == std::get<0>(keys[j - 1]) &&
        std::get<1>(k) == std::get<1>(keys[j - 1]) && std::get<2>(k) == std::get<2>(keys[j - 1])) {
      row_weight_[c0 + rows - 1] += 1.0;
      continue;
    }
    const int from = std::get<3>(k);
    b0[rows] = base[from];
    std::copy(w.begin() + static_cast<std::size_t>(from) * n,
              w.begin() + static_cast<std::size_t>(from + 1) * n,
              w0 + static_cast<std::size_t>(rows) * n);
    row_weight_[c0 + rows++] = 1.0;
  }
  rows_[h] = rows;
}

}  // namespace blocked
}  // namespace domisim
