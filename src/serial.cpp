// The serial-interval vector: daily probabilities of a discretised Weibull.
#include "domisim.h"

#include <Rmath.h>

Rcpp::NumericVector serial_density(double shape, double scale) {
  // Element k holds P(k + 1 <= interval < k + 2): 14 classes of one day each.
  const int n_days = 14;
  Rcpp::NumericVector out(n_days);
  for (int k = 0; k < n_days; ++k) {
    const double day = k + 1.0;
    const double upper = R::pweibull(day + 1, shape, scale, 1, 0);
    const double lower = R::pweibull(day, shape, scale, 1, 0);
    out[k] = upper - lower;
  }
  return out;
}
