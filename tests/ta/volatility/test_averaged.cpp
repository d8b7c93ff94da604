// BBW, PERCENTB, RVI, RVIR, CVI and MASSI through their slots.
#include <gtest/gtest.h>

#include <algorithm>

#include "ta/common/slot_harness.h"

namespace {
using tatest::check_entry;
using tatest::make_params;
using tatest::Series;
using tatest::x0_series;
using tatest::pair_series;


TEST(TaBands, StatedValues) {
  const auto p = make_params({{2}, {1}, {1}, {0}});
  EXPECT_EQ(check_entry("BBW", p, 1, x0_series({3, 1}))[1], 100.0);
  EXPECT_EQ(krtest::bits(check_entry("PERCENTB", p, 1, x0_series({3, 1}))[1]), krtest::bits(0.0));
  EXPECT_EQ(check_entry("PERCENTB", p, 1, x0_series({1, 3}))[1], 1.0);
  // Constant series: width 0 (PERCENTB 0.5); zeros: middle 0 (BBW NaN).
  const auto q = make_params({{5}, {2}, {2}, {0}});
  const std::vector<int64_t> flat(8, 40), zeros(8, 0);
  EXPECT_EQ(check_entry("BBW", q, 1, x0_series(flat))[7], 0.0);
  EXPECT_EQ(check_entry("PERCENTB", q, 1, x0_series(flat))[7], 0.5);
  EXPECT_TRUE(krtest::is_canonical_nan(check_entry("BBW", q, 1, x0_series(zeros))[7]));
  EXPECT_EQ(check_entry("PERCENTB", q, 1, x0_series(zeros))[7], 0.5);
  // nbdevup = -nbdevdn: no band.
  const std::vector<int64_t> w = tatest::walk(200, 100000, 500, 41);
  const auto r = make_params({{10}, {-3, 2}, {3, 2}, {0}});
  const std::vector<double> none = check_entry("BBW", r, 1, x0_series(w));
  for (size_t i = 9; i < none.size(); ++i) EXPECT_EQ(none[i], 0.0);
  // Identity middle: BBW = 100 width / x, PERCENTB = nbdevdn s / width.
  const std::vector<double> id = check_entry("PERCENTB", make_params({{10}, {2}, {1}, {10}}), 1, x0_series(w));
  for (size_t i = 9; i < w.size(); ++i) EXPECT_NEAR(id[i], 1.0 / 3, 1e-15);
}

TEST(TaBands, ExactLowerBandAndMovingAverages) {
  const std::vector<int64_t> w = tatest::walk(400, (INT64_C(1) << 44), 100000, 43);
  for (int32_t matype : {0, 1, 2, 3, 5, 13}) {
    const auto p = make_params({{20}, {2}, {7, 10}, {matype}});
    const std::vector<double> bbw = check_entry("BBW", p, 1, x0_series(w));
    const std::vector<double> pb = check_entry("PERCENTB", p, 1, x0_series(w));
    for (size_t i = 60; i < w.size(); ++i) {
      EXPECT_TRUE(std::isfinite(bbw[i])) << matype << " " << i;
      EXPECT_TRUE(std::isfinite(pb[i])) << matype << " " << i;
    }
  }
  // The value exactly on the lower band (mean 2, deviation 1, nbdevdn 1) is 0 also shifted far.
  for (int64_t c : {INT64_C(0), (INT64_C(1) << 45) - 10}) {
    const std::vector<double> v = check_entry("PERCENTB", make_params({{2}, {1}, {1}, {0}}), 1, x0_series({c + 3, c + 1}));
    EXPECT_EQ(krtest::bits(v[1]), 0u);
  }
}

// The column batches of BBW and PERCENTB against their streams and across builds: ranges that
// take the lanes, ranges whose squared window sums pass 2^53 (int64 sums, one bar at a time) or
// 2^62 (the record's batch), negative and zero middles, flat stretches (deviation 0), bars exactly
// on the lower band (PERCENTB's exact numerator 0), multipliers either side of the lanes' limits
// on PERCENTB's exact form, multipliers whose sum is 0 or nearly so, a moving-average middle, and lengths that leave lane remainders of
// every size and cross a block.
TEST(TaBands, BatchesAtTheirEdges) {
  const int64_t big = (int64_t{1} << 46) - 1;
  const std::vector<std::vector<tatest::Frac>> params = {
      {{20}, {2}, {2}, {0}},          {{5}, {1}, {7, 10}, {0}},          {{2}, {1}, {1}, {0}},
      {{14}, {3}, {-3, 2}, {0}},      {{10}, {2}, {1, 1048575}, {0}},    {{10}, {2}, {1, 1048576}, {0}},
      {{10}, {2}, {(1 << 26) - 1}, {0}}, {{10}, {2}, {1 << 26}, {0}},    {{3}, {-2}, {5, 3}, {0}},
      {{6}, {2}, {0}, {0}},           {{20}, {2}, {2}, {1}},
      // Multipliers summing to 0 (width 0 on every bar) and to nearly 0.
      {{10}, {3, 2}, {-3, 2}, {0}},   {{10}, {1, 3}, {-1, 3}, {0}},      {{10}, {1, 3}, {-333333333333, 1000000000000}, {0}}};
  for (const size_t n : {size_t{61}, size_t{62}, size_t{63}, size_t{64}, size_t{600}}) {
    std::vector<int64_t> small = tatest::walk(n, 100000, 500, 61), below = tatest::walk(n, -100000, 500, 62),
                         zeros(n, 0), band(n), wide = tatest::walk(n, int64_t{1} << 40, int64_t{1} << 20, 63), huge(n);
    for (size_t i = 20; i < 45 && i < n; ++i) small[i] = small[19];  // flat
    for (size_t i = 30; i < n; ++i) zeros[i] = static_cast<int64_t>(i % 7) - 3;
    for (size_t i = 0; i < n; ++i) {
      band[i] = (i % 2 == 0 ? 3 : 1) + (i < n / 2 ? 0 : big - 10);
      huge[i] = i % 3 == 0 ? big : (i % 3 == 1 ? -big : big - 1000 * static_cast<int64_t>(i));
    }
    for (const auto& pr : params) {
      const auto p = make_params(pr);
      for (const auto* x : {&small, &below, &zeros, &band, &wide, &huge})
        for (const char* name : {"BBW", "PERCENTB"}) check_entry(name, p, x == &small ? 100 : 1, x0_series(*x));
    }
  }
}

// BBW's lanes take the window mean by the whole-number quotient: window sums of every remainder
// modulo n, of either sign, zero (no middle), and near the lanes' limit n (|first tick| + range)
// of 2^53, against the stream and across builds.
TEST(TaBands, MiddlesOfEveryRemainder) {
  const int64_t top = (int64_t{1} << 46) - 64;
  const struct {
    int32_t n;
    int64_t base;
  } rows[] = {{1, 5}, {2, -3}, {3, -7}, {7, 0}, {64, 1000003}, {97, -(int64_t{1} << 40)}, {97, top}, {127, -top}};
  for (const auto& r : rows) {
    std::vector<int64_t> x(300);
    for (size_t i = 0; i < x.size(); ++i) {
      const int64_t k = static_cast<int64_t>(i);
      x[i] = r.base + (k * 5 + k * k) % 11 - 5;
      if (i >= 150 && i < 200 && r.base == 0) x[i] = k % 2 == 0 ? 1 : -1;  // sums 0 and +-1
    }
    SCOPED_TRACE("n " + std::to_string(r.n) + " base " + std::to_string(r.base));
    for (const auto& m : std::vector<std::vector<tatest::Frac>>{{{r.n}, {2}, {2}, {0}}, {{r.n}, {1, 3}, {5, 7}, {0}}})
      check_entry("BBW", make_params(m), 1, x0_series(x));
  }
}

TEST(TaRvi, Directions) {
  const auto p = make_params({{3}, {4}});
  std::vector<int64_t> up(30), down(30), flat(30, 9);
  for (int i = 0; i < 30; ++i) up[i] = 100 + i * i, down[i] = 10000 - i * i;
  for (size_t i = 5; i < 30; ++i) {
    EXPECT_EQ(check_entry("RVI", p, 1, x0_series(up))[i], 100.0);
    EXPECT_EQ(check_entry("RVI", p, 1, x0_series(down))[i], 0.0);
    EXPECT_EQ(check_entry("RVI", p, 1, x0_series(flat))[i], 50.0);
  }
  const std::vector<int64_t> w = tatest::walk(300, 100000, 400, 47), v = tatest::walk(300, 90000, 400, 48);
  const std::vector<double> rvir = check_entry("RVIR", p, 1, tatest::hl_series(w, v));
  const std::vector<double> a = check_entry("RVI", p, 1, x0_series(w)), b = check_entry("RVI", p, 1, x0_series(v));
  for (size_t i = 5; i < w.size(); ++i) EXPECT_LE(krtest::ulp_distance(rvir[i], (a[i] + b[i]) / 2), 1u) << i;
  const std::vector<double> one = check_entry("RVI", make_params({{1}, {2}}), 1, x0_series({5, 6, 4, 4, 7}));
  EXPECT_EQ(one[1], 100.0);
  EXPECT_EQ(one[2], 0.0);
  EXPECT_EQ(one[3], 50.0);
}

// The column batches of RVI and RVIR against their streams and across builds (check_entry): series
// with flat stretches (deviations of 0, then averages of 0 and the index's 50), ticks near 2^46
// (variances near 2^111), windows of one bar, and lengths that leave lane remainders of every size.
TEST(TaRvi, BatchesAtTheirEdges) {
  const int64_t big = (int64_t{1} << 46) - 1;
  for (const size_t n : {size_t{61}, size_t{62}, size_t{63}, size_t{300}}) {
    std::vector<int64_t> w = tatest::walk(n, 100000, 400, 51), v = tatest::walk(n, 90000, 400, 52), wide(n);
    for (size_t i = 20; i < 45 && i < n; ++i) w[i] = w[19], v[i] = v[19];  // flat
    for (size_t i = 0; i < n; ++i) wide[i] = i % 3 == 0 ? big : (i % 3 == 1 ? -big : big - 1000 * static_cast<int64_t>(i));
    for (const auto& pr : std::vector<std::vector<tatest::Frac>>{{{14}, {10}}, {{1}, {1}}, {{2}, {2}}, {{5}, {64}}, {{20}, {3}}}) {
      const auto p = make_params(pr);
      for (const int64_t scale : {int64_t{1}, int64_t{100}}) {
        check_entry("RVI", p, scale, x0_series(w));
        check_entry("RVI", p, scale, x0_series(wide));
        check_entry("RVIR", p, scale, tatest::hl_series(w, v));
        check_entry("RVIR", p, scale, tatest::hl_series(wide, w));
      }
    }
  }
}

// Ranges either side of the int64 window sums' limit (n^2 R^2 below 2^62): ticks that swing by R
// take the exact 64-bit moments up to the limit and the 128-bit ring beyond it.
TEST(TaRvi, WindowSumsAtTheirLimit) {
  const struct {
    int32_t sd;
    int64_t range;
  } cases[] = {{2, (int64_t{1} << 30) - 1}, {2, int64_t{1} << 30}, {2, (int64_t{1} << 31) - 1},
               {64, (int64_t{1} << 25) - 1}, {64, int64_t{1} << 25}, {64, (int64_t{1} << 31) - 1},
               {3, int64_t{715827882}}};
  for (const auto& c : cases) {
    std::vector<int64_t> w = tatest::walk(300, 5000, 40, 53), v(300);
    for (size_t i = 0; i < w.size(); ++i) v[i] = 7000 - w[i];
    w[100] = w[0] + c.range, w[150] = w[0], v[200] = v[0] - c.range;
    // a stretch of swings by about R: variances past 2^53 whose DoubleDouble has a low part
    for (size_t i = 220; i < 260; ++i) w[i] = w[0] + (i % 3 == 0 ? 0 : c.range - static_cast<int64_t>(i % 7) * 977);
    for (size_t i = 1; i < w.size(); ++i) w[i] = std::clamp(w[i], w[0], w[0] + c.range);
    const auto p = make_params({{14}, {c.sd}});
    check_entry("RVI", p, 1, x0_series(w));
    check_entry("RVIR", p, 1, tatest::hl_series(w, v));
  }
}

// The index's quotients as its averages decay: a long run of falls with two-bar averages halves
// the up average every bar, through 2^-600 (the shorter quotient's edge), the subnormals and 0,
// beside vectors of bars still in range; then a rise. MASSI on ranges below 0 (highs under lows),
// whose averages' magnitudes the same edge bounds.
TEST(TaRvi, QuotientsOfDecayingAverages) {
  std::vector<int64_t> w(1500), v(1500);
  for (size_t i = 0; i < w.size(); ++i) {
    const int64_t k = static_cast<int64_t>(i), step = 3 + k % 2;
    w[i] = i == 0 ? 5000000 : w[i - 1] + (i < 40 || i >= 1300 ? step : -step);
    v[i] = w[i] - 100 - k % 13;
  }
  for (const auto& pr : std::vector<std::vector<tatest::Frac>>{{{2}, {3}}, {{3}, {2}}}) {
    check_entry("RVI", make_params(pr), 1, x0_series(w));
    check_entry("RVIR", make_params(pr), 1, tatest::hl_series(w, v));
  }
  check_entry("MASSI", make_params({{9}, {25}}), 1, tatest::hl_series(v, w));
}

// The column batches of CVI and MASSI against their streams and across builds: ranges of 0 from
// the first bar (old averages of exactly 0 for CVI, two zero averages for MASSI) and again in the
// middle, ranges near 2^47, one-bar periods, MASSI's 64-ratio limit either side, and lengths that
// leave lane remainders of every size.
TEST(TaChaikin, BatchesAtTheirEdges) {
  const int64_t big = (int64_t{1} << 46) - 1;
  for (const size_t n : {size_t{97}, size_t{98}, size_t{99}, size_t{100}, size_t{400}}) {
    const std::vector<int64_t> w = tatest::walk(n, 100000, 400, 53);
    std::vector<int64_t> lo(n), wh(n), wl(n);
    for (size_t i = 0; i < n; ++i) {
      const bool flat = i < 40 || (i >= 60 && i < 75);
      lo[i] = flat ? w[i] : w[i] - 1 - static_cast<int64_t>(i % 13) * 7;
      wh[i] = i % 2 == 0 ? big : big - static_cast<int64_t>(i);
      wl[i] = -big + static_cast<int64_t>(i % 5);
    }
    const struct {
      const char* name;
      std::vector<tatest::Frac> p;
    } cases[] = {{"CVI", {{10}, {10}}}, {"CVI", {{1}, {1}}}, {"CVI", {{3}, {25}}}, {"MASSI", {{9}, {25}}},
                 {"MASSI", {{1}, {1}}}, {"MASSI", {{2}, {64}}}, {"MASSI", {{2}, {65}}}};
    for (const auto& c : cases) {
      check_entry(c.name, make_params(c.p), 1, tatest::hl_series(w, lo));
      check_entry(c.name, make_params(c.p), 100, tatest::hl_series(wh, wl));
    }
  }
}

TEST(TaChaikin, ConstantRanges) {
  std::vector<int64_t> h(80), l(80), same(80, 500);
  for (int i = 0; i < 80; ++i) h[i] = 1000 + 7 * i + 13, l[i] = 1000 + 7 * i;
  const std::vector<double> m = check_entry("MASSI", make_params({{9}, {25}}), 1, tatest::hl_series(h, l));
  for (size_t i = 41; i < 80; ++i) EXPECT_NEAR(m[i], 25.0, 1e-28 * 25);
  const std::vector<double> c = check_entry("CVI", make_params({{10}, {10}}), 1, tatest::hl_series(h, l));
  for (size_t i = 19; i < 80; ++i) EXPECT_NEAR(c[i], 0.0, 1e-25);
  const std::vector<double> still = check_entry("CVI", make_params({{10}, {10}}), 1, tatest::hl_series(same, same));
  for (size_t i = 19; i < still.size(); ++i) EXPECT_EQ(krtest::bits(still[i]), 0u);
  const std::vector<double> z = check_entry("MASSI", make_params({{9}, {25}}), 1, tatest::hl_series(same, same));
  EXPECT_EQ(z[41], 25.0);
  const std::vector<double> f = check_entry("MASSI", make_params({{1}, {5}}), 1, tatest::hl_series(h, l));
  EXPECT_EQ(f[4], 5.0);
  const std::vector<int64_t> w = tatest::walk(300, 100000, 400, 49);
  std::vector<int64_t> lo(w.size());
  for (size_t i = 0; i < w.size(); ++i) lo[i] = w[i] - 1 - static_cast<int64_t>(i % 17) * 9;
  check_entry("CVI", make_params({{10}, {1}}), 1, tatest::hl_series(w, lo));
  check_entry("MASSI", make_params({{9}, {70}}), 1, tatest::hl_series(w, lo));
}

// MASSI's window sums and ratios against the stream and across builds, over ratio spreads that
// order the re-sums' adds from their second term (steady ranges), late or never (ranges of 1
// among spikes of 10^6, ratios from near 0 to near 1 / alpha; ratios of 0 and 1 on zero ranges),
// and averages decaying through 2^-600 to subnormals and 0 over long runs of zero ranges (the
// quotients' shorter form declined there), for several windows and averages.
TEST(TaChaikin, MassiRatioSpreads) {
  const size_t n = 4200;
  std::vector<int64_t> steady_h(n), spiky_h(n), decay_h(n), low(n, 1000);
  for (size_t i = 0; i < n; ++i) {
    steady_h[i] = 1000 + 50 + static_cast<int64_t>(i % 7);
    spiky_h[i] = 1000 + (i % 37 == 0 ? 1000000 : (i % 53 == 0 ? 0 : 1));
    decay_h[i] = 1000 + (i < 20 || i >= 3900 ? 5 + static_cast<int64_t>(i % 3) : 0);
  }
  for (const auto& p : std::vector<std::vector<tatest::Frac>>{{{9}, {25}}, {{2}, {25}}, {{2}, {2}}, {{5}, {64}}})
    for (const auto* h : {&steady_h, &spiky_h, &decay_h}) check_entry("MASSI", make_params(p), 1, tatest::hl_series(*h, low));
}
}  // namespace
