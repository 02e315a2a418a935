// The household model in its cached form (see sampler.h) and the study
// structure the blocked sampler works on.
#include "sampler.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace domisim {
namespace blocked {

namespace {
// log(sqrt(2 * pi))
constexpr double kLnSqrt2Pi = 0.918938533204672741780329736406;
// Keeps the cast from double to int in build_study in range.
constexpr double kMaxSize = 1e6;

// The comparison with std::trunc turns down fractional days, and NaN as well, since NaN equals
// nothing.
bool whole_day(double d) { return usable_day(d) && d == std::trunc(d); }
}  // namespace

// The log of 1 - exp(-h), for h >= 0; h = 0 gives minus infinity. For h = 1e-20, 1 - exp(-h) would
// round to 0, whereas expm1 keeps 1e-20.
double log1mexp(double h) {
  // log(-expm1(-h)) loses nothing for small h; log1p(-exp(-h)) for large h.
  return (h > 0.6931471805599453) ? std::log1p(-std::exp(-h)) : std::log(-std::expm1(-h));
}

namespace {
// q[k] for every infected member k of household hh: its pressure per unit of
// serial-interval weight.
void fill_infectivity(const Study& st, int hh, const Pars& p, double* q) {
  const int f = st.first[hh];
  const int m = st.first[hh + 1] - f;
  const double size_pow = p.size_pow[m];
  // Entries of q for uninfected members are not written and may hold values from another
  // household, so read q only through inf_members.
  for (int a = st.inf_first[hh]; a < st.inf_first[hh + 1]; ++a) {
    const int k = st.inf_members[a];
    const double* x = st.cov.data() + static_cast<std::size_t>(f + k) * st.n_cov;
    double eta = 0.0;
    for (int j = st.lay.n_inf - 1; j >= 0; --j) eta += p.a[j] * x[j];
    q[k] = p.beta * std::exp(eta + st.b[f + k]) / size_pow;
  }
}
}  // namespace

// table[m] is (m - 1)^gamma, indexed directly by household size; with gamma = 0.5, a household of
// 5 gets 2. Sizes 0 and 1 keep the value 1.
void fill_size_powers(std::vector<double>& table, int max_size, double gamma) {
  table.assign(static_cast<std::size_t>(max_size) + 1, 1.0);
  for (int m = 2; m <= max_size; ++m) table[m] = std::pow(m - 1.0, gamma);
}

double household_contacts(const Study& st, int hh, const Pars& p, EvalScratch& sc) {
  return household_prepare(st, hh, p, sc);
}

namespace {
// One contact's term from its sums.
inline double contact_term(double s, double alpha, long n, double wc, double wp, bool infected) {
  // Log-probability of escaping: n - 1 days of constant pressure alpha plus the household pressure
  // wc summed over time, all scaled by s. With s = 1, alpha = 0.1, n = 5 and wc = 0.3 this is
  // -(0.4 + 0.3) = -0.7.
  double t = -(s * (alpha * static_cast<double>(n - 1) + wc));
  // An infected member also fails to escape on the last day. If alpha + wp is 0 the infection has
  // no possible source and the term is minus infinity.
  if (infected) t += log1mexp(s * (alpha + wp));
  return t;
}
}  // namespace

// Returns the household's log-likelihood and leaves in sc the sums that household_effect_change
// updates. Member 0 gets no term of its own but still exerts pressure on the others when infected.
// A household of one returns 0 and leaves sc untouched.
double household_prepare(const Study& st, int hh, const Pars& p, EvalScratch& sc) {
  const int f = st.first[hh];
  const int m = st.first[hh + 1] - f;
  if (m < 2) return 0.0;
  const int n_inf = st.lay.n_inf, n_sus = st.lay.n_sus, n_cov = st.n_cov;
  const int* inf = st.inf_members.data() + st.inf_first[hh];
  const int n_infected = st.inf_first[hh + 1] - st.inf_first[hh];
  sc.size_pow = p.size_pow[m];
  for (int a = 0; a < n_infected; ++a) {
    const int k = inf[a];
    const double* x = st.cov.data() + static_cast<std::size_t>(f + k) * n_cov;
    double eta = 0.0;
    for (int j = n_inf - 1; j >= 0; --j) eta += p.a[j] * x[j];
    // Stored without the random effect, so that household_effect_change can rebuild q from a new
    // effect without going over the covariates.
    sc.eta[k] = eta;
    sc.q[k] = p.beta * std::exp(eta + st.b[f + k]) / sc.size_pow;
  }
  const long S = st.start[hh];
  // One past the last day, so that an uninfected member is charged for n - 1 = end - start days.
  const long g_open = st.end[hh] + 1;
  double ll = 0.0;
  for (int i = m - 1; i >= 1; --i) {
    const bool infected = st.infected[f + i] != 0;
    const long g = infected ? st.day[f + i] : g_open;
    const long n = g - S;
    // Set before the skip because household_effect_change copies this term for every contact. A
    // member infected on the start day has n = 0 and contributes nothing.
    sc.term[i] = 0.0;
    if (n <= 0) continue;
    const double* z = st.cov.data() + static_cast<std::size_t>(f + i) * n_cov + n_inf;
    double zeta = 0.0;
    for (int j = n_sus - 1; j >= 0; --j) zeta += p.c[j] * z[j];
    sc.s[i] = std::exp(zeta);
    double wc = 0.0, wp = 0.0;
    for (int a = 0; a < n_infected; ++a) {
      const int k = inf[a];
      if (k == i) continue;
      // Zero when k was infected the day before g. A negative lag means k was infected on day g or
      // later and cannot have put pressure on i.
      const long lag = g - 1 - st.day[f + k];
      if (lag < 0) continue;
      // From lag L on, k adds nothing to the pressure of the last day, but its full weight cum[L]
      // stays in the sum; cum therefore needs L + 1 entries.
      if (lag < p.L) {
        wp += p.pmf[lag] * sc.q[k];
        wc += p.cum[lag] * sc.q[k];
      } else {
        wc += p.cum[p.L] * sc.q[k];
      }
    }
    sc.wc[i] = wc;
    sc.wp[i] = wp;
    sc.term[i] = contact_term(sc.s[i], p.alpha, n, wc, wp, infected);
    ll += sc.term[i];
  }
  return ll;
}

// Log-likelihood if infected member k had effect b. The sums are linear in q, so adding the change
// dq for one source replaces the loop over all sources. Needs sc as left by household_prepare for
// the same household and parameters; results go to the _new fields, so a rejected proposal needs
// no undoing.
double household_effect_change(const Study& st, int hh, const Pars& p, EvalScratch& sc, int k,
                               double b) {
  const int f = st.first[hh];
  const int m = st.first[hh + 1] - f;
  sc.q_new = p.beta * std::exp(sc.eta[k] + b) / sc.size_pow;
  const double dq = sc.q_new - sc.q[k];
  const long S = st.start[hh];
  const long g_open = st.end[hh] + 1;
  const long tk = st.day[f + k];
  double ll = 0.0;
  for (int i = m - 1; i >= 1; --i) {
    // Copied first so that members skipped below also hold valid values when household_commit
    // copies the whole range.
    sc.term_new[i] = sc.term[i];
    sc.wc_new[i] = sc.wc[i];
    sc.wp_new[i] = sc.wp[i];
    const bool infected = st.infected[f + i] != 0;
    const long g = infected ? st.day[f + i] : g_open;
    const long n = g - S;
    // A member puts no pressure on itself, so the term of k does not depend on its own effect.
    if (n > 0 && i != k) {
      const long lag = g - 1 - tk;
      if (lag >= 0) {
        if (lag < p.L) {
          sc.wp_new[i] += p.pmf[lag] * dq;
          sc.wc_new[i] += p.cum[lag] * dq;
        } else {
          sc.wc_new[i] += p.cum[p.L] * dq;
        }
        sc.term_new[i] = contact_term(sc.s[i], p.alpha, n, sc.wc_new[i], sc.wp_new[i], infected);
      }
    }
    ll += sc.term_new[i];
  }
  return ll;
}

// Makes the last household_effect_change current; k must be the same member as in that call. Only
// sc changes, so the caller has to store the new effect in st.b itself.
void household_commit(const Study& st, int hh, EvalScratch& sc, int k) {
  const int m = st.first[hh + 1] - st.first[hh];
  for (int i = 1; i < m; ++i) {
    sc.term[i] = sc.term_new[i];
    sc.wc[i] = sc.wc_new[i];
    sc.wp[i] = sc.wp_new[i];
  }
  sc.q[k] = sc.q_new;
}

// Log density of the infected members' effects under a normal distribution with mean 0 and
// standard deviation re_sd. Without random effects it returns before taking the log of re_sd.
double household_re(const Study& st, int hh, const Pars& p) {
  if (st.lay.with_re == 0) return 0.0;
  const int f = st.first[hh];
  const double log_sd = std::log(p.re_sd);
  double out = 0.0;
  for (int a = st.inf_first[hh]; a < st.inf_first[hh + 1]; ++a) {
    const double z = st.b[f + st.inf_members[a]] / p.re_sd;
    out -= kLnSqrt2Pi + 0.5 * z * z + log_sd;
  }
  return out;
}

// Adds to out each source's probability of having infected each infected member other than member
// 0, and returns the number of slots used. With members 0, 2 and 3 infected there are 6: out[0..2]
// for member 2 (community, 0, 3) and out[3..5] for member 3 (community, 0, 2). Values are added,
// so the caller must clear out before the first call.
int household_sources(const Study& st, int hh, const Pars& p, EvalScratch& sc, double* out) {
  const int f = st.first[hh];
  const int m = st.first[hh + 1] - f;
  const int* inf = st.inf_members.data() + st.inf_first[hh];
  const int n_infected = st.inf_first[hh + 1] - st.inf_first[hh];
  if (m < 2 || n_infected == 0) return 0;
  double* q = sc.q.data();
  // Overwrites sc.q, so household_prepare has to run again before the next
  // household_effect_change.
  fill_infectivity(st, hh, p, q);
  int slot = 0;
  for (int a = 0; a < n_infected; ++a) {
    const int i = inf[a];
    if (i == 0) continue;
    double* share = out + slot;
    // Advanced before any skip, so a member's slots stay in place even when its infection day
    // changes between calls.
    slot += n_infected;  // the community and the n_infected - 1 other infected members
    const long g = st.day[f + i];
    if (g - st.start[hh] <= 0) continue;
    // The member's own susceptibility multiplies every source alike and cancels in the shares, so
    // it is left out.
    double total = p.alpha;
    for (int c = 0; c < n_infected; ++c) {
      const int k = inf[c];
      if (k == i) continue;
      const long lag = g - 1 - st.day[f + k];
      if (lag >= 0 && lag < p.L) total += p.pmf[lag] * q[k];
    }
    if (!(total > 0)) continue;
    share[0] += p.alpha / total;
    int s = 1;
    for (int c = 0; c < n_infected; ++c) {
      const int k = inf[c];
      if (k == i) continue;
      const long lag = g - 1 - st.day[f + k];
      if (lag >= 0 && lag < p.L) share[s] += p.pmf[lag] * q[k] / total;
      // Counts sources outside the lag window too, which ties each slot to a fixed person.
      ++s;
    }
  }
  return slot;
}

namespace {

// Row and member are given counting from 1; a negative member means the problem concerns the whole
// household.
[[noreturn]] void refuse(const std::string& what, std::size_t row, int member) {
  std::string where = "household in row " + std::to_string(row + 1);
  if (member >= 0) where += ", member " + std::to_string(member + 1);
  Rcpp::stop("`table`: %s: %s.", where, what);
}

// The categorical variables of member k (row r) with a missing covariate,
// in the order of their first missing position.
void add_missing_vars(Study& st, const ConstMatrixView& observed, std::size_t r, int k,
                      std::size_t col0, const IntVectorView& cov_group,
                      const IntVectorView& cov_levels, const IntVectorView& cov_var,
                      int& count_next) {
  const int n_cov = st.n_cov;
  std::vector<int> seen;
  for (int i = 0; i < n_cov; ++i) {
    if (observed(r, col0 + i) != kMissingCov) continue;
    const int v = cov_var[i];
    if (std::find(seen.begin(), seen.end(), v) != seen.end()) continue;
    seen.push_back(v);
    MissingVar mv;
    mv.member = k;
    mv.levels = std::max(1, cov_levels[i]);
    // Dummy groups of the variable, in order of their first position.
    std::vector<int> groups;
    // var_pos holds two consecutive runs per variable: first all its covariate positions, then the
    // position to set for each level and group.
    mv.clear_first = static_cast<int>(st.var_pos.size());
    for (int p = 0; p < n_cov; ++p) {
      if (cov_var[p] != v) continue;
      st.var_pos.push_back(p);
      if (std::find(groups.begin(), groups.end(), cov_group[p]) == groups.end()) {
        groups.push_back(cov_group[p]);
      }
    }
    mv.clear_count = static_cast<int>(st.var_pos.size()) - mv.clear_first;
    mv.n_groups = static_cast<int>(groups.size());
    mv.set_first = static_cast<int>(st.var_pos.size());
    // Level 0 has no entries, as it is the state with all positions cleared. Level l and group
    // index j are found at set_first + (l - 1) * n_groups + j.
    for (int level = 1; level < mv.levels; ++level) {
      for (int g : groups) {
        int seen_in_group = 0, pos = -1;
        // Finds the level-th position of the group: for a group at positions 2 and 3, level 1
        // gives 2, level 2 gives 3 and level 3 gives -1. The -1 is stored too, to keep the stride
        // even.
        for (int p = 0; p < n_cov && pos < 0; ++p) {
          if (cov_var[p] == v && cov_group[p] == g && ++seen_in_group == level) pos = p;
        }
        st.var_pos.push_back(pos);
      }
    }
    mv.count_first = count_next;
    count_next += mv.levels;
    st.vars.push_back(mv);
  }
}

}  // namespace

// Flattens the table into arrays shared by all households. Values come from work, while observed
// only tells which days and covariates were missing and must be drawn.
Study build_study(const ConstMatrixView& work, const ConstMatrixView& observed, const Layout& lay,
                  const IntVectorView& cov_group, const IntVectorView& cov_levels,
                  const IntVectorView& cov_var) {
  Study st;
  st.lay = lay;
  st.n_cov = lay.n_cov();
  st.H = static_cast<int>(work.nrow);
  // Offsets with one extra entry: household hh covers first[hh] up to but not including first[hh +
  // 1], and likewise for the other three.
  st.first.assign(st.H + 1, 0);
  st.inf_first.assign(st.H + 1, 0);
  st.var_first.assign(st.H + 1, 0);
  st.draw_first.assign(st.H + 1, 0);
  st.start.resize(st.H);
  st.end.resize(st.H);
  int count_next = 0;
  for (std::size_t r = 0; r < work.nrow; ++r) {
    const double md = work(r, 1);
    // Written as a negated condition so that NaN is refused too.
    if (!(md >= 1 && md <= kMaxSize && md == std::trunc(md))) {
      refuse("the household size must be a whole number of at least 1", r, -1);
    }
    const int m = static_cast<int>(md);
    // Must precede the member loop, which reads columns up to the last member's block.
    if (lay.width_for(m) > static_cast<std::int64_t>(work.ncol)) {
      refuse("the table is too narrow for the household's " + std::to_string(m) + " members", r,
             -1);
    }
    const double S = work(r, 3), E = work(r, 4);
    if (!whole_day(S) || !whole_day(E) || E - S > kMaxSpan) {
      refuse("the follow-up start and end days must be whole numbers less than " +
                 std::to_string(static_cast<long>(kMaxSpan)) + " days apart",
             r, -1);
    }
    st.start[r] = static_cast<long>(S);
    st.end[r] = static_cast<long>(E);
    st.max_size = std::max(st.max_size, m);
    long draws = 0;
    for (int k = 0; k < m; ++k) {
      const std::size_t col = static_cast<std::size_t>(lay.block(k));
      const bool infected = work(r, col) == 1.0;
      const double t = work(r, col + 1);
      // Member 0 never counts as having an unobserved day, whatever observed holds.
      const bool unobserved = infected && k >= 1 && observed(r, col + 1) == kNoDay;
      if (infected) {
        if (!whole_day(t)) refuse("an infected member needs a whole infection day", r, k);
        if (t < S) refuse("an infection day lies before the follow-up start day", r, k);
        if (unobserved && !(E > S)) {
          refuse("an unobserved infection day needs at least one day at risk", r, k);
        }
        st.inf_members.push_back(k);
        // With random effects, an infected member with an unobserved day and one missing variable
        // adds 1 + 2 + 1 = 4 draws.
        draws += unobserved ? 1 : 0;
        draws += lay.with_re != 0 ? 2 : 0;
      }
      st.infected.push_back(infected ? 1 : 0);
      // The 0 is only a filler; check infected before using the day.
      st.day.push_back(infected ? static_cast<long>(t) : 0L);
      st.free_day.push_back(unobserved ? 1 : 0);
      st.b.push_back(lay.with_re != 0 && infected ? work(r, col + 2) : 0.0);
      for (int i = 0; i < st.n_cov; ++i) {
        const double x = work(r, col + 3 + i);
        if (!std::isfinite(x)) refuse("a covariate is not a finite number", r, k);
        st.cov.push_back(x);
      }
      const std::size_t before = st.vars.size();
      add_missing_vars(st, observed, r, k, col + 3, cov_group, cov_levels, cov_var, count_next);
      draws += static_cast<long>(st.vars.size() - before);
    }
    st.first[r + 1] = static_cast<int>(st.infected.size());
    st.inf_first[r + 1] = static_cast<int>(st.inf_members.size());
    st.var_first[r + 1] = static_cast<int>(st.vars.size());
    st.draw_first[r + 1] = st.draw_first[r] + draws;
  }
  return st;
}

}  // namespace blocked
}  // namespace domisim
