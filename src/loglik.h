// The likelihood worker and the in-place evaluation the sampler reuses.
#ifndef DOMISIM_LOGLIK_H
#define DOMISIM_LOGLIK_H

#include "domisim.h"
#include "household.h"

namespace domisim {

// Writes the likelihood terms of household r into row r of the two matrices:
// contacts' infection terms and, when random effects are on, the random-effect
// densities of infected members.
void household_terms(const Household& h, const Model& mod, Scratch& s, std::size_t r,
                     const MatrixView& member_ll, const MatrixView& re_ll);

// Worker over household rows. It reads the table through plain views and
// writes only its own rows of the two result matrices and of `status`: each
// row's days are checked first and a faulty row is recorded and skipped.
class LogLik : public RcppParallel::Worker {
 public:
  LogLik(MatrixView member_ll, MatrixView re_ll, ConstMatrixView table, VectorView para,
         VectorView pmf, const Layout& lay, HouseholdStatus* status, bool zero_rows = false);
  ~LogLik() override = default;
  void operator()(std::size_t begin, std::size_t end) override;

 private:
  MatrixView member_ll_;
  MatrixView re_ll_;
  ConstMatrixView table_;
  Model model_;  // parameters, serial interval and layout
  HouseholdStatus* status_;
  bool zero_rows_;  // write 0 to every entry of a row before its terms
};

// Evaluates the likelihood into two zero-initialised (or previously written,
// for the same infection indicators) H x M matrices; with `zero_rows`, into
// two matrices of any content, every entry of which it writes. Each household's days are
// checked first; a faulty household is recorded in `status` and left out, for
// the caller to raise.
void loglik_into(const ConstMatrixView& table, const VectorView& pmf, const VectorView& para,
                 const Layout& lay, const MatrixView& member_ll, const MatrixView& re_ll,
                 std::vector<HouseholdStatus>& status, bool zero_rows = false);

}  // namespace domisim

#endif  // DOMISIM_LOGLIK_H
