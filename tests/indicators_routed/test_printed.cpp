// The worked examples of the routed kernels, bit for bit in every build.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/bits.h"
#include "common/builds.h"
#include "routed_helpers.h"

namespace {

// Runs indicator kernels by kind number through rtest::run and compares the output columns with
// small worked series, or with relations that must hold between two runs. The table tests pair a
// call with its inputs and wanted columns, and expect_column goes through them bar by bar. The
// other tests take a generated walk or a short series and check where the numbers begin, what
// special periods give and how multipliers act. The kernel runs sit inside krtest::for_each_build,
// so the tables and inputs are built once and shared, and b tells the builds apart in failure
// texts.
const double NaN = std::nan("");

// A NaN in want stands for a bar without a value and takes its own branch, since the output must
// then hold the canonical NaN pattern and not just some NaN. A size mismatch returns from this
// helper alone, before any index can run past the shorter column; the caller goes on with its next
// column.
void expect_column(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t t = 0; t < got.size(); ++t) {
    if (std::isnan(want[t])) {
      EXPECT_TRUE(krtest::is_canonical_nan(got[t])) << what << " bar " << t << " " << krtest::hexbits(got[t]);
    } else {
      EXPECT_BITEQ(got[t], want[t]) << what << " bar " << t;
    }
  }
}

// The w values are periods and scale is the divisor from ticks to prices: with scale 100 the ticks
// 100 and 200 are 1.0 and 2.0, so an average of period 2 starts at 1.5. d0 and d1 are numerator
// and denominator of a factor, as in 7, 10 for 0.7; the calls of kinds 42 and 55 pass both,
// because the default denominator is 0.
rtest::Call call(int32_t kind, int32_t w0, int32_t w1 = 0, int32_t w2 = 0, int64_t scale = 1, double d0 = 0,
                 double d1 = 0) {
  rtest::Call c;
  c.kind = kind;
  c.w[0] = w0;
  c.w[1] = w1;
  c.w[2] = w2;
  c.scale = scale;
  c.d[0] = d0;
  c.d[1] = d1;
  return c;
}

// The rows are brace-initialised in member order, so moving a member breaks the tables. The length
// of want decides how many output columns are compared.
struct CloseCase {
  const char* name;
  rtest::Call c;
  std::vector<int64_t> x;
  std::vector<std::vector<double>> want;  // one column per output
};

// The averages start from a plain mean and then recur. For rma with period 2 over 1, 2, 3, 4 the
// seed is (1 + 2) / 2 = 1.5, then (1.5 + 3) / 2 = 2.25 and (2.25 + 4) / 2 = 3.125. In apo and ppo
// the faster average is seeded at its own first full window, not at the slower one's: for 2 and 3
// it is 1.05 at bar 1 and 1.15 at bar 2, against 1.10, which gives 0.05.
TEST(Printed, CloseSeriesKinds) {
  // Near 2^45 a double still resolves 1/256, so the wanted values 2^45 - 2 and 2^45 - 3.5 are
  // exact and any rounding inside the kernel would show.
  const int64_t p45 = INT64_C(1) << 45;
  // Zero denominators are defined as 0: trix after a previous value of 0, cmo without any change,
  // ppo over a slow average of 0. A negative base keeps its sign, so trix from -5 to -4 is -20.
  // For cmo alternating, the mean rise and fall are both 0.5 at bar 2, giving 0; one more rise
  // makes them 0.75 and 0.25, giving 50. Swapped apo and ppo periods give the same column, and ppo
  // does not depend on the scale. With t3 v0 the result is the third average, three lags of 1
  // behind tick 14, hence 11.
  const std::vector<CloseCase> cases = {
      {"rma w2", call(53, 2, 0, 0, 100), {100, 200, 300, 400}, {{NaN, 1.5, 2.25, 3.125}}},
      {"rma w3", call(53, 3, 0, 0, 100), {100, 200, 300, 400, 500}, {{NaN, NaN, 2.0, 2.6666666666666665, 3.4444444444444446}}},
      {"rma w1", call(53, 1, 0, 0, 3), {7, 11, 13}, {{2.3333333333333335, 3.6666666666666665, 4.333333333333333}}},
      {"rma near 2^45", call(53, 2), {p45 - 1, p45 - 3, p45 - 5}, {{NaN, double(p45 - 2), double(p45) - 3.5}}},
      {"rma short", call(53, 5), {1, 2, 3}, {{NaN, NaN, NaN}}},
      {"dema w3",
       call(40, 3, 0, 0, 100),
       {100, 102, 101, 105, 110, 108, 107, 111, 115, 120},
       {{NaN, NaN, NaN, NaN, 1.095, 1.09125, 1.08, 1.1046875, 1.1421875, 1.191015625}}},
      {"dema w1", call(40, 1), {5, -7, 123456789}, {{5, -7, 123456789}}},
      {"dema w2", call(40, 2), {4, 8, 6, 10}, {{NaN, NaN, 6.0, 9.555555555555555}}},
      {"tema w3",
       call(41, 3, 0, 0, 100),
       {100, 105, 107, 110, 113, 118, 118, 117, 120},
       {{NaN, NaN, NaN, NaN, NaN, NaN, 1.185, 1.174375, 1.19625}}},
      {"tema w1", call(41, 1, 0, 0, 1), {9, -3, 0}, {{9, -3, 0}}},
      {"trix w1", call(43, 1), {100, 110, 0, 5, 5}, {{NaN, 10.0, -100.0, 0.0, 0.0}}},
      {"trix negative", call(43, 1), {-5, -4, 3}, {{NaN, -20.0, -175.0}}},
      {"trix w2 zeros", call(43, 2), {0, 0, 0, 0, 0, 10, 20}, {{NaN, NaN, NaN, NaN, 0.0, 0.0, 200.0}}},
      {"cmo alternating", call(44, 2), {0, 1, 0, 1, 0, 1, 0}, {{NaN, NaN, 0.0, 50, -25, 37.5, -31.25}}},
      {"cmo flat", call(44, 3), {4, 4, 4, 4, 4}, {{NaN, NaN, NaN, 0.0, 0.0}}},
      {"cmo rising", call(44, 3), {1, 2, 4, 7, 8, 20}, {{NaN, NaN, NaN, 100, 100, 100}}},
      {"cmo falling", call(44, 2), {9, 7, 4, 1}, {{NaN, NaN, -100, -100}}},
      {"cmo flat then fall", call(44, 2), {3, 3, 3, 2}, {{NaN, NaN, 0.0, -100}}},
      {"cmo w1", call(44, 1), {3, 5, 5, 2}, {{NaN, 100, 0.0, -100}}},
      {"cmo one value", call(44, 2), {1, 2, 3}, {{NaN, NaN, 100}}},
      {"apo 2 3", call(50, 2, 3, 0, 100), {100, 110, 120, 130, 140, 150}, {{NaN, NaN, 0.05, 0.05, 0.05, 0.05}}},
      {"apo 3 2", call(50, 3, 2, 0, 100), {100, 110, 120, 130, 140, 150}, {{NaN, NaN, 0.05, 0.05, 0.05, 0.05}}},
      {"ppo 2 3",
       call(51, 2, 3, 0, 100),
       {100, 110, 120, 130, 140, 150},
       {{NaN, NaN, 4.545454545454546, 4.166666666666667, 3.8461538461538463, 3.5714285714285716}}},
      {"ppo 3 2",
       call(51, 3, 2, 0, 7),
       {100, 110, 120, 130, 140, 150},
       {{NaN, NaN, 4.545454545454546, 4.166666666666667, 3.8461538461538463, 3.5714285714285716}}},
      {"ppo zero average", call(51, 2, 4), {1, -1, 1, -1}, {{NaN, NaN, NaN, 0.0}}},
      {"apo zero average", call(50, 2, 4), {1, -1, 1, -1}, {{NaN, NaN, NaN, -0.4444444444444444}}},
      {"apo equal periods", call(50, 3, 3), {5, 9, 2, 7, 1}, {{NaN, NaN, 0.0, 0.0, 0.0}}},
      {"ppo equal periods", call(51, 3, 3), {5, 9, 2, 7, 1}, {{NaN, NaN, 0.0, 0.0, 0.0}}},
      {"ppo zeros", call(51, 2, 3), {0, 0, 0, 0}, {{NaN, NaN, 0.0, 0.0}}},
      {"apo short period 1", call(50, 1, 2), {10, 20, 40}, {{NaN, 5.0, 8.333333333333334}}},
      {"t3 v0", call(42, 2, 0, 0, 1, 0, 1), {2, 4, 6, 8, 10, 12, 14, 16}, {{NaN, NaN, NaN, NaN, NaN, NaN, 11, 13}}},
      {"t3 constant", call(42, 3, 0, 0, 1, 7, 10), std::vector<int64_t>(16, 98765), {{NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN, 98765, 98765, 98765, 98765}}},
  };
  krtest::for_each_build([&](const std::string& b) {
    for (const auto& cs : cases) {
      const rtest::Result r = rtest::run(cs.c, rtest::closes(cs.x), 1);
      // The assertion returns from the lambda only, so a failed status ends the remaining cases of
      // this build before r.out is read.
      ASSERT_EQ(r.status, 0) << cs.name << " " << r.error;
      for (size_t k = 0; k < cs.want.size(); ++k) expect_column(r.out[k], cs.want[k], b + " " + cs.name);
    }
  });
}

// First valid bars: every output NaN before, a number from there on.
TEST(Printed, FirstValidBars) {
  // The expected starts follow from the periods: n - 1 for rma, 2(n - 1) for dema, 3(n - 1) for
  // tema and one more for trix, 6(n - 1) for t3, and 3n - 2 for adxr, so 14 gives 40. The
  // directional movements start at n - 1 but not before bar 1, as they need a previous bar.
  // Keltner waits for both parts, max(n - 1, m): 20, 10 gives 19, while 10, 10 gives 10.
  struct Row {
    rtest::Call c;
    int64_t first;
  } rows[] = {
      {call(53, 14), 13},         {call(40, 2), 2},           {call(40, 30), 58},     {call(41, 2), 3},
      {call(41, 30), 87},         {call(43, 5), 13},          {call(44, 14), 14},     {call(50, 12, 26), 25},
      {call(51, 26, 12), 25},     {call(52, 9), 33},          {call(52, 1), 25},      {call(54, 12, 26, 9), 33},
      {call(54, 26, 12, 9), 33},  {call(42, 2, 0, 0, 1, 7, 10), 6}, {call(42, 5, 0, 0, 1, 7, 10), 24},
      {call(45, 14), 14},         {call(45, 1), 1},           {call(46, 14), 13},     {call(47, 2), 1},
      {call(46, 1), 1},           {call(48, 14), 14},         {call(49, 14), 40},     {call(49, 2), 4},
      {call(49, 1), 1},           {call(55, 20, 10, 0, 1, 2, 1), 19}, {call(55, 10, 10, 0, 1, 2, 1), 10},
      {call(55, 1, 1, 0, 1, 2, 1), 1}, {call(55, 3, 12, 0, 1, 1, 1), 12},
  };
  // The 120 bars reach past the latest start in the table, 87, so each row is checked on both
  // sides of its first bar.
  const rtest::Hlc d = rtest::walk(5, 120, 50000, 300, 200);
  krtest::for_each_build([&](const std::string& b) {
    for (const auto& row : rows) {
      const rtest::Result r = rtest::run(row.c, d, 1);
      ASSERT_EQ(r.status, 0) << r.error;
      // One start holds for all outputs of a kind. The MACD line of (12, 26, 9) could exist at bar
      // 25, yet it must stay NaN until the signal line is ready at bar 25 + 8 = 33.
      for (int k = 0; k < rtest::nout_of(row.c.kind); ++k) {
        for (int64_t t = 0; t < 120; ++t) {
          const double v = r.out[k][static_cast<size_t>(t)];
          if (t < row.first) {
            ASSERT_TRUE(krtest::is_canonical_nan(v)) << b << " " << rtest::kind_name(row.c) << " out " << k << " bar " << t;
          } else {
            ASSERT_FALSE(std::isnan(v)) << b << " " << rtest::kind_name(row.c) << " out " << k << " bar " << t;
          }
        }
      }
    }
  });
}

TEST(Printed, MacdSpecialPeriods) {
  const rtest::Hlc d = rtest::walk(8, 90, 20000, 150, -1);
  krtest::for_each_build([&](const std::string& b) {
    // Signal period 1: the signal line is the MACD line and the histogram 0.
    for (const rtest::Call& c : {call(52, 1, 0, 0, 100), call(54, 5, 11, 1, 100)}) {
      const rtest::Result r = rtest::run(c, d, 1);
      for (size_t t = 0; t < 90; ++t) {
        // Bars before the start hold NaN and have nothing to compare; FirstValidBars covers where
        // they end. A period of 1 has the factor 2 / (1 + 1) = 1, so the signal takes over the
        // line unchanged.
        if (std::isnan(r.out[0][t])) continue;
        EXPECT_BITEQ(r.out[1][t], r.out[0][t]) << b << " bar " << t;
        EXPECT_BITEQ(r.out[2][t], 0.0) << b << " bar " << t;
      }
    }
    // fast = slow: all three outputs 0 from bar slow + signal - 2.
    const rtest::Result r = rtest::run(call(54, 7, 7, 3, 100), d, 1);
    for (size_t t = 0; t < 90; ++t)
      for (int k = 0; k < 3; ++k) {
        // The start is 7 + 3 - 2 = 8. Both averages go through the same operations, so their
        // difference is exactly 0 and not just small.
        if (t < 8) {
          EXPECT_TRUE(krtest::is_canonical_nan(r.out[k][t]));
        } else {
          EXPECT_BITEQ(r.out[k][t], 0.0) << b << " bar " << t;
        }
      }
    // MACDFIX differs from MACDEXT (12, 26, g): 0.15 and 0.075 are not 2/13 and 2/27.
    const rtest::Result fx = rtest::run(call(52, 9, 0, 0, 100), d, 1);
    const rtest::Result ex = rtest::run(call(54, 12, 26, 9, 100), d, 1);
    // Bar 40 lies past the start at bar 33 of both runs, so two numbers are compared here and not
    // two NaNs, whose bits would be equal.
    EXPECT_NE(krtest::bits(fx.out[0][40]), krtest::bits(ex.out[0][40]));
    // Periods of the form 2^k - 1 give exact factors: a constant series gives exact zeros.
    const rtest::Result z = rtest::run(call(54, 3, 7, 3, 1), rtest::closes(std::vector<int64_t>(30, 1000)), 1);
    // Periods 3 and 7 have the factors 1/2 and 1/4, and the start is again 7 + 3 - 2 = 8.
    for (size_t t = 8; t < 30; ++t)
      for (int k = 0; k < 3; ++k) EXPECT_BITEQ(z.out[k][t], 0.0);
  });
}

TEST(Printed, T3Weights) {
  // v = 1: c1..c4 = -1, 6, -12, 8; with n = 1 every stage follows the ticks, so T3 = tick.
  // v = 1/3 as the fraction (1, 3): also the tick, the weights summing to 1 within double-double.
  const std::vector<int64_t> x = {5, 9, -4, 11, 1000000007};
  krtest::for_each_build([&](const std::string& b) {
    // The factor goes in as a fraction because 1/3 has no exact double. In the third call v = 0
    // leaves the weights 0, 0, 0, 1.
    for (const rtest::Call& c : {call(42, 1, 0, 0, 1, 1, 1), call(42, 1, 0, 0, 1, 1, 3), call(42, 1, 0, 0, 1, 0, 1)}) {
      const rtest::Result r = rtest::run(c, rtest::closes(x), 1);
      // With n = 1 the warm-up 6(n - 1) is 0 bars, so the comparison begins at bar 0.
      for (size_t t = 0; t < x.size(); ++t) EXPECT_BITEQ(r.out[0][t], static_cast<double>(x[t])) << b << " bar " << t;
    }
  });
}

// The three series stand in the order high, low, close, the order in which rtest::Hlc is filled
// from them.
struct HlcCase {
  const char* name;
  rtest::Call c;
  std::vector<int64_t> h, l, cl;
  std::vector<std::vector<double>> want;
};

TEST(Printed, HighLowCloseKinds) {
  const std::vector<int64_t> flat(6, 777);
  // natr divides by the signed close and gives 0 when it is 0: a range of 4 over -13 is -30.77.
  // The movements are running sums, not means: for plus_dm w2, 4, then 4 - 4/2 + 0 = 2, then 2 -
  // 2/2 + 3 = 4, over scale 10. Equal up and down moves count for neither side. In adxr flat start
  // the ADX is 66.67 at bar 5 and 53.64 at bar 7, and their mean is 60.15. In kc n1 m1 bar 1 has
  // middle 35/3 and range 5, so the bands lie 7.5 away.
  const std::vector<HlcCase> cases = {
      // true ranges 5, 3, 6 from bar 1: ATR (5 + 3) / 2 = 4 at bar 2, then (6 + 4) / 2 = 5.
      {"natr w2", call(45, 2), {10, 14, 12, 15}, {8, 10, 9, 9}, {9, 11, 10, 14}, {{NaN, NaN, 40.0, 35.714285714285715}}},
      {"natr w1", call(45, 1), {10, 14, 12, 15}, {8, 10, 9, 9}, {9, 11, 10, 14}, {{NaN, 45.45454545454545, 30.0, 42.857142857142854}}},
      {"natr zero close", call(45, 1), {10, 14, 12, 13}, {8, 10, 9, 9}, {9, 0, 10, -13}, {{NaN, 0.0, 120.0, -30.76923076923077}}},
      {"natr flat", call(45, 3), flat, flat, flat, {{NaN, NaN, NaN, 0.0, 0.0, 0.0}}},
      // up moves 4, -2, 3, -2; down moves 2, -1, 1, 3: +DM 4, 0, 3, 0 and -DM 0, 0, 0, 3.
      {"plus_dm w2", call(46, 2, 0, 0, 10), {10, 14, 12, 15, 13}, {8, 6, 7, 6, 3}, {9, 9, 9, 9, 9}, {{NaN, 0.4, 0.2, 0.4, 0.2}}},
      {"minus_dm w2", call(47, 2, 0, 0, 10), {10, 14, 12, 15, 13}, {8, 6, 7, 6, 3}, {9, 9, 9, 9, 9}, {{NaN, 0.0, 0.0, 0.0, 0.3}}},
      {"plus_dm w1", call(46, 1, 0, 0, 4), {10, 14, 12, 15, 13}, {8, 6, 7, 6, 3}, {9, 9, 9, 9, 9}, {{NaN, 1.0, 0.0, 0.75, 0.0}}},
      {"plus_dm equal moves", call(46, 1), {10, 13, 13}, {8, 5, 5}, {9, 9, 9}, {{NaN, 0.0, 0.0}}},
      {"minus_dm outside bar", call(47, 1), {10, 11, 11}, {8, 3, 3}, {9, 9, 9}, {{NaN, 5.0, 0.0}}},
      {"plus_dm flat", call(46, 3), flat, flat, flat, {{NaN, NaN, 0.0, 0.0, 0.0, 0.0}}},
      {"dx flat", call(48, 2), flat, flat, flat, {{NaN, NaN, 0.0, 0.0, 0.0, 0.0}}},
      {"dx up only", call(48, 2), {10, 11, 13, 14, 20}, {5, 6, 8, 9, 10}, {7, 8, 9, 10, 15}, {{NaN, NaN, 100, 100, 100}}},
      {"dx down only", call(48, 3), {20, 19, 17, 16, 15}, {15, 14, 11, 10, 9}, {17, 16, 14, 13, 12}, {{NaN, NaN, NaN, 100, 100}}},
      // widening symmetrically: both moves equal, true range not zero: 0 until a move enters.
      {"dx symmetric", call(48, 1), {10, 11, 12, 15}, {8, 7, 6, 6}, {9, 9, 9, 9}, {{NaN, 0.0, 0.0, 100}}},
      {"adxr up only", call(49, 2), {1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6, 7}, {{NaN, NaN, NaN, NaN, 100, 100, 100}}},
      {"adxr flat", call(49, 2), flat, flat, flat, {{NaN, NaN, NaN, NaN, 0.0, 0.0}}},
      // Flat up to bar 3: the index of bar 3 is undefined and adds nothing to the ADX seed of bar 5.
      {"dx flat start",
       call(48, 3),
       {50, 50, 50, 50, 53, 55, 54, 58, 60, 57, 61, 64},
       {50, 50, 50, 50, 49, 52, 50, 53, 57, 52, 58, 60},
       {50, 50, 50, 50, 52, 54, 51, 57, 58, 53, 60, 63},
       {{NaN, NaN, NaN, 0.0, 100, 100, 14.285714285714286, 62.5, 73.62637362637362, 17.815344603381014, 27.808764940239044,
         49.71555432218676}}},
      {"adxr flat start",
       call(49, 3),
       {50, 50, 50, 50, 53, 55, 54, 58, 60, 57, 61, 64},
       {50, 50, 50, 50, 49, 52, 50, 53, 57, 52, 58, 60},
       {50, 50, 50, 50, 52, 54, 51, 57, 58, 53, 60, 63},
       {{NaN, NaN, NaN, NaN, NaN, NaN, NaN, 60.152116402116405, 54.75342558675892, 49.888174491736116, 50.16463942225952,
         44.69824276910098}}},
      {"adxr w1", call(49, 1), {10, 11, 12, 15}, {8, 7, 6, 6}, {9, 9, 9, 9}, {{NaN, 0.0, 0.0, 100}}},
      {"kc constant",
       call(55, 2, 2, 0, 100, 2, 1),
       std::vector<int64_t>(5, 12345),
       std::vector<int64_t>(5, 12345),
       std::vector<int64_t>(5, 12345),
       {{NaN, NaN, 123.45, 123.45, 123.45}, {NaN, NaN, 123.45, 123.45, 123.45}, {NaN, NaN, 123.45, 123.45, 123.45}}},
      // n = m = 1: middle = typical price, ATR = true range; k = 3/2 exactly.
      {"kc n1 m1",
       call(55, 1, 1, 0, 1, 3, 2),
       {10, 14, 12},
       {8, 10, 9},
       {9, 11, 9},
       {{NaN, 19.166666666666668, 14.5}, {NaN, 11.666666666666666, 10.0}, {NaN, 4.166666666666667, 5.5}}},
  };
  krtest::for_each_build([&](const std::string& b) {
    for (const auto& cs : cases) {
      const rtest::Result r = rtest::run(cs.c, rtest::Hlc{cs.h, cs.l, cs.cl}, 1);
      ASSERT_EQ(r.status, 0) << cs.name << " " << r.error;
      for (size_t k = 0; k < cs.want.size(); ++k) expect_column(r.out[k], cs.want[k], b + " " + cs.name);
    }
  });
}

TEST(Printed, KcMultipliers) {
  const rtest::Hlc d = rtest::walk(17, 60, 30000, 200, 150);
  krtest::for_each_build([&](const std::string& b) {
    // A multiplier of 0: the three lines coincide.
    const rtest::Result z = rtest::run(call(55, 5, 4, 0, 10, 0, 1), d, 1);
    // With periods 5 and 4 the first valid bar is max(5 - 1, 4) = 4.
    for (size_t t = 4; t < 60; ++t) {
      EXPECT_BITEQ(z.out[0][t], z.out[1][t]);
      EXPECT_BITEQ(z.out[2][t], z.out[1][t]);
    }
    // (3, 2) is 1.5 exactly, the same as (1.5, 1); a negative multiplier swaps the bands.
    const rtest::Result a = rtest::run(call(55, 5, 4, 0, 10, 3, 2), d, 1);
    const rtest::Result c = rtest::run(call(55, 5, 4, 0, 10, 1.5, 1), d, 1);
    const rtest::Result n = rtest::run(call(55, 5, 4, 0, 10, -1.5, 1), d, 1);
    // The digests cover whole columns, so the leading NaN bars have to agree as well.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(rtest::digest(a.out[k]), rtest::digest(c.out[k])) << b;
    EXPECT_EQ(rtest::digest(n.out[0]), rtest::digest(a.out[2])) << b;
    EXPECT_EQ(rtest::digest(n.out[2]), rtest::digest(a.out[0])) << b;
    // The middle line takes no part of the multiplier, so 0 and 3/2 must give the same column.
    EXPECT_EQ(rtest::digest(z.out[1]), rtest::digest(a.out[1])) << b;
  });
}

}  // namespace
