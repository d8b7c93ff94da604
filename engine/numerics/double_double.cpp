#include "numerics/double_double.h"

#include <cmath>

#include "numerics/wide_int.h"

namespace kr {

namespace {

// Binary exponent of a positive finite double.
int exponent_of(double k) {
  int e;
  (void)std::frexp(k, &e);
  return e - 1;
}

// Sign of |num| - den * m * 2^s.
int cmp_midpoint(u128 num, u128 den, uint64_t m, int s) {
  return u256_cmp_scaled(u256_from(num), u256_mul(den, m), s);
}

}  // namespace

double exact_ratio_to_double_slow(i128 num, i128 den) noexcept {
  if (den == 0) return kNaN;
  const bool negative = num != 0 && ((num < 0) != (den < 0));
  const u128 an = abs_u128(num), ad = abs_u128(den);
  const DoubleDouble D = dd_from_int128(static_cast<i128>(ad));
  const DoubleDouble N = dd_from_int128(static_cast<i128>(an));
  const DoubleDouble kj = dd_div(N, D);
  double K = kj.hi;
  const double J = kj.lo;
  if (K != 0.0 && J != 0.0) {
    const int E = exponent_of(K);
    const double Q = std::ldexp(1.0, E - 52);
    const double H = Q * 0.5;
    const bool pow2 = K == std::ldexp(1.0, E);
    const double L = pow2 ? Q * 0.25 : H;
    const double margin = K * 0x1p-98;
    const uint64_t W = static_cast<uint64_t>(std::ldexp(K, 52 - E));
    if (J > 0.0 && J > H - margin) {
      const int c = cmp_midpoint(an, ad, 2 * W + 1, E - 53);
      if (c > 0 || (c == 0 && (W & 1) != 0)) K = K + Q;
    } else if (J < 0.0 && -J > L - margin) {
      double S;
      int c;
      if (!pow2) {
        S = Q;
        c = cmp_midpoint(an, ad, 2 * W - 1, E - 53);
      } else {
        S = Q * 0.5;
        c = cmp_midpoint(an, ad, (UINT64_C(1) << 54) - 1, E - 54);
      }
      if (c < 0) {
        K = K - S;
      } else if (c == 0) {
        const double below = K - S;
        const uint64_t steps = static_cast<uint64_t>(below / S);
        if ((steps & 1) == 0) K = below;
      }
    }
  }
  return negative ? -K : K;
}

bool dd_round_check(double* out, DoubleDouble x) noexcept {
  const double c = x.hi + x.lo;
  const double ac = std::fabs(c);
  if (!(ac >= 0x1p-1020) || ac >= 0x1p1022) return false;
  const double r = (x.hi - c) + x.lo;
  const double rr = c < 0.0 ? -r : r;
  const int E = exponent_of(ac);
  const double U = std::ldexp(1.0, E - 52);
  const double up = U * 0.5 - rr;
  const double below = ac == std::ldexp(1.0, E) ? U * 0.25 : U * 0.5;
  const double B = ac * 0x1p-88 * 1.001;
  if (up > B && rr + below > B) {
    *out = c;
    return true;
  }
  return false;
}

}  // namespace kr
