// TRANGE, ATR, NATR, ADR, ROGERSSATCHELL and VOLATILITY through their slots.
#include <gtest/gtest.h>

#include "ta/common/slot_harness.h"

namespace {
using tatest::check_entry;
using tatest::make_params;
using tatest::Series;

Series hlc(std::vector<int64_t> h, std::vector<int64_t> l, std::vector<int64_t> c) {
  Series s;
  s.high = std::move(h), s.low = std::move(l), s.close = std::move(c);
  return s;
}
Series random_bars(size_t n, int64_t level, uint64_t seed) {
  const std::vector<int64_t> c = tatest::walk(n, level, level / 50 + 3, seed);
  const std::vector<int64_t> u = tatest::walk(n, 0, level / 80 + 2, seed + 1);
  Series s;
  for (size_t i = 0; i < n; ++i) {
    const int64_t a = u[i] < 0 ? -u[i] : u[i];
    s.open.push_back(c[i] + a / 3);
    s.high.push_back(c[i] + a);
    s.low.push_back(c[i] - a / 2 - 1);
    s.close.push_back(c[i]);
  }
  s.x0 = s.close;
  return s;
}

TEST(TaVolatility, TrueRangeAndAtr) {
  // High below low still takes the largest of the three distances.
  const Series s = hlc({10, 12, 9, 20}, {8, 11, 11, 19}, {9, 11, 10, 19});
  const std::vector<double> tr = check_entry("TRANGE", make_params({}), 1, s);
  EXPECT_TRUE(krtest::is_canonical_nan(tr[0]));
  EXPECT_EQ(tr[1], 3.0);
  EXPECT_EQ(tr[2], 2.0);
  EXPECT_EQ(tr[3], 10.0);
  EXPECT_EQ(check_entry("TRANGE", make_params({}), 3, hlc({5, 6}, {4, 5}, {5, 6}))[1], 1.0 / 3);
  const Series r = random_bars(500, 100000, 21);
  tatest::expect_same_bits(check_entry("ATR", make_params({{1}}), 1, r), check_entry("TRANGE", make_params({}), 1, r), 1, "ATR(1)");
  const std::vector<double> atr = check_entry("ATR", make_params({{14}}), 1, r);
  for (int i = 0; i < 14; ++i) EXPECT_TRUE(std::isnan(atr[i]));
  double seed = 0;
  for (int i = 1; i <= 14; ++i) seed += check_entry("TRANGE", make_params({}), 1, r)[i];
  EXPECT_EQ(atr[14], seed / 14);
  // NATR: 100 ATR / close with the scale cancelling; a close of 0 gives 0.
  const std::vector<double> natr = check_entry("NATR", make_params({{14}}), 1000, r);
  for (size_t i = 14; i < natr.size(); ++i) EXPECT_NEAR(natr[i], 100 * atr[i] / r.close[i], 1e-12 * natr[i]);
  const std::vector<double> z = check_entry("NATR", make_params({{1}}), 1, hlc({3, 2}, {1, -1}, {2, 0}));
  EXPECT_EQ(krtest::bits(z[1]), 0u);
}

TEST(TaVolatility, AverageDayRange) {
  const Series s = hlc({1, 1, 2}, {0, 0, 0}, {1, 1, 1});
  EXPECT_EQ(check_entry("ADR", make_params({{3}}), 3, s)[2], 4.0 / 9);
  const std::vector<double> one = check_entry("ADR", make_params({{1}}), 7, s);
  EXPECT_EQ(one[0], 1.0 / 7);
  EXPECT_EQ(one[2], 2.0 / 7);
  // 511 ranges of 2^44 and one of 2^44 + 1 over 512: exactly halfway, ties to even.
  std::vector<int64_t> h(512, INT64_C(1) << 44), l(512, 0);
  h[100] += 1;
  EXPECT_EQ(check_entry("ADR", make_params({{512}}), 1, hlc(h, l, l))[511], 0x1p44);
  // 100000 ranges just under 2^47 pass int64 in the window sum.
  std::vector<int64_t> hi(100000, (INT64_C(1) << 46) - 1), lo(100000, -(INT64_C(1) << 46) + 1);
  EXPECT_EQ(check_entry("ADR", make_params({{100000}}), 1, hlc(hi, lo, lo))[99999], 0x1p47 - 2);
}

TEST(TaVolatility, RogersSatchellAndVolatility) {
  Series flat = hlc({50, 50, 50}, {50, 50, 50}, {50, 50, 50});
  flat.open = {50, 50, 50};
  EXPECT_EQ(krtest::bits(check_entry("ROGERSSATCHELL", make_params({{2}, {252}}), 1, flat)[2]), 0u);
  const Series r = random_bars(400, 100000, 31);
  for (double v : check_entry("ROGERSSATCHELL", make_params({{10}, {0}}), 1, r)) {
    if (!std::isnan(v)) {
      EXPECT_EQ(krtest::bits(v), 0u);
    }
  }
  // A bar with a price of 0 is NaN while it is in the window, also above period 64.
  for (int32_t n : {10, 80}) {
    Series z = r;
    z.low[150] = 0;
    const std::vector<double> a = check_entry("ROGERSSATCHELL", make_params({{n}, {252}}), 1, z);
    for (int i = 150; i < 150 + n; ++i) EXPECT_TRUE(krtest::is_canonical_nan(a[i])) << n << " " << i;
    for (size_t i = 150 + n; i < a.size(); ++i) EXPECT_TRUE(std::isfinite(a[i])) << n << " " << i;
    const std::vector<double> b = check_entry("ROGERSSATCHELL", make_params({{n}, {252}}), 1, r);
    for (size_t i = 150 + n; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-13 * b[i]) << n << " " << i;
  }
  Series c;
  c.x0 = {100, 100, 100, 100};
  EXPECT_EQ(check_entry("VOLATILITY", make_params({{2}}), 1, c)[3], 0.0);
  c.x0 = {-100, -90, -90};
  // Returns -0.1 and 0: population deviation 0.05, times sqrt(252).
  EXPECT_NEAR(check_entry("VOLATILITY", make_params({{2}}), 1, c)[2], 0.05 * std::sqrt(252.0), 1e-15);
  c.x0 = {0, 5, 10};
  EXPECT_NEAR(check_entry("VOLATILITY", make_params({{2}}), 1, c)[2], 0.5 * std::sqrt(252.0), 1e-14);
}
// The whole-series slots against the streams and across the builds: more bars than no lane
// count divides, windows on both sides of the re-added limit of 64, zero closes, and scales
// that keep ATR and NATR on their own slots.
TEST(TaVolatility, WholeSeriesPathsAtTheirBounds) {
  Series s = random_bars(1031, (int64_t{1} << 45) + 12345, 41);
  for (size_t i = 0; i < s.close.size(); i += 97) s.close[i] = 0, s.x0[i] = 0;
  const int64_t top = int64_t{1} << 52, wide = (int64_t{1} << 31) + 1;
  const struct {
    const char* name;
    std::vector<double> params;
    int64_t scale;
  } cases[] = {
      {"VOLATILITY", {2}, 1},   {"VOLATILITY", {20}, 1}, {"VOLATILITY", {70}, 100}, {"MASSI", {9, 1}, 1},
      {"MASSI", {9, 64}, 1},    {"MASSI", {3, 65}, 1},   {"ATR", {14}, wide},       {"ATR", {1}, top},
      {"NATR", {14}, wide},     {"NATR", {30}, top},     {"NATR", {1}, 1},
  };
  for (const auto& c : cases) tatest::check_outputs(c.name, c.params, c.scale, s);
  // Negative ticks that repeat: returns of -0 start some windows, whose first additions keep
  // the record's bits; blocks of bars split the windows of the short ones.
  Series neg;
  neg.x0 = tatest::walk(1301, -3000, 2, 43);
  for (size_t i = 0; i < neg.x0.size(); i += 5) neg.x0[i] = neg.x0[i - (i > 0 ? 1 : 0)];
  for (int32_t n : {2, 7, 20, 64, 65}) tatest::check_outputs("VOLATILITY", {static_cast<double>(n)}, 1, neg);
  // Ticks crossing 0, then swinging between about +-2^46: previous ticks of either sign and of
  // 0 (two zeros in a row too), differences near 2^47, at every place in a lane of bars.
  Series cross;
  cross.x0 = tatest::walk(1301, 0, 3, 47);
  for (size_t i = 600; i < 700; ++i)
    cross.x0[i] = i % 7 < 2 ? 0 : (i % 2 == 0 ? 1 : -1) * ((INT64_C(1) << 46) - 1 - static_cast<int64_t>(i));
  for (int32_t n : {2, 5, 20}) tatest::check_outputs("VOLATILITY", {static_cast<double>(n)}, 1, cross);
}

}  // namespace
