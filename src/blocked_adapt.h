// The blocked sampler's adaptation in warm-up: Robbins-Monro steps of the
// proposal scales toward target acceptance rates, and the proposal covariance
// of the parameter block learnt in windows of doubling length.
#ifndef DOMISIM_BLOCKED_ADAPT_H
#define DOMISIM_BLOCKED_ADAPT_H

#include <vector>

namespace domisim {
namespace blocked {

// Robbins-Monro step of a log proposal scale toward a target acceptance rate,
// for an acceptance probability `acc` at adaptation step t; kept within
// [-12, 5].
void adapt_log_scale(double& log_scale, double acc, double target, double t);

// Lower Cholesky factor of a d x d symmetric matrix (column-major) in place;
// false if it is not positive definite.
bool cholesky(std::vector<double>& a, int d);

// The factor of a learnt covariance's Cholesky factor for a random walk in
// d dimensions (2.38 / sqrt(d)).
double walk_scale(int d);

// Warm-up schedule of the proposal covariance: the sweeps that end a window.
// A first stretch adapts the step only, windows of doubling length each end
// with a new covariance, a last stretch adapts the step to the final
// covariance. Empty for a warm-up shorter than 20 sweeps.
std::vector<int> window_ends(int warmup);

// The running mean and cross-products of the block's unconstrained
// coordinates over one window.
class CovarianceWindow {
 public:
  // A window over d = shrink.size() coordinates; a closed window's covariance
  // is shrunk toward the diagonal of `shrink` (variances).
  explicit CovarianceWindow(const std::vector<double>& shrink);
  // Adds the block's position after a move.
  void add(const std::vector<double>& u);
  // Ends the window: when it holds enough positions and their regularised
  // covariance is positive definite, writes into `chol` its Cholesky factor
  // scaled for a d-dimensional random walk (and, given `mean`, the window's
  // mean into it) and returns true. Starts a new window either way.
  bool close(std::vector<double>& chol, std::vector<double>* mean = nullptr);

 private:
  int d_;
  std::vector<double> shrink_;
  double n_ = 0;
  std::vector<double> mean_, m2_;
};

}  // namespace blocked
}  // namespace domisim

#endif  // DOMISIM_BLOCKED_ADAPT_H
