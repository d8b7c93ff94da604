// The cycle entries through the exports: warm-ups as the caller sees them, the value ranges of
// the Hilbert measures, the dominant period of a pure cycle, what the scale changes, defaults
// and refusals.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cmath>
#include <string>
#include <vector>

#include "ta/registry/ta_helpers.h"

namespace {

using tatest::Bars;
using tatest::call;

// Lays the series end to end, so bar t of series s sits at s * nbar + t, the layout the checks
// below index by. The bar count comes from the first series: at least one is needed, and all must
// have its length.
Bars x0_bars(const std::vector<std::vector<int64_t>>& series) {
  Bars b;
  b.nsym = static_cast<int64_t>(series.size());
  b.nbar = static_cast<int64_t>(series[0].size());
  for (const auto& s : series) b.x0.insert(b.x0.end(), s.begin(), s.end());
  return b;
}

// An empty list goes in as a null pointer with count 0, which selects the defaults. The result
// starts at -1, a value no expected warm-up has, so a failed query can't pass for a real answer.
int32_t lookback(const char* name, std::vector<double> p = {}) {
  int32_t lb = -1;
  EXPECT_EQ(kr_ta_lookback(kr_ta_find(name), p.empty() ? nullptr : p.data(), static_cast<int32_t>(p.size()), &lb), 0)
      << kr_last_error();
  return lb;
}

// MSW's warm-up follows its period as period - 1: the default 5 gives 4, 1 gives 0 and 100000
// gives 99999. MAMA's limits don't move its 32, and the SWAK filters answer from bar 0 whatever
// their parameters.
TEST(TaCyclicExports, Lookbacks) {
  struct Case {
    const char* name;
    std::vector<double> params;
    int32_t lookback;
  };
  const Case cases[] = {{"HT_DCPERIOD", {}, 32}, {"HT_PHASOR", {}, 32},     {"HT_DCPHASE", {}, 63},
                        {"HT_SINE", {}, 63},     {"HT_TRENDMODE", {}, 63},  {"HT_TRENDLINE", {}, 63},
                        {"MAMA", {}, 32},        {"MAMA", {0.9, 0.2}, 32},  {"MSW", {}, 4},
                        {"MSW", {1}, 0},         {"MSW", {100000}, 99999},  {"SWAK_HP", {}, 0},
                        {"SWAK_2PHP", {7}, 0},   {"SWAK_BP", {20, 2}, 0},   {"SWAK_BUTTER", {}, 0},
                        {"SWAK_GAUSS", {3}, 0}};
  for (const Case& c : cases) EXPECT_EQ(lookback(c.name, c.params), c.lookback) << c.name;
}

// One output column of an entry and the interval its values must stay in after the warm-up.
struct Range {
  const char* name;
  int output;
  double lo, hi;  // closed bounds; lo_open: excluded
  bool lo_open;
};

// NaN (canonical) through the warm-up and a value on every later bar, within each output's
// range; a series no longer than the warm-up gives only NaN.
TEST(TaCyclicExports, HilbertWarmUpAndRanges) {
  const Bars b = tatest::random_bars(3, 700, 17);
  // The bounds of 1e300 stand for no practical limit; there the finiteness check does the work.
  // HT_SINE has a row for each of its two outputs because a row tests a single column.
  const Range ranges[] = {{"HT_DCPERIOD", 0, 0, 50, true}, {"HT_DCPHASE", 0, -45, 315 + 360, false},
                          {"HT_SINE", 0, -1, 1, false},    {"HT_SINE", 1, -1, 1, false},
                          {"HT_TRENDMODE", 0, 0, 1, false}, {"HT_PHASOR", 0, -1e300, 1e300, false},
                          {"HT_TRENDLINE", 0, 1, 1e300, false}};
  for (const Range& r : ranges) {
    SCOPED_TRACE(r.name);
    const tatest::CallResult res = call(r.name, b);
    ASSERT_EQ(res.status, 0) << res.error;
    const int32_t lb = lookback(r.name);
    // Canonical NaNs are checked on every output of the entry, while the range below applies to
    // the row's output alone.
    for (const auto& col : res.out) EXPECT_TRUE(tatest::nans_canonical(col));
    const auto& col = res.out[static_cast<size_t>(r.output)];
    for (int64_t s = 0; s < b.nsym; ++s)
      for (int64_t t = 0; t < b.nbar; ++t) {
        const double v = col[static_cast<size_t>(s * b.nbar + t)];
        // The warm-up restarts with each symbol, so t is compared within the symbol and not along
        // the whole column.
        if (t < lb) {
          ASSERT_TRUE(std::isnan(v)) << t;
          continue;
        }
        ASSERT_TRUE(std::isfinite(v)) << t;
        ASSERT_TRUE(r.lo_open ? v > r.lo : v >= r.lo) << t << ": " << v;
        ASSERT_LE(v, r.hi) << t;
        // The closed range 0 to 1 would also let 0.5 through; the mode must be exactly one of the
        // two values.
        if (std::string(r.name) == "HT_TRENDMODE") {
          ASSERT_TRUE(v == 0.0 || v == 1.0) << v;
        }
      }
    // Cutting the dimensions to one symbol of lb bars leaves its last bar at index lb - 1, the
    // last one of the warm-up. One more bar would already carry a value.
    Bars short_bars = b;
    short_bars.nsym = 1;
    short_bars.nbar = lb;
    const tatest::CallResult few = call(r.name, short_bars);
    ASSERT_EQ(few.status, 0) << few.error;
    for (const auto& c : few.out)
      for (double v : c) EXPECT_TRUE(krtest::is_canonical_nan(v));
  }
  // Both phase measures are seen: the trend mode takes both values.
  const tatest::CallResult mode = call("HT_TRENDMODE", b);
  int ones = 0, zeros = 0;
  // Warm-up NaNs compare unequal to both values, so they count in neither total.
  for (double v : mode.out[0]) ones += v == 1.0, zeros += v == 0.0;
  EXPECT_GT(ones, 50);
  EXPECT_GT(zeros, 50);
}

// On a pure 20-bar cycle of small amplitude the dominant period settles near 20, and the trend
// mode reads cycle (the phase advances by about 360 / period a bar).
TEST(TaCyclicExports, DominantPeriodOfATwentyBarCycle) {
  // The wave swings by 5e4 around 1e7, half a percent of the level, and is rounded to whole ticks.
  std::vector<int64_t> xs;
  for (int t = 0; t < 800; ++t) xs.push_back(std::llround(1e7 + 5e4 * std::sin(2 * M_PI * t / 20)));
  const Bars b = x0_bars({xs});
  const tatest::CallResult p = call("HT_DCPERIOD", b);
  ASSERT_EQ(p.status, 0) << p.error;
  // The check starts far beyond the warm-up of 32 bars because the period estimate needs time to
  // settle; the first values it gives need not be near 20.
  for (int t = 300; t < 800; ++t) EXPECT_NEAR(p.out[0][static_cast<size_t>(t)], 20.0, 0.5) << t;
  const tatest::CallResult m = call("HT_TRENDMODE", b);
  // At period 20 the phase moves by about 360 / 20 = 18 degrees a bar. The start at bar 400 again
  // leaves room to settle after the 63 warm-up bars.
  for (int t = 400; t < 800; ++t) EXPECT_EQ(m.out[0][static_cast<size_t>(t)], 0.0) << t;
}

// Periods, phases, sines, the trend mode and MSW never read the scale; the tick-valued outputs
// are the scale-1 values times 1/scale, within the one rounding of each.
TEST(TaCyclicExports, WhatTheScaleChanges) {
  const Bars b = tatest::random_bars(2, 300, 5);
  struct Case {
    const char* name;
    std::vector<double> params;
    bool scaled;
  };
  const Case cases[] = {{"HT_DCPERIOD", {}, false}, {"HT_DCPHASE", {}, false}, {"HT_SINE", {}, false},
                        {"HT_TRENDMODE", {}, false}, {"MSW", {9}, false},      {"HT_PHASOR", {}, true},
                        {"HT_TRENDLINE", {}, true}, {"MAMA", {}, true},        {"SWAK_BP", {}, true},
                        {"SWAK_GAUSS", {}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tatest::CallResult one = call(c.name, b, c.params, 1);
    // 1/1000 has no exact double while 1/2^40 does, so both an inexact and an exact reciprocal are
    // tried.
    for (int64_t scale : {INT64_C(1000), INT64_C(1) << 40}) {
      const tatest::CallResult s = call(c.name, b, c.params, scale);
      ASSERT_EQ(s.status, 0) << s.error;
      for (size_t k = 0; k < one.out.size(); ++k) {
        if (!c.scaled) {
          // Bitwise comparison covers the warm-up NaNs too, so no separate NaN branch is needed
          // here.
          EXPECT_TRUE(tatest::same_bits(one.out[k], s.out[k]));
          continue;
        }
        for (size_t i = 0; i < one.out[k].size(); ++i) {
          const double a = one.out[k][i], v = s.out[k][i];
          // A NaN would fail the tolerance check below even when both sides agree, so warm-up bars
          // are matched first.
          if (std::isnan(a)) {
            ASSERT_TRUE(std::isnan(v));
            continue;
          }
          // Three roundings can separate the sides: the scale-1 value, the division here and the
          // scaled value. Each is at most 2^-53 relative, together about 3 * 2^-53, below the
          // allowed 2^-51 = 4 * 2^-53. For a value of 0 the tolerance is 0 and the match must be
          // exact.
          ASSERT_NEAR(v, a / static_cast<double>(scale), std::fabs(a / static_cast<double>(scale)) * 0x1p-51) << i;
        }
      }
    }
  }
}

// Omitted parameters are the defaults given as values.
TEST(TaCyclicExports, DefaultsEqualTheirValues) {
  const Bars b = tatest::random_bars(2, 200, 8);
  struct Case {
    const char* name;
    std::vector<double> defaults;
  };
  const Case cases[] = {{"MAMA", {0.5, 0.05}}, {"MSW", {5}},         {"SWAK_HP", {20}},    {"SWAK_2PHP", {20}},
                        {"SWAK_BP", {20, 0.1}}, {"SWAK_BUTTER", {20}}, {"SWAK_GAUSS", {20}}};
  for (const Case& c : cases) {
    // 0.05 and 0.1 have no exact double, so equal bits also require that a limit passed as a
    // double leads to the same outputs as the built-in default.
    const tatest::CallResult a = call(c.name, b), d = call(c.name, b, c.defaults);
    ASSERT_EQ(a.status, 0) << a.error;
    for (size_t k = 0; k < a.out.size(); ++k) EXPECT_TRUE(tatest::same_bits(a.out[k], d.out[k])) << c.name;
  }
}

// The pool's tasks split the series; any thread count gives the same bits.
TEST(TaCyclicExports, ThreadCountsChangeNothing) {
  const Bars b = tatest::random_bars(24, 260, 12);
  for (const char* name : {"HT_DCPERIOD", "HT_DCPHASE", "HT_PHASOR", "HT_SINE", "HT_TRENDMODE", "HT_TRENDLINE", "MAMA",
                           "MSW", "SWAK_HP", "SWAK_2PHP", "SWAK_BP", "SWAK_BUTTER", "SWAK_GAUSS"}) {
    // The single-thread run is the reference the other thread counts are compared with.
    const tatest::CallResult one = call(name, b, {}, 10, 1);
    ASSERT_EQ(one.status, 0) << name << ": " << one.error;
    for (int32_t threads : {2, 0}) {
      const tatest::CallResult many = call(name, b, {}, 10, threads);
      ASSERT_EQ(many.status, 0) << name;
      for (size_t k = 0; k < one.out.size(); ++k) EXPECT_TRUE(tatest::same_bits(one.out[k], many.out[k])) << name;
    }
  }
}

// A batch call and a stream creation must refuse alike: status -2 and the same text, which starts
// with the entry's name.
TEST(TaCyclicExports, RefusedParameters) {
  const Bars b = tatest::random_bars(1, 50, 2);
  struct Case {
    const char* name;
    std::vector<double> params;
    const char* error;
  };
  // The delta bound is exclusive at both ends. For timeperiod 20 it is 20 / 8 = 2.5, so 2.5 itself
  // is refused; for 3 it is 0.375, which a double holds exactly, so that case lands right on the
  // bound.
  const Case cases[] = {
      {"SWAK_BP", {20, 0}, "SWAK_BP: delta must be in (0, timeperiod / 8)"},
      {"SWAK_BP", {20, 2.5}, "SWAK_BP: delta must be in (0, timeperiod / 8)"},
      {"SWAK_BP", {20, 4}, "SWAK_BP: delta must be in (0, timeperiod / 8)"},
      {"SWAK_BP", {3, 0.375}, "SWAK_BP: delta must be in (0, timeperiod / 8)"},
      {"MSW", {0}, "MSW: period = 0 outside [1, 100000]"},
      {"MAMA", {1.0, 0.05}, "MAMA: fastlimit = 1 outside [0.01, 0.99]"},
      {"SWAK_GAUSS", {1}, "SWAK_GAUSS: timeperiod = 1 outside [2, 100000]"},
  };
  for (const Case& c : cases) {
    const tatest::CallResult r = call(c.name, b, c.params);
    EXPECT_EQ(r.status, -2) << c.name;
    EXPECT_EQ(r.error, c.error);
    TaStream* s = nullptr;
    EXPECT_EQ(kr_ta_stream_create(kr_ta_find(c.name), 1, 1, c.params.data(), static_cast<int32_t>(c.params.size()), &s), -2);
    EXPECT_EQ(s, nullptr);
    EXPECT_STREQ(kr_last_error(), c.error);
  }
  // 2.49 lies just under the bound of 2.5 and must be accepted, which shows that the refusal
  // doesn't reach further than stated.
  const tatest::CallResult ok = call("SWAK_BP", b, {20, 2.49});
  EXPECT_EQ(ok.status, 0) << ok.error;
}

}  // namespace
