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

// The standard normal quantile of p in (0, 1), by Wichura's algorithm AS 241
// (rational approximations accurate to about 1e-16), the one R's qnorm()
// uses, in plain C++ so that workers can turn a uniform drawn on the main
// thread into a normal.
inline double normal_quantile(double p) {
  const double q = p - 0.5;
  if (std::fabs(q) <= 0.425) {
    const double r = 0.180625 - q * q;
    return q *
           (((((((r * 2509.0809287301226727 + 33430.575583588128105) * r +
                 67265.770927008700853) * r + 45921.953931549871457) * r +
               13731.693765509461125) * r + 1971.5909503065514427) * r +
             133.14166789178437745) * r + 3.387132872796366608) /
           (((((((r * 5226.495278852545925 + 28729.085735721942674) * r +
                 39307.89580009271061) * r + 21213.794301586595867) * r +
               5394.1960214247511077) * r + 687.1870074920579083) * r +
             42.313330701600911252) * r + 1.0);
  }
  double r = std::sqrt(-std::log(q < 0.0 ? p : 1.0 - p));
  double value;
  if (r <= 5.0) {
    r -= 1.6;
    value = (((((((r * 7.7454501427834140764e-4 + 0.0227238449892691845833) * r +
                  0.24178072517745061177) * r + 1.27045825245236838258) * r +
                3.64784832476320460504) * r + 5.7694972214606914055) * r +
              4.6303378461565452959) * r + 1.42343711074968357734) /
            (((((((r * 1.05075007164441684324e-9 + 5.475938084995344946e-4) * r +
                  0.0151986665636164571966) * r + 0.14810397642748007459) * r +
                0.68976733498510000455) * r + 1.6763848301838038494) * r +
              2.05319162663775882187) * r + 1.0);
  } else {
    r -= 5.0;
    value = (((((((r * 2.01033439929228813265e-7 + 2.71155556874348757815e-5) * r +
                  0.0012426609473880784386) * r + 0.026532189526576123093) * r +
                0.29656057182850489123) * r + 1.7848265399172913358) * r +
              5.4637849111641143699) * r + 6.6579046435011037772) /
            (((((((r * 2.04426310338993978564e-15 + 1.4215117583164458887e-7) * r +
                  1.8463183175100546818e-5) * r + 7.868691311456132591e-4) * r +
                0.0148753612908506148525) * r + 0.13692988092273580531) * r +
              0.59983220655588793769) * r + 1.0);
  }
  return q < 0.0 ? -value : value;
}

}  // namespace maths
}  // namespace domisim

#endif  // DOMISIM_MODEL_MATHS_H
