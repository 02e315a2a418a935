// Households found through a case in the moves of the period hazards
// (Chain::calendar_rounds()). Such a household's term,
//   -log(1 - exp(-x_h)),  x_h = sum_k c_k A[h,k],
// with A[h,k] = (sum_i s_i e_i) times its window's days in period k, joins
// the hazards of every period its window covers: a period's move adds the
// change of the terms of the households whose window reaches it.
#ifndef DOMISIM_BLOCKED_FOUND_H
#define DOMISIM_BLOCKED_FOUND_H

#include <vector>

namespace domisim {
namespace blocked {

// Per household found through a case (in household order): the household,
// its members' summed a = s e, its A row (n_periods per household) and its
// current x.
struct FoundMoves {
  std::vector<int> hh;
  std::vector<double> a, A, x;
  std::vector<int> index;  // per household: its place among them, or -1
  void clear() {
    index.clear();
    hh.clear();
    a.clear();
    A.clear();
    x.clear();
  }
};

}  // namespace blocked
}  // namespace domisim

#endif  // DOMISIM_BLOCKED_FOUND_H
