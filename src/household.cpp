// The transmission kernel shared by the likelihood, the augmentation update and
// the simulation. See household.h for the arithmetic contract.
#include "household.h"

#include <algorithm>
#include <cfloat>
#include <limits>

namespace domisim {

namespace {
// log(sqrt(2 * pi)), as R's nmath defines it.
constexpr double kLnSqrt2Pi = 0.918938533204672741780329736406;
}  // namespace

ThreadScratch& thread_scratch() {
  static thread_local ThreadScratch scratch;
  return scratch;
}

double re_logdens(double x, double sd) {
  // Follows R's dnorm4(x, 0, sd, give_log = 1) step by step.
  const double mu = 0.0;
  if (std::isnan(x) || std::isnan(sd)) return x + mu + sd;
  if (sd < 0) return std::numeric_limits<double>::quiet_NaN();
  if (!std::isfinite(sd)) return -std::numeric_limits<double>::infinity();
  if (!std::isfinite(x) && mu == x) return std::numeric_limits<double>::quiet_NaN();
  if (sd == 0) {
    return (x == mu) ? std::numeric_limits<double>::infinity()
                     : -std::numeric_limits<double>::infinity();
  }
  double z = (x - mu) / sd;
  if (!std::isfinite(z)) return -std::numeric_limits<double>::infinity();
  z = std::fabs(z);
  if (z >= 2 * std::sqrt(DBL_MAX)) return -std::numeric_limits<double>::infinity();
  return -(kLnSqrt2Pi + 0.5 * z * z + std::log(sd));
}

double re_logdens(double x, double sd, Scratch& s) {
  // The general path for every case but a finite x and a finite positive sd.
  if (!(std::isfinite(x) && std::isfinite(sd) && sd > 0)) return re_logdens(x, sd);
  double z = x / sd;
  if (!std::isfinite(z)) return -std::numeric_limits<double>::infinity();
  z = std::fabs(z);
  if (z >= 2 * std::sqrt(DBL_MAX)) return -std::numeric_limits<double>::infinity();
  if (!(s.log_sd_of == sd)) {
    s.log_sd = std::log(sd);
    s.log_sd_of = sd;
  }
  return -(kLnSqrt2Pi + 0.5 * z * z + s.log_sd);
}

namespace {
bool usable_day(double d) { return std::isfinite(d) && std::fabs(d) <= kMaxAbsDay; }
}  // namespace

HouseholdStatus check_days(const Household& h) {
  HouseholdStatus st;
  if (!usable_day(h.S) || !usable_day(h.E) || h.E - h.S > kMaxSpan) {
    st.fault = (usable_day(h.S) && usable_day(h.E)) ? kFaultSpan : kFaultWindow;
    return st;
  }
  for (int k = h.size - 1; k >= 0; --k) {
    if (h.x[k] != 1.0) continue;
    const double t = h.t[k];
    st.member = k;
    if (!usable_day(t)) {
      st.fault = kFaultDayMissing;
      return st;
    }
    if (t < h.S) {
      st.fault = kFaultDayEarly;
      return st;
    }
    if (t - h.S > kMaxSpan) {
      st.fault = kFaultSpan;
      return st;
    }
  }
  st.member = -1;
  return st;
}

namespace {

// (m - 1)^para[3], computed once per number of contacts and exponent.
double size_power(double m, double exponent, Scratch& s) {
  const double base = m - 1.0;
  const int c = static_cast<int>(base);
  if (!(base == static_cast<double>(c)) || c > 4096) return std::pow(base, exponent);
  if (!(s.pow_exponent == exponent) || s.size_pow.empty()) {
    s.size_pow.assign(static_cast<std::size_t>(c) + 1, 0.0);
    s.size_pow_set.assign(static_cast<std::size_t>(c) + 1, 0);
    s.pow_exponent = exponent;
  } else if (s.size_pow.size() <= static_cast<std::size_t>(c)) {
    s.size_pow.resize(static_cast<std::size_t>(c) + 1, 0.0);
    s.size_pow_set.resize(static_cast<std::size_t>(c) + 1, 0);
  }
  if (!s.size_pow_set[c]) {
    s.size_pow[c] = std::pow(base, exponent);
    s.size_pow_set[c] = 1;
  }
  return s.size_pow[c];
}

// Largest serial-interval lag l < L of infector k whose day t_k + l + 1 is at
// most g; -1 if none. off is the integer part of t_k - S.
inline long last_lag(std::size_t L, long n, long off, double tk, double gd) {
  long lmax = std::min(static_cast<long>(L) - 1, n - 1 - off);
  while (lmax >= 0 && !(static_cast<double>(lmax) + tk + 1.0 <= gd)) --lmax;
  return lmax;
}

// Daily hazards of days S + 1 .. g into buf: the community hazard plus the
// pressure of every infected member other than `self`, from the highest
// member down (s.inf lists the infected members in that order).
void fill_hazard(const Household& h, const Model& mod, const Scratch& s, int n_inf, int self,
                 long g, long n, double* buf) {
  const std::size_t L = mod.n_pmf;
  std::fill(buf, buf + n, mod.para[1]);
  const double gd = static_cast<double>(g);
  for (int q = 0; q < n_inf; ++q) {
    const int k = s.inf[q];
    if (k == self) continue;
    const double tk = h.t[k];
    const long off = static_cast<long>(tk - h.S);
    const long lmax = last_lag(L, n, off, tk, gd);
    if (lmax < 0) continue;
    const double* term = s.term.data() + static_cast<std::size_t>(k) * L;
    double* dst = buf + off;
    for (long l = 0; l <= lmax; ++l) dst[l] += term[l];
  }
}

}  // namespace

void contact_loglik(const Household& h, const Model& mod, Scratch& s, double* out) {
  const int c = static_cast<int>(h.m - 1.0);
  if (c <= 0) return;
  const double* para = mod.para;
  const std::size_t L = mod.n_pmf;
  const long start = static_cast<long>(h.S);
  const long g_open = static_cast<long>(h.E + 1.0);  // window end of a contact not infected

  // The latest window end: no pressure term past it is ever read.
  long g_last = start;
  for (int i = c; i >= 1; --i) {
    const long g = (h.x[i] == 1.0) ? static_cast<long>(h.t[i]) : g_open;
    if (g > g_last) g_last = g;
  }
  if (g_last <= start) {
    for (int i = c; i >= 1; --i) out[i] = 0.0;
    return;
  }

  // Pressure terms of every infected member: the same double for every
  // contact it reaches.
  const double size_pow = size_power(h.m, para[3], s);
  if (s.term.size() < static_cast<std::size_t>(c + 1) * L) s.term.resize((c + 1) * L);
  const double g_last_d = static_cast<double>(g_last);
  if (s.inf.size() < static_cast<std::size_t>(c + 1)) s.inf.resize(c + 1);
  int n_inf = 0;
  for (int k = c; k >= 0; --k) {
    if (h.x[k] != 1.0) continue;
    const double tk = h.t[k];
    const long lmax = last_lag(L, g_last - start, static_cast<long>(tk - h.S), tk, g_last_d);
    if (lmax < 0) continue;
    s.inf[n_inf++] = k;
    const double lead = para[2] * std::exp(h.eta[k]);
    const double exp_b = std::exp(h.b[k]);
    double* term = s.term.data() + static_cast<std::size_t>(k) * L;
    for (long l = 0; l <= lmax; ++l) term[l] = lead * mod.pmf[l] * exp_b / size_pow;
  }

  // Contacts not infected share one window and one set of infectors, hence
  // one hazard buffer; they are done together after the infected ones.
  if (s.open_ids.size() < static_cast<std::size_t>(c)) s.open_ids.resize(c);
  int n_open_ids = 0;
  for (int i = c; i >= 1; --i) {
    const bool infected = (h.x[i] == 1.0);
    const long g = infected ? static_cast<long>(h.t[i]) : g_open;
    const long n = g - start;
    out[i] = 0.0;
    if (n <= 0) continue;
    if (!infected) {
      s.open_ids[n_open_ids++] = i;
      continue;
    }
    if (s.hazard.size() < static_cast<std::size_t>(n)) s.hazard.resize(n);
    double* buf = s.hazard.data();
    fill_hazard(h, mod, s, n_inf, i, g, n, buf);
    const double exp_zeta = std::exp(h.zeta[i]);
    double acc = 0.0;
    for (long j = n - 2; j >= 0; --j) acc -= buf[j] * exp_zeta;
    acc += std::log(1.0 - std::exp(exp_zeta * (-buf[n - 1])));
    out[i] = acc;
  }
  if (n_open_ids == 0) return;

  const long n = g_open - start;
  if (s.open.size() < static_cast<std::size_t>(n)) s.open.resize(n);
  double* buf = s.open.data();
  fill_hazard(h, mod, s, n_inf, -1, g_open, n, buf);
  // Contacts with equal susceptibility predictors get equal terms: each
  // distinct predictor is summed once, four at a time (independent sums in
  // one loop, each in the order j = n - 2 .. 0).
  int* ids = s.open_ids.data();
  int n_distinct = 0;
  for (int a = 0; a < n_open_ids; ++a) {
    int b = 0;
    while (b < n_distinct && !(h.zeta[ids[b]] == h.zeta[ids[a]])) ++b;
    if (b == n_distinct) std::swap(ids[n_distinct++], ids[a]);
  }
  for (int a = 0; a < n_distinct; a += 4) {
    double ez[4];
    const int w = std::min(4, n_distinct - a);
    for (int q = 0; q < 4; ++q) ez[q] = std::exp(h.zeta[ids[a + std::min(q, w - 1)]]);
    double acc0 = 0.0, acc1 = 0.0, acc2 = 0.0, acc3 = 0.0;
    for (long j = n - 2; j >= 0; --j) {
      const double hz = buf[j];
      acc0 -= hz * ez[0];
      acc1 -= hz * ez[1];
      acc2 -= hz * ez[2];
      acc3 -= hz * ez[3];
    }
    const double acc[4] = {acc0, acc1, acc2, acc3};
    for (int q = 0; q < w; ++q) out[ids[a + q]] = acc[q];
  }
  for (int a = n_distinct; a < n_open_ids; ++a) {
    int b = 0;
    while (!(h.zeta[ids[b]] == h.zeta[ids[a]])) ++b;
    out[ids[a]] = out[ids[b]];
  }
}

}  // namespace domisim
