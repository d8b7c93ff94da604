// Exact integer tests without wide divisions or products where a cheaper form settles them.
#pragma once

#include "numerics/double_double.h"
#include "numerics/wide_int.h"

namespace kr::ta {

// A bound on a floor quotient tested without the 128-bit division: for a >= 0, x >= 1 and c >= 0,
// a < floor(c / x) holds exactly when (a + 1) x <= c, since floor(c / x) >= a + 1 is
// a + 1 <= c / x; a product past 128 bits is past c as well.
inline bool below_floor_quotient(i128 a, i128 x, i128 c) noexcept {
  i128 p;
  return !__builtin_mul_overflow(a + 1, x, &p) && p <= c;
}

// v within 3 2^-53 of itself: its two words, each rounded, and their sum rounded.
inline double u128_near_double(u128 v) noexcept {
  return static_cast<double>(static_cast<uint64_t>(v >> 64)) * 0x1p64 + static_cast<double>(static_cast<uint64_t>(v));
}

// The sign of a b - c^2 (as u256_cmp of the exact products gives it), first from doubles: each
// side's product of near doubles is within 7 2^-53 of its exact value, so where one exceeds the
// other by more than 2^-47 of it (rounded, still past 2^-48) the exact products are ordered the
// same way; a zero side is exact. Closer sides take the 256-bit products.
inline int product_minus_square_sign(u128 a, u128 b, u128 c) noexcept {
  const double cd = u128_near_double(c);
  const double x = u128_near_double(a) * u128_near_double(b), y = cd * cd;
  if (x > y * (1.0 + 0x1p-47)) return 1;
  if (y > x * (1.0 + 0x1p-47)) return -1;
  return u256_cmp(u256_mul(a, b), u256_mul(c, c));
}

}  // namespace kr::ta
