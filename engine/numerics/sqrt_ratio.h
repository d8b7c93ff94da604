// Correctly rounded square root of an exact ratio of two signed 128-bit integers.
#pragma once

#include "numerics/double_double.h"

namespace kr {

// sqrt(N / D) rounded to nearest, ties to even, for N >= 0 and D > 0; N = 0 gives +0. One
// division and one square root for operands below 2^53 away from a rounding boundary; otherwise
// a DoubleDouble root, with an exact 256-bit midpoint test when it lies within 2^-98 of one.
// A negative quotient gives NaN.
double sqrt_ratio_to_double(i128 N, i128 D) noexcept;

}  // namespace kr
