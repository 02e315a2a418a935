// The blocked sampler's study and the household table: the study built from a
// completed table, the completion of a table before a chain's first sweep, and
// the chain's state written back into the table.
#ifndef DOMISIM_BLOCKED_STUDY_H
#define DOMISIM_BLOCKED_STUDY_H

#include "blocked_model.h"
#include "domisim.h"

namespace domisim {
namespace blocked {

// Completes the missing data of a working table before the chain's first
// sweep (main thread: it draws from R's generator): first every missing
// categorical variable of every member, household by household, one uniform
// draw per variable on (0, levels) coded on every position of the variable by
// `map` (a variable in both formulas gets one level on both sides); then every
// unobserved infection day of a contact, one uniform draw on its days at risk.
// `first_contact` (per household; nullptr: first_contact_of()) says whose
// days are drawn, here and in build_study().
void complete_start(MatrixView work, const Layout& lay, int max_size, const CategoricalMap& map,
                    const int* first_contact = nullptr);

// Builds the study from a complete household table `work` (every infected
// member with a day, every covariate with a value) and its observed version
// (which says what is imputed). With `map`, every member's variable with a
// missing value in `observed` is listed for the Gibbs draws of its level;
// without, nothing is. Raises an R error for a household the sampler cannot
// hold (sizes and days must be whole numbers).
Study build_study(const ConstMatrixView& work, const ConstMatrixView& observed, const Layout& lay,
                  const CategoricalMap* map, const int* first_contact = nullptr);

// Adds to each household's model size its members not at risk, the optional
// integer vector `not_at_risk` of `args` (one whole number of at least 0 per
// household; absent: none), and raises max_size to the largest model size.
void not_at_risk_study(const Rcpp::List& args, Study& st);

// Marks the households found through a case, the optional integer vector
// `found_by_case` of `args` (0 or 1 per household; absent: none). Such a
// household has every member at risk (first contact 0).
void found_by_case_study(const Rcpp::List& args, Study& st);

// Gives the unobserved infection days their prior weights, the optional
// `day_prior_member` (0-based member indices in study order, increasing, each
// an infected member whose day is unobserved) and `day_prior` (their log
// weights of the days S + 1 .. E of their households, one run after the
// other) of `args`, and moves a day without weight to the first day of
// largest weight, so that the chain starts where its prior allows.
void day_prior_study(const Rcpp::List& args, Study& st);

// Gives the members their own follow-up, the optional `member_entry` and
// `member_exit` of `args` (whole days, one per member in study order; absent:
// every member's is its household's window): checks each against its
// household's window and its infection day, and keeps every unobserved day
// within it (its prior weights -Inf outside, the day moved inside). Leaves
// Study::entry and exit empty where every member's follow-up is its
// household's. After day_prior_study() (blocked_followup.cpp).
void member_followup_study(const Rcpp::List& args, Study& st);

// Writes the study's state (days of the infected, random effects, covariates)
// into the working table.
void write_state(const Study& st, MatrixView work);

}  // namespace blocked
}  // namespace domisim

#endif  // DOMISIM_BLOCKED_STUDY_H
