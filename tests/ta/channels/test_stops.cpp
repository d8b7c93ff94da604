// SUPERTREND and CKSP against a 300-bit recomputation of their steps (tools/ta_channels_refs.py),
// and the band rules on fixtures whose answers are known.
#include <gtest/gtest.h>

#include <algorithm>

#include "ta/channels/channels_helpers.h"

namespace {

using chtest::kNaN;
using chtest::kNaNBits;
using chtest::expect_bits;

TEST(ChannelsStops, SupertrendAgainstHighPrecision) {
  // timeperiod 6, multiplier 2.5, scale 100: the trend turns down and up again.
  const std::vector<uint64_t> line = {
      kNaNBits, kNaNBits, kNaNBits, kNaNBits,
      kNaNBits, kNaNBits, UINT64_C(0x4059434E81B4E81B), UINT64_C(0x405963E02468ACF1),
      UINT64_C(0x405963E02468ACF1), UINT64_C(0x405963E02468ACF1), UINT64_C(0x405963E02468ACF1), UINT64_C(0x405963E02468ACF1),
      UINT64_C(0x405963E02468ACF1), UINT64_C(0x405963E02468ACF1), UINT64_C(0x4059640804A61F72), UINT64_C(0x4059835C03DFC4DF),
      UINT64_C(0x4059B4D381859149), UINT64_C(0x4059B4D381859149), UINT64_C(0x4059B4D381859149), UINT64_C(0x405A4079A77079D0),
      UINT64_C(0x405A361A48F9095A), UINT64_C(0x405A361A48F9095A), UINT64_C(0x405A361A48F9095A), UINT64_C(0x405A361A48F9095A),
      UINT64_C(0x405A361A48F9095A), UINT64_C(0x405A09B0978E3B8F), UINT64_C(0x4059FA87369DC7D1), UINT64_C(0x4059FA87369DC7D1),
      UINT64_C(0x4059FA87369DC7D1), UINT64_C(0x4059F2AFD01ABD42), UINT64_C(0x4059F2AFD01ABD42), UINT64_C(0x4059C49A84DAD15E),
      UINT64_C(0x405991A64FFE0738), UINT64_C(0x40596DCD275A844F), UINT64_C(0x40596DCD275A844F), UINT64_C(0x40596DCD275A844F),
      UINT64_C(0x4059644D6E6E2C0C), UINT64_C(0x4059644D6E6E2C0C), UINT64_C(0x4059644D6E6E2C0C), UINT64_C(0x4059644D6E6E2C0C),
      UINT64_C(0x4059644D6E6E2C0C), UINT64_C(0x4059644D6E6E2C0C), UINT64_C(0x405958F36F982FF0), UINT64_C(0x405931E99550BE23),
      UINT64_C(0x405931E99550BE23), UINT64_C(0x405931E99550BE23), UINT64_C(0x405931E99550BE23), UINT64_C(0x405931E99550BE23),
      UINT64_C(0x405931E99550BE23), UINT64_C(0x405924CB2040A081), UINT64_C(0x405907167F92040C), UINT64_C(0x405907167F92040C),
      UINT64_C(0x405907167F92040C), UINT64_C(0x405907167F92040C), UINT64_C(0x405907167F92040C), UINT64_C(0x4058A8D3A1750F63),
      UINT64_C(0x4058AA2EA6F97184), UINT64_C(0x4058AA2EA6F97184), UINT64_C(0x4058AA2EA6F97184), UINT64_C(0x4058AA2EA6F97184),
      UINT64_C(0x4058AA2EA6F97184), UINT64_C(0x4058AA2EA6F97184), UINT64_C(0x4058AA2EA6F97184), UINT64_C(0x4058AA2EA6F97184),
      UINT64_C(0x4058B240C4A580BB), UINT64_C(0x4058B240C4A580BB), UINT64_C(0x4058B240C4A580BB), UINT64_C(0x4058C0A74875F6BA),
      UINT64_C(0x4058DA4DF669213C), UINT64_C(0x4058E4A3F4987626), UINT64_C(0x40590747C6B5AA23), UINT64_C(0x40593AA75560C61A),
      UINT64_C(0x40593AA75560C61A), UINT64_C(0x40593AA75560C61A), UINT64_C(0x40593AA75560C61A), UINT64_C(0x40593AA75560C61A),
      UINT64_C(0x40593AA75560C61A), UINT64_C(0x40593AA75560C61A), UINT64_C(0x4059400FB29B3639), UINT64_C(0x405964360A993C8C),
      UINT64_C(0x405984D7B37FB274), UINT64_C(0x40598D27CDE7003B), UINT64_C(0x40598D27CDE7003B), UINT64_C(0x40598D27CDE7003B),
      UINT64_C(0x40598D27CDE7003B), UINT64_C(0x40598D27CDE7003B), UINT64_C(0x4059E7358313B5B4), UINT64_C(0x4059DD7964B28EE3),
      UINT64_C(0x4059DD7964B28EE3), UINT64_C(0x4059DD7964B28EE3),
  };
  const std::vector<int> trend = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1};
  const tatest::Bars b = chtest::lcg_bars(13, 90);
  const auto out = chtest::run("SUPERTREND", b, {6, 2.5}, 100);
  expect_bits(out[0], line, "supertrend");
  for (size_t t = 6; t < trend.size(); ++t) EXPECT_EQ(out[1][t], trend[t]) << t;
  const auto raw = chtest::check_roads("SUPERTREND", chtest::params("SUPERTREND", {6, 2.5}), 100, b);
  for (size_t t = 0; t < 6; ++t) EXPECT_EQ(raw[1][t], 0.0) << "warm-up trend " << t;
}

TEST(ChannelsStops, CkspAgainstHighPrecision) {
  // timeperiod 5, multiplier 1.5, stopperiod 4, scale 100: first value on bar 5 + 4 - 1.
  const std::vector<uint64_t> high = {
      kNaNBits, kNaNBits, kNaNBits, kNaNBits,
      kNaNBits, kNaNBits, kNaNBits, kNaNBits,
      UINT64_C(0x40591475E6362A5E), UINT64_C(0x40591475E6362A5E), UINT64_C(0x40591475E6362A5E), UINT64_C(0x40591475E6362A5E),
      UINT64_C(0x405921ACECB45316), UINT64_C(0x405921ACECB45316), UINT64_C(0x405921ACECB45316), UINT64_C(0x405921ACECB45316),
      UINT64_C(0x405935F5991A2265), UINT64_C(0x405935F5991A2265), UINT64_C(0x405935F5991A2265), UINT64_C(0x405935F5991A2265),
      UINT64_C(0x4059311FE61B1F14), UINT64_C(0x4059683218573BAE), UINT64_C(0x40597E8E79DF62F1), UINT64_C(0x40598CBBB5775134),
      UINT64_C(0x40598CBBB5775134), UINT64_C(0x40598E6891A12674), UINT64_C(0x405992911857F5CD), UINT64_C(0x405994BDCDD7C6B1),
      UINT64_C(0x405994BDCDD7C6B1), UINT64_C(0x405994BDCDD7C6B1), UINT64_C(0x405994BDCDD7C6B1), UINT64_C(0x40597F88E92FCEFF),
      UINT64_C(0x40597F88E92FCEFF), UINT64_C(0x40597F88E92FCEFF), UINT64_C(0x405962613D9F1430), UINT64_C(0x40597CD78824B751),
      UINT64_C(0x4059B214DF9A4D05), UINT64_C(0x4059B88363029BD3), UINT64_C(0x4059B88363029BD3), UINT64_C(0x4059B88363029BD3),
      UINT64_C(0x4059B88363029BD3), UINT64_C(0x4059B410E9C29756), UINT64_C(0x4059B410E9C29756), UINT64_C(0x4059AE638BE772ED),
      UINT64_C(0x4059A060056D6216), UINT64_C(0x40597D2477CCC37C), UINT64_C(0x40597D2477CCC37C), UINT64_C(0x4059A33A02C4D28D),
      UINT64_C(0x4059A9D0335DF850), UINT64_C(0x4059A9D0335DF850), UINT64_C(0x4059A9D0335DF850), UINT64_C(0x4059A9D0335DF850),
      UINT64_C(0x4059A71E54CA732D), UINT64_C(0x4059A71E54CA732D), UINT64_C(0x4059A71E54CA732D), UINT64_C(0x4059876C3BA40207),
      UINT64_C(0x40594789C95001A0), UINT64_C(0x405945B5E8BAE294), UINT64_C(0x405969FC3A2AD471), UINT64_C(0x405970E25B96FFF8),
  };
  const std::vector<uint64_t> low = {
      kNaNBits, kNaNBits, kNaNBits, kNaNBits,
      kNaNBits, kNaNBits, kNaNBits, kNaNBits,
      UINT64_C(0x405911C8C9320D99), UINT64_C(0x405911C8C9320D99), UINT64_C(0x405911C8C9320D99), UINT64_C(0x40591F6124074645),
      UINT64_C(0x405927914BED3E5C), UINT64_C(0x40592D8AC3E8CD89), UINT64_C(0x40593C678E2CF498), UINT64_C(0x40593C678E2CF498),
      UINT64_C(0x40593F8E3C7E138C), UINT64_C(0x405950074B049AE7), UINT64_C(0x40595359CD6C21CF), UINT64_C(0x40595443472DF15D),
      UINT64_C(0x405953FED236CC71), UINT64_C(0x405953FED236CC71), UINT64_C(0x4059535D0B3F5561), UINT64_C(0x4059535D0B3F5561),
      UINT64_C(0x4059535D0B3F5561), UINT64_C(0x4059535D0B3F5561), UINT64_C(0x40597E259236C347), UINT64_C(0x4059AFAB5E717137),
      UINT64_C(0x405997BA13A54C91), UINT64_C(0x40598B4D2E6FC260), UINT64_C(0x40597CA00C92C05D), UINT64_C(0x4059769484F047F9),
      UINT64_C(0x40597272B82CC4D7), UINT64_C(0x40596C7459FEF37D), UINT64_C(0x40596C7459FEF37D), UINT64_C(0x40596C7459FEF37D),
      UINT64_C(0x40596C7459FEF37D), UINT64_C(0x40597AAAE7BD9FFA), UINT64_C(0x40597E86DA6E0804), UINT64_C(0x40597E86DA6E0804),
      UINT64_C(0x40597E86DA6E0804), UINT64_C(0x4059A9DD6B3674F5), UINT64_C(0x4059892C03D9A53F), UINT64_C(0x4059804C2C0A46C1),
      UINT64_C(0x4059804C2C0A46C1), UINT64_C(0x40597F09D68DBEB1), UINT64_C(0x40597F09D68DBEB1), UINT64_C(0x40597F09D68DBEB1),
      UINT64_C(0x40597F09D68DBEB1), UINT64_C(0x405980725DD1A6E4), UINT64_C(0x4059909D07789E16), UINT64_C(0x40599799FD2111F2),
      UINT64_C(0x40599799FD2111F2), UINT64_C(0x40599799FD2111F2), UINT64_C(0x4059748787E8F476), UINT64_C(0x4059748787E8F476),
      UINT64_C(0x4059748787E8F476), UINT64_C(0x40596E8EF4BB1A49), UINT64_C(0x40596E8EF4BB1A49), UINT64_C(0x40596E8EF4BB1A49),
  };
  const tatest::Bars b = chtest::lcg_bars(14, 60);
  const auto out = chtest::run("CKSP", b, {5, 1.5, 4}, 100);
  expect_bits(out[0], high, "highstop");
  expect_bits(out[1], low, "lowstop");
  chtest::check_roads("CKSP", chtest::params("CKSP", {5, 1.5, 4}), 100, b);
}

TEST(ChannelsStops, BandRulesOnFixtures) {
  // Constant prices: zero true ranges, both bands at the price, the trend stays up.
  const auto flat = chtest::run("SUPERTREND", chtest::series({50, 50, 50, 50}, {50, 50, 50, 50}, {50, 50, 50, 50}), {1, 3});
  chtest::expect_column(flat[0], {kNaN, 50, 50, 50}, "flat line");
  chtest::expect_column(flat[1], {kNaN, 1, 1, 1}, "flat trend");
  // Period 1, multiplier 1: basic bands at the midpoint -+ the bar's true range (doubled: m2 -+
  // 2 tr). Bar 1: bands 20 and 12, up, line 6. Bar 2: the upper band falls to 18, the lower
  // stays 12, and the doubled close 12 on it keeps the trend up. Bar 3: upper 14, lower 12, the
  // doubled close 6 below it turns the trend down onto the upper band, 7.
  const auto rules = chtest::run("SUPERTREND", chtest::series({10, 9, 7, 4}, {6, 7, 5, 2}, {8, 8, 6, 3}), {1, 1});
  chtest::expect_column(rules[0], {kNaN, 6, 6, 7}, "line");
  chtest::expect_column(rules[1], {kNaN, 1, 1, -1}, "trend");
  // Multiplier 0: CKSP reports the extremes of the window extremes.
  const tatest::Bars b = chtest::lcg_bars(15, 40);
  const auto zero = chtest::run("CKSP", b, {3, 0, 2}, 1);
  for (size_t t = 4; t < 40; ++t) {
    int64_t hh = INT64_MIN, ll = INT64_MAX;
    for (size_t j = t - 3; j <= t; ++j) hh = std::max(hh, b.high[j]), ll = std::min(ll, b.low[j]);
    EXPECT_EQ(zero[0][t], static_cast<double>(hh)) << t;
    EXPECT_EQ(zero[1][t], static_cast<double>(ll)) << t;
  }
  int32_t lb = -1;
  const double p[3] = {10, 1, 9};
  ASSERT_EQ(kr_ta_lookback(kr_ta_find("CKSP"), p, 3, &lb), 0);
  EXPECT_EQ(lb, 18);
}

TEST(ChannelsStops, NegativeAndUnitParameters) {
  const tatest::Bars b = tatest::random_bars(1, 300, 17);
  for (const char* name : {"SUPERTREND", "CKSP"})
    for (const std::vector<double>& p : std::vector<std::vector<double>>{{1, -2, 1}, {1, 0.1, 3}, {14, 3, 1}})
      for (int64_t scale : {INT64_C(1), INT64_C(1) << 52}) {
        std::vector<double> q = p;
        if (std::string(name) == "SUPERTREND") q.pop_back();
        chtest::check_roads(name, chtest::params(name, q), scale, b);
      }
}

// The batches' passes against the stream in every build: ATR periods that start the line inside
// the first run of bars, at its end and in a later run; stop windows on both sides of the length
// where CKSP's batch turns from scanning each window to a deque, and far beyond; multipliers of
// both signs and zero, on coarse ticks around zero so that equal stops (zeros among them) meet.
TEST(ChannelsStops, BatchPassesAgainstStream) {
  tatest::Bars b = tatest::random_bars(1, 1100, 23, 1000);
  for (auto* c : {&b.open, &b.high, &b.low, &b.close})
    for (auto& v : *c) v = (v / 50) * 50 - 1500;
  for (double period : {1.0, 3.0, 4.0, 5.0, 16.0, 17.0, 32.0, 33.0, 255.0, 300.0})
    for (double mult : {0.0, 1.5, -2.0}) {
      chtest::check_roads("SUPERTREND", chtest::params("SUPERTREND", {period, mult}), 7, b);
      for (double q : {1.0, 2.0, 63.0, 64.0, 65.0, 400.0})
        chtest::check_roads("CKSP", chtest::params("CKSP", {period, mult, q}), 7, b);
    }
  // Windows of highs and lows either side of the re-scanned length of each build, over ticks of
  // both signs up to 2^46 - 1 in magnitude (their doubles must stay exact).
  constexpr int64_t kTop = (INT64_C(1) << 46) - 1;
  tatest::Bars big = tatest::random_bars(1, 700, 29, 100000);
  for (int64_t t = 0; t < big.nbar; ++t) {
    const size_t i = static_cast<size_t>(t);
    const int64_t shift = (t / 23) % 2 == 0 ? kTop - 200000 : -kTop;
    big.high[i] = std::min(kTop, big.high[i] + shift), big.low[i] += shift, big.close[i] += shift;
    big.close[i] = std::min(big.close[i], big.high[i]);
  }
  for (double period : {2.0, 4.0, 5.0, 16.0, 17.0, 32.0, 33.0})  // 4, 16, 32: 1, 4 and 8 lanes
    for (double q : {3.0, 70.0}) chtest::check_roads("CKSP", chtest::params("CKSP", {period, 0.5, q}), 100, big);
}

}  // namespace
