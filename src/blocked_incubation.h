// An estimated incubation period: the two parameters (mean and sd) of the
// distribution that puts the infection day of a member with a symptom onset
// an incubation period before it. Given the current infection days, the
// parameters' full conditional is their prior times
//   prod_i f(o_i - t_i),
// over the members with an onset o_i (f the discretised incubation period:
// the mass of lag + shift .. lag + 1 + shift days, shift 0 for the floor rule
// and -1/2 for the centred one, the mass below 0 with lag 0), the days t_i of
// those with an unobserved day as drawn, those of the others as given: the
// household likelihood does not depend on them. So the sampler moves them by
// random-walk Metropolis steps on their unconstrained scales after each
// household sweep, exactly and at the cost of one pass over those members;
// an accepted step renews the prior weights of the drawn days (the window's
// indicator plus log f(o - t)) that the next sweep's day draws read.
#ifndef DOMISIM_BLOCKED_INCUBATION_H
#define DOMISIM_BLOCKED_INCUBATION_H

#include "blocked_model.h"
#include "blocked_prior.h"

#include <Rcpp.h>

#include <vector>

namespace domisim {
namespace blocked {

struct Incubation {
  int code = 0;  // the family's SerialCode (mean and sd); 0: none estimated
  int rule = 0;  // SerialRule of its discretisation
  int at = -1;   // the first of its two parameters in the parameter vector
  bool moved[2] = {false, false};
  // Members with an unobserved day and an onset: the member (study index),
  // the onset day, the start of its weights in Study::day_logw and the
  // window's part of them (0 or -Inf per day S + 1 .. E, one run after the
  // other as in day_logw, from window_at).
  std::vector<int> member;
  std::vector<long> onset, window_at;
  std::vector<double> window;
  // The lags (onset - infection day, at least 0) of members whose day is given.
  std::vector<long> known_lag;
  long max_lag = 0;  // the largest lag any member can have
  // Log f(lag) for lags 0 .. max_lag at the current parameters, and a buffer.
  std::vector<double> logf, prop_logf;
  double log_step[2] = {-1.0, -1.0};
  double accepted = 0, tried = 0;  // after warm-up
  bool active() const { return code != 0; }
};

// Reads the optional estimated incubation period of `args`
// (`incubation_code`, `incubation_centred`, `incubation_member`,
// `incubation_onset`, `incubation_window`, `incubation_known_lag`) for the
// study `st` with the parameter layout's offset `at` and the parameters'
// moved switches; inactive when `incubation_code` is absent or 0.
Incubation incubation_arg(const Rcpp::List& args, const Study& st, int at,
                          const std::vector<int>& moved);

// Log f(lag) for lags 0 .. inc.max_lag at parameters m, s into out (main
// thread: R's distribution functions).
void incubation_log_mass(const Incubation& inc, double m, double s, std::vector<double>& out);

// The sum of log f over the members' lags (current days), from logf.
double incubation_loglik(const Incubation& inc, const Study& st, const std::vector<double>& logf);

// Writes the prior weights of the drawn days from inc.logf into st.day_logw.
void incubation_weights(const Incubation& inc, Study& st);

// One round of moves of the two parameters (each moved one by one) given the
// current days; in warm-up (adapt at step t) the steps adapt toward an
// acceptance rate of 0.44. Draws from R's generator (main thread).
void incubation_moves(Incubation& inc, Study& st, std::vector<double>& para,
                      const std::vector<Prior>& prior, bool warm, double t);

// The rounds of moves of one sweep (kIncubationRounds, each adapting at
// its own step in warm-up).
constexpr int kIncubationRounds = 2;
inline void incubation_rounds(Incubation& inc, Study& st, std::vector<double>& para,
                              const std::vector<Prior>& prior, bool warm, int it) {
  for (int r = 0; r < kIncubationRounds; ++r) {
    const double t = static_cast<double>(kIncubationRounds) * (it - 1) + r + 1;
    incubation_moves(inc, st, para, prior, warm, t);
  }
}

}  // namespace blocked
}  // namespace domisim

#endif  // DOMISIM_BLOCKED_INCUBATION_H
