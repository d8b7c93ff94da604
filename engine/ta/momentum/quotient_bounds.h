// A bound on a floor quotient tested without the 128-bit division: for a >= 0, x >= 1 and c >= 0,
// a < floor(c / x) holds exactly when (a + 1) x <= c, since floor(c / x) >= a + 1 is
// a + 1 <= c / x; a product past 128 bits is past c as well.
#pragma once

#include "numerics/double_double.h"

namespace kr::ta {

inline bool below_floor_quotient(i128 a, i128 x, i128 c) noexcept {
  i128 p;
  return !__builtin_mul_overflow(a + 1, x, &p) && p <= c;
}

}  // namespace kr::ta
