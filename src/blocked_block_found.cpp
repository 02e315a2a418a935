// The block's sums of the households found through a case (see
// blocked_block_sums.h): each such household's term -log(1 - exp(-T)) from
// its distinct covariate rows and its window's cumulative hazard, households
// of the same cells taken together.
#include "blocked_block_sums.h"

#include <map>
#include <vector>

namespace domisim {
namespace blocked {

void BlockSums::build_found(const Study& st, const Pars& p) {
  found_first_.assign(1, 0);
  found_cell_.clear();
  found_weight_.clear();
  found_coef_.clear();
  if (st.found_by_case.empty()) return;
  const std::size_t ny = periods_ ? exp_rows_.size() : 1;
  std::map<std::vector<double>, int> groups;
  for (const int hh : rows_) {
    if (st.found_by_case[hh] == 0) continue;
    const int from = found_first_.back();
    for (int mi = st.first[hh] + st.first_contact[hh]; mi < st.first[hh + 1]; ++mi) {
      // The member's days at risk: its own follow-up, or its household's.
      const long S = risk_from(st, hh, mi), E = member_exit(st, hh, mi);
      double window = static_cast<double>(E - S);
      if (periods_) {
        double esc = 0.0, inf = 0.0;
        community_parts(p, S, E + 1, E + 1 - S, 1.0, false, &esc, &inf);
        window = esc;
      }
      const int cell = static_cast<int>(sus_of_[mi] * ny + (periods_ ? exp_of_[mi] : 0));
      int at = from;
      while (at < static_cast<int>(found_cell_.size()) && found_cell_[at] != cell) ++at;
      if (at == static_cast<int>(found_cell_.size())) {
        found_cell_.push_back(cell);
        found_coef_.push_back(0.0);
      }
      found_coef_[at] += window;
    }
    // Households of the same cells have the same term: one entry, their
    // weights summed.
    std::vector<double> key;
    for (int c = from; c < static_cast<int>(found_cell_.size()); ++c) {
      key.push_back(found_cell_[c]);
      key.push_back(found_coef_[c]);
    }
    const auto seen = groups.emplace(std::move(key), static_cast<int>(found_weight_.size()));
    if (!seen.second) {
      found_weight_[seen.first->second] += weight_[hh];
      found_cell_.resize(from);
      found_coef_.resize(from);
      continue;
    }
    found_weight_.push_back(weight_[hh]);
    found_first_.push_back(static_cast<int>(found_cell_.size()));
  }
}

// The terms of the households found through a case at the susceptibility and
// exposure factors of the running evaluate() (s_, e_), T times `scale` (the
// community hazard when it is constant, 1 with periods).
double BlockSums::found_terms(double scale) const {
  const std::size_t ny = periods_ ? exp_rows_.size() : 1;
  double total = 0.0;
  for (std::size_t j = 0; j < found_weight_.size(); ++j) {
    double T = 0.0;
    for (int c = found_first_[j]; c < found_first_[j + 1]; ++c) {
      const std::size_t cell = static_cast<std::size_t>(found_cell_[c]);
      const double e = periods_ ? e_[cell % ny] : 1.0;
      T += s_[cell / ny] * e * found_coef_[c];
    }
    total -= found_weight_[j] * infection_term(scale * T);
  }
  return total;
}

}  // namespace blocked
}  // namespace domisim
