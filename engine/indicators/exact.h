// Exact integer ratios of the indicator engine: the correctly rounded quotient and square root of
// a quotient of two integers, and tick arithmetic without undefined behaviour.
//
// Pure functions of their arguments (no state, no allocation); identical in every build. Kernel
// sources get their own copy (local_ns.h).
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "indicators/dd.h"
#include "indicators/local_ns.h"
#include "numerics/double_double.h"
#include "numerics/fp.h"

KRIND_LOCAL_BEGIN

using i128 = __int128;
using u128 = unsigned __int128;

// |t| as unsigned; INT64_MIN gives 2^63.
inline uint64_t tick_magnitude(int64_t t) {
  const uint64_t u = static_cast<uint64_t>(t);
  return t < 0 ? (~u + 1) : u;
}
// a - b in two's complement (wraps instead of overflowing).
inline int64_t tick_sub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

namespace exact_detail {

inline constexpr uint64_t kMant = (UINT64_C(1) << 52) - 1;
inline constexpr double kRel98 = 3.1554436208840472e-30;  // 2^-98
inline constexpr double kBand30 = 9.313225746154785e-10;  // 2^-30

// A 128-bit magnitude as a double-double: bits 86..127, 43..85 and 0..42 converted exactly and
// added with error-free sums.
inline DoubleDouble u128_to_dd(u128 v) {
  const u128 m43 = (static_cast<u128>(1) << 43) - 1;
  const double a2 = std::ldexp(static_cast<double>(static_cast<uint64_t>(v >> 86)), 86);
  const double a1 = std::ldexp(static_cast<double>(static_cast<uint64_t>((v >> 43) & m43)), 43);
  const double a0 = static_cast<double>(static_cast<uint64_t>(v & m43));
  const DoubleDouble s = two_sum(a2, a1);
  const DoubleDouble t = two_sum(s.hi, a0);
  const double lo = s.lo + t.lo;
  return fast_two_sum(t.hi, lo);
}

// Unit in the last place of a positive normal double, built from its exponent.
inline double ulp_of(double g) {
  const uint64_t b = std::bit_cast<uint64_t>(g);
  return std::bit_cast<double>((b & ~kMant) - (UINT64_C(52) << 52));
}
inline bool is_pow2(double g) { return (std::bit_cast<uint64_t>(g) & kMant) == 0; }
inline uint64_t significand(double g) { return (std::bit_cast<uint64_t>(g) & kMant) | (UINT64_C(1) << 52); }
inline int exponent_of(double g) { return static_cast<int>(std::bit_cast<uint64_t>(g) >> 52) - 1023; }

// 256-bit unsigned integers for the midpoint decisions.
struct U256 {
  uint64_t w[4];  // little-endian limbs
};
inline U256 u256_of(u128 v) { return {{static_cast<uint64_t>(v), static_cast<uint64_t>(v >> 64), 0, 0}}; }
inline U256 u256_mul(u128 a, u128 b) {
  const uint64_t a0 = static_cast<uint64_t>(a), a1 = static_cast<uint64_t>(a >> 64);
  const uint64_t b0 = static_cast<uint64_t>(b), b1 = static_cast<uint64_t>(b >> 64);
  U256 r{{0, 0, 0, 0}};
  const uint64_t av[2] = {a0, a1}, bv[2] = {b0, b1};
  for (int i = 0; i < 2; ++i) {
    u128 carry = 0;
    for (int j = 0; j < 2; ++j) {
      const u128 cur = static_cast<u128>(av[i]) * bv[j] + r.w[i + j] + carry;
      r.w[i + j] = static_cast<uint64_t>(cur);
      carry = cur >> 64;
    }
    int k = i + 2;
    while (carry != 0 && k < 4) {
      const u128 cur = static_cast<u128>(r.w[k]) + carry;
      r.w[k] = static_cast<uint64_t>(cur);
      carry = cur >> 64;
      ++k;
    }
  }
  return r;
}
// v << s; false when bits would be lost.
inline bool u256_shl(U256 v, int s, U256* out) {
  if (s < 0) return false;
  const int limbs = s / 64, bitsh = s % 64;
  U256 r{{0, 0, 0, 0}};
  for (int i = 3; i >= 0; --i) {
    if (v.w[i] == 0) continue;
    const int dst = i + limbs;
    if (dst >= 4) return false;
    r.w[dst] |= v.w[i] << bitsh;
    if (bitsh != 0) {
      const uint64_t spill = v.w[i] >> (64 - bitsh);
      if (spill != 0) {
        if (dst + 1 >= 4) return false;
        r.w[dst + 1] |= spill;
      }
    }
  }
  *out = r;
  return true;
}
inline int u256_cmp(const U256& a, const U256& b) {
  for (int i = 3; i >= 0; --i) {
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
  }
  return 0;
}

// Sign of n - m * d * 2^t, exact in 256-bit integers (m < 2^55, d < 2^127).
inline int cmp_scaled(u128 n, u128 d, uint64_t m, int t) {
  const U256 rhs = u256_mul(d, static_cast<u128>(m));
  U256 l = u256_of(n), r = rhs;
  if (t >= 0) {
    if (!u256_shl(rhs, t, &r)) return -1;  // right side beyond 2^256 > n
  } else if (!u256_shl(l, -t, &l)) {
    return 1;  // left side beyond 2^256 > m * d
  }
  return u256_cmp(l, r);
}

}  // namespace exact_detail

// The double nearest to n / d (ties to even) for d != 0, for every denominator; a zero quotient
// is +0. The one decision procedure of the engine, so that batch kernels, streams and the
// registry round every ratio alike.
inline double exact_ratio_to_double(i128 n, i128 d) { return kr::exact_ratio_to_double(n, d); }

// The double nearest to sqrt(n / d) (ties to even) for n >= 0 and d > 0; n = 0 gives +0. A
// negative quotient (no valid input gives one) yields the canonical NaN.
inline double exact_sqrt_ratio_to_double(i128 n, i128 d) {
  using namespace exact_detail;
  if (d < 0) {
    n = static_cast<i128>(~static_cast<u128>(n) + 1);
    d = static_cast<i128>(~static_cast<u128>(d) + 1);
  }
  if (n == 0) return 0.0;
  if (n < 0 || d == 0) return kr::kNaN;
  const u128 un = static_cast<u128>(n), ud = static_cast<u128>(d);
  constexpr u128 k53 = (static_cast<u128>(1) << 53) - 1;
  if (un <= k53 && ud <= k53) {
    const double N = static_cast<double>(static_cast<uint64_t>(un));
    const double D = static_cast<double>(static_cast<uint64_t>(ud));
    const double v = N / D;
    const double s = std::sqrt(v);
    const double p = s * s;
    const double pe = std::fma(s, s, -p);
    const double rho = std::fma(-v, D, N);
    const double c = (((v - p) - pe) + rho / D) / (s + s);
    const double u = ulp_of(s);
    const bool p2 = is_pow2(s);
    const double h = (p2 && c < 0.0) ? u * 0.25 : u * 0.5;
    const double ac = std::fabs(c);
    const double band = h * kBand30;
    if (!(h - band < ac && ac < h + band)) {
      if (ac < h) return s;
      if (c > 0.0) return s + u;
      return p2 ? s - u * 0.5 : s - u;
    }
  }
  const DoubleDouble q = dd_div(u128_to_dd(un), u128_to_dd(ud));
  if (q.hi <= 0.0) return q.hi == 0.0 ? 0.0 : kr::kNaN;
  const double s = std::sqrt(q.hi);
  const double p = s * s;
  const double c = (q.lo + ((q.hi - p) - std::fma(s, s, -p))) / (s + s);
  const double g = s + c;
  const double e = c - (g - s);
  if (e == 0.0) return g;
  const double u = ulp_of(g);
  const double mu = g * kRel98;
  const uint64_t k = significand(g);
  const int E = exponent_of(g);
  uint64_t M;
  int t;
  double lower, upper;
  bool lower_even;
  if (e > 0.0) {
    if (e <= u * 0.5 - mu) return g;
    M = 2 * k + 1;
    t = E - 53;
    lower = g;
    upper = g + u;
    lower_even = (k & 1) == 0;
  } else if (is_pow2(g)) {
    if (-e <= u * 0.25 - mu) return g;
    M = 4 * k - 1;
    t = E - 54;
    lower = g - u * 0.5;
    upper = g;
    lower_even = false;
  } else {
    if (-e <= u * 0.5 - mu) return g;
    M = 2 * k - 1;
    t = E - 53;
    lower = g - u;
    upper = g;
    lower_even = (k & 1) != 0;
  }
  // n / d against m^2 = M^2 * 2^(2t): n * 2^(-2t) against d * M^2 (t < 0), n against d * M^2 * 2^(2t).
  const u128 m2 = static_cast<u128>(M) * M;
  const U256 dm2 = u256_mul(ud, m2);
  U256 lhs = u256_of(un), rhs = dm2;
  int cmp;
  if (t < 0) {
    cmp = u256_shl(lhs, -2 * t, &lhs) ? u256_cmp(lhs, rhs) : 1;
  } else {
    cmp = u256_shl(dm2, 2 * t, &rhs) ? u256_cmp(lhs, rhs) : -1;
  }
  if (cmp > 0) return upper;
  if (cmp < 0) return lower;
  return lower_even ? lower : upper;
}

KRIND_LOCAL_END
