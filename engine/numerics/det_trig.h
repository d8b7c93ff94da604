// Deterministic sine, cosine and arc tangent from IEEE double arithmetic alone (no fused
// multiply-add, no platform mathematics), so results never depend on the platform's library.
// det_trig_lanes.h holds the same routines over the lane types, operation for operation.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace kr {

namespace trigc {
inline constexpr double kTwoOverPi = 0.6366197723675814;
inline constexpr double kShift = 6755399441055744.0;  // 1.5 * 2^52
// pi/2 in four parts.
inline constexpr double kPio2[4] = {1.5707963267341256, 6.077100506303966e-11, 2.0222662487111665e-21,
                                    8.4784276603689e-32};
inline constexpr double kS[6] = {-0.16666666666666632, 0.00833333333332249, -0.0001984126982985795,
                                 2.7557313707070068e-6, -2.5050760253406863e-8, 1.58969099521155e-10};
inline constexpr double kC[6] = {0.0416666666666666, -0.001388888888887411, 2.480158728947673e-5,
                                 -2.7557314351390663e-7, 2.087572321298175e-9, -1.1359647557788195e-11};
// atan coefficients a0..a10 and the bases atan(1/2), pi/4, atan(3/2), pi/2 (high, low).
inline constexpr double kAt[11] = {0.3333333333333293,  -0.19999999999876483, 0.14285714272503466,
                                   -0.11111110405462356, 0.09090887133436507,  -0.0769187620504483,
                                   0.06661073137387531,  -0.058335701337905735, 0.049768779946159324,
                                   -0.036531572744216916, 0.016285820115365782};
inline constexpr double kAtanHi[4] = {0.4636476090008061, 0.7853981633974483, 0.982793723247329, 1.5707963267948966};
inline constexpr double kAtanLo[4] = {2.2698777452961687e-17, 3.061616997868383e-17, 1.3903311031230998e-17,
                                      6.123233995736766e-17};
inline constexpr double kPi = 3.141592653589793;
inline constexpr double kPiLo = 1.2246467991473532e-16;

inline double sin_poly(double r, double z) {
  return r + (r * z) * (kS[0] + z * (kS[1] + z * (kS[2] + z * (kS[3] + z * (kS[4] + z * kS[5])))));
}
inline double cos_poly(double z) {
  const double h = 1.0 - 0.5 * z;
  return (z * z * (kC[0] + z * (kC[1] + z * (kC[2] + z * (kC[3] + z * (kC[4] + z * kC[5]))))) + ((1.0 - h) - 0.5 * z)) + h;
}
inline double atan_sums(double t) {
  const double s = t * t, w = s * s;
  const double s1 = s * (kAt[0] + w * (kAt[2] + w * (kAt[4] + w * (kAt[6] + w * (kAt[8] + w * kAt[10])))));
  const double s2 = w * (kAt[1] + w * (kAt[3] + w * (kAt[5] + w * (kAt[7] + w * kAt[9]))));
  return s1 + s2;
}
}  // namespace trigc

// sin x and cos x together: reduction by pi/2 in four parts, then the quadrant's polynomials.
inline void det_sincos(double x, double* s, double* c) {
  using namespace trigc;
  const double n = (x * kTwoOverPi + kShift) - kShift;
  double q4 = (0.25 * n + kShift) - kShift;
  if (0.25 * n < q4) q4 = q4 - 1.0;
  const double q = n - 4.0 * q4;
  const double r = x - n * kPio2[0] - n * kPio2[1] - n * kPio2[2] - n * kPio2[3];
  const double z = r * r;
  const double ps = sin_poly(r, z), pc = cos_poly(z);
  if (q == 0.0) {
    *s = ps;
    *c = pc;
  } else if (q == 1.0) {
    *s = pc;
    *c = -ps;
  } else if (q == 2.0) {
    *s = -ps;
    *c = -pc;
  } else {
    *s = -pc;
    *c = ps;
  }
}

// The principal angle of (x, y) in [-pi, pi]; the sign bit of y decides the sign.
inline double det_atan2(double y, double x) {
  using namespace trigc;
  const double a = std::fabs(y / x);
  double z;
  if (a < 0.4375) {
    z = a - a * atan_sums(a);
  } else {
    double t;
    int b;
    if (a < 0.6875) {
      t = (2.0 * a - 1.0) / (2.0 + a);
      b = 0;
    } else if (a < 1.1875) {
      t = (a - 1.0) / (a + 1.0);
      b = 1;
    } else if (a < 2.4375) {
      t = (a - 1.5) / (1.0 + 1.5 * a);
      b = 2;
    } else {
      t = -1.0 / a;
      b = 3;
    }
    z = kAtanHi[b] - ((t * atan_sums(t) - kAtanLo[b]) - t);
  }
  const double r = (x < 0.0) ? kPi - (z - kPiLo) : z;
  return std::copysign(r, y);
}

}  // namespace kr
