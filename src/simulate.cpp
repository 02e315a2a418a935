// Epidemic simulation: new infections in every household of a table, day by
// day, under one parameter vector.
//
// A household's draws depend on its outcomes (an infected contact stops
// drawing), so they cannot be made ahead of the arithmetic. The households are
// therefore simulated in row order on the main thread: the stream of draws is
// the same for any number of threads, and simulation is cheap next to a chain.
// The model's arithmetic (predictors, size power, pressure terms, daily
// hazards) is the kernel's (household.h); only the day loop is this file's.
#include "domisim.h"
#include "household.h"

#include <Rmath.h>

#include <cmath>

namespace domisim {

namespace {

// Buffers of a simulation, reused across its households.
struct SimScratch {
  Household h;
  Scratch s;
  std::vector<double> exp_zeta;  // exp of each member's susceptibility predictor
};

// Simulates household row r of W in place. Main thread only: it draws from
// R's generator.
void simulate_household(const MatrixView& W, std::size_t r, const Model& mod,
                        SimScratch& sim) {
  const Layout& lay = mod.lay;
  const double* para = mod.para;
  const int c = static_cast<int>(W(r, 1) - 1.0);  // contacts 1 .. c
  auto col = [&](int k) { return static_cast<std::size_t>(lay.block(k)); };

  // Reset the contacts; keep their susceptibility.
  for (int i = c; i >= 1; --i) {
    W(r, col(i)) = 0.0;
    W(r, col(i) + 1) = kNoDay;
  }
  // Random effects, the index case's included.
  for (int i = c; i >= 0; --i) {
    W(r, col(i) + 2) = (lay.with_re == 1) ? R::rnorm(0.0, para[0]) : 0.0;
  }
  // No contacts: nothing can happen, and the day loop draws nothing either.
  if (c < 1) return;

  // Per member: predictors and the pressure terms it exerts when infected.
  Household& h = sim.h;
  gather_household(W, r, c + 1, mod, h);
  const std::size_t L = mod.n_pmf;
  const double size_pow = size_power(h.m, para[3], sim.s);
  sim.s.term.resize(static_cast<std::size_t>(c + 1) * L);
  sim.exp_zeta.resize(c + 1);
  for (int k = c; k >= 0; --k) {
    sim.exp_zeta[k] = std::exp(h.zeta[k]);
    pressure_terms(h, mod, k, size_pow, static_cast<long>(L),
                   sim.s.term.data() + static_cast<std::size_t>(k) * L);
  }

  // Each day from S + 1 to E, each contact not yet infected is infected with
  // probability 1 - exp(-exp(zeta) * hazard).
  for (long d = static_cast<long>(h.S + 1.0); h.E >= static_cast<double>(d); ++d) {
    const double day = static_cast<double>(d);
    for (int i = c; i >= 1; --i) {
      if (h.x[i] != 0.0) continue;
      const double hazard = day_hazard(h, mod, sim.s.term.data(), i, day);
      const double p = 1 - std::exp(-(sim.exp_zeta[i] * hazard));
      const double u = R::runif(0.0, 1.0);
      if (p > u) {
        h.x[i] = 1.0;
        h.t[i] = day;
        W(r, col(i)) = 1.0;
        W(r, col(i) + 1) = day;
      }
    }
  }
}

}  // namespace

}  // namespace domisim

Rcpp::List sim_data(Rcpp::NumericMatrix table, Rcpp::NumericVector serial_pmf,
                    Rcpp::NumericVector para, int n_inf, int n_sus, int with_re,
                    int first_member_col, int block_width) {
  using namespace domisim;
  const Layout lay{n_inf, n_sus, with_re, first_member_col, block_width};
  check_layout(lay);
  check_para_length(para, lay, "para");
  // Every check comes before the first draw.
  const ConstMatrixView tab = const_view(table);
  check_sim_households(tab, lay);

  Rcpp::NumericMatrix W = copy_matrix(table);
  // The second element, an H x 100 integer matrix of zeros that nothing
  // writes: callers take the result by position and expect its shape.
  SEXP zeros_s = Rcpp::unwindProtect([&]() -> SEXP {
    return Rf_allocMatrix(INTSXP, static_cast<int>(tab.nrow), 100);
  });
  Rcpp::IntegerMatrix zeros(zeros_s);
  std::fill(zeros.begin(), zeros.end(), 0);

  const Model mod{para.begin(), serial_pmf.begin(), static_cast<std::size_t>(serial_pmf.size()),
                  lay};
  const MatrixView sim_table = view(W);
  SimScratch sim;
  for (std::size_t r = 0; r < tab.nrow; ++r) simulate_household(sim_table, r, mod, sim);
  return unnamed_list({W, zeros});
}
