// What the predictive check keeps of a simulated table, household by
// household as the simulator (simulate.cpp) makes them (simulate_summary.cpp).
#ifndef DOMISIM_SIMULATE_SUMMARY_H
#define DOMISIM_SIMULATE_SUMMARY_H

#include "domisim.h"

#include <vector>

namespace domisim {

// What the predictive check keeps of each simulated table: per household
// size of `sizes`, the households by number of infected contacts; the days
// from the index case to every infected contact whose day is known, counted
// in the classes starting at `lag_from`; the infected contacts by calendar
// class starting at `period_from`, up to the day `period_to`; the infected
// contacts of each household of two members or more, for their mean.
struct SimSummary {
  std::vector<int> cell_at;       // by size: its first cell, -1 for a size not kept
  std::vector<int> cells;         // by size and number of infected contacts
  std::vector<int> households;    // by kept size
  std::vector<int> size_index;    // by size: its index in `households`
  std::vector<double> lag_from;   // first day of each class of lags
  std::vector<int> lag_counts;
  std::vector<double> period_from;
  double period_to = 0.0;
  std::vector<int> period_counts;
  std::vector<double> secondary;             // per household of two members or more
  std::vector<std::vector<double>> lags;     // by member position, in household order

  explicit SimSummary(const Rcpp::List& spec);
  void add(const ConstMatrixView& row, const Layout& lay);
  Rcpp::List result() const;
};

}  // namespace domisim

#endif  // DOMISIM_SIMULATE_SUMMARY_H
