// The pattern entries in the registry and the boundary fixtures of the patterns: engulfing and
// harami grades, hikkake confirmation windows, dark cloud cover penetration.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "candle_helpers.h"
#include "common/builds.h"
#include "numerics/fp.h"
#include "ta/registry/registry.h"

namespace {

using cdltest::Bar;

std::vector<Bar> filler(size_t n, Bar b) { return std::vector<Bar>(n, b); }

TEST(CandleEntries, RegistryRowsAndLookbacks) {
  krtest::for_each_build([](const std::string& build) {
    const kr::ta::TaRegistry* r = kr::ta::ta_current_registry();
    for (const std::string& problem : kr::ta::ta_registry_problems(kr::ta::ta_current_build()))
      EXPECT_EQ(problem.find("CDL"), std::string::npos) << problem;
    // The patterns stand together, in byte order; once every group's rows are in, at 143 to 203.
    int32_t first = -1;
    for (int32_t i = 0; i < r->count && first < 0; ++i)
      if (std::strcmp(r->entries[i].name, "CDL2CROWS") == 0) first = i;
    ASSERT_GE(first, 0);
    if (r->count == kr::ta::kTaEntryCount) {
      EXPECT_EQ(first, 143);
    }
    EXPECT_STREQ(r->entries[first + 18].name, "CDLENGULFING");
    const kr::ta::TaParams none{};
    EXPECT_EQ(r->entries[first + 18].slots.lookback(&none), 2);
    for (int32_t i = first; i <= first + 60; ++i) {
      if (i > first) {
        EXPECT_LT(std::strcmp(r->entries[i - 1].name, r->entries[i].name), 0);
      }
      EXPECT_STREQ(r->entries[i].group, "Pattern Recognition");
      EXPECT_TRUE(r->entries[i].available) << build << " " << r->entries[i].name;
      EXPECT_EQ(r->entries[i].slots.lookback(&none), r->entries[i].table_lookback) << r->entries[i].name;
    }
    EXPECT_EQ(cdltest::find_entry("CDL3BLACKCROWS")->slots.lookback(&none), 13);
    EXPECT_EQ(cdltest::find_entry("CDLHIKKAKE")->slots.lookback(&none), 5);
    const kr::ta::TaDescriptor* mh = cdltest::find_entry("CDLMATHOLD");
    ASSERT_EQ(mh->nparams, 1);
    EXPECT_STREQ(mh->params[0].name, "penetration");
    EXPECT_EQ(mh->params[0].default_value, 0.5);
    // Parameters never change the warm-up.
    const kr::ta::TaDescriptor* dc = cdltest::find_entry("CDLDARKCLOUDCOVER");
    EXPECT_EQ(dc->slots.lookback(&none), 11);
    const kr::ta::TaParams big = cdltest::params_for(dc, 7, 3);
    EXPECT_EQ(dc->slots.lookback(&big), 11);
  });
}

TEST(CandleEntries, EngulfingWorkedExample) {
  krtest::for_each_build([](const std::string& build) {
    const kr::ta::TaDescriptor* e = cdltest::find_entry("CDLENGULFING");
    const kr::ta::TaParams p = cdltest::params_for(e);
    const std::vector<Bar> bars = {{5, 6, 4, 5}, {6, 7, 3, 4}, {3, 8, 2, 7}};
    const std::vector<double> out = cdltest::masked(e, p, cdltest::run_batch(e, p, bars));
    EXPECT_EQ(cdltest::bits(out[0]), kr::kCanonicalNanBits);
    EXPECT_EQ(cdltest::bits(out[1]), kr::kCanonicalNanBits);
    EXPECT_EQ(out[2], 100.0) << build;
    std::vector<Bar> touching = bars;
    touching[2].o = 4;  // the second open equals the first close: one end coincides
    EXPECT_EQ(cdltest::run_batch(e, p, touching)[2], 80.0);
    EXPECT_EQ(cdltest::run_stream(e, p, touching)[2], 80.0);
  });
}

TEST(CandleEntries, EngulfingGrades) {
  const kr::ta::TaDescriptor* e = cdltest::find_entry("CDLENGULFING");
  const kr::ta::TaParams p = cdltest::params_for(e);
  struct Case {
    Bar first, second;
    double want;
  } cases[] = {
      {{4, 7, 3, 6}, {7, 8, 2, 3}, -100},  // bearish, both ends beyond
      {{4, 7, 3, 6}, {6, 8, 2, 3}, -80},   // second open at the first close
      {{4, 7, 3, 6}, {7, 8, 2, 4}, -80},   // second close at the first open
      {{4, 7, 3, 6}, {6, 8, 2, 4}, 0},     // the bodies coincide
      {{6, 7, 3, 4}, {4, 8, 2, 6}, 0},
      {{6, 7, 3, 4}, {3, 8, 2, 6}, 80},
      {{5, 5, 5, 5}, {6, 8, 2, 3}, -100},  // a flat first bar is white
  };
  for (const Case& c : cases) {
    const std::vector<Bar> bars = {{5, 6, 4, 5}, c.first, c.second};
    EXPECT_EQ(cdltest::run_batch(e, p, bars)[2], c.want);
  }
  // Bar 1 is never tested: an engulfing of bars 0 and 1 gives 0 there.
  const std::vector<Bar> early = {{6, 7, 3, 4}, {3, 8, 2, 7}, {5, 5, 5, 5}};
  EXPECT_EQ(cdltest::run_batch(e, p, early)[1], 0.0);
}

TEST(CandleEntries, HaramiBothEndsEqualIsEighty) {
  // Bar 0 has no body and bars 1 to 9 bodies of 4: the tenth body of 4 is long against bars 0 to 9
  // and a second body of 4 is still short against bars 1 to 10.
  std::vector<Bar> bars = {{10, 12, 8, 10}};
  for (int i = 0; i < 9; ++i) bars.push_back({10, 15, 9, 14});
  bars.push_back({14, 15, 9, 10});  // black, body 4
  const kr::ta::TaDescriptor* e = cdltest::find_entry("CDLHARAMI");
  const kr::ta::TaParams p = cdltest::params_for(e);
  std::vector<Bar> both = bars;
  both.push_back({10, 15, 9, 14});  // the same two ends
  EXPECT_EQ(cdltest::run_batch(e, p, both)[11], 80.0);
  std::vector<Bar> one = bars;
  one.push_back({11, 15, 9, 14});  // one end equal
  EXPECT_EQ(cdltest::run_batch(e, p, one)[11], 80.0);
  std::vector<Bar> inside = bars;
  inside.push_back({11, 15, 9, 13});
  EXPECT_EQ(cdltest::run_batch(e, p, inside)[11], 100.0);
  std::vector<Bar> out = bars;
  out.push_back({9, 15, 8, 13});
  EXPECT_EQ(cdltest::run_batch(e, p, out)[11], 0.0);
}

TEST(CandleEntries, HikkakeConfirmationWindow) {
  const kr::ta::TaDescriptor* e = cdltest::find_entry("CDLHIKKAKE");
  const kr::ta::TaParams p = cdltest::params_for(e);
  // Mother bar 3, inside bar 4, breakout down at bar 5 (b): +100, confirmed by a close above the
  // inside bar's high (13).
  const std::vector<Bar> base = {{10, 12, 8, 10}, {10, 12, 8, 10}, {10, 12, 8, 10}, {10, 15, 5, 10},
                                 {10, 13, 7, 10}, {9, 12, 6, 9},   {9, 12, 6, 9},   {9, 12, 6, 9}};
  std::vector<Bar> at3 = base;
  at3.push_back({9, 14, 6, 14});  // b + 3
  at3.push_back({9, 14, 6, 14});  // already confirmed: nothing more
  std::vector<double> out = cdltest::run_stream(e, p, at3);
  EXPECT_EQ(out[5], 100.0);
  EXPECT_EQ(out[8], 200.0);
  EXPECT_EQ(out[9], 0.0);
  std::vector<Bar> at4 = base;
  at4.push_back({9, 12, 6, 12});
  at4.push_back({9, 14, 6, 14});  // b + 4: too late
  out = cdltest::run_batch(e, p, at4);
  EXPECT_EQ(out[8], 0.0);
  EXPECT_EQ(out[9], 0.0);
  std::vector<Bar> equal = base;
  equal.push_back({9, 13, 6, 13});  // a close at the inside high does not confirm
  EXPECT_EQ(cdltest::run_batch(e, p, equal)[8], 0.0);

  // A breakout on bar 3, inside the warm-up, confirmed on bar 5 where the output is shown.
  const std::vector<Bar> warm = {{10, 12, 8, 10}, {10, 15, 5, 10}, {10, 13, 7, 10},
                                 {9, 12, 6, 9},   {9, 12, 6, 9},   {9, 14, 6, 14}};
  out = cdltest::masked(e, p, cdltest::run_batch(e, p, warm));
  EXPECT_TRUE(std::isnan(out[3]));
  EXPECT_EQ(out[5], 200.0);
}

TEST(CandleEntries, DarkCloudCoverPenetration) {
  const kr::ta::TaDescriptor* e = cdltest::find_entry("CDLDARKCLOUDCOVER");
  // Ten bars of body 2, a long white bar (body 20, high 120), then a black bar opening above 120:
  // the close must lie below 120 - 20 p and above 100.
  std::vector<Bar> bars = filler(10, {100, 103, 99, 102});
  bars.push_back({100, 120, 100, 120});
  struct Case {
    int64_t pn, pd, close;
    double want;
  } cases[] = {
      {0, 1, 119, -100}, {0, 1, 120, 0},   {1, 2, 109, -100}, {1, 2, 110, 0},
      {1, 1, 101, 0},    {1, 1, 100, 0},   {3, 10, 113, -100}, {3, 10, 114, 0},
  };
  for (const Case& c : cases) {
    std::vector<Bar> b = bars;
    b.push_back({125, 125, c.close, c.close});
    const kr::ta::TaParams p = cdltest::params_for(e, c.pn, c.pd);
    EXPECT_EQ(cdltest::run_batch(e, p, b)[11], c.want) << c.pn << "/" << c.pd << " close " << c.close;
    EXPECT_EQ(cdltest::run_stream(e, p, b)[11], c.want);
  }
  // The default 0.5 (1/2): a close exactly at the middle of the first body gives 0.
  std::vector<Bar> b = bars;
  b.push_back({125, 125, 110, 110});
  EXPECT_EQ(cdltest::run_batch(e, cdltest::params_for(e), b)[11], 0.0);
}

TEST(CandleEntries, TasukiStrictSideBySideInclusive) {
  // Six bars of range 5 make near(7) = 25 / 25 = 1 tick exactly; bar 6 is the first candle (top 8)
  // and bar 7 a white body of 3 gapping up from it.
  std::vector<Bar> bars = filler(6, {10, 15, 10, 12});
  bars.push_back({5, 10, 5, 8});
  bars.push_back({10, 14, 10, 13});
  const kr::ta::TaDescriptor* tasuki = cdltest::find_entry("CDLTASUKIGAP");
  const kr::ta::TaDescriptor* side = cdltest::find_entry("CDLGAPSIDESIDEWHITE");
  const kr::ta::TaParams p{};
  struct Case {
    const kr::ta::TaDescriptor* e;
    Bar third;
    double want;
  } cases[] = {
      {tasuki, {12, 12, 9, 9}, 100},  // bodies equal
      {tasuki, {11, 12, 9, 9}, 0},    // bodies differ by exactly near: strict
      {side, {10, 14, 10, 12}, 100},  // bodies differ by exactly near: inclusive
      {side, {10, 14, 10, 11}, 0},
      {side, {11, 14, 11, 14}, 0},    // opens differ by more than equal (1/4 tick)
  };
  for (const Case& c : cases) {
    std::vector<Bar> b = bars;
    b.push_back(c.third);
    EXPECT_EQ(cdltest::run_batch(c.e, p, b)[8], c.want) << c.e->name << " open " << c.third.o;
  }
}

TEST(CandleEntries, MatHoldPenetrationIsExact) {
  // Ten bars of body 5, a white first bar of body 10 closing at 110, a black bar gapping up, two
  // small reaction bars and a white bar closing above their highs.
  std::vector<Bar> bars = filler(10, {50, 56, 49, 55});
  bars.push_back({100, 110, 100, 110});
  bars.push_back({116, 117, 114, 115});
  const Bar last = {106, 106, 106, 106}, fifth = {107, 120, 107, 120};
  const kr::ta::TaDescriptor* e = cdltest::find_entry("CDLMATHOLD");
  struct Case {
    int64_t bottom, pn, pd;
    double want;
  } cases[] = {
      {106, 1, 2, 100},  // 4 ticks below close(t-4): above 110 - 10 / 2
      {105, 1, 2, 0},    // exactly 5 below: not above the limit
      {106, 0, 1, 0},    // penetration 0 asks for a bottom both below and above 110
      {102, 1, 2, 0},
      {102, 9, 10, 100},
  };
  for (const Case& c : cases) {
    std::vector<Bar> b = bars;
    b.push_back({107, 108, c.bottom - 1, c.bottom});
    b.push_back(last);
    b.push_back(fifth);
    EXPECT_EQ(cdltest::run_batch(e, cdltest::params_for(e, c.pn, c.pd), b)[14], c.want) << c.bottom << " " << c.pn;
  }
}

TEST(CandleEntries, ShortSeriesAndEmptyBatch) {
  const kr::ta::TaDescriptor* e = cdltest::find_entry("CDL3BLACKCROWS");
  const kr::ta::TaParams p = cdltest::params_for(e);
  const std::vector<double> out = cdltest::run_batch(e, p, filler(5, {5, 9, 1, 2}));
  for (double v : out) EXPECT_EQ(v, 0.0);
  kr::ta::TaColumns cols{};
  double sentinel = -1.0;
  cols.out[0] = &sentinel;
  EXPECT_TRUE(e->slots.batch(&cols, &p, 1, 0));
  EXPECT_TRUE(e->slots.batch(&cols, &p, 1, -3));
  EXPECT_EQ(sentinel, -1.0);
  // Further bound output columns receive 0.
  std::vector<int64_t> col(3, 5);
  double o0[3], o1[3] = {7, 7, 7};
  cols = kr::ta::TaColumns{};
  cols.open = cols.high = cols.low = cols.close = col.data();
  cols.out[0] = o0;
  cols.out[1] = o1;
  EXPECT_TRUE(e->slots.batch(&cols, &p, 1, 3));
  EXPECT_EQ(o1[0], 0.0);
  EXPECT_EQ(o1[2], 0.0);
}

}  // namespace
