// Scalar exponential, logarithm and normal functions of the jet engine and the American Greek
// lattice.
//
// These live in kr::jet and are not the shared kr::det_exp / kr::det_log of numerics/det.h: the
// Greeks fix their own operation order (a degree-13 Taylor polynomial for e^r, fdlibm's
// logarithm, Cody's erfc), and that order decides their bits.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "numerics/fp.h"

namespace kr::jet {

namespace c {
inline constexpr double kInvLn2 = 1.4426950408889634;
inline constexpr double kShift = 6755399441055744.0;  // 1.5 * 2^52
inline constexpr double kLn2Hi = 0.6931471803691238;  // 0x1.62e42fee00000p-1
inline constexpr double kLn2Lo = 1.9082149292705877e-10;
// 1/j! for j = 0..13: each division of exact integers rounds once, to the nearest double.
inline constexpr double kInvFact[14] = {1.0, 1.0, 1.0 / 2, 1.0 / 6, 1.0 / 24, 1.0 / 120, 1.0 / 720, 1.0 / 5040,
                                         1.0 / 40320, 1.0 / 362880, 1.0 / 3628800, 1.0 / 39916800,
                                         1.0 / 479001600, 1.0 / 6227020800.0};
// fdlibm's logarithm coefficients.
inline constexpr double kLg[7] = {0.6666666666666735,  0.3999999999940942,  0.2857142874366239,
                                  0.22222198432149784, 0.1818357216161805,  0.15313837699209373,
                                  0.14798198605116586};
inline constexpr double kMinNormal = 2.2250738585072014e-308;
inline constexpr double kTwo54 = 18014398509481984.0;
inline constexpr double kSqrt2 = 1.4142135623730951;
inline constexpr double kInvSqrt2Pi = 0.3989422804014327;
inline constexpr double kInvSqrt2 = 0.7071067811865476;
inline constexpr double kInvSqrtPi = 0.5641895835477563;

// W. J. Cody's rational approximations of the error function (CALERF), highest power first;
// the denominators are monic (leading 1 omitted).
// |x| <= 0.46875: erf(x) = x P1(x^2) / Q1(x^2).
inline constexpr double kP1[5] = {1.85777706184603153e-1, 3.16112374387056560e00, 1.13864154151050156e02,
                                  3.77485237685302021e02, 3.20937758913846947e03};
inline constexpr double kQ1[4] = {2.36012909523441209e01, 2.44024637934444173e02, 1.28261652607737228e03,
                                  2.84423683343917062e03};
// 0.46875 < x <= 4: e^(x^2) erfc(x) = P2(x) / Q2(x).
inline constexpr double kP2[9] = {2.15311535474403846e-8, 5.64188496988670089e-1, 8.88314979438837594e00,
                                  6.61191906371416295e01, 2.98635138197400131e02, 8.81952221241769090e02,
                                  1.71204761263407058e03, 2.05107837782607147e03, 1.23033935479799725e03};
inline constexpr double kQ2[8] = {1.57449261107098347e01, 1.17693950891312499e02, 5.37181101862009858e02,
                                  1.62138957456669019e03, 3.29079923573345963e03, 4.36261909014324716e03,
                                  3.43936767414372164e03, 1.23033935480374942e03};
// x > 4, y = 1/x^2: e^(x^2) erfc(x) = (1/sqrt(pi) - y P3(y) / Q3(y)) / x.
inline constexpr double kP3[6] = {1.63153871373020978e-2, 3.05326634961232344e-1, 3.60344899949804439e-1,
                                  1.25781726111229246e-1, 1.60837851487422766e-2, 6.58749161529837803e-4};
inline constexpr double kQ3[5] = {2.56852019228982242e00, 1.87295284992346725e00, 5.27905102951428412e-1,
                                  6.05183413124413191e-2, 2.33520497626869185e-3};

// 2^e for e in [-1022, 1023], built in the exponent field.
inline double pow2(int64_t e) { return std::bit_cast<double>(static_cast<uint64_t>(e + 1023) << 52); }

template <int N>
inline double horner(const double (&p)[N], double x) {
  double s = p[0];
  for (int i = 1; i < N; ++i) s = std::fma(s, x, p[i]);
  return s;
}
template <int N>
inline double horner_monic(const double (&p)[N], double x) {
  double s = 1.0;
  for (int i = 0; i < N; ++i) s = std::fma(s, x, p[i]);
  return s;
}
}  // namespace c

// The clamp every caller applies before det_exp; a NaN stays NaN.
inline double exp_clamp(double t) {
  t = t > 709.78 ? 709.78 : t;
  return t < -745.2 ? -745.2 : t;
}

// e^t for t in [-745.2, 709.78]. Outside that range the integer scaling would leave the exponent
// field, so it answers the limits instead: NaN for NaN, +0 below, +infinity above.
inline double det_exp(double t) {
  if (!(t >= -745.2 && t <= 709.78)) {
    if (t != t) return kNaN;
    return t < 0 ? 0.0 : HUGE_VAL;
  }
  const double k = std::fma(t, c::kInvLn2, c::kShift) - c::kShift;
  double r = std::fma(k, -c::kLn2Hi, t);
  r = std::fma(k, -c::kLn2Lo, r);
  double p = std::fma(r, c::kInvFact[13], c::kInvFact[12]);
  for (int j = 11; j >= 0; --j) p = std::fma(r, p, c::kInvFact[j]);
  const double v = 0.5 * k;
  double w = std::trunc(v);
  if (w > v) w = w - 1.0;
  w = std::copysign(w, v);
  const int64_t h = static_cast<int64_t>(w);
  const int64_t ki = static_cast<int64_t>(k);
  return p * c::pow2(h) * c::pow2(ki - h);
}

// ln x for positive x (normal or subnormal); 0 gives -infinity, +infinity itself, and NaN or a
// negative x the quiet NaN.
inline double det_log(double x) {
  if (!(x > 0.0)) return x == 0.0 ? -HUGE_VAL : kNaN;
  if (x == HUGE_VAL) return HUGE_VAL;
  int64_t e;
  double xs = x;
  if (x < c::kMinNormal) {
    xs = x * c::kTwo54;
    e = static_cast<int64_t>((std::bit_cast<uint64_t>(xs) >> 52) & 0x7ff) - 1023 - 54;
  } else {
    e = static_cast<int64_t>((std::bit_cast<uint64_t>(x) >> 52) & 0x7ff) - 1023;
  }
  double m = std::bit_cast<double>((std::bit_cast<uint64_t>(xs) & UINT64_C(0x000fffffffffffff)) |
                                   UINT64_C(0x3ff0000000000000));
  if (m > c::kSqrt2) {
    m = m * 0.5;
    e = e + 1;
  }
  const double f = m - 1.0;
  const double s = f / (2.0 + f);
  const double z = s * s;
  double P = std::fma(z, c::kLg[6], c::kLg[5]);
  for (int i = 4; i >= 0; --i) P = std::fma(z, P, c::kLg[i]);
  const double R = z * P;
  const double ed = static_cast<double>(e);
  const double hfsq = (0.5 * f) * f;
  const double A = std::fma(s, hfsq + R, ed * c::kLn2Lo);
  return std::fma(ed, c::kLn2Hi, -((hfsq - A) - f));
}

// Standard normal distribution function at x; the density at x goes to *pdf.
inline double normal_pdf_cdf(double x, double* pdf) {
  const double a = std::fabs(x);
  const double E = det_exp(exp_clamp((-0.5 * a) * a));
  *pdf = c::kInvSqrt2Pi * E;
  const double b = a * c::kInvSqrt2;
  const double z = b * b;
  double R;
  if (b <= 0.46875) {
    R = det_exp(z) * std::fma(c::horner(c::kP1, z) / c::horner_monic(c::kQ1, z), -b, 1.0);
  } else if (b > 4.0) {
    const double y = 1.0 / z;
    R = (c::kInvSqrtPi - (y * c::horner(c::kP3, y)) / c::horner_monic(c::kQ3, y)) / b;
  } else {
    R = c::horner(c::kP2, b) / c::horner_monic(c::kQ2, b);
  }
  const double tail = R * (0.5 * E);
  return x < 0 ? tail : 1.0 - tail;
}

}  // namespace kr::jet
