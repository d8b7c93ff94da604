// ALMA, FRAMA, VIDYA, MCGD and ZIGZAG through their slots: 300-bit references, batch = stream
// with peeks, clones and copies in every build, and the behaviours that are easy to get wrong
// (ALMA's integer peak, FRAMA's clamp, MCGD's restart after a zero price, ZIGZAG's exact
// thresholds on the magnitude of the extreme).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/bits.h"
#include "ta/common/slot_harness.h"

namespace {

using tatest::Frac;
using tatest::make_params;

#define ADAPTIVE_SERIES
#include "ta/adaptive/adaptive_reference.inc"
#undef ADAPTIVE_SERIES

struct RefValue {
  int bar;
  double value;
  int near_boundary;
};
struct RefCase {
  const char* label;
  const char* entry;
  std::vector<Frac> params;
  int64_t scale;
  const int64_t* series;
  int32_t lookback;
  std::vector<RefValue> values;
};

const RefCase kRefs[] = {
#include "ta/adaptive/adaptive_reference.inc"
};

constexpr size_t kRefBars = sizeof kClose / sizeof kClose[0];

tatest::Series series_of(const RefCase& c) {
  if (std::string(c.entry) == "FRAMA")
    return tatest::hl_series(std::vector<int64_t>(kHigh, kHigh + kRefBars), std::vector<int64_t>(kLow, kLow + kRefBars));
  return tatest::x0_series(std::vector<int64_t>(c.series, c.series + kRefBars));
}

TEST(AdaptiveReference, DoubleDoubleAveragesWithinOneUlpOf300Bits) {
  for (const RefCase& c : kRefs) {
    SCOPED_TRACE(c.label);
    const kr::ta::TaParams p = make_params(c.params);
    const std::vector<double> got = tatest::check_entry(c.entry, p, c.scale, series_of(c));
    ASSERT_EQ(got.size(), kRefBars);
    const kr::ta::TaDescriptor* e = tatest::find_entry(kr::ta::kTaBuildScalar, c.entry);
    EXPECT_EQ(e->slots.lookback(&p), c.lookback);
    size_t equal = 0, checked = 0;
    for (const RefValue& r : c.values) {
      if (r.bar < c.lookback) continue;
      const double v = got[static_cast<size_t>(r.bar)];
      ++checked;
      EXPECT_LE(krtest::ulp_distance(v, r.value), 1u) << "bar " << r.bar << ": " << v << " vs " << r.value;
      if (!r.near_boundary) {
        EXPECT_BITEQ(v, r.value) << " bar " << r.bar;
      }
      equal += krtest::bits(v) == krtest::bits(r.value);
    }
    EXPECT_GT(checked, 80u);
    std::printf("%s: %zu of %zu equal to the 300-bit value\n", c.label, equal, checked);
    for (int32_t t = 0; t < c.lookback; ++t) EXPECT_TRUE(krtest::is_canonical_nan(got[static_cast<size_t>(t)]));
  }
}

// The slots' first output on its own, per bar.
std::vector<double> stream_first(const char* name, const kr::ta::TaParams& p, int64_t scale, const tatest::Series& s) {
  return tatest::check_entry(name, p, scale, s);
}

TEST(AdaptiveAverages, ConstantInputComesBackUnchanged) {
  const tatest::Series flat = tatest::x0_series(std::vector<int64_t>(120, 12345));
  struct Case {
    const char* name;
    std::vector<Frac> params;
  };
  const Case cases[] = {{"ALMA", {{9}, {6}, {85, 100}}}, {"ALMA", {{1}, {6}, {85, 100}}}, {"VIDYA", {{12}, {9}}},
                        {"VIDYA", {{3}, {80}}},          {"MCGD", {{14}}},                {"MCGD", {{1}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const kr::ta::TaParams p = make_params(c.params);
    for (int64_t scale : {INT64_C(1), INT64_C(100)}) {
      const std::vector<double> v = stream_first(c.name, p, scale, flat);
      const int32_t lb = tatest::find_entry(kr::ta::kTaBuildScalar, c.name)->slots.lookback(&p);
      for (size_t t = static_cast<size_t>(lb); t < v.size(); ++t)
        ASSERT_EQ(v[t], scale == 1 ? 12345.0 : 123.45) << c.name << " bar " << t;
    }
  }
  // FRAMA of a constant price: z = 0, factor 1, the price from bar n on.
  const tatest::Series hl = tatest::hl_series(std::vector<int64_t>(40, 501), std::vector<int64_t>(40, 501));
  const std::vector<double> f = stream_first("FRAMA", make_params({{6}}), 4, hl);
  for (size_t t = 6; t < f.size(); ++t) ASSERT_EQ(f[t], 125.25);
}

TEST(AdaptiveAverages, AlmaPeakComesFromTheOffsetsDecimalFraction) {
  // A sigma so large that only weight[m] survives: the output is the input m bars after the
  // window's oldest.
  std::vector<int64_t> x(40);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<int64_t>(1000 + 7 * i + (i * i) % 11);
  struct Case {
    int64_t n, num, den, m;
  };
  const Case cases[] = {
      {11, 3, 10, 3},    // 10 x 3/10 is 3 exactly
      {9, 85, 100, 6},   // the default: floor(8 x 0.85)
      {8, 0, 1, 0},      // offset 0: the oldest
      {8, 1, 1, 7},      // offset 1: the newest
      {29, 1, 3, 9},     // 28/3
      {1, 85, 100, 0},   // one bar: its own input
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const std::vector<double> v =
        stream_first("ALMA", make_params({{c.n}, {1000000000}, {c.num, c.den}}), 1, tatest::x0_series(x));
    for (size_t t = static_cast<size_t>(c.n - 1); t < x.size(); ++t)
      ASSERT_EQ(v[t], static_cast<double>(x[t + 1 - static_cast<size_t>(c.n) + static_cast<size_t>(c.m)])) << t;
  }
}

TEST(AdaptiveAverages, FramaClampsDisjointHalvesToTheMidpoint) {
  // Newer half entirely above the older one with a gap: z / u < 1, the factor is exactly 1 and
  // the output is the bar's midpoint.
  std::vector<int64_t> h, l;
  for (int i = 0; i < 4; ++i) h.push_back(110), l.push_back(100);
  for (int i = 0; i < 4; ++i) h.push_back(160), l.push_back(150);
  const std::vector<double> v = stream_first("FRAMA", make_params({{4}}), 1, tatest::hl_series(h, l));
  EXPECT_EQ(v[5], 155.0);  // window bars 2..5: older 2,3 at 100-110, newer 4,5 at 150-160
  EXPECT_NE(v[4], 155.0);
}

TEST(AdaptiveAverages, VidyaOnARisingSeriesIsTheEmaSeededAtTheFirstPrice) {
  // D = 0, so the momentum factor is 1 and every bar takes 2/(n + 1) of the gap.
  std::vector<int64_t> x;
  for (int i = 0; i < 30; ++i) x.push_back(1000 + 8 * i);
  const std::vector<double> v = stream_first("VIDYA", make_params({{3}, {4}}), 1, tatest::x0_series(x));
  double ema = 1000.0;
  for (size_t t = 1; t < x.size(); ++t) {
    ema += 0.5 * (static_cast<double>(x[t]) - ema);  // exact: every value is a multiple of 2^-k
    if (t >= 4) {
      ASSERT_EQ(v[t], ema) << t;
    }
  }
}

TEST(AdaptiveAverages, McgdRestartsAfterAZeroPrice) {
  // 0 ticks: NaN for that bar, and the next non-zero price seeds the average again, so that bar
  // gives the price itself.
  const std::vector<int64_t> x = {0, 400, 500, 0, 0, 800, 800, 900, 0, 300};
  const std::vector<double> v = stream_first("MCGD", make_params({{1}}), 1, tatest::x0_series(x));
  const double s1 = 440.96;  // 400 + 100 / 1.25^4
  EXPECT_TRUE(krtest::is_canonical_nan(v[0]));
  EXPECT_EQ(v[1], 400.0);
  EXPECT_EQ(v[2], s1);
  EXPECT_TRUE(krtest::is_canonical_nan(v[3]));
  EXPECT_TRUE(krtest::is_canonical_nan(v[4]));
  EXPECT_EQ(v[5], 800.0);
  EXPECT_EQ(v[6], 800.0);
  EXPECT_TRUE(krtest::is_canonical_nan(v[8]));
  EXPECT_EQ(v[9], 300.0);
  for (double y : v) EXPECT_FALSE(std::isinf(y));
}

// ---- ZIGZAG ----

struct ZzOut {
  std::vector<double> zz, trend, pivot;
};

// Batch and stream (peeked, cloned and copied halfway) in every build, all three outputs.
ZzOut zigzag(const std::vector<Frac>& params, int64_t scale, const std::vector<int64_t>& h, const std::vector<int64_t>& l) {
  const kr::ta::TaParams p = make_params(params);
  const size_t n = h.size();
  ZzOut ref;
  for (int32_t build : {kr::ta::kTaBuildScalar, kr::ta::kTaBuildAvx2, kr::ta::kTaBuildEmu8}) {
    if (build == kr::ta::kTaBuildAvx2 && !__builtin_cpu_supports("avx2")) continue;
    const kr::ta::TaDescriptor* e = tatest::find_entry(build, "ZIGZAG");
    EXPECT_TRUE(e != nullptr && e->available);
    if (e == nullptr || !e->available) return ref;
    ZzOut b;
    b.zz.assign(n, -1), b.trend.assign(n, -1), b.pivot.assign(n, -1);
    std::vector<double> extra(n, -1);
    kr::ta::TaColumns c{};
    c.high = h.data(), c.low = l.data();
    c.out[0] = b.zz.data(), c.out[1] = b.trend.data(), c.out[2] = b.pivot.data(), c.out[3] = extra.data();
    EXPECT_TRUE(e->slots.batch(&c, &p, scale, static_cast<int64_t>(n)));
    for (double x : extra) EXPECT_EQ(x, 0.0);
    void* st = e->slots.stream_new(&p, scale);
    void* scratch = e->slots.stream_new(&p, scale);
    void* clone = nullptr;
    void* copy = e->slots.stream_new(&p, scale);
    for (size_t t = 0; t < n; ++t) {
      kr::ta::TaBar bar{};
      bar.high = h[t], bar.low = l[t];
      double o[4] = {}, q[4] = {}, k[4] = {}, d[4] = {};
      EXPECT_TRUE(e->slots.stream_copy(scratch, st));
      e->slots.stream_update(scratch, &bar, q);
      e->slots.stream_update(st, &bar, o);
      if (clone != nullptr) e->slots.stream_update(clone, &bar, k), e->slots.stream_update(copy, &bar, d);
      const double want[3] = {b.zz[t], b.trend[t], b.pivot[t]};
      for (int j = 0; j < 3; ++j) {
        EXPECT_BITEQ(o[j], want[j]) << " output " << j << " bar " << t;
        EXPECT_BITEQ(q[j], o[j]) << " peek";
        if (clone != nullptr) {
          EXPECT_BITEQ(k[j], o[j]) << " clone";
          EXPECT_BITEQ(d[j], o[j]) << " copy";
        }
      }
      if (t == n / 2) {
        clone = e->slots.stream_clone(st);
        EXPECT_TRUE(e->slots.stream_copy(copy, st));
      }
    }
    for (void* s : {st, scratch, clone, copy}) e->slots.stream_free(s);
    if (ref.zz.empty()) {
      ref = b;
    } else {
      for (size_t t = 0; t < n; ++t) EXPECT_BITEQ(ref.zz[t], b.zz[t]);
    }
  }
  return ref;
}

TEST(Zigzag, SwingsReverseAtTheExactThreshold) {
  // Sensitivity 5%: from a low of 1000 a high of 1050 reverses (1050 = 1.05 x 1000 exactly),
  // 1049 does not; from a high of 1100 a low of 1045 reverses (0.95 x 1100).
  const std::vector<int64_t> h = {1010, 1049, 1050, 1100, 1090, 1046, 1045, 1030};
  const std::vector<int64_t> l = {1000, 1001, 1020, 1080, 1050, 1046, 1045, 1020};
  const ZzOut z = zigzag({{5}, {1}}, 10, h, l);
  const double zz[] = {NAN, 100.0, 105.0, 110.0, 110.0, 110.0, 104.5, 102.0};
  const double tr[] = {0, -1, 1, 1, 1, 1, -1, -1};
  const double pv[] = {0, 0, 2, 3, 3, 3, 6, 7};
  for (size_t t = 0; t < h.size(); ++t) {
    if (t == 0)
      EXPECT_TRUE(krtest::is_canonical_nan(z.zz[0]));
    else
      EXPECT_EQ(z.zz[t], zz[t]) << t;
    EXPECT_EQ(z.trend[t], tr[t]) << t;
    EXPECT_EQ(z.pivot[t], pv[t]) << t;
  }
}

TEST(Zigzag, MinTrendLengthDelaysTheReversal) {
  // The same swing that reverses at once with mintrendlength 1 waits until bar extreme + 3.
  const std::vector<int64_t> h = {100, 130, 131, 132, 133, 134};
  const std::vector<int64_t> l = {100, 120, 121, 122, 123, 124};
  const ZzOut one = zigzag({{10}, {1}}, 1, h, l);
  EXPECT_EQ(one.trend[1], 1.0);
  EXPECT_EQ(one.pivot[1], 1.0);
  const ZzOut three = zigzag({{10}, {3}}, 1, h, l);
  for (size_t t = 0; t < 3; ++t) {
    EXPECT_TRUE(krtest::is_canonical_nan(three.zz[t]));
    EXPECT_EQ(three.trend[t], 0.0);
  }
  EXPECT_EQ(three.trend[3], 1.0);  // 3 bars after the low of bar 0
  EXPECT_EQ(three.pivot[3], 3.0);
  EXPECT_EQ(three.zz[3], 132.0);
  EXPECT_EQ(three.zz[5], 134.0);
}

TEST(Zigzag, ThresholdsOnTheMagnitudeOfANegativeExtreme) {
  // Prices below zero: a rising swing whose highest high is -100 reverses only at a low of
  // -105 or below (5% of the magnitude below it), never on bars at or above the extreme.
  const std::vector<int64_t> h = {-200, -100, -98, -97, -100, -103};
  const std::vector<int64_t> l = {-210, -110, -99, -99, -101, -105};
  const ZzOut z = zigzag({{5}, {1}}, 1, h, l);
  // Bar 1 reverses the falling swing from -210: -100 >= -210 + 10.5.
  EXPECT_EQ(z.trend[1], 1.0);
  EXPECT_EQ(z.zz[1], -100.0);
  // Bar 2 lies wholly above the extreme: it extends the swing (a threshold of 0.95 x -100 =
  // -95 would have reversed it).
  EXPECT_EQ(z.trend[2], 1.0);
  EXPECT_EQ(z.zz[2], -98.0);
  EXPECT_EQ(z.zz[3], -97.0);
  EXPECT_EQ(z.trend[4], 1.0);  // -101 > -97 - 4.85
  EXPECT_EQ(z.trend[5], -1.0);  // -105 <= -101.85
  EXPECT_EQ(z.zz[5], -105.0);
  EXPECT_EQ(z.pivot[5], 5.0);
}

TEST(Zigzag, SensitivityZeroAndAHundred) {
  const std::vector<int64_t> h = {10, 12, 12, 11, 11};
  const std::vector<int64_t> l = {8, 9, 12, 11, 0};
  // 0%: a falling swing reverses on any high not below its extreme, a rising one on any low not
  // above it (bar 2's low equals the extreme of 12).
  const ZzOut z0 = zigzag({{0}, {1}}, 1, h, l);
  const double tr0[] = {0, 1, -1, -1, 1};
  for (size_t t = 0; t < h.size(); ++t) EXPECT_EQ(z0.trend[t], tr0[t]) << t;
  // 100%: a rising swing reverses only at a low of 0 or below.
  const ZzOut z100 = zigzag({{100}, {1}}, 1, {1, 2, 3, 3, 3}, {1, 1, 1, 1, 0});
  const double tr100[] = {0, 1, 1, 1, -1};
  for (size_t t = 0; t < 5; ++t) EXPECT_EQ(z100.trend[t], tr100[t]) << t;
}

}  // namespace

// ALMA's batch re-adds every bar's window with neighbouring bars side by side in the lanes, then
// divides and prices a block of bars a lane at a time, and never reads the inputs' low parts: the
// stream must agree at the extreme ticks and at zero ticks, for windows longer than the series
// and a bar short of it, for bar counts that leave every remainder of a group of lanes and of a
// block, and for weights that are 0 or subnormal away from the peak.
TEST(AdaptiveAverages, AlmaBatchIsItsStreamAtTheTickLimits) {
  constexpr int64_t kTop = kr::ta::kTaTickLimit - 1;
  std::vector<int64_t> swing;
  for (int64_t i = 0; i < 600; ++i) swing.push_back(i % 3 == 0 ? kTop : (i % 3 == 1 ? -kTop : i * 7919 - 1000000));
  for (int64_t i = 280; i < 300; ++i) swing[static_cast<size_t>(i)] = i % 2 == 0 ? 0 : -1;
  struct Case {
    int n;
    size_t bars;
    int64_t scale;
    int64_t sigma_num, sigma_den;  // 463/10 at n = 50 makes the outer weights subnormal; 2^62 zero
  };
  const Case cases[] = {{1, 17, 1, 6, 1},     {2, 400, 100, 6, 1},  {9, 400, INT64_C(1) << 52, 6, 1},
                        {9, 9, 1, 6, 1},      {9, 8, 1, 6, 1},      {50, 65, 7, 6, 1},
                        {50, 66, 7, 6, 1},    {50, 67, 7, 6, 1},    {50, 73, 7, 6, 1},
                        {300, 400, 1000, 6, 1}, {9, 264, 1, 6, 1},  {9, 265, 100, 6, 1},
                        {9, 267, 1, 6, 1},    {9, 600, 100, 6, 1},  {50, 600, 1, 463, 10},
                        {50, 600, 100, 463, 10}, {9, 600, 1, INT64_C(1) << 62, 1}, {13, 599, 3, 1, 1000}};
  for (const Case& c : cases) {
    const std::vector<int64_t> head(swing.begin(), swing.begin() + static_cast<std::ptrdiff_t>(c.bars));
    const std::vector<double> got = tatest::check_entry("ALMA", make_params({{c.n}, {c.sigma_num, c.sigma_den}, {85, 100}}),
                                                        c.scale, tatest::x0_series(head));
    ASSERT_EQ(got.size(), c.bars);
    if (c.bars >= static_cast<size_t>(c.n)) {
      EXPECT_FALSE(std::isnan(got.back())) << "ALMA " << c.n << " over " << c.bars;
    }
  }
}

// FRAMA's batch forms the factors a vector of bars at a time before its recurrence: the stream
// must agree where the ratio of ranges is tiny (narrow halves far apart at the extreme ticks,
// the exponential's argument in the hundreds, the factor clamped), where it is 1 or 2, where a
// range is 0 (no logarithm), for lane-count tails, and for series the window never fills.
TEST(AdaptiveAverages, FramaBatchIsItsStreamAtTheTickLimits) {
  constexpr int64_t kTop = kr::ta::kTaTickLimit - 1;
  std::vector<int64_t> h, l;
  for (int64_t i = 0; i < 400; ++i) {
    const int64_t phase = (i / 7) % 4;
    const int64_t base = phase == 0 ? kTop - 3 : (phase == 1 ? -kTop : (phase == 2 ? i * 7919 - 1000000 : 42));
    h.push_back(phase == 3 ? base : base + 1 + i % 3);  // phase 3: no range at all
    l.push_back(base);
  }
  struct Case {
    int n;
    size_t bars;
    int64_t scale;
  };
  const Case cases[] = {{2, 400, 1},   {2, 3, 100},  {4, 400, INT64_C(1) << 52}, {16, 15, 1}, {16, 16, 1},
                        {16, 17, 1},   {16, 26, 7},  {16, 400, 100},             {30, 399, 3}, {300, 400, 1000}};
  for (const Case& c : cases) {
    const tatest::Series s = tatest::hl_series(std::vector<int64_t>(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(c.bars)),
                                               std::vector<int64_t>(l.begin(), l.begin() + static_cast<std::ptrdiff_t>(c.bars)));
    const std::vector<double> got = tatest::check_entry("FRAMA", make_params({{c.n}}), c.scale, s);
    ASSERT_EQ(got.size(), c.bars);
    if (c.bars > static_cast<size_t>(c.n)) {
      EXPECT_FALSE(std::isnan(got.back())) << "FRAMA " << c.n << " over " << c.bars;
    }
  }
}

// VIDYA's batch re-adds its momentum windows (64 or fewer changes) side by side in the lanes,
// counting the changes so far while a window fills: the stream must agree at the extreme ticks,
// at either side of the longest re-added window, and for series the window never fills.
TEST(AdaptiveAverages, VidyaBatchIsItsStreamAtTheTickLimits) {
  constexpr int64_t kTop = kr::ta::kTaTickLimit - 1;
  std::vector<int64_t> swing;
  for (int64_t i = 0; i < 300; ++i) swing.push_back(i % 5 == 0 ? kTop : (i % 5 == 2 ? -kTop : (i % 4) * 3 - 4));
  struct Case {
    int n, cmo;
    size_t bars;
    int64_t scale;
  };
  const Case cases[] = {{12, 1, 300, 1},   {12, 9, 300, 100},  {2, 9, 9, 1},    {2, 9, 10, 1},   {5, 9, 2, 7},
                        {30, 64, 300, 3},  {30, 65, 300, 3},   {30, 63, 70, INT64_C(1) << 52}, {1, 3, 300, 1}};
  for (const Case& c : cases) {
    const std::vector<int64_t> head(swing.begin(), swing.begin() + static_cast<std::ptrdiff_t>(c.bars));
    const std::vector<double> got =
        tatest::check_entry("VIDYA", make_params({{c.n}, {c.cmo}}), c.scale, tatest::x0_series(head));
    ASSERT_EQ(got.size(), c.bars);
    if (c.bars > static_cast<size_t>(c.cmo)) {
      EXPECT_FALSE(std::isnan(got.back())) << "VIDYA " << c.n << "/" << c.cmo << " over " << c.bars;
    }
  }
}
