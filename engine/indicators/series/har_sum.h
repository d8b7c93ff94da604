// The HAR window sums: FixedSum images (100 fraction bits) in a 192-bit accumulator, so that every
// value the HAR export admits (below 6.7e7, a little under 2^26) gives the exact 5- and 22-bar
// means. A 128-bit FixedSum holds values below 2^27 only and its images stop at 2^25, which the
// admitted values pass; where they do not, the sums and the means are those of FixedSum.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "indicators/local_ns.h"
#include "indicators/series/exact_log.h"

KRIND_LOCAL_BEGIN

// floor(v * 2^100) for 2^-100 <= v < 2^27; 0 for v <= 0, NaN, subnormals and tiny values; 2^127
// for larger values. Below 2^25 it equals fixed_image.
inline unsigned __int128 har_image(double v) {
  const uint64_t u = std::bit_cast<uint64_t>(v);
  if (u >> 63) return 0;
  const int E = static_cast<int>(u >> 52);
  const uint64_t frac = u & ((static_cast<uint64_t>(1) << 52) - 1);
  if (E == 0) return 0;
  if (E == 2047) return frac ? 0 : static_cast<unsigned __int128>(1) << 127;
  const uint64_t M = frac | (static_cast<uint64_t>(1) << 52);
  const int shift = E - 975;
  if (shift >= 0) {
    if (E > 1049) return static_cast<unsigned __int128>(1) << 127;
    return static_cast<unsigned __int128>(M) << shift;
  }
  if (-shift >= 64) return 0;
  return static_cast<unsigned __int128>(M >> (-shift));
}

// A nonnegative 192-bit sum of images: value (hi * 2^128 + lo) * 2^-100.
struct HarSum {
  unsigned __int128 lo = 0;
  uint64_t hi = 0;

  void add(unsigned __int128 v) {
    const unsigned __int128 r = lo + v;
    hi += r < lo ? 1 : 0;
    lo = r;
  }
  void sub(unsigned __int128 v) {
    hi -= lo < v ? 1 : 0;
    lo -= v;
  }
};

// The sum divided by n (1 <= n < 2^32) times 2^-100, rounded once to the nearest double, ties to
// even; +0.0 for a zero sum.
inline double har_mean(const HarSum& s, uint32_t n) {
  constexpr unsigned __int128 kTop = static_cast<unsigned __int128>(1) << 127;
  if (s.hi == 0 && s.lo < kTop) return fixed_to_double(static_cast<FixedSum>(s.lo), static_cast<int64_t>(n));
  // Long division of the three 64-bit limbs by n: quotient q and remainder r.
  uint64_t limb[3] = {s.hi, static_cast<uint64_t>(s.lo >> 64), static_cast<uint64_t>(s.lo)};
  uint64_t q[3];
  unsigned __int128 r = 0;
  for (int i = 0; i < 3; ++i) {
    const unsigned __int128 cur = (r << 64) | limb[i];
    q[i] = static_cast<uint64_t>(cur / n);
    r = cur % n;
  }
  // q >= 2^127 / n, so it has more than 53 bits; keep its top 53 bits and round on the rest,
  // with the remainder as a sticky bit.
  int bitlen;
  if (q[0])
    bitlen = 128 + 64 - std::countl_zero(q[0]);
  else
    bitlen = 64 + 64 - std::countl_zero(q[1]);
  const int shift = bitlen - 53;  // >= 70
  const unsigned __int128 qlo = (static_cast<unsigned __int128>(q[1]) << 64) | q[2];
  uint64_t m;
  bool above, tie;
  if (shift >= 128) {
    m = q[0] >> (shift - 128);
    const uint64_t restHi = q[0] & ((static_cast<uint64_t>(1) << (shift - 128)) - 1);
    const uint64_t halfHi = shift - 128 > 0 ? static_cast<uint64_t>(1) << (shift - 129) : 0;
    if (shift == 128) {
      above = qlo > kTop;
      tie = qlo == kTop;
    } else {
      above = restHi > halfHi || (restHi == halfHi && qlo != 0);
      tie = restHi == halfHi && qlo == 0;
    }
  } else {
    m = static_cast<uint64_t>((static_cast<unsigned __int128>(q[0]) << (128 - shift)) | (qlo >> shift));
    const unsigned __int128 rest = qlo & ((static_cast<unsigned __int128>(1) << shift) - 1);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    above = rest > half;
    tie = rest == half;
  }
  if (above || (tie && (r != 0 || (m & 1)))) ++m;
  return std::ldexp(static_cast<double>(m), shift - 100);
}

KRIND_LOCAL_END
