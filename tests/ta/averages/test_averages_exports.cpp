// The moving averages through the exports: kr_ta_call with one and four threads equals the
// stream (peeked every bar, cloned halfway) in every build the shared library carries, with
// canonical NaN; MA of each kind equals that kind's entry; MAVP's refusals. Built twice: as is,
// and with KR_TA_NO_ROUTES set, so that the routed entries run on their own slots.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ta/common/export_battery.h"
#include "ta/registry/ta_helpers.h"

namespace {

using Case = tatest::ExportCase;

const Case kCases[] = {
    {"SMA", {9}},         {"WMA", {70}},       {"TRIMA", {8}},        {"VWMA", {6}},          {"EMA", {12}},
    {"RMA", {5}},         {"RMA", {1}},        {"DEMA", {7}},         {"TEMA", {4}},          {"T3", {3, 0.35}},
    {"ZLEMA", {10}},      {"ZLEMA", {1}},      {"HMA", {9}},          {"KAMA", {6}},          {"MA", {10, 0}},
    {"MA", {10, 1}},      {"MA", {10, 2}},     {"MA", {10, 3}},       {"MA", {10, 4}},        {"MA", {6, 8}},
    {"MA", {10, 13}},     {"MA", {10, 5}},     {"MA", {10, 7}},       {"MA", {1, 4}},         {"MAVP", {}},
    {"MAVP", {3, 12, 1}}, {"MAVP", {2, 9, 9}}, {"MAVP", {4, 20, 2}},
};

TEST(AveragesExports, CallEqualsStreamInEveryBuildAndThreadCount) {
  const tatest::Bars b = tatest::random_bars(3, 240, 21);
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " " + (c.params.empty() ? "" : std::to_string(c.params[0])));
    tatest::expect_call_equals_stream(c.name, c.params, b, 100);
  }
}

// T3's six averages over closes that cross zero: bars where a stage's weighted input is not
// positive, or trails the weighted average, leave the chain's short sum for the full one; every
// lane must still give the per-series step's bits. Five series (a tile and one short), several
// volume factors (0 and 1 are whole, so the factor is no quotient) and a warm-up that ends
// inside a block, in every build including the emulated one.
TEST(AveragesExports, T3OverClosesAcrossZeroInEveryBuild) {
  tatest::Bars b = tatest::random_bars(5, 900, 33);
  for (int64_t& c : b.close) c -= 150000;
  const std::vector<double> params[] = {{5, 0.7}, {3, 1.0}, {4, 0.0}, {2, 0.35}, {40, 0.9}};
  for (const std::vector<double>& p : params) {
    SCOPED_TRACE(std::to_string(p[0]) + " " + std::to_string(p[1]));
    tatest::expect_call_equals_stream("T3", p, b, 100, true);
  }
}

// VIDYA (14) is not here: MA builds its VIDYA from the one period, the entry has a cmoperiod.
TEST(AveragesExports, MaOfEachKindEqualsThatEntry) {
  const tatest::Bars b = tatest::random_bars(2, 300, 4);
  const struct {
    int type;
    const char* name;
  } kinds[] = {{0, "SMA"},  {1, "EMA"}, {2, "WMA"}, {3, "DEMA"},  {4, "TEMA"},  {5, "TRIMA"},
               {6, "KAMA"}, {8, "T3"},  {9, "HMA"}, {12, "ZLEMA"}, {13, "RMA"}, {15, "ALMA"}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    const tatest::CallResult ma = tatest::call("MA", b, {11, static_cast<double>(k.type)}, 100);
    const tatest::CallResult entry = tatest::call(k.name, b, {11}, 100);  // T3 keeps its vfactor 0.7
    ASSERT_EQ(ma.status, 0) << ma.error;
    ASSERT_EQ(entry.status, 0) << entry.error;
    EXPECT_TRUE(tatest::same_bits(ma.out[0], entry.out[0]));
  }
  // MAVP of one period is MA of that period.
  const tatest::CallResult mavp = tatest::call("MAVP", b, {11, 11, 3}, 100);
  ASSERT_EQ(mavp.status, 0) << mavp.error;
  EXPECT_TRUE(tatest::same_bits(mavp.out[0], tatest::call("MA", b, {11, 3}, 100).out[0]));
}

TEST(AveragesExports, MavpRefusesRangesItCannotHold) {
  const tatest::Bars b = tatest::random_bars(1, 40, 9);
  const struct {
    std::vector<double> params;
    const char* error;  // null: accepted
  } cases[] = {
      {{2, 4098, 0}, nullptr},
      {{2, 4099, 0}, nullptr},  // only memory limits a range
      {{10, 5, 0}, "MAVP: maxperiod < minperiod"},
      // 4097 SMA windows of about 97000 ticks each: over 1 GiB per series.
      {{95000, 99000, 0}, "MAVP: period range needs too much memory"},
      {{95000, 99000, 1}, nullptr},  // EMAs hold no windows
      // Averages without windows take the whole advertised range of periods.
      {{2, 100000, 1}, nullptr},
      {{2, 100000, 3}, nullptr},
      {{2, 100000, 4}, nullptr},
      {{2, 100000, 7}, nullptr},
      {{2, 100000, 8}, nullptr},
      {{2, 100000, 13}, nullptr},
      {{2, 100000, 0}, "MAVP: period range needs too much memory"},
  };
  const int32_t id = kr_ta_find("MAVP");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params[0]);
    const tatest::CallResult r = tatest::call("MAVP", b, c.params, 100);
    TaStream* s = nullptr;
    const int32_t st = kr_ta_stream_create(id, 1, 100, c.params.data(), 3, &s);
    const std::string stream_error = kr_last_error();
    kr_ta_stream_free(s);
    if (c.error == nullptr) {
      EXPECT_EQ(r.status, 0) << r.error;
      EXPECT_EQ(st, 0) << stream_error;
    } else {
      EXPECT_EQ(r.status, -2);
      EXPECT_EQ(r.error, c.error);
      EXPECT_EQ(st, -2);
      EXPECT_EQ(stream_error, c.error);
      EXPECT_EQ(s, nullptr);
    }
  }
}

}  // namespace
