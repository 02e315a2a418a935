// The blocked sampler's output: the kept draws and their log-likelihoods,
// and the posterior summaries gathered at every kept sweep (sources of
// infection, imputed days and levels, the moments of each household's contact
// log-likelihood for WAIC) and, when asked, every household's contact
// log-likelihood at every kept sweep (for PSIS-LOO), laid out in slots before
// the chain starts.
#ifndef DOMISIM_BLOCKED_SUMMARIES_H
#define DOMISIM_BLOCKED_SUMMARIES_H

#include "blocked_model.h"

#include <vector>

namespace domisim {
namespace blocked {

class Summaries {
 public:
  // Slots for the study's households and matrices for n_keep kept sweeps of
  // n_par parameters: their log-likelihoods after the start's (a trace of
  // n_keep + 1 rows, whatever the number of sweeps), with save_re their
  // random effects, and with save_ll each household's contact log-likelihood
  // (n_keep x H).
  Summaries(const Study& st, int n_par, int n_keep, bool save_re, bool save_ll = false);

  // The log-likelihood of the starting state: total, contacts, random effects.
  void trace_start(double ll_sum, double re_sum);
  // Records a kept sweep: the parameters, the log-likelihood (ll_sum of the
  // contacts, re_sum of the random effects), the random effects when saved,
  // and the state of every household (over threads; a worker's failure is
  // flagged in *failed). ll: each household's contact log-likelihood.
  void keep(const Study& st, const Pars& p, const std::vector<double>& para, const double* ll,
            double ll_sum, double re_sum, unsigned char* failed);
  // Room for `more` kept sweeps after the n_keep already laid out (a chain
  // that runs on): the kept rows are carried over.
  void extend(int more);

  int kept() const { return kept_; }
  const Rcpp::NumericMatrix& draws() const { return draws_; }
  const Rcpp::NumericMatrix& loglik() const { return trace_; }
  const Rcpp::NumericMatrix& random_effects() const { return saved_re_; }
  // Kept sweeps x households: the contact log-likelihoods (0 x 0 without save_ll).
  const Rcpp::NumericMatrix& log_lik() const { return saved_ll_; }
  // Kept sweeps x level slots: the level shares (0 x 0 without a share model).
  const Rcpp::NumericMatrix& level_shares() const { return shares_; }
  // Kept sweeps x 2: the test's sensitivity and specificity (0 x 0 unless
  // one is estimated).
  const Rcpp::NumericMatrix& test_accuracy() const { return accuracy_; }
  // The summaries over the sweeps kept so far: counts are turned into
  // probabilities as they are returned, so the chain can run on after.
  Rcpp::NumericMatrix waic() const;
  Rcpp::List sources() const;
  Rcpp::List days() const;
  Rcpp::List levels() const;
  // The sources of one state instead of the kept sweeps': each contact's
  // shares of its infection day's hazard under p, with the study's days and
  // random effects as they stand (the sources() layout; counts kept so far
  // are replaced).
  Rcpp::List point_sources(const Study& st, const Pars& p);

 private:
  void source_slots(const Study& st);
  void trace_row(int row, double ll_sum, double re_sum);
  void day_and_level_slots(const Study& st);

  int H_ = 0;
  int n_keep_ = 0;
  int kept_ = 0;
  bool save_re_ = false;
  bool save_ll_ = false;
  // Sources: per household, its first slot (H + 1); per slot, household,
  // contact and source (0: the community), counted from 1.
  std::vector<long> src_first_;
  std::vector<int> src_hh_, src_contact_, src_from_;
  // Days: per member, its first slot (-1: day observed); per slot, household,
  // member and day.
  std::vector<long> day_first_;
  std::vector<int> day_hh_, day_member_, day_value_;
  // Levels: per slot, household, member, the variable's first position and the level.
  std::vector<int> lev_hh_, lev_member_, lev_var_, lev_level_;
  std::vector<double> src_, day_count_, level_count_;  // counts over the kept sweeps
  std::vector<double> waic_;  // H x 3: running mean, sum of squared deviations, log-sum-exp
  Rcpp::NumericMatrix draws_, trace_, saved_re_, saved_ll_, shares_, accuracy_;
};

}  // namespace blocked
}  // namespace domisim

#endif  // DOMISIM_BLOCKED_SUMMARIES_H
