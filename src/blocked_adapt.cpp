// The blocked sampler's adaptation (see blocked_adapt.h).
#include "blocked_adapt.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace domisim {
namespace blocked {

void adapt_log_scale(double& log_scale, double acc, double target, double t) {
  log_scale += (acc - target) / std::pow(t + 1.0, 0.6);
  log_scale = std::min(std::max(log_scale, -12.0), 5.0);
}

bool cholesky(std::vector<double>& a, int d) {
  for (int j = 0; j < d; ++j) {
    double s = a[j + d * j];
    for (int k = 0; k < j; ++k) s -= a[j + d * k] * a[j + d * k];
    if (!(s > 0)) return false;
    const double ljj = std::sqrt(s);
    a[j + d * j] = ljj;
    for (int i = j + 1; i < d; ++i) {
      double t = a[i + d * j];
      for (int k = 0; k < j; ++k) t -= a[i + d * k] * a[j + d * k];
      a[i + d * j] = t / ljj;
    }
    for (int i = 0; i < j; ++i) a[i + d * j] = 0.0;
  }
  return true;
}

double walk_scale(int d) { return 2.38 / std::sqrt(static_cast<double>(d)); }

std::vector<int> window_ends(int warmup) {
  std::vector<int> ends;
  if (warmup < 20) return ends;
  const int first = std::max(5, static_cast<int>(0.15 * warmup));
  const int last = warmup - std::max(5, static_cast<int>(0.1 * warmup));
  int len = std::max(10, std::min(25, (last - first) / 3));
  int at = first;
  while (at < last) {
    int next = at + len;
    if (next + 2 * len > last) next = last;
    ends.push_back(next);
    at = next;
    len *= 2;
  }
  return ends;
}

CovarianceWindow::CovarianceWindow(const std::vector<double>& shrink)
    : d_(static_cast<int>(shrink.size())), shrink_(shrink), mean_(shrink.size(), 0.0),
      m2_(shrink.size() * shrink.size(), 0.0) {}

void CovarianceWindow::add(const std::vector<double>& u) {
  // Welford's update of the mean and the cross-products of deviations.
  const int d = d_;
  n_ += 1;
  std::vector<double> delta(d);
  for (int a = 0; a < d; ++a) {
    delta[a] = u[a] - mean_[a];
    mean_[a] += delta[a] / n_;
  }
  for (int a = 0; a < d; ++a) {
    for (int c = 0; c < d; ++c) m2_[a + d * c] += delta[a] * (u[c] - mean_[c]);
  }
}

bool CovarianceWindow::close(std::vector<double>& chol, std::vector<double>* mean) {
  const int d = d_;
  bool made = false;
  if (n_ > 2 * d + 5) {
    // The window's covariance shrunk toward the diagonal of shrink_: 1e-3, or
    // less for a coordinate whose first step was small (a narrow prior, or a
    // wide support squeezed by its logistic map), which 1e-3 would swamp.
    std::vector<double> cov(static_cast<std::size_t>(d) * d);
    const double w = n_ / (n_ + 5.0);
    for (int a = 0; a < d; ++a) {
      for (int c = 0; c < d; ++c) {
        cov[a + d * c] = w * m2_[a + d * c] / (n_ - 1) + (a == c ? shrink_[a] * (1 - w) : 0);
      }
    }
    if (cholesky(cov, d)) {
      const double scale = walk_scale(d);
      for (double& x : cov) x *= scale;
      chol = cov;
      if (mean) *mean = mean_;
      made = true;
    }
  }
  std::fill(mean_.begin(), mean_.end(), 0.0);
  std::fill(m2_.begin(), m2_.end(), 0.0);
  n_ = 0;
  return made;
}

}  // namespace blocked
}  // namespace domisim
