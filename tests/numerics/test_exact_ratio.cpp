// DoubleDouble arithmetic and the correctly rounded ratios against exact truths: the stated
// cases, and a million generated ratios (and 200000 square roots) whose correctly rounded values
// Python's exact integer arithmetic computed (tools/streams_exact_fixtures.py).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "certificates/sha256.h"
#include "common/bits.h"
#include "numerics/double_double.h"
#include "numerics/exact_fixture.h"
#include "numerics/sqrt_ratio.h"

using kr::DoubleDouble;
using krtest::i128;
using krtest::u128;

namespace {

constexpr i128 P2(int k) { return i128(1) << k; }

void expect_dd(DoubleDouble got, double hi, double lo) {
  EXPECT_BITEQ(got.hi, hi);
  EXPECT_BITEQ(got.lo, lo);
}

// The generators of tools/streams_exact_fixtures.py, draw for draw.
void ratio_case(krtest::SplitMix& g, i128* num, i128* den) {
  const uint64_t kind = g.below(4);
  i128 n, d;
  if (kind == 0) {
    const int bn = 1 + static_cast<int>(g.below(126));
    n = static_cast<i128>(g.bits(bn));
    const int bd = 1 + static_cast<int>(g.below(71));
    d = static_cast<i128>(g.bits(bd));
    if (d == 0) d = 1;
  } else if (kind == 1 || kind == 2) {
    u128 m;
    if (kind == 1) {
      m = 2 * ((u128(1) << 52) | g.bits(52)) + 1;
    } else {
      m = (u128(1) << 54) - 1;
    }
    const int t = static_cast<int>(g.below(16));
    const int bd = 1 + static_cast<int>(g.below(static_cast<uint64_t>(70 - t)));
    u128 d0 = g.bits(bd);
    if (d0 == 0) d0 = 1;
    d = static_cast<i128>(d0 << t);
    const int room = 126 - 54 - krtest::bitlen(d0);
    const int s = room >= 0 ? static_cast<int>(g.below(static_cast<uint64_t>(room + 1))) : 0;
    n = static_cast<i128>((d0 * m) << s);
    n += static_cast<i128>(g.below(3)) - 1;
  } else {
    const int bn = 54 + static_cast<int>(g.below(60));
    n = static_cast<i128>(g.bits(bn));
    const int bd = 1 + static_cast<int>(g.below(53));
    d = static_cast<i128>(g.bits(bd));
    if (d == 0) d = 1;
  }
  if (g.next() & 1) n = -n;
  if (g.next() & 1) d = -d;
  *num = n;
  *den = d;
}

void sqrt_case(krtest::SplitMix& g, i128* num, i128* den) {
  const uint64_t kind = g.below(4);
  i128 n, d;
  if (kind == 0) {
    const int bn = 1 + static_cast<int>(g.below(53));
    n = static_cast<i128>(g.bits(bn));
    const int bd = 1 + static_cast<int>(g.below(53));
    d = static_cast<i128>(g.bits(bd));
    if (d == 0) d = 1;
  } else if (kind == 1) {
    const int bn = 1 + static_cast<int>(g.below(126));
    n = static_cast<i128>(g.bits(bn));
    const int bd = 1 + static_cast<int>(g.below(126));
    d = static_cast<i128>(g.bits(bd));
    if (d == 0) d = 1;
  } else if (kind == 2) {
    const u128 c = 2 * ((u128(1) << 52) | g.bits(52)) + 1;
    const int t = static_cast<int>(g.below(10));
    n = static_cast<i128>((c * c) << (2 * t));
    d = P2(2 * static_cast<int>(g.below(10)));
    n += static_cast<i128>(g.below(3)) - 1;
  } else {
    const int br = 40 + static_cast<int>(g.below(23));
    const u128 r = g.bits(br);
    const int bk = 1 + static_cast<int>(g.below(30));
    u128 k = g.bits(bk);
    if (k == 0) k = 1;
    n = static_cast<i128>(r * r);
    d = static_cast<i128>(k * k);
    n += static_cast<i128>(g.below(3)) - 1;
  }
  if (n < 0) n = 0;
  *num = n;
  *den = d;
}

template <class Gen, class Fn>
void check_fixture(const char* file, Gen gen, Fn fn) {
  const krtest::Fixture f = krtest::read_fixture(std::string(KR_SOURCE_DIR) + "/tests/numerics/" + file);
  ASSERT_GT(f.cases, 0) << file;
  ASSERT_EQ(static_cast<int64_t>(f.digests.size()) * f.block, f.cases);
  for (const auto& c : f.special) {
    EXPECT_EQ(krtest::bits(fn(c.a, c.b)), c.expect) << krtest::hex128(c.a) << " / " << krtest::hex128(c.b);
  }
  krtest::SplitMix g(f.seed);
  int failures = 0;
  for (size_t blk = 0; blk < f.digests.size(); ++blk) {
    kr::Sha256Ctx h;
    for (int64_t i = 0; i < f.block; ++i) {
      i128 a, b;
      gen(g, &a, &b);
      const double r = fn(a, b);
      uint64_t bits = krtest::bits(r);
      h.update(&bits, 8);
    }
    if (h.hex() != f.digests[blk] && ++failures <= 5) ADD_FAILURE() << file << ": block " << blk << " differs";
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace

TEST(DoubleDouble, StatedCases) {
  expect_dd(kr::dd_add({1.0, 0.0}, {0x1p-60, 0.0}), 1.0, 0x1p-60);
  const DoubleDouble x{1.0 / 3.0, 1e-17};
  expect_dd(kr::dd_sub(x, x), 0.0, 0.0);
  expect_dd(kr::dd_sqrt({4.0, 0.0}), 2.0, 0.0);
  expect_dd(kr::dd_sqrt({-0.0, 0.0}), 0.0, 0.0);
  const DoubleDouble n = kr::dd_sqrt({-1.0, 0.0});
  EXPECT_TRUE(krtest::is_canonical_nan(n.hi));
  EXPECT_BITEQ(n.lo, 0.0);

  const DoubleDouble third = kr::dd_quotient(1.0, {3.0, 0.0});
  EXPECT_BITEQ(third.hi, 1.0 / 3.0);
  EXPECT_NE(third.lo, 0.0);
  // 3 (hi + lo) - 1: fma gives 3 hi - 1 exactly (a few bits near 2^-54).
  EXPECT_LE(std::fabs(std::fma(3.0, third.hi, -1.0) + 3.0 * third.lo), 3 * 0x1p-104);
}

// Products, quotients and roots of DoubleDoubles close to their exact values: x = y q + r with
// the residual computed by the same exact steps it is built from.
TEST(DoubleDouble, OperationsAreAccurate) {
  krtest::SplitMix g(5);
  for (int i = 0; i < 2000; ++i) {
    const double a = std::ldexp(static_cast<double>(g.next() >> 11), -53 + static_cast<int>(g.below(40)) - 20);
    const double b = std::ldexp(static_cast<double>(g.next() >> 11), -53 + static_cast<int>(g.below(40)) - 20);
    const DoubleDouble x = kr::dd_add({a, 0.0}, {a * 0x1p-60, 0.0});
    const DoubleDouble y{b, 0.0};
    const DoubleDouble q = kr::dd_div(x, y);
    // x - y*q, with y a double: exact products by fma.
    const DoubleDouble back = kr::dd_mul(q, y);
    const DoubleDouble diff = kr::dd_sub(x, back);
    EXPECT_LE(std::fabs(diff.hi), std::fabs(x.hi) * 0x1p-100) << a << " " << b;
    const DoubleDouble s = kr::dd_sqrt(x);
    const DoubleDouble sq = kr::dd_sub(kr::dd_mul(s, s), x);
    EXPECT_LE(std::fabs(sq.hi), std::fabs(x.hi) * 0x1p-100) << a;
  }
}

TEST(DoubleDouble, FromInt128) {
  expect_dd(kr::dd_from_int128(P2(105) + 1), 0x1p105, 1.0);
  expect_dd(kr::dd_from_int128(-(P2(60) + 3)), -0x1p60, -3.0);
  expect_dd(kr::dd_from_int128(P2(53) + 3), 0x1p53 + 4, -1.0);
  expect_dd(kr::dd_from_int128(0), 0.0, 0.0);
  // Exact below 2^106: hi and lo are integers whose sum gives the value back.
  krtest::SplitMix g(11);
  for (int i = 0; i < 20000; ++i) {
    i128 v = static_cast<i128>(g.bits(1 + static_cast<int>(g.below(105))));
    if (g.next() & 1) v = -v;
    const DoubleDouble d = kr::dd_from_int128(v);
    EXPECT_EQ(static_cast<i128>(d.hi) + static_cast<i128>(d.lo), v) << krtest::hex128(v);
    EXPECT_EQ(d.hi, d.hi + d.lo);
  }
}

TEST(ExactRatio, StatedCases) {
  EXPECT_BITEQ(kr::exact_ratio_to_double(1, 3), 1.0 / 3.0);
  EXPECT_BITEQ(kr::exact_ratio_to_double(1, -3), -(1.0 / 3.0));
  EXPECT_BITEQ(kr::exact_ratio_to_double(-1, -3), 1.0 / 3.0);
  EXPECT_BITEQ(kr::exact_ratio_to_double(P2(53) + 1, 1), 0x1p53);
  EXPECT_BITEQ(kr::exact_ratio_to_double(P2(53) + 3, 1), 0x1p53 + 4);
  EXPECT_BITEQ(kr::exact_ratio_to_double(3 * P2(60), 3 * P2(8)), 0x1p52);
  EXPECT_BITEQ(kr::exact_ratio_to_double(0, -7), 0.0);
  EXPECT_BITEQ(kr::exact_ratio_to_double(0, P2(80)), 0.0);
}

// Denominators of 2^71 and more: exact midpoints and their neighbours one unit of the numerator
// away, where the DoubleDouble quotient alone cannot tell the side.
TEST(ExactRatio, WideDenominatorsAreDecidedExactly) {
  struct Wide {
    i128 d;       // denominator
    u128 m;       // odd midpoint numerator: the quotient is m 2^-s
    int s;
    double tie, above, below;  // nearest doubles of the midpoint and of +-1 around it
  };
  const double u60 = 0x1p-60;
  const Wide cases[] = {
      {P2(72) + 1, P2(53) + 1, 0, 0x1p53, 0x1p53 + 2, 0x1p53},
      {P2(72) + 1, P2(53) + 3, 0, 0x1p53 + 4, 0x1p53 + 4, 0x1p53 + 2},
      {(P2(45) + 7) * P2(28), P2(53) + 5, 28, (0x1p53 + 4) * 0x1p-28, (0x1p53 + 6) * 0x1p-28, (0x1p53 + 4) * 0x1p-28},
      // Just below a power of two: the spacing halves, 2^53 - 1/2 ties to 2^53.
      {(P2(72) + 1) * 2, P2(54) - 1, 1, 0x1p53, 0x1p53, 0x1p53 - 1},
      // A small quotient over a 2^100 denominator.
      {(P2(40) + 1) * P2(60), P2(54) - 3, 60, (0x1p54 - 4) * u60, (0x1p54 - 2) * u60, (0x1p54 - 4) * u60},
  };
  for (const Wide& c : cases) {
    // n / d = m 2^-s with n = (d / 2^s) m; every d above is divisible by its 2^s.
    const i128 n = (c.d >> c.s) * static_cast<i128>(c.m);
    EXPECT_BITEQ(kr::exact_ratio_to_double(n, c.d), c.tie);
    EXPECT_BITEQ(kr::exact_ratio_to_double(n + 1, c.d), c.above);
    EXPECT_BITEQ(kr::exact_ratio_to_double(n - 1, c.d), c.below);
    EXPECT_BITEQ(kr::exact_ratio_to_double(-n, c.d), -c.tie);
    EXPECT_BITEQ(kr::exact_ratio_to_double(n + 1, -c.d), -c.above);
  }
}

TEST(ExactRatio, MillionCasesAgainstExactDivision) {
  check_fixture("exact_ratio_fixture.txt", ratio_case, [](i128 a, i128 b) { return kr::exact_ratio_to_double(a, b); });
}

TEST(SqrtRatio, StatedCases) {
  EXPECT_BITEQ(kr::sqrt_ratio_to_double(0, 7), 0.0);
  EXPECT_BITEQ(kr::sqrt_ratio_to_double(4, 1), 2.0);
  EXPECT_BITEQ(kr::sqrt_ratio_to_double(2, 1), std::sqrt(2.0));
  const i128 a = P2(53) + 1, b = P2(53) + 3;
  EXPECT_BITEQ(kr::sqrt_ratio_to_double(a * a, P2(106)), 1.0);
  EXPECT_BITEQ(kr::sqrt_ratio_to_double(b * b, P2(106)), 1.0 + 0x1p-51);
  EXPECT_BITEQ(kr::sqrt_ratio_to_double(a * a + 1, P2(106)), 1.0 + 0x1p-52);
  EXPECT_TRUE(krtest::is_canonical_nan(kr::sqrt_ratio_to_double(-(P2(60)), 3)));
}

// Roots at the ends of the exponent range the quotients reach (2^-63.5 to 2^63.5), powers of
// two (whose lower neighbour is half an ulp away) reached from both paths, and the neighbours
// of a power of two.
TEST(SqrtRatio, ExtremeAndPowerOfTwoRoots) {
  const i128 m = P2(63) - 1, k = P2(26) + 1;
  const struct {
    i128 n, d;
    double root;
  } cases[] = {
      {1, P2(126), 0x1p-63},           {P2(126), 1, 0x1p63},
      {m * m, 1, 0x1p63},              {1, m * m, 0x1p-63},
      {1, 4, 0.5},                     {P2(52), 1, 0x1p26},
      {9 * P2(100), 1, 3 * 0x1p50},    {1, 9 * P2(100), 1.0 / 3 * 0x1p-50},
      {k * k, P2(52), 1.0 + 0x1p-26},  {(P2(27) - 1) * (P2(27) - 1), P2(54), 1.0 - 0x1p-27},
      {P2(126) - 1 + P2(126), 1, 0x1.6a09e667f3bcdp63},
  };
  for (const auto& c : cases) EXPECT_BITEQ(kr::sqrt_ratio_to_double(c.n, c.d), c.root);
}

TEST(SqrtRatio, CasesAgainstExactRoots) {
  check_fixture("sqrt_ratio_fixture.txt", sqrt_case, [](i128 a, i128 b) { return kr::sqrt_ratio_to_double(a, b); });
}

TEST(RoundCheck, AcceptsOnlyCertainRoundings) {
  struct Case {
    double hi, lo;
    bool accept;
  } cases[] = {
      {1.0, 0x1p-54, true},    // a quarter unit above 1
      {1.0, 0x1p-53, false},   // exactly the midpoint above 1
      {1.0, -0x1p-54, false},  // the midpoint below a power of two (the gap there is half)
      {1.0, -0x1p-55, true},
      {1.5, -0x1p-53, false},  // the midpoint below 1.5
      {1.5, -0x1p-54, true},
      {0x1p-1021, 0.0, false},  // too small
      {0x1p1022, 0.0, false},   // too large
      {-3.0, 0x1p-60, true},
      {-3.0, 0x1p-52 - 0x1p-90, false},  // within 2^-88 of the midpoint
  };
  for (const Case& c : cases) {
    double out = 42.0;
    EXPECT_EQ(kr::dd_round_check(&out, {c.hi, c.lo}), c.accept) << c.hi << " + " << c.lo;
    EXPECT_BITEQ(out, c.accept ? c.hi + c.lo : 42.0);
  }
  double out = 0.0;
  EXPECT_FALSE(kr::dd_round_check(&out, {std::nan(""), 0.0}));
}
