// CRSI, DOSC and STOCHRSI: the exact-fma model of tools/ta_change_ref.py, the stated values of
// steady and flat series, the staged warm-ups and the degenerate windows.
#include <algorithm>
#include <cmath>

#include "ta/cores/ma_records.h"
#include "ta/change/change_common.h"

namespace {

using namespace changetest;

TEST(Composite, MatchTheExactFmaModel) {
  const Series s = x0_of(walk(240, 5, 100000, 120));
  expect_reference(tatest::check_outputs("DOSC", {}, 1, s), kDosc, 1, "DOSC defaults");
  expect_reference(tatest::check_outputs("CRSI", {}, 1, s), kCrsi, 1, "CRSI defaults");
  expect_reference(tatest::check_outputs("STOCHRSI", {}, 1, s), kStochRsi, 2, "STOCHRSI defaults");
  // Ticks around zero: rates of change from a zero tick (0/1) and from negative ones.
  expect_reference(tatest::check_outputs("CRSI", {3, 2, 10}, 1, x0_of(walk(200, 7, 0, 3))), kCrsiZero, 1, "CRSI(3, 2, 10)");
}

// CRSI's batch ranks by rounded quotients and compares equal ones exactly; series of small and
// large ticks of either sign (and zero), with rates that differ in their last units, against the
// stream's 128-bit comparisons.
TEST(Composite, CrsiRankAtItsBound) {
  const int64_t b = int64_t{1} << 26;
  for (const int64_t level : {b - 40, b + 40, -(b - 40), int64_t{1} << 45, int64_t{0}}) {
    SCOPED_TRACE(level);
    std::vector<int64_t> v = walk(300, 13, level, 9);
    for (auto& x : v) x = level > 0 && level < b ? std::min(x, b - 1) : (level < 0 ? std::max(x, 1 - b) : x);
    const Series s = x0_of(v);
    tatest::check_outputs("CRSI", {3, 2, 10}, 1, s);
    tatest::check_outputs("CRSI", {}, 7, s);
  }
  // Rising rates (A - k + 1)/(A - k) near A = 2^45: distinct, but their cross products near
  // 2^90 differ by a few units, which doubles would call ties.
  const int64_t a = (int64_t{1} << 45) - 1000;
  std::vector<int64_t> close;
  for (int64_t k = 0; k < 150; ++k) {
    close.push_back(a - k);
    close.push_back(2 * (a - k) + 1);
  }
  tatest::check_outputs("CRSI", {3, 2, 10}, 1, x0_of(close));
}

// Where the largest change times the largest tick is below 2^52, CRSI's batch takes equal
// quotients for equal rates. Pairs of Fibonacci closes give the neighbouring rates F(k-1)/F(k)
// and F(k)/F(k+1), 1/(F(k) F(k+1)) apart: with F(k) near 2^26 on one side of that bound, and
// near 2^28 on the other, where distinct neighbours round to one quotient.
TEST(Composite, CrsiNeighbouringRatesEitherSideOfTheTieBound) {
  std::vector<int64_t> fib = {1, 2};
  while (fib.size() < 44) fib.push_back(fib[fib.size() - 1] + fib[fib.size() - 2]);
  struct Case {
    size_t lo, hi;  // pairs F(k), F(k + 1) for k in [lo, hi]
    bool beyond;    // the largest change times the largest tick at least 2^52
  };
  for (const Case& c : {Case{32, 36, false}, Case{34, 36, false}, Case{36, 38, true}, Case{39, 42, true}}) {
    SCOPED_TRACE(c.lo);
    std::vector<int64_t> close;
    for (int rep = 0; rep < 12; ++rep)
      for (size_t k = c.lo; k <= c.hi; ++k) {
        close.push_back(fib[k]);
        close.push_back(fib[k + 1]);
      }
    int64_t num = 0, den = 0;
    for (size_t t = 1; t < close.size(); ++t)
      num = std::max(num, std::abs(close[t] - close[t - 1])), den = std::max(den, close[t - 1]);
    EXPECT_EQ(static_cast<__int128>(num) * den >= (static_cast<__int128>(1) << 52), c.beyond);
    tatest::check_outputs("CRSI", {2, 2, 10}, 1, x0_of(close));
    tatest::check_outputs("CRSI", {3, 2, 17}, 1, x0_of(close));
  }
}

// STOCHRSI's batch forms fastk and a simple fastd of 64 or fewer four vectors of bars at a time,
// then one vector, then bar by bar, from the first full window (series ending before, at and
// after it, with every remainder of lanes and of four vectors in every build), fastd by its
// window sums (64 and 65 either side, one-bar averages, other kinds), against the stream.
TEST(Composite, StochrsiLanesAndSimpleFastd) {
  const std::vector<int64_t> v = walk(700, 5, 40000, 300);
  for (int n = 17; n <= 60; ++n) {
    SCOPED_TRACE(n);
    tatest::check_outputs("STOCHRSI", {}, 1, x0_of(std::vector<int64_t>(v.begin(), v.begin() + n)));
  }
  const Series s = x0_of(v);
  for (const std::vector<double>& p : std::vector<std::vector<double>>{
           {14, 5, 64, 0}, {14, 5, 65, 0}, {14, 5, 1, 0}, {14, 5, 2, 0}, {3, 200, 7, 0}, {9, 3, 64, 1}, {2, 1, 5, 0}}) {
    SCOPED_TRACE(testing::PrintToString(p));
    tatest::check_outputs("STOCHRSI", p, 1, s);
  }
}

// DOSC's and STOCHRSI's batches run in blocks of 512 bars, each block's values following those
// of the one before that its windows reach (DOSC's up to 64): stages, signal and fastk windows
// starting before, at and after a block's edge, windows of 64 and 65, averages of several
// kinds, against the stream over three blocks and more.
TEST(Composite, DoscAndStochrsiAcrossBlockEdges) {
  const Series s = x0_of(walk(1700, 21, 80000, 400));
  struct Case {
    const char* name;
    std::vector<double> params;
  };
  const Case cases[] = {
      {"DOSC", {14, 5, 3, 9}},       {"DOSC", {2, 2, 2, 64}},       {"DOSC", {2, 2, 2, 65}},
      {"DOSC", {300, 150, 60, 64}},  {"DOSC", {500, 10, 3, 2}},     {"DOSC", {509, 2, 2, 2}},
      {"DOSC", {400, 100, 20, 40}},  {"DOSC", {1000, 600, 80, 30}}, {"DOSC", {3, 1500, 190, 9}},
      {"DOSC", {20, 30, 40, 63}},    {"STOCHRSI", {14, 5, 3, 0}},   {"STOCHRSI", {14, 64, 3, 0}},
      {"STOCHRSI", {14, 65, 3, 0}},  {"STOCHRSI", {500, 20, 5, 1}}, {"STOCHRSI", {511, 2, 1, 0}},
      {"STOCHRSI", {512, 3, 4, 2}},  {"STOCHRSI", {490, 40, 30, 3}}, {"STOCHRSI", {2, 64, 200, 7}},
      {"STOCHRSI", {700, 1, 9, 5}},  {"STOCHRSI", {1690, 5, 3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + testing::PrintToString(c.params));
    const tatest::TaDescriptor* e = tatest::find_entry(c.name);
    const kr::ta::TaParams p = tatest::resolve(e, c.params);
    const int32_t lookback = e->slots.lookback(&p);
    const Outputs o = tatest::check_outputs(c.name, c.params, 1, s);
    if (lookback < s.nbar) {
      EXPECT_FALSE(std::isnan(o.back()[lookback]));
    }
  }
}

TEST(Composite, LookbacksAreTheFirstValues) {
  struct Case {
    const char* name;
    std::vector<double> params;
    int32_t lookback;
  };
  const Case cases[] = {
      {"CRSI", {}, 101},           {"CRSI", {9, 2, 3}, 9},         {"CRSI", {2, 6, 3}, 7},
      {"DOSC", {}, 28},            {"DOSC", {2, 2, 2, 2}, 5},      {"STOCHRSI", {}, 20},
      {"STOCHRSI", {5, 1, 1, 0}, 5}, {"STOCHRSI", {5, 3, 4, 1}, 10}, {"STOCHRSI", {5, 3, 4, 6}, 11},
  };
  const Series s = x0_of(walk(200, 2, 50000, 60));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tatest::TaDescriptor* e = tatest::find_entry(c.name);
    const kr::ta::TaParams p = tatest::resolve(e, c.params);
    ASSERT_EQ(e->slots.lookback(&p), c.lookback);
    const Outputs o = tatest::check_outputs(c.name, c.params, 1, s);
    // The raw batch output is NaN before the lookback and a number at it.
    std::vector<double> raw(s.nbar, -7.0), raw1(s.nbar, -7.0);
    kr::ta::TaColumns cols = s.columns();
    cols.out[0] = raw.data();
    cols.out[1] = raw1.data();
    ASSERT_TRUE(e->slots.batch(&cols, &p, 1, s.nbar));
    for (int32_t i = 0; i < c.lookback; ++i) ASSERT_TRUE(std::isnan(raw[i])) << i;
    EXPECT_FALSE(std::isnan(raw[c.lookback]));
    EXPECT_FALSE(std::isnan(o[0][c.lookback]));
  }
}

TEST(Composite, SteadySeries) {
  // +1 a bar: price and streak RSI 100, each new rate of change below all earlier ones.
  expect_constant_from(tatest::check_outputs("CRSI", {}, 1, ramp(160, 1000, 1))[0], 101, 66.66666666666667, "CRSI rise");
  // Doubling ticks: identical rates of change rank 0 (strictly smaller only).
  std::vector<int64_t> doubling;
  for (int k = 0; k < 40; ++k) doubling.push_back(INT64_C(1) << k);
  expect_constant_from(tatest::check_outputs("CRSI", {3, 2, 5}, 1, x0_of(doubling))[0], 6, 200.0 / 3.0, "CRSI doubling");
  // Flat: every part is 0.
  expect_constant_from(tatest::check_outputs("CRSI", {}, 1, ramp(130, 7, 0))[0], 101, 0.0, "CRSI flat");
  expect_constant_from(tatest::check_outputs("DOSC", {}, 1, ramp(60, 7, 0))[0], 28, 0.0, "DOSC flat");
  // STOCHRSI reads 0 on a flat window, a steady rise (RSI 100 throughout) included.
  for (int64_t step : {0, 5, -5}) {
    const Outputs o = tatest::check_outputs("STOCHRSI", {}, 1, ramp(60, 9000, step));
    expect_constant_from(o[0], 20, 0.0, "STOCHRSI fastk");
    expect_constant_from(o[1], 20, 0.0, "STOCHRSI fastd");
  }
}

TEST(Composite, StochrsiWindowEnds) {
  const Series s = x0_of(walk(200, 4, 20000, 50));
  // fastk_period 1: the window is the current RSI alone.
  expect_constant_from(tatest::check_outputs("STOCHRSI", {7, 1, 3, 0}, 1, s)[0], 9, 0.0, "fastk_period 1");
  // fastd_period 1: the identity average.
  const Outputs o = tatest::check_outputs("STOCHRSI", {7, 4, 1, 0}, 1, s);
  tatest::expect_same({o[0]}, {o[1]}, "fastd = fastk");
  // Exactly 100 at a window high, exactly 0 at a window low, and in [0, 100] between.
  int highs = 0, lows = 0;
  for (int64_t i = 10; i < s.nbar; ++i) {
    ASSERT_TRUE(o[0][i] >= 0.0 && o[0][i] <= 100.0) << i;
    highs += o[0][i] == 100.0, lows += o[0][i] == 0.0;
  }
  EXPECT_GT(highs, 5);
  EXPECT_GT(lows, 5);
}

// Every average kind as fastd: batch = stream = peek = clone, and each kind's own warm-up.
TEST(Composite, StochrsiEveryFastdKind) {
  const Series s = x0_of(walk(150, 12, 30000, 80));
  for (int kind = 0; kind <= 15; ++kind) {
    if (kind == 11) continue;  // replaced by the default before any slot sees it
    SCOPED_TRACE(kind);
    const std::vector<double> p = {6, 4, 5, static_cast<double>(kind)};
    const Outputs o = tatest::check_outputs("STOCHRSI", p, 1, s);
    const int32_t lb = 6 + 4 - 1 + kr::ta::ma_type_lookback(kind, 5);
    ASSERT_LT(lb, s.nbar);
    EXPECT_FALSE(std::isnan(o[1][lb]));
  }
}

TEST(Composite, ScaleChangesNothing) {
  const Series s = x0_of(walk(180, 6, 4000, 30));
  for (const char* name : {"CRSI", "DOSC", "STOCHRSI"}) {
    tatest::expect_same(tatest::check_outputs(name, {}, 1, s), tatest::check_outputs(name, {}, 1000000, s), name);
  }
}

}  // namespace
