// Data augmentation: the update of one member position's unobserved infection
// days, random effects and missing categorical covariates, and the one-time
// completion of missing data before a chain starts.
#include "augment.h"

#include <Rmath.h>

#include <algorithm>
#include <cmath>

namespace domisim {

// Imputes the unobserved infection days, random effects and categorical covariates of one member
// position, by a Metropolis step per household. plan_sweep picks the rows and validates them,
// draw_sweep fills a flat buffer of random numbers, and AllUpdate reads each household's slice
// back in the same order, so planner, drawer and proposer must agree on which draws exist.
// run_sweep ties these together and raises faults after the threads have joined; all_update is the
// R entry, which runs it on copies. complete_missing and complete_days stand apart: they fill a
// table in place, straight from R's generator, with no accept step.
bool first_missing_of_group(const unsigned char* missing, int i, const IntVectorView& cov_group) {
  for (int p = 0; p < i; ++p) {
    if (missing[p] && cov_group[p] == cov_group[i]) return false;
  }
  return true;
}

void apply_group_draw(double* cov, int n_cov, int i, double x, const IntVectorView& cov_group,
                      unsigned char* touched) {
  const int group = cov_group[i];
  for (int p = 0; p < n_cov; ++p) {
    if (cov_group[p] != group) continue;
    // Clearing comes before the early return below, so a reference-level draw still wipes the old
    // indicator. Observed positions of the group are cleared too, which is why they are marked in
    // touched.
    cov[p] = 0.0;
    if (touched != nullptr) touched[p] = 1;
  }
  // Level 0 (the reference) for a draw below 1, a NaN draw (level count below
  // 1) or anything not finite; level l sets the group's l-th indicator.
  if (!(x >= 1.0) || !std::isfinite(x)) return;
  const double level = std::floor(x);
  // Counts positions within the group, not within the covariate vector, because the positions of a
  // group need not be adjacent.
  double seen = 0;
  for (int p = 0; p < n_cov; ++p) {
    if (cov_group[p] != group) continue;
    seen += 1;
    if (seen == level) {
      cov[p] = 1.0;
      return;
    }
  }
}

SweepPlan plan_sweep(const ConstMatrixView& data, const ConstMatrixView& obs, int member,
                     const Layout& lay, const IntVectorView& cov_group, std::size_t ll_cols,
                     std::size_t re_cols, const char* data_name) {
  SweepPlan plan;
  plan.member = member;
  const int n_cov = lay.n_cov();
  const double j = static_cast<double>(member);
  const std::int64_t c = lay.block(member);
  std::vector<unsigned char> missing(n_cov);
  std::size_t n_draws = 0;
  for (std::size_t r = 0; r < data.nrow; ++r) {
    // Positions count from 0, so position 2 exists when the size exceeds 2. The negated test also
    // skips a row whose size is NaN.
    const double m = data(r, kColSize);
    if (!(m > j)) continue;  // the household has no member at this position

    HouseholdStatus st;
    // Tests the same member count that update_household later passes to gather_household. The max
    // matters for a fractional size: with m = 2.5 and position 2, trunc gives 2 but the block of a
    // third member is read.
    if (!table_fits(std::max(std::trunc(m), j + 1), lay, data.ncol)) {
      st.fault = kFaultWidth;
      throw_household_fault(data_name, r, st, data, lay);
    }
    bool any_missing = false;
    for (int i = 0; i < n_cov; ++i) {
      // Missingness comes from the observed table, since the current one already holds imputed
      // values. This keeps an imputed covariate open to new proposals in later sweeps.
      missing[i] = (obs(r, c + 3 + i) == kMissingCov);
      any_missing = any_missing || missing[i];
    }
    const bool infected = (data(r, c) == 1.0);
    const bool dayless = (data(r, c + 1) == kNoDay);
    // A household can qualify with nothing to propose, for example an infected contact with an
    // observed day and no random effects. It still uses an acceptance draw and counts in the
    // acceptance rate.
    const bool processed =
        any_missing ||
        (infected && (lay.with_re == 1 || (member >= first_contact_of(data, r) && !dayless)));
    if (!processed) continue;

    const double S = data(r, kColStart), E = data(r, kColEnd);
    st.fault = window_fault(S, E);
    // Index members, those before the first contact, never get a day proposal, even when their day
    // is unobserved.
    const bool day = infected && member >= first_contact_of(data, r) && obs(r, c + 1) == kNoDay;
    // Written as a negated comparison so that a NaN count is a fault as well. A day proposal needs
    // at least one day at risk to choose from.
    if (st.fault == kFaultNone && day && !(risk_day_count(S, E) >= 1)) {
      st.fault = kFaultNoRiskDay;
      st.member = member;
    }
    if (st.fault != kFaultNone) throw_household_fault(data_name, r, st, data, lay);

    check_sweep_columns(ll_cols, re_cols, member, static_cast<int>(m - 1.0), r, data_name);

    RowPlan rp;
    rp.row = r;
    rp.day = day;
    rp.re = (lay.with_re == 1) && infected;
    rp.group_begin = static_cast<std::uint32_t>(plan.groups.size());
    for (int i = 0; i < n_cov; ++i) {
      // One entry per group, at its first missing position. Two missing indicators of the same
      // group must share a draw, or both could end up set.
      if (missing[i] && first_missing_of_group(missing.data(), i, cov_group)) {
        plan.groups.push_back(i);
      }
    }
    rp.group_end = static_cast<std::uint32_t>(plan.groups.size());
    rp.draw_begin = n_draws;
    // Counts the draws that draw_sweep makes and propose reads. A household with a day, a random
    // effect and two groups takes 1 + 1 + 2 + 1 = 5, so if it starts at 0 the next one starts at
    // 5. A new kind of draw has to be added in all three places.
    n_draws += (rp.day ? 1 : 0) + (rp.re ? 1 : 0) + (rp.group_end - rp.group_begin) + 1;
    plan.rows.push_back(rp);
  }
  plan.n_draws = n_draws;
  return plan;
}

void draw_sweep(const SweepPlan& plan, const ConstMatrixView& data, const double* para,
                const IntVectorView& cov_levels, std::vector<double>& draws) {
  draws.resize(plan.n_draws);
  std::size_t pos = 0;
  for (const RowPlan& rp : plan.rows) {
    if (rp.day) {
      // The risk window is read from the current table, as it is in propose, which turns this
      // number into a day.
      const double days = risk_day_count(data(rp.row, kColStart), data(rp.row, kColEnd));
      draws[pos++] = R::runif(0.0, days);
    }
    // A zero-mean step, not a new value: propose adds it to the current random effect. Its spread
    // is the random-effect standard deviation itself.
    if (rp.re) draws[pos++] = R::rnorm(0.0, para[ParaLayout{}.re_sd]);
    for (std::uint32_t g = rp.group_begin; g < rp.group_end; ++g) {
      // cov_levels is indexed by covariate position, here the group's first missing one, and not
      // by group label.
      draws[pos++] = R::runif(0.0, static_cast<double>(cov_levels[plan.groups[g]]));
    }
    draws[pos++] = R::runif(0.0, 1.0);
  }
}

// Keeps a reference to the plan and a raw pointer into the draws. Both must outlive the worker,
// and the draw buffer must not be resized while it runs.
AllUpdate::AllUpdate(const SweepPlan& plan, const std::vector<double>& draws, SweepOutputs out,
                     VectorView pmf, VectorView para, const Layout& lay,
                     IntVectorView cov_group)
    : plan_(plan), draws_(draws.data()), out_(out),
      model_{para.data(), pmf.data(), pmf.size(), lay}, member_(plan.member),
      cov_group_(cov_group) {}

// The buffers are reused from household to household to save allocations. An exception must not
// leave a worker thread, so it becomes a fault on the first household of the range, and the rest
// of that range stays unprocessed.
void AllUpdate::operator()(std::size_t begin, std::size_t end) {
  try {
    ThreadScratch& ts = thread_scratch();
    for (std::size_t q = begin; q < end; ++q) {
      update_household(q, ts.h, ts.s, ts.cov, ts.old_row, ts.touched);
    }
  } catch (...) {
    // Only allocation can fail here; the main thread reports it.
    out_.status[begin].fault = kFaultInternal;
  }
}

AllUpdate::Proposal AllUpdate::propose(const RowPlan& rp, Household& h, std::vector<double>& cov,
                                       std::vector<unsigned char>& touched) const {
  const Layout& lay = model_.lay;
  const int j = member_;
  const int n_cov = lay.n_cov();
  const std::size_t c = static_cast<std::size_t>(lay.block(j));
  const MatrixView& tab = out_.table;
  const std::size_t r = rp.row;

  // The household's draws, in their order: day, random effect, groups, acceptance.
  const double* d = draws_ + rp.draw_begin;
  Proposal p;
  // The current values are the defaults, so a part without a draw is carried over unchanged.
  p.day = tab(r, c + 1);
  p.re = tab(r, c + 2);
  if (rp.day) {
    // The floor gives each day at risk the same chance. With 5 days at risk, a draw of 3.8 becomes
    // offset 3, the fourth of those days.
    const double u = std::floor(*d++);
    p.day = first_risk_day(h.S) + u;
  }
  if (rp.re) p.re = p.re + *d++;
  cov.resize(n_cov);
  // Must be zeroed here because the buffer still holds the marks of the previous household.
  touched.assign(n_cov, 0);
  for (int i = 0; i < n_cov; ++i) cov[i] = tab(r, c + 3 + i);
  for (std::uint32_t g = rp.group_begin; g < rp.group_end; ++g) {
    apply_group_draw(cov.data(), n_cov, plan_.groups[g], *d++, cov_group_, touched.data());
  }
  p.u_accept = *d;
  // The household is overwritten in place, so check_days and contact_loglik then see the proposal.
  // The old state survives in the output table alone, until acceptance.
  h.t[j] = p.day;
  h.b[j] = p.re;
  predictors(cov.data(), model_.para, lay, &h.eta[j], &h.zeta[j]);
  return p;
}

void AllUpdate::write_member(const MatrixView& table, std::size_t r, const Proposal& p,
                             const std::vector<double>& cov,
                             const std::vector<unsigned char>& touched) const {
  const std::size_t c = static_cast<std::size_t>(model_.lay.block(member_));
  table(r, c + 1) = p.day;
  table(r, c + 2) = p.re;
  // Every position of an imputed group: the group draw may change observed
  // positions too, and the likelihood was computed with the whole group.
  for (std::size_t i = 0; i < touched.size(); ++i) {
    // Untouched covariates are left as they are in the target table. The infection indicator is
    // not written at all, since this update never changes it.
    if (touched[i]) table(r, c + 3 + i) = cov[i];
  }
}

void AllUpdate::write_terms(const MatrixView& member_ll, const MatrixView& re_ll, std::size_t r,
                            int first, int last, const double* row, double re) const {
  // Columns outside first .. last keep their values; nothing is written to member_ll when the
  // household has no contact.
  for (int i = last; i >= first; --i) member_ll(r, i) = row[i];
  re_ll(r, member_) = re;
}

// Computes the proposal's likelihood and accepts or rejects it. Each planned household has its own
// row and its own q, so threads write to different elements and need no lock.
void AllUpdate::update_household(std::size_t q, Household& h, Scratch& s,
                                 std::vector<double>& cov, std::vector<double>& old_row,
                                 std::vector<unsigned char>& touched) {
  const Model& mod = model_;
  const RowPlan& rp = plan_.rows[q];
  const std::size_t r = rp.row;
  const int j = member_;

  const double m = out_.table(r, kColSize);
  gather_household(out_.table, r, std::max(static_cast<int>(m), j + 1), mod, h);
  // Set before the fault check, so a household that returns early counts as not accepted and its
  // table row is unchanged.
  out_.accepted[q] = 0;
  const Proposal p = propose(rp, h, cov, touched);
  out_.status[q] = check_days(h);
  if (out_.status[q].fault != kFaultNone) return;

  // Likelihood of the proposal: every contact, since member j's state enters
  // the hazards of the others.
  const std::size_t n_ll = out_.member_ll.ncol;
  old_row.resize(n_ll);
  for (std::size_t i = 0; i < n_ll; ++i) old_row[i] = out_.member_ll(r, i);
  const int last = static_cast<int>(m - 1.0);  // the last member
  if (s.row.size() < n_ll) s.row.resize(n_ll);
  double* new_row = s.row.data();
  // Starting from the old terms makes any column that contact_loglik does not fill equal on both
  // sides, so it cancels in the difference.
  std::copy(old_row.begin(), old_row.end(), new_row);
  if (last >= h.first_contact) contact_loglik(h, mod, s, new_row);

  const double old_re = out_.re_ll(r, j);
  const double re_sd = mod.para[ParaLayout{}.re_sd];
  // When the member has no random effect in the model or is not infected, the old density stands
  // in for the new one and cancels as well.
  const double new_re =
      (mod.lay.with_re == 1 && h.x[j] == 1.0) ? re_logdens(p.re, re_sd, &s) : old_re;

  double new_lp = new_re;
  // Both totals are summed in the same order, so identical terms give a difference of exactly 0;
  // another order could change the last bits and with them an accept decision.
  for (std::size_t i = n_ll; i-- > 0;) new_lp += new_row[i];
  double old_lp = old_re;
  for (std::size_t i = n_ll; i-- > 0;) old_lp += old_row[i];
  // No proposal density appears: the uniform day and level draws and the zero-mean normal step are
  // symmetric, so they cancel.
  const double diff = new_lp - old_lp;
  // pow(e, x), not exp(x): accept decisions of existing runs depend on its last bit.
  const double ratio = std::pow(kRatioBase, diff);
  // A difference of -0.5 gives a ratio near 0.61, accepted when the uniform draw is below it. A
  // NaN ratio compares false and is rejected.
  const bool accept = ratio > p.u_accept;

  // Written before the accept decision takes effect, so these outputs show rejected proposals too.
  if (!out_.prop_table.empty()) {
    write_member(out_.prop_table, r, p, cov, touched);
    write_terms(out_.prop_member_ll, out_.prop_re_ll, r, h.first_contact, last, new_row, new_re);
  }
  if (!out_.record.empty()) {
    out_.record(r, 0) = accept ? 1.0 : -1.0;
    out_.record(r, 1) = ratio;
    out_.record(r, 2) = diff;
    out_.record(r, 3) = 0.0;
  }
  if (!accept) return;
  // The table row and its likelihood terms must change together: the next sweep takes the stored
  // terms as the old likelihood of the stored state.
  out_.accepted[q] = 1;
  write_member(out_.table, r, p, cov, touched);
  write_terms(out_.member_ll, out_.re_ll, r, h.first_contact, last, new_row, new_re);
}

double run_sweep(const SweepPlan& plan, SweepOutputs out, const VectorView& pmf,
                 const VectorView& para, const Layout& lay, const IntVectorView& cov_group,
                 const IntVectorView& cov_levels, SweepWork& work, const char* data_name) {
  const ConstMatrixView current(out.table.data, out.table.nrow, out.table.ncol);
  draw_sweep(plan, current, para.data(), cov_levels, work.draws);
  const std::size_t n = plan.rows.size();
  work.accepted.assign(n, 0);
  work.status.assign(n, HouseholdStatus());
  // Pointers are taken after the assign calls, which may reallocate.
  out.accepted = work.accepted.data();
  out.status = work.status.data();
  AllUpdate worker(plan, work.draws, out, pmf, para, lay, cov_group);
  parallel_rows(n, worker);

  // Scanning in plan order after the join reports the faulty household with the lowest row,
  // whichever thread met it. Other households may already have been updated in the table by then.
  for (std::size_t q = 0; q < n; ++q) {
    if (work.status[q].fault != kFaultNone) {
      throw_household_fault(data_name, plan.rows[q].row, work.status[q], current, lay);
    }
  }
  std::size_t n_accepted = 0;
  for (std::size_t q = n; q-- > 0;) n_accepted += work.accepted[q];
  return static_cast<double>(n_accepted) / static_cast<double>(n);
}

// Fills gaps in place, each group uniformly over its levels. Values are drawn in order of row,
// member and position, with the days in a second pass; changing that order changes the results for
// a given seed.
void complete_missing(MatrixView work, const Layout& lay, int max_size,
                      const IntVectorView& cov_group, const IntVectorView& cov_levels) {
  const int n_cov = lay.n_cov();
  std::vector<double> cov(n_cov);
  // Pass 1: covariates, every member of every household.
  for (std::size_t r = 0; r < work.nrow; ++r) {
    const double m = work(r, kColSize);
    for (int k = 0; k < max_size && static_cast<double>(k) < m; ++k) {
      const std::size_t e = static_cast<std::size_t>(lay.block(k)) + 3;
      bool any = false;
      for (int i = 0; i < n_cov; ++i) {
        cov[i] = work(r, e + i);
        any = any || cov[i] == kMissingCov;
      }
      if (!any) continue;
      for (int i = 0; i < n_cov; ++i) {
        // A group draw clears every missing position of its group, so a
        // position still missing here is the first of its group.
        if (cov[i] != kMissingCov) continue;
        const double x = R::runif(0.0, static_cast<double>(cov_levels[i]));
        // No touched marks are needed, because the whole covariate block is written back below,
        // including observed positions that the draw cleared.
        apply_group_draw(cov.data(), n_cov, i, x, cov_group, nullptr);
      }
      for (int i = 0; i < n_cov; ++i) work(r, e + i) = cov[i];
    }
  }
  // Pass 2: unobserved infection days.
  complete_days(work, lay, max_size);
}

void complete_days(MatrixView work, const Layout& lay, int max_size, const int* first_contact) {
  // Infected contacts with an unobserved day, drawn on the days at risk
  // S + 1 .. E.
  if (max_size <= 1) return;
  for (std::size_t r = 0; r < work.nrow; ++r) {
    const double m = work(r, kColSize);
    // The caller may pass the first-contact positions, one per row; otherwise they are found from
    // the table.
    const int c0 = first_contact == nullptr ? first_contact_of(work, r) : first_contact[r];
    for (int k = c0; k < max_size && static_cast<double>(k) < m; ++k) {
      const std::size_t e = static_cast<std::size_t>(lay.block(k));
      // A day that is already present is kept, so a second call on a completed table draws
      // nothing.
      if (work(r, e) != 1.0 || work(r, e + 1) != kNoDay) continue;
      const double S = work(r, kColStart), E = work(r, kColEnd);
      const double u = std::floor(R::runif(0.0, risk_day_count(S, E)));
      work(r, e + 1) = first_risk_day(S) + u;
    }
  }
}

}  // namespace domisim

Rcpp::List all_update(Rcpp::NumericMatrix data, Rcpp::NumericMatrix obs_data,
                      Rcpp::NumericVector serial_pmf, Rcpp::NumericVector para, int member,
                      Rcpp::NumericMatrix member_loglik, Rcpp::NumericMatrix re_loglik,
                      int n_inf, int n_sus, int with_re, int first_member_col,
                      int block_width, Rcpp::IntegerVector cov_group,
                      Rcpp::IntegerVector cov_levels) {
  using namespace domisim;
  const Layout lay{n_inf, n_sus, with_re, first_member_col, block_width};
  // These checks come before any view is taken, because the code below indexes raw memory by the
  // layout.
  check_layout(lay);
  check_para_length(para, lay, "para");
  check_cov_vectors(cov_group, cov_levels, lay);
  check_member(member);
  check_sweep_matrices(data, obs_data, member_loglik, re_loglik);
  const int H = data.nrow();
  const SweepPlan plan =
      plan_sweep(const_view(data), const_view(obs_data), member, lay, view(cov_group),
                 static_cast<std::size_t>(member_loglik.ncol()),
                 static_cast<std::size_t>(re_loglik.ncol()), "data");

  // Rcpp matrices share memory with the caller's R objects, so the sweep works on copies. Rows it
  // does not process come back equal to the input in both the accepted and the proposal tables.
  Rcpp::NumericMatrix accepted = copy_matrix(data);
  Rcpp::NumericMatrix proposal = copy_matrix(data);
  Rcpp::NumericMatrix acc_ll = copy_matrix(member_loglik);
  Rcpp::NumericMatrix prop_ll = copy_matrix(member_loglik);
  Rcpp::NumericMatrix acc_re = copy_matrix(re_loglik);
  Rcpp::NumericMatrix prop_re = copy_matrix(re_loglik);
  Rcpp::NumericMatrix record = new_matrix(H, 20, "the update record");
  // A ninth element, an H x 20 zero matrix, that callers of the routine index past.
  Rcpp::NumericMatrix zeros = new_matrix(H, 20, "the update record");

  SweepOutputs out;
  out.table = view(accepted);
  out.member_ll = view(acc_ll);
  out.re_ll = view(acc_re);
  out.prop_table = view(proposal);
  out.prop_member_ll = view(prop_ll);
  out.prop_re_ll = view(prop_re);
  out.record = view(record);
  SweepWork work;
  const double rate = run_sweep(plan, out, view(serial_pmf), view(para), lay, view(cov_group),
                                view(cov_levels), work, "data");
  // The list has no names, so the order of its elements is part of the interface.
  return unnamed_list({accepted, acc_ll, acc_re, Rcpp::NumericVector::create(rate), record,
                       proposal, prop_ll, prop_re, zeros});
}
