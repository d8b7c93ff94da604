// VAR, STDDEV and STDERR through their slots.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ta/common/slot_harness.h"

namespace {
using tatest::check_entry;
using tatest::Frac;
using tatest::make_params;
using tatest::Series;
using tatest::x0_series;
using tatest::pair_series;


TEST(TaVariance, StatedValues) {
  const Series s = x0_series({1, 2, 3, 4});
  EXPECT_EQ(check_entry("VAR", make_params({{4}, {1}}), 1, s)[3], 1.25);
  EXPECT_EQ(check_entry("STDERR", make_params({{4}}), 1, s)[3], 0.5590169943749475);
  EXPECT_EQ(check_entry("STDDEV", make_params({{4}, {1}}), 1, s)[3], 1.118033988749895);
  EXPECT_EQ(check_entry("STDDEV", make_params({{4}, {-2}}), 1, s)[3], -2.23606797749979);
  const Series flat = x0_series({7, 7, 7});
  EXPECT_EQ(krtest::bits(check_entry("STDDEV", make_params({{2}, {-1}}), 1, flat)[2]), krtest::bits(-0.0));
  EXPECT_EQ(krtest::bits(check_entry("STDDEV", make_params({{2}, {0}}), 1, s)[2]), krtest::bits(0.0));
  for (double v : check_entry("VAR", make_params({{1}, {1}}), 1, s)) EXPECT_EQ(krtest::bits(v), 0u);
  const std::vector<double> w = check_entry("VAR", make_params({{4}, {1}}), 1, s);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(krtest::is_canonical_nan(w[i]));
}

// A constant added to every tick changes no bit; large ticks and long windows stay exact.
TEST(TaVariance, ShiftInvariantAndLargeTicks) {
  const std::vector<int64_t> base = tatest::walk(3000, 0, 1000, 7);
  for (int64_t shift : {INT64_C(0), INT64_C(123456789), (INT64_C(1) << 45) - 5000, -(INT64_C(1) << 45)}) {
    std::vector<int64_t> v = base;
    for (auto& x : v) x += shift;
    for (const char* name : {"VAR", "STDDEV", "STDERR"})
      for (int64_t scale : {INT64_C(1), INT64_C(7), INT64_C(100000000), (INT64_C(1) << 31) + 1}) {
        const auto p = make_params({{50}, {3, 2}});
        std::vector<double> a = check_entry(name, p, scale, x0_series(base));
        std::vector<double> b = check_entry(name, p, scale, x0_series(v));
        tatest::expect_same_bits(a, b, 49, name);
      }
  }
}

// Offsets near 2^47 over 100000 bars pass int64 in the window sum and 2^127 in n * sumsq.
TEST(TaVariance, WideWindowOfExtremeTicks) {
  std::vector<int64_t> v(100010);
  const int64_t top = (INT64_C(1) << 46) - 1;
  for (size_t i = 0; i < v.size(); ++i) v[i] = i == 0 ? -top : (i % 2 ? top : top - 1);
  // Every window after the first holds 50000 ticks of top and top - 1 once the anchor is gone.
  const std::vector<double> var = check_entry("VAR", make_params({{100000}, {1}}), 1, x0_series(v));
  EXPECT_EQ(var[100005], 0.25);
  const std::vector<double> sd = check_entry("STDDEV", make_params({{100000}, {1}}), 1, x0_series(v));
  EXPECT_EQ(sd[100005], 0.5);
  const std::vector<double> se = check_entry("STDERR", make_params({{100000}}), 1, x0_series(v));
  EXPECT_EQ(se[100005], 0.0015811388300841897);  // sqrt(1/400000)
  // scale^2 n^2 passes 2^127 at scale 2^52: the DoubleDouble path, never a wrapped value.
  const std::vector<double> big = check_entry("VAR", make_params({{100000}, {1}}), INT64_C(1) << 52, x0_series(v));
  EXPECT_EQ(big[100005], 0.25 / 0x1p104);
}
}  // namespace

// The column batch against the stream in every build at the bounds of its lane form (n = 20):
// n^2 R^2 at 2^53 - 1 and past it, n (|first tick| + R) at 2^53 - 1 and past it, scale^2 n^2
// (scale^2 n^3 for STDERR) either side of 2^53, with and without a multiplier, and lengths that
// end blocks and vectors part way.
TEST(TaVariance, ColumnBatchAtItsLimits) {
  // The first tick a, then a or a + r by a fixed pattern: the range is r.
  auto levels = [](int64_t n, int64_t a, int64_t r) {
    std::vector<int64_t> v(static_cast<size_t>(n), a);
    for (int64_t t = 1; t < n; ++t) v[static_cast<size_t>(t)] = (t * t) % 7 < 3 ? a + r : a;
    return v;
  };
  const int64_t edge = 450359962737049;  // (2^53 - 1) / 20
  const std::vector<int64_t> series[] = {
      levels(701, 0, 4745313), levels(701, 0, 4745314), levels(701, edge - 1000, 1000),
      levels(701, edge - 999, 1000), levels(701, -edge + 1000, 1000), tatest::walk(1029, 1500000, 500, 3),
      tatest::walk(13, 1500000, 500, 4),
  };
  struct Scale {
    const char* name;
    int64_t scale;
  };
  // 4745313^2 * 400 and 1061084^2 * 8000 are the last below 2^53.
  const Scale scales[] = {{"VAR", 1},       {"VAR", 4745313},    {"VAR", 4745314},    {"STDDEV", 1},
                          {"STDDEV", 100},  {"STDDEV", 4745313}, {"STDDEV", 4745314}, {"STDERR", 1},
                          {"STDERR", 1061084}, {"STDERR", 1061085}};
  for (const auto& x : series)
    for (const Scale& s : scales) {
      check_entry(s.name, make_params({{20}, {1}}), s.scale, x0_series(x));
      if (std::string(s.name) == "STDDEV") check_entry(s.name, make_params({{20}, {3, 2}}), s.scale, x0_series(x));
    }
}

// Over a window of two ticks a, b at scale s, STDDEV is |a - b| / (2 s) rounded once: one IEEE
// division of integers below 2^53, an exact truth for the lane root. Odd scales near 2^25 put
// the quotient within about 2^-27 ulp of a rounding midpoint on either side, and differences
// next to 2 s 2^k put it just below and above a power of two, where the neighbour below is
// half an ulp away.
TEST(TaVariance, TwoTickRootIsOneDivision) {
  for (int64_t s : {INT64_C(1), INT64_C(3), INT64_C(33554431), INT64_C(33554393), INT64_C(23726566)}) {
    const int64_t top = INT64_C(1) << 25;  // n R^2 at most 2^51: the lane form
    std::vector<int64_t> d;
    uint64_t z = 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(s);
    for (int i = 0; i < 3000; ++i) {
      z ^= z << 13, z ^= z >> 7, z ^= z << 17;
      d.push_back(static_cast<int64_t>(z % static_cast<uint64_t>(top)));
    }
    // d with d 2^(52-E) - s (2j + 1) = r for a small odd r and the root in [2^E, 2^(E+1)): its
    // root lies r / (2 s) ulp from a midpoint, above it for r > 0 and below for r < 0.
    if (s > 1000 && s % 2 == 1) {
      const uint64_t half = static_cast<uint64_t>(s + 1) / 2, us = static_cast<uint64_t>(s);  // 1/2 mod s
      for (int E = -2; E >= -12; --E) {
        uint64_t inv = 1;
        for (int j = 0; j < 52 - E; ++j) inv = static_cast<uint64_t>((static_cast<unsigned __int128>(inv) * half) % us);
        for (int64_t r : {-3, -1, 1, 3}) {
          const uint64_t rr = static_cast<uint64_t>(r < 0 ? s + r : r);
          const int64_t d0 = static_cast<int64_t>(static_cast<uint64_t>((static_cast<unsigned __int128>(rr) * inv) % us));
          const double lo = std::ldexp(static_cast<double>(2 * s), E), hi = 2 * lo;
          for (int64_t v = d0; v <= top && v < hi; v += s)
            if (lo <= static_cast<double>(v)) d.push_back(v);
        }
      }
    }
    for (int64_t k = 2 * s; k <= top; k *= 2)
      for (int64_t e = -3; e <= 3; ++e)
        if (k + e >= 0 && k + e <= top) d.push_back(k + e);
    for (int64_t k = 2 * s; k >= 2; k /= 2)
      for (int64_t e = -3; e <= 3; ++e)
        if (k + e >= 0 && k + e <= top) d.push_back(k + e);
    // Ticks from 0 to top (the range the lane form admits) whose consecutive differences run
    // through the list.
    std::vector<int64_t> x{0};
    for (int64_t v : d) {
      const int64_t a = x.back();
      if (a + v > top && a - v < 0) x.push_back(0);
      x.push_back(x.back() + v <= top ? x.back() + v : x.back() - v);
    }
    const std::vector<double> got = check_entry("STDDEV", make_params({{2}, {1}}), s, x0_series(x));
    for (size_t t = 1; t < x.size(); ++t) {
      const int64_t diff = x[t] > x[t - 1] ? x[t] - x[t - 1] : x[t - 1] - x[t];
      const double want = static_cast<double>(diff) / static_cast<double>(2 * s);
      ASSERT_EQ(krtest::bits(got[t]), krtest::bits(want)) << "scale " << s << " bar " << t << " difference " << diff;
    }
  }
}

// Windows of three ticks whose n^2 variance N is (D - 1) / 4^k, D = 9 s^2 between 2^52 and
// 2^53: the root 2^-k sqrt(1 - 1 / D) rounds to the neighbour below the power of two 2^-k, half
// an ulp of it away; for these scales the product of N and RN(1 / D) is 4^-k itself.
TEST(TaVariance, LaneRootJustBelowAPowerOfTwo) {
  struct Case {
    int64_t scale;
    int k;
    int64_t a, b, c;
  };
  const Case cases[] = {{29627733, 7, 1000000, 514730, 503435}, {30086485, 7, 1000000, 505306, 497549},
                         {26563925, 11, 1000000, 972699, 972276}};
  for (const Case& c : cases) {
    std::vector<int64_t> x;
    for (int i = 0; i < 41; ++i) x.push_back(i % 3 == 0 ? c.a : i % 3 == 1 ? c.b : c.c);
    const std::vector<double> got = check_entry("STDDEV", make_params({{3}, {1}}), c.scale, x0_series(x));
    const double want = std::nextafter(std::ldexp(1.0, -c.k), 0.0);
    for (size_t t = 2; t < x.size(); ++t)
      ASSERT_EQ(krtest::bits(got[t]), krtest::bits(want)) << "scale " << c.scale << " bar " << t;
  }
}
