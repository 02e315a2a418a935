// Deliberately faulty routines that tools/sanitize.sh builds with the same
// flags as the package and calls from R under the same runtime. Each faulty
// routine must be caught (a sanitizer report and a non-zero exit); the clean
// one must run through. If a fault slips by, the sanitizer setup is broken
// and the sanitize run fails.
#include <R.h>
#include <Rinternals.h>

extern "C" {

// Writes and reads one element past the end of a heap array.
SEXP canary_heap_overflow(SEXP n_) {
  const int n = Rf_asInteger(n_);
  volatile int* p = new int[n];
  for (int i = 0; i <= n; ++i) p[i] = i;  // i == n is out of bounds
  const int last = p[n];
  delete[] p;
  return Rf_ScalarInteger(last);
}

// Converts a double far outside the int range to int.
SEXP canary_float_cast(SEXP x_) {
  volatile double x = Rf_asReal(x_);
  const int i = static_cast<int>(x);
  return Rf_ScalarInteger(i);
}

// The same kind of work without a fault: must pass.
SEXP canary_clean(SEXP n_) {
  const int n = Rf_asInteger(n_);
  int* p = new int[n];
  long s = 0;
  for (int i = 0; i < n; ++i) p[i] = i;
  for (int i = 0; i < n; ++i) s += p[i];
  delete[] p;
  return Rf_ScalarInteger(static_cast<int>(s) + static_cast<int>(Rf_asReal(n_) * 0.5));
}

}
