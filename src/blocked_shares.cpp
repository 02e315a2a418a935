// The level shares of missing categorical covariates (see blocked_shares.h).
#include "blocked_shares.h"

#include "domisim.h"

#include <Rmath.h>

#include <cmath>
#include <vector>

namespace domisim {
namespace blocked {

namespace {

// The level of variable v of member mi.
int member_level(const Study& st, int mi, int v) {
  // Covariates lie member after member, n_cov values each; the cast makes the offset a size_t
  // product, so it cannot overflow int in a large study.
  return st.map.level_of(st.cov.data() + static_cast<std::size_t>(mi) * st.n_cov, v);
}

// The listed people's counts: every member's level of each variable where
// it is not imputed.
void listed_counts(Study& st) {
  const int n_var = static_cast<int>(st.map.levels.size());
  st.share_listed.assign(st.log_share.size(), 0.0);
  // Holding the member's index instead of a flag saves a reset between members: an older mark
  // never equals the current mi, and -1 equals none.
  std::vector<int> imputed(n_var, -1);  // the member whose variable is imputed
  for (int h = 0; h < st.H; ++h) {
    int a = st.var_first[h];
    for (int k = 0; k < st.first[h + 1] - st.first[h]; ++k) {
      const int mi = st.first[h] + k;
      // The cursor only moves forward, so the household's entries in st.vars must be ordered by
      // member; an entry out of order would stop it and leave later ones unmarked.
      for (; a < st.var_first[h + 1] && st.vars[a].member == k; ++a) imputed[st.vars[a].var] = mi;
      for (int v = 0; v < n_var; ++v) {
        if (imputed[v] == mi || st.map.levels[v] < 2) continue;
        st.share_listed[st.share_first[v] + member_level(st, mi, v)] += 1.0;
      }
    }
  }
}

}  // namespace

void level_shares_study(const Rcpp::List& args, Study& st) {
  if (!args.containsElementNamed("level_shares")) return;
  const int n_var = static_cast<int>(st.map.levels.size());
  st.share_first.assign(n_var + 1, 0);
  for (int v = 0; v < n_var; ++v) {
    // A variable with no levels still takes one slot: levels 3, 0, 2 give offsets 0, 3, 4, 6.
    st.share_first[v + 1] = st.share_first[v] + std::max(1, st.map.levels[v]);
  }
  const R_xlen_t n = st.share_first[n_var];
  const Rcpp::NumericVector start = num_arg(args, "level_shares", n);
  st.log_share.assign(n, 0.0);
  st.share_prior.assign(n, NA_REAL);
  Rcpp::NumericVector prior;
  if (args.containsElementNamed("level_prior")) prior = num_arg(args, "level_prior", n);
  for (int v = 0; v < n_var; ++v) {
    double total = 0.0;
    for (int j = st.share_first[v]; j < st.share_first[v + 1]; ++j) {
      // Written as a negation so that NaN is refused along with zero, negative and infinite
      // shares.
      if (!(std::isfinite(start[j]) && start[j] > 0.0)) {
        Rcpp::stop("`level_shares` must hold positive shares, not %f (element %d).", start[j],
                   j + 1);
      }
      total += start[j];
      st.log_share[j] = std::log(start[j]);
      if (prior.size() == 0 || ISNAN(prior[j])) continue;
      if (!(std::isfinite(prior[j]) && prior[j] > 0.0)) {
        Rcpp::stop("`level_prior` must hold positive numbers or NA, not %f (element %d).",
                   prior[j], j + 1);
      }
      st.share_prior[j] = prior[j];
    }
    if (std::fabs(total - 1.0) > 1e-9) {
      Rcpp::stop("`level_shares` must sum to 1 over each variable's levels (variable %d: %f).",
                 v + 1, total);
    }
  }
  // Comes last because the counts are sized from log_share and placed by share_first.
  listed_counts(st);
}

void draw_level_shares(Study& st) {
  if (st.share_prior.empty()) return;
  const int n_var = static_cast<int>(st.map.levels.size());
  std::vector<double>& count = st.share_count;
  // Listed levels don't change between sweeps, so only the imputed ones are counted again, on top
  // of a fresh copy; the copy also clears the gamma draws left here by the previous call.
  count = st.share_listed;
  for (int h = 0; h < st.H; ++h) {
    for (int a = st.var_first[h]; a < st.var_first[h + 1]; ++a) {
      const MissingVar& mv = st.vars[a];
      count[st.share_first[mv.var] + member_level(st, st.first[h] + mv.member, mv.var)] += 1.0;
    }
  }
  for (int v = 0; v < n_var; ++v) {
    const int a = st.share_first[v], b = st.share_first[v + 1];
    if (b - a < 2 || ISNAN(st.share_prior[a])) continue;
    double total = 0.0;
    for (int j = a; j < b; ++j) {
      // The count is overwritten by its gamma draw, which the next loop normalises. With priors 1,
      // 1 and counts 7, 3 the shapes are 8 and 4, so the first share averages 8/12.
      count[j] = R::rgamma(st.share_prior[j] + count[j], 1.0);
      total += count[j];
    }
    for (int j = a; j < b; ++j) st.log_share[j] = std::log(count[j] / total);
  }
}

}  // namespace blocked
}  // namespace domisim
