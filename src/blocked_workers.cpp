// The blocked sampler's workers over households (see blocked_workers.h).
#include "blocked_workers.h"

#include "blocked_links.h"
#include "blocked_large.h"
#include "blocked_status.h"
#include "model_maths.h"

#include <Rmath.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace domisim {
namespace blocked {

namespace {

// Index of the draw among n candidates with log weights lw, for a uniform u;
// -1 when no weight is finite.
int draw_index(const double* lw, int n, double u) {
  double mx = -std::numeric_limits<double>::infinity();
  for (int j = 0; j < n; ++j) mx = std::max(mx, lw[j]);
  if (!std::isfinite(mx)) return -1;
  double total = 0.0;
  for (int j = 0; j < n; ++j) total += std::exp(lw[j] - mx);
  double target = u * total, acc = 0.0;
  for (int j = 0; j < n; ++j) {
    acc += std::exp(lw[j] - mx);
    if (target < acc) return j;
  }
  return n - 1;
}

// draw_index() for finite log weights, when the uniform u lies farther than
// `margin` from every boundary between the cumulated shares of the
// candidates (as draw_index() computes them); -1 otherwise, or when a
// weight is not finite.
int draw_index_clear(const double* lw, int n, double u, double margin) {
  double mx = -std::numeric_limits<double>::infinity();
  for (int j = 0; j < n; ++j) {
    if (!std::isfinite(lw[j])) return -1;
    mx = std::max(mx, lw[j]);
  }
  double total = 0.0;
  for (int j = 0; j < n; ++j) total += std::exp(lw[j] - mx);
  double acc = 0.0;
  int pick = n - 1;
  for (int j = 0; j < n - 1; ++j) {
    acc += std::exp(lw[j] - mx);
    const double c = acc / total;
    if (std::fabs(u - c) <= margin) return -1;
    if (u < c && pick == n - 1) pick = j;
  }
  return pick;
}

}  // namespace

EvalScratch& eval_scratch() {
  static thread_local EvalScratch sc;
  return sc;
}

namespace {

DayScratch& day_scratch() {
  static thread_local DayScratch ds;
  return ds;
}

EffectDays& effect_days() {
  static thread_local EffectDays ed;
  return ed;
}

}  // namespace

void EvalAll::operator()(std::size_t begin, std::size_t end) {
  try {
    EvalScratch& sc = eval_scratch();
    sc.reserve(st.max_size);
    for (std::size_t i = begin; i < end; ++i) {
      const int h = rows != nullptr ? rows[i] : static_cast<int>(i);
      out[h] = household_prepare(st, h, p, sc);
    }
  } catch (...) {
    *failed = 1;
  }
}

void draw_sweep(const Study& st, bool effects_only, std::vector<double>& buf) {
  if (effects_only) {
    draw_effects(st, 0, st.H, buf.data());
    return;
  }
  for (int h = 0; h < st.H; ++h) {
    double* d = buf.data() + st.draw_first[h];
    const int f = st.first[h];
    int v = st.var_first[h];
    for (int k = 0; k < st.first[h + 1] - f; ++k) {
      if (st.free_day[f + k]) *d++ = R::unif_rand();
      for (; v < st.var_first[h + 1] && st.vars[v].member == k; ++v) *d++ = R::unif_rand();
    }
    for (int a = st.inf_first[h]; a < st.inf_first[h + 1] && st.lay.with_re != 0; ++a) {
      *d++ = R::unif_rand();
      *d++ = R::unif_rand();
    }
  }
}

EffectDraws effect_draws(const double*& d) {
  // R's uniforms lie strictly inside (0, 1): both results are finite.
  EffectDraws out;
  out.z = maths::normal_quantile(d[0]);
  out.log_u = std::log(d[1]);
  d += 2;
  return out;
}

void HouseholdSweep::operator()(std::size_t begin, std::size_t end) {
  try {
    EvalScratch& sc = eval_scratch();
    sc.reserve(st.max_size);
    DayScratch& ds = day_scratch();
    std::vector<double> lw;
    for (std::size_t i = begin; i < end; ++i) {
      household(rows != nullptr ? rows[i] : static_cast<int>(i), sc, ds, lw);
    }
  } catch (...) {
    *failed = 1;
  }
}

// The household's days and levels in member order, then its random effects in
// member order (its draws in the same order).
void HouseholdSweep::household(int hh, EvalScratch& sc, DayScratch& ds,
                               std::vector<double>& lw) {
  const int f = st.first[hh];
  const int m = st.first[hh + 1] - f;
  const double* d = draws + (effects_only ? 2L * st.inf_first[hh] : st.draw_first[hh]);
  const bool effects = st.lay.with_re != 0 && st.inf_first[hh + 1] > st.inf_first[hh];
  double cur = ll[hh];
  if (!effects_only) {
    bool drawn = false, ready = false;  // ready: sc and ds hold the current state
    LevelState ls;
    int v = st.var_first[hh];
    for (int k = 0; k < m; ++k) {
      if (st.free_day[f + k]) {
        if (!ready) {
          household_prepare(st, hh, p, sc);
          days_prepare(st, hh, sc, ds);
          ready = true;
        }
        if (!st.uncertain.empty() && st.uncertain[f + k] != 0) {
          draw_status(hh, k, *d++, sc, ds, lw);
        } else {
          draw_day(hh, k, *d++, sc, ds, lw);
        }
        drawn = true;
        ls.prepared = false;  // a day move keeps ds in step, not sc's terms
      }
      for (; v < st.var_first[hh + 1] && st.vars[v].member == k; ++v) {
        draw_level(hh, st.vars[v], k, *d++, sc, lw, ls);
        drawn = true;
        ready = false;
      }
    }
    // The log-likelihood of the drawn state, afresh (move_effects() makes its own).
    if (drawn && !effects) cur = household_prepare(st, hh, p, sc);
  }
  int accepted = 0;
  if (effects) cur = move_effects(hh, sc, d, accepted);
  ll[hh] = cur;
  re[hh] = household_re(st, hh, p);
  re_accepted[hh] = accepted;
}

// Metropolis steps of the household's random effects, one per infected
// member (its two uniforms read from d, see effect_draws()): a random step
// from its value, or (from_prior) a proposal from its normal distribution,
// whose density then cancels from the ratio. Returns the household's contact log-likelihood
// after them.
double HouseholdSweep::move_effects(int hh, EvalScratch& sc, const double*& d, int& accepted) {
  const int f = st.first[hh];
  double cur = household_prepare(st, hh, p, sc);
  // A household with many infected members steps by day (blocked_large.h);
  // one with named links by its pairs, which hold the links' factors.
  const bool by_days = household_by_days(st, hh) && !has_links(st, hh);
  EffectDays& ed = effect_days();
  if (by_days) ed.prepare(st, hh, p, sc);
  const double inv_var = 1.0 / (p.re_sd * p.re_sd);
  for (int a = st.inf_first[hh]; a < st.inf_first[hh + 1]; ++a) {
    const int k = st.inf_members[a];
    const EffectDraws r = effect_draws(d);
    double& b = st.b[f + k];
    const double prop = effect_proposal(b, r, p.re_sd, b_step, from_prior);
    const double ll_prop = by_days ? cur + ed.change(st, hh, p, sc, k, prop)
                                   : household_effect_change(st, hh, p, sc, k, prop);
    if (effect_accept(b, prop, ll_prop - cur, r, inv_var, from_prior)) {
      if (by_days) {
        ed.commit(st, hh, p, sc, k);
      } else {
        household_commit(st, hh, sc, k);
      }
      b = prop;
      cur = ll_prop;
      ++accepted;
    }
  }
  // cur now carries the rounding of the running sums (far below 1e-12
  // relative); the next preparation starts afresh.
  return cur;
}

// Gibbs draw of the infection day of member k (household-local) over
// S + 1 .. E, its prior weights (windows, onsets) added where it has them;
// the day stays when no day is possible.
void HouseholdSweep::draw_day(int hh, int k, double u, const EvalScratch& sc, DayScratch& ds,
                              std::vector<double>& lw) {
  const long S = st.start[hh];
  const int n = static_cast<int>(st.end[hh] - S);
  lw.resize(n);
  household_day_weights(st, hh, p, sc, ds, k, lw.data());
  link_day_weights(st, hh, p, sc, k, lw.data());
  if (!st.day_prior_at.empty() && st.day_prior_at[st.first[hh] + k] >= 0) {
    const double* w = st.day_logw.data() + st.day_prior_at[st.first[hh] + k];
    for (int j = 0; j < n; ++j) lw[j] += w[j];
  }
  const int pick = draw_index(lw.data(), n, u);
  if (pick >= 0) day_move(st, hh, sc, ds, k, S + 1 + pick);
}

// Gibbs draw of the status and day of uncertain member k (household-local)
// together: its escape or its infection on a day of S + 1 .. E, each weighed
// by the household's contact likelihood, the day's prior weight where it has
// one and the test's likelihood of its result; the state stays when no
// option is possible.
void HouseholdSweep::draw_status(int hh, int k, double u, const EvalScratch& sc, DayScratch& ds,
                                 std::vector<double>& lw) {
  const int mi = st.first[hh] + k;
  const long S = st.start[hh];
  const int n = static_cast<int>(st.end[hh] - S);
  const int was = st.infected[mi] != 0 ? static_cast<int>(st.day[mi] - S) : 0;
  lw.resize(n + 1);
  status_enter(st, hh, sc, ds, k);
  status_weights(st, hh, p, sc, ds, k, lw.data());
  if (!st.day_prior_at.empty() && st.day_prior_at[mi] >= 0) {
    const double* w = st.day_logw.data() + st.day_prior_at[mi];
    for (int j = 0; j < n; ++j) lw[j + 1] += w[j];
  }
  add_test_term(st.test_code[mi], st.test_se, st.test_sp, n, lw.data());
  const int pick = draw_index(lw.data(), n + 1, u);
  status_set(st, hh, sc, ds, k, pick >= 0 ? pick : was);
}

// Gibbs draw of a missing categorical variable of member k (household-local)
// over its levels. Its weights are the household's contact log-likelihood at
// each level plus the log of the level's share (blocked_shares.h); for a
// member not infected only its own term depends on its level, and the draw
// reads that term alone (level_draw_fast()), at a cost that does not grow
// with the household. The same uniform picks the same
// level as the full evaluation at every level (level_draw_full()) would,
// which is used where the member is infected, a term is not finite, or the
// uniform lies too close to a boundary between levels for the rounding of
// the household's sum to be ruled out.
void HouseholdSweep::draw_level(int hh, const MissingVar& mv, int k, double u,
                                EvalScratch& sc, std::vector<double>& lw, LevelState& ls) {
  const int f = st.first[hh];
  const int mi = f + k;
  if (st.infected[mi] == 0 && !full_levels) {
    if (!ls.prepared) {
      household_prepare(st, hh, p, sc);
      ls.prepared = true;
      ls.abs_sum = 0.0;
      for (int i = st.first_contact[hh]; i < st.first[hh + 1] - f; ++i) {
        ls.abs_sum += std::fabs(sc.term[i]);
      }
    }
    if (level_draw_fast(hh, mv, k, u, sc, lw, ls)) return;
  }
  level_draw_full(hh, mv, mi, u, sc, lw);
  ls.prepared = false;  // sc holds the last level's evaluation
}

void HouseholdSweep::level_draw_full(int hh, const MissingVar& mv, int mi, double u,
                                     EvalScratch& sc, std::vector<double>& lw) {
  double* x = st.cov.data() + static_cast<std::size_t>(mi) * st.n_cov;
  lw.resize(mv.levels);
  for (int level = 0; level < mv.levels; ++level) {
    st.map.set_level(x, mv.var, level);
    lw[level] = household_prepare(st, hh, p, sc);
    if (!st.log_share.empty()) lw[level] += st.level_log_share(mv.var, level);
  }
  int pick = draw_index(lw.data(), mv.levels, u);
  if (pick < 0) pick = 0;
  st.map.set_level(x, mv.var, pick);
}

// The draw of an uninfected member's level from its own term at each level
// (sc prepared, the level set and sc kept in step); false, with the member's
// covariates as they were, where it cannot vouch for the full evaluation's
// pick. The full weights are the household's sum, in its order, of the same
// terms but one: their differences agree with these to within the rounding
// of that sum, at most about (contacts + 2) eps times the sum of the terms'
// sizes, and a uniform farther than a margin of that from every boundary
// between the levels' cumulated shares picks the same level in both.
bool HouseholdSweep::level_draw_fast(int hh, const MissingVar& mv, int k, double u,
                                     EvalScratch& sc, std::vector<double>& lw, LevelState& ls) {
  const int f = st.first[hh];
  const int m = st.first[hh + 1] - f;
  const int c0 = st.first_contact[hh];
  double* x = st.cov.data() + static_cast<std::size_t>(f + k) * st.n_cov;
  const int was = st.map.level_of(x, mv.var);
  const double own = k >= c0 ? std::fabs(sc.term[k]) : 0.0;
  // The other terms' sizes, from the running sum (its own rounding is far
  // below the factor 2 of the margin).
  const double others = 2.0 * std::max(ls.abs_sum - own, 0.0) + 2.0 * own;
  double largest = 0.0;
  lw.resize(3 * static_cast<std::size_t>(mv.levels));
  double* s_at = lw.data() + mv.levels;  // the member's s and term at each level
  double* t_at = s_at + mv.levels;
  for (int level = 0; level < mv.levels; ++level) {
    st.map.set_level(x, mv.var, level);
    t_at[level] = household_uninfected_term(st, hh, p, sc, k, &s_at[level]);
    lw[level] = t_at[level];
    largest = std::max(largest, std::fabs(lw[level]));
    if (!st.log_share.empty()) {
      // The level's prior weight; the full evaluation adds it to the sum.
      const double log_share = st.level_log_share(mv.var, level);
      largest = std::max(largest, std::fabs(log_share));
      lw[level] += log_share;
    }
  }
  const double eps = std::numeric_limits<double>::epsilon();
  const double contacts = static_cast<double>(std::max(m - c0, 1));
  const double delta = 4.0 * (contacts + 2.0) * eps * (others + largest);
  const double margin = 4.0 * delta + 64.0 * mv.levels * eps;
  const int pick = std::isfinite(others) && margin < 1e-3
                       ? draw_index_clear(lw.data(), mv.levels, u, margin)
                       : -1;
  if (pick < 0) {
    st.map.set_level(x, mv.var, was);
    return false;
  }
  st.map.set_level(x, mv.var, pick);
  if (k >= c0) {
    sc.s[k] = s_at[pick];
    sc.term[k] = t_at[pick];
    ls.abs_sum += std::fabs(t_at[pick]) - own;
  }
  return true;
}

}  // namespace blocked
}  // namespace domisim
