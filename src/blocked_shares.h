// The level shares of the categorical covariates with missing values: the
// share model under which the blocked sampler imputes them. Every member of
// the study holds one level of each such variable, drawn independently with
// the variable's shares pi (the same for every member, listed or added by a
// household's size); pi has a Dirichlet prior of parameters alpha. The draw
// of a missing level then weighs each level by pi[level] times the
// household's likelihood, and pi given every member's level (listed and
// imputed) is Dirichlet(alpha + counts), drawn exactly once a sweep on the
// main thread from R's generator (a gamma draw per level, normalised).
// Shares may instead stay fixed (given, e.g. those of the listed people), or
// be absent: every level then weighs the same and nothing is drawn (the
// fits before the share model).
#ifndef DOMISIM_BLOCKED_SHARES_H
#define DOMISIM_BLOCKED_SHARES_H

#include "blocked_model.h"

#include <Rcpp.h>

namespace domisim {
namespace blocked {

// Reads the optional `level_shares` of args: a numeric vector with one
// element per level of every variable of the study's map, in the map's
// order (a number's single slot included), the starting shares (positive,
// summing to 1 over each variable's levels), and the optional
// `level_prior` of the same length, the Dirichlet parameters (positive) of
// the variables whose shares are drawn, NA for those held fixed. Absent:
// no share model. Fills the study's share fields and the listed people's
// counts (every member's level where it is not imputed).
void level_shares_study(const Rcpp::List& args, Study& st);

// The Gibbs draw of every estimated variable's shares given the members'
// current levels (main thread).
void draw_level_shares(Study& st);

}  // namespace blocked
}  // namespace domisim

#endif  // DOMISIM_BLOCKED_SHARES_H
