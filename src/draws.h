// The multivariate-normal draw, kept apart because it needs Armadillo.
#ifndef DOMISIM_DRAWS_H
#define DOMISIM_DRAWS_H

// RcppArmadillo must be included before Rcpp.
#include <RcppArmadillo.h>

#include "domisim.h"

Rcpp::NumericVector rmnorm(arma::mat cov_matrix);

#endif  // DOMISIM_DRAWS_H
