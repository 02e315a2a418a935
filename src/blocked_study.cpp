// The blocked sampler's study and the household table (see blocked_study.h).
#include "blocked_study.h"

#include <Rmath.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace domisim {
namespace blocked {

namespace {

// NaN fails this comparison but an infinity passes it, so finiteness has to be tested separately.
inline bool whole(double x) { return x == std::trunc(x); }

// The level that a uniform draw x on (0, levels) gives: its whole part (0,
// the reference, for a draw below 1 or not finite).
inline int drawn_level(double x) {
  // Written as a negation so that NaN, which fails every comparison, also returns 0; casting NaN
  // or an infinity to int is undefined. A draw of 2.7 passes and gives level 2.
  if (!(x >= 1.0) || !std::isfinite(x)) return 0;
  return static_cast<int>(std::floor(x));
}

// Draws every missing variable of one member's covariates `cov`, in the order
// of the variable's first missing position.
void complete_member(double* cov, int n_cov, const CategoricalMap& map) {
  for (int i = 0; i < n_cov; ++i) {
    // Setting a level fills every position of its variable, so a position
    // still missing here is the first missing one of its variable.
    if (cov[i] != kMissingCov) continue;
    const int v = map.var_of[i];
    // With 3 levels the draw lies in (0, 3), and the whole parts 0, 1 and 2 each cover a third of
    // it, so the levels are equally likely.
    const double x = R::runif(0.0, static_cast<double>(map.levels[v]));
    map.set_level(cov, v, drawn_level(x));
  }
}

// The household of row r: its size after checking size, width and window.
int checked_household(const ConstMatrixView& work, std::size_t r, const Layout& lay) {
  const double m = work(r, kColSize), S = work(r, kColStart), E = work(r, kColEnd);
  HouseholdStatus hs;
  // The size is tested before the width because the width test needs a usable size. The negated
  // form also catches a NaN size.
  if (!(std::isfinite(m) && m >= 1)) {
    hs.fault = kFaultSize;
  } else if (!table_fits(m, lay, work.ncol)) {
    hs.fault = kFaultWidth;
  } else {
    hs.fault = window_fault(S, E);
    // Wholeness comes last, so a window that is wrong in itself is reported as such rather than as
    // a fraction.
    if (hs.fault == kFaultNone && !(whole(m) && whole(S) && whole(E))) hs.fault = kFaultNotWhole;
  }
  if (hs.fault != kFaultNone) throw_household_fault("table", r, hs, work, lay);
  return static_cast<int>(m);
}

// The fault of member k of row r, infected on day t (unobserved: drawn at
// the start), or none.
int member_fault(const ConstMatrixView& work, std::size_t r, double t, bool unobserved) {
  const double S = work(r, kColStart), E = work(r, kColEnd);
  const int fault = day_fault(t, S);
  if (fault != kFaultNone) return fault;
  if (!whole(t)) return kFaultNotWhole;
  // An unobserved day is redrawn among the days at risk, so the window must hold at least one. An
  // observed day is not redrawn and needs no such test.
  if (unobserved && !(risk_day_count(S, E) >= 1)) return kFaultNoRiskDay;
  return kFaultNone;
}

// The member's variables with a missing value in the observed table, in the
// order of their first missing position; returns how many.
int add_missing_vars(Study& st, const ConstMatrixView& observed, std::size_t r, int k,
                     std::size_t col0, int& count_next) {
  // The search for duplicates starts here, so it covers this member's entries only; the same
  // variable missing in another member gets an entry of its own.
  const std::size_t before = st.vars.size();
  for (int i = 0; i < st.n_cov; ++i) {
    // The observed table is read, not the working one, whose missing values have already been
    // filled in.
    if (observed(r, col0 + i) != kMissingCov) continue;
    const int v = st.map.var_of[i];
    bool seen = false;
    for (std::size_t a = before; a < st.vars.size(); ++a) seen = seen || st.vars[a].var == v;
    if (seen) continue;
    MissingVar mv;
    mv.member = k;
    mv.var = v;
    mv.levels = std::max(1, st.map.levels[v]);
    // Each entry owns a run of counting slots: with count_next at 5 and 3 levels it takes slots 5
    // to 7, and the next entry starts at 8.
    mv.count_first = count_next;
    count_next += mv.levels;
    st.vars.push_back(mv);
  }
  return static_cast<int>(st.vars.size() - before);
}

// Adds member k of row r to the study; returns its draws in a household sweep
// (its day, its missing variables, its random effect's two).
long add_member(Study& st, const ConstMatrixView& work, const ConstMatrixView& observed,
                std::size_t r, int k, bool with_vars, int& count_next) {
  // A member's block holds the infection status, the day, the random effect and then the
  // covariates, at offsets 0, 1, 2 and 3 onwards.
  const std::size_t col = static_cast<std::size_t>(st.lay.block(k));
  const bool infected = work(r, col) == 1.0;
  const double t = work(r, col + 1);
  // Members before the first contact keep the day in the table even if it was not observed. This
  // reads st.first_contact[r], which build_study() must set before adding the row's members.
  const bool unobserved =
      infected && k >= st.first_contact[r] && observed(r, col + 1) == kNoDay;
  HouseholdStatus hs;
  hs.member = k;
  // The day of a member who is not infected is never checked, as it is replaced by 0 below.
  if (infected) hs.fault = member_fault(work, r, t, unobserved);
  for (int i = 0; i < st.n_cov && hs.fault == kFaultNone; ++i) {
    if (!std::isfinite(work(r, col + 3 + i))) hs.fault = kFaultCovariate;
  }
  if (hs.fault != kFaultNone) throw_household_fault("table", r, hs, work, st.lay);
  const bool with_re = st.lay.with_re != 0;
  // This is the position within the household, not the index over the whole study; add st.first of
  // the household to reach the per-member vectors.
  if (infected) st.inf_members.push_back(k);
  st.infected.push_back(infected ? 1 : 0);
  // The vectors from here on grow in step, one entry per member. A day of 0 is only a filler for
  // the uninfected, so test st.infected before using it.
  st.day.push_back(infected ? static_cast<long>(t) : 0L);
  st.free_day.push_back(unobserved ? 1 : 0);
  st.b.push_back(with_re && infected ? work(r, col + 2) : 0.0);
  for (int i = 0; i < st.n_cov; ++i) st.cov.push_back(work(r, col + 3 + i));
  // An infected member with an unobserved day, a random effect and two missing variables takes 1 +
  // 2 + 2 = 5 draws. This count must match what the sweep consumes, since it sets the household's
  // offset in the draw buffer.
  long draws = (unobserved ? 1 : 0) + (with_re && infected ? 2 : 0);
  if (with_vars) draws += add_missing_vars(st, observed, r, k, col + 3, count_next);
  return draws;
}

}  // namespace

void complete_start(MatrixView work, const Layout& lay, int max_size, const CategoricalMap& map,
                    const int* first_contact) {
  const int n_cov = lay.n_cov();
  std::vector<double> cov(n_cov);
  for (std::size_t r = 0; r < work.nrow; ++r) {
    const double m = work(r, kColSize);
    // The comparison is made in double, so a NaN size visits no member instead of being cast to
    // int.
    for (int k = 0; k < max_size && static_cast<double>(k) < m; ++k) {
      const std::size_t e = static_cast<std::size_t>(lay.block(k)) + 3;
      bool any = false;
      for (int i = 0; i < n_cov; ++i) {
        cov[i] = work(r, e + i);
        any = any || cov[i] == kMissingCov;
      }
      if (!any) continue;
      complete_member(cov.data(), n_cov, map);
      // The whole block is written back; positions that had a value get the same value again.
      for (int i = 0; i < n_cov; ++i) work(r, e + i) = cov[i];
    }
  }
  complete_days(work, lay, max_size, first_contact);
}

Study build_study(const ConstMatrixView& work, const ConstMatrixView& observed, const Layout& lay,
                  const CategoricalMap* map, const int* first_contact) {
  Study st;
  st.lay = lay;
  st.n_cov = lay.n_cov();
  st.H = static_cast<int>(work.nrow);
  if (map != nullptr) st.map = *map;
  // The offset vectors have one entry more than there are households, so household h spans
  // first[h] up to, but not including, first[h + 1]. Sizes 3 and 2 give 0, 3, 5.
  st.first.assign(st.H + 1, 0);
  st.inf_first.assign(st.H + 1, 0);
  st.var_first.assign(st.H + 1, 0);
  st.draw_first.assign(st.H + 1, 0);
  st.size.assign(st.H, 0);
  st.first_contact.assign(st.H, kIndexCaseFirstContact);
  st.start.resize(st.H);
  st.end.resize(st.H);
  int count_next = 0;
  for (std::size_t r = 0; r < work.nrow; ++r) {
    const int m = checked_household(work, r, lay);
    st.start[r] = static_cast<long>(work(r, kColStart));
    st.end[r] = static_cast<long>(work(r, kColEnd));
    // Set before the members are added, because add_member() uses it to tell contacts from index
    // cases.
    st.first_contact[r] = first_contact == nullptr ? first_contact_of(work, r) : first_contact[r];
    st.max_size = std::max(st.max_size, m);
    st.size[r] = m;
    long draws = 0;
    for (int k = 0; k < m; ++k) {
      draws += add_member(st, work, observed, r, k, map != nullptr, count_next);
    }
    st.first[r + 1] = static_cast<int>(st.infected.size());
    st.inf_first[r + 1] = static_cast<int>(st.inf_members.size());
    st.var_first[r + 1] = static_cast<int>(st.vars.size());
    // Running total of draws, so each household finds its own part of the sweep's draws whichever
    // thread handles it.
    st.draw_first[r + 1] = st.draw_first[r] + draws;
  }
  return st;
}

void not_at_risk_study(const Rcpp::List& args, Study& st) {
  if (!args.containsElementNamed("not_at_risk")) return;
  const Rcpp::IntegerVector extra = int_vec_arg(args, "not_at_risk", st.H);
  for (int h = 0; h < st.H; ++h) {
    const int e = extra[h];
    const int m = st.size[h];
    // The bound is written as 100000 - m so that m + e cannot overflow: a household of 4 accepts
    // at most 99996. NA is a negative integer in R and would fail e < 0 too, but the message names
    // it.
    if (e == NA_INTEGER || e < 0 || e > 100000 - m) {
      Rcpp::stop("`not_at_risk` must hold whole numbers from 0 to %d (household %d: %s).",
                 100000 - m, h + 1, e == NA_INTEGER ? "NA" : std::to_string(e).c_str());
    }
    // Only the model size grows. The extra members get no entries in the per-member vectors, so
    // st.first[h + 1] - st.first[h] may now be smaller than st.size[h]. A second call would add
    // them again.
    st.size[h] = m + e;
    st.max_size = std::max(st.max_size, m + e);
  }
}

void found_by_case_study(const Rcpp::List& args, Study& st) {
  st.found_by_case.clear();
  if (!args.containsElementNamed("found_by_case")) return;
  const Rcpp::IntegerVector found = int_vec_arg(args, "found_by_case", st.H);
  st.found_by_case.assign(st.H, 0);
  for (int h = 0; h < st.H; ++h) {
    // NA is neither 0 nor 1, so it is refused here as well.
    if (found[h] != 0 && found[h] != 1) {
      Rcpp::stop("`found_by_case` must hold 0 or 1 per household (household %d).", h + 1);
    }
    if (found[h] == 1 && st.first_contact[h] != 0) {
      Rcpp::stop("`found_by_case`: household %d is found through a case but has an index case "
                 "(its first contact must be 0).", h + 1);
    }
    st.found_by_case[h] = static_cast<unsigned char>(found[h]);
  }
  // None found: the sampler's usual paths.
  bool any = false;
  for (const unsigned char f : st.found_by_case) any = any || f != 0;
  // An empty vector means that no household is found through a case, so readers must test for
  // emptiness before indexing it.
  if (!any) st.found_by_case.clear();
}

void day_prior_study(const Rcpp::List& args, Study& st) {
  if (!args.containsElementNamed("day_prior_member")) return;
  SEXP who_s = list_arg(args, "day_prior_member");
  if (TYPEOF(who_s) != INTSXP) Rcpp::stop("`day_prior_member` must be an integer vector.");
  const Rcpp::IntegerVector who(who_s);
  const Rcpp::NumericVector w = num_arg(args, "day_prior", -1);
  const int n_members = st.first[st.H];
  // The value -1 marks a member without prior weights; otherwise the entry is the offset of the
  // member's first weight in day_logw.
  st.day_prior_at.assign(n_members, -1);
  st.day_logw.assign(w.begin(), w.end());
  R_xlen_t at = 0;
  int h = 0, last = -1;
  for (R_xlen_t a = 0; a < who.size(); ++a) {
    const int mi = who[a];
    // The range tests come before the free_day lookup, which would otherwise read out of bounds.
    // Starting from last = -1 admits index 0, and the strict order refuses duplicates.
    if (mi == NA_INTEGER || mi <= last || mi >= n_members || !st.free_day[mi]) {
      Rcpp::stop("`day_prior_member` must hold increasing indices of infected members with "
                 "an unobserved day (element %d).", static_cast<int>(a + 1));
    }
    last = mi;
    while (st.first[h + 1] <= mi) ++h;
    const R_xlen_t n = st.end[h] - st.start[h];
    // Checked before the loop below reads the member's n weights.
    if (at + n > w.size()) {
      Rcpp::stop("`day_prior` must hold the weights of every day at risk of each member of "
                 "`day_prior_member` (%d values, not %d).", static_cast<int>(at + n),
                 static_cast<int>(w.size()));
    }
    long best = -1;
    for (R_xlen_t j = 0; j < n; ++j) {
      const double v = w[at + j];
      // A weight of -Inf is allowed and rules the day out.
      if (std::isnan(v) || v == R_PosInf) {
        Rcpp::stop("`day_prior` must hold log weights below Inf, not NaN (element %d).",
                   static_cast<int>(at + j + 1));
      }
      // The strict comparison keeps the earliest day among equal weights.
      if (best < 0 || v > w[at + best]) best = static_cast<long>(j);
    }
    // With n equal to 0, best is still -1, so that test must come first.
    if (n == 0 || w[at + best] == R_NegInf) {
      Rcpp::stop("`day_prior` gives member %d no possible day.", mi + 1);
    }
    st.day_prior_at[mi] = at;
    const long j = st.day[mi] - st.start[h] - 1;
    // With start 10 and weights -Inf, -1, -1, -3 for days 11 to 14, a current day of 11 has no
    // weight; best is 1 and the day becomes 12.
    if (j < 0 || j >= n || w[at + j] == R_NegInf) st.day[mi] = st.start[h] + 1 + best;
    at += n;
  }
  // Weights left over mean that the two arguments do not match, so they are refused rather than
  // ignored.
  if (at != w.size()) {
    Rcpp::stop("`day_prior` must hold %d values, not %d.", static_cast<int>(at),
               static_cast<int>(w.size()));
  }
}

void write_state(const Study& st, MatrixView work) {
  for (int h = 0; h < st.H; ++h) {
    const int f = st.first[h];
    // The bound is the number of members stored, not st.size, which may include members who have
    // no columns in the table.
    for (int k = 0; k < st.first[h + 1] - f; ++k) {
      const std::size_t col = static_cast<std::size_t>(st.lay.block(k));
      if (!st.uncertain.empty() && st.uncertain[f + k] != 0) {
        // An uncertain member's status as drawn.
        work(h, col) = st.infected[f + k] != 0 ? 1.0 : 0.0;
        if (st.infected[f + k] == 0) work(h, col + 1) = kNoDay;
      }
      // For an uninfected member the filler day 0 must not reach the table.
      if (st.infected[f + k]) work(h, col + 1) = static_cast<double>(st.day[f + k]);
      work(h, col + 2) = st.b[f + k];
      for (int i = 0; i < st.n_cov; ++i) {
        work(h, col + 3 + i) = st.cov[static_cast<std::size_t>(f + k) * st.n_cov + i];
      }
    }
  }
}

}  // namespace blocked
}  // namespace domisim
