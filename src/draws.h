// The multivariate-normal draw, kept apart because it needs Armadillo.
//
// Inside the package only rnorm is called (by the classic sampler's parameter
// proposals); gen_binom (domisim.h) and rmnorm have no caller. They stay
// because they belong to the library's compiled interface: like the model
// functions, they are global functions that code loading the shared library
// calls by name (tests/testthat/test-draws.R does), their draws from R's
// stream fixed to the last bit.
#ifndef DOMISIM_DRAWS_H
#define DOMISIM_DRAWS_H

// RcppArmadillo must be included before Rcpp.
#include <RcppArmadillo.h>

#include "domisim.h"

Rcpp::NumericVector rmnorm(arma::mat cov_matrix);

#endif  // DOMISIM_DRAWS_H
