// Epidemic simulation: new infections in every household of a table, day by
// day, under one parameter vector. One household kernel serves both routines:
// sim_data() (the constant community hazard) and simulate_households() (the
// community hazard by calendar day, exposure covariates and members never at
// risk).
//
// A household's draws depend on its outcomes (an infected contact stops
// drawing), so they cannot be made ahead of the arithmetic. The households are
// therefore simulated in row order on the main thread: the stream of draws is
// the same for any number of threads, and simulation is cheap next to a chain.
// The model's arithmetic (predictors, size power, pressure terms, daily
// hazards) is the kernel's (household.h); only the day loop is this file's.
#include "simulate.h"

#include "household.h"
#include "simulate_summary.h"
#include "model_maths.h"

#include <Rmath.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace domisim {

namespace {

// The community hazard a contact meets on a day: the constant one of the
// parameters, or
// daily[d - origin] by calendar day, days before the first or after the last
// taking the nearest one's.
struct CommunityHazard {
  double constant = 0.0;
  const double* daily = nullptr;  // null: the constant
  std::size_t n_days = 0;
  double origin = 0.0;

  double on(double day) const {
    if (daily == nullptr) return constant;
    const double x = day - origin;
    const double last = static_cast<double>(n_days - 1);
    const std::size_t at = !(x > 0) ? 0 : (x >= last ? n_days - 1 : static_cast<std::size_t>(x));
    return daily[at];
  }
};

// Exposure covariates, one row per member (a column-major matrix), and their
// coefficients: a contact's community hazard is multiplied by
// exp(exposure predictor), summed from the last covariate to the first.
struct Exposure {
  const double* x = nullptr;
  std::size_t n_rows = 0;
  const double* coef = nullptr;
  int n_exp = 0;

  double factor(std::size_t row) const {
    if (n_exp == 0) return 1.0;
    return std::exp(maths::linear_predictor(coef, x + row, n_rows, n_exp));
  }
};

// What a household's contacts meet besides one another.
struct Surroundings {
  CommunityHazard community;
  Exposure exposure;
};

// Buffers of a simulation, reused across its households.
struct SimScratch {
  Household h;
  Scratch s;
  std::vector<double> exp_zeta;  // exp of each member's susceptibility predictor
  std::vector<double> exp_xi;    // exp of each member's exposure predictor
  std::vector<double> u;         // the uniforms of a day
  std::vector<int> at_risk;      // the contacts not yet infected, the last first
  double size_pow = 1.0;
};

// The pressure terms member k of sim's household exerts once infected.
void exert(const Model& mod, int k, SimScratch& sim) {
  pressure_terms(sim.h, mod, k, sim.size_pow, static_cast<long>(mod.n_pmf),
                 sim.s.term.data() + static_cast<std::size_t>(k) * mod.n_pmf);
}

// A uniform on (0, 1) from R's generator: the double R::runif(0, 1) returns
// (0 + 1 * u is u), without its checks of the bounds.
inline double uniform01() {
  double u;
  do {
    u = unif_rand();
  } while (u <= 0 || u >= 1);
  return u;
}

// A number at least the probability 1 - exp(-a) as computed in doubles, for
// any a (NaN for a NaN): 1 - exp(-a) <= a, and the roundings of exp and of the
// subtraction add far less than the margins. A uniform above it infects no
// one, and the exponential is only taken for the others, which gives the
// very decisions of comparing with the probability itself.
inline double infection_bound(double a) { return a * (1 + 1e-12) + 1e-12; }

// Resets the contacts `first` .. c of household row r of W (they keep their
// covariates) and sets every member's random effect: one normal draw each,
// the last member first, when random effects are on.
void reset_household(const MatrixView& W, std::size_t r, int first, int c, const Model& mod) {
  const Layout& lay = mod.lay;
  const double re_sd = mod.para[fixed_para_layout(lay).re_sd];
  auto col = [&](int k) { return static_cast<std::size_t>(lay.block(k)); };
  for (int i = c; i >= first; --i) {
    W(r, col(i)) = 0.0;
    W(r, col(i) + 1) = kNoDay;
  }
  for (int i = c; i >= 0; --i) {
    W(r, col(i) + 2) = (lay.with_re == 1) ? R::rnorm(0.0, re_sd) : 0.0;
  }
}

// The arithmetic of household row r of W before its first day: predictors;
// per contact its susceptibility and exposure factors; the size power; the
// pressure terms of the members already infected (a member's terms are
// computed when it is infected: only infected members' terms are read); the
// contacts at risk, the last first.
void prepare_household(const MatrixView& W, std::size_t r, const Model& mod,
                       const Surroundings& env, double not_at_risk, std::size_t first_row,
                       int first, int c, SimScratch& sim) {
  Household& h = sim.h;
  gather_household(W, r, c + 1, mod, h);
  sim.size_pow =
      size_power(h.m + not_at_risk, mod.para[fixed_para_layout(mod.lay).size_exponent], sim.s);
  sim.s.term.resize(static_cast<std::size_t>(c + 1) * mod.n_pmf);
  sim.exp_zeta.resize(c + 1);
  sim.exp_xi.resize(c + 1);
  sim.u.resize(c + 1);
  sim.at_risk.clear();
  for (int k = c; k >= 0; --k) {
    if (k >= first) {
      sim.exp_zeta[k] = std::exp(h.zeta[k]);
      sim.exp_xi[k] = env.exposure.factor(first_row + static_cast<std::size_t>(k));
      sim.at_risk.push_back(k);
    }
    if (h.x[k] == 1.0) exert(mod, k, sim);
  }
}

// Simulates household row r of W in place: the members `first` .. c (its
// first contact to its last member) are at risk. `not_at_risk` members count
// in the size of the size power; `first_row` is the exposure row of its
// member 0. With `entry` and `exit` (per member of the household; null:
// none), a contact is at risk on the days entry + 1 .. exit only (its day's
// uniform is drawn all the same) and an infected member infects the others
// up to its exit only. Main thread only: it draws from R's generator.
void simulate_household(const MatrixView& W, std::size_t r, int first, const Model& mod,
                        const Surroundings& env, double not_at_risk, std::size_t first_row,
                        SimScratch& sim, const double* entry = nullptr,
                        const double* exit = nullptr) {
  const int c = static_cast<int>(W(r, kColSize) - 1.0);  // the last member
  reset_household(W, r, first, c, mod);
  // No contacts: nothing can happen, and the day loop draws nothing either.
  if (c < first) return;
  prepare_household(W, r, mod, env, not_at_risk, first_row, first, c, sim);

  // Each day from S + 1 to E, each contact not yet infected is infected with
  // probability 1 - exp(-exp(zeta) * hazard), one uniform drawn for each, the
  // last contact first. The day's uniforms are drawn before its arithmetic:
  // they are the same draws. The members infected on a day transmit from the
  // next, so the household's pressure is the same for every contact of the
  // day: it is summed again only for a contact whose community hazard differs
  // from the previous one's.
  Household& h = sim.h;
  const std::size_t x_col = static_cast<std::size_t>(mod.lay.block(0));
  const std::size_t width = static_cast<std::size_t>(mod.lay.block_width);
  for (long d = static_cast<long>(h.S + 1.0); h.E >= static_cast<double>(d); ++d) {
    const std::size_t n = sim.at_risk.size();
    if (n == 0) break;
    for (std::size_t j = 0; j < n; ++j) sim.u[j] = uniform01();
    const double day = static_cast<double>(d);
    // Members gone by this day infect no one (marked in the scratch only).
    for (int k = 0; exit != nullptr && k <= c; ++k) {
      if (h.x[k] == 1.0 && exit[k] < day) h.x[k] = 2.0;
    }
    const double community = env.community.on(day);
    double own_community = std::numeric_limits<double>::quiet_NaN();
    double hazard = 0.0;
    std::size_t kept = 0;
    for (std::size_t j = 0; j < n; ++j) {
      const int i = sim.at_risk[j];
      if (entry != nullptr && !(entry[i] < day && day <= exit[i])) {
        sim.at_risk[kept++] = i;
        continue;
      }
      const double own = sim.exp_xi[i] * community;
      if (!(own == own_community)) {
        hazard = day_hazard(h, mod, sim.s.term.data(), i, day, own);
        own_community = own;
      }
      const double a = sim.exp_zeta[i] * hazard;
      const double u = sim.u[j];
      if (u > infection_bound(a) || !(1 - std::exp(-a) > u)) {
        sim.at_risk[kept++] = i;
        continue;
      }
      h.x[i] = 1.0;
      h.t[i] = day;
      exert(mod, i, sim);
      W(r, x_col + i * width) = 1.0;
      W(r, x_col + i * width + 1) = day;
    }
    sim.at_risk.resize(kept);
  }
}

// The household table of a simulation's arguments: a double matrix whose
// households pass the simulation's checks and have whole sizes of at least
// 1. Fills the exposure row of each household's member 0 and returns the
// number of members in all.
std::size_t sim_table_arg(const Rcpp::List& args, const Layout& lay, Rcpp::NumericMatrix& table,
                          std::vector<std::size_t>& first_row) {
  SEXP x = list_arg(args, "table");
  if (!Rf_isMatrix(x) || !Rf_isReal(x)) Rcpp::stop("`table` must be a double matrix.");
  table = Rcpp::NumericMatrix(x);
  const ConstMatrixView tab = const_view(table);
  check_sim_households(tab, lay);
  first_row.assign(tab.nrow, 0);
  std::size_t members = 0;
  for (std::size_t r = 0; r < tab.nrow; ++r) {
    const double m = tab(r, kColSize);
    if (!(m >= 1 && m == std::trunc(m))) {
      Rcpp::stop("household in row %d of `table`: the household size (column 2) must be a whole "
                 "number of at least 1, not %g.", static_cast<int>(r) + 1, m);
    }
    first_row[r] = members;
    members += static_cast<std::size_t>(m);
  }
  return members;
}

// The community hazard by calendar day of a simulation's arguments, if given.
void community_arg(const Rcpp::List& args, CommunityHazard& community) {
  if (!args.containsElementNamed("community")) return;
  const Rcpp::NumericVector daily = num_arg(args, "community", -1);
  if (daily.size() < 1) Rcpp::stop("`community` must hold at least one daily hazard.");
  for (const double v : daily) {
    if (!(std::isfinite(v) && v >= 0)) {
      Rcpp::stop("`community` must hold finite daily hazards of at least 0.");
    }
  }
  const Rcpp::NumericVector origin = num_arg(args, "origin", 1);
  if (!(usable_day(origin[0]) && origin[0] == std::trunc(origin[0]))) {
    Rcpp::stop("`origin` must be a whole number of days (at most 1e8 in size).");
  }
  community.daily = daily.begin();
  community.n_days = static_cast<std::size_t>(daily.size());
  community.origin = origin[0];
}

// The exposure covariates of a simulation's arguments, if given: a double
// matrix of `members` rows and one column per coefficient of `exposure_coef`.
void exposure_arg(const Rcpp::List& args, std::size_t members, Exposure& exposure) {
  if (!args.containsElementNamed("exposure")) return;
  const Rcpp::NumericVector coef = num_arg(args, "exposure_coef", -1);
  SEXP x = list_arg(args, "exposure");
  if (!Rf_isMatrix(x) || !Rf_isReal(x)) Rcpp::stop("`exposure` must be a double matrix.");
  const Rcpp::NumericMatrix mat(x);
  if (static_cast<std::size_t>(mat.nrow()) != members || mat.ncol() != coef.size()) {
    Rcpp::stop("`exposure` must have one row per member (%.0f) and one column per element of "
               "`exposure_coef` (%.0f), not %.0f x %.0f.", static_cast<double>(members),
               static_cast<double>(coef.size()), static_cast<double>(mat.nrow()),
               static_cast<double>(mat.ncol()));
  }
  for (const double v : mat) {
    if (!std::isfinite(v)) Rcpp::stop("`exposure` must hold finite values.");
  }
  for (const double v : coef) {
    if (!std::isfinite(v)) Rcpp::stop("`exposure_coef` must hold finite coefficients.");
  }
  exposure.x = mat.begin();
  exposure.n_rows = members;
  exposure.coef = coef.begin();
  exposure.n_exp = static_cast<int>(coef.size());
}

// The members never at risk of each of the H households, if given (else none).
std::vector<double> not_at_risk_arg(const Rcpp::List& args, std::size_t H) {
  std::vector<double> out(H, 0.0);
  if (!args.containsElementNamed("not_at_risk")) return out;
  const Rcpp::IntegerVector n = int_vec_arg(args, "not_at_risk", static_cast<R_xlen_t>(H));
  for (std::size_t r = 0; r < H; ++r) {
    if (n[r] == NA_INTEGER || n[r] < 0 || n[r] > 100000) {
      Rcpp::stop("`not_at_risk` must hold whole numbers from 0 to 100000 (household %d).",
                 static_cast<int>(r) + 1);
    }
    out[r] = static_cast<double>(n[r]);
  }
  return out;
}

// The checked arguments of a simulation.
struct SimInput {
  Layout lay{};
  Rcpp::NumericVector para;
  Rcpp::NumericVector serial_pmf;
  Rcpp::NumericMatrix table;
  std::vector<std::size_t> first_row;
  std::vector<double> not_at_risk;
  std::vector<int> first;  // per household, its first contact
  Surroundings env;
  std::vector<double> entry, exit;  // per member: its own follow-up (empty: none)
  const double* entry_of(std::size_t r) const {
    return entry.empty() ? nullptr : entry.data() + first_row[r];
  }
  const double* exit_of(std::size_t r) const {
    return exit.empty() ? nullptr : exit.data() + first_row[r];
  }
};

// The members' own entry and exit days of a simulation's arguments, if
// given: whole days, one per member in table order, entry <= exit.
void followup_arg(const Rcpp::List& args, std::size_t members, SimInput& in) {
  if (!args.containsElementNamed("member_entry")) return;
  const Rcpp::NumericVector a = num_arg(args, "member_entry", static_cast<R_xlen_t>(members));
  const Rcpp::NumericVector b = num_arg(args, "member_exit", static_cast<R_xlen_t>(members));
  for (std::size_t i = 0; i < members; ++i) {
    if (!(usable_day(a[i]) && usable_day(b[i]) && a[i] == std::trunc(a[i]) &&
          b[i] == std::trunc(b[i]) && a[i] <= b[i])) {
      Rcpp::stop("`member_entry`, `member_exit` must hold whole days, entry at most exit "
                 "(member %d).", static_cast<int>(i) + 1);
    }
  }
  in.entry.assign(a.begin(), a.end());
  in.exit.assign(b.begin(), b.end());
}

void sim_input(const Rcpp::List& args, SimInput& in) {
  // Every check comes before the first draw.
  in.lay = layout_arg(args);
  in.para = num_arg(args, "para", -1);
  check_para_length(in.para, in.lay, "para");
  in.serial_pmf = num_arg(args, "serial_pmf", -1);
  check_serial_pmf(in.serial_pmf);
  const std::size_t members = sim_table_arg(args, in.lay, in.table, in.first_row);
  in.not_at_risk = not_at_risk_arg(args, in.first_row.size());
  in.first = first_contact_arg(args, in.first_row.size());
  in.env.community.constant = in.para[fixed_para_layout(in.lay).community];
  community_arg(args, in.env.community);
  exposure_arg(args, members, in.env.exposure);
  followup_arg(args, members, in);
}

// Simulates the households of `in` one by one in a row of scratch, each
// summarised into `out` before the next: the table is never copied whole.
void simulate_summarised(const SimInput& in, SimSummary& out) {
  const Model mod{in.para.begin(), in.serial_pmf.begin(),
                  static_cast<std::size_t>(in.serial_pmf.size()), in.lay};
  const ConstMatrixView tab = const_view(in.table);
  std::vector<double> scratch(tab.ncol);
  const MatrixView row(scratch.data(), 1, tab.ncol);
  SimScratch sim;
  for (std::size_t r = 0; r < tab.nrow; ++r) {
    const int m = static_cast<int>(tab(r, kColSize));
    const std::size_t used = std::min(tab.ncol, static_cast<std::size_t>(in.lay.block(m)));
    for (std::size_t c = 0; c < used; ++c) scratch[c] = tab(r, c);
    simulate_household(row, 0, in.first[r], mod, in.env, in.not_at_risk[r], in.first_row[r],
                       sim, in.entry_of(r), in.exit_of(r));
    out.add(ConstMatrixView(scratch.data(), 1, tab.ncol), in.lay);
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
  Surroundings env;
  env.community.constant = para[fixed_para_layout(lay).community];
  const MatrixView sim_table = view(W);
  SimScratch sim;
  for (std::size_t r = 0; r < tab.nrow; ++r) {
    simulate_household(sim_table, r, first_contact_of(sim_table, r), mod, env, 0.0, 0, sim);
  }
  return unnamed_list({W, zeros});
}

SEXP simulate_households(const Rcpp::List& args) {
  using namespace domisim;
  SimInput in;
  sim_input(args, in);
  if (args.containsElementNamed("summary")) {
    // The summaries count the contacts from member 1 on.
    for (const int f : in.first) {
      if (f != 1) Rcpp::stop("`summary` needs households whose first contact is member 1.");
    }
    SimSummary out{Rcpp::List(list_arg(args, "summary"))};
    simulate_summarised(in, out);
    return out.result();
  }
  Rcpp::NumericMatrix W = copy_matrix(in.table);
  const Model mod{in.para.begin(), in.serial_pmf.begin(),
                  static_cast<std::size_t>(in.serial_pmf.size()), in.lay};
  const MatrixView sim_table = view(W);
  SimScratch sim;
  for (std::size_t r = 0; r < sim_table.nrow; ++r) {
    simulate_household(sim_table, r, in.first[r], mod, in.env, in.not_at_risk[r],
                       in.first_row[r], sim, in.entry_of(r), in.exit_of(r));
  }
  return W;
}
