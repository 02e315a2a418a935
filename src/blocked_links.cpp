// Infectors named by contact tracing (see blocked_links.h).
#include "blocked_links.h"

#include "blocked_workers.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace domisim {
namespace blocked {

// The contact's susceptibility multiplies every part of its hazard, so it cancels from the share
// and is not an argument. The days are read from st at the moment of the call, which is what lets
// link_day_weights() try out candidate days by changing them in place.
double link_log_factor(const Study& st, int hh, const Pars& p, const double* q, const double* ce,
                       const NamedLink& link) {
  const int f = st.first[hh];
  const long S = st.start[hh];
  const long g = st.day[f + link.contact];
  if (g - S <= 0) return 0.0;
  // Tested before the mixture, so a low link.prob cannot rescue a wrong order. Infection on the
  // same day also breaks it: with both on day 5 the lag is 5 - 1 - 5 = -1.
  if (link.source >= 0 && g - 1 - st.day[f + link.source] < 0) {
    return -std::numeric_limits<double>::infinity();
  }
  double esc = 0.0, total = 0.0;
  community_parts(p, S, g, g - S, ce[link.contact], true, &esc, &total);
  // A link to the community takes the community's hazard as its named part. For a member it starts
  // at 0 and stays there if that member's lag is L or more: the factor is then log(0) = -Inf for a
  // certain link and log(1 - prob) for another.
  double named = link.source < 0 ? total : 0.0;
  const int* inf = st.inf_members.data() + st.inf_first[hh];
  const int n_infected = st.inf_first[hh + 1] - st.inf_first[hh];
  for (int a = 0; a < n_infected; ++a) {
    const int k = inf[a];
    const long lag = g - 1 - st.day[f + k];
    if (k == link.contact || lag < 0 || lag >= p.L) continue;
    const double part = p.pmf[lag] * q[k];
    total += part;
    if (k == link.source) named = part;
  }
  // Written as a negation so that a NaN total leaves here too, and 0 / 0 is not formed below.
  if (!(total > 0)) return 0.0;
  // With a community part of 0.01, a named source's 0.03 and another infector's 0.06, the share is
  // 0.3. At prob 0.9 the factor is 0.9 * 0.3 + 0.1 = 0.37.
  const double share = named / total;
  return link.prob == 1.0 ? std::log(share) : std::log(link.prob * share + (1.0 - link.prob));
}

double household_link_term(const Study& st, int hh, const Pars& p, const double* q,
                           const double* ce) {
  double out = 0.0;
  // Indexes link_first without a check, so the study must have links: callers test has_links() or
  // go through link_rows.
  for (int r = st.link_first[hh]; r < st.link_first[hh + 1]; ++r) {
    out += link_log_factor(st, hh, p, q, ce, st.links[r]);
  }
  return out;
}

// Every link of the household is evaluated again on each day, since k may be the contact of one
// link, the source of another and one of the rival infectors in a third. The pressures in sc do
// not depend on the days and stay valid throughout.
void link_day_weights(Study& st, int hh, const Pars& p, const EvalScratch& sc, int k,
                      double* lw) {
  if (!has_links(st, hh)) return;
  // A reference into the study: household_link_term() sees each trial day through it. Nothing else
  // may read this household's days until the old one is put back.
  long& day = st.day[st.first[hh] + k];
  const long keep = day;
  const long S = st.start[hh], D = st.end[hh] - S;
  for (long j = 0; j < D; ++j) {
    day = S + 1 + j;
    lw[j] += household_link_term(st, hh, p, sc.q.data(), sc.ce.data());
  }
  day = keep;
}

namespace {

// The links' terms of the households with links, over threads.
struct LinkTerms : public RcppParallel::Worker {
  const Study& st;
  const Pars& p;
  const std::vector<int>& rows;
  // One slot per entry of rows, so threads working on separate ranges write to separate elements.
  double* out;
  unsigned char* failed;
  LinkTerms(const Study& st_, const Pars& p_, const std::vector<int>& rows_, double* out_,
            unsigned char* failed_)
      : st(st_), p(p_), rows(rows_), out(out_), failed(failed_) {}
  void operator()(std::size_t begin, std::size_t end) override {
    // An exception must not leave a worker thread, so it becomes a flag that the calling thread
    // checks once the loop has ended.
    try {
      EvalScratch& sc = eval_scratch();
      sc.reserve(st.max_size);
      for (std::size_t i = begin; i < end; ++i) {
        out[i] = household_link_term_afresh(st, rows[i], p, sc);
      }
    } catch (...) {
      *failed = 1;
    }
  }
};

}  // namespace

double study_link_term(const Study& st, const Pars& p, std::vector<double>& values) {
  double out = 0.0;
  if (st.link_first.empty()) return out;
  values.resize(st.link_rows.size());
  unsigned char failed = 0;
  LinkTerms worker(st, p, st.link_rows, values.data(), &failed);
  parallel_rows(st.link_rows.size(), worker, st.links.size());
  check_worker_failure(failed);
  // Floating-point sums depend on their order, so adding here rather than in the workers gives the
  // same bits however the rows were split.
  for (const double v : values) out += v;
  return out;
}

// The first match is the only one, because links_study() accepts strictly increasing members. The
// pointer goes into st.links and lasts only until that vector changes.
const NamedLink* contact_link(const Study& st, int hh, int i) {
  if (st.link_first.empty()) return nullptr;
  for (int r = st.link_first[hh]; r < st.link_first[hh + 1]; ++r) {
    if (st.links[r].contact == i) return &st.links[r];
  }
  return nullptr;
}

void link_shares(double* share, int slots, int named, double prob) {
  // Computed before the loop overwrites share[named]. Shares 0.1, 0.3, 0.6 with slot 1 named at
  // prob 0.9 give 0.37, and then about 0.03, 0.81, 0.16, which again sum to 1.
  const double denom = prob * share[named] + (1.0 - prob);
  for (int x = 0; x < slots; ++x) {
    share[x] = share[x] * ((x == named ? prob : 0.0) + (1.0 - prob)) / denom;
  }
}

namespace {

// Moves unobserved days of household hh that break a link (the contact on
// or before its named source's day, or for a certain link, out of the
// source's serial interval of L days): the contact to the source's day plus
// `lead` (at most E), or else the source to the contact's day less `lead`
// (at least S + 1). Whether a day moved.
bool order_links(Study& st, int hh, long lead, long L) {
  const int f = st.first[hh];
  const long S = st.start[hh], E = st.end[hh];
  bool moved = false;
  for (int r = st.link_first[hh]; r < st.link_first[hh + 1]; ++r) {
    const NamedLink& link = st.links[r];
    if (link.source < 0) continue;
    long& gc = st.day[f + link.contact];
    long& gs = st.day[f + link.source];
    const long lag = gc - 1 - gs;
    // An uncertain link tolerates a lag beyond the serial interval, as its factor stays finite
    // there; a certain one does not.
    if (lag >= 0 && (lag < L || link.prob < 1.0)) continue;
    // The contact is moved first. The test on E leaves at least one day after the source's, so the
    // new day keeps the order even when it is cut at E.
    if (st.free_day[f + link.contact] != 0 && gs + 1 <= E) {
      // If the serial interval peaks at index 2, lead is 3: a source on day 10 puts the contact on
      // day 13, or on day 12 when E is 12.
      gc = std::min(E, gs + lead);
      moved = moved || gc - 1 - gs != lag;
    } else if (st.free_day[f + link.source] != 0 && gc - 1 >= S + 1) {
      gs = std::max(S + 1, gc - lead);
      // Only a changed lag counts as a move, so rewriting the same day does not call for another
      // pass.
      moved = moved || gc - 1 - gs != lag;
    }
  }
  return moved;
}

// Checks one link read from the arguments (r its position there).
void check_link(const Study& st, int hh, const NamedLink& link, R_xlen_t r) {
  const int f = st.first[hh];
  const int m = st.first[hh + 1] - f;
  if (link.contact < st.first_contact[hh] || st.infected[f + link.contact] == 0) {
    Rcpp::stop("`link_member`: link %d is not of an infected contact.", static_cast<int>(r + 1));
  }
  // The range is tested before source is used as an index. A missing source arrives as -2 and is
  // refused here.
  if (link.source >= m || link.source < -1 || link.source == link.contact ||
      (link.source >= 0 && st.infected[f + link.source] == 0)) {
    Rcpp::stop("`link_source`: link %d does not name another infected member of its household "
               "or the community (-1).", static_cast<int>(r + 1));
  }
  // The negated form also refuses NaN.
  if (!(link.prob >= 0.0 && link.prob <= 1.0)) {
    Rcpp::stop("`link_prob`: link %d must be a probability from 0 to 1.", static_cast<int>(r + 1));
  }
}

}  // namespace

void links_study(const Rcpp::List& args, Study& st, const Serial& ser) {
  // Cleared before the early return: an empty link_first is how the other functions recognise a
  // study without links.
  st.link_first.clear();
  st.links.clear();
  st.link_rows.clear();
  if (!args.containsElementNamed("link_member")) return;
  SEXP who_s = list_arg(args, "link_member");
  if (TYPEOF(who_s) != INTSXP) Rcpp::stop("`link_member` must be an integer vector.");
  const Rcpp::IntegerVector who(who_s);
  const R_xlen_t n = who.size();
  const Rcpp::IntegerVector source = int_vec_arg(args, "link_source", n);
  const Rcpp::NumericVector prob = num_arg(args, "link_prob", n);
  const int n_members = st.first[st.H];
  std::vector<int> count(st.H, 0);
  int hh = 0;
  for (R_xlen_t r = 0; r < n; ++r) {
    // Strictly increasing members allow at most one link per contact and let hh only move forward
    // through the households.
    if (who[r] == NA_INTEGER || who[r] < 0 || who[r] >= n_members ||
        (r > 0 && who[r] <= who[r - 1])) {
      Rcpp::stop("`link_member` must hold increasing member indices from 0 to %d.",
                 n_members - 1);
    }
    while (st.first[hh + 1] <= who[r]) ++hh;
    NamedLink link;
    link.contact = who[r] - st.first[hh];
    link.source = source[r] == NA_INTEGER ? -2 : source[r];
    link.prob = prob[r];
    check_link(st, hh, link, r);
    st.links.push_back(link);
    ++count[hh];
  }
  st.link_first.assign(st.H + 1, 0);
  for (int h = 0; h < st.H; ++h) {
    // Counts 0, 2, 1 give offsets 0, 0, 2, 3 and link_rows 1, 2.
    st.link_first[h + 1] = st.link_first[h] + count[h];
    if (count[h] > 0) st.link_rows.push_back(h);
  }
  if (st.links.empty()) {
    st.link_first.clear();
    return;
  }
  // The days that keep a link's order: the serial interval's most likely lag.
  const long lead = 1 + static_cast<long>(std::max_element(ser.pmf.begin(), ser.pmf.end()) -
                                          ser.pmf.begin());
  const long L = static_cast<long>(ser.pmf.size());
  for (int h = 0; h < st.H; ++h) {
    if (!has_links(st, h)) continue;
    // Moving one member can break a link that was in order, as in a chain of named sources, so the
    // passes repeat until none moves a day. The number of links bounds them, so links that
    // contradict each other cannot loop forever.
    const int passes = st.link_first[h + 1] - st.link_first[h];
    for (int a = 0; a < passes && order_links(st, h, lead, L); ++a) {
    }
  }
}

}  // namespace blocked
}  // namespace domisim
