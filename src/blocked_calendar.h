// The blocked sampler's community hazard over calendar time: the calendar
// read from the routine's arguments, and the per-contact parts from which the
// moves of the period hazards (Chain::calendar_rounds()) evaluate their
// changes.
//
// With the hazards held fixed everywhere but in the community, a contact's
// term is
//   - a_i (C(g_i - 1) - C(S_i)) + [infected] log(1 - exp(-(a_i c(g_i) + h_i)))
// up to what does not depend on c, with a_i = s_i e_i (susceptibility times
// exposure factor) and h_i = s_i wp_i (its household pressure on its
// infection day). So a change of the hazard of one period costs the summed
// a of the contacts at risk on its days (one number per period) and the
// infected contacts of its days: no pass over the infector pairs.
#ifndef DOMISIM_BLOCKED_CALENDAR_H
#define DOMISIM_BLOCKED_CALENDAR_H

#include "blocked_model.h"

#include <cmath>
#include <vector>

namespace domisim {
namespace blocked {

// The calendar of list element `calendar` of the routine's arguments (a
// constant spec without it) for a table of layout lay: `form` (0 constant, 1
// periods, 2 relative levels), `origin` and `days` (the calendar days
// covered), `period` (form 1: the period of each day, from 0, each of 0 ..
// n_periods - 1 present, in order), `n_periods`, `rw_prior_sd`, `level`
// (form 2: finite levels of at least 0) and `n_exp` with `exposure` (a matrix
// of one row per member of the table, in table order, and n_exp columns).
// Raises an R error naming the element when it is not what is expected.
CalendarSpec calendar_arg(const Rcpp::List& args);

// Fills st.expo from the calendar's exposure matrix and checks that its days
// cover every household's days at risk (an R error otherwise).
void calendar_study(const Rcpp::List& args, const CalendarSpec& spec, Study& st);

// Per member (contacts with a day at risk): a = s e, h = s wp, the window
// start S and last day plus one g, infected, and whether it has a day at risk;
// per household found through a case, found_by_case_weight() (empty without
// such households).
struct ContactParts {
  std::vector<double> a, h, found;
  std::vector<long> S, g;
  std::vector<unsigned char> infected, at_risk;
  void resize(std::size_t n) {
    a.resize(n);
    h.resize(n);
    S.resize(n);
    g.resize(n);
    infected.resize(n);
    at_risk.resize(n);
  }
};

// A contact at risk (member mi, weight w) whose days at risk run from
// calendar index lo to hi - 1.
struct RiskContact {
  int mi;
  long lo, hi;
  double w;
};

// The households found through a case among those the calendar's moves
// gather: the term of household j, -log(1 - exp(-T_j)) with
// T_j = sum_k c_k W[j,k] over the periods k of its window (W[j,k] its
// members' summed s e times its days in period k), reads every period of its
// window at once. Households of the same window and the same summed s e have
// the same term: the moves evaluate it once per such group, counted by the
// households' weights. Per household (fixed for the chain): its household,
// weight, first period, number of periods and where its days per period
// start in `days`. Per group (renewed with the parts): its first period,
// periods, days (at), weight, W, and T and log(1 - exp(-T)) now, at the
// start of the rounds and proposed. Per household of the study, its group
// (-1 for none).
struct FoundTerms {
  std::vector<int> hh, k0, n, at;
  std::vector<double> w, days;
  std::vector<int> g_k0, g_n, g_at, of;
  std::vector<double> g_w, W, T, T0, term, next, next_term;
  bool empty() const { return hh.empty(); }
};

// The state of the chain's moves of the period hazards
// (Chain::calendar_rounds()): which move (per period, then the sd), the
// contacts' parts, per household the number of households it stands for
// (itself and its repeats, when the chain evaluates repeats once), per
// period the summed a at risk and its infected contacts' a, h, that number
// and current terms (and each contact's row among them), the period with the
// most infected contacts (the fixed point of the scale move), the log
// hazards at the start of the rounds, now and proposed, the log-likelihood
// parts now and proposed, the log steps (per period, of the shift of the
// periods up to or from each period, of all, the sd, the scale move), the
// adaptation's count and the acceptance counts (per period,
// shift, and the scale move for the sd).
struct CalendarMoves {
  std::vector<int> moved;
  ContactParts parts;
  std::vector<double> weight;
  std::vector<double> pressure, inf_a, inf_h, inf_w, inf_term;
  std::vector<int> inf_first, row, inf_day;
  // Whether the parts were first gathered, whether no household ever changes
  // in the chain, and whether the parts gathered last are kept for the
  // block's values at which they were gathered.
  bool started = false, still = false, kept = false;
  std::vector<double> parts_para;
  // When no household ever changes: the contacts at risk and each infected
  // row's member, as first gathered; the day differences of the summed a.
  std::vector<RiskContact> risk;
  std::vector<int> inf_member;
  std::vector<double> diff;
  int pivot = 0;
  std::vector<double> u, u0, cur, next, next_u;
  // With households found through a case: their terms, and the period
  // hazards now and proposed (those of the moved periods).
  FoundTerms found;
  std::vector<double> haz, haz_next;
  std::vector<double> log_step, acc, n;
  std::vector<double> log_segment;
  double log_shift = std::log(0.1), log_sd_step = std::log(0.5), log_scale = std::log(0.3);
  double t = 0;
};

// The hazard of period k in para.
inline double& period_hazard(const ParaLayout& at, std::vector<double>& para, int k) {
  return k == 0 ? para[at.community] : para[at.periods.at + k - 1];
}

// The worker that fills ContactParts at parameters p for every household, or
// for the households of `rows` (row numbers) when it is not null; with `ll`,
// also each household's contact log-likelihood (household_prepare(), whose
// parts it reads).
struct PartsWorker : public RcppParallel::Worker {
  const Study& st;
  const Pars& p;
  ContactParts& out;
  unsigned char* failed;
  const std::vector<int>* rows;
  double* ll;
  PartsWorker(const Study& st_, const Pars& p_, ContactParts& out_, unsigned char* failed_,
              const std::vector<int>* rows_ = nullptr, double* ll_ = nullptr)
      : st(st_), p(p_), out(out_), failed(failed_), rows(rows_), ll(ll_) {}
  void operator()(std::size_t begin, std::size_t end) override;
};

// The worker that changes every household's value in ll (those of `rows`
// when it is not null) by its contacts' community parts, from the hazards
// of the running sums old_cum to those of cal (see
// Chain::calendar_loglik_update()). Plain arithmetic: it cannot fail.
struct LoglikUpdate : public RcppParallel::Worker {
  const Study& st;
  const CalendarMoves& calm;
  const Calendar& cal;
  const std::vector<double>& old_cum;
  long o;
  const std::vector<int>* rows;
  double* ll;
  LoglikUpdate(const Study& st_, const CalendarMoves& calm_, const Calendar& cal_,
               const std::vector<double>& old_cum_, long o_, const std::vector<int>* rows_,
               double* ll_)
      : st(st_), calm(calm_), cal(cal_), old_cum(old_cum_), o(o_), rows(rows_), ll(ll_) {}
  void operator()(std::size_t begin, std::size_t end) override;
};

}  // namespace blocked
}  // namespace domisim

#endif  // DOMISIM_BLOCKED_CALENDAR_H
