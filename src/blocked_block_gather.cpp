// The gathering of the block moves' sums (BlockSums::build(),
// blocked_block_sums.h) over threads, in two steps. First, over the
// households in any pieces, every (contact, infector) pair's term of B and
// its cell, every contact's days of A and every infected contact's D (a
// contact's D is its own). Then the terms are added into their cells by
// household size, each size's households in row order (a cell holds one
// size only): every cell gets its terms in the order of one thread visiting
// the households in row order, the same double whatever the number of
// threads. A's terms are whole numbers of days: exact in any order.
#include "blocked_chain.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace domisim {
namespace blocked {

struct BlockSums::Terms : public RcppParallel::Worker {
  const Study& st;
  const Pars& p;
  BlockSums& sums;
  const double* eb;
  std::atomic<bool>& bad;
  unsigned char* failed;
  Terms(const Study& st_, const Pars& p_, BlockSums& sums_, const double* eb_,
        std::atomic<bool>& bad_, unsigned char* failed_)
      : st(st_), p(p_), sums(sums_), eb(eb_), bad(bad_), failed(failed_) {}
  void operator()(std::size_t begin, std::size_t end) override {
    try {
      std::vector<double> q(st.max_size);
      for (std::size_t r = begin; r < end; ++r) {
        if (!row(r, q.data())) bad = true;
      }
    } catch (...) {
      *failed = 1;
    }
  }
  // Row r's terms; false when its infected contacts are not those of setup().
  bool row(std::size_t r, double* q) {
    const int hh = sums.rows_[r];
    const int f = st.first[hh];
    const int m = st.first[hh + 1] - f;
    const int c0 = st.first_contact[hh];
    if (m <= c0) return true;
    const std::size_t nx = sums.inf_rows_.size();
    const double w = sums.weight_[hh];
    const int msize = st.size[hh];
    const int* inf = st.inf_members.data() + st.inf_first[hh];
    const int n_infected = st.inf_first[hh + 1] - st.inf_first[hh];
    for (int a = 0; a < n_infected; ++a) {
      q[a] = eb != nullptr ? eb[st.inf_first[hh] + a] : std::exp(st.b[f + inf[a]]);
    }
    const long S = st.start[hh];
    int c = sums.row_contact_first_[r];
    double* value = sums.pair_value_.data() + sums.row_pair_first_[r];
    int* cell = sums.pair_cell_.data() + sums.row_pair_first_[r];
    double* days = sums.contact_days_.data() + (sums.row_member_first_[r]);
    int* row_of = sums.contact_sus_.data() + (sums.row_member_first_[r]);
    for (int i = c0; i < m; ++i, value += n_infected, cell += n_infected) {
      const long g = window_end(st, f + i, st.end[hh]);
      const long n = g - S;
      row_of[i - c0] = -1;
      for (int a = 0; a < n_infected; ++a) cell[a] = -1;
      if (n <= 0) continue;
      const int z = sums.sus_of_[f + i];
      row_of[i - c0] = z;
      days[i - c0] = w * static_cast<double>(n - 1);
      const bool infected = st.infected[f + i] != 0;
      if (infected && c >= sums.row_contact_first_[r + 1]) return false;
      double* dc = infected ? sums.d_.data() + static_cast<std::size_t>(c) * nx : nullptr;
      for (int a = 0; a < n_infected; ++a) {
        const int k = inf[a];
        const long lag = g - 1 - st.day[f + k];
        if (lag < 0) continue;
        double wc = 0.0, wp = 0.0;
        add_pressure(p, lag, q[a], wc, wp);
        const int x = sums.inf_of_[f + k];
        cell[a] = static_cast<int>(static_cast<std::size_t>(z) * nx + x);
        value[a] = w * wc;
        if (infected) dc[x] += wp;
      }
      if (infected) {
        sums.contact_row_[c] = z;
        sums.contact_size_[c] = msize;
        sums.contact_weight_[c] = static_cast<int>(w);
        ++c;
      }
    }
    // The infected contacts are those of setup(): their days stay after S.
    return c == sums.row_contact_first_[r + 1];
  }
};

// The second step: per household size, its cells of B and its share of A,
// added up on the thread's own copy (the sizes' cells lie side by side) and
// then stored.
struct BlockSums::Cells : public RcppParallel::Worker {
  BlockSums& sums;
  explicit Cells(BlockSums& sums_) : sums(sums_) {}
  void operator()(std::size_t begin, std::size_t end) override {
    const std::size_t nz = sums.sus_rows_.size(), sizes = sums.sizes_;
    const std::size_t cells = nz * sums.inf_rows_.size();
    std::vector<double> a(nz), b(cells);
    for (std::size_t m = begin; m < end; ++m) {
      std::fill(a.begin(), a.end(), 0.0);
      std::fill(b.begin(), b.end(), 0.0);
      for (const int r : sums.rows_of_size_[m]) {
        for (long j = sums.row_member_first_[r]; j < sums.row_member_first_[r + 1]; ++j) {
          if (sums.contact_sus_[j] >= 0) a[sums.contact_sus_[j]] += sums.contact_days_[j];
        }
        for (long j = sums.row_pair_first_[r]; j < sums.row_pair_first_[r + 1]; ++j) {
          if (sums.pair_cell_[j] >= 0) b[sums.pair_cell_[j]] += sums.pair_value_[j];
        }
      }
      for (std::size_t z = 0; z < nz; ++z) sums.size_days_[m * nz + z] = a[z];
      for (std::size_t k = 0; k < cells; ++k) sums.b_[k * sizes + m] = b[k];
    }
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
  std::atomic<bool> bad(false);
  unsigned char failed = 0;
  Terms terms(st, p, *this, eb, bad, &failed);
  parallel_rows(rows_.size(), terms, st.infected.size());
  check_worker_failure(failed);
  if (bad) {
    usable_ = false;
    return;
  }
  size_days_.assign(nz * sizes_, 0.0);
  Cells cells(*this);
  parallel_rows(static_cast<std::size_t>(sizes_), cells, st.infected.size());
  for (int m = 0; m < sizes_; ++m) {
    for (std::size_t z = 0; z < nz; ++z) a_[z] += size_days_[m * nz + z];
  }
}

}  // namespace blocked
}  // namespace domisim
