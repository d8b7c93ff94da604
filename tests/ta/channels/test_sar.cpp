// SAR and SAREXT: the exact level against a fraction recomputation (tools/ta_channels_refs.py),
// the start and the first reversal, and parameters that the exact arithmetic cannot hold.
#include <gtest/gtest.h>

#include "ta/channels/channels_helpers.h"

namespace {

using chtest::kNaN;
using chtest::kNaNBits;
using chtest::expect_bits;

// The bars are fixed, so the table of doubles can be written as bit patterns, one word per bar.
// Bar 0 is NaN because a level needs the bar before it. The factor starts at 2/100 and needs nine
// increases of 2/100 to reach 20/100, so only a long enough run without a reversal tests the cap.
TEST(ChannelsSar, DefaultsAgainstExactFractions) {
  // Acceleration 2/100 rising by 2/100 to 20/100; the values of the exact fraction steps.
  const std::vector<uint64_t> want = {
      kNaNBits, UINT64_C(0x405953D70A3D70A4), UINT64_C(0x4059528F5C28F5C3), UINT64_C(0x40594DED288CE704),
      UINT64_C(0x4059497A67A52AC7), UINT64_C(0x4058DEB851EB851F), UINT64_C(0x4058E1AD42C3C9EF), UINT64_C(0x4058E9B994E1A3F4),
      UINT64_C(0x4058F1737D5037D1), UINT64_C(0x4058F8DE47F7D001), UINT64_C(0x4058FFFD1EFF1A6C), UINT64_C(0x405906D30C24D281),
      UINT64_C(0x40590D62FA0B97B4), UINT64_C(0x4059AAE147AE147B), UINT64_C(0x4059A74F0D844D01), UINT64_C(0x40599E5D18090B41),
      UINT64_C(0x405995C6BBBBAD6B), UINT64_C(0x40598D884EA49B03), UINT64_C(0x4059859E4C510439), UINT64_C(0x40597E055452B0E8),
      UINT64_C(0x405976BA28CF2DB8), UINT64_C(0x40596FB9AD1DBA06), UINT64_C(0x4058C7AE147AE148), UINT64_C(0x4058CB50B0F27BB3),
      UINT64_C(0x4058D4070329802C), UINT64_C(0x4058DC641EE36FFC), UINT64_C(0x4058E8C7CA4BC189), UINT64_C(0x4058F97C6A3D80E7),
      UINT64_C(0x40590FB494DD3DBD), UINT64_C(0x405927DB1F77BC45), UINT64_C(0x40594634A9CECE5A), UINT64_C(0x4059604E77D201BF),
      UINT64_C(0x40597BB35F530455), UINT64_C(0x405992B636448163), UINT64_C(0x4059A60A846B8408), UINT64_C(0x4059B64717FCECA8),
      UINT64_C(0x4059C65001716514), UINT64_C(0x4059DEC72C29905A), UINT64_C(0x4059F6518395FCB2), UINT64_C(0x405A11994673E4C8),
      UINT64_C(0x405A7EB851EB851F), UINT64_C(0x405A7CC63F141206), UINT64_C(0x405A7ADE225FA659), UINT64_C(0x405A7A3D70A3D70A),
      UINT64_C(0x405A1D70A3D70A3D), UINT64_C(0x405A1F694467381D), UINT64_C(0x405A2157CD466F50), UINT64_C(0x405A2527A4B4AAC2),
      UINT64_C(0x405A2BC1EFD0BD2F), UINT64_C(0x405A3591A761D4F6), UINT64_C(0x405A44A0C8D1E79A), UINT64_C(0x405A522E66E9F861),
      UINT64_C(0x405A633312E25FB1), UINT64_C(0x405A757A5CA180FD), UINT64_C(0x405A88C63882BF80), UINT64_C(0x405A98FBB3C512BB),
      UINT64_C(0x405AAB2E3E02786C), UINT64_C(0x405AB3D70A3D70A4), UINT64_C(0x405AFE147AE147AE), UINT64_C(0x405AFB50B0F27BB3),
      UINT64_C(0x405AF38A7E73A366), UINT64_C(0x405AEC13E7937797), UINT64_C(0x405AE4E9BD22A9B1), UINT64_C(0x405ADE08F08D6926),
      UINT64_C(0x405AD76E928D7D1C), UINT64_C(0x405AD117D1E9B93B), UINT64_C(0x405ACB01FA4244DF), UINT64_C(0x405AC05CFEB30765),
      UINT64_C(0x405AB65B82DF9549), UINT64_C(0x405AA7EC26E4A254), UINT64_C(0x405A95FA6CBB56B4), UINT64_C(0x405A7D73ECFEF855),
      UINT64_C(0x405A67DED8BF9B0B), UINT64_C(0x405A54E0C6EE3EB6), UINT64_C(0x405A3A360B561B4F), UINT64_C(0x405A23470DD86343),
      UINT64_C(0x405A0BEAFE85D7AE), UINT64_C(0x4059EDA9F664547E), UINT64_C(0x4059D13400816A81), UINT64_C(0x4059BA6F3BCBE284),
  };
  const tatest::Bars b = chtest::lcg_bars(7, 80);
  // Comparing bits rather than values lets the NaN of bar 0 match, which == never would, and a
  // level off by one unit in the last place fails. The empty parameter list stands for the
  // defaults, and [0] takes the level's column.
  expect_bits(chtest::run("SAR", b, {}, 100)[0], want, "SAR");
  chtest::check_roads("SAR", chtest::params("SAR"), 100, b);
}

// A word that starts with 0xC0 has its sign bit set, so those stretches are the short ones and the
// size of the number is still the level. The table changes sign four times, which makes both sets
// of factors start afresh more than once.
TEST(ChannelsSar, ExtendedAgainstExactFractions) {
  // startvalue -5 (below the first bars: a reversal to long on bar 1), offset 1/100 on every
  // reversal, different long and short factors; negative while short.
  const std::vector<uint64_t> want = {
      kNaNBits, UINT64_C(0x40590E90FF972474), UINT64_C(0x4059110752DA9867), UINT64_C(0x4059168AEC01C654),
      UINT64_C(0x40591BD60E64D3B1), UINT64_C(0x405924138BA04C2E), UINT64_C(0x40592BE78F65983E), UINT64_C(0x405937D2E87B8E7F),
      UINT64_C(0x405943072CDD0036), UINT64_C(0x40594D8F58A93D06), UINT64_C(0x40595775BF4561B5), UINT64_C(0x405960C4157BFF12),
      UINT64_C(0x405969837B014112), UINT64_C(0x4059753662BA3405), UINT64_C(0x40598017A5BFCE47), UINT64_C(0x40598E02E9FFEC78),
      UINT64_C(0x40599DBE0B3633DC), UINT64_C(0x4059AC0EBB5ACBDD), UINT64_C(0x4059B9159915B259), UINT64_C(0x4059C4F0537FC6A6),
      UINT64_C(0xC05A7FF7CED91687), UINT64_C(0xC05A7BD249E44FA0), UINT64_C(0xC05A77C1FFEA308B), UINT64_C(0xC05A73C68437A171),
      UINT64_C(0xC05A6FDF6C461533), UINT64_C(0xC05A6C0C4FB067ED), UINT64_C(0xC05A60306FC590CB), UINT64_C(0xC05A550AB6E3B217),
      UINT64_C(0xC05A4091D5C0A35A), UINT64_C(0xC05A23E852DC59B1), UINT64_C(0xC05A0B42105FB3F2), UINT64_C(0xC059ED956789DE4F),
      UINT64_C(0x405925604189374C), UINT64_C(0x40592AC3760BF5D8), UINT64_C(0x405934C71C89A382), UINT64_C(0x405942AED1E50F8F),
      UINT64_C(0x405957070B57BA0B), UINT64_C(0x40596A26C676B675), UINT64_C(0x40597C20C32851CF), UINT64_C(0x40598D06A15463D6),
      UINT64_C(0x40599CE8F22BE56C), UINT64_C(0x4059ABD748671CAD), UINT64_C(0x4059BD83B519DA42), UINT64_C(0x4059D63CF5AA6BD2),
      UINT64_C(0x4059ECFBDF252F2D), UINT64_C(0x405A0614B780F7A0), UINT64_C(0x405A1CEB536E16FF), UINT64_C(0x405A31B3BD7BA1A0),
      UINT64_C(0x405A449D5130EA04), UINT64_C(0x405A49999999999A), UINT64_C(0xC05B48FF97247454), UINT64_C(0xC05B439BDC69F8C2),
      UINT64_C(0xC05B3E53B9E66B2E), UINT64_C(0xC05B3926A2510447), UINT64_C(0xC05B2896CC98C03B), UINT64_C(0xC05B19055ABD7607),
      UINT64_C(0xC05B0A6309509BCC), UINT64_C(0xC05AFCA17F55CEA9), UINT64_C(0xC05AEFB34031BBEA), UINT64_C(0xC05AE38B9E711AEE),
      UINT64_C(0xC05AD81EAF5AC10B), UINT64_C(0xC05ACD613F409FC1), UINT64_C(0xC05AC348C68438C7), UINT64_C(0x4059E2305532617C),
      UINT64_C(0x4059E9219220FF54), UINT64_C(0x4059EFDD7DDF7ED6), UINT64_C(0x4059F665B1E7A37B), UINT64_C(0x4059FCBBBB6A6ADD),
      UINT64_C(0x405A02E11BAE6496), UINT64_C(0x405A08D7486B3589), UINT64_C(0x405A0E9FAC225C61), UINT64_C(0x405A143BA6754C4B),
      UINT64_C(0x405A1D0610709B2A), UINT64_C(0x405A29F0C4DDA9EF), UINT64_C(0x405A392A3529A822), UINT64_C(0x405A4779CCCD400B),
      UINT64_C(0x405A54ED93A99684), UINT64_C(0x405A6192BA1C8BA4), UINT64_C(0x405A6D75A5EF016C), UINT64_C(0x405A78A1FE7C849D),
  };
  const tatest::Bars b = chtest::lcg_bars(8, 80);
  // The order is start value, offset, then initial factor, step and maximum for long, and the same
  // three for short. Long goes from 3/100 by 1/100 to 15/100 in twelve increases, short from 2/100
  // by 4/100 to 30/100 in seven. With the sides this different, swapping them anywhere changes the
  // levels.
  const std::vector<double> p = {-5, 0.01, 0.03, 0.01, 0.15, 0.02, 0.04, 0.3};
  expect_bits(chtest::run("SAREXT", b, p, 100)[0], want, "SAREXT");
  chtest::check_roads("SAREXT", chtest::params("SAREXT", p), 100, b);
}

TEST(ChannelsSar, StartAndFirstBars) {
  // Highs and lows are whole ticks, while params and want are in prices, that is ticks divided by
  // scale: 500 ticks at scale 100 are 5. want needs one entry per bar, with NaN for bar 0, and
  // empty params mean the defaults.
  struct Case {
    const char* name;
    std::vector<double> params;
    int64_t scale;
    std::vector<int64_t> high, low;
    std::vector<double> want;
  };
  // The second and third cases differ only in the second low, 6 against 1. The high falls by 1 in
  // both, but a low that falls by 4 outweighs it and moves the start from the first low, 5, to the
  // first high, 10.
  const Case cases[] = {
      {"SAR", {}, 1, {10}, {5}, {kNaN}},
      // Inside bar: long at the first low.
      {"SAR", {}, 1, {10, 9}, {5, 6}, {kNaN, 5}},
      // Lower high, much lower low: short at the first high (negative for SAREXT).
      {"SAR", {}, 1, {10, 9}, {5, 1}, {kNaN, 10}},
      {"SAREXT", {}, 1, {10, 9}, {5, 1}, {kNaN, -10}},
      // A start value of -5 at scale 100 (500 ticks) above the second bar: short at -5, then
      // 500 + 2/100 (420 - 500) ticks.
      {"SAREXT", {-5}, 100, {450, 480, 470}, {400, 420, 430}, {kNaN, -5, -4.984}},
      // No acceleration: the level stays at 8 until a low equal to it reverses the trend, to
      // the highest high.
      {"SAR", {0, 0}, 1, {10, 11, 12, 9}, {8, 9, 10, 8}, {kNaN, 8, 8, 12}},
  };
  for (const Case& c : cases) {
    const auto out = chtest::run(c.name, chtest::series(c.high, c.low), c.params, c.scale);
    chtest::expect_column(out[0], c.want, c.name);
  }
}

// Both parameters are valid numbers alone, and 9e17 is itself below 2^63. Over the denominator
// 10^16 it becomes 9 * 10^33, so the call has to fail with a status and a message instead of
// wrapping.
TEST(ChannelsSar, UnfitParametersRefused) {
  // 16 significant digits (denominator 10^16) beside a maximum near 10^18: the maximum's factor
  // over the common denominator passes 2^63.
  const tatest::Bars b = chtest::lcg_bars(3, 20);
  tatest::CallResult r = tatest::call("SAR", b, {0.1234567890123457, 9e17}, 1);
  EXPECT_EQ(r.status, -2);
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the message free to change.
  EXPECT_EQ(r.error.rfind("SAR: maximum does not fit the exact arithmetic", 0), 0u) << r.error;
  // Here the long digits are in the short step, yet the long maximum is the one refused: both
  // sides share one denominator, so a fine fraction on either side enlarges the factors of the
  // other.
  r = tatest::call("SAREXT", b, {0, 0, 0.02, 0.02, 9e17, 0.02, 0.1234567890123457, 0.2}, 1);
  EXPECT_EQ(r.status, -2);
  EXPECT_EQ(r.error.rfind("SAREXT: accelerationmaxlong does not fit the exact arithmetic", 0), 0u) << r.error;
  TaStream* s = nullptr;
  const double p[2] = {0.1234567890123457, 9e17};
  // Creating a stream must refuse the same pair as the batch call does. The handle has to be null
  // afterwards, so there is nothing to free.
  EXPECT_EQ(kr_ta_stream_create(kr_ta_find("SAR"), 1, 1, p, 2, &s), -2);
  EXPECT_EQ(s, nullptr);
}

TEST(ChannelsSar, LargeFactorsStayExactOrFallBack) {
  // Factors above 1 and wild swings: the exact products would leave 128 bits; the level takes
  // its DoubleDouble form instead of wrapping, and every road agrees.
  const tatest::Bars b = chtest::lcg_bars(5, 300, 1000000, 400000, 300000);
  // These pairs do pass the parameter check: 3.5 makes the denominator 10, and 1e15 over it is
  // 10^16, below 2^63. With 0.0123456789 the denominator is 10^10, and each advance can multiply
  // the level's own denominator by that, so a few advances are enough to leave the exact range.
  // The pair of zeros is the opposite end, where the level does not accelerate at all.
  for (const std::vector<double>& p : std::vector<std::vector<double>>{{3.5, 1e15}, {0.0123456789, 7.25}, {0, 0}})
    for (int64_t scale : {INT64_C(1), INT64_C(1) << 52}) {
      const auto out = chtest::check_roads("SAR", chtest::params("SAR", p), scale, b);
      // Only NaN differs from itself, so this demands a number on every bar after the first,
      // whichever form the level has taken. Bar 0 is skipped because it is NaN by rule.
      for (size_t t = 1; t < out[0].size(); ++t) ASSERT_TRUE(out[0][t] == out[0][t]) << t;
    }
}

}  // namespace
