// Unsigned 256-bit integers for the exact midpoint tests of the correctly rounded ratios.
#pragma once

#include <cstdint>

#include "numerics/double_double.h"

namespace kr {

struct U256 {
  u128 hi;
  u128 lo;
};

inline U256 u256_from(u128 v) { return U256{0, v}; }

// Full 128 x 128 -> 256-bit product.
inline U256 u256_mul(u128 a, u128 b) {
  const uint64_t a0 = static_cast<uint64_t>(a), a1 = static_cast<uint64_t>(a >> 64);
  const uint64_t b0 = static_cast<uint64_t>(b), b1 = static_cast<uint64_t>(b >> 64);
  const u128 p00 = u128(a0) * b0, p01 = u128(a0) * b1, p10 = u128(a1) * b0, p11 = u128(a1) * b1;
  const u128 mid = (p00 >> 64) + static_cast<uint64_t>(p01) + static_cast<uint64_t>(p10);
  const u128 lo = (mid << 64) | static_cast<uint64_t>(p00);
  const u128 hi = p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64);
  return U256{hi, lo};
}

inline int u128_bitlen(u128 v) {
  const uint64_t h = static_cast<uint64_t>(v >> 64);
  if (h != 0) return 128 - __builtin_clzll(h);
  const uint64_t l = static_cast<uint64_t>(v);
  return l == 0 ? 0 : 64 - __builtin_clzll(l);
}

inline int u256_bitlen(U256 v) { return v.hi != 0 ? 128 + u128_bitlen(v.hi) : u128_bitlen(v.lo); }

// v << s for 0 <= s < 256; bits shifted out are lost (callers shift only within 256 bits).
inline U256 u256_shl(U256 v, int s) {
  if (s == 0) return v;
  if (s >= 128) return U256{v.lo << (s - 128), 0};
  return U256{(v.hi << s) | (v.lo >> (128 - s)), v.lo << s};
}

inline int u256_cmp(U256 a, U256 b) {
  if (a.hi != b.hi) return a.hi < b.hi ? -1 : 1;
  if (a.lo != b.lo) return a.lo < b.lo ? -1 : 1;
  return 0;
}

// Sign of a - b * 2^s, exact for any integer s (no bits are ever lost).
inline int u256_cmp_scaled(U256 a, U256 b, int s) {
  const int la = u256_bitlen(a), lb0 = u256_bitlen(b);
  if (lb0 == 0) return la == 0 ? 0 : 1;
  if (la == 0) return -1;
  const int lb = lb0 + s;
  if (la != lb) return la < lb ? -1 : 1;
  // Equal lengths (at most 256): shift the shorter operand up to the other.
  if (s > 0) return u256_cmp(a, u256_shl(b, s));
  if (s < 0) return u256_cmp(u256_shl(a, -s), b);
  return u256_cmp(a, b);
}

}  // namespace kr
