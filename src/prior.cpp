// The prior: independent uniform and normal densities over the parameter vector.
#include "domisim.h"

#include <Rmath.h>

namespace {

double element(const Rcpp::NumericVector& para, R_xlen_t i) {
  // Raised as Rcpp's bounds error, in its words: callers of the prior routine
  // match this message.
  if (i < 0 || i >= para.size()) {
    throw Rcpp::index_out_of_bounds("Index out of bounds: [index=%i; extent=%i].",
                                    static_cast<int>(i), static_cast<int>(para.size()));
  }
  return para[i];
}

}  // namespace

double prior_loglik(Rcpp::NumericVector para, int est_serial) {
  // Reading order 0, 2, 1, 3: a short vector fails at its first missing index.
  for (R_xlen_t i : {0, 2, 1, 3}) element(para, i);
  return domisim::prior_logdensity(para.begin(), static_cast<int>(para.size()), est_serial);
}

double domisim::prior_logdensity(const double* para, int n, int est_serial) {
  std::vector<double> work(n, 0.0);
  // Random-effect sd, household rate, community hazard, size exponent: in this order.
  work[0] = R::dunif(para[0], 0.009, 5, 1);
  work[2] = R::dunif(para[2], 1e-18, 9.99, 1);
  work[1] = R::dunif(para[1], 1e-18, 9.99, 1);
  work[3] = R::dunif(para[3], 0, 1, 1);
  // Covariate coefficients, from the last down to the first.
  const int last = (est_serial == 0) ? n - 1 : n - 3;
  for (int i = last; i > 3; --i) work[i] = R::dnorm(para[i], 0, 3, 1);
  if (est_serial != 0) {
    work[n - 2] = R::dunif(para[n - 2], 0.1, 10, 1);
    work[n - 1] = R::dunif(para[n - 1], 0.1, 20, 1);
  }
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += work[i];
  if (sum < kLogPriorFloor) return kLogPriorFloor;
  return sum;
}
