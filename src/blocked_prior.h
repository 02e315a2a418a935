// The blocked sampler's priors, the unconstrained scales its parameter moves
// work on, and its estimated serial interval.
#ifndef DOMISIM_BLOCKED_PRIOR_H
#define DOMISIM_BLOCKED_PRIOR_H

#include "blocked_model.h"
#include "serial.h"

namespace domisim {
namespace blocked {

// A prior per parameter: uniform on [a, b] (b may be infinite: flat), or
// normal with mean a and sd b; `positive` restricts a normal prior to x > 0
// (a serial interval's mean or sd), which then moves on the log scale.
struct Prior {
  bool normal = false;
  bool positive = false;
  double a = 0, b = 1;
};

// Log prior density of x (-Inf outside the support or for NaN).
double prior_logdens(const Prior& pr, double x);

// The unconstrained coordinate u of x: x itself under a normal prior, log(x - a)
// on [a, Inf), the logit of (x - a) / (b - a) on [a, b].
double to_free(const Prior& pr, double x);

// x from its unconstrained coordinate u, with log |dx/du| in *log_jac.
double from_free(const Prior& pr, double u, double* log_jac);

// The discretised serial interval of the two parameters p1, p2 (read as
// `code` says, see serial.h) over `days` days by `rule`, into ser.
void set_serial(Serial& ser, int code, int rule, double p1, double p2, int days);

}  // namespace blocked
}  // namespace domisim

#endif  // DOMISIM_BLOCKED_PRIOR_H
