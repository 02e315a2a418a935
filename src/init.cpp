// Registration and the .Call entry points. Each entry point opens R's
// random-number scope, converts its arguments from the last to the first,
// calls the model function of the same name and returns its result; every
// failure becomes an R error. No model logic lives here.
#include "domisim.h"
#include "serial.h"
#include "simulate.h"

#include <R_ext/Rdynload.h>

// R hands over each argument as a SEXP and takes one back, and C linkage keeps the symbol
// unmangled so that the registration table can name it. Conversions are separate statements
// because C++ leaves the evaluation order of a call's arguments unspecified; written inside the
// call, the order of conversion would be up to the compiler.
extern "C" SEXP _domisim_serial_density(SEXP shapeS, SEXP scaleS) {
  // Opens a try block that END_RCPP closes. A C++ exception must not unwind through R's C frames,
  // so one thrown by a conversion or by the model is caught here and raised as an R error once the
  // local objects are destroyed.
  BEGIN_RCPP
  Rcpp::RObject result;
  // Declared after result on purpose. Locals are destroyed in reverse order, so the scope writes
  // the generator state back, which can allocate and trigger R's garbage collector, while result
  // still protects the value being returned.
  Rcpp::RNGScope rng_scope;
  // Each scalar must have length one, otherwise as() throws. With both arguments bad, the error is
  // the one for scale, since it is converted first.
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
  // A vector already stored as doubles is wrapped without copying, so it shares memory with the
  // caller's R object; an integer vector is coerced into a new one.
  Rcpp::NumericVector para(paraS);
  // The model function's scalar becomes a numeric vector of length one, the form in which R holds
  // a single number.
  result = Rcpp::NumericVector::create(prior_loglik(para, est_serial));
  return result;
  END_RCPP
}

namespace {

// The five layout integers, converted from the last to the first like every
// entry point's arguments.
struct LayoutArgs {
  // Members are initialised in the order declared here, whatever the initialiser list says. The
  // declaration therefore runs from block_width to n_inf, the reverse of the constructor's
  // parameters; reordering it would change which bad argument is reported first.
  int block_width, first_member_col, with_re, n_sus, n_inf;
  LayoutArgs(SEXP n_infS, SEXP n_susS, SEXP with_reS, SEXP first_member_colS,
             SEXP block_widthS)
      : block_width(Rcpp::as<int>(block_widthS)),
        first_member_col(Rcpp::as<int>(first_member_colS)),
        with_re(Rcpp::as<int>(with_reS)),
        n_sus(Rcpp::as<int>(n_susS)),
        n_inf(Rcpp::as<int>(n_infS)) {}
};

// loglik and sim_data take the same arguments: a table, the serial interval,
// the parameters and the layout.
using TableModel = Rcpp::List (*)(Rcpp::NumericMatrix, Rcpp::NumericVector,
                                  Rcpp::NumericVector, int, int, int, int, int);

// Holds the whole body for both callers, including the try block and the random-number scope, so
// the extern "C" wrappers only choose the model function. Whatever it throws is turned into an R
// error before control gets back to them.
SEXP call_table_model(TableModel model, SEXP tableS, SEXP serial_pmfS, SEXP paraS,
                      SEXP n_infS, SEXP n_susS, SEXP with_reS, SEXP first_member_colS,
                      SEXP block_widthS) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const LayoutArgs lay(n_infS, n_susS, with_reS, first_member_colS, block_widthS);
  Rcpp::NumericVector para(paraS);
  Rcpp::NumericVector serial_pmf(serial_pmfS);
  Rcpp::NumericMatrix table(tableS);
  // The five layout values are all int, so a swapped pair would still compile. The order passed is
  // that of the TableModel signature, not that of the fields in LayoutArgs.
  result = model(table, serial_pmf, para, lay.n_inf, lay.n_sus, lay.with_re,
                 lay.first_member_col, lay.block_width);
  return result;
  END_RCPP
}

}  // namespace

extern "C" SEXP _domisim_loglik(SEXP tableS, SEXP serial_pmfS, SEXP paraS, SEXP n_infS,
                                SEXP n_susS, SEXP with_reS, SEXP first_member_colS,
                                SEXP block_widthS) {
  return call_table_model(loglik, tableS, serial_pmfS, paraS, n_infS, n_susS, with_reS,
                          first_member_colS, block_widthS);
}

extern "C" SEXP _domisim_sim_data(SEXP tableS, SEXP serial_pmfS, SEXP paraS, SEXP n_infS,
                                  SEXP n_susS, SEXP with_reS, SEXP first_member_colS,
                                  SEXP block_widthS) {
  return call_table_model(sim_data, tableS, serial_pmfS, paraS, n_infS, n_susS, with_reS,
                          first_member_colS, block_widthS);
}

extern "C" SEXP _domisim_all_update(SEXP dataS, SEXP obs_dataS, SEXP serial_pmfS, SEXP paraS,
                                    SEXP memberS, SEXP member_loglikS, SEXP re_loglikS,
                                    SEXP n_infS, SEXP n_susS, SEXP with_reS,
                                    SEXP first_member_colS, SEXP block_widthS,
                                    SEXP cov_groupS, SEXP cov_levelsS) {
  BEGIN_RCPP
  Rcpp::RObject result;
  // The scope's destructor also runs when an exception leaves the block, so draws made before a
  // failure still advance R's stream.
  Rcpp::RNGScope rng_scope;
  Rcpp::IntegerVector cov_levels(cov_levelsS);
  Rcpp::IntegerVector cov_group(cov_groupS);
  // Stands for five arguments at once, at their place in the last-to-first order: after the two
  // covariate vectors and before re_loglik.
  const LayoutArgs lay(n_infS, n_susS, with_reS, first_member_colS, block_widthS);
  Rcpp::NumericMatrix re_loglik(re_loglikS);
  Rcpp::NumericMatrix member_loglik(member_loglikS);
  const int member = Rcpp::as<int>(memberS);
  Rcpp::NumericVector para(paraS);
  Rcpp::NumericVector serial_pmf(serial_pmfS);
  Rcpp::NumericMatrix obs_data(obs_dataS);
  // The matrix constructor throws if the object has no two-dimensional dim attribute. A double
  // matrix is a view of R's own memory, so any write made through it would show in the caller's
  // object.
  Rcpp::NumericMatrix data(dataS);
  result = all_update(data, obs_data, serial_pmf, para, member, member_loglik, re_loglik,
                      lay.n_inf, lay.n_sus, lay.with_re, lay.first_member_col,
                      lay.block_width, cov_group, cov_levels);
  return result;
  END_RCPP
}

extern "C" SEXP _domisim_mcmc(SEXP tableS, SEXP serial_pmfS, SEXP n_iterS, SEXP burninS,
                              SEXP thinS, SEXP init_paraS, SEXP moveS, SEXP sigmaS,
                              SEXP n_infS, SEXP n_susS, SEXP with_reS, SEXP first_member_colS,
                              SEXP block_widthS, SEXP cov_groupS, SEXP cov_levelsS,
                              SEXP est_serialS) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const int est_serial = Rcpp::as<int>(est_serialS);
  Rcpp::IntegerVector cov_levels(cov_levelsS);
  Rcpp::IntegerVector cov_group(cov_groupS);
  const LayoutArgs lay(n_infS, n_susS, with_reS, first_member_colS, block_widthS);
  Rcpp::NumericVector sigma(sigmaS);
  Rcpp::NumericVector move(moveS);
  Rcpp::NumericVector init_para(init_paraS);
  const int thin = Rcpp::as<int>(thinS);
  const int burnin = Rcpp::as<int>(burninS);
  // as<int> coerces as R does: 1e4 arrives as 10000, and 2.9 is cut to 2 without an error.
  const int n_iter = Rcpp::as<int>(n_iterS);
  Rcpp::NumericVector serial_pmf(serial_pmfS);
  Rcpp::NumericMatrix table(tableS);
  result = mcmc(table, serial_pmf, n_iter, burnin, thin, init_para, move, sigma, lay.n_inf,
                lay.n_sus, lay.with_re, lay.first_member_col, lay.block_width, cov_group,
                cov_levels, est_serial);
  return result;
  END_RCPP
}

// The entry point of a routine that takes the named list of its arguments
// (read by the model function with the readers of checks.cpp): the same
// template as every entry point's, around `fn`.
namespace {

// Fn is deduced from the function passed in, so the routines may differ in return type as long as
// the result can be assigned to an RObject.
template <class Fn>
SEXP list_routine(SEXP argsS, Fn fn) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  Rcpp::List args(argsS);
  result = fn(args);
  return result;
  END_RCPP
}

}  // namespace

// The simulator of the whole model takes the named list of its arguments.
extern "C" SEXP _domisim_simulate(SEXP argsS) {
  return list_routine(argsS, simulate_households);
}

// The blocked sampler's routines take the named list of their arguments,
// which the model functions read (with the readers of checks.cpp).
extern "C" SEXP _domisim_blocked_fit(SEXP argsS, SEXP progressS) {
  // Written out rather than sent through list_routine because a second argument, progressS, goes
  // to the model function unconverted, as the raw SEXP.
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  Rcpp::List args(argsS);
  result = blocked_fit(args, progressS);
  return result;
  END_RCPP
}

extern "C" SEXP _domisim_blocked_loglik(SEXP argsS) {
  return list_routine(argsS, blocked_loglik);
}

extern "C" SEXP _domisim_table_sources(SEXP argsS) {
  return list_routine(argsS, table_sources);
}

// The test hooks (test_hooks.cpp): for the tests only.
extern "C" SEXP _domisim_test_day_weights(SEXP argsS) {
  // The hooks share list_routine with the model's routines, so the tests meet the same
  // random-number scope and error handling.
  return list_routine(argsS, blocked_day_check);
}

extern "C" SEXP _domisim_test_status_weights(SEXP argsS) {
  return list_routine(argsS, blocked_status_check);
}

extern "C" SEXP _domisim_test_status_moves(SEXP argsS) {
  return list_routine(argsS, blocked_status_moves);
}

extern "C" SEXP _domisim_test_grouped_sums(SEXP argsS) {
  return list_routine(argsS, blocked_grouped_check);
}

extern "C" SEXP _domisim_test_level_draws(SEXP argsS) {
  return list_routine(argsS, blocked_level_check);
}

extern "C" SEXP _domisim_test_effect_steps(SEXP argsS) {
  return list_routine(argsS, blocked_effect_check);
}

extern "C" SEXP _domisim_test_scale_parts(SEXP argsS) {
  return list_routine(argsS, blocked_scale_check);
}

// The one entry point that opens no random-number scope; a draw from R's generator added beneath
// it would need one.
extern "C" SEXP _domisim_test_by_days_from(SEXP nS) {
  BEGIN_RCPP
  Rcpp::RObject result;
  const int n = Rcpp::as<int>(nS);
  result = Rcpp::wrap(by_days_check(n));
  return result;
  END_RCPP
}

extern "C" SEXP _domisim_test_normal_quantile(SEXP pS) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  Rcpp::NumericVector p(pS);
  result = normal_quantile_check(p);
  return result;
  END_RCPP
}

// The compiled serial families (the tests compare R's registry with them).
extern "C" SEXP _domisim_serial_family(SEXP codeS, SEXP ruleS, SEXP aS, SEXP bS, SEXP daysS) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  // The whole numbers come as doubles, checked before any conversion.
  const double days = Rcpp::as<double>(daysS);
  const double b = Rcpp::as<double>(bS);
  const double a = Rcpp::as<double>(aS);
  const double rule = Rcpp::as<double>(ruleS);
  // As a double, a code of 2.5 reaches serial_family as 2.5 and can be rejected there; as<int>
  // would already have made it 2.
  const double code = Rcpp::as<double>(codeS);
  result = serial_family(code, rule, a, b, days);
  return result;
  END_RCPP
}

// Each row gives the name R calls, the function and its number of SEXP arguments, which R checks
// on every .Call. The count must follow the signature: _domisim_loglik has 8, a table, two vectors
// and five layout integers. The row of NULLs ends the table, so new entries go above it.
static const R_CallMethodDef call_methods[] = {
    {"_domisim_serial_density", (DL_FUNC)&_domisim_serial_density, 2},
    {"_domisim_prior_loglik", (DL_FUNC)&_domisim_prior_loglik, 2},
    {"_domisim_sim_data", (DL_FUNC)&_domisim_sim_data, 8},
    {"_domisim_loglik", (DL_FUNC)&_domisim_loglik, 8},
    {"_domisim_all_update", (DL_FUNC)&_domisim_all_update, 14},
    {"_domisim_mcmc", (DL_FUNC)&_domisim_mcmc, 16},
    {"_domisim_blocked_fit", (DL_FUNC)&_domisim_blocked_fit, 2},
    {"_domisim_blocked_loglik", (DL_FUNC)&_domisim_blocked_loglik, 1},
    {"_domisim_table_sources", (DL_FUNC)&_domisim_table_sources, 1},
    {"_domisim_simulate", (DL_FUNC)&_domisim_simulate, 1},
    {"_domisim_serial_family", (DL_FUNC)&_domisim_serial_family, 5},
    {"_domisim_test_day_weights", (DL_FUNC)&_domisim_test_day_weights, 1},
    {"_domisim_test_status_weights", (DL_FUNC)&_domisim_test_status_weights, 1},
    {"_domisim_test_status_moves", (DL_FUNC)&_domisim_test_status_moves, 1},
    {"_domisim_test_level_draws", (DL_FUNC)&_domisim_test_level_draws, 1},
    {"_domisim_test_grouped_sums", (DL_FUNC)&_domisim_test_grouped_sums, 1},
    {"_domisim_test_normal_quantile", (DL_FUNC)&_domisim_test_normal_quantile, 1},
    {"_domisim_test_effect_steps", (DL_FUNC)&_domisim_test_effect_steps, 1},
    {"_domisim_test_by_days_from", (DL_FUNC)&_domisim_test_by_days_from, 1},
    {"_domisim_test_scale_parts", (DL_FUNC)&_domisim_test_scale_parts, 1},
    {NULL, NULL, 0}};

// R runs this when it loads the library and finds it by name, R_init_ followed by the library's
// name, so the two must change together.
extern "C" void R_init_domisim(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_methods, NULL, NULL);
  // With dynamic lookup off, .Call finds only the routines in call_methods; an entry point without
  // a row there cannot be reached by its name.
  R_useDynamicSymbols(dll, FALSE);
}
