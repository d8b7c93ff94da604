// The adaptive averages and ZIGZAG through the exports: kr_ta_call with one and four threads
// equals the stream (peeked before every bar, cloned halfway) in every build the shared library
// carries; parameters resolved from doubles (ALMA's offset 0.3 as 3/10), lookbacks, FRAMA's
// refusal, MCGD's restart.
#include <gtest/gtest.h>
#include <korvane.h>

#include <limits>
#include <string>
#include <vector>

#include "ta/common/export_battery.h"
#include "ta/registry/ta_helpers.h"

namespace {

struct Case {
  const char* name;
  std::vector<double> params;
};

const Case kCases[] = {
    {"ALMA", {9, 6, 0.85}}, {"ALMA", {11, 2.5, 0.3}}, {"ALMA", {1}},    {"ALMA", {90, 0.01, 0}}, {"FRAMA", {16}},
    {"FRAMA", {2}},         {"VIDYA", {12, 9}},       {"VIDYA", {5, 70}}, {"MCGD", {14}},       {"MCGD", {1}},
    {"ZIGZAG", {5, 1}},     {"ZIGZAG", {0.5, 4}},
};

TEST(AdaptiveExports, CallEqualsStreamInEveryBuildAndThreadCount) {
  const tatest::Bars b = tatest::random_bars(3, 240, 21);
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.params[0]));
    tatest::expect_call_equals_stream(c.name, c.params, b, 100);
  }
}

TEST(AdaptiveExports, LookbacksAndRefusals) {
  struct Lb {
    const char* name;
    std::vector<double> params;
    int32_t lookback;
  };
  const Lb cases[] = {{"ALMA", {}, 8},       {"ALMA", {1}, 0},         {"FRAMA", {}, 16},        {"FRAMA", {2}, 2},
                      {"VIDYA", {}, 9},      {"VIDYA", {3, 40}, 40},   {"MCGD", {}, 13},         {"MCGD", {1}, 0},
                      {"ZIGZAG", {}, 1},     {"ZIGZAG", {5, 7}, 7}};
  for (const Lb& c : cases) {
    int32_t lb = -1;
    EXPECT_EQ(kr_ta_lookback(kr_ta_find(c.name), c.params.data(), static_cast<int32_t>(c.params.size()), &lb), 0);
    EXPECT_EQ(lb, c.lookback) << c.name;
  }
  const tatest::Bars b = tatest::random_bars(1, 30, 4);
  const tatest::CallResult odd = tatest::call("FRAMA", b, {3});
  EXPECT_EQ(odd.status, -2);
  EXPECT_EQ(odd.error, "FRAMA: timeperiod must be even");
  TaStream* s = nullptr;
  const double three = 3;
  EXPECT_EQ(kr_ta_stream_create(kr_ta_find("FRAMA"), 1, 1, &three, 1, &s), -2);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(std::string(kr_last_error()), "FRAMA: timeperiod must be even");
}

// One series of closes (also x0 by default).
tatest::Bars closes(const std::vector<int64_t>& c) {
  tatest::Bars b;
  b.nsym = 1;
  b.nbar = static_cast<int64_t>(c.size());
  b.close = c;
  return b;
}

TEST(AdaptiveExports, AlmaOffsetEntersAsItsDecimalFraction) {
  // With a huge sigma only the peak weight survives: the output is the close m = 3 bars after
  // the window's oldest (10 x 3/10), not 2.
  std::vector<int64_t> c(30);
  for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<int64_t>(5000 + 13 * i + (i * i) % 7);
  const tatest::CallResult r = tatest::call("ALMA", closes(c), {11, 1e9, 0.3}, 100);
  ASSERT_EQ(r.status, 0) << r.error;
  for (size_t t = 10; t < c.size(); ++t) EXPECT_EQ(r.out[0][t], static_cast<double>(c[t - 7]) / 100.0) << t;
}

TEST(AdaptiveExports, McgdZeroPriceRestartsTheAverage) {
  const std::vector<int64_t> c = {500, 520, 0, 610, 640, 0, 0, 700};
  const tatest::CallResult r = tatest::call("MCGD", closes(c), {2}, 10);
  ASSERT_EQ(r.status, 0) << r.error;
  // Bar 0 is the warm-up; zeros give NaN; the next price restarts the average at itself.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> head = {nan, r.out[0][1], nan, 61.0};
  tatest::expect_values({r.out[0].begin(), r.out[0].begin() + 4}, head, "MCGD");
  tatest::expect_values({r.out[0].begin() + 5, r.out[0].end()}, {nan, nan, 70.0}, "MCGD");
  EXPECT_GT(r.out[0][4], 61.0);
  EXPECT_LT(r.out[0][4], 64.0);
}

}  // namespace
