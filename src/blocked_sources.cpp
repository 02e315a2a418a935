// Who infected whom in one household's state (household_sources(), see
// blocked_model.h): each infected contact's shares of its hazard on its
// infection day, from the community and from each infected member, a named
// infector's link taken into account.
#include "blocked_model.h"

#include "blocked_links.h"
#include "blocked_member_terms.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace domisim {
namespace blocked {

namespace {

// The hazard on day g from the community (`community`, the contact's) and the
// infected members of household hh (their q in sc), in the members' order:
// returns the total and
// puts in `parts` each infector within the serial interval (its index among
// the infected members) with its part. An infected contact's own day comes
// one day after its last day at risk and adds nothing: every contact of day g
// has this hazard.
double day_hazard(const Study& st, int hh, const Pars& p, const EvalScratch& sc, long g,
                  double community, std::vector<std::pair<int, double>>& parts) {
  const int f = st.first[hh];
  const int* inf = st.inf_members.data() + st.inf_first[hh];
  const int n_infected = st.inf_first[hh + 1] - st.inf_first[hh];
  parts.clear();
  double total = community;
  for (int c = 0; c < n_infected; ++c) {
    const int k = inf[c];
    const long lag = g - 1 - st.day[f + k];
    if (lag >= 0 && lag < p.L && g <= infects_to(st, hh, f + k)) {
      const double part = p.pmf[lag] * sc.q[k];
      total += part;
      parts.emplace_back(c, part);
    }
  }
  return total;
}

// The sources' shares of infected member a (its index among the infected
// members) of household hh, whose link is `link`, given the link (see
// link_shares()), added to its slots `share`; sc.parts holds its day's parts
// of the hazard `total` (the community's `comm`).
void linked_sources(const Study& st, int hh, int a, double total, double comm,
                    const NamedLink& link, const EvalScratch& sc, double* share) {
  const int* inf = st.inf_members.data() + st.inf_first[hh];
  const int n_infected = st.inf_first[hh + 1] - st.inf_first[hh];
  std::vector<double> x(n_infected, 0.0);
  int named = 0;
  x[0] = comm / total;
  for (const auto& part : sc.parts) {
    if (part.first != a) x[1 + part.first - (part.first > a ? 1 : 0)] = part.second / total;
  }
  for (int c = 0; c < n_infected; ++c) {
    if (c != a && inf[c] == link.source) named = 1 + c - (c > a ? 1 : 0);
  }
  link_shares(x.data(), n_infected, named, link.prob);
  for (int c = 0; c < n_infected; ++c) share[c] += x[c];
}

}  // namespace

int household_sources(const Study& st, int hh, const Pars& p, EvalScratch& sc, double* out) {
  const int f = st.first[hh];
  const int m = st.first[hh + 1] - f;
  const int* inf = st.inf_members.data() + st.inf_first[hh];
  const int n_infected = st.inf_first[hh + 1] - st.inf_first[hh];
  const int c0 = st.first_contact[hh];
  if (m <= c0 || n_infected == 0) return 0;
  for (int a = 0; a < n_infected; ++a) {
    const int k = inf[a];
    sc.q[k] = pressure(p, infectivity(st, p, f + k), st.b[f + k], p.size_pow[st.size[hh]]);
  }
  // The infected contacts with a day at risk by day (and member), so that
  // each day's hazard is summed once.
  // The infected members before the first contact (the index case) have no
  // slots.
  int lead = 0;
  while (lead < n_infected && inf[lead] < c0) ++lead;
  sc.by_day.clear();
  for (int a = lead; a < n_infected; ++a) {
    // An uncertain member not infected keeps its place and has no source.
    if (st.infected[f + inf[a]] == 0) continue;
    const long g = st.day[f + inf[a]];
    if (g - risk_from(st, hh, f + inf[a]) > 0) sc.by_day.emplace_back(g, a);
  }
  std::sort(sc.by_day.begin(), sc.by_day.end());
  double total = 0.0, comm = p.community;
  for (std::size_t r = 0; r < sc.by_day.size(); ++r) {
    const long g = sc.by_day[r].first;
    const int a = sc.by_day[r].second;
    // The contact's community hazard on day g (the constant one: the same for
    // every contact).
    double comm_a = p.community;
    if (p.cal != nullptr) {
      const int mi = f + inf[a];
      comm_a = exposure_factor(st, p, mi) * p.cal->daily[g - p.cal->origin];
    }
    if (r == 0 || g != sc.by_day[r - 1].first || comm_a != comm) {
      comm = comm_a;
      total = day_hazard(st, hh, p, sc, g, comm, sc.parts);
    }
    if (!(total > 0)) continue;
    // The slots of contact a: the community, then the other infected members.
    double* share = out + static_cast<std::size_t>(a - lead) * n_infected;
    const NamedLink* link = contact_link(st, hh, inf[a]);
    if (link != nullptr) {
      linked_sources(st, hh, a, total, comm, *link, sc, share);
      continue;
    }
    share[0] += comm / total;
    for (const auto& part : sc.parts) {
      if (part.first != a) share[1 + part.first - (part.first > a ? 1 : 0)] += part.second / total;
    }
  }
  return (n_infected - lead) * n_infected;
}

}  // namespace blocked
}  // namespace domisim
