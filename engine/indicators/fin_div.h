// The final division of the exact window kernels (kernel sources only).
//
// For exact window sums held as doubles (|S| < 2^53) and an exact denominator D < 2^53, the
// correctly rounded S / D, by one IEEE division (KR_IND_FIN on, the default) or by a reciprocal
// with fma corrections and a near-tie test that sends the rare doubtful quotient to
// exact_ratio_to_double (off). Both give the same bits; a zero numerator gives +0.
#pragma once

#include <cstdint>

#include "indicators/exact.h"
#include "indicators/tile.h"

namespace krind::KR_NS {

// Unit in the last place of m >= 1e-300 (exact; subnormal for the tiniest m) and whether m is
// a power of two: the lane form of the scalar bit manipulation.
inline Vd lane_ulp(Vd m) {
  return kr::KR_NS::as_double(kr::KR_NS::as_int(m) & Vi(INT64_C(0x7ff0000000000000))) * Vd(0x1p-52);
}
inline Md lane_pow2(Vd m) {
  return (kr::KR_NS::as_int(m) & Vi(INT64_C(0x000fffffffffffff))) == Vi(INT64_C(0));
}

// Lanes of S / D with the reciprocal r = 1/D: the quotient (sign of S applied, +0 for S = 0)
// and the mask of lanes near a rounding boundary, which need the exact quotient instead.
inline Vd fin_div_recip(Vd S, Vd D, Vd r, Md* near) {
  using kr::KR_NS::abs;
  const Vd a = abs(S);
  const Vd q0 = a * r;
  const Vd e = fma(-q0, D, a);
  const Vd q = fma(e, r, q0);
  const Vd res = fma(-q, D, a);
  const Vd m = max(q, Vd(1e-300));
  const Vd u = lane_ulp(m);
  const Vd h = select(lane_pow2(m) & (res < Vd(0.0)), u * Vd(0.25), u * Vd(0.5));
  const Vd hd = h * D;
  *near = abs(res) > hd - hd * Vd(0x1p-30);
  const Md zero = S == Vd(0.0);
  *near = andnot(zero, *near);
  return select(zero, Vd(0.0), kr::KR_NS::copysign(q, S));
}

// out[j] = sd[j] / D for j < n, correctly rounded (see above).
inline void final_divide(const double* sd, int64_t n, double D, double* out, int32_t fin) {
  const Vd vD(D);
  int64_t j = 0;
  if (fin != 0) {
    for (; j + KR_LANES <= n; j += KR_LANES) (Vd::load(sd + j) / vD).store(out + j);
    if (j < n) {
      const int m = static_cast<int>(n - j);
      (Vd::load_partial(sd + j, m, 1.0) / vD).store_partial(out + j, m);
    }
    return;
  }
  const Vd r(1.0 / D);
  const i128 Di = static_cast<i128>(static_cast<int64_t>(D));
  for (; j < n; j += KR_LANES) {
    const int m = n - j < KR_LANES ? static_cast<int>(n - j) : KR_LANES;
    const Vd S = m == KR_LANES ? Vd::load(sd + j) : Vd::load_partial(sd + j, m, 1.0);
    Md near;
    const Vd q = fin_div_recip(S, vD, r, &near);
    if (m == KR_LANES) {
      q.store(out + j);
    } else {
      q.store_partial(out + j, m);
    }
    unsigned b = kr::KR_NS::bits(near) & kr::KR_NS::bits(kr::KR_NS::mask_first(m));
    while (b != 0) {
      const int l = __builtin_ctz(b);
      b &= b - 1;
      out[j + l] = exact_ratio_to_double(static_cast<i128>(static_cast<int64_t>(sd[j + l])), Di);
    }
  }
}

}  // namespace krind::KR_NS
