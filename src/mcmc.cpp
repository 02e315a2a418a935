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

constexpr double kE = 2.718281828459045;
constexpr double kPriorFloor = -9999999;

std::string int_text(int v) { return v == NA_INTEGER ? std::string("NA") : std::to_string(v); }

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

}  // namespace

// Re-sets the proposal sd of each switched-on parameter from its history in
// rows 0 .. i - 2, scaled by a factor chosen from its acceptance rate.
void rescale_sigma(int i, const Rcpp::NumericMatrix& chain, const Rcpp::NumericVector& move,
                   const std::vector<double>& acc_rate, Rcpp::NumericVector& sigma) {
  const R_xlen_t P = chain.ncol();
  const R_xlen_t rows = chain.nrow();
  for (R_xlen_t b = P - 1; b >= 0; --b) {
    if (move[b] == 0) continue;
    const double s = history_sd(chain.begin() + b * rows, i - 1);
    sigma[b] = s;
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

  // Every check comes before the first draw.
  if (n_iter == NA_INTEGER || n_iter < 1) {
    Rcpp::stop("`n_iter` must be a whole number of at least 1, not %s.", int_text(n_iter));
  }
  if (thin == NA_INTEGER || thin < 1) {
    Rcpp::stop("`thin` must be a whole number of at least 1, not %s.", int_text(thin));
  }
  if (burnin == NA_INTEGER || burnin < 0 || burnin > n_iter) {
    Rcpp::stop("`burnin` must be a whole number from 0 to `n_iter` (%d), not %s.", n_iter,
               int_text(burnin));
  }
  const Layout lay{n_inf, n_sus, with_re, first_member_col, block_width};
  check_layout(lay);
  check_cov_vectors(cov_group, cov_levels, lay);
  check_para_length(init_para, lay, "init_para", est_serial != 0 ? 2 : 0);
  const int P = static_cast<int>(init_para.size());
  if (move.size() < P) {
    throw Rcpp::index_out_of_bounds(
        "`move` must have one element per parameter (%d), not %d. Index out of bounds: "
        "[index=%i; extent=%i].", P, static_cast<int>(move.size()), P - 1,
        static_cast<int>(move.size()));
  }
  if (sigma.size() < P) {
    throw Rcpp::index_out_of_bounds(
        "`sigma` must have one element per parameter (%d), not %d. Index out of bounds: "
        "[index=%i; extent=%i].", P, static_cast<int>(sigma.size()), P - 1,
        static_cast<int>(sigma.size()));
  }
  Rcpp::NumericMatrix::Column sizes = table.column(1);
  (void)sizes;
  const ConstMatrixView obs = const_view(table);
  const int M = checked_max_size(obs, lay, "table");
  check_completable(obs, lay, M, "table");
  const std::size_t H = obs.nrow;

  // Setup: complete the missing data (the run's first draws).
  Rcpp::NumericMatrix working = copy_matrix(table);
  const MatrixView work = view(working);
  const ConstMatrixView work_c(work.data, work.nrow, work.ncol);
  complete_missing(work, lay, M, view(cov_group), view(cov_levels));

  Rcpp::NumericMatrix chain = new_matrix(n_iter, P, "the parameter chain");
  for (int j = 0; j < P; ++j) chain(0, j) = init_para[j];
  std::vector<double> acc_rate(P, 0.0);
  Rcpp::NumericMatrix trace = new_matrix(n_iter, 3, "the log-likelihood trace");

  std::vector<double> pmf(serial_pmf.begin(), serial_pmf.end());
  if (est_serial != 0) set_pmf(pmf, chain(0, P - 2), chain(0, P - 1));

  const std::size_t HM = H * static_cast<std::size_t>(M);
  std::vector<double> cur_ll(HM, 0.0), cur_re(HM, 0.0), cand_ll(HM, 0.0), cand_re(HM, 0.0);
  auto mview = [&](std::vector<double>& v) { return MatrixView(v.data(), H, M); };
  std::vector<double> row(init_para.begin(), init_para.end());
  std::vector<double> prop(P, 0.0);
  std::vector<HouseholdStatus> ll_status(H);
  loglik_into(work_c, VectorView(pmf.data(), pmf.data() + pmf.size()),
              VectorView(row.data(), row.data() + P), lay, mview(cur_ll), mview(cur_re),
              ll_status);
  raise_first_fault("table", ll_status, work_c, lay);
  trace(0, 1) = matrix_sum(cur_ll);
  trace(0, 2) = matrix_sum(cur_re);
  trace(0, 0) = trace(0, 1) + trace(0, 2);
  double cs[3] = {trace(0, 0) + prior_logdensity(row.data(), P, est_serial), trace(0, 1),
                  trace(0, 2)};
  double ps[3] = {0, 0, 0};

  Rcpp::NumericMatrix aug_acc = new_matrix(n_iter, M, "the augmentation rates");
  const int R_rows = (n_iter - burnin) / thin;
  Rcpp::NumericMatrix re_samples = new_matrix(R_rows, static_cast<double>(H),
                                              "the saved random effects");
  int saved = 0;

  // The sweep of each member position: which households it processes and
  // which draws they need does not change during the run.
  std::vector<SweepPlan> plans(M);
  for (int k = 0; k < M; ++k) {
    plans[k] = plan_sweep(work_c, obs, k, lay, view(cov_group), M, M, "table");
  }
  SweepWork sweep_work;
  SweepOutputs out;
  out.table = work;

  const std::size_t re_col = static_cast<std::size_t>(first_member_col) + 2;
  for (int i = 1; i < n_iter; ++i) {
    Rcpp::checkUserInterrupt();
    if (i > 500) rescale_sigma(i, chain, move, acc_rate, sigma);

    // Parameter updates, one switched-on parameter at a time.
    const double di = static_cast<double>(i);
    for (int j = 0; j < P; ++j) {
      if (move[j] == 0) continue;  // row keeps last iteration's value
      prop = row;
      prop[j] = rnorm(0.0, sigma[j]) + prop[j];
      ps[0] = prior_logdensity(prop.data(), P, est_serial);
      double ratio = 0;
      if (ps[0] > kPriorFloor) {
        if (est_serial != 0) set_pmf(pmf, prop[P - 2], prop[P - 1]);
        loglik_into(work_c, VectorView(pmf.data(), pmf.data() + pmf.size()),
                    VectorView(prop.data(), prop.data() + P), lay, mview(cand_ll),
                    mview(cand_re), ll_status);
        raise_first_fault("table", ll_status, work_c, lay);
        ps[1] = matrix_sum(cand_ll);
        ps[2] = matrix_sum(cand_re);
        ps[0] = (ps[1] + ps[2]) + ps[0];
        ratio = std::pow(kE, ps[0] - cs[0]);
      }
      const double u = R::runif(0.0, 1.0);
      if (ratio > u) {
        row[j] = prop[j];
        std::swap(cur_ll, cand_ll);
        std::swap(cur_re, cand_re);
        cs[2] = ps[2];
        cs[1] = ps[1];
        cs[0] = ps[0];
        acc_rate[j] = ((di - 1) * acc_rate[j] + 1) / di;
      } else {
        acc_rate[j] = ((di - 1) * acc_rate[j]) / di;
      }
    }
    for (int j = 0; j < P; ++j) chain(i, j) = row[j];
    const double prior_i = prior_logdensity(row.data(), P, est_serial);
    trace(i, 0) = cs[0] - prior_i;
    trace(i, 1) = cs[1];
    trace(i, 2) = cs[2];

    // Augmentation sweep, from the last member position to the first.
    if (est_serial != 0) set_pmf(pmf, row[P - 2], row[P - 1]);
    out.member_ll = mview(cur_ll);
    out.re_ll = mview(cur_re);
    for (int k = M - 1; k >= 0; --k) {
      aug_acc(i, k) = run_sweep(plans[k], out, VectorView(pmf.data(), pmf.data() + pmf.size()),
                                VectorView(row.data(), row.data() + P), lay, view(cov_group),
                                view(cov_levels), sweep_work, "table");
    }
    cs[1] = matrix_sum(cur_ll);
    cs[2] = matrix_sum(cur_re);
    cs[0] = (cs[1] + cs[2]) + prior_i;

    // Random effects of the index cases, every `thin` iterations after burn-in.
    if (i >= burnin && with_re == 1 && i % thin == thin - 1 && saved < R_rows) {
      for (std::size_t h = 0; h < H; ++h) re_samples(saved, h) = work(h, re_col);
      ++saved;
    }
    if (i % 1000 == 0) Rcpp::Rcout << "Iteration: " << i << std::endl;
  }

  Rcpp::NumericVector acc(acc_rate.begin(), acc_rate.end());
  return unnamed_list({chain, trace, re_samples, acc, aug_acc, working});
}
