// The blocked sampler: a data-augmentation MCMC of the household model that
// moves the parameters jointly.
//
// One sweep:
//   1. every household in turn (over threads): each unobserved infection day
//      drawn from its exact full conditional over the days at risk (Gibbs),
//      each missing categorical covariate from its full conditional over its
//      levels, each random effect by a random-walk Metropolis step;
//   2. joint scale moves of the random-effect sd with every random effect
//      (b' = b * sd' / sd), which move along the funnel of sd and b;
//   3. random-walk Metropolis moves of the other parameters together, on
//      unconstrained scales, with a proposal covariance learnt in warm-up.
// Warm-up sweeps adapt the proposal covariance, the step of the random
// effects and the step of the scale move; they are then frozen, so the kept
// sweeps form a Markov chain with the posterior as its stationary law.
//
// Random numbers: every draw comes from R's generator on the main thread. A
// household sweep's draws are known in advance (one uniform per unobserved
// day and per missing variable, a normal and an exponential per random effect),
// so they are drawn first, household by household in row order, into a
// buffer that the workers read; results do not depend on the thread count.
#include "sampler.h"

#include <Rmath.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace domisim {
namespace blocked {

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// ---- the parameters: priors and unconstrained scales ------------------------

// A prior per parameter: uniform on [lo, hi] (hi may be infinite: flat), or
// normal(mean, sd) on the real line.
struct Prior {
  int normal = 0;
  double a = 0, b = 1;  // lo, hi or mean, sd
};

// Moves compare differences of this value, and blocked_fit tests it for finiteness. A uniform
// prior on [0, 4] gives -log(4) = -1.386 inside the range and -Inf outside.
double prior_logdens(const Prior& pr, double x) {
  // NaN would pass both range comparisons below and receive the uniform density, so it is turned
  // away first.
  if (std::isnan(x)) return kNegInf;
  if (pr.normal) return R::dnorm(x, pr.a, pr.b, 1);
  if (x < pr.a || x > pr.b) return kNegInf;
  // A flat prior on a half-line has no normalising constant; 0 serves because a constant cancels
  // in the acceptance ratio.
  return std::isfinite(pr.b) ? -std::log(pr.b - pr.a) : 0.0;
}

// Unconstrained coordinate of x and back, with log |dx/du|.
double to_free(const Prior& pr, double x) {
  if (pr.normal) return x;
  if (!std::isfinite(pr.b)) return std::log(x - pr.a);
  // The logit of the position within the range: on [0, 10], x = 2 gives p = 0.2 and u = log(0.25)
  // = -1.386.
  const double p = (x - pr.a) / (pr.b - pr.a);
  return std::log(p) - std::log1p(-p);
}

// The inverse of to_free. The log-Jacobian joins the log prior, so that a random walk symmetric in
// u still targets the posterior of x. On [0, 10], u = -1.386 returns 2, with log_jac = log(10 *
// 0.2 * 0.8) = 0.470.
double from_free(const Prior& pr, double u, double* log_jac) {
  if (pr.normal) {
    *log_jac = 0.0;
    return u;
  }
  // On a half-line dx/du = exp(u), whose logarithm is u itself.
  if (!std::isfinite(pr.b)) {
    *log_jac = u;
    return pr.a + std::exp(u);
  }
  // x = a + (b - a) / (1 + exp(-u)); log dx/du = log(b - a) + log p + log(1 - p).
  const double log_p = -std::log1p(std::exp(-u));
  const double log_1mp = -std::log1p(std::exp(u));
  *log_jac = std::log(pr.b - pr.a) + log_p + log_1mp;
  return pr.a + (pr.b - pr.a) * std::exp(log_p);
}

// ---- the serial interval ---------------------------------------------------

struct Serial {
  // cum is one longer than pmf: cum[l] is the sum of the first l classes. A pmf of 0.2, 0.5, 0.3
  // gives cum 0, 0.2, 0.7, 1.
  std::vector<double> pmf, cum;
  // Refills both vectors and may move their storage; a Pars that points into them has to be set
  // again with point_pars afterwards.
  void set(const double* p, int L) {
    pmf.assign(p, p + L);
    cum.assign(L + 1, 0.0);
    for (int l = 0; l < L; ++l) cum[l + 1] = cum[l] + pmf[l];
  }
  void weibull(double shape, double scale, int L) {
    std::vector<double> p(L);
    weibull_classes(shape, scale, L, p.data());
    set(p.data(), L);
  }
};

// ---- workers ---------------------------------------------------------------

EvalScratch& eval_scratch() {
  // One scratch per thread, kept between calls so that its buffers are reused. The workers call
  // reserve for the study at hand before using it.
  static thread_local EvalScratch sc;
  return sc;
}

// Contact log-likelihood of every household for given parameters.
struct EvalAll : public RcppParallel::Worker {
  // The worker borrows all it is given, so the study, the parameters and the output must outlive
  // the parallel loop. Row h writes to out[h] alone, which keeps threads off each other's results.
  const Study& st;
  const Pars& p;
  double* out;
  unsigned char* failed;
  EvalAll(const Study& st_, const Pars& p_, double* out_, unsigned char* failed_)
      : st(st_), p(p_), out(out_), failed(failed_) {}
  void operator()(std::size_t begin, std::size_t end) override {
    // An exception must not leave a worker thread, and R's error functions may not be called
    // there. The catch sets a flag that check_failed turns into an R error on the main thread.
    try {
      EvalScratch& sc = eval_scratch();
      sc.reserve(st.max_size);
      for (std::size_t h = begin; h < end; ++h) out[h] = household_contacts(st, h, p, sc);
    } catch (...) {
      *failed = 1;
    }
  }
};

// Index of the draw among n candidates with log weights lw, for a uniform u.
int draw_index(const double* lw, int n, double u) {
  // The largest weight is subtracted before exponentiating, so that it becomes 1. Log weights of
  // -1000 and -1001 would otherwise both underflow to zero.
  double mx = kNegInf;
  for (int j = 0; j < n; ++j) mx = std::max(mx, lw[j]);
  // Returned when no candidate has positive probability, and also for n = 0, where mx keeps its
  // initial value.
  if (!std::isfinite(mx)) return -1;
  double total = 0.0;
  for (int j = 0; j < n; ++j) total += std::exp(lw[j] - mx);
  // Inversion of the cumulative weights, without normalising them. Log weights 0 and log(3) become
  // 1/3 and 1, total 4/3: u = 0.2 gives target 0.267 and index 0, u = 0.5 gives 0.667 and index 1.
  double target = u * total, acc = 0.0;
  for (int j = 0; j < n; ++j) {
    acc += std::exp(lw[j] - mx);
    if (target < acc) return j;
  }
  // Rounding of u * total can leave target equal to the last cumulative sum; the last candidate
  // then closes the range.
  return n - 1;
}

// Per-household update of the latent data (days, covariates, random effects).
struct Sweep : public RcppParallel::Worker {
  // Not const: the worker changes the days, covariates and effects of its own households in place.
  // Households occupy disjoint member ranges, so threads do not write to the same cells.
  Study& st;
  const Pars& p;
  const double* draws;
  // The step on the scale of b itself; sweep_households has already multiplied the adapted factor
  // by the random-effect sd.
  double b_step;
  double* ll;           // contact log-likelihood per household (in/out)
  double* re;           // random-effect log density per household (out)
  int* re_accepted;     // per household
  bool effects_only;    // update the random effects only (two draws per infected member)
  unsigned char* failed;
  Sweep(Study& st_, const Pars& p_, const double* draws_, double b_step_, double* ll_,
        double* re_, int* re_accepted_, bool effects_only_, unsigned char* failed_)
      : st(st_), p(p_), draws(draws_), b_step(b_step_), ll(ll_), re(re_),
        re_accepted(re_accepted_), effects_only(effects_only_), failed(failed_) {}

  void operator()(std::size_t begin, std::size_t end) override {
    try {
      EvalScratch& sc = eval_scratch();
      sc.reserve(st.max_size);
      std::vector<double> lw;
      for (std::size_t h = begin; h < end; ++h) household(static_cast<int>(h), sc, lw);
    } catch (...) {
      *failed = 1;
    }
  }

  // The household's days and levels in member order, then its random
  // effects in member order (draws in the same order).
  void household(int hh, EvalScratch& sc, std::vector<double>& lw) {
    // Members lie contiguously, those of household hh at first[hh] up to but excluding first[hh +
    // 1]; k counts within the household and f + k within the study.
    const int f = st.first[hh];
    const int m = st.first[hh + 1] - f;
    // Where this household's draws start, found without knowing what other threads consumed. An
    // effects-only pass holds two numbers per infected member, so inf_first = 3 means offset 6.
    const double* d = draws + (effects_only ? 2L * st.inf_first[hh] : st.draw_first[hh]);
    double cur = ll[hh];
    if (!effects_only) {
      // v advances once through the household's missing variables and relies on their being sorted
      // by member; one out of order would stop the cursor. The sequence of reads must match the
      // one in which sweep_households fills the buffer.
      int v = st.var_first[hh];
      for (int k = 0; k < m; ++k) {
        if (st.free_day[f + k]) cur = draw_day(hh, f + k, *d++, sc, lw);
        for (; v < st.var_first[hh + 1] && st.vars[v].member == k; ++v) {
          cur = draw_level(hh, st.vars[v], f + k, *d++, sc, lw);
        }
      }
    }
    int accepted = 0;
    if (st.lay.with_re != 0 && st.inf_first[hh + 1] > st.inf_first[hh]) {
      // Sets up sc for the household's present days and levels, so it has to follow the Gibbs
      // draws. The effect changes and commits below work from that scratch.
      cur = household_prepare(st, hh, p, sc);
      const double inv_var = 1.0 / (p.re_sd * p.re_sd);
      for (int a = st.inf_first[hh]; a < st.inf_first[hh + 1]; ++a) {
        const int k = st.inf_members[a];
        // The normal comes first and the exponential second, as they were drawn. Both are read
        // even if the proposal is then rejected, which keeps later members aligned with their own
        // draws.
        const double z = *d++, e = *d++;
        double& b = st.b[f + k];
        const double prop = b + b_step * z;
        const double ll_prop = household_effect_change(st, hh, p, sc, k, prop);
        // The normalising constants of the two normal densities cancel, leaving the difference of
        // squares. With re_sd = 1, moving b from 0.5 to 1 contributes -0.5 * (1 - 0.25) = -0.375.
        const double log_ratio = ll_prop - cur - 0.5 * (prop * prop - b * b) * inv_var;
        // Accept with probability min(1, exp(log_ratio)): -e is log(u) for a uniform u.
        if (-e < log_ratio) {
          household_commit(st, hh, sc, k);
          b = prop;
          cur = ll_prop;
          ++accepted;
        }
      }
      // cur now carries the rounding of the running sums (far below 1e-12
      // relative); the next preparation starts afresh.
    }
    // ll, re and the state in st leave this function describing the same point; the totals in
    // sweep_households and later moves build on that.
    ll[hh] = cur;
    re[hh] = household_re(st, hh, p);
    re_accepted[hh] = accepted;
  }

  // Gibbs draw of the infection day of member `mi` over S + 1 .. E.
  double draw_day(int hh, int mi, double u, EvalScratch& sc, std::vector<double>& lw) {
    // Candidates run from S + 1 to E inclusive: S = 3 and E = 7 give n = 4 and the days 4 to 7,
    // and pick 2 means day 6.
    const long S = st.start[hh], E = st.end[hh];
    const int n = static_cast<int>(E - S);
    lw.resize(n);
    const long old = st.day[mi];
    for (int j = 0; j < n; ++j) {
      // household_contacts reads the day from the study, so each candidate is written there in
      // turn. The loop leaves the last candidate in place; both exits below must therefore set the
      // day again.
      st.day[mi] = S + 1 + j;
      // The weights are the contact log-likelihood alone, which amounts to a flat prior over the
      // candidate days.
      lw[j] = household_contacts(st, hh, p, sc);
    }
    const int pick = draw_index(lw.data(), n, u);
    // With no possible day the old one is put back, and the log-likelihood is computed again
    // because the caller takes the return value as the current one.
    if (pick < 0) {
      st.day[mi] = old;
      return household_contacts(st, hh, p, sc);
    }
    st.day[mi] = S + 1 + pick;
    // The chosen candidate was already evaluated with the rest of the household unchanged, so no
    // further evaluation is needed.
    return lw[pick];
  }

  // Gibbs draw of a missing categorical variable over its levels.
  double draw_level(int hh, const MissingVar& mv, int mi, double u, EvalScratch& sc,
                    std::vector<double>& lw) {
    // The same scheme as draw_day: each level is written into the covariates, the household
    // evaluated, and the chosen level written last.
    lw.resize(mv.levels);
    for (int level = 0; level < mv.levels; ++level) {
      set_level(mv, mi, level);
      lw[level] = household_contacts(st, hh, p, sc);
    }
    int pick = draw_index(lw.data(), mv.levels, u);
    if (pick < 0) pick = 0;
    set_level(mv, mi, pick);
    return lw[pick];
  }

  // Clears the variable's columns before setting any, so that no one is left over from the
  // previous level. Level 0 is the reference and is stored as all of these columns at zero.
  void set_level(const MissingVar& mv, int mi, int level) {
    double* x = st.cov.data() + static_cast<std::size_t>(mi) * st.n_cov;
    for (int j = 0; j < mv.clear_count; ++j) x[st.var_pos[mv.clear_first + j]] = 0.0;
    if (level < 1) return;
    for (int g = 0; g < mv.n_groups; ++g) {
      // Positions are laid out level by level, with n_groups entries for each level from 1 on.
      // With two groups, level 2 reads entries 2 and 3 after set_first; a negative entry means
      // there is no column to set.
      const int pos = st.var_pos[mv.set_first + (level - 1) * mv.n_groups + g];
      if (pos >= 0) x[pos] = 1.0;
    }
  }
};

// Adds the state of every household at a kept sweep to the posterior
// summaries: sources of infection, imputed days and levels, and the moments
// of each household's contact log-likelihood (for WAIC).
struct Record : public RcppParallel::Worker {
  const Study& st;
  const Pars& p;
  const double* ll;
  // Offsets into src: a household adds to the slice starting at src_first[h], so the threads share
  // the array without overlapping.
  const long* src_first;  // H + 1
  double* src;
  const long* day_first;  // per member, -1 if its day is observed
  double* day_count;
  double* level_count;
  double* waic;  // H x 3: running mean, sum of squared deviations, log-sum-exp
  double n_seen;  // kept sweeps before this one
  unsigned char* failed;
  Record(const Study& st_, const Pars& p_, const double* ll_, const long* src_first_, double* src_,
         const long* day_first_, double* day_count_, double* level_count_, double* waic_,
         double n_seen_, unsigned char* failed_)
      : st(st_), p(p_), ll(ll_), src_first(src_first_), src(src_), day_first(day_first_),
        day_count(day_count_), level_count(level_count_), waic(waic_), n_seen(n_seen_),
        failed(failed_) {}

  void operator()(std::size_t begin, std::size_t end) override {
    try {
      EvalScratch& sc = eval_scratch();
      sc.reserve(st.max_size);
      const std::size_t H = static_cast<std::size_t>(st.H);
      for (std::size_t h = begin; h < end; ++h) {
        const int hh = static_cast<int>(h);
        // The slice has to be filled in the order in which Chain::run lists the contact and source
        // pairs, since the labels are stored separately.
        household_sources(st, hh, p, sc, src + src_first[h]);
        for (int mi = st.first[h]; mi < st.first[h + 1]; ++mi) {
          // The first slot stands for day start + 1. With start = 3, a current day of 6 adds one
          // to the third slot, offset 2.
          if (day_first[mi] >= 0) day_count[day_first[mi] + (st.day[mi] - st.start[h] - 1)] += 1;
        }
        for (int v = st.var_first[h]; v < st.var_first[h + 1]; ++v) {
          level_count[st.vars[v].count_first + current_level(st.vars[v], st.first[h])] += 1;
        }
        // Welford's update of mean and squared deviations; log-sum-exp.
        const double x = ll[h];
        // waic is stored by column, H values per statistic, which lets run hand it to R as an H x
        // 3 matrix directly.
        double& mean = waic[h];
        double& m2 = waic[h + H];
        double& lse = waic[h + 2 * H];
        // delta uses the old mean and the m2 update the new one. For the values 1 and 3 the mean
        // goes from 1 to 2 and m2 from 0 to 2 * (3 - 2) = 2.
        const double delta = x - mean;
        mean += delta / (n_seen + 1);
        m2 += delta * (x - mean);
        // The first kept sweep replaces the initial zero, which would otherwise count as a term
        // exp(0) = 1.
        if (n_seen == 0) {
          lse = x;
        } else {
          // The larger term is taken out of the logarithm, so neither exponential is formed by
          // itself. From -1000 and -1001 this gives -1000 + log(1 + exp(-1)) = -999.687, where
          // exp(-1000) would be zero.
          const double hi = std::max(lse, x), lo = std::min(lse, x);
          lse = hi + std::log1p(std::exp(lo - hi));
        }
      }
    } catch (...) {
      *failed = 1;
    }
  }

  // Reads back what set_level wrote, since the study keeps the columns and not the level. The
  // exact comparison with 1.0 holds because set_level stores that very value; finding no one means
  // the reference level.
  int current_level(const MissingVar& mv, int f) const {
    const double* x = st.cov.data() + static_cast<std::size_t>(f + mv.member) * st.n_cov;
    for (int level = mv.levels - 1; level >= 1; --level) {
      for (int g = 0; g < mv.n_groups; ++g) {
        const int pos = st.var_pos[mv.set_first + (level - 1) * mv.n_groups + g];
        if (pos >= 0 && x[pos] == 1.0) return level;
      }
    }
    return 0;
  }
};

// ---- adaptation --------------------------------------------------------------

// Robbins-Monro step toward a target acceptance rate.
void adapt_log_scale(double& log_scale, double acc, double target, double t) {
  // The gain shrinks as t grows, so later outcomes move the step less. At t = 1, a rate of 0.64
  // against a target of 0.44 adds 0.2 / 2^0.6 = 0.132, about 14 percent on the step.
  log_scale += (acc - target) / std::pow(t + 1.0, 0.6);
  // The bounds keep a long run of rejections or acceptances from driving the step to zero or
  // infinity.
  log_scale = std::min(std::max(log_scale, -12.0), 5.0);
}

// Lower Cholesky factor of a d x d symmetric matrix (column-major) in place;
// false if it is not positive definite.
bool cholesky(std::vector<double>& a, int d) {
  // Works column by column and reads just the finished columns to the left, which is why the
  // factor can overwrite the matrix.
  for (int j = 0; j < d; ++j) {
    double s = a[j + d * j];
    for (int k = 0; k < j; ++k) s -= a[j + d * k] * a[j + d * k];
    // The negated test catches NaN as well as non-positive pivots. The matrix is then partly
    // overwritten and must be discarded by the caller.
    if (!(s > 0)) return false;
    const double ljj = std::sqrt(s);
    a[j + d * j] = ljj;
    for (int i = j + 1; i < d; ++i) {
      double t = a[i + d * j];
      for (int k = 0; k < j; ++k) t -= a[i + d * k] * a[j + d * k];
      a[i + d * j] = t / ljj;
    }
    // Removes what remains of the input above the diagonal, because the whole matrix is later
    // returned to R as the factor.
    for (int i = 0; i < j; ++i) a[i + d * j] = 0.0;
  }
  return true;
}

// Warm-up schedule of the proposal covariance: a first stretch adapting the
// step only, windows of doubling length that each end with a new covariance,
// a last stretch adapting the step to the final covariance.
std::vector<int> window_ends(int warmup) {
  std::vector<int> ends;
  // So short a warm-up gets no window: the initial diagonal factor stays and just the step sizes
  // adapt.
  if (warmup < 20) return ends;
  // For warmup = 1000, first = 150, last = 900 and len = 25, and the windows end at sweeps 175,
  // 225, 325 and 900.
  const int first = std::max(5, static_cast<int>(0.15 * warmup));
  const int last = warmup - std::max(5, static_cast<int>(0.1 * warmup));
  int len = std::max(10, std::min(25, (last - first) / 3));
  int at = first;
  while (at < last) {
    int next = at + len;
    // If the next window, twice as long, would not fit before last, this one is stretched to the
    // end. In the example, 525 + 400 exceeds 900, so the fourth window ends at 900 and not at 525.
    if (next + 2 * len > last) next = last;
    ends.push_back(next);
    at = next;
    len *= 2;
  }
  return ends;
}

// ---- the chain ---------------------------------------------------------------

struct Settings {
  // n_iter counts the sweeps after warm-up before thinning; block_moves and scale_moves are
  // numbers of moves within one sweep.
  int warmup = 0, n_iter = 1, thin = 1, block_moves = 4, scale_moves = 2;
  int est_serial = 0, serial_days = 14, save_re = 0, progress_every = 0;
};

// Holds the current point and a second set of members prefixed prop_ for the proposal; accepting
// swaps the two. pars_ and prop_pars_ contain raw pointers into the parameter, serial and
// size-power vectors, so a swap or reassignment of those needs point_pars before the next
// evaluation. A copied Chain would still point into the original. Days, covariates and effects
// exist once, in st_, and are changed in place. Between moves ll_, re_ and their sums describe st_
// at para_.
class Chain {
 public:
  Chain(Study study, std::vector<double> para, std::vector<int> moved, std::vector<Prior> prior,
        std::vector<double> sigma, const Rcpp::NumericVector& pmf, const Settings& set);
  Rcpp::List run(SEXP progress);
  const Study& study() const { return st_; }

 private:
  Study st_;
  Settings set_;
  int n_par_;
  std::vector<double> para_, prop_para_;
  std::vector<Prior> prior_;
  std::vector<int> block_;  // parameters moved together
  bool scale_move_;
  Serial ser_, prop_ser_;
  Pars pars_, prop_pars_;
  std::vector<double> u_, prop_u_;  // unconstrained block coordinates
  double log_prior_ = 0.0;          // prior + Jacobian of the block at u_
  std::vector<double> ll_, prop_ll_, re_;
  double ll_sum_ = 0.0, re_sum_ = 0.0;
  std::vector<double> draws_buf_, old_b_, size_pow_, prop_size_pow_;
  std::vector<int> re_accepted_;
  // Raised by the workers through a pointer and read by check_failed once the loop has ended.
  unsigned char failed_ = 0;
  // Adaptation state.
  std::vector<double> chol_;
  // Logarithms of the three step factors: lambda multiplies the block's factor chol_, the second
  // is relative to the random-effect sd, and tau is the standard deviation of a step in log sd.
  double log_lambda_ = 0.0, log_b_step_ = 0.0, log_tau_ = std::log(0.1);
  // Acceptance counts after warm-up: block, scale, random effects.
  double acc_block_ = 0, n_block_ = 0, acc_scale_ = 0, n_scale_ = 0, acc_b_ = 0, n_b_ = 0;
  int n_re_ = 0;

  void point_pars(Pars& p, std::vector<double>& para, Serial& ser);
  void set_serial(Serial& ser, const std::vector<double>& para);
  double block_log_prior(const std::vector<double>& u, std::vector<double>& para) const;
  double evaluate(const Pars& p, std::vector<double>& out);
  void sweep_households(bool warm, int t, bool effects_only);
  void block_move(bool warm, double t);
  void scale_move(bool warm, double t);
  void check_failed();
};

Chain::Chain(Study study, std::vector<double> para, std::vector<int> moved,
             std::vector<Prior> prior, std::vector<double> sigma,
             const Rcpp::NumericVector& pmf, const Settings& set)
    : st_(std::move(study)), set_(set), n_par_(static_cast<int>(para.size())),
      para_(std::move(para)), prior_(std::move(prior)) {
  // Parameter 0, the random-effect sd, moves by scale moves alone: the block below starts at index
  // 1. In a model without random effects it keeps its initial value even if moved[0] is set.
  scale_move_ = st_.lay.with_re != 0 && moved[0] != 0;
  for (int j = 1; j < n_par_; ++j) {
    if (moved[j]) block_.push_back(j);
  }
  if (set_.est_serial) {
    set_serial(ser_, para_);
  } else {
    ser_.set(pmf.begin(), static_cast<int>(pmf.size()));
  }
  point_pars(pars_, para_, ser_);
  // The proposal vectors are filled before point_pars runs, because prop_pars_ takes pointers into
  // their storage.
  prop_para_ = para_;
  prop_ser_ = ser_;
  point_pars(prop_pars_, prop_para_, prop_ser_);
  const int d = static_cast<int>(block_.size());
  u_.resize(d);
  chol_.assign(static_cast<std::size_t>(d) * d, 0.0);
  for (int a = 0; a < d; ++a) {
    const int j = block_[a];
    u_[a] = to_free(prior_[j], para_[j]);
    double log_jac = 0.0;
    // Just the log-Jacobian is wanted here; it converts sigma from the parameter's own scale to
    // the free one.
    from_free(prior_[j], u_[a], &log_jac);
    // The initial proposal sd on the free scale: sigma / (dx/du), within reason.
    const double sd = std::min(1.0, std::max(0.01, sigma[j] * std::exp(-log_jac)));
    // Dividing by sqrt(d) keeps the overall length of a joint step about the same for any block
    // size: with d = 4 a scale of 0.4 becomes 0.2 per coordinate.
    chol_[a + d * a] = sd / std::sqrt(static_cast<double>(d));
  }
  prop_u_ = u_;
  // Besides returning the density, this rewrites the block's entries of para_ from u_, so that the
  // two describe the same point.
  log_prior_ = block_log_prior(u_, para_);
  n_re_ = st_.lay.with_re != 0 ? st_.inf_first[st_.H] : 0;
  ll_.assign(st_.H, 0.0);
  prop_ll_.assign(st_.H, 0.0);
  re_.assign(st_.H, 0.0);
  re_accepted_.assign(st_.H, 0);
  // One buffer serves both kinds of pass, so it takes the larger of the full sweep's draws and two
  // per infected member.
  draws_buf_.assign(std::max<long>(st_.draw_first[st_.H], 2L * st_.inf_first[st_.H]), 0.0);
}

void Chain::point_pars(Pars& p, std::vector<double>& para, Serial& ser) {
  // The buffer is chosen by the identity of p: pars_ has its own, and any other Pars shares the
  // proposal's. An evaluation of the proposal thus leaves the current size powers intact.
  std::vector<double>& powers = (&p == &pars_) ? size_pow_ : prop_size_pow_;
  fill_size_powers(powers, st_.max_size, para[3]);
  p.size_pow = powers.data();
  p.re_sd = para[0];
  p.alpha = para[1];
  p.beta = para[2];
  p.gamma = para[3];
  // The vector holds four leading parameters, then n_inf coefficients for a, then those for c.
  // With n_inf = 2, a starts at index 4 and c at index 6; the pointers reach into para, which must
  // stay in place while p is used.
  p.a = para.data() + 4;
  p.c = para.data() + 4 + st_.lay.n_inf;
  p.pmf = ser.pmf.data();
  p.cum = ser.cum.data();
  p.L = static_cast<int>(ser.pmf.size());
}

void Chain::set_serial(Serial& ser, const std::vector<double>& para) {
  // When the serial interval is estimated, its shape and scale are the last two parameters. The
  // caller must run point_pars afterwards.
  ser.weibull(para[n_par_ - 2], para[n_par_ - 1], set_.serial_days);
}

// Fills in the block's entries of para and leaves the others, so para must arrive holding the
// fixed parameters and the sd. The prior of the sd is not part of the sum; scale_move accounts for
// it.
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

void Chain::check_failed() {
  // Called after each parallel loop and before its output is read, since a failed worker leaves
  // some rows unwritten.
  if (failed_) Rcpp::stop("the blocked sampler ran out of memory in a worker thread.");
}

double Chain::evaluate(const Pars& p, std::vector<double>& out) {
  EvalAll worker(st_, p, out.data(), &failed_);
  parallel_rows(static_cast<std::size_t>(st_.H), worker);
  check_failed();
  // Summed on the main thread in row order, so the rounding does not depend on how the rows were
  // split among threads.
  double sum = 0.0;
  for (int h = 0; h < st_.H; ++h) sum += out[h];
  return sum;
}

void Chain::sweep_households(bool warm, int t, bool effects_only) {
  // Draws of every household, in row order and in each household's order.
  if (effects_only) {
    // Infected members are numbered through the whole study, so writing pairs in that order puts
    // household h at 2 * inf_first[h], where the worker looks.
    double* d = draws_buf_.data();
    for (int a = 0; a < st_.inf_first[st_.H]; ++a) {
      *d++ = R::norm_rand();
      *d++ = R::exp_rand();
    }
  }
  // This walk mirrors Sweep::household: day, then levels, member by member, then a pair per
  // infected member. A change to one must be made in the other, or the workers read draws meant
  // for another step.
  for (int h = 0; h < st_.H && !effects_only; ++h) {
    double* d = draws_buf_.data() + st_.draw_first[h];
    const int f = st_.first[h];
    int v = st_.var_first[h];
    for (int k = 0; k < st_.first[h + 1] - f; ++k) {
      if (st_.free_day[f + k]) *d++ = R::unif_rand();
      for (; v < st_.var_first[h + 1] && st_.vars[v].member == k; ++v) *d++ = R::unif_rand();
    }
    for (int a = st_.inf_first[h]; a < st_.inf_first[h + 1] && st_.lay.with_re != 0; ++a) {
      *d++ = R::norm_rand();
      *d++ = R::exp_rand();
    }
  }
  // Tying the step to the current sd keeps the adapted factor useful as the sd moves: a factor of
  // 2 with sd 0.5 proposes steps of scale 1.
  const double b_step = std::exp(log_b_step_) * pars_.re_sd;
  Sweep worker(st_, pars_, draws_buf_.data(), b_step, ll_.data(), re_.data(),
               re_accepted_.data(), effects_only, &failed_);
  parallel_rows(static_cast<std::size_t>(st_.H), worker);
  check_failed();
  // The totals are rebuilt from the per-household values in each pass, so no rounding builds up
  // over the sweeps.
  ll_sum_ = 0.0;
  re_sum_ = 0.0;
  double accepted = 0.0;
  for (int h = 0; h < st_.H; ++h) {
    ll_sum_ += ll_[h];
    re_sum_ += re_[h];
    accepted += re_accepted_[h];
  }
  if (n_re_ > 0) {
    const double rate = accepted / n_re_;
    if (warm) {
      // The rate is averaged over the infected members. Passes within one sweep share the same t
      // and hence the same gain; 0.44 is the customary target for one-dimensional random walks.
      adapt_log_scale(log_b_step_, rate, 0.44, t);
    } else {
      acc_b_ += accepted;
      n_b_ += n_re_;
    }
  }
}

void Chain::block_move(bool warm, double t) {
  const int d = static_cast<int>(block_.size());
  if (d == 0) return;
  std::vector<double> z(d);
  for (int a = 0; a < d; ++a) z[a] = R::norm_rand();
  // Drawn before the proposal is evaluated, so a move takes the same draws from R's generator
  // whether it is accepted, rejected or outside the prior.
  const double u_accept = R::unif_rand();
  const double lambda = std::exp(log_lambda_);
  for (int a = 0; a < d; ++a) {
    double step = 0.0;
    // Multiplies the lower factor, stored by column, by z; the step then has covariance lambda^2 *
    // L * L'.
    for (int c = 0; c <= a; ++c) step += chol_[a + d * c] * z[c];
    prop_u_[a] = u_[a] + lambda * step;
  }
  // Copied afresh because scale moves may have changed the sd since the last proposal, and
  // block_log_prior fills in the block's entries alone.
  prop_para_ = para_;
  const double prop_log_prior = block_log_prior(prop_u_, prop_para_);
  double log_ratio = prop_log_prior - log_prior_;
  double prop_sum = 0.0;
  // A proposal without a finite prior density cannot be accepted, so the costly likelihood is
  // skipped and log_ratio stays non-finite.
  if (std::isfinite(prop_log_prior)) {
    if (set_.est_serial) set_serial(prop_ser_, prop_para_);
    point_pars(prop_pars_, prop_para_, prop_ser_);
    prop_sum = evaluate(prop_pars_, prop_ll_);
    log_ratio += prop_sum - ll_sum_;
  }
  // A NaN ratio makes this comparison false, so such a proposal is rejected.
  const bool accept = std::log(u_accept) < log_ratio;
  if (accept) {
    // The swaps exchange the vectors' storage, which leaves pars_ pointing at the rejected side
    // until point_pars below is run. re_ and re_sum_ stay valid, as neither the sd nor an effect
    // has changed.
    std::swap(para_, prop_para_);
    std::swap(u_, prop_u_);
    std::swap(ll_, prop_ll_);
    if (set_.est_serial) std::swap(ser_, prop_ser_);
    point_pars(pars_, para_, ser_);
    log_prior_ = prop_log_prior;
    ll_sum_ = prop_sum;
  }
  const double target = d == 1 ? 0.44 : 0.234;
  // Adaptation uses the acceptance probability and not the yes-or-no outcome, which gives it a
  // less noisy signal; the reported rates count outcomes.
  const double acc = std::isnan(log_ratio) ? 0.0 : std::min(1.0, std::exp(log_ratio));
  if (warm) {
    adapt_log_scale(log_lambda_, acc, target, t);
  } else {
    acc_block_ += accept;
    n_block_ += 1;
  }
}

// Proposes sd' = sd * exp(e) and scales the random effects by the same factor, so b / sd is
// unchanged up to rounding.
void Chain::scale_move(bool warm, double t) {
  const double e = std::exp(log_tau_) * R::norm_rand();
  const double u_accept = R::unif_rand();
  const double sd = para_[0], prop_sd = sd * std::exp(e);
  // The final + e is the Jacobian of a walk taken in log sd. For a proposal outside the prior the
  // ratio is -Inf, and nothing in the state is touched.
  double log_ratio = prior_logdens(prior_[0], prop_sd) - prior_logdens(prior_[0], sd) + e;
  double prop_sum = 0.0;
  bool scaled = false;
  if (std::isfinite(log_ratio)) {
    // The effects are scaled in place because evaluate reads them from st_, so the old values are
    // kept for a rejection.
    old_b_ = st_.b;
    scaled = true;
    const double factor = prop_sd / sd;
    for (double& b : st_.b) b *= factor;
    prop_para_ = para_;
    prop_para_[0] = prop_sd;
    // The serial interval takes no part in this move, so the proposal borrows the current one.
    point_pars(prop_pars_, prop_para_, ser_);
    prop_sum = evaluate(prop_pars_, prop_ll_);
    // The scaled effects' normal densities change by -n_re * e in all, and the
    // Jacobian of the scaling adds n_re * e: they cancel.
    log_ratio += prop_sum - ll_sum_;
  }
  const bool accept = std::log(u_accept) < log_ratio;
  if (accept) {
    para_[0] = prop_sd;
    point_pars(pars_, para_, ser_);
    std::swap(ll_, prop_ll_);
    ll_sum_ = prop_sum;
    // The normal densities changed with the sd even though they cancelled in the ratio, so the
    // stored values have to be renewed.
    re_sum_ = 0.0;
    for (int h = 0; h < st_.H; ++h) {
      re_[h] = household_re(st_, h, pars_);
      re_sum_ += re_[h];
    }
  } else if (scaled) {
    st_.b.swap(old_b_);
  }
  const double acc = std::isnan(log_ratio) ? 0.0 : std::min(1.0, std::exp(log_ratio));
  if (warm) {
    adapt_log_scale(log_tau_, acc, 0.44, t);
  } else {
    acc_scale_ += accept;
    n_scale_ += 1;
  }
}

Rcpp::List Chain::run(SEXP progress) {
  const int H = st_.H;
  const int total = set_.warmup + set_.n_iter;
  // Whole division: n_iter = 10 with thin = 3 keeps three sweeps, the 3rd, 6th and 9th after
  // warm-up.
  const int n_keep = set_.n_iter / set_.thin;
  // Slots of the posterior summaries.
  std::vector<long> src_first(H + 1, 0), day_first(st_.infected.size(), -1);
  std::vector<int> src_hh, src_contact, src_from, day_hh, day_member, day_value;
  long n_days = 0;
  for (int h = 0; h < H; ++h) {
    const int f = st_.first[h];
    const int n_inf = st_.inf_first[h + 1] - st_.inf_first[h];
    long slots = 0;
    // Each infected contact gets n_inf slots: one labelled 0, which matches no member as labels
    // start at 1, and one for each other infected member. Member 0 and households of one get none.
    // With members 0, 1 and 2 infected, contacts 1 and 2 take three slots each, six in all.
    for (int a = st_.inf_first[h]; a < st_.inf_first[h + 1]; ++a) {
      const int i = st_.inf_members[a];
      if (i == 0 || st_.first[h + 1] - f < 2) continue;
      src_hh.push_back(h + 1);
      src_contact.push_back(i + 1);
      src_from.push_back(0);
      for (int c = st_.inf_first[h]; c < st_.inf_first[h + 1]; ++c) {
        if (st_.inf_members[c] == i) continue;
        src_hh.push_back(h + 1);
        src_contact.push_back(i + 1);
        src_from.push_back(st_.inf_members[c] + 1);
      }
      slots += n_inf;
    }
    src_first[h + 1] = src_first[h] + slots;
    for (int k = 0; k < st_.first[h + 1] - f; ++k) {
      if (!st_.free_day[f + k]) continue;
      // Links the member to its run of slots, one per day from start + 1 to end; the -1 left for
      // the other members makes Record skip them.
      day_first[f + k] = n_days;
      for (long d = st_.start[h] + 1; d <= st_.end[h]; ++d) {
        day_hh.push_back(h + 1);
        day_member.push_back(k + 1);
        day_value.push_back(static_cast<int>(d));
      }
      n_days += st_.end[h] - st_.start[h];
    }
  }
  int n_levels = 0;
  std::vector<int> lev_hh, lev_member, lev_var, lev_level;
  for (int h = 0; h < H; ++h) {
    for (int v = st_.var_first[h]; v < st_.var_first[h + 1]; ++v) {
      // Record finds its counts through count_first, so these labels have to be listed in the same
      // order, one per level including level 0.
      const MissingVar& mv = st_.vars[v];
      for (int level = 0; level < mv.levels; ++level) {
        lev_hh.push_back(h + 1);
        lev_member.push_back(mv.member + 1);
        lev_var.push_back(st_.var_pos[mv.clear_first] + 1);
        lev_level.push_back(level);
      }
      n_levels += mv.levels;
    }
  }
  std::vector<double> src(src_first[H], 0.0), day_count(n_days, 0.0), level_count(n_levels, 0.0);
  std::vector<double> waic(3 * static_cast<std::size_t>(H), 0.0);

  Rcpp::NumericMatrix draws = new_matrix(n_keep, n_par_, "the kept draws");
  // One row more than the sweeps: row 0 holds the starting point and row it the state after sweep
  // it, warm-up included.
  Rcpp::NumericMatrix trace = new_matrix(total + 1, 3, "the log-likelihood trace");
  Rcpp::NumericMatrix saved_re =
      new_matrix(set_.save_re ? n_keep : 0, set_.save_re ? H : 0, "the saved random effects");

  ll_sum_ = evaluate(pars_, ll_);
  re_sum_ = 0.0;
  for (int h = 0; h < H; ++h) {
    re_[h] = household_re(st_, h, pars_);
    re_sum_ += re_[h];
  }
  // From a start of probability zero the first ratios would subtract -Inf, so the chain refuses to
  // begin.
  if (!std::isfinite(ll_sum_ + re_sum_)) {
    Rcpp::stop("`init`: the initial values give the data zero probability (log-likelihood %s); "
               "choose other initial values of community, household, size_exponent or the "
               "coefficients.", std::isnan(ll_sum_ + re_sum_) ? "NaN" : "-Inf");
  }
  trace(0, 0) = ll_sum_ + re_sum_;
  trace(0, 1) = ll_sum_;
  trace(0, 2) = re_sum_;

  const std::vector<int> ends = window_ends(set_.warmup);
  std::size_t next_end = 0;
  const int d = static_cast<int>(block_.size());
  std::vector<double> mean(d, 0.0), m2(static_cast<std::size_t>(d) * d, 0.0);
  // t_block and t_scale count moves, not sweeps, so their gains shrink with the number of outcomes
  // seen.
  double n_window = 0, t_block = 0, t_scale = 0;
  int kept = 0;
  const bool report = progress != R_NilValue && Rf_isFunction(progress);

  for (int it = 1; it <= total; ++it) {
    const bool warm = it <= set_.warmup;
    sweep_households(warm, it, false);
    if (scale_move_) {
      // Rounds of a scale move and a fresh pass over the random effects: the
      // scale move keeps b / sd, the pass renews it.
      for (int k = 0; k < set_.scale_moves; ++k) {
        // The full sweep has just renewed the effects, so the first scale move needs no extra
        // pass. Two scale moves thus run as sweep, scale, effects, scale.
        if (k > 0) sweep_households(warm, it, true);
        scale_move(warm, ++t_scale);
      }
    }
    for (int k = 0; k < set_.block_moves && d > 0; ++k) {
      block_move(warm, ++t_block);
      if (warm) {
        // Running mean and cross-products of the block in this window.
        n_window += 1;
        // The state is counted after rejected moves too: a chain that stays put repeats its point,
        // and the covariance must reflect that.
        std::vector<double> delta(d);
        for (int a = 0; a < d; ++a) {
          delta[a] = u_[a] - mean[a];
          mean[a] += delta[a] / n_window;
        }
        // Runs after the means are complete, since each product pairs a deviation from the old
        // mean with one from the new mean, the matrix form of Welford's update.
        for (int a = 0; a < d; ++a) {
          for (int c = 0; c < d; ++c) m2[a + d * c] += delta[a] * (u_[c] - mean[c]);
        }
      }
    }
    if (warm && next_end < ends.size() && it == ends[next_end]) {
      ++next_end;
      // Too few states give a poor covariance, so the old factor is kept. For d = 6 more than 17
      // are needed; ten sweeps of four moves supply 40.
      if (n_window > 2 * d + 5) {
        // Regularised covariance, scaled for a d-dimensional random walk.
        std::vector<double> cov(static_cast<std::size_t>(d) * d);
        // Shrinks towards a small diagonal, less so as the window grows: 95 states give w = 0.95
        // and add 5e-5 to each variance.
        const double w = n_window / (n_window + 5.0);
        for (int a = 0; a < d; ++a) {
          for (int c = 0; c < d; ++c) {
            cov[a + d * c] = w * m2[a + d * c] / (n_window - 1) + (a == c ? 1e-3 * (1 - w) : 0);
          }
        }
        // If the factorisation fails, chol_ stays as it was and the next window starts from empty
        // moments.
        if (cholesky(cov, d)) {
          // Applied to the factor, so the covariance is multiplied by 2.38^2 / d, the usual
          // scaling for a random walk.
          const double scale = 2.38 / std::sqrt(static_cast<double>(d));
          for (double& x : cov) x *= scale;
          chol_ = cov;
          // The scale is now part of chol_, so the extra factor returns to 1, and the restarted
          // counter lets it adapt quickly again.
          log_lambda_ = 0.0;
          t_block = 0;
        }
      }
      std::fill(mean.begin(), mean.end(), 0.0);
      std::fill(m2.begin(), m2.end(), 0.0);
      n_window = 0;
    }
    trace(it, 0) = ll_sum_ + re_sum_;
    trace(it, 1) = ll_sum_;
    trace(it, 2) = re_sum_;
    if (!warm && (it - set_.warmup) % set_.thin == 0 && kept < n_keep) {
      for (int j = 0; j < n_par_; ++j) draws(kept, j) = para_[j];
      if (set_.save_re) {
        // Saves the effect of the household's first member, one column per household.
        for (int h = 0; h < H; ++h) saved_re(kept, h) = st_.b[st_.first[h]];
      }
      // Runs before kept is increased, because Record expects the number of earlier kept sweeps
      // for its running mean.
      Record rec(st_, pars_, ll_.data(), src_first.data(), src.data(), day_first.data(),
                 day_count.data(), level_count.data(), waic.data(), kept, &failed_);
      parallel_rows(static_cast<std::size_t>(H), rec);
      check_failed();
      ++kept;
    }
    // Interrupts are polled here on the main thread, between sweeps, when no worker is running.
    if (it % 10 == 0) Rcpp::checkUserInterrupt();
    if (report && set_.progress_every > 0 && (it % set_.progress_every == 0 || it == total)) {
      Rcpp::Function report_fun(progress);
      report_fun(it);
    }
  }

  // Turns the counts into posterior frequencies. The WAIC columns are returned as accumulated, so
  // their reader needs `kept` to finish them.
  const double nk = std::max(1, kept);
  for (double& x : src) x /= nk;
  for (double& x : day_count) x /= nk;
  for (double& x : level_count) x /= nk;
  Rcpp::NumericMatrix chol(d, d);
  std::copy(chol_.begin(), chol_.end(), chol.begin());
  using Rcpp::_;
  // `block` holds 0-based positions in the parameter vector, while household, member and contact
  // labels are 1-based. An acceptance rate is NA if no such move was made after warm-up.
  return Rcpp::List::create(
      _["draws"] = draws, _["loglik"] = trace, _["random_effects"] = saved_re,
      _["acceptance"] = Rcpp::NumericVector::create(
          _["block"] = n_block_ > 0 ? acc_block_ / n_block_ : NA_REAL,
          _["scale"] = n_scale_ > 0 ? acc_scale_ / n_scale_ : NA_REAL,
          _["random_effects"] = n_b_ > 0 ? acc_b_ / n_b_ : NA_REAL),
      _["block"] = Rcpp::IntegerVector(block_.begin(), block_.end()),
      _["adaptation"] = Rcpp::List::create(
          _["chol"] = chol, _["lambda"] = std::exp(log_lambda_),
          _["re_step"] = std::exp(log_b_step_), _["scale_step"] = std::exp(log_tau_)),
      _["final_para"] = Rcpp::NumericVector(para_.begin(), para_.end()),
      _["state"] = Rcpp::List::create(_["day"] = Rcpp::NumericVector(st_.day.begin(), st_.day.end()),
                                      _["b"] = Rcpp::NumericVector(st_.b.begin(), st_.b.end()),
                                      _["cov"] = Rcpp::NumericVector(st_.cov.begin(), st_.cov.end())),
      _["waic"] = Rcpp::NumericMatrix(H, 3, waic.begin()),
      _["sources"] = Rcpp::List::create(_["household"] = Rcpp::wrap(src_hh), _["contact"] = Rcpp::wrap(src_contact),
                                        _["from"] = Rcpp::wrap(src_from),
                                        _["probability"] = Rcpp::NumericVector(src.begin(), src.end())),
      _["days"] = Rcpp::List::create(_["household"] = Rcpp::wrap(day_hh), _["member"] = Rcpp::wrap(day_member),
                                     _["day"] = Rcpp::wrap(day_value),
                                     _["probability"] = Rcpp::NumericVector(day_count.begin(), day_count.end())),
      _["levels"] = Rcpp::List::create(_["household"] = Rcpp::wrap(lev_hh), _["member"] = Rcpp::wrap(lev_member),
                                       _["position"] = Rcpp::wrap(lev_var), _["level"] = Rcpp::wrap(lev_level),
                                       _["probability"] = Rcpp::NumericVector(level_count.begin(), level_count.end())),
      _["kept"] = kept);
}

}  // namespace
}  // namespace blocked
}  // namespace domisim

namespace {

using namespace domisim;
using namespace domisim::blocked;

// Element `name` of the argument list, or an R error naming it.
SEXP arg(const Rcpp::List& args, const char* name) {
  if (!args.containsElementNamed(name)) Rcpp::stop("`args` lacks the element `%s`.", name);
  return args[name];
}

int int_arg(const Rcpp::List& args, const char* name, int lo, int hi) {
  SEXP x = arg(args, name);
  // Accepts integer or double storage, since a number typed in R is a double unless written with
  // L.
  if (!(Rf_isInteger(x) || Rf_isReal(x)) || Rf_length(x) != 1) {
    Rcpp::stop("`%s` must be a single whole number.", name);
  }
  const double v = Rf_asReal(x);
  // NA arrives as a NaN, fails the comparisons and is refused before the cast.
  if (!(v >= lo && v <= hi && v == std::trunc(v))) {
    Rcpp::stop("`%s` must be a whole number from %d to %d.", name, lo, hi);
  }
  return static_cast<int>(v);
}

// A negative n accepts any length. Integer vectors are refused and not converted, so the result
// refers to the R vector itself.
Rcpp::NumericVector num_arg(const Rcpp::List& args, const char* name, R_xlen_t n) {
  SEXP x = arg(args, name);
  if (!Rf_isReal(x) || (n >= 0 && Rf_xlength(x) != n)) {
    Rcpp::stop("`%s` must be a double vector of length %d.", name, static_cast<int>(n));
  }
  return Rcpp::NumericVector(x);
}

Rcpp::IntegerVector int_vec_arg(const Rcpp::List& args, const char* name, R_xlen_t n) {
  SEXP x = arg(args, name);
  if (!Rf_isInteger(x) || Rf_xlength(x) != n) {
    Rcpp::stop("`%s` must be an integer vector of length %d.", name, static_cast<int>(n));
  }
  return Rcpp::IntegerVector(x);
}

Layout layout_arg(const Rcpp::List& args) {
  const int big = std::numeric_limits<int>::max();
  Layout lay{int_arg(args, "n_inf", 0, 100000), int_arg(args, "n_sus", 0, 100000),
             int_arg(args, "with_re", 0, 1), int_arg(args, "first_member_col", 5, big),
             int_arg(args, "block_width", 3, big)};
  check_layout(lay);
  return lay;
}

// Writes the sampler's final state (days, random effects, covariates) into
// the working table.
void write_state(const Study& st, MatrixView work) {
  // Inverts the layout that the study was read from: within a member's block, offset 1 is the day,
  // 2 the random effect and 3 onwards the covariates. Days are written for infected members alone;
  // the other day cells keep the table's value.
  for (int h = 0; h < st.H; ++h) {
    const int f = st.first[h];
    for (int k = 0; k < st.first[h + 1] - f; ++k) {
      const std::size_t col = static_cast<std::size_t>(st.lay.block(k));
      if (st.infected[f + k]) work(h, col + 1) = static_cast<double>(st.day[f + k]);
      work(h, col + 2) = st.b[f + k];
      for (int i = 0; i < st.n_cov; ++i) {
        work(h, col + 3 + i) = st.cov[static_cast<std::size_t>(f + k) * st.n_cov + i];
      }
    }
  }
}

Rcpp::List blocked_fit(const Rcpp::List& args, SEXP progress) {
  const Layout lay = layout_arg(args);
  Rcpp::NumericMatrix table(arg(args, "table"));
  if (table.nrow() < 1) Rcpp::stop("`table` must have at least one household.");
  const int n_cov = lay.n_cov();
  Rcpp::IntegerVector cov_group = int_vec_arg(args, "cov_group", n_cov);
  Rcpp::IntegerVector cov_levels = int_vec_arg(args, "cov_levels", n_cov);
  Rcpp::IntegerVector cov_var = int_vec_arg(args, "cov_var", n_cov);
  check_cov_vectors(cov_group, cov_levels, lay);
  Settings set;
  set.est_serial = int_arg(args, "est_serial", 0, 1);
  set.serial_days = int_arg(args, "serial_days", 1, 100000);
  // The caps of 1e8 keep warmup + n_iter + 1 well inside an int.
  set.warmup = int_arg(args, "warmup", 0, 1e8);
  set.n_iter = int_arg(args, "n_iter", 1, 1e8);
  // Capping thin at n_iter guarantees at least one kept sweep.
  set.thin = int_arg(args, "thin", 1, set.n_iter);
  set.block_moves = int_arg(args, "block_moves", 0, 1000);
  set.scale_moves = int_arg(args, "scale_moves", 0, 1000);
  set.save_re = int_arg(args, "save_re", 0, 1);
  set.progress_every = int_arg(args, "progress_every", 0, std::numeric_limits<int>::max());
  // Four leading parameters, one coefficient per covariate and, if estimated, two for the serial
  // interval: three covariates with est_serial = 1 make 9.
  const int n_par = 4 + n_cov + (set.est_serial ? 2 : 0);
  Rcpp::NumericVector para = num_arg(args, "para", n_par);
  Rcpp::NumericVector sigma = num_arg(args, "sigma", n_par);
  Rcpp::IntegerVector moved = int_vec_arg(args, "moved", n_par);
  Rcpp::IntegerVector prior_normal = int_vec_arg(args, "prior_normal", n_par);
  Rcpp::NumericVector prior_a = num_arg(args, "prior_a", n_par);
  Rcpp::NumericVector prior_b = num_arg(args, "prior_b", n_par);
  Rcpp::NumericVector pmf = num_arg(args, "serial_pmf", -1);
  std::vector<Prior> prior(n_par);
  for (int j = 0; j < n_par; ++j) {
    prior[j].normal = prior_normal[j] != 0;
    prior[j].a = prior_a[j];
    prior[j].b = prior_b[j];
    // A normal prior needs a finite mean and a finite positive sd; a uniform one needs a finite
    // lower bound below its upper bound, which may be infinite. NaN fails these tests.
    const bool ok = prior[j].normal ? (std::isfinite(prior[j].a) && prior[j].b > 0 &&
                                       std::isfinite(prior[j].b))
                                    : (std::isfinite(prior[j].a) && prior[j].b > prior[j].a);
    if (!ok) Rcpp::stop("the prior of parameter %d is not a proper support or scale.", j + 1);
    if (!std::isfinite(para[j]) || !std::isfinite(prior_logdens(prior[j], para[j]))) {
      Rcpp::stop("`para`: the initial value of parameter %d lies outside its prior's support.",
                 j + 1);
    }
  }
  // Sweep divides by the squared sd and scale_move by the sd itself, so zero cannot be allowed
  // when there are random effects.
  if (lay.with_re != 0 && !(para[0] > 0)) Rcpp::stop("`para`: the random-effect sd must be positive.");
  for (double w : pmf) {
    if (!(std::isfinite(w) && w >= 0)) Rcpp::stop("`serial_pmf` must hold finite non-negative numbers.");
  }

  const ConstMatrixView observed = const_view(table);
  const int max_size = checked_max_size(observed, lay, "table");
  // Missing cells are filled in a copy. The original table still shows which cells were missing,
  // and build_study needs both versions.
  Rcpp::NumericMatrix work = copy_matrix(table);
  complete_missing(view(work), lay, max_size, view(cov_group), view(cov_levels));
  Study st = build_study(const_view(work), observed, lay, view(cov_group), view(cov_levels),
                         view(cov_var));
  std::vector<double> para0(para.begin(), para.end()), sigma0(sigma.begin(), sigma.end());
  Chain chain(std::move(st), para0, std::vector<int>(moved.begin(), moved.end()), prior, sigma0,
              pmf, set);
  Rcpp::List out = chain.run(progress);
  // st was moved into the chain, so the final state has to be read from there.
  write_state(chain.study(), view(work));
  out["final_table"] = work;
  return out;
}

// Contact and random-effect log-likelihood per household of a complete
// table, by the sampler's evaluation.
Rcpp::NumericMatrix blocked_loglik(Rcpp::NumericMatrix table, Rcpp::NumericVector pmf,
                                   Rcpp::NumericVector para, const Layout& lay) {
  check_layout(lay);
  check_para_length(para, lay, "para");
  if (table.nrow() < 1) Rcpp::stop("`table` must have at least one household.");
  const int n_cov = lay.n_cov();
  // Makes each covariate its own group with a level count of zero. The table is passed below as
  // both the completed and the observed one.
  std::vector<int> none(n_cov, 0), ids(n_cov);
  for (int i = 0; i < n_cov; ++i) ids[i] = i;
  const IntVectorView group(ids.data(), ids.data() + n_cov), levels(none.data(), none.data() + n_cov);
  const ConstMatrixView tab = const_view(table);
  checked_max_size(tab, lay, "table");
  Study st = build_study(tab, tab, lay, group, levels, group);
  Serial ser;
  ser.set(pmf.begin(), static_cast<int>(pmf.size()));
  // pars points into this local copy, as it does into ser and powers, so all three must live until
  // the loop ends.
  std::vector<double> p(para.begin(), para.end());
  Pars pars;
  // The same assignment as Chain::point_pars, done without a chain; a change to the parameter
  // order must be made in both places.
  pars.re_sd = p[0];
  pars.alpha = p[1];
  pars.beta = p[2];
  pars.gamma = p[3];
  pars.a = p.data() + 4;
  pars.c = p.data() + 4 + lay.n_inf;
  pars.pmf = ser.pmf.data();
  pars.cum = ser.cum.data();
  pars.L = static_cast<int>(ser.pmf.size());
  std::vector<double> powers;
  fill_size_powers(powers, st.max_size, pars.gamma);
  pars.size_pow = powers.data();
  Rcpp::NumericMatrix out(st.H, 2);
  EvalScratch sc;
  sc.reserve(st.max_size);
  // Runs on the calling thread with its own scratch, so an exception can travel straight up to the
  // R entry point.
  for (int h = 0; h < st.H; ++h) {
    out(h, 0) = household_contacts(st, h, pars, sc);
    out(h, 1) = household_re(st, h, pars);
  }
  return out;
}

}  // namespace

extern "C" SEXP _domisim_blocked_fit(SEXP argsS, SEXP progressS) {
  BEGIN_RCPP
  Rcpp::RObject result;
  // Loads R's generator state and writes it back on leaving, so it must enclose all the draws.
  // Declared after result, it is destroyed first, while result still protects the returned list.
  Rcpp::RNGScope rng_scope;
  Rcpp::List args(argsS);
  result = blocked_fit(args, progressS);
  return result;
  END_RCPP
}

extern "C" SEXP _domisim_blocked_loglik(SEXP tableS, SEXP serial_pmfS, SEXP paraS,
                                        SEXP n_infS, SEXP n_susS, SEXP with_reS,
                                        SEXP first_member_colS, SEXP block_widthS) {
  // The macro pair turns C++ exceptions into R errors after the local objects are destroyed. No
  // generator scope is opened, since this evaluation draws no random numbers.
  BEGIN_RCPP
  Rcpp::RObject result;
  const Layout lay{Rcpp::as<int>(n_infS), Rcpp::as<int>(n_susS), Rcpp::as<int>(with_reS),
                   Rcpp::as<int>(first_member_colS), Rcpp::as<int>(block_widthS)};
  Rcpp::NumericVector para(paraS);
  Rcpp::NumericVector serial_pmf(serial_pmfS);
  Rcpp::NumericMatrix table(tableS);
  result = blocked_loglik(table, serial_pmf, para, lay);
  return result;
  END_RCPP
}
