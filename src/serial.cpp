// The serial-interval vector: daily probabilities of a discretised Weibull.
#include "domisim.h"

#include <Rmath.h>

void domisim::weibull_classes(double shape, double scale, int n_days, double* out) {
  // Class k holds P(k + 1 <= interval < k + 2): one day each, upper bound first.
  for (int k = 0; k < n_days; ++k) {
    const double day = k + 1.0;
    const double upper = R::pweibull(day + 1, shape, scale, 1, 0);
    const double lower = R::pweibull(day, shape, scale, 1, 0);
    out[k] = upper - lower;
  }
}

Rcpp::NumericVector serial_density(double shape, double scale) {
  // 14 classes: the length callers of the classic routines rely on.
  const int n_days = 14;
  Rcpp::NumericVector out(n_days);
  domisim::weibull_classes(shape, scale, n_days, out.begin());
  return out;
}
