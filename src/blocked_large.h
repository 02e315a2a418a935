// Large households at a cost linear in their members.
//
// In the pair form (blocked_model.h) a contact reads its infectors only
// through its last day at risk g - 1: every contact of one g has the same
// sums wc and wp. A household with many infected members therefore gathers
// its infectors by day first and evaluates each g once, instead of visiting
// every (contact, infector) pair:
// * the block moves' sums (blocked_block_sums.h) by (day, infectivity row);
// * the random-effect steps of the household sweep: a change of one
//   infector's pressure q_k moves the escape of every contact by the same
//   amount per unit of its susceptibility (summed by g), and the infection
//   terms of the infected contacts within the serial interval after t_k only;
// * the scale moves' parts (household_effect_parts()): each infector's
//   pressure over the escape days from the contacts' susceptibilities summed
//   by g.
// The results agree with the pair form's to rounding (the order of the sums
// differs), not to the bit. Households with fewer infected members than
// by_days_from() keep the pair form, whose loops are shorter there.
//
// Nothing here touches R: the evaluation runs on worker threads.
#ifndef DOMISIM_BLOCKED_LARGE_H
#define DOMISIM_BLOCKED_LARGE_H

#include "blocked_model.h"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

namespace domisim {
namespace blocked {

// The number of infected members from which a household takes the paths by
// day (kByDaysFrom, or what the tests set).
int by_days_from();
// For the tests: sets it (0: every household by day), returns the former one.
int set_by_days_from(int n);
constexpr int kByDaysFrom = 32;

// Not where members have their own follow-up (Study::entry): the sums by day
// hold contacts at risk from S and infectors present to E.
inline bool household_by_days(const Study& st, int hh) {
  return st.entry.empty() && st.inf_first[hh + 1] - st.inf_first[hh] >= by_days_from();
}

// The window ends of household hh's contacts lie in S + 1 .. S + G: G (0
// without a contact at risk).
inline long window_ends(const Study& st, int hh) {
  long G = 0;
  for (int mi = st.first[hh] + st.first_contact[hh]; mi < st.first[hh + 1]; ++mi) {
    G = std::max(G, window_end(st, mi, st.end[hh]) - st.start[hh]);
  }
  return G;
}

// The escape pressure that an infector of day t puts on contacts whose window
// ends g = S + 1 .. S + G sum up to, per unit of its q: with sigma[n - 1] the
// summed susceptibility s of the contacts of g = S + n,
//   sum_g sigma(g) cum[min(g - 1 - t, L)] over the g with g - 1 - t >= 0.
double escape_weight(const Pars& p, long S, const std::vector<double>& sigma, long t);

// The pressure q of infected member k of a household prepared in sc
// (household_prepare()) were its random effect b.
double household_effect_pressure(const Pars& p, const EvalScratch& sc, int k, double b);

// The random-effect steps of one household by day (see above): prepare()
// from the household's current state, then change() and commit() as
// household_effect_change() and household_commit() (same arguments), with
// the change of the contact log-likelihood instead of its value.
class EffectDays {
 public:
  void prepare(const Study& st, int hh, const Pars& p, EvalScratch& sc);
  double change(const Study& st, int hh, const Pars& p, EvalScratch& sc, int k, double b);
  void commit(const Study& st, int hh, const Pars& p, EvalScratch& sc, int k);

 private:
  // The window ends g whose wp a change of member k's q moves: indices
  // [*lo, *hi) of g - S - 1.
  void reach(const Study& st, int hh, const Pars& p, int k, long* lo, long* hi) const;
  long S_ = 0;
  double dq_ = 0.0;
  // Per window end g (index g - S - 1): the summed s of its contacts, its wp,
  // and its groups of infected contacts [contact_first_[n], contact_first_[n + 1]).
  std::vector<double> sigma_, wp_;
  std::vector<int> contact_first_;
  // Per group of infected contacts (by g): s, the community hazard on day g,
  // the number of contacts, their infection term and that of the last change().
  std::vector<double> cs_, cinf_, cweight_, cterm_, cterm_new_;
  std::vector<std::tuple<long, std::uint64_t, std::uint64_t, int>> keys_;
};

}  // namespace blocked
}  // namespace domisim

#endif  // DOMISIM_BLOCKED_LARGE_H
