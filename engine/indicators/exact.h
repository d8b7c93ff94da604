// Exact integer ratios of the indicator engine: the correctly rounded quotient and square root of
// a quotient of two integers, and tick arithmetic without undefined behaviour.
//
// Pure functions of their arguments (no state, no allocation); identical in every build. Kernel
// sources get their own copy (local_ns.h).
#pragma once

#include <cmath>
#include <cstdint>

#include "indicators/dd.h"
#include "indicators/local_ns.h"
#include "numerics/double_double.h"
#include "numerics/fp.h"
#include "numerics/sqrt_ratio.h"

KRIND_LOCAL_BEGIN

using i128 = __int128;
using u128 = unsigned __int128;

// |t| as unsigned; INT64_MIN gives 2^63.
inline uint64_t tick_magnitude(int64_t t) {
  const uint64_t u = static_cast<uint64_t>(t);
  return t < 0 ? (~u + 1) : u;
}
// a - b in two's complement (wraps instead of overflowing).
inline int64_t tick_sub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

namespace exact_detail {

// A 128-bit magnitude as a double-double: bits 86..127, 43..85 and 0..42 converted exactly and
// added with error-free sums.
inline DoubleDouble u128_to_dd(u128 v) {
  const u128 m43 = (static_cast<u128>(1) << 43) - 1;
  const double a2 = std::ldexp(static_cast<double>(static_cast<uint64_t>(v >> 86)), 86);
  const double a1 = std::ldexp(static_cast<double>(static_cast<uint64_t>((v >> 43) & m43)), 43);
  const double a0 = static_cast<double>(static_cast<uint64_t>(v & m43));
  const DoubleDouble s = two_sum(a2, a1);
  const DoubleDouble t = two_sum(s.hi, a0);
  const double lo = s.lo + t.lo;
  return fast_two_sum(t.hi, lo);
}

}  // namespace exact_detail

// The double nearest to n / d (ties to even) for d != 0, for every denominator; a zero quotient
// is +0. The one decision procedure of the engine, so that batch kernels, streams and the
// registry round every ratio alike.
inline double exact_ratio_to_double(i128 n, i128 d) { return kr::exact_ratio_to_double(n, d); }

// The double nearest to sqrt(n / d) (ties to even) for n >= 0 and d != 0; n = 0 gives +0. A
// negative quotient (no valid input gives one) yields the canonical NaN. The engine's one
// correctly rounded root of a ratio.
inline double exact_sqrt_ratio_to_double(i128 n, i128 d) {
  if (d < 0) {
    n = static_cast<i128>(~static_cast<u128>(n) + 1);
    d = static_cast<i128>(~static_cast<u128>(d) + 1);
  }
  if (n == 0) return 0.0;
  if (n < 0 || d == 0) return kr::kNaN;
  return kr::sqrt_ratio_to_double(n, d);
}
KRIND_LOCAL_END
