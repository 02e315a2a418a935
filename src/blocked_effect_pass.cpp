// The pass over the random effects by the scale moves' parts: each effect's
// Metropolis step evaluated from its household's parts (blocked_scale_sums.h)
// instead of the household's pairs, reading the same uniforms and making
// the same step as the household sweep's (effect_step() and effect_accept(),
// blocked_workers.h). Why: in the rounds between scale moves only the
// effects move, and the parts give a step's change in a few products.
#include "blocked_chain.h"
#include "blocked_workers.h"

#include <Rmath.h>

#include <cmath>

namespace domisim {
namespace blocked {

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
        if (only == nullptr || only[h] != 0) household(static_cast<int>(h), sc);
      }
    } catch (...) {
      *failed = 1;
    }
  }
  // The links' term of household h (n infected members, their e^b in eb)
  // with member a's e^b at e; eb stays as it is.
  double links_with(int h, int n, double* eb, int a, double e) const {
    const double keep = eb[a];
    eb[a] = e;
    const double v = sums.link_terms(h, n, eb);
    eb[a] = keep;
    return v;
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
    const int nc = sums.rows_[h];
    const double* weight = sums.row_weight_.data() + c0;
    const double* esc = sums.esc_.data() + st.inf_first[h];
    const double* w = sums.w_.data() + sums.w_first_[h];
    for (int a = 0; a < n; ++a) eb[a] = std::exp(st.b[f + inf[a]]);
    for (int c = 0; c < nc; ++c) {
      double xc = sums.base_[c0 + c];
      for (int a = 0; a < n; ++a) xc += w[c * n + a] * eb[a];
      x[c] = xc;
      t[c] = infection_term(xc);
    }
    // The links' factors (blocked_links.h), afresh at each step.
    const bool linked = sums.has_links(h);
    double lt = linked ? sums.link_terms(h, n, eb) : 0.0;
    const double inv_var = 1.0 / (p.re_sd * p.re_sd);
    const double* d = draws + (at != nullptr ? at[h] : 2L * st.inf_first[h]);
    for (int a = 0; a < n; ++a) {
      const EffectDraws r = effect_draws(d);
      double& b = st.b[f + inf[a]];
      const double prop = effect_proposal(b, r, p.re_sd, b_step, from_prior);
      const double e_prop = std::exp(prop);
      const double de = e_prop - eb[a];
      double ll_change = -esc[a] * de;
      for (int c = 0; c < nc; ++c) {
        const double wca = w[c * n + a];
        if (wca == 0.0) continue;
        x_new[c] = x[c] + wca * de;
        t_new[c] = infection_term(x_new[c]);
        ll_change += weight[c] * (t_new[c] - t[c]);
      }
      const double lt_new = linked ? links_with(h, n, eb, a, e_prop) : lt;
      if (linked) ll_change += lt_new - lt;
      if (effect_accept(b, prop, ll_change, r, inv_var, from_prior)) {
        b = prop;
        eb[a] = e_prop;
        lt = lt_new;
        for (int c = 0; c < nc; ++c) {
          if (w[c * n + a] == 0.0) continue;
          x[c] = x_new[c];
          t[c] = t_new[c];
        }
        ++accepted[h];
      }
    }
    double total = -sums.comm_[h];
    double* kept = sums.eb_.data() + st.inf_first[h];
    for (int a = 0; a < n; ++a) {
      total -= esc[a] * eb[a];
      kept[a] = eb[a];
    }
    for (int c = 0; c < nc; ++c) total += weight[c] * t[c];
    if (linked) total += lt;
    ll[h] = total;
    re[h] = household_re(st, h, p);
  }
};

void draw_effects(const Study& st, int from, int to, double* buf) {
  double* d = buf + 2L * st.inf_first[from];
  for (int a = st.inf_first[from]; a < st.inf_first[to]; ++a) {
    *d++ = R::unif_rand();
    *d++ = R::unif_rand();
  }
}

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

void ScaleSums::draw_and_pass(Study& st, const Pars& p, double* draws, double b_step,
                              bool from_prior, double* ll, double* re, int* accepted,
                              const unsigned char* only, const long* at) {
  unsigned char failed = 0;
  Passer worker(st, p, *this, draws, b_step, from_prior, ll, re, accepted, only, at, &failed);
  const Study& cst = st;
  parallel_rows_drawn(static_cast<std::size_t>(st.H), worker,
                      [&cst, draws](std::size_t from, std::size_t to) {
                        draw_effects(cst, static_cast<int>(from), static_cast<int>(to), draws);
                      }, st.infected.size());
  check_worker_failure(failed);
  if (only == nullptr) eb_valid_ = true;
}

}  // namespace blocked
}  // namespace domisim
