// DONCHIAN, MIDPOINT, MIDPRICE and ICHIMOKU: fixtures with known extremes, exact midpoints, the
// fast batch against the exact road, and the decline of the fast batch where plain division
// would no longer be exact.
#include <gtest/gtest.h>

#include <cmath>

#include "ta/channels/channels_helpers.h"

namespace {

using chtest::kNaN;

// Random bars whose ticks are coarsened so that equal highs and lows occur often.
tatest::Bars tied_bars(int64_t nbar, uint64_t seed) {
  tatest::Bars b = tatest::random_bars(1, nbar, seed, 1000);
  for (auto* c : {&b.open, &b.high, &b.low, &b.close})
    for (auto& v : *c) v = (v / 40) * 40 - 30000;  // negative ticks too
  return b;
}

TEST(ChannelsExtrema, DonchianFixture) {
  const auto b = chtest::series({5, 7, 6, 4}, {1, 2, 3, 3});
  const auto out = chtest::run("DONCHIAN", b, {3});
  chtest::expect_column(out[0], {kNaN, kNaN, 7, 7}, "upper");
  chtest::expect_column(out[1], {kNaN, kNaN, 4, 4.5}, "middle");
  chtest::expect_column(out[2], {kNaN, kNaN, 1, 2}, "lower");
}

TEST(ChannelsExtrema, MidpointKeepsEqualHighs) {
  // Two equal highest values; when the first leaves the window the second holds the value.
  const auto b = chtest::series({}, {}, {}, {3, 9, 1, 9, 2, 2});
  const auto out = chtest::run("MIDPOINT", b, {3});
  chtest::expect_column(out[0], {kNaN, kNaN, 5, 5, 5, 5.5}, "midpoint");
}

TEST(ChannelsExtrema, FastBatchMatchesExactRoad) {
  // Periods 1 (fast batch only through DONCHIAN), 2, 7 and one longer than the series.
  for (uint64_t seed : {3u, 4u}) {
    const tatest::Bars b = tied_bars(700, seed);
    for (const char* name : {"DONCHIAN", "MIDPOINT", "MIDPRICE"})
      for (double n : {1.0, 2.0, 7.0, 50.0, 900.0})
        for (int64_t scale : {INT64_C(1), INT64_C(3), INT64_C(100), INT64_C(1) << 40}) {
          if (n < 2 && std::string(name) != "DONCHIAN") continue;
          const auto p = chtest::params(name, {n});
          const auto fast = chtest::slot_batch(kr::ta::kTaBuildScalar, name, p, scale, b, true);
          ASSERT_FALSE(fast.empty()) << name;
          chtest::check_roads(name, p, scale, b);
        }
  }
}

TEST(ChannelsExtrema, MidpriceLargeScaleDeclinesFastBatch) {
  const tatest::Bars b = tied_bars(300, 9);
  const int64_t scale = INT64_C(1) << 52;
  const auto p = chtest::params("MIDPRICE", {5});
  EXPECT_TRUE(chtest::slot_batch(kr::ta::kTaBuildScalar, "MIDPRICE", p, scale, b, true).empty());
  EXPECT_FALSE(chtest::slot_batch(kr::ta::kTaBuildScalar, "MIDPRICE", p, scale - 1, b, true).empty());
  const auto out = chtest::run("MIDPRICE", b, {5}, scale);
  // (hi + lo) / 2^53 is exact: a power of two.
  for (int64_t t = 4; t < b.nbar; ++t) {
    int64_t hi = b.high[t], lo = b.low[t];
    for (int64_t j = t - 4; j <= t; ++j) hi = std::max(hi, b.high[j]), lo = std::min(lo, b.low[j]);
    ASSERT_EQ(out[0][t], std::ldexp(static_cast<double>(hi + lo), -53)) << t;
  }
}

TEST(ChannelsExtrema, IchimokuPeriodOneIsTheBarMidpoint) {
  const tatest::Bars b = tied_bars(60, 5);
  const auto out = chtest::run("ICHIMOKU", b, {1, 1, 1}, 4);
  for (int64_t t = 0; t < b.nbar; ++t) {
    const double mid = static_cast<double>(b.high[t] + b.low[t]) / 8.0;
    for (int k : {0, 1, 3}) ASSERT_EQ(out[k][t], mid) << k << " " << t;
    ASSERT_EQ(out[2][t], mid) << t;
  }
}

TEST(ChannelsExtrema, IchimokuSpanAFromTheFourExtremes) {
  // Scale 3, tenkan 1 and kijun 2: T = 1 + 1, K = 2 + 1 on bar 1. The lines are 2/6 and 3/6;
  // span A is 5/12, correctly rounded (tools/ta_channels_refs.py), where the mean of the two
  // rounded lines rounds to a neighbour.
  const auto b = chtest::series({2, 1}, {1, 1});
  const auto out = chtest::run("ICHIMOKU", b, {1, 2, 2}, 3);
  EXPECT_EQ(out[0][1], 1.0 / 3.0);
  EXPECT_EQ(out[1][1], 0.5);
  EXPECT_EQ(krtest::bits(out[2][1]), UINT64_C(0x3FDAAAAAAAAAAAAB));
  EXPECT_EQ(out[3][1], 0.5);
  chtest::check_roads("ICHIMOKU", chtest::params("ICHIMOKU", {3, 5, 11}), 7, tied_bars(400, 8));
}

// The whole-series batch against the stream in every build and against exact quotients of the
// scanned extremes, partial windows included, at scales on both sides of the largest whose four
// times is below 2^53 (where the batch's plain divisions stop), on small ticks and on ticks near
// 2^46 (sums of four extremes near 2^48).
TEST(ChannelsExtrema, IchimokuBatchAgainstStreamAndExactQuotients) {
  tatest::Bars huge = tied_bars(300, 11);
  for (auto* c : {&huge.open, &huge.high, &huge.low, &huge.close})
    for (auto& v : *c) v = v * (INT64_C(1) << 31) - 11;  // below 2^46 in magnitude
  const int64_t edge = ((INT64_C(1) << 53) - 1) / 4;
  const std::vector<std::vector<double>> periods = {{9, 26, 52}, {1, 2, 3}, {7, 400, 13}};
  for (const tatest::Bars& b : {tied_bars(300, 11), huge}) {
    for (int64_t scale : {INT64_C(1), INT64_C(3), INT64_C(100), INT64_C(1) << 40, edge, edge + 1, INT64_C(1) << 52})
      for (const auto& w : periods) {
        const auto out = chtest::check_roads("ICHIMOKU", chtest::params("ICHIMOKU", w), scale, b);
        ASSERT_EQ(out.size(), 4u);
        for (int64_t t = 0; t < b.nbar; ++t) {
          kr::i128 sum[3];
          for (int k = 0; k < 3; ++k) {
            int64_t hi = b.high[t], lo = b.low[t];
            for (int64_t j = std::max<int64_t>(0, t - static_cast<int64_t>(w[k]) + 1); j <= t; ++j)
              hi = std::max(hi, b.high[j]), lo = std::min(lo, b.low[j]);
            sum[k] = kr::i128(hi) + lo;
          }
          const kr::i128 s2 = kr::i128(2) * scale, s4 = kr::i128(4) * scale;
          ASSERT_EQ(krtest::bits(out[0][t]), krtest::bits(kr::exact_ratio_to_double(sum[0], s2))) << scale << " " << t;
          ASSERT_EQ(krtest::bits(out[1][t]), krtest::bits(kr::exact_ratio_to_double(sum[1], s2))) << scale << " " << t;
          ASSERT_EQ(krtest::bits(out[2][t]), krtest::bits(kr::exact_ratio_to_double(sum[0] + sum[1], s4))) << scale << " " << t;
          ASSERT_EQ(krtest::bits(out[3][t]), krtest::bits(kr::exact_ratio_to_double(sum[2], s2))) << scale << " " << t;
        }
      }
  }
}

}  // namespace
