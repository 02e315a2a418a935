// Argument and household checks of every routine, with their messages. Each
// failed check ends in an R error that names the argument (or the table, row
// and member) and what was expected. Main thread only.
#include "domisim.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace domisim {

namespace {

std::string int_text(int v) { return v == NA_INTEGER ? std::string("NA") : std::to_string(v); }

std::string num(double x) {
  if (ISNA(x)) return "NA";
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
  return tfm::format("%.15g", x);
}

}  // namespace

// ---------------------------------------------------------------------------
// Arguments

void check_layout(const Layout& lay) {
  if (lay.n_inf < 0 || lay.n_inf == NA_INTEGER) {
    Rcpp::stop("`n_inf` must be a whole number of at least 0, not %s.", int_text(lay.n_inf));
  }
  if (lay.n_sus < 0 || lay.n_sus == NA_INTEGER) {
    Rcpp::stop("`n_sus` must be a whole number of at least 0, not %s.", int_text(lay.n_sus));
  }
  if (lay.first_member_col < 5 || lay.first_member_col == NA_INTEGER) {
    Rcpp::stop("`first_member_col` must be at least 5 (the fixed columns come first), not %s.",
               int_text(lay.first_member_col));
  }
  const std::int64_t need = 3 + static_cast<std::int64_t>(lay.n_inf) + lay.n_sus;
  if (lay.block_width == NA_INTEGER || lay.block_width < need) {
    Rcpp::stop("`block_width` must be at least 3 + n_inf + n_sus = %lld, not %s.",
               static_cast<long long>(need), int_text(lay.block_width));
  }
}

void check_para_length(const Rcpp::NumericVector& para, const Layout& lay, const char* name,
                       int extra) {
  const R_xlen_t need = 4 + static_cast<R_xlen_t>(lay.n_cov()) + extra;
  if (para.size() < need) {
    if (extra > 0) {
      Rcpp::stop("`%s` must have at least 4 + n_inf + n_sus + 2 = %.0f elements (the last two "
                 "are the serial-interval shape and scale), not %.0f.",
                 name, static_cast<double>(need), static_cast<double>(para.size()));
    }
    Rcpp::stop("`%s` must have at least 4 + n_inf + n_sus = %.0f elements, not %.0f.", name,
               static_cast<double>(need), static_cast<double>(para.size()));
  }
}

void check_cov_vectors(const Rcpp::IntegerVector& cov_group,
                       const Rcpp::IntegerVector& cov_levels, const Layout& lay) {
  const R_xlen_t n_cov = lay.n_cov();
  if (cov_group.size() != n_cov) {
    Rcpp::stop("`cov_group` must have one element per covariate (n_inf + n_sus = %d), not %d.",
               static_cast<int>(n_cov), static_cast<int>(cov_group.size()));
  }
  if (cov_levels.size() != n_cov) {
    Rcpp::stop("`cov_levels` must have one element per covariate (n_inf + n_sus = %d), not %d.",
               static_cast<int>(n_cov), static_cast<int>(cov_levels.size()));
  }
}

void check_size_column(const Rcpp::NumericMatrix& table) {
  // The text of Rcpp's column access, which made this check before; kept for
  // callers that match it.
  if (table.ncol() < 2) {
    throw Rcpp::index_out_of_bounds("Column index is out of bounds: [index=%i; column extent=%i].",
                                    1, table.ncol());
  }
}

void check_fixed_columns(const ConstMatrixView& table, const char* table_name) {
  if (table.ncol < 5) {
    Rcpp::stop("`%s` must have at least 5 columns (size, start and end day come first), "
               "not %d.", table_name, static_cast<int>(table.ncol));
  }
}

void check_run_control(int n_iter, int burnin, int thin) {
  if (n_iter == NA_INTEGER || n_iter < 1) {
    Rcpp::stop("`n_iter` must be a whole number of at least 1, not %s.", int_text(n_iter));
  }
  if (thin == NA_INTEGER || thin < 1) {
    Rcpp::stop("`thin` must be a whole number of at least 1, not %s.", int_text(thin));
  }
  if (burnin == NA_INTEGER || burnin < 0 || burnin > n_iter) {
    Rcpp::stop("`burnin` must be a whole number from 0 to `n_iter` (%d), not %s.", n_iter,
               int_text(burnin));
  }
}

void check_per_parameter(const Rcpp::NumericVector& v, int n_para, const char* name) {
  // Ends with the text of Rcpp's bounds check, which made this check before;
  // kept for callers that match it.
  if (v.size() < n_para) {
    throw Rcpp::index_out_of_bounds(
        "`%s` must have one element per parameter (%d), not %d. Index out of bounds: "
        "[index=%i; extent=%i].", name, n_para, static_cast<int>(v.size()), n_para - 1,
        static_cast<int>(v.size()));
  }
}

void check_member(int member) {
  if (member < 0 || member == NA_INTEGER) {
    Rcpp::stop("`member` must be a member position of at least 0 (0 is the index case), "
               "not %s.", int_text(member));
  }
}

void check_sweep_matrices(const Rcpp::NumericMatrix& data, const Rcpp::NumericMatrix& obs_data,
                          const Rcpp::NumericMatrix& member_loglik,
                          const Rcpp::NumericMatrix& re_loglik) {
  const int H = data.nrow();
  check_fixed_columns(const_view(data), "data");
  if (obs_data.nrow() < H || obs_data.ncol() < data.ncol()) {
    Rcpp::stop("`obs_data` (%d x %d) must have at least the rows and columns of `data` "
               "(%d x %d).", obs_data.nrow(), obs_data.ncol(), H, data.ncol());
  }
  if (member_loglik.nrow() != H) {
    Rcpp::stop("`member_loglik` must have one row per household of `data` (%d), not %d.", H,
               member_loglik.nrow());
  }
  if (re_loglik.nrow() != H) {
    Rcpp::stop("`re_loglik` must have one row per household of `data` (%d), not %d.", H,
               re_loglik.nrow());
  }
}

void check_sweep_columns(std::size_t ll_cols, std::size_t re_cols, int member, int contacts,
                         std::size_t row, const char* data_name) {
  if (contacts >= 1 && static_cast<std::size_t>(contacts) >= ll_cols) {
    Rcpp::stop("`member_loglik` has %d columns, but household in row %d of `%s` has %d "
               "members: it needs one column per member.",
               static_cast<int>(ll_cols), static_cast<int>(row) + 1, data_name, contacts + 1);
  }
  if (static_cast<std::size_t>(member) >= re_cols) {
    Rcpp::stop("`re_loglik` has %d columns, but `member` = %d needs at least %d.",
               static_cast<int>(re_cols), member, member + 1);
  }
}

// ---------------------------------------------------------------------------
// Households

void throw_household_fault(const char* table_name, std::size_t row, const HouseholdStatus& st,
                           const ConstMatrixView& table, const Layout& lay) {
  const int r1 = static_cast<int>(row) + 1;
  const double S = table(row, 3), E = table(row, 4), m = table(row, 1);
  const int member1 = st.member + 1;
  double day = NA_REAL;
  if (st.member >= 0) {
    const std::int64_t col = lay.block(st.member) + 1;
    if (col >= 0 && static_cast<std::size_t>(col) < table.ncol) day = table(row, col);
  }
  switch (st.fault) {
    case kFaultSize:
      Rcpp::stop("household in row %d of `%s`: the household size (column 2) must be a finite "
                 "number of at least 1, not %s.", r1, table_name, num(m));
    case kFaultWidth: {
      const double members = std::trunc(m);
      const double need = static_cast<double>(lay.first_member_col) +
                          (members - 1) * lay.block_width + 3 + lay.n_cov();
      Rcpp::stop("household in row %d of `%s` has %s members, which need at least %s columns "
                 "with first_member_col = %d and block_width = %d, but `%s` has %d columns.",
                 r1, table_name, num(members), num(need), lay.first_member_col,
                 lay.block_width, table_name, static_cast<int>(table.ncol));
    }
    case kFaultWindow:
      Rcpp::stop("household in row %d of `%s`: the follow-up start day (column 4) and end day "
                 "(column 5) must be finite day numbers no larger than 1e8 in absolute value, "
                 "not %s and %s.", r1, table_name, num(S), num(E));
    case kFaultDayMissing:
      Rcpp::stop("household in row %d of `%s`: member %d is infected (indicator 1) but its "
                 "infection day is %s; an infected member needs a finite infection day.",
                 r1, table_name, member1, num(day));
    case kFaultDayEarly:
      Rcpp::stop("household in row %d of `%s`: member %d was infected on day %s, before the "
                 "follow-up start day %s.", r1, table_name, member1, num(day), num(S));
    case kFaultSpan:
      Rcpp::stop("household in row %d of `%s`: the follow-up (days %s to %s) or an infection "
                 "day reaches more than 1e6 days past the start day; such spans are not "
                 "supported.", r1, table_name, num(S), num(E));
    case kFaultNoRiskDay:
      Rcpp::stop("household in row %d of `%s`: member %d is infected with an unobserved "
                 "infection day (-1), but the follow-up from day %s to day %s leaves no day "
                 "at risk (contacts are at risk from the day after the start day to the end "
                 "day).", r1, table_name, member1, num(S), num(E));
    default:
      Rcpp::stop("household in row %d of `%s` could not be processed (out of memory).", r1,
                 table_name);
  }
}

void raise_first_fault(const char* table_name, const std::vector<HouseholdStatus>& status,
                       const ConstMatrixView& table, const Layout& lay) {
  for (std::size_t r = 0; r < status.size(); ++r) {
    if (status[r].fault != kFaultNone) throw_household_fault(table_name, r, status[r], table, lay);
  }
}

int checked_max_size(const ConstMatrixView& table, const Layout& lay, const char* table_name) {
  if (table.nrow == 0) {
    Rcpp::stop("`%s` has no rows: it must hold at least one household.", table_name);
  }
  check_fixed_columns(table, table_name);
  double max_m = 0;
  for (std::size_t r = 0; r < table.nrow; ++r) {
    const double m = table(r, 1);
    HouseholdStatus st;
    if (!std::isfinite(m) || m < 1) {
      st.fault = kFaultSize;
    } else if (!table_fits(m, lay, table.ncol)) {
      st.fault = kFaultWidth;
    }
    if (st.fault != kFaultNone) throw_household_fault(table_name, r, st, table, lay);
    if (m > max_m) max_m = m;
  }
  return static_cast<int>(max_m);
}

void check_sim_households(const ConstMatrixView& table, const Layout& lay) {
  if (table.nrow > 0) check_fixed_columns(table, "table");
  for (std::size_t r = 0; r < table.nrow; ++r) {
    const double m = table(r, 1);
    HouseholdStatus st;
    if (std::isnan(m) || std::isinf(m)) {
      st.fault = kFaultSize;
      throw_household_fault("table", r, st, table, lay);
    }
    if (std::trunc(m) < 0) {
      // The text the standard library gave for such a size; kept for callers
      // that match it.
      Rcpp::stop("cannot create std::vector larger than max_size(): household in row %d of "
                 "`table` has size %g.", static_cast<int>(r) + 1, m);
    }
    // A size below 1 still has its index case's random effect drawn.
    const double members = (m > 0) ? std::max(std::trunc(m), 1.0) : 0.0;
    if (members > 0 && !table_fits(members, lay, table.ncol)) {
      st.fault = kFaultWidth;
      throw_household_fault("table", r, st, table, lay);
    }
    st.fault = window_fault(table(r, 3), table(r, 4));
    if (st.fault != kFaultNone) throw_household_fault("table", r, st, table, lay);
  }
}

void check_completable(const ConstMatrixView& obs, const Layout& lay, int max_size,
                       const char* table_name) {
  for (std::size_t r = 0; r < obs.nrow; ++r) {
    const double m = obs(r, 1);
    const double S = obs(r, 3), E = obs(r, 4);
    HouseholdStatus st;
    st.fault = window_fault(S, E);
    if (st.fault != kFaultNone) throw_household_fault(table_name, r, st, obs, lay);
    for (int k = 0; k < max_size && static_cast<double>(k) < m; ++k) {
      const std::size_t e = static_cast<std::size_t>(lay.block(k));
      if (obs(r, e) != 1.0) continue;
      const double t = obs(r, e + 1);
      st.member = k;
      if (k >= 1 && t == kNoDay) {
        if (!(risk_day_count(S, E) >= 1)) st.fault = kFaultNoRiskDay;
      } else {
        st.fault = day_fault(t, S);
      }
      if (st.fault != kFaultNone) throw_household_fault(table_name, r, st, obs, lay);
    }
  }
}

}  // namespace domisim
