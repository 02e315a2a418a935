// The status draws of uncertain members (see blocked_status.h).
#include "blocked_status.h"

namespace domisim {
namespace blocked {

void status_places(Study& st, const std::vector<unsigned char>& uncertain) {
  std::vector<int> members;
  std::vector<int> first(st.H + 1, 0);
  for (int h = 0; h < st.H; ++h) {
    const int f = st.first[h];
    for (int k = 0; k < st.first[h + 1] - f; ++k) {
      if (st.infected[f + k] != 0 || uncertain[f + k] != 0) members.push_back(k);
      if (st.infected[f + k] == 0 && uncertain[f + k] != 0) st.day[f + k] = st.end[h] + 1;
    }
    first[h + 1] = static_cast<int>(members.size());
  }
  st.inf_members.swap(members);
  st.inf_first.swap(first);
}

void status_enter(Study& st, int hh, const EvalScratch& sc, DayScratch& ds, int k) {
  const int mi = st.first[hh] + k;
  if (st.infected[mi] != 0) return;
  st.infected[mi] = 1;
  st.day[mi] = st.start[hh] + 1;
  // The classes and sums afresh: a member joins them rarely next to its day moves.
  days_prepare(st, hh, sc, ds);
}

void status_set(Study& st, int hh, const EvalScratch& sc, DayScratch& ds, int k, int pick) {
  const int mi = st.first[hh] + k;
  if (pick > 0) {
    day_move(st, hh, sc, ds, k, st.start[hh] + pick);
    return;
  }
  st.infected[mi] = 0;
  st.day[mi] = st.end[hh] + 1;
  days_prepare(st, hh, sc, ds);
}

}  // namespace blocked
}  // namespace domisim
