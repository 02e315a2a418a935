// The full conditional of an unobserved infection day in the blocked sampler,
// at a cost linear in the household's size.
//
// In the pair form (blocked_model.h) a contact's two sums, wc over its escape
// days and wp on its infection day, depend on its last day at risk g - 1
// only, so they are sums by day: with Q(d) the summed pressure q of the
// infected members infected on day d,
//   wp(g) = sum_d w[g - 1 - d] Q(d),   wc(g) = sum_d cum[min(g - 1 - d, L)] Q(d).
// Moving infected contact k to day t changes
// * k's own term, from wc(t) and wp(t) of the other infected members;
// * the escape terms of the other contacts by -s_i q_k cum[min(g_i - 1 - t, L)]:
//   summed over the contacts of each last day (their s added), then spread
//   over the candidate days;
// * the infection terms of the infected contacts with t < g_i <= t + L only;
//   those of one day and one susceptibility are one term times their count,
//   log(1 - e^-x) with x = s (community + wp(g_i) + w[g_i - 1 - t] q_k).
// All candidate days of a member thus cost the infectors' days and the
// groups of contacts (at most one per day and susceptibility) times L, plus
// the days: at most the household's size times L, however many infected,
// where re-evaluating the household at each day costs size^2 times the days.
// Between the draws of a household day_move() keeps the infected members in
// order by day, each day's Q and the groups' counts; a day's Q is summed
// afresh over its members whenever one joins or leaves it, and every other
// sum is made afresh for each draw, so no rounding carries from one draw to
// the next: the weights depend on the members' days only.
//
// The weights are those of the model's conditional up to a constant: the
// terms that no candidate day changes are left out, and the rest are
// rearranged (1 - e^-(x + y) = a + (1 - a)(1 - e^-y) with a = 1 - e^-x), so
// they agree with a full evaluation of the household at each day to
// rounding, not to the bit.
//
// Nothing here touches R: the draws run on worker threads.
#ifndef DOMISIM_BLOCKED_DAYS_H
#define DOMISIM_BLOCKED_DAYS_H

#include "blocked_model.h"

#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

namespace domisim {
namespace blocked {

// The state of the day draws of one household and the per-thread buffers of
// a draw.
struct DayScratch {
  // The household, as set by days_prepare() and kept by day_move().
  long S = 0, E = 0;
  std::vector<int> order;         // infected members, by day, then class, then member
  std::vector<int> cls;           // per member: class of its susceptibility and exposure, or -1
  std::vector<double> class_s;    // per class: the susceptibility s
  std::vector<double> class_e;    // per class: the exposure factor e (1 without exposure)
  double s_uninfected = 0.0;      // summed s of the contacts not infected
  std::vector<std::tuple<std::uint64_t, std::uint64_t, int>> keyed;  // for sorting the classes
  // One draw's sums: infectors by day, groups of infected contacts by (day,
  // class), the sums by day and the weights' parts by candidate day.
  std::vector<long> src_day, grp_day;
  std::vector<double> src_q;
  std::vector<int> grp_class, grp_count;
  std::vector<double> wc, wp, diff, escape, prod, extra, bfac;
  std::vector<int> prod_exp, zero_hits;
  std::vector<unsigned long long> bfac_seen;  // per class: the draw its row was made in
  long row_len = 0;                           // lags per row of bfac
  unsigned long long visit = 0;
};

// Prepares the day draws of household hh from sc, which must hold the
// household's q (infected members) and s (contacts with a day at risk), as
// household_prepare() leaves them (and their exposure factors ce).
void days_prepare(const Study& st, int hh, const EvalScratch& sc, DayScratch& ds);

// The log weights of the days S + 1 .. E of infected contact k (household-
// local index, a contact) into lw[0 .. E - S - 1]: its full conditional up to a
// constant, the other members' days as they are.
void day_weights(const Study& st, int hh, const Pars& p, const EvalScratch& sc, DayScratch& ds,
                 int k, double* lw);

// Whether a member of household hh has its own follow-up (an entry or exit
// other than the household's start and end).
bool own_followup(const Study& st, int hh);

// The log weights of day_weights(), for any household: where a member has
// its own follow-up, the household's contact log-likelihood at each day of
// k's follow-up (-Inf on the others), evaluated with k's day set to it and
// put back, from the day-free factors of sc (blocked_followup.cpp).
void household_day_weights(Study& st, int hh, const Pars& p, const EvalScratch& sc,
                           DayScratch& ds, int k, double* lw);

// The full conditional of the status and day of infected contact k, up to
// a constant, the other members as they are: the log weight of its escape
// every day (k not infected) into lw[0] and those of its days S + 1 .. E into
// lw[1 .. E - S], on the same scale as day_weights() gives them (k's effect on
// its housemates' terms included). The weights do not depend on k's own day.
void status_weights(const Study& st, int hh, const Pars& p, const EvalScratch& sc,
                    DayScratch& ds, int k, double* lw);

// Sets the day of infected member k to `day`, keeping ds in step.
void day_move(Study& st, int hh, const EvalScratch& sc, DayScratch& ds, int k, long day);

// The sums wc and wp of every contact i (from the household's first contact,
// at i) by the day sums of the draws; NaN for a contact without a day at
// risk. For the tests.
void day_pair_sums(const Study& st, int hh, const Pars& p, const EvalScratch& sc,
                   DayScratch& ds, double* wc, double* wp);

}  // namespace blocked
}  // namespace domisim

#endif  // DOMISIM_BLOCKED_DAYS_H
