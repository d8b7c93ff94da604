// The Volume Indicators entries through their registered slots: the fixtures of their
// definitions, the symmetries, the exact-rational reference and the agreement of batch, stream,
// peek, clone and the instruction-set builds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/builds.h"
#include "numerics/double_double.h"
#include "reference_volume.h"
#include "ta/common/slot_harness.h"
#include "ta/registry/ta_helpers.h"

namespace {

using tatest::check_outputs;
using tatest::outputs_of;
using tatest::Series;

TEST(TaVolume, EveryEntryAgreesAcrossSlotsAndBuilds) {
  const struct {
    const char* name;
    std::vector<double> params;
    int64_t scale;
  } cases[] = {
      {"AD", {}, 1},          {"ADOSC", {3, 10}, 1},    {"ADOSC", {10, 3}, 100}, {"KVO", {5, 9, 3}, 1},
      {"KVO", {34, 55, 13}, 7}, {"MARKETFI", {}, 100},  {"NVI", {}, 1},          {"OBV", {}, 1},
      {"PVI", {}, 1},         {"PVT", {}, 1},           {"RVOL", {5}, 1},        {"RVOL", {1}, 1},
      {"CMF", {20}, 1},       {"CMF", {70}, 1},         {"EMV", {14, 10000}, 100}, {"EMV", {80, 0.25}, 1},
      {"EFI", {13}, 1},       {"EFI", {3}, 100},        {"PVO", {12, 26, 1}, 1}, {"PVO", {5, 9, 0}, 1},
      {"PVO", {9, 5, 3}, 1},  {"PVO", {4, 10, 6}, 1},   {"PVO", {6, 3, 9}, 1},   {"PVO", {8, 20, 13}, 1},
      {"VOSC", {3, 8}, 1},    {"VOSC", {8, 3}, 1},      {"VWAP", {}, 3},         {"VWAP", {}, 1},
  };
  const Series s = tatest::random_series(300, 7);
  for (const auto& c : cases) check_outputs(c.name, c.params, c.scale, s);
}

// The lane forms of the exact-product terms against the per-bar step where the products need
// all their bits: prices and ranges near 2^45, negative and zero volumes, bars without range.
TEST(TaVolume, LaneTermsAgreeWithTheStepNearTheTickLimit) {
  Series s = tatest::random_series(300, 9, INT64_C(1) << 45, INT64_C(1) << 42);
  for (int64_t i = 0; i < s.nbar; i += 7) s.volume[static_cast<size_t>(i)] = -s.volume[static_cast<size_t>(i)];
  for (int64_t i = 3; i < s.nbar; i += 13) s.volume[static_cast<size_t>(i)] = 0;
  for (int64_t i = 5; i < s.nbar; i += 11) s.high[static_cast<size_t>(i)] = s.low[static_cast<size_t>(i)] = s.close[static_cast<size_t>(i)];
  const struct {
    const char* name;
    std::vector<double> params;
    int64_t scale;
  } cases[] = {
      {"AD", {}, 1},       {"ADOSC", {3, 10}, 100}, {"PVT", {}, 1},           {"CMF", {20}, 1},
      {"EMV", {14, 10000}, 100}, {"EMV", {80, 0.25}, 1}, {"EMV", {5, 3}, INT64_C(1) << 52},
      {"PVO", {12, 26, 1}, 1}, {"PVO", {2, 3, 0}, 1},   {"PVO", {7, 4, 2}, 1},
  };
  for (const auto& c : cases) check_outputs(c.name, c.params, c.scale, s);
  // PVO's percentages in lanes and in the tail beside its zero and not-yet-valid bars: runs of
  // zero volume bring the longer average to exactly 0, over an odd number of bars.
  Series z = tatest::random_series(301, 11, INT64_C(1) << 45, INT64_C(1) << 45);
  for (int64_t i = 0; i < z.nbar; ++i)
    if ((i >= 40 && i < 80) || i >= 293) z.volume[static_cast<size_t>(i)] = 0;
  for (const std::vector<double>& params : {std::vector<double>{2, 3, 0}, {3, 5, 1}, {4, 10, 0}}) check_outputs("PVO", params, 1, z);
  EXPECT_EQ(outputs_of("PVO", {2, 3, 0}, 1, z)[0][299], 0.0);
  // EMV's quotients by whole vectors: lanes of small whole products and positive volumes beside
  // negative and zero volumes, and products past 2^53 by a large divisor, in one vector.
  Series e = tatest::random_series(300, 17);
  for (int64_t i = 0; i < e.nbar; ++i) {
    int64_t& v = e.volume[static_cast<size_t>(i)];
    v = i % 13 == 5 ? 0 : i % 7 == 3 ? -v : v;
  }
  for (const std::vector<double>& params : {std::vector<double>{14, 10000}, {5, 0.3}, {9, 3e15}, {3, 7e-5}})
    for (int64_t scale : {INT64_C(1), INT64_C(100)}) check_outputs("EMV", params, scale, e);
}

// The money-flow quotient p v / (high - low) against the per-bar step's DoubleDouble division
// where the lanes take their shorter form and where they must not: products just below, at and
// above 2^53 (the last not a double), up to 2^94, exact quotients, ranges of 1, powers of 2, 3,
// 7 and 2^47 - 3, zero products, both signs, a high below the low and bars without range. Each
// case fills a run of 8 bars (whole vectors in every build), then all cases alternate bar by
// bar (vectors of mixed lanes).
TEST(TaVolume, MoneyFlowQuotientsAtTheShortFormsBounds) {
  constexpr int64_t k43 = INT64_C(1) << 43, k45 = INT64_C(1) << 45, k47 = INT64_C(1) << 47;
  const struct {
    int64_t p, volume, range;  // p = (close - low) - (high - close); p + range even
  } cases[] = {
      {1023, k43 + 1, (1 << 20) + 1},  // p v = 2^53 - 2^43 + 1023 - 1 ... below 2^53, a double
      {1025, k43 - 1, (1 << 20) + 1},  // above 2^53 and odd: not a double
      {1024, k43, 1 << 20},            // 2^53 itself
      {k47 - 2, k45 * 2 - 1, k45},     // near 2^94, not a double
      {k47 - 2, k45, k45},             // 2^92 - 2^46: a double
      {-(INT64_C(1) << 40), k45 - 1, INT64_C(1) << 40},
      {3, 7, 1},     {21, 5, 7},      {1, 1, 3},        {5, 3, 7},   {4, k45 - 1, 1024},
      {0, 12345, 8}, {9, 0, 7},       {-9, 1000, 7},    {9, -1000, 7}, {-9, -1000, 7},
      {5, 3, -7},    {4, 100, 0},     {1, 3, k47 - 3},  {-1, k45 * 2 - 1, k47 - 3},
  };
  constexpr int64_t kRun = 8;
  const int64_t n = static_cast<int64_t>(std::size(cases));
  Series s = tatest::random_series(n * kRun + 3 * n, 5);
  for (int64_t t = 0; t < s.nbar; ++t) {
    const auto& c = cases[t < n * kRun ? t / kRun : t % n];
    const int64_t wide = c.range > (c.p < 0 ? -c.p : c.p) ? c.range : (c.p < 0 ? -c.p : c.p);
    const int64_t low = -(wide / 2);
    const size_t i = static_cast<size_t>(t);
    s.low[i] = low, s.high[i] = low + c.range, s.close[i] = low + (c.p + c.range) / 2, s.volume[i] = c.volume;
    s.open[i] = s.close[i];
    ASSERT_EQ((s.close[i] - s.low[i]) - (s.high[i] - s.close[i]), c.p) << t;
  }
  for (const auto& [name, params] : std::vector<std::pair<const char*, std::vector<double>>>{
           {"AD", {}}, {"ADOSC", {3, 10}}, {"CMF", {5}}, {"CMF", {20}}, {"PVT", {}}})
    check_outputs(name, params, 1, s);
}

// OBV's totals of volumes near the tick limit: across +-2^51, where the vector conversion stops
// being exact, and past int64, where the total wraps; batch = stream in every build, and the
// closed form of a steady walk (the first volume plus k v, k = t, -t or t mod 2, mod 2^64).
TEST(TaVolume, ObvTotalsAcrossTheExactConversionAndTheWrap) {
  constexpr int64_t kV = (INT64_C(1) << 46) - 1, kEdge = INT64_C(1) << 51;
  const struct {
    const char* what;
    int64_t nbar;
    int64_t step;   // tick change per bar: +1 rising, -1 falling, 0 up and down in turn
    int64_t first;  // the first bar's volume, the total's start
    int64_t volume; // every later bar's
  } cases[] = {
      {"rising past 2^51", 1500, 1, kV, kV},
      {"falling past -2^51", 1500, -1, kV, kV},
      {"negative volumes", 1500, 1, -kV, -kV},
      {"in turn across 2^51", 1030, 0, kEdge - (INT64_C(1) << 45), kV},
      {"in turn across -2^51", 1030, 0, -kEdge - 1, kV},
      {"rising past 2^63", 140000, 1, kV, kV},
  };
  for (const auto& c : cases) {
    std::vector<int64_t> x(static_cast<size_t>(c.nbar)), v(static_cast<size_t>(c.nbar), c.volume);
    v[0] = c.first;
    for (int64_t t = 0; t < c.nbar; ++t) x[static_cast<size_t>(t)] = c.step != 0 ? c.step * t : t % 2;
    const std::vector<double> got = check_outputs("OBV", {}, 1, tatest::closes(x, v))[0];
    ASSERT_EQ(got.size(), static_cast<size_t>(c.nbar)) << c.what;
    for (int64_t t = 0; t < c.nbar; ++t) {
      const uint64_t k = c.step != 0 ? static_cast<uint64_t>(c.step * t) : static_cast<uint64_t>(t % 2);
      const uint64_t total = static_cast<uint64_t>(c.first) + k * static_cast<uint64_t>(c.volume);
      ASSERT_EQ(krtest::bits(got[static_cast<size_t>(t)]), krtest::bits(static_cast<double>(static_cast<int64_t>(total))))
          << c.what << " bar " << t;
    }
  }
}

TEST(TaVolume, DefinitionFixtures) {
  // Closes 100 then 110 on falling volume take NVI from 1000 to 1100; PVI stays.
  const Series nv = tatest::closes({100, 110, 110}, {50, 40, 40});
  EXPECT_EQ(outputs_of("NVI", {}, 1, nv)[0], (std::vector<double>{1000, 1100, 1100}));
  EXPECT_EQ(outputs_of("PVI", {}, 1, nv)[0], (std::vector<double>{1000, 1000, 1000}));
  // RVOL(3) on 10, 20, 30, 40: 40 / mean(10, 20, 30) = 2.
  const std::vector<double> rv = outputs_of("RVOL", {3}, 1, tatest::closes({1, 1, 1, 1}, {10, 20, 30, 40}))[0];
  EXPECT_TRUE(std::isnan(rv[2]));
  EXPECT_EQ(rv[3], 2.0);
  // RVOL after a bar of zero volume (period 1) is NaN.
  const std::vector<double> r1 = outputs_of("RVOL", {1}, 1, tatest::closes({1, 1, 1}, {5, 0, 3}))[0];
  EXPECT_EQ(r1[1], 0.0);
  EXPECT_TRUE(std::isnan(r1[2]));
  // OBV: first bar its volume, equal x0 repeats, x0 bound to another column follows it.
  Series ob = tatest::closes({10, 11, 11, 9}, {5, 7, 100, 2});
  EXPECT_EQ(outputs_of("OBV", {}, 1, ob)[0], (std::vector<double>{5, 12, 12, 10}));
  ob.x0 = {10, 9, 9, 9};
  EXPECT_EQ(outputs_of("OBV", {}, 1, ob)[0], (std::vector<double>{5, -2, -2, -2}));
  // PVT: 0 on the first bar and nothing after a close of 0.
  EXPECT_EQ(outputs_of("PVT", {}, 1, tatest::closes({100, 0, 50, 100}, {1, 1, 10, 10}))[0],
            (std::vector<double>{0, -1, -1, 9}));
  // VWAP of one tick at scale 3 is 1/3; zero cumulative volume gives 0.
  Series vw;
  vw.high = vw.low = vw.close = {1, 1, 1};
  vw.volume = {0, 1, -1};
  EXPECT_EQ(outputs_of("VWAP", {}, 3, vw)[0], (std::vector<double>{0, 1.0 / 3.0, 0}));
  // MARKETFI: zero volume 0; high below low negative.
  Series mf;
  mf.high = {10, 5};
  mf.low = {5, 10};
  mf.volume = {0, 5};
  EXPECT_EQ(outputs_of("MARKETFI", {}, 1, mf)[0], (std::vector<double>{0, -1}));
  // VOSC: equal periods give 0; zero volumes give 0.
  const Series zv = tatest::closes({1, 1, 1, 1}, {0, 0, 0, 0});
  const std::vector<double> zo = outputs_of("VOSC", {2, 3}, 1, zv)[0];
  for (double v : zo) EXPECT_TRUE(std::isnan(v) || v == 0.0);
  const Series s = tatest::random_series(60, 3);
  const std::vector<double> eq = outputs_of("VOSC", {4, 4}, 1, s)[0];
  for (size_t i = 3; i < eq.size(); ++i) EXPECT_EQ(eq[i], 0.0);
  // AD: close at the high adds the volume, at the low subtracts it, midway adds 0; flat bars 0.
  Series ad;
  ad.high = {10, 10, 10, 5};
  ad.low = {0, 0, 0, 5};
  ad.close = {10, 0, 5, 5};
  ad.volume = {7, 3, 100, 100};
  EXPECT_EQ(outputs_of("AD", {}, 1, ad)[0], (std::vector<double>{7, 4, 4, 4}));
}

TEST(TaVolume, MoneyFlowAndEaseOfMovement) {
  // CMF(1): the bar's multiplier on bars with volume, 0 on flat bars and on zero volume.
  Series s;
  s.high = {10, 10, 10, 8}, s.low = {0, 0, 0, 8}, s.close = {7, 2, 7, 8}, s.volume = {5, 3, 0, 9};
  EXPECT_EQ(outputs_of("CMF", {1}, 1, s)[0], (std::vector<double>{0.4, -0.6, 0.0, 0.0}));
  const Series z = tatest::closes({1, 1, 1}, {0, 0, 0});
  Series zc = z;
  zc.high = {2, 2, 2}, zc.low = {0, 0, 0};
  EXPECT_EQ(outputs_of("CMF", {2}, 1, zc)[0][2], 0.0);
  // EMV: volumedivisor 1 and 10000 differ by 10000; scale 100 divides by 10^4.
  const Series r = tatest::random_series(80, 13);
  const std::vector<double> a = outputs_of("EMV", {14, 1}, 1, r)[0];
  const std::vector<double> b = outputs_of("EMV", {14, 10000}, 1, r)[0];
  const std::vector<double> c = outputs_of("EMV", {14, 10000}, 100, r)[0];
  for (size_t i = 14; i < a.size(); ++i) {
    EXPECT_NEAR(b[i], a[i] * 10000, 1e-14 * std::fabs(b[i])) << i;
    EXPECT_NEAR(c[i], b[i] / 10000, 1e-14 * std::fabs(c[i])) << i;
  }
  EXPECT_TRUE(std::isnan(a[13]));
}

TEST(TaVolume, ForceIndexAndPercentageVolume) {
  // EFI(1): (close - previous close) volume / scale from bar 1 on.
  const Series s = tatest::closes({100, 103, 101, 101}, {5, 7, 9, 4});
  const std::vector<double> e1 = outputs_of("EFI", {1}, 1, s)[0];
  EXPECT_TRUE(std::isnan(e1[0]) && e1[1] == 21 && e1[2] == -18 && e1[3] == 0);
  const std::vector<double> e100 = outputs_of("EFI", {1}, 100, s)[0];
  EXPECT_EQ(e100[1], 0.21);
  EXPECT_TRUE(std::isnan(outputs_of("EFI", {2}, 1, s)[0][1]));
  // PVO(26, 12) = PVO(12, 26); zero volumes give 0 once both averages are valid.
  const Series r = tatest::random_series(200, 17);
  for (double m : {0.0, 1.0, 2.0, 8.0}) {
    const std::vector<double> a = outputs_of("PVO", {12, 26, m}, 1, r)[0], b = outputs_of("PVO", {26, 12, m}, 1, r)[0];
    tatest::expect_same({a}, {b}, "PVO");
  }
  const std::vector<double> z = outputs_of("PVO", {2, 3, 1}, 1, tatest::closes({1, 1, 1, 1}, {0, 0, 0, 0}))[0];
  EXPECT_TRUE(z[2] == 0.0 && z[3] == 0.0);
}

TEST(TaVolume, OscillatorSymmetries) {
  const Series s = tatest::random_series(400, 11);
  const std::vector<double> a = outputs_of("ADOSC", {3, 10}, 1, s)[0];
  const std::vector<double> b = outputs_of("ADOSC", {10, 3}, 1, s)[0];
  for (size_t i = 0; i < a.size(); ++i) {
    if (i < 9) {
      EXPECT_TRUE(std::isnan(a[i]) && std::isnan(b[i]));
      continue;
    }
    EXPECT_TRUE(tatest::same_bits(a[i], -b[i])) << i;
  }
  const std::vector<double> same = outputs_of("ADOSC", {5, 5}, 1, s)[0];
  for (double v : same) EXPECT_TRUE(std::isnan(v) || v == 0.0);
  // KVO on a constant high + low + close keeps the trend at 0: both outputs 0.
  Series flat = s;
  for (int64_t i = 0; i < flat.bars(); ++i) {
    flat.high[i] = 110 + i % 3, flat.low[i] = 90 - i % 3, flat.close[i] = 100;
  }
  const tatest::Outputs k = outputs_of("KVO", {3, 5, 2}, 1, flat);
  for (size_t i = 5; i < k[0].size(); ++i) EXPECT_TRUE(k[0][i] == 0.0 && k[1][i] == 0.0) << i;
}

// KVO's cumulative measurement and VWAP's volume sum past 64 bits give the stated values, not
// wrapped ones: VWAP of a constant price stays that price.
TEST(TaVolume, WideRunningTotals) {
  const int64_t big = (int64_t{1} << 46) - 1;
  const size_t n = 300000;
  Series s;
  s.high.assign(n, 5), s.low.assign(n, 5), s.close.assign(n, 5), s.volume.assign(n, big);
  const std::vector<double> v = outputs_of("VWAP", {}, 1, s)[0];
  EXPECT_EQ(v.back(), 5.0);
  Series k;
  for (size_t i = 0; i < n; ++i) {
    k.high.push_back(big), k.low.push_back(i == 0 ? -big : -big + 1), k.close.push_back(0), k.volume.push_back(big);
  }
  const tatest::Outputs o = outputs_of("KVO", {2, 3, 2}, 1, k);
  // hlc rises once and then stays: the trend holds and the measurement grows to about 2^65.
  EXPECT_TRUE(std::isfinite(o[0].back()) && std::isfinite(o[1].back()));
}

// Each series of a KVO call of several (on one thread, so in groups) holds the bits of that
// series called alone, in every build.
void kvo_series_as_alone(const tatest::Bars& b, const std::vector<double>& params) {
  krtest::for_each_build([&](const std::string& build) {
    SCOPED_TRACE(build);
    const tatest::CallResult all = tatest::call("KVO", b, params, 100, 1);
    ASSERT_EQ(all.status, 0) << all.error;
    for (int64_t s = 0; s < b.nsym; ++s) {
      tatest::Bars one;
      one.nsym = 1, one.nbar = b.nbar;
      const auto from = static_cast<std::ptrdiff_t>(s * b.nbar), to = from + static_cast<std::ptrdiff_t>(b.nbar);
      for (auto [dst, src] : {std::pair{&one.high, &b.high}, {&one.low, &b.low}, {&one.close, &b.close},
                              {&one.volume, &b.volume}, {&one.open, &b.open}})
        dst->assign(src->begin() + from, src->begin() + to);
      const tatest::CallResult alone = tatest::call("KVO", one, params, 100, 1);
      ASSERT_EQ(alone.status, 0) << alone.error;
      for (size_t k = 0; k < 2; ++k)
        ASSERT_TRUE(tatest::same_bits(std::vector<double>(all.out[k].begin() + from, all.out[k].begin() + to),
                                      alone.out[k]))
            << "series " << s << " output " << k;
    }
  });
}

// KVO's cumulative measurement near and past 2^62 and 2^63, where the many-series path holds it
// in 64 bits up to 2^62 only: held trends of ranges near 2^47 grow it past both, turns bring it
// back down and it grows again; volumes of both signs, near 2^46 (products beyond 2^106) and 0.
// Four series called together (the later ones a few bars apart from the first) hold the bits of
// each called alone, and batch = stream, in every build. Then bars without range, whose
// measurement is 0 and whose force is the signed volume itself, among ranged ones.
TEST(TaVolume, KvoMeasurementAcrossTheWordBounds) {
  const int64_t big = (INT64_C(1) << 46) - 1;
  const struct {
    const char* what;
    int64_t held;  // bars of a held trend between turns
    int64_t turns;
  } cases[] = {
      {"past 2^63 once", 70000, 1},
      {"around 2^62 in turn", 33000, 3},
  };
  constexpr int64_t kNsym = 4;  // two groups of two on one thread
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t nbar = c.held * (c.turns + 1);
    tatest::Bars b;
    b.nsym = kNsym, b.nbar = nbar;
    for (int64_t s = 0; s < kNsym; ++s)
      for (int64_t u = 0; u < nbar; ++u) {
        const int64_t t = u < 37 * s ? 0 : u - 37 * s;  // later series hold their first bar a little
        const int64_t level = t == 0 ? 0 : (t / c.held) % 2 == 0 ? 1 : -1;  // hlc steps up or down, then holds
        const int64_t r = 2 * big - t % 5, lo = -r / 2 - (r % 2), hi = lo + r;
        b.high.push_back(hi), b.low.push_back(lo), b.close.push_back(level - hi - lo);
        b.volume.push_back(t % 17 == 0 ? 0 : (t % 3 == 0 ? -big + t % 7 : big - t % 11));
      }
    b.open = b.close;
    kvo_series_as_alone(b, {2, 3, 2});
    kvo_series_as_alone(b, {34, 55, 13});
    Series one;
    one.high.assign(b.high.begin(), b.high.begin() + nbar), one.low.assign(b.low.begin(), b.low.begin() + nbar);
    one.close.assign(b.close.begin(), b.close.begin() + nbar), one.volume.assign(b.volume.begin(), b.volume.begin() + nbar);
    one.open = one.close;
    check_outputs("KVO", {2, 3, 2}, 100, one);
  }
  tatest::Bars flat = tatest::random_bars(kNsym, 400, 23, 1000);
  for (size_t i = 0; i < flat.high.size(); ++i)
    if (i % 400 < 150 || i % 7 < 3) flat.high[i] = flat.low[i] = flat.close[i];  // runs and spells without range
  kvo_series_as_alone(flat, {3, 4, 2});
}

TEST(TaVolume, ExactRatiosAgainstRationalReference) {
  using namespace reference_volume;
  Series s;
  s.high.assign(kHigh, kHigh + kBars), s.low.assign(kLow, kLow + kBars), s.close.assign(kClose, kClose + kBars);
  s.volume.assign(kVolume, kVolume + kBars);
  s.x0 = s.close;
  const struct {
    const char* name;
    std::vector<double> params;
    int64_t scale;
    const double* want;
  } cases[] = {{"VWAP", {}, kScale, kVwap},      {"MARKETFI", {}, kScale, kMarketfi}, {"RVOL", {4}, 1, kRvol4},
               {"VOSC", {3, 7}, 1, kVosc37},     {"OBV", {}, 1, kObv}};
  for (const auto& c : cases) {
    const std::vector<double> got = outputs_of(c.name, c.params, c.scale, s)[0];
    for (int64_t i = 0; i < kBars; ++i) {
      if (std::isnan(c.want[i]))
        EXPECT_TRUE(std::isnan(got[i])) << c.name << " bar " << i;
      else
        EXPECT_TRUE(tatest::same_bits(got[i], c.want[i])) << c.name << " bar " << i << ": " << got[i] << " vs " << c.want[i];
    }
  }
  // NVI is a product of double-double ratios: within a few units of 2^-100 of the 300-bit value.
  const std::vector<double> nvi = outputs_of("NVI", {}, 1, s)[0];
  for (int64_t i = 0; i < kBars; ++i) EXPECT_NEAR(nvi[i], kNvi[i], std::fabs(kNvi[i]) * 2.3e-16) << i;
}

// Bars whose ticks and volumes sit at the largest admitted magnitudes (products near 2^94),
// flat bars, zero and negative volumes and closes outside the range, over more bars than one
// block of the whole-series loops and a length no lane count divides; windows on both sides of
// the re-added limit of 64.
Series extreme_series(size_t n) {
  const int64_t big = (int64_t{1} << 46) - 1;
  const Series r = tatest::random_series(static_cast<int64_t>(n), 29);
  Series s;
  for (size_t i = 0; i < n; ++i) {
    const int64_t k = static_cast<int64_t>(i % 7);
    const int64_t high = k == 3 ? 5 : big - (r.high[i] % 97);
    const int64_t low = k == 3 ? 5 : -big + (r.low[i] % 89);
    const int64_t close = k == 5 ? big : (r.close[i] % 2 ? high - (r.close[i] % 1000003) * 997 : low + r.close[i]);
    const int64_t volume = k == 1 ? 0 : k == 2 ? -(big - r.volume[i] % 13) : big - r.volume[i] % 11;
    s.high.push_back(high), s.low.push_back(low), s.close.push_back(close), s.volume.push_back(volume);
  }
  s.x0 = s.close;
  return s;
}

TEST(TaVolume, WholeSeriesPathsAtTheirBounds) {
  const Series s = extreme_series(1031);
  const int64_t top = int64_t{1} << 52;
  const struct {
    const char* name;
    std::vector<double> params;
    int64_t scale;
  } cases[] = {
      {"AD", {}, 1},          {"ADOSC", {3, 10}, 1},     {"ADOSC", {2, 100000}, top}, {"CMF", {1}, 1},
      {"CMF", {63}, 1},       {"CMF", {64}, 1},          {"CMF", {65}, 1},            {"EMV", {1, 10000}, top},
      {"EMV", {64, 0.25}, 1}, {"EMV", {65, 10000}, 100}, {"EMV", {14, 3}, top},
  };
  for (const auto& c : cases) tatest::check_outputs(c.name, c.params, c.scale, s);
}

// One bar's AD is its money-flow volume p v / (high - low) with p = (close - low) - (high - close),
// which the exact rational rounded once gives (the DoubleDouble quotient rounds the same way
// but within 2^-100 of a midpoint): products on both sides of 2^53, of 2^94 and beyond the
// admitted ticks (the slots take them), of either sign.
TEST(TaVolume, MoneyFlowVolumeAgainstTheExactQuotient) {
  const int64_t b46 = (int64_t{1} << 46) - 1, b49 = (int64_t{1} << 49) + 12345;
  const struct {
    int64_t high, low, close, volume;
  } bars[] = {
      {10, 0, 7, 5},          {10, 0, 2, 3},           {b46, -b46, b46 - 1, b46},     {b46, -b46, -b46 + 3, b46},
      {b46, -b46, 12345, -b46}, {b46, -b46, -777, -b46 + 5}, {b46, 1, 2, (int64_t{1} << 30) + 1}, {b49, -b49, b49 - 7, b49},
      {b49, -b49, -b49, -b49}, {3 * b46, -b46, b46, b46 - 2}, {b46, -b46, 0, 0},           {7, 3, 5, b46},
  };
  for (const auto& b : bars) {
    Series s;
    s.high = {b.high}, s.low = {b.low}, s.close = {b.close}, s.volume = {b.volume};
    const kr::i128 p = (kr::i128(b.close) - b.low) - (kr::i128(b.high) - b.close);
    const double want = kr::exact_ratio_to_double(p * b.volume, kr::i128(b.high) - b.low);
    for (int32_t build : tatest::runnable_builds()) {
      const auto* e = tatest::find_entry(build, "AD");
      const auto got = tatest::batch_outputs(e, tatest::resolve(e, {}), 1, s)[0][0];
      EXPECT_EQ(krtest::bits(got), krtest::bits(want)) << b.high << " " << b.low << " " << b.close << " " << b.volume;
    }
  }
}

// AD's and ADOSC's groups check the ticks in the pass that loads them for the quotients, and the
// bars past the lanes' whole part (203 bars: the last block's last 3 in 4 and 8 lanes) before
// reading them alone. One tick at and just inside 2^46 in magnitude, in each column, at the
// first bar, inside a block, at the last lane bar and in that tail: beyond, the call fails and
// only that series is NaN; inside, the series holds the bits of its one-series call, in every
// build (one thread, so the 32 series go in groups of 16).
TEST(TaVolume, MoneyFlowGroupsCheckEveryTickAtTheBound) {
  constexpr int64_t kNsym = 32, kNbar = 203, kSick = 5, k46 = INT64_C(1) << 46;
  const tatest::Bars clean = tatest::random_bars(kNsym, kNbar, 91);
  const auto from = static_cast<std::ptrdiff_t>(kSick * kNbar), to = from + static_cast<std::ptrdiff_t>(kNbar);
  krtest::for_each_build([&](const std::string& build) {
    for (const auto& [name, params] : std::vector<std::pair<const char*, std::vector<double>>>{{"AD", {}}, {"ADOSC", {3, 10}}}) {
      const tatest::CallResult want = tatest::call(name, clean, params, 100, 1);
      ASSERT_EQ(want.status, 0) << want.error;
      for (int col = 0; col < 4; ++col)
        for (int64_t t : {int64_t{0}, int64_t{62}, int64_t{199}, int64_t{200}, kNbar - 1})
          for (int64_t tick : {k46, -k46, k46 - 1, -(k46 - 1)}) {
            SCOPED_TRACE(build + " " + name + " column " + std::to_string(col) + " bar " + std::to_string(t) + " tick " +
                         std::to_string(tick));
            tatest::Bars b = clean;
            std::vector<int64_t>* const cols[] = {&b.high, &b.low, &b.close, &b.volume};
            (*cols[col])[static_cast<size_t>(from + t)] = tick;
            const bool bad = tick == k46 || tick == -k46;
            const tatest::CallResult got = tatest::call(name, b, params, 100, 1);
            ASSERT_EQ(got.status, bad ? -2 : 0) << got.error;
            tatest::Bars one;
            one.nsym = 1, one.nbar = kNbar;
            for (auto [dst, src] : {std::pair{&one.high, &b.high}, {&one.low, &b.low}, {&one.close, &b.close},
                                    {&one.volume, &b.volume}, {&one.open, &b.open}})
              dst->assign(src->begin() + from, src->begin() + to);
            const tatest::CallResult alone = tatest::call(name, one, params, 100, 1);
            for (int64_t i = 0; i < kNsym * kNbar; ++i) {
              const double g = got.out[0][static_cast<size_t>(i)];
              if (i / kNbar != kSick) {
                ASSERT_EQ(krtest::bits(g), krtest::bits(want.out[0][static_cast<size_t>(i)])) << i;
              } else if (bad) {
                ASSERT_TRUE(krtest::is_canonical_nan(g)) << i;
              } else {
                ASSERT_EQ(krtest::bits(g), krtest::bits(alone.out[0][static_cast<size_t>(i - from)])) << i;
              }
            }
          }
    }
  });
}

}  // namespace
