// A complete household table (nothing imputed) as the blocked model reads
// it, for the routines that evaluate one state of a table rather than run a
// chain: the per-household log-likelihood, the sources of each infection,
// and the test hooks (test_hooks.cpp).
#ifndef DOMISIM_BLOCKED_COMPLETE_H
#define DOMISIM_BLOCKED_COMPLETE_H

#include "blocked_model.h"

#include <vector>

namespace domisim {
namespace blocked {

// The table, its parameters and serial vector, from the argument list of a
// routine (the elements of blocked_fit()'s list that describe the model:
// table, serial_pmf, para, the layout integers and optional not_at_risk,
// calendar and para_layout). Pars points into the members, so an instance
// stays where it is made.
struct CompleteStudy {
  Layout lay;
  Study st;
  Serial ser;
  std::vector<double> para, size_pow;
  CalendarSpec spec;
  ParaLayout at;
  Calendar cal;
  Pars pars;
  explicit CompleteStudy(const Rcpp::List& args);
  CompleteStudy(const CompleteStudy&) = delete;
  CompleteStudy& operator=(const CompleteStudy&) = delete;
};

}  // namespace blocked
}  // namespace domisim

#endif  // DOMISIM_BLOCKED_COMPLETE_H
