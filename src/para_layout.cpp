// The parameter layout that R gives the blocked sampler: read by group name
// and checked to cover the parameter vector exactly, so that no position
// read through it lies outside the vector or belongs to two groups.
#include "domisim.h"

#include <vector>

namespace domisim {

namespace {

// The groups of a layout by their R names (parameter_groups in
// R/parameter_layout.R): where each offset is read from and written to.
struct NamedGroup {
  const char* name;
  int* at;
  int n;
};

std::vector<NamedGroup> named_groups(ParaLayout& pl) {
  return {{"re_sd", &pl.re_sd, 1},
          {"community", &pl.community, 1},
          {"household", &pl.household, 1},
          {"size_exponent", &pl.size_exponent, 1},
          {"infectivity", &pl.inf.at, pl.inf.n},
          {"susceptibility", &pl.sus.at, pl.sus.n},
          {"exposure", &pl.exposure.at, pl.exposure.n},
          {"periods", &pl.periods.at, pl.periods.n},
          {"rw_sd", &pl.rw_sd.at, pl.rw_sd.n},
          {"serial", &pl.serial.at, pl.serial.n},
          {"incubation", &pl.incubation.at, pl.incubation.n}};
}

}  // namespace

ParaLayout para_layout_arg(const Rcpp::List& args, const Layout& lay, int n_exp, int n_periods,
                           bool serial, bool incubation) {
  ParaLayout pl = fixed_para_layout(lay, n_exp, n_periods, serial, incubation);
  if (!args.containsElementNamed("para_layout")) return pl;
  SEXP x = list_arg(args, "para_layout");
  if (!Rf_isInteger(x) || Rf_isNull(Rf_getAttrib(x, R_NamesSymbol))) {
    Rcpp::stop("`para_layout` must be a named integer vector of offsets.");
  }
  const Rcpp::IntegerVector offsets(x);
  const Rcpp::CharacterVector names = offsets.names();
  std::vector<int> owner(static_cast<std::size_t>(pl.size), 0);
  for (const NamedGroup& g : named_groups(pl)) {
    R_xlen_t found = -1;
    for (R_xlen_t j = 0; j < offsets.size(); ++j) {
      if (names[j] == g.name) found = j;
    }
    if (found < 0 && g.n == 0) continue;
    if (found < 0) Rcpp::stop("`para_layout` must give the offset of group `%s`.", g.name);
    const int at = offsets[found];
    if (at == NA_INTEGER || at < 0 || at > pl.size - g.n) {
      Rcpp::stop("`para_layout`: the %d parameters of group `%s` must lie within the %d of "
                 "the vector.", g.n, g.name, pl.size);
    }
    *g.at = at;
    for (int k = at; k < at + g.n; ++k) {
      if (owner[k]++ != 0) {
        Rcpp::stop("`para_layout`: parameter %d belongs to two groups.", k + 1);
      }
    }
  }
  return pl;
}

}  // namespace domisim
