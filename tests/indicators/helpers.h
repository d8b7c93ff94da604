// Helpers of the indicator suites: generated tick series, fixture files, bit digests.
#pragma once

#include <gtest/gtest.h>
#include <korvane.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace indtest {

// The generator of tools/indicators_fixtures.py: state = state * A + C mod 2^64, value = state >> 11.
struct Lcg {
  uint64_t s;
  explicit Lcg(uint64_t seed) : s(seed) {}
  uint64_t next() {
    s = s * UINT64_C(6364136223846793005) + UINT64_C(1442695040888963407);
    return s >> 11;
  }
};

// base + (value mod (2 amp + 1)) - amp, n values.
inline std::vector<int64_t> series(uint64_t seed, int64_t n, int64_t base, int64_t amp) {
  Lcg g(seed);
  std::vector<int64_t> v(static_cast<size_t>(n));
  const uint64_t m = static_cast<uint64_t>(2 * amp + 1);
  for (auto& x : v) x = base + static_cast<int64_t>(g.next() % m) - amp;
  return v;
}

inline std::string fixture_path(const char* name) { return std::string(KR_SOURCE_DIR) + "/tests/indicators/fixtures/" + name; }

inline __int128 parse_i128(const std::string& t) {
  bool neg = !t.empty() && t[0] == '-';
  unsigned __int128 v = 0;
  for (size_t i = neg ? 1 : 0; i < t.size(); ++i) v = v * 10 + static_cast<unsigned>(t[i] - '0');
  return static_cast<__int128>(neg ? 0 - v : v);  // -2^127 without a signed overflow
}

inline uint64_t parse_hex(const std::string& t) { return std::stoull(t, nullptr, 16); }

// FNV-1a over the bit patterns of doubles.
inline uint64_t digest(const std::vector<double>& v, uint64_t h = UINT64_C(1469598103934665603)) {
  for (double d : v) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    for (int i = 0; i < 8; ++i) {
      h ^= (b >> (8 * i)) & 0xff;
      h *= UINT64_C(1099511628211);
    }
  }
  return h;
}

// Series of four characters in turn: moderate ticks, ticks near 2^45 (wide paths), wide swings,
// and a flat series.
inline std::vector<int64_t> mixed_data(int64_t nsym, int64_t nbar) {
  std::vector<int64_t> x;
  for (int64_t s = 0; s < nsym; ++s) {
    std::vector<int64_t> v;
    switch (s % 4) {
      case 0: v = series(100 + s, nbar, 10000, 300); break;
      case 1: v = series(100 + s, nbar, (INT64_C(1) << 45) - 5000, 4000); break;
      case 2: v = series(100 + s, nbar, 0, INT64_C(1) << 22); break;
      default: v = std::vector<int64_t>(static_cast<size_t>(nbar), 424242); break;
    }
    x.insert(x.end(), v.begin(), v.end());
  }
  return x;
}

// Ticks x whose quotient x / scale (odd scale) lies within 1 / (scale * 2^39) of a midpoint between
// two doubles near 2^14: x * 2^39 - M * scale = +-1 for an odd 54-bit M. These sit inside the
// near-tie band of the reciprocal division.
inline std::vector<int64_t> near_ties(uint64_t seed, int64_t n, int64_t scale) {
  const uint64_t D = static_cast<uint64_t>(scale);
  uint64_t inv = D;  // D^-1 mod 2^64 by Newton steps
  for (int i = 0; i < 6; ++i) inv *= 2 - D * inv;
  const uint64_t mask = (UINT64_C(1) << 39) - 1;
  Lcg g(seed);
  std::vector<int64_t> v(static_cast<size_t>(n));
  for (auto& x : v) {
    const bool plus = (g.next() & 1) != 0;                 // M * D = -1 or +1 mod 2^39
    const uint64_t m0 = plus ? ((~inv + 1) & mask) : (inv & mask);
    const unsigned __int128 M = m0 + ((UINT64_C(1) << 14) + (g.next() & ((UINT64_C(1) << 14) - 1))) * (mask + 1);
    const unsigned __int128 md = M * D;
    x = static_cast<int64_t>((plus ? md + 1 : md - 1) >> 39);
  }
  return v;
}

inline std::vector<double> filled(int64_t n, double v = -12345.0) { return std::vector<double>(static_cast<size_t>(n), v); }

}  // namespace indtest
