// The blocked sampler's output and posterior summaries (see blocked_summaries.h).
#include "blocked_summaries.h"

#include "blocked_workers.h"

#include <algorithm>
#include <cmath>

namespace domisim {
namespace blocked {

namespace {

// Adds the state of every household at a kept sweep to the summaries.
struct Record : public RcppParallel::Worker {
  const Study& st;
  const Pars& p;
  const double* ll;
  const long* src_first;  // H + 1
  double* src;
  const long* day_first;  // per member, -1 if its day is observed
  double* day_count;
  double* level_count;
  double* waic;   // H x 3
  double n_seen;  // kept sweeps before this one
  unsigned char* failed;
  Record(const Study& st_, const Pars& p_, const double* ll_, const long* src_first_, double* src_,
         const long* day_first_, double* day_count_, double* level_count_, double* waic_,
         double n_seen_, unsigned char* failed_)
      : st(st_), p(p_), ll(ll_), src_first(src_first_), src(src_), day_first(day_first_),
        day_count(day_count_), level_count(level_count_), waic(waic_), n_seen(n_seen_),
        failed(failed_) {}

  // An exception must not leave a worker thread, so it is turned into a flag for the calling
  // thread to check.
  void operator()(std::size_t begin, std::size_t end) override {
    try {
      EvalScratch& sc = eval_scratch();
      sc.reserve(st.max_size);
      for (std::size_t h = begin; h < end; ++h) household(h, sc);
    } catch (...) {
      *failed = 1;
    }
  }

  // Each household writes only to its own source, day and level slots and its own row of waic, so
  // the threads need no lock.
  void household(std::size_t h, EvalScratch& sc) {
    household_sources(st, static_cast<int>(h), p, sc, src + src_first[h]);
    for (int mi = st.first[h]; mi < st.first[h + 1]; ++mi) {
      // An uncertain member not infected has no day.
      if (day_first[mi] < 0 || st.infected[mi] == 0) continue;
      // The first slot stands for the day after the start: with start 10, day 13 adds to the slot
      // at offset 2.
      day_count[day_first[mi] + (st.day[mi] - st.start[h] - 1)] += 1;
    }
    for (int v = st.var_first[h]; v < st.var_first[h + 1]; ++v) {
      const MissingVar& mv = st.vars[v];
      const std::size_t mi = static_cast<std::size_t>(st.first[h] + mv.member);
      const double* x = st.cov.data() + mi * st.n_cov;
      // One level slot of each missing variable goes up per kept sweep, so the variable's counts
      // sum to the number of kept sweeps.
      level_count[mv.count_first + st.map.level_of(x, mv.var)] += 1;
    }
    // Welford's update of mean and squared deviations; log-sum-exp.
    const std::size_t H = static_cast<std::size_t>(st.H);
    const double x = ll[h];
    double& mean = waic[h];
    double& m2 = waic[h + H];
    double& lse = waic[h + 2 * H];
    const double delta = x - mean;
    mean += delta / (n_seen + 1);
    // Uses the old deviation and the mean just updated, so the order of these lines matters.
    // Values -10 and -12 give a mean of -11 and a sum of 2.
    m2 += delta * (x - mean);
    // The stored 0 is the logarithm of 1, not of an empty sum, so the first value replaces it.
    if (n_seen == 0) {
      lse = x;
    } else {
      const double hi = std::max(lse, x), lo = std::min(lse, x);
      // Taking out the larger term avoids underflow: for -1000 and -1001, exp() of either is 0 in
      // double, but this form gives about -999.69.
      lse = hi + std::log1p(std::exp(lo - hi));
    }
  }
};

}  // namespace

// The slots and matrix widths are fixed here from the study as it stands, so its missing data,
// level shares and test model must be set up before this is called.
Summaries::Summaries(const Study& st, int n_par, int n_keep, bool save_re, bool save_ll)
    : H_(st.H), n_keep_(n_keep), save_re_(save_re), save_ll_(save_ll) {
  source_slots(st);
  day_and_level_slots(st);
  waic_.assign(3 * static_cast<std::size_t>(H_), 0.0);
  draws_ = new_matrix(n_keep, n_par, "the kept draws");
  // Row 0 holds the starting state, hence one row more than the kept sweeps.
  trace_ = new_matrix(n_keep + 1.0, 3, "the log-likelihood trace");
  saved_re_ = new_matrix(save_re ? n_keep : 0, save_re ? H_ : 0, "the saved random effects");
  saved_ll_ = new_matrix(save_ll ? n_keep : 0, save_ll ? H_ : 0,
                         "the households' saved log-likelihoods");
  const double n_share = static_cast<double>(st.log_share.size());
  shares_ = new_matrix(n_share > 0 ? n_keep : 0, n_share, "the kept level shares");
  const bool accuracy = !st.test_shape.empty();
  // Without a test model the matrix has no columns, which keep() and extend() use as the sign to
  // skip it.
  accuracy_ = new_matrix(accuracy ? n_keep : 0, accuracy ? 2 : 0, "the kept test accuracy");
}

// One slot per source of every infected contact: the community, then each
// other infected member of the household.
void Summaries::source_slots(const Study& st) {
  src_first_.assign(H_ + 1, 0);
  for (int h = 0; h < H_; ++h) {
    const int m = st.first[h + 1] - st.first[h];
    const int n_inf = st.inf_first[h + 1] - st.inf_first[h];
    long slots = 0;
    for (int a = st.inf_first[h]; a < st.inf_first[h + 1]; ++a) {
      const int i = st.inf_members[a];
      // Index cases have no source to attribute, so they get no slots, though they still appear as
      // sources of the contacts.
      if (i < st.first_contact[h] || m <= st.first_contact[h]) continue;
      src_hh_.push_back(h + 1);
      src_contact_.push_back(i + 1);
      // Members are counted from 1 in the output, which leaves 0 free for the community.
      src_from_.push_back(0);
      for (int c = st.inf_first[h]; c < st.inf_first[h + 1]; ++c) {
        if (st.inf_members[c] == i) continue;
        src_hh_.push_back(h + 1);
        src_contact_.push_back(i + 1);
        src_from_.push_back(st.inf_members[c] + 1);
      }
      // The community plus the n_inf - 1 other infected members make n_inf slots. With members 0,
      // 2 and 3 infected and first contact 1, members 2 and 3 get three slots each, 6 in all.
      slots += n_inf;
    }
    src_first_[h + 1] = src_first_[h] + slots;
  }
  src_.assign(src_first_[H_], 0.0);
}

// One slot per day at risk of every unobserved day, and per level of every
// missing variable.
void Summaries::day_and_level_slots(const Study& st) {
  day_first_.assign(st.infected.size(), -1);
  long n_days = 0;
  int n_levels = 0;
  for (int h = 0; h < H_; ++h) {
    const int f = st.first[h];
    for (int k = 0; k < st.first[h + 1] - f; ++k) {
      if (!st.free_day[f + k]) continue;
      day_first_[f + k] = n_days;
      // The first day at risk is the one after the start: start 10 and end 14 give days 11 to 14,
      // four slots, matching the step of n_days below.
      for (long d = st.start[h] + 1; d <= st.end[h]; ++d) {
        day_hh_.push_back(h + 1);
        day_member_.push_back(k + 1);
        day_value_.push_back(static_cast<int>(d));
      }
      n_days += st.end[h] - st.start[h];
    }
    // Household by household in the order of st.vars, the order in which build_study() numbered
    // count_first. Record adds to the counts through count_first, so another order here would
    // label them wrongly.
    for (int v = st.var_first[h]; v < st.var_first[h + 1]; ++v) {
      const MissingVar& mv = st.vars[v];
      for (int level = 0; level < mv.levels; ++level) {
        lev_hh_.push_back(h + 1);
        lev_member_.push_back(mv.member + 1);
        // A variable may cover several covariate positions; its first one, counted from 1,
        // identifies it in the output.
        lev_var_.push_back(st.map.pos[st.map.pos_first[mv.var]] + 1);
        lev_level_.push_back(level);
      }
      n_levels += mv.levels;
    }
  }
  day_count_.assign(n_days, 0.0);
  level_count_.assign(n_levels, 0.0);
}

void Summaries::trace_row(int row, double ll_sum, double re_sum) {
  trace_(row, 0) = ll_sum + re_sum;
  trace_(row, 1) = ll_sum;
  trace_(row, 2) = re_sum;
}

void Summaries::trace_start(double ll_sum, double re_sum) { trace_row(0, ll_sum, re_sum); }

void Summaries::keep(const Study& st, const Pars& p, const std::vector<double>& para,
                     const double* ll, double ll_sum, double re_sum, unsigned char* failed) {
  // A full store ignores further sweeps without an error, so extend() has to be called before the
  // chain runs on.
  if (kept_ >= n_keep_) return;
  // Shifted by one because row 0 belongs to the starting state.
  trace_row(kept_ + 1, ll_sum, re_sum);
  for (std::size_t j = 0; j < para.size(); ++j) draws_(kept_, j) = para[j];
  if (save_re_) {
    // One effect per household is saved, that of its first member, which is 0 if that member is
    // not infected.
    for (int h = 0; h < H_; ++h) saved_re_(kept_, h) = st.b[st.first[h]];
  }
  if (save_ll_) {
    for (int h = 0; h < H_; ++h) saved_ll_(kept_, h) = ll[h];
  }
  // The study holds the shares as logarithms; they are kept on the natural scale.
  for (std::size_t j = 0; j < st.log_share.size(); ++j) shares_(kept_, j) = std::exp(st.log_share[j]);
  if (accuracy_.ncol() > 0) {
    accuracy_(kept_, 0) = st.test_se;
    accuracy_(kept_, 1) = st.test_sp;
  }
  Record rec(st, p, ll, src_first_.data(), src_.data(), day_first_.data(), day_count_.data(),
             level_count_.data(), waic_.data(), kept_, failed);
  parallel_rows(static_cast<std::size_t>(H_), rec, st.infected.size());
  // Raised after the worker has run, because Record needs the number of sweeps before this one: 0
  // at the first, which starts its log-sum-exp.
  ++kept_;
}

namespace {

// Counts over nk kept sweeps as probabilities (nk at least 1).
Rcpp::NumericVector shares(const std::vector<double>& counts, int kept) {
  // With nothing kept yet the counts are all 0, and dividing by 1 returns zeros instead of NaN. A
  // count of 30 over 200 sweeps gives 0.15.
  const double nk = std::max(1, kept);
  Rcpp::NumericVector out(counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) out[i] = counts[i] / nk;
  return out;
}

// A matrix of `rows` rows holding the first `keep` rows of `from`.
Rcpp::NumericMatrix grown(const Rcpp::NumericMatrix& from, double rows, int keep,
                          const char* what) {
  const int cols = from.ncol();
  Rcpp::NumericMatrix out = new_matrix(rows, cols, what);
  for (int j = 0; j < cols; ++j) {
    // Only the filled rows are carried over; keep() writes the later ones as the sweeps come.
    for (int i = 0; i < keep; ++i) out(i, j) = from(i, j);
  }
  return out;
}

}  // namespace

void Summaries::extend(int more) {
  if (more <= 0) return;
  const int n = n_keep_ + more;
  draws_ = grown(draws_, n, kept_, "the kept draws");
  // The trace carries one row more than the other matrices, the starting state's.
  trace_ = grown(trace_, n + 1.0, kept_ + 1, "the log-likelihood trace");
  if (save_re_) saved_re_ = grown(saved_re_, n, kept_, "the saved random effects");
  if (save_ll_) saved_ll_ = grown(saved_ll_, n, kept_, "the households' saved log-likelihoods");
  if (shares_.ncol() > 0) shares_ = grown(shares_, n, kept_, "the kept level shares");
  if (accuracy_.ncol() > 0) accuracy_ = grown(accuracy_, n, kept_, "the kept test accuracy");
  // Raised once the matrices have their new size, since keep() writes rows up to this bound.
  n_keep_ = n;
}

Rcpp::NumericMatrix Summaries::waic() const {
  // The columns are returned as accumulated, not divided by the number of sweeps. The vector is
  // laid out by column, as R matrices are, so it can be copied straight in.
  return Rcpp::NumericMatrix(H_, 3, waic_.begin());
}

Rcpp::List Summaries::sources() const {
  using Rcpp::_;
  return Rcpp::List::create(_["household"] = Rcpp::wrap(src_hh_),
                            _["contact"] = Rcpp::wrap(src_contact_),
                            _["from"] = Rcpp::wrap(src_from_),
                            _["probability"] = shares(src_, kept_));
}

Rcpp::List Summaries::point_sources(const Study& st, const Pars& p) {
  // Cleared first so that nothing from the kept sweeps mixes with this state; sources() no longer
  // describes those sweeps afterwards.
  std::fill(src_.begin(), src_.end(), 0.0);
  EvalScratch sc;
  sc.reserve(st.max_size);
  for (int h = 0; h < H_; ++h) household_sources(st, h, p, sc, src_.data() + src_first_[h]);
  using Rcpp::_;
  // The values describe a single state, so they are returned without dividing by the number of
  // kept sweeps.
  return Rcpp::List::create(_["household"] = Rcpp::wrap(src_hh_),
                            _["contact"] = Rcpp::wrap(src_contact_),
                            _["from"] = Rcpp::wrap(src_from_),
                            _["probability"] = Rcpp::NumericVector(src_.begin(), src_.end()));
}

Rcpp::List Summaries::days() const {
  using Rcpp::_;
  // An uncertain member adds no day in a sweep where they are not infected, so that member's
  // probabilities can sum to less than 1.
  return Rcpp::List::create(
      _["household"] = Rcpp::wrap(day_hh_), _["member"] = Rcpp::wrap(day_member_),
      _["day"] = Rcpp::wrap(day_value_),
      _["probability"] = shares(day_count_, kept_));
}

Rcpp::List Summaries::levels() const {
  using Rcpp::_;
  return Rcpp::List::create(
      _["household"] = Rcpp::wrap(lev_hh_), _["member"] = Rcpp::wrap(lev_member_),
      _["position"] = Rcpp::wrap(lev_var_), _["level"] = Rcpp::wrap(lev_level_),
      _["probability"] = shares(level_count_, kept_));
}

}  // namespace blocked
}  // namespace domisim
