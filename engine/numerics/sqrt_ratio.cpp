#include "numerics/sqrt_ratio.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "numerics/wide_int.h"

namespace kr {

namespace {

// The exponent of a positive normal double and 2^e for a normal power, from the bits (what
// frexp and ldexp give for these arguments, without their calls). Every root below is normal:
// the quick path's lies in [2^-27, 2^27], the DoubleDouble path's in [2^-64, 2^64], so the
// powers 2^(E - 52), 2^E and 2^(52 - E) taken from them are normal too.
int exponent_of(double x) { return static_cast<int>((std::bit_cast<uint64_t>(x) >> 52) & 0x7ff) - 1023; }
double pow2(int e) { return std::bit_cast<double>(static_cast<uint64_t>(e + 1023) << 52); }

}  // namespace

double sqrt_ratio_to_double(i128 N, i128 D) noexcept {
  if (N == 0) return 0.0;
  constexpr i128 k53 = i128(1) << 53;
  if (N >= 1 && N < k53 && D >= 1 && D < k53) {
    const double n = static_cast<double>(static_cast<int64_t>(N));
    const double d = static_cast<double>(static_cast<int64_t>(D));
    const double u = n / d;
    const double r = std::fma(d, -u, n);  // the exact remainder of the division
    const double f = std::sqrt(u);
    const double ff = f * f;
    const double ffl = std::fma(f, f, -ff);
    const double delta = (r / d + ((u - ff) - ffl)) / (f + f);
    const int E = exponent_of(f);
    const double ulp = pow2(E - 52);
    const bool power = f == pow2(E);
    const double h = (power && delta < 0.0) ? ulp * 0.25 : ulp * 0.5;
    const double ad = std::fabs(delta);
    if (std::fabs(ad - h) > h * 0x1p-30) {
      if (!(ad > h)) return f;
      if (delta > 0.0) return f + ulp;
      return power ? f - ulp * 0.5 : f - ulp;
    }
  }
  const DoubleDouble q = dd_div(dd_from_int128(N), dd_from_int128(D));
  if (!(q.hi > 0.0)) return q.hi == 0.0 ? 0.0 : kNaN;
  const double c = std::sqrt(q.hi);
  const double cc = c * c;
  const double corr = (((q.hi - cc) - std::fma(c, c, -cc)) + q.lo) / (c + c);
  const DoubleDouble ml = ddc::fast_two_sum(c, corr);
  const double M = ml.hi, L = ml.lo;
  if (L == 0.0) return M;
  const int E = exponent_of(M);
  const double ulp = pow2(E - 52);
  const bool power = M == pow2(E);
  const double h = (L < 0.0 && power) ? ulp * 0.25 : ulp * 0.5;
  if (std::fabs(L) <= h - M * 0x1p-98) return M;

  // Exact decision: compare N with m^2 D for the midpoint m = c 2^t towards L's side.
  const uint64_t k = static_cast<uint64_t>(M * pow2(52 - E));  // exact: a power of two
  uint64_t odd;
  int t;
  double neighbour;
  if (L > 0.0) {
    odd = 2 * k + 1;
    t = E - 53;
    neighbour = M + ulp;
  } else if (!power) {
    odd = 2 * k - 1;
    t = E - 53;
    neighbour = M - ulp;
  } else {
    odd = (UINT64_C(1) << 54) - 1;
    t = E - 54;
    neighbour = M - ulp * 0.5;
  }
  const u128 sq = u128(odd) * odd;
  const int c3 = u256_cmp_scaled(u256_from(static_cast<u128>(N)), u256_mul(sq, static_cast<u128>(D)), 2 * t);
  const double larger = L > 0.0 ? neighbour : M, smaller = L > 0.0 ? M : neighbour;
  if (c3 > 0) return larger;
  if (c3 < 0) return smaller;
  // A tie: the neighbour of M has the odd significand exactly when M's is even.
  return (k & 1) == 0 ? M : neighbour;
}

}  // namespace kr
