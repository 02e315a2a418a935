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

void contact_loglik(const Household& h, const Model& mod, Scratch& s, double* out) {
  const int c = static_cast<int>(h.m - 1.0);
  if (c <= 0) return;
  const double* para = mod.para;
  const std::size_t L = mod.n_pmf;

  // Pressure terms of every infected member: the same double for every
  // contact it reaches.
  const double size_pow = std::pow(h.m - 1.0, para[3]);
  if (s.term.size() < static_cast<std::size_t>(c + 1) * L) s.term.resize((c + 1) * L);
  for (int k = c; k >= 0; --k) {
    if (h.x[k] != 1.0) continue;
    const double lead = para[2] * std::exp(h.eta[k]);
    const double exp_b = std::exp(h.b[k]);
    double* term = s.term.data() + static_cast<std::size_t>(k) * L;
    for (std::size_t l = 0; l < L; ++l) term[l] = lead * mod.pmf[l] * exp_b / size_pow;
  }

  const long start = static_cast<long>(h.S);
  for (int i = c; i >= 1; --i) {
    const bool infected = (h.x[i] == 1.0);
    const long g = infected ? static_cast<long>(h.t[i]) : static_cast<long>(h.E + 1.0);
    const long n = g - start;
    out[i] = 0.0;
    if (n <= 0) continue;

    // Daily hazards of days S + 1 .. g.
    if (s.hazard.size() < static_cast<std::size_t>(n)) s.hazard.resize(n);
    double* buf = s.hazard.data();
    std::fill(buf, buf + n, para[1]);
    const double gd = static_cast<double>(g);
    for (int k = c; k >= 0; --k) {
      if (k == i || h.x[k] != 1.0) continue;
      const double tk = h.t[k];
      const long off = static_cast<long>(tk - h.S);
      // Serial-interval lags l that fall inside the window: l + t_k + 1 <= g.
      long lmax = std::min(static_cast<long>(L) - 1, n - 1 - off);
      while (lmax >= 0 && !(static_cast<double>(lmax) + tk + 1.0 <= gd)) --lmax;
      if (lmax < 0) continue;
      const double* term = s.term.data() + static_cast<std::size_t>(k) * L;
      double* dst = buf + off;
      for (long l = 0; l <= lmax; ++l) dst[l] += term[l];
    }

    const double exp_zeta = std::exp(h.zeta[i]);
    double acc = 0.0;
    for (long j = n - 2; j >= 0; --j) acc -= buf[j] * exp_zeta;
    if (infected) acc += std::log(1.0 - std::exp(exp_zeta * (-buf[n - 1])));
    out[i] = acc;
  }
}

}  // namespace domisim
