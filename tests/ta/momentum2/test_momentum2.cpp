// Momentum entries on exact integer windows: exact values, the 128-bit sums, and batch = stream,
// peek, clone and the builds through the registered slots.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "harness.h"
#include "numerics/sqrt_ratio.h"
#include "ta/registry/registry.h"

namespace {

using namespace m2test;

Series constant_series(int64_t n, int64_t v) {
  Series s;
  for (int64_t t = 0; t < n; ++t) {
    s.open.push_back(v);
    s.high.push_back(v);
    s.low.push_back(v);
    s.close.push_back(v);
    s.volume.push_back(10);
  }
  return s;
}

std::vector<std::vector<double>> run(const char* name, std::vector<double> p, const Series& s, int64_t scale = 1) {
  return run_batch(kTaBuildScalar, name, params_of(entry_of(kTaBuildScalar, name), p), s, scale);
}

TEST(Momentum2Slots, EveryEntryAvailableInEveryBuild) {
  const char* const names[] = {"AROON", "AROONOSC", "CCI", "CG", "IMI", "MFI", "QSTICK", "CTI", "FOSC", "FISHER",
                               "ADX", "ADXR", "DX", "PLUS_DI", "MINUS_DI", "PLUS_DM", "MINUS_DM", "CHOP", "CHOPTR",
                               "ER", "VHF", "VORTEX", "BOP", "DPO", "FRACTAL", "IBS", "ULTOSC", "AO", "AC",
                               "COPPOCK", "KST", "KSTEXT", "TSI", "WAVETREND", "SQZMOM"};
  for (int32_t b = 0; b < kTaBuildCount; ++b) {
    for (const char* name : names) {
      const TaDescriptor& e = entry_of(b, name);
      EXPECT_EQ(e.available, 1) << name << " build " << b;
      EXPECT_EQ(e.slots.batch_fast, nullptr) << name;
      EXPECT_EQ(e.slots.check_params != nullptr, std::strcmp(name, "SQZMOM") == 0) << name;
    }
    for (const std::string& problem : ta_registry_problems(b))
      for (const char* name : names) EXPECT_EQ(problem.find(name), std::string::npos) << problem;
  }
}

TEST(Momentum2Slots, BatchStreamPeekCloneBuilds) {
  const Series s = random_series(400, 11);
  const Series flat = constant_series(60, 5000);
  const struct {
    const char* name;
    std::vector<double> p;
  } cases[] = {
      {"AROON", {3}}, {"AROON", {14}}, {"AROONOSC", {5}}, {"CCI", {2}}, {"CCI", {20}}, {"CG", {10}},
      {"QSTICK", {1}}, {"QSTICK", {7}}, {"IMI", {14}}, {"MFI", {14}}, {"MFI", {2}}, {"FISHER", {2}},
      {"FISHER", {10}}, {"CHOP", {14}}, {"CHOP", {2}}, {"CHOPTR", {14}}, {"ER", {10}}, {"VHF", {28}},
      {"VORTEX", {1}}, {"VORTEX", {14}}, {"BOP", {}}, {"IBS", {}}, {"DPO", {2}}, {"DPO", {20}}, {"DPO", {7}},
      {"FRACTAL", {2, 2}}, {"FRACTAL", {1, 3}}, {"ULTOSC", {7, 14, 28}}, {"ULTOSC", {1, 1, 1}}, {"AO", {5, 34}},
      {"AO", {10, 3}}, {"AC", {5, 34, 5}}, {"AC", {2, 3, 2}}, {"ADX", {14}}, {"ADX", {2}}, {"ADXR", {14}},
      {"ADXR", {2}}, {"DX", {14}}, {"PLUS_DI", {1}}, {"PLUS_DI", {14}}, {"MINUS_DI", {14}}, {"PLUS_DM", {1}},
      {"PLUS_DM", {14}}, {"MINUS_DM", {1}}, {"MINUS_DM", {9}}, {"CTI", {20}}, {"CTI", {2}}, {"FOSC", {5}},
      {"FOSC", {2}}, {"TSI", {25, 13}}, {"TSI", {2, 2}}, {"WAVETREND", {10, 21, 4}}, {"WAVETREND", {3, 1, 1}},
      {"COPPOCK", {10, 11, 14}}, {"COPPOCK", {1, 3, 3}}, {"KST", {}}, {"KST", {1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"KSTEXT", {}}, {"KSTEXT", {3, 4, 5, 6, 4, 4, 4, 6, 3, 1, 2}}, {"KSTEXT", {2, 3, 4, 5, 3, 3, 3, 3, 3, 6, 10}},
      {"SQZMOM", {}}, {"SQZMOM", {5, 1, 9, 3, 2, 1}}, {"SQZMOM", {30, 0, 4, 0, 1, 0.5}},
  };
  for (const auto& c : cases) {
    const TaParams p = params_of(entry_of(kTaBuildScalar, c.name), c.p);
    check_slots(c.name, p, s, 1);
    check_slots(c.name, p, s, 100);
    check_slots(c.name, p, flat, 1);
  }
}

// The column loops of AROON, AROONOSC, CCI, CHOP, CHOPTR, FISHER, ER, VHF, KST and COPPOCK at their edges,
// against the stream's record step: windows either side of the rescan limit (64 bars), ones whose
// blocks tile the series exactly (AROON's window is period + 1: 4 and 450 divide 900), long ones,
// tied and falling runs (CHOP's flat ranges, FISHER's clamps), and CCI at magnitudes either side
// of its int64 bound (400 n^2 max|h + l + c| < 2^62), where 200 n (n x - S) also passes 2^53.
TEST(Momentum2Slots, ColumnLoopsAtTheirEdges) {
  Series ties = random_series(900, 23, 100000, 3);  // steps of 3 ticks: many equal extremes
  for (int64_t t = 300; t < 500; ++t) ties.high[t] = ties.low[t] = ties.close[t] = 200000 - 5 * t;
  for (const int w : {1, 2, 3, 63, 64, 65, 300, 449, 450, 899, 900}) {
    SCOPED_TRACE(w);
    for (const char* name : {"AROON", "AROONOSC", "CCI", "CHOP", "CHOPTR", "FISHER", "ER", "VHF"})
      if (w >= entry_of(kTaBuildScalar, name).params[0].min_value)  // CHOP takes 2 bars or more
        check_slots(name, params_of(entry_of(kTaBuildScalar, name), {double(w)}), ties, 1);
  }
  // 400 * 14^2 * 3 * 2^44 < 2^62 < 400 * 14^2 * 3 * 2^45.
  for (const int64_t big : {int64_t{1} << 44, (int64_t{1} << 44) + (int64_t{1} << 43), int64_t{1} << 45, (int64_t{1} << 46) - 1}) {
    SCOPED_TRACE(big);
    Series s = random_series(300, 29, 0, 1000);
    for (int64_t t = 0; t < 300; ++t) {
      const int64_t sign = (t / 7) % 2 == 0 ? 1 : -1;
      s.high[t] = sign * big - s.high[t] % 5;
      s.low[t] = s.high[t] - (t % 4);
      s.close[t] = t % 9 == 0 ? -s.high[t] : s.low[t];
    }
    for (const int w : {2, 14, 15, 40}) check_slots("CCI", params_of(entry_of(kTaBuildScalar, "CCI"), {double(w)}), s, 1);
  }
  // CCI's lanes: 400 n^2 max|h + l + c| at 2^53 - 1 and just past it, windows either side of
  // their 1024.
  const struct {
    int w;
    int64_t edge;  // (2^53 - 1) / (400 n^2)
  } lanes[] = {{14, 114887745596}, {1024, 21474836}, {1025, 21432954}};
  for (const auto& c : lanes)
    for (const int64_t m : {c.edge, c.edge + 1, -c.edge, -c.edge - 1}) {
      SCOPED_TRACE(m);
      Series s = random_series(2100, 37, 0, 1000);
      s.high[1500] = m, s.low[1500] = s.close[1500] = 0;
      check_slots("CCI", params_of(entry_of(kTaBuildScalar, "CCI"), {double(c.w)}), s, 1);
    }
  // KST's column loop takes simple averages of 2 to 64 bars; 1 and 65 keep the record loop.
  const Series k = random_series(400, 31);
  const struct {
    const char* name;
    std::vector<double> p;
  } kst[] = {
      {"KST", {1, 2, 3, 4, 2, 2, 2, 2, 2}},      {"KST", {5, 1, 9, 2, 64, 3, 7, 64, 64}},
      {"KST", {5, 1, 9, 2, 65, 3, 7, 5, 9}},     {"KST", {5, 1, 9, 2, 6, 3, 7, 5, 65}},
      {"KSTEXT", {3, 4, 5, 6, 4, 4, 64, 6, 3, 0, 0}}, {"KSTEXT", {3, 4, 5, 6, 4, 4, 4, 6, 3, 0, 1}},
      {"KSTEXT", {3, 4, 5, 6, 4, 4, 4, 6, 3, 1, 0}},
      // COPPOCK's takes weighted averages of 1 to 64 bars.
      {"COPPOCK", {1, 1, 2}}, {"COPPOCK", {64, 3, 1}}, {"COPPOCK", {65, 3, 1}}, {"COPPOCK", {7, 30, 2}},
  };
  for (const auto& c : kst) check_slots(c.name, params_of(entry_of(kTaBuildScalar, c.name), c.p), k, 100);
}

// MFI's column loop keeps its sums in int64 while 100 n X V < 2^63 (X the largest |high + low +
// close|, V the largest volume): at X near 3 2^40 and n = 14, a volume of 2^10 stays inside (and
// 100 times the positive sum passes 2^53), 2^11 falls back to the record loop; flat runs (no flow,
// then a total of 0) and windows of 1 and longer than the series. Each against the stream.
TEST(Momentum2Slots, MoneyFlowAtItsIntegerBound) {
  for (const int64_t volume : {int64_t{1} << 10, int64_t{1} << 11, int64_t{37}}) {
    SCOPED_TRACE(volume);
    Series s = random_series(500, 37, 0, 1000);
    for (int64_t t = 0; t < 500; ++t) {
      const int64_t base = (t / 50) % 2 == 0 ? int64_t{1} << 40 : -(int64_t{1} << 40);
      const int64_t flat = t % 100 >= 80 ? 0 : 1;  // twenty bars of one typical price in each hundred
      s.high[t] = base + flat * (s.high[t] % 900);
      s.low[t] = s.high[t] - flat * (t % 3);
      s.close[t] = s.low[t];
      s.volume[t] = t % 7 == 0 ? volume : volume - flat * (t % 5);
    }
    for (const int w : {1, 2, 14, 499, 500, 600}) check_slots("MFI", params_of(entry_of(kTaBuildScalar, "MFI"), {double(w)}), s, 1);
  }
}

// ULTOSC's column loop: blocks whose window sums are all below 2^53 take the quick quotients in
// lanes, a bar with a sum from 2^53 on (ticks of +-(2^46 - 1) alternating bar by bar: 64 bars
// stay below, 200 pass it) sends its block to the per-bar ratios; also no true range (flat
// bars) and negative buying pressures (highs below lows); the int64 sums hold up to windows of
// 65535 bars, 65536 keeps the record loop. Each against the stream.
TEST(Momentum2Slots, UltimateOscillatorAtItsBounds) {
  const struct {
    int64_t big;   // tick magnitude of the middle third
    bool crossed;  // highs below lows there
    int64_t run;   // bars of one sign there
  } kinds[] = {{0, false, 1}, {(int64_t{1} << 46) - 1, false, 1}, {(int64_t{1} << 46) - 1, false, 9},
               {int64_t{1} << 40, false, 3}, {100000, true, 9}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.big);
    Series s = random_series(700, 41, 100000, 1000);
    for (int64_t t = 230; t < 470; ++t) {
      if (kind.big == 0) {
        s.high[t] = s.low[t] = s.close[t] = 5000;  // flat: every true range 0
        continue;
      }
      const int64_t sign = (t / kind.run) % 2 == 0 ? 1 : -1;
      s.high[t] = sign * kind.big - t % 7;
      s.low[t] = s.high[t] - (kind.crossed ? -3 : t % 5);
      s.close[t] = t % 3 == 0 ? s.low[t] : s.high[t];
    }
    for (const std::vector<double>& p : std::vector<std::vector<double>>{
             {1, 1, 1}, {7, 14, 28}, {2, 3, 64}, {28, 7, 65}, {28, 7, 200}, {5, 600, 65535}, {5, 9, 65536}})
      check_slots("ULTOSC", params_of(entry_of(kTaBuildScalar, "ULTOSC"), p), s, 1);
  }
}

// ULTOSC's quick quotients and the weighted and simple windows of COPPOCK and KST run four
// vectors of bars side by side, then fewer (ULTOSC) or one vector at a time, then bar by bar:
// series ending 1 to 40 bars past the first value reach every remainder of those in every build
// (a ULTOSC block holds 64 bars), and windows of one and two bars start from their first term
// alone. Each against the stream.
TEST(Momentum2Slots, SideBySideVectorsAtEveryRemainder) {
  const Series full = random_series(200, 43, 100000, 300);
  const struct {
    const char* name;
    std::vector<double> p;
  } cases[] = {{"ULTOSC", {7, 14, 28}}, {"ULTOSC", {1, 2, 3}},   {"COPPOCK", {10, 11, 14}},
               {"COPPOCK", {1, 3, 2}},  {"COPPOCK", {2, 1, 1}}, {"KST", {2, 3, 4, 5, 2, 3, 2, 4, 2}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + testing::PrintToString(c.p));
    const TaParams p = params_of(entry_of(kTaBuildScalar, c.name), c.p);
    const int64_t first = entry_of(kTaBuildScalar, c.name).slots.lookback(&p);
    for (int64_t r = 1; r <= 40; ++r) {
      SCOPED_TRACE(r);
      Series s = full;
      for (auto* v : {&s.open, &s.high, &s.low, &s.close, &s.volume}) v->resize(static_cast<size_t>(first + r));
      check_slots(c.name, p, s, 100);
    }
  }
}

TEST(Momentum2Aroon, ExactPercentages) {
  const Series s = random_series(500, 5, 100000, 40);
  const auto a = run("AROON", {3}, s);
  const auto o = run("AROONOSC", {3}, s);
  const std::set<double> allowed = {100.0, 66.66666666666667, 33.333333333333336, 0.0};
  const double third[] = {0.0, 33.333333333333336, 66.66666666666667, 100.0};
  for (size_t t = 3; t < s.close.size(); ++t) {
    EXPECT_TRUE(allowed.count(a[0][t]) && allowed.count(a[1][t])) << t;
    const int up = static_cast<int>(std::llround(a[1][t] * 3 / 100)), down = static_cast<int>(std::llround(a[0][t] * 3 / 100));
    const int k = up - down;
    EXPECT_EQ(o[0][t], k < 0 ? -third[-k] : third[k]) << t;
  }
  // The newest of two equal highs counts; a strictly rising series gives 100 and 0.
  Series e = constant_series(6, 10);
  e.high = {10, 15, 12, 15, 11, 9};
  const auto r = run("AROON", {3}, e);
  EXPECT_EQ(r[1][3], 100.0);
  EXPECT_EQ(r[1][4], 66.66666666666667);
  EXPECT_EQ(r[1][5], 33.333333333333336);
  Series up = constant_series(8, 0);
  for (int t = 0; t < 8; ++t) up.high[t] = up.low[t] = 100 + t;
  const auto u = run("AROON", {4}, up);
  const auto uo = run("AROONOSC", {4}, up);
  for (int t = 4; t < 8; ++t) EXPECT_TRUE(u[1][t] == 100.0 && u[0][t] == 0.0 && uo[0][t] == 100.0);
  EXPECT_TRUE(std::isnan(u[0][3]));
}

TEST(Momentum2Window, ExactValues) {
  const Series s = random_series(300, 9);
  const auto cci = run("CCI", {2}, s);
  for (size_t t = 1; t < s.close.size(); ++t) {
    const double v = cci[0][t];
    EXPECT_TRUE(v == 66.66666666666667 || v == -66.66666666666667 || v == 0.0) << v;
  }
  const Series flat = constant_series(30, 77);
  EXPECT_EQ(run("CCI", {14}, flat)[0][13], 0.0);
  EXPECT_EQ(run("CG", {10}, flat)[0][9], -5.5);
  EXPECT_EQ(run("CG", {10}, flat)[0][29], -5.5);
  EXPECT_EQ(run("CG", {10}, constant_series(12, 0))[0][11], 0.0);
  const auto q = run("QSTICK", {1}, s, 1000);
  for (size_t t = 0; t < s.close.size(); ++t) EXPECT_EQ(q[0][t], static_cast<double>(s.close[t] - s.open[t]) / 1000.0);
  EXPECT_EQ(run("IMI", {14}, flat)[0][20], 50.0);
  Series rising = flat, falling = flat;
  for (int t = 0; t < 30; ++t) rising.close[t] = 80, falling.close[t] = 70;
  EXPECT_EQ(run("IMI", {5}, rising)[0][10], 100.0);
  EXPECT_EQ(run("IMI", {5}, falling)[0][10], 0.0);
  Series zero_volume = s;
  for (auto& v : zero_volume.volume) v = 0;
  EXPECT_EQ(run("MFI", {14}, zero_volume)[0][50], 0.0);
  EXPECT_EQ(run("MFI", {14}, flat)[0][20], 0.0);
  // MFI(2) at bar 2 reads the flows of bars 1 and 2.
  Series m = constant_series(3, 0);
  m.high = {10, 12, 11};
  m.low = m.high;
  m.close = m.high;
  m.volume = {1, 3, 1};
  const auto mfi = run("MFI", {2}, m);
  EXPECT_TRUE(std::isnan(mfi[0][1]));
  EXPECT_EQ(mfi[0][2], 100.0 * 36 * 3 / (36 * 3 + 33));
}

// Windows whose int64 sums would wrap: ticks alternating +-(2^46 - 1) over 100000 bars.
TEST(Momentum2Window, WideSumsDoNotWrap) {
  const int64_t big = (int64_t(1) << 46) - 1;
  const int64_t n = 100000;
  Series s;
  for (int64_t t = 0; t < n + 3; ++t) {
    const int64_t v = (t % 2 == 0) ? big : -big;
    s.open.push_back(-v);
    s.close.push_back(v);
    s.high.push_back(big);
    s.low.push_back(big);
    s.volume.push_back(1);
  }
  // All-high bars only push the close-open differences of 2(2^46 - 1); the window sum passes 2^63.
  for (auto& o : s.open) o = -big;
  for (auto& c : s.close) c = big;
  const auto q = run("QSTICK", {double(n)}, s);
  EXPECT_EQ(q[0][n - 1], 2.0 * big);
  const auto imi = run("IMI", {double(n)}, s);
  EXPECT_EQ(imi[0][n - 1], 100.0);
  // CCI over 3 (2^46 - 1) per bar: a constant window, deviation 0.
  EXPECT_EQ(run("CCI", {double(n)}, s)[0][n], 0.0);
}

Series points(const std::vector<int64_t>& x) {
  Series s = constant_series(static_cast<int64_t>(x.size()), 0);
  s.open = s.high = s.low = s.close = x;
  return s;
}

TEST(Momentum2Fisher, FirstBarsAndClamp) {
  Series s = constant_series(2, 0);
  s.high = {10, 12};
  s.low = {8, 10};
  const auto f = run("FISHER", {2}, s);
  EXPECT_TRUE(std::isnan(f[0][0]) && std::isnan(f[1][0]));
  EXPECT_EQ(f[0][1], 0.34282825441539383);
  EXPECT_EQ(f[1][1], 0.0);
  const auto flat = run("FISHER", {5}, constant_series(20, 40));
  EXPECT_EQ(flat[0][19], 0.0);
  EXPECT_EQ(flat[1][19], 0.0);
  // A sustained rise holds the clamped value 0.999; the trigger is the previous fisher.
  std::vector<int64_t> up;
  for (int t = 0; t < 60; ++t) up.push_back(100 + 3 * t);
  const auto r = run("FISHER", {4}, points(up));
  for (int t = 4; t < 60; ++t) EXPECT_EQ(r[1][t], r[0][t - 1]);
  EXPECT_NEAR(r[0][59], 0.5 * std::log(1999.0) * 2, 1e-12);  // f = g/2 + f/2 converges to g
}

TEST(Momentum2Chop, ExactCases) {
  // Bars 1 to 14 climb 7 and fall 7: the true-range sum is twice the range.
  const Series s = points({0, 1, 2, 3, 4, 5, 6, 7, 6, 5, 4, 3, 2, 1, 0});
  const auto c = run("CHOP", {14}, s);
  EXPECT_TRUE(std::isnan(c[0][13]));
  EXPECT_EQ(c[0][14], 26.264953503719354);
  EXPECT_EQ(run("CHOP", {2}, points({0, 1, 0}))[0][2], 100.0);
  EXPECT_EQ(run("CHOP", {3}, points({5, 5, 5, 5, 5}))[0][4], 100.0);
  EXPECT_EQ(run("CHOPTR", {3}, points({0, 1, 2, 3}))[0][3], 0.0);  // the box spans the previous close
  // CHOPTR's box reaches the previous close: a gap bar 0 -> (10, 9) over two bars.
  Series g = constant_series(3, 0);
  g.high = {0, 10, 11};
  g.low = {0, 9, 10};
  g.close = {0, 10, 10};
  EXPECT_NE(run("CHOP", {2}, g)[0][2], run("CHOPTR", {2}, g)[0][2]);
  std::vector<int64_t> steps;
  for (int t = 0; t < 40; ++t) steps.push_back(1000 + 7 * t);
  EXPECT_EQ(run("VHF", {28}, points(steps))[0][39], 0.9642857142857143);
  EXPECT_EQ(run("ER", {10}, points(steps))[0][39], 1.0);
  EXPECT_EQ(run("ER", {4}, points({5, 6, 7, 6, 5}))[0][4], 0.0);
  EXPECT_EQ(run("ER", {4}, points({5, 5, 5, 5, 5}))[0][4], 1.0);
  EXPECT_EQ(run("VHF", {4}, points({5, 5, 5, 5, 5}))[0][4], 0.0);
  Series v = constant_series(3, 0);
  v.high = {10, 12, 7};
  v.low = {8, 9, 7};
  v.close = {9, 10, 7};
  const auto vx = run("VORTEX", {1}, v);
  EXPECT_EQ(vx[0][1], 4.0 / 3.0);  // |12 - 8| / TR 3
  EXPECT_EQ(vx[1][1], 1.0 / 3.0);  // |9 - 10| / 3
  EXPECT_EQ(vx[0][2], 2.0 / 3.0);  // |7 - 9| / |10 - 7|
}

// True-range and change sums past 2^63: ticks alternating +-(2^46 - 1) over 100000 bars, against
// exact rational values.
TEST(Momentum2Chop, WideSumsAgainstExactRatios) {
  const int64_t big = (int64_t(1) << 46) - 1, n = 100000;
  std::vector<int64_t> x;
  for (int64_t t = 0; t <= n + 1; ++t) x.push_back(t % 2 == 0 ? big : -big);
  const Series s = points(x);
  // Every change is 2 big: ER = 0 / sum (net 0 or 2big over an n-step window), VHF = 2big / (n 2big).
  const auto vhf = run("VHF", {double(n)}, s);
  EXPECT_EQ(vhf[0][n], 1.0 / 100000.0);
  const auto er = run("ER", {double(n)}, s);
  EXPECT_EQ(er[0][n], 0.0);
  const auto vx = run("VORTEX", {double(n)}, s);
  EXPECT_EQ(vx[0][n], 1.0);
  EXPECT_EQ(vx[1][n], 1.0);
  const auto c = run("CHOP", {double(n)}, s);
  EXPECT_NEAR(c[0][n], 100.0, 1e-12);  // sum n 2big over range 2big: ln n / ln n
}

// The column loop lists the quotients of true-range sums below 2^53 for its lanes and answers
// the others by the step's own functions: true ranges near 2^47 in runs of wide and narrower
// bars, so that windows of 60 to 70 bars pass 2^53 (by a little and by much) and fall back below
// it, against the stream in every build, with list lengths either side of whole vectors. The
// closes' changes do the same to ER's and VHF's sums, whose ratios take the integer road past it.
TEST(Momentum2Chop, TrueRangeSumsEitherSideOf2To53) {
  const int64_t big = (int64_t(1) << 46) - 1;
  Series s = random_series(640, 43, 0, 1000);
  for (int64_t t = 0; t < 640; ++t) {
    // Runs of bars near the tick limit, of bars whose 65 true ranges sum to 2^53 give or take a
    // few thousand (130 M is 65000 below it, each bar adds up to 2000 more), and of narrower bars.
    const int64_t M = ((int64_t(1) << 53) - 65000) / 130, run = (t / 100) % 3;
    const int64_t m = run == 0 ? big - 16 - std::abs(s.high[t] % 9) : run == 1 ? M + std::abs(s.high[t] % 1000) : big / 5;
    const int64_t sign = t % 2 == 0 ? 1 : -1;
    s.high[t] = sign * m;
    s.low[t] = s.high[t] - (t % 6);
    s.close[t] = t % 3 == 0 ? s.high[t] : s.low[t];
  }
  for (const int w : {2, 14, 60, 63, 64, 65, 70, 200})
    for (const char* name : {"CHOP", "CHOPTR", "ER", "VHF"})
      for (const int64_t bars : {int64_t{640}, int64_t{w} + 13, int64_t{w} + 1, int64_t{w}}) {
        SCOPED_TRACE(bars);
        Series head = s;
        for (auto* v : {&head.open, &head.high, &head.low, &head.close, &head.volume}) v->resize(static_cast<size_t>(bars));
        check_slots(name, params_of(entry_of(kTaBuildScalar, name), {double(w)}), head, 1);
      }
}

TEST(Momentum2Bars, ExactCases) {
  Series b = constant_series(4, 0);
  b.open = {1, 9, 5, 3};
  b.high = {9, 9, 5, 9};
  b.low = {1, 1, 5, 0};
  b.close = {9, 1, 2, 1};
  const auto bop = run("BOP", {}, b), ibs = run("IBS", {}, b);
  EXPECT_EQ(bop[0][0], 1.0);
  EXPECT_EQ(bop[0][1], -1.0);
  EXPECT_EQ(bop[0][2], 0.0);
  EXPECT_EQ(bop[0][3], -2.0 / 9.0);
  EXPECT_EQ(ibs[0][0], 1.0);
  EXPECT_EQ(ibs[0][1], 0.0);
  EXPECT_EQ(ibs[0][2], 0.5);
  EXPECT_EQ(ibs[0][3], 1.0 / 9.0);
  const auto dpo = run("DPO", {2}, points({10, 13, 17, 20}), 4);
  EXPECT_TRUE(std::isnan(dpo[0][1]));
  EXPECT_EQ(dpo[0][2], (10 - 15.0) / 4);
  EXPECT_EQ(dpo[0][3], (13 - 18.5) / 4);
  std::vector<int64_t> up;
  for (int t = 0; t < 40; ++t) up.push_back(5 * t);
  EXPECT_EQ(run("DPO", {20}, points(up), 2)[0][19], -1.5 * 5 / 2);
  EXPECT_EQ(run("DPO", {7}, points(up), 2)[0][30], -5.0 / 2);
  EXPECT_EQ(run("DPO", {20}, constant_series(30, 9))[0][25], 0.0);
  Series f = constant_series(6, 0);
  f.high = {1, 2, 5, 3, 2, 5};
  f.low = {1, 2, 5, 3, 2, 5};
  const auto fr = run("FRACTAL", {2, 2}, f);
  EXPECT_TRUE(std::isnan(fr[0][3]));
  EXPECT_EQ(fr[0][4], 100.0);
  EXPECT_EQ(fr[1][4], 0.0);
  EXPECT_EQ(fr[0][5], 0.0);  // 3 against 5 on both sides
  EXPECT_EQ(fr[1][5], 0.0);  // bar 3's low 3 lies above bar 4's
  f.high[3] = 5;             // an equal highest high prevents the swing point
  EXPECT_EQ(run("FRACTAL", {2, 2}, f)[0][4], 0.0);
  const Series s = random_series(200, 21);
  const auto u1 = run("ULTOSC", {7, 14, 28}, s), u2 = run("ULTOSC", {28, 7, 14}, s);
  for (size_t t = 0; t < s.close.size(); ++t) EXPECT_EQ(bits(u1[0][t]), bits(u2[0][t]));
  Series top = s;
  for (size_t t = 1; t < top.close.size(); ++t) top.close[t] = std::max(top.high[t], top.close[t - 1]);
  EXPECT_EQ(run("ULTOSC", {7, 14, 28}, top)[0][100], 100.0);
  EXPECT_EQ(run("ULTOSC", {7, 14, 28}, constant_series(40, 3))[0][35], 0.0);
}

TEST(Momentum2Ao, ExactCases) {
  Series s = constant_series(4, 0);
  s.high = {10, 12, 14, 20};
  s.low = {8, 10, 12, 14};
  const auto ao = run("AO", {2, 3}, s), ac = run("AC", {2, 3, 2}, s);
  EXPECT_EQ(ao[0][2], 1.0);
  EXPECT_EQ(ao[0][3], 1.3333333333333333);
  EXPECT_TRUE(std::isnan(ac[0][2]));
  EXPECT_EQ(ac[0][3], 0.16666666666666666);
  const Series r = random_series(100, 4);
  const auto a = run("AO", {10, 3}, r), b = run("AO", {3, 10}, r), z = run("AC", {6, 6, 3}, r);
  for (int t = 9; t < 100; ++t) {
    EXPECT_EQ(a[0][t], -b[0][t]);
    EXPECT_EQ(z[0][t], 0.0);
  }
  // Medians of 2(2^46 - 1) over 100000 bars: both window sums pass 2^63, the averages cancel
  // exactly, and one bar of -2(2^46 - 1) moves the fast one by 4(2^46 - 1)/99999 more.
  const int64_t big = (int64_t(1) << 46) - 1;
  Series w = constant_series(100002, big);
  w.high[100001] = w.low[100001] = -big;
  const auto wa = run("AO", {99999, 100000}, w);
  EXPECT_EQ(wa[0][100000], 0.0);
  // N = 100000 (99997) 2big - 99999 (99998) 2big = -4big, D = 2 99999 100000.
  EXPECT_EQ(wa[0][100001], -2.0 * static_cast<double>(big) / 9999900000.0);
}

// AC's column loop keeps its sums in int64 while fast slow signal is at most 2^13, and larger
// products keep the 128-bit record: ticks of +-(2^46 - 1) in runs of one sign put the fast
// window at one extreme while the slow one is near the other (the record's signal numerator
// passes 2^63 at {64, 1024, 16}), with the ratios both side of 2^53; flat bars give 0. Each
// against the stream.
TEST(Momentum2Ao, AcceleratorAtItsIntegerBound) {
  const int64_t big = (int64_t{1} << 46) - 1;
  for (const int64_t run_length : {int64_t{1}, int64_t{37}, int64_t{600}}) {
    SCOPED_TRACE(run_length);
    Series s = random_series(2600, 47, 100000, 1000);
    for (int64_t t = 100; t < 2500; ++t) {
      const int64_t sign = (t / run_length) % 2 == 0 ? 1 : -1;
      s.high[t] = sign * big - t % 3;
      s.low[t] = s.high[t] - t % 5;
    }
    for (int64_t t = 2500; t < 2600; ++t) s.high[t] = s.low[t] = 7;
    for (const std::vector<double>& p : std::vector<std::vector<double>>{
             {5, 34, 5}, {16, 256, 2}, {256, 16, 2}, {16, 256, 3}, {64, 1024, 16}, {2, 2, 2048}})
      check_slots("AC", params_of(entry_of(kTaBuildScalar, "AC"), p), s, 1);
  }
}

TEST(Momentum2Directional, ExactCases) {
  const TaDescriptor& pdm = entry_of(kTaBuildScalar, "PLUS_DM");
  const TaDescriptor& mdm = entry_of(kTaBuildScalar, "MINUS_DM");
  // Period 1: bar 0 has no movement, so the warm-up covers it.
  const TaParams q1 = params_of(pdm, {1});
  EXPECT_EQ(pdm.slots.lookback(&q1), 1);
  const TaParams p1 = params_of(mdm, {1}), p9 = params_of(mdm, {9});
  EXPECT_EQ(mdm.slots.lookback(&p1), 1);
  EXPECT_EQ(mdm.slots.lookback(&p9), 8);
  Series s = constant_series(5, 0);
  s.high = {10, 13, 12, 20, 25};
  s.low = {8, 9, 7, 8, 24};
  s.close = {9, 10, 8, 15, 24};
  const auto p = run("PLUS_DM", {1}, s, 2), m = run("MINUS_DM", {1}, s, 2);
  EXPECT_TRUE(std::isnan(p[0][0]));
  EXPECT_EQ(p[0][1], 1.5);  // up 3, down -1
  EXPECT_EQ(m[0][2], 1.0);  // up -1, down 2
  EXPECT_EQ(p[0][2], 0.0);
  EXPECT_EQ(p[0][3], 4.0);  // up 8, down -1
  const auto p3 = run("PLUS_DM", {3}, s);
  EXPECT_EQ(p3[0][2], 3.0);             // the plain sum of bars 1 and 2
  EXPECT_EQ(p3[0][3], 3.0 * 2 / 3 + 8);  // then S (n - 1)/n + m
  // Highs and lows rising by the same step: DX 100 from bar n, ADX 100 from bar 2n - 1.
  Series up = constant_series(60, 0);
  for (int t = 0; t < 60; ++t) up.high[t] = 100 + 3 * t, up.low[t] = 90 + 3 * t, up.close[t] = 95 + 3 * t;
  const auto adx = run("ADX", {14}, up), dx = run("DX", {14}, up);
  EXPECT_TRUE(std::isnan(adx[0][26]));
  for (int t = 27; t < 60; ++t) EXPECT_EQ(adx[0][t], 100.0) << t;
  for (int t = 14; t < 60; ++t) EXPECT_EQ(dx[0][t], 100.0) << t;
  EXPECT_EQ(run("MINUS_DI", {14}, up)[0][30], 0.0);
  const auto adxr = run("ADXR", {2}, up);
  EXPECT_TRUE(std::isnan(adxr[0][3]));
  EXPECT_EQ(adxr[0][4], 100.0);
  // A flat series: DI 0, DX written as 0, ADX 0.
  const Series flat = constant_series(40, 50);
  EXPECT_EQ(run("PLUS_DI", {5}, flat)[0][10], 0.0);
  EXPECT_EQ(run("DX", {5}, flat)[0][10], 0.0);
  EXPECT_EQ(run("ADX", {5}, flat)[0][20], 0.0);
  // Scaling every tick and the scale by 2^k changes nothing.
  const Series r = random_series(300, 8);
  Series r4 = r;
  for (auto* col : {&r4.open, &r4.high, &r4.low, &r4.close})
    for (auto& v : *col) v *= 4;
  for (const char* name : {"ADX", "ADXR", "DX", "PLUS_DI", "MINUS_DI", "PLUS_DM", "MINUS_DM"}) {
    const auto a = run(name, {7}, r, 1), b = run(name, {7}, r4, 4);
    for (int t = 0; t < 300; ++t) EXPECT_EQ(bits(a[0][t]), bits(b[0][t])) << name << t;
  }
}

TEST(Momentum2Regression, ExactCases) {
  std::vector<int64_t> up, down, mixed;
  for (int t = 0; t < 50; ++t) up.push_back(1000 + 7 * t), down.push_back(9000 - 3 * t);
  for (int t = 0; t < 50; ++t) mixed.push_back((t * 37) % 11 + (int64_t(1) << 45));
  const auto cu = run("CTI", {20}, points(up)), cd = run("CTI", {20}, points(down));
  for (int t = 19; t < 50; ++t) EXPECT_TRUE(cu[0][t] == 1.0 && cd[0][t] == -1.0) << t;
  EXPECT_EQ(run("CTI", {10}, constant_series(20, 5))[0][15], 0.0);
  const auto fu = run("FOSC", {5}, points(up));
  EXPECT_TRUE(std::isnan(fu[0][4]));
  for (int t = 5; t < 50; ++t) EXPECT_EQ(fu[0][t], 0.0) << t;
  // FOSC(2): the forecast is 2 y1 - y0.
  const auto f2 = run("FOSC", {2}, points(mixed));
  for (int t = 2; t < 50; ++t) {
    const int64_t x = mixed[t], miss = x - (2 * mixed[t - 1] - mixed[t - 2]);
    EXPECT_EQ(f2[0][t], static_cast<double>(miss * 100) / static_cast<double>(x)) << t;
  }
  EXPECT_EQ(run("FOSC", {2}, points({1, 2, 0}))[0][2], 0.0);  // x = 0 at a forecast bar
  // CTI near 2^46: anchored, the exact path gives the correctly rounded correlation.
  const auto cm = run("CTI", {3}, points({(int64_t(1) << 45) + 0, (int64_t(1) << 45) + 2, (int64_t(1) << 45) + 1}));
  EXPECT_EQ(cm[0][2], 0.5);
}

// CTI in every build against the correctly rounded root of the exact ratio cov^2 / (Sxx var_y),
// each window re-summed here in 128-bit integers: walks whose c and Sxx var_y stay below 2^53
// (the root from doubles), ticks large enough to pass 2^53 (the DoubleDouble root), exact
// roots (lines, two-bar windows, ratios of squares) and flat windows.
TEST(Momentum2Regression, CtiIsTheCorrectlyRoundedCorrelation) {
  using i128 = __int128;
  std::vector<int64_t> squares, steps;
  for (int64_t t = 0; t < 400; ++t) squares.push_back((t % 9) * (t % 9) * 1000 + (t % 4 == 0 ? 0 : t));
  for (int64_t t = 0; t < 400; ++t) steps.push_back(t / 7 % 2 == 0 ? 5 : 6);
  const struct {
    const char* what;
    Series s;
    std::vector<int32_t> windows;
  } cases[] = {
      {"walk", random_series(600, 41), {2, 3, 20, 64}},
      {"small steps", random_series(600, 42, 1000, 3), {5, 20, 150}},
      {"large ticks", random_series(500, 43, int64_t(1) << 44, int64_t(1) << 40), {2, 20, 100}},
      {"medium ticks", random_series(500, 44, int64_t(1) << 30, int64_t(1) << 22), {20, 40}},
      {"squares", points(squares), {3, 9, 20}},
      {"two levels", points(steps), {4, 7, 14, 30}},
  };
  for (const auto& c : cases)
    for (int32_t n : c.windows) {
      SCOPED_TRACE(std::string(c.what) + " window " + std::to_string(n));
      const std::vector<int64_t>& x = c.s.close;
      const int64_t nbar = static_cast<int64_t>(x.size());
      std::vector<double> want(x.size(), std::nan(""));
      const i128 sxx = i128(n) * n * (i128(n) * n - 1) / 12, sx = i128(n) * (n - 1) / 2;
      for (int64_t t = n - 1; t < nbar; ++t) {
        i128 sy = 0, syy = 0, sxy = 0;
        for (int64_t k = 0; k < n; ++k) {
          const i128 y = x[t - n + 1 + k] - x[0];
          sy += y, syy += y * y, sxy += k * y;
        }
        const i128 var = n * syy - sy * sy, cov = n * sxy - sx * sy;
        if (var == 0 || cov == 0) {
          want[t] = 0.0;
          continue;
        }
        const double r = kr::sqrt_ratio_to_double(cov * cov, sxx * var);
        want[t] = cov < 0 ? -r : r;
      }
      for (int32_t build : runnable_builds()) {
        SCOPED_TRACE(build);
        const auto got = run_batch(build, "CTI", params_of(entry_of(build, "CTI"), {double(n)}), c.s);
        for (int64_t t = 0; t < nbar; ++t) ASSERT_EQ(bits(got[0][t]), bits(want[t])) << t;
      }
    }
}

// Windows of 10^5 bars of ticks alternating +-(2^46 - 1) against exact rationals
// (tools/momentum2_reference.py).
TEST(Momentum2Regression, WideWindows) {
  const int64_t big = (int64_t(1) << 46) - 1;
  std::vector<int64_t> x;
  for (int64_t t = 0; t < 100002; ++t) x.push_back(t % 2 == 0 ? big : -big);
  const Series s = points(x);
  const auto f = run("FOSC", {100000}, s);
  EXPECT_NEAR(f[0][100000], 100.0030000300003, 3e-14);
  EXPECT_NEAR(f[0][100001], 100.0030000300003, 3e-14);
  const auto c = run("CTI", {60000}, s);
  EXPECT_NEAR(c[0][59999], -2.8867513463490665e-05, 1e-19);
  EXPECT_NEAR(run("CTI", {100000}, s)[0][99999], -1.7320508076554797e-05, 1e-19);
  // Anchored at -(2^46 - 1), values near 2^47 over 10^5 bars: n sum_yy passes 2^127, no exact
  // variance exists and the answer is NaN, not a wrapped value.
  std::vector<int64_t> far(100001, big);
  far[0] = -big;
  for (int64_t t = 2; t < 100001; t += 2) far[t] = big - 1;
  const auto cf = run("CTI", {100000}, points(far));
  EXPECT_TRUE(std::isnan(cf[0][100000]));
  EXPECT_FALSE(std::isnan(run("CTI", {50000}, points(far))[0][100000]));
}

// FOSC leaves out its 128-bit guards for windows up to 2930, where they hold for every window of
// ticks: ticks of +-(2^46 - 1) and random ones between, windows of 2, 5 and 2930 against the
// exact fraction rounded once, and 2930 and 2931 (which keeps the guards) against the stream in
// every build.
TEST(Momentum2Regression, ForecastGuardsAtTheTickLimit) {
  using kr::i128;
  const int64_t big = (int64_t(1) << 46) - 1;
  std::mt19937_64 g(47);
  std::vector<int64_t> x;
  for (int t = 0; t < 3000; ++t)
    x.push_back(t % 3 == 0 ? big : t % 3 == 1 ? -big : static_cast<int64_t>(g() % (2 * uint64_t(big) + 1)) - big);
  const Series s = points(x);
  for (const int64_t n : {int64_t{2}, int64_t{5}, int64_t{2930}}) {
    SCOPED_TRACE(n);
    const auto f = run("FOSC", {double(n)}, s);
    const i128 sx = i128(n) * (n - 1) / 2, dx = i128(n) * n * (i128(n) * n - 1) / 12;
    for (int64_t t = n; t < static_cast<int64_t>(x.size()); ++t) {
      i128 sy = 0, sxy = 0;
      for (int64_t k = 0; k < n; ++k) sy += x[t - n + k], sxy += i128(k) * x[t - n + k];
      const i128 num = n * sxy - sx * sy, fnum = sy * dx + (i128(n) * n - sx) * num, prod = i128(x[t]) * n * dx;
      ASSERT_EQ(bits(f[0][t]), bits(kr::exact_ratio_to_double((prod - fnum) * 100, prod))) << t;
    }
  }
  for (const double n : {2930.0, 2931.0}) check_slots("FOSC", params_of(entry_of(kTaBuildScalar, "FOSC"), {n}), s, 1);
}

TEST(Momentum2Smoothed, LookbacksAndExactCases) {
  const struct {
    const char* name;
    int32_t lookback;
  } defaults[] = {{"TSI", 37}, {"WAVETREND", 41}, {"COPPOCK", 23}, {"KST", 52}, {"KSTEXT", 52}};
  for (const auto& d : defaults) {
    const TaDescriptor& e = entry_of(kTaBuildScalar, d.name);
    const TaParams p = params_of(e, {});
    EXPECT_EQ(e.slots.lookback(&p), d.lookback) << d.name;
  }
  std::vector<int64_t> up, down;
  for (int t = 0; t < 80; ++t) up.push_back(1000 + 9 * t), down.push_back(9000 - 9 * t);
  const auto tu = run("TSI", {25, 13}, points(up)), td = run("TSI", {25, 13}, points(down));
  EXPECT_TRUE(std::isnan(tu[0][36]));
  for (int t = 37; t < 80; ++t) EXPECT_TRUE(tu[0][t] == 100.0 && td[0][t] == -100.0) << t;
  EXPECT_EQ(run("TSI", {5, 3}, constant_series(30, 7))[0][20], 0.0);
  // A flat market: no deviation but rounding residue, both lines 0 (channel 10's averages do
  // not reproduce every constant exactly).
  for (int64_t level : {int64_t(7), int64_t(123457), (int64_t(1) << 45) + 12345}) {
    const auto w = run("WAVETREND", {10, 21, 4}, constant_series(120, level));
    for (int t = 41; t < 120; ++t) EXPECT_TRUE(w[0][t] == 0.0 && w[1][t] == 0.0) << level << " " << t;
  }
  // KST with every period 1: 10 ROC(x0, 1), the signal equal to it.
  const auto k = run("KST", {1, 1, 1, 1, 1, 1, 1, 1, 1}, points({50, 60, 45, -30, 0, 10}));
  EXPECT_TRUE(std::isnan(k[0][0]));
  EXPECT_EQ(k[0][1], 200.0);
  EXPECT_EQ(k[0][2], -250.0);
  EXPECT_EQ(k[0][5], 0.0);  // a past value of 0 gives 0
  for (int t = 1; t < 6; ++t) EXPECT_EQ(k[1][t], k[0][t]);
  // KSTEXT with simple averages is KST.
  const Series r = random_series(200, 33);
  const auto a = run("KST", {}, r), b = run("KSTEXT", {}, r);
  for (int t = 0; t < 200; ++t) EXPECT_TRUE(bits(a[0][t]) == bits(b[0][t]) && bits(a[1][t]) == bits(b[1][t]));
  // COPPOCK with equal periods: twice the one rate of change (WMA of 1 passes it through).
  const auto c = run("COPPOCK", {1, 2, 2}, points({-50, 7, -40, 3}));
  EXPECT_EQ(c[0][2], 2 * -20.0);
}

TaParams sqz_params(double bb, double nb, int64_t nb_den, double kc, double fw, double fn, double fr) {
  const TaDescriptor& e = entry_of(kTaBuildScalar, "SQZMOM");
  return params_of(e, {bb, nb, kc, fw, fn, fr}, {1, nb_den, 1, 10, 10, 10});
}

// SQZMOM(20, 2, 20, factors 2, 1.5, 1)'s squeeze levels against the bands in real terms at the
// bars whose margins are clear of rounding; the number of bars checked.
int checked_squeeze_levels(const Series& s, const std::vector<double>& level_out) {
  int checked = 0;
  for (int t = 38; t < static_cast<int>(s.close.size()); ++t) {
    double m_bb = 0, m_kc = 0, var = 0, atr = 0;
    for (int j = t - 19; j <= t; ++j) m_bb += s.close[j], m_kc += s.close[j];
    m_bb /= 20, m_kc /= 20;
    for (int j = t - 19; j <= t; ++j) var += (s.close[j] - m_bb) * (s.close[j] - m_bb);
    for (int j = t - 19; j <= t; ++j)
      atr += std::max({std::fabs(double(s.low[j] - s.close[j - 1])), std::fabs(double(s.high[j] - s.close[j - 1])),
                       double(s.high[j] - s.low[j])});
    const double sigma = std::sqrt(var / 20), a = atr / 20, dist = std::fabs(m_kc - m_bb);
    const double f[3] = {1.0, 1.5, 2.0}, tol = 1e-6 * (1 + std::fabs(m_bb) * 1e-6);
    double level = 0;
    bool clear = std::fabs(2 * sigma - (2.0 * a + dist)) > tol;
    for (int i = 0; i < 3 && level == 0; ++i) {
      clear = clear && std::fabs(2 * sigma - (f[i] * a - dist)) > tol;
      if (2 * sigma < f[i] * a - dist) level = 3 - i;
    }
    if (level == 0 && 2 * sigma > 2.0 * a + dist) level = -1;
    if (!clear) continue;
    ++checked;
    EXPECT_EQ(level_out[t], level) << t;
  }
  return checked;
}

TEST(Momentum2Sqzmom, ParametersFlatBarsAndSqueezeLevels) {
  const TaDescriptor& e = entry_of(kTaBuildScalar, "SQZMOM");
  const TaParams d = params_of(e, {}, {1, 1, 1, 1, 10, 1});
  EXPECT_EQ(e.slots.lookback(&d), 38);
  ASSERT_NE(e.slots.check_params, nullptr);
  EXPECT_EQ(e.slots.check_params(&d), nullptr);
  const TaParams refused = sqz_params(20, 2.123456, 1000000, 20, 2, 1.5, 1);
  EXPECT_STREQ(e.slots.check_params(&refused), "nbdev and factors need numerators and denominators of at most 2^20");
  const TaParams accepted = sqz_params(20, 2.12345, 100000, 20, 2, 1.5, 1);
  EXPECT_EQ(e.slots.check_params(&accepted), nullptr);
  const TaParams tiny = sqz_params(20, 1.000001, 1000000, 20, 2, 1.5, 1);
  EXPECT_EQ(e.slots.check_params(&tiny), nullptr);
  const auto flat = run_batch(kTaBuildScalar, "SQZMOM", d, constant_series(60, 4321), 100);
  for (int t = 38; t < 60; ++t) EXPECT_TRUE(flat[0][t] == 0.0 && flat[1][t] == 0.0) << t;
  // The levels against the bands in real terms, wherever the margin is clear of rounding.
  const Series s = random_series(600, 44, 100000, 60);
  const TaParams p = sqz_params(20, 2, 1, 20, 2, 1.5, 1);
  const auto q = run_batch(kTaBuildScalar, "SQZMOM", p, s);
  EXPECT_GT(checked_squeeze_levels(s, q[1]), 400);
  // Closes 2^31 and more from the first: the offsets' sums of squares pass 2^62 (and the
  // variance's products take their overflow checks) on some windows and not on others.
  Series wide = random_series(600, 45, 100000, 60);
  for (int64_t t = 0; t < 600; ++t) {
    const int64_t shift = t == 0 ? 0 : ((t / 40) % 3) * (int64_t{3} << 29);
    wide.high[t] += shift, wide.low[t] += shift, wide.close[t] += shift, wide.open[t] += shift;
  }
  EXPECT_GT(checked_squeeze_levels(wide, run_batch(kTaBuildScalar, "SQZMOM", p, wide)[1]), 400);
  // The momentum: the least-squares line through the last kc distances, at the newest bar.
  for (int t = 38; t < 600; t += 7) {
    std::vector<double> y;
    for (int b = t - 19; b <= t; ++b) {
      double hh = -1e300, ll = 1e300, sma = 0;
      for (int j = b - 19; j <= b; ++j) hh = std::max(hh, double(s.high[j])), ll = std::min(ll, double(s.low[j])), sma += s.close[j];
      y.push_back(s.close[b] - ((hh + ll) / 2 + sma / 20) / 2);
    }
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int k = 0; k < 20; ++k) sx += k, sy += y[k], sxx += double(k) * k, sxy += k * y[k];
    const double slope = (20 * sxy - sx * sy) / (20 * sxx - sx * sx);
    const double value = (sy - slope * sx) / 20 + slope * 19;
    EXPECT_NEAR(q[0][t], value, 1e-9 * (1 + std::fabs(value))) << t;
  }
  std::set<double> seen(q[1].begin() + 38, q[1].end());
  EXPECT_GE(seen.size(), 2u);
}

}  // namespace
