// Household log-likelihood: per-member infection terms and random-effect
// densities, household by household over threads.
#include "loglik.h"

#include "household.h"

namespace domisim {

// model_ keeps raw pointers into para and pmf, and status_ points at one element per table row, so
// the owners of all three must outlive the worker.
LogLik::LogLik(MatrixView member_ll, MatrixView re_ll, ConstMatrixView table, VectorView para,
               VectorView pmf, const Layout& lay, HouseholdStatus* status, bool zero_rows)
    : member_ll_(member_ll), re_ll_(re_ll), table_(table),
      model_{para.data(), pmf.data(), pmf.size(), lay}, status_(status),
      zero_rows_(zero_rows) {}

void LogLik::operator()(std::size_t begin, std::size_t end) {
  try {
    ThreadScratch& ts = thread_scratch();
    Scratch& s = ts.s;
    Household& h = ts.h;
    for (std::size_t r = begin; r < end; ++r) {
      if (zero_rows_) {
        for (std::size_t j = 0; j < member_ll_.ncol; ++j) member_ll_(r, j) = 0.0;
        for (std::size_t j = 0; j < re_ll_.ncol; ++j) re_ll_(r, j) = 0.0;
      }
      const int size = static_cast<int>(table_(r, kColSize));
      gather_household(table_, r, size, model_, h);
      status_[r] = check_days(h);
      if (status_[r].fault != kFaultNone) continue;
      household_terms(h, model_, s, r, member_ll_, re_ll_);
    }
  } catch (...) {
    // Only allocation can fail here; the main thread reports it.
    status_[begin].fault = kFaultInternal;
  }
}

void household_terms(const Household& h, const Model& mod, Scratch& s, std::size_t r,
                     const MatrixView& member_ll, const MatrixView& re_ll) {
  const int c = static_cast<int>(h.m - 1.0);  // the last member
  if (c >= h.first_contact) {
    if (s.row.size() < static_cast<std::size_t>(c + 1)) s.row.resize(c + 1);
    contact_loglik(h, mod, s, s.row.data());
    for (int i = c; i >= h.first_contact; --i) member_ll(r, i) = s.row[i];
  }
  if (mod.lay.with_re != 0) {
    for (int j = c; j >= 0; --j) {
      if (h.x[j] == 1.0) re_ll(r, j) = re_logdens(h.b[j], mod.para[ParaLayout{}.re_sd], &s);
    }
  }
}

void loglik_into(const ConstMatrixView& table, const VectorView& pmf, const VectorView& para,
                 const Layout& lay, const MatrixView& member_ll, const MatrixView& re_ll,
                 std::vector<HouseholdStatus>& status, bool zero_rows) {
  // Clears faults left by an earlier call. It must precede status.data() below, since assign may
  // move the storage.
  status.assign(table.nrow, HouseholdStatus());
  LogLik worker(member_ll, re_ll, table, para, pmf, lay, status.data(), zero_rows);
  parallel_rows(table.nrow, worker);
}

}  // namespace domisim

Rcpp::List loglik(Rcpp::NumericMatrix table, Rcpp::NumericVector serial_pmf,
                  Rcpp::NumericVector para, int n_inf, int n_sus, int with_re,
                  int first_member_col, int block_width) {
  using namespace domisim;
  check_size_column(table);
  const Layout lay{n_inf, n_sus, with_re, first_member_col, block_width};
  check_layout(lay);
  check_para_length(para, lay, "para");
  const ConstMatrixView tab = const_view(table);
  const int max_size = checked_max_size(tab, lay, "table");

  const double H = static_cast<double>(table.nrow());
  // Left unfilled: the workers write every entry of their rows, so that the
  // matrices' pages are first touched by the threads that fill them.
  Rcpp::NumericMatrix member_ll = new_matrix(H, max_size, "the likelihood", false);
  Rcpp::NumericMatrix re_ll = new_matrix(H, max_size, "the likelihood", false);
  // A third element, a 1 x 1 zero matrix, that callers of the routine index past.
  Rcpp::NumericMatrix third = new_matrix(1, 1, "the likelihood");

  std::vector<HouseholdStatus> status;
  // The final `true` is required here: the two matrices were created unfilled.
  loglik_into(tab, view(serial_pmf), view(para), lay, view(member_ll), view(re_ll), status, true);
  // Faults are raised only now, back on the calling thread, because R's error mechanism must not
  // be used from workers.
  raise_first_fault("table", status, tab, lay);
  return unnamed_list({member_ll, re_ll, third});
}
