// The term of households found through a case in the moves of the period
// hazards (see FoundTerms in blocked_calendar.h). A household found through a
// case is divided by its chance of at least one infection in its window,
// 1 - exp(-T) with T = sum_i s_i e_i (C(E) - C(S)); as the hazards of the
// periods move with everything else held, T is the sum over the periods of
// the window of each period's hazard times the members' summed s e times the
// window's days in that period. A move of the hazards of periods lo .. hi
// renews T of the groups of households whose window meets them: one
// logarithm per group, no pass over the members.
#include "blocked_calendar.h"

#include "blocked_chain.h"

#include <cmath>
#include <map>
#include <tuple>

namespace domisim {
namespace blocked {

// The households found through a case among the nh households gathered (the
// first of each kind when rep, with its weight), their periods and their
// days in each: fixed for the chain (a household's window stays).
void Chain::calendar_found_start(bool rep, std::size_t nh) {
  FoundTerms& fo = calm_.found;
  const long o = cal_spec_.origin;
  for (std::size_t r = 0; r < nh; ++r) {
    const int h = rep ? visit_.eval[r] : static_cast<int>(r);
    if (st_.found_by_case[h] == 0 || st_.end[h] <= st_.start[h]) continue;
    const long lo = st_.start[h] + 1 - o, hi = st_.end[h] - o;
    const int k0 = cal_spec_.period[lo];
    fo.hh.push_back(h);
    fo.w.push_back(rep ? calm_.weight[h] : 1.0);
    fo.k0.push_back(k0);
    fo.at.push_back(static_cast<int>(fo.days.size()));
    fo.n.push_back(cal_spec_.period[hi] - k0 + 1);
    fo.days.resize(fo.days.size() + fo.n.back(), 0.0);
    double* days = fo.days.data() + fo.at.back();
    for (long x = lo; x <= hi; ++x) days[cal_spec_.period[x] - k0] += 1.0;
  }
}

// The groups of households of one window and one summed s e (gathered with
// the contacts' parts), and their W.
void Chain::calendar_found_weights() {
  FoundTerms& fo = calm_.found;
  fo.of.assign(st_.H, -1);
  for (auto* v : {&fo.g_k0, &fo.g_n, &fo.g_at}) v->clear();
  fo.g_w.clear();
  fo.W.clear();
  std::map<std::tuple<long, long, double>, int> groups;
  for (std::size_t j = 0; j < fo.hh.size(); ++j) {
    const int h = fo.hh[j];
    const double a = calm_.parts.found[h];
    const auto key = std::make_tuple(st_.start[h], st_.end[h], a);
    const auto found = groups.emplace(key, static_cast<int>(fo.g_w.size()));
    const int g = found.first->second;
    fo.of[h] = g;
    if (!found.second) {
      fo.g_w[g] += fo.w[j];
      continue;
    }
    fo.g_k0.push_back(fo.k0[j]);
    fo.g_n.push_back(fo.n[j]);
    fo.g_at.push_back(static_cast<int>(fo.W.size()));
    fo.g_w.push_back(fo.w[j]);
    for (int t = 0; t < fo.n[j]; ++t) fo.W.push_back(a * fo.days[fo.at[j] + t]);
  }
  const std::size_t G = fo.g_w.size();
  for (auto* v : {&fo.T, &fo.T0, &fo.term, &fo.next, &fo.next_term}) v->assign(G, 0.0);
}

// T and its term at the current period hazards (calm_.haz), the start of
// the rounds.
void Chain::calendar_found_terms() {
  FoundTerms& fo = calm_.found;
  for (std::size_t g = 0; g < fo.g_w.size(); ++g) {
    double T = 0.0;
    for (int t = 0; t < fo.g_n[g]; ++t) T += calm_.haz[fo.g_k0[g] + t] * fo.W[fo.g_at[g] + t];
    fo.T[g] = T;
    fo.T0[g] = T;
    fo.term[g] = infection_term(T);
  }
}

// The change of the log-likelihood by the terms of the households found
// through a case if the hazards of periods lo .. hi were calm_.haz_next
// (the others calm_.haz): the proposed T and terms kept for found_accept().
double Chain::found_change(int lo, int hi) {
  FoundTerms& fo = calm_.found;
  double change = 0.0;
  for (std::size_t g = 0; g < fo.g_w.size(); ++g) {
    const int k0 = fo.g_k0[g], k1 = k0 + fo.g_n[g] - 1;
    if (k1 < lo || k0 > hi) continue;
    double T = 0.0;
    for (int t = 0; t < fo.g_n[g]; ++t) {
      const int k = k0 + t;
      const double c = k >= lo && k <= hi ? calm_.haz_next[k] : calm_.haz[k];
      T += c * fo.W[fo.g_at[g] + t];
    }
    fo.next[g] = T;
    fo.next_term[g] = infection_term(T);
    change += fo.g_w[g] * (fo.term[g] - fo.next_term[g]);
  }
  return change;
}

// The proposal of found_change(lo, hi) accepted.
void Chain::found_accept(int lo, int hi) {
  FoundTerms& fo = calm_.found;
  for (int k = lo; k <= hi; ++k) calm_.haz[k] = calm_.haz_next[k];
  for (std::size_t g = 0; g < fo.g_w.size(); ++g) {
    const int k0 = fo.g_k0[g], k1 = k0 + fo.g_n[g] - 1;
    if (k1 < lo || k0 > hi) continue;
    fo.T[g] = fo.next[g];
    fo.term[g] = fo.next_term[g];
  }
}

}  // namespace blocked
}  // namespace domisim
