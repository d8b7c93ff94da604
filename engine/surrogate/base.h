// Analytic base values of the pricing surrogates, in units of the strike; every operation a
// separate rounding in the order written.
#pragma once

#include <cmath>

#include "numerics/det.h"

namespace kr {

// 1/sqrt(2 pi).
inline constexpr double kInvSqrt2Pi = 0.3989422804014327;

// e^y, 0 below -745 (ldexp form: NaN stays NaN, +infinity above the double range).
inline double base_exp(double y) { return det_exp_ldexp(y); }

// ln x: the frexp form on positive finite x; outside it the true limits (-infinity at 0, NaN
// below, +infinity at +infinity) instead of the frexp form's meaningless digits.
inline double base_log(double x) { return x > 0.0 && x < HUGE_VAL ? det_log_frexp(x) : det_log(x); }

// N(y) and N(-y) from one tail value.
inline void base_cdf_pair(double y, double* Ny, double* Nmy) {
  if (y != y) {
    *Ny = *Nmy = kNaN;
    return;
  }
  const double Q = det_norm_tail(std::fabs(y), det_norm_pdf(y));
  *Ny = y < 0.0 ? Q : 1.0 - Q;
  *Nmy = y > 0.0 ? Q : 1.0 - Q;
}

// Kinds 1 (put) and 2 (call); x = m, T, sigma, r, d, t1. out: price, delta, vega, d/dT, d/dr, gamma.
inline void base_dividend(bool call, const double* x, double out[6]) {
  const double m = x[0], T = x[1], sigma = x[2], r = x[3], d = x[4], t1 = x[5];
  double PV = 0.0, Rd = 0.0;
  for (int k = 0; k < 5; ++k) {
    const double tk = t1 + 0.25 * k;
    if (!(T > tk)) break;
    const double ek = base_exp((-r) * tk);
    PV = PV + d * ek;
    Rd = Rd - (tk * d) * ek;
  }
  const double L = m - PV;
  const double sT = std::sqrt(T);
  const double v = sT * sigma;
  const double d1 = (base_log(L) + ((0.5 * sigma) * sigma + r) * T) / v;
  const double d2 = d1 - v;
  const double disc = base_exp((-r) * T);
  double N1, M1, N2, M2;
  base_cdf_pair(d1, &N1, &M1);
  base_cdf_pair(d2, &N2, &M2);
  const double phi1 = kInvSqrt2Pi * base_exp((d1 * -0.5) * d1);
  const double vega = sT * (L * phi1);
  const double gamma = phi1 / (v * L);
  if (call) {
    out[0] = L * N1 - N2 * disc;
    out[1] = N1;
    out[3] = (sigma * (L * phi1)) / (sT * 2.0) + (r * disc) * N2;
    out[4] = (T * disc) * N2 - Rd * N1;
  } else {
    out[0] = disc * M2 - M1 * L;
    out[1] = N1 - 1.0;
    out[3] = (sigma * (L * phi1)) / (sT * 2.0) - (r * disc) * M2;
    out[4] = ((-T) * disc) * M2 - Rd * (N1 - 1.0);
  }
  out[2] = vega;
  out[5] = gamma;
}

// Kinds 3 (call) and 4 (put) on the geometric average of 64 fixings; x = m, T, sigma, r, q.
// out: price, delta, vega.
inline void base_asian(bool call, const double* x, double out[3]) {
  const double m = x[0], T = x[1], sigma = x[2], r = x[3], q = x[4];
  const double h = T * 0.015625;
  double smu = 0.0, snu = 0.0;
  for (int j = 1; j <= 64; ++j) {
    smu = smu + j * h;
    snu = snu + (j * h) * (129 - 2 * j);
  }
  const double mu = smu * 0.015625;
  const double nu = snu * 0.000244140625;
  const double hs = (sigma * 0.5) * sigma;
  const double g = (base_log(m) + ((r - q) - hs) * mu) + hs * nu;
  const double s = sigma * std::sqrt(nu);
  const double A = base_exp(g);
  const double disc = base_exp((-r) * T);
  const double d1 = ((0.5 * s) * s + g) / s;
  const double d2 = d1 - s;
  const double N1 = det_norm_cdf(d1), N2 = det_norm_cdf(d2);
  const double phi1 = kInvSqrt2Pi * base_exp((d1 * -0.5) * d1);
  const double Gs = sigma * nu - mu * sigma;
  const double Vs = std::sqrt(nu) * (phi1 * A);
  if (call) {
    out[0] = (A * N1 - N2) * disc;
    out[1] = ((A * disc) * N1) / m;
    out[2] = ((A * N1) * Gs + Vs) * disc;
  } else {
    out[0] = ((1.0 - N2) - A * (1.0 - N1)) * disc;
    out[1] = (((-disc) * A) * (1.0 - N1)) / m;
    out[2] = (((N1 - 1.0) * A) * Gs + Vs) * disc;
  }
}

}  // namespace kr
