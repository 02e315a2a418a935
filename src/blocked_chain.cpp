// The blocked sampler: a data-augmentation MCMC of the household model that
// moves the parameters jointly.
//
// One sweep:
//   1. every household in turn (over threads): each unobserved infection day
//      drawn from its exact full conditional over the days at risk (Gibbs),
//      each missing categorical covariate from its full conditional over its
//      levels, each random effect by a random-walk Metropolis step;
//   2. joint scale moves of the random-effect sd with every random effect
//      (b' = b * sd' / sd, or with partial centring each effect by its own
//      map between that and staying), which move along the funnel of sd
//      and b (with scale_with_household, the household rate along its slope
//      on sd too);
//   3. random-walk Metropolis moves of the other parameters together, on
//      unconstrained scales, with a proposal covariance learnt in warm-up
//      (with spread_block_moves, a share of them after each round of 2).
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
// blocked_moves (the moves of a sweep), blocked_adapt (adaptation),
// blocked_summaries (the output), and this file: the chain and its loop.
#include "blocked_chain.h"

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
  // but re_sd.
  const bool periods = cal_spec_.form == CalendarSpec::kPeriods;
  const auto in = [](const ParaGroup& g, int j) { return j >= g.at && j < g.at + g.n; };
  for (int j = 0; j < n_par_; ++j) {
    const bool by_calendar =
        periods && (j == at_.community || in(at_.periods, j) || in(at_.rw_sd, j));
    if (moved[j] && j != at_.re_sd && !by_calendar) block_.push_back(j);
  }
  for (std::size_t a = 0; a < block_.size(); ++a) {
    if (block_[a] == at_.household && set_.scale_with_household != 0) {
      household_at_ = static_cast<int>(a);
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

// With sweep_by_parts, the households whose only change is their random
// effects (no unobserved day, no missing level) have them moved by the first
// round's pass by the parts, which costs less than the household sweep's
// evaluation of each step: the same random steps, reading the same uniforms.
// The household sweep then runs over the other households that change.
void Chain::start_deferred_effects() {
  defer_effects_ = false;
  if (set_.sweep_by_parts == 0 || set_.grouped_moves == 0 || !scale_move_ ||
      set_.scale_moves == 0) {
    return;
  }
  effect_rows_.assign(st_.H, 0);
  bool any = false;
  for (int h = 0; h < st_.H; ++h) {
    if (!has_draws(h) && st_.inf_first[h] != st_.inf_first[h + 1]) {
      effect_rows_[h] = 1;
      any = true;
    }
  }
  if (!any) return;
  defer_effects_ = true;
  collect_sweep_rows(true);
}

// The block moves evaluate the study by its sums where the community hazard
// is constant and the serial interval stays (the sums read neither): fixed,
// or estimated with both its parameters held.
void Chain::start_block_sums() {
  if (set_.grouped_moves != 0 && scale_move_) scale_sums_.setup(st_);
  const bool serial_moves =
      set_.est_serial != 0 && (moved_[at_.serial.at] != 0 || moved_[at_.serial.at + 1] != 0);
  if (set_.grouped_moves == 0 || block_.empty() || cal_spec_.active() || serial_moves) return;
  std::vector<int> weight;
  if (!copy_of_.empty()) {
    weight.assign(st_.H, 1);
    for (int h = 0; h < st_.H; ++h) {
      if (copy_of_[h] >= 0) weight[copy_of_[h]] += 1;
    }
  }
  block_sums_.setup(st_, eval_rows_, weight);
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
// leave_effects) those of effect_rows_, which the first round's pass moves;
// all of them (sweep_all_) when nearly every household changes.
void Chain::collect_sweep_rows(bool leave_effects) {
  sweep_rows_.clear();
  sweep_members_.assign(1, 0);
  for (int h = 0; h < st_.H; ++h) {
    if (!never_changes(h) && !(leave_effects && effect_rows_[h] != 0)) {
      sweep_rows_.push_back(h);
      sweep_members_.push_back(sweep_members_.back() + st_.first[h + 1] - st_.first[h]);
    }
  }
  sweep_all_ = !leave_effects && sweep_rows_.size() * 10 > static_cast<std::size_t>(st_.H) * 9;
  if (sweep_all_) {
    sweep_rows_.clear();
    sweep_members_.clear();
  }
}

// Every household's random-effect log density at the current parameters.
void Chain::renew_re() {
  re_sum_ = 0.0;
  for (int h = 0; h < st_.H; ++h) {
    re_[h] = household_re(st_, h, pars_);
    re_sum_ += re_[h];
  }
}

// Households that never change and repeat another's data exactly (members,
// model size, window, every member's indicator, day, random effect,
// covariates and exposure covariates) have the same contact log-likelihood,
// the same double: it is computed once.
void Chain::find_repeats() {
  eval_rows_.clear();
  copy_of_.assign(st_.H, -1);
  std::map<std::vector<double>, int> seen;
  std::vector<double> key;
  long repeats = 0;
  for (int h = 0; h < st_.H; ++h) {
    const int f = st_.first[h], m = st_.first[h + 1] - f;
    if (never_changes(h)) {
      key.assign({static_cast<double>(m), static_cast<double>(st_.size[h]),
                  static_cast<double>(st_.start[h]), static_cast<double>(st_.end[h])});
      for (int k = 0; k < m; ++k) {
        const int mi = f + k;
        key.push_back(st_.infected[mi]);
        key.push_back(st_.infected[mi] ? static_cast<double>(st_.day[mi]) : 0.0);
        key.push_back(st_.b[mi]);
        const double* x = st_.cov.data() + static_cast<std::size_t>(mi) * st_.n_cov;
        key.insert(key.end(), x, x + st_.n_cov);
        const double* e = st_.expo.data() + static_cast<std::size_t>(mi) * st_.n_exp;
        key.insert(key.end(), e, e + st_.n_exp);
      }
      const auto found = seen.emplace(key, h);
      if (!found.second) {
        copy_of_[h] = found.first->second;
        ++repeats;
        continue;
      }
    }
    eval_rows_.push_back(h);
    eval_members_ += m;
  }
  // The sweep passes by the households it never changes (their log-likelihood
  // and random-effect density stay as evaluated).
  collect_sweep_rows(false);
  // Fewer than a tenth of the households repeating do not pay for the copies.
  if (repeats * 10 < st_.H) {
    eval_rows_.clear();
    copy_of_.clear();
    eval_members_ = 0;
  }
}

// The block's unconstrained coordinates and its first proposal: independent
// steps, each the initial proposal sd carried to the free scale (sigma /
// (dx/du), at most 1). No floor: on a very wide support (size_exponent on
// [-1e6, 1e6]) an ordinary step in x is a tiny one in u, and a floor there
// would propose steps of thousands. The learnt covariance is shrunk toward
// 1e-3 per coordinate, or a quarter of its first step's variance when that is
// smaller (never under the fixed prior and default sds, whose first steps
// are 0.08 or more). The block's values become those of its free coordinates.
void Chain::start_proposals(const std::vector<double>& sigma) {
  const int d = static_cast<int>(block_.size());
  u_.resize(d);
  chol_.assign(static_cast<std::size_t>(d) * d, 0.0);
  shrink_.assign(d, 0.0);
  for (int a = 0; a < d; ++a) {
    const int j = block_[a];
    u_[a] = to_free(prior_[j], para_[j]);
    check_start_free(j, u_[a]);
    double log_jac = 0.0;
    from_free(prior_[j], u_[a], &log_jac);
    double sd = std::min(1.0, sigma[j] * std::exp(-log_jac));
    if (!(sd > 0)) sd = DBL_MIN;
    chol_[a + d * a] = sd / std::sqrt(static_cast<double>(d));
    shrink_[a] = std::min(1e-3, 0.25 * sd * sd);
  }
  prop_u_ = u_;
  log_prior_ = block_log_prior(u_, para_);
}

void Chain::point_current() {
  pars_ = point_pars(para_, at_, ser_, st_.max_size, size_pow_, cal_spec_, cal_);
}

void Chain::point_proposal(const Serial& ser) {
  prop_pars_ = point_pars(prop_para_, at_, ser, st_.max_size, prop_size_pow_, cal_spec_,
                          prop_cal_);
}

double Chain::block_log_prior(const std::vector<double>& u, std::vector<double>& para) const {
  double out = 0.0;
  for (std::size_t a = 0; a < block_.size(); ++a) {
    const int j = block_[a];
    double log_jac = 0.0;
    para[j] = from_free(prior_[j], u[a], &log_jac);
    out += prior_logdens(prior_[j], para[j]) + log_jac;
  }
  return out;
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

// At the end of a warm-up window: a new proposal covariance of the block from
// the window's positions, when they give one, with its step restarted.
void Chain::learn_covariance(CovarianceWindow& window) {
  if (window.close(chol_)) {
    log_lambda_ = 0.0;
    t_block_ = 0;
  }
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
  sums_.reset(new Summaries(st_, n_par_, set_.n_iter / set_.thin, set_.save_re != 0));
  if (!evaluate_start(*sums_)) return false;
  ends_ = window_ends(set_.warmup);
  next_end_ = 0;
  window_.reset(new CovarianceWindow(shrink_));
  total_ = set_.warmup + set_.n_iter;
  return true;
}

Rcpp::List Chain::bad_start() const {
  return Rcpp::List::create(Rcpp::_["start_loglik"] = ll_sum_ + re_sum_);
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
  using clock = std::chrono::steady_clock;
  const auto since = [](clock::time_point t0) {
    return std::chrono::duration<double>(clock::now() - t0).count();
  };
  for (int it = done_ + 1; it <= last; ++it) {
    const bool warm = it <= set_.warmup;
    auto t0 = clock::now();
    sweep_households(warm, it, false);  // 1. days, levels and random effects
    seconds_[0] += since(t0);
    scale_rounds(warm, it);             // 2. the random-effect sd with every effect
    t0 = clock::now();
    if (!block_in_rounds()) block_rounds(warm, *window_);  // 3. the other parameters together
    calendar_rounds(warm);              // 4. the period hazards of the community
    seconds_[3] += since(t0);
    learn_household_slope(it);
    if (warm && next_end_ < ends_.size() && it == ends_[next_end_]) {
      ++next_end_;
      learn_covariance(*window_);
    }
    if (kept_sweep(it)) {
      t0 = clock::now();
      sums_->keep(st_, pars_, para_, ll_.data(), ll_sum_, re_sum_, &failed_);
      check_worker_failure(failed_);
      seconds_[4] += since(t0);
    }
    done_ = it;
    sweeps_done_ = it;
    poll(it == last);
  }
}

// re_sd and the household rate trade off through the random effects: with
// the block held a scale move finds re_sd pinned by the rate, and the block
// moves find the rate pinned by the effects. The scale moves then also move
// log household by the slope of its regression on log re_sd, learnt from the
// warm-up's second quarter (the second half adapts the scale moves' step to
// the joint move) and frozen with the other adaptation.
void Chain::learn_household_slope(int it) {
  if (household_at_ < 0 || !scale_move_ || 2 * it > set_.warmup) return;
  if (4 * it > set_.warmup) {
    const double x = std::log(para_[at_.re_sd]), y = std::log(para_[at_.household]);
    slope_n_ += 1;
    slope_x_ += x;
    slope_y_ += y;
    slope_xx_ += x * x;
    slope_xy_ += x * y;
  }
  if (it == set_.warmup / 2 && slope_n_ >= 20) {
    const double sxx = slope_xx_ - slope_x_ * slope_x_ / slope_n_;
    const double sxy = slope_xy_ - slope_x_ * slope_y_ / slope_n_;
    if (sxx > 0) household_slope_ = std::max(-2.0, std::min(2.0, sxy / sxx));
  }
}

Rcpp::List Chain::result() const {
  const Summaries& sums = *sums_;
  const int d = static_cast<int>(block_.size());
  Rcpp::NumericMatrix chol(d, d);
  std::copy(chol_.begin(), chol_.end(), chol.begin());
  using Rcpp::_;
  const auto rate = [](double accepted, double n) { return n > 0 ? accepted / n : NA_REAL; };
  return Rcpp::List::create(
      _["draws"] = sums.draws(), _["loglik"] = sums.loglik(),
      _["random_effects"] = sums.random_effects(),
      _["acceptance"] = Rcpp::NumericVector::create(
          _["block"] = rate(acc_block_, n_block_), _["scale"] = rate(acc_scale_, n_scale_),
          _["random_effects"] = rate(acc_b_, n_b_)),
      _["block"] = Rcpp::IntegerVector(block_.begin(), block_.end()),
      _["adaptation"] = Rcpp::List::create(
          _["chol"] = chol, _["lambda"] = std::exp(log_lambda_),
          _["re_step"] = std::exp(log_re_step_),
          _["scale_step"] = std::exp(log_scale_step_),
          _["household_slope"] = household_slope_),
      _["final_para"] = Rcpp::NumericVector(para_.begin(), para_.end()),
      _["state"] = Rcpp::List::create(
          _["day"] = Rcpp::NumericVector(st_.day.begin(), st_.day.end()),
          _["b"] = Rcpp::NumericVector(st_.b.begin(), st_.b.end()),
          _["cov"] = Rcpp::NumericVector(st_.cov.begin(), st_.cov.end())),
      _["waic"] = sums.waic(), _["sources"] = sums.sources(), _["days"] = sums.days(),
      _["levels"] = sums.levels(), _["kept"] = sums.kept(),
      _["calendar_acceptance"] = calendar_acceptance(),
      _["evaluated"] = eval_rows_.empty() ? st_.H : static_cast<int>(eval_rows_.size()),
      _["seconds"] = Rcpp::NumericVector::create(
          _["households"] = seconds_[0], _["random_effects"] = seconds_[1],
          _["scale_moves"] = seconds_[2], _["block_moves"] = seconds_[3],
          _["records"] = seconds_[4]));
}

namespace {

// An optional switch of the argument list: 0 when absent, else 0 or 1.
int optional_switch(const Rcpp::List& args, const char* name) {
  return args.containsElementNamed(name) ? int_arg(args, name, 0, 1) : 0;
}

Settings settings_arg(const Rcpp::List& args) {
  Settings set;
  set.est_serial = int_arg(args, "est_serial", 0, kLastSerialCode);
  set.serial_rule = optional_switch(args, "serial_centred") ? kSerialCentred : kSerialFloor;
  set.serial_days = int_arg(args, "serial_days", 1, 100000);
  set.warmup = int_arg(args, "warmup", 0, 1e8);
  set.n_iter = int_arg(args, "n_iter", 1, 1e8);
  set.thin = int_arg(args, "thin", 1, set.n_iter);
  set.block_moves = int_arg(args, "block_moves", 0, 1000);
  set.scale_moves = int_arg(args, "scale_moves", 0, 1000);
  // Optional (the R runner sets them): one scale move per round and random
  // steps in every pass when absent.
  set.scale_steps = args.containsElementNamed("scale_steps")
                        ? int_arg(args, "scale_steps", 1, 1000) : 1;
  set.prior_passes = optional_switch(args, "prior_passes");
  set.grouped_moves = optional_switch(args, "grouped_moves");
  set.partial_centring = optional_switch(args, "partial_centring");
  set.spread_block_moves = optional_switch(args, "spread_block_moves");
  set.sweep_by_parts = optional_switch(args, "sweep_by_parts");
  set.scale_with_household = optional_switch(args, "scale_with_household");
  set.save_re = int_arg(args, "save_re", 0, 1);
  set.poll_ms = int_arg(args, "poll_ms", 0, 60000);
  // Optional: R's runner sets it, to draw a dispersed start again.
  set.return_bad_start = optional_switch(args, "return_bad_start");
  return set;
}

// The priors of the n_par parameters, each checked, and the initial values,
// each inside its prior's support.
std::vector<Prior> priors_arg(const Rcpp::List& args, const Rcpp::NumericVector& para) {
  const R_xlen_t n_par = para.size();
  const Rcpp::IntegerVector normal = int_vec_arg(args, "prior_normal", n_par);
  const Rcpp::NumericVector a = num_arg(args, "prior_a", n_par);
  const Rcpp::NumericVector b = num_arg(args, "prior_b", n_par);
  std::vector<Prior> prior(n_par);
  for (R_xlen_t j = 0; j < n_par; ++j) {
    prior[j].normal = normal[j] != 0;
    prior[j].positive = normal[j] == 2;
    prior[j].a = a[j];
    prior[j].b = b[j];
    check_prior(static_cast<int>(j), prior[j].normal, a[j], b[j]);
    check_start_value(static_cast<int>(j), para[j], prior_logdens(prior[j], para[j]));
  }
  return prior;
}

// The serial interval of the chain: the given vector, or the interval of the
// initial values of its two parameters when they are estimated.
Serial serial_arg(const Rcpp::List& args, const Settings& set, const Rcpp::NumericVector& para,
                  const ParaLayout& at) {
  const Rcpp::NumericVector pmf = num_arg(args, "serial_pmf", -1);
  check_serial_pmf(pmf);
  Serial ser;
  if (set.est_serial) {
    const int j = at.serial.at;
    set_serial(ser, set.est_serial, set.serial_rule, para[j], para[j + 1], set.serial_days);
  } else {
    ser.set(pmf.begin(), static_cast<int>(pmf.size()));
  }
  return ser;
}

}  // namespace

}  // namespace blocked
}  // namespace domisim

namespace {

// A chain kept in memory between calls, with the table it completes.
struct KeptChain {
  Rcpp::NumericMatrix work;
  std::unique_ptr<domisim::blocked::Chain> chain;
};

// The routine's list so far, with the table as the chain completed it last
// (a copy: the kept table changes as the chain runs on).
Rcpp::List kept_result(KeptChain& kc) {
  using namespace domisim;
  Rcpp::List out = kc.chain->result();
  write_state(kc.chain->study(), view(kc.work));
  out["final_table"] = copy_matrix(kc.work);
  return out;
}

// Runs `n_iter` more sweeps of the chain kept by an earlier call (its list
// element `chain`), given as `resume`.
Rcpp::List resume_fit(const Rcpp::List& args, SEXP progress) {
  using namespace domisim;
  SEXP ptr = list_arg(args, "resume");
  if (TYPEOF(ptr) != EXTPTRSXP || R_ExternalPtrAddr(ptr) == nullptr) {
    Rcpp::stop("`resume` must be the chain of an earlier call in this session "
               "(a chain does not survive saving or another process).");
  }
  Rcpp::XPtr<KeptChain> kc(ptr);
  const int more = int_arg(args, "n_iter", 1, 1e8);
  kc->chain->advance(more, progress);
  Rcpp::List out = kept_result(*kc);
  out["chain"] = kc;
  return out;
}

}  // namespace

Rcpp::List blocked_fit(const Rcpp::List& args, SEXP progress) {
  using namespace domisim;
  using namespace domisim::blocked;
  if (args.containsElementNamed("resume")) return resume_fit(args, progress);
  const Layout lay = layout_arg(args);
  const Settings set = settings_arg(args);
  const CalendarSpec calendar = calendar_arg(args);
  const ParaLayout at = para_layout_arg(args, lay, calendar.n_exp, calendar.layout_periods(),
                                        set.est_serial != 0);
  const int n_par = at.size;
  const Rcpp::NumericVector para = num_arg(args, "para", n_par);
  const Rcpp::NumericVector sigma = num_arg(args, "sigma", n_par);
  const Rcpp::IntegerVector moved = int_vec_arg(args, "moved", n_par);
  const std::vector<Prior> prior = priors_arg(args, para);
  check_re_sd_start(lay, para[at.re_sd]);
  const Serial ser = serial_arg(args, set, para, at);
  const CategoricalMap map = categorical_map_arg(args, "covariate_map", lay.n_cov());

  const Rcpp::NumericMatrix table(list_arg(args, "table"));
  const ConstMatrixView observed = const_view(table);
  const int max_size = checked_max_size(observed, lay, "table");
  check_completable(observed, lay, max_size, "table");
  Rcpp::NumericMatrix work = copy_matrix(table);
  complete_start(view(work), lay, max_size, map);
  Study st = build_study(const_view(work), observed, lay, &map);
  not_at_risk_study(args, st);
  calendar_study(args, calendar, st);
  const bool keep = args.containsElementNamed("keep_chain") &&
                    int_arg(args, "keep_chain", 0, 1) == 1;
  if (keep) {
    // A chain that may run on (resume_fit()): kept in memory with its table.
    Rcpp::XPtr<KeptChain> kc(new KeptChain(), true);
    kc->work = work;
    kc->chain.reset(new Chain(std::move(st), std::vector<double>(para.begin(), para.end()), at,
                              std::vector<int>(moved.begin(), moved.end()), prior,
                              std::vector<double>(sigma.begin(), sigma.end()), ser, set,
                              calendar));
    if (!kc->chain->start(progress)) return kc->chain->bad_start();
    kc->chain->advance(set.warmup + set.n_iter, progress);
    Rcpp::List out = kept_result(*kc);
    out["chain"] = kc;
    return out;
  }
  Chain chain(std::move(st), std::vector<double>(para.begin(), para.end()), at,
              std::vector<int>(moved.begin(), moved.end()), prior,
              std::vector<double>(sigma.begin(), sigma.end()), ser, set, calendar);
  Rcpp::List out = chain.run(progress);
  write_state(chain.study(), view(work));
  out["final_table"] = work;
  return out;
}
