// The blocked sampler's priors, unconstrained scales and estimated serial
// interval (see blocked_prior.h).
#include "blocked_prior.h"

#include <Rmath.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace domisim {
namespace blocked {

namespace {
// Beyond this |u| the exponentials of the logistic map overflow (exp(709.8)
// is the largest double).
constexpr double kFar = 700.0;
// log(DBL_MIN): below it a probability is no longer a normal double.
const double kLogDblMin = std::log(DBL_MIN);
}  // namespace

double prior_logdens(const Prior& pr, double x) {
  if (std::isnan(x)) return -std::numeric_limits<double>::infinity();
  if (pr.normal && pr.positive && !(x > 0)) return -std::numeric_limits<double>::infinity();
  if (pr.normal) return R::dnorm(x, pr.a, pr.b, 1);
  if (x < pr.a || x > pr.b) return -std::numeric_limits<double>::infinity();
  return std::isfinite(pr.b) ? -std::log(pr.b - pr.a) : 0.0;
}

double to_free(const Prior& pr, double x) {
  if (pr.normal && pr.positive) return std::log(x);
  if (pr.normal) return x;
  if (!std::isfinite(pr.b)) return std::log(x - pr.a);
  const double p = (x - pr.a) / (pr.b - pr.a);
  // On a support far wider than x - a (household on [0, 1e308]) p falls below
  // the normal doubles and loses digits: take its log from the parts.
  if (p < DBL_MIN) return std::log(x - pr.a) - std::log(pr.b - pr.a) - std::log1p(-p);
  return std::log(p) - std::log1p(-p);
}

double from_free(const Prior& pr, double u, double* log_jac) {
  if (pr.normal && pr.positive) {
    *log_jac = u;
    return std::exp(u);
  }
  if (pr.normal) {
    *log_jac = 0.0;
    return u;
  }
  if (!std::isfinite(pr.b)) {
    *log_jac = u;
    return pr.a + std::exp(u);
  }
  // x = a + (b - a) / (1 + exp(-u)); log dx/du = log(b - a) + log p + log(1 - p).
  // Far out (|u| > kFar) exp(-u) or exp(u) would overflow: there the same logs
  // are taken as u - log1p(exp(u)) and -u - log1p(exp(-u)), and x from log p,
  // so that a point of a very wide support keeps its value.
  const double log_p = u < -kFar ? u - std::log1p(std::exp(u)) : -std::log1p(std::exp(-u));
  const double log_1mp = u > kFar ? -u - std::log1p(std::exp(-u)) : -std::log1p(std::exp(u));
  *log_jac = std::log(pr.b - pr.a) + log_p + log_1mp;
  if (log_p < kLogDblMin) return pr.a + std::exp(std::log(pr.b - pr.a) + log_p);
  return pr.a + (pr.b - pr.a) * std::exp(log_p);
}

void set_serial(Serial& ser, int code, int rule, double p1, double p2, int days) {
  std::vector<double> w(days);
  double a = 0.0, b = 0.0;
  serial_natural(code, p1, p2, &a, &b);
  serial_classes(code, rule, a, b, days, w.data());
  ser.set(w.data(), days);
}

}  // namespace blocked
}  // namespace domisim
