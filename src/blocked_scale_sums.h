// The scale moves' parts of the study (see ScaleSums below): plain C++ on
// the chain's thread and its workers; nothing here touches R.
#ifndef DOMISIM_BLOCKED_SCALE_SUMS_H
#define DOMISIM_BLOCKED_SCALE_SUMS_H

#include "blocked_model.h"

#include <vector>

namespace domisim {
namespace blocked {

// The study's contact log-likelihood for the scale moves of the random-effect
// sd, which move every random effect and nothing else: per household, the
// parts of household_effect_parts(), gathered once per round of scale moves;
// a move then costs an exponential per infected member and a logarithm per
// infected contact, instead of a pass over every pair.
class ScaleSums {
 public:
  void setup(const Study& st);
  // Gathers the parts from the study's state at the parameters of p (over
  // threads).
  void build(const Study& st, const Pars& p);
  // The households' contact log-likelihoods into out (H) if every random
  // effect were `factor` times its value (over threads); returns their sum.
  double evaluate(const Study& st, double factor, std::vector<double>& out);
  // The partially centred scale move from sd, the current one (the
  // parameters' of the last build() or accepted move), to prop_sd. Given sd,
  // each infected member's effect is taken to be about N(m(sd), v(sd)), from
  // its parts alone (see effect_map()); the move maps each effect to
  //   b' = m(prop_sd) + (b - m(sd)) sqrt(v(prop_sd) / v(sd)),
  // which keeps its standardised place in that distribution: an effect the
  // data hardly inform is scaled with the sd (m = 0, v = sd^2: b' = b
  // prop_sd / sd, the plain scale move), one they pin down hardly moves. The
  // map from prop_sd back to sd undoes it, so with a symmetric walk on log sd
  // the move is reversible whatever the approximation; only its acceptance
  // depends on how good it is. Writes the households' contact
  // log-likelihoods (ll) and random-effect log densities at prop_sd (re) of
  // the mapped effects (kept until accept_centred()); returns the sum of ll,
  // with the sums of re and of the log-Jacobian of the map in re_sum and
  // log_jacobian.
  // With household_factor, the proposal also multiplies the household rate
  // by it: every infector's pressure (the parts esc and w) and so the maps'
  // shares and escapes, as if the parts were gathered at that rate.
  double evaluate_centred(const Study& st, double sd, double prop_sd, std::vector<double>& ll,
                          std::vector<double>& re, double* re_sum, double* log_jacobian,
                          double household_factor = 1.0);
  // Makes the effects of the last evaluate_centred() the study's.
  void accept_centred(Study& st);
  // After accept_centred(), when that move multiplied the household rate by
  // r: the parts at the new rate (the infectors' pressures times r, the
  // infections caused as that move computed them).
  void accept_household(double r);
  // exp(b) of every infected member (in the order of st.inf_members), kept
  // by build(), pass() and accept_centred(); null when the effects moved
  // otherwise since (effects_moved()).
  const double* effects() const { return eb_valid_ ? eb_.data() : nullptr; }
  void effects_moved() { eb_valid_ = false; }
  // A pass over the random effects by the parts (over threads): per
  // household, a Metropolis step of each infected member's effect in member
  // order, reading two uniforms per effect from `draws` (draw_sweep()'s
  // effects only): a random step b + b_step z, or with from_prior a proposal
  // re_sd z from the effect's normal distribution. A step reads only the
  // infected contacts within the serial interval of the member's day. Writes
  // every household's contact log-likelihood (ll), random-effect log density
  // (re) and accepted steps (accepted). With `only`, the households h with
  // only[h] != 0 alone, their draws from draws + at[h].
  void pass(Study& st, const Pars& p, const double* draws, double b_step, bool from_prior,
            double* ll, double* re, int* accepted, const unsigned char* only = nullptr,
            const long* at = nullptr);
  // pass(), every household's uniforms drawn into `draws` first (as
  // draw_sweep() with effects only draws them; `at`, when given, must give
  // the same places): a piece of the households is passed over threads
  // while the next piece's uniforms are drawn.
  void draw_and_pass(Study& st, const Pars& p, double* draws, double b_step, bool from_prior,
                     double* ll, double* re, int* accepted,
                     const unsigned char* only = nullptr, const long* at = nullptr);

  // The links' log factors of household h from its parts, its n infected
  // members' e^b in eb (0 without links), and whether it has links.
  double link_terms(int h, int n, const double* eb) const;
  bool has_links(int h) const {
    return !link_first_.empty() && link_first_[h + 1] > link_first_[h];
  }

 private:
  struct Builder;
  struct Evaluator;
  struct Centred;
  struct Passer;
  std::vector<int> contact_first_;  // H + 1: into base_
  std::vector<long> w_first_;       // H + 1: into w_
  std::vector<double> comm_, esc_, base_, w_;
  // The rows of base_ and w_ that household h uses (rows_[h] from
  // contact_first_[h]), each standing for row_weight_ infected contacts: a
  // household with many infected members merges the contacts of one day and
  // one susceptibility and exposure factor, whose parts are the same
  // (merge_rows(), blocked_large.cpp); every other row stands for one.
  std::vector<int> rows_;
  std::vector<double> row_weight_;
  void merge_rows(const Study& st, int h, const EvalScratch& sc);
  // Per infected member: the infections it caused (infections_caused()), its
  // map's mode and spread at the current sd and at the proposed one (see
  // effect_map()), and its proposed effect; per household the log-Jacobian
  // of the map.
  std::vector<double> caused_, cur_m_, cur_spread_, prop_m_, prop_spread_, prop_b_, jac_;
  // The infections caused at the household rate of the last
  // evaluate_centred() that moved it.
  std::vector<double> prop_caused_;
  // exp(b) per infected member: current (valid when eb_valid_) and of the
  // last evaluate_centred().
  std::vector<double> eb_, prop_eb_;
  bool eb_valid_ = false;
  void effect_map(int a, double sd, double* m, double* spread) const;
  // total plus the infection terms log(1 - exp(-x)) of household h's
  // infected contacts, its n infected members' e^b in eb.
  double add_infection_terms(int h, int n, const double* eb, double total) const;
  // The named links by the parts (blocked_links.h): per household its links
  // in [link_first_[h], link_first_[h + 1]), each with its contact's index
  // among the household's parts, its source's among the infected members
  // (-1: the community) and its probability; empty without links.
  std::vector<int> link_first_, link_c_, link_a_;
  std::vector<double> link_p_;
  void setup_links(const Study& st);
};

// How many of a household's infections each of its n infected members
// caused, as its share at e^b = 1 of each of its nc infected contacts'
// infection-day hazard (from the parts base and w of
// household_effect_parts()), summed over the contacts; with r, at the
// infectors' pressures times r (blocked_centring.cpp).
// Each row of base and w stands for `weight` contacts.
void infections_caused(int n, int nc, const double* base, const double* w, const double* weight,
                       double* caused, double r = 1.0);

}  // namespace blocked
}  // namespace domisim

#endif  // DOMISIM_BLOCKED_SCALE_SUMS_H
