// The joint moves of the period hazards in the blocked sampler (see
// blocked_calendar.h): shifts of runs of periods together, steps of the
// random walk's sd given the log hazards, and a move of the sd with the
// walk's increments.
#include "blocked_calendar.h"

#include "blocked_chain.h"
#include "model_maths.h"

#include <Rmath.h>

#include <cmath>

namespace domisim {
namespace blocked {

// A shift of the log hazards of periods lo .. hi together by e ~ N(0,
// exp(log_step)): the change of their log-likelihood parts, of the first
// period's prior (with the Jacobian of its log) when lo is 0, and of the
// walk's steps into lo and out of hi. Acceptance counted in `slot` (none
// when negative). Whether it was accepted.
bool Chain::segment_move(bool warm, double t, int lo, int hi, int slot, double& log_step) {
  const int K = cal_spec_.n_periods;
  const double e = std::exp(log_step) * R::norm_rand();
  const double ua = R::unif_rand();
  std::vector<double>& u = calm_.u;
  std::vector<double>& next = calm_.next;
  next.resize(K);
  double lr = 0.0;
  if (lo == 0) {
    const Prior& prior = prior_[at_.community];
    lr = prior_logdens(prior, std::exp(u[0] + e)) + e - prior_logdens(prior, std::exp(u[0]));
  }
  const bool found = !calm_.found.empty();
  for (int k = lo; k <= hi; ++k) {
    const double c = std::exp(u[k] + e);
    next[k] = period_loglik(k, c);
    lr += next[k] - calm_.cur[k];
    if (found) calm_.haz_next[k] = c;
  }
  if (found) lr += found_change(lo, hi);
  const double sd = para_[at_.rw_sd.at];
  const double inv2 = 1.0 / (2.0 * sd * sd);
  if (lo > 0) {
    const double d = u[lo] - u[lo - 1];
    lr -= ((d + e) * (d + e) - d * d) * inv2;
  }
  if (hi < K - 1) {
    const double d = u[hi + 1] - u[hi];
    lr -= ((d - e) * (d - e) - d * d) * inv2;
  }
  const bool accept = std::log(ua) < lr;
  if (accept) {
    if (found) found_accept(lo, hi);
    for (int k = lo; k <= hi; ++k) {
      u[k] += e;
      calm_.cur[k] = next[k];
    }
  }
  calendar_step_done(warm, t, lr, accept, slot, log_step);
  return accept;
}

// The shifts of the periods up to each period before the one with the most
// infected contacts (calm_.pivot, fixed by the days, which the moves hold),
// and of the periods from each period after it to the last: the slow
// directions of the weakly informed periods at either end, tied to each
// other by the walk. Whether one was accepted.
bool Chain::segment_moves(bool warm, double t) {
  const int K = cal_spec_.n_periods;
  bool changed = false;
  for (int j = 0; j < calm_.pivot; ++j) {
    changed = segment_move(warm, t, 0, j, -1, calm_.log_segment[j]) || changed;
  }
  for (int j = calm_.pivot + 1; j < K; ++j) {
    changed = segment_move(warm, t, j, K - 1, -1, calm_.log_segment[j]) || changed;
  }
  return changed;
}

// Steps of the random walk's sd on its log scale: its half-normal prior, the
// walk's steps and the Jacobian of the log. Their acceptance is counted when
// `count` (when the scale move does not run).
void Chain::rw_sd_moves(bool warm, double t, bool count) {
  const int K = cal_spec_.n_periods;
  double& sd = para_[at_.rw_sd.at];
  double ss = 0.0;
  for (int k = 1; k < K; ++k) ss += (calm_.u[k] - calm_.u[k - 1]) * (calm_.u[k] - calm_.u[k - 1]);
  const double s0 = cal_spec_.rw_prior_sd;
  const auto log_post = [&](double x) {
    return -x * x / (2.0 * s0 * s0) - (K - 2) * std::log(x) - ss / (2.0 * x * x);
  };
  for (int r = 0; r < 2; ++r) {
    const double x = sd * std::exp(std::exp(calm_.log_sd_step) * R::norm_rand());
    const double ua = R::unif_rand();
    const double lr = log_post(x) - log_post(sd);
    const bool accept = std::log(ua) < lr;
    if (accept) sd = x;
    calendar_step_done(warm, t, lr, accept, count ? K + 1 : -1, calm_.log_sd_step);
  }
}

// The sd and the walk's increments scaled together: with lambda = exp(e),
// e ~ N(0, step), sd' = lambda sd and u'_k = u_p + lambda (u_k - u_p) about
// the period p with the most infected contacts (fixed by the days, which the
// move holds). The increments' normal densities lose (K - 1) log lambda, the
// map's Jacobian gains as much, and the log walk of the sd adds e, so the
// log acceptance is the change of the periods' log-likelihood parts, of the
// first period's prior (with the Jacobian of its log) and of the sd's
// half-normal prior, plus e. Whether it was accepted.
bool Chain::rw_scale_move(bool warm, double t) {
  const int K = cal_spec_.n_periods;
  const int p = calm_.pivot;
  double& sd = para_[at_.rw_sd.at];
  const double e = std::exp(calm_.log_scale) * R::norm_rand();
  const double ua = R::unif_rand();
  const double lambda = std::exp(e), x = sd * lambda;
  const double s0 = cal_spec_.rw_prior_sd;
  std::vector<double>& u = calm_.u;
  std::vector<double>& nu = calm_.next_u;
  std::vector<double>& next = calm_.next;
  nu.resize(K);
  next.resize(K);
  double lr = e - (x * x - sd * sd) / (2.0 * s0 * s0);
  for (int k = 0; k < K; ++k) {
    nu[k] = k == p ? u[p] : u[p] + lambda * (u[k] - u[p]);
    next[k] = k == p ? calm_.cur[p] : period_loglik(k, std::exp(nu[k]));
    lr += next[k] - calm_.cur[k];
  }
  const Prior& prior = prior_[at_.community];
  lr += prior_logdens(prior, std::exp(nu[0])) + nu[0] - prior_logdens(prior, std::exp(u[0])) - u[0];
  const bool found = !calm_.found.empty();
  if (found) {
    for (int k = 0; k < K; ++k) calm_.haz_next[k] = k == p ? calm_.haz[p] : std::exp(nu[k]);
    lr += found_change(0, K - 1);
  }
  const bool accept = std::log(ua) < lr;
  if (accept) {
    if (found) found_accept(0, K - 1);
    sd = x;
    u = nu;
    calm_.cur = next;
  }
  calendar_step_done(warm, t, lr, accept, K + 1, calm_.log_scale);
  return accept;
}

}  // namespace blocked
}  // namespace domisim
