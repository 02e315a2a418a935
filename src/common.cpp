// Views, protected allocation and the argument checks shared by the model
// functions. Everything here runs on the main thread.
#include "domisim.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace domisim {

MatrixView view(Rcpp::NumericMatrix& m) {
  return MatrixView(m.begin(), static_cast<std::size_t>(m.nrow()),
                    static_cast<std::size_t>(m.ncol()));
}

ConstMatrixView const_view(const Rcpp::NumericMatrix& m) {
  return ConstMatrixView(m.begin(), static_cast<std::size_t>(m.nrow()),
                         static_cast<std::size_t>(m.ncol()));
}

VectorView view(const Rcpp::NumericVector& v) { return VectorView(v.begin(), v.end()); }

IntVectorView view(const Rcpp::IntegerVector& v) { return IntVectorView(v.begin(), v.end()); }

namespace {

// Rows below which a parallel-for costs more than it saves.
constexpr std::size_t kMinParallelRows = 4096;

// The thread count RcppParallel would use: RCPP_PARALLEL_NUM_THREADS when it is
// a positive whole number, otherwise the backend's default (-1).
long requested_threads() {
  const char* var = std::getenv("RCPP_PARALLEL_NUM_THREADS");
  if (var == nullptr) return -1;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(var, &end, 10);
  if (errno != 0 || end == var || *end != '\0' || value <= 0) return -1;
  return value;
}

}  // namespace

void parallel_rows(std::size_t n, RcppParallel::Worker& worker) {
  if (n == 0) return;
  if (n < kMinParallelRows || requested_threads() == 1) {
    worker(0, n);
    return;
  }
  RcppParallel::parallelFor(0, n, worker, 1, -1);
}

Rcpp::NumericMatrix new_matrix(double nrow, double ncol, const char* what, bool zero) {
  const double int_max = static_cast<double>(std::numeric_limits<int>::max());
  if (!(nrow >= 0 && ncol >= 0 && nrow <= int_max && ncol <= int_max)) {
    Rcpp::stop("%s would need a %.0f x %.0f matrix, beyond what R can hold.", what, nrow, ncol);
  }
  const int nr = static_cast<int>(nrow), nc = static_cast<int>(ncol);
  SEXP s = Rcpp::unwindProtect([&]() -> SEXP { return Rf_allocMatrix(REALSXP, nr, nc); });
  Rcpp::NumericMatrix out(s);
  if (zero) std::fill(out.begin(), out.end(), 0.0);
  return out;
}

Rcpp::NumericMatrix copy_matrix(const Rcpp::NumericMatrix& m) {
  SEXP src = m;
  SEXP s = Rcpp::unwindProtect([&]() -> SEXP { return Rf_duplicate(src); });
  return Rcpp::NumericMatrix(s);
}

Rcpp::NumericVector copy_vector(const Rcpp::NumericVector& v) {
  SEXP src = v;
  SEXP s = Rcpp::unwindProtect([&]() -> SEXP { return Rf_duplicate(src); });
  return Rcpp::NumericVector(s);
}

Rcpp::List unnamed_list(std::initializer_list<SEXP> elements) {
  const int n = static_cast<int>(elements.size());
  Rcpp::List out(n);
  int i = 0;
  for (SEXP e : elements) out[i++] = e;
  out.attr("names") = Rcpp::CharacterVector(n, "");
  return out;
}

void check_layout(const Layout& lay) {
  if (lay.n_inf < 0 || lay.n_inf == NA_INTEGER) {
    Rcpp::stop("`n_inf` must be a whole number of at least 0, not %s.",
               lay.n_inf == NA_INTEGER ? std::string("NA") : std::to_string(lay.n_inf));
  }
  if (lay.n_sus < 0 || lay.n_sus == NA_INTEGER) {
    Rcpp::stop("`n_sus` must be a whole number of at least 0, not %s.",
               lay.n_sus == NA_INTEGER ? std::string("NA") : std::to_string(lay.n_sus));
  }
  if (lay.first_member_col < 5 || lay.first_member_col == NA_INTEGER) {
    Rcpp::stop("`first_member_col` must be at least 5 (the fixed columns come first), not %s.",
               lay.first_member_col == NA_INTEGER ? std::string("NA")
                                                  : std::to_string(lay.first_member_col));
  }
  const std::int64_t need = 3 + static_cast<std::int64_t>(lay.n_inf) + lay.n_sus;
  if (lay.block_width == NA_INTEGER || lay.block_width < need) {
    Rcpp::stop("`block_width` must be at least 3 + n_inf + n_sus = %lld, not %s.",
               static_cast<long long>(need),
               lay.block_width == NA_INTEGER ? std::string("NA")
                                             : std::to_string(lay.block_width));
  }
}

void check_para_length(const Rcpp::NumericVector& para, const Layout& lay, const char* name,
                       int extra) {
  const R_xlen_t need = 4 + static_cast<R_xlen_t>(lay.n_cov()) + extra;
  if (para.size() < need) {
    if (extra > 0) {
      Rcpp::stop("`%s` must have at least 4 + n_inf + n_sus + 2 = %d elements (the last two "
                 "are the serial-interval shape and scale), not %d.",
                 name, static_cast<int>(need), static_cast<int>(para.size()));
    }
    Rcpp::stop("`%s` must have at least 4 + n_inf + n_sus = %d elements, not %d.", name,
               static_cast<int>(need), static_cast<int>(para.size()));
  }
}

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

namespace {

std::string num(double x) {
  if (ISNA(x)) return "NA";
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
  return tfm::format("%.15g", x);
}

}  // namespace

void throw_household_fault(const char* table_name, std::size_t row, const HouseholdStatus& st,
                           const ConstMatrixView& table, const Layout& lay) {
  const int r1 = static_cast<int>(row) + 1;
  const double S = table(row, 3), E = table(row, 4), m = table(row, 1);
  const int member1 = st.member + 1;
  double day = NA_REAL;
  if (st.member >= 0) {
    const std::int64_t col = lay.block(st.member) + 1;
    if (col >= 0 && static_cast<std::size_t>(col) < table.ncol) day = table(row, col);
  }
  switch (st.fault) {
    case kFaultSize:
      Rcpp::stop("household in row %d of `%s`: the household size (column 2) must be a finite "
                 "number of at least 1, not %s.", r1, table_name, num(m));
    case kFaultWidth: {
      const double members = std::trunc(m);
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
    default:
      Rcpp::stop("household in row %d of `%s` could not be processed (out of memory).", r1,
                 table_name);
  }
}

void raise_first_fault(const char* table_name, const std::vector<HouseholdStatus>& status,
                       const ConstMatrixView& table, const Layout& lay) {
  for (std::size_t r = 0; r < status.size(); ++r) {
    if (status[r].fault != kFaultNone) throw_household_fault(table_name, r, status[r], table, lay);
  }
}

int checked_max_size(const ConstMatrixView& table, const Layout& lay, const char* table_name) {
  if (table.nrow == 0) {
    Rcpp::stop("`%s` has no rows: it must hold at least one household.", table_name);
  }
  double max_m = 0;
  for (std::size_t r = 0; r < table.nrow; ++r) {
    const double m = table(r, 1);
    HouseholdStatus st;
    if (!std::isfinite(m) || m < 1) {
      st.fault = kFaultSize;
    } else if (m > static_cast<double>(table.ncol) ||
               static_cast<double>(lay.width_for(static_cast<std::int64_t>(m))) >
                   static_cast<double>(table.ncol)) {
      st.fault = kFaultWidth;
    }
    if (st.fault != kFaultNone) throw_household_fault(table_name, r, st, table, lay);
    if (m > max_m) max_m = m;
  }
  return static_cast<int>(max_m);
}

}  // namespace domisim
