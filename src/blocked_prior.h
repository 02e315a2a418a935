// The blocked sampler's priors, the unconstrained scales its parameter moves
// work on, and its estimated serial interval.
#ifndef DOMISIM_BLOCKED_PRIOR_H
#define DOMISIM_BLOCKED_PRIOR_H

#include "blocked_model.h"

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

// How the two estimated serial-interval parameters (the last two of the
// parameter vector) are read: a Weibull's shape and scale, or the mean and sd
// of a Weibull, gamma or lognormal interval.
enum SerialCode { kSerialFixed = 0, kWeibullShapeScale = 1, kWeibullMeanSd = 2,
                  kGammaMeanSd = 3, kLognormalMeanSd = 4 };

// The natural parameters (Weibull shape and scale, gamma shape and rate,
// lognormal meanlog and sdlog) of the interval with mean m and sd s.
void serial_natural(int code, double m, double s, double* p1, double* p2);

// The discretised serial interval of the two parameters p1, p2 (read as
// `code` says) over `days` days, into ser: element d - 1 holds
// F(d + 1) - F(d) (main thread: R's distribution functions).
void set_serial(Serial& ser, int code, double p1, double p2, int days);

}  // namespace blocked
}  // namespace domisim

#endif  // DOMISIM_BLOCKED_PRIOR_H
