// The blocked sampler's priors, unconstrained scales and estimated serial
// interval (see blocked_prior.h).
#include "blocked_prior.h"

#include <Rmath.h>

#include <cmath>
#include <limits>

namespace domisim {
namespace blocked {

double prior_logdens(const Prior& pr, double x) {
  if (std::isnan(x)) return -std::numeric_limits<double>::infinity();
  if (pr.normal) return R::dnorm(x, pr.a, pr.b, 1);
  if (x < pr.a || x > pr.b) return -std::numeric_limits<double>::infinity();
  return std::isfinite(pr.b) ? -std::log(pr.b - pr.a) : 0.0;
}

double to_free(const Prior& pr, double x) {
  if (pr.normal) return x;
  if (!std::isfinite(pr.b)) return std::log(x - pr.a);
  const double p = (x - pr.a) / (pr.b - pr.a);
  return std::log(p) - std::log1p(-p);
}

double from_free(const Prior& pr, double u, double* log_jac) {
  if (pr.normal) {
    *log_jac = 0.0;
    return u;
  }
  if (!std::isfinite(pr.b)) {
    *log_jac = u;
    return pr.a + std::exp(u);
  }
  // x = a + (b - a) / (1 + exp(-u)); log dx/du = log(b - a) + log p + log(1 - p).
  const double log_p = -std::log1p(std::exp(-u));
  const double log_1mp = -std::log1p(std::exp(u));
  *log_jac = std::log(pr.b - pr.a) + log_p + log_1mp;
  return pr.a + (pr.b - pr.a) * std::exp(log_p);
}

void set_weibull(Serial& ser, double shape, double scale, int days) {
  std::vector<double> w(days);
  weibull_classes(shape, scale, days, w.data());
  ser.set(w.data(), days);
}

}  // namespace blocked
}  // namespace domisim
