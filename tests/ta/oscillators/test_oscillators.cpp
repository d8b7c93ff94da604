// Identities and stated edge cases of the MACD family, TRIX, the stochastics, SMI, PSO and STC,
// through the exports, and batch = stream of their slots on the less common roads.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/builds.h"
#include "ta/common/slot_harness.h"
#include "ta/oscillators/helpers.h"

namespace {

using osctest::run;
using osctest::lookback;

bool all_same(const tatest::CallResult& a, const tatest::CallResult& b) {
  if (a.out.size() != b.out.size()) return false;
  for (size_t j = 0; j < a.out.size(); ++j)
    if (!tatest::same_bits(a.out[j], b.out[j])) return false;
  return true;
}

// Every output from bar `from` on equals v (bit for bit).
void expect_constant(const tatest::CallResult& r, size_t from, double v, const char* what) {
  for (size_t j = 0; j < r.out.size(); ++j)
    for (size_t t = from; t < r.out[j].size(); ++t)
      ASSERT_EQ(krtest::bits(r.out[j][t]), krtest::bits(v)) << what << ": output " << j << " bar " << t << " " << r.out[j][t];
}

TEST(TaOscillators, Lookbacks) {
  const struct {
    const char* name;
    std::vector<double> params;
    int32_t want;
  } cases[] = {
      {"MACD", {}, 33},          {"MACDFIX", {}, 33},        {"APO", {}, 25},          {"PPO", {}, 25},
      {"MACDEXT", {}, 33},       {"TRIX", {}, 88},           {"STOCH", {}, 8},         {"STOCHF", {}, 6},
      {"KDJ", {}, 12},           {"WILLR", {}, 13},          {"SMI", {}, 45},          {"PSO", {}, 15},
      {"STC", {}, 67},           {"MACD", {30, 12, 1}, 29},  {"MACDFIX", {1}, 25},     {"STOCHF", {7, 1}, 6},
      {"TRIX", {1}, 1},          {"STOCH", {5, 3, 1, 3, 8}, 4 + 2 + 12},
      // The fast T3 line warms up longest: every output is defined from its warm-up plus the
      // signal's on.
      {"MACDEXT", {12, 8, 26, 0, 9, 0}, 66 + 8},
  };
  for (const auto& c : cases) EXPECT_EQ(lookback(c.name, c.params), c.want) << c.name;
}

// Each line gets the shorter period, whichever parameter carries it; thread counts and the
// builds change nothing.
TEST(TaOscillators, SwappedPeriodsAndThreadsChangeNothing) {
  const tatest::Bars b = tatest::random_bars(3, 400, 5);
  const struct {
    const char* name;
    std::vector<double> a, b;
  } cases[] = {
      {"MACD", {12, 26, 9}, {26, 12, 9}},
      {"APO", {12, 26, 1}, {26, 12, 1}},
      {"APO", {5, 9, 2}, {9, 5, 2}},
      {"PPO", {12, 26, 5}, {26, 12, 5}},
      {"PPO", {7, 13, 3}, {13, 7, 3}},
      {"MACDEXT", {12, 1, 26, 0, 9, 2}, {26, 0, 12, 1, 9, 2}},
      {"MACDEXT", {12, 5, 26, 2, 4, 0}, {26, 2, 12, 5, 4, 0}},
      {"STC", {23, 50, 10}, {50, 23, 10}},
  };
  std::vector<tatest::CallResult> first;
  krtest::for_each_build([&](const std::string& build) {
    size_t k = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " in " + build);
      const tatest::CallResult x = run(c.name, b, c.a, 100, 1), y = run(c.name, b, c.b, 100, 4);
      EXPECT_TRUE(all_same(x, y));
      if (first.size() <= k)
        first.push_back(x);
      else
        EXPECT_TRUE(all_same(first[k], x));
      ++k;
    }
  });
}

TEST(TaOscillators, EqualPeriodsGiveZero) {
  const tatest::Bars b = tatest::random_bars(1, 200, 3);
  expect_constant(run("MACD", b, {10, 10, 5}, 100), 13, 0.0, "MACD");
  expect_constant(run("STC", b, {10, 10, 5}), 17, 0.0, "STC");
  expect_constant(run("APO", b, {10, 10, 1}, 100), 9, 0.0, "APO");
  expect_constant(run("MACDEXT", b, {10, 0, 10, 0, 3, 0}, 100), 11, 0.0, "MACDEXT");
}

// MACDFIX's lines run on 3/20 and 3/40, and its fast line starts at bar 14: moving ticks
// between bars 0 and 13 keeps the slow seed's sum and leaves every output unchanged, while the
// same move between bars 0 and 25 reaches the fast seed.
TEST(TaOscillators, MacdfixFixedFactorsAndLateFastLine) {
  const std::vector<int64_t> x = osctest::walk(120, 20000, 250, 3);
  const tatest::CallResult fix = run("MACDFIX", osctest::close_bars(x), {9});
  const tatest::CallResult macd = run("MACD", osctest::close_bars(x), {12, 26, 9});
  EXPECT_FALSE(tatest::same_bits(fix.out[0], macd.out[0]));
  std::vector<int64_t> early = x, reaching = x;
  early[0] += 500, early[13] -= 500;
  reaching[0] += 500, reaching[25] -= 500;
  EXPECT_TRUE(all_same(fix, run("MACDFIX", osctest::close_bars(early), {9})));
  EXPECT_FALSE(tatest::same_bits(fix.out[0], run("MACDFIX", osctest::close_bars(reaching), {9}).out[0]));
  // A signal of one bar is the line itself.
  const tatest::CallResult one = run("MACDFIX", osctest::close_bars(x), {1});
  for (size_t t = 25; t < x.size(); ++t) {
    EXPECT_EQ(krtest::bits(one.out[1][t]), krtest::bits(one.out[0][t])) << t;
    EXPECT_EQ(krtest::bits(one.out[2][t]), krtest::bits(0.0)) << t;
  }
}

TEST(TaOscillators, SignalOfOneBarGivesAZeroHistogram) {
  const tatest::Bars b = tatest::random_bars(1, 150, 8);
  for (const std::vector<double>& p : {std::vector<double>{12, 0, 26, 0, 1, 0}, std::vector<double>{12, 2, 26, 5, 1, 0},
                                       std::vector<double>{12, 1, 26, 0, 1, 0}}) {
    const tatest::CallResult r = run("MACDEXT", b, p, 100);
    const int32_t lb = lookback("MACDEXT", p);
    EXPECT_EQ(lb, 25);
    for (size_t t = static_cast<size_t>(lb); t < 150; ++t) {
      ASSERT_EQ(krtest::bits(r.out[1][t]), krtest::bits(r.out[0][t])) << t;
      ASSERT_EQ(krtest::bits(r.out[2][t]), krtest::bits(0.0)) << t;
    }
  }
  const tatest::CallResult m = run("MACD", b, {12, 26, 1}, 100);
  for (size_t t = 25; t < 150; ++t) EXPECT_EQ(krtest::bits(m.out[2][t]), krtest::bits(0.0)) << t;
}

// With a slow-starting fast line (T3) every output is defined from the reported lookback on.
TEST(TaOscillators, MacdextLookbackCoversTheLongestWarmUp) {
  const tatest::Bars b = tatest::random_bars(1, 200, 9);
  for (const std::vector<double>& p : {std::vector<double>{12, 8, 26, 0, 9, 0}, std::vector<double>{12, 8, 26, 1, 9, 2},
                                       std::vector<double>{30, 6, 10, 3, 4, 1}}) {
    const int32_t lb = lookback("MACDEXT", p);
    const tatest::CallResult r = run("MACDEXT", b, p, 100);
    for (size_t j = 0; j < 3; ++j)
      for (size_t t = static_cast<size_t>(lb); t < 200; ++t) ASSERT_TRUE(std::isfinite(r.out[j][t])) << j << " " << t;
  }
}

TEST(TaOscillators, FlatBarsGiveZero) {
  const std::vector<int64_t> c(80, 12345);
  const tatest::Bars b = osctest::hlc_bars(c, c, c);
  for (const char* name : {"STOCH", "STOCHF", "KDJ", "WILLR", "SMI", "PSO", "STC"})
    expect_constant(run(name, b), static_cast<size_t>(lookback(name, {})), 0.0, name);
  expect_constant(run("STOCH", b, {5, 3, 1, 3, 13}), 8, 0.0, "STOCH general");
}

// The close at the highest high or the lowest low of every window, on ranges that vary.
TEST(TaOscillators, CloseAtTheExtremes) {
  const size_t n = 60;
  const std::vector<int64_t> spread = osctest::walk(n, 300, 40, 5);
  std::vector<int64_t> high(n), low(n), up(n), down(n);
  for (size_t i = 0; i < n; ++i) {
    // Rising highs and falling lows: each bar's own extremes are the window's.
    high[i] = 60000 + 10 * static_cast<int64_t>(i) + spread[i] % 7;
    low[i] = 40000 - 10 * static_cast<int64_t>(i) - spread[i] % 5;
    up[i] = high[i], down[i] = low[i];
  }
  const tatest::Bars at_high = osctest::hlc_bars(high, low, up), at_low = osctest::hlc_bars(high, low, down);
  expect_constant(run("WILLR", at_high), 13, 0.0, "WILLR at the high");
  expect_constant(run("WILLR", at_low), 13, -100.0, "WILLR at the low");
  expect_constant(run("STOCHF", at_high), 6, 100.0, "STOCHF at the high");
  expect_constant(run("STOCHF", at_low), 6, 0.0, "STOCHF at the low");
  expect_constant(run("STOCH", at_high), 8, 100.0, "STOCH at the high");
  expect_constant(run("SMI", at_high), 45, 100.0, "SMI at the high");
  // fastk 100: s = 5, E = 5, tanh(2.5).
  expect_constant(run("PSO", at_high), 15, 0.9866142981514303, "PSO at the high");
  expect_constant(run("PSO", at_low), 15, -0.9866142981514303, "PSO at the low");
  // The close at the middle of a fixed range.
  const std::vector<int64_t> h(n, 110), l(n, 90), c(n, 100);
  expect_constant(run("SMI", osctest::hlc_bars(h, l, c)), 45, 0.0, "SMI at the midpoint");
  // A close outside its bar's range is not clamped.
  std::vector<int64_t> above = up;
  above[30] = high[30] + 20;
  const double w = run("WILLR", osctest::hlc_bars(high, low, above)).out[0][30];
  const double k = run("STOCHF", osctest::hlc_bars(high, low, above)).out[0][30];
  EXPECT_GT(w, 0.0);
  EXPECT_GT(k, 100.0);
}

TEST(TaOscillators, StochasticLines) {
  const tatest::Bars b = tatest::random_bars(1, 300, 12);
  // J = 3K - 2D (from the unrounded K and D), leaving [0, 100] where K and D part.
  const tatest::CallResult kdj = run("KDJ", b);
  bool outside = false;
  for (size_t t = 12; t < 300; ++t) {
    const double k = kdj.out[0][t], d = kdj.out[1][t], j = kdj.out[2][t];
    EXPECT_NEAR(j, 3 * k - 2 * d, 1e-12 * (std::fabs(3 * k) + std::fabs(2 * d) + 1)) << t;
    outside = outside || j > 100 || j < 0;
  }
  EXPECT_TRUE(outside);
  // A one-bar fastd is fastk itself.
  const tatest::CallResult f = run("STOCHF", b, {7, 1, 0});
  for (size_t t = 6; t < 300; ++t) EXPECT_EQ(krtest::bits(f.out[1][t]), krtest::bits(f.out[0][t])) << t;
  // STOCH's own simple-average road (sum times 1/n) against STOCHF's generic average (sum / n)
  // of the same fastk: the same lines to the last bits.
  const tatest::CallResult slow = run("STOCH", b, {5, 3, 0, 1, 0}), fast = run("STOCHF", b, {5, 3, 0});
  for (size_t t = 6; t < 300; ++t) EXPECT_LE(krtest::ulp_distance(slow.out[0][t], fast.out[1][t]), 2u) << t;
}

TEST(TaOscillators, StcTrixAndPpoConventions) {
  // A constant series: flat windows hold their first raw value 0.
  expect_constant(run("STC", osctest::close_bars(std::vector<int64_t>(120, 777))), 67, 0.0, "STC constant");
  // A MACD line rising at every bar: the first cycle reports 100 throughout, the second sees a
  // flat window and holds 0.
  std::vector<int64_t> sq(150);
  for (size_t i = 0; i < sq.size(); ++i) sq[i] = 7 * static_cast<int64_t>(i * i);
  expect_constant(run("STC", osctest::close_bars(sq)), 67, 0.0, "STC accelerating");
  // Ratios: the scale changes nothing.
  const tatest::Bars b = tatest::random_bars(2, 200, 14);
  for (const char* name : {"STC", "TRIX", "PPO"}) EXPECT_TRUE(all_same(run(name, b, {}, 1), run(name, b, {}, 1000))) << name;
  EXPECT_TRUE(all_same(run("PPO", b, {12, 26, 0}, 1), run("PPO", b, {12, 26, 0}, 1000)));
  // TRIX(1) is the one-bar percentage change; a previous value of 0 gives 0.
  const tatest::CallResult t = run("TRIX", osctest::close_bars({100, 110, 0, 3, 6}), {1});
  EXPECT_EQ(t.out[0][1], 10.0);
  EXPECT_EQ(t.out[0][2], -100.0);
  EXPECT_EQ(krtest::bits(t.out[0][3]), krtest::bits(0.0));
  EXPECT_EQ(t.out[0][4], 100.0);
  // A slow average of exactly 0 gives a PPO of 0 on both roads.
  const tatest::Bars zeros = osctest::close_bars(std::vector<int64_t>(60, 0));
  expect_constant(run("PPO", zeros, {12, 26, 0}), 25, 0.0, "PPO exact");
  expect_constant(run("PPO", zeros, {12, 26, 1}), 25, 0.0, "PPO general");
}

// The slots directly: batch = stream, peeks, a clone and a copy, the builds alike, on the less
// common roads (the generic averages, scales, long windows).
TEST(TaOscillators, SlotsAgreeOnEveryRoad) {
  tatest::Series s;
  s.x0 = tatest::walk(700, 30000, 300, 21);
  s.close = s.x0;
  s.high = s.close, s.low = s.close;
  const std::vector<int64_t> spread = tatest::walk(700, 0, 50, 22);
  for (size_t i = 0; i < s.close.size(); ++i) s.high[i] += std::llabs(spread[i]) % 90, s.low[i] -= std::llabs(spread[i]) % 70;
  const struct {
    const char* name;
    std::vector<tatest::Frac> params;
    int64_t scale;
  } cases[] = {
      {"MACD", {{12}, {26}, {9}}, 7},   {"MACDFIX", {{9}}, 100},
      {"APO", {{12}, {26}, {1}}, 3},    {"APO", {{5}, {12}, {2}}, 3},    {"APO", {{4}, {9}, {5}}, 3},
      {"APO", {{20}, {300}, {7}}, 3},   {"APO", {{5}, {4097}, {0}}, 3},  {"PPO", {{12}, {26}, {0}}, 1},
      {"PPO", {{3}, {30}, {6}}, 1},     {"MACDEXT", {{12}, {0}, {26}, {0}, {9}, {0}}, 10},
      {"MACDEXT", {{12}, {2}, {26}, {5}, {7}, {2}}, 10}, {"MACDEXT", {{12}, {8}, {26}, {0}, {9}, {13}}, 10},
      {"MACDEXT", {{30}, {1}, {10}, {9}, {1}, {0}}, 10}, {"TRIX", {{5}}, 1},
      {"STOCH", {{5}, {3}, {0}, {3}, {0}}, 1}, {"STOCH", {{9}, {4}, {1}, {3}, {13}}, 1},
      {"STOCH", {{1}, {1}, {0}, {1}, {0}}, 1}, {"STOCHF", {{5}, {3}, {2}}, 1},
      {"KDJ", {{9}, {3}, {13}, {3}, {13}}, 1}, {"KDJ", {{6}, {4}, {6}, {2}, {7}}, 1},
      {"WILLR", {{14}}, 1}, {"SMI", {{13}, {2}, {25}, {9}}, 1}, {"PSO", {{1}, {5}}, 1},
      {"STC", {{23}, {50}, {10}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    osctest::check_slots(c.name, tatest::make_params(c.params), c.scale, s);
  }
}

// Streams of every entry with parameters off their defaults: every output of every bar equals
// the call, peeks equal updates, and a clone continues after its source is freed.
TEST(TaOscillators, StreamsEqualCallsOnEveryOutput) {
  const tatest::Bars b = tatest::random_bars(2, 250, 17);
  const struct {
    const char* name;
    std::vector<double> params;
  } cases[] = {
      {"MACD", {5, 11, 4}}, {"MACDFIX", {3}}, {"APO", {6, 14, 0}}, {"PPO", {6, 14, 3}}, {"MACDEXT", {6, 5, 14, 2, 3, 5}},
      {"MACDEXT", {6, 1, 14, 8, 3, 0}}, {"TRIX", {7}}, {"STOCH", {7, 3, 0, 4, 0}}, {"STOCH", {7, 3, 2, 4, 0}},
      {"STOCHF", {6, 4, 9}}, {"KDJ", {7, 2, 1, 3, 0}}, {"WILLR", {9}}, {"SMI", {6, 3, 8, 5}}, {"PSO", {4, 6}},
      {"STC", {9, 20, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    osctest::check_stream(c.name, b, c.params, 100, run(c.name, b, c.params, 100));
  }
}

}  // namespace

namespace {

// The column loops of WILLR, STOCH, STOCHF, SMI and PSO at their edges: windows either side of the rescan
// limit (64), ones whose blocks tile the 700 bars exactly (7, 350) or leave one bar over (3), long
// ones, ticks near 2^46 where 100 (close - HH) passes 2^53, falling and flat runs (the extreme
// leaves every bar; ties), each against the stream's record step.
TEST(TaOscillators, RangeBatchesAtTheirEdgesEqualTheStream) {
  const int64_t big = (int64_t{1} << 46) - 1;
  std::mt19937_64 g(41);
  tatest::Series wide, falling;
  for (int64_t t = 0; t < 700; ++t) {
    const int64_t h = big - static_cast<int64_t>(g() % 1000), l = -big + static_cast<int64_t>(g() % 1000);
    wide.high.push_back(h);
    wide.low.push_back(l);
    wide.close.push_back(t % 5 == 0 ? h : (t % 5 == 1 ? l : static_cast<int64_t>(g() % 2000001) - 1000000));
    const int64_t f = t % 90 < 30 ? 50000 - 7 * t : 50000 - 7 * (t - t % 90);  // falling, then flat
    falling.high.push_back(f);
    falling.low.push_back(f - (t % 3));
    falling.close.push_back(f - 1);
  }
  for (const int64_t w : {1, 2, 3, 7, 63, 64, 65, 200, 350, 699, 700, 1000}) {
    SCOPED_TRACE(w);
    const kr::ta::TaParams p = tatest::make_params({{w}});
    osctest::check_slots("WILLR", p, 1, wide);
    osctest::check_slots("WILLR", p, 3, falling);
    for (const int64_t ma : {0, 1}) {  // the SMA road and the general one
      const kr::ta::TaParams k = tatest::make_params({{w}, {3}, {ma}, {2}, {0}});
      const kr::ta::TaParams f = tatest::make_params({{w}, {3}, {ma}});
      for (const tatest::Series* s : {&wide, &falling}) {
        osctest::check_slots("STOCH", k, 1, *s);
        osctest::check_slots("STOCHF", f, 1, *s);
      }
    }
    for (const tatest::Series* s : {&wide, &falling}) {
      osctest::check_slots("SMI", tatest::make_params({{w}, {2}, {5}, {3}}), 1, *s);
      osctest::check_slots("PSO", tatest::make_params({{w}, {4}}), 1, *s);
    }
  }
}

// WILLR's vectors divide while 100 (close - HH) is below 2^53 in magnitude and HH - LL positive,
// and hand the vector to the record's step otherwise: closes either side of 2^53 / 100 below
// and above the high, flat ranges and highs under lows, mixed into vectors with ordinary bars and
// alone in them, for one-bar windows (HH and LL the bar's own), short windows (the doubling road)
// and a long one (the block walk), over series that end in every lane remainder, at and either
// side of the 256- and 512-bar blocks; the batch against the stream, and
// the finished batch against the batch with the frame's warm-up.
TEST(TaOscillators, WillrVectorsAtTheirBoundEqualTheStream) {
  const int64_t d0 = ((int64_t{1} << 53) - 1) / 100;  // 100 d0 < 2^53 < 100 (d0 + 1)
  const struct {
    int64_t high, close_minus_high, range;
  } rows[] = {
      {int64_t{1} << 45, -d0, 5},          {int64_t{1} << 45, -d0 - 1, 5},       {int64_t{1} << 45, -d0 + 1, 3},
      {-(int64_t{1} << 45), d0, 7},        {-(int64_t{1} << 45), d0 + 1, 7},     {-(int64_t{1} << 45), d0 + 2, 1},
      {1000, -5, 0},                       {1000, 3, 0},                         {1000, -5, -4},
      {(int64_t{1} << 45), -d0 - 1, -9},   {1000, 0, 10},                        {1000, -10, 10},
  };
  tatest::Series s;
  std::mt19937_64 g(5);
  for (int64_t t = 0; t < 611; ++t) {
    const bool odd = t % 37 < 20 && g() % 3 == 0;  // some vectors all ordinary, others mixed
    const auto& r = rows[g() % (sizeof rows / sizeof rows[0])];
    const int64_t h = odd ? r.high : 20000 + static_cast<int64_t>(g() % 50);
    s.high.push_back(h);
    s.low.push_back(odd ? h - r.range : h - 1 - static_cast<int64_t>(g() % 40));
    s.close.push_back(odd ? h + r.close_minus_high : h - static_cast<int64_t>(g() % 40));
  }
  for (const size_t n : {611, 513, 512, 511, 257, 256, 255, 9, 3}) {
    tatest::Series cut = s;
    cut.high.resize(n), cut.low.resize(n), cut.close.resize(n);
    for (const int64_t w : {1, 2, 5, 300}) {
      SCOPED_TRACE("bars " + std::to_string(n) + " window " + std::to_string(w));
      const kr::ta::TaParams p = tatest::make_params({{w}});
      osctest::check_slots("WILLR", p, 1, cut);
      for (int32_t build : {kr::ta::kTaBuildScalar, kr::ta::kTaBuildAvx2, kr::ta::kTaBuildEmu8}) {
        if (build == kr::ta::kTaBuildAvx2 && !__builtin_cpu_supports("avx2")) continue;
        const kr::ta::TaDescriptor* e = tatest::find_entry(build, "WILLR");
        ASSERT_TRUE(e && e->slots.batch_final);
        const int64_t nbar = static_cast<int64_t>(n), warm = w - 1 < nbar ? w - 1 : nbar;
        std::vector<double> framed(n, -1.0), finished(n, -2.0);
        kr::ta::TaColumns c{};
        c.high = cut.high.data(), c.low = cut.low.data(), c.close = cut.close.data();
        c.out[0] = framed.data();
        ASSERT_TRUE(e->slots.batch(&c, &p, 1, nbar));
        for (int64_t t = 0; t < warm; ++t) framed[static_cast<size_t>(t)] = kr::kNaN;
        c.out[0] = finished.data();
        ASSERT_EQ(e->slots.batch_final(&c, &p, 1, nbar, warm, false), kr::ta::kTaFinalDone);
        EXPECT_TRUE(tatest::same_bits(finished, framed)) << "build " << build;
      }
    }
  }
}

// fastk a vector of bars at a time divides while 100 (close - LL) is below 2^53 in magnitude and
// the range positive or flat, and hands the vector to the record's step otherwise: closes either
// side of 2^53 / 100 above and below the low, flat ranges with the close on and off them, highs
// under lows, mixed into vectors with ordinary bars and alone in them, for one-bar windows,
// short ones (doubling), the longest doubled and the first walked one, a long one, over series
// ending in every lane remainder and either side of the 512-bar blocks. STOCHF's batch against
// the stream and its finished batch against the batch with the frame's warm-up, in every build;
// then calls of such series (KDJ's and SMI's groups) against their streams.
TEST(TaOscillators, FastkVectorsAtTheirBoundEqualTheStream) {
  const int64_t d0 = ((int64_t{1} << 53) - 1) / 100;  // 100 d0 < 2^53 < 100 (d0 + 1)
  const struct {
    int64_t low, close_minus_low, range;
  } rows[] = {
      {-(int64_t{1} << 45), d0, 5},      {-(int64_t{1} << 45), d0 + 1, 5}, {-(int64_t{1} << 45), d0 - 1, 3},
      {int64_t{1} << 45, -d0, 7},        {int64_t{1} << 45, -d0 - 1, 7},   {int64_t{1} << 45, -d0 + 1, 1},
      {1000, 0, 0},                      {1000, 5, 0},                     {1000, -3, -4},
      {1000, 2, -4},                     {1000, 10, 10},                   {1000, 0, 10},
  };
  const auto make = [&](uint64_t seed, size_t n) {
    tatest::Series s;
    std::mt19937_64 g(seed);
    for (size_t t = 0; t < n; ++t) {
      const bool odd = t % 37 < 20 && g() % 3 == 0;  // some vectors all ordinary, others mixed
      const auto& r = rows[g() % (sizeof rows / sizeof rows[0])];
      const int64_t l = odd ? r.low : 20000 + static_cast<int64_t>(g() % 50);
      s.low.push_back(l);
      s.high.push_back(odd ? l + r.range : l + 1 + static_cast<int64_t>(g() % 40));
      s.close.push_back(odd ? l + r.close_minus_low : l + static_cast<int64_t>(g() % 40));
    }
    return s;
  };
  const tatest::Series s = make(7, 611);
  const int64_t windows[] = {1, 2, 5, 64, 65, 300};
  for (const size_t n : {611, 513, 512, 511, 9, 3}) {
    tatest::Series cut = s;
    cut.high.resize(n), cut.low.resize(n), cut.close.resize(n);
    for (const int64_t w : windows) {
      SCOPED_TRACE("bars " + std::to_string(n) + " window " + std::to_string(w));
      const kr::ta::TaParams p = tatest::make_params({{w}, {3}, {0}});
      osctest::check_slots("STOCHF", p, 1, cut);
      for (int32_t build : {kr::ta::kTaBuildScalar, kr::ta::kTaBuildAvx2, kr::ta::kTaBuildEmu8}) {
        if (build == kr::ta::kTaBuildAvx2 && !__builtin_cpu_supports("avx2")) continue;
        const kr::ta::TaDescriptor* e = tatest::find_entry(build, "STOCHF");
        ASSERT_TRUE(e && e->slots.batch_final);
        const int64_t nbar = static_cast<int64_t>(n), warm = w + 1 < nbar ? w + 1 : nbar;
        std::vector<std::vector<double>> framed(2, std::vector<double>(n, -1.0)), finished(2, std::vector<double>(n, -2.0));
        kr::ta::TaColumns c{};
        c.high = cut.high.data(), c.low = cut.low.data(), c.close = cut.close.data();
        c.out[0] = framed[0].data(), c.out[1] = framed[1].data();
        ASSERT_TRUE(e->slots.batch(&c, &p, 1, nbar));
        for (auto& o : framed)
          for (int64_t t = 0; t < warm; ++t) o[static_cast<size_t>(t)] = kr::kNaN;
        c.out[0] = finished[0].data(), c.out[1] = finished[1].data();
        ASSERT_EQ(e->slots.batch_final(&c, &p, 1, nbar, warm, false), kr::ta::kTaFinalDone);
        for (size_t k = 0; k < 2; ++k) EXPECT_TRUE(tatest::same_bits(finished[k], framed[k])) << "build " << build;
      }
    }
  }
  std::vector<int64_t> high, low, close;
  for (uint64_t k = 0; k < 16; ++k) {
    const tatest::Series one = make(100 + k, 611);
    high.insert(high.end(), one.high.begin(), one.high.end());
    low.insert(low.end(), one.low.begin(), one.low.end());
    close.insert(close.end(), one.close.begin(), one.close.end());
  }
  // One thread: groups of 8 series (whole vectors), then of 5 and 1 (part-filled ones).
  for (const int64_t nsym : {16, 11}) {
    const size_t cells = static_cast<size_t>(nsym) * 611;
    tatest::Bars b = osctest::hlc_bars({high.begin(), high.begin() + cells}, {low.begin(), low.begin() + cells},
                                       {close.begin(), close.begin() + cells});
    b.nsym = nsym, b.nbar = 611;
    krtest::for_each_build([&](const std::string& build) {
      for (const int64_t w : windows) {
        SCOPED_TRACE(build + " series " + std::to_string(nsym) + " window " + std::to_string(w));
        for (const auto& [name, params] : {std::pair<const char*, std::vector<double>>{"KDJ", {double(w), 3, 13, 3, 13}},
                                           {"KDJ", {double(w), 2, 1, 4, 10}},
                                           {"SMI", {double(w < 2 ? 2 : w), 2, 5, 3}},
                                           {"STOCHF", {double(w), 3, 0}}}) {
          const tatest::CallResult r = run(name, b, params, 1, 1);
          osctest::check_stream(name, b, params, 1, r);
        }
      }
    });
  }
}

// STOCHF's batch takes a simple fastd of 64 or fewer by its window sums, a vector of bars at a
// time: fastd windows either side of that bound, of one and two bars, the other kinds beside
// it, series ending before, at and after the first fastd and with every remainder of lanes,
// against the stream.
TEST(TaOscillators, StochfSimpleFastdAtItsBound) {
  tatest::Series s;
  s.close = tatest::walk(400, 30000, 300, 23);
  s.high = s.close, s.low = s.close;
  for (size_t i = 0; i < s.close.size(); ++i) s.high[i] += static_cast<int64_t>(i % 7), s.low[i] -= static_cast<int64_t>(i % 5);
  for (const int64_t d : {1, 2, 3, 63, 64, 65, 200})
    for (const int64_t ma : {0, 1, 2}) {
      SCOPED_TRACE(std::to_string(d) + " " + std::to_string(ma));
      osctest::check_slots("STOCHF", tatest::make_params({{5}, {d}, {ma}}), 1, s);
    }
  for (size_t n = 5; n <= 30; ++n) {
    SCOPED_TRACE(n);
    tatest::Series part = s;
    for (auto* c : {&part.close, &part.high, &part.low}) c->resize(n);
    osctest::check_slots("STOCHF", tatest::make_params({{4}, {9}, {0}}), 1, part);
  }
}

}  // namespace
