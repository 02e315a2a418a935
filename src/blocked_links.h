// Infectors named by contact tracing in the blocked model.
//
// A contact infected on day g has the hazard x = s (c(g) + sum_k w[g - 1 - t_k] q_k)
// on that day: the community's part and each infected member's. Given its
// infection on day g, the chance that member j was its source is j's part of
// x (the community's, c(g) / (c(g) + ...), for the community). A link that
// names source j and is right with probability p multiplies the contact's
// term by
//   p * share_j + (1 - p),
// the mixture of a right link (the share) and one that was named without
// regard to the true source (a factor that does not depend on the
// parameters, taken as 1). With p = 1 it is the share itself. A named member
// must be infected before the contact (on a day before g) whatever p: the
// order is data, and a state that breaks it has probability zero.
//
// The factor makes a contact's term non-linear in the pressures, so the
// block moves' sums cannot hold it: the block moves by the sums add the
// links' factors household by household (study_link_term()), the scale
// moves' parts hold each linked contact's parts of its hazard and add the
// factors from them (ScaleSums::link_terms()), and the day draws add the
// factors of every link of the household at each candidate day.
//
// Nothing here touches R but links_study(), which runs on the main thread.
#ifndef DOMISIM_BLOCKED_LINKS_H
#define DOMISIM_BLOCKED_LINKS_H

#include "blocked_model.h"

namespace domisim {
namespace blocked {

// Whether household hh has named links.
inline bool has_links(const Study& st, int hh) {
  return !st.link_first.empty() && st.link_first[hh + 1] > st.link_first[hh];
}

// The log factor of one link of household hh, from the pressures q of its
// infected members and the contacts' exposure factors ce (both by
// household-local member, as household_prepare() leaves them in its
// scratch), at the members' days as they stand: -Inf when the named member
// was not infected before the contact, 0 for a contact without a day at
// risk or without any hazard on its day (its infection term says so).
double link_log_factor(const Study& st, int hh, const Pars& p, const double* q, const double* ce,
                       const NamedLink& link);

// The sum of link_log_factor() over the links of household hh.
double household_link_term(const Study& st, int hh, const Pars& p, const double* q,
                           const double* ce);

// Adds to lw[0 .. E - S - 1] the links' term of household hh with infected
// member k on each day S + 1 .. E (sc prepared by household_prepare()); the
// member's day is restored.
void link_day_weights(Study& st, int hh, const Pars& p, const EvalScratch& sc, int k,
                      double* lw);

// household_link_term() of household hh at p, its pressures and exposure
// factors made afresh in sc.
double household_link_term_afresh(const Study& st, int hh, const Pars& p, EvalScratch& sc);

// The sum of household_link_term_afresh() over the study's households with
// links at p, evaluated over threads into `values` (one per household with
// links) and summed in row order on the calling thread: the block moves by
// the study's sums add it to theirs.
double study_link_term(const Study& st, const Pars& p, std::vector<double>& values);

// The link of contact i of household hh (nullptr when it has none).
const NamedLink* contact_link(const Study& st, int hh, int i);

// Turns the sources' shares of a linked contact (share[0] the community's,
// then one per other infected member, slot `named` being the named
// source's) into their probabilities given the link:
// share_x (p [x = named] + 1 - p) / (p share_named + 1 - p).
void link_shares(double* share, int slots, int named, double prob);

// Reads the optional `link_member` (0-based member indices in study order,
// increasing), `link_source` (the named infector's household-local index,
// -1 for the community) and `link_prob` (in [0, 1]) of `args` into st, with
// an R error naming the element and the link when one is not a named
// infector of an infected contact; then moves unobserved days that break a
// link's order to days that keep it (the named source's day plus the serial
// interval's most likely length), so that the chain starts where the links
// allow.
void links_study(const Rcpp::List& args, Study& st, const Serial& ser);

}  // namespace blocked
}  // namespace domisim

#endif  // DOMISIM_BLOCKED_LINKS_H
