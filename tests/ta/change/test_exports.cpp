// This folder's entries through the exports: kr_ta_call with one and four threads equals the
// stream bar by bar (with a peek before every bar and a clone half way), in every build, with
// canonical NaN; RSI and CMO give the same bits on the indicator engine's road and on their own.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ta/common/export_battery.h"

namespace {

using Case = tatest::ExportCase;

const Case kCases[] = {
    {"MOM", {}},       {"ROC", {3}},         {"ROCP", {}},       {"ROCR", {1}},        {"ROCR100", {}},
    {"RSI", {}},       {"RSI", {2}},         {"CMO", {}},        {"CMOU", {}},         {"CRSI", {3, 2, 20}},
    {"DOSC", {}},      {"ASI", {}},          {"SI", {0.5}},      {"WAD", {}},          {"ERI", {}},
    {"STOCHRSI", {}},  {"STOCHRSI", {9, 4, 5, 1}}, {"STOCHRSI", {9, 4, 5, 6}}, {"STOCHRSI", {9, 4, 5, 7}},
};

TEST(ChangeExports, CallEqualsStreamInEveryBuildAndThreadCount) {
  const tatest::Bars b = tatest::random_bars(3, 240, 21);
  for (const Case& c : kCases) tatest::expect_call_equals_stream(c.name, c.params, b, 100, true);
}

// Series whose bars go flat after bar 100 beside moving ones in the same calls: their Wilder
// averages decay below 2^-960 (the ratios' rescaling) while their lane mates' do not.
TEST(ChangeExports, LongFlatStretchesBesideMovingSeries) {
  tatest::Bars b = tatest::random_bars(5, 1400, 29);
  for (const int64_t s : {1, 3})
    for (int64_t t = 100; t < b.nbar; ++t) {
      const size_t i = static_cast<size_t>(s * b.nbar + t);
      const int64_t c = b.close[static_cast<size_t>(s * b.nbar + 99)];
      b.open[i] = b.high[i] = b.low[i] = b.close[i] = c;
    }
  const Case cases[] = {{"STOCHRSI", {2, 3, 2, 0}}, {"CRSI", {2, 2, 5}}, {"DOSC", {2, 2, 2, 3}}};
  for (const Case& c : cases) tatest::expect_call_equals_stream(c.name, c.params, b, 100, true);
}

// A scale above 2^31 keeps a call off the indicator engine; RSI and CMO do not read the scale.
TEST(ChangeExports, RoutedAndOwnSlotsAgree) {
  const tatest::Bars b = tatest::random_bars(4, 500, 8);
  for (const char* name : {"RSI", "CMO"}) {
    for (double n : {2.0, 14.0, 61.0}) {
      const tatest::CallResult routed = tatest::call(name, b, {n}, 100, 0);
      const tatest::CallResult own = tatest::call(name, b, {n}, INT64_C(1) << 32, 0);
      ASSERT_EQ(routed.status, 0) << routed.error;
      ASSERT_EQ(own.status, 0) << own.error;
      EXPECT_TRUE(tatest::same_bits(routed.out[0], own.out[0])) << name << " " << n;
    }
  }
}

TEST(ChangeExports, DefaultLookbacks) {
  const std::pair<const char*, int32_t> want[] = {{"MOM", 10}, {"ROC", 10}, {"RSI", 14}, {"CMO", 14}, {"CMOU", 14},
                                                  {"CRSI", 101}, {"DOSC", 28}, {"ASI", 0}, {"SI", 1}, {"WAD", 0},
                                                  {"ERI", 12}, {"STOCHRSI", 20}};
  for (const auto& [name, lb] : want) {
    int32_t got = -1;
    EXPECT_EQ(kr_ta_lookback(kr_ta_find(name), nullptr, 0, &got), 0) << name;
    EXPECT_EQ(got, lb) << name;
  }
}

}  // namespace
