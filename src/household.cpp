// The transmission kernel shared by the likelihood, the augmentation update and
// the simulation. See household.h for the arithmetic contract.
#include "household.h"

#include <algorithm>
#include <cfloat>
#include <limits>

namespace domisim {

ThreadScratch& thread_scratch() {
  static thread_local ThreadScratch scratch;
  return scratch;
}

double re_logdens(double x, double sd, Scratch* cache) {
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
  if (cache == nullptr) return maths::normal_logdens(z, std::log(sd));
  if (!(cache->log_sd_of == sd)) {
    cache->log_sd = std::log(sd);
    cache->log_sd_of = sd;
  }
  return maths::normal_logdens(z, cache->log_sd);
}

HouseholdStatus check_days(const Household& h) {
  HouseholdStatus st;
  st.fault = window_fault(h.S, h.E);
  if (st.fault != kFaultNone) return st;
  for (int k = h.size - 1; k >= 0; --k) {
    if (h.x[k] != 1.0) continue;
    st.fault = day_fault(h.t[k], h.S);
    if (st.fault != kFaultNone) {
      st.member = k;
      return st;
    }
  }
  return st;
}

double size_power(double m, double exponent, Scratch& s) {
  const double base = m - 1.0;
  const int c = static_cast<int>(base);
  if (!(base == static_cast<double>(c)) || c > 4096) return maths::size_power(m, exponent);
  if (!(s.pow_exponent == exponent) || s.size_pow.empty()) {
    s.size_pow.assign(static_cast<std::size_t>(c) + 1, 0.0);
    s.size_pow_set.assign(static_cast<std::size_t>(c) + 1, 0);
    s.pow_exponent = exponent;
  } else if (s.size_pow.size() <= static_cast<std::size_t>(c)) {
    s.size_pow.resize(static_cast<std::size_t>(c) + 1, 0.0);
    s.size_pow_set.resize(static_cast<std::size_t>(c) + 1, 0);
  }
  if (!s.size_pow_set[c]) {
    s.size_pow[c] = maths::size_power(m, exponent);
    s.size_pow_set[c] = 1;
  }
  return s.size_pow[c];
}

void pressure_terms(const Household& h, const Model& mod, int k, double size_pow, long n_lags,
                    double* term) {
  const double lead = mod.para[fixed_para_layout(mod.lay).household] * std::exp(h.eta[k]);
  const double exp_b = std::exp(h.b[k]);
  for (long l = 0; l < n_lags; ++l) term[l] = lead * mod.pmf[l] * exp_b / size_pow;
}

double day_hazard(const Household& h, const Model& mod, const double* terms, int self,
                  double day, double community) {
  const std::size_t L = mod.n_pmf;
  const double Ld = static_cast<double>(L);
  double hazard = community;
  for (int k = h.size - 1; k >= 0; --k) {
    if (k == self || h.x[k] != 1.0) continue;
    const double w = day - h.t[k];
    if (w > 0 && Ld >= w) {
      hazard += terms[static_cast<std::size_t>(k) * L + static_cast<std::size_t>(w - 1)];
    }
  }
  return hazard;
}

namespace {

// Largest serial-interval lag l < L of infector k whose day t_k + l + 1 is at
// most g; -1 if none. off is the integer part of t_k - S.
inline long last_lag(std::size_t L, long n, long off, double tk, double gd) {
  long lmax = std::min(static_cast<long>(L) - 1, n - 1 - off);
  while (lmax >= 0 && !(static_cast<double>(lmax) + tk + 1.0 <= gd)) --lmax;
  return lmax;
}

// Daily hazards of days S + 1 .. g into buf: the community hazard plus the
// pressure of every infected member other than `self`, from the highest
// member down (s.inf lists the infected members in that order). For whole
// days, each is the double day_hazard gives for its day, laid out per
// infector instead of per day.
void fill_hazard(const Household& h, const Model& mod, const Scratch& s, int n_inf, int self,
                 long g, long n, double* buf) {
  const std::size_t L = mod.n_pmf;
  std::fill(buf, buf + n, mod.para[fixed_para_layout(mod.lay).community]);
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

namespace {

// Pressure terms of every infected member whose pressure reaches a day up to
// g_last (the same double for every contact it reaches), listed in s.inf from
// the highest member down; returns how many.
int infector_terms(const Household& h, const Model& mod, Scratch& s, int c, long start,
                   long g_last) {
  const std::size_t L = mod.n_pmf;
  const double size_pow = size_power(h.m, mod.para[fixed_para_layout(mod.lay).size_exponent], s);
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
    double* term = s.term.data() + static_cast<std::size_t>(k) * L;
    pressure_terms(h, mod, k, size_pow, lmax + 1, term);
  }
  return n_inf;
}

// Term of contact i, infected on day g = S + n: escape on the n - 1 days
// before, infection on day g.
double infected_contact_term(const Household& h, const Model& mod, Scratch& s, int n_inf,
                             int i, long g, long n) {
  if (s.hazard.size() < static_cast<std::size_t>(n)) s.hazard.resize(n);
  double* buf = s.hazard.data();
  fill_hazard(h, mod, s, n_inf, i, g, n, buf);
  const double exp_zeta = std::exp(h.zeta[i]);
  double acc = 0.0;
  for (long j = n - 2; j >= 0; --j) acc -= buf[j] * exp_zeta;
  // The infection on day g: log(1 - exp(-exp_zeta * hazard)), in the plain form.
  acc += maths::log1mexp_plain(exp_zeta * buf[n - 1]);
  return acc;
}

// Terms of the contacts not infected (ids[0 .. n_ids)), who share one window
// of n days ending on g_open and one set of infectors, hence one hazard
// buffer. Contacts with equal susceptibility predictors get equal terms: each
// distinct predictor is summed once, four at a time (independent sums in one
// loop, each in the order j = n - 2 .. 0).
void open_contact_terms(const Household& h, const Model& mod, Scratch& s, int n_inf,
                        int n_ids, long g_open, long n, double* out) {
  if (s.open.size() < static_cast<std::size_t>(n)) s.open.resize(n);
  double* buf = s.open.data();
  fill_hazard(h, mod, s, n_inf, -1, g_open, n, buf);
  int* ids = s.open_ids.data();
  int n_distinct = 0;
  for (int a = 0; a < n_ids; ++a) {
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
  for (int a = n_distinct; a < n_ids; ++a) {
    int b = 0;
    while (!(h.zeta[ids[b]] == h.zeta[ids[a]])) ++b;
    out[ids[a]] = out[ids[b]];
  }
}

}  // namespace

void contact_loglik(const Household& h, const Model& mod, Scratch& s, double* out) {
  const int c = static_cast<int>(h.m - 1.0);  // the last member
  const int c0 = h.first_contact;
  if (c < c0) return;
  const long start = static_cast<long>(h.S);
  const long g_open = static_cast<long>(h.E + 1.0);  // window end of a contact not infected

  // The latest window end: no pressure term past it is ever read.
  long g_last = start;
  for (int i = c; i >= c0; --i) {
    const long g = (h.x[i] == 1.0) ? static_cast<long>(h.t[i]) : g_open;
    if (g > g_last) g_last = g;
  }
  if (g_last <= start) {
    for (int i = c; i >= c0; --i) out[i] = 0.0;
    return;
  }
  const int n_inf = infector_terms(h, mod, s, c, start, g_last);

  // The infected contacts one by one; the others are listed and done
  // together after them.
  if (s.open_ids.size() < static_cast<std::size_t>(c)) s.open_ids.resize(c);
  int n_open_ids = 0;
  for (int i = c; i >= c0; --i) {
    const bool infected = (h.x[i] == 1.0);
    const long g = infected ? static_cast<long>(h.t[i]) : g_open;
    const long n = g - start;
    out[i] = 0.0;
    if (n <= 0) continue;
    if (!infected) {
      s.open_ids[n_open_ids++] = i;
      continue;
    }
    out[i] = infected_contact_term(h, mod, s, n_inf, i, g, n);
  }
  if (n_open_ids > 0) open_contact_terms(h, mod, s, n_inf, n_open_ids, g_open, g_open - start, out);
}

}  // namespace domisim
