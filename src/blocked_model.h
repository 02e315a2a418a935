// The blocked sampler's model: the household likelihood in its pair form,
// evaluated per household from the members' infection days, random effects
// and covariates, and the study structure that the sampler's moves share.
//
// For a household of size m with window S..E, contact i is at risk on the days
// S + 1 .. g_i - 1 and, if infected, infected on day g_i = t_i (g_i = E + 1 if
// not infected). With w the serial-interval vector (w[l] for an interval of
// l + 1 days), cum[x] = w[0] + ... + w[x - 1], and lag = g_i - 1 - t_k:
//   Wc[i,k] = cum[min(lag, L)] (0 for lag <= 0)  pressure summed over the escape days
//   Wp[i,k] = w[lag] (0 unless 0 <= lag < L)     pressure on the infection day
// and
//   loglik = sum_i - s_i (community n_i + sum_k Wc[i,k] q_k)
//            + sum_{i infected} log(1 - exp(-s_i (community + sum_k Wp[i,k] q_k))),
// with n_i = g_i - S - 1, s_i = exp(susceptibility predictor of i) and
//   q_k = household exp(infectivity predictor of k + b_k) / (m - 1)^size_exponent.
// With a community hazard that follows the calendar, or exposure covariates,
// `community n_i` becomes e_i (C(g_i - 1) - C(S)) and the infection day's
// `community` e_i c(g_i), where c(d) is the daily community hazard of
// calendar day d, C its running sum and e_i = exp(exposure predictor of i):
// see Calendar below.
// Where members have their own follow-up (Study::entry, exit), contact i is
// at risk on the days a_i + 1 .. g_i - 1 (a_i its entry; g_i = its exit + 1
// if not infected), so S becomes a_i above, and infector k puts pressure on
// the others only up to its exit x_k: Wc[i,k] sums w over the escape days up
// to x_k, and Wp[i,k] = 0 if g_i > x_k (add_pair_pressure()).
// It is the transmission kernel's likelihood (household.h) written per
// (contact, infector) pair instead of per day; the two agree to rounding (the
// tests hold them to 1e-12 relative). A parameter move costs one pass over the
// pairs, and a changed day costs nothing to refresh. The small formulas (the
// predictors, the size power, the random effects' density, log(1 - e^-x))
// are the kernel's, from model_maths.h.
//
// Nothing here touches R: the evaluation runs on worker threads.
#ifndef DOMISIM_BLOCKED_MODEL_H
#define DOMISIM_BLOCKED_MODEL_H

#include "domisim.h"
#include "model_maths.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace domisim {
namespace blocked {

// A categorical variable of one member whose value is imputed.
struct MissingVar {
  int member = 0;       // member index within the household
  int var = 0;          // the variable in Study::map
  int levels = 1;       // levels drawn among (at least 1)
  int count_first = 0;  // into the level counts of the summaries
};

// An infected contact's named infector: the household-local member index of
// the contact and of its infector (-1: the community), and the probability
// that the link is right.
struct NamedLink {
  int contact = 0;
  int source = -1;
  double prob = 1.0;
};

// The study as the sampler holds it: one entry per member, households by
// offsets. Days are whole numbers held as integers.
struct Study {
  Layout lay{};
  int n_cov = 0;
  int H = 0;
  int max_size = 0;                     // the largest model size
  std::vector<int> first;               // H + 1: first member of each household
  std::vector<int> size;                // per household: the model size m of the size power,
                                        // its members plus its members not at risk
  std::vector<long> start, end;         // S and E per household
  std::vector<int> first_contact;       // per household: its first contact (first_contact_of())
  std::vector<unsigned char> found_by_case;  // per household: 1 if found through a case
                                             // (found_by_case_study(); empty: none)
  std::vector<int> inf_first;           // H + 1: into inf_members
  std::vector<int> inf_members;         // infected members (household-local index), per household
  std::vector<unsigned char> infected;  // per member
  std::vector<long> day;                // per member: infection day (infected members)
  std::vector<double> b;                // per member: random effect
  std::vector<double> cov;              // per member: n_cov covariates
  std::vector<unsigned char> free_day;  // per member: infection day unobserved
  std::vector<int> var_first;           // H + 1: into vars
  std::vector<MissingVar> vars;
  CategoricalMap map;                   // how a level is coded in the covariates
  std::vector<long> draw_first;         // H + 1: draws of a household sweep
  int n_exp = 0;                        // exposure covariates per member
  std::vector<double> expo;             // per member: n_exp exposure covariates
  // The share model of the missing levels (blocked_shares.h): per variable of
  // map, its first level's slot (and one past the last); per slot, the log
  // share (empty: every level weighs the same), the Dirichlet prior's
  // parameter (NA: held fixed), the listed people's count and a buffer.
  std::vector<int> share_first;
  std::vector<double> log_share, share_prior, share_listed, share_count;
  // The log share of level `level` of variable v (0 without a share model).
  double level_log_share(int v, int level) const {
    return log_share.empty() ? 0.0 : log_share[share_first[v] + level];
  }
  // Prior weights of unobserved infection days (windows, onsets): per member
  // the start of its log weights of the days S + 1 .. E in day_logw, or -1
  // for a day equally likely on every day at risk; empty when no member has any.
  std::vector<long> day_prior_at;
  std::vector<double> day_logw;
  // Infectors named by contact tracing (blocked_links.h): per household its
  // links in links[link_first[h] .. link_first[h + 1]); both empty without any.
  std::vector<int> link_first;
  std::vector<NamedLink> links;
  std::vector<int> link_rows;  // the households with links, in row order
  // The members' own follow-up (empty: every member's is its household's
  // S..E): per member its entry and exit; it is at risk on the days
  // entry + 1 .. exit and infects the others up to its exit.
  std::vector<long> entry, exit;
  // Infection status from a test (blocked_status.h): per member, 1 where its
  // status is drawn, and its result's code; the test's sensitivity and
  // specificity. Empty: every status as the table has it.
  std::vector<unsigned char> uncertain;
  std::vector<int> test_code;
  double test_se = 1.0, test_sp = 1.0;
  // The Beta priors' shapes of the sensitivity then the specificity (NaN:
  // held fixed); empty: both fixed.
  std::vector<double> test_shape;
};

// How the community hazard follows the calendar: its form and the calendar
// days it covers (its parameters lie where the ParaLayout says). Days are
// those of the table (one calendar for every household).
struct CalendarSpec {
  enum Form { kConstant = 0, kPeriods = 1, kLevels = 2 };
  int form = kConstant;
  long origin = 0;            // the calendar day of index 0
  long days = 0;              // days covered: origin .. origin + days - 1
  std::vector<int> period;    // kPeriods: the period of each day (0 ..)
  std::vector<double> level;  // kLevels: the relative level of each day
  int n_periods = 1;          // kPeriods: the hazard of period 0 is `community`, of
                              // period k >= 1 the ParaLayout's periods.at + k - 1
  double rw_prior_sd = 1.0;   // scale of the half-normal prior of their walk's sd
  int n_exp = 0;              // exposure coefficients
  // Whether a contact's community term needs the calendar (otherwise the
  // constant hazard's own arithmetic is used).
  bool active() const { return form != kConstant || n_exp > 0; }
  // The periods of the calendar, as fixed_para_layout() counts them (1 for
  // a hazard without periods).
  int layout_periods() const { return form == kPeriods ? n_periods : 1; }
  // The parameter layout of a table of layout lay with this calendar.
  ParaLayout fixed_layout(const Layout& lay, bool serial) const {
    return fixed_para_layout(lay, n_exp, layout_periods(), serial);
  }
};

// The daily community hazard c(d) of the calendar days of a CalendarSpec
// (index d - origin) for one parameter vector, and its running sums
// cum[x] = c[0] + ... + c[x - 1].
struct Calendar {
  long origin = 0;
  std::vector<double> daily, cum;
  void set(const CalendarSpec& spec, const ParaLayout& at, const std::vector<double>& para);
};

// The serial interval as the evaluation reads it: w[l] for an interval of
// l + 1 days, and its prefix sums cum[x] = w[0] + ... + w[x - 1].
struct Serial {
  std::vector<double> pmf, cum;
  void set(const double* w, int L) {
    pmf.assign(w, w + L);
    cum.assign(static_cast<std::size_t>(L) + 1, 0.0);
    for (int l = 0; l < L; ++l) cum[l + 1] = cum[l] + pmf[l];
  }
};

// The model's parameters as the evaluation reads them.
struct Pars {
  double re_sd = 1, community = 0, household = 0, size_exponent = 0;
  const double* inf_coef = nullptr;  // n_inf infectivity coefficients
  const double* sus_coef = nullptr;  // n_sus susceptibility coefficients
  const double* pmf = nullptr;
  const double* cum = nullptr;       // L + 1 prefix sums of pmf
  int L = 0;
  const double* size_pow = nullptr;  // (m - 1)^size_exponent by household size m
  // A community hazard by calendar day (null: the constant `community`), and
  // the n_exp exposure coefficients.
  const Calendar* cal = nullptr;
  const double* exp_coef = nullptr;
  int n_exp = 0;
};

// The parameters of the vector `para`, laid out as `at` says, with the
// serial interval `ser`. The result points into para, ser and size_pow,
// which it fills for households of up to max_size members; they must
// outlive it unchanged.
Pars point_pars(const std::vector<double>& para, const ParaLayout& at, const Serial& ser,
                int max_size, std::vector<double>& size_pow);
// The same with the community hazard of `spec` filled into `cal`, which must
// outlive the result too (with an inactive spec, point_pars() above).
Pars point_pars(const std::vector<double>& para, const ParaLayout& at, const Serial& ser,
                int max_size, std::vector<double>& size_pow, const CalendarSpec& spec,
                Calendar& cal);

// The community parts of a contact of household window S whose last day at
// risk is g - 1 (n = g - S) and exposure factor e: the pressure summed over
// its escape days (*esc) and on day g (*inf, read only when infected).
inline void community_parts(const Pars& p, long S, long g, long n, double e, bool infected,
                            double* esc, double* inf) {
  if (p.cal == nullptr) {
    *esc = p.community * static_cast<double>(n - 1);
    *inf = p.community;
    return;
  }
  const double* cum = p.cal->cum.data();
  const long o = p.cal->origin;
  *esc = e * (cum[g - o] - cum[S + 1 - o]);
  *inf = infected ? e * p.cal->daily[g - o] : 0.0;
}

// Adds the pressure q of an infector whose day lies lag >= 0 days before the
// contact's last day at risk: to the sum over the escape days (wc) and, within
// the serial interval, to the infection day's (wp).
inline void add_pressure(const Pars& p, long lag, double q, double& wc, double& wp) {
  if (lag < p.L) {
    wp += p.pmf[lag] * q;
    wc += p.cum[lag] * q;
  } else {
    wc += p.cum[p.L] * q;
  }
}

// The last day at risk plus one of member mi of a household with window S..E:
// its infection day, or its exit + 1 if not infected (E + 1 without own
// follow-up).
inline long window_end(const Study& st, int mi, long E) {
  return st.infected[mi] != 0 ? st.day[mi] : (st.exit.empty() ? E : st.exit[mi]) + 1;
}

// The day before the first day at risk of member mi of household hh: its
// entry, or the household's start S.
inline long risk_from(const Study& st, int hh, int mi) {
  return st.entry.empty() ? st.start[hh] : st.entry[mi];
}

// The last day at risk of member mi of household hh if not infected: its
// exit, or the household's end E.
inline long member_exit(const Study& st, int hh, int mi) {
  return st.exit.empty() ? st.end[hh] : st.exit[mi];
}

// A day after every day of a study.
constexpr long kNoExit = 1L << 40;

// The last day on which member mi of household hh infects the others: its
// exit, or kNoExit for a member that stays to the household's end E (no
// day after E is at risk, and the sums of a contact read after E, as those
// of a contact not infected are, stay those of the plain form).
inline long infects_to(const Study& st, int hh, int mi) {
  return st.exit.empty() || st.exit[mi] >= st.end[hh] ? kNoExit : st.exit[mi];
}

// Adds the pressure q of an infector infected on day tk and present up to day
// xk to a contact at risk on the days lo + 1 .. g - 1 and, if infected,
// infected on day g: to the sum over the contact's escape days on which the
// infector is present (wc) and, if it is present on day g, to day g's (wp).
// Where the infector stays to day g and the contact was at risk before tk
// (every pair without own follow-up), this is add_pressure() of the lag
// g - 1 - tk, to the bit.
inline void add_pair_pressure(const Pars& p, long lo, long g, long tk, long xk, double q,
                              double& wc, double& wp) {
  const long lag = g - 1 - tk;
  if (xk >= g && lo <= tk) {
    if (lag >= 0) add_pressure(p, lag, q, wc, wp);
    return;
  }
  const long L = p.L;
  if (g <= xk && lag >= 0 && lag < L) wp += p.pmf[lag] * q;
  const long top = std::min(std::min(g - 1, xk) - tk, L);
  const long bottom = std::min(std::max(lo - tk, 0L), L);
  if (top > bottom) wc += (p.cum[top] - p.cum[bottom]) * q;
}

// The model's two parts of a contact's term, each fast path gathering its
// inputs its own way (by contact here and in the day draws, by patterns in
// the block sums, by infector in the scale sums, by period in the
// calendar's moves) and calling these for the arithmetic:
// the escape part, -(s (esc + wc)), from the contact's susceptibility factor
// s and the community's (esc) and the infectors' (wc) pressure summed over
// its escape days;
inline double escape_part(double s, double esc, double wc) { return -(s * (esc + wc)); }
// the infection term, log(1 - exp(-x)), from its hazard x on its infection
// day (susceptibility included).
inline double infection_term(double x) { return maths::log1mexp_accurate(x); }

// One contact's term from its community parts esc and inf
// (community_parts()) and its sums wc and wp (see above), s its exp
// susceptibility predictor: escape on its days before g and, if infected,
// infection on day g.
inline double contact_term(double s, double esc, double inf, double wc, double wp,
                           bool infected) {
  double t = escape_part(s, esc, wc);
  if (infected) t += infection_term(s * (inf + wp));
  return t;
}

// The summed pressures (wc, wp) on a contact of household hh at risk on the
// days lo + 1 .. g - 1, over the household's infected members in their order
// (their q in sc), each up to its exit (add_pair_pressure()). An infected
// contact is not its own infector, but its own day lies one day after its
// last day at risk and adds nothing: the sums are those of every contact with
// the same lo and g.
struct EvalScratch;
void pair_sums(const Study& st, int hh, const Pars& p, const EvalScratch& sc, long lo, long g,
               double& wc, double& wp);

// Per-thread buffers of one household evaluation.
struct EvalScratch {
  std::vector<double> q, s;
  // The prepared state of one household (see household_prepare()): per
  // member, its infectivity predictor, and per contact, its summed pressure
  // over the escape days (wc) and on the infection day (wp), and its term.
  std::vector<double> eta, wc, wp, term, wc_new, wp_new, term_new;
  // Per contact: its exposure factor e and community parts (community_parts()).
  std::vector<double> ce, cesc, cinf;
  double size_pow = 1.0, q_new = 0.0;
  // The prepared household's term of being found through a case
  // (found_by_case_term(); 0 for other households).
  double found = 0.0;
  // A contact's two sums depend on its last day at risk only: the sums of the
  // days S + 1 .. E + 1 are kept by day (index g - S - 1) during one
  // preparation, valid where day_seen equals visit.
  std::vector<double> day_wc, day_wp;
  std::vector<unsigned long long> day_seen;
  unsigned long long visit = 0;
  // household_sources(): the infected contacts by day, and one day's parts.
  std::vector<std::pair<long, int>> by_day;
  std::vector<std::pair<int, double>> parts;
  void reserve(int m) {
    if (static_cast<int>(q.size()) < m) {
      for (auto* v : {&q, &s, &eta, &wc, &wp, &term, &wc_new, &wp_new, &term_new, &ce, &cesc,
                      &cinf}) {
        v->resize(m);
      }
    }
  }
  // Starts a preparation whose days are kept over `days` slots.
  void begin_days(long days) {
    if (static_cast<long>(day_seen.size()) < days) {
      day_wc.resize(days);
      day_wp.resize(days);
      day_seen.resize(days, 0);
    }
    ++visit;
  }
};

// The term of a household found through a case: minus the log of the chance
// that it has at least one infection in its window S..E,
//   -log(1 - exp(-sum_i s_i e_i (C(E) - C(S)))),
// its members' community escape over the whole window (without an infection
// there is no household pressure): it depends on the community hazard and the
// susceptibility and exposure coefficients only, not on the days.
double found_by_case_term(const Study& st, int hh, const Pars& p);
// Its members' summed s_i e_i: the term is -log(1 - exp(-weight (C(E) -
// C(S)))), the form the moves of the period hazards evaluate it by.
double found_by_case_weight(const Study& st, int hh, const Pars& p);

// The contact log-likelihood of household hh in its current state, keeping in
// sc the per-contact sums that a change of one member's random effect updates
// (with the term of a household found through a case).
double household_prepare(const Study& st, int hh, const Pars& p, EvalScratch& sc);

// The contact log-likelihood of household hh (prepared in sc) if infected
// member k's random effect were `b`; the new per-contact values go to the
// *_new buffers of sc. household_commit() makes them the prepared state.
double household_effect_change(const Study& st, int hh, const Pars& p, EvalScratch& sc, int k,
                               double b);
void household_commit(const Study& st, int hh, EvalScratch& sc, int k);

// The contact term of member k (household-local, not infected) of household
// hh, prepared in sc, under its covariates as they stand, with the sums of
// its escape days kept in sc (they do not depend on its own covariates); its
// susceptibility factor goes to *s. The very term household_prepare() would
// give it. 0 (and *s = 0) for a member without a day at risk or before the
// first contact.
double household_uninfected_term(const Study& st, int hh, const Pars& p, const EvalScratch& sc,
                                 int k, double* s);

// The parts of household hh's contacts that the community's moves read
// (blocked_calendar.h): for each contact i (first contact .. m - 1) with a
// day at risk, a[i] = s_i e_i and h[i] = s_i wp_i (wp on its infection day;
// 0 if not infected). Cheaper than household_prepare(): no sums over the escape days.
void household_community_parts(const Study& st, int hh, const Pars& p, EvalScratch& sc,
                               double* a, double* h);

// The parts of household hh's contact log-likelihood that stay while only its
// random effects move (the scale moves'). With e_k = exp(b_k) of its infected
// members in their order,
//   loglik = -comm - sum_k esc[k] e_k
//            + sum_c log(1 - exp(-(base[c] + sum_k w[c * n + k] e_k)))
// over its infected contacts c with a day at risk (in member order; n its
// infected members): esc[k] is infector k's pressure over every contact's
// escape days, base[c] the contact's community hazard on its infection day
// and w its infectors' on that day, each times the contact's
// susceptibility. Returns comm, the community's part of the escapes (less
// the term of a household found through a case, which the random effects do
// not change); writes
// household_effect_contacts() entries of base and of w (n each), and leaves
// each contact's s and exposure factor in sc.s and sc.ce.
double household_effect_parts(const Study& st, int hh, const Pars& p, EvalScratch& sc,
                              double* esc, double* base, double* w);
// The number of infected contacts of household hh with a day at risk (their
// days stay after the household's start in the chain: the number is fixed).
int household_effect_contacts(const Study& st, int hh);

// Log density of the random effects of the infected members of household hh
// (0 when the study has no random effects).
double household_re(const Study& st, int hh, const Pars& p);

// Shares of the hazard on each infected contact's infection day, per
// source: the community first, then each other infected member in the order
// of the household's infected members. Adds them to out[0 ..], one slot per
// source of every infected contact (contacts in increasing member order);
// returns the number of slots (a contact without a day at risk adds nothing
// to its slots).
int household_sources(const Study& st, int hh, const Pars& p, EvalScratch& sc, double* out);

}  // namespace blocked
}  // namespace domisim

#endif  // DOMISIM_BLOCKED_MODEL_H
