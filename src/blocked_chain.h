// The blocked sampler's chain: its state (the study, the parameters, their
// priors and proposals, the adaptation) and the sweeps it runs.
#ifndef DOMISIM_BLOCKED_CHAIN_H
#define DOMISIM_BLOCKED_CHAIN_H

#include "blocked_adapt.h"
#include "blocked_calendar.h"
#include "blocked_grouped.h"
#include "blocked_model.h"
#include "blocked_prior.h"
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
  int est_serial;      // how the serial interval's two parameters are read (SerialCode)
  int serial_rule = 0;  // how the estimated interval is put on days (SerialRule)
  int serial_days;     // length of the estimated serial interval
  int save_re;         // keep the random effects of every kept sweep
  int poll_ms;         // least wall time in milliseconds between calls into R
  int return_bad_start;  // a start of zero probability returns list(start_loglik)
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

 private:
  // The parts of a sweep (blocked_moves.cpp) and their moves.
  void sweep_households(bool warm, int t, bool effects_only, bool by_parts = false);
  void rows_in_pieces(RcppParallel::Worker& worker, double& row_seconds);
  std::size_t sweep_row_count() const;
  std::size_t sweep_piece_members(std::size_t from, std::size_t to) const;
  void scale_rounds(bool warm, int it);
  // Whether the block moves run inside the scale moves' rounds.
  bool block_in_rounds() const {
    return set_.spread_block_moves != 0 && scale_move_ && set_.scale_moves > 0;
  }
  // `moves` block moves (the setting's when negative); whether one was
  // accepted. Without `refresh`, moves by the study's sums leave the
  // households' values (ll_) for the caller to renew.
  bool block_rounds(bool warm, CovarianceWindow& window, int moves = -1, bool refresh = true);
  void scale_move(bool warm, bool grouped);
  bool block_move(bool warm, bool grouped);
  double evaluate(const Pars& p, std::vector<double>& out);
  // The moves of the period hazards (blocked_calendar.cpp).
  void start_calendar();
  void calendar_rounds(bool warm);
  void calendar_parts();
  double period_loglik(int k, double c) const;
  double period_log_prior(int k, double v) const;
  void calendar_step_done(bool warm, double t, double lr, bool accept, int slot,
                          double& log_step);
  bool period_moves(bool warm, double t);
  bool shift_move(bool warm, double t);
  void rw_sd_moves(bool warm, double t);
  void calendar_loglik_update(const std::vector<double>& old_cum);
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
  std::vector<double> draws_buf_, old_b_;
  std::vector<int> re_accepted_;
  unsigned char failed_ = 0;
  int n_re_ = 0;
  // With scale_with_household: the household rate's place in the block (-1
  // when it does not move), the warm-up's sums for the slope of log
  // household on log re_sd, and the slope (0 until learnt).
  int household_at_ = -1;
  double slope_n_ = 0, slope_x_ = 0, slope_y_ = 0, slope_xx_ = 0, slope_xy_ = 0;
  double household_slope_ = 0.0;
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
  // Households whose data never change in the chain (no day or level to draw,
  // no random effect) and equal another's: a parameter move evaluates the
  // first of each kind only (eval_rows_, in row order) and copies its value
  // to the others (copy_of_[h], -1 for a household evaluated). Empty when
  // too few households repeat to pay.
  std::vector<int> eval_rows_, copy_of_;
  long eval_members_ = 0;
  // The block moves' sums of the study (used when block_sums_.usable()), and
  // the study's contact log-likelihood by them at the current parameters.
  BlockSums block_sums_;
  double grouped_ll_ = 0.0;
  // The scale moves' parts of the study (used with grouped_moves).
  ScaleSums scale_sums_;
  void start_block_sums();
  // The households a sweep changes (days or levels to draw, random effects),
  // in row order, with their members counted cumulatively (size + 1): the
  // others keep their values, so the sweep passes them by. Not used
  // (sweep_all_) when nearly all change.
  std::vector<int> sweep_rows_;
  std::vector<long> sweep_members_;
  bool sweep_all_ = true;
  // With sweep_by_parts: whether the household sweep leaves households to
  // the first round (effect_rows_[h] != 0 for those), and whether that pass
  // is still to run.
  bool defer_effects_ = false, pass_pending_ = false;
  std::vector<unsigned char> effect_rows_;
  void start_deferred_effects();
  void finish_household_sweep(bool warm, int t, bool from_prior);
  void find_repeats();
  bool never_changes(int h) const;
  bool has_draws(int h) const;
  void collect_sweep_rows(bool leave_effects);
  void renew_re();
  // The scale moves' step of the household rate (scale_with_household).
  bool household_moves_with_sd(bool centred) const {
    return centred && household_at_ >= 0 && household_slope_ != 0.0;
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
  // Adaptation state: the block's proposal factor and its log scale, the log
  // steps of the random effects (in units of their sd) and of the scale move,
  // and the adaptation counters of the block and the scale move.
  std::vector<double> chol_;
  std::vector<double> shrink_;  // variances the learnt covariance is shrunk toward
  double log_lambda_ = 0.0, log_re_step_ = 0.0, log_scale_step_ = std::log(0.1);
  double t_block_ = 0, t_scale_ = 0;
  // The calendar's moves: which move (per period, then the sd), the contacts'
  // parts, per period the summed a at risk and its infected contacts' a and h,
  // the log steps, and the acceptance counts (per period, shift, sd).
  std::vector<int> moved_, cal_moved_;
  ContactParts parts_;
  std::vector<double> cal_pressure_, cal_inf_a_, cal_inf_h_, cal_inf_term_;
  std::vector<int> cal_inf_first_, cal_row_;
  std::vector<double> cal_u_, cal_u0_, cal_cur_, cal_next_;  // log hazards, loglik parts
  std::vector<double> cal_log_step_, cal_acc_, cal_n_;
  double cal_log_shift_ = std::log(0.1), cal_log_sd_step_ = std::log(0.5), t_cal_ = 0;
  // Acceptance counts after warm-up: block, scale, random effects.
  double acc_block_ = 0, n_block_ = 0, acc_scale_ = 0, n_scale_ = 0, acc_b_ = 0, n_b_ = 0;
};

}  // namespace blocked
}  // namespace domisim

#endif  // DOMISIM_BLOCKED_CHAIN_H
