// The larger of two doubles, NaN (canonical) when either is NaN: exercise comparisons must not
// hide a NaN behind the other operand.
#pragma once

#include "numerics/fp.h"

namespace kr {

inline double nanmax(double a, double b) {
  if (a != a || b != b) return kNaN;
  return a > b ? a : b;
}

}  // namespace kr
