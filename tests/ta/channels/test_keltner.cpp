// KC and ACCBANDS: KC against a 300-bit recomputation of its averages (tools/ta_channels_refs.py)
// on both roads (this file also runs with KR_TA_NO_ROUTES set), its warm-up alignment, and
// ACCBANDS's exact middle and per-bar band values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "common/builds.h"
#include "ta/channels/channels_helpers.h"
#include "ta/common/export_battery.h"

namespace {

using chtest::kNaN;
using chtest::kNaNBits;
using chtest::expect_bits;

// Each table has one bit pattern per bar, and the tables follow KC's output order: upper, middle,
// lower. Bars 0 to 6 are NaN because the average range with atrperiod 7 has its first value on bar
// 7, later than the five-bar average on bar 4, and all three lines wait for the later one. Bar 7
// holds about 98.120, 98.041 and 97.962: the bands lie 0.079 either side of the middle, which is
// 0.1 of an average range near 0.79.
TEST(ChannelsKeltner, KcAgainstHighPrecision) {
  // timeperiod 5, atrperiod 7, nbdev 0.1 (the DoubleDouble nearest 1/10), scale 100.
  const std::vector<uint64_t> want[3] = {
      {
        kNaNBits, kNaNBits, kNaNBits, kNaNBits,
        kNaNBits, kNaNBits, kNaNBits, UINT64_C(0x405887A89E60F04C),
        UINT64_C(0x40588B981AC95AAA), UINT64_C(0x40587EAE3D4C2E7C), UINT64_C(0x40587A0B4E1115EB), UINT64_C(0x4058856BCCD42392),
        UINT64_C(0x405885A1385F0AF6), UINT64_C(0x40587862E5E49143), UINT64_C(0x40586049026A8AD3), UINT64_C(0x405860826AF4ED5F),
        UINT64_C(0x40585F38B9A82B1F), UINT64_C(0x4058651B8CE01836), UINT64_C(0x405860E8D4DCEF6B), UINT64_C(0x405858891BC8412F),
        UINT64_C(0x405847FF29773FC8), UINT64_C(0x40585084964BAB37), UINT64_C(0x40585BD8C98E60D3), UINT64_C(0x40586FA364CEE047),
        UINT64_C(0x4058730168EA87EA), UINT64_C(0x40585F6B6FBA35C9), UINT64_C(0x405856157F5DA7A6), UINT64_C(0x40584906C45BB32F),
        UINT64_C(0x405844ECE54AEF98), UINT64_C(0x4058339529EB2726), UINT64_C(0x40582C894F2B72E6), UINT64_C(0x40582FE05946388E),
        UINT64_C(0x40582FE359DABDC2), UINT64_C(0x40584200808EBF3D), UINT64_C(0x4058465363236867), UINT64_C(0x4058429E92754E31),
        UINT64_C(0x4058365683386922), UINT64_C(0x405836AF9A975D62), UINT64_C(0x40582375BBEC7BB4), UINT64_C(0x4058259591A6E0AA),
        UINT64_C(0x40582D864627A459), UINT64_C(0x40584860A5047AF8), UINT64_C(0x4058593D786085A5), UINT64_C(0x405877EAA0FA7F35),
        UINT64_C(0x40589BE5237635F3), UINT64_C(0x4058B2C2BD68E60D), UINT64_C(0x4058D966631FCC9E), UINT64_C(0x4058E5793AD6B446),
        UINT64_C(0x4058FD7BC93EBFEA), UINT64_C(0x40591DFBA086F331), UINT64_C(0x405928E7F2735CE2), UINT64_C(0x40591CE07AD9D9CD),
        UINT64_C(0x40590743E2E637BE), UINT64_C(0x4059101FDD8E1801), UINT64_C(0x405917BB187193EC), UINT64_C(0x40591C27FBD0BD95),
        UINT64_C(0x40590AFCC38222FF), UINT64_C(0x4058EE760D2231DD), UINT64_C(0x4058CEF860D70CEA), UINT64_C(0x4058C0FC3FBB743E),
      },
      {
        kNaNBits, kNaNBits, kNaNBits, kNaNBits,
        kNaNBits, kNaNBits, kNaNBits, UINT64_C(0x4058829A485CD7B9),
        UINT64_C(0x4058866DAE88FD0B), UINT64_C(0x405879313A547FBC), UINT64_C(0x405874EB57CFA837), UINT64_C(0x4058802691030AE1),
        UINT64_C(0x40588086F008DAE1), UINT64_C(0x40587368BFE17E94), UINT64_C(0x40585B3B97D05B36), UINT64_C(0x40585B541A1DAD73),
        UINT64_C(0x40585A6594414BCF), UINT64_C(0x40586075C8195389), UINT64_C(0x40585C6546D24E72), UINT64_C(0x405853ED0BF1776D),
        UINT64_C(0x4058432FAAAA1474), UINT64_C(0x40584B4C26AED39C), UINT64_C(0x40585708AB6C962D), UINT64_C(0x40586AA99EA7F6E4),
        UINT64_C(0x40586E3830E1C10A), UINT64_C(0x40585A1EA24B68CC), UINT64_C(0x405850C5EA7D5DC2), UINT64_C(0x405843B724DC1C5F),
        UINT64_C(0x40583FA1EB0FE567), UINT64_C(0x40582E55309E822E), UINT64_C(0x40582759C9F11162), UINT64_C(0x40582ADFB3004907),
        UINT64_C(0x40582ACE058E6993), UINT64_C(0x40583C7724B3231D), UINT64_C(0x405840FC5F023BD1), UINT64_C(0x40583D750C239F58),
        UINT64_C(0x4058314A9E4788F3), UINT64_C(0x40583180408F4368), UINT64_C(0x40581E27FD8754C3), UINT64_C(0x4058200D01C408B8),
        UINT64_C(0x4058286CCBB39D23), UINT64_C(0x405842C5AF9F9095), UINT64_C(0x405853C4A4DE6E0A), UINT64_C(0x4058722812E3EE57),
        UINT64_C(0x405895FD22361AE9), UINT64_C(0x4058AD18420B09FA), UINT64_C(0x4058D34118AFC01C), UINT64_C(0x4058DF89D54B11B5),
        UINT64_C(0x4058F75F4D5797C0), UINT64_C(0x405917D495690B49), UINT64_C(0x405922DFA475D0E9), UINT64_C(0x4059169BEBEEF880),
        UINT64_C(0x405900D9B9BBC21C), UINT64_C(0x40590974B4B60FA1), UINT64_C(0x4059118A1B2D2497), UINT64_C(0x405916807ACB099A),
        UINT64_C(0x4059051DE6E9350D), UINT64_C(0x4058E875C896EB9E), UINT64_C(0x4058C93213F2D5F7), UINT64_C(0x4058BB9B20A42A85),
      },
      {
        kNaNBits, kNaNBits, kNaNBits, kNaNBits,
        kNaNBits, kNaNBits, kNaNBits, UINT64_C(0x40587D8BF258BF26),
        UINT64_C(0x4058814342489F6B), UINT64_C(0x405873B4375CD0FC), UINT64_C(0x40586FCB618E3A83), UINT64_C(0x40587AE15531F230),
        UINT64_C(0x40587B6CA7B2AACD), UINT64_C(0x40586E6E99DE6BE5), UINT64_C(0x4058562E2D362B9A), UINT64_C(0x40585625C9466D86),
        UINT64_C(0x405855926EDA6C7F), UINT64_C(0x40585BD003528EDC), UINT64_C(0x405857E1B8C7AD79), UINT64_C(0x40584F50FC1AADAB),
        UINT64_C(0x40583E602BDCE920), UINT64_C(0x40584613B711FC01), UINT64_C(0x405852388D4ACB86), UINT64_C(0x405865AFD8810D81),
        UINT64_C(0x4058696EF8D8FA2A), UINT64_C(0x405854D1D4DC9BD0), UINT64_C(0x40584B76559D13DF), UINT64_C(0x40583E67855C8590),
        UINT64_C(0x40583A56F0D4DB37), UINT64_C(0x405829153751DD36), UINT64_C(0x4058222A44B6AFDE), UINT64_C(0x405825DF0CBA5981),
        UINT64_C(0x405825B8B1421564), UINT64_C(0x405836EDC8D786FD), UINT64_C(0x40583BA55AE10F3B), UINT64_C(0x4058384B85D1F07F),
        UINT64_C(0x40582C3EB956A8C4), UINT64_C(0x40582C50E687296E), UINT64_C(0x405818DA3F222DD1), UINT64_C(0x40581A8471E130C7),
        UINT64_C(0x40582353513F95ED), UINT64_C(0x40583D2ABA3AA632), UINT64_C(0x40584E4BD15C5670), UINT64_C(0x40586C6584CD5D78),
        UINT64_C(0x4058901520F5FFDF), UINT64_C(0x4058A76DC6AD2DE6), UINT64_C(0x4058CD1BCE3FB399), UINT64_C(0x4058D99A6FBF6F24),
        UINT64_C(0x4058F142D1706F97), UINT64_C(0x405911AD8A4B2360), UINT64_C(0x40591CD7567844F0), UINT64_C(0x405910575D041732),
        UINT64_C(0x4058FA6F90914C7A), UINT64_C(0x405902C98BDE0741), UINT64_C(0x40590B591DE8B541), UINT64_C(0x405910D8F9C5559E),
        UINT64_C(0x4058FF3F0A50471A), UINT64_C(0x4058E275840BA55E), UINT64_C(0x4058C36BC70E9F05), UINT64_C(0x4058B63A018CE0CC),
      }};
  // The tables fit this series only: 60 bars for their 60 entries each. Another series, parameter
  // or scale needs all three tables computed again.
  const tatest::Bars b = chtest::lcg_bars(11, 60);
  const auto out = chtest::run("KC", b, {5, 7, 0.1}, 100);
  // The expected values are bit patterns, not decimals with a tolerance, so a difference in the
  // last place counts as a failure.
  for (int k = 0; k < 3; ++k) expect_bits(out[k], want[k], k == 0 ? "upper" : k == 1 ? "middle" : "lower");
}

// The expected lookback is max(timeperiod - 1, atrperiod). The range average starts one bar later
// than a plain average of the same length, since a true range needs the previous close and bar 0
// has none.
TEST(ChannelsKeltner, KcAveragesBecomeValidTogether) {
  // (timeperiod, atrperiod) -> lookback: the first value of the slots themselves is on that bar.
  const tatest::Bars b = chtest::lcg_bars(12, 120);
  // Each pair tests one side of the maximum: {20, 10} gives max(19, 10) = 19, {20, 30} gives
  // max(19, 30) = 30, {1, 1} gives max(0, 1) = 1, and {7, 6} is the tie max(6, 6) = 6.
  for (const auto& c : std::vector<std::pair<std::vector<double>, int32_t>>{{{20, 10}, 19}, {{20, 30}, 30}, {{1, 1}, 1}, {{7, 6}, 6}}) {
    const auto p = chtest::params("KC", c.first);
    const auto out = chtest::check_roads("KC", p, 100, b);
    for (int k = 0; k < 3; ++k) {
      // A NaN is unequal to itself, so x == x holds only for a real value and x != x only for a
      // NaN. Together the two checks pin the first valid bar exactly, in every column.
      EXPECT_TRUE(out[k][c.second] == out[k][c.second]) << c.second;
      EXPECT_TRUE(out[k][c.second - 1] != out[k][c.second - 1]) << c.second;
    }
    // Starts at -1, which no case expects, so a lookback that was not written cannot pass by
    // chance.
    int32_t lb = -1;
    ASSERT_EQ(kr_ta_lookback(kr_ta_find("KC"), c.first.data(), 2, &lb), 0);
    EXPECT_EQ(lb, c.second);
  }
  // A negative factor swaps the bands; 0 gives three equal lines.
  const auto neg = chtest::run("KC", b, {5, 7, -2}, 100), pos = chtest::run("KC", b, {5, 7, 2}, 100);
  // With factor 0 the range term vanishes and both bands must equal the middle bit for bit,
  // warm-up included. With -2 the upper band is middle + (-2) x range, the same number as the
  // lower band for +2.
  const auto zero = chtest::run("KC", b, {5, 7, 0}, 100);
  EXPECT_TRUE(tatest::same_bits(neg[0], pos[2]));
  EXPECT_TRUE(tatest::same_bits(zero[0], zero[1]));
  EXPECT_TRUE(tatest::same_bits(zero[2], zero[1]));
}

// The route forms typical sums and true ranges as doubles from the loaded ticks: at the largest
// ticks taken (|tick| = 2^46 - 1, sums of three near 3 x 2^46, ranges near 2^47) they must still be
// the slots' int64 ones, in every build, as must its bands' single roundings where the averages
// fade through the subnormals; one tick of 2^46 fails the call.
TEST(ChannelsKeltner, KcAtTheTickLimit) {
  // The largest magnitude still accepted. Two such ticks of opposite sign are 2^47 - 2 apart, and
  // three of the same sign sum to 3 x 2^46 - 3; both are well below 2^53, so a double holds them
  // exactly.
  constexpr int64_t kTop = (INT64_C(1) << 46) - 1;
  tatest::Bars b = chtest::lcg_bars(13, 90, 0, 40, 30);
  // Blocks of seven bars alternate: bars 0 to 6 sit near +kTop, bars 7 to 13 near -kTop. The first
  // bar of each new block therefore has a true range near 2^47 through the previous close.
  for (int64_t t = 0; t < b.nbar; ++t) {  // swing between the two ends of the range
    const int64_t base = (t / 7) % 2 == 0 ? kTop - 40 : -kTop + 40;
    const size_t i = static_cast<size_t>(t);
    // Clamping high and low to the same limits keeps their order, which the next line needs:
    // std::clamp requires its lower bound not to exceed its upper one.
    b.high[i] = std::clamp(base + b.high[i], -kTop, kTop), b.low[i] = std::clamp(base + b.low[i], -kTop, kTop);
    b.close[i] = std::clamp(base + b.close[i], b.low[i], b.high[i]);
  }
  // Bars 10 to 12 belong to a block near -kTop. The high of bar 10 gives a range near 2^47 inside
  // a single bar. The close of bar 12 lies far above its own high, so the range of bar 13 has to
  // come from the previous close.
  b.high[10] = kTop, b.low[11] = -kTop, b.close[12] = kTop;
  // Periods of 1 leave nothing to smooth, so an error in a single sum or range reaches the output
  // directly instead of being averaged down. The factor -3 also puts the upper band below the
  // middle.
  for (const std::vector<double>& q : {std::vector<double>{5, 7, 2}, std::vector<double>{1, 1, -3}}) {
    const auto p = chtest::params("KC", q);
    for (int64_t scale : {INT64_C(1), INT64_C(100)}) {
      // The reference is computed once, outside the loop over builds, so every build is held to
      // the same columns and not merely to itself.
      const auto slots = chtest::check_roads("KC", p, scale, b);
      krtest::for_each_build([&](const std::string& build) {
        // The inner checks print only the column index; this trace adds the build and scale to a
        // failure.
        SCOPED_TRACE(build + " scale " + std::to_string(scale));
        const auto call = chtest::run("KC", b, q, scale);
        for (int k = 0; k < 3; ++k) EXPECT_TRUE(tatest::same_bits(call[k], slots[k])) << k;
      });
    }
  }
  // Averages that decay through the subnormals to zero over a long flat run at zero.
  tatest::Bars flat = chtest::lcg_bars(14, 1500, 1000, 40, 30);
  // The 1480 flat bars have to outlast the decay. An average near 1 that halves on each bar falls
  // below the smallest subnormal, 2^-1074, after about 1075 bars, so a much shorter series would
  // end before zero is reached.
  for (int64_t t = 20; t < flat.nbar; ++t) {
    const size_t i = static_cast<size_t>(t);
    // High and low must be zeroed along with the close, otherwise the true range would stay
    // positive and its average would never fade. Bar 20 still sees the close of bar 19; from bar
    // 21 on the range is 0.
    flat.high[i] = flat.low[i] = flat.close[i] = 0;
  }
  // The factor -0.5 is where one rounding and two can part among subnormals. In units of 2^-1074,
  // a middle of 5 and a range of 3 give 5 - 1.5 = 3.5, which rounds to 4; rounding the product to
  // 2 first would give 3.
  for (const std::vector<double>& q : {std::vector<double>{2, 1, 2}, std::vector<double>{3, 2, -0.5}}) {
    const auto slots = chtest::check_roads("KC", chtest::params("KC", q), 100, flat);
    krtest::for_each_build([&](const std::string& build) {
      SCOPED_TRACE(build + " flat");
      const auto call = chtest::run("KC", flat, q, 100);
      for (int k = 0; k < 3; ++k) EXPECT_TRUE(tatest::same_bits(call[k], slots[k])) << k;
    });
  }
  // This spoils the series for every other check, so it has to stay last.
  b.high[40] = kTop + 1;
  krtest::for_each_build([&](const std::string& build) {
    // Here the status itself is the result under test, so the call is made through tatest::call,
    // which hands it back. Any nonzero status will do.
    const tatest::CallResult r = tatest::call("KC", b, {5, 7, 2}, 100, 1);
    EXPECT_NE(r.status, 0) << build;
  });
}

// The middle band is compared with two other averages of the same closes: the indicator engine's
// SMA and the registry's.
TEST(ChannelsAccbands, MiddleIsTheSimpleAverage) {
  const tatest::Bars b = tatest::random_bars(1, 500, 31);
  // The indicator engine's SMA takes scales up to 2^31.
  for (int64_t scale : {INT64_C(1), INT64_C(7), INT64_C(1) << 31}) {
    const auto out = chtest::run("ACCBANDS", b, {13}, scale);
    std::vector<double> sma(b.close.size());
    const IndicatorShape shape{1, b.nbar, scale, 1};
    ASSERT_EQ(kr_indicators_sma(&shape, b.close.data(), 13, sma.data()), 0) << kr_last_error();
    // Bar 12 is the first with a full window of 13. The bars before it are left out of this
    // comparison.
    for (size_t t = 12; t < sma.size(); ++t) ASSERT_EQ(krtest::bits(out[1][t]), krtest::bits(sma[t])) << t;
    chtest::check_roads("ACCBANDS", chtest::params("ACCBANDS", {13}), scale, b);
  }
  // The registry's SMA of the close, on and off the indicator engine's road.
  for (int64_t scale : {INT64_C(3), INT64_C(1) << 44}) {
    const auto acc = chtest::run("ACCBANDS", b, {13}, scale);
    tatest::Bars x = b;
    // The registry's SMA takes its input from x0, so the closes are copied there; the other
    // columns stay as they were.
    x.x0 = b.close;
    const auto sma = chtest::run("SMA", x, {13}, scale);
    // Unlike the loop above, this compares whole columns, so the warm-up bars must match as well.
    EXPECT_TRUE(tatest::same_bits(acc[1], sma[0])) << scale;
  }
}

// Bars 0 to 4 are NaN, as a window of six is first full on bar 5. There the middle is the sum of
// six closing ticks over 6 x 100: 59531 / 600 = 99.21833. The bands average high (1 + 4 (high -
// low) / (high + low)) and low (1 - 4 (high - low) / (high + low)) over the same window, with one
// rounding at the end.
TEST(ChannelsAccbands, AgainstExactFractions) {
  // timeperiod 6, scale 100: the window means of the exact per-bar values, correctly rounded.
  const std::vector<uint64_t> want[3] = {
      {
        kNaNBits, kNaNBits, kNaNBits, kNaNBits,
        kNaNBits, UINT64_C(0x4059017697444251), UINT64_C(0x4058FA8CEBBFC4D9), UINT64_C(0x4058EC96E0CDC893),
        UINT64_C(0x4058DC2C10EBD7CE), UINT64_C(0x4058D65ACAA79992), UINT64_C(0x4058D157690DB6C7), UINT64_C(0x4058CB5EEA4C3BAE),
        UINT64_C(0x4058BE40513383DF), UINT64_C(0x4058A46C85397718), UINT64_C(0x4058A07B463869A7), UINT64_C(0x40587FE2EC377851),
        UINT64_C(0x405867410B212878), UINT64_C(0x40585D2AC9767DA2), UINT64_C(0x4058476A968EBD56), UINT64_C(0x40584693132B9FAD),
        UINT64_C(0x40583BAEB2F933EF), UINT64_C(0x40583A159427A405), UINT64_C(0x405844EA0EFC98F9), UINT64_C(0x40583979CADA5234),
        UINT64_C(0x405836B85DBABB73), UINT64_C(0x40582A762FD4EBD7), UINT64_C(0x40581EDD2D410708), UINT64_C(0x4058165E477B29FA),
        UINT64_C(0x4058025D814692BD), UINT64_C(0x4057F9B7F3A3A7EC), UINT64_C(0x4057EBAF243C4C03), UINT64_C(0x4057F26464A065A4),
        UINT64_C(0x4057F33ED6B9874B), UINT64_C(0x40580587114B8BE8), UINT64_C(0x40580C48ADDF98AF), UINT64_C(0x40580357779C1140),
        UINT64_C(0x4057F8CFF7BE621F), UINT64_C(0x4057E74ADC35F25D), UINT64_C(0x4057C5E412B9265C), UINT64_C(0x4057A0F33E4AD79B),
      },
      {
        kNaNBits, kNaNBits, kNaNBits, kNaNBits,
        kNaNBits, UINT64_C(0x4058CDF92C5F92C6), UINT64_C(0x4058BF7777777777), UINT64_C(0x4058AD5555555555),
        UINT64_C(0x40589851EB851EB8), UINT64_C(0x405887AE147AE148), UINT64_C(0x405881D0369D036A), UINT64_C(0x405878BF258BF259),
        UINT64_C(0x40586C28F5C28F5C), UINT64_C(0x40585A2222222222), UINT64_C(0x405853D70A3D70A4), UINT64_C(0x4058464B17E4B17E),
        UINT64_C(0x40582F40DA740DA7), UINT64_C(0x4058186D3A06D3A0), UINT64_C(0x405801B4E81B4E82), UINT64_C(0x4057FDF92C5F92C6),
        UINT64_C(0x4057F8A3D70A3D71), UINT64_C(0x4057F4962FC962FD), UINT64_C(0x4057F3BBBBBBBBBC), UINT64_C(0x4057EF40DA740DA7),
        UINT64_C(0x4057E7E4B17E4B18), UINT64_C(0x4057D91111111111), UINT64_C(0x4057C33333333333), UINT64_C(0x4057B0BF258BF259),
        UINT64_C(0x4057A51EB851EB85), UINT64_C(0x40579EEEEEEEEEEF), UINT64_C(0x4057A051EB851EB8), UINT64_C(0x4057A81B4E81B4E8),
        UINT64_C(0x4057A8F5C28F5C29), UINT64_C(0x4057B3851EB851EC), UINT64_C(0x4057B44444444444), UINT64_C(0x4057A62FC962FC96),
        UINT64_C(0x40579258BF258BF2), UINT64_C(0x4057740DA740DA74), UINT64_C(0x405757258BF258BF), UINT64_C(0x405735A740DA740E),
      },
      {
        kNaNBits, kNaNBits, kNaNBits, kNaNBits,
        kNaNBits, UINT64_C(0x40589B98B9666473), UINT64_C(0x40588A8CEBBFC4D9), UINT64_C(0x405875A7F1DED9A4),
        UINT64_C(0x40585D3D21FCE8DF), UINT64_C(0x405842168663554E), UINT64_C(0x40583D1324C97283), UINT64_C(0x4058324DD93B2A9D),
        UINT64_C(0x4058252F402272CE), UINT64_C(0x405813E3FCB0EE8F), UINT64_C(0x40580D4813053674), UINT64_C(0x40580F5A63AEEFC8),
        UINT64_C(0x4057F3854F656CBD), UINT64_C(0x4057CF4CEB989FC4), UINT64_C(0x4057B659857DAC45), UINT64_C(0x4057AE93132B9FAD),
        UINT64_C(0x4057ACBFC40A4500), UINT64_C(0x4057A7F3720581E3), UINT64_C(0x4057A01D422FCC2C), UINT64_C(0x40579F57A8B83012),
        UINT64_C(0x405796B85DBABB73), UINT64_C(0x405786BA7419301B), UINT64_C(0x40576A1060743A3B), UINT64_C(0x40574AA28BBF6E3F),
        UINT64_C(0x4057494C703581AB), UINT64_C(0x405744629E4E5296), UINT64_C(0x405754C0354D5D14), UINT64_C(0x40576153538F5493),
        UINT64_C(0x4057622DC5A8763A), UINT64_C(0x40576698225C9CF9), UINT64_C(0x4057608CF223DCF4), UINT64_C(0x40574F133357CCFC),
        UINT64_C(0x405731588046EAA8), UINT64_C(0x405704A0318B47B2), UINT64_C(0x4056EAB0DF85F329), UINT64_C(0x4056D0F33E4AD79B),
      }};
  // Forty bars, one for each table entry; the tables hold for this series, period and scale only.
  const auto out = chtest::run("ACCBANDS", chtest::lcg_bars(16, 40), {6}, 100);
  for (int k = 0; k < 3; ++k) expect_bits(out[k], want[k], k == 0 ? "upper" : k == 1 ? "middle" : "lower");
}

// At scale 1 the ticks are the prices, and the numbers are small enough to check by hand.
TEST(ChannelsAccbands, PerBarBandValues) {
  // high = low: the bands are the averages of high, close and low; high = -low: no division.
  const auto flat = chtest::run("ACCBANDS", chtest::series({4, 8, 6}, {4, 8, 6}, {1, 2, 6}), {2}, 1);
  // With high = low the range term is 0: the highs 4, 8, 6 average to 6 and then 7, and the lows
  // do the same. The closes 1, 2, 6 differ from them, so a middle taken from the wrong column
  // would show.
  chtest::expect_column(flat[0], {kNaN, 6, 7}, "upper");
  chtest::expect_column(flat[1], {kNaN, 1.5, 4}, "middle");
  chtest::expect_column(flat[2], {kNaN, 6, 7}, "lower");
  const auto zero = chtest::run("ACCBANDS", chtest::series({10, 10}, {-10, -10}, {0, 0}), {2}, 1);
  // High + low is 0 here, so the formula would divide 4 x 10 x 20 by zero. The band takes the high
  // alone, and the lower one the low alone.
  chtest::expect_column(zero[0], {kNaN, 10}, "upper");
  chtest::expect_column(zero[2], {kNaN, -10}, "lower");
  // high 3, low 1: 3 (1 + 4 2/4) = 9 and 1 (1 - 2) = -1 exactly.
  const auto one = chtest::run("ACCBANDS", chtest::series({3, 3}, {1, 1}, {2, 2}), {2}, 1);
  // Both bars are equal, so the mean over two of them is the per-bar value itself.
  chtest::expect_column(one[0], {kNaN, 9}, "upper");
  chtest::expect_column(one[2], {kNaN, -1}, "lower");
}

// The column batch against the stream in every build: windows up to the 64 it re-sums in
// vectors and one past, series ending part way through a block and a vector, bars whose high
// and low sum to 0, and scales up to 2^52.
TEST(ChannelsAccbands, ColumnBatchAgainstStream) {
  // 1001 is 125 x 8 + 1, so vectors of 2, 4 or 8 lanes all leave one bar over at the end.
  tatest::Bars b = chtest::lcg_bars(41, 1001);
  // Forty such bars in a row are longer than the windows of 1, 2 and 13, so some of those windows
  // hold nothing else, while 64 and 65 always mix them with ordinary bars.
  for (size_t t = 100; t < 140; ++t) b.low[t] = -b.high[t];
  for (int64_t scale : {INT64_C(1), INT64_C(100), INT64_C(1) << 52})
    for (double n : {1.0, 2.0, 13.0, 64.0, 65.0}) chtest::check_roads("ACCBANDS", chtest::params("ACCBANDS", {n}), scale, b);
  // Seven bars never fill a window of 20, so this covers a series that is all warm-up.
  chtest::check_roads("ACCBANDS", chtest::params("ACCBANDS", {20}), 1, chtest::lcg_bars(42, 7));
  // Ticks at the lanes' bound for the per-bar values (magnitude 2^25, numerators up to 2^53) and
  // zero highs and lows (zero numerators) in the first block, one tick past it in the second.
  tatest::Bars e = chtest::lcg_bars(43, 700);
  // Over the common denominator high + low, the upper numerator is high (5 high - 3 low) and the
  // lower one is low (5 low - 3 high). With magnitudes up to 2^25 neither exceeds 2^25 x 8 x 2^25
  // = 2^53, the last point up to which a double holds every integer.
  const int64_t edge = int64_t{1} << 25;
  for (size_t t = 0; t < 256; ++t) {
    // Seven shares no factor with 2, 4 or 8, so over the 256 bars each case passes through every
    // lane position.
    const int64_t k = static_cast<int64_t>(t % 7);
    // Cases 0 and 1 put the two ends on opposite sides, case 1 with the high below the low. Their
    // ticks sum to -1 rather than 0, so the division still takes place. Case 2 makes the upper
    // numerator 0 and case 4 the lower one; cases 5 and 6 keep the generated bar.
    e.high[t] = k == 0 ? edge - 1 : k == 1 ? -edge : k == 2 ? 0 : k == 3 ? edge - 5 : e.high[t];
    e.low[t] = k == 0 ? -edge : k == 1 ? edge - 1 : k == 2 ? -edge : k == 4 ? 0 : e.low[t];
  }
  // The upper numerator is (2^25 + 1)(2^28 + 5), and the denominator is 1, so the quotient is that
  // odd integer and has to be rounded.
  e.high[300] = edge + 1, e.low[300] = -edge;  // an odd numerator above 2^53
  // Only the low is out of bounds here, by one tick on the negative side.
  e.low[600] = -edge - 1;
  // With period 1 at scale 1 each output is a single per-bar value, so a wrong one is seen
  // directly; period 20 carries the same values through sums that mix bars inside and outside the
  // bound.
  for (double n : {1.0, 20.0}) chtest::check_roads("ACCBANDS", chtest::params("ACCBANDS", {n}), 1, e);
}

}  // namespace
