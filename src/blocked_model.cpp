// The blocked sampler's model in its pair form (see blocked_model.h).
#include "blocked_model.h"

#include "blocked_links.h"
#include "blocked_large.h"
#include "blocked_member_terms.h"

#include "model_maths.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace domisim {
namespace blocked {

namespace {

// pair_sums() of the contacts at risk from the household's start S whose g
// lies in S + 1 .. E + 1, each g's computed once per preparation (see
// EvalScratch::begin_days()).
inline void cached_pair_sums(const Study& st, int hh, const Pars& p, EvalScratch& sc, long n,
                          long g, double& wc, double& wp) {
  // A g beyond the prepared slots is summed directly and not stored.
  if (n > static_cast<long>(sc.day_seen.size())) {
    pair_sums(st, hh, p, sc, st.start[hh], g, wc, wp);
    return;
  }
  const std::size_t d = static_cast<std::size_t>(n - 1);
  // A slot counts as filled only when its stamp is the current visit, so results of an earlier
  // household or state are not reused and the arrays need no clearing. The slot is keyed by g
  // alone, which is why the caller must have a contact at risk from S.
  if (sc.day_seen[d] != sc.visit) {
    pair_sums(st, hh, p, sc, st.start[hh], g, sc.day_wc[d], sc.day_wp[d]);
    sc.day_seen[d] = sc.visit;
  }
  wc = sc.day_wc[d];
  wp = sc.day_wp[d];
}

// household_effect_parts()' contacts' susceptibilities by window end.
std::vector<double>& window_sums() {
  // One buffer per thread, kept between calls to save allocations. Its contents last until the
  // next use on the same thread.
  static thread_local std::vector<double> sigma;
  return sigma;
}

}  // namespace

void pair_sums(const Study& st, int hh, const Pars& p, const EvalScratch& sc, long lo, long g,
               double& wc, double& wp) {
  const int f = st.first[hh];
  const int* inf = st.inf_members.data() + st.inf_first[hh];
  const int n_infected = st.inf_first[hh + 1] - st.inf_first[hh];
  wc = 0.0;
  wp = 0.0;
  // An infected contact needs no exception for itself: its own day is g, so its own lag is g - 1 -
  // g = -1.
  for (int a = 0; a < n_infected; ++a) {
    const int k = inf[a];
    add_pair_pressure(p, lo, g, st.day[f + k], infects_to(st, hh, f + k), sc.q[k], wc, wp);
  }
}

// The result borrows from para, ser and size_pow, which must outlive it and not be resized. The
// scalars are copies while the coefficients are read through pointers, so after a change of para
// the point has to be built again.
Pars point_pars(const std::vector<double>& para, const ParaLayout& at, const Serial& ser,
                int max_size, std::vector<double>& size_pow) {
  // Filled before its data pointer is taken below, since filling may move the storage.
  maths::fill_size_powers(size_pow, max_size, para[at.size_exponent]);
  Pars p;
  p.re_sd = para[at.re_sd];
  p.community = para[at.community];
  p.household = para[at.household];
  p.size_exponent = para[at.size_exponent];
  p.inf_coef = para.data() + at.inf.at;
  p.sus_coef = para.data() + at.sus.at;
  p.pmf = ser.pmf.data();
  p.cum = ser.cum.data();
  p.L = static_cast<int>(ser.pmf.size());
  p.size_pow = size_pow.data();
  return p;
}

// Both tables are rebuilt from the parameters on each call, so every new point needs its own set()
// before it is evaluated.
void Calendar::set(const CalendarSpec& spec, const ParaLayout& at,
                   const std::vector<double>& para) {
  origin = spec.origin;
  const std::size_t n = static_cast<std::size_t>(spec.days);
  daily.resize(n);
  cum.resize(n + 1);
  for (std::size_t x = 0; x < n; ++x) {
    if (spec.form == CalendarSpec::kPeriods) {
      const int k = spec.period[x];
      // Period 0 has the community parameter itself as its hazard; period k >= 1 reads entry k - 1
      // of the periods' block.
      daily[x] = k == 0 ? para[at.community] : para[at.periods.at + k - 1];
    } else if (spec.form == CalendarSpec::kLevels) {
      daily[x] = para[at.community] * spec.level[x];
    } else {
      daily[x] = para[at.community];
    }
  }
  // cum[x] is the sum of the days before x, one entry more than daily, so a run of days is a
  // single difference. Daily hazards 0.1, 0.2, 0.3 give 0, 0.1, 0.3, 0.6, and days 1 and 2
  // together 0.6 - 0.1 = 0.5.
  cum[0] = 0.0;
  for (std::size_t x = 0; x < n; ++x) cum[x + 1] = cum[x] + daily[x];
}

Pars point_pars(const std::vector<double>& para, const ParaLayout& at, const Serial& ser,
                int max_size, std::vector<double>& size_pow, const CalendarSpec& spec,
                Calendar& cal) {
  Pars p = point_pars(para, at, ser, max_size, size_pow);
  // Without an active calendar cal is left unset, and the evaluation tests it for nullptr to use
  // the constant community hazard.
  if (!spec.active()) return p;
  cal.set(spec, at, para);
  // The point keeps a pointer to the caller's calendar: cal must live as long as p, and setting it
  // for another point changes this one too.
  p.cal = &cal;
  p.n_exp = spec.n_exp;
  p.exp_coef = spec.n_exp > 0 ? para.data() + at.exposure.at : nullptr;
  return p;
}

// Conditions on the household having been found: minus the log of the chance that the community
// infects at least one contact. A summed hazard of 0.5 gives -log(1 - exp(-0.5)), about 0.93.
double found_by_case_term(const Study& st, int hh, const Pars& p) {
  const int f = st.first[hh];
  double total = 0.0;
  for (int mi = f + st.first_contact[hh]; mi < st.first[hh + 1]; ++mi) {
    const double e = p.cal == nullptr ? 1.0 : exposure_factor(st, p, mi);
    // The window runs to the member's exit whether or not it was infected, since the chance of
    // being found does not depend on what then happened.
    const long lo = risk_from(st, hh, mi), g = member_exit(st, hh, mi) + 1;
    double esc = 0.0, inf = 0.0;
    community_parts(p, lo, g, g - lo, e, false, &esc, &inf);
    total += std::exp(susceptibility(st, p, mi)) * esc;
  }
  return -infection_term(total);
}

namespace {

// The term of a household found through a case of window S..E whose members'
// summed s e is `weight`: -log(1 - exp(-weight (C(E) - C(S)))), C(E) - C(S)
// being community (E - S) without a calendar.
double found_term_of(const Pars& p, double weight, long S, long E) {
  double window = 0.0, inf = 0.0;
  // The exposure factor is passed as 1 because weight already contains each member's own. Taking
  // the weight out of the sum is only possible when all contacts share the window S..E.
  community_parts(p, S, E + 1, E + 1 - S, 1.0, false, &window, &inf);
  return -infection_term(weight * window);
}

}  // namespace

double found_by_case_weight(const Study& st, int hh, const Pars& p) {
  double total = 0.0;
  for (int mi = st.first[hh] + st.first_contact[hh]; mi < st.first[hh + 1]; ++mi) {
    total += std::exp(susceptibility(st, p, mi)) * exposure_factor(st, p, mi);
  }
  return total;
}

// Fills the scratch that the effect steps, household_commit() and household_uninfected_term()
// read. It has to be run again once the household's days, infections or parameters change by any
// route other than household_commit().
double household_prepare(const Study& st, int hh, const Pars& p, EvalScratch& sc) {
  const int f = st.first[hh];
  const int m = st.first[hh + 1] - f;
  const int c0 = st.first_contact[hh];
  const bool found = !st.found_by_case.empty() && st.found_by_case[hh] != 0;
  sc.found = 0.0;
  if (m <= c0) {
    if (found) sc.found = found_by_case_term(st, hh, p);
    return sc.found;
  }
  const int* inf = st.inf_members.data() + st.inf_first[hh];
  const int n_infected = st.inf_first[hh + 1] - st.inf_first[hh];
  sc.size_pow = p.size_pow[st.size[hh]];
  // The pressures come first, because the pair sums of the contacts below read sc.q.
  for (int a = 0; a < n_infected; ++a) {
    const int k = inf[a];
    sc.eta[k] = infectivity(st, p, f + k);
    sc.q[k] = pressure(p, sc.eta[k], st.b[f + k], sc.size_pow);
  }
  const long S = st.start[hh];
  // A contact that stays uninfected has g = E + 1, hence one slot more than the E - S days of the
  // window.
  sc.begin_days(st.end[hh] - S + 1);
  double ll = 0.0;
  // A household found through a case: its members' summed s e, from the
  // contacts' own factors (found_by_case_weight() for the others).
  double weight = 0.0;
  for (int i = m - 1; i >= c0; --i) {
    const long g = window_end(st, f + i, st.end[hh]);
    const long lo = risk_from(st, hh, f + i);
    const long n = g - lo;
    // Set before the test, so a contact without days at risk holds a 0 that later sums can add.
    // Its other scratch entries are not written and must not be read.
    sc.term[i] = 0.0;
    if (n <= 0) {
      // A contact without a day at risk still counts toward the chance of finding the household,
      // which covers the whole window for every contact.
      if (found) weight += std::exp(susceptibility(st, p, f + i)) * exposure_factor(st, p, f + i);
      continue;
    }
    sc.s[i] = std::exp(susceptibility(st, p, f + i));
    double wc = 0.0, wp = 0.0;
    // The cached sums start at S, so a contact with a later start of risk needs its own.
    if (lo == S) {
      cached_pair_sums(st, hh, p, sc, n, g, wc, wp);
    } else {
      pair_sums(st, hh, p, sc, lo, g, wc, wp);
    }
    sc.wc[i] = wc;
    sc.wp[i] = wp;
    const bool infected = st.infected[f + i] != 0;
    sc.ce[i] = p.cal == nullptr ? 1.0 : exposure_factor(st, p, f + i);
    community_parts(p, lo, g, n, sc.ce[i], infected, &sc.cesc[i], &sc.cinf[i]);
    sc.term[i] = contact_term(sc.s[i], sc.cesc[i], sc.cinf[i], wc, wp, infected);
    ll += sc.term[i];
    if (found) weight += sc.s[i] * sc.ce[i];
  }
  // Placed after the loop, which fills the exposure factors that the links read. The links' sum
  // goes into the total but not into sc.term, so it has to be added anew whenever a pressure
  // changes.
  if (has_links(st, hh)) ll += household_link_term(st, hh, p, sc.q.data(), sc.ce.data());
  if (!found) return ll;
  // With members' own follow-up, each member's own days at risk.
  sc.found = st.entry.empty() ? found_term_of(p, weight, S, st.end[hh])
                              : found_by_case_term(st, hh, p);
  return sc.found + ll;
}

// Renews only the pressures and the linked contacts' exposure factors. The other entries of sc
// keep whatever they held, so this does not prepare a household for the effect steps.
double household_link_term_afresh(const Study& st, int hh, const Pars& p, EvalScratch& sc) {
  const int f = st.first[hh];
  const double size_pow = p.size_pow[st.size[hh]];
  for (int a = st.inf_first[hh]; a < st.inf_first[hh + 1]; ++a) {
    const int k = st.inf_members[a];
    sc.q[k] = pressure(p, infectivity(st, p, f + k), st.b[f + k], size_pow);
  }
  for (int r = st.link_first[hh]; r < st.link_first[hh + 1]; ++r) {
    const int i = st.links[r].contact;
    sc.ce[i] = p.cal == nullptr ? 1.0 : exposure_factor(st, p, f + i);
  }
  return household_link_term(st, hh, p, sc.q.data(), sc.ce.data());
}

double household_uninfected_term(const Study& st, int hh, const Pars& p, const EvalScratch& sc,
                                 int k, double* s) {
  const int f = st.first[hh];
  *s = 0.0;
  // The guard measures the window up to the member's exit, so the sums in sc must have been made
  // for that window too, not for one ending on an infection day. An index member or one without
  // days at risk gives 0 for both results.
  if (k < st.first_contact[hh] ||
      member_exit(st, hh, f + k) + 1 - risk_from(st, hh, f + k) <= 0) {
    return 0.0;
  }
  *s = std::exp(susceptibility(st, p, f + k));
  return contact_term(*s, sc.cesc[k], sc.cinf[k], sc.wc[k], sc.wp[k], false);
}

// Splits an infected contact's hazard on its day into a[i] times the community hazard plus h[i],
// so a new community hazard needs no further pass over the infectors. Uninfected contacts get h[i]
// = 0.
void household_community_parts(const Study& st, int hh, const Pars& p, EvalScratch& sc,
                               double* a, double* h) {
  const int f = st.first[hh];
  const int m = st.first[hh + 1] - f;
  const int c0 = st.first_contact[hh];
  if (m <= c0) return;
  const int* inf = st.inf_members.data() + st.inf_first[hh];
  const int n_infected = st.inf_first[hh + 1] - st.inf_first[hh];
  const double size_pow = p.size_pow[st.size[hh]];
  for (int c = 0; c < n_infected; ++c) {
    const int k = inf[c];
    sc.q[k] = pressure(p, infectivity(st, p, f + k), st.b[f + k], size_pow);
  }
  for (int i = c0; i < m; ++i) {
    const bool infected = st.infected[f + i] != 0;
    const long g = window_end(st, f + i, st.end[hh]);
    // Leaves a[i] and h[i] as they were, so the caller must have given them values beforehand.
    if (g - risk_from(st, hh, f + i) <= 0) continue;
    const double s = std::exp(susceptibility(st, p, f + i));
    a[i] = s * exposure_factor(st, p, f + i);
    h[i] = 0.0;
    if (!infected) continue;
    double wp = 0.0;
    for (int c = 0; c < n_infected; ++c) {
      const int k = inf[c];
      const long lag = g - 1 - st.day[f + k];
      // With a weight of 0.25 and a pressure of 0.4 the infector adds 0.1 to wp; a susceptibility
      // of 0.8 then makes h[i] 0.08.
      if (lag >= 0 && lag < p.L && g <= infects_to(st, hh, f + k)) wp += p.pmf[lag] * sc.q[k];
    }
    h[i] = s * wp;
  }
}

// Returns the household's whole log-likelihood at the proposed effect, not a difference. It writes
// only to the _new entries, so a rejected proposal needs no undoing.
double household_effect_change(const Study& st, int hh, const Pars& p, EvalScratch& sc, int k,
                               double b) {
  const int f = st.first[hh];
  const int m = st.first[hh + 1] - f;
  sc.q_new = pressure(p, sc.eta[k], b, sc.size_pow);
  // The sums are linear in q, so adding the difference replaces a pass over all infectors: from
  // 0.20 to 0.26, k's weights are added once more at 0.06.
  const double dq = sc.q_new - sc.q[k];
  const long tk = st.day[f + k];
  const long xk = infects_to(st, hh, f + k);
  // The found term involves the community's hazard only and is the same for any random effect.
  double ll = sc.found;
  for (int i = m - 1; i >= st.first_contact[hh]; --i) {
    // Copied for every contact, including those k cannot reach, because household_commit() takes
    // over all the _new entries without asking which ones changed.
    sc.term_new[i] = sc.term[i];
    sc.wc_new[i] = sc.wc[i];
    sc.wp_new[i] = sc.wp[i];
    const long g = window_end(st, f + i, st.end[hh]);
    const long lo = risk_from(st, hh, f + i);
    const long n = g - lo;
    const long lag = g - 1 - tk;
    // A contact whose g is on or before k's day has no exposure to k, so its term stands.
    if (n > 0 && i != k && lag >= 0) {
      add_pair_pressure(p, lo, g, tk, xk, dq, sc.wc_new[i], sc.wp_new[i]);
      const bool infected = st.infected[f + i] != 0;
      sc.term_new[i] =
          contact_term(sc.s[i], sc.cesc[i], sc.cinf[i], sc.wc_new[i], sc.wp_new[i], infected);
    }
    ll += sc.term_new[i];
  }
  if (has_links(st, hh)) {
    // The links' shares with k's new pressure.
    const double q = sc.q[k];
    // The link terms read the pressures from sc.q, so the proposal is put there for the call and
    // the current value restored afterwards.
    sc.q[k] = sc.q_new;
    ll += household_link_term(st, hh, p, sc.q.data(), sc.ce.data());
    sc.q[k] = q;
  }
  return ll;
}

double household_effect_pressure(const Pars& p, const EvalScratch& sc, int k, double b) {
  return pressure(p, sc.eta[k], b, sc.size_pow);
}

// Valid only straight after household_effect_change() for the same k, as another proposal
// overwrites the _new entries. The effect itself in st.b is not written here and is left to the
// caller.
void household_commit(const Study& st, int hh, EvalScratch& sc, int k) {
  const int m = st.first[hh + 1] - st.first[hh];
  for (int i = st.first_contact[hh]; i < m; ++i) {
    sc.term[i] = sc.term_new[i];
    sc.wc[i] = sc.wc_new[i];
    sc.wp[i] = sc.wp_new[i];
  }
  sc.q[k] = sc.q_new;
}

int household_effect_contacts(const Study& st, int hh) {
  int n = 0;
  for (int mi = st.first[hh] + st.first_contact[hh]; mi < st.first[hh + 1]; ++mi) {
    // The same condition as g - lo > 0 in household_effect_parts(), whose base and w need exactly
    // this many rows; the two must change together.
    if (st.infected[mi] != 0 && st.day[mi] > risk_from(st, hh, mi)) ++n;
  }
  return n;
}

// Makes parts from which a new set of effects is evaluated without going back to the pairs:
// infector a's escape is esc[a] exp(b_a), and row c's hazard is base[c] plus the sum of w[c, a]
// exp(b_a).
double household_effect_parts(const Study& st, int hh, const Pars& p, EvalScratch& sc,
                              double* esc, double* base, double* w) {
  const int f = st.first[hh];
  const int m = st.first[hh + 1] - f;
  const int* inf = st.inf_members.data() + st.inf_first[hh];
  const int n_infected = st.inf_first[hh + 1] - st.inf_first[hh];
  // Zeroed before the early return, so a household without contacts still leaves defined values.
  for (int a = 0; a < n_infected; ++a) esc[a] = 0.0;
  const int c0 = st.first_contact[hh];
  if (m <= c0) return 0.0;
  const double size_pow = p.size_pow[st.size[hh]];
  // Here sc.q is indexed by the infector's position a, not by its household-local number k as
  // elsewhere. The scratch is therefore not a prepared state for the effect steps.
  for (int a = 0; a < n_infected; ++a) {
    // The pressure without the random effect: exp(b) multiplies it.
    sc.q[a] = pressure(p, infectivity(st, p, f + inf[a]), 0.0, size_pow);
  }
  const long S = st.start[hh];
  // A household with many infected members sums its contacts' s by window
  // end (blocked_large.h).
  const bool by_days = household_by_days(st, hh);
  std::vector<double>& sigma = window_sums();
  // One slot per g = S + 1 .. S + G, so index n - 1 below always fits.
  if (by_days) sigma.assign(static_cast<std::size_t>(window_ends(st, hh)), 0.0);
  double comm = 0.0;
  int c = 0;
  for (int i = c0; i < m; ++i) {
    const long g = window_end(st, f + i, st.end[hh]);
    const long lo = risk_from(st, hh, f + i);
    const long n = g - lo;
    if (n <= 0) continue;
    const double s = std::exp(susceptibility(st, p, f + i));
    const bool infected = st.infected[f + i] != 0;
    double cesc = 0.0, cinf = 0.0;
    sc.s[i] = s;
    sc.ce[i] = exposure_factor(st, p, f + i);
    community_parts(p, lo, g, n, sc.ce[i], infected, &cesc, &cinf);
    comm += s * cesc;
    double* wc = infected ? w + static_cast<std::size_t>(c) * n_infected : nullptr;
    if (by_days) {
      // The escapes by window end (below); the infection day's pressures.
      sigma[n - 1] += s;
      for (int a = 0; infected && a < n_infected; ++a) {
        const long lag = g - 1 - st.day[f + inf[a]];
        // No end of the infector's presence is tested, because household_by_days() refuses studies
        // with members' own follow-up.
        wc[a] = lag >= 0 && lag < p.L ? s * (p.pmf[lag] * sc.q[a]) : 0.0;
      }
    } else {
      for (int a = 0; a < n_infected; ++a) {
        double pc = 0.0, pp = 0.0;
        const int mk = f + inf[a];
        add_pair_pressure(p, lo, g, st.day[mk], infects_to(st, hh, mk), sc.q[a], pc, pp);
        esc[a] += s * pc;
        if (infected) wc[a] = s * pp;
      }
    }
    // c advances only for infected contacts at risk, so the rows follow member order.
    // ScaleSums::merge_rows() walks the members with the same conditions and relies on that.
    if (infected) base[c++] = s * cinf;
  }
  if (by_days) {
    for (int a = 0; a < n_infected; ++a) {
      // escape_weight() is per unit of pressure, so one pass over the window ends serves each
      // infector, in place of a pass over the contacts.
      esc[a] = escape_weight(p, S, sigma, st.day[f + inf[a]]) * sc.q[a];
    }
  }
  // comm is an escape hazard that enters the log-likelihood with a minus sign, so the found term
  // is subtracted: 0.3 with a term of 0.9 becomes -0.6 and contributes +0.6.
  if (!st.found_by_case.empty() && st.found_by_case[hh] != 0) comm -= found_by_case_term(st, hh, p);
  return comm;
}

double household_re(const Study& st, int hh, const Pars& p) {
  // Returns before re_sd is used, so its logarithm and the division by it are not needed in a
  // model without random effects.
  if (st.lay.with_re == 0) return 0.0;
  const int f = st.first[hh];
  const double log_sd = std::log(p.re_sd);
  double out = 0.0;
  // Only infected members contribute a density; the effects of the others are not counted.
  for (int a = st.inf_first[hh]; a < st.inf_first[hh + 1]; ++a) {
    const double z = st.b[f + st.inf_members[a]] / p.re_sd;
    out += maths::normal_logdens(z, log_sd);
  }
  return out;
}

}  // namespace blocked
}  // namespace domisim
