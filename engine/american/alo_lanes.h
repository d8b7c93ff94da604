// Per-lane twins of alo_math.h for the kernel builds: each lane gives the bits of the scalar
// routine. Include from kernel sources only (compiled with kr_add_kernels).
#pragma once

#include <bit>

#include "american/alo_math.h"
#include "runtime/simd.h"

namespace kr::KR_NS {

inline Vd alo_exp_raw(Vd x) {
  using namespace kr::aloc;
  // fmin(fmax(x, -745), 709.79): with constant bounds that are numbers, max then min (the second
  // operand when the comparison fails) give the same value for every x, NaN included.
  const Vd y = min(max(x, Vd(-745.0)), Vd(709.79));
  Vd k = y * Vd(k64OverLn2);
  // |k| < 2^52 always after the clamp: rounding |k| + 2^52 to an integer and restoring the sign is
  // rounding to nearest, ties to even, which the vector builds do in one instruction.
  if constexpr (kLanes > 1) k = round_even(k);
  else k = copysign((abs(k) + Vd(kTwo52)) - Vd(kTwo52), k);
  const Vd r = (y - k * Vd(kC1)) - k * Vd(kC2);
  Vd p = Vd(kF6);
  p = fma(r, p, Vd(kF5));
  p = fma(r, p, Vd(kF4));
  p = fma(r, p, Vd(kF3));
  p = fma(r, p, Vd(kF2));
  p = fma(r, p, Vd(kF1));
  p = fma(r, p, Vd(kF0));
  const Vi i = to_int_round(k);
  const Vi j = i & Vi(63);
  const Vi h64 = sar<6>(i - j);
  const Vi a = sar<1>(h64 + shr<63>(h64));  // h/128 truncated toward zero
  const Vi b = h64 - a;
  return ((p * gather(kr::det_exp2_table, j)) * pow2i(a)) * pow2i(b);
}

inline Vd alo_exp(Vd x) { return select(x < Vd(-745.0), Vd(0.0), alo_exp_raw(x)); }
inline Vd alo_disc(Vd z) { return select(z > Vd(745.0), Vd(0.0), alo_exp_raw(-z)); }

inline Vd alo_log(Vd x) {
  using namespace kr::aloc;
  const Vi b = as_int(x);
  Vd e = to_double((shr<52>(b) & Vi(0x7ff)) - Vi(1022));
  Vd m = as_double((b & Vi(INT64_C(0x000fffffffffffff))) | Vi(INT64_C(0x3fe) << 52));
  const Md lo = m < Vd(kSqrtHalf);
  m = select(lo, m + m, m);
  e = select(lo, e - Vd(1.0), e);
  const Vd s = (m - Vd(1.0)) / ((m - Vd(1.0)) + Vd(2.0));
  const Vd z = s * s;
  Vd P = Vd(kInvOdd[10]);
  for (int i = 9; i >= 0; --i) P = fma(z, P, Vd(kInvOdd[i]));
  const Vd s2 = s + s;
  return e * Vd(kLn2Hi) + ((((P * z) * s2) + s2) + e * Vd(kLn2Lo));
}

inline Vd alo_pdf(Vd x) { return alo_exp((x * x) * Vd(-0.5) - Vd(kr::aloc::kLnSqrt2Pi)); }

inline Vd alo_mills(Vd a) {
  const Vd a2 = Vd(2.0) * a;
  Vd nd = select(a2 < Vd(kr::aloc::kTwo52), trunc(a2), Vd(23.0));
  nd = select(nd < Vd(23.0), nd, Vd(23.0));
  const Vd t = Vd(4.0) * (a - (Vd(0.5) * nd + Vd(0.25)));
  const double* M = &kr::det_mills_table[0][0];
#if KR_LANES > 1
  // One broadcast Horner sum per distinct row among the lanes (nd is 0..23, never NaN), each
  // lane taking the sum of its own row: the same fused steps as a per-lane evaluation, and far
  // cheaper than gathering the 13 coefficients.
  alignas(64) double rows[kLanes];
  nd.store(rows);
  Vd R(0.0);
  unsigned todo = (1u << kLanes) - 1u;
  while (todo) {
    const double r0 = rows[std::countr_zero(todo)];
    const Md m = nd == Vd(r0);
    const double* Mr = M + 13 * static_cast<int64_t>(r0);
    Vd Rr = Vd(Mr[12]);
    for (int k = 11; k >= 0; --k) Rr = fma(t, Rr, Vd(Mr[k]));
    R = select(m, Rr, R);
    todo &= ~bits(m);
  }
  return R;
#else
  const double* Mr = M + 13 * static_cast<int64_t>(nd.v);
  Vd R = Vd(Mr[12]);
  for (int k = 11; k >= 0; --k) R = fma(t, R, Vd(Mr[k]));
  return R;
#endif
}

inline Vd alo_tail(Vd x, Vd phi) {
  const Vd a = abs(x);
  return select(a >= Vd(12.0), Vd(0.0), alo_mills(a) * phi);
}

inline Vd alo_cdf(Vd x) {
  const Vd t = alo_tail(x, alo_pdf(x));
  return select(x >= Vd(0.0), Vd(1.0) - t, t);
}

inline Vd alo_cdf_neg(Vd d) {
  const Vd t = alo_tail(d, alo_pdf(d));
  return select(d <= Vd(0.0), Vd(1.0) - t, t);
}

}  // namespace kr::KR_NS
