// Undiscounted Black-76 price on a forward, never below intrinsic value.
#pragma once

#include <cmath>

#include "numerics/det.h"
#include "numerics/fp.h"

namespace kr {

// NaN in any argument gives NaN. An option at or past expiry (T <= 0), or with sigma sqrt(T) at or
// below 1e-12, is worth its intrinsic value; sigma sqrt(T) = +infinity gives the limit of the
// price as the volatility grows, F for a call and K for a put.
inline double black76_price(bool call, double F, double K, double T, double sigma) {
  if (F != F || K != K || T != T || sigma != sigma) return kNaN;
  const double s = std::sqrt(T > 0.0 ? T : 0.0) * sigma;
  double intrinsic = call ? F - K : K - F;
  if (!(intrinsic > 0.0)) intrinsic = 0.0;
  if (!(s > 1e-12)) return intrinsic;
  double v;
  if (s == HUGE_VAL) {
    v = call ? F : K;
  } else {
    const double d1 = det_log(F / K) / s + 0.5 * s;
    const double d2 = d1 - s;
    v = call ? F * det_norm_cdf(d1) - K * det_norm_cdf(d2) : K * det_norm_cdf(-d2) - F * det_norm_cdf(-d1);
  }
  return v > intrinsic ? v : intrinsic;
}

}  // namespace kr
