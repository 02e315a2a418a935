// The full conditional of an unobserved infection day (see blocked_days.h).
#include "blocked_days.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace domisim {
namespace blocked {

namespace {

constexpr double kLn2 = 0.693147180559945309417232121458;
// A product of the infection terms' ratios is scaled down by 2^-512 when it
// passes 2^512; a group's factor taken into it stays below 2^64, larger ones
// are added as logarithms, so no product overflows.
constexpr double kProdHigh = 1.3407807929942597e154;  // 2^512
constexpr int kProdShift = 512;
constexpr int kFactorLog2Max = 64;

// The bits of a double: equal susceptibilities share a class whatever their
// value (a NaN included) and the order of the classes is a total one.
inline std::uint64_t bits_of(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// The order of the infected members: by day, then class, then member.
struct DayOrder {
  const long* day;  // the household's days, by member
  const int* cls;
  bool operator()(int a, int b) const {
    if (day[a] != day[b]) return day[a] < day[b];
    if (cls[a] != cls[b]) return cls[a] < cls[b];
    return a < b;
  }
};

// An upper bound of log2(f) for a finite f >= 1: its binary exponent plus 1.
inline int log2_above(double f) {
  return static_cast<int>((bits_of(f) >> 52) & 0x7ff) - 1022;
}

// f^n for n >= 1, by squaring.
inline double int_power(double f, int n) {
  double r = 1.0;
  for (;;) {
    if (n & 1) r *= f;
    n >>= 1;
    if (n == 0) return r;
    f *= f;
  }
}

// The members of day d in ds.order: [first, last).
inline std::pair<const int*, const int*> day_members(const long* day, const DayScratch& ds,
                                                     long d) {
  const int* b = ds.order.data();
  const int* e = b + ds.order.size();
  const int* first = std::lower_bound(b, e, d, [day](int j, long v) { return day[j] < v; });
  const int* last = std::upper_bound(first, e, d, [day](long v, int j) { return v < day[j]; });
  return {first, last};
}

// Q(d): the summed q of the infected members of day d in their order, member
// `skip` left out.
double day_pressure(const long* day, const EvalScratch& sc, const DayScratch& ds, long d,
                    int skip) {
  const auto range = day_members(day, ds, d);
  double q = 0.0;
  for (const int* j = range.first; j != range.second; ++j) {
    if (*j != skip) q += sc.q[*j];
  }
  return q;
}

// Index of day d in ds.src_day, or of group (d, c) in ds.grp_*, or where it
// would be inserted.
inline std::size_t src_index(const DayScratch& ds, long d) {
  return std::lower_bound(ds.src_day.begin(), ds.src_day.end(), d) - ds.src_day.begin();
}
std::size_t grp_index(const DayScratch& ds, long d, int c) {
  std::size_t a = std::lower_bound(ds.grp_day.begin(), ds.grp_day.end(), d) - ds.grp_day.begin();
  while (a < ds.grp_day.size() && ds.grp_day[a] == d && ds.grp_class[a] < c) ++a;
  return a;
}

// Whether group a of ds.grp_* is (d, c).
inline bool is_group(const DayScratch& ds, std::size_t a, long d, int c) {
  return a < ds.grp_day.size() && ds.grp_day[a] == d && ds.grp_class[a] == c;
}

// Refreshes day d in src (added or dropped as it gains or loses its last
// member) and adds `change` (+1 or -1) to group (d, c) of the contacts.
void update_day(const long* day, const EvalScratch& sc, DayScratch& ds, long d, int c,
                int change) {
  std::size_t a = src_index(ds, d);
  const bool present = a < ds.src_day.size() && ds.src_day[a] == d;
  const auto range = day_members(day, ds, d);
  if (range.first == range.second) {
    if (present) {
      ds.src_day.erase(ds.src_day.begin() + a);
      ds.src_q.erase(ds.src_q.begin() + a);
    }
  } else {
    if (!present) {
      ds.src_day.insert(ds.src_day.begin() + a, d);
      ds.src_q.insert(ds.src_q.begin() + a, 0.0);
    }
    ds.src_q[a] = day_pressure(day, sc, ds, d, -1);
  }
  if (c < 0) return;
  a = grp_index(ds, d, c);
  if (!is_group(ds, a, d, c)) {
    ds.grp_day.insert(ds.grp_day.begin() + a, d);
    ds.grp_class.insert(ds.grp_class.begin() + a, c);
    ds.grp_count.insert(ds.grp_count.begin() + a, 0);
  }
  ds.grp_count[a] += change;
  if (ds.grp_count[a] == 0) {
    ds.grp_day.erase(ds.grp_day.begin() + a);
    ds.grp_class.erase(ds.grp_class.begin() + a);
    ds.grp_count.erase(ds.grp_count.begin() + a);
  }
}

// The infectors by day with their summed q (src) and the infected contacts
// with a day at risk by day and class (grp), from the order.
void collect(const Study& st, int hh, const EvalScratch& sc, DayScratch& ds) {
  const long* day = st.day.data() + st.first[hh];
  ds.src_day.clear();
  ds.src_q.clear();
  ds.grp_day.clear();
  ds.grp_class.clear();
  ds.grp_count.clear();
  for (const int j : ds.order) {
    const long d = day[j];
    if (ds.src_day.empty() || ds.src_day.back() != d) {
      ds.src_day.push_back(d);
      ds.src_q.push_back(0.0);
    }
    ds.src_q.back() += sc.q[j];
    const int c = ds.cls[j];
    if (c < 0) continue;
    if (ds.grp_day.empty() || ds.grp_day.back() != d || ds.grp_class.back() != c) {
      ds.grp_day.push_back(d);
      ds.grp_class.push_back(c);
      ds.grp_count.push_back(0);
    }
    ++ds.grp_count.back();
  }
}

// What a draw of member k leaves out: its day's summed q without it (at
// src index src_k) and one contact of its group (index grp_k).
struct Without {
  std::size_t src_k = std::size_t(-1), grp_k = std::size_t(-1);
  double q = 0.0;
};

// The sums by day of the infectors of src, less k: wc(g) and wp(g) for the
// days g = S + 1 .. hi, at g - S - 1.
void day_sums(DayScratch& ds, const Pars& p, long hi, const Without& wo) {
  const long S = ds.S, L = p.L;
  const std::size_t n = static_cast<std::size_t>(hi - S);
  ds.wc.assign(n, 0.0);
  ds.wp.assign(n, 0.0);
  ds.diff.assign(n, 0.0);
  double before = 0.0;  // pressure whose lag is at least L on every day from S + 1
  for (std::size_t a = 0; a < ds.src_day.size(); ++a) {
    const long d = ds.src_day[a];
    const double q = a == wo.src_k ? wo.q : ds.src_q[a];
    // Within the serial interval: day g = d + 1 + lag.
    const long lag_hi = std::min(L - 1, hi - 1 - d);
    for (long lag = std::max(0L, S - d); lag <= lag_hi; ++lag) {
      const std::size_t at = static_cast<std::size_t>(d + lag - S);
      ds.wp[at] += p.pmf[lag] * q;
      ds.wc[at] += p.cum[lag] * q;
    }
    // Beyond it, from day d + 1 + L on: the whole interval's weight.
    const long tail = d + 1 + L;
    if (tail <= S + 1) {
      before += q;
    } else if (tail <= hi) {
      ds.diff[static_cast<std::size_t>(tail - S - 1)] += q;
    }
  }
  double run = before;
  for (std::size_t at = 0; at < n; ++at) {
    run += ds.diff[at];
    ds.wc[at] += p.cum[L] * run;
  }
}

// wp(g) of a day beyond those of day_sums() (no candidate day of k reaches
// it): the infectors of src, less k.
double pressure_on(const DayScratch& ds, const Pars& p, long g, const Without& wo) {
  double wp = 0.0;
  for (std::size_t a = 0; a < ds.src_day.size(); ++a) {
    const long lag = g - 1 - ds.src_day[a];
    if (lag >= 0 && lag < p.L) wp += p.pmf[lag] * (a == wo.src_k ? wo.q : ds.src_q[a]);
  }
  return wp;
}

// The escape pressure that k, on day t = S + 1 + j, puts on the other
// contacts, per unit of q_k: escape[j] = sum_i s_i cum[min(g_i - 1 - t, L)]
// over the contacts with g_i > t, for j = 0 .. D - 1.
void escape_weights(DayScratch& ds, const Pars& p, long D, const Without& wo) {
  const long S = ds.S, L = p.L;
  ds.escape.assign(static_cast<std::size_t>(D), 0.0);
  ds.diff.assign(static_cast<std::size_t>(D), 0.0);
  auto spread = [&](long g, double sigma) {
    const long j_hi = std::min(D - 1, g - 2 - S);
    for (long j = std::max(0L, g - 1 - S - L); j <= j_hi; ++j) {
      ds.escape[j] += p.cum[g - 2 - S - j] * sigma;
    }
    const long tail = g - 2 - S - L;  // the last j whose lag is L or more
    if (tail >= 0) ds.diff[static_cast<std::size_t>(std::min(tail, D - 1))] += sigma;
  };
  for (std::size_t a = 0; a < ds.grp_day.size(); ++a) {
    const int count = ds.grp_count[a] - (a == wo.grp_k ? 1 : 0);
    if (count > 0) spread(ds.grp_day[a], count * ds.class_s[ds.grp_class[a]]);
  }
  spread(ds.E + 1, ds.s_uninfected);
  double run = 0.0;
  for (long j = D - 1; j >= 0; --j) {
    run += ds.diff[j];
    ds.escape[j] += p.cum[L] * run;
  }
}

// 1 - e^-(s_c w[lag] q_k) for lag = 0 .. ds.row_len - 1: the infection
// probabilities that k alone gives a contact of class c, made the first time
// a draw asks for them.
const double* chance_row(DayScratch& ds, const Pars& p, double qk, int c) {
  double* row = ds.bfac.data() + static_cast<std::size_t>(c) * ds.row_len;
  if (ds.bfac_seen[c] != ds.visit) {
    const double s = ds.class_s[c];
    for (long lag = 0; lag < ds.row_len; ++lag) row[lag] = -std::expm1(-(s * (p.pmf[lag] * qk)));
    ds.bfac_seen[c] = ds.visit;
  }
  return row;
}

// Group a (count contacts of class c infected on day g) whose infection
// probability without k is base > 0 (keep = 1 - base): the ratio of its terms
// with k on day t = S + 1 + j to those without, (base + b keep) / base
// = 1 + b keep / base to the power count, into the products or, for a factor
// of 2^64 or more, as logarithms.
void ratio_terms(DayScratch& ds, const Pars& p, double qk, std::size_t a, int count, long D,
                 double base, double keep) {
  const long lag0 = ds.grp_day[a] - 2 - ds.S;  // the lag of day j = 0
  const double* row = chance_row(ds, p, qk, ds.grp_class[a]);
  double* prod = ds.prod.data();
  const double rho = keep / base;
  const long j_hi = std::min(D - 1, lag0);
  for (long j = std::max(0L, lag0 + 1 - p.L); j <= j_hi; ++j) {
    const double b = row[lag0 - j];
    if (b == 0) continue;
    const double f = 1.0 + b * rho;
    if (std::isfinite(f) && log2_above(f) * count <= kFactorLog2Max) {
      prod[j] *= count == 1 ? f : int_power(f, count);
      if (prod[j] > kProdHigh) {
        prod[j] = std::ldexp(prod[j], -kProdShift);
        ds.prod_exp[j] += kProdShift;
      }
    } else {
      ds.extra[j] += count * (std::log(base + b * keep) - std::log(base));
    }
  }
}

// Group a without any infection probability but k's (base 0): its terms on
// the days where k gives it one, counted in zero_hits.
void zero_terms(DayScratch& ds, const Pars& p, double qk, std::size_t a, int count, long D) {
  const long lag0 = ds.grp_day[a] - 2 - ds.S;
  const double* row = chance_row(ds, p, qk, ds.grp_class[a]);
  const long j_hi = std::min(D - 1, lag0);
  for (long j = std::max(0L, lag0 + 1 - p.L); j <= j_hi; ++j) {
    const double b = row[lag0 - j];
    if (b > 0) {
      ++ds.zero_hits[j];
      ds.extra[j] += count * std::log(b);
    }
  }
}

// The infection terms of the groups of infected contacts on the days of k,
// relative to their terms without k. Returns the number of groups without
// any infection probability but k's (every one of them must be reached for
// a day to be possible), or -1 when a term is undefined (NaN).
int infection_weights(DayScratch& ds, const Pars& p, double qk, long D, const Without& wo) {
  const std::size_t nd = static_cast<std::size_t>(D);
  ds.prod.assign(nd, 1.0);
  ds.prod_exp.assign(nd, 0);
  ds.extra.assign(nd, 0.0);
  ds.zero_hits.assign(nd, 0);
  // The lags of the groups' windows: up to that of day 0 for the last group.
  const long last = ds.grp_day.empty() ? ds.S + 1 : ds.grp_day.back();
  ds.row_len = std::max(0L, std::min<long>(p.L, last - 1 - ds.S));
  const std::size_t cells = ds.class_s.size() * static_cast<std::size_t>(ds.row_len);
  if (ds.bfac.size() < cells) ds.bfac.resize(cells);
  if (ds.bfac_seen.size() < ds.class_s.size()) ds.bfac_seen.resize(ds.class_s.size(), 0);
  ++ds.visit;
  int n_zero = 0;
  for (std::size_t a = 0; a < ds.grp_day.size(); ++a) {
    const int count = ds.grp_count[a] - (a == wo.grp_k ? 1 : 0);
    if (count == 0) continue;
    const long g = ds.grp_day[a];
    const double wp = g - ds.S <= static_cast<long>(ds.wp.size()) ? ds.wp[g - ds.S - 1]
                                                                    : pressure_on(ds, p, g, wo);
    const int c = ds.grp_class[a];
    const double x = p.cal == nullptr
                         ? ds.class_s[c] * (p.community + wp)
                         : ds.class_s[c] * (ds.class_e[c] * p.cal->daily[g - p.cal->origin] + wp);
    // base = 1 - e^-x and keep = e^-x: the smaller one by exp or expm1, the
    // other as 1 less it (the larger, at least 1/2, loses nothing).
    double base, keep;
    if (x > kLn2) {
      keep = std::exp(-x);
      base = 1.0 - keep;
    } else {
      base = -std::expm1(-x);
      keep = 1.0 - base;
    }
    if (base > 0) {
      ratio_terms(ds, p, qk, a, count, D, base, keep);
    } else if (base == 0) {
      ++n_zero;
      zero_terms(ds, p, qk, a, count, D);
    } else {
      return -1;
    }
  }
  return n_zero;
}

}  // namespace

void days_prepare(const Study& st, int hh, const EvalScratch& sc, DayScratch& ds) {
  const int f = st.first[hh];
  const int m = st.first[hh + 1] - f;
  ds.S = st.start[hh];
  ds.E = st.end[hh];
  ds.cls.assign(m, -1);
  ds.class_s.clear();
  ds.class_e.clear();
  ds.order.assign(st.inf_members.begin() + st.inf_first[hh],
                  st.inf_members.begin() + st.inf_first[hh + 1]);
  // An uncertain member not infected keeps its place (blocked_status.h).
  const auto out = [&st, f](int k) { return st.infected[f + k] == 0; };
  ds.order.erase(std::remove_if(ds.order.begin(), ds.order.end(), out), ds.order.end());
  // The classes: the distinct pairs of susceptibility and exposure factor of
  // the infected contacts with a day at risk.
  auto& keyed = ds.keyed;
  keyed.clear();
  for (const int k : ds.order) {
    if (k >= st.first_contact[hh] && st.day[f + k] > ds.S) {
      keyed.emplace_back(bits_of(sc.s[k]), bits_of(sc.ce[k]), k);
    }
  }
  std::sort(keyed.begin(), keyed.end());
  for (std::size_t a = 0; a < keyed.size(); ++a) {
    const int k = std::get<2>(keyed[a]);
    if (a == 0 || std::get<0>(keyed[a]) != std::get<0>(keyed[a - 1]) ||
        std::get<1>(keyed[a]) != std::get<1>(keyed[a - 1])) {
      ds.class_s.push_back(sc.s[k]);
      ds.class_e.push_back(sc.ce[k]);
    }
    ds.cls[k] = static_cast<int>(ds.class_s.size()) - 1;
  }
  ds.s_uninfected = 0.0;
  for (int i = m - 1; i >= st.first_contact[hh]; --i) {
    if (st.infected[f + i] == 0) ds.s_uninfected += sc.s[i];
  }
  std::sort(ds.order.begin(), ds.order.end(), DayOrder{st.day.data() + f, ds.cls.data()});
  collect(st, hh, sc, ds);
}

namespace {

// What a draw of infected member k leaves out (see Without).
Without without_member(const long* day, const EvalScratch& sc, const DayScratch& ds, int k) {
  Without wo;
  wo.src_k = src_index(ds, day[k]);
  wo.q = day_pressure(day, sc, ds, day[k], k);
  const std::size_t a = grp_index(ds, day[k], ds.cls[k]);
  if (is_group(ds, a, day[k], ds.cls[k])) wo.grp_k = a;
  return wo;
}

// The log weights of the D > 0 days of k into lw (see day_weights()), the
// household without k as their common reference; returns the number of groups
// that k alone can infect (infection_weights()).
int candidate_weights(const Study& st, int hh, const Pars& p, const EvalScratch& sc,
                      DayScratch& ds, int k, const Without& wo, double* lw) {
  const long D = ds.E - ds.S;
  // The sums up to the last day that k can reach, E + L.
  const long last = ds.grp_day.empty() ? ds.E : ds.grp_day.back();
  day_sums(ds, p, std::max(ds.E, std::min(last, ds.E + p.L)), wo);
  const double qk = sc.q[k], sk = sc.s[k];
  escape_weights(ds, p, D, wo);
  const int n_zero = infection_weights(ds, p, qk, D, wo);
  for (long j = 0; j < D; ++j) {
    // k's own term as a contact infected on day S + 1 + j.
    double esc, inf;
    community_parts(p, ds.S, ds.S + 1 + j, j + 1, sc.ce[k], true, &esc, &inf);
    double v = contact_term(sk, esc, inf, ds.wc[j], ds.wp[j], true);
    v -= qk * ds.escape[j];
    v += std::log(ds.prod[j]) + ds.prod_exp[j] * kLn2 + ds.extra[j];
    if (ds.zero_hits[j] < n_zero) v = -std::numeric_limits<double>::infinity();
    if (n_zero < 0) v = std::numeric_limits<double>::quiet_NaN();
    lw[j] = v;
  }
  return n_zero;
}

// The infectors' pressure summed over the days S + 1 .. E, on a contact that
// escapes, k left out.
double escape_pressure(const DayScratch& ds, const Pars& p, const Without& wo) {
  double wc = 0.0, wp = 0.0;
  for (std::size_t a = 0; a < ds.src_day.size(); ++a) {
    const long lag = ds.E - ds.src_day[a];
    if (lag >= 0) add_pressure(p, lag, a == wo.src_k ? wo.q : ds.src_q[a], wc, wp);
  }
  return wc;
}

}  // namespace

void day_weights(const Study& st, int hh, const Pars& p, const EvalScratch& sc, DayScratch& ds,
                 int k, double* lw) {
  if (ds.E - ds.S <= 0) return;
  const Without wo = without_member(st.day.data() + st.first[hh], sc, ds, k);
  candidate_weights(st, hh, p, sc, ds, k, wo, lw);
}

void status_weights(const Study& st, int hh, const Pars& p, const EvalScratch& sc,
                    DayScratch& ds, int k, double* lw) {
  const long D = ds.E - ds.S;
  lw[0] = 0.0;
  if (D <= 0) return;
  const Without wo = without_member(st.day.data() + st.first[hh], sc, ds, k);
  const int n_zero = candidate_weights(st, hh, p, sc, ds, k, wo, lw + 1);
  // k's own term as a contact that escapes every day; the others' terms are
  // those of the household without k, the days' common reference, unless a
  // contact has no other source than k.
  double esc, inf;
  community_parts(p, ds.S, ds.E + 1, D + 1, sc.ce[k], false, &esc, &inf);
  lw[0] = escape_part(sc.s[k], esc, escape_pressure(ds, p, wo));
  if (n_zero > 0) lw[0] = -std::numeric_limits<double>::infinity();
  if (n_zero < 0) lw[0] = std::numeric_limits<double>::quiet_NaN();
}

void day_move(Study& st, int hh, const EvalScratch& sc, DayScratch& ds, int k, long day) {
  const int f = st.first[hh];
  const long old = st.day[f + k];
  if (day == old) return;
  const auto at = std::find(ds.order.begin(), ds.order.end(), k);
  if (at != ds.order.end()) ds.order.erase(at);
  st.day[f + k] = day;
  const DayOrder less{st.day.data() + f, ds.cls.data()};
  ds.order.insert(std::lower_bound(ds.order.begin(), ds.order.end(), k, less), k);
  update_day(st.day.data() + f, sc, ds, old, ds.cls[k], -1);
  update_day(st.day.data() + f, sc, ds, day, ds.cls[k], 1);
}

void day_pair_sums(const Study& st, int hh, const Pars& p, const EvalScratch& sc,
                   DayScratch& ds, double* wc, double* wp) {
  const int f = st.first[hh];
  const int m = st.first[hh + 1] - f;
  const int c0 = st.first_contact[hh];
  long hi = ds.E + 1;
  for (int i = c0; i < m; ++i) {
    if (st.infected[f + i] != 0) hi = std::max(hi, st.day[f + i]);
  }
  day_sums(ds, p, hi, Without());
  for (int i = c0; i < m; ++i) {
    const long g = st.infected[f + i] != 0 ? st.day[f + i] : ds.E + 1;
    const bool at_risk = g > ds.S;
    wc[i] = at_risk ? ds.wc[g - ds.S - 1] : std::numeric_limits<double>::quiet_NaN();
    wp[i] = at_risk ? ds.wp[g - ds.S - 1] : std::numeric_limits<double>::quiet_NaN();
  }
}

}  // namespace blocked
}  // namespace domisim
