// Replay attribution, marks and the element-wise exponential and logarithm.
#include <gtest/gtest.h>
#include <korvane.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "chain/chain_test.h"
#include "common/bits.h"

namespace {

// Checks the library's split of a value change into Greek terms, its marking of grouped positions,
// and its exp and log over arrays. Rows owns the input and output columns for the attribution
// tests, and random_rows fills it reproducibly with some missing volatilities. Attribution reads 7
// Greeks a row and writes 7 terms, the last being the residual, with optional totals of 7 a group;
// marking writes 2 values a group. Expected values come from small hand-worked cases, sums rebuilt
// in row order, or exact bit patterns.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The constructor sizes every column for n rows and sets scale to 1, but leaves group empty. A
// test that passes group must first give it one id for each row.
struct Rows {
  std::vector<double> F0, F1, T0, T1, iv0, iv1, v0, v1, greeks, scale, out;
  std::vector<int32_t> group;
  explicit Rows(size_t n)
      : F0(n), F1(n), T0(n), T1(n), iv0(n), iv1(n), v0(n), v1(n), greeks(7 * n), scale(n, 1.0), out(7 * n) {}
  // Null totals are not produced. With with_group false the library gets a null group pointer,
  // which it accepts only when no totals are requested for these rows.
  int call(int32_t ngroups, double* totals, bool with_group = true) {
    return kr_replay_attribute(static_cast<int64_t>(F0.size()), F0.data(), F1.data(), T0.data(), T1.data(), iv0.data(),
                               iv1.data(), v0.data(), v1.data(), greeks.data(), scale.data(),
                               with_group ? group.data() : nullptr, ngroups, out.data(), totals);
  }
};

Rows random_rows(size_t n, int32_t ngroups, uint64_t seed) {
  Rows r(n);
  r.group.resize(n);
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (size_t i = 0; i < n; ++i) {
    r.F0[i] = 100 + 5 * u(rng);
    r.F1[i] = r.F0[i] + u(rng);
    // T0 stays between 0.25 and 0.75, so taking off one day of 365 keeps T1 positive.
    r.T0[i] = 0.5 + 0.25 * u(rng);
    r.T1[i] = r.T0[i] - 1.0 / 365;
    r.iv0[i] = 0.2 + 0.05 * u(rng);
    // Every 97th row, starting with row 0, has no closing volatility and so takes the path where
    // that change falls into the residual.
    r.iv1[i] = (i % 97 == 0) ? kNaN : r.iv0[i] + 0.01 * u(rng);
    r.v0[i] = 10 + u(rng);
    r.v1[i] = r.v0[i] + u(rng);
    for (int k = 0; k < 7; ++k) r.greeks[7 * i + k] = u(rng);
    r.scale[i] = 1 + u(rng);
    r.group[i] = static_cast<int32_t>(rng() % static_cast<uint64_t>(ngroups));
  }
  return r;
}

TEST(ReplayAttribute, ArgumentChecks) {
  Rows r(2);
  r.group = {0, 1};
  double totals[14];
  // The pointers are null as well, so the message proves that the size is checked before them. A
  // negative group count, tried next, gives the same message.
  EXPECT_EQ(kr_replay_attribute(-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, 0, nullptr, nullptr),
            -2);
  EXPECT_STREQ(kr_last_error(), "kr_replay_attribute: negative size");
  EXPECT_EQ(r.call(-1, nullptr), -2);
  EXPECT_STREQ(kr_last_error(), "kr_replay_attribute: negative size");
  EXPECT_EQ(kr_replay_attribute(2, r.F0.data(), nullptr, r.T0.data(), r.T1.data(), r.iv0.data(), r.iv1.data(),
                                r.v0.data(), r.v1.data(), r.greeks.data(), r.scale.data(), nullptr, 0, r.out.data(),
                                nullptr),
            -2);
  EXPECT_STREQ(kr_last_error(), "kr_replay_attribute: NULL argument");
  EXPECT_EQ(r.call(2, totals, false), -2);
  EXPECT_STREQ(kr_last_error(), "kr_replay_attribute: totals need group");
  // A group equal to ngroups is out of range, with or without totals; nothing is written.
  r.out.assign(14, 7.0);
  // Row 0 is valid and only row 1 is bad. The ids must therefore be checked before any output is
  // written, or the 7.0 fill would be lost in the first row.
  r.group = {0, 2};
  EXPECT_EQ(r.call(2, nullptr), -2);
  EXPECT_STREQ(kr_last_error(), "kr_replay_attribute: group out of range");
  r.group = {-1, 0};
  EXPECT_EQ(r.call(2, totals), -2);
  EXPECT_STREQ(kr_last_error(), "kr_replay_attribute: group out of range");
  for (double v : r.out) EXPECT_EQ(v, 7.0);
  // n = 0: every row pointer may be null, group too, also with totals (written as zeros).
  EXPECT_EQ(kr_replay_attribute(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, 0, nullptr, nullptr),
            0);
  EXPECT_STREQ(kr_last_error(), "");
  // With 2 groups the 14 totals are written even though there are no rows, so the old 5.0 must not
  // survive.
  std::fill(totals, totals + 14, 5.0);
  EXPECT_EQ(kr_replay_attribute(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, 2, nullptr, totals),
            0);
  EXPECT_STREQ(kr_last_error(), "");
  for (double t : totals) EXPECT_BITEQ(t, 0.0);
}

// A position whose value is exactly the second-order expansion is fully explained: the residual
// is 0 and the terms are exact on these dyadic numbers.
TEST(ReplayAttribute, QuadraticValueIsFullyExplained) {
  Rows r(1);
  r.F0 = {100};
  r.F1 = {104};  // dF = 4
  r.T0 = {1.0};
  r.T1 = {0.75};  // dT = -0.25
  r.iv0 = {0.25};
  r.iv1 = {0.5};  // dsigma = 0.25
  // Order: delta, gamma, theta, vega, volga, vanna, charm. The squared terms carry a half: gamma
  // gives 0.5 x 0.5 x 4^2 = 4 and volga 0.5 x 16 x 0.25^2 = 0.5. The cross terms do not: vanna
  // gives 1 x 4 x 0.25 = 1 and charm 2 x 4 x -0.25 = -2.
  r.greeks = {2, 0.5, -4, 8, 16, 1, 2};
  // delta 8, gamma 4, theta 1, vega 2 + volga 0.5, vanna 1, charm -2: 14.5
  r.v0 = {10};
  r.v1 = {24.5};
  r.scale = {2};
  ASSERT_EQ(r.call(0, nullptr, false), 0);
  // Each term is doubled by the scale. Vega and volga share one slot, (2 + 0.5) x 2 = 5, which is
  // how 7 Greeks leave room for the residual in the seventh place.
  const std::vector<double> want{16, 8, 2, 5, 2, -4, 0};
  EXPECT_EQ(r.out, want);
}

TEST(ReplayAttribute, MissingVolatilityLeavesItsChangeInTheResidual) {
  Rows r(2);
  for (size_t i = 0; i < 2; ++i) {
    r.F0[i] = 100;
    r.F1[i] = 101;
    r.T0[i] = 1;
    // Equal times make the theta and charm terms 0, so only delta and gamma can explain the change
    // of 4.
    r.T1[i] = 1;
    r.iv0[i] = 0.2;
    r.v0[i] = 5;
    r.v1[i] = 9;
    for (int k = 0; k < 7; ++k) r.greeks[7 * i + k] = 1;
  }
  // An infinite volatility is treated like a NaN one: the slots for vega with volga and for vanna
  // become 0 instead of spreading NaN or infinity through the row.
  r.iv1 = {kNaN, kInf};
  ASSERT_EQ(r.call(0, nullptr, false), 0);
  for (size_t i = 0; i < 2; ++i) {
    const double* o = r.out.data() + 7 * i;
    EXPECT_EQ(o[3], 0.0);
    EXPECT_EQ(o[4], 0.0);
    EXPECT_EQ(o[6], 4.0 - (o[0] + o[1]));  // delta 1, gamma 0.5: residual 2.5
  }
}

// Totals are written from zero: whatever the buffer held, and however often it is reused, they
// are the per-group sums of out in row order.
TEST(ReplayAttribute, TotalsAreSumsFromZero) {
  const int32_t ng = 5;
  Rows r = random_rows(10000, ng, 7);
  // The huge fill would swamp the sums if the call added to the buffer instead of starting from
  // zero.
  std::vector<double> totals(7 * ng, 1e300);
  ASSERT_EQ(r.call(ng, totals.data()), 0);
  std::vector<double> want(7 * ng, 0.0);
  // Plain additions in row order, not compensated ones: the comparison is bit for bit, so another
  // order or method of summing could fail.
  for (size_t i = 0; i < r.F0.size(); ++i)
    for (int k = 0; k < 7; ++k) want[7 * r.group[i] + k] += r.out[7 * i + k];
  EXPECT_TRUE(chaintest::same_bits(totals, want));
  // The buffer now holds the right totals; a call that accumulated would double them.
  ASSERT_EQ(r.call(ng, totals.data()), 0);
  EXPECT_TRUE(chaintest::same_bits(totals, want));
  // The row outputs add up to the scaled value change.
  for (size_t i = 0; i < r.F0.size(); i += 37) {
    double s = 0;
    for (int k = 0; k < 7; ++k) s += r.out[7 * i + k];
    // The residual closes each row's sum, also for rows with missing volatility such as row 0. The
    // tolerance covers rounding in the subtraction, the scaling and this sum.
    EXPECT_NEAR(s, (r.v1[i] - r.v0[i]) * r.scale[i], 1e-12);
  }
}

TEST(ReplayMark, ArgumentChecks) {
  double out[4] = {5, 5, 5, 5};
  const int64_t bad0[] = {1, 2};
  const int64_t dec[] = {0, 3, 2};
  const double v[3] = {1, 2, 3};
  struct Case {
    int32_t ng;
    const int64_t* off;
    const double* x;
    const char* msg;
  } cases[] = {
      {-1, dec, v, "kr_replay_mark: NULL argument"},
      {1, nullptr, v, "kr_replay_mark: NULL argument"},
      {1, bad0, v, "kr_replay_mark: offsets[0] must be 0"},
      {2, dec, v, "kr_replay_mark: offsets must be non-decreasing"},
      {1, dec, nullptr, "kr_replay_mark: NULL argument"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kr_replay_mark(c.ng, c.off, c.x, v, v, out), -2) << c.msg;
    EXPECT_STREQ(kr_last_error(), c.msg);
  }
  // The offsets are checked before any group is marked, so even the valid first group of {0, 3, 2}
  // leaves no output.
  for (double x : out) EXPECT_EQ(x, 5.0);
  EXPECT_EQ(kr_replay_mark(1, dec, v, v, v, nullptr), -2);
  // All offsets 0: the row arrays may be null and every group marks 0.
  const int64_t zeros[] = {0, 0, 0};
  // Two groups write two pairs, each the mid value followed by the liquidation value.
  EXPECT_EQ(kr_replay_mark(2, zeros, nullptr, nullptr, nullptr, out), 0);
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[1], 0.0);
  EXPECT_EQ(out[2], 0.0);
  EXPECT_EQ(out[3], 0.0);
}

TEST(ReplayMark, MidAndClosingSide) {
  // Group 0 holds rows 0 to 2, group 1 is empty and group 2 holds row 3.
  const int64_t off[] = {0, 3, 3, 4};
  const double bid[] = {1.0, 2.0, 4.0, 10.0};
  const double ask[] = {1.5, 2.5, 5.0, 11.0};
  const double w[] = {2.0, -1.0, kNaN, 0.0};
  double out[6];
  ASSERT_EQ(kr_replay_mark(3, off, bid, ask, w, out), 0);
  // Group 0: mid 2.5 - 2.25 + NaN; liquidation 2 - 2.5 + NaN (a NaN weight takes the ask).
  EXPECT_TRUE(krtest::is_canonical_nan(out[0]));
  EXPECT_TRUE(krtest::is_canonical_nan(out[1]));
  EXPECT_EQ(out[2], 0.0);
  EXPECT_EQ(out[3], 0.0);
  EXPECT_EQ(out[4], 0.0);  // a zero weight closes at the ask: 11 x 0
  EXPECT_EQ(out[5], 0.0);
  const double w2[] = {2.0, -1.0, 4.0, 1.0};
  // A positive weight closes at the bid, another at the ask. Group 0 at mid is 2 x 1.25 - 2.25 + 4
  // x 4.5 = 18.25; closing it gives 2 x 1 - 2.5 + 4 x 4 = 15.5.
  ASSERT_EQ(kr_replay_mark(3, off, bid, ask, w2, out), 0);
  EXPECT_EQ(out[0], 2.5 - 2.25 + 18.0);
  EXPECT_EQ(out[1], 2.0 - 2.5 + 16.0);
  EXPECT_EQ(out[4], 10.5);
  EXPECT_EQ(out[5], 10.0);
}

TEST(ReplayExpLog, EngineBits) {
  // The inputs sit on both sides of the double range: exp(-745) is still the smallest subnormal
  // while exp(-746) rounds to 0, and exp(710) is past the largest finite double.
  const double x[] = {-746, 0, kNaN, 710, -745, 1};
  double out[6];
  ASSERT_EQ(kr_replay_exp(6, x, out), 0);
  EXPECT_BITEQ(out[0], 0.0);
  EXPECT_BITEQ(out[1], 1.0);
  EXPECT_TRUE(krtest::is_canonical_nan(out[2]));
  EXPECT_BITEQ(out[3], kInf);
  EXPECT_BITEQ(out[4], 4.9406564584124654e-324);
  EXPECT_BITEQ(out[5], 2.718281828459045);
  // Both zeros give minus infinity and a negative input gives NaN. 5e-324 and 1e-320 are
  // subnormal, so they fail if the logarithm flushes such inputs to zero.
  const double y[] = {5e-324, -1, 0, -0.0, 1, kInf, kNaN, 1e-320, 2};
  double o[9];
  ASSERT_EQ(kr_replay_log(9, y, o), 0);
  EXPECT_BITEQ(o[0], -744.4400719213812);
  EXPECT_TRUE(krtest::is_canonical_nan(o[1]));
  EXPECT_BITEQ(o[2], -kInf);
  EXPECT_BITEQ(o[3], -kInf);
  EXPECT_BITEQ(o[4], 0.0);
  EXPECT_BITEQ(o[5], kInf);
  EXPECT_TRUE(krtest::is_canonical_nan(o[6]));
  EXPECT_BITEQ(o[7], -736.8272408909739);
  EXPECT_BITEQ(o[8], 0.6931471805599453);
  // A negative count is reported as a NULL argument, while a count of 0 accepts null pointers.
  EXPECT_EQ(kr_replay_exp(-1, x, out), -2);
  EXPECT_STREQ(kr_last_error(), "kr_replay_exp: NULL argument");
  EXPECT_EQ(kr_replay_log(1, nullptr, out), -2);
  EXPECT_STREQ(kr_last_error(), "kr_replay_log: NULL argument");
  EXPECT_EQ(kr_replay_log(0, nullptr, nullptr), 0);
}

TEST(ReplayAttribute, SameBitsAtOneAndFifteenThreads) {
  const int32_t ng = 9;
  // b is copied once a is filled, so both runs start from the same inputs but write to their own
  // out buffers.
  Rows a = random_rows(3 * 4096 + 123, ng, 11), b = a;
  std::vector<double> ta(7 * ng), tb(7 * ng);
  chaintest::with_threads(1, [&] { ASSERT_EQ(a.call(ng, ta.data()), 0); });
  chaintest::with_threads(15, [&] { ASSERT_EQ(b.call(ng, tb.data()), 0); });
  EXPECT_TRUE(chaintest::same_bits(a.out, b.out));
  EXPECT_TRUE(chaintest::same_bits(ta, tb));
}

}  // namespace
