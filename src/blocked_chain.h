// The blocked sampler's chain: its state (the study, the parameters, their
// priors and proposals, the adaptation) and the sweeps it runs.
#ifndef DOMISIM_BLOCKED_CHAIN_H
#define DOMISIM_BLOCKED_CHAIN_H

#include "blocked_adapt.h"
#include "blocked_block_sums.h"
#include "blocked_calendar.h"
#include "blocked_incubation.h"
#include "blocked_model.h"
#include "blocked_prior.h"
#include "blocked_scale_sums.h"
#include "blocked_summaries.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace domisim {
namespace blocked {

// The settings of a chain. Every one is read from the routine's argument list:
// the values are R's (R/samplers.R), none is set here.
struct Settings {
  int warmup;          // sweeps of warm-up (adapting, not kept)
  int n_iter;          // sweeps after the warm-up
  int thin;            // every thin-th of them is kept
  int block_moves;     // moves of the parameter block per sweep
  int scale_moves;     // rounds per sweep of a pass over the random effects (the
                       // first round's is the household sweep's) and scale moves
  int scale_steps;     // scale moves in a row in each round
  int prior_passes;    // the extra passes propose each random effect from its
                       // normal distribution instead of a step from its value
  int grouped_moves;   // the block and scale moves evaluate the study by its
                       // sums (BlockSums where the model allows it, ScaleSums)
  int partial_centring;  // with grouped_moves, the scale moves move each effect
                         // by ScaleSums::evaluate_centred()'s map
  int spread_block_moves;  // with scale moves, the block moves are spread over
                           // the rounds instead of all after them
  int sweep_by_parts;  // with grouped_moves and scale moves, the household
                       // sweep leaves the households that have only random
                       // effects to move to the first round's pass by the parts
  int scale_with_household;  // with partial_centring, the scale moves also move
                             // the household rate along its regression on re_sd
                             // (log scales), learnt in the warm-up
  int independence_moves;  // after the warm-up, every second block move
                           // proposes from a fixed t around the warm-up's last
                           // window (blocked_block_move.cpp)
  int calendar_rounds = 2;  // rounds of the period hazards' moves per sweep
  int est_serial;      // how the serial interval's two parameters are read (SerialCode)
  int serial_rule = 0;  // how the estimated interval is put on days (SerialRule)
  int serial_days;     // length of the estimated serial interval
  int save_re;         // keep the random effects of every kept sweep
  int save_ll;         // keep every household's contact log-likelihood of every kept sweep
  int poll_ms;         // least wall time in milliseconds between calls into R
  int return_bad_start;  // a start of zero probability returns list(start_loglik)
};

// The households a sweep and a parameter move visit (blocked_rows.cpp).
struct VisitedRows {
  // Households whose data never change in the chain (no day or level to
  // draw, no random effect) and equal another's: a parameter move evaluates
  // the first of each kind only (eval, in row order) and copies its value to
  // the others (copy_of[h], -1 for a household evaluated). Empty when too
  // few households repeat to pay.
  std::vector<int> eval, copy_of;
  long eval_members = 0;
  // The households a sweep changes (days or levels to draw, random effects),
  // in row order, with their members counted cumulatively (size + 1): the
  // others keep their values, so the sweep passes them by. Not used
  // (sweep_all) when nearly all change.
  std::vector<int> sweep;
  std::vector<long> sweep_members;
  bool sweep_all = true;
  // With sweep_by_parts: whether the household sweep leaves households to
  // the first round (effects[h] != 0 for those), whether that pass is still
  // to run, and whether it draws their uniforms (when the sweep left it
  // every household it changes and nothing is drawn in between).
  bool defer_effects = false, pass_pending = false, draws_pending = false;
  std::vector<unsigned char> effects;
};

// With scale_with_household (blocked_centring.cpp): the household rate's
// place in the block (-1 when it does not move), the warm-up's sums for the
// slope of log household on log re_sd, and the slope (0 until learnt).
struct HouseholdSlope {
  int at = -1;
  double n = 0, x = 0, y = 0, xx = 0, xy = 0;
  double slope = 0.0;
};

// The chain's adaptation state: the block's proposal factor and its log
// scale, the log steps of the random effects (in units of their sd) and of
// the scale move, and the adaptation counters of the block and the scale
// move.
struct ChainAdaptation {
  std::vector<double> chol;
  std::vector<double> shrink;  // variances the learnt covariance is shrunk toward
  // The last learnt window's mean and the Cholesky factor of its covariance
  // (unscaled): the independence moves' proposal; empty until learnt.
  std::vector<double> mean, window_chol;
  double log_lambda = 0.0, log_re_step = 0.0, log_scale_step = std::log(0.1);
  double t_block = 0, t_scale = 0;
};

// Acceptance counts after warm-up (accepted, tried): block, scale, random
// effects, the block's independence moves.
struct AcceptCounts {
  double block = 0, n_block = 0, scale = 0, n_scale = 0, b = 0, n_b = 0;
  double independence = 0, n_independence = 0;
};

class Chain {
 public:
  // A chain from the completed study and the parameters' starting values
  // `para`, with the parameters that move (`moved`; the first, the
  // random-effect sd, by the scale move, the others as one block), their
  // priors, the initial proposal sds and the serial interval; with a
  // calendar of periods, the period hazards (`community` the first) and the
  // random walk's sd are moved by calendar_rounds() instead of the block.
  // The parameters lie in `para` as `at` says.
  Chain(Study study, std::vector<double> para, const ParaLayout& at,
        const std::vector<int>& moved, std::vector<Prior> prior,
        const std::vector<double>& sigma, const Serial& serial, const Settings& set,
        const CalendarSpec& calendar = CalendarSpec());
  // Runs the warm-up and the kept sweeps; the result list of the routine.
  Rcpp::List run(SEXP progress);
  // The same in steps: start() evaluates the starting state (false when the
  // data have probability zero there and the caller asked to be told),
  // advance() runs `sweeps` more sweeps (the warm-up first; the kept sweeps
  // after it may be continued by later calls, exactly as one longer run would
  // go on, R's stream continuing), result() is the routine's list so far.
  bool start(SEXP progress);
  void advance(int sweeps, SEXP progress);
  Rcpp::List result() const;
  // The start's list for the caller that asked (return_bad_start).
  Rcpp::List bad_start() const;
  const Study& study() const { return st_; }
  // An estimated incubation period (blocked_incubation.h), set before start():
  // its weights of the drawn days at the starting parameters replace the given ones.
  void set_incubation(Incubation inc);

 private:
  // One sweep, the warm-up's first being 1.
  void sweep(int it);
  // The parts of a sweep (blocked_sweep.cpp, blocked_rows.cpp) and their
  // moves (blocked_block_move.cpp, blocked_scale_move.cpp).
  void sweep_households(bool warm, int t, bool effects_only, bool by_parts = false);
  void rows_in_pieces(RcppParallel::Worker& worker, double& row_seconds);
  std::size_t sweep_row_count() const;
  std::size_t sweep_piece_members(std::size_t from, std::size_t to) const;
  void scale_rounds(bool warm, int it);
  // Whether the block moves run inside the scale moves' rounds.
  // Whether the scale moves and the passes over the random effects read the
  // study by its parts (which hold the links' factors too).
  bool scale_grouped() const { return set_.grouped_moves != 0; }
  bool block_in_rounds() const {
    return set_.spread_block_moves != 0 && scale_move_ && set_.scale_moves > 0;
  }
  // `moves` block moves (the setting's when negative); whether one was
  // accepted. Without `refresh`, moves by the study's sums leave the
  // households' values (ll_) for the caller to renew.
  bool block_rounds(bool warm, CovarianceWindow& window, int moves = -1, bool refresh = true);
  void scale_move(bool warm, bool grouped);
  void accept_scale_move(double sd, double prop_sd, double prop_sum, double prop_re_sum,
                         bool centred, bool grouped);
  bool block_move(bool warm, bool grouped);
  bool independence_move(bool grouped);
  double independence_log_density(const std::vector<double>& u) const;
  bool block_decide(bool grouped, double log_q, double u_accept, double& log_ratio);
  double evaluate(const Pars& p, std::vector<double>& out);
  double grouped_value(const Pars& p);
  // The moves of the period hazards (blocked_calendar.cpp).
  void start_calendar();
  bool calendar_renews() const;
  std::vector<double> block_values() const;
  void calendar_rounds(bool warm, bool renew);
  void calendar_parts(bool renew);
  void calendar_period_rows(bool rep, std::size_t nh);
  void calendar_rows_again();
  void calendar_pressure();
  void calendar_terms();
  double period_loglik(int k, double c) const;
  double period_log_prior(int k, double v) const;
  void calendar_step_done(bool warm, double t, double lr, bool accept, int slot,
                          double& log_step);
  bool period_moves(bool warm, double t);
  bool segment_move(bool warm, double t, int lo, int hi, int slot, double& log_step);
  bool segment_moves(bool warm, double t);
  void rw_sd_moves(bool warm, double t, bool count);
  bool rw_scale_move(bool warm, double t);
  void calendar_loglik_update(const std::vector<double>& old_cum);
  // The terms of households found through a case in those moves
  // (blocked_calendar_found.cpp).
  void calendar_found_start(bool rep, std::size_t nh);
  void calendar_found_weights();
  void calendar_found_terms();
  double found_change(int lo, int hi);
  void found_accept(int lo, int hi);
  Rcpp::NumericVector calendar_acceptance() const;

  // The chain around the sweeps (blocked_chain.cpp).
  void start_proposals(const std::vector<double>& sigma);
  bool evaluate_start(Summaries& sums);
  void learn_covariance(CovarianceWindow& window);
  bool kept_sweep(int it) const;
  void poll(bool now);
  double block_log_prior(const std::vector<double>& u, std::vector<double>& para) const;
  void point_current();
  void point_proposal(const Serial& ser);

  Study st_;
  Settings set_;
  int n_par_;
  ParaLayout at_;  // where each group lies in para_, prior_ and moved_
  std::vector<double> para_, prop_para_;
  std::vector<Prior> prior_;
  std::vector<int> block_;  // parameters moved together
  bool scale_move_;
  Serial ser_, prop_ser_;
  std::vector<double> size_pow_, prop_size_pow_;
  CalendarSpec cal_spec_;
  Calendar cal_, prop_cal_;
  Pars pars_, prop_pars_;           // point into the vectors above
  std::vector<double> u_, prop_u_;  // unconstrained block coordinates
  double log_prior_ = 0.0;          // prior + Jacobian of the block at u_
  std::vector<double> ll_, prop_ll_, re_, prop_re_;
  double ll_sum_ = 0.0, re_sum_ = 0.0;
  // Whether the last block_rounds() left ll_ for the caller to renew.
  bool ll_stale_ = false;
  std::vector<double> draws_buf_, old_b_;
  std::vector<int> re_accepted_;
  unsigned char failed_ = 0;
  int n_re_ = 0;
  HouseholdSlope slope_;
  void learn_household_slope(int it);
  // The run so far: sweeps done, sweeps laid out (warm-up included), the
  // warm-up's windows, the one being filled and the next to close, and the
  // summaries of the kept sweeps.
  int done_ = 0, total_ = 0;
  std::vector<int> ends_;
  std::size_t next_end_ = 0;
  std::unique_ptr<CovarianceWindow> window_;
  std::unique_ptr<Summaries> sums_;
  // Wall seconds spent in each part of the sweeps so far: the full household
  // sweeps, the passes over the random effects alone, the scale moves, the
  // block moves and the recording of kept sweeps (to measure, never read by
  // the chain).
  double seconds_[5] = {0, 0, 0, 0, 0};
  // Of those, the wall seconds in parallel loops (parallel_wall()).
  double loop_seconds_[5] = {0, 0, 0, 0, 0};
  VisitedRows visit_;
  // The block moves' sums of the study (used when block_sums_.usable()), and
  // the study's contact log-likelihood by them at the current parameters.
  BlockSums block_sums_;
  double grouped_ll_ = 0.0;
  std::vector<double> link_values_;  // the block moves' links' terms by household
  // The scale moves' parts of the study (used with grouped_moves).
  ScaleSums scale_sums_;
  void start_block_sums();
  void start_deferred_effects();
  void finish_household_sweep(bool warm, int t, bool from_prior);
  void find_repeats();
  bool never_changes(int h) const;
  bool has_draws(int h) const;
  void collect_sweep_rows(bool leave_effects);
  void renew_re();
  // The scale moves' step of the household rate (scale_with_household).
  bool household_moves_with_sd(bool centred) const {
    return centred && slope_.at >= 0 && slope_.slope != 0.0;
  }
  void accept_household_step(double prop_household);
  // Calls into R while the chain runs (poll()): the chain's R function, the
  // sweeps done, the time of the last call, and the wall time per household
  // of the last piece of a full household sweep and of one of the random
  // effects only (negative until one was timed).
  SEXP callback_ = R_NilValue;
  int sweeps_done_ = 0;
  std::chrono::steady_clock::time_point last_poll_;
  double row_seconds_[2] = {-1.0, -1.0};
  ChainAdaptation adapt_;
  // The parameters' moved switches, and the state of the calendar's moves.
  std::vector<int> moved_;
  CalendarMoves calm_;
  AcceptCounts counts_;
  Incubation inc_;
};

}  // namespace blocked
}  // namespace domisim

#endif  // DOMISIM_BLOCKED_CHAIN_H
