// Epidemic simulation: new infections in every household of a table, day by
// day, under one parameter vector.
//
// A household's draws depend on its outcomes (an infected contact stops
// drawing), so they cannot be made ahead of the arithmetic. The households are
// therefore simulated in row order on the main thread: the stream of draws is
// the same for any number of threads, and simulation is cheap next to a chain.
#include "domisim.h"
#include "household.h"

#include <Rmath.h>

#include <cmath>

namespace domisim {

// Simulates household rows begin .. end - 1 of the table it views. Runs on the
// main thread only: it draws from R's generator.
class SimData {
 public:
  SimData(MatrixView table, VectorView para, VectorView pmf, const Layout& lay)
      : table_(table), para_(para), pmf_(pmf), lay_(lay) {}
  void operator()(std::size_t begin, std::size_t end);

 private:
  void simulate_household(std::size_t r);

  MatrixView table_;
  VectorView para_;
  VectorView pmf_;
  Layout lay_;
  std::vector<double> x_, t_, eta_, exp_zeta_, term_, cov_;
};

void SimData::operator()(std::size_t begin, std::size_t end) {
  for (std::size_t r = begin; r < end; ++r) simulate_household(r);
}

void SimData::simulate_household(std::size_t r) {
  MatrixView& W = table_;
  const double* para = para_.data();
  const std::size_t L = pmf_.size();
  const int n_cov = lay_.n_cov();
  const double m = W(r, 1);
  const int c = static_cast<int>(m - 1.0);
  const int n = c + 1;  // members handled: 0 .. c
  auto col = [&](int k) { return static_cast<std::size_t>(lay_.block(k)); };

  if (n > 0) {
    x_.assign(n, 0.0);
    t_.assign(n, 0.0);
    eta_.assign(n, 0.0);
    exp_zeta_.assign(n, 0.0);
    cov_.resize(n_cov);
    term_.resize(static_cast<std::size_t>(n) * L);
  }

  // Reset the contacts; keep their susceptibility.
  for (int i = c; i >= 1; --i) {
    W(r, col(i)) = 0.0;
    W(r, col(i) + 1) = -1.0;
  }
  // Random effects, the index case's included.
  for (int i = c; i >= 0; --i) {
    W(r, col(i) + 2) = (lay_.with_re == 1) ? R::rnorm(0.0, para[0]) : 0.0;
  }
  if (c < 1) {
    // No contacts: nothing can happen, but the day loop draws nothing either.
    return;
  }

  // Per member: predictors and the pressure terms it exerts when infected.
  const double size_pow = std::pow(m - 1.0, para[3]);
  for (int k = c; k >= 0; --k) {
    for (int j = 0; j < n_cov; ++j) cov_[j] = W(r, col(k) + 3 + j);
    double zeta;
    predictors(cov_.data(), para, lay_, &eta_[k], &zeta);
    exp_zeta_[k] = std::exp(zeta);
    x_[k] = W(r, col(k));
    t_[k] = W(r, col(k) + 1);
    const double lead = para[2] * std::exp(eta_[k]);
    const double exp_b = std::exp(W(r, col(k) + 2));
    double* term = term_.data() + static_cast<std::size_t>(k) * L;
    for (std::size_t l = 0; l < L; ++l) term[l] = lead * pmf_[l] * exp_b / size_pow;
  }

  const double E = W(r, 4);
  const double Ld = static_cast<double>(L);
  for (long d = static_cast<long>(W(r, 3) + 1.0); E >= static_cast<double>(d); ++d) {
    const double day = static_cast<double>(d);
    for (int i = c; i >= 1; --i) {
      if (x_[i] != 0.0) continue;
      double hazard = para[1];
      for (int k = c; k >= 0; --k) {
        if (k == i || x_[k] != 1.0) continue;
        const double w = day - t_[k];
        if (w > 0 && Ld >= w) {
          hazard += term_[static_cast<std::size_t>(k) * L + static_cast<std::size_t>(w - 1)];
        }
      }
      const double p = 1 - std::exp(-(exp_zeta_[i] * hazard));
      const double u = R::runif(0.0, 1.0);
      if (p > u) {
        x_[i] = 1.0;
        t_[i] = day;
        W(r, col(i)) = 1.0;
        W(r, col(i) + 1) = day;
      }
    }
  }
}

}  // namespace domisim

Rcpp::List sim_data(Rcpp::NumericMatrix table, Rcpp::NumericVector serial_pmf,
                    Rcpp::NumericVector para, int n_inf, int n_sus, int with_re,
                    int first_member_col, int block_width) {
  using namespace domisim;
  const Layout lay{n_inf, n_sus, with_re, first_member_col, block_width};
  check_layout(lay);
  check_para_length(para, lay, "para");
  const ConstMatrixView tab = const_view(table);
  if (tab.nrow > 0 && tab.ncol < 5) {
    Rcpp::stop("`table` must have at least 5 columns (size, start and end day come first), "
               "not %d.", static_cast<int>(tab.ncol));
  }
  // Every check comes before the first draw.
  for (std::size_t r = 0; r < tab.nrow; ++r) {
    const double m = tab(r, 1);
    HouseholdStatus st;
    if (std::isnan(m) || std::isinf(m)) {
      st.fault = kFaultSize;
      throw_household_fault("table", r, st, tab, lay);
    }
    if (std::trunc(m) < 0) {
      Rcpp::stop("cannot create std::vector larger than max_size(): household in row %d of "
                 "`table` has size %g.", static_cast<int>(r) + 1, m);
    }
    const double members = (m > 0) ? std::max(std::trunc(m), 1.0) : 0.0;
    if (members > 0 &&
        (members > static_cast<double>(tab.ncol) ||
         static_cast<double>(lay.width_for(static_cast<std::int64_t>(members))) >
             static_cast<double>(tab.ncol))) {
      st.fault = kFaultWidth;
      throw_household_fault("table", r, st, tab, lay);
    }
    const double S = tab(r, 3), E = tab(r, 4);
    const bool usable = std::isfinite(S) && std::isfinite(E) && std::fabs(S) <= kMaxAbsDay &&
                        std::fabs(E) <= kMaxAbsDay;
    if (!usable) st.fault = kFaultWindow;
    else if (E - S > kMaxSpan) st.fault = kFaultSpan;
    if (st.fault != kFaultNone) throw_household_fault("table", r, st, tab, lay);
  }

  Rcpp::NumericMatrix W = copy_matrix(table);
  SEXP zeros_s = Rcpp::unwindProtect([&]() -> SEXP {
    return Rf_allocMatrix(INTSXP, static_cast<int>(tab.nrow), 100);
  });
  Rcpp::IntegerMatrix zeros(zeros_s);
  std::fill(zeros.begin(), zeros.end(), 0);

  SimData sim(view(W), view(para), view(serial_pmf), lay);
  sim(0, tab.nrow);
  return unnamed_list({W, zeros});
}
