// The estimated incubation period's moves (see blocked_incubation.h).
#include "blocked_incubation.h"

#include "blocked_adapt.h"
#include "domisim.h"
#include "serial.h"

#include <Rmath.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace domisim {
namespace blocked {

namespace {

// The longest lag the sampler tabulates.
constexpr long kMaxLag = 100000;

// Reads the members with an onset and an unobserved day, checking each
// against the study's prior weights.
void read_members(const Rcpp::List& args, const Study& st, Incubation& inc) {
  SEXP who_s = list_arg(args, "incubation_member");
  if (TYPEOF(who_s) != INTSXP) Rcpp::stop("`incubation_member` must be an integer vector.");
  const Rcpp::IntegerVector who(who_s);
  const Rcpp::NumericVector ons = num_arg(args, "incubation_onset", who.size());
  const Rcpp::NumericVector win = num_arg(args, "incubation_window", -1);
  const int n_members = st.first[st.H];
  // h only moves forward through the households, which works because the member indices must
  // increase. Starting last at -1 also turns away negative indices, and the strict order turns
  // away duplicates.
  int h = 0, last = -1;
  long at = 0;
  for (R_xlen_t a = 0; a < who.size(); ++a) {
    const int mi = who[a];
    if (mi == NA_INTEGER || mi <= last || mi >= n_members || st.day_prior_at.empty() ||
        st.day_prior_at[mi] < 0) {
      Rcpp::stop("`incubation_member` must hold increasing indices of members with prior "
                 "weights of their days (element %d).", static_cast<int>(a + 1));
    }
    last = mi;
    while (st.first[h + 1] <= mi) ++h;
    // The days at risk are start + 1 to end, one window weight for each.
    const long n = st.end[h] - st.start[h];
    if (!std::isfinite(ons[a]) || ons[a] != std::floor(ons[a]) ||
        ons[a] - (st.start[h] + 1) > kMaxLag) {
      Rcpp::stop("`incubation_onset` must hold whole days within %d days of the follow-up "
                 "(element %d).", static_cast<int>(kMaxLag), static_cast<int>(a + 1));
    }
    // Tested before the member is stored, so that window_at never points past the weights given.
    if (at + n > static_cast<long>(win.size())) {
      Rcpp::stop("`incubation_window` must hold the window weights of every day at risk of "
                 "each member of `incubation_member`.");
    }
    inc.member.push_back(mi);
    inc.onset.push_back(static_cast<long>(ons[a]));
    inc.window_at.push_back(at);
    // The longest lag is the one from the first day at risk: with start 10 and onset 16 it is 5.
    // The table of log masses is sized by this.
    inc.max_lag = std::max(inc.max_lag, static_cast<long>(ons[a]) - (st.start[h] + 1));
    at += n;
  }
  if (at != static_cast<long>(win.size())) {
    Rcpp::stop("`incubation_window` must hold %d values, not %d.", static_cast<int>(at),
               static_cast<int>(win.size()));
  }
  for (const double v : win) {
    // The weights are on the log scale: 0 leaves a day as it is and -Inf rules it out.
    if (v != 0.0 && v != R_NegInf) Rcpp::stop("`incubation_window` must hold 0 or -Inf.");
  }
  inc.window.assign(win.begin(), win.end());
}

}  // namespace

Incubation incubation_arg(const Rcpp::List& args, const Study& st, int at,
                          const std::vector<int>& moved) {
  Incubation inc;
  // Without a code, or with code 0, the result has no members and no moves.
  if (!args.containsElementNamed("incubation_code")) return inc;
  const int code = int_arg(args, "incubation_code", 0, kLastSerialCode);
  if (code == 0) return inc;
  if (code == kWeibullShapeScale) {
    Rcpp::stop("`incubation_code` must read a family by its mean and sd.");
  }
  inc.code = code;
  inc.rule = args.containsElementNamed("incubation_centred") &&
                     int_arg(args, "incubation_centred", 0, 1) == 1
                 ? kSerialCentred : kSerialFloor;
  // The mean is parameter at and the sd parameter at + 1; each is moved only if its flag in moved
  // is set.
  inc.at = at;
  inc.moved[0] = moved[at] != 0;
  inc.moved[1] = moved[at + 1] != 0;
  read_members(args, st, inc);
  const Rcpp::NumericVector known = num_arg(args, "incubation_known_lag", -1);
  for (const double l : known) {
    if (!std::isfinite(l) || l < 0 || l != std::floor(l) || l > kMaxLag) {
      Rcpp::stop("`incubation_known_lag` must hold whole numbers of 0 to %d days.",
                 static_cast<int>(kMaxLag));
    }
    inc.known_lag.push_back(static_cast<long>(l));
    // Known lags stretch the table too, which lets incubation_loglik() look them up without a
    // range test.
    inc.max_lag = std::max(inc.max_lag, static_cast<long>(l));
  }
  return inc;
}

// Lag l gets the probability from l to l + 1, or from l - 0.5 to l + 0.5 under the centred rule,
// where lag 0 keeps only 0 to 0.5. Each upper end serves as the next lower end, so the
// distribution function is computed once per lag.
void incubation_log_mass(const Incubation& inc, double m, double s, std::vector<double>& out) {
  double p1 = 0.0, p2 = 0.0;
  serial_natural(inc.code, m, s, &p1, &p2);
  const double shift = inc.rule == kSerialCentred ? -0.5 : 0.0;
  out.resize(static_cast<std::size_t>(inc.max_lag) + 1);
  double below = 0.0;  // F at the lower end of lag 0's class: 0
  for (long l = 0; l <= inc.max_lag; ++l) {
    const double upper = serial_cdf(inc.code, static_cast<double>(l) + 1.0 + shift, p1, p2);
    const double w = upper - below;
    // Far in the tail the difference can round to 0; that becomes minus infinity.
    out[l] = w > 0 ? std::log(w) : -std::numeric_limits<double>::infinity();
    below = upper;
  }
}

double incubation_loglik(const Incubation& inc, const Study& st,
                         const std::vector<double>& logf) {
  double out = 0.0;
  for (std::size_t a = 0; a < inc.member.size(); ++a) {
    const long lag = inc.onset[a] - st.day[inc.member[a]];
    // An infection day after the onset, or a lag beyond the table, makes the whole sum minus
    // infinity.
    out += lag >= 0 && lag <= inc.max_lag ? logf[lag] : -std::numeric_limits<double>::infinity();
  }
  for (const long l : inc.known_lag) out += logf[l];
  return out;
}

// Rewrites the members' prior log weights of their days from inc.logf, which must belong to the
// current parameters. With S = 10 and onset 16, day 11 gets lag 5 and day 16 lag 0, while day 17
// is ruled out. Lags cannot pass the table, as max_lag was taken from the first day.
void incubation_weights(const Incubation& inc, Study& st) {
  int h = 0;
  for (std::size_t a = 0; a < inc.member.size(); ++a) {
    const int mi = inc.member[a];
    while (st.first[h + 1] <= mi) ++h;
    const long S = st.start[h];
    const long n = st.end[h] - S;
    double* w = st.day_logw.data() + st.day_prior_at[mi];
    const double* win = inc.window.data() + inc.window_at[a];
    for (long j = 0; j < n; ++j) {
      const long lag = inc.onset[a] - (S + 1 + j);
      w[j] = win[j] + (lag >= 0 ? inc.logf[lag] : -std::numeric_limits<double>::infinity());
    }
  }
}

// Random-walk Metropolis moves of the mean and then the sd, on the prior's unbounded scale.
// inc.logf must hold the masses at the present parameters on entry, and does so again on return.
void incubation_moves(Incubation& inc, Study& st, std::vector<double>& para,
                      const std::vector<Prior>& prior, bool warm, double t) {
  double cur = incubation_loglik(inc, st, inc.logf);
  bool changed = false;
  for (int c = 0; c < 2; ++c) {
    if (!inc.moved[c]) continue;
    const int j = inc.at + c;
    const double x = para[j];
    double jac = 0.0, prop_jac = 0.0;
    const double u = to_free(prior[j], x);
    from_free(prior[j], u, &jac);
    const double prop_x = from_free(prior[j], u + std::exp(inc.log_step[c]) * R::norm_rand(),
                                    &prop_jac);
    // Drawn before the proposal is judged, so a proposal outside the prior uses the generator just
    // as another does.
    const double u_accept = R::unif_rand();
    // Stays at minus infinity, a sure rejection, when the prior excludes the proposal or it is not
    // positive.
    double lr = -std::numeric_limits<double>::infinity();
    double prop = lr;
    const double lp = prior_logdens(prior[j], prop_x);
    if (std::isfinite(lp) && prop_x > 0) {
      // The other parameter is read from para, so the sd's move sees a mean accepted just before.
      const double m = c == 0 ? prop_x : para[inc.at];
      const double s = c == 1 ? prop_x : para[inc.at + 1];
      incubation_log_mass(inc, m, s, inc.prop_logf);
      prop = incubation_loglik(inc, st, inc.prop_logf);
      // Both Jacobians enter because the step is symmetric on the free scale and not on the
      // parameter's own.
      lr = prop - cur + lp + prop_jac - prior_logdens(prior[j], x) - jac;
    }
    const bool accept = std::isfinite(lr) && std::log(u_accept) < lr;
    if (accept) {
      para[j] = prop_x;
      inc.logf.swap(inc.prop_logf);
      cur = prop;
      changed = true;
    }
    if (warm) {
      // The step size is tuned towards accepting 0.44 of proposals during warm-up only; afterwards
      // it stays fixed and the acceptances are counted instead.
      adapt_log_scale(inc.log_step[c], std::isfinite(lr) ? std::min(1.0, std::exp(lr)) : 0.0,
                      0.44, t);
    } else {
      inc.accepted += accept ? 1.0 : 0.0;
      inc.tried += 1.0;
    }
  }
  // Once after both moves is enough, since the likelihood above reads the masses and not the day
  // weights.
  if (changed) incubation_weights(inc, st);
}

}  // namespace blocked
}  // namespace domisim
