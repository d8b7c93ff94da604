// Shared pieces of this folder's suites: the reference walk that tools/ta_change_ref.py models,
// its expected values, and small series builders.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ta/common/slot_checks.h"

namespace changetest {

using tatest::Outputs;
using tatest::Series;

// The xorshift64 random walk of the reference script.
inline std::vector<int64_t> walk(int n, uint64_t seed, int64_t level, int64_t step) {
  uint64_t z = seed * 0x9E3779B97F4A7C15ull + 1;
  std::vector<int64_t> v;
  int64_t x = level;
  for (int i = 0; i < n; ++i) {
    z ^= z << 13, z ^= z >> 7, z ^= z << 17;
    x += static_cast<int64_t>(z % static_cast<uint64_t>(2 * step + 1)) - step;
    v.push_back(x);
  }
  return v;
}

// The bars of the reference script's ohlc(): open near the previous close, high and low around.
inline Series ohlc(int n, uint64_t seed) {
  uint64_t z = seed * 0x9E3779B97F4A7C15ull + 1;
  auto next = [&z] {
    z ^= z << 13, z ^= z >> 7, z ^= z << 17;
    return z;
  };
  Series s;
  s.nbar = n;
  int64_t c = 100000;
  for (int i = 0; i < n; ++i) {
    const int64_t o = c + static_cast<int64_t>(next() % 41) - 20;
    c = o + static_cast<int64_t>(next() % 201) - 100;
    const int64_t h = std::max(o, c) + static_cast<int64_t>(next() % 30);
    const int64_t l = std::min(o, c) - static_cast<int64_t>(next() % 30);
    s.open.push_back(o), s.high.push_back(h), s.low.push_back(l), s.close.push_back(c);
  }
  s.x0 = s.close;
  return s;
}

inline Series x0_of(std::vector<int64_t> v) {
  Series s;
  s.nbar = static_cast<int64_t>(v.size());
  s.close = v;
  s.x0 = std::move(v);
  return s;
}

// Bars with every column equal to the given ticks.
inline Series flat_bars(std::vector<int64_t> v) {
  Series s = x0_of(v);
  s.open = s.high = s.low = s.close = v;
  return s;
}

// A series rising (step > 0), falling or flat by `step` ticks a bar.
inline Series ramp(int n, int64_t start, int64_t step) {
  std::vector<int64_t> v;
  for (int i = 0; i < n; ++i) v.push_back(start + step * i);
  return x0_of(v);
}

struct Expected {
  int bar;
  double v0;
  double v1 = 0.0;
};

#include "ta/change/ref_values.inc"

template <size_t N>
void expect_reference(const Outputs& o, const Expected (&want)[N], int nout, const char* what) {
  for (const Expected& e : want) {
    EXPECT_TRUE(tatest::same_bits(o[0][e.bar], e.v0)) << what << " bar " << e.bar << ": " << o[0][e.bar] << " vs " << e.v0;
    if (nout > 1) {
      EXPECT_TRUE(tatest::same_bits(o[1][e.bar], e.v1)) << what << " bar " << e.bar << ": " << o[1][e.bar] << " vs " << e.v1;
    }
  }
}

// Every value from bar `from` on is `want` bit for bit, every earlier one NaN.
inline void expect_constant_from(const std::vector<double>& col, int64_t from, double want, const char* what) {
  for (int64_t i = 0; i < static_cast<int64_t>(col.size()); ++i) {
    const double w = i < from ? kr::kNaN : want;
    ASSERT_TRUE(tatest::same_bits(col[i], w)) << what << " bar " << i << ": " << col[i] << " vs " << w;
  }
}

}  // namespace changetest
