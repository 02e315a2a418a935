// The members' own follow-up in the blocked sampler: each member's entry and
// exit read into the study, checked against its household's window and its
// infection day, its unobserved day kept within its follow-up, and the day
// draws of a household whose members have their own follow-up.
//
// A member is at risk on the days entry + 1 .. exit and infects the others up
// to its exit (blocked_model.h: risk_from(), member_exit(), infects_to(),
// add_pair_pressure()). An unobserved day is drawn on those days only: they
// are folded into the day's prior weights (-Inf outside), so the start and
// every draw keep to them. The day draws' sums by day (blocked_days.h) assume
// every contact at risk from the household's start and every infector present
// to its end; a household where that does not hold has its days drawn from
// the household's contact log-likelihood at each candidate day, its pair
// sums made afresh from the factors that no day changes (the members'
// susceptibility, exposure and pressure, kept in the prepared scratch):
// size^2 additions per day, no exponential but each infected contact's
// infection term.
#include "blocked_days.h"
#include "blocked_study.h"

#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace domisim {
namespace blocked {

namespace {

// The entry or exit days (`name`) of the n members, whole numbers.
std::vector<long> member_days(const Rcpp::List& args, const char* name, int n) {
  const Rcpp::NumericVector v = num_arg(args, name, n);
  std::vector<long> out(n);
  for (int mi = 0; mi < n; ++mi) {
    const double x = v[mi];
    if (!(std::isfinite(x) && x == std::trunc(x) && std::fabs(x) <= 1e9)) {
      Rcpp::stop("`%s` must hold whole days (member %d).", name, mi + 1);
    }
    out[mi] = static_cast<long>(x);
  }
  return out;
}

// Checks member mi of household h against its household's window and its
// own follow-up against its infection day (known, or drawn within it).
void check_member(const Study& st, int h, int mi) {
  const long S = st.start[h], E = st.end[h], a = st.entry[mi], x = st.exit[mi];
  const int k = mi - st.first[h];
  if (a < S || x > E || x < a) {
    Rcpp::stop("`member_entry`, `member_exit`: member %d of household %d must enter and exit "
               "within its household's window (%ld to %ld) and exit on or after it enters "
               "(%ld to %ld).", k + 1, h + 1, S, E, a, x);
  }
  if (st.infected[mi] == 0 || st.free_day[mi]) return;
  const long t = st.day[mi];
  const bool contact = k >= st.first_contact[h];
  if (t > x || (contact ? t <= a : t < a)) {
    Rcpp::stop("`member_entry`, `member_exit`: member %d of household %d was infected on day "
               "%ld, outside its own follow-up (%ld to %ld).", k + 1, h + 1, t, a, x);
  }
}

// The prior weights of the unobserved days with each member's own follow-up
// folded in: a member whose follow-up is shorter than its household's gets
// -Inf on the days outside it (a run of its own if it had none), and a day
// outside moves to the first day of largest weight.
void fold_followup(Study& st) {
  const int n = st.first[st.H];
  std::vector<long> at(n, -1);
  std::vector<double> logw;
  int h = 0;
  for (int mi = 0; mi < n; ++mi) {
    while (st.first[h + 1] <= mi) ++h;
    const bool had = !st.day_prior_at.empty() && st.day_prior_at[mi] >= 0;
    const long S = st.start[h], E = st.end[h];
    const bool own = st.entry[mi] != S || st.exit[mi] != E;
    if (!st.free_day[mi] || !(had || own)) continue;
    at[mi] = static_cast<long>(logw.size());
    long best = -1;
    for (long d = S + 1; d <= E; ++d) {
      double w = had ? st.day_logw[st.day_prior_at[mi] + (d - S - 1)] : 0.0;
      if (d <= st.entry[mi] || d > st.exit[mi]) w = -std::numeric_limits<double>::infinity();
      logw.push_back(w);
      if (std::isfinite(w) && (best < 0 || w > logw[at[mi] + best])) best = d - S - 1;
    }
    if (best < 0) {
      Rcpp::stop("`member_entry`, `member_exit`: member %d of household %d has no possible "
                 "infection day within its own follow-up and its prior weights.",
                 mi - st.first[h] + 1, h + 1);
    }
    const long j = st.day[mi] - S - 1;
    if (j < 0 || j >= E - S || !std::isfinite(logw[at[mi] + j])) st.day[mi] = S + 1 + best;
  }
  st.day_prior_at.swap(at);
  st.day_logw.swap(logw);
}

}  // namespace

void member_followup_study(const Rcpp::List& args, Study& st) {
  st.entry.clear();
  st.exit.clear();
  if (!args.containsElementNamed("member_entry")) return;
  const int n = st.first[st.H];
  st.entry = member_days(args, "member_entry", n);
  st.exit = member_days(args, "member_exit", n);
  bool any = false;
  for (int h = 0; h < st.H; ++h) {
    for (int mi = st.first[h]; mi < st.first[h + 1]; ++mi) {
      check_member(st, h, mi);
      any = any || st.entry[mi] != st.start[h] || st.exit[mi] != st.end[h];
    }
  }
  // Everyone followed over the household's window: the sampler's usual paths.
  if (!any) {
    st.entry.clear();
    st.exit.clear();
    return;
  }
  fold_followup(st);
}

bool own_followup(const Study& st, int hh) {
  if (st.entry.empty()) return false;
  for (int mi = st.first[hh]; mi < st.first[hh + 1]; ++mi) {
    if (st.entry[mi] != st.start[hh] || st.exit[mi] != st.end[hh]) return true;
  }
  return false;
}

void household_day_weights(Study& st, int hh, const Pars& p, const EvalScratch& sc,
                           DayScratch& ds, int k, double* lw) {
  if (!own_followup(st, hh)) {
    day_weights(st, hh, p, sc, ds, k, lw);
    return;
  }
  static thread_local std::vector<double> base;  // per contact: wc, wp, esc, inf, term
  const int f = st.first[hh], m = st.first[hh + 1] - f, mi = f + k;
  const long S = st.start[hh], D = st.end[hh] - S, keep = st.day[mi];
  const long xk = infects_to(st, hh, mi), lo_k = risk_from(st, hh, mi);
  base.assign(static_cast<std::size_t>(5) * m, 0.0);
  // The other contacts' parts with k out of reach (a day after every day).
  st.day[mi] = kNoExit;
  for (int i = st.first_contact[hh]; i < m; ++i) {
    const long g = window_end(st, f + i, st.end[hh]), lo = risk_from(st, hh, f + i);
    if (i == k || g - lo <= 0) continue;
    double* b = base.data() + 5 * i;
    pair_sums(st, hh, p, sc, lo, g, b[0], b[1]);
    const bool infected = st.infected[f + i] != 0;
    community_parts(p, lo, g, g - lo, sc.ce[i], infected, &b[2], &b[3]);
    b[4] = contact_term(sc.s[i], b[2], b[3], b[0], b[1], infected);
  }
  for (long j = 0; j < D; ++j) {
    const long t = S + 1 + j;
    if (t <= lo_k || t > st.exit[mi]) {
      lw[j] = -std::numeric_limits<double>::infinity();
      continue;
    }
    st.day[mi] = t;
    double wc = 0.0, wp = 0.0, esc = 0.0, inf = 0.0;
    pair_sums(st, hh, p, sc, lo_k, t, wc, wp);
    community_parts(p, lo_k, t, t - lo_k, sc.ce[k], true, &esc, &inf);
    double ll = sc.found + contact_term(sc.s[k], esc, inf, wc, wp, true);
    for (int i = st.first_contact[hh]; i < m; ++i) {
      const long g = window_end(st, f + i, st.end[hh]), lo = risk_from(st, hh, f + i);
      if (i == k || g - lo <= 0) continue;
      const double* b = base.data() + 5 * i;
      double dwc = 0.0, dwp = 0.0;
      add_pair_pressure(p, lo, g, t, xk, sc.q[k], dwc, dwp);
      const bool infected = st.infected[f + i] != 0;
      // k's pressure on the escape days alone is linear in the term.
      ll += (dwp == 0.0 || !infected)
                ? b[4] + escape_part(sc.s[i], 0.0, dwc)
                : contact_term(sc.s[i], b[2], b[3], b[0] + dwc, b[1] + dwp, true);
    }
    lw[j] = ll;
  }
  st.day[mi] = keep;
}

}  // namespace blocked
}  // namespace domisim
