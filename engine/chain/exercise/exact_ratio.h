// The quotient of two non-negative 128-bit integers rounded once to the nearest double, ties to
// even, by exact integer long division (no range limit on either operand).
#pragma once

#include <cmath>
#include <cstdint>

namespace kr {

inline double exact_ratio_u128(unsigned __int128 num, unsigned __int128 den) {
  using u128 = unsigned __int128;
  constexpr u128 kSmall = u128(1) << 53;
  if (num == 0) return 0.0;
  if (num < kSmall && den < kSmall)
    return static_cast<double>(static_cast<uint64_t>(num)) / static_cast<double>(static_cast<uint64_t>(den));
  auto bitlen = [](u128 v) {
    const uint64_t hi = static_cast<uint64_t>(v >> 64);
    if (hi) return 128 - __builtin_clzll(hi);
    const uint64_t lo = static_cast<uint64_t>(v);
    return lo ? 64 - __builtin_clzll(lo) : 0;
  };
  // m: 55 significant bits of the quotient (53 kept, a guard bit, a rounding bit), scaled by 2^e;
  // sticky: whether anything below them is non-zero.
  u128 m = num / den, rem = num % den;
  int e = 0;
  bool sticky = false;
  const int L = bitlen(m);
  if (L > 55) {
    const int drop = L - 55;
    sticky = (m & ((u128(1) << drop) - 1)) != 0;
    m >>= drop;
    e = drop;
  }
  while (bitlen(m) < 55) {  // rem < den < 2^127, so 2 rem fits
    rem <<= 1;
    m <<= 1;
    if (rem >= den) {
      rem -= den;
      m |= 1;
    }
    --e;
  }
  sticky = sticky || rem != 0;
  uint64_t mant = static_cast<uint64_t>(m >> 2);
  const bool guard = ((m >> 1) & 1) != 0;
  const bool rest = (m & 1) != 0 || sticky;
  if (guard && (rest || (mant & 1))) ++mant;
  return std::ldexp(static_cast<double>(mant), e + 2);
}

}  // namespace kr
