// The moves of a blocked sweep (see blocked_chain.h): the household sweep over
// threads, the scale moves of the random-effect sd with every random effect,
// and the random-walk moves of the parameter block on unconstrained scales.
// Every draw comes from R's generator here, on the main thread.
#include "blocked_chain.h"
#include "blocked_workers.h"

#include <Rmath.h>

#include <algorithm>
#include <chrono>
#include <cmath>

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

double Chain::evaluate(const Pars& p, std::vector<double>& out) {
  if (eval_rows_.empty()) {
    EvalAll worker(st_, p, out.data(), &failed_);
    parallel_rows(static_cast<std::size_t>(st_.H), worker, st_.infected.size());
  } else {
    // Each kind of repeated household once, then copied (see find_repeats()).
    EvalAll worker(st_, p, out.data(), &failed_, eval_rows_.data());
    parallel_rows(eval_rows_.size(), worker, static_cast<std::size_t>(eval_members_));
    for (int h = 0; h < st_.H; ++h) {
      if (copy_of_[h] >= 0) out[h] = out[copy_of_[h]];
    }
  }
  check_worker_failure(failed_);
  double sum = 0.0;
  for (int h = 0; h < st_.H; ++h) sum += out[h];
  return sum;
}

void Chain::sweep_households(bool warm, int t, bool effects_only, bool by_parts) {
  draw_sweep(st_, effects_only, draws_buf_);
  const double b_step = std::exp(log_re_step_) * pars_.re_sd;
  const bool from_prior = effects_only && set_.prior_passes != 0;
  if (by_parts) {
    // The random effects alone, by the scale moves' parts of this sweep.
    scale_sums_.pass(st_, pars_, draws_buf_.data(), b_step, from_prior, ll_.data(), re_.data(),
                     re_accepted_.data());
  } else {
    HouseholdSweep worker(st_, pars_, draws_buf_.data(), b_step, ll_.data(), re_.data(),
                          re_accepted_.data(), effects_only, &failed_,
                          sweep_all_ ? nullptr : sweep_rows_.data());
    worker.from_prior = from_prior;
    rows_in_pieces(worker, row_seconds_[effects_only ? 1 : 0]);
    check_worker_failure(failed_);
    scale_sums_.effects_moved();
    if (!effects_only && defer_effects_) {
      // The households of effects only wait for the first round's parts.
      pass_pending_ = true;
      return;
    }
  }
  finish_household_sweep(warm, t, from_prior);
}

// The household sweep's left households: their random steps by the parts
// just gathered, from the uniforms the sweep drew for them.
void Chain::finish_household_sweep(bool warm, int t, bool from_prior) {
  if (pass_pending_) {
    pass_pending_ = false;
    const double b_step = std::exp(log_re_step_) * pars_.re_sd;
    scale_sums_.pass(st_, pars_, draws_buf_.data(), b_step, false, ll_.data(), re_.data(),
                     re_accepted_.data(), effect_rows_.data(), st_.draw_first.data());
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
      adapt_log_scale(log_re_step_, rate, 0.44, t);
    } else {
      acc_b_ += accepted;
      n_b_ += n_re_;
    }
  }
}

// The household sweep's worker over the households in row order, in pieces of
// about a quarter of poll_ms each (by the wall time per household of the last
// piece of its kind, row_seconds), with poll() between them. When the sweep
// runs over threads, no piece is shorter than the rows that parallel_rows()
// spreads over them. The households are independent within the sweep and
// their draws made before it, so the pieces change no result.
std::size_t Chain::sweep_row_count() const {
  return sweep_all_ ? static_cast<std::size_t>(st_.H) : sweep_rows_.size();
}

// Members of the sweep's rows from .. to - 1 (indices of its rows).
std::size_t Chain::sweep_piece_members(std::size_t from, std::size_t to) const {
  if (sweep_all_) return static_cast<std::size_t>(st_.first[to] - st_.first[from]);
  return static_cast<std::size_t>(sweep_members_[to] - sweep_members_[from]);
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

void Chain::scale_rounds(bool warm, int it) {
  if (!scale_move_) return;
  // Rounds of a fresh pass over the random effects and scale moves: the scale
  // moves keep b / sd, the pass renews it. The first round's pass is the
  // household sweep's. Several scale moves in a row explore the sd given
  // b / sd, each costing one evaluation, far less than a pass.
  // With grouped_moves, the passes and the scale moves read the households'
  // parts that stay while only the random effects move: gathered once, after
  // the household sweep.
  // With spread_block_moves, each round ends with its share of the block
  // moves: the other parameters and re_sd trade off through the random
  // effects (the block moves given the effects, the rounds given the other
  // parameters), so what moves them together is how often the two kinds of
  // move alternate, not how many of either run in a row. A round after
  // accepted block moves gathers the parts afresh.
  using clock = std::chrono::steady_clock;
  const bool grouped = set_.grouped_moves != 0;
  const bool spread = block_in_rounds();
  const int rounds = set_.scale_moves;
  for (int k = 0; k < rounds; ++k) {
    auto t0 = clock::now();
    if (k == 0 && grouped) scale_sums_.build(st_, pars_);
    if (k == 0 && pass_pending_) finish_household_sweep(warm, it, false);
    if (k > 0) sweep_households(warm, it, true, grouped);
    auto t1 = clock::now();
    for (int j = 0; j < set_.scale_steps; ++j) scale_move(warm, grouped);
    auto t2 = clock::now();
    seconds_[1] += std::chrono::duration<double>(t1 - t0).count();
    seconds_[2] += std::chrono::duration<double>(t2 - t1).count();
    if (spread) {
      // Round k's share of the block moves, as even as whole moves allow.
      // Before another round the parts are gathered afresh, and the
      // households' values are left to its pass, which renews every one.
      const long b = set_.block_moves;
      const int share = static_cast<int>((k + 1) * b / rounds - k * b / rounds);
      const bool last = k + 1 == rounds;
      if (block_rounds(warm, *window_, share, last || !grouped) && !last && grouped) {
        scale_sums_.build(st_, pars_);
      }
      seconds_[3] += std::chrono::duration<double>(clock::now() - t2).count();
    }
    poll(false);
  }
}

bool Chain::block_rounds(bool warm, CovarianceWindow& window, int moves, bool refresh) {
  if (moves < 0) moves = set_.block_moves;
  if (moves == 0 || block_.empty()) return false;
  // By the study's sums: gathered once for the series of moves, and the
  // households' own values evaluated once after it.
  bool grouped = false;
  if (block_sums_.usable()) {
    block_sums_.build(st_, pars_, scale_sums_.effects());
    grouped = block_sums_.usable();
    if (grouped) grouped_ll_ = block_sums_.evaluate(pars_);
  }
  bool moved = false;
  for (int k = 0; k < moves; ++k) {
    moved = block_move(warm, grouped) || moved;
    if (warm) window.add(u_);
    poll(false);
  }
  if (grouped && moved && refresh) ll_sum_ = evaluate(pars_, ll_);
  return moved;
}

bool Chain::block_move(bool warm, bool grouped) {
  const double t = ++t_block_;
  const int d = static_cast<int>(block_.size());
  std::vector<double> z(d);
  for (int a = 0; a < d; ++a) z[a] = R::norm_rand();
  const double u_accept = R::unif_rand();
  const double lambda = std::exp(log_lambda_);
  for (int a = 0; a < d; ++a) {
    double step = 0.0;
    for (int c = 0; c <= a; ++c) step += chol_[a + d * c] * z[c];
    prop_u_[a] = u_[a] + lambda * step;
  }
  prop_para_ = para_;
  const double prop_log_prior = block_log_prior(prop_u_, prop_para_);
  double log_ratio = prop_log_prior - log_prior_;
  double prop_sum = 0.0;
  if (std::isfinite(prop_log_prior)) {
    if (set_.est_serial) set_serial(prop_ser_, set_.est_serial, set_.serial_rule,
                                    prop_para_[at_.serial.at],
                                    prop_para_[at_.serial.at + 1], set_.serial_days);
    point_proposal(prop_ser_);
    if (grouped) {
      prop_sum = block_sums_.evaluate(prop_pars_);
      log_ratio += prop_sum - grouped_ll_;
    } else {
      prop_sum = evaluate(prop_pars_, prop_ll_);
      log_ratio += prop_sum - ll_sum_;
    }
  }
  const bool accept = std::log(u_accept) < log_ratio;
  if (accept) {
    std::swap(para_, prop_para_);
    std::swap(u_, prop_u_);
    if (set_.est_serial) std::swap(ser_, prop_ser_);
    point_current();
    log_prior_ = prop_log_prior;
    if (grouped) {
      grouped_ll_ = prop_sum;
    } else {
      std::swap(ll_, prop_ll_);
      ll_sum_ = prop_sum;
    }
  }
  const double target = d == 1 ? 0.44 : 0.234;
  const double acc = std::isnan(log_ratio) ? 0.0 : std::min(1.0, std::exp(log_ratio));
  if (warm) {
    adapt_log_scale(log_lambda_, acc, target, t);
  } else {
    acc_block_ += accept;
    n_block_ += 1;
  }
  return accept;
}

// An accepted scale move's household rate: the block's coordinate and prior,
// and the parts at the new rate.
void Chain::accept_household_step(double prop_household) {
  scale_sums_.accept_household(prop_household / para_[at_.household]);
  u_[household_at_] = to_free(prior_[at_.household], prop_household);
  log_prior_ = block_log_prior(u_, para_);
}

void Chain::scale_move(bool warm, bool grouped) {
  const double t = ++t_scale_;
  const double e = std::exp(log_scale_step_) * R::norm_rand();
  const double u_accept = R::unif_rand();
  const double sd = para_[at_.re_sd], prop_sd = sd * std::exp(e);
  const Prior& sd_prior = prior_[at_.re_sd];
  double log_ratio = prior_logdens(sd_prior, prop_sd) - prior_logdens(sd_prior, sd) + e;
  double prop_sum = 0.0, prop_re_sum = 0.0;
  bool scaled = false;
  const bool centred = grouped && set_.partial_centring != 0;
  // With the household rate (learn_household_slope()): log household moves
  // by the slope times the step of log sd, a shift whose Jacobian on the log
  // scale is the ratio of the rates.
  const bool with_household = household_moves_with_sd(centred);
  const double household = para_[at_.household];
  const double prop_household = household * (with_household ? std::exp(household_slope_ * e) : 1.0);
  if (with_household) {
    const Prior& prior = prior_[at_.household];
    log_ratio += prior_logdens(prior, prop_household) - prior_logdens(prior, household) +
                 household_slope_ * e;
  }
  if (centred && std::isfinite(log_ratio)) {
    // Each effect by its own map (the effects change only when accepted); the
    // normal densities and the Jacobian no longer cancel.
    double log_jacobian = 0.0;
    prop_sum = scale_sums_.evaluate_centred(st_, sd, prop_sd, prop_ll_, prop_re_, &prop_re_sum,
                                            &log_jacobian, prop_household / household);
    log_ratio += prop_sum - ll_sum_ + prop_re_sum - re_sum_ + log_jacobian;
  } else if (grouped && std::isfinite(log_ratio)) {
    // By the round's parts (the effects are scaled only when accepted).
    prop_sum = scale_sums_.evaluate(st_, prop_sd / sd, prop_ll_);
    log_ratio += prop_sum - ll_sum_;
  } else if (std::isfinite(log_ratio)) {
    old_b_ = st_.b;
    scaled = true;
    const double factor = prop_sd / sd;
    for (double& b : st_.b) b *= factor;
    prop_para_ = para_;
    prop_para_[at_.re_sd] = prop_sd;
    point_proposal(ser_);
    prop_sum = evaluate(prop_pars_, prop_ll_);
    // The scaled effects' normal densities change by -n_re * e in all, and the
    // Jacobian of the scaling adds n_re * e: they cancel.
    log_ratio += prop_sum - ll_sum_;
  }
  const bool accept = std::log(u_accept) < log_ratio;
  if (accept && with_household) accept_household_step(prop_household);
  if (accept) {
    // The effects: mapped or scaled by the parts (the households' own
    // evaluation scaled them before it).
    if (centred) {
      scale_sums_.accept_centred(st_);
    } else if (grouped) {
      const double factor = prop_sd / sd;
      for (double& b : st_.b) b *= factor;
      scale_sums_.effects_moved();
    }
    para_[at_.re_sd] = prop_sd;
    point_current();
    std::swap(ll_, prop_ll_);
    ll_sum_ = prop_sum;
    if (centred) {
      std::swap(re_, prop_re_);
      re_sum_ = prop_re_sum;
    } else {
      renew_re();
    }
  } else if (scaled) {
    st_.b.swap(old_b_);
  }
  const double acc = std::isnan(log_ratio) ? 0.0 : std::min(1.0, std::exp(log_ratio));
  if (warm) {
    adapt_log_scale(log_scale_step_, acc, 0.44, t);
  } else {
    acc_scale_ += accept;
    n_scale_ += 1;
  }
}

}  // namespace blocked
}  // namespace domisim
