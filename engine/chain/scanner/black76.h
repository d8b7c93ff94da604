// Undiscounted Black-76 price on a forward, never below intrinsic value.
#pragma once

#include <cmath>

#include "numerics/det.h"

namespace kr {

inline double black76_price(bool call, double F, double K, double T, double sigma) {
  const double s = std::sqrt(T > 0.0 ? T : 0.0) * sigma;
  double intrinsic = call ? F - K : K - F;
  if (!(intrinsic > 0.0)) intrinsic = 0.0;
  if (!(s > 1e-12)) return intrinsic;
  const double d1 = det_log(F / K) / s + 0.5 * s;
  const double d2 = d1 - s;
  const double v = call ? F * det_norm_cdf(d1) - K * det_norm_cdf(d2) : K * det_norm_cdf(-d2) - F * det_norm_cdf(-d1);
  return v > intrinsic ? v : intrinsic;
}

}  // namespace kr
