// build()'s part of one household for the block moves' sums
// (blocked_block_sums.h): pair by pair, or by day for a household with many
// infected members (blocked_large.h).
#include "blocked_block_sums.h"
#include "blocked_large.h"

#include <algorithm>

namespace domisim {
namespace blocked {

// Adds one household's exposure to the block sums: b_ collects weighted escape sums by
// susceptibility row, infectivity row and household size, and d_ holds one row of infection-day
// sums per infected contact. add_pairs visits each contact and infector; add_by_days groups
// infectors and contacts that share days and rows, using gather_sources. Both read eb_, which must
// already hold this household's infector factors. The running index c ties a contact's d_ row to
// the entry add_contact stores, and a false return means there are more infected contacts than
// contacts_ allows.
bool BlockSums::add_contact(int c, int z, int msize, double w, int mi, double daily) {
  if (c >= contacts_) return false;
  contact_row_[c] = z;
  contact_size_[c] = msize;
  contact_weight_[c] = static_cast<int>(w);
  if (periods_) {
    contact_exp_[c] = exp_of_[mi];
    contact_daily_[c] = daily;
  }
  return true;
}

bool BlockSums::add_pairs(const Study& st, const Pars& p, int hh, double w, int& c) {
  const int f = st.first[hh];
  const int m = st.first[hh + 1] - f;
  const std::size_t nx = inf_rows_.size();
  const int msize = st.size[hh];
  const int* inf = st.inf_members.data() + st.inf_first[hh];
  const int n_infected = st.inf_first[hh + 1] - st.inf_first[hh];
  for (int i = st.first_contact[hh]; i < m; ++i) {
    const long g = window_end(st, f + i, st.end[hh]);
    const long S = risk_from(st, hh, f + i);  // the contact's own start
    // An empty window adds nothing, and an infected contact with one takes no index c.
    if (g - S <= 0) continue;
    const int z = sus_of_[f + i];
    const bool infected = st.infected[f + i] != 0;
    const double daily = add_community(p, S, g, infected, z, f + i, w);
    // Start of this susceptibility row's slab. With nx = 2 and sizes_ = 5, the cell for z = 1, x =
    // 1 and size 3 is 10 + 5 + 3 = 18.
    double* bz = b_.data() + static_cast<std::size_t>(z) * nx * sizes_;
    // Checked before the d_ address is formed, which also means that the add_contact call below
    // cannot fail.
    if (infected && c >= contacts_) return false;
    double* dc = infected ? d_.data() + static_cast<std::size_t>(c) * nx : nullptr;
    for (int a = 0; a < n_infected; ++a) {
      const int k = inf[a];
      const long lag = g - 1 - st.day[f + k];
      // The last exposed day is g - 1. With g = 8, an infector of day 7 has lag 0 and counts,
      // while one of day 8 does not.
      if (lag < 0) continue;
      double wc = 0.0, wp = 0.0;
      add_pair_pressure(p, S, g, st.day[f + k], infects_to(st, hh, f + k), eb_[a], wc, wp);
      const int x = inf_of_[f + k];
      // The household weight goes into the escape sum here, but not into dc; the contact's weight
      // is stored apart by add_contact.
      bz[static_cast<std::size_t>(x) * sizes_ + msize] += w * wc;
      if (infected) dc[x] += wp;
    }
    if (infected) add_contact(c++, z, msize, w, f + i, daily);
  }
  return true;
}

// The infectors of household hh by (day, infectivity row) with their summed
// e^b (eb_): src_key_ and src_eb_; returns their number.
std::size_t BlockSums::gather_sources(const Study& st, int hh) {
  const int f = st.first[hh];
  const int* inf = st.inf_members.data() + st.inf_first[hh];
  const int n_infected = st.inf_first[hh + 1] - st.inf_first[hh];
  src_key_.clear();
  for (int a = 0; a < n_infected; ++a) src_key_.emplace_back(st.day[f + inf[a]], a);
  const int* row_of = inf_of_.data() + f;
  // Ties on day and row are broken by position, so the order is total and the factors are added in
  // the same order each time.
  std::sort(src_key_.begin(), src_key_.end(), [row_of, inf](const std::pair<long, int>& u,
                                                            const std::pair<long, int>& v) {
    if (u.first != v.first) return u.first < v.first;
    const int xu = row_of[inf[u.second]], xv = row_of[inf[v.second]];
    return xu != xv ? xu < xv : u.second < v.second;
  });
  std::size_t n_src = 0;
  src_eb_.assign(src_key_.size(), 0.0);
  for (std::size_t j = 0; j < src_key_.size(); ++j) {
    // Merging is done in place. n_src never passes j, so no unread entry is overwritten. In merged
    // entries the second number is the infectivity row, no longer the position in the infector
    // list: infectors (3, row 0), (3, row 0), (5, row 1) leave two sources.
    const std::pair<long, int> key(src_key_[j].first, row_of[inf[src_key_[j].second]]);
    const double e = eb_[src_key_[j].second];
    if (n_src > 0 && src_key_[n_src - 1] == key) {
      src_eb_[n_src - 1] += e;
    } else {
      src_key_[n_src] = key;
      src_eb_[n_src++] = e;
    }
  }
  return n_src;
}

// Every contact whose window ends on g reads the same sums: the infectors'
// e^b summed by (day, infectivity row), the sums of each g made once, and the
// escape sums B added once per (g, susceptibility row) times its contacts.
bool BlockSums::add_by_days(const Study& st, const Pars& p, int hh, double w, int& c) {
  const int f = st.first[hh];
  const int m = st.first[hh + 1] - f;
  const int c0 = st.first_contact[hh];
  const std::size_t nx = inf_rows_.size(), nz = sus_rows_.size();
  const int msize = st.size[hh];
  // One start serves the whole household here, unlike in add_pairs, where each contact has its
  // own. Sharing sums by end day relies on this.
  const long S = st.start[hh];
  const std::size_t n_src = gather_sources(st, hh);
  const std::size_t slots = static_cast<std::size_t>(window_ends(st, hh));
  day_wc_.assign(slots * nx, 0.0);
  day_wp_.assign(slots * nx, 0.0);
  seen_.assign(slots, 0);
  count_.assign(slots * nz, 0.0);
  for (int i = c0; i < m; ++i) {
    const long g = window_end(st, f + i, st.end[hh]);
    if (g - S <= 0) continue;
    // A window ending at g = S + 1 maps to slot 0. The slot must stay below the count that sized
    // the arrays.
    const std::size_t slot = static_cast<std::size_t>(g - S - 1);
    double* wc = day_wc_.data() + slot * nx;
    double* wp = day_wp_.data() + slot * nx;
    // The first contact to reach a slot computes its sums; later ones with the same end reuse
    // them.
    if (seen_[slot] == 0) {
      for (std::size_t j = 0; j < n_src; ++j) {
        const long lag = g - 1 - src_key_[j].first;
        if (lag >= 0) add_pressure(p, lag, src_eb_[j], wc[src_key_[j].second], wp[src_key_[j].second]);
      }
      seen_[slot] = 1;
    }
    const int z = sus_of_[f + i];
    const bool infected = st.infected[f + i] != 0;
    const double daily = add_community(p, S, g, infected, z, f + i, w);
    count_[slot * nz + z] += 1.0;
    if (!infected) continue;
    // Must come before the next line, since it checks that c has a row in d_.
    if (!add_contact(c, z, msize, w, f + i, daily)) return false;
    double* dc = d_.data() + static_cast<std::size_t>(c++) * nx;
    for (std::size_t x = 0; x < nx; ++x) dc[x] += wp[x];
  }
  for (std::size_t slot = 0; slot < slots; ++slot) {
    for (std::size_t z = 0; z < nz; ++z) {
      const double n = count_[slot * nz + z];
      if (n == 0) continue;
      double* bz = b_.data() + z * nx * sizes_;
      const double* wc = day_wc_.data() + slot * nx;
      // The escape sum is the same for contacts of one slot and row, so it is multiplied, not
      // repeated: 4 contacts at weight 2 add 8 times wc[x].
      for (std::size_t x = 0; x < nx; ++x) bz[x * sizes_ + msize] += (w * n) * wc[x];
    }
  }
  return true;
}

}  // namespace blocked
}  // namespace domisim
