// The serial-interval families: how the two parameters of an interval are
// read, their distribution functions and the one discretisation onto days
// that every compiled consumer uses. A family is one arm of each switch in
// serial.cpp (its R side is the registry of R/serial.R).
#ifndef DOMISIM_SERIAL_H
#define DOMISIM_SERIAL_H

namespace domisim {

// How the two serial-interval parameters are read: a Weibull's shape and
// scale, or the mean and sd of a Weibull, gamma or lognormal interval. The
// R registry's `code` of each family is its mean-and-sd code here.
enum SerialCode { kSerialFixed = 0, kWeibullShapeScale = 1, kWeibullMeanSd = 2,
                  kGammaMeanSd = 3, kLognormalMeanSd = 4 };
constexpr int kLastSerialCode = kLognormalMeanSd;

// How a continuous interval is put on whole days: element d - 1 (d = 1, 2,
// ...) holds F(d + 1 + shift) - F(d + shift) for the distribution function
// F; the floor rule (shift 0, the whole-day part of the interval) or the
// centred one (shift -1/2, the interval rounded to the nearest day).
enum SerialRule { kSerialFloor = 0, kSerialCentred = 1 };

// The natural parameters of the family of `code` (Weibull shape and scale,
// gamma shape and rate, lognormal meanlog and sdlog) from its two
// parameters as `code` reads them (the Weibull pair itself, or the mean m
// and sd s).
void serial_natural(int code, double m, double s, double* p1, double* p2);

// The distribution function at t of the family of `code` with natural
// parameters p1, p2 (main thread: R's distribution functions).
double serial_cdf(int code, double t, double p1, double p2);

// The discretised interval of natural parameters p1, p2 over n_days days by
// `rule`, into out (main thread).
void serial_classes(int code, int rule, double p1, double p2, int n_days, double* out);

}  // namespace domisim

#include <Rcpp.h>

// The natural parameters and the discretised interval over n_days days of
// the family of `code` with parameters a, b (as `code` reads them), by
// `rule`: list(natural, pmf). R's registry is checked against it.
Rcpp::List serial_family(double code, double rule, double a, double b, double n_days);

#endif  // DOMISIM_SERIAL_H
