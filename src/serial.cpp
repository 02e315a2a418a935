// The serial-interval vector: the families' parameters and distribution
// functions, and the one discretisation onto days (see serial.h).
#include "serial.h"

#include "domisim.h"

#include <Rmath.h>

#include <cmath>

namespace domisim {

namespace {

// The Weibull shape k of the coefficient of variation whose square is cv2:
// it solves lgamma(1 + 2/k) - 2 lgamma(1 + 1/k) = log(1 + cv^2), whose left
// side falls as k grows; bisection on log k over [log 0.02, log 500] in a
// fixed number of steps.
double weibull_shape_of_cv2(double cv2) {
  const double target = std::log1p(cv2);
  double lo = std::log(0.02), hi = std::log(500.0);
  for (int it = 0; it < 100; ++it) {
    const double mid = (lo + hi) / 2.0;
    const double k = std::exp(mid);
    const double f = R::lgammafn(1.0 + 2.0 / k) - 2.0 * R::lgammafn(1.0 + 1.0 / k);
    if (f > target) lo = mid; else hi = mid;
  }
  return std::exp((lo + hi) / 2.0);
}

}  // namespace

void serial_natural(int code, double m, double s, double* p1, double* p2) {
  if (code == kWeibullShapeScale) {
    *p1 = m;
    *p2 = s;
    return;
  }
  const double cv2 = (s / m) * (s / m);
  switch (code) {
    case kGammaMeanSd:
      *p1 = 1.0 / cv2;
      *p2 = m / (s * s);
      break;
    case kLognormalMeanSd: {
      const double v = std::log1p(cv2);
      *p2 = std::sqrt(v);
      *p1 = std::log(m) - v / 2.0;
      break;
    }
    default: {  // kWeibullMeanSd
      const double k = weibull_shape_of_cv2(cv2);
      *p1 = k;
      *p2 = m / std::exp(R::lgammafn(1.0 + 1.0 / k));
    }
  }
}

double serial_cdf(int code, double t, double p1, double p2) {
  switch (code) {
    case kGammaMeanSd:
      return R::pgamma(t, p1, 1.0 / p2, 1, 0);
    case kLognormalMeanSd:
      return R::plnorm(t, p1, p2, 1, 0);
    default:  // kWeibullShapeScale, kWeibullMeanSd
      return R::pweibull(t, p1, p2, 1, 0);
  }
}

void serial_classes(int code, int rule, double p1, double p2, int n_days, double* out) {
  // Class k holds the days [k + 1 + shift, k + 2 + shift): one day each,
  // upper bound first. The floor rule adds nothing, so its classes are
  // F(k + 2) - F(k + 1) to the bit.
  const double shift = rule == kSerialCentred ? -0.5 : 0.0;
  for (int k = 0; k < n_days; ++k) {
    const double day = k + 1.0;
    const double upper = serial_cdf(code, day + 1 + shift, p1, p2);
    const double lower = serial_cdf(code, day + shift, p1, p2);
    out[k] = upper - lower;
  }
}

void weibull_classes(double shape, double scale, int n_days, double* out) {
  serial_classes(kWeibullShapeScale, kSerialFloor, shape, scale, n_days, out);
}

}  // namespace domisim

Rcpp::NumericVector serial_density(double shape, double scale) {
  // 14 classes: the length callers of the classic routines rely on.
  const int n_days = 14;
  Rcpp::NumericVector out(n_days);
  domisim::weibull_classes(shape, scale, n_days, out.begin());
  return out;
}

Rcpp::List serial_family(double code, double rule, double a, double b, double n_days) {
  // Every code but the fixed interval's, both rules, a length in reach; each
  // a whole number in range before it becomes an int.
  if (!(code >= domisim::kWeibullShapeScale && code <= domisim::kLastSerialCode &&
        code == std::floor(code))) {
    Rcpp::stop("`code` must be a serial family's code, 1 to %d.", domisim::kLastSerialCode);
  }
  if (!(rule == domisim::kSerialFloor || rule == domisim::kSerialCentred)) {
    Rcpp::stop("`rule` must be 0 (floor) or 1 (centred).");
  }
  if (!(n_days >= 1 && n_days <= 100000 && n_days == std::floor(n_days))) {
    Rcpp::stop("`days` must be a whole number from 1 to 100000.");
  }
  const int days = static_cast<int>(n_days);
  double p1 = 0.0, p2 = 0.0;
  domisim::serial_natural(static_cast<int>(code), a, b, &p1, &p2);
  Rcpp::NumericVector pmf(days);
  domisim::serial_classes(static_cast<int>(code), static_cast<int>(rule), p1, p2, days,
                          pmf.begin());
  return Rcpp::List::create(Rcpp::Named("natural") = Rcpp::NumericVector::create(p1, p2),
                            Rcpp::Named("pmf") = pmf);
}
