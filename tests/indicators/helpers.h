// Shared pieces of the indicator suites: generated tick series, fixture files, bit digests.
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
  return neg ? -static_cast<__int128>(v) : static_cast<__int128>(v);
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

inline std::vector<double> filled(int64_t n, double v = -12345.0) { return std::vector<double>(static_cast<size_t>(n), v); }

}  // namespace indtest
