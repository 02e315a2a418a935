// The augmentation update of one member position, shared by all_update and
// the sampler. The main thread plans the sweep (which households are
// processed and which draws each needs) and makes every draw, household by
// household in row order, into a flat buffer; the worker then does the
// arithmetic in parallel, each household reading its own slice. So the result
// is the same for any number of threads.
#ifndef DOMISIM_AUGMENT_H
#define DOMISIM_AUGMENT_H

#include "domisim.h"
#include "household.h"

#include <cstdint>
#include <vector>

namespace domisim {

// One processed household of a sweep.
struct RowPlan {
  std::size_t row = 0;
  bool day = false;              // an unobserved infection day is proposed
  bool re = false;               // the random effect is proposed
  std::uint32_t group_begin = 0;  // imputed groups: positions in SweepPlan::groups
  std::uint32_t group_end = 0;
  std::size_t draw_begin = 0;     // first draw of this household in the buffer
};

struct SweepPlan {
  int member = 0;
  std::vector<RowPlan> rows;  // processed households, in row order
  std::vector<int> groups;    // covariate positions that start an imputed group
  std::size_t n_draws = 0;
};

// Plans the sweep of member position `member` and checks, before any draw,
// everything the worker relies on. `data` is the current table, `obs` the
// table as observed (at least as large). `ll_cols` and `re_cols` are the
// column counts of the two likelihood matrices.
SweepPlan plan_sweep(const ConstMatrixView& data, const ConstMatrixView& obs, int member,
                     const Layout& lay, const IntVectorView& cov_group, std::size_t ll_cols,
                     std::size_t re_cols, const char* data_name);

// Makes the draws of a sweep on the main thread, in the order of the rows and,
// within a household: day, random effect, one per imputed group, acceptance.
void draw_sweep(const SweepPlan& plan, const ConstMatrixView& data, const double* para,
                const IntVectorView& cov_levels, std::vector<double>& draws);

// Outputs of a sweep. The accepted table and matrices are read as the current
// state and written in place for accepted households; the proposal outputs,
// the record and the per-household status are optional.
struct SweepOutputs {
  MatrixView table;      // current state, updated on acceptance
  MatrixView member_ll;  // current member terms, updated on acceptance
  MatrixView re_ll;      // current random-effect densities, updated on acceptance
  MatrixView prop_table;
  MatrixView prop_member_ll;
  MatrixView prop_re_ll;
  MatrixView record;
  unsigned char* accepted = nullptr;  // one flag per planned household
  HouseholdStatus* status = nullptr;  // one per planned household
};

class AllUpdate : public RcppParallel::Worker {
 public:
  AllUpdate(const SweepPlan& plan, const std::vector<double>& draws, SweepOutputs out,
            VectorView pmf, VectorView para, const Layout& lay, IntVectorView cov_group);
  ~AllUpdate() override = default;
  // Processes the planned households begin .. end - 1 (indices into plan.rows).
  void operator()(std::size_t begin, std::size_t end) override;

 private:
  // Member position `member`'s proposed day and random effect, and the
  // acceptance draw.
  struct Proposal {
    double day = 0.0;
    double re = 0.0;
    double u_accept = 0.0;
  };

  void update_household(std::size_t q, Household& h, Scratch& s, std::vector<double>& cov,
                        std::vector<double>& old_row, std::vector<unsigned char>& touched);
  // Applies the household's draws: the proposal, its covariates in `cov` (the
  // positions a group draw set marked in `touched`) and its state in h.
  Proposal propose(const RowPlan& rp, Household& h, std::vector<double>& cov,
                   std::vector<unsigned char>& touched) const;
  // Writes the member's proposed state into row r of a table.
  void write_member(const MatrixView& table, std::size_t r, const Proposal& p,
                    const std::vector<double>& cov,
                    const std::vector<unsigned char>& touched) const;
  // Writes contact terms row[first .. last] and the member's random-effect
  // density into row r of a pair of likelihood matrices.
  void write_terms(const MatrixView& member_ll, const MatrixView& re_ll, std::size_t r,
                   int first, int last, const double* row, double re) const;

  const SweepPlan& plan_;
  const double* draws_;
  SweepOutputs out_;
  Model model_;  // parameters, serial interval and layout
  int member_;
  IntVectorView cov_group_;
};

// Buffers of a sweep, reused across sweeps by the sampler.
struct SweepWork {
  std::vector<double> draws;
  std::vector<unsigned char> accepted;
  std::vector<HouseholdStatus> status;
};

// Draws and runs a planned sweep: the draws on the main thread, then the
// arithmetic over threads. Raises a household's fault after the join. Returns
// the acceptance rate (accepted / processed; NaN when nothing is processed).
double run_sweep(const SweepPlan& plan, SweepOutputs out, const VectorView& pmf,
                 const VectorView& para, const Layout& lay, const IntVectorView& cov_group,
                 const IntVectorView& cov_levels, SweepWork& work, const char* data_name);

}  // namespace domisim

#endif  // DOMISIM_AUGMENT_H
