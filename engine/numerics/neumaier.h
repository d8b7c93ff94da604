// Compensated summation (Neumaier): a running sum and a correction that collects the rounding
// error of every addition, so long sums of mixed signs keep their small terms. Serial and in the
// caller's order: the result depends on the order of the terms, so callers fix that order.
#pragma once

#include <cmath>

namespace kr {

struct Neumaier {
  double s = 0.0;
  double c = 0.0;

  // Both corrections are formed and one is kept, so the loop has no data-dependent branch.
  void add(double x) {
    const double t = s + x;
    const double big_s = (s - t) + x;
    const double big_x = (x - t) + s;
    c = c + (std::fabs(s) >= std::fabs(x) ? big_s : big_x);
    s = t;
  }
  double value() const { return s + c; }
};

}  // namespace kr
