// ASI, SI, WAD and ERI: the worked examples, Wilder's range rule, exact rationals of random bars
// (tools/ta_change_ref.py), and the guards of flat bars and of products beyond 128 bits.
#include <array>
#include <cmath>

#include "ta/change/change_common.h"

namespace {

using namespace changetest;
using kr::ta::TaParams;

Series bars_of(std::vector<std::array<int64_t, 4>> v) {
  Series s;
  s.nbar = static_cast<int64_t>(v.size());
  for (const auto& b : v) s.open.push_back(b[0]), s.high.push_back(b[1]), s.low.push_back(b[2]), s.close.push_back(b[3]);
  return s;
}

TEST(Swing, WorkedExample) {
  // Previous bar open 98, close 100; then open 101, high 106, low 100, close 104: 1200/13.
  const Series s = bars_of({{98, 101, 97, 100}, {101, 106, 100, 104}});
  const Outputs si = tatest::check_outputs("SI", {3}, 1, s);
  const Outputs asi = tatest::check_outputs("ASI", {3}, 1, s);
  EXPECT_TRUE(tatest::same_bits(si[0][0], kr::kNaN));
  EXPECT_TRUE(tatest::same_bits(si[0][1], 92.3076923076923)) << si[0][1];
  EXPECT_TRUE(tatest::same_bits(asi[0][0], 0.0));
  EXPECT_TRUE(tatest::same_bits(asi[0][1], 1200.0 / 13.0)) << asi[0][1];
}

TEST(Swing, RangeTermRule) {
  // Previous open and close 100 (j = 0); current open 100 and close 101: N = 1 + 1/2.
  struct Case {
    int64_t high, low;
    double range;  // R by Wilder's rule
  };
  const Case cases[] = {
      {105, 95, 10.0},   // a = b = 5 below r = 10: R = r
      {106, 100, 6.0},   // a = r = 6, b = 0: the tie goes to a, R = a - b/2
      {98, 90, 9.0},     // b = 10 beats a = 2 and r = 8: R = b - a/2
      {110, 103, 8.5},   // a = 10 beats b = 3 and r = 7: R = a - b/2
  };
  for (const Case& c : cases) {
    const Series s = bars_of({{100, 100, 100, 100}, {100, c.high, c.low, 101}});
    const double k = static_cast<double>(std::max(std::abs(c.high - 100), std::abs(c.low - 100)));
    const double want = 50.0 * (1.5 / c.range) * (k / 3.0);
    const double got = tatest::check_outputs("SI", {3}, 1, s)[0][1];
    EXPECT_NEAR(got, want, 1e-13 * want) << c.high << " " << c.low;
  }
  // 75/10 * 5/3 = 12.5 exactly.
  const Series s = bars_of({{100, 100, 100, 100}, {100, 105, 95, 101}});
  EXPECT_TRUE(tatest::same_bits(tatest::check_outputs("SI", {3}, 1, s)[0][1], 12.5));
}

TEST(Swing, FlatMarketAddsNothing) {
  const Series s = flat_bars({500, 500, 500, 500, 500});
  for (const char* name : {"SI", "ASI", "WAD"}) {
    const Outputs o = tatest::check_outputs(name, {}, 1, s);
    expect_constant_from(o[0], name[0] == 'S' ? 1 : 0, 0.0, name);
  }
}

TEST(Swing, RandomBarsAgainstExactRationals) {
  const Series s = ohlc(160, 3);
  expect_reference(tatest::check_outputs("SI", {3}, 1, s), kSi3, 1, "SI limit 3");
  expect_reference(tatest::check_outputs("ASI", {3}, 1, s), kAsi3, 1, "ASI limit 3");
  expect_reference(tatest::check_outputs("SI", {1.75}, 100, s), kSi175, 1, "SI limit 1.75 scale 100");
  expect_reference(tatest::check_outputs("ASI", {1.75}, 100, s), kAsi175, 1, "ASI limit 1.75 scale 100");
  expect_reference(tatest::check_outputs("WAD", {}, 100, s), kWad, 1, "WAD scale 100");
  expect_reference(tatest::check_outputs("ERI", {13}, 100, s), kEri, 2, "ERI(13) scale 100");
}

TEST(Swing, ProductsBeyond128Bits) {
  // Extreme ticks and scale with a limit move of denominator 10^17: both products pass 2^127.
  const int64_t t = INT64_C(1) << 45;
  const Series s = bars_of({{-t, t, -t, -t}, {t, t, -t, t}, {-t, t, -t, -t}});
  TaParams p{};
  p.value[0] = 1.23456789012345e-3;
  p.numerator[0] = INT64_C(123456789012345);
  p.denominator[0] = INT64_C(100000000000000000);
  const int64_t scale = INT64_C(1) << 52;
  // Bar 1: N = R, K = 2t; bar 2 the mirror image.
  const double want = 50.0 * 0x1p46 / (p.value[0] * 0x1p52);
  for (const char* name : {"SI", "ASI"}) {
    const Outputs o = tatest::batch_outputs(tatest::find_entry(name), p, scale, s);
    EXPECT_NEAR(o[0][1], want, 1e-14 * want) << name;
    EXPECT_NEAR(o[0][2], name[0] == 'S' ? -want : 0.0, 1e-14 * want) << name;
  }
}

// ASI adds each bar's quotient of two exact products; below 2^53 the products go as doubles,
// above through 128 bits. Moves near 2^24 ticks put the numerators on both sides of 2^53 (and
// at scale 2^28 the denominators too): bar by bar against the 128-bit quotients summed.
TEST(Swing, AsiProductsEitherSideOf2To53) {
  uint64_t z = 99;
  auto next = [&z] {
    z ^= z << 13, z ^= z >> 7, z ^= z << 17;
    return z;
  };
  std::vector<std::array<int64_t, 4>> v;
  int64_t c = INT64_C(1) << 40;
  for (int i = 0; i < 400; ++i) {
    const int64_t m = INT64_C(1) << (20 + next() % 7);
    const int64_t o = c + static_cast<int64_t>(next() % static_cast<uint64_t>(m)) - m / 2;
    c = o + static_cast<int64_t>(next() % static_cast<uint64_t>(2 * m)) - m;
    v.push_back({o, std::max(o, c) + static_cast<int64_t>(next() % static_cast<uint64_t>(m)),
                 std::min(o, c) - static_cast<int64_t>(next() % static_cast<uint64_t>(m)), c});
  }
  const Series s = bars_of(v);
  for (const int64_t scale : {INT64_C(1), INT64_C(1) << 28}) {
    SCOPED_TRACE(scale);
    const Outputs o = tatest::check_outputs("ASI", {3}, scale, s);
    kr::DoubleDouble asi{0.0, 0.0};
    int below = 0, above = 0;
    for (size_t t = 1; t < v.size(); ++t) {
      const int64_t po = v[t - 1][0], pc = v[t - 1][3], h = v[t][1], l = v[t][2], cl = v[t][3], op = v[t][0];
      const int64_t a = std::llabs(h - pc), b = std::llabs(l - pc), r = h - l, j = std::llabs(pc - po);
      const kr::i128 r4 = a >= std::max(b, r)   ? kr::i128(j) + 4 * kr::i128(a) - 2 * kr::i128(b)
                          : b >= std::max(a, r) ? kr::i128(j) + 4 * kr::i128(b) - 2 * kr::i128(a)
                                                : kr::i128(j) + 4 * kr::i128(r);
      const kr::i128 n4 = kr::i128(pc - po) + 4 * (kr::i128(cl) - pc) + 2 * (kr::i128(cl) - op);
      const kr::i128 num = 50 * kr::i128(std::max(a, b)) * n4, den = kr::i128(scale) * 3 * r4;
      const kr::i128 lim = kr::i128(1) << 53;
      ((num < lim && num > -lim && den < lim) ? below : above) += 1;
      asi = kr::dd_add(asi, kr::dd_div(kr::dd_from_int128(num), kr::dd_from_int128(den)));
      EXPECT_TRUE(tatest::same_bits(o[0][t], asi.hi + asi.lo)) << t;
    }
    EXPECT_GT(below, 20);
    EXPECT_GT(above, 20);
  }
}

TEST(Swing, WadExample) {
  // Close 100, then a bar with low 98 and close 105: 105 - 98 = 7; an unchanged close adds nothing.
  const Series s = bars_of({{100, 101, 99, 100}, {100, 106, 98, 105}, {105, 107, 104, 105}, {105, 106, 101, 103}});
  const Outputs o = tatest::check_outputs("WAD", {}, 1, s);
  EXPECT_TRUE(tatest::same_bits(o[0][0], 0.0));
  EXPECT_TRUE(tatest::same_bits(o[0][1], 7.0));
  EXPECT_TRUE(tatest::same_bits(o[0][2], 7.0));
  EXPECT_TRUE(tatest::same_bits(o[0][3], 7.0 + (103 - 106)));
}

TEST(Swing, EriPeriodOneIsTheBarItself) {
  const Series s = ohlc(50, 8);
  const Outputs o = tatest::check_outputs("ERI", {1}, 1, s);
  for (int64_t i = 0; i < s.nbar; ++i) {
    ASSERT_TRUE(tatest::same_bits(o[0][i], static_cast<double>(s.high[i] - s.close[i]))) << i;
    ASSERT_TRUE(tatest::same_bits(o[1][i], static_cast<double>(s.low[i] - s.close[i]))) << i;
  }
}


// Bar t's exact numerator and denominator (limit move 3), as Wilder's rule gives them.
struct SwingTerms {
  kr::i128 num, den;
};
SwingTerms swing_terms(const std::vector<std::array<int64_t, 4>>& v, size_t t, int64_t scale) {
  const int64_t po = v[t - 1][0], pc = v[t - 1][3], op = v[t][0], h = v[t][1], l = v[t][2], cl = v[t][3];
  const int64_t a = std::llabs(h - pc), b = std::llabs(l - pc), r = h - l, j = std::llabs(pc - po);
  const kr::i128 r4 = a >= std::max(b, r)   ? kr::i128(j) + 4 * kr::i128(a) - 2 * kr::i128(b)
                      : b >= std::max(a, r) ? kr::i128(j) + 4 * kr::i128(b) - 2 * kr::i128(a)
                                            : kr::i128(j) + 4 * kr::i128(r);
  const kr::i128 n4 = kr::i128(pc - po) + 4 * (kr::i128(cl) - pc) + 2 * (kr::i128(cl) - op);
  return {50 * kr::i128(std::max(a, b)) * n4, kr::i128(scale) * 3 * r4};
}

// The batch takes several bars per vector while both products stay below 2^53 and the record's
// step elsewhere. Moves of 2^10 to 2^26 ticks put single lanes of a vector past 2^53; at the odd
// scale the denominators are odd too, so one just past 2^53 is no double. Each SI bar is the
// correctly rounded quotient and ASI the running sum of the 128-bit quotients, in every build.
TEST(Swing, VectorsMixProductsEitherSideOf2To53) {
  uint64_t z = 7;
  auto next = [&z] {
    z ^= z << 13, z ^= z >> 7, z ^= z << 17;
    return z;
  };
  std::vector<std::array<int64_t, 4>> v;
  int64_t c = INT64_C(1) << 40;
  for (int i = 0; i < 600; ++i) {
    const int64_t m = INT64_C(1) << (10 + next() % 17);
    const int64_t o = c + static_cast<int64_t>(next() % static_cast<uint64_t>(m)) - m / 2;
    c = o + static_cast<int64_t>(next() % static_cast<uint64_t>(2 * m)) - m;
    v.push_back({o, std::max(o, c) + static_cast<int64_t>(next() % static_cast<uint64_t>(m)),
                 std::min(o, c) - static_cast<int64_t>(next() % static_cast<uint64_t>(m)), c});
  }
  const Series s = bars_of(v);
  for (const int64_t scale : {INT64_C(1), INT64_C(1) << 28, INT64_C(1000000007)}) {
    SCOPED_TRACE(scale);
    const Outputs si = tatest::check_outputs("SI", {3}, scale, s);
    const Outputs asi = tatest::check_outputs("ASI", {3}, scale, s);
    kr::DoubleDouble sum{0.0, 0.0};
    int below = 0, above = 0;
    for (size_t t = 1; t < v.size(); ++t) {
      const SwingTerms q = swing_terms(v, t, scale);
      const kr::i128 lim = kr::i128(1) << 53;
      ((q.num < lim && q.num > -lim && q.den < lim) ? below : above) += 1;
      EXPECT_TRUE(tatest::same_bits(si[0][t], kr::exact_ratio_to_double(q.num, q.den))) << t;
      sum = kr::dd_add(sum, kr::dd_div(kr::dd_from_int128(q.num), kr::dd_from_int128(q.den)));
      EXPECT_TRUE(tatest::same_bits(asi[0][t], sum.hi + sum.lo)) << t;
    }
    EXPECT_GT(below, 100);
    EXPECT_GT(above, 20);
  }
}

// Bars whose sign of zero the vectors must get right, at every lane position: a flat bar (no
// range term: SI 0, ASI unchanged), a bar with no swing but a gap (K = 0 times a negative N: a
// zero numerator, +0), and ties of the range rule (a = b, a = r, b = r).
TEST(Swing, ZeroTermsAndTiesInsideVectors) {
  const std::array<int64_t, 4> kinds[] = {
      {100, 100, 100, 100},  // no range of its own
      {100, 104, 96, 100},   // a = b = 4 below r = 8
      {100, 106, 100, 103},  // a = r = 6
      {100, 100, 94, 97},    // b = r = 6
      {100, 103, 97, 99},    // a = b = 3, r = 6
  };
  for (int shift = 0; shift < 9; ++shift) {
    std::vector<std::array<int64_t, 4>> v;
    for (int i = 0; i < 40; ++i) {
      const int kind = (i + shift) % 7;
      if (kind == 5) {
        v.push_back({100, 100, 100, 100});
        v.push_back({100, 100, 100, 100});  // flat: r4 = 0
      } else if (kind == 6) {
        v.push_back({106, 108, 99, 100});
        v.push_back({100, 100, 100, 100});  // K = 0 with N = -6: a zero numerator
      } else {
        v.push_back(kinds[kind]);
      }
    }
    const Series s = bars_of(v);
    SCOPED_TRACE(shift);
    const Outputs si = tatest::check_outputs("SI", {3}, 1, s);
    const Outputs asi = tatest::check_outputs("ASI", {3}, 1, s);
    kr::DoubleDouble sum{0.0, 0.0};
    for (size_t t = 1; t < v.size(); ++t) {
      const SwingTerms q = swing_terms(v, t, 1);
      const double want = q.den == 0 ? 0.0 : kr::exact_ratio_to_double(q.num, q.den);
      ASSERT_TRUE(tatest::same_bits(si[0][t], want)) << t;
      if (q.den != 0) sum = kr::dd_add(sum, kr::dd_div(kr::dd_from_int128(q.num), kr::dd_from_int128(q.den)));
      ASSERT_TRUE(tatest::same_bits(asi[0][t], sum.hi + sum.lo)) << t;
    }
  }
}

}  // namespace
