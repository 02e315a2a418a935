// The blocked sampler's model: the household likelihood in its pair form,
// evaluated per household from the members' infection days, random effects
// and covariates, and the study structure that the sampler's moves share.
//
// For a household of size m with window S..E, contact i is at risk on the days
// S + 1 .. g_i - 1 and, if infected, infected on day g_i = t_i (g_i = E + 1 if
// not infected). With w the serial-interval vector (w[l] for an interval of
// l + 1 days), cum[x] = w[0] + ... + w[x - 1], and lag = g_i - 1 - t_k:
//   Wc[i,k] = cum[min(lag, L)] (0 for lag <= 0)  pressure summed over the escape days
//   Wp[i,k] = w[lag] (0 unless 0 <= lag < L)     pressure on the infection day
// and
//   loglik = sum_i - s_i (community n_i + sum_k Wc[i,k] q_k)
//            + sum_{i infected} log(1 - exp(-s_i (community + sum_k Wp[i,k] q_k))),
// with n_i = g_i - S - 1, s_i = exp(susceptibility predictor of i) and
//   q_k = household exp(infectivity predictor of k + b_k) / (m - 1)^size_exponent.
// It is the transmission kernel's likelihood (household.h) written per
// (contact, infector) pair instead of per day; the two agree to rounding (the
// tests hold them to 1e-12 relative). A parameter move costs one pass over the
// pairs, and a changed day costs nothing to refresh. The small formulas (the
// predictors, the size power, the random effects' density, log(1 - e^-x))
// are the kernel's, from model_maths.h.
//
// Nothing here touches R: the evaluation runs on worker threads.
#ifndef DOMISIM_BLOCKED_MODEL_H
#define DOMISIM_BLOCKED_MODEL_H

#include "domisim.h"
#include "model_maths.h"

#include <utility>
#include <vector>

namespace domisim {
namespace blocked {

// A categorical variable of one member whose value is imputed.
struct MissingVar {
  int member = 0;       // member index within the household
  int var = 0;          // the variable in Study::map
  int levels = 1;       // levels drawn among (at least 1)
  int count_first = 0;  // into the level counts of the summaries
};

// The study as the sampler holds it: one entry per member, households by
// offsets. Days are whole numbers held as integers.
struct Study {
  Layout lay{};
  int n_cov = 0;
  int H = 0;
  int max_size = 0;
  std::vector<int> first;               // H + 1: first member of each household
  std::vector<long> start, end;         // S and E per household
  std::vector<int> inf_first;           // H + 1: into inf_members
  std::vector<int> inf_members;         // infected members (household-local index), per household
  std::vector<unsigned char> infected;  // per member
  std::vector<long> day;                // per member: infection day (infected members)
  std::vector<double> b;                // per member: random effect
  std::vector<double> cov;              // per member: n_cov covariates
  std::vector<unsigned char> free_day;  // per member: infection day unobserved
  std::vector<int> var_first;           // H + 1: into vars
  std::vector<MissingVar> vars;
  CategoricalMap map;                   // how a level is coded in the covariates
  std::vector<long> draw_first;         // H + 1: draws of a household sweep
};

// The serial interval as the evaluation reads it: w[l] for an interval of
// l + 1 days, and its prefix sums cum[x] = w[0] + ... + w[x - 1].
struct Serial {
  std::vector<double> pmf, cum;
  void set(const double* w, int L) {
    pmf.assign(w, w + L);
    cum.assign(static_cast<std::size_t>(L) + 1, 0.0);
    for (int l = 0; l < L; ++l) cum[l + 1] = cum[l] + pmf[l];
  }
};

// The model's parameters as the evaluation reads them.
struct Pars {
  double re_sd = 1, community = 0, household = 0, size_exponent = 0;
  const double* inf_coef = nullptr;  // n_inf infectivity coefficients
  const double* sus_coef = nullptr;  // n_sus susceptibility coefficients
  const double* pmf = nullptr;
  const double* cum = nullptr;       // L + 1 prefix sums of pmf
  int L = 0;
  const double* size_pow = nullptr;  // (m - 1)^size_exponent by household size m
};

// The parameters of the vector `para` (re_sd, community, household,
// size_exponent, n_inf infectivity and n_sus susceptibility coefficients,
// possibly more after them) with the serial interval `ser`. The result points
// into para, ser and size_pow, which it fills for households of up to
// max_size members; they must outlive it unchanged.
Pars point_pars(const std::vector<double>& para, int n_inf, const Serial& ser, int max_size,
                std::vector<double>& size_pow);

// One contact's term from its sums wc and wp (see above), s its exp
// susceptibility predictor and n = g - S: escape on its n - 1 days before g
// and, if infected, infection on day g.
inline double contact_term(double s, double community, long n, double wc, double wp,
                           bool infected) {
  double t = -(s * (community * static_cast<double>(n - 1) + wc));
  if (infected) t += maths::log1mexp_accurate(s * (community + wp));
  return t;
}

// Per-thread buffers of one household evaluation.
struct EvalScratch {
  std::vector<double> q, s;
  // The prepared state of one household (see household_prepare()): per
  // member, its infectivity predictor, and per contact, its summed pressure
  // over the escape days (wc) and on the infection day (wp), and its term.
  std::vector<double> eta, wc, wp, term, wc_new, wp_new, term_new;
  double size_pow = 1.0, q_new = 0.0;
  // A contact's two sums depend on its last day at risk only: the sums of the
  // days S + 1 .. E + 1 are kept by day (index g - S - 1) during one
  // preparation, valid where day_seen equals visit.
  std::vector<double> day_wc, day_wp;
  std::vector<unsigned long long> day_seen;
  unsigned long long visit = 0;
  // household_sources(): the infected contacts by day, and one day's parts.
  std::vector<std::pair<long, int>> by_day;
  std::vector<std::pair<int, double>> parts;
  void reserve(int m) {
    if (static_cast<int>(q.size()) < m) {
      for (auto* v : {&q, &s, &eta, &wc, &wp, &term, &wc_new, &wp_new, &term_new}) v->resize(m);
    }
  }
  // Starts a preparation whose days are kept over `days` slots.
  void begin_days(long days) {
    if (static_cast<long>(day_seen.size()) < days) {
      day_wc.resize(days);
      day_wp.resize(days);
      day_seen.resize(days, 0);
    }
    ++visit;
  }
};

// The contact log-likelihood of household hh in its current state, keeping in
// sc the per-contact sums that a change of one member's random effect updates.
double household_prepare(const Study& st, int hh, const Pars& p, EvalScratch& sc);

// The contact log-likelihood of household hh (prepared in sc) if infected
// member k's random effect were `b`; the new per-contact values go to the
// *_new buffers of sc. household_commit() makes them the prepared state.
double household_effect_change(const Study& st, int hh, const Pars& p, EvalScratch& sc, int k,
                               double b);
void household_commit(const Study& st, int hh, EvalScratch& sc, int k);

// Log density of the random effects of the infected members of household hh
// (0 when the study has no random effects).
double household_re(const Study& st, int hh, const Pars& p);

// Shares of the hazard on each infected contact's infection day, per
// source: the community first, then each other infected member in the order
// of the household's infected members. Adds them to out[0 ..], one slot per
// source of every infected contact (contacts in increasing member order);
// returns the number of slots (a contact without a day at risk adds nothing
// to its slots).
int household_sources(const Study& st, int hh, const Pars& p, EvalScratch& sc, double* out);

}  // namespace blocked
}  // namespace domisim

#endif  // DOMISIM_BLOCKED_MODEL_H
