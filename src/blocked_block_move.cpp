// The moves of the parameter block (every moved parameter but re_sd and the
// calendar's) and the sums they evaluate the study by (blocked_block_sums.h).
// Why the sums: while the block moves, the days, random effects and levels
// stay, so a move reads the block's parameters only through the members'
// covariate rows and the household sizes, and costs a logarithm per infected
// contact and a few products per row instead of a pass over every
// (contact, infector) pair.
#include "blocked_chain.h"
#include "blocked_links.h"
#include "blocked_large.h"
#include "blocked_workers.h"

#include <Rmath.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace domisim {
namespace blocked {

namespace {

// Most cells of the B sums (rows x rows x sizes), and most infectivity rows
// (each infected contact keeps one D per row), for the sums to pay.
constexpr std::size_t kMostCells = 1u << 16;
constexpr std::size_t kMostInfRows = 16;
// Infected contacts per piece of the block sums' infection terms.
constexpr std::size_t kContactPiece = 4096;
// Degrees of freedom of the independence moves' t proposal: tails heavier
// than a normal posterior's, so that the ratio of the two stays bounded.
constexpr double kIndependenceDf = 7.0;

}  // namespace

int BlockSums::pattern(std::map<std::vector<double>, int>& ids,
                       std::vector<std::vector<double>>& rows, const double* x, int n) {
  std::vector<double> key(x, x + n);
  const auto found = ids.emplace(key, static_cast<int>(rows.size()));
  if (found.second) rows.push_back(std::move(key));
  return found.first->second;
}

bool BlockSums::patterns_fit() const {
  const std::size_t cells = sus_rows_.size() * inf_rows_.size() * static_cast<std::size_t>(sizes_);
  return inf_rows_.size() <= kMostInfRows && cells <= kMostCells &&
         exp_rows_.size() <= kMostInfRows && sus_rows_.size() * exp_rows_.size() <= kMostCells;
}

void BlockSums::member_patterns(const Study& st, int mi) {
  const double* x = st.cov.data() + static_cast<std::size_t>(mi) * st.n_cov;
  inf_of_[mi] = pattern(inf_ids_, inf_rows_, x, n_inf_);
  sus_of_[mi] = pattern(sus_ids_, sus_rows_, x + n_inf_, n_sus_);
  if (periods_) {
    exp_of_[mi] = pattern(exp_ids_, exp_rows_, st.expo.data() + static_cast<std::size_t>(mi) * n_exp_,
                          n_exp_);
  }
}

void BlockSums::setup(const Study& st, const std::vector<int>& rows,
                      const std::vector<int>& weight, bool periods) {
  n_inf_ = st.lay.n_inf;
  n_sus_ = st.lay.n_sus;
  periods_ = periods;
  n_exp_ = periods ? st.n_exp : 0;
  sizes_ = st.max_size + 1;
  rows_ = rows;
  if (rows_.empty()) {
    rows_.resize(st.H);
    for (int h = 0; h < st.H; ++h) rows_[h] = h;
  }
  weight_.assign(st.H, 1);
  for (std::size_t h = 0; h < weight.size(); ++h) weight_[h] = weight[h];
  const std::size_t members = st.infected.size();
  inf_of_.assign(members, 0);
  sus_of_.assign(members, 0);
  exp_of_.assign(periods ? members : 0, 0);
  usable_ = false;
  for (std::size_t mi = 0; mi < members; ++mi) {
    member_patterns(st, static_cast<int>(mi));
    // A numeric covariate of many values: stop before the rows pile up.
    if (!patterns_fit()) {
      inf_ids_.clear();
      sus_ids_.clear();
      exp_ids_.clear();
      inf_rows_.clear();
      sus_rows_.clear();
      exp_rows_.clear();
      return;
    }
  }
  drawn_members_.clear();
  for (int h = 0; h < st.H; ++h) {
    for (int v = st.var_first[h]; v < st.var_first[h + 1]; ++v) {
      drawn_members_.push_back(st.first[h] + st.vars[v].member);
    }
  }
  // Each row's infected contacts in order, and the rows by household size.
  row_contact_first_.assign(rows_.size() + 1, 0);
  rows_of_size_.assign(sizes_, std::vector<int>());
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    row_contact_first_[r + 1] = row_contact_first_[r] + household_effect_contacts(st, rows_[r]);
    rows_of_size_[st.size[rows_[r]]].push_back(static_cast<int>(r));
  }
  contacts_ = row_contact_first_.back();
  order_pieces(st);
  contact_row_.assign(contacts_, 0);
  contact_size_.assign(contacts_, 0);
  contact_weight_.assign(contacts_, 0);
  contact_exp_.assign(periods ? contacts_ : 0, 0);
  contact_daily_.assign(periods ? contacts_ : 0, 0.0);
  usable_ = true;
}

// Adds the community's escape days of contact mi (row z, at risk from day
// S + 1 to g - 1, weight w) to A; with periods, its infection day's
// hazard (0 when not infected).
double BlockSums::add_community(const Pars& p, long S, long g, bool infected, int z, int mi,
                                double w) {
  if (!periods_) {
    a_[z] += w * static_cast<double>(g - S - 1);
    return 0.0;
  }
  double esc = 0.0, daily = 0.0;
  community_parts(p, S, g, g - S, 1.0, infected, &esc, &daily);
  a_[static_cast<std::size_t>(z) * exp_rows_.size() + exp_of_[mi]] += w * esc;
  return daily;
}

// build() household by household in row order on this thread, when a
// household takes the path by day (blocked_large.h), whose terms are not
// those of the pieces' pairs.
void BlockSums::build_in_row_order(const Study& st, const Pars& p, const double* eb) {
  int c = 0;
  for (const int hh : rows_) {
    const int f = st.first[hh];
    if (st.first[hh + 1] - f <= st.first_contact[hh]) continue;
    const int* inf = st.inf_members.data() + st.inf_first[hh];
    const int n_infected = st.inf_first[hh + 1] - st.inf_first[hh];
    eb_.resize(n_infected);
    for (int a = 0; a < n_infected; ++a) {
      eb_[a] = eb != nullptr ? eb[st.inf_first[hh] + a] : std::exp(st.b[f + inf[a]]);
    }
    const double w = weight_[hh];
    const bool ok = household_by_days(st, hh) ? add_by_days(st, p, hh, w, c)
                                              : add_pairs(st, p, hh, w, c);
    if (!ok) {
      usable_ = false;
      return;
    }
  }
  // The infected contacts are those of setup(): their days stay after S.
  if (c != contacts_) usable_ = false;
}

struct BlockSums::InfectionTerms : public RcppParallel::Worker {
  BlockSums& sums;
  const Pars& p;
  unsigned char* failed;
  InfectionTerms(BlockSums& sums_, const Pars& p_, unsigned char* failed_)
      : sums(sums_), p(p_), failed(failed_) {}
  void operator()(std::size_t begin, std::size_t end) override {
    try {
      const std::size_t nx = sums.v_.size();
      for (std::size_t k = begin; k < end; ++k) {
        const int from = static_cast<int>(k * kContactPiece);
        const int to = std::min(sums.contacts_, static_cast<int>((k + 1) * kContactPiece));
        double total = 0.0;
        for (int c = from; c < to; ++c) {
          const double* dc = sums.d_.data() + static_cast<std::size_t>(c) * nx;
          double pressure = 0.0;
          for (std::size_t x = 0; x < nx; ++x) pressure += sums.v_[x] * dc[x];
          const double community =
              sums.periods_ ? sums.e_[sums.contact_exp_[c]] * sums.contact_daily_[c] : p.community;
          const double h =
              sums.s_[sums.contact_row_[c]] *
              (community + p.household * pressure / p.size_pow[sums.contact_size_[c]]);
          total += sums.contact_weight_[c] * infection_term(h);
        }
        sums.piece_sums_[k] = total;
      }
    } catch (...) {
      *failed = 1;
    }
  }
};

double BlockSums::evaluate(const Pars& p) {
  const std::size_t nz = sus_rows_.size(), nx = inf_rows_.size();
  s_.resize(nz);
  v_.resize(nx);
  for (std::size_t z = 0; z < nz; ++z) {
    s_[z] = std::exp(maths::linear_predictor(p.sus_coef, sus_rows_[z].data(), 1, n_sus_));
  }
  for (std::size_t x = 0; x < nx; ++x) {
    v_[x] = std::exp(maths::linear_predictor(p.inf_coef, inf_rows_[x].data(), 1, n_inf_));
  }
  const std::size_t ny = periods_ ? exp_rows_.size() : 0;
  e_.resize(ny);
  for (std::size_t y = 0; y < ny; ++y) {
    e_[y] = n_exp_ == 0 ? 1.0
                        : std::exp(maths::linear_predictor(p.exp_coef, exp_rows_[y].data(), 1,
                                                           n_exp_));
  }
  // Escape: the community's days and every pair's pressure.
  double escape = 0.0;
  for (std::size_t z = 0; z < nz; ++z) {
    double pairs = 0.0;
    const double* bz = b_.data() + z * nx * sizes_;
    for (std::size_t x = 0; x < nx; ++x) {
      double by_size = 0.0;
      const double* bzx = bz + x * sizes_;
      for (int m = 2; m < sizes_; ++m) {
        if (bzx[m] != 0.0) by_size += bzx[m] / p.size_pow[m];
      }
      pairs += v_[x] * by_size;
    }
    double community = 0.0;
    if (periods_) {
      for (std::size_t y = 0; y < ny; ++y) community += e_[y] * a_[z * ny + y];
    } else {
      community = p.community * a_[z];
    }
    escape += s_[z] * (community + p.household * pairs);
  }
  // Infection days: a logarithm per infected contact, over threads in pieces
  // of fixed length, whose sums are added in order (the same sum whatever the
  // number of threads).
  const std::size_t pieces =
      (static_cast<std::size_t>(contacts_) + kContactPiece - 1) / kContactPiece;
  piece_sums_.assign(pieces, 0.0);
  unsigned char failed = 0;
  InfectionTerms worker(*this, p, &failed);
  parallel_rows(pieces, worker, static_cast<std::size_t>(contacts_));
  check_worker_failure(failed);
  double infection = 0.0;
  for (const double t : piece_sums_) infection += t;
  if (found_weight_.empty()) return infection - escape;
  return infection - escape + found_terms(periods_ ? 1.0 : p.community);
}

// The block moves evaluate the study by its sums where the community hazard
// is constant or by calendar period (held while the block moves) and the
// serial interval stays (the sums read neither): fixed, or estimated with
// both its parameters held.
void Chain::start_block_sums() {
  if (scale_grouped() && scale_move_) scale_sums_.setup(st_);
  const bool serial_moves =
      set_.est_serial != 0 && (moved_[at_.serial.at] != 0 || moved_[at_.serial.at + 1] != 0);
  const bool periods = cal_spec_.form == CalendarSpec::kPeriods;
  if (set_.grouped_moves == 0 || block_.empty() || (cal_spec_.active() && !periods) ||
      serial_moves) {
    return;
  }
  std::vector<int> weight;
  if (!visit_.copy_of.empty()) {
    weight.assign(st_.H, 1);
    for (int h = 0; h < st_.H; ++h) {
      if (visit_.copy_of[h] >= 0) weight[visit_.copy_of[h]] += 1;
    }
  }
  block_sums_.setup(st_, visit_.eval, weight, periods);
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
  adapt_.chol.assign(static_cast<std::size_t>(d) * d, 0.0);
  adapt_.shrink.assign(d, 0.0);
  for (int a = 0; a < d; ++a) {
    const int j = block_[a];
    u_[a] = to_free(prior_[j], para_[j]);
    check_start_free(j, u_[a]);
    double log_jac = 0.0;
    from_free(prior_[j], u_[a], &log_jac);
    double sd = std::min(1.0, sigma[j] * std::exp(-log_jac));
    if (!(sd > 0)) sd = DBL_MIN;
    adapt_.chol[a + d * a] = sd / std::sqrt(static_cast<double>(d));
    adapt_.shrink[a] = std::min(1e-3, 0.25 * sd * sd);
  }
  prop_u_ = u_;
  log_prior_ = block_log_prior(u_, para_);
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

// At the end of a warm-up window: a new proposal covariance of the block from
// the window's positions, when they give one, with its step restarted; the
// window's mean and covariance factor become the independence moves'
// proposal.
void Chain::learn_covariance(CovarianceWindow& window) {
  if (window.close(adapt_.chol, &adapt_.mean)) {
    adapt_.log_lambda = 0.0;
    adapt_.t_block = 0;
    const double back = 1.0 / walk_scale(static_cast<int>(block_.size()));
    adapt_.window_chol = adapt_.chol;
    for (double& x : adapt_.window_chol) x *= back;
  }
}

// The study's contact log-likelihood at p by the block sums, with the named
// links' factors household by household (they are not in the sums).
double Chain::grouped_value(const Pars& p) {
  double v = block_sums_.evaluate(p);
  if (!st_.links.empty()) v += study_link_term(st_, p, link_values_);
  return v;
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
    if (grouped) grouped_ll_ = grouped_value(pars_);
  }
  // After the warm-up, every second move is an independence move (when the
  // warm-up learnt a window): a fixed kernel, as the random walk's.
  const bool independence = !warm && set_.independence_moves != 0 && !adapt_.mean.empty();
  bool moved = false;
  for (int k = 0; k < moves; ++k) {
    const bool accepted = independence && k % 2 == 1 ? independence_move(grouped)
                                                     : block_move(warm, grouped);
    moved = accepted || moved;
    if (warm) window.add(u_);
    poll(false);
  }
  if (grouped && moved && refresh) ll_sum_ = evaluate(pars_, ll_);
  ll_stale_ = grouped && moved && !refresh;
  return moved;
}

// The block's proposal prop_u_ judged by Metropolis-Hastings, the proposal's
// log q(u | u') - log q(u' | u) being `log_q` (0 for the random walk), with
// the uniform `u_accept`: whether it is accepted (the chain then moves to
// it); the log ratio in `log_ratio`.
bool Chain::block_decide(bool grouped, double log_q, double u_accept, double& log_ratio) {
  prop_para_ = para_;
  const double prop_log_prior = block_log_prior(prop_u_, prop_para_);
  log_ratio = prop_log_prior - log_prior_;
  double prop_sum = 0.0;
  if (std::isfinite(prop_log_prior)) {
    if (set_.est_serial) set_serial(prop_ser_, set_.est_serial, set_.serial_rule,
                                    prop_para_[at_.serial.at],
                                    prop_para_[at_.serial.at + 1], set_.serial_days);
    point_proposal(prop_ser_);
    if (grouped) {
      prop_sum = grouped_value(prop_pars_);
      log_ratio += prop_sum - grouped_ll_;
    } else {
      prop_sum = evaluate(prop_pars_, prop_ll_);
      log_ratio += prop_sum - ll_sum_;
    }
    log_ratio += log_q;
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
  return accept;
}

bool Chain::block_move(bool warm, bool grouped) {
  const double t = ++adapt_.t_block;
  const int d = static_cast<int>(block_.size());
  std::vector<double> z(d);
  for (int a = 0; a < d; ++a) z[a] = R::norm_rand();
  const double u_accept = R::unif_rand();
  const double lambda = std::exp(adapt_.log_lambda);
  for (int a = 0; a < d; ++a) {
    double step = 0.0;
    for (int c = 0; c <= a; ++c) step += adapt_.chol[a + d * c] * z[c];
    prop_u_[a] = u_[a] + lambda * step;
  }
  double log_ratio = 0.0;
  const bool accept = block_decide(grouped, 0.0, u_accept, log_ratio);
  const double target = d == 1 ? 0.44 : 0.234;
  const double acc = std::isnan(log_ratio) ? 0.0 : std::min(1.0, std::exp(log_ratio));
  if (warm) {
    adapt_log_scale(adapt_.log_lambda, acc, target, t);
  } else {
    counts_.block += accept;
    counts_.n_block += 1;
  }
  return accept;
}

// The log density of the independence proposal at u, up to a constant: a
// multivariate t with kIndependenceDf degrees of freedom around the learnt
// window's mean, with the window's covariance as its scale matrix.
double Chain::independence_log_density(const std::vector<double>& u) const {
  const int d = static_cast<int>(block_.size());
  const std::vector<double>& l = adapt_.window_chol;
  std::vector<double> y(d);
  double q = 0.0;
  for (int a = 0; a < d; ++a) {
    double r = u[a] - adapt_.mean[a];
    for (int c = 0; c < a; ++c) r -= l[a + d * c] * y[c];
    y[a] = r / l[a + d * a];
    q += y[a] * y[a];
  }
  return -0.5 * (kIndependenceDf + d) * std::log1p(q / kIndependenceDf);
}

// An independence Metropolis-Hastings move of the block: the proposal is a
// draw of the fixed t above, whatever the current position.
bool Chain::independence_move(bool grouped) {
  const int d = static_cast<int>(block_.size());
  std::vector<double> z(d);
  for (int a = 0; a < d; ++a) z[a] = R::norm_rand();
  const double w = std::sqrt(kIndependenceDf / R::rchisq(kIndependenceDf));
  const double u_accept = R::unif_rand();
  const std::vector<double>& l = adapt_.window_chol;
  for (int a = 0; a < d; ++a) {
    double step = 0.0;
    for (int c = 0; c <= a; ++c) step += l[a + d * c] * z[c];
    prop_u_[a] = adapt_.mean[a] + w * step;
  }
  const double log_q = independence_log_density(u_) - independence_log_density(prop_u_);
  double log_ratio = 0.0;
  const bool accept = block_decide(grouped, log_q, u_accept, log_ratio);
  counts_.independence += accept;
  counts_.n_independence += 1;
  return accept;
}

}  // namespace blocked
}  // namespace domisim
