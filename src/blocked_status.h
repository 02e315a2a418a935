// Infection status from an imperfect test in the blocked sampler: the draw of
// an uncertain member's status and day together, from their full
// conditional (status_weights(), blocked_days.h) times the test's
// likelihood.
//
// An uncertain member keeps a place among its household's infected members
// (Study::inf_members) whatever its status, so that the household's lists
// keep their length: while not infected, its flag in Study::infected is 0
// and its day is E + 1, after every contact's last day at risk, so that as
// an infector it reaches no one and as a contact it escapes. Its random
// effect, while it is not infected, enters no term of the likelihood and
// follows its normal distribution.
//
// Nothing here touches R: the draws run on worker threads.
#ifndef DOMISIM_BLOCKED_STATUS_H
#define DOMISIM_BLOCKED_STATUS_H

#include "blocked_days.h"
#include "blocked_model.h"
#include "domisim.h"

#include <cmath>
#include <vector>

namespace domisim {
namespace blocked {

// The codes of a member's test result.
constexpr int kTestNegative = 0;
constexpr int kTestPositive = 1;
constexpr int kTestNone = 2;  // untested: its status is latent

// Adds the test's log-likelihood of result `code` to the weights of a status
// draw, lw[0] its escape and lw[1 .. D] its days: P(positive | infected) = se,
// P(positive | not infected) = 1 - sp; nothing for an untested member.
inline void add_test_term(int code, double se, double sp, long D, double* lw) {
  if (code != kTestNegative && code != kTestPositive) return;
  const bool pos = code == kTestPositive;
  lw[0] += pos ? std::log1p(-sp) : std::log(sp);
  const double infected = pos ? std::log(se) : std::log1p(-se);
  for (long j = 1; j <= D; ++j) lw[j] += infected;
}

// Gives every uncertain member (uncertain[mi] != 0, a contact at risk) its
// place among its household's infected members, in member order, and the
// day E + 1 where it is not infected.
void status_places(Study& st, const std::vector<unsigned char>& uncertain);

// Makes uncertain the members with a test code, the optional integer vector
// `test_code` of `args` (one per member in study order: NA where the status
// is as the table has it, else the kTest* code of its result), with the
// test's `test_se` and `test_sp` (held fixed, or the start of those the
// optional `test_shape`, the Beta priors' four shapes, NaN where fixed,
// estimates): each must be a contact of a household
// with days at risk. An uncertain member's status and day are drawn in every
// household sweep (one uniform, as a free day's), so the households' draws
// are counted again; status_places() gives them their places. Called after
// day_prior_study().
void test_status_study(const Rcpp::List& args, Study& st);

// Draws the test's sensitivity then its specificity, each estimated one
// (Study::test_shape), from its Beta full conditional given the statuses of
// the tested uncertain members (main thread: R's generator).
void draw_test_accuracy(Study& st);

// Before the status draw of uncertain member k of household hh (sc
// prepared, ds prepared from it): a member not infected is made infected on
// day S + 1, the state status_weights() reads (its weights do not depend on
// that day).
void status_enter(Study& st, int hh, const EvalScratch& sc, DayScratch& ds, int k);

// Sets k's status and day by the index of its draw: 0 not infected, j its day
// S + j; ds kept in step.
void status_set(Study& st, int hh, const EvalScratch& sc, DayScratch& ds, int k, int pick);

}  // namespace blocked
}  // namespace domisim

#endif  // DOMISIM_BLOCKED_STATUS_H
