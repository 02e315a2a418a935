// A complete table as the blocked model reads it (blocked_complete.h), and
// the routines that evaluate one state of it: the per-household
// log-likelihood and the sources of each infection.
#include "blocked_complete.h"

#include "blocked_calendar.h"
#include "blocked_links.h"
#include "blocked_study.h"
#include "blocked_summaries.h"

namespace domisim {
namespace blocked {

// The order of the steps matters: the layout comes first because the length and size checks read
// it, and the calendar is read before `para_layout_arg()`, which needs its exposure and period
// counts.
CompleteStudy::CompleteStudy(const Rcpp::List& args) {
  lay = layout_arg(args);
  const Rcpp::NumericVector p = num_arg(args, "para", -1);
  check_para_length(p, lay, "para");
  const Rcpp::NumericVector pmf = num_arg(args, "serial_pmf", -1);
  const Rcpp::NumericMatrix table(list_arg(args, "table"));
  const ConstMatrixView tab = const_view(table);
  checked_max_size(tab, lay, "table");
  st = build_study(tab, tab, lay, nullptr, first_contact_arg(args, tab.nrow).data());
  not_at_risk_study(args, st);
  found_by_case_study(args, st);
  member_followup_study(args, st);
  spec = calendar_arg(args);
  calendar_study(args, spec, st);
  at = para_layout_arg(args, lay, spec.n_exp, spec.layout_periods(), false);
  // Only a lower bound: a longer `para` passes and is copied whole. With `need` = 12, 11 elements
  // stop here and 13 go on.
  const R_xlen_t need = at.size;
  if (p.size() < need) {
    Rcpp::stop("`para` must have at least %d elements (with the calendar's), not %d.",
               static_cast<int>(need), static_cast<int>(p.size()));
  }
  ser.set(pmf.begin(), static_cast<int>(pmf.size()));
  // Filled before `point_pars()`, since `pars` points into the members; resizing `para` afterwards
  // could leave it dangling.
  para.assign(p.begin(), p.end());
  pars = point_pars(para, at, ser, st.max_size, size_pow, spec, cal);
  links_study(args, st, ser);
}

}  // namespace blocked
}  // namespace domisim

Rcpp::NumericMatrix blocked_loglik(const Rcpp::List& args) {
  using namespace domisim;
  using namespace domisim::blocked;
  // `st` and `pars` below refer into `cs`, so it must outlive the loop.
  const CompleteStudy cs(args);
  const Study& st = cs.st;
  const Pars& pars = cs.pars;
  Rcpp::NumericMatrix out(st.H, 2);
  EvalScratch sc;
  // Sized for the largest household, so one scratch serves every pass.
  sc.reserve(st.max_size);
  for (int h = 0; h < st.H; ++h) {
    // The two parts stay in separate columns, unsummed, one row per household.
    out(h, 0) = household_prepare(st, h, pars, sc);
    out(h, 1) = household_re(st, h, pars);
  }
  return out;
}

Rcpp::List table_sources(const Rcpp::List& args) {
  using namespace domisim::blocked;
  const CompleteStudy cs(args);
  Summaries slots(cs.st, 0, 0, false);
  return slots.point_sources(cs.st, cs.pars);
}
