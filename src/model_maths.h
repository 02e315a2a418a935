// The small formulas of the household model that every evaluation shares: the
// linear predictors, the size power, the log density of a random effect and
// the log-probability of an infection, log(1 - exp(-x)).
//
// The transmission kernel (household.h) and the blocked sampler's model
// (blocked_model.h) both read them from here, so that a formula is written
// once. Where the two evaluations need different rounding, both forms stand
// side by side under their own names.
//
// Plain C++ without R: the functions run on worker threads.
#ifndef DOMISIM_MODEL_MATHS_H
#define DOMISIM_MODEL_MATHS_H

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace domisim {
namespace maths {

// log(sqrt(2 * pi)), as R's nmath defines it.
constexpr double kLnSqrt2Pi = 0.918938533204672741780329736406;

// A linear predictor: sum over j of coef[j] * x[j * stride], from the last
// covariate to the first (the order is part of the result).
template <class T>
inline double linear_predictor(const double* coef, const T* x, std::size_t stride, int n) {
  double sum = 0.0;
  for (int j = n - 1; j >= 0; --j) sum += coef[j] * x[j * stride];
  return sum;
}

// The size power (m - 1)^size_exponent of a household of m members: every
// pressure term of the household is divided by it.
inline double size_power(double m, double size_exponent) {
  return std::pow(m - 1.0, size_exponent);
}

// The size power by household size, by_size[m] for m = 0 .. max_size (1 for
// the sizes without contacts, m < 2, which no pressure term reads).
inline void fill_size_powers(std::vector<double>& by_size, int max_size, double size_exponent) {
  by_size.assign(static_cast<std::size_t>(max_size) + 1, 1.0);
  for (int m = 2; m <= max_size; ++m) by_size[m] = size_power(m, size_exponent);
}

// Log density of a random effect with standardised value z = b / sd and
// log_sd = log(sd): the normal log density with mean 0, computed as R's
// dnorm(b, 0, sd, log = TRUE) computes it for a finite z.
inline double normal_logdens(double z, double log_sd) {
  return -(kLnSqrt2Pi + 0.5 * z * z + log_sd);
}

// log(1 - exp(-x)) for x >= 0, the log-probability of an infection on a day
// whose hazard, times the contact's susceptibility, is x. Two forms:
//
// log1mexp_plain: the plain formula log(1 - exp(-x)), and only where that
//   underflows to -Inf for a positive finite x (below about 1e-16, where
//   exp(-x) rounds to 1) log(-expm1(-x)), about log(x). The transmission
//   kernel (likelihood, augmentation update) uses it: every value it returns
//   where the plain formula is finite is the plain formula's double, which
//   the classic routines' results depend on to the last bit.
//
// log1mexp_accurate: below 1/4, log(x) - x / 2 + log(sinh(x / 2) / (x / 2)),
//   the last by its series to the term in x^10 (the first left out is below
//   3e-18); up to log 2 log(-expm1(-x)), and log1p(-exp(-x)) above: accurate
//   to the last bits for every x, and below 1/4, where most hazards of a
//   day lie, one logarithm instead of a logarithm and an exponential. The
//   blocked sampler's pair form uses it: it has no results to keep bit for
//   bit, and its Gibbs draws read the terms of small hazards.
//
// The two agree to rounding (the tests hold the two evaluations to 1e-12).
inline double log1mexp_plain(double x) {
  const double lp = std::log(1.0 - std::exp(-x));
  if (lp != -std::numeric_limits<double>::infinity()) return lp;
  if (!(x > 0 && x < std::numeric_limits<double>::infinity())) return lp;
  return std::log(-std::expm1(-x));
}

inline double log1mexp_accurate(double x) {
  if (x < 0.25) {
    // y^2 / 6 - y^4 / 180 + y^6 / 2835 - y^8 / 37800 + y^10 / 467775, y = x / 2.
    const double y2 = 0.25 * x * x;
    const double series =
        y2 * (1.0 / 6 + y2 * (-1.0 / 180 + y2 * (1.0 / 2835 + y2 * (-1.0 / 37800 + y2 / 467775))));
    return std::log(x) - 0.5 * x + series;
  }
  return (x > 0.6931471805599453) ? std::log1p(-std::exp(-x)) : std::log(-std::expm1(-x));
}

}  // namespace maths
}  // namespace domisim

#endif  // DOMISIM_MODEL_MATHS_H
