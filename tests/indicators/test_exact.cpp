// Correctly rounded quotients and square roots of integer ratios, against exact rationals.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "common/bits.h"
#include "helpers.h"
#include "indicators/exact.h"

namespace {

using krind::exact_ratio_to_double;
using krind::exact_sqrt_ratio_to_double;
using i128 = __int128;

struct Case {
  i128 n, d;
  uint64_t bits;
  std::string text;
};

std::vector<Case> load(const char* name) {
  std::ifstream f(indtest::fixture_path(name));
  EXPECT_TRUE(f.good()) << name;
  std::vector<Case> v;
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream is(line);
    std::string a, b, c;
    is >> a >> b >> c;
    v.push_back({indtest::parse_i128(a), indtest::parse_i128(b), indtest::parse_hex(c), line});
  }
  return v;
}

TEST(ExactRatio, MatchesExactRationals) {
  const auto cases = load("exact_ratio.txt");
  ASSERT_GT(cases.size(), 1000u);
  int bad = 0;
  for (const auto& c : cases) {
    const double r = exact_ratio_to_double(c.n, c.d);
    if (krtest::bits(r) != c.bits && ++bad < 10) ADD_FAILURE() << c.text << " gave " << krtest::hexbits(r);
  }
  EXPECT_EQ(bad, 0);
}

// Operands at the 128-bit limits, ties and their neighbours with operands of up to 127 bits,
// quarter-unit midpoints below powers of two, both signs; through the public entry and the
// integer path directly (which must be right for every operand, small ones too).
TEST(ExactRatio, HardCasesMatchExactRationals) {
  const auto cases = load("exact_ratio_hard.txt");
  ASSERT_GT(cases.size(), 4000u);
  int bad = 0;
  for (const auto& c : cases) {
    const double r = exact_ratio_to_double(c.n, c.d), s = kr::exact_ratio_to_double_slow(c.n, c.d);
    if (krtest::bits(r) != c.bits && ++bad < 10) ADD_FAILURE() << c.text << " gave " << krtest::hexbits(r);
    if (krtest::bits(s) != c.bits && ++bad < 10) ADD_FAILURE() << c.text << " (integer path) gave " << krtest::hexbits(s);
  }
  EXPECT_EQ(bad, 0);
}

// n/d below 2^53 is one IEEE division; n 2^i / (d 2^j) is that quotient times 2^(i - j) (never
// subnormal here), which reaches the integer path with operands of every width up to 127 bits.
TEST(ExactRatio, ScaledOperandsMatchOneDivision) {
  uint64_t x = 0x9e3779b97f4a7c15u;
  auto next = [&x] {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return x;
  };
  int bad = 0;
  for (int k = 0; k < 200000 && bad < 10; ++k) {
    const int nb = 1 + static_cast<int>(next() % 53), db = 1 + static_cast<int>(next() % 53);
    const int64_t n = static_cast<int64_t>(next() >> (64 - nb)) | 1, d = static_cast<int64_t>(next() >> (64 - db)) | 1;
    const int i = static_cast<int>(next() % static_cast<uint64_t>(128 - nb)),
              j = static_cast<int>(next() % static_cast<uint64_t>(128 - db));
    const double want = std::ldexp(static_cast<double>(n) / static_cast<double>(d), i - j);
    const i128 N = (k & 1) ? -(i128(n) << i) : i128(n) << i, D = (k & 2) ? -(i128(d) << j) : i128(d) << j;
    const double got = kr::exact_ratio_to_double_slow(N, D);
    const double w = ((k & 1) != 0) != ((k & 2) != 0) ? -want : want;
    if (krtest::bits(got) != krtest::bits(w) && ++bad < 10)
      ADD_FAILURE() << n << " 2^" << i << " / " << d << " 2^" << j << " gave " << krtest::hexbits(got);
  }
  EXPECT_EQ(bad, 0);
}

TEST(ExactRatio, PrintedCases) {
  // 255 ticks of 2^45 and one of 2^45 + 1 over 256 bars: halfway above 2^45, rounds to the even 2^45.
  EXPECT_BITEQ(exact_ratio_to_double(i128(255) * (i128(1) << 45) + (i128(1) << 45) + 1, 256), std::ldexp(1.0, 45));
  EXPECT_BITEQ(exact_ratio_to_double(1, 3), 1.0 / 3.0);
  EXPECT_BITEQ(exact_ratio_to_double(0, -(i128(1) << 80)), 0.0);      // +0, never -0
  EXPECT_BITEQ(exact_ratio_to_double(-7, -(i128(1) << 70)), 7.0 / std::ldexp(1.0, 70));
  EXPECT_BITEQ(exact_ratio_to_double(7, -3), -7.0 / 3.0);
}

TEST(ExactSqrt, MatchesExactRationals) {
  const auto cases = load("exact_sqrt.txt");
  ASSERT_GT(cases.size(), 1000u);
  int bad = 0;
  for (const auto& c : cases) {
    const double r = exact_sqrt_ratio_to_double(c.n, c.d);
    if (krtest::bits(r) != c.bits && ++bad < 10) ADD_FAILURE() << c.text << " gave " << krtest::hexbits(r);
  }
  EXPECT_EQ(bad, 0);
}

TEST(ExactSqrt, PrintedCases) {
  // The exact root of 1/7 is one unit above the hardware root of the rounded 1/7.
  EXPECT_BITEQ(exact_sqrt_ratio_to_double(1, 7), 0.37796447300922725);
  EXPECT_NE(krtest::bits(std::sqrt(1.0 / 7.0)), krtest::bits(0.37796447300922725));
  EXPECT_BITEQ(exact_sqrt_ratio_to_double(0, 12345), 0.0);
  EXPECT_BITEQ(exact_sqrt_ratio_to_double(4, 1), 2.0);
  // (2^53 + 1)^2 / 2^106: exactly between 1 and the next double, the even one wins.
  const i128 m = (i128(1) << 53) + 1;
  EXPECT_BITEQ(exact_sqrt_ratio_to_double(m * m, i128(1) << 106), 1.0);
  EXPECT_TRUE(krtest::is_canonical_nan(exact_sqrt_ratio_to_double(-1, 3)));
}

}  // namespace
