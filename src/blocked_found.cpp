// The moves of the period hazards with households found through a case
// (blocked_found.h).
#include "blocked_chain.h"

namespace domisim {
namespace blocked {

namespace {

// A found household's term at x (household_prepare()'s found_by_case_term()).
inline double found_term(double x) { return -infection_term(x); }

}  // namespace

// Rebuilds the table from the present at-risk members and rates. When no household was found
// through a case, index stays empty, which is what found_update() tests before it looks a
// household up.
void Chain::found_parts() {
  found_.clear();
  if (st_.found_by_case.empty()) return;
  const int K = cal_spec_.n_periods;
  const long o = cal_spec_.origin;
  found_.index.assign(st_.H, -1);
  for (int h = 0; h < st_.H; ++h) {
    if (st_.found_by_case[h] == 0) continue;
    double a = 0.0;
    for (int mi = st_.first[h]; mi < st_.first[h + 1]; ++mi) {
      if (calm_.parts.at_risk[mi]) a += calm_.parts.a[mi];
    }
    found_.index[h] = static_cast<int>(found_.hh.size());
    found_.hh.push_back(h);
    found_.a.push_back(a);
    const std::size_t row = found_.A.size();
    found_.A.resize(row + K, 0.0);
    double x = 0.0;
    for (long d = st_.start[h] + 1; d <= st_.end[h]; ++d) {
      const int k = cal_spec_.period[d - o];
      found_.A[row + k] += a;
      x += a * cal_.daily[d - o];
    }
    found_.x.push_back(x);
  }
}

// A negative k scales the whole x by 1 + dc, so dc = 0.1 takes x = 2 to 2.2; otherwise dc is added
// to period k's rate and x moves by dc times A. Nothing is stored, so a rejected move needs no
// undoing.
double Chain::found_change(int k, double dc) const {
  const int K = cal_spec_.n_periods;
  double v = 0.0;
  for (std::size_t j = 0; j < found_.hh.size(); ++j) {
    const double x = found_.x[j];
    const double dx = k < 0 ? dc * x : dc * found_.A[j * K + k];
    if (dx != 0.0) v += found_term(x + dx) - found_term(x);
  }
  return v;
}

// Takes the k and dc that found_change() was asked about. A holds no rates and so stays as it is.
void Chain::found_accept(int k, double dc) {
  const int K = cal_spec_.n_periods;
  for (std::size_t j = 0; j < found_.hh.size(); ++j) {
    found_.x[j] += k < 0 ? dc * found_.x[j] : dc * found_.A[j * K + k];
  }
}

double Chain::found_update(int h, const std::vector<double>& old_cum) const {
  if (found_.index.empty() || found_.index[h] < 0) return 0.0;
  const long o = cal_spec_.origin;
  // The window's days are start + 1 to end: with start 10, end 13 and origin 11, the places run
  // from 0 up to but not including 3.
  const long a0 = st_.start[h] + 1 - o, a1 = st_.end[h] + 1 - o;
  const double a = found_.a[found_.index[h]];
  return found_term(a * (cal_.cum[a1] - cal_.cum[a0])) -
         found_term(a * (old_cum[a1] - old_cum[a0]));
}

}  // namespace blocked
}  // namespace domisim
