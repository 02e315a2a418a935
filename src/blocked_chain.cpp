// The blocked sampler: a data-augmentation MCMC of the household model that
// moves the parameters jointly.
//
// One sweep:
//   1. every household in turn (over threads): each unobserved infection day
//      drawn from its exact full conditional over the days at risk (Gibbs),
//      each missing categorical covariate from its full conditional over its
//      levels, each random effect by a random-walk Metropolis step; then
//      the level shares, and an estimated incubation period given the days;
//   2. joint scale moves of the random-effect sd with every random effect
//      (b' = b * sd' / sd, or with partial centring each effect by its own
//      map between that and staying), which move along the funnel of sd
//      and b (with scale_with_household, the household rate along its slope
//      on sd too);
//   3. random-walk Metropolis moves of the other parameters together, on
//      unconstrained scales, with a proposal covariance learnt in warm-up
//      (with spread_block_moves, a share of them after each round of 2);
//      after the warm-up, with independence_moves, every second one an
//      independence move from a fixed t around the warm-up's last window.
// Warm-up sweeps adapt the proposal covariance, the step of the random
// effects and the step of the scale move; they are then frozen, so the kept
// sweeps form a Markov chain with the posterior as its stationary law.
//
// Random numbers: every draw comes from R's generator on the main thread. A
// household sweep's draws are known in advance (one uniform per unobserved
// day and per missing variable, two per random effect), so they are drawn
// first, household by household in row order, into a buffer that the workers
// read (and turn into a normal step and a log uniform, see effect_draws());
// results do not depend on the thread count.
//
// The files of the sampler: blocked_model (the likelihood in its pair form),
// blocked_study (the table as the sampler holds it), blocked_prior (priors and
// unconstrained scales), blocked_workers (the workers over households),
// blocked_sweep (the household sweep), blocked_rows (the households a sweep
// and a move visit), blocked_block_move (the parameter block and its sums),
// blocked_scale_move (the scale moves and their parts), blocked_centring
// (partial centring and the household rate's slope), blocked_effect_pass
// (the random effects by the parts), blocked_calendar (the community's
// periods), blocked_days (the day draws), blocked_incubation (an estimated
// incubation period's moves), blocked_adapt (adaptation),
// blocked_summaries (the output), blocked_fit (the routine), and this file:
// the chain and its loop.
#include "blocked_chain.h"

#include "blocked_shares.h"
#include "blocked_status.h"
#include "blocked_study.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>

namespace domisim {
namespace blocked {

Chain::Chain(Study study, std::vector<double> para, const ParaLayout& at,
             const std::vector<int>& moved, std::vector<Prior> prior,
             const std::vector<double>& sigma, const Serial& serial, const Settings& set,
             const CalendarSpec& calendar)
    : st_(std::move(study)), set_(set), n_par_(static_cast<int>(para.size())), at_(at),
      para_(std::move(para)), prior_(std::move(prior)), ser_(serial), cal_spec_(calendar),
      moved_(moved) {
  scale_move_ = st_.lay.with_re != 0 && moved[at_.re_sd] != 0;
  // With periods, the calendar's moves move the period hazards (`community`
  // the first) and their walk's sd; the block moves every other parameter
  // but re_sd and the incubation period's pair (moved after the household
  // sweep, see blocked_incubation.h).
  const bool periods = cal_spec_.form == CalendarSpec::kPeriods;
  const auto in = [](const ParaGroup& g, int j) { return j >= g.at && j < g.at + g.n; };
  for (int j = 0; j < n_par_; ++j) {
    const bool by_calendar =
        periods && (j == at_.community || in(at_.periods, j) || in(at_.rw_sd, j));
    if (moved[j] && j != at_.re_sd && !by_calendar && !in(at_.incubation, j)) {
      block_.push_back(j);
    }
  }
  for (std::size_t a = 0; a < block_.size(); ++a) {
    if (block_[a] == at_.household && set_.scale_with_household != 0) {
      slope_.at = static_cast<int>(a);
    }
  }
  start_calendar();
  point_current();
  prop_para_ = para_;
  prop_ser_ = ser_;
  point_proposal(prop_ser_);
  start_proposals(sigma);
  n_re_ = st_.lay.with_re != 0 ? st_.inf_first[st_.H] : 0;
  ll_.assign(st_.H, 0.0);
  prop_ll_.assign(st_.H, 0.0);
  re_.assign(st_.H, 0.0);
  prop_re_.assign(st_.H, 0.0);
  re_accepted_.assign(st_.H, 0);
  draws_buf_.assign(std::max<long>(st_.draw_first[st_.H], 2L * st_.inf_first[st_.H]), 0.0);
  find_repeats();
  start_block_sums();
  start_deferred_effects();
}

void Chain::set_incubation(Incubation inc) {
  inc_ = std::move(inc);
  if (!inc_.active()) return;
  incubation_log_mass(inc_, para_[inc_.at], para_[inc_.at + 1], inc_.logf);
  incubation_weights(inc_, st_);
}

// Every household's random-effect log density at the current parameters.
void Chain::renew_re() {
  re_sum_ = 0.0;
  for (int h = 0; h < st_.H; ++h) {
    re_[h] = household_re(st_, h, pars_);
    re_sum_ += re_[h];
  }
}

void Chain::point_current() {
  pars_ = point_pars(para_, at_, ser_, st_.max_size, size_pow_, cal_spec_, cal_);
}

void Chain::point_proposal(const Serial& ser) {
  prop_pars_ = point_pars(prop_para_, at_, ser, st_.max_size, prop_size_pow_, cal_spec_,
                          prop_cal_);
}

// The log-likelihood of the starting state, which must be finite: false for
// one that is not when the caller asked to be told (return_bad_start), an
// error otherwise.
bool Chain::evaluate_start(Summaries& sums) {
  ll_sum_ = evaluate(pars_, ll_);
  renew_re();
  if (set_.return_bad_start && !std::isfinite(ll_sum_ + re_sum_)) return false;
  check_start_loglik(ll_sum_ + re_sum_);
  sums.trace_start(ll_sum_, re_sum_);
  return true;
}

bool Chain::kept_sweep(int it) const {
  return it > set_.warmup && (it - set_.warmup) % set_.thin == 0;
}

// Calls into R, at most once per poll_ms of wall time (on a steady clock) or
// `now`: R's interrupt check, then the chain's R function with the number of
// sweeps done, which moves the progress bar and stops the chain (by an R
// error) when its fit has ended. The chain polls between sweeps, between the
// moves of a sweep and between the pieces of a household sweep, so that an
// interrupt is seen within about poll_ms even when one sweep takes seconds.
// Neither call draws a random number: when they happen changes no result.
void Chain::poll(bool now) {
  const auto t = std::chrono::steady_clock::now();
  if (!now && t - last_poll_ < std::chrono::milliseconds(set_.poll_ms)) return;
  last_poll_ = t;
  Rcpp::checkUserInterrupt();
  if (callback_ != R_NilValue && Rf_isFunction(callback_)) {
    Rcpp::Function fun(callback_);
    fun(sweeps_done_);
  }
}

Rcpp::List Chain::run(SEXP progress) {
  if (!start(progress)) return bad_start();
  advance(set_.warmup + set_.n_iter, progress);
  return result();
}

bool Chain::start(SEXP progress) {
  callback_ = progress;
  last_poll_ = std::chrono::steady_clock::now();
  sums_.reset(new Summaries(st_, n_par_, set_.n_iter / set_.thin, set_.save_re != 0,
                            set_.save_ll != 0));
  if (!evaluate_start(*sums_)) return false;
  ends_ = window_ends(set_.warmup);
  next_end_ = 0;
  window_.reset(new CovarianceWindow(adapt_.shrink));
  total_ = set_.warmup + set_.n_iter;
  return true;
}

Rcpp::List Chain::bad_start() const {
  return Rcpp::List::create(Rcpp::_["start_loglik"] = ll_sum_ + re_sum_);
}

// Sweep `it` (1 is the warm-up's first): the moves of the opening comment in
// their order, then the adaptation that closes a warm-up window and the
// record of a kept sweep.
void Chain::sweep(int it) {
  using clock = std::chrono::steady_clock;
  const auto since = [](clock::time_point t0) {
    return std::chrono::duration<double>(clock::now() - t0).count();
  };
  const bool warm = it <= set_.warmup;
  auto t0 = clock::now();
  double l0 = parallel_wall();
  sweep_households(warm, it, false);  // 1. days, levels and random effects
  draw_level_shares(st_);             //    and the levels' shares
  if (inc_.active()) incubation_rounds(inc_, st_, para_, prior_, warm, it);  // and the incubation
  draw_test_accuracy(st_);            //    and the test's accuracy
  seconds_[0] += since(t0);
  loop_seconds_[0] += parallel_wall() - l0;
  scale_rounds(warm, it);             // 2. the random-effect sd with every effect
  t0 = clock::now();
  l0 = parallel_wall();
  // 3. the other parameters together; 4. the period hazards of the
  // community (whose pass over the households renews their values after
  // moves by the block's sums).
  bool renew = false;
  if (!block_in_rounds()) {
    const bool by_calendar = calendar_renews();
    block_rounds(warm, *window_, -1, !by_calendar);
    renew = by_calendar && ll_stale_;
  }
  calendar_rounds(warm, renew);
  seconds_[3] += since(t0);
  loop_seconds_[3] += parallel_wall() - l0;
  learn_household_slope(it);
  if (warm && next_end_ < ends_.size() && it == ends_[next_end_]) {
    ++next_end_;
    learn_covariance(*window_);
  }
  if (kept_sweep(it)) {
    t0 = clock::now();
    l0 = parallel_wall();
    sums_->keep(st_, pars_, para_, ll_.data(), ll_sum_, re_sum_, &failed_);
    check_worker_failure(failed_);
    seconds_[4] += since(t0);
    loop_seconds_[4] += parallel_wall() - l0;
  }
}

void Chain::advance(int sweeps, SEXP progress) {
  callback_ = progress;
  last_poll_ = std::chrono::steady_clock::now();
  const int last = done_ + sweeps;
  if (last > total_) {
    // Sweeps beyond those laid out: kept ones need room in the summaries.
    const int kept_before = (total_ - set_.warmup) / set_.thin;
    const int kept_after = (last - set_.warmup) / set_.thin;
    sums_->extend(kept_after - kept_before);
    total_ = last;
  }
  for (int it = done_ + 1; it <= last; ++it) {
    sweep(it);
    done_ = it;
    sweeps_done_ = it;
    poll(it == last);
  }
}

Rcpp::List Chain::result() const {
  const Summaries& sums = *sums_;
  const int d = static_cast<int>(block_.size());
  Rcpp::NumericMatrix chol(d, d);
  std::copy(adapt_.chol.begin(), adapt_.chol.end(), chol.begin());
  using Rcpp::_;
  const auto rate = [](double accepted, double n) { return n > 0 ? accepted / n : NA_REAL; };
  Rcpp::List out = Rcpp::List::create(
      _["draws"] = sums.draws(), _["loglik"] = sums.loglik(),
      _["random_effects"] = sums.random_effects(), _["log_lik"] = sums.log_lik(),
      _["acceptance"] = Rcpp::NumericVector::create(
          _["block"] = rate(counts_.block, counts_.n_block),
          _["scale"] = rate(counts_.scale, counts_.n_scale),
          _["random_effects"] = rate(counts_.b, counts_.n_b),
          _["independence"] = rate(counts_.independence, counts_.n_independence),
          _["incubation"] = rate(inc_.accepted, inc_.tried)),
      _["block"] = Rcpp::IntegerVector(block_.begin(), block_.end()),
      _["adaptation"] = Rcpp::List::create(
          _["chol"] = chol, _["lambda"] = std::exp(adapt_.log_lambda),
          _["re_step"] = std::exp(adapt_.log_re_step),
          _["scale_step"] = std::exp(adapt_.log_scale_step),
          _["household_slope"] = slope_.slope),
      _["final_para"] = Rcpp::NumericVector(para_.begin(), para_.end()),
      _["state"] = Rcpp::List::create(
          _["day"] = Rcpp::NumericVector(st_.day.begin(), st_.day.end()),
          _["b"] = Rcpp::NumericVector(st_.b.begin(), st_.b.end()),
          _["cov"] = Rcpp::NumericVector(st_.cov.begin(), st_.cov.end())),
      _["waic"] = sums.waic(), _["sources"] = sums.sources(), _["days"] = sums.days(),
      _["levels"] = sums.levels(), _["kept"] = sums.kept(),
      _["calendar_acceptance"] = calendar_acceptance(),
      _["evaluated"] = visit_.eval.empty() ? st_.H : static_cast<int>(visit_.eval.size()),
      _["seconds"] = Rcpp::NumericVector::create(
          _["households"] = seconds_[0], _["random_effects"] = seconds_[1],
          _["scale_moves"] = seconds_[2], _["block_moves"] = seconds_[3],
          _["records"] = seconds_[4]),
      _["loop_seconds"] = Rcpp::NumericVector::create(
          _["households"] = loop_seconds_[0], _["random_effects"] = loop_seconds_[1],
          _["scale_moves"] = loop_seconds_[2], _["block_moves"] = loop_seconds_[3],
          _["records"] = loop_seconds_[4]));
  out["level_shares"] = sums.level_shares();
  out["test_accuracy"] = sums.test_accuracy();
  return out;
}

}  // namespace blocked
}  // namespace domisim
