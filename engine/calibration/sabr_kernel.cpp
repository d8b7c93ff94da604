// SABR volatilities without their derivatives, a lane of quotes at a time, compiled once per
// instruction-set build. Each lane carries out the scalar value path's operations in its order
// (the lane exp and log give the scalar bits), so every build gives the bits of sabr_vol.
#include <cstdint>

#include "calibration/sabr.h"
#include "numerics/det_lanes.h"
#include "numerics/fp.h"
#include "runtime/simd.h"

namespace kr::KR_NS {

void sabr_vol_values(int32_t formula, double F, double T, double beta, const double* prm, double Fb, const double* K,
                     int32_t n, double* vol) {
  const double alpha = prm[0], rho = prm[1], nu = prm[2];
  const double b = 1.0 - beta;
  const bool obloj_q = formula == 1 && b > 1e-12;
  // The terms that depend on the maturity alone.
  const Vd c_a((alpha * alpha) * ((b * b) / 24.0)), c_r((rho * nu) * alpha), c_n((nu * nu) * (2.0 - (rho * rho) * 3.0) * (1.0 / 24.0));
  const Vd bq(beta * 0.25), na(nu / alpha), vb(b), vrho(rho), omr(1.0 - rho), vF(F), vT(T);
  const Vd d2((b * b) / 24.0), d4((b * b * b * b) / 1920.0);
  for (int32_t i = 0; i < n; i += kLanes) {
    const int rem = n - i < kLanes ? n - i : kLanes;
    const Vd k = Vd::load_partial(K + i, rem, F);
    const Vd L = det_log(vF / k);
    const Vd g = det_exp((det_log(vF * k) * vb) * Vd(0.5));
    const Vd g2 = g * g;
    const Vd M = Vd(1.0) + ((c_a / g2 + c_r * (bq / g)) + c_n) * vT;
    const Vd z = obloj_q ? na * ((Vd(Fb) - det_exp(vb * det_log(k))) / vb) : na * (L * g);
    const Vd L2 = L * L;
    const Vd D = (Vd(1.0) + d2 * L2) + d4 * (L2 * L2);
    const Vd s = sqrt((Vd(1.0) - (vrho * z) * Vd(2.0)) + z * z);
    const Vd x = det_log(((s + z) - vrho) / omr);
    const Vd vol0 = formula == 1 ? (Vd(nu) * L) / x : ((Vd(alpha) * z) / x) / (D * g);
    alignas(64) double out[kLanes];
    (M * vol0).store(out);
    // Near the money (|z| below 1e-7, or z NaN) the scalar path takes its limit form instead.
    const unsigned general = bits(abs(z) >= Vd(1e-7));
    for (int l = 0; l < rem; ++l)
      vol[i + l] = canonical(((general >> l) & 1u) ? out[l]
                                                    : kr::sabr_vol(formula, F, K[i + l], T, beta, alpha, rho, nu));
  }
}

}  // namespace kr::KR_NS
