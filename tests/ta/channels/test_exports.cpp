// Every channel, band, SAR and stop entry through the exports on parameters beside the
// defaults: call = stream with peeks and a clone, one thread = four, every build (the emulated
// 8-lane one too), at scales where the fast batches run and where they decline.
#include <gtest/gtest.h>

#include "ta/common/export_battery.h"

namespace {

struct Case {
  const char* name;
  std::vector<double> params;
};

TEST(ChannelsExports, CallEqualsStreamInEveryBuild) {
  const Case cases[] = {
      {"DONCHIAN", {1}},        {"DONCHIAN", {37}},          {"MIDPOINT", {9}},
      {"MIDPRICE", {2}},        {"ICHIMOKU", {4, 13, 30}},    {"KC", {12, 30, 1.5}},
      {"ACCBANDS", {70}},       {"BBANDS", {70, 1.5, -2, 0}}, {"BBANDS", {10, 2, 2, 4}},
      {"SAR", {0.05, 0.5}},     {"SAREXT", {3, 0.02, 0.01, 0.03, 0.3, 0.02, 0.02, 0.2}},
      {"SUPERTREND", {1, -2}},  {"CKSP", {3, 2.5, 7}},
  };
  const tatest::Bars b = tatest::random_bars(5, 257, 41);
  for (const Case& c : cases)
    for (int64_t scale : {INT64_C(3), INT64_C(1) << 52}) tatest::expect_call_equals_stream(c.name, c.params, b, scale, true);
}

}  // namespace
