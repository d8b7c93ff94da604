// Bit-pattern comparisons of doubles.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>

namespace krtest {

inline uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }
inline bool is_canonical_nan(double x) { return bits(x) == UINT64_C(0x7ff8000000000000); }

// Distance in units of the last place between two finite doubles of any sign.
inline uint64_t ulp_distance(double a, double b) {
  auto key = [](double x) {
    int64_t i = std::bit_cast<int64_t>(x);
    return i < 0 ? static_cast<uint64_t>(INT64_MIN) - static_cast<uint64_t>(i) : static_cast<uint64_t>(i) + static_cast<uint64_t>(INT64_MIN);
  };
  uint64_t ka = key(a), kb = key(b);
  return ka > kb ? ka - kb : kb - ka;
}

inline std::string hexbits(double x) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%016llx", static_cast<unsigned long long>(bits(x)));
  return b;
}

}  // namespace krtest

// EXPECT that two doubles have the same bit pattern.
#define EXPECT_BITEQ(a, b) EXPECT_EQ(krtest::bits(a), krtest::bits(b)) << krtest::hexbits(a) << " vs " << krtest::hexbits(b)
