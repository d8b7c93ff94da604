// Properties of the stream kinds: warm-up lengths, exact truths from brute-force integer window
// sums at the tick limits, invariances, independence of the series, and the kinds' edge cases.
#include <gtest/gtest.h>

#include <cmath>

#include "common/builds.h"
#include "indicators_streams/stream_util.h"
#include "numerics/double_double.h"
#include "numerics/sqrt_ratio.h"

using krtest::Columns;
using krtest::NaN;
using krtest::Planes;
using i128 = __int128;

namespace {

uint64_t g_seed = 1;
int64_t rnd(int64_t lo, int64_t hi) {
  g_seed = g_seed * 6364136223846793005ULL + 1442695040888963407ULL;
  return lo + static_cast<int64_t>((g_seed >> 11) % static_cast<uint64_t>(hi - lo + 1));
}

Columns bars(int64_t nsym, int64_t nbar, int64_t lo, int64_t hi) {
  Columns c;
  c.nsym = nsym;
  c.nbar = nbar;
  for (int64_t i = 0; i < nsym * nbar; ++i) {
    const int64_t x = rnd(lo, hi);
    c.close.push_back(x);
    const int64_t lim = (INT64_C(1) << 46) - 1;  // high and low stay within the tick limit
    c.high.push_back(std::min(x + rnd(0, 9), lim));
    c.low.push_back(std::max(x - rnd(0, 9), -lim));
    c.volume.push_back(rnd(0, 1000));
    c.y.push_back(rnd(lo, hi));
  }
  return c;
}

int first_valid(const std::vector<double>& v) {
  for (size_t i = 0; i < v.size(); ++i)
    if (!krtest::is_canonical_nan(v[i])) return static_cast<int>(i);
  return -1;
}

}  // namespace

// Every output of every kind is the canonical NaN before its warm-up and a number from then on.
TEST(StreamProperties, WarmUpLengths) {
  struct W {
    int32_t kind;
    std::vector<int32_t> ip;
    std::vector<int> first;  // first valid bar of each output
  } table[] = {
      {1, {7}, {6}},          {2, {7}, {6}},          {3, {7}, {6}},          {4, {7, 1}, {6, 6, 6}},
      {5, {7}, {6, 6, 6}},    {6, {7}, {6}},          {7, {7}, {7}},          {8, {4, 9, 3}, {10, 10, 10}},
      {8, {9, 4, 1}, {8, 8, 8}}, {9, {}, {8, 8}},     {9, {4, 2, 3}, {6, 6}}, {10, {7}, {7}},
      {11, {7}, {13, 7, 7}},  {12, {5, 9}, {9, 9, 9}}, {12, {9, 5}, {8, 8, 8}}, {13, {7}, {6, 6, 6}},
      {14, {}, {0}},          {15, {7}, {6}},         {15, {0}, {0}},         {16, {7}, {6, 6}},
      {17, {7}, {7}},
  };
  const Columns c = bars(1, 40, 1000, 1100);
  krtest::for_each_build([&](const std::string& build) {
    for (const W& w : table) {
      krtest::Stream s(w.kind, 1, 10, w.ip);
      ASSERT_EQ(s.status(), 0) << w.kind;
      const Planes p = s.run(c);
      ASSERT_EQ(p.size(), w.first.size()) << w.kind;
      for (size_t k = 0; k < p.size(); ++k) {
        EXPECT_EQ(first_valid(p[k]), w.first[k]) << build << " kind " << w.kind << " output " << k;
        for (size_t t = w.first[k]; t < p[k].size(); ++t) EXPECT_FALSE(std::isnan(p[k][t])) << w.kind << " " << t;
      }
    }
  });
}

// Means, variances, deviations, bands, z-scores, VWAP, beta and Donchian bands against exact
// window sums recomputed from the raw ticks at every bar, with ticks at the engine's limit, the
// largest window, and the largest scale.
TEST(StreamProperties, ExactAgainstBruteForceSums) {
  const int64_t big = (INT64_C(1) << 46) - 1;
  struct Setup {
    int32_t w;
    int64_t scale, lo, hi;
  } setups[] = {{5, 1, -big, big}, {64, INT64_C(1) << 31, big - 1000, big}, {65536, 3, -big, big}, {3, 1000, -20, 20}};
  for (const Setup& st : setups) {
    Columns c = bars(1, st.w + 40, st.lo, st.hi);
    if (st.w == 65536) {
      // The first close at one end of the range, the rest at the other: deviations near 2^47.
      c.close[0] = -big;
      for (int64_t t = 1; t < c.nbar; ++t) c.close[t] = big - rnd(0, 3);
    }
    for (auto& v : c.volume) v = rnd(0, (INT64_C(1) << 40) - 1);
    const int64_t w = st.w, s = st.scale;
    krtest::for_each_build([&](const std::string& build) {
      krtest::Stream var(4, 1, s, {st.w, 1}), bb(5, 1, s, {st.w}, {2.5, 0.75}), z(6, 1, s, {st.w});
      krtest::Stream sma(1, 1, s, {st.w}), wma(3, 1, s, {st.w}), vw(15, 1, s, {st.w}), co(16, 1, s, {st.w});
      krtest::Stream dc(13, 1, s, {st.w});
      Columns vc = c;
      vc.y.clear();
      const Planes pv = var.run(c), pb = bb.run(c), pz = z.run(c), ps = sma.run(c), pw = wma.run(c);
      const Planes pvw = vw.run(vc), pc = co.run(c), pd = dc.run(c);
      for (int64_t t = w - 1; t < c.nbar; ++t) {
        i128 sx = 0, sxx = 0, sw = 0, spv = 0, sy = 0, syy = 0, sxy = 0;
        int64_t hh = INT64_MIN, ll = INT64_MAX;
        i128 svol = 0;
        for (int64_t j = t - w + 1; j <= t; ++j) {
          const i128 x = c.close[j], y = c.y[j];
          sx += x;
          sxx += x * x;
          sw += x * (j - (t - w));
          sy += y;
          syy += y * y;
          sxy += x * y;
          spv += static_cast<i128>(c.high[j] + c.low[j] + c.close[j]) * c.volume[j];
          svol += c.volume[j];
          hh = std::max(hh, c.high[j]);
          ll = std::min(ll, c.low[j]);
        }
        const i128 D = w * sxx - sx * sx;  // below 2^127 within the limits
        const std::string at = build + " w=" + std::to_string(w) + " t=" + std::to_string(t);
        EXPECT_BITEQ(ps[0][t], kr::exact_ratio_to_double(sx, static_cast<i128>(w) * s)) << at;
        EXPECT_BITEQ(pw[0][t], kr::exact_ratio_to_double(sw, static_cast<i128>(s) * (w * (w + 1) / 2))) << at;
        const double mean = kr::exact_ratio_to_double(sx, static_cast<i128>(w) * s);
        const i128 vdiv = static_cast<i128>(w) * (w - 1) * s * s;
        EXPECT_BITEQ(pv[0][t], mean) << at;
        EXPECT_BITEQ(pv[1][t], D == 0 ? 0.0 : kr::exact_ratio_to_double(D, vdiv)) << at;
        EXPECT_BITEQ(pv[2][t], kr::sqrt_ratio_to_double(D, vdiv)) << at;
        const double sd = kr::sqrt_ratio_to_double(D, static_cast<i128>(w) * w * s * s);
        EXPECT_BITEQ(pb[0][t], std::fma(2.5, sd, mean)) << at;
        EXPECT_BITEQ(pb[1][t], mean) << at;
        EXPECT_BITEQ(pb[2][t], std::fma(sd, -0.75, mean)) << at;
        const i128 Z = w * static_cast<i128>(c.close[t]) - sx;
        EXPECT_BITEQ(pz[0][t], D == 0 ? 0.0 : kr::exact_ratio_to_double(Z, 1) / kr::sqrt_ratio_to_double(D, 1)) << at;
        EXPECT_BITEQ(pvw[0][t], svol == 0 ? NaN : kr::exact_ratio_to_double(spv, svol * s * 3)) << at;
        const i128 Dy = w * syy - sy * sy, C = w * sxy - sx * sy;
        EXPECT_BITEQ(pc[1][t], Dy == 0 ? NaN : kr::exact_ratio_to_double(C, Dy)) << at;
        EXPECT_BITEQ(pd[0][t], kr::exact_ratio_to_double(hh, s)) << at;
        EXPECT_BITEQ(pd[1][t], kr::exact_ratio_to_double(static_cast<i128>(hh) + ll, 2 * static_cast<i128>(s))) << at;
        EXPECT_BITEQ(pd[2][t], kr::exact_ratio_to_double(ll, s)) << at;
      }
    });
  }
}

// 511 closes of 2^44 and one of 2^44 + 1: the window sum over 512 lies exactly halfway between
// 2^44 and the next double, and the mean rounds to even.
TEST(StreamProperties, MeanTieRoundsToEven) {
  std::vector<int64_t> x(512, INT64_C(1) << 44);
  x[200] += 1;
  krtest::for_each_build([&](const std::string&) {
    for (int32_t kind : {1, 4}) {
      krtest::Stream s(kind, 1, 1, {512});
      const Planes p = s.run(krtest::closes(x));
      EXPECT_BITEQ(p[0][511], 17592186044416.0) << kind;
    }
  });
}

// The correctly rounded deviation of the exact variance, not the root of the rounded variance.
TEST(StreamProperties, DeviationIsTheRootOfTheExactVariance) {
  int differing = 0;
  krtest::for_each_build([&](const std::string&) {
    g_seed = 99;
    for (int trial = 0; trial < 300; ++trial) {
      const Columns c = bars(1, 4, 1, 1000000);
      krtest::Stream s(4, 1, 7, {4, 0});
      const Planes p = s.run(c);
      i128 sx = 0, sxx = 0;
      for (int64_t v : c.close) {
        sx += v;
        sxx += static_cast<i128>(v) * v;
      }
      const double want = kr::sqrt_ratio_to_double(4 * sxx - sx * sx, static_cast<i128>(16) * 49);
      EXPECT_BITEQ(p[2][3], want);
      if (std::sqrt(p[1][3]) != want) ++differing;
    }
  });
  EXPECT_GT(differing, 0);  // the sample holds cases where the two differ
}

TEST(StreamProperties, ScaleAndShiftInvariance) {
  krtest::for_each_build([&](const std::string& build) {
    g_seed = 5;
    const Columns c = bars(1, 60, 500, 900);
    // z-score: the same ticks at scale 1 and 1000.
    // Percentages and ratios of ticks do not depend on the scale.
    for (int32_t kind : {6, 7, 9, 11, 16, 17}) {
      std::vector<int32_t> ip = kind == 9 ? std::vector<int32_t>{} : std::vector<int32_t>{9};
      krtest::Stream a(kind, 1, 1, ip), b(kind, 1, 1000, ip);
      krtest::expect_planes_eq(a.run(c), b.run(c), build + " scale, kind " + std::to_string(kind));
    }
    // Realized volatility: closes 100, 110, 121 and ten times them.
    krtest::Stream r1(17, 1, 1, {2}), r2(17, 1, 1, {2});
    krtest::expect_planes_eq(r1.run(krtest::closes({100, 110, 121, 100})), r2.run(krtest::closes({1000, 1100, 1210, 1000})),
                             build + " rv scale");
    // Correlation and beta: shifting x or y changes nothing.
    Columns shifted = c;
    for (auto& v : shifted.close) v += 123456789;
    for (auto& v : shifted.y) v -= 98765;
    krtest::Stream k1(16, 1, 1, {8}), k2(16, 1, 1, {8});
    krtest::expect_planes_eq(k1.run(c), k2.run(shifted), build + " correl shift");
    // MACD with its first two windows swapped.
    krtest::Stream m1(8, 1, 100, {26, 12, 9}), m2(8, 1, 100, {12, 26, 9});
    krtest::expect_planes_eq(m1.run(c), m2.run(c), build + " macd swap");
  });
}

// A series' outputs depend on its own bars alone.
TEST(StreamProperties, SeriesAreIndependent) {
  g_seed = 17;
  const Columns c = bars(3, 50, 100, 200);
  Columns d = c;
  for (int64_t t = 0; t < d.nbar; ++t) {
    d.close[d.nbar + t] = rnd(100, 200);
    d.high[d.nbar + t] = d.close[d.nbar + t] + 50;
    d.y[d.nbar + t] = 7;
  }
  krtest::for_each_build([&](const std::string& build) {
    for (int32_t kind = 1; kind <= 17; ++kind) {
      std::vector<int32_t> ip = kind == 8 || kind == 9 ? std::vector<int32_t>{} : std::vector<int32_t>{4};
      krtest::Stream s1(kind, 3, 10, ip), s2(kind, 3, 10, ip);
      Planes a = s1.run(c), b = s2.run(d);
      for (auto* p : {&a, &b})
        for (auto& plane : *p) plane.erase(plane.begin() + c.nbar, plane.begin() + 2 * c.nbar);
      krtest::expect_planes_eq(a, b, build + " kind " + std::to_string(kind));
    }
  });
}

TEST(StreamProperties, MacdSignalOfOne) {
  krtest::for_each_build([&](const std::string&) {
    g_seed = 3;
    krtest::Stream s(8, 1, 1, {4, 6, 1});
    const Planes p = s.run(bars(1, 20, 10, 90));
    EXPECT_EQ(first_valid(p[0]), 5);
    for (int t = 5; t < 20; ++t) {
      EXPECT_BITEQ(p[1][t], p[0][t]);
      EXPECT_BITEQ(p[2][t], 0.0);
    }
  });
}

// A highest high on bars 0 and 3 (window 5): the newer equal tick replaces the older in the
// deque, so the upper value holds through bar 7 and leaves at bar 8.
TEST(StreamProperties, RecurringExtremeStaysAWindowAfterItsLastOccurrence) {
  Columns c = krtest::hlc({{50, 1, 9}, {20, 1, 9}, {21, 1, 9}, {50, 1, 9}, {22, 1, 9}, {23, 1, 9}, {24, 1, 9},
                           {25, 1, 9}, {26, 1, 9}, {27, 1, 9}});
  krtest::for_each_build([&](const std::string&) {
    krtest::Stream s(13, 1, 1, {5});
    const Planes p = s.run(c);
    for (int t = 4; t <= 7; ++t) EXPECT_EQ(p[0][t], 50.0) << t;
    EXPECT_EQ(p[0][8], 26.0);
  });
}

TEST(StreamProperties, StochasticFlatRangeIsZero) {
  krtest::for_each_build([&](const std::string&) {
    krtest::Stream s(9, 1, 1, {3, 2, 2});
    const Planes p = s.run(krtest::hlc({{5, 5, 3}, {5, 5, 9}, {5, 5, 5}, {5, 5, 4}, {5, 5, 7}, {5, 5, 5}}));
    for (int t = 4; t < 6; ++t) {
      EXPECT_BITEQ(p[0][t], 0.0);
      EXPECT_BITEQ(p[1][t], 0.0);
    }
  });
}

// w = 1: each bar's squared log return, annualised: sqrt(annual q) with q = rho^2 rounded.
TEST(StreamProperties, RealizedVolatilityOfOneReturn) {
  krtest::for_each_build([&](const std::string&) {
    krtest::Stream s(17, 1, 1, {1}, {4.0});
    const Planes p = s.run(krtest::closes({100, 200, 200, 100}));
    EXPECT_TRUE(krtest::is_canonical_nan(p[0][0]));
    // ln 2 = 0.6931471805599453; sqrt(4 q) = 2 |ln 2| up to the fixed point's truncation.
    EXPECT_NEAR(p[0][1], 2 * 0.6931471805599453, 1e-15);
    EXPECT_BITEQ(p[0][2], 0.0);
    EXPECT_BITEQ(p[0][3], p[0][1]);
  });
}

// A close at or below zero has no logarithm: the windows that hold its return are NaN, the
// stream carries on once it has left them.
TEST(StreamProperties, RealizedVolatilityAroundNonPositiveCloses) {
  krtest::for_each_build([&](const std::string&) {
    krtest::Stream s(17, 1, 1, {2}, {1.0});
    const Planes p = s.run(krtest::closes({100, 101, 102, 0, 103, 104, 105, 106, -5, 107, 108}));
    const bool nan_at[] = {true, true, false, true, true, true, false, false, true, true, true};
    for (int t = 0; t < 11; ++t) EXPECT_EQ(krtest::is_canonical_nan(p[0][t]), nan_at[t]) << t;
    // Once the bad returns have left, the value is that of the same two returns elsewhere.
    krtest::Stream r(17, 1, 1, {2}, {1.0});
    const Planes q = r.run(krtest::closes({104, 105, 106}));
    EXPECT_BITEQ(p[0][7], q[0][2]);
  });
}

TEST(StreamProperties, FactorsFromTheCallerAreWrittenCanonical) {
  krtest::for_each_build([&](const std::string&) {
    const double odd_nan = std::bit_cast<double>(UINT64_C(0xfff8000000000123));
    krtest::Stream rv(17, 1, 1, {1}, {-1.0}), rv2(17, 1, 1, {1}, {odd_nan});
    EXPECT_TRUE(krtest::is_canonical_nan(rv.run(krtest::closes({100, 200}))[0][1]));
    EXPECT_TRUE(krtest::is_canonical_nan(rv2.run(krtest::closes({100, 200}))[0][1]));
    krtest::Stream bb(5, 1, 1, {2}, {odd_nan, odd_nan});
    const Planes p = bb.run(krtest::closes({3, 5}));
    EXPECT_TRUE(krtest::is_canonical_nan(p[0][1]));
    EXPECT_TRUE(krtest::is_canonical_nan(p[2][1]));
    krtest::Stream kc(12, 1, 1, {1, 1}, {odd_nan});
    const Planes q = kc.run(krtest::hlc({{10, 8, 9}, {12, 9, 11}}));
    EXPECT_TRUE(krtest::is_canonical_nan(q[0][1]));
    EXPECT_TRUE(krtest::is_canonical_nan(q[2][1]));
  });
}

// Ticks beyond the engine's limits give unspecified numbers but never undefined behaviour (the
// sanitizer build runs this).
TEST(StreamProperties, TicksBeyondTheLimitsStayDefined) {
  Columns c;
  c.nbar = 12;
  for (int64_t t = 0; t < c.nbar; ++t) {
    const int64_t v = t % 2 == 0 ? INT64_MAX : INT64_MIN;
    c.close.push_back(v);
    c.high.push_back(INT64_MAX);
    c.low.push_back(INT64_MIN);
    c.volume.push_back(INT64_MAX);
    c.y.push_back(v == INT64_MAX ? INT64_MIN : INT64_MAX);
    c.key.push_back(0);
  }
  for (int32_t kind = 1; kind <= 17; ++kind) {
    std::vector<int32_t> ip = kind == 8 || kind == 9 ? std::vector<int32_t>{} : std::vector<int32_t>{3};
    if (kind == 4) ip.push_back(1);
    krtest::Stream s(kind, 1, INT64_C(1) << 31, ip);
    ASSERT_EQ(s.status(), 0);
    (void)s.run(c);
  }
}
