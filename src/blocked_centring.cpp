// Partial centring of the scale moves and the household rate's slope on the
// random-effect sd. Why: a plain scale move (b' = b sd' / sd) mixes only
// while the effects are weakly informed; an effect informed by the
// infections it caused sits near the mode of its own likelihood whatever
// sd says. Each effect then moves by its own map between scaling and
// staying, from a Laplace approximation of its distribution given sd. And
// re_sd trades off with the household rate through the effects, so the
// scale moves also move log household along its regression on log re_sd.
#include "blocked_chain.h"
#include "blocked_workers.h"
#include "model_maths.h"

#include <algorithm>
#include <cmath>

namespace domisim {
namespace blocked {

// How many of the household's infections each infected member caused, as its
// share at e^b = 1 of each infected contact's infection-day hazard, summed
// over the contacts: from the parts alone, so it stays while the scale moves
// run. With r, at the infectors' pressures times r (a household rate times
// r).
void infections_caused(int n, int nc, const double* base, const double* w, const double* weight,
                       double* caused, double r) {
  for (int a = 0; a < n; ++a) caused[a] = 0.0;
  for (int c = 0; c < nc; ++c) {
    double x = base[c];
    for (int a = 0; a < n; ++a) x += r * w[c * n + a];
    if (!(x > 0.0)) continue;
    for (int a = 0; a < n; ++a) caused[a] += weight[c] * (r * w[c * n + a] / x);
  }
}

namespace {

// Lambert's W of x >= 0 (the y >= 0 with y e^y = x) to within 2% (relative),
// in closed form: up to 1 the (2, 2) Pade approximant at 0, above it
// Winitzki's approximation. The scale moves' maps need a cheap W, not an
// exact one (any function of sd keeps them reversible).
double lambert_w(double x) {
  if (x <= 1.0) return x * (1.0 + x * (4.0 / 3.0)) / (1.0 + x * (7.0 / 3.0 + x * (5.0 / 6.0)));
  const double l = std::log1p(x);
  return l * (1.0 - std::log1p(l) / (2.0 + l));
}

// The map of an effect at sd from the infections n it caused and its
// pressure esc on its contacts' escape days (see ScaleSums::effect_map()).

// The map of effect a at sd: the Laplace approximation of its distribution
// given sd when its likelihood is taken as a Poisson's in e^b,
// exp(n b - esc e^b), n the infections it caused: with y = W(sd^2 esc
// e^(n sd^2)), the mode n sd^2 - y and the variance sd^2 / (1 + y). Writes
// the mode and 1 + y.
void map_of(double sd, double n, double esc, double* m, double* spread) {
  const double var = sd * sd;
  const double x = var * esc * (n > 0.0 ? std::exp(std::min(n * var, 600.0)) : 1.0);
  const double y = lambert_w(x);
  *m = n * var - y;
  *spread = 1.0 + y;
}

}  // namespace

void ScaleSums::effect_map(int a, double sd, double* m, double* spread) const {
  map_of(sd, caused_[a], esc_[a], m, spread);
}

struct ScaleSums::Centred : public RcppParallel::Worker {
  const Study& st;
  ScaleSums& sums;
  double prop_sd, factor, r;  // r: the household rate's factor
  double *ll, *re;
  unsigned char* failed;
  Centred(const Study& st_, ScaleSums& sums_, double prop_sd_, double factor_, double r_,
          double* ll_, double* re_, unsigned char* failed_)
      : st(st_), sums(sums_), prop_sd(prop_sd_), factor(factor_), r(r_), ll(ll_), re(re_),
        failed(failed_) {}
  void operator()(std::size_t begin, std::size_t end) override {
    try {
      EvalScratch& sc = eval_scratch();
      sc.reserve(st.max_size);
      double* eb = sc.q.data();
      const double log_prop_sd = std::log(prop_sd), log_factor = std::log(factor);
      for (std::size_t h = begin; h < end; ++h) {
        const int f = st.first[h];
        const int a0 = st.inf_first[h];
        const int* inf = st.inf_members.data() + a0;
        const int n = st.inf_first[h + 1] - a0;
        const double* esc = sums.esc_.data() + a0;
        // The map's slope is factor sqrt(v'/v) with v = sd^2 / spread; the
        // log-Jacobian sums its logarithms, the spreads' part by one
        // logarithm of their product.
        double out = -sums.comm_[h], dens = 0.0, spreads = 1.0;
        // The infections caused at the household rate times r.
        const double* caused = sums.caused_.data() + a0;
        if (r != 1.0) {
          const int c0 = sums.contact_first_[h];
          infections_caused(n, sums.rows_[h], sums.base_.data() + c0,
                            sums.w_.data() + sums.w_first_[h], sums.row_weight_.data() + c0,
                            sums.prop_caused_.data() + a0, r);
          caused = sums.prop_caused_.data() + a0;
        }
        for (int a = 0; a < n; ++a) {
          double& m = sums.prop_m_[a0 + a];
          double& spread = sums.prop_spread_[a0 + a];
          map_of(prop_sd, caused[a], r * esc[a], &m, &spread);
          const double ratio = sums.cur_spread_[a0 + a] / spread;
          spreads *= ratio;
          const double b = m + (st.b[f + inf[a]] - sums.cur_m_[a0 + a]) * factor * std::sqrt(ratio);
          sums.prop_b_[a0 + a] = b;
          eb[a] = std::exp(b);
          sums.prop_eb_[a0 + a] = eb[a];
          eb[a] *= r;
          out -= esc[a] * eb[a];
          dens += maths::normal_logdens(b / prop_sd, log_prop_sd);
        }
        ll[h] = sums.add_infection_terms(static_cast<int>(h), n, eb, out);
        re[h] = dens;
        sums.jac_[h] = n * log_factor + 0.5 * std::log(spreads);
      }
    } catch (...) {
      *failed = 1;
    }
  }
};

double ScaleSums::evaluate_centred(const Study& st, double sd, double prop_sd,
                                   std::vector<double>& ll,
                                   std::vector<double>& re, double* re_sum,
                                   double* log_jacobian, double household_factor) {
  unsigned char failed = 0;
  const double factor = prop_sd / sd;
  Centred worker(st, *this, prop_sd, factor, household_factor, ll.data(), re.data(), &failed);
  parallel_rows(static_cast<std::size_t>(st.H), worker, st.infected.size());
  check_worker_failure(failed);
  double sum = 0.0, dens = 0.0, jac = 0.0;
  for (int h = 0; h < st.H; ++h) {
    sum += ll[h];
    dens += re[h];
    jac += jac_[h];
  }
  *re_sum = dens;
  *log_jacobian = jac;
  return sum;
}

// Both over threads: every element on its own.
void ScaleSums::accept_household(double r) {
  if (r == 1.0) return;
  for (std::vector<double>* v : {&esc_, &w_}) {
    double* x = v->data();
    parallel_ranges(v->size(), [x, r](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) x[i] *= r;
    });
  }
  caused_.swap(prop_caused_);
}

void ScaleSums::accept_centred(Study& st) {
  cur_m_.swap(prop_m_);
  cur_spread_.swap(prop_spread_);
  eb_.swap(prop_eb_);
  eb_valid_ = true;
  const double* prop_b = prop_b_.data();
  parallel_ranges(static_cast<std::size_t>(st.H), [&st, prop_b](std::size_t begin,
                                                                 std::size_t end) {
    for (std::size_t h = begin; h < end; ++h) {
      const int f = st.first[h];
      for (int a = st.inf_first[h]; a < st.inf_first[h + 1]; ++a) {
        st.b[f + st.inf_members[a]] = prop_b[a];
      }
    }
  }, st.infected.size());
}

// re_sd and the household rate trade off through the random effects: with
// the block held a scale move finds re_sd pinned by the rate, and the block
// moves find the rate pinned by the effects. The scale moves then also move
// log household by the slope of its regression on log re_sd, learnt from the
// warm-up's second quarter (the second half adapts the scale moves' step to
// the joint move) and frozen with the other adaptation.
void Chain::learn_household_slope(int it) {
  if (slope_.at < 0 || !scale_move_ || 2 * it > set_.warmup) return;
  if (4 * it > set_.warmup) {
    const double x = std::log(para_[at_.re_sd]), y = std::log(para_[at_.household]);
    slope_.n += 1;
    slope_.x += x;
    slope_.y += y;
    slope_.xx += x * x;
    slope_.xy += x * y;
  }
  if (it == set_.warmup / 2 && slope_.n >= 20) {
    const double sxx = slope_.xx - slope_.x * slope_.x / slope_.n;
    const double sxy = slope_.xy - slope_.x * slope_.y / slope_.n;
    if (sxx > 0) slope_.slope = std::max(-2.0, std::min(2.0, sxy / sxx));
  }
}

// An accepted scale move's household rate: the block's coordinate and prior,
// and the parts at the new rate.
void Chain::accept_household_step(double prop_household) {
  scale_sums_.accept_household(prop_household / para_[at_.household]);
  u_[slope_.at] = to_free(prior_[at_.household], prop_household);
  log_prior_ = block_log_prior(u_, para_);
}

}  // namespace blocked
}  // namespace domisim
