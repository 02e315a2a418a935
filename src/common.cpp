// Views, protected allocation and the argument checks shared by the model
// functions. Everything here runs on the main thread.
#include "domisim.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#if RCPP_PARALLEL_USE_TBB
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#endif

namespace domisim {

// Built from the matrix's data pointer and extents, so the R matrix has to stay alive for as long
// as the view is used. Taking m by non-const reference is what gives a writable view; const_view()
// is the read-only counterpart.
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

// Rows below which a parallel-for costs more than it saves: with a new set-up
// on every call (RcppParallel's parallelFor, ~0.1-0.5 ms), and in the arena
// kept for the session (~10 microseconds; at 2 threads a 300-household chain
// already runs 1.3 times faster than on one thread).
constexpr std::size_t kMinParallelRows = 4096;
constexpr std::size_t kMinArenaRows = 256;

// A positive whole number read from an environment variable (at most 65535),
// or -1 when it is unset or anything else.
long positive_env(const char* name) {
  const char* var = std::getenv(name);
  if (var == nullptr) return -1;
  // strtol() reports overflow only through errno and does not reset it, so an old error would
  // otherwise reject a good value.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(var, &end, 10);
  // The whole string must be a number: "8" gives 8, while "", "8x", "0" and "-2" give -1. A value
  // such as 70000 is valid and is capped at 65535 below.
  if (errno != 0 || end == var || *end != '\0' || value <= 0) return -1;
  return std::min(value, 65535L);
}

// The thread count RcppParallel would use: RCPP_PARALLEL_NUM_THREADS when it is
// a positive whole number, otherwise the backend's default (-1).
long requested_threads() { return positive_env("RCPP_PARALLEL_NUM_THREADS"); }

#if RCPP_PARALLEL_USE_TBB
// RcppParallel's parallelFor builds a new task arena on every call, which
// costs 0.1 to 0.5 ms: as much as the likelihood of a few thousand
// households, and a sampler makes tens of such calls per iteration. With the
// TBB backend the rows are therefore run in one arena kept for the session
// (made again only when the requested thread count changes), with the same
// grain size. The arena is only ever used from R's main thread. It is never
// destroyed: TBB may be unloaded before static destructors run.
tbb::task_arena& session_arena(long threads) {
  static tbb::task_arena* arena = nullptr;
  static long arena_threads = 0;
  // threads is -1 for the default or at least 1, so the initial 0 never matches a request.
  if (arena == nullptr || arena_threads != threads) {
    delete arena;
    // Cleared before the new arena is built: if the constructor throws, the static pointer must
    // not keep pointing at the deleted one.
    arena = nullptr;
    // The -1 of requested_threads() is translated here into TBB's own marker for an automatic
    // thread count.
    arena = new tbb::task_arena(threads > 0 ? static_cast<int>(threads)
                                            : static_cast<int>(tbb::task_arena::automatic));
    arena_threads = threads;
  }
  return *arena;
}

bool use_session_arena() {
  // A requested thread stack size is applied by RcppParallel's own call only.
  const char* stack = std::getenv("RCPP_PARALLEL_STACK_SIZE");
  // The backend is asked at run time because building with TBB does not mean that it is the one in
  // use. When this is false, parallel_rows() goes on to RcppParallel's own call.
  return RcppParallel::internal::backend() == RcppParallel::internal::BACKEND_TBB &&
         (stack == nullptr || *stack == '\0');
}
#endif

}  // namespace

// Runs the worker over [0, n) and returns when all rows are done. With 300 rows it runs on the
// calling thread if one thread is requested, in the session arena if that can be used, and
// otherwise again on the calling thread, since 300 is below kMinParallelRows. A worker must
// therefore give the same result for every split of the range.
void parallel_rows(std::size_t n, RcppParallel::Worker& worker) {
  if (n == 0) return;
  const long threads = requested_threads();
  if (n < kMinArenaRows || threads == 1) {
    worker(0, n);
    return;
  }
#if RCPP_PARALLEL_USE_TBB
  if (use_session_arena()) {
    const long grain_env = positive_env("RCPP_PARALLEL_GRAIN_SIZE");
    // The grain is the size below which TBB stops splitting a range; 1 leaves the chunk sizes to
    // its partitioner.
    const std::size_t grain = grain_env > 0 ? static_cast<std::size_t>(grain_env) : 1;
    // execute() returns only after the loop has finished, so capturing locals by reference is
    // sound. The threads share the one worker object instead of copying it, so its calls may write
    // only to slots of their own rows.
    session_arena(threads).execute([&] {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain),
                        [&](const tbb::blocked_range<std::size_t>& r) {
                          worker(r.begin(), r.end());
                        });
    });
    return;
  }
#endif
  if (n < kMinParallelRows) {
    worker(0, n);
    return;
  }
  // The -1 leaves the thread count to RcppParallel, which reads the same environment variable
  // itself.
  RcppParallel::parallelFor(0, n, worker, 1, -1);
}

// The extents arrive as doubles so that a caller's product beyond the int range reaches the check
// intact instead of overflowing. The negated condition also refuses NaN.
Rcpp::NumericMatrix new_matrix(double nrow, double ncol, const char* what, bool zero) {
  const double int_max = static_cast<double>(std::numeric_limits<int>::max());
  if (!(nrow >= 0 && ncol >= 0 && nrow <= int_max && ncol <= int_max)) {
    Rcpp::stop("%s would need a %.0f x %.0f matrix, beyond what R can hold.", what, nrow, ncol);
  }
  const int nr = static_cast<int>(nrow), nc = static_cast<int>(ncol);
  // An allocation failure in R is a long jump that would skip C++ destructors; unwindProtect()
  // turns it into an exception. The raw result is unprotected, so it is wrapped before anything
  // else can allocate.
  SEXP s = Rcpp::unwindProtect([&]() -> SEXP { return Rf_allocMatrix(REALSXP, nr, nc); });
  Rcpp::NumericMatrix out(s);
  // Without zero the memory is uninitialised, and the caller has to write every element before
  // reading it.
  if (zero) std::fill(out.begin(), out.end(), 0.0);
  return out;
}

// Copying an Rcpp matrix object only makes a second handle to the same memory. Rf_duplicate()
// makes a real copy, attributes such as dimnames included, so writes to the result leave m
// unchanged.
Rcpp::NumericMatrix copy_matrix(const Rcpp::NumericMatrix& m) {
  SEXP src = m;
  SEXP s = Rcpp::unwindProtect([&]() -> SEXP { return Rf_duplicate(src); });
  return Rcpp::NumericMatrix(s);
}

// Needed for the same reason as copy_matrix(): plain assignment would let changes reach the
// caller's vector.
Rcpp::NumericVector copy_vector(const Rcpp::NumericVector& v) {
  SEXP src = v;
  SEXP s = Rcpp::unwindProtect([&]() -> SEXP { return Rf_duplicate(src); });
  return Rcpp::NumericVector(s);
}

// The elements come in as raw SEXPs, and creating the list allocates, so the caller must keep each
// of them protected until this returns.
Rcpp::List unnamed_list(std::initializer_list<SEXP> elements) {
  const int n = static_cast<int>(elements.size());
  Rcpp::List out(n);
  int i = 0;
  for (SEXP e : elements) out[i++] = e;
  // Sets a names attribute of empty strings, which R distinguishes from having no names: two
  // elements get c("", ""), not NULL.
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
  // A block holds three leading columns and then the covariates: 4 and 1 of them need a width of
  // 8. Any width beyond that is spare space between members.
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
      Rcpp::stop("`%s` must have at least 4 + n_inf + n_sus + 2 = %.0f elements (the last two "
                 "are the serial-interval shape and scale), not %.0f.",
                 name, static_cast<double>(need), static_cast<double>(para.size()));
    }
    Rcpp::stop("`%s` must have at least 4 + n_inf + n_sus = %.0f elements, not %.0f.", name,
               static_cast<double>(need), static_cast<double>(para.size()));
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
    // Computed in 64 bits and compared with the table before use, because a fault can concern a
    // layout that does not fit the table.
    const std::int64_t col = lay.block(st.member) + 1;
    if (col >= 0 && static_cast<std::size_t>(col) < table.ncol) day = table(row, col);
  }
  switch (st.fault) {
    case kFaultSize:
      Rcpp::stop("household in row %d of `%s`: the household size (column 2) must be a finite "
                 "number of at least 1, not %s.", r1, table_name, num(m));
    case kFaultWidth: {
      const double members = std::trunc(m);
      // Column positions count from 0, so first_member_col equals the number of columns before the
      // first block. All blocks but the last count in full: 2 members, with a first column of 5,
      // width 10 and 4 covariates, need 5 + 10 + 3 + 4 = 22.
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
  // Returns normally when no row has a fault; otherwise the lowest faulty row ends the call.
  for (std::size_t r = 0; r < status.size(); ++r) {
    if (status[r].fault != kFaultNone) throw_household_fault(table_name, r, status[r], table, lay);
  }
}

int checked_max_size(const ConstMatrixView& table, const Layout& lay, const char* table_name) {
  if (table.nrow == 0) {
    Rcpp::stop("`%s` has no rows: it must hold at least one household.", table_name);
  }
  // The loop reads column 1, and a fault report also reads columns 3 and 4, so the table must have
  // its five fixed columns when it is passed in.
  double max_m = 0;
  for (std::size_t r = 0; r < table.nrow; ++r) {
    const double m = table(r, 1);
    HouseholdStatus st;
    // The order of the tests protects the cast that follows: NaN and infinities are taken out
    // here, and a size above the column count, which can never fit, is settled before the size is
    // converted to an integer and multiplied by the block width.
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
  // Truncates a fractional maximum, 4.6 to 4, in line with the cast used in the width test.
  return static_cast<int>(max_m);
}

}  // namespace domisim
