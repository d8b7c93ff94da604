// Normalised Black function and its special functions, per option in plain code (the fused
// family: every polynomial on fma, exponential and logarithm from det_exp_poly / det_log_poly),
// and the four-branch initial guess of Let's Be Rational.
//
// Symbols: x <= 0 the log-moneyness, s > 0 the total volatility sigma sqrt(T), h = x/s,
// t = s/2; b(x, s) = Phi(h + t) e^(x/2) - Phi(h - t) e^(-x/2) the normalised call price,
// 0 <= b < b_max = e^(x/2); nu(x, s) = e^(-(h^2 + t^2)/2) / sqrt(2 pi) = db/ds its vega.
//
// Kernels use the same routines over the lane types from black_lanes.h (there in the plain
// family too, which avoids fma where the scalar build has no instruction for it).
#pragma once

#include <cmath>

#include "numerics/black_impl.h"
#include "numerics/det.h"

namespace kr::black {

// Operations of the fused family on doubles.
struct FusedScalarOps {
  using V = double;
  using M = bool;
  static constexpr bool kEstrin = false;
  static constexpr bool kLogInverse = false;
  static double madd(double a, double b, double c) { return std::fma(a, b, c); }
  static double fma(double a, double b, double c) { return std::fma(a, b, c); }
  static double exp(double x) { return det_exp_poly(x); }
  static double log(double x) { return det_log_poly(x); }
  static double sqrt(double x) { return std::sqrt(x); }
  static double abs(double x) { return std::fabs(x); }
  static double sel(bool m, double a, double b) { return m ? a : b; }
  static bool any(bool m) { return m; }
  static bool land(bool a, bool b) { return a && b; }
  static bool lor(bool a, bool b) { return a || b; }
  static bool lnot(bool a) { return !a; }
};

// e^z: clamped to [-745.2, 709.78] first, so always finite (at most 1.7928227943945155e308).
inline double exp_poly(double z) { return det_exp_poly(z); }
// ln z for positive finite z, subnormals included.
inline double log_poly(double z) { return det_log_poly(z); }
// e^x - 1 for x <= 0.
inline double expm1_poly(double x) { return impl::expm1_poly<FusedScalarOps>(x); }
// erf(z) for |z| <= 0.46875.
inline double erf_rational(double z) { return impl::erf_rational<FusedScalarOps>(z); }
// erfcx(z) = e^(z^2) erfc(z) for z >= 0.
inline double erfcx_rational(double z) { return impl::erfcx_rational<FusedScalarOps>(z); }
// Phi^-1(p) for 0 < p < 1, about 1e-9 relative (a starting point, not refined).
inline double inverse_normal_rational(double p) { return impl::inverse_normal_rational<FusedScalarOps>(p); }
// 1 - erfcx(v) for 0 <= v <= 1/3, about 2e-16 relative.
inline double one_minus_erfcx_small(double v) { return impl::one_minus_erfcx_small<FusedScalarOps>(v); }
// alpha(h) = 1 + h Phi(h)/phi(h) for h <= 0.
inline double small_t_alpha(double h) { return impl::small_t_alpha<FusedScalarOps>(h); }
// nu(x, s).
inline double vega_normalised(double x, double s) { return impl::vega_normalised<FusedScalarOps>(x, s); }

using BlackNormalised = impl::BlackNormalised<double>;
// b(x, s), b/nu and b_max - b for x <= 0, s > 0, b_max = e^(x/2).
inline BlackNormalised black_normalised(double x, double s, double bmax) {
  return impl::black_normalised<FusedScalarOps>(x, s, bmax);
}

// The initial guess of Let's Be Rational.
struct LbrGuess {
  double s0;   // initial total volatility
  int branch;  // 0: beta < b_l; 1: b_l <= beta < b_c; 2: b_c <= beta <= b_h; 3: beta > b_h
  double s_c, s_l, s_h;  // central, lower and upper points
  double b_c, b_l, b_h;  // normalised prices there (b_l, b_h from rational fits in s_c)
  double nu_c;           // vega at s_c, b_max / sqrt(2 pi)
};

// For log-moneyness x <= 0, normalised time value beta with 0 < beta < b_max = e^(x/2), and
// bmb = b_max - beta formed without cancellation (as (min(F, K) - time value) / sqrt(F K)).
inline LbrGuess lbr_initial_guess(double x, double beta, double bmax, double bmb) {
  const impl::LbrGuess<double> g = impl::lbr_initial_guess<FusedScalarOps>(x, beta, bmax, bmb);
  return {g.s0, static_cast<int>(g.branch), g.s_c, g.s_l, g.s_h, g.b_c, g.b_l, g.b_h, g.nu_c};
}

}  // namespace kr::black
