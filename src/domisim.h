// domisim: types shared by every source file of the library.
//
// Model functions meet here: the layout of the household table and its
// markers, the plain views that workers use instead of R objects, the
// household checks every routine shares, and the declarations of every model
// function. Nothing in this header depends on a particular model file.
#ifndef DOMISIM_DOMISIM_H
#define DOMISIM_DOMISIM_H

#include <Rcpp.h>
#include <RcppParallel.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <functional>
#include <vector>

namespace domisim {

// The five layout integers that say where member data lie in a household table.
struct Layout {
  int n_inf;
  int n_sus;
  int with_re;
  int first_member_col;
  int block_width;

  int n_cov() const { return n_inf + n_sus; }
  // First column of member k's block (64-bit: k may be large before validation).
  std::int64_t block(std::int64_t k) const {
    return static_cast<std::int64_t>(first_member_col) + k * block_width;
  }
  // Columns a table needs to hold members 0 .. n_members - 1.
  std::int64_t width_for(std::int64_t n_members) const {
    return block(n_members - 1) + 3 + n_cov();
  }
};

// Where each group of the parameter vector lies: its 0-based offset `at`
// and its number of parameters `n`. R's parameter_layout()
// (R/parameter_layout.R) is the one definition of the groups and their
// order; the blocked sampler reads its offsets (para_layout_arg()), and the
// specified routines, and argument lists without offsets, take the order of
// fixed_para_layout(), which is the same.
struct ParaGroup {
  int at = 0;
  int n = 0;
};
struct ParaLayout {
  // The four scalars of the model.
  int re_sd = 0, community = 1, household = 2, size_exponent = 3;
  ParaGroup inf, sus;  // the infectivity and susceptibility coefficients
  ParaGroup exposure;  // the exposure coefficients of the community hazard
  ParaGroup periods;   // the hazards of the calendar's periods after the first
  ParaGroup rw_sd;     // the sd of their random walk (one, with periods)
  ParaGroup serial;    // the serial interval's two parameters when estimated
  ParaGroup incubation;  // the incubation period's two parameters when estimated
  int size = 4;        // parameters in all
};

// The layout of the fixed order: re_sd, community, household,
// size_exponent, the coefficients, the exposure coefficients (n_exp), the
// hazards of periods 2 .. n_periods and their random walk's sd (with
// n_periods > 1), the serial pair (with `serial`), the incubation pair
// (with `incubation`).
inline ParaLayout fixed_para_layout(const Layout& lay, int n_exp = 0, int n_periods = 1,
                                    bool serial = false, bool incubation = false) {
  ParaLayout pl;
  int at = 4;
  const auto next = [&at](int n) {
    const ParaGroup g{at, n};
    at += n;
    return g;
  };
  pl.inf = next(lay.n_inf);
  pl.sus = next(lay.n_sus);
  pl.exposure = next(n_exp);
  pl.periods = next(n_periods > 1 ? n_periods - 1 : 0);
  pl.rw_sd = next(n_periods > 1 ? 1 : 0);
  pl.serial = next(serial ? 2 : 0);
  pl.incubation = next(incubation ? 2 : 0);
  pl.size = at;
  return pl;
}

// A column-major matrix seen through its data pointer and dimensions. Made on
// the main thread; safe to read and write from workers (no R object behind it
// is touched).
template <class T>
struct MatrixViewT {
  T* data = nullptr;
  std::size_t nrow = 0;
  std::size_t ncol = 0;

  MatrixViewT() = default;
  MatrixViewT(T* d, std::size_t r, std::size_t c) : data(d), nrow(r), ncol(c) {}
  T& operator()(std::size_t r, std::size_t c) const { return data[r + nrow * c]; }
  bool empty() const { return data == nullptr; }
};
using MatrixView = MatrixViewT<double>;
using ConstMatrixView = MatrixViewT<const double>;

template <class T>
struct VectorViewT {
  const T* first = nullptr;
  const T* last = nullptr;

  VectorViewT() = default;
  VectorViewT(const T* b, const T* e) : first(b), last(e) {}
  std::size_t size() const { return static_cast<std::size_t>(last - first); }
  const T& operator[](std::size_t i) const { return first[i]; }
  const T* data() const { return first; }
};
using VectorView = VectorViewT<double>;
using IntVectorView = VectorViewT<int>;

// The fixed columns of a household table, counted from 0 (R/layout.R names
// the same columns for R): the household size m, the follow-up start day S
// and end day E. Column 0 (the household's number) and column 2 (its
// infected members) are carried through, not read.
constexpr int kColSize = 1;
constexpr int kColStart = 3;
constexpr int kColEnd = 4;
constexpr int kFixedCols = 5;

// The first member of a household whose infection the model explains: 1
// when member 0 is the index case, whose infection is given (every household
// today), 0 for a household without one. Every loop over a household's
// contacts runs from it to the last member.
constexpr int kIndexCaseFirstContact = 1;
template <class T>
inline int first_contact_of(const MatrixViewT<T>& /*table*/, std::size_t /*row*/) {
  return kIndexCaseFirstContact;
}

// The first contact of each of the H households from the optional integer
// vector `first_contact` of a routine's argument list (0 for a household
// without an index case, 1 for one with it; absent: first_contact_of() of
// every row). The specified routines never read it.
std::vector<int> first_contact_arg(const Rcpp::List& args, std::size_t H);

// Markers stored in a household table: an infection day not observed (or,
// for a member not infected, none) and a covariate not observed.
constexpr double kNoDay = -1.0;
constexpr double kMissingCov = -99.0;

// Views over Rcpp objects; call on the main thread only (r_objects.cpp).
MatrixView view(Rcpp::NumericMatrix& m);
ConstMatrixView const_view(const Rcpp::NumericMatrix& m);
VectorView view(const Rcpp::NumericVector& v);
IntVectorView view(const Rcpp::IntegerVector& v);

// R allocations that turn an R-level failure (out of memory) into a C++
// exception, so that every frame of the library is unwound before R sees it.
// With `zero` false the entries are left as allocated, for a caller that
// writes every one.
Rcpp::NumericMatrix new_matrix(double nrow, double ncol, const char* what, bool zero = true);
Rcpp::NumericMatrix copy_matrix(const Rcpp::NumericMatrix& m);
Rcpp::List unnamed_list(std::initializer_list<SEXP> elements);

// Household-level problems found by a check (on the main thread or recorded by
// a worker and raised after the join).
enum HouseholdFault : int {
  kFaultNone = 0,
  kFaultSize,          // size not a finite number >= 1
  kFaultWidth,         // table too narrow for the household's members
  kFaultWindow,        // start or end day not a usable finite day
  kFaultDayMissing,    // infected member with a non-finite day
  kFaultDayEarly,      // infected member infected before the start day
  kFaultSpan,          // window or infection day too far from the start day
  kFaultNoRiskDay,     // unobserved infection day but no day at risk
  kFaultInternal,      // a worker failed for another reason (memory)
  kFaultNotWhole,      // size, start or end day (member -1) or a member's day not a whole
                       // number, where days are held as integers (the blocked sampler)
  kFaultCovariate      // a member's covariate not a finite number (the blocked sampler)
};
struct HouseholdStatus {
  int fault = kFaultNone;
  int member = -1;
};

// Days are whole numbers on a household's own axis. These limits keep every
// integer conversion defined and every day buffer of reasonable size.
constexpr double kMaxAbsDay = 1e8;
constexpr double kMaxSpan = 1e6;

// The household checks every routine shares. They touch no R object, so
// workers use them too.
inline bool usable_day(double d) { return std::isfinite(d) && std::fabs(d) <= kMaxAbsDay; }
// Fault of a follow-up window from start day S to end day E, or none.
inline int window_fault(double S, double E) {
  if (!usable_day(S) || !usable_day(E)) return kFaultWindow;
  if (E - S > kMaxSpan) return kFaultSpan;
  return kFaultNone;
}
// Fault of an infected member's infection day t in a window starting on S, or none.
inline int day_fault(double t, double S) {
  if (!usable_day(t)) return kFaultDayMissing;
  if (t < S) return kFaultDayEarly;
  if (t - S > kMaxSpan) return kFaultSpan;
  return kFaultNone;
}
// Whether a table of `ncol` columns holds the blocks of `members` members (a
// number >= 1; only its whole part counts for the blocks).
inline bool table_fits(double members, const Layout& lay, std::size_t ncol) {
  const double cols = static_cast<double>(ncol);
  return members <= cols &&
         static_cast<double>(lay.width_for(static_cast<std::int64_t>(members))) <= cols;
}

// The categorical variables of the covariate columns and how a level is coded:
// level l of a variable (0: the reference) sets to 1 the positions listed for
// it (its l-th dummy in each dummy group of the variable: a variable in both
// formulas has one group on each side) and every other position of the
// variable to 0. Made in R (covariate_map() in R/covariates.R), read by
// categorical_map_arg(). Plain data: workers read it.
struct CategoricalMap {
  std::vector<int> var_of;       // per covariate position: its variable
  std::vector<int> levels;       // per variable: its level count (1 for a number)
  std::vector<int> pos_first;    // per variable, and one past the last: into pos
  std::vector<int> pos;          // every position of each variable, increasing
  std::vector<int> level_first;  // per variable, and one past the last: into set_first
  std::vector<int> set_first;    // per level of each variable, and one past the last: into set
  std::vector<int> set;          // the positions each level sets to 1

  // Levels of variable v with their positions listed.
  int listed_levels(int v) const { return level_first[v + 1] - level_first[v]; }
  // Codes level `level` of variable v in one member's covariates x.
  void set_level(double* x, int v, int level) const {
    for (int a = pos_first[v]; a < pos_first[v + 1]; ++a) x[pos[a]] = 0.0;
    if (level < 0 || level >= listed_levels(v)) return;
    const int e = level_first[v] + level;
    for (int a = set_first[e]; a < set_first[e + 1]; ++a) x[set[a]] = 1.0;
  }
  // The level of variable v coded in x: the highest level with a position
  // that holds 1, or 0.
  int level_of(const double* x, int v) const {
    for (int level = listed_levels(v) - 1; level >= 1; --level) {
      const int e = level_first[v] + level;
      for (int a = set_first[e]; a < set_first[e + 1]; ++a) {
        if (x[set[a]] == 1.0) return level;
      }
    }
    return 0;
  }
};

// Argument checks shared by the model functions (checks.cpp); each throws an
// R-facing error naming the argument.
void check_layout(const Layout& lay);
void check_para_length(const Rcpp::NumericVector& para, const Layout& lay, const char* name,
                       int extra = 0);
void check_cov_vectors(const Rcpp::IntegerVector& cov_group,
                       const Rcpp::IntegerVector& cov_levels, const Layout& lay);
// A table has a size column (column 2 in R's counting).
void check_size_column(const Rcpp::NumericMatrix& table);
// A table has the five fixed columns (id, size, free, start day, end day).
void check_fixed_columns(const ConstMatrixView& table, const char* table_name);
// The run lengths of the sampler.
void check_run_control(int n_iter, int burnin, int thin);
// A vector with one element per parameter (P of them).
void check_per_parameter(const Rcpp::NumericVector& v, int n_para, const char* name);
// The member position of an augmentation sweep.
void check_member(int member);
// The matrices handed to an augmentation sweep match its table `data`.
void check_sweep_matrices(const Rcpp::NumericMatrix& data, const Rcpp::NumericMatrix& obs_data,
                          const Rcpp::NumericMatrix& member_loglik,
                          const Rcpp::NumericMatrix& re_loglik);
// The likelihood matrices of a sweep have a column for each contact of
// household `row` (with `contacts` contacts) and for the member position.
void check_sweep_columns(std::size_t ll_cols, std::size_t re_cols, int member, int contacts,
                         std::size_t row, const char* data_name);
// Every household of a table to simulate: size, width and follow-up window.
void check_sim_households(const ConstMatrixView& table, const Layout& lay);
// Every household of an observed table can be completed: usable window, and
// for each infected member a usable day or, for a contact, an unobserved day
// with a day at risk (a contact: from `first_contact`, per household;
// nullptr: first_contact_of()).
void check_completable(const ConstMatrixView& obs, const Layout& lay, int max_size,
                       const char* table_name, const int* first_contact = nullptr);

// Readers of a named argument list, the one argument of the blocked sampler's
// routines (checks.cpp). Each returns element `name`, or raises an R error
// naming it when it is absent or not what is expected.
SEXP list_arg(const Rcpp::List& args, const char* name);
// A whole number from lo to hi.
int int_arg(const Rcpp::List& args, const char* name, int lo, int hi);
// A double vector of n elements (any length for n < 0).
Rcpp::NumericVector num_arg(const Rcpp::List& args, const char* name, R_xlen_t n);
// An integer vector of n elements.
Rcpp::IntegerVector int_vec_arg(const Rcpp::List& args, const char* name, R_xlen_t n);
// The five layout integers n_inf, n_sus, with_re, first_member_col and
// block_width, checked together.
Layout layout_arg(const Rcpp::List& args);
// The parameter layout of element `para_layout` (per group, by name, its
// 0-based offset), whose groups must be those of fixed_para_layout(lay,
// n_exp, n_periods, serial, incubation) in size and together hold every
// position once; that fixed layout when the list has no such element
// (para_layout.cpp). A group of no parameters may be left out.
ParaLayout para_layout_arg(const Rcpp::List& args, const Layout& lay, int n_exp, int n_periods,
                           bool serial, bool incubation = false);
// The categorical map of n_cov covariate positions (see CategoricalMap): a
// list with one element per variable, each a list of `positions` (its
// covariate positions, counted from 1), `levels` (its level count) and `sets`
// (per level, the positions it sets to 1; the first level is the reference).
// Every position belongs to exactly one variable.
CategoricalMap categorical_map_arg(const Rcpp::List& args, const char* name, int n_cov);

// The blocked sampler's settings and starting point (checks.cpp).
// A prior of parameter j (counted from 0): normal(a, b) with finite a and
// b > 0, or uniform on [a, b] with finite a < b (b may be infinite).
void check_prior(int j, bool normal, double a, double b);
// Parameter j's initial value `x`, whose log prior density is `log_prior`.
void check_start_value(int j, double x, double log_prior);
// Parameter j's initial value on its unconstrained scale `u`, which the block
// moves: finite (a value on a bound of its uniform prior is infinitely far).
void check_start_free(int j, double u);
// The random-effect sd's initial value when random effects are on.
void check_re_sd_start(const Layout& lay, double re_sd);
// A serial-interval vector: finite non-negative numbers.
void check_serial_pmf(const Rcpp::NumericVector& pmf);
// The log-likelihood of the chain's starting state: finite.
void check_start_loglik(double loglik);
// The failure flag a worker sets (it cannot raise an error itself).
void check_worker_failure(unsigned char failed);

[[noreturn]] void throw_household_fault(const char* table_name, std::size_t row,
                                        const HouseholdStatus& st,
                                        const ConstMatrixView& table, const Layout& lay);
// The first faulty row of a status vector, raised as an R error; no-op if none.
void raise_first_fault(const char* table_name, const std::vector<HouseholdStatus>& status,
                       const ConstMatrixView& table, const Layout& lay);

// Largest household size of a table (column 2 in R's counting) after checking
// the fixed columns and every size; throws for an empty table or a bad size.
int checked_max_size(const ConstMatrixView& table, const Layout& lay, const char* table_name);

// Days at risk of a contact: the whole days t with S < t <= E, that is
// floor(S) + 1 .. floor(E). An unobserved infection day is drawn among them.
// (With whole S and E these are S + 1 .. E, E - S of them.)
inline double first_risk_day(double S) { return std::floor(S) + 1.0; }
inline double risk_day_count(double S, double E) { return std::floor(E) - std::floor(S); }

// Completion of missing covariates and unobserved infection days of the
// classic sampler's working table (before its first likelihood evaluation):
// the covariates group by group, then the days (complete_days()). The
// blocked sampler completes its table by variable (blocked_study.h).
void complete_missing(MatrixView work, const Layout& lay, int max_size,
                      const IntVectorView& cov_group, const IntVectorView& cov_levels);
// Completion of the unobserved infection days of infected contacts, row by
// row, one uniform draw each on the days at risk.
// `first_contact` (per household; nullptr: first_contact_of()) says whose
// days are drawn.
void complete_days(MatrixView work, const Layout& lay, int max_size,
                   const int* first_contact = nullptr);

// The group draw: imputes the categorical variable of covariate position i of
// one member, given the member's covariates `cov` (n_cov values), from the
// uniform draw `x` on (0, levels). Marks every position of the group in
// `touched` when it is not null.
void apply_group_draw(double* cov, int n_cov, int i, double x, const IntVectorView& cov_group,
                      unsigned char* touched);
// Whether position i is the first obs-missing position of its group, given
// the missing flags of all positions.
bool first_missing_of_group(const unsigned char* missing, int i,
                            const IntVectorView& cov_group);

// Runs a worker over rows 0 .. n - 1, from R's main thread. With the TBB
// backend the rows go to a task arena kept for the session; small jobs, and
// jobs with one thread requested, run directly on the calling thread (see
// parallel.cpp for the sizes). `members`, when given, is the rows' number of
// members in all: a few rows of large households are a large job too. Each
// row's result depends only on the row, so the choice never changes a result.
void parallel_rows(std::size_t n, RcppParallel::Worker& worker, std::size_t members = 0);

// parallel_rows() for rows that read draws made on the main thread:
// draw(from, to) makes the draws of rows from .. to - 1, called for
// consecutive pieces in row order; the rows of a piece run once its draws are
// made, while the next piece's are made. The draws are those of one call
// draw(0, n), and no result depends on the pieces.
void parallel_rows_drawn(std::size_t n, RcppParallel::Worker& worker,
                         const std::function<void(std::size_t, std::size_t)>& draw,
                         std::size_t members = 0);

// parallel_rows() with a function f(begin, end) of the rows as its worker:
// for plain loops whose rows are independent (f never throws).
template <class F>
struct RangeWorker : public RcppParallel::Worker {
  F& f;
  explicit RangeWorker(F& f_) : f(f_) {}
  void operator()(std::size_t begin, std::size_t end) override { f(begin, end); }
};
template <class F>
void parallel_ranges(std::size_t n, F f, std::size_t members = 0) {
  RangeWorker<F> worker(f);
  parallel_rows(n, worker, members);
}

// The wall seconds spent so far in parallel_rows() and parallel_rows_drawn()
// (the draws of the latter included when they run before the rows) on jobs
// long enough to run over threads: the work that can, for the benchmarks'
// serial shares.
double parallel_wall();

// The fewest rows that parallel_rows() spreads over threads (1 when it runs
// every job on the calling thread): a caller cutting its rows into pieces
// keeps them at least this long.
std::size_t parallel_least_rows();

// The discretised Weibull serial interval over n_days days: out[k] is the
// probability of an interval of k + 1 to k + 2 days (main thread: R's pweibull).
void weibull_classes(double shape, double scale, int n_days, double* out);

// Log prior density of a parameter vector of n >= 4 elements; never below
// kLogPriorFloor, the value it takes outside the prior's support.
constexpr double kLogPriorFloor = -9999999;
double prior_logdensity(const double* para, int n, int est_serial);

// Base of the Metropolis-Hastings ratios: a ratio is pow(kRatioBase, log ratio)
// rather than exp(log ratio), whose last bit can differ; accept decisions of
// existing runs depend on it.
constexpr double kRatioBase = 2.718281828459045;

}  // namespace domisim

// Model functions, called by the entry points and by each other.
Rcpp::NumericVector serial_density(double shape, double scale);
double prior_loglik(Rcpp::NumericVector para, int est_serial);
Rcpp::List loglik(Rcpp::NumericMatrix table, Rcpp::NumericVector serial_pmf,
                  Rcpp::NumericVector para, int n_inf, int n_sus, int with_re,
                  int first_member_col, int block_width);
Rcpp::List sim_data(Rcpp::NumericMatrix table, Rcpp::NumericVector serial_pmf,
                    Rcpp::NumericVector para, int n_inf, int n_sus, int with_re,
                    int first_member_col, int block_width);
Rcpp::List all_update(Rcpp::NumericMatrix data, Rcpp::NumericMatrix obs_data,
                      Rcpp::NumericVector serial_pmf, Rcpp::NumericVector para, int member,
                      Rcpp::NumericMatrix member_loglik, Rcpp::NumericMatrix re_loglik,
                      int n_inf, int n_sus, int with_re, int first_member_col,
                      int block_width, Rcpp::IntegerVector cov_group,
                      Rcpp::IntegerVector cov_levels);
Rcpp::List mcmc(Rcpp::NumericMatrix table, Rcpp::NumericVector serial_pmf, int n_iter,
                int burnin, int thin, Rcpp::NumericVector init_para, Rcpp::NumericVector move,
                Rcpp::NumericVector sigma, int n_inf, int n_sus, int with_re,
                int first_member_col, int block_width, Rcpp::IntegerVector cov_group,
                Rcpp::IntegerVector cov_levels, int est_serial);
// The blocked sampler: one chain (progress: an R function called with the
// sweep number every `progress_every` sweeps, or NULL), and the per-household
// log-likelihood of a complete table by its evaluation. Each takes the named
// list of its arguments (R/run_blocked.R builds the chain's).
Rcpp::List blocked_fit(const Rcpp::List& args, SEXP progress);
Rcpp::NumericMatrix blocked_loglik(const Rcpp::List& args);
// Who infected whom in a complete table under one parameter vector: per
// infected contact, its shares of the hazard of its infection day (the
// community, then each other infected member), in the layout of the blocked
// sampler's recorded sources. Takes the argument list of blocked_loglik().
Rcpp::List table_sources(const Rcpp::List& args);

// Test hooks (test_hooks.cpp), each reached by its own entry point: the
// weights of the blocked sampler's day draws along a series of day moves in
// one household of a complete table (list element `moves`), and of its
// status draws for some of its infected contacts (`members`) and along a
// series of status moves of its uncertain members (`moves`); the study's
// contact log-likelihood by the block moves' sums (NA where the model does
// not allow them; optional `rows` and `weights` sum those households only,
// each that many times) and by the scale moves' parts with every random
// effect `grouped` times its value; the workers' normal quantile at p.
Rcpp::List blocked_day_check(const Rcpp::List& args);
Rcpp::NumericMatrix blocked_status_check(const Rcpp::List& args);
Rcpp::List blocked_status_moves(const Rcpp::List& args);
Rcpp::NumericVector blocked_grouped_check(const Rcpp::List& args);
Rcpp::NumericVector normal_quantile_check(const Rcpp::NumericVector& p);
// Household sweeps of a table with missing levels, drawn by the level draws'
// fast path and by the full evaluation on the same uniforms (see
// test_hooks.cpp).
Rcpp::List blocked_level_check(const Rcpp::List& args);
// The paths by day of large households (test_hooks_large.cpp): sets the
// number of infected members from which a household takes them (returns the
// former one), the random-effect steps by day against the pair form, and the
// scale moves' parts along a pass and a centred scale move.
int by_days_check(int n);
Rcpp::NumericMatrix blocked_effect_check(const Rcpp::List& args);
Rcpp::NumericMatrix blocked_scale_check(const Rcpp::List& args);

// Random draws from R's generator (main thread only); rmnorm, which needs
// Armadillo, is declared in draws.h.
int gen_binom(double prob);
double rnorm(double mean, double sd);

#endif  // DOMISIM_DOMISIM_H
