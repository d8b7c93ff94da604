// Before a quotient by a sum that decays on a long flat stretch (Wilder averages of moves):
// below 2^-960 both operands are scaled by 2^960, exactly, so that the divisor's reciprocal
// cannot overflow into infinity and the quotient into NaN. The indicator engine's kernels scale
// the same operands at the same bound, so the two roads keep one value; above the bound every
// operand keeps its bits. Kernel sources only.
#pragma once

#if !defined(KR_NS) || !defined(KR_LANES)
#error "ta_tiny_ratio.h belongs to kernel sources compiled with kr_add_kernels"
#endif

#include <cmath>
#include <type_traits>

#include "indicators/dd.h"
#include "numerics/double_double.h"
#include "runtime/simd.h"

namespace kr::ta::KR_NS {

inline constexpr double kTinyDivisor = 0x1p-960, kTinyScale = 0x1p960;

KR_DD_INLINE void ta_scale_tiny_ratio(DoubleDouble& num, DoubleDouble& den) {
  if (std::fabs(den.hi) < kTinyDivisor) {
    num.hi *= kTinyScale, num.lo *= kTinyScale;
    den.hi *= kTinyScale, den.lo *= kTinyScale;
  }
}

template <class T>
KR_DD_INLINE void ta_scale_tiny_ratio(krind::KR_NS::DoubleDoubleT<T>& num, krind::KR_NS::DoubleDoubleT<T>& den) {
  if constexpr (std::is_same_v<T, double>) {
    if (std::fabs(den.hi) < kTinyDivisor) {
      num.hi *= kTinyScale, num.lo *= kTinyScale;
      den.hi *= kTinyScale, den.lo *= kTinyScale;
    }
  } else {
    const T f = kr::KR_NS::select(abs(den.hi) < T(kTinyDivisor), T(kTinyScale), T(1.0));
    num.hi = num.hi * f, num.lo = num.lo * f;
    den.hi = den.hi * f, den.lo = den.lo * f;
  }
}

}  // namespace kr::ta::KR_NS
