// The sampler: random-walk Metropolis-Hastings updates of the model
// parameters alternating with augmentation sweeps over every member position,
// with proposal scales adapted from the chain's history from iteration 501 on.
//
// The working table and the two likelihood matrices are kept in place for the
// whole run; candidate matrices are swapped in on acceptance, and each sweep
// updates accepted households directly. Nothing is allocated per household.
#include "augment.h"
#include "domisim.h"
#include "loglik.h"

#include <Rmath.h>

#include <cmath>
#include <numeric>
#include <utility>

namespace domisim {

namespace {

// Sample standard deviation: mean (long double, with a correction pass), then
// squared deviations summed in order, divided by n - 1.
double history_sd(const double* x, R_xlen_t n) {
  long double s = std::accumulate(x, x + n, 0.0L);
  s /= n;
  if (R_FINITE(static_cast<double>(s))) {
    long double t = 0.0;
    for (R_xlen_t i = 0; i < n; i++) t += x[i] - s;
    s += t / n;
  }
  const double average = static_cast<double>(s);
  double ssd = 0.0;
  for (R_xlen_t i = 0; i != n; ++i) ssd += std::pow(x[i] - average, 2.0);
  return std::sqrt(ssd / (n - 1));
}

double scale_factor(double a) {
  if (a < 0.1) return 0.5;
  if (a > 0.1 && a < 0.15) return 0.8;
  if (a > 0.15 && a < 0.2) return 0.95;
  if (a > 0.3 && a < 0.4) return 1.05;
  if (a > 0.4 && a < 0.9) return 1.2;
  if (a > 0.9) return 2;
  return 1;  // 0.2 .. 0.3, the band edges, NaN: the history's sd as it is
}

double matrix_sum(const std::vector<double>& m) {
  double s = 0.0;
  for (double v : m) s += v;
  return s;
}

void set_pmf(std::vector<double>& pmf, double shape, double scale) {
  const Rcpp::NumericVector v = serial_density(shape, scale);
  pmf.assign(v.begin(), v.end());
}

// The log posterior of a parameter vector and its two likelihood parts:
// total = (contacts + random_effects) + log prior.
struct LogPosterior {
  double total = 0.0;
  double contacts = 0.0;        // sum of the contacts' infection terms
  double random_effects = 0.0;  // sum of the random-effect densities
};

// One run of the sampler: the completed working table, the likelihood
// matrices of the current and the candidate parameters, the sweep plans, and
// the outputs (chain, trace, rates, saved random effects).
class ClassicRun {
 public:
  ClassicRun(const Rcpp::NumericMatrix& table, const Rcpp::NumericVector& serial_pmf,
             const Rcpp::NumericVector& init_para, const Layout& lay,
             const Rcpp::IntegerVector& cov_group, const Rcpp::IntegerVector& cov_levels,
             int est_serial, int max_size, int n_iter, int burnin, int thin);

  // Iteration i, in this order.
  void update_parameters(int i, const Rcpp::NumericVector& move,
                         const Rcpp::NumericVector& sigma);
  double record_parameters(int i);  // returns the log prior of the current parameters
  void sweep_members(int i, double log_prior);
  void save_random_effects(int i);

  const Rcpp::NumericMatrix& chain() const { return chain_; }
  const std::vector<double>& acceptance() const { return acc_rate_; }
  Rcpp::List result() const;

 private:
  VectorView pmf_view() const { return VectorView(pmf_.data(), pmf_.data() + pmf_.size()); }
  MatrixView cells(std::vector<double>& v) const {
    return MatrixView(v.data(), n_households_, static_cast<std::size_t>(max_size_));
  }
  // The likelihood of `para` into the candidate matrices; returns their sums.
  LogPosterior candidate_likelihood(const std::vector<double>& para);

  const Layout lay_;
  const Rcpp::IntegerVector cov_group_, cov_levels_;
  const int est_serial_, max_size_, n_para_, burnin_, thin_;
  const std::size_t n_households_;
  Rcpp::NumericMatrix working_;  // the table with its missing data completed
  MatrixView work_;
  ConstMatrixView work_read_;
  Rcpp::NumericMatrix chain_, trace_, aug_acc_, re_samples_;
  std::vector<double> acc_rate_;
  std::vector<double> pmf_;
  std::vector<double> current_, proposal_;  // parameter vectors
  // Likelihood matrices (households x members), current and candidate.
  std::vector<double> cur_ll_, cur_re_, cand_ll_, cand_re_;
  std::vector<HouseholdStatus> ll_status_;
  LogPosterior cur_, cand_;
  int n_saved_rows_;  // rows of re_samples_
  int saved_ = 0;
  std::vector<SweepPlan> plans_;
  SweepWork sweep_work_;
};

ClassicRun::ClassicRun(const Rcpp::NumericMatrix& table, const Rcpp::NumericVector& serial_pmf,
                       const Rcpp::NumericVector& init_para, const Layout& lay,
                       const Rcpp::IntegerVector& cov_group,
                       const Rcpp::IntegerVector& cov_levels, int est_serial, int max_size,
                       int n_iter, int burnin, int thin)
    : lay_(lay), cov_group_(cov_group), cov_levels_(cov_levels), est_serial_(est_serial),
      max_size_(max_size), n_para_(static_cast<int>(init_para.size())), burnin_(burnin),
      thin_(thin), n_households_(static_cast<std::size_t>(table.nrow())),
      working_(copy_matrix(table)), work_(view(working_)),
      work_read_(work_.data, work_.nrow, work_.ncol) {
  // The run's first draws: the missing data.
  complete_missing(work_, lay_, max_size_, view(cov_group_), view(cov_levels_));

  const int P = n_para_;
  chain_ = new_matrix(n_iter, P, "the parameter chain");
  for (int j = 0; j < P; ++j) chain_(0, j) = init_para[j];
  acc_rate_.assign(P, 0.0);
  trace_ = new_matrix(n_iter, 3, "the log-likelihood trace");
  pmf_.assign(serial_pmf.begin(), serial_pmf.end());
  if (est_serial_ != 0) set_pmf(pmf_, chain_(0, P - 2), chain_(0, P - 1));

  const std::size_t n_cells = n_households_ * static_cast<std::size_t>(max_size_);
  cur_ll_.assign(n_cells, 0.0);
  cur_re_.assign(n_cells, 0.0);
  cand_ll_.assign(n_cells, 0.0);
  cand_re_.assign(n_cells, 0.0);
  current_.assign(init_para.begin(), init_para.end());
  proposal_.assign(P, 0.0);
  loglik_into(work_read_, pmf_view(), VectorView(current_.data(), current_.data() + P), lay_,
              cells(cur_ll_), cells(cur_re_), ll_status_);
  raise_first_fault("table", ll_status_, work_read_, lay_);
  trace_(0, 1) = matrix_sum(cur_ll_);
  trace_(0, 2) = matrix_sum(cur_re_);
  trace_(0, 0) = trace_(0, 1) + trace_(0, 2);
  cur_.total = trace_(0, 0) + prior_logdensity(current_.data(), P, est_serial_);
  cur_.contacts = trace_(0, 1);
  cur_.random_effects = trace_(0, 2);

  aug_acc_ = new_matrix(n_iter, max_size_, "the augmentation rates");
  n_saved_rows_ = (n_iter - burnin) / thin;
  re_samples_ = new_matrix(n_saved_rows_, static_cast<double>(n_households_),
                           "the saved random effects");

  // The sweep of each member position: which households it processes and
  // which draws they need does not change during the run.
  const ConstMatrixView obs = const_view(table);
  plans_.resize(max_size_);
  for (int k = 0; k < max_size_; ++k) {
    plans_[k] = plan_sweep(work_read_, obs, k, lay_, view(cov_group_), max_size_, max_size_,
                           "table");
  }
}

LogPosterior ClassicRun::candidate_likelihood(const std::vector<double>& para) {
  loglik_into(work_read_, pmf_view(), VectorView(para.data(), para.data() + n_para_), lay_,
              cells(cand_ll_), cells(cand_re_), ll_status_);
  raise_first_fault("table", ll_status_, work_read_, lay_);
  LogPosterior lp;
  lp.contacts = matrix_sum(cand_ll_);
  lp.random_effects = matrix_sum(cand_re_);
  return lp;
}

void ClassicRun::update_parameters(int i, const Rcpp::NumericVector& move,
                                   const Rcpp::NumericVector& sigma) {
  const int P = n_para_;
  const double iter = static_cast<double>(i);
  for (int j = 0; j < P; ++j) {
    if (move[j] == 0) continue;  // keeps last iteration's value
    proposal_ = current_;
    proposal_[j] = ::rnorm(0.0, sigma[j]) + proposal_[j];
    const double log_prior = prior_logdensity(proposal_.data(), P, est_serial_);
    // Outside the prior's support the proposal is rejected without a likelihood.
    double ratio = 0;
    if (log_prior > kLogPriorFloor) {
      if (est_serial_ != 0) set_pmf(pmf_, proposal_[P - 2], proposal_[P - 1]);
      const LogPosterior lp = candidate_likelihood(proposal_);
      cand_.contacts = lp.contacts;
      cand_.random_effects = lp.random_effects;
      cand_.total = (cand_.contacts + cand_.random_effects) + log_prior;
      // pow(e, x), not exp(x): accept decisions of existing runs depend on its last bit.
      ratio = std::pow(kRatioBase, cand_.total - cur_.total);
    }
    const double u = R::runif(0.0, 1.0);
    if (ratio > u) {
      current_[j] = proposal_[j];
      std::swap(cur_ll_, cand_ll_);
      std::swap(cur_re_, cand_re_);
      cur_ = cand_;
      acc_rate_[j] = ((iter - 1) * acc_rate_[j] + 1) / iter;
    } else {
      acc_rate_[j] = ((iter - 1) * acc_rate_[j]) / iter;
    }
  }
}

double ClassicRun::record_parameters(int i) {
  for (int j = 0; j < n_para_; ++j) chain_(i, j) = current_[j];
  const double log_prior = prior_logdensity(current_.data(), n_para_, est_serial_);
  trace_(i, 0) = cur_.total - log_prior;
  trace_(i, 1) = cur_.contacts;
  trace_(i, 2) = cur_.random_effects;
  return log_prior;
}

void ClassicRun::sweep_members(int i, double log_prior) {
  const int P = n_para_;
  if (est_serial_ != 0) set_pmf(pmf_, current_[P - 2], current_[P - 1]);
  SweepOutputs out;
  out.table = work_;
  out.member_ll = cells(cur_ll_);
  out.re_ll = cells(cur_re_);
  // From the last member position to the first.
  for (int k = max_size_ - 1; k >= 0; --k) {
    aug_acc_(i, k) = run_sweep(plans_[k], out, pmf_view(),
                               VectorView(current_.data(), current_.data() + P), lay_,
                               view(cov_group_), view(cov_levels_), sweep_work_, "table");
  }
  cur_.contacts = matrix_sum(cur_ll_);
  cur_.random_effects = matrix_sum(cur_re_);
  cur_.total = (cur_.contacts + cur_.random_effects) + log_prior;
}

void ClassicRun::save_random_effects(int i) {
  // The index cases' random effects, every `thin` iterations after burn-in.
  if (i >= burnin_ && lay_.with_re == 1 && i % thin_ == thin_ - 1 && saved_ < n_saved_rows_) {
    const std::size_t re_col = static_cast<std::size_t>(lay_.block(0)) + 2;
    for (std::size_t h = 0; h < n_households_; ++h) re_samples_(saved_, h) = work_(h, re_col);
    ++saved_;
  }
}

Rcpp::List ClassicRun::result() const {
  Rcpp::NumericVector acc(acc_rate_.begin(), acc_rate_.end());
  return unnamed_list({chain_, trace_, re_samples_, acc, aug_acc_, working_});
}

// Every argument check, before the first draw; returns the largest household size.
int check_mcmc_arguments(const Rcpp::NumericMatrix& table, int n_iter, int burnin, int thin,
                         const Rcpp::NumericVector& init_para, const Rcpp::NumericVector& move,
                         const Rcpp::NumericVector& sigma, const Layout& lay,
                         const Rcpp::IntegerVector& cov_group,
                         const Rcpp::IntegerVector& cov_levels, int est_serial) {
  check_run_control(n_iter, burnin, thin);
  check_layout(lay);
  check_cov_vectors(cov_group, cov_levels, lay);
  check_para_length(init_para, lay, "init_para", est_serial != 0 ? 2 : 0);
  const int P = static_cast<int>(init_para.size());
  check_per_parameter(move, P, "move");
  check_per_parameter(sigma, P, "sigma");
  check_size_column(table);
  const ConstMatrixView obs = const_view(table);
  const int max_size = checked_max_size(obs, lay, "table");
  check_completable(obs, lay, max_size, "table");
  return max_size;
}

}  // namespace

// Re-sets the proposal sd of each switched-on parameter from its history in
// rows 0 .. i - 2, scaled by a factor chosen from its acceptance rate. A
// history whose sd is 0 or not finite (a chain that has not moved) says
// nothing about the scale: the previous sd is scaled instead, so that an sd
// far too large shrinks until the chain moves, rather than becoming 0.
void rescale_sigma(int i, const Rcpp::NumericMatrix& chain, const Rcpp::NumericVector& move,
                   const std::vector<double>& acc_rate, Rcpp::NumericVector& sigma) {
  const R_xlen_t P = chain.ncol();
  const R_xlen_t rows = chain.nrow();
  for (R_xlen_t b = P - 1; b >= 0; --b) {
    if (move[b] == 0) continue;
    const double s = history_sd(chain.begin() + b * rows, i - 1);
    if (s > 0 && std::isfinite(s)) sigma[b] = s;
    const double f = scale_factor(acc_rate[b]);
    if (f != 1) sigma[b] = sigma[b] * f;
  }
}

}  // namespace domisim

Rcpp::List mcmc(Rcpp::NumericMatrix table, Rcpp::NumericVector serial_pmf, int n_iter,
                int burnin, int thin, Rcpp::NumericVector init_para, Rcpp::NumericVector move,
                Rcpp::NumericVector sigma, int n_inf, int n_sus, int with_re,
                int first_member_col, int block_width, Rcpp::IntegerVector cov_group,
                Rcpp::IntegerVector cov_levels, int est_serial) {
  using namespace domisim;
  const Layout lay{n_inf, n_sus, with_re, first_member_col, block_width};
  const int max_size = check_mcmc_arguments(table, n_iter, burnin, thin, init_para, move, sigma,
                                            lay, cov_group, cov_levels, est_serial);
  ClassicRun run(table, serial_pmf, init_para, lay, cov_group, cov_levels, est_serial, max_size,
                 n_iter, burnin, thin);
  for (int i = 1; i < n_iter; ++i) {
    Rcpp::checkUserInterrupt();
    if (i > 500) rescale_sigma(i, run.chain(), move, run.acceptance(), sigma);
    run.update_parameters(i, move, sigma);
    const double log_prior = run.record_parameters(i);
    run.sweep_members(i, log_prior);
    run.save_random_effects(i);
    if (i % 1000 == 0) Rcpp::Rcout << "Iteration: " << i << std::endl;
  }
  return run.result();
}
