// Registration and the .Call entry points. Each entry point opens R's
// random-number scope, converts its arguments from the last to the first,
// calls the model function of the same name and returns its result; every
// failure becomes an R error. No model logic lives here.
#include "domisim.h"

#include <R_ext/Rdynload.h>

extern "C" SEXP _domisim_serial_density(SEXP shapeS, SEXP scaleS) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const double scale = Rcpp::as<double>(scaleS);
  const double shape = Rcpp::as<double>(shapeS);
  result = serial_density(shape, scale);
  return result;
  END_RCPP
}

extern "C" SEXP _domisim_prior_loglik(SEXP paraS, SEXP est_serialS) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const int est_serial = Rcpp::as<int>(est_serialS);
  Rcpp::NumericVector para(paraS);
  result = Rcpp::NumericVector::create(prior_loglik(para, est_serial));
  return result;
  END_RCPP
}

extern "C" SEXP _domisim_loglik(SEXP tableS, SEXP serial_pmfS, SEXP paraS, SEXP n_infS,
                                SEXP n_susS, SEXP with_reS, SEXP first_member_colS,
                                SEXP block_widthS) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const int block_width = Rcpp::as<int>(block_widthS);
  const int first_member_col = Rcpp::as<int>(first_member_colS);
  const int with_re = Rcpp::as<int>(with_reS);
  const int n_sus = Rcpp::as<int>(n_susS);
  const int n_inf = Rcpp::as<int>(n_infS);
  Rcpp::NumericVector para(paraS);
  Rcpp::NumericVector serial_pmf(serial_pmfS);
  Rcpp::NumericMatrix table(tableS);
  result = loglik(table, serial_pmf, para, n_inf, n_sus, with_re, first_member_col, block_width);
  return result;
  END_RCPP
}

static const R_CallMethodDef call_methods[] = {
    {"_domisim_serial_density", (DL_FUNC)&_domisim_serial_density, 2},
    {"_domisim_prior_loglik", (DL_FUNC)&_domisim_prior_loglik, 2},
    {"_domisim_loglik", (DL_FUNC)&_domisim_loglik, 8},
    {NULL, NULL, 0}};

extern "C" void R_init_domisim(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_methods, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
