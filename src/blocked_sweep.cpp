// The household sweep of the blocked chain (see blocked_chain.h): every
// household's days, levels and random effects over threads, from draws made
// first on the main thread, and the study's evaluation at a parameter
// vector that every move calls.
#include "blocked_chain.h"
#include "blocked_workers.h"

#include <Rmath.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace domisim {
namespace blocked {

double Chain::evaluate(const Pars& p, std::vector<double>& out) {
  if (visit_.eval.empty()) {
    EvalAll worker(st_, p, out.data(), &failed_);
    parallel_rows(static_cast<std::size_t>(st_.H), worker, st_.infected.size());
  } else {
    // Each kind of repeated household once, then copied (see find_repeats()).
    EvalAll worker(st_, p, out.data(), &failed_, visit_.eval.data());
    parallel_rows(visit_.eval.size(), worker, static_cast<std::size_t>(visit_.eval_members));
    for (int h = 0; h < st_.H; ++h) {
      if (visit_.copy_of[h] >= 0) out[h] = out[visit_.copy_of[h]];
    }
  }
  check_worker_failure(failed_);
  double sum = 0.0;
  for (int h = 0; h < st_.H; ++h) sum += out[h];
  return sum;
}

void Chain::sweep_households(bool warm, int t, bool effects_only, bool by_parts) {
  const double b_step = std::exp(adapt_.log_re_step) * pars_.re_sd;
  const bool from_prior = effects_only && set_.prior_passes != 0;
  if (by_parts && effects_only) {
    // The random effects alone, by the scale moves' parts of this sweep,
    // their uniforms drawn while the households drawn before are passed.
    scale_sums_.draw_and_pass(st_, pars_, draws_buf_.data(), b_step, from_prior, ll_.data(),
                              re_.data(), re_accepted_.data());
  } else if (by_parts) {
    draw_sweep(st_, effects_only, draws_buf_);
    scale_sums_.pass(st_, pars_, draws_buf_.data(), b_step, from_prior, ll_.data(), re_.data(),
                     re_accepted_.data());
  } else if (!effects_only && visit_.defer_effects && visit_.sweep.empty() &&
             st_.share_prior.empty() && !inc_.active() && st_.test_shape.empty()) {
    // Every household the sweep changes waits for the first round's parts,
    // and nothing else is drawn before that pass (no level shares,
    // incubation period or test accuracy to draw): it draws their uniforms
    // (the same, in the same order) while the threads pass the households
    // drawn before.
    scale_sums_.effects_moved();
    visit_.pass_pending = true;
    visit_.draws_pending = true;
    return;
  } else {
    draw_sweep(st_, effects_only, draws_buf_);
    HouseholdSweep worker(st_, pars_, draws_buf_.data(), b_step, ll_.data(), re_.data(),
                          re_accepted_.data(), effects_only, &failed_,
                          visit_.sweep_all ? nullptr : visit_.sweep.data());
    worker.from_prior = from_prior;
    rows_in_pieces(worker, row_seconds_[effects_only ? 1 : 0]);
    check_worker_failure(failed_);
    scale_sums_.effects_moved();
    if (!effects_only && visit_.defer_effects) {
      // The households of effects only wait for the first round's parts.
      visit_.pass_pending = true;
      return;
    }
  }
  finish_household_sweep(warm, t, from_prior);
}

// The household sweep's left households: their random steps by the parts
// just gathered, from the uniforms the sweep drew for them.
void Chain::finish_household_sweep(bool warm, int t, bool from_prior) {
  if (visit_.pass_pending) {
    visit_.pass_pending = false;
    const double b_step = std::exp(adapt_.log_re_step) * pars_.re_sd;
    if (visit_.draws_pending) {
      // Every draw of the sweep is then an effect's two uniforms.
      visit_.draws_pending = false;
      scale_sums_.draw_and_pass(st_, pars_, draws_buf_.data(), b_step, false, ll_.data(),
                                re_.data(), re_accepted_.data(), visit_.effects.data(),
                                st_.draw_first.data());
    } else {
      scale_sums_.pass(st_, pars_, draws_buf_.data(), b_step, false, ll_.data(), re_.data(),
                       re_accepted_.data(), visit_.effects.data(), st_.draw_first.data());
    }
  }
  ll_sum_ = 0.0;
  re_sum_ = 0.0;
  double accepted = 0.0;
  for (int h = 0; h < st_.H; ++h) {
    ll_sum_ += ll_[h];
    re_sum_ += re_[h];
    accepted += re_accepted_[h];
  }
  // The step adapts to the random steps' acceptance only; the proposals from
  // the prior have no scale to adapt, and their acceptance is not counted.
  if (n_re_ > 0 && !from_prior) {
    const double rate = accepted / n_re_;
    if (warm) {
      adapt_log_scale(adapt_.log_re_step, rate, 0.44, t);
    } else {
      counts_.b += accepted;
      counts_.n_b += n_re_;
    }
  }
}

}  // namespace blocked
}  // namespace domisim
