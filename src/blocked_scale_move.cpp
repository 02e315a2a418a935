// The scale moves of the random-effect sd with every random effect, and the
// parts of each household they evaluate the study by (ScaleSums,
// blocked_scale_sums.h). Why: the random effects sit in a funnel with their sd,
// where a move of the sd alone is pinned by the effects; a joint move of the
// sd and every effect (b' = b sd' / sd) moves along it, and while only the
// effects move, each household's contact log-likelihood is a sum of
// exponentials of them with fixed weights, so a move costs no pass over the
// pairs.
#include "blocked_chain.h"
#include "blocked_workers.h"

#include <Rmath.h>

#include <algorithm>
#include <cmath>

namespace domisim {
namespace blocked {

void ScaleSums::setup(const Study& st) {
  contact_first_.assign(st.H + 1, 0);
  w_first_.assign(st.H + 1, 0);
  for (int h = 0; h < st.H; ++h) {
    const int n = household_effect_contacts(st, h);
    contact_first_[h + 1] = contact_first_[h] + n;
    w_first_[h + 1] = w_first_[h] + static_cast<long>(n) * (st.inf_first[h + 1] - st.inf_first[h]);
  }
  comm_.assign(st.H, 0.0);
  esc_.assign(st.inf_first[st.H], 0.0);
  eb_valid_ = false;
  for (auto* v : {&caused_, &prop_caused_, &cur_m_, &cur_spread_, &prop_m_, &prop_spread_,
                  &prop_b_, &eb_, &prop_eb_}) {
    v->assign(st.inf_first[st.H], 0.0);
  }
  jac_.assign(st.H, 0.0);
  base_.assign(contact_first_[st.H], 0.0);
  w_.assign(w_first_[st.H], 0.0);
  row_weight_.assign(contact_first_[st.H], 1.0);
  rows_.assign(st.H, 0);
  for (int h = 0; h < st.H; ++h) rows_[h] = contact_first_[h + 1] - contact_first_[h];
  setup_links(st);
}

void ScaleSums::setup_links(const Study& st) {
  link_first_.clear();
  link_c_.clear();
  link_a_.clear();
  link_p_.clear();
  if (st.link_first.empty()) return;
  link_first_.assign(st.H + 1, 0);
  for (int h = 0; h < st.H; ++h) {
    const int f = st.first[h];
    const int* inf = st.inf_members.data() + st.inf_first[h];
    const int n = st.inf_first[h + 1] - st.inf_first[h];
    for (int r = st.link_first[h]; r < st.link_first[h + 1]; ++r) {
      const NamedLink& link = st.links[r];
      // The parts' contacts: the infected contacts after the start, in member order.
      int c = 0;
      for (int i = st.first_contact[h]; i < link.contact; ++i) {
        if (st.infected[f + i] != 0 && st.day[f + i] > st.start[h]) ++c;
      }
      int a = -1;
      for (int j = 0; j < n; ++j) {
        if (inf[j] == link.source) a = j;
      }
      link_c_.push_back(c);
      link_a_.push_back(a);
      link_p_.push_back(link.prob);
    }
    link_first_[h + 1] = static_cast<int>(link_c_.size());
  }
}

double ScaleSums::link_terms(int h, int n, const double* eb) const {
  double out = 0.0;
  if (link_first_.empty()) return out;
  const double* w = w_.data() + w_first_[h];
  const int c0 = contact_first_[h];
  for (int r = link_first_[h]; r < link_first_[h + 1]; ++r) {
    const int c = link_c_[r];
    double x = base_[c0 + c];
    for (int a = 0; a < n; ++a) x += w[c * n + a] * eb[a];
    if (!(x > 0)) continue;
    const int a = link_a_[r];
    const double share = (a < 0 ? base_[c0 + c] : w[c * n + a] * eb[a]) / x;
    out += link_p_[r] == 1.0 ? std::log(share) : std::log(link_p_[r] * share + (1.0 - link_p_[r]));
  }
  return out;
}

double ScaleSums::add_infection_terms(int h, int n, const double* eb, double total) const {
  const double* w = w_.data() + w_first_[h];
  for (int c = contact_first_[h]; c < contact_first_[h] + rows_[h]; ++c, w += n) {
    double x = base_[c];
    for (int a = 0; a < n; ++a) x += w[a] * eb[a];
    total += row_weight_[c] * infection_term(x);
  }
  if (has_links(h)) total += link_terms(h, n, eb);
  return total;
}

struct ScaleSums::Builder : public RcppParallel::Worker {
  const Study& st;
  const Pars& p;
  ScaleSums& sums;
  unsigned char* failed;
  Builder(const Study& st_, const Pars& p_, ScaleSums& sums_, unsigned char* failed_)
      : st(st_), p(p_), sums(sums_), failed(failed_) {}
  void operator()(std::size_t begin, std::size_t end) override {
    try {
      EvalScratch& sc = eval_scratch();
      sc.reserve(st.max_size);
      for (std::size_t h = begin; h < end; ++h) {
        const int a0 = st.inf_first[h];
        sums.comm_[h] = household_effect_parts(
            st, static_cast<int>(h), p, sc, sums.esc_.data() + a0,
            sums.base_.data() + sums.contact_first_[h], sums.w_.data() + sums.w_first_[h]);
        sums.merge_rows(st, static_cast<int>(h), sc);
        infections_caused(st.inf_first[h + 1] - a0, sums.rows_[h],
                          sums.base_.data() + sums.contact_first_[h],
                          sums.w_.data() + sums.w_first_[h],
                          sums.row_weight_.data() + sums.contact_first_[h], sums.caused_.data() + a0);
        for (int a = a0; a < st.inf_first[h + 1]; ++a) {
          sums.effect_map(a, p.re_sd, &sums.cur_m_[a], &sums.cur_spread_[a]);
          if (!sums.eb_valid_) sums.eb_[a] = std::exp(st.b[st.first[h] + st.inf_members[a]]);
        }
      }
    } catch (...) {
      *failed = 1;
    }
  }
};

struct ScaleSums::Evaluator : public RcppParallel::Worker {
  const Study& st;
  const ScaleSums& sums;
  double factor;
  double* out;
  unsigned char* failed;
  Evaluator(const Study& st_, const ScaleSums& sums_, double factor_, double* out_,
            unsigned char* failed_)
      : st(st_), sums(sums_), factor(factor_), out(out_), failed(failed_) {}
  void operator()(std::size_t begin, std::size_t end) override {
    try {
      EvalScratch& sc = eval_scratch();
      sc.reserve(st.max_size);
      double* eb = sc.q.data();
      for (std::size_t h = begin; h < end; ++h) {
        const int f = st.first[h];
        const int* inf = st.inf_members.data() + st.inf_first[h];
        const int n = st.inf_first[h + 1] - st.inf_first[h];
        const double* esc = sums.esc_.data() + st.inf_first[h];
        double ll = -sums.comm_[h];
        for (int a = 0; a < n; ++a) {
          eb[a] = std::exp(factor * st.b[f + inf[a]]);
          ll -= esc[a] * eb[a];
        }
        out[h] = sums.add_infection_terms(static_cast<int>(h), n, eb, ll);
      }
    } catch (...) {
      *failed = 1;
    }
  }
};

void ScaleSums::build(const Study& st, const Pars& p) {
  unsigned char failed = 0;
  Builder worker(st, p, *this, &failed);
  parallel_rows(static_cast<std::size_t>(st.H), worker, st.infected.size());
  check_worker_failure(failed);
  eb_valid_ = true;
}

double ScaleSums::evaluate(const Study& st, double factor, std::vector<double>& out) {
  unsigned char failed = 0;
  Evaluator worker(st, *this, factor, out.data(), &failed);
  parallel_rows(static_cast<std::size_t>(st.H), worker, st.infected.size());
  check_worker_failure(failed);
  double sum = 0.0;
  for (int h = 0; h < st.H; ++h) sum += out[h];
  return sum;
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
  const bool grouped = scale_grouped();
  const bool spread = block_in_rounds();
  const int rounds = set_.scale_moves;
  for (int k = 0; k < rounds; ++k) {
    auto t0 = clock::now();
    const double l0 = parallel_wall();
    if (k == 0 && grouped) scale_sums_.build(st_, pars_);
    if (k == 0 && visit_.pass_pending) finish_household_sweep(warm, it, false);
    if (k > 0) sweep_households(warm, it, true, grouped);
    auto t1 = clock::now();
    const double l1 = parallel_wall();
    for (int j = 0; j < set_.scale_steps; ++j) scale_move(warm, grouped);
    auto t2 = clock::now();
    const double l2 = parallel_wall();
    seconds_[1] += std::chrono::duration<double>(t1 - t0).count();
    seconds_[2] += std::chrono::duration<double>(t2 - t1).count();
    loop_seconds_[1] += l1 - l0;
    loop_seconds_[2] += l2 - l1;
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
      loop_seconds_[3] += parallel_wall() - l2;
    }
    poll(false);
  }
}

// An accepted scale move from sd to prop_sd, whose contact log-likelihood
// is prop_sum (and, centred, the effects' density prop_re_sum): the effects
// mapped or scaled by the parts (the households' own evaluation scaled them
// before it), the sd and the households' values.
void Chain::accept_scale_move(double sd, double prop_sd, double prop_sum, double prop_re_sum,
                              bool centred, bool grouped) {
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
}

void Chain::scale_move(bool warm, bool grouped) {
  const double t = ++adapt_.t_scale;
  const double e = std::exp(adapt_.log_scale_step) * R::norm_rand();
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
  const double prop_household = household * (with_household ? std::exp(slope_.slope * e) : 1.0);
  if (with_household) {
    const Prior& prior = prior_[at_.household];
    log_ratio += prior_logdens(prior, prop_household) - prior_logdens(prior, household) +
                 slope_.slope * e;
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
    accept_scale_move(sd, prop_sd, prop_sum, prop_re_sum, centred, grouped);
  } else if (scaled) {
    st_.b.swap(old_b_);
  }
  const double acc = std::isnan(log_ratio) ? 0.0 : std::min(1.0, std::exp(log_ratio));
  if (warm) {
    adapt_log_scale(adapt_.log_scale_step, acc, 0.44, t);
  } else {
    counts_.scale += accept;
    counts_.n_scale += 1;
  }
}

}  // namespace blocked
}  // namespace domisim
