// The study's contact log-likelihood for the moves of the parameter block, in
// sums that a move evaluates without a pass over the (contact, infector) pairs.
//
// While the block moves, the infection days, random effects and levels stay
// as they are. With the community hazard constant and the serial interval
// fixed, the pair form (blocked_model.h) then reads the block's parameters
// only through the members' covariate rows and the household sizes: with
// S[z] = exp(susceptibility predictor of row z), V[x] = exp(infectivity
// predictor of row x) and P[m] the size power,
//   sum_i s_i (community n_i + sum_k Wc[i,k] q_k)
//     = community sum_z S[z] A[z]
//       + household sum_{z,x,m} S[z] V[x] B[z,x,m] / P[m],
// where A[z] sums the escape days of the contacts of row z and B[z,x,m] the
// terms e^{b_k} Wc[i,k] of the pairs of a contact of row z and an infector
// of row x in households of size m; and each infected contact's infection
// day reads its hazard
//   S[z] (community + household / P[m] sum_x V[x] D[x]),
// with D[x] its terms e^{b_k} Wp[i,k] by infector row. build() gathers the
// sums from the chain's state once per series of block moves; evaluate()
// then costs a logarithm per infected contact and a few products per row,
// instead of a pass over every pair. The result equals the sum of the
// households' household_prepare() to rounding.
//
// With a community hazard by calendar period (the period hazards held while
// the block moves), the community's part of contact i reads the block only
// through its susceptibility row z and its exposure row y (E[y] = exp(the
// exposure predictor)):
//   sum_i s_i e_i (C(g_i - 1) - C(S_i)) = sum_{z,y} S[z] E[y] A[z,y],
// with A[z,y] the summed cumulative hazards over the escape days of the
// contacts of rows z and y, and its infection day reads S[z] E[y] c(g_i) with
// the day's hazard c(g_i) kept per infected contact.
//
// A household found through a case adds its term -log(1 - exp(-T)), with
// T = sum_i S[z_i] E[y_i] (C(E) - C(S)) (community (E - S) for a constant
// hazard): kept per household as its distinct rows (z, y), each with its
// members' count times the window's cumulative hazard, it costs a logarithm
// per household and a product per distinct row, no pass over the members.
//
// The distinct covariate rows are found once; a row that appears later (a
// drawn level) is added, and when the rows grow too many for the sums to
// pay, usable() turns false for good and the block moves evaluate the
// households one by one again.
//
// Nothing here touches R: plain C++ on the chain's thread and its workers.
#ifndef DOMISIM_BLOCKED_BLOCK_SUMS_H
#define DOMISIM_BLOCKED_BLOCK_SUMS_H

#include "blocked_model.h"

#include <map>
#include <utility>
#include <vector>

namespace domisim {
namespace blocked {

class BlockSums {
 public:
  // Sums over the households `rows` (all when empty), each counted
  // `weight[h]` times (once when empty): the households evaluated once for
  // their repeats (see Chain::find_repeats()); `periods`: the community
  // hazard is by calendar period (p.cal of build() and evaluate()).
  void setup(const Study& st, const std::vector<int>& rows, const std::vector<int>& weight,
             bool periods = false);
  bool usable() const { return usable_; }
  // Gathers the sums from the study's current state, with the serial
  // interval of p (its other parameters are not read); eb, when given, holds
  // exp(b) of every infected member (in the order of st.inf_members). May
  // turn usable() false (too many covariate rows).
  void build(const Study& st, const Pars& p, const double* eb = nullptr);
  // The study's contact log-likelihood at the parameters of p.
  double evaluate(const Pars& p);

 private:
  int pattern(std::map<std::vector<double>, int>& ids, std::vector<std::vector<double>>& rows,
              const double* x, int n);
  bool patterns_fit() const;
  void member_patterns(const Study& st, int mi);
  void add_period_days(const Study& st, const Pars& p);
  void order_pieces(const Study& st);
  void build_in_row_order(const Study& st, const Pars& p, const double* eb);
  double add_community(const Pars& p, long S, long g, bool infected, int z, int mi, double w);
  // build()'s part of household hh (weight w) pair by pair, or by day
  // (blocked_large.h); c counts the infected contacts. False when they pass
  // setup()'s.
  bool add_pairs(const Study& st, const Pars& p, int hh, double w, int& c);
  bool add_by_days(const Study& st, const Pars& p, int hh, double w, int& c);
  bool add_contact(int c, int z, int msize, double w, int mi, double daily);
  std::size_t gather_sources(const Study& st, int hh);
  void build_found(const Study& st, const Pars& p);
  double found_terms(double scale) const;

  bool usable_ = false, periods_ = false;
  int n_inf_ = 0, n_sus_ = 0, n_exp_ = 0, sizes_ = 0;
  std::vector<int> rows_, weight_;
  // The distinct covariate rows (infectivity, susceptibility) and each
  // member's.
  std::map<std::vector<double>, int> inf_ids_, sus_ids_, exp_ids_;
  std::vector<std::vector<double>> inf_rows_, sus_rows_, exp_rows_;
  std::vector<int> inf_of_, sus_of_, exp_of_;
  // The members whose rows may change (levels drawn).
  std::vector<int> drawn_members_;
  // The sums: A by susceptibility row (with periods: by susceptibility and
  // exposure row), B by (susceptibility row, infectivity row, size), and per
  // infected contact its row, size, weight and D by infectivity row (with
  // periods: its exposure row and its day's hazard).
  std::vector<double> a_, b_, d_, contact_daily_;
  std::vector<int> contact_row_, contact_size_, contact_weight_, contact_exp_;
  int contacts_ = 0;
  // Per row of rows_: its first infected contact; per household size: its
  // rows (indices into rows_); per piece of build() (a size and a
  // susceptibility row): its share of A and whether a household's contacts
  // differed from setup()'s (blocked_block_gather.cpp); the pieces, most
  // work first.
  std::vector<int> row_contact_first_, piece_order_;
  std::vector<std::vector<int>> rows_of_size_;
  std::vector<double> piece_days_;
  std::vector<unsigned char> piece_bad_;
  struct Gatherer;
  // The households found through a case among rows_, those of the same
  // cells taken together: per entry its weight and where its cells start
  // (found_first_, one more at the end); per cell its row (z, or
  // z * exposure rows + y with periods) and its members' count times the
  // window's cumulative hazard (or days).
  std::vector<int> found_first_, found_cell_;
  std::vector<double> found_weight_, found_coef_;
  // Per evaluation: S, V, E by row, the infection terms' sums by piece of
  // contacts; per household: exp(b) of its infected members.
  std::vector<double> s_, v_, e_, piece_sums_, eb_;
  // add_by_days(): the infectors' summed e^b by (day, row), and per window
  // end and row the sums wc and wp (valid where seen_), per window end and
  // susceptibility row the contacts' count.
  std::vector<std::pair<long, int>> src_key_;
  std::vector<double> src_eb_, day_wc_, day_wp_, count_;
  std::vector<unsigned char> seen_;
  struct InfectionTerms;
};

}  // namespace blocked
}  // namespace domisim

#endif  // DOMISIM_BLOCKED_BLOCK_SUMS_H
