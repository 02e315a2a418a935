// The households a sweep and a parameter move visit. Why: households whose
// data never change in the chain (nothing to draw, no random effect) keep
// their values, so the sweep passes them by; those that also repeat another
// household's data exactly have the same log-likelihood, the same double,
// so a parameter move evaluates one of each kind. The household sweep runs
// in pieces between which the chain polls R.
#include "blocked_chain.h"

#include <algorithm>
#include <chrono>
#include <map>

namespace domisim {
namespace blocked {

namespace {

// A worker over the rows from + 0 .. from + n - 1, seen as rows 0 .. n - 1.
struct RowsFrom : public RcppParallel::Worker {
  RcppParallel::Worker& inner;
  std::size_t from;
  RowsFrom(RcppParallel::Worker& inner_, std::size_t from_) : inner(inner_), from(from_) {}
  void operator()(std::size_t begin, std::size_t end) override { inner(from + begin, from + end); }
};

}  // namespace

// With sweep_by_parts, the households whose only change is their random
// effects (no unobserved day, no missing level) have them moved by the first
// round's pass by the parts, which costs less than the household sweep's
// evaluation of each step: the same random steps, reading the same uniforms.
// The household sweep then runs over the other households that change.
void Chain::start_deferred_effects() {
  visit_.defer_effects = false;
  if (set_.sweep_by_parts == 0 || !scale_grouped() || !scale_move_ ||
      set_.scale_moves == 0) {
    return;
  }
  visit_.effects.assign(st_.H, 0);
  bool any = false;
  for (int h = 0; h < st_.H; ++h) {
    if (!has_draws(h) && st_.inf_first[h] != st_.inf_first[h + 1]) {
      visit_.effects[h] = 1;
      any = true;
    }
  }
  if (!any) return;
  visit_.defer_effects = true;
  collect_sweep_rows(true);
}

// Whether household h never changes in the chain: nothing to impute, no
// random effect and no unobserved day.
bool Chain::never_changes(int h) const {
  if (st_.lay.with_re != 0 && st_.inf_first[h] != st_.inf_first[h + 1]) return false;
  return !has_draws(h);
}

// Whether household h has an unobserved day or a missing level to draw.
bool Chain::has_draws(int h) const {
  if (st_.var_first[h] != st_.var_first[h + 1]) return true;
  for (int i = st_.first[h]; i < st_.first[h + 1]; ++i) {
    if (st_.free_day[i] != 0) return true;
  }
  return false;
}

// The households of the household sweep: those that change, less (with
// leave_effects) those of visit_.effects, which the first round's pass moves;
// all of them (visit_.sweep_all) when nearly every household changes.
void Chain::collect_sweep_rows(bool leave_effects) {
  visit_.sweep.clear();
  visit_.sweep_members.assign(1, 0);
  for (int h = 0; h < st_.H; ++h) {
    if (!never_changes(h) && !(leave_effects && visit_.effects[h] != 0)) {
      visit_.sweep.push_back(h);
      visit_.sweep_members.push_back(visit_.sweep_members.back() + st_.first[h + 1] - st_.first[h]);
    }
  }
  visit_.sweep_all =
      !leave_effects && visit_.sweep.size() * 10 > static_cast<std::size_t>(st_.H) * 9;
  if (visit_.sweep_all) {
    visit_.sweep.clear();
    visit_.sweep_members.clear();
  }
}

// Households that never change and repeat another's data exactly (members,
// model size, window, first contact, being found through a case, every
// member's indicator, day, random effect,
// covariates and exposure covariates) have the same contact log-likelihood,
// the same double: it is computed once.
void Chain::find_repeats() {
  visit_.eval.clear();
  visit_.copy_of.assign(st_.H, -1);
  std::map<std::vector<double>, int> seen;
  std::vector<double> key;
  long repeats = 0;
  for (int h = 0; h < st_.H; ++h) {
    const int f = st_.first[h], m = st_.first[h + 1] - f;
    if (never_changes(h)) {
      key.assign({static_cast<double>(m), static_cast<double>(st_.size[h]),
                  static_cast<double>(st_.start[h]), static_cast<double>(st_.end[h])});
      // Its first contact and whether it was found through a case.
      key.push_back(st_.first_contact[h]);
      key.push_back(st_.found_by_case.empty() ? 0.0 : st_.found_by_case[h]);
      for (int k = 0; k < m; ++k) {
        const int mi = f + k;
        key.push_back(st_.infected[mi]);
        key.push_back(st_.infected[mi] ? static_cast<double>(st_.day[mi]) : 0.0);
        key.push_back(st_.b[mi]);
        const double* x = st_.cov.data() + static_cast<std::size_t>(mi) * st_.n_cov;
        key.insert(key.end(), x, x + st_.n_cov);
        const double* e = st_.expo.data() + static_cast<std::size_t>(mi) * st_.n_exp;
        key.insert(key.end(), e, e + st_.n_exp);
        if (!st_.entry.empty()) {
          key.push_back(static_cast<double>(st_.entry[mi]));
          key.push_back(static_cast<double>(st_.exit[mi]));
        }
      }
      const auto found = seen.emplace(key, h);
      if (!found.second) {
        visit_.copy_of[h] = found.first->second;
        ++repeats;
        continue;
      }
    }
    visit_.eval.push_back(h);
    visit_.eval_members += m;
  }
  // The sweep passes by the households it never changes (their log-likelihood
  // and random-effect density stay as evaluated).
  collect_sweep_rows(false);
  // Fewer than a tenth of the households repeating do not pay for the copies.
  if (repeats * 10 < st_.H) {
    visit_.eval.clear();
    visit_.copy_of.clear();
    visit_.eval_members = 0;
  }
}

// The household sweep's worker over the households in row order, in pieces of
// about a quarter of poll_ms each (by the wall time per household of the last
// piece of its kind, row_seconds), with poll() between them. When the sweep
// runs over threads, no piece is shorter than the rows that parallel_rows()
// spreads over them. The households are independent within the sweep and
// their draws made before it, so the pieces change no result.
std::size_t Chain::sweep_row_count() const {
  return visit_.sweep_all ? static_cast<std::size_t>(st_.H) : visit_.sweep.size();
}

// Members of the sweep's rows from .. to - 1 (indices of its rows).
std::size_t Chain::sweep_piece_members(std::size_t from, std::size_t to) const {
  if (visit_.sweep_all) return static_cast<std::size_t>(st_.first[to] - st_.first[from]);
  return static_cast<std::size_t>(visit_.sweep_members[to] - visit_.sweep_members[from]);
}

void Chain::rows_in_pieces(RcppParallel::Worker& worker, double& row_seconds) {
  const std::size_t n = sweep_row_count();
  // Fewer rows than that run on this thread anyway: then a piece may be one.
  const std::size_t least = n < parallel_least_rows() ? 1 : parallel_least_rows();
  const double target = 0.25e-3 * set_.poll_ms;
  std::size_t done = 0;
  while (done < n) {
    std::size_t piece = n - done;
    if (row_seconds < 0.0) {
      piece = std::min(piece, least);
    } else if (row_seconds * static_cast<double>(piece) > target) {
      const double fit = target / row_seconds;
      piece = std::min(piece, std::max(least, static_cast<std::size_t>(fit)));
    }
    if (n - done - piece < least) piece = n - done;
    RowsFrom rows(worker, done);
    const auto t0 = std::chrono::steady_clock::now();
    parallel_rows(piece, rows, sweep_piece_members(done, done + piece));
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - t0;
    row_seconds = spent.count() / static_cast<double>(piece);
    done += piece;
    if (done < n) poll(false);
  }
}

}  // namespace blocked
}  // namespace domisim
