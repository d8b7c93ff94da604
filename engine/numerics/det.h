// Deterministic elementary functions: exponential, logarithm and the standard normal density and
// distribution, from IEEE double arithmetic alone (plus fma in the fused family), so results
// never depend on the platform's mathematics library.
//
// Two families that may differ in the last bit: the table family (det_exp, det_log,
// det_norm_pdf, det_norm_cdf) of plain multiplications and additions, and the fused family
// (det_exp_poly, det_log_poly) built on fma. Each caller uses the family its algorithm names.
// det_lanes.h holds the same routines over the lane types, operation for operation, so every
// build gives the same bits.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "numerics/fp.h"
#include "numerics/tables.h"

namespace kr {

namespace detc {
inline constexpr double k64OverLn2 = 92.33248261689366;          // 0x40571547652B82FE
inline constexpr double kLn2Over64Hi = 0.01083042469326756;      // 0x3F862E42FEE00000
inline constexpr double kLn2Over64Lo = 2.9815858269852933e-12;   // 0x3D8A39EF35793C76
inline constexpr double kInvLn2 = 1.4426950408889634;            // 0x3FF71547652B82FE
inline constexpr double kLn2Hi = 0.6931471803691238;             // 0x3FE62E42FEE00000
inline constexpr double kLn2Lo = 1.9082149292705877e-10;         // 0x3DEA39EF35793C76
inline constexpr double kShift = 6755399441055744.0;             // 1.5 * 2^52
inline constexpr double k54Ln2 = 37.42994775023705;              // 0x4042B708872320E2
inline constexpr double kSqrtHalf = 0.7071067811865476;          // 0x3FE6A09E667F3BCD
inline constexpr double kSqrt2 = 1.4142135623730951;             // 0x3FF6A09E667F3BCD
inline constexpr double kLnSqrt2Pi = 0.9189385332046728;         // 0x3FED67F1C864BEB5
inline constexpr double kMinNormal = 2.2250738585072014e-308;    // 2^-1022
inline constexpr double kTwo52 = 4503599627370496.0;
inline constexpr double kTwo54 = 18014398509481984.0;
// Nearest doubles to 1/720, 1/120, 1/24, 1/6.
inline constexpr double kE6 = 0.001388888888888889, kE5 = 0.008333333333333333, kE4 = 0.041666666666666664,
                        kE3 = 0.16666666666666666;
// 1/k! for k = 0..13, nearest doubles.
inline constexpr double kInvFact[14] = {1.0,
                                        1.0,
                                        0.5,
                                        0.16666666666666666,
                                        0.041666666666666664,
                                        0.008333333333333333,
                                        0.001388888888888889,
                                        1.984126984126984e-4,
                                        2.48015873015873e-5,
                                        2.7557319223985893e-6,
                                        2.755731922398589e-7,
                                        2.505210838544172e-8,
                                        2.08767569878681e-9,
                                        1.6059043836821613e-10};
// Nearest doubles to 1/3, 1/5, ..., 1/23 (index i holds 1/(2i+3)).
inline constexpr double kInvOdd[11] = {1.0 / 3,  1.0 / 5,  1.0 / 7,  1.0 / 9,  1.0 / 11, 1.0 / 13,
                                       1.0 / 15, 1.0 / 17, 1.0 / 19, 1.0 / 21, 1.0 / 23};
// fdlibm's logarithm coefficients.
inline constexpr double kLg1 = 0.6666666666666735, kLg2 = 0.3999999999940942, kLg3 = 0.2857142874366239,
                        kLg4 = 0.22222198432149784, kLg5 = 0.1818357216161805, kLg6 = 0.15313837699209373,
                        kLg7 = 0.14798198605116586;

// 2^e for an integer e in [-1022, 1023], built in the exponent field.
inline double pow2(int64_t e) { return std::bit_cast<double>(static_cast<uint64_t>(e + 1023) << 52); }
}  // namespace detc

// e^x. Below -745 it is +0; from about 709.7827 (709.79 certainly) +infinity; NaN gives NaN.
inline double det_exp(double x) {
  using namespace detc;
  if (x != x) return kNaN;
  if (x < -745.0) return 0.0;
  const double c = std::fmin(std::fmax(x, -745.0), 709.79);
  const double t = c * k64OverLn2;
  const double n = std::copysign((std::fabs(t) + kTwo52) - kTwo52, t);
  const int64_t ni = static_cast<int64_t>(n);
  const double r = (c - n * kLn2Over64Hi) - n * kLn2Over64Lo;
  const double p = ((((((r * kE6 + kE5) * r + kE4) * r + kE3) * r + 0.5) * r + 1.0) * r + 1.0);
  const int64_t j = ni & 63;
  const int64_t k = ni >> 6;
  const int64_t h = k / 2;
  double y = p * det_exp2_table[j];
  y = y * pow2(h);
  y = y * pow2(k - h);
  return y;
}

// e^x with the final scaling by ldexp (no upper clamp; the same bits as det_exp up to 709.79).
inline double det_exp_ldexp(double x) {
  using namespace detc;
  if (x != x) return kNaN;
  if (x < -745.0) return 0.0;
  if (x > 709.79) return HUGE_VAL;  // beyond the largest double in any case
  const double t = x * k64OverLn2;
  const double n = std::copysign((std::fabs(t) + kTwo52) - kTwo52, t);
  const int64_t ni = static_cast<int64_t>(n);
  const double r = (x - n * kLn2Over64Hi) - n * kLn2Over64Lo;
  const double p = ((((((r * kE6 + kE5) * r + kE4) * r + kE3) * r + 0.5) * r + 1.0) * r + 1.0);
  return std::ldexp(p * det_exp2_table[ni & 63], static_cast<int>(ni >> 6));
}

// e^x of the fused family; NaN gives NaN (the clamp below would turn it into 709.78 and a NaN
// input into a number); otherwise finite: at most 1.7928227943945155e308 (from 709.78 up), +0 at
// or below -745.2.
inline double det_exp_poly(double x) {
  using namespace detc;
  if (x != x) return kNaN;
  double c = x < 709.78 ? x : 709.78;
  c = c > -745.2 ? c : -745.2;
  const double a = std::fma(c, kInvLn2, kShift) - kShift;
  const double r = std::fma(a, -kLn2Lo, std::fma(a, -kLn2Hi, c));
  double p = kInvFact[13];
  for (int k = 12; k >= 0; --k) p = std::fma(r, p, kInvFact[k]);
  const double hd = std::floor(0.5 * a);
  const int64_t h = static_cast<int64_t>(hd);
  const int64_t ai = static_cast<int64_t>(a);
  return p * pow2(h) * pow2(ai - h);
}

// Steps shared by the forms of det_log: m in [0.5, 1) with its exponent e (x = m 2^e).
namespace detc {
inline double log_core(double m, double e) {
  if (m < kSqrtHalf) {
    m = m + m;
    e = e - 1.0;
  }
  const double u = m - 1.0;
  const double s = u / (u + 2.0);
  const double z = s * s;
  const double s2 = s + s;
  double P = kInvOdd[10];
  for (int i = 9; i >= 0; --i) P = P * z + kInvOdd[i];
  P = P * z;
  return ((P * s2 + s2) + e * kLn2Lo) + e * kLn2Hi;
}
// Significand of a positive normal x in [0.5, 1) and the matching exponent, from the bits.
inline double split_m(double x, double* e) {
  const uint64_t b = std::bit_cast<uint64_t>(x);
  const int64_t E = static_cast<int64_t>((b >> 52) & 0x7ff);
  *e = static_cast<double>(E - 1022);
  return std::bit_cast<double>((b & UINT64_C(0x800fffffffffffff)) | (UINT64_C(0x3fe) << 52));
}
}  // namespace detc

// ln x, pricing form: for positive normal x only (exponent from the bit pattern).
inline double det_log_pricing(double x) {
  double e;
  const double m = detc::split_m(x, &e);
  return detc::log_core(m, e);
}

// ln x, full form: NaN or negative gives NaN, +-0 gives -infinity, +infinity gives +infinity,
// subnormals are scaled by 2^54 first.
inline double det_log(double x) {
  using namespace detc;
  if (x != x || x < 0.0) return kNaN;
  if (x == 0.0) return -HUGE_VAL;
  if (x - x != 0.0) return HUGE_VAL;
  if (x < kMinNormal) return det_log_pricing(x * kTwo54) - k54Ln2;
  return det_log_pricing(x);
}

// ln x, frexp form: for positive normal x; the same bits as the pricing form.
inline double det_log_frexp(double x) {
  int ei;
  const double m = std::frexp(x, &ei);
  return detc::log_core(m, static_cast<double>(ei));
}

// ln x of the fused family, for positive finite x.
inline double det_log_poly(double x) {
  using namespace detc;
  double y = x;
  double lower = 0.0;
  if (x < kMinNormal) {
    y = x * kTwo54;
    lower = 54.0;
  }
  const uint64_t b = std::bit_cast<uint64_t>(y);
  const double f = std::bit_cast<double>((b & UINT64_C(0x800fffffffffffff)) | (UINT64_C(0x3ff) << 52));
  double e = std::bit_cast<double>(UINT64_C(0x4330000000000000) | ((b >> 52) & 0x7ff)) - (kTwo52 + 1023.0);
  e = e - lower;
  double g;
  if (f > kSqrt2) {
    g = 0.5 * f - 1.0;
    e = e + 1.0;
  } else {
    g = f - 1.0;
  }
  const double s = g / (2.0 + g);
  const double z = s * s;
  const double R = std::fma(z, std::fma(z, std::fma(z, std::fma(z, std::fma(z, std::fma(z, kLg7, kLg6), kLg5), kLg4), kLg3), kLg2), kLg1);
  const double hf = (0.5 * g) * g;
  return std::fma(e, kLn2Hi, -((hf - std::fma(s, z * R + hf, kLn2Lo * e)) - g));
}

// Standard normal density.
inline double det_norm_pdf(double x) { return det_exp((x * x) * (-0.5) - detc::kLnSqrt2Pi); }

// Upper tail Q(a) = 1 - Phi(a) for a = |x| >= 0 (not NaN), given phi(a).
inline double det_norm_tail(double a, double phi) {
  if (a >= 12.0) return 0.0;
  const int n = static_cast<int>(std::fmin(std::trunc(2.0 * a), 23.0));
  const double c = 0.5 * n + 0.25;
  const double u = 4.0 * (a - c);
  const double* A = det_mills_table[n];
  double R = A[12];
  for (int k = 11; k >= 0; --k) R = R * u + A[k];
  return R * phi;
}

// Standard normal distribution Phi(x); exactly 0 at or below -12 and 1 at or above 12; NaN
// gives NaN.
inline double det_norm_cdf(double x) {
  if (x != x) return kNaN;
  const double phi = det_norm_pdf(x);
  const double Q = det_norm_tail(std::fabs(x), phi);
  return x < 0.0 ? Q : 1.0 - Q;
}

}  // namespace kr
