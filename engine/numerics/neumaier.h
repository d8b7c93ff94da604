// Compensated summation (Neumaier): a running sum and a correction that collects the rounding
// error of every addition, so long sums of mixed signs keep their small terms. Serial and in the
// caller's order: the result depends on the order of the terms, so callers fix that order.
#pragma once

#include <cmath>

namespace kr {

struct Neumaier {
  double s = 0.0;
  double c = 0.0;

  void add(double x) {
    const double t = s + x;
    if (std::fabs(s) >= std::fabs(x)) {
      c = c + ((s - t) + x);
    } else {
      c = c + ((x - t) + s);
    }
    s = t;
  }
  double value() const { return s + c; }
};

}  // namespace kr
