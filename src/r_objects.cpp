// Plain views of R objects for the workers, and allocation of new R objects
// that unwinds C++ frames before R reports a failure. Main thread only.
#include "domisim.h"

#include <algorithm>
#include <limits>

namespace domisim {

// The view holds m's own data pointer and copies no element: writes through it land in the R
// matrix, and m must outlive it.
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

Rcpp::NumericMatrix new_matrix(double nrow, double ncol, const char* what, bool zero) {
  const double int_max = static_cast<double>(std::numeric_limits<int>::max());
  // Written as a negated conjunction so that a NaN dimension fails too; the casts to int below
  // rely on this test.
  if (!(nrow >= 0 && ncol >= 0 && nrow <= int_max && ncol <= int_max)) {
    Rcpp::stop("%s would need a %.0f x %.0f matrix, beyond what R can hold.", what, nrow, ncol);
  }
  const int nr = static_cast<int>(nrow), nc = static_cast<int>(ncol);
  SEXP s = Rcpp::unwindProtect([&]() -> SEXP { return Rf_allocMatrix(REALSXP, nr, nc); });
  Rcpp::NumericMatrix out(s);
  // Rf_allocMatrix leaves numeric cells uninitialised, so a caller passing zero = false must write
  // a cell before reading it.
  if (zero) std::fill(out.begin(), out.end(), 0.0);
  return out;
}

Rcpp::NumericMatrix copy_matrix(const Rcpp::NumericMatrix& m) {
  SEXP src = m;
  // The duplicate has its own storage: blocked_fit writes into it while the caller's table keeps
  // its values.
  SEXP s = Rcpp::unwindProtect([&]() -> SEXP { return Rf_duplicate(src); });
  return Rcpp::NumericMatrix(s);
}

Rcpp::List unnamed_list(std::initializer_list<SEXP> elements) {
  const int n = static_cast<int>(elements.size());
  // This allocation may trigger R's garbage collector, so the caller must hold the elements
  // protected until they are stored below.
  Rcpp::List out(n);
  int i = 0;
  for (SEXP e : elements) out[i++] = e;
  out.attr("names") = Rcpp::CharacterVector(n, "");
  return out;
}

}  // namespace domisim
