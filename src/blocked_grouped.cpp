// The block moves' sums of the contact log-likelihood (see blocked_grouped.h).
#include "blocked_grouped.h"

#include "blocked_workers.h"
#include "model_maths.h"

#include <algorithm>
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

}  // namespace

// Equal rows of x share one number, given in order of first appearance, so that rows[number] gives
// the values back. The map inserts only a key it lacks and keeps its own copy, which is why the
// key can then be moved into rows. With n = 0 every member gets the same empty row.
int BlockSums::pattern(std::map<std::vector<double>, int>& ids,
                       std::vector<std::vector<double>>& rows, const double* x, int n) {
  std::vector<double> key(x, x + n);
  const auto found = ids.emplace(key, static_cast<int>(rows.size()));
  if (found.second) rows.push_back(std::move(key));
  return found.first->second;
}

// The rows only grow in number, so this is asked after each addition that could pass the limits
// and before build() sizes its arrays by them.
bool BlockSums::patterns_fit() const {
  const std::size_t cells = sus_rows_.size() * inf_rows_.size() * static_cast<std::size_t>(sizes_);
  return inf_rows_.size() <= kMostInfRows && cells <= kMostCells;
}

void BlockSums::member_patterns(const Study& st, int mi) {
  // A member's covariates lie together, n_cov to a member, those of infectivity first and those of
  // susceptibility right after them.
  const double* x = st.cov.data() + static_cast<std::size_t>(mi) * st.n_cov;
  inf_of_[mi] = pattern(inf_ids_, inf_rows_, x, n_inf_);
  sus_of_[mi] = pattern(sus_ids_, sus_rows_, x + n_inf_, n_sus_);
}

// An empty rows stands for every household once. Weights are by household, not by place in rows;
// households past the end of weight keep 1, and weight must not be longer than st.H.
void BlockSums::setup(const Study& st, const std::vector<int>& rows,
                      const std::vector<int>& weight) {
  n_inf_ = st.lay.n_inf;
  n_sus_ = st.lay.n_sus;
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
  // Stays false until the last line, so that the early return below leaves build() with nothing to
  // do.
  usable_ = false;
  for (std::size_t mi = 0; mi < members; ++mi) {
    member_patterns(st, static_cast<int>(mi));
    // A numeric covariate of many values: stop before the rows pile up.
    if (!patterns_fit()) {
      inf_ids_.clear();
      sus_ids_.clear();
      inf_rows_.clear();
      sus_rows_.clear();
      return;
    }
  }
  // The members listed in st.vars are the ones whose covariates can differ from one build() to the
  // next; build() looks up only their patterns again.
  drawn_members_.clear();
  for (int h = 0; h < st.H; ++h) {
    for (int v = st.var_first[h]; v < st.var_first[h + 1]; ++v) {
      drawn_members_.push_back(st.first[h] + st.vars[v].member);
    }
  }
  // The number of infected contacts over the chosen households fixes the length of the contact
  // arrays and of D, and build() checks its own count against it.
  contacts_ = 0;
  for (const int h : rows_) contacts_ += household_effect_contacts(st, h);
  contact_row_.assign(contacts_, 0);
  contact_size_.assign(contacts_, 0);
  contact_weight_.assign(contacts_, 0);
  usable_ = true;
}

// Fills three sums over the contacts: a_ by susceptibility row, b_ by susceptibility row,
// infectivity row and household size, and d_ by infected contact and infectivity row. With nx = 2
// and sizes_ = 5, the cell of z = 1, x = 1 and size 3 is 1 * 2 * 5 + 1 * 5 + 3 = 18. Coefficients
// are left out, so evaluate() can try others without going through the days again.
void BlockSums::build(const Study& st, const Pars& p, const double* eb) {
  if (!usable_) return;
  // Patterns no longer used by a member keep their numbers, so the numbers held for the other
  // members remain right. Their cells simply stay 0.
  for (const int mi : drawn_members_) member_patterns(st, mi);
  if (!patterns_fit()) {
    // Lasts until the next setup(): later builds return at once.
    usable_ = false;
    return;
  }
  const std::size_t nx = inf_rows_.size();
  a_.assign(sus_rows_.size(), 0.0);
  b_.assign(sus_rows_.size() * nx * sizes_, 0.0);
  d_.assign(static_cast<std::size_t>(contacts_) * nx, 0.0);
  int c = 0;
  for (const int hh : rows_) {
    const int f = st.first[hh];
    const int m = st.first[hh + 1] - f;
    const int c0 = st.first_contact[hh];
    if (m <= c0) continue;
    const double w = weight_[hh];
    const int msize = st.size[hh];
    const int* inf = st.inf_members.data() + st.inf_first[hh];
    const int n_infected = st.inf_first[hh + 1] - st.inf_first[hh];
    eb_.resize(n_infected);
    for (int a = 0; a < n_infected; ++a) {
      // A given eb is indexed by infected member over the whole study, as inf_first counts them;
      // without it the present effects are used.
      eb_[a] = eb != nullptr ? eb[st.inf_first[hh] + a] : std::exp(st.b[f + inf[a]]);
    }
    const long S = st.start[hh];
    for (int i = c0; i < m; ++i) {
      const long g = window_end(st, f + i, st.end[hh]);
      // The days S + 1 to g - 1 are escaped and day g is counted apart: with S = 0 and g = 5, n is
      // 5 and a_ gains 4 days. A contact with n <= 0 has no day in the window and adds nothing.
      const long n = g - S;
      if (n <= 0) continue;
      const int z = sus_of_[f + i];
      a_[z] += w * static_cast<double>(n - 1);
      const bool infected = st.infected[f + i] != 0;
      double* bz = b_.data() + static_cast<std::size_t>(z) * nx * sizes_;
      // Checked before d_ is written, since d_ has room for contacts_ rows only.
      if (infected && c >= contacts_) {
        usable_ = false;
        return;
      }
      double* dc = infected ? d_.data() + static_cast<std::size_t>(c) * nx : nullptr;
      for (int a = 0; a < n_infected; ++a) {
        const int k = inf[a];
        // Pressure is counted up to the day before g. A member whose own day is g or later gives a
        // negative lag and puts none on this contact.
        const long lag = g - 1 - st.day[f + k];
        if (lag < 0) continue;
        double wc = 0.0, wp = 0.0;
        add_pressure(p, lag, eb_[a], wc, wp);
        const int x = inf_of_[f + k];
        // wc goes to the escape sum, which is linear, so the household's weight can be multiplied
        // in here. wp ends up inside a logarithm, so D stays unweighted and the weight is kept in
        // contact_weight_ for evaluate().
        bz[static_cast<std::size_t>(x) * sizes_ + msize] += w * wc;
        if (infected) dc[x] += wp;
      }
      if (infected) {
        contact_row_[c] = z;
        contact_size_[c] = msize;
        contact_weight_[c] = static_cast<int>(w);
        ++c;
      }
    }
  }
  // The infected contacts are those of setup(): their days stay after S.
  if (c != contacts_) usable_ = false;
}

// Each piece writes its own element of piece_sums_ and only reads the rest, so the threads need no
// lock. An exception must not leave a worker thread; it sets a flag that evaluate() checks once
// all have finished.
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
        // With 5000 contacts, piece 0 takes 0 to 4095 and piece 1 takes 4096 to 4999; the min cuts
        // the last piece short.
        const int from = static_cast<int>(k * kContactPiece);
        const int to = std::min(sums.contacts_, static_cast<int>((k + 1) * kContactPiece));
        double total = 0.0;
        for (int c = from; c < to; ++c) {
          const double* dc = sums.d_.data() + static_cast<std::size_t>(c) * nx;
          double pressure = 0.0;
          for (std::size_t x = 0; x < nx; ++x) pressure += sums.v_[x] * dc[x];
          // The hazard of the infection day: the contact's susceptibility times the community rate
          // plus the household rate times the pressure, divided by the power of the household's
          // size.
          const double h =
              sums.s_[sums.contact_row_[c]] *
              (p.community + p.household * pressure / p.size_pow[sums.contact_size_[c]]);
          total += sums.contact_weight_[c] * infection_term(h);
        }
        sums.piece_sums_[k] = total;
      }
    } catch (...) {
      *failed = 1;
    }
  }
};

// Gives the log-likelihood from the sums of the last build(), which must have left usable_ true.
// The effects and whatever add_pressure() read from p are already inside b_ and d_; a change of
// those needs a new build(), whereas the covariate coefficients, the community and household rates
// and size_pow are read afresh here.
double BlockSums::evaluate(const Pars& p) {
  const std::size_t nz = sus_rows_.size(), nx = inf_rows_.size();
  s_.resize(nz);
  v_.resize(nx);
  for (std::size_t z = 0; z < nz; ++z) {
    // One exponential per pattern instead of one per member, which is the gain of grouping.
    s_[z] = std::exp(maths::linear_predictor(p.sus_coef, sus_rows_[z].data(), 1, n_sus_));
  }
  for (std::size_t x = 0; x < nx; ++x) {
    v_[x] = std::exp(maths::linear_predictor(p.inf_coef, inf_rows_[x].data(), 1, n_inf_));
  }
  // Escape: the community's days and every pair's pressure.
  double escape = 0.0;
  for (std::size_t z = 0; z < nz; ++z) {
    double pairs = 0.0;
    const double* bz = b_.data() + z * nx * sizes_;
    for (std::size_t x = 0; x < nx; ++x) {
      double by_size = 0.0;
      const double* bzx = bz + x * sizes_;
      // Begins at 2 because a household of one has no pair of members. Empty cells are skipped.
      for (int m = 2; m < sizes_; ++m) {
        if (bzx[m] != 0.0) by_size += bzx[m] / p.size_pow[m];
      }
      pairs += v_[x] * by_size;
    }
    escape += s_[z] * (p.community * a_[z] + p.household * pairs);
  }
  // Infection days: a logarithm per infected contact, over threads in pieces
  // of fixed length, whose sums are added in order (the same sum whatever the
  // number of threads).
  const std::size_t pieces =
      (static_cast<std::size_t>(contacts_) + kContactPiece - 1) / kContactPiece;
  // The count is rounded up: 4097 contacts make two pieces, and none make no piece.
  piece_sums_.assign(pieces, 0.0);
  unsigned char failed = 0;
  InfectionTerms worker(*this, p, &failed);
  parallel_rows(pieces, worker, static_cast<std::size_t>(contacts_));
  check_worker_failure(failed);
  double infection = 0.0;
  for (const double t : piece_sums_) infection += t;
  return infection - escape;
}

// Lays out the arrays by running totals: household h has its infected contacts from
// contact_first_[h] and its weights from w_first_[h], a row of infected members for each contact.
// Three infected contacts and two infected members take six weights. Threads can then fill
// households independently.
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
  // The stored exp(b) are zeros for now; build() computes them while this is false.
  eb_valid_ = false;
  for (auto* v : {&caused_, &prop_caused_, &cur_m_, &cur_spread_, &prop_m_, &prop_spread_,
                  &prop_b_, &eb_, &prop_eb_}) {
    v->assign(st.inf_first[st.H], 0.0);
  }
  jac_.assign(st.H, 0.0);
  base_.assign(contact_first_[st.H], 0.0);
  w_.assign(w_first_[st.H], 0.0);
}

namespace {

// How many of the household's infections each infected member caused, as its
// share at e^b = 1 of each infected contact's infection-day hazard, summed
// over the contacts: from the parts alone, so it stays while the scale moves
// run. With r, at the infectors' pressures times r (a household rate times
// r).
void infections_caused(int n, int nc, const double* base, const double* w, double* caused,
                       double r = 1.0) {
  for (int a = 0; a < n; ++a) caused[a] = 0.0;
  for (int c = 0; c < nc; ++c) {
    // The hazard at e^b = 1 is base plus the weights. With base 0.1, weights 0.2 and 0.1 and r = 1
    // it is 0.4, so the two members are credited with 0.5 and 0.25 of the infection and base keeps
    // the remaining 0.25.
    double x = base[c];
    for (int a = 0; a < n; ++a) x += r * w[c * n + a];
    // A contact without any hazard has no shares to give; the negated test also skips a hazard
    // that is not a number.
    if (!(x > 0.0)) continue;
    for (int a = 0; a < n; ++a) caused[a] += r * w[c * n + a] / x;
  }
}

// Lambert's W of x >= 0 (the y >= 0 with y e^y = x) to within 2% (relative),
// in closed form: up to 1 the (2, 2) Pade approximant at 0, above it
// Winitzki's approximation. The scale moves' maps need a cheap W, not an
// exact one (any function of sd keeps them reversible).
double lambert_w(double x) {
  // At x = 1 this gives 0.560 and the other branch 0.558, against the exact 0.567. The small step
  // between them does no harm, as the maps use the same function in both directions.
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
  // The cap of 600 keeps the exponential finite; an infinite x would turn y, the mode and the
  // spread into values that are not numbers. With sd = 1, n = 1 and esc = 1, x is e and y about 1,
  // so the mode is near 0 and the spread near 2, which makes the variance half the prior's. With n
  // = 0 and esc = 0 the mode is 0 and the spread 1, the prior itself.
  const double x = var * esc * (n > 0.0 ? std::exp(std::min(n * var, 600.0)) : 1.0);
  const double y = lambert_w(x);
  *m = n * var - y;
  *spread = 1.0 + y;
}

}  // namespace

// Reads caused_ and esc_, so both must be filled for the household first, as Builder does.
void ScaleSums::effect_map(int a, double sd, double* m, double* spread) const {
  map_of(sd, caused_[a], esc_[a], m, spread);
}

// Adds to the total handed in, so callers pass the escape part and get the whole household's
// log-likelihood. The weights are held at e^b = 1 and eb brings in the effects; Centred also puts
// the household rate's factor into eb, which spares it a scaled copy of the weights.
double ScaleSums::add_infection_terms(int h, int n, const double* eb, double total) const {
  const double* w = w_.data() + w_first_[h];
  for (int c = contact_first_[h]; c < contact_first_[h + 1]; ++c, w += n) {
    double x = base_[c];
    for (int a = 0; a < n; ++a) x += w[a] * eb[a];
    total += infection_term(x);
  }
  return total;
}

// The order within a household matters: the parts come first, the infections caused are worked out
// from them, and the maps need both. Each household writes only its own stretch of the arrays.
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
        infections_caused(st.inf_first[h + 1] - a0,
                          sums.contact_first_[h + 1] - sums.contact_first_[h],
                          sums.base_.data() + sums.contact_first_[h],
                          sums.w_.data() + sums.w_first_[h], sums.caused_.data() + a0);
        for (int a = a0; a < st.inf_first[h + 1]; ++a) {
          sums.effect_map(a, p.re_sd, &sums.cur_m_[a], &sums.cur_spread_[a]);
          // A pass over all households or an accepted centred move has already stored these
          // exponentials, so they are recomputed only when not valid.
          if (!sums.eb_valid_) sums.eb_[a] = std::exp(st.b[st.first[h] + st.inf_members[a]]);
        }
      }
    } catch (...) {
      *failed = 1;
    }
  }
};

// The log-likelihood of each household with every effect b replaced by factor times b. The factor
// acts on b and not on e^b, so each exponential has to be taken anew, while the parts are reused.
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
        // A changed household rate shifts the shares between base and the infected members, so
        // they are counted again. With r = 1 the present counts serve and prop_caused_ is not
        // written.
        if (r != 1.0) {
          const int c0 = sums.contact_first_[h];
          infections_caused(n, sums.contact_first_[h + 1] - c0, sums.base_.data() + c0,
                            sums.w_.data() + sums.w_first_[h], sums.prop_caused_.data() + a0, r);
          caused = sums.prop_caused_.data() + a0;
        }
        for (int a = 0; a < n; ++a) {
          double& m = sums.prop_m_[a0 + a];
          double& spread = sums.prop_spread_[a0 + a];
          // The escape pressure scales with the household rate, so the map takes it times r, in
          // step with the counts above.
          map_of(prop_sd, caused[a], r * esc[a], &m, &spread);
          const double ratio = sums.cur_spread_[a0 + a] / spread;
          spreads *= ratio;
          const double b = m + (st.b[f + inf[a]] - sums.cur_m_[a0 + a]) * factor * std::sqrt(ratio);
          sums.prop_b_[a0 + a] = b;
          eb[a] = std::exp(b);
          // Stored before r is multiplied in: eb_ is to hold exp(b) alone, because
          // accept_household() puts r into the weights.
          sums.prop_eb_[a0 + a] = eb[a];
          eb[a] *= r;
          out -= esc[a] * eb[a];
          dens += maths::normal_logdens(b / prop_sd, log_prop_sd);
        }
        ll[h] = sums.add_infection_terms(static_cast<int>(h), n, eb, out);
        re[h] = dens;
        // Two effects with factor 2 and ratios 0.25 and 1 give 2 log 2 + 0.5 log 0.25 = log 2. A
        // household without infected members gives 0.
        sums.jac_[h] = n * log_factor + 0.5 * std::log(spreads);
      }
    } catch (...) {
      *failed = 1;
    }
  }
};

// One Metropolis step for each infected member's effect in turn, given the others in the
// household. Households share no effects, so they can run on different threads.
struct ScaleSums::Passer : public RcppParallel::Worker {
  Study& st;
  const Pars& p;
  ScaleSums& sums;
  const double* draws;
  double b_step;
  bool from_prior;
  double *ll, *re;
  int* accepted;
  const unsigned char* only;
  const long* at;
  unsigned char* failed;
  Passer(Study& st_, const Pars& p_, ScaleSums& sums_, const double* draws_,
         double b_step_, bool from_prior_, double* ll_, double* re_, int* accepted_,
         const unsigned char* only_, const long* at_, unsigned char* failed_)
      : st(st_), p(p_), sums(sums_), draws(draws_), b_step(b_step_), from_prior(from_prior_),
        ll(ll_), re(re_), accepted(accepted_), only(only_), at(at_), failed(failed_) {}
  void operator()(std::size_t begin, std::size_t end) override {
    try {
      EvalScratch& sc = eval_scratch();
      sc.reserve(st.max_size);
      for (std::size_t h = begin; h < end; ++h) {
        // A household left out keeps its old entries in ll, re and accepted.
        if (only == nullptr || only[h] != 0) household(static_cast<int>(h), sc);
      }
    } catch (...) {
      *failed = 1;
    }
  }
  // Per infected member a: eb[a] = exp(b); per infected contact c: its hazard
  // x[c] on its infection day and its term t[c] = log(1 - exp(-x[c])).
  void household(int h, EvalScratch& sc) {
    const int f = st.first[h];
    const int* inf = st.inf_members.data() + st.inf_first[h];
    const int n = st.inf_first[h + 1] - st.inf_first[h];
    accepted[h] = 0;
    if (n == 0) {
      // No infector: the community's escapes alone.
      ll[h] = -sums.comm_[h];
      re[h] = 0.0;
      return;
    }
    double* eb = sc.q.data();
    double *x = sc.wc.data(), *t = sc.term.data(), *x_new = sc.wc_new.data(),
           *t_new = sc.term_new.data();
    const int c0 = sums.contact_first_[h];
    const int nc = sums.contact_first_[h + 1] - c0;
    const double* esc = sums.esc_.data() + st.inf_first[h];
    const double* w = sums.w_.data() + sums.w_first_[h];
    for (int a = 0; a < n; ++a) eb[a] = std::exp(st.b[f + inf[a]]);
    for (int c = 0; c < nc; ++c) {
      double xc = sums.base_[c0 + c];
      for (int a = 0; a < n; ++a) xc += w[c * n + a] * eb[a];
      x[c] = xc;
      t[c] = infection_term(xc);
    }
    const double inv_var = 1.0 / (p.re_sd * p.re_sd);
    // Each household reads from its own fixed place in draws, by default two numbers per infected
    // member before it, so the outcome does not depend on which thread takes it.
    const double* d = draws + (at != nullptr ? at[h] : 2L * st.inf_first[h]);
    for (int a = 0; a < n; ++a) {
      const EffectDraws r = effect_draws(d);
      double& b = st.b[f + inf[a]];
      // A draw from the prior has a proposal density that cancels the prior ratio, so the prior
      // term below is added only for the random walk.
      const double prop = from_prior ? p.re_sd * r.z : b + b_step * r.z;
      const double e_prop = std::exp(prop);
      const double de = e_prop - eb[a];
      double log_ratio = -esc[a] * de;
      for (int c = 0; c < nc; ++c) {
        const double wca = w[c * n + a];
        // A zero weight means this effect does not touch the contact's hazard. The acceptance loop
        // skips the same contacts, whose x_new and t_new were not set for this member.
        if (wca == 0.0) continue;
        // Changing one effect shifts the hazard by its weight times the change in e^b, so the
        // other members need not be summed again.
        x_new[c] = x[c] + wca * de;
        t_new[c] = infection_term(x_new[c]);
        log_ratio += t_new[c] - t[c];
      }
      if (!from_prior) log_ratio -= 0.5 * (prop * prop - b * b) * inv_var;
      if (r.log_u < log_ratio) {
        b = prop;
        eb[a] = e_prop;
        for (int c = 0; c < nc; ++c) {
          if (w[c * n + a] == 0.0) continue;
          x[c] = x_new[c];
          t[c] = t_new[c];
        }
        ++accepted[h];
      }
    }
    // The log-likelihood is put together from the final effects and terms, instead of adding up
    // the accepted ratios.
    double total = -sums.comm_[h];
    double* kept = sums.eb_.data() + st.inf_first[h];
    for (int a = 0; a < n; ++a) {
      total -= esc[a] * eb[a];
      kept[a] = eb[a];
    }
    for (int c = 0; c < nc; ++c) total += t[c];
    ll[h] = total;
    re[h] = household_re(st, h, p);
  }
};

// The parts are taken at e^b = 1, so changing the effects here leaves them in force for the moves
// that follow. What must match p are the parts of the last build(), including any accepted
// household factor.
void ScaleSums::pass(Study& st, const Pars& p, const double* draws, double b_step,
                     bool from_prior, double* ll, double* re, int* accepted,
                     const unsigned char* only, const long* at) {
  unsigned char failed = 0;
  Passer worker(st, p, *this, draws, b_step, from_prior, ll, re, accepted, only, at, &failed);
  parallel_rows(static_cast<std::size_t>(st.H), worker, st.infected.size());
  check_worker_failure(failed);
  // A pass over some households only renews their exp(b): those of the
  // others stay valid if they were.
  if (only == nullptr) eb_valid_ = true;
}

// Needed again once something that goes into the parts changes, the effects excepted.
void ScaleSums::build(const Study& st, const Pars& p) {
  unsigned char failed = 0;
  Builder worker(st, p, *this, &failed);
  parallel_rows(static_cast<std::size_t>(st.H), worker, st.infected.size());
  check_worker_failure(failed);
  eb_valid_ = true;
}

// Proposes nothing in st; out needs st.H elements. The households are added in order after the
// threads finish, so rounding does not vary with the number of threads.
double ScaleSums::evaluate(const Study& st, double factor, std::vector<double>& out) {
  unsigned char failed = 0;
  Evaluator worker(st, *this, factor, out.data(), &failed);
  parallel_rows(static_cast<std::size_t>(st.H), worker, st.infected.size());
  check_worker_failure(failed);
  double sum = 0.0;
  for (int h = 0; h < st.H; ++h) sum += out[h];
  return sum;
}

// sd must be the value at which the current maps were made, since the modes and spreads in cur_m_
// and cur_spread_ are used as those of the present effects. The log-Jacobian is returned apart for
// the caller's acceptance ratio.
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

// Takes the household factor of the last evaluate_centred() into the parts, so they fit the new
// rate without a build(). comm_ and base_ do not contain that rate. With r = 1 it must return
// early, because prop_caused_ was then not filled and swapping it in would lose the counts.
void ScaleSums::accept_household(double r) {
  if (r == 1.0) return;
  for (double& v : esc_) v *= r;
  for (double& v : w_) v *= r;
  caused_.swap(prop_caused_);
}

// Makes the last evaluate_centred() proposal current. The swaps leave the old values in the prop_
// arrays, to be overwritten by the next proposal; the effects are copied member by member because
// st.b is indexed by member and prop_b_ by infected member.
void ScaleSums::accept_centred(Study& st) {
  cur_m_.swap(prop_m_);
  cur_spread_.swap(prop_spread_);
  eb_.swap(prop_eb_);
  eb_valid_ = true;
  for (int h = 0; h < st.H; ++h) {
    const int f = st.first[h];
    for (int a = st.inf_first[h]; a < st.inf_first[h + 1]; ++a) {
      st.b[f + st.inf_members[a]] = prop_b_[a];
    }
  }
}

}  // namespace blocked
}  // namespace domisim
