// Draws from R's generator. Main thread only, inside an entry point's
// random-number scope.
#include "draws.h"

#include <Rmath.h>

int gen_binom(double prob) {
  const double u = R::runif(0, 1);
  return prob > u ? 1 : 0;
}

double rnorm(double mean, double sd) {
  // One standard normal, whatever mean and sd are.
  const double z = norm_rand();
  return sd * z + mean;
}

Rcpp::NumericVector rmnorm(arma::mat cov_matrix) {
  const arma::uword n = cov_matrix.n_cols;
  arma::rowvec z = arma::randn<arma::rowvec>(n);
  arma::mat upper = arma::chol(cov_matrix);
  arma::rowvec y = z * upper;
  return Rcpp::NumericVector(y.begin(), y.end());
}
