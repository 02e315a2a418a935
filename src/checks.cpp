// Argument and household checks of every routine, with their messages. Each
// failed check ends in an R error that names the argument (or the table, row
// and member) and what was expected. Main thread only.
#include "domisim.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace domisim {

namespace {

// NA_INTEGER is R's smallest int, so without this case an NA argument would show up in the message
// as -2147483648.
std::string int_text(int v) { return v == NA_INTEGER ? std::string("NA") : std::to_string(v); }

// R's NA for doubles is itself a NaN, so ISNA() has to come before std::isnan(); the other way
// round every NA would be printed as "NaN". Fifteen significant digits print whole day numbers
// without an exponent or trailing zeros: 100000000 stays "100000000".
std::string num(double x) {
  if (ISNA(x)) return "NA";
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
  return tfm::format("%.15g", x);
}

}  // namespace

// ---------------------------------------------------------------------------
// Arguments

void check_layout(const Layout& lay) {
  if (lay.n_inf < 0 || lay.n_inf == NA_INTEGER) {
    Rcpp::stop("`n_inf` must be a whole number of at least 0, not %s.", int_text(lay.n_inf));
  }
  if (lay.n_sus < 0 || lay.n_sus == NA_INTEGER) {
    Rcpp::stop("`n_sus` must be a whole number of at least 0, not %s.", int_text(lay.n_sus));
  }
  if (lay.first_member_col < kFixedCols || lay.first_member_col == NA_INTEGER) {
    Rcpp::stop("`first_member_col` must be at least 5 (the fixed columns come first), not %s.",
               int_text(lay.first_member_col));
  }
  // Summed in 64 bits, because both counts may be anything up to the largest int at this point and
  // an int sum could overflow. With n_inf = 2 and n_sus = 3 a block needs 3 + 2 + 3 = 8 columns; a
  // wider block is accepted.
  const std::int64_t need = 3 + static_cast<std::int64_t>(lay.n_inf) + lay.n_sus;
  if (lay.block_width == NA_INTEGER || lay.block_width < need) {
    Rcpp::stop("`block_width` must be at least 3 + n_inf + n_sus = %lld, not %s.",
               static_cast<long long>(need), int_text(lay.block_width));
  }
}

// Only a minimum is checked, so a longer vector passes. `extra` counts the elements wanted after
// the coefficients; the message for extra > 0 is worded for exactly two of them, the
// serial-interval shape and scale. With n_inf = 2, n_sus = 3 and extra = 2 the vector needs 4 + 5
// + 2 = 11 elements.
void check_para_length(const Rcpp::NumericVector& para, const Layout& lay, const char* name,
                       int extra) {
  // The model's four scalars and its coefficients (fixed_para_layout(), in
  // 64 bits: n_inf and n_sus are not checked yet).
  const R_xlen_t need = static_cast<R_xlen_t>(ParaLayout{}.size) +
                        static_cast<R_xlen_t>(lay.n_inf) + lay.n_sus + extra;
  if (para.size() < need) {
    if (extra > 0) {
      Rcpp::stop("`%s` must have at least 4 + n_inf + n_sus + 2 = %.0f elements (the last two "
                 "are the serial-interval shape and scale), not %.0f.",
                 name, static_cast<double>(need), static_cast<double>(para.size()));
    }
    Rcpp::stop("`%s` must have at least 4 + n_inf + n_sus = %.0f elements, not %.0f.", name,
               static_cast<double>(need), static_cast<double>(para.size()));
  }
}

// Unlike the parameter vector, both vectors must match the number of covariates exactly; a longer
// one is refused too.
void check_cov_vectors(const Rcpp::IntegerVector& cov_group,
                       const Rcpp::IntegerVector& cov_levels, const Layout& lay) {
  const R_xlen_t n_cov = lay.n_cov();
  if (cov_group.size() != n_cov) {
    Rcpp::stop("`cov_group` must have one element per covariate (n_inf + n_sus = %d), not %d.",
               static_cast<int>(n_cov), static_cast<int>(cov_group.size()));
  }
  if (cov_levels.size() != n_cov) {
    Rcpp::stop("`cov_levels` must have one element per covariate (n_inf + n_sus = %d), not %d.",
               static_cast<int>(n_cov), static_cast<int>(cov_levels.size()));
  }
}

void check_size_column(const Rcpp::NumericMatrix& table) {
  // Raised as Rcpp's column-access error, in its words: callers of the
  // likelihood routine match this message.
  if (table.ncol() <= kColSize) {
    throw Rcpp::index_out_of_bounds("Column index is out of bounds: [index=%i; column extent=%i].",
                                    kColSize, table.ncol());
  }
}

// Once this has passed, the size, start and end columns of a row can be read without a further
// bounds check, which throw_household_fault() and the household checks below rely on.
void check_fixed_columns(const ConstMatrixView& table, const char* table_name) {
  if (table.ncol < static_cast<std::size_t>(kFixedCols)) {
    Rcpp::stop("`%s` must have at least 5 columns (size, start and end day come first), "
               "not %d.", table_name, static_cast<int>(table.ncol));
  }
}

// `n_iter` is checked first because it is the upper limit for `burnin`. A burn-in equal to
// `n_iter` is allowed, and `thin` is not compared with `n_iter`.
void check_run_control(int n_iter, int burnin, int thin) {
  if (n_iter == NA_INTEGER || n_iter < 1) {
    Rcpp::stop("`n_iter` must be a whole number of at least 1, not %s.", int_text(n_iter));
  }
  if (thin == NA_INTEGER || thin < 1) {
    Rcpp::stop("`thin` must be a whole number of at least 1, not %s.", int_text(thin));
  }
  if (burnin == NA_INTEGER || burnin < 0 || burnin > n_iter) {
    Rcpp::stop("`burnin` must be a whole number from 0 to `n_iter` (%d), not %s.", n_iter,
               int_text(burnin));
  }
}

void check_per_parameter(const Rcpp::NumericVector& v, int n_para, const char* name) {
  // Ends with the words of Rcpp's bounds error: callers of the sampler
  // routine match them.
  if (v.size() < n_para) {
    // The index given is the last one that would be read, counted from 0: with 7 parameters and 5
    // elements the message ends in [index=6; extent=5]. Surplus elements are accepted.
    throw Rcpp::index_out_of_bounds(
        "`%s` must have one element per parameter (%d), not %d. Index out of bounds: "
        "[index=%i; extent=%i].", name, n_para, static_cast<int>(v.size()), n_para - 1,
        static_cast<int>(v.size()));
  }
}

// Checks the lower end only. Whether the position fits the matrices depends on their widths, which
// check_sweep_columns() compares.
void check_member(int member) {
  if (member < 0 || member == NA_INTEGER) {
    Rcpp::stop("`member` must be a member position of at least 0 (0 is the index case), "
               "not %s.", int_text(member));
  }
}

// Checks what holds for the whole matrices at once. The column counts of the two log-likelihood
// matrices are left to check_sweep_columns(), since the number needed depends on each household's
// size.
void check_sweep_matrices(const Rcpp::NumericMatrix& data, const Rcpp::NumericMatrix& obs_data,
                          const Rcpp::NumericMatrix& member_loglik,
                          const Rcpp::NumericMatrix& re_loglik) {
  const int H = data.nrow();
  check_fixed_columns(const_view(data), "data");
  // `obs_data` may be larger than `data` but not smaller; having at least the columns of `data`,
  // which were just checked, it has the fixed columns as well.
  if (obs_data.nrow() < H || obs_data.ncol() < data.ncol()) {
    Rcpp::stop("`obs_data` (%d x %d) must have at least the rows and columns of `data` "
               "(%d x %d).", obs_data.nrow(), obs_data.ncol(), H, data.ncol());
  }
  if (member_loglik.nrow() != H) {
    Rcpp::stop("`member_loglik` must have one row per household of `data` (%d), not %d.", H,
               member_loglik.nrow());
  }
  if (re_loglik.nrow() != H) {
    Rcpp::stop("`re_loglik` must have one row per household of `data` (%d), not %d.", H,
               re_loglik.nrow());
  }
}

void check_sweep_columns(std::size_t ll_cols, std::size_t re_cols, int member, int contacts,
                         std::size_t row, const char* data_name) {
  // Member positions count from 0 with the index case at 0, so the last contact uses column index
  // `contacts`: 3 contacts fit in 4 columns and fail with 3. A household without contacts passes
  // whatever the width.
  if (contacts >= 1 && static_cast<std::size_t>(contacts) >= ll_cols) {
    Rcpp::stop("`member_loglik` has %d columns, but household in row %d of `%s` has %d "
               "members: it needs one column per member.",
               static_cast<int>(ll_cols), static_cast<int>(row) + 1, data_name, contacts + 1);
  }
  // `member` is expected to be non-negative (see check_member()); a negative one would wrap to a
  // huge index in the cast and be reported as a missing column.
  if (static_cast<std::size_t>(member) >= re_cols) {
    Rcpp::stop("`re_loglik` has %d columns, but `member` = %d needs at least %d.",
               static_cast<int>(re_cols), member, member + 1);
  }
}

// ---------------------------------------------------------------------------
// Named argument lists (the blocked sampler's routines)

SEXP list_arg(const Rcpp::List& args, const char* name) {
  // A missing element is caught here, so that the user reads which name is lacking. The value
  // handed back is still owned by the list and must not outlive it.
  if (!args.containsElementNamed(name)) Rcpp::stop("`args` lacks the element `%s`.", name);
  return args[name];
}

int int_arg(const Rcpp::List& args, const char* name, int lo, int hi) {
  SEXP x = list_arg(args, name);
  // Doubles are accepted beside integers because a plain number typed in R, such as 5, is a
  // double. Logical values and factors are refused.
  if (!(Rf_isInteger(x) || Rf_isReal(x)) || Rf_length(x) != 1) {
    Rcpp::stop("`%s` must be a single whole number.", name);
  }
  const double v = Rf_asReal(x);
  // Written as a negated conjunction so that NA and NaN fail: every comparison with them is false.
  // 2.5 fails the comparison with its truncated value. What passes lies between two ints, so the
  // cast below is exact.
  if (!(v >= lo && v <= hi && v == std::trunc(v))) {
    Rcpp::stop("`%s` must be a whole number from %d to %d.", name, lo, hi);
  }
  return static_cast<int>(v);
}

// A negative `n` accepts any length. An integer vector is refused rather than converted, so the
// returned vector shares its memory with the R object, and writing to it would change the caller's
// data.
Rcpp::NumericVector num_arg(const Rcpp::List& args, const char* name, R_xlen_t n) {
  SEXP x = list_arg(args, name);
  if (!Rf_isReal(x)) Rcpp::stop("`%s` must be a double vector.", name);
  if (n >= 0 && Rf_xlength(x) != n) {
    Rcpp::stop("`%s` must be a double vector of length %.0f, not %.0f.", name,
               static_cast<double>(n), static_cast<double>(Rf_xlength(x)));
  }
  return Rcpp::NumericVector(x);
}

// No conversion from double: c(0, 1) fails where c(0L, 1L) passes. The length must match in every
// case; there is no "any length" value of `n` as in num_arg().
Rcpp::IntegerVector int_vec_arg(const Rcpp::List& args, const char* name, R_xlen_t n) {
  SEXP x = list_arg(args, name);
  if (!Rf_isInteger(x) || Rf_xlength(x) != n) {
    Rcpp::stop("`%s` must be an integer vector of length %.0f.", name, static_cast<double>(n));
  }
  return Rcpp::IntegerVector(x);
}

// The element is optional: without it every household gets the default kIndexCaseFirstContact.
// When given, it needs one integer per household, in row order.
std::vector<int> first_contact_arg(const Rcpp::List& args, std::size_t H) {
  std::vector<int> out(H, kIndexCaseFirstContact);
  if (!args.containsElementNamed("first_contact")) return out;
  const Rcpp::IntegerVector fc = int_vec_arg(args, "first_contact", static_cast<R_xlen_t>(H));
  for (std::size_t r = 0; r < H; ++r) {
    // NA needs no test of its own, since NA_INTEGER is neither 0 nor 1. The value is the position
    // of the first member treated as a contact, so 0 counts the index case among the contacts.
    if (fc[r] != 0 && fc[r] != 1) {
      Rcpp::stop("`first_contact` must hold 0 or 1 per household (household %d).",
                 static_cast<int>(r) + 1);
    }
    out[r] = fc[r];
  }
  return out;
}

Layout layout_arg(const Rcpp::List& args) {
  const int big = std::numeric_limits<int>::max();
  // The values are matched to the fields of Layout by position, so their order here must follow
  // its declaration. Braces evaluate them left to right, hence the first bad argument in this
  // order is the one reported. The limits of 100000 keep n_inf + n_sus far inside the range of an
  // int.
  Layout lay{int_arg(args, "n_inf", 0, 100000), int_arg(args, "n_sus", 0, 100000),
             int_arg(args, "with_re", 0, 1), int_arg(args, "first_member_col", 5, big),
             int_arg(args, "block_width", 3, big)};
  // The ranges above look at one argument at a time; this adds the rule that ties them together, a
  // block wide enough for its covariates.
  check_layout(lay);
  return lay;
}

namespace {

// Element `field` of variable v (counted from 1) of the categorical map
// `name`: an integer vector, or a list for `sets`.
SEXP map_field(SEXP var, const char* name, int v, const char* field, SEXPTYPE type) {
  SEXP names = Rf_getAttrib(var, R_NamesSymbol);
  // A value that is not a list, or a list without names, counts as having no elements, so it skips
  // the loop and ends in the same error as a missing field.
  const R_xlen_t n = (TYPEOF(var) == VECSXP && names != R_NilValue) ? Rf_xlength(var) : 0;
  for (R_xlen_t i = 0; i < n; ++i) {
    if (std::string(CHAR(STRING_ELT(names, i))) != field) continue;
    SEXP x = VECTOR_ELT(var, i);
    if (TYPEOF(x) == static_cast<int>(type)) return x;
    // The first element of that name decides. If it has the wrong type the search stops, and a
    // later element of the same name is not tried.
    break;
  }
  Rcpp::stop("`%s`: variable %d must be a list with %s `%s`.", name, v,
             type == VECSXP ? "a list" : "an integer vector", field);
}

// The positions of x (counted from 1) as positions from 0, each one of n_cov
// and, with `allowed`, one of those marked.
void map_positions(SEXP x, const char* name, int v, const char* what, int n_cov,
                   const std::vector<int>* owner, std::vector<int>& out) {
  // INTEGER() requires an integer vector, which the callers establish before the call. An empty
  // vector adds nothing to `out` and is valid.
  for (R_xlen_t i = 0; i < Rf_xlength(x); ++i) {
    const int p = INTEGER(x)[i];
    // The range tests must stay ahead of the lookup in `owner`, which would otherwise be read out
    // of bounds. With an owner table, variable v = 2 may name position 4 only if (*owner)[3] is 1.
    if (p == NA_INTEGER || p < 1 || p > n_cov || (owner != nullptr && (*owner)[p - 1] != v - 1)) {
      Rcpp::stop("`%s`: variable %d: %s must be positions of %s, not %s.", name, v, what,
                 owner != nullptr ? "the variable" : "covariates from 1 to n_inf + n_sus",
                 int_text(p));
    }
    out.push_back(p - 1);
  }
}

}  // namespace

// Flattens the nested R list into arrays with offsets: the entries of item i run from first[i] to
// first[i + 1] - 1. Take variable 1 with positions {1, 2} and sets {}, {1}, {2}, and variable 2
// with position {3} and sets {}, {3}. Then pos = 0 1 2, pos_first = 0 2 3, set = 0 1 2, set_first
// = 0 0 1 2 2 3 and level_first = 0 3 5.
CategoricalMap categorical_map_arg(const Rcpp::List& args, const char* name, int n_cov) {
  SEXP vars = list_arg(args, name);
  if (TYPEOF(vars) != VECSXP) {
    Rcpp::stop("`%s` must be a list with one element per variable.", name);
  }
  CategoricalMap map;
  // -1 marks a position not yet claimed by a variable. Both the test for double use and the final
  // test for gaps depend on it.
  map.var_of.assign(n_cov, -1);
  // Each offset array starts with 0, so the end of one item is the start of the next and the first
  // needs no special case.
  map.pos_first.push_back(0);
  map.level_first.push_back(0);
  map.set_first.push_back(0);
  for (R_xlen_t i = 0; i < Rf_xlength(vars); ++i) {
    const int v = static_cast<int>(i) + 1;
    SEXP var = VECTOR_ELT(vars, i);
    SEXP levels = map_field(var, name, v, "levels", INTSXP);
    SEXP sets = map_field(var, name, v, "sets", VECSXP);
    // The length is tested before the first element is read; a vector of any other length becomes
    // NA and fails in the next line.
    const int n_levels = Rf_xlength(levels) == 1 ? INTEGER(levels)[0] : NA_INTEGER;
    if (n_levels == NA_INTEGER || n_levels < 0 || Rf_xlength(sets) != n_levels) {
      Rcpp::stop("`%s`: variable %d must have a level count of at least 0 and one element of "
                 "`sets` per level.", name, v);
    }
    const std::size_t before = map.pos.size();
    // No owner table is passed here, because the ownership of these positions is only recorded in
    // the loop that follows.
    map_positions(map_field(var, name, v, "positions", INTSXP), name, v, "`positions`", n_cov,
                  nullptr, map.pos);
    for (std::size_t a = before; a < map.pos.size(); ++a) {
      // This also catches a position listed twice within one variable, since its first occurrence
      // has already been marked.
      if (map.var_of[map.pos[a]] != -1) {
        Rcpp::stop("`%s`: covariate position %d belongs to two variables.", name, map.pos[a] + 1);
      }
      map.var_of[map.pos[a]] = v - 1;
    }
    for (int l = 0; l < n_levels; ++l) {
      SEXP set = VECTOR_ELT(sets, l);
      if (TYPEOF(set) != INTSXP) {
        Rcpp::stop("`%s`: variable %d: `sets` must hold integer vectors.", name, v);
      }
      // A level's set may only use positions of its own variable, so `var_of` must already hold
      // them; this loop cannot move ahead of the one above.
      map_positions(set, name, v, "the elements of `sets`", n_cov, &map.var_of, map.set);
      // Pushed for an empty set too, as a repeated offset, so that every level keeps its own
      // entry.
      map.set_first.push_back(static_cast<int>(map.set.size()));
    }
    map.levels.push_back(n_levels);
    map.pos_first.push_back(static_cast<int>(map.pos.size()));
    // One less than the size because of the leading 0: after a first variable with 3 levels
    // `set_first` has 4 entries and the next variable's levels start at 3.
    map.level_first.push_back(static_cast<int>(map.set_first.size()) - 1);
  }
  // Together with the test for double use this makes the variables a partition of the covariates.
  // With n_cov = 0 an empty list passes.
  for (int p = 0; p < n_cov; ++p) {
    if (map.var_of[p] == -1) {
      Rcpp::stop("`%s`: covariate position %d belongs to no variable.", name, p + 1);
    }
  }
  return map;
}

// ---------------------------------------------------------------------------
// The blocked sampler's start

void check_prior(int j, bool normal, double a, double b) {
  // For a normal prior `a` is the location and `b` the scale; otherwise they are the lower and
  // upper bound. A NaN in either fails, since comparisons with it are false.
  const bool ok = normal ? (std::isfinite(a) && b > 0 && std::isfinite(b))
                         : (std::isfinite(a) && b > a);
  if (!ok) Rcpp::stop("the prior of parameter %d is not a proper support or scale.", j + 1);
}

void check_start_value(int j, double x, double log_prior) {
  // A start outside the support has prior density zero and so arrives with a log prior of -Inf,
  // even where the value itself is finite.
  if (!std::isfinite(x) || !std::isfinite(log_prior)) {
    Rcpp::stop("`para`: the initial value of parameter %d lies outside its prior's support.",
               j + 1);
  }
}

void check_start_free(int j, double u) {
  // `u` is the start value on the scale the sampler moves on, where a bound of the support lies at
  // infinity. Adding a finite step to an infinite value leaves it unchanged.
  if (!std::isfinite(u)) {
    Rcpp::stop("`para`: the initial value of parameter %d lies on a bound of its prior's "
               "support, where the sampler cannot move it; start it inside.", j + 1);
  }
}

void check_re_sd_start(const Layout& lay, double re_sd) {
  // Negated so that NaN fails as well. The random-effect steps divide by the square of this sd
  // (see HouseholdSweep::move_effects()). Without random effects the value is not looked at.
  if (lay.with_re != 0 && !(re_sd > 0)) {
    Rcpp::stop("`para`: the random-effect sd must be positive.");
  }
}

void check_serial_pmf(const Rcpp::NumericVector& pmf) {
  for (double w : pmf) {
    // NA and NaN fail through std::isfinite(). Only the single numbers are tested: an empty vector
    // passes, and the sum is not compared with 1.
    if (!(std::isfinite(w) && w >= 0)) {
      Rcpp::stop("`serial_pmf` must hold finite non-negative numbers.");
    }
  }
}

void check_start_loglik(double loglik) {
  // The Metropolis steps compare differences of log-likelihoods, which need a finite start: -Inf
  // minus -Inf is NaN.
  if (!std::isfinite(loglik)) {
    Rcpp::stop("`init`: the initial values give the data zero probability (log-likelihood %s); "
               "choose other initial values of community, household, size_exponent or the "
               "coefficients.", std::isnan(loglik) ? "NaN" : "-Inf");
  }
}

void check_worker_failure(unsigned char failed) {
  // To be called on the main thread after the parallel loop has ended. A worker that fails stops
  // in the middle of its range, so the results must not be used when the flag is set.
  if (failed) Rcpp::stop("the blocked sampler ran out of memory in a worker thread.");
}

// ---------------------------------------------------------------------------
// Households

void throw_household_fault(const char* table_name, std::size_t row, const HouseholdStatus& st,
                           const ConstMatrixView& table, const Layout& lay) {
  // Rows and members are counted from 1 in the messages, as in R. The three fixed columns are read
  // whatever the fault, so the table must have passed check_fixed_columns().
  const int r1 = static_cast<int>(row) + 1;
  const double S = table(row, kColStart), E = table(row, kColEnd), m = table(row, kColSize);
  const int member1 = st.member + 1;
  // Stays NA where the fault concerns no single member or the member's day column lies outside the
  // table, so that building a message never reads out of bounds.
  double day = NA_REAL;
  if (st.member >= 0) {
    const std::int64_t col = lay.block(st.member) + 1;
    if (col >= 0 && static_cast<std::size_t>(col) < table.ncol) day = table(row, col);
  }
  // No case needs a break: Rcpp::stop() throws, so control never reaches the next label.
  switch (st.fault) {
    case kFaultSize:
      Rcpp::stop("household in row %d of `%s`: the household size (column 2) must be a finite "
                 "number of at least 1, not %s.", r1, table_name, num(m));
    case kFaultWidth: {
      const double members = std::trunc(m);
      // The last member needs only the columns in use, not a full block. With first_member_col =
      // 5, block_width = 10, 5 covariates and 4 members that is 5 + 3 * 10 + 3 + 5 = 43. The sum
      // is done in doubles, so an absurdly large size cannot overflow it.
      const double need = static_cast<double>(lay.first_member_col) +
                          (members - 1) * lay.block_width + 3 + lay.n_cov();
      Rcpp::stop("household in row %d of `%s` has %s members, which need at least %s columns "
                 "with first_member_col = %d and block_width = %d, but `%s` has %d columns.",
                 r1, table_name, num(members), num(need), lay.first_member_col,
                 lay.block_width, table_name, static_cast<int>(table.ncol));
    }
    case kFaultWindow:
      Rcpp::stop("household in row %d of `%s`: the follow-up start day (column 4) and end day "
                 "(column 5) must be finite day numbers no larger than 1e8 in absolute value, "
                 "not %s and %s.", r1, table_name, num(S), num(E));
    case kFaultDayMissing:
      Rcpp::stop("household in row %d of `%s`: member %d is infected (indicator 1) but its "
                 "infection day is %s; an infected member needs a finite infection day.",
                 r1, table_name, member1, num(day));
    case kFaultDayEarly:
      Rcpp::stop("household in row %d of `%s`: member %d was infected on day %s, before the "
                 "follow-up start day %s.", r1, table_name, member1, num(day), num(S));
    case kFaultSpan:
      Rcpp::stop("household in row %d of `%s`: the follow-up (days %s to %s) or an infection "
                 "day reaches more than 1e6 days past the start day; such spans are not "
                 "supported.", r1, table_name, num(S), num(E));
    case kFaultNoRiskDay:
      Rcpp::stop("household in row %d of `%s`: member %d is infected with an unobserved "
                 "infection day (-1), but the follow-up from day %s to day %s leaves no day "
                 "at risk (contacts are at risk from the day after the start day to the end "
                 "day).", r1, table_name, member1, num(S), num(E));
    case kFaultNotWhole:
      // This fault has two sources, told apart by `member`: a member's infection day, or, with no
      // member set, the household's size or follow-up days.
      if (st.member >= 0) {
        Rcpp::stop("household in row %d of `%s`: member %d was infected on day %s; the blocked "
                   "sampler needs whole day numbers.", r1, table_name, member1, num(day));
      }
      Rcpp::stop("household in row %d of `%s`: the household size %s, start day %s and end day "
                 "%s must be whole numbers for the blocked sampler.", r1, table_name, num(m),
                 num(S), num(E));
    case kFaultCovariate:
      Rcpp::stop("household in row %d of `%s`: member %d has a covariate that is not a finite "
                 "number.", r1, table_name, member1);
    default:
      Rcpp::stop("household in row %d of `%s` could not be processed (out of memory).", r1,
                 table_name);
  }
}

void raise_first_fault(const char* table_name, const std::vector<HouseholdStatus>& status,
                       const ConstMatrixView& table, const Layout& lay) {
  // Goes through the rows in order, so the error names the lowest faulty row whatever order the
  // statuses were filled in. Entry r must belong to row r of `table`.
  for (std::size_t r = 0; r < status.size(); ++r) {
    if (status[r].fault != kFaultNone) throw_household_fault(table_name, r, status[r], table, lay);
  }
}

int checked_max_size(const ConstMatrixView& table, const Layout& lay, const char* table_name) {
  if (table.nrow == 0) {
    Rcpp::stop("`%s` has no rows: it must hold at least one household.", table_name);
  }
  check_fixed_columns(table, table_name);
  double max_m = 0;
  for (std::size_t r = 0; r < table.nrow; ++r) {
    const double m = table(r, kColSize);
    HouseholdStatus st;
    // Tested before table_fits(), which therefore only sees finite sizes of at least 1.
    if (!std::isfinite(m) || m < 1) {
      st.fault = kFaultSize;
    } else if (!table_fits(m, lay, table.ncol)) {
      st.fault = kFaultWidth;
    }
    if (st.fault != kFaultNone) throw_household_fault(table_name, r, st, table, lay);
    if (m > max_m) max_m = m;
  }
  // Sizes are truncated, not rounded: households of 3 and 4.7 give 4. The cast cannot overflow,
  // because each size has been found to fit the table's columns.
  return static_cast<int>(max_m);
}

void check_sim_households(const ConstMatrixView& table, const Layout& lay) {
  // A table without rows is valid here, unlike in checked_max_size(), and its columns are then not
  // examined.
  if (table.nrow > 0) check_fixed_columns(table, "table");
  for (std::size_t r = 0; r < table.nrow; ++r) {
    const double m = table(r, kColSize);
    HouseholdStatus st;
    if (std::isnan(m) || std::isinf(m)) {
      st.fault = kFaultSize;
      throw_household_fault("table", r, st, table, lay);
    }
    // Truncation comes first, so -0.5 becomes zero and passes while -1 stops here.
    if (std::trunc(m) < 0) {
      // In the words of the standard library's error for a vector of negative
      // length: callers of the simulation routine match them.
      Rcpp::stop("cannot create std::vector larger than max_size(): household in row %d of "
                 "`table` has size %g.", static_cast<int>(r) + 1, m);
    }
    // A size below 1 still has its index case's random effect drawn.
    const double members = (m > 0) ? std::max(std::trunc(m), 1.0) : 0.0;
    // Sizes from -0.5 to 0 give members = 0 and need no member columns; a size of 0.4 counts as
    // one member, whose block must fit.
    if (members > 0 && !table_fits(members, lay, table.ncol)) {
      st.fault = kFaultWidth;
      throw_household_fault("table", r, st, table, lay);
    }
    // The window is checked for every row, including households without members.
    st.fault = window_fault(table(r, kColStart), table(r, kColEnd));
    if (st.fault != kFaultNone) throw_household_fault("table", r, st, table, lay);
  }
}

void check_completable(const ConstMatrixView& obs, const Layout& lay, int max_size,
                       const char* table_name, const int* first_contact) {
  for (std::size_t r = 0; r < obs.nrow; ++r) {
    const double m = obs(r, kColSize);
    const double S = obs(r, kColStart), E = obs(r, kColEnd);
    HouseholdStatus st;
    // The window comes first, because the members' days and the count of days at risk are judged
    // against it.
    st.fault = window_fault(S, E);
    if (st.fault != kFaultNone) throw_household_fault(table_name, r, st, obs, lay);
    for (int k = 0; k < max_size && static_cast<double>(k) < m; ++k) {
      const std::size_t e = static_cast<std::size_t>(lay.block(k));
      // Only members whose indicator is exactly 1 need a day; the day column of the others is
      // ignored.
      if (obs(r, e) != 1.0) continue;
      const double t = obs(r, e + 1);
      // Set before the tests, so that a fault found below is reported with this member and day.
      st.member = k;
      const int c0 = first_contact == nullptr ? first_contact_of(obs, r) : first_contact[r];
      // kNoDay stands for an unobserved day only in contacts, whose day can be filled in if the
      // follow-up leaves at least one day at risk; with S = E = 10 there is none. For a member
      // before the first contact it is judged like any other day.
      if (k >= c0 && t == kNoDay) {
        if (!(risk_day_count(S, E) >= 1)) st.fault = kFaultNoRiskDay;
      } else {
        st.fault = day_fault(t, S);
      }
      if (st.fault != kFaultNone) throw_household_fault(table_name, r, st, obs, lay);
    }
  }
}

}  // namespace domisim
