// The blocked sampler's workers over households: the contact log-likelihood
// of every household, and the household sweep (Gibbs draws of the unobserved
// days and missing levels, Metropolis steps of the random effects).
//
// A worker reads plain views and the study, writes only its own households'
// slots and never touches R; a failure (memory) is flagged in `failed` for the
// main thread to raise after the join.
#ifndef DOMISIM_BLOCKED_WORKERS_H
#define DOMISIM_BLOCKED_WORKERS_H

#include "blocked_days.h"
#include "blocked_model.h"

#include <vector>

namespace domisim {
namespace blocked {

// The evaluation buffers of the calling thread, kept for its lifetime.
EvalScratch& eval_scratch();

// Contact log-likelihood of every household for given parameters, into out;
// with `rows`, of the households rows[0 ..] only (worker rows index it).
struct EvalAll : public RcppParallel::Worker {
  const Study& st;
  const Pars& p;
  double* out;
  unsigned char* failed;
  const int* rows;
  EvalAll(const Study& st_, const Pars& p_, double* out_, unsigned char* failed_,
          const int* rows_ = nullptr)
      : st(st_), p(p_), out(out_), failed(failed_), rows(rows_) {}
  void operator()(std::size_t begin, std::size_t end) override;
};

// The draws of a household sweep, made on the main thread from R's generator
// into buf, household by household in row order. A full sweep: per member in
// order, a uniform for its unobserved day and one per missing variable; then
// two uniforms per random effect. With effects_only, the two uniforms of
// every random effect only.
void draw_sweep(const Study& st, bool effects_only, std::vector<double>& buf);
// The uniforms of draw_sweep() with effects only of households from .. to - 1
// (two per infected member, at buf + 2 st.inf_first[h]; blocked_effect_pass.cpp).
void draw_effects(const Study& st, int from, int to, double* buf);

// A random effect's Metropolis step from its two uniforms in d (advanced past
// them): the standard normal z of its proposal, by inversion of the first,
// and log(u) of the second, which accepts the step when below the log ratio.
// The main thread only draws the uniforms; the arithmetic of the normal and
// the logarithm runs on the workers. One uniform of R's default generator
// (a multiple of 2^-32) gives a normal on a fine grid, symmetric about 0 and
// within +-6.3: a random step's proposal needs only the symmetry, and a
// proposal from the effect's distribution misses the mass beyond 6.3 sd
// (below 1e-9).
struct EffectDraws {
  double z, log_u;
};
EffectDraws effect_draws(const double*& d);

// One random effect's Metropolis step, the one step of every pass over the
// random effects (the household sweep's and the pass by the parts): the
// proposal from its value b, a random step of sd b_step or (from_prior) a
// draw from its normal distribution of sd re_sd, whose density then cancels
// from the ratio;
inline double effect_proposal(double b, const EffectDraws& r, double re_sd, double b_step,
                              bool from_prior) {
  return from_prior ? re_sd * r.z : b + b_step * r.z;
}
// and whether the step to prop is taken, given the change ll_change of the
// household's contact log-likelihood (inv_var = 1 / re_sd^2).
inline bool effect_accept(double b, double prop, double ll_change, const EffectDraws& r,
                          double inv_var, bool from_prior) {
  double log_ratio = ll_change;
  if (!from_prior) log_ratio -= 0.5 * (prop * prop - b * b) * inv_var;
  return r.log_u < log_ratio;
}

// The household sweep: per household, each unobserved day and each missing
// level drawn from its full conditional, then each random effect moved by a
// random-walk Metropolis step of sd b_step, reading the draws of draw_sweep().
struct HouseholdSweep : public RcppParallel::Worker {
  // The level draws' view of one household: whether sc holds
  // household_prepare() of its current state, and then the running sum of
  // its contacts' term sizes |term|.
  struct LevelState {
    bool prepared = false;
    double abs_sum = 0.0;
  };
  Study& st;
  const Pars& p;
  const double* draws;
  double b_step;
  double* ll;         // contact log-likelihood per household (in/out)
  double* re;         // random-effect log density per household (out)
  int* re_accepted;   // accepted random-effect steps per household (out)
  bool effects_only;  // move the random effects only
  // Propose each random effect from its normal distribution (mean 0, sd
  // re_sd), independently of its value, instead of a step b + b_step z.
  bool from_prior = false;
  // Draw every missing level by the full evaluation of its household at each
  // level (the tests compare the two ways).
  bool full_levels = false;
  unsigned char* failed;
  const int* rows;    // with it, the households rows[0 ..] only (worker rows index it)
  HouseholdSweep(Study& st_, const Pars& p_, const double* draws_, double b_step_, double* ll_,
                 double* re_, int* re_accepted_, bool effects_only_, unsigned char* failed_,
                 const int* rows_ = nullptr)
      : st(st_), p(p_), draws(draws_), b_step(b_step_), ll(ll_), re(re_),
        re_accepted(re_accepted_), effects_only(effects_only_), failed(failed_), rows(rows_) {}
  void operator()(std::size_t begin, std::size_t end) override;

 private:
  void household(int hh, EvalScratch& sc, DayScratch& ds, std::vector<double>& lw);
  void draw_day(int hh, int k, double u, const EvalScratch& sc, DayScratch& ds,
                std::vector<double>& lw);
  void draw_status(int hh, int k, double u, const EvalScratch& sc, DayScratch& ds,
                   std::vector<double>& lw);
  void draw_level(int hh, const MissingVar& mv, int k, double u, EvalScratch& sc,
                  std::vector<double>& lw, LevelState& ls);
  void level_draw_full(int hh, const MissingVar& mv, int mi, double u, EvalScratch& sc,
                       std::vector<double>& lw);
  bool level_draw_fast(int hh, const MissingVar& mv, int k, double u, EvalScratch& sc,
                       std::vector<double>& lw, LevelState& ls);
  double move_effects(int hh, EvalScratch& sc, const double*& d, int& accepted);
};

}  // namespace blocked
}  // namespace domisim

#endif  // DOMISIM_BLOCKED_WORKERS_H
