// The gathering of the block moves' sums (BlockSums::build(),
// blocked_block_sums.h) over threads, in pieces of one household size and one
// susceptibility row. Why these pieces: a cell of B (susceptibility row,
// infectivity row, size) receives the terms of one piece only, and a
// contact's D those of its own piece, so a piece that visits its households
// in row order adds every term in the order of one thread visiting all of
// them: the same double whatever the number of threads. A piece adds its
// cells on its own copy and stores them at the end. A's terms are whole
// numbers of days with a constant community hazard (exact in any order); by
// calendar period they are not, and are added in row order on the calling
// thread (a logarithm-free pass over the contacts).
#include "blocked_chain.h"
#include "blocked_large.h"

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
      const std::size_t nz = sums.sus_rows_.size(), nx = sums.inf_rows_.size();
      std::vector<double> q, b(nx);
      for (std::size_t j = begin; j < end; ++j) {
        const std::size_t k = static_cast<std::size_t>(sums.piece_order_[j]);
        const int m = static_cast<int>(k / nz), z = static_cast<int>(k % nz);
        std::fill(b.begin(), b.end(), 0.0);
        double days = 0.0;
        bool fits = true;
        for (const int r : sums.rows_of_size_[m]) {
          if (!(fits = row(r, z, q, &days, b.data()))) break;
        }
        sums.piece_bad_[k] = !fits;
        sums.piece_days_[k] = days;
        for (std::size_t x = 0; x < nx; ++x) {
          sums.b_[(static_cast<std::size_t>(z) * nx + x) * sums.sizes_ + m] = b[x];
        }
      }
    } catch (...) {
      *failed = 1;
    }
  }
  // The terms of row r's contacts of susceptibility row z added to *days (A)
  // and b (B by infectivity row), and their D; false when its infected
  // contacts are not those of setup().
  bool row(int r, int z, std::vector<double>& q, double* days, double* b) {
    const int hh = sums.rows_[r];
    const int f = st.first[hh];
    const int m = st.first[hh + 1] - f;
    const int c0 = st.first_contact[hh];
    if (m <= c0) return true;
    const std::size_t nx = sums.inf_rows_.size();
    const double w = sums.weight_[hh];
    const int* inf = st.inf_members.data() + st.inf_first[hh];
    const int n_infected = st.inf_first[hh + 1] - st.inf_first[hh];
    bool q_made = false;
    int c = sums.row_contact_first_[r];
    for (int i = c0; i < m; ++i) {
      const long g = window_end(st, f + i, st.end[hh]);
      const long S = risk_from(st, hh, f + i);  // the contact's own start
      if (g - S <= 0) continue;
      const bool infected = st.infected[f + i] != 0;
      if (infected && c >= sums.row_contact_first_[r + 1]) return false;
      if (infected) ++c;
      if (sums.sus_of_[f + i] != z) continue;
      if (!q_made) {
        if (q.size() < static_cast<std::size_t>(n_infected)) q.resize(n_infected);
        for (int a = 0; a < n_infected; ++a) {
          q[a] = eb != nullptr ? eb[st.inf_first[hh] + a] : std::exp(st.b[f + inf[a]]);
        }
        q_made = true;
      }
      if (!sums.periods_) *days += w * static_cast<double>(g - S - 1);
      double* dc = infected ? sums.d_.data() + static_cast<std::size_t>(c - 1) * nx : nullptr;
      for (int a = 0; a < n_infected; ++a) {
        const int k = inf[a];
        const long lag = g - 1 - st.day[f + k];
        if (lag < 0) continue;
        double wc = 0.0, wp = 0.0;
        add_pair_pressure(p, S, g, st.day[f + k], infects_to(st, hh, f + k), q[a], wc, wp);
        const int x = sums.inf_of_[f + k];
        b[x] += w * wc;
        if (infected) dc[x] += wp;
      }
      if (infected) {
        double esc = 0.0, daily = 0.0;
        if (sums.periods_) community_parts(p, S, g, g - S, 1.0, true, &esc, &daily);
        sums.add_contact(c - 1, z, st.size[hh], w, f + i, daily);
      }
    }
    // The infected contacts are those of setup(): their days stay after S.
    return c == sums.row_contact_first_[r + 1];
  }
};

// The pieces by their work, most first, so that the threads take
// the longest ones first (the order changes no sum): per row of the piece's
// size, a step per member at risk, and per contact of its susceptibility row
// a step per infected member.
void BlockSums::order_pieces(const Study& st) {
  const std::size_t nz = sus_rows_.size();
  const std::size_t pieces = static_cast<std::size_t>(sizes_) * nz;
  std::vector<double> work(pieces, 0.0);
  for (int m = 0; m < sizes_; ++m) {
    for (const int r : rows_of_size_[m]) {
      const int hh = rows_[r];
      const int f = st.first[hh];
      const int n_infected = st.inf_first[hh + 1] - st.inf_first[hh];
      for (int i = st.first_contact[hh]; i < st.first[hh + 1] - f; ++i) {
        for (std::size_t z = 0; z < nz; ++z) work[m * nz + z] += 1.0;
        work[m * nz + sus_of_[f + i]] += n_infected;
      }
    }
  }
  piece_order_.resize(pieces);
  for (std::size_t k = 0; k < pieces; ++k) piece_order_[k] = static_cast<int>(k);
  std::stable_sort(piece_order_.begin(), piece_order_.end(),
                   [&work](int a, int b) { return work[a] > work[b]; });
}

// With periods, A: the community's escape days of every contact in row order.
void BlockSums::add_period_days(const Study& st, const Pars& p) {
  const std::size_t ny = exp_rows_.size();
  for (const int hh : rows_) {
    const int f = st.first[hh];
    const double w = weight_[hh];
    for (int i = st.first_contact[hh]; i < st.first[hh + 1] - f; ++i) {
      const long g = window_end(st, f + i, st.end[hh]);
      const long S = risk_from(st, hh, f + i);
      if (g - S <= 0) continue;
      double esc = 0.0, daily = 0.0;
      community_parts(p, S, g, g - S, 1.0, false, &esc, &daily);
      a_[static_cast<std::size_t>(sus_of_[f + i]) * ny + exp_of_[f + i]] += w * esc;
    }
  }
}

void BlockSums::build(const Study& st, const Pars& p, const double* eb) {
  if (!usable_) return;
  for (const int mi : drawn_members_) member_patterns(st, mi);
  if (!patterns_fit()) {
    usable_ = false;
    return;
  }
  const std::size_t nz = sus_rows_.size(), nx = inf_rows_.size();
  const std::size_t ny = periods_ ? exp_rows_.size() : 1;
  a_.assign(nz * ny, 0.0);
  b_.assign(nz * nx * sizes_, 0.0);
  d_.assign(static_cast<std::size_t>(contacts_) * nx, 0.0);
  bool by_days = false;
  for (const int hh : rows_) by_days = by_days || household_by_days(st, hh);
  if (by_days) {
    build_in_row_order(st, p, eb);
    if (usable_) build_found(st, p);
    return;
  }
  const std::size_t pieces = static_cast<std::size_t>(sizes_) * nz;
  if (piece_order_.size() != pieces) order_pieces(st);  // rows added by drawn levels
  piece_days_.assign(pieces, 0.0);
  piece_bad_.assign(pieces, 0);
  unsigned char failed = 0;
  Gatherer worker(st, p, *this, eb, &failed);
  parallel_rows(pieces, worker, st.infected.size());
  check_worker_failure(failed);
  for (std::size_t k = 0; k < pieces; ++k) {
    if (piece_bad_[k] != 0) usable_ = false;
    if (!periods_) a_[k % nz] += piece_days_[k];
  }
  if (usable_ && periods_) add_period_days(st, p);
  build_found(st, p);
}

}  // namespace blocked
}  // namespace domisim
