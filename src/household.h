// The transmission kernel: one household's predictors, infector pressures and
// contact log-likelihood terms. The likelihood, the augmentation update and the
// simulation all evaluate the model through this file, so that the same state
// always gives the same doubles.
//
// Nothing here touches R: it is called from worker threads.
//
// Floating-point order is part of the contract: covariate sums run from the
// last covariate to the first, infectors from the highest member down, and a
// pressure term is ((rate * exp(eta)) * pmf[l]) * exp(b) / size_pow with the
// division last. Per-household invariants are computed once; they are the same
// doubles the direct loops would produce.
#ifndef DOMISIM_HOUSEHOLD_H
#define DOMISIM_HOUSEHOLD_H

#include "domisim.h"
#include "model_maths.h"

#include <cmath>
#include <limits>
#include <vector>

namespace domisim {

// Read-only model inputs shared by all households of one call.
struct Model {
  const double* para = nullptr;
  const double* pmf = nullptr;
  std::size_t n_pmf = 0;
  Layout lay{};
};

// One household gathered from a table: everything the kernel reads.
struct Household {
  double m = 0;  // household size as stored (column 1)
  double S = 0;  // follow-up start day
  double E = 0;  // follow-up end day
  int size = 0;  // members present in the vectors below
  int first_contact = kIndexCaseFirstContact;  // the first member the model explains
  std::vector<double> x, t, b, eta, zeta;

  void resize(int n) {
    size = n;
    if (static_cast<int>(x.size()) < n) {
      x.resize(n); t.resize(n); b.resize(n); eta.resize(n); zeta.resize(n);
    }
  }
};

// Scratch memory of one worker call, reused across its households.
struct Scratch {
  std::vector<double> term;    // pressure terms, one row of n_pmf per member
  std::vector<double> hazard;  // daily hazards of one infected contact
  std::vector<double> open;    // daily hazards shared by the contacts not infected
  std::vector<int> open_ids;   // those contacts
  std::vector<int> inf;        // infected members whose pressure reaches a window, highest first
  std::vector<double> row;     // one row of a likelihood matrix
  // (m - 1)^exponent by number of contacts, for the exponent `pow_exponent`.
  std::vector<double> size_pow;
  std::vector<unsigned char> size_pow_set;
  double pow_exponent = 0.0;
  // log of the random-effect sd `log_sd_of` (NaN: not computed yet).
  double log_sd_of = std::numeric_limits<double>::quiet_NaN();
  double log_sd = 0.0;
};

// Everything a worker call needs besides its views. One per thread, kept for
// the thread's lifetime, so that no household and no worker call allocates once
// the buffers have grown to the largest household seen.
struct ThreadScratch {
  Household h;
  Scratch s;
  std::vector<double> cov;
  std::vector<double> old_row;
  std::vector<unsigned char> touched;
};
ThreadScratch& thread_scratch();

// Infectivity and susceptibility predictors of one member from its covariates:
// n_inf + n_sus values, infectivity first, `stride` elements apart.
template <class T>
inline void predictors(const T* cov, std::size_t stride, const double* para, const Layout& lay,
                       double* eta, double* zeta) {
  const ParaLayout at = fixed_para_layout(lay);
  const double* para_inf = para + at.inf.at;
  const double* para_sus = para + at.sus.at;
  const T* sus = cov + static_cast<std::size_t>(lay.n_inf) * stride;
  *eta = maths::linear_predictor(para_inf, cov, stride, lay.n_inf);
  *zeta = maths::linear_predictor(para_sus, sus, stride, lay.n_sus);
}
// The same for covariates stored one after the other.
inline void predictors(const double* cov, const double* para, const Layout& lay, double* eta,
                       double* zeta) {
  predictors(cov, 1, para, lay, eta, zeta);
}

// Gathers `n_members` members of row r of a table into h, computing predictors.
template <class T>
inline void gather_household(const MatrixViewT<T>& tab, std::size_t r, int n_members,
                             const Model& mod, Household& h) {
  const Layout& lay = mod.lay;
  h.m = tab(r, kColSize);
  h.S = tab(r, kColStart);
  h.E = tab(r, kColEnd);
  h.first_contact = first_contact_of(tab, r);
  h.resize(n_members);
  // Element (r, c) lies at r + nrow * c: a member's block is walked with a
  // pointer, one column (nrow elements) per step.
  const std::size_t stride = tab.nrow;
  for (int k = 0; k < n_members; ++k) {
    const T* col = &tab(r, static_cast<std::size_t>(lay.block(k)));
    h.x[k] = col[0];
    h.t[k] = col[stride];
    h.b[k] = col[2 * stride];
    predictors(col + 3 * stride, stride, mod.para, lay, &h.eta[k], &h.zeta[k]);
  }
}

// Log normal density with mean 0, the same double as R's dnorm(x, 0, sd, log = TRUE).
// With `cache`, log(sd) is kept there between calls with the same sd.
double re_logdens(double x, double sd, Scratch* cache = nullptr);

// Checks what the kernel needs of a gathered household's days: a usable window
// and, for each infected member, a finite day not before the start day.
HouseholdStatus check_days(const Household& h);

// (m - 1)^exponent, the size power that divides every pressure term of a
// household of size m; kept in s by number of contacts.
double size_power(double m, double exponent, Scratch& s);

// Pressure terms of member k at serial-interval lags 0 .. n_lags - 1:
// term[l] = ((rate * exp(eta_k)) * pmf[l]) * exp(b_k) / size_pow.
void pressure_terms(const Household& h, const Model& mod, int k, double size_pow, long n_lags,
                    double* term);

// Daily hazard of contact `self` on day `day`, from the community and the
// members infected in h (x = 1) other than `self`, from the highest member
// down: `community` (the contact's community hazard that day) plus
// terms[k * n_pmf + w - 1] for each infector k whose day t_k lies
// 0 < w = day - t_k <= n_pmf days before.
double day_hazard(const Household& h, const Model& mod, const double* terms, int self,
                  double day, double community);

// Contact terms of a household: out[i] for contacts i = h.first_contact ..
// (int)(m - 1),
// each the log-probability of what happened to contact i over its days at risk.
// out[0] is not written.
void contact_loglik(const Household& h, const Model& mod, Scratch& s, double* out);

}  // namespace domisim

#endif  // DOMISIM_HOUSEHOLD_H
