// The members' own terms of the blocked model, read by the household
// evaluation (blocked_model.cpp) and the sources (blocked_sources.cpp): a
// member's covariates, its infectivity and susceptibility predictors, its
// exposure factor and an infector's pressure.
#ifndef DOMISIM_BLOCKED_MEMBER_TERMS_H
#define DOMISIM_BLOCKED_MEMBER_TERMS_H

#include "blocked_model.h"
#include "model_maths.h"

#include <cmath>

namespace domisim {
namespace blocked {

// The covariates of member mi (an index over the study's members).
inline const double* member_cov(const Study& st, int mi) {
  return st.cov.data() + static_cast<std::size_t>(mi) * st.n_cov;
}

// The infectivity predictor of member mi.
inline double infectivity(const Study& st, const Pars& p, int mi) {
  return maths::linear_predictor(p.inf_coef, member_cov(st, mi), 1, st.lay.n_inf);
}

// The susceptibility predictor of member mi.
inline double susceptibility(const Study& st, const Pars& p, int mi) {
  return maths::linear_predictor(p.sus_coef, member_cov(st, mi) + st.lay.n_inf, 1,
                                 st.lay.n_sus);
}

// The exposure factor of member mi: exp of its exposure predictor (1 without
// exposure covariates).
inline double exposure_factor(const Study& st, const Pars& p, int mi) {
  if (p.n_exp == 0) return 1.0;
  const double* x = st.expo.data() + static_cast<std::size_t>(mi) * p.n_exp;
  return std::exp(maths::linear_predictor(p.exp_coef, x, 1, p.n_exp));
}

// An infector's pressure per unit of serial-interval weight, from its
// infectivity predictor eta and random effect b.
inline double pressure(const Pars& p, double eta, double b, double size_pow) {
  return p.household * std::exp(eta + b) / size_pow;
}

}  // namespace blocked
}  // namespace domisim

#endif
