// The exponential, logarithm and normal functions of the American kernels (fused Horner
// polynomials), scalar form. alo_lanes.h holds the per-lane twins, operation for operation.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "numerics/tables.h"

namespace kr {

namespace aloc {
inline constexpr double k64OverLn2 = 92.33248261689366;         // 0x40571547652B82FE
inline constexpr double kC1 = 0.01083042469326756;              // 0x3F862E42FEE00000
inline constexpr double kC2 = 2.9815858269852933e-12;           // 0x3D8A39EF35793C76
inline constexpr double kLn2Hi = 0.6931471803691238;            // 0x3FE62E42FEE00000
inline constexpr double kLn2Lo = 1.9082149292705877e-10;        // 0x3DEA39EF35793C76
inline constexpr double kSqrtHalf = 0.7071067811865476;
inline constexpr double kLnSqrt2Pi = 0.9189385332046728;
inline constexpr double kTwo52 = 4503599627370496.0;
// 1/k!, k = 0..6, nearest doubles.
inline constexpr double kF0 = 1.0, kF1 = 1.0, kF2 = 0.5, kF3 = 0.16666666666666666, kF4 = 0.041666666666666664,
                        kF5 = 0.008333333333333333, kF6 = 0.001388888888888889;
// 1/(2k+1), k = 1..11 (index k-1), nearest doubles.
inline constexpr double kInvOdd[11] = {1.0 / 3,  1.0 / 5,  1.0 / 7,  1.0 / 9,  1.0 / 11, 1.0 / 13,
                                       1.0 / 15, 1.0 / 17, 1.0 / 19, 1.0 / 21, 1.0 / 23};
inline double pow2(int64_t e) { return std::bit_cast<double>(static_cast<uint64_t>(e + 1023) << 52); }
}  // namespace aloc

// E(x): clamped to [-745, 709.79] with fmin/fmax semantics (NaN reads as -745); no guard.
inline double alo_exp_raw(double x) {
  using namespace aloc;
  const double y = std::fmin(std::fmax(x, -745.0), 709.79);
  double k = y * k64OverLn2;
  if (std::fabs(k) < kTwo52) k = std::copysign((std::fabs(k) + kTwo52) - kTwo52, k);
  const double r = (y - k * kC1) - k * kC2;
  double p = kF6;
  p = std::fma(r, p, kF5);
  p = std::fma(r, p, kF4);
  p = std::fma(r, p, kF3);
  p = std::fma(r, p, kF2);
  p = std::fma(r, p, kF1);
  p = std::fma(r, p, kF0);
  const int64_t i = static_cast<int64_t>(k);
  const int64_t j = i & 63;
  const int64_t h = i - j;
  const int64_t a = h / 128;
  const int64_t b = h / 64 - a;
  return ((p * det_exp2_table[j]) * pow2(a)) * pow2(b);
}

// E(x) with the density guard: 0 when x < -745.
inline double alo_exp(double x) { return x < -745.0 ? 0.0 : alo_exp_raw(x); }

// exp(-z) with the discount guard: 0 when z > 745.
inline double alo_disc(double z) { return z > 745.0 ? 0.0 : alo_exp_raw(-z); }

// ln x for positive finite x (the sign bit is ignored; 0 gives about -709.09).
inline double alo_log(double x) {
  using namespace aloc;
  const uint64_t b = std::bit_cast<uint64_t>(x);
  double e = static_cast<double>(static_cast<int64_t>((b >> 52) & 0x7ff) - 1022);
  double m = std::bit_cast<double>((b & UINT64_C(0x000fffffffffffff)) | (UINT64_C(0x3fe) << 52));
  if (m < kSqrtHalf) {
    m = m + m;
    e = e - 1.0;
  }
  const double s = (m - 1.0) / ((m - 1.0) + 2.0);
  const double z = s * s;
  double P = kInvOdd[10];
  for (int i = 9; i >= 0; --i) P = std::fma(z, P, kInvOdd[i]);
  const double s2 = s + s;
  return e * kLn2Hi + ((((P * z) * s2) + s2) + e * kLn2Lo);
}

// Standard normal density; 0 when its exponent is below -745.
inline double alo_pdf(double x) { return alo_exp((x * x) * (-0.5) - aloc::kLnSqrt2Pi); }

// Mills-ratio polynomial at a = |x| (not NaN-checked): tail = alo_mills(a) * phi(x).
inline double alo_mills(double a) {
  const double a2 = 2.0 * a;
  int64_t i = a2 < aloc::kTwo52 ? static_cast<int64_t>(a2) : 23;  // NaN takes row 23
  i = i < 23 ? i : 23;
  const double t = 4.0 * (a - (0.5 * static_cast<double>(i) + 0.25));
  const double* M = det_mills_table[i];
  double R = M[12];
  for (int k = 11; k >= 0; --k) R = std::fma(t, R, M[k]);
  return R;
}

// Upper tail 1 - Phi(|x|) given phi(x); 0 from |x| >= 12; NaN for NaN.
inline double alo_tail(double x, double phi) {
  const double a = std::fabs(x);
  if (a >= 12.0) return 0.0;
  return alo_mills(a) * phi;
}

// Phi(x): 1 - tail when x >= 0, tail when x < 0 (NaN gives NaN).
inline double alo_cdf(double x) {
  const double t = alo_tail(x, alo_pdf(x));
  return x >= 0.0 ? 1.0 - t : t;
}

// Phi(-d): the tail when d > 0 or d is NaN, else 1 - tail.
inline double alo_cdf_neg(double d) {
  const double t = alo_tail(d, alo_pdf(d));
  return d <= 0.0 ? 1.0 - t : t;
}

}  // namespace kr
