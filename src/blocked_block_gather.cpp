// The gathering of the block moves' sums (BlockSums::build(),
// blocked_block_sums.h) over threads, one household size a piece. Why by
// size: a cell of B (susceptibility row, infectivity row, size) receives the
// terms of one size only, and a contact's D those of its own household, so a
// piece that visits its households in row order adds every term in the order
// of one thread visiting all of them: the same double whatever the number of
// threads. A piece adds its cells on its own copy (the sizes' cells lie side
// by side in memory) and stores them at the end. A's terms are whole numbers
// of days: exact in any order.
#include "blocked_chain.h"

#include <algorithm>
#include <cmath>

namespace domisim {
namespace blocked {

struct BlockSums::Gatherer : public RcppParallel::Worker {
  const Study& st;
  const Pars& p;
  BlockSums& sums;
  const double* eb;
  unsigned char* failed;
  Gatherer(const Study& st_, const Pars& p_, BlockSums& sums_, const double* eb_,
           unsigned char* failed_)
      : st(st_), p(p_), sums(sums_), eb(eb_), failed(failed_) {}
  void operator()(std::size_t begin, std::size_t end) override {
    try {
      const std::size_t nz = sums.sus_rows_.size(), cells = nz * sums.inf_rows_.size();
      std::vector<double> q(st.max_size), a(nz), b(cells);
      for (std::size_t m = begin; m < end; ++m) {
        std::fill(a.begin(), a.end(), 0.0);
        std::fill(b.begin(), b.end(), 0.0);
        bool fits = true;
        for (const int r : sums.rows_of_size_[m]) {
          if (!(fits = row(r, q.data(), a.data(), b.data()))) break;
        }
        sums.size_bad_[m] = !fits;
        for (std::size_t z = 0; z < nz; ++z) sums.size_days_[m * nz + z] = a[z];
        for (std::size_t k = 0; k < cells; ++k) sums.b_[k * sums.sizes_ + m] = b[k];
      }
    } catch (...) {
      *failed = 1;
    }
  }
  // Row r's terms added to a (by susceptibility row) and b (by susceptibility
  // and infectivity row); false when its infected contacts are not those of
  // setup().
  bool row(int r, double* q, double* a_days, double* b_cells) {
    const int hh = sums.rows_[r];
    const int f = st.first[hh];
    const int m = st.first[hh + 1] - f;
    const int c0 = st.first_contact[hh];
    if (m <= c0) return true;
    const std::size_t nx = sums.inf_rows_.size();
    const double w = sums.weight_[hh];
    const int* inf = st.inf_members.data() + st.inf_first[hh];
    const int n_infected = st.inf_first[hh + 1] - st.inf_first[hh];
    for (int a = 0; a < n_infected; ++a) {
      q[a] = eb != nullptr ? eb[st.inf_first[hh] + a] : std::exp(st.b[f + inf[a]]);
    }
    const long S = st.start[hh];
    int c = sums.row_contact_first_[r];
    for (int i = c0; i < m; ++i) {
      const long g = window_end(st, f + i, st.end[hh]);
      const long n = g - S;
      if (n <= 0) continue;
      const int z = sums.sus_of_[f + i];
      a_days[z] += w * static_cast<double>(n - 1);
      const bool infected = st.infected[f + i] != 0;
      if (infected && c >= sums.row_contact_first_[r + 1]) return false;
      double* bz = b_cells + static_cast<std::size_t>(z) * nx;
      double* dc = infected ? sums.d_.data() + static_cast<std::size_t>(c) * nx : nullptr;
      for (int a = 0; a < n_infected; ++a) {
        const int k = inf[a];
        const long lag = g - 1 - st.day[f + k];
        if (lag < 0) continue;
        double wc = 0.0, wp = 0.0;
        add_pressure(p, lag, q[a], wc, wp);
        const int x = sums.inf_of_[f + k];
        bz[x] += w * wc;
        if (infected) dc[x] += wp;
      }
      if (infected) {
        sums.contact_row_[c] = z;
        sums.contact_size_[c] = st.size[hh];
        sums.contact_weight_[c] = static_cast<int>(w);
        ++c;
      }
    }
    // The infected contacts are those of setup(): their days stay after S.
    return c == sums.row_contact_first_[r + 1];
  }
};

void BlockSums::build(const Study& st, const Pars& p, const double* eb) {
  if (!usable_) return;
  for (const int mi : drawn_members_) member_patterns(st, mi);
  if (!patterns_fit()) {
    usable_ = false;
    return;
  }
  const std::size_t nz = sus_rows_.size(), nx = inf_rows_.size();
  a_.assign(nz, 0.0);
  b_.assign(nz * nx * sizes_, 0.0);
  d_.assign(static_cast<std::size_t>(contacts_) * nx, 0.0);
  size_days_.assign(nz * sizes_, 0.0);
  size_bad_.assign(sizes_, 0);
  unsigned char failed = 0;
  Gatherer worker(st, p, *this, eb, &failed);
  parallel_rows(static_cast<std::size_t>(sizes_), worker, st.infected.size());
  check_worker_failure(failed);
  for (int m = 0; m < sizes_; ++m) {
    if (size_bad_[m] != 0) usable_ = false;
    for (std::size_t z = 0; z < nz; ++z) a_[z] += size_days_[m * nz + z];
  }
}

}  // namespace blocked
}  // namespace domisim
