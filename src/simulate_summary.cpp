// The summaries of a simulated table that the predictive check compares with
// the data: counts by household size and number of infected contacts, by
// class of days from the index case and by calendar period, and two means
// taken as R's mean() takes them.
#include "simulate_summary.h"

#include <algorithm>
#include <cmath>

namespace domisim {

namespace {

// The mean of x[0] .. x[n - 1] as R's mean() of a double vector takes it:
// the sum in long double divided by n, corrected by the mean of the
// deviations; NaN for n = 0.
double r_mean(const std::vector<const std::vector<double>*>& parts) {
  long double s = 0.0;
  std::size_t n = 0;
  for (const auto* p : parts) {
    for (const double v : *p) s += v;
    n += p->size();
  }
  s /= static_cast<long double>(n);
  if (std::isfinite(static_cast<double>(s))) {
    long double t = 0.0;
    for (const auto* p : parts) {
      for (const double v : *p) t += (v - s);
    }
    s += t / static_cast<long double>(n);
  }
  return static_cast<double>(s);
}

// Number of elements of the increasing `from` that are at most x: the class
// of x as R's findInterval() gives it (0 before the first).
inline std::size_t interval_of(const std::vector<double>& from, double x) {
  return static_cast<std::size_t>(std::upper_bound(from.begin(), from.end(), x) - from.begin());
}

}  // namespace

SimSummary::SimSummary(const Rcpp::List& spec) {
  SEXP sizes_s = list_arg(spec, "sizes");
  if (!Rf_isInteger(sizes_s)) Rcpp::stop("`summary$sizes` must be an integer vector.");
  const Rcpp::IntegerVector sizes(sizes_s);
  int top = 0;
  for (const int m : sizes) {
    if (m == NA_INTEGER || m < 1 || m > 100000) {
      Rcpp::stop("`summary$sizes` must hold household sizes from 1 to 100000.");
    }
    top = std::max(top, m);
  }
  cell_at.assign(static_cast<std::size_t>(top) + 1, -1);
  size_index.assign(static_cast<std::size_t>(top) + 1, -1);
  int n_cells = 0;
  for (R_xlen_t k = 0; k < sizes.size(); ++k) {
    if (cell_at[sizes[k]] >= 0) Rcpp::stop("`summary$sizes` must not repeat a size.");
    cell_at[sizes[k]] = n_cells;
    size_index[sizes[k]] = static_cast<int>(k);
    n_cells += sizes[k];
  }
  cells.assign(static_cast<std::size_t>(n_cells), 0);
  households.assign(static_cast<std::size_t>(sizes.size()), 0);
  auto increasing = [&](const char* name) {
    const Rcpp::NumericVector v = num_arg(spec, name, -1);
    for (R_xlen_t k = 0; k < v.size(); ++k) {
      if (!std::isfinite(v[k]) || (k > 0 && !(v[k] > v[k - 1]))) {
        Rcpp::stop("`summary$%s` must hold increasing finite days.", name);
      }
    }
    return std::vector<double>(v.begin(), v.end());
  };
  lag_from = increasing("lag_from");
  period_from = increasing("period_from");
  period_to = num_arg(spec, "period_to", 1)[0];
  lag_counts.assign(lag_from.size(), 0);
  period_counts.assign(period_from.size(), 0);
}

// Adds the simulated household of the one-row view `row`.
void SimSummary::add(const ConstMatrixView& row, const Layout& lay) {
  const int m = static_cast<int>(row(0, kColSize));
  if (lags.size() + 1 < static_cast<std::size_t>(m)) lags.resize(static_cast<std::size_t>(m) - 1);
  const double index_day = row(0, static_cast<std::size_t>(lay.block(0)) + 1);
  int infected = 0;
  for (int j = 1; j < m; ++j) {
    const std::size_t col = static_cast<std::size_t>(lay.block(j));
    if (row(0, col) != 1.0) continue;
    ++infected;
    const double day = row(0, col + 1);
    if (day == kNoDay) continue;
    const double lag = day - index_day;
    lags[static_cast<std::size_t>(j) - 1].push_back(lag);
    const std::size_t k = interval_of(lag_from, lag);
    if (k > 0) ++lag_counts[k - 1];
    if (!period_from.empty() && day >= period_from[0] && day <= period_to) {
      ++period_counts[interval_of(period_from, day) - 1];
    }
  }
  if (m >= 2) secondary.push_back(static_cast<double>(infected));
  if (static_cast<std::size_t>(m) < cell_at.size() && cell_at[m] >= 0) {
    ++cells[static_cast<std::size_t>(cell_at[m] + infected)];
    ++households[static_cast<std::size_t>(size_index[m])];
  }
}

Rcpp::List SimSummary::result() const {
  std::vector<const std::vector<double>*> all_lags;
  double n_lags = 0.0;
  for (const auto& v : lags) {
    all_lags.push_back(&v);
    n_lags += static_cast<double>(v.size());
  }
  return Rcpp::List::create(
      Rcpp::_["cells"] = Rcpp::wrap(cells), Rcpp::_["households"] = Rcpp::wrap(households),
      Rcpp::_["mean_secondary"] = r_mean({&secondary}),
      Rcpp::_["lag_counts"] = Rcpp::wrap(lag_counts), Rcpp::_["n_lags"] = n_lags,
      Rcpp::_["mean_lag"] = n_lags > 0 ? r_mean(all_lags) : R_NaN,
      Rcpp::_["period_counts"] = Rcpp::wrap(period_counts));
}

}  // namespace domisim
