// The moving averages through their slots, in every build (batch = stream, peeks, a clone and a
// copy halfway, canonical NaN): worked examples, exact-rational and 300-bit references, MA of
// each kind against the entry of that kind, and MAVP's period selection.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ta/common/slot_harness.h"
#include "ta/registry/ta_helpers.h"

namespace {

using tatest::Frac;
using tatest::Series;

constexpr double kNaN = kr::kNaN;

struct Ref {
  int bar;
  double value;
  bool near;  // within 2^-85 of a rounding midpoint
};
#include "ta/averages/reference_values.h"

// The series of tools/ta_averages_reference.py.
std::vector<int64_t> ticks(int64_t offset) {
  std::vector<int64_t> v;
  for (int64_t i = 0; i < 200; ++i) v.push_back((i * i * 7919 + i * 104729 + 13) % 20011 - 10005 + offset);
  return v;
}
std::vector<int64_t> volumes() {
  std::vector<int64_t> v;
  for (int64_t i = 0; i < 200; ++i) v.push_back((i * i * 31 + i * 9973 + 7) % 997 - 300);
  return v;
}

std::vector<double> run(const char* name, const std::vector<Frac>& params, int64_t scale, const Series& s) {
  return tatest::check_entry(name, tatest::make_params(params), scale, s);
}

Series with_volume(std::vector<int64_t> x, std::vector<int64_t> v) {
  Series s = tatest::x0_series(std::move(x));
  s.volume = std::move(v);
  return s;
}

std::vector<int64_t> line(int n) {
  std::vector<int64_t> v;
  for (int i = 1; i <= n; ++i) v.push_back(i);
  return v;
}

TEST(Averages, WorkedExamples) {
  struct Case {
    const char* name;
    std::vector<Frac> params;
    int64_t scale;
    Series series;
    std::vector<double> want;
  };
  const std::vector<int64_t> powers = {1, 10, 100, 1000, 10000};
  std::vector<int64_t> steep;
  for (int64_t t = 0; t < 8; ++t) steep.push_back(2000000000 * t - 11100000000 + 1);
  const std::vector<Case> cases = {
      {"SMA", {{2}}, 1, tatest::x0_series({1, 2, 4}), {kNaN, 1.5, 3}},
      {"WMA", {{3}}, 1, tatest::x0_series({1, 2, 3, 4}), {kNaN, kNaN, 2.3333333333333335, 3.3333333333333335}},
      {"EMA", {{3}}, 1, tatest::x0_series({1, 2, 3, 4}), {kNaN, kNaN, 2, 3}},
      {"EMA", {{3}}, 100, tatest::x0_series({12345, 12345, 12345, 12345, 12345}), {kNaN, kNaN, 123.45, 123.45, 123.45}},
      // Triangles 1 2 2 1 over 6 and 1 2 3 2 1 over 9.
      {"TRIMA", {{4}}, 1, tatest::x0_series(powers), {kNaN, kNaN, kNaN, 1221.0 / 6, 12210.0 / 6}},
      {"TRIMA", {{5}}, 1, tatest::x0_series(powers), {kNaN, kNaN, kNaN, kNaN, 12321.0 / 9}},
      {"VWMA", {{1}}, 2, with_volume({7, 8, 9}, {3, 0, 5}), {3.5, kNaN, 4.5}},
      // A window of zero volumes, and of volumes that cancel, gives NaN; the next one a number.
      {"VWMA", {{2}}, 1, with_volume({4, 6, 8, 10, 3, 5}, {1, 0, 0, 2, -2, 4}), {kNaN, 4, kNaN, 10, kNaN, 7}},
      {"VWMA", {{2}}, 1, with_volume({-4, -6}, {-1, 3}), {kNaN, -7}},
      // On a straight line the lags cancel exactly: DEMA, TEMA and HMA return the line.
      {"DEMA", {{2}}, 1, tatest::x0_series(line(6)), {kNaN, kNaN, 3, 4, 5, 6}},
      {"TEMA", {{2}}, 1, tatest::x0_series(line(6)), {kNaN, kNaN, kNaN, 4, 5, 6}},
      {"HMA", {{4}}, 1, tatest::x0_series(line(7)), {kNaN, kNaN, kNaN, kNaN, 5, 6, 7}},
      // vfactor 0: the third EMA of the chain (lag 3/2), NaN until the sixth is seeded.
      {"T3", {{2}, {0}}, 1, tatest::x0_series(line(9)), {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, 5.5, 6.5, 7.5}},
      // vfactor 7/10: lag 3 (1 - 7/10)/2 = 0.45.
      {"T3", {{2}, {7, 10}}, 1, tatest::x0_series(line(8)), {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, 6.55, 7.55}},
      // A steep line whose T3 crosses 1: 7/10 as the double 0.7 would be 1.3e-7 off.
      {"T3", {{2}, {7, 10}}, 1, tatest::x0_series(steep), {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, 1, 2000000001}},
      {"KAMA", {{3}}, 1, tatest::x0_series({500, 500, 500, 500, 500}), {kNaN, kNaN, kNaN, 500, 500}},
      // Seeded with 2; a straight line has efficiency 1: steps of (2/3)^2 towards the price.
      {"KAMA", {{2}}, 1, tatest::x0_series({1, 2, 3, 4}), {kNaN, kNaN, 22.0 / 9, 254.0 / 81}},
      {"ZLEMA", {{1}}, 4, tatest::x0_series({1, 2, 3}), {0.25, 0.5, 0.75}},
      {"HMA", {{1}}, 4, tatest::x0_series({1, 2, 3}), {0.25, 0.5, 0.75}},
      {"RMA", {{1}}, 4, tatest::x0_series({1, 2, 3}), {0.25, 0.5, 0.75}},
      {"RMA", {{3}}, 1, tatest::x0_series({3, 6, 9, 12}), {kNaN, kNaN, 6, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.params[0].num));
    tatest::expect_values(run(c.name, c.params, c.scale, c.series), c.want, c.name);
  }
}

TEST(Averages, WindowAveragesAreExactRatiosRoundedOnce) {
  struct Case {
    const char* name;
    int period;
    const Ref* refs;
    size_t count;
  };
  const Case cases[] = {
      {"SMA", 5, kSma5, std::size(kSma5)},       {"WMA", 7, kWma7, std::size(kWma7)},
      {"TRIMA", 6, kTrima6, std::size(kTrima6)}, {"TRIMA", 7, kTrima7, std::size(kTrima7)},
      {"VWMA", 4, kVwma4, std::size(kVwma4)},
  };
  const Series s = with_volume(ticks(0), volumes());
  for (const Case& c : cases) {
    const std::vector<double> got = run(c.name, {{c.period}}, 7, s);
    for (size_t k = 0; k < c.count; ++k) {
      const Ref& r = c.refs[k];
      if (r.value != r.value)
        EXPECT_TRUE(krtest::is_canonical_nan(got[r.bar])) << c.name << " bar " << r.bar;
      else
        EXPECT_EQ(krtest::bits(got[r.bar]), krtest::bits(r.value)) << c.name << " bar " << r.bar << ": " << got[r.bar];
    }
  }
}

TEST(Averages, RecursiveAveragesMatchA300BitRecomputation) {
  struct Case {
    const char* name;
    std::vector<Frac> params;
    const Ref* refs;
    size_t count;
  };
  const Case cases[] = {
      {"EMA", {{10}}, kEma10, std::size(kEma10)},      {"RMA", {{14}}, kRma14, std::size(kRma14)},
      {"DEMA", {{8}}, kDema8, std::size(kDema8)},      {"TEMA", {{6}}, kTema6, std::size(kTema6)},
      {"T3", {{5}, {7, 10}}, kT3_5, std::size(kT3_5)}, {"KAMA", {{10}}, kKama10, std::size(kKama10)},
      {"ZLEMA", {{9}}, kZlema9, std::size(kZlema9)},   {"HMA", {{16}}, kHma16, std::size(kHma16)},
  };
  const Series s = tatest::x0_series(ticks(100000));
  for (const Case& c : cases) {
    const std::vector<double> got = run(c.name, c.params, 100, s);
    for (size_t k = 0; k < c.count; ++k) {
      const Ref& r = c.refs[k];
      EXPECT_LE(krtest::ulp_distance(got[r.bar], r.value), 1u) << c.name << " bar " << r.bar;
      if (!r.near) {
        EXPECT_EQ(krtest::bits(got[r.bar]), krtest::bits(r.value)) << c.name << " bar " << r.bar;
      }
    }
  }
}

TEST(Averages, ZeroLagOfPeriodTwoIsTheEma) {
  const Series s = tatest::x0_series(tatest::walk(300, 50000, 400, 3));
  tatest::expect_same_bits(run("ZLEMA", {{2}}, 100, s), run("EMA", {{2}}, 100, s), 0, "ZLEMA(2) vs EMA(2)");
}

// The entries that MA's kinds 0 to 6, 8, 9, 12 and 13 name.
struct Kind {
  int type;
  const char* name;
  std::vector<Frac> params;  // of the entry, for period 7
};
const std::vector<Kind> kKinds = {
    {0, "SMA", {{7}}},   {1, "EMA", {{7}}},  {2, "WMA", {{7}}},   {3, "DEMA", {{7}}},          {4, "TEMA", {{7}}},
    {5, "TRIMA", {{7}}}, {6, "KAMA", {{7}}}, {8, "T3", {{7}, {7, 10}}}, {9, "HMA", {{7}}}, {12, "ZLEMA", {{7}}},
    {13, "RMA", {{7}}},
};

TEST(Averages, MaOfEachKindIsThatEntry) {
  const Series s = tatest::x0_series(tatest::walk(400, 80000, 900, 5));
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    tatest::expect_same_bits(run("MA", {{7}, {k.type}}, 100, s), run(k.name, k.params, 100, s), 0, k.name);
  }
}

TEST(Averages, MaOfPeriodOneIsThePriceWhateverTheKind) {
  const Series s = tatest::x0_series({5, -3, 8, 1, 0, 7});
  const kr::ta::TaDescriptor* e = tatest::find_entry(kr::ta::kTaBuildScalar, "MA");
  ASSERT_NE(e, nullptr);
  for (int type = 0; type <= 15; ++type) {
    if (type == 11) continue;  // never reaches the slots
    SCOPED_TRACE(type);
    const kr::ta::TaParams p = tatest::make_params({{1}, {type}});
    const int32_t lb = e->slots.lookback(&p);
    EXPECT_EQ(lb, type == 7 ? 32 : (type == 6 || type == 14) ? 1 : 0);
    std::vector<double> want;
    for (int64_t x : s.x0) want.push_back(static_cast<double>(x) / 4);
    for (int32_t i = 0; i < lb && i < static_cast<int32_t>(want.size()); ++i) want[i] = kNaN;
    tatest::expect_values(run("MA", {{1}, {type}}, 4, s), want, "MA(1)");
  }
}

TEST(Averages, MavpOfOnePeriodIsMa) {
  const Series base = tatest::x0_series(tatest::walk(300, 60000, 700, 8));
  for (int type : {0, 1, 2, 3, 5, 6, 8, 9, 12, 13, 14, 15}) {
    SCOPED_TRACE(type);
    Series s = base;
    s.periods.assign(s.size(), 4.0);
    tatest::expect_same_bits(run("MAVP", {{9}, {9}, {type}}, 100, s), run("MA", {{9}, {type}}, 100, base), 0, "MAVP(9..9)");
  }
}

TEST(Averages, MavpSelectsAmongAveragesThatAllRun) {
  const Series base = tatest::x0_series(tatest::walk(120, 30000, 300, 11));
  std::vector<double> sma[6];
  for (int p = 2; p <= 5; ++p) sma[p] = run("SMA", {{p}}, 10, base);
  // NaN, 2.9 and anything below 2 select 2; above 5 selects 5.
  const double pattern[] = {2, 5, 2.9, 7, 1, kNaN, 4.5, 3, 5, -1};
  Series s = base;
  for (size_t i = 0; i < s.size(); ++i) s.periods.push_back(pattern[i % std::size(pattern)]);
  const std::vector<double> got = run("MAVP", {{2}, {5}, {0}}, 10, s);
  for (size_t i = 0; i < got.size(); ++i) {
    const double v = s.periods[i];
    const int p = v != v || v < 2 ? 2 : v > 5 ? 5 : static_cast<int>(v);
    if (i < 4)
      EXPECT_TRUE(krtest::is_canonical_nan(got[i])) << i;
    else
      EXPECT_EQ(krtest::bits(got[i]), krtest::bits(sma[p][i])) << i;
  }
}

TEST(Averages, MavpSwitchingPeriodsFindsEachAverageAsIfAlwaysSelected) {
  const Series base = tatest::x0_series(tatest::walk(150, 40000, 500, 13));
  for (int type : {1, 2, 3, 5, 6, 8, 9, 12, 13, 14, 15}) {
    SCOPED_TRACE(type);
    std::vector<double> fixed[7];
    for (int p = 3; p <= 6; ++p) {
      Series s = base;
      s.periods.assign(s.size(), p);
      fixed[p] = run("MAVP", {{3}, {6}, {type}}, 100, s);
    }
    Series s = base;
    for (size_t i = 0; i < s.size(); ++i) s.periods.push_back(3 + static_cast<double>((i * 7 + i / 5) % 4));
    const std::vector<double> got = run("MAVP", {{3}, {6}, {type}}, 100, s);
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(krtest::bits(got[i]), krtest::bits(fixed[static_cast<int>(s.periods[i])][i])) << "bar " << i;
  }
}

TEST(Averages, MavpStartsEachAverageSoThatAllBecomeValidAtTheLookback) {
  // EMA periods 2 to 30: the period-2 average starts at bar 28 and is seeded by bars 28 and 29.
  Series s = tatest::x0_series(tatest::walk(40, 30000, 300, 2));
  s.periods.assign(s.size(), 2.0);
  const std::vector<double> got = run("MAVP", {{2}, {30}, {1}}, 1, s);
  EXPECT_TRUE(krtest::is_canonical_nan(got[28]));
  EXPECT_EQ(got[29], static_cast<double>(s.x0[28] + s.x0[29]) / 2);
}

// MAVP's SMA and WMA batch takes each bar's window from prefix sums: at the extreme ticks of both
// signs (the sums wrap around and the weighted ones pass 2^53), with periods switching every bar
// (NaN, fractions and values outside the range among them), for ranges short and long, and for
// series that end inside the warm-up, it must be the per-bar frame (the stream) in every build.
TEST(Averages, MavpWindowBatchIsItsStreamAtTheTickLimits) {
  constexpr int64_t kTop = kr::ta::kTaTickLimit - 1;
  std::vector<int64_t> swing, mixed;
  for (int64_t i = 0; i < 700; ++i) {
    swing.push_back(i % 2 == 0 ? kTop : -kTop);
    mixed.push_back(i % 7 == 3 ? -kTop : (i * 7919) % 104729 + kTop / 3);
  }
  struct Case {
    int lo, hi;
    int64_t scale;
    size_t bars;
  };
  const Case cases[] = {{2, 2, 1, 700},   {2, 5, 7, 700},    {2, 30, 1, 700},  {29, 64, 1000, 700},
                        {2, 300, 3, 700}, {64, 65, INT64_C(1) << 52, 700}, {10, 40, 1, 25}, {10, 40, 1, 40}};
  const double odd[] = {kNaN, -1, 1.5, 1e9, 2.999};
  for (int type : {0, 2}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(type) + ": " + std::to_string(c.lo) + ".." + std::to_string(c.hi));
      for (const std::vector<int64_t>* x : {&swing, &mixed}) {
        Series s = tatest::x0_series(std::vector<int64_t>(x->begin(), x->begin() + static_cast<std::ptrdiff_t>(c.bars)));
        for (size_t i = 0; i < c.bars; ++i)
          s.periods.push_back(i % 11 < 5 ? odd[i % 11] : c.lo + static_cast<double>((i * 37 + i / 3) % (c.hi - c.lo + 1)));
        run("MAVP", {{c.lo}, {c.hi}, {type}}, c.scale, s);
      }
    }
  }
}

}  // namespace

// KAMA's, HMA's and TRIMA's batches read their windows straight from the column (KAMA in blocks
// of bars, HMA's weighted windows of ticks up to 64 as exact integer sums and its root window
// several bars side by side, TRIMA's two sums running in int64 where they fit a double
// exactly): the stream must agree at the extreme ticks (the largest changes and window sums),
// at periods on either side of a block's length and of the longest re-summed window (64), and
// for series no longer than the warm-up.
TEST(Averages, WindowBatchesAreTheirStreamsAtTheTickLimitsAndBlockEdges) {
  constexpr int64_t kTop = kr::ta::kTaTickLimit - 1;
  std::vector<int64_t> swing, mixed, high;
  for (int64_t i = 0; i < 700; ++i) {
    swing.push_back(i % 2 == 0 ? kTop : -kTop);
    mixed.push_back(i % 7 == 3 ? -kTop : (i * 7919) % 104729 + kTop / 3);
    high.push_back(kTop - (i * 7919) % 104729);  // window sums up to 2^57: trailing parts
  }
  struct Case {
    const char* name;
    int period;
    int64_t scale;
    size_t bars;
  };
  const Case cases[] = {
      {"KAMA", 1, 1, 700},   {"KAMA", 2, 100, 700},  {"KAMA", 255, 1, 700},
      {"KAMA", 256, 1000, 700}, {"KAMA", 257, INT64_C(1) << 52, 700}, {"KAMA", 300, 7, 300},
      {"KAMA", 300, 7, 301}, {"KAMA", 30, 1, 12},    {"HMA", 2, 1, 700},
      {"HMA", 3, 100, 37},   {"HMA", 16, INT64_C(1) << 52, 700}, {"HMA", 64, 1, 700},
      {"HMA", 65, 7, 700},   {"HMA", 129, 1000, 700}, {"HMA", 130, 1, 700},
      {"HMA", 200, 3, 210},  {"HMA", 20, 1, 20},     {"HMA", 20, 1, 5},
      {"HMA", 1, 1, 700},    {"HMA", 128, 3, 700},   {"HMA", 21, 1, 700},
      {"HMA", 64, 3, 70},    {"HMA", 64, 3, 71},     {"HMA", 30, 100, 700},
      {"TRIMA", 2, 1, 700},  {"TRIMA", 3, 7, 700},   {"TRIMA", 30, 100, 700},
      {"TRIMA", 31, 1, 31},  {"TRIMA", 31, 1, 30},   {"TRIMA", 300, 3, 310},
  };
  for (const Case& c : cases) {
    for (const std::vector<int64_t>* x : {&swing, &mixed, &high}) {
      const std::vector<int64_t> head(x->begin(), x->begin() + static_cast<std::ptrdiff_t>(c.bars));
      const std::vector<double> got = run(c.name, {{c.period}}, c.scale, tatest::x0_series(head));
      ASSERT_EQ(got.size(), c.bars);
      const auto p = tatest::make_params({{c.period}});
      const int32_t lb = tatest::find_entry(kr::ta::kTaBuildScalar, c.name)->slots.lookback(&p);
      if (c.bars > static_cast<size_t>(lb)) {
        EXPECT_FALSE(std::isnan(got.back())) << c.name << " period " << c.period;
      }
    }
  }
  // A flat series has no change at all: the efficiency ratio is 1 and the average the price.
  const std::vector<double> flat = run("KAMA", {{5}}, 4, tatest::x0_series(std::vector<int64_t>(40, -kTop)));
  EXPECT_EQ(krtest::bits(flat.back()), krtest::bits(static_cast<double>(-kTop) / 4.0));
}

// The TRIMA and WMA batches divide their window sums as doubles only while the total weight
// (inner x outer, n (n + 1)/2) x the largest tick magnitude, and the weight x scale, stay below
// 2^53; at those limits and one past them a flat series averages to tick / scale, one division,
// and any series equals its stream.
TEST(Averages, WindowSumsAtTheLimitsOfExactDoubles) {
  constexpr int64_t kMax = (INT64_C(1) << 53) - 1;
  struct Case {
    const char* name;
    int period;  // weights: TRIMA 240 for 30, 2500 for 99; WMA 465 for 30, 4950 for 99
    int64_t tick, scale;
  };
  const Case cases[] = {
      {"TRIMA", 30, kMax / 240, 7},  {"TRIMA", 30, kMax / 240 + 1, 7},  {"TRIMA", 30, -(kMax / 240) - 1, 3},
      {"TRIMA", 30, 5, kMax / 240},  {"TRIMA", 30, -5, kMax / 240 + 1}, {"TRIMA", 2, kr::ta::kTaTickLimit - 1, 1000},
      {"TRIMA", 99, kMax / 2500, 1}, {"TRIMA", 99, kMax / 2500 + 1, 1}, {"TRIMA", 100, 3, INT64_C(1) << 52},
      {"WMA", 30, kMax / 465, 7},    {"WMA", 30, kMax / 465 + 1, 7},    {"WMA", 30, -(kMax / 465) - 1, 3},
      {"WMA", 30, 5, kMax / 465},    {"WMA", 30, -5, kMax / 465 + 1},   {"WMA", 2, kr::ta::kTaTickLimit - 1, 1000},
      {"WMA", 99, kMax / 4950, 1},   {"WMA", 99, kMax / 4950 + 1, 1},   {"WMA", 100, 3, INT64_C(1) << 52},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " period " + std::to_string(c.period) + " tick " + std::to_string(c.tick) +
                 " scale " + std::to_string(c.scale));
    const size_t bars = static_cast<size_t>(3 * c.period + 5);
    const std::vector<double> flat =
        run(c.name, {{c.period}}, c.scale, tatest::x0_series(std::vector<int64_t>(bars, c.tick)));
    for (size_t t = static_cast<size_t>(c.period) - 1; t < bars; ++t)
      ASSERT_EQ(krtest::bits(flat[t]), krtest::bits(static_cast<double>(c.tick) / static_cast<double>(c.scale))) << t;
    // Sums of either parity just inside and past 2^53 (the tick, one unit nearer zero once a
    // window, so that the weight it misses varies), and both signs up to the tick's magnitude
    // with small ticks among them.
    std::vector<int64_t> near, mixed;
    for (size_t t = 0; t < bars; ++t) {
      near.push_back(t % static_cast<size_t>(c.period + 7) == 0 ? c.tick - (c.tick > 0 ? 1 : -1) : c.tick);
      mixed.push_back(t % 5 == 2 ? static_cast<int64_t>(t) - 40 : (t % 3 == 0 ? -c.tick : c.tick - static_cast<int64_t>(t % 2)));
    }
    run(c.name, {{c.period}}, c.scale, tatest::x0_series(near));
    run(c.name, {{c.period}}, c.scale, tatest::x0_series(mixed));
  }
}
