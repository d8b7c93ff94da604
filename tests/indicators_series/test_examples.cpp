// The worked examples of the series indicators, and the identities they must keep, in every build.
#include "series_test.h"

#include <cmath>

namespace {

using stest::NaN;
using stest::expect_values;
using stest::shape;

struct Hlc {
  std::vector<int64_t> h, l, c;
};

const Hlc kAtrBars{{10, 12, 13, 12, 15}, {8, 9, 11, 10, 12}, {9, 11, 12, 11, 14}};

TEST(SeriesExamples, Atr) {
  // True ranges from bar 1 on are 3, 2, 2, 4. With w = 2 the seed at bar 2 is (3 + 2)/2 = 2.5,
  // then (2.5 + 2)/2 = 2.25 and (2.25 + 4)/2 = 3.125. Bar 0 has no previous close, so w = 5 would
  // first give a value at bar 5, past the end.
  struct Case {
    int32_t w;
    int64_t scale;
    std::vector<double> want;
  } cases[] = {
      {2, 1, {NaN, NaN, 2.5, 2.25, 3.125}},
      {1, 4, {NaN, 0.75, 0.5, 0.5, 1.0}},
      {5, 1, {NaN, NaN, NaN, NaN, NaN}},
  };
  krtest::for_each_build([&](const std::string& b) {
    for (const Case& c : cases) {
      const IndicatorShape sh = shape(1, 5, c.scale);
      std::vector<double> out(5);
      ASSERT_EQ(kr_indicators_atr(&sh, kAtrBars.h.data(), kAtrBars.l.data(), kAtrBars.c.data(), c.w, out.data()), 0);
      expect_values(out, c.want, b + " atr w=" + std::to_string(c.w));
    }
  });
}

TEST(SeriesExamples, MacdOnOneToTen) {
  std::vector<int64_t> x{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  krtest::for_each_build([&](const std::string& b) {
    for (int64_t scale : {1, 100}) {
      const IndicatorShape sh = shape(1, 10, scale);
      std::vector<double> line(10), sig(10), hist(10);
      ASSERT_EQ(kr_indicators_macd(&sh, x.data(), 3, 7, 3, line.data(), sig.data(), hist.data()), 0);
      // On a ramp rising by 1 per bar an average of period n trails the price by (n - 1)/2. The
      // periods 3 and 7 trail by 1 and 3, so the line is a constant 2 ticks, or 0.02 at scale 100.
      const double v = scale == 1 ? 2.0 : 0.02;
      std::vector<double> want(10, NaN);
      // The first value stands at bar slow + signal - 2 = 7 + 3 - 2 = 8. The line is held back to
      // that bar too, although the slow average exists from bar 6.
      want[8] = want[9] = v;
      expect_values(line, want, b + " line");
      expect_values(sig, want, b + " signal");
      std::vector<double> wh(10, NaN);
      wh[8] = wh[9] = 0.0;
      expect_values(hist, wh, b + " histogram");
    }
  });
}

// Ticks of a noisy ramp, a few series.
std::vector<int64_t> ramp(int64_t nsym, int64_t nbar, uint64_t seed) {
  // The result is laid out series by series, bar t of series s at s * nbar + t, which is the
  // layout the indicator calls read.
  std::vector<int64_t> v(static_cast<size_t>(nsym * nbar));
  uint64_t r = seed;
  for (int64_t s = 0; s < nsym; ++s) {
    int64_t x = 100000 + 1000 * s;
    for (int64_t t = 0; t < nbar; ++t) {
      // A linear congruential step, relying on unsigned wraparound modulo 2^64. The state carries
      // over from one series to the next, so the series differ while a given seed repeats the same
      // data.
      r = r * 6364136223846793005ULL + 1442695040888963407ULL;
      // The step is drawn from the high bits, since the low bits of such a generator have short
      // periods. It lies between -100 and 100 ticks.
      x += static_cast<int64_t>((r >> 33) % 201) - 100;
      v[static_cast<size_t>(s * nbar + t)] = x;
    }
  }
  return v;
}

TEST(SeriesExamples, MacdPeriodsAndSpecialWindows) {
  const int64_t nbar = 80;
  const std::vector<int64_t> x = ramp(3, nbar, 7);
  const IndicatorShape sh = shape(3, nbar, 100);
  const size_t n = x.size();
  krtest::for_each_build([&](const std::string& b) {
    std::vector<double> a0(n), a1(n), a2(n), b0(n), b1(n), b2(n);
    ASSERT_EQ(kr_indicators_macd(&sh, x.data(), 12, 26, 9, a0.data(), a1.data(), a2.data()), 0);
    ASSERT_EQ(kr_indicators_macd(&sh, x.data(), 26, 12, 9, b0.data(), b1.data(), b2.data()), 0);
    // Swapping the fast and slow periods must not flip the sign of the line: the shorter period
    // acts as the fast one whichever argument carries it.
    EXPECT_TRUE(stest::bits_equal(a0, b0) && stest::bits_equal(a1, b1) && stest::bits_equal(a2, b2)) << b;
    // The first value is due at bar 26 + 9 - 2 = 33, so bar 32 is the last NaN of the first
    // series.
    EXPECT_TRUE(krtest::is_canonical_nan(a0[32]));
    EXPECT_FALSE(std::isnan(a0[33]));
    // fast = slow: zero from bar slow + signal - 2.
    ASSERT_EQ(kr_indicators_macd(&sh, x.data(), 10, 10, 4, a0.data(), a1.data(), a2.data()), 0);
    EXPECT_TRUE(krtest::is_canonical_nan(a0[11]));
    for (int64_t t = 12; t < nbar; ++t) EXPECT_TRUE(a0[t] == 0.0 && a1[t] == 0.0 && a2[t] == 0.0) << t;
    // signal = 1: the signal is the line and the histogram 0 from bar slow - 1.
    ASSERT_EQ(kr_indicators_macd(&sh, x.data(), 5, 9, 1, a0.data(), a1.data(), a2.data()), 0);
    for (size_t i = 0; i < n; ++i) {
      // The bar index is taken modulo nbar because each series has its own warm-up of slow - 1 = 8
      // bars.
      if (i % nbar < 8) {
        EXPECT_TRUE(krtest::is_canonical_nan(a0[i]));
        continue;
      }
      EXPECT_TRUE(stest::same(a0[i], a1[i]));
      EXPECT_EQ(a2[i], 0.0);
    }
    // all periods 1: no NaN, all zero.
    ASSERT_EQ(kr_indicators_macd(&sh, x.data(), 1, 1, 1, a0.data(), a1.data(), a2.data()), 0);
    for (size_t i = 0; i < n; ++i) EXPECT_TRUE(a0[i] == 0.0 && a1[i] == 0.0 && a2[i] == 0.0);
    // Only the histogram given: the same values.
    ASSERT_EQ(kr_indicators_macd(&sh, x.data(), 12, 26, 9, a0.data(), a1.data(), a2.data()), 0);
    std::vector<double> only(n);
    // Outputs that are not wanted may be null. Leaving out the line and the signal must not change
    // the histogram, even though it is derived from them.
    ASSERT_EQ(kr_indicators_macd(&sh, x.data(), 12, 26, 9, nullptr, nullptr, only.data()), 0);
    EXPECT_TRUE(stest::bits_equal(only, a2));
  });
}

TEST(SeriesExamples, AdxTable) {
  const std::vector<int64_t> h{100, 110, 120, 130, 140, 140, 140}, l{90, 100, 110, 120, 130, 130, 130},
      c{95, 105, 115, 125, 135, 135, 135};
  // The sums start from bar 1 (10 up, 15 true range) and follow S - S/2 + x. Bar 2 gives 15/22.5 =
  // 66.67 percent. At bar 5 the high stands still, so the sums are 9.375 and 14.0625 + 10 =
  // 24.0625, a ratio of 38.96 percent.
  const double third = 66.666666666666671;
  krtest::for_each_build([&](const std::string& b) {
    for (int64_t scale : {1, 1000}) {
      const IndicatorShape sh = shape(1, 7, scale);
      std::vector<double> adx(7), p(7), m(7);
      ASSERT_EQ(kr_indicators_adx(&sh, h.data(), l.data(), c.data(), 2, adx.data(), p.data(), m.data()), 0);
      expect_values(p, {NaN, NaN, third, third, third, 38.961038961038959, 21.276595744680851}, b + " +di");
      expect_values(m, {NaN, NaN, 0.0, 0.0, 0.0, 0.0, 0.0}, b + " -di");
      // Comparing the bits with 0 also rejects -0.0, which a comparison by value would accept.
      for (int t = 2; t < 7; ++t) EXPECT_EQ(krtest::bits(m[t]), 0u);
      // With no downward movement the directional index is 100 from bar 2. Its first average needs
      // two of them, so adx begins at bar 2w - 1 = 3.
      expect_values(adx, {NaN, NaN, NaN, 100.0, 100.0, 100.0, 100.0}, b + " adx");
    }
  });
}

TEST(SeriesExamples, AdxMirrorSwapsTheDirectionalIndicators) {
  const int64_t nbar = 300;
  const std::vector<int64_t> c = ramp(2, nbar, 3);
  std::vector<int64_t> h(c.size()), l(c.size()), mh(c.size()), ml(c.size()), mc(c.size());
  for (size_t i = 0; i < c.size(); ++i) {
    // The offsets are 0 to 36 above and 0 to 40 below the close, so l <= c <= h holds for each
    // bar.
    h[i] = c[i] + static_cast<int64_t>((i * 7919) % 37);
    l[i] = c[i] - static_cast<int64_t>((i * 104729) % 41);
    // Negating prices turns the low into the high, so the two series trade places as well as sign.
    // A rise h[i] - h[i-1] becomes an equal fall of the mirrored low, while the true range is
    // unchanged; hence +di and -di swap and adx stays the same.
    mh[i] = -l[i];
    ml[i] = -h[i];
    mc[i] = -c[i];
  }
  const IndicatorShape sh = shape(2, nbar, 100);
  krtest::for_each_build([&](const std::string& b) {
    std::vector<double> a(c.size()), p(c.size()), m(c.size()), ma(c.size()), mp(c.size()), mm(c.size());
    ASSERT_EQ(kr_indicators_adx(&sh, h.data(), l.data(), c.data(), 14, a.data(), p.data(), m.data()), 0);
    ASSERT_EQ(kr_indicators_adx(&sh, mh.data(), ml.data(), mc.data(), 14, ma.data(), mp.data(), mm.data()), 0);
    EXPECT_TRUE(stest::bits_equal(p, mm)) << b;
    EXPECT_TRUE(stest::bits_equal(m, mp)) << b;
    EXPECT_TRUE(stest::bits_equal(a, ma)) << b;
  });
}

TEST(SeriesExamples, AdxFlatStretchStaysANumber) {
  // 20 moving bars, then 1100 bars without movement or range: the smoothed sums decay below
  // 2^-1024 and their reciprocals would overflow.
  const int64_t nbar = 1120;
  std::vector<int64_t> h(nbar), l(nbar), c(nbar);
  for (int64_t t = 0; t < nbar; ++t) {
    // Bar 19 closes at 1197, so bar 20 still has a true range of 3; movement and range are zero
    // from bar 21 on. The roughly 1100 halvings that follow take the sums below 2^-1074, the
    // smallest subnormal, and so to zero.
    const int64_t x = t < 20 ? 1000 + 10 * t + (t % 3) * 7 : 1200;
    h[t] = t < 20 ? x + 5 : x;
    l[t] = t < 20 ? x - 4 : x;
    c[t] = x;
  }
  const IndicatorShape sh = shape(1, nbar, 1);
  krtest::for_each_build([&](const std::string& b) {
    std::vector<double> a(nbar), p(nbar), m(nbar);
    ASSERT_EQ(kr_indicators_adx(&sh, h.data(), l.data(), c.data(), 2, a.data(), p.data(), m.data()), 0);
    // With w = 2 adx has its first value at bar 2w - 1 = 3. The directional indicators start one
    // bar earlier, so from here none of the three may be NaN.
    for (int64_t t = 3; t < nbar; ++t) {
      ASSERT_FALSE(std::isnan(a[t])) << b << " adx bar " << t;
      ASSERT_FALSE(std::isnan(p[t])) << b << " +di bar " << t;
      ASSERT_FALSE(std::isnan(m[t])) << b << " -di bar " << t;
    }
    // The smoothed sums halve exactly bar by bar (w = 2) until they are subnormal, so the ratios
    // stay frozen, also where the reciprocal is rescaled (below 2^-960, from about bar 990).
    for (int64_t t = 40; t <= 1000; ++t) {
      // Bar 40 serves as the reference because it lies well inside the flat stretch, where both
      // sums just halve and their quotient cannot move.
      ASSERT_EQ(krtest::bits(p[t]), krtest::bits(p[40])) << b << " bar " << t;
      ASSERT_EQ(krtest::bits(m[t]), krtest::bits(m[40])) << b << " bar " << t;
    }
    // Once the true-range sum has underflowed to zero both indicators are 0.
    EXPECT_EQ(p[nbar - 1], 0.0);
  });
}

TEST(SeriesExamples, FlatSeriesGivesZerosAndEqualBands) {
  const int64_t nbar = 40;
  std::vector<int64_t> x(nbar, 12345);
  const IndicatorShape sh = shape(1, nbar, 100);
  krtest::for_each_build([&](const std::string& b) {
    std::vector<double> a(nbar), p(nbar), m(nbar);
    ASSERT_EQ(kr_indicators_atr(&sh, x.data(), x.data(), x.data(), 5, a.data()), 0);
    // Five true ranges are needed and the first belongs to bar 1, so the average starts at bar 5.
    // The bit test demands +0.0.
    for (int t = 5; t < nbar; ++t) EXPECT_EQ(krtest::bits(a[t]), 0u);
    ASSERT_EQ(kr_indicators_adx(&sh, x.data(), x.data(), x.data(), 5, a.data(), p.data(), m.data()), 0);
    // The true-range sum is zero here, so the quotient would be 0/0. The indicators report +0.0
    // for it, not NaN, and adx follows with zeros from bar 2 * 5 - 1 = 9.
    for (int t = 5; t < nbar; ++t) EXPECT_TRUE(krtest::bits(p[t]) == 0 && krtest::bits(m[t]) == 0);
    for (int t = 9; t < nbar; ++t) EXPECT_EQ(krtest::bits(a[t]), 0u);
    EXPECT_TRUE(krtest::is_canonical_nan(a[8]));
    ASSERT_EQ(kr_indicators_keltner(&sh, x.data(), x.data(), x.data(), 7, 5, 2.0, a.data(), p.data(), m.data()), 0);
    // The bands start once both averages exist: the EMA of 7 at bar 6 and the ATR of 5 at bar 5.
    // With an ATR of zero the three lines coincide at 12345/100.
    for (int t = 6; t < nbar; ++t) EXPECT_TRUE(a[t] == 123.45 && p[t] == 123.45 && m[t] == 123.45) << t;
    ASSERT_EQ(kr_indicators_stoch(&sh, x.data(), x.data(), x.data(), 5, 3, 3, a.data(), p.data()), 0);
    // The window of 5 and the two smoothings of 3 give a first bar of 4 + 2 + 2 = 8. A window
    // without range counts as 0, not NaN.
    for (int t = 8; t < nbar; ++t) EXPECT_TRUE(a[t] == 0.0 && p[t] == 0.0);
    ASSERT_EQ(kr_indicators_donchian(&sh, x.data(), x.data(), 4, a.data(), p.data(), m.data()), 0);
    for (int t = 3; t < nbar; ++t) EXPECT_TRUE(a[t] == 123.45 && p[t] == 123.45 && m[t] == 123.45);
  });
}

TEST(SeriesExamples, KeltnerMiddleIsTheEmaAndBandsMirror) {
  const int64_t nbar = 200;
  const std::vector<int64_t> c = ramp(5, nbar, 11);
  std::vector<int64_t> h(c), l(c);
  for (size_t i = 0; i < c.size(); ++i) {
    h[i] += static_cast<int64_t>(i % 13);
    l[i] -= static_cast<int64_t>(i % 17);
  }
  const IndicatorShape sh = shape(5, nbar, 7);
  // w0 is the EMA window and w1 the ATR window, so the first full bar is max(w0 - 1, w1). For 20,
  // 10 that is 19; for 10, 20 it is 20, as the ATR needs one bar more than its window.
  struct W {
    int32_t w0, w1, first;
  } wins[] = {{20, 10, 19}, {10, 20, 20}, {3, 8, 8}, {1, 1, 1}};
  const size_t n = c.size();
  krtest::for_each_build([&](const std::string& b) {
    for (const W& w : wins) {
      std::vector<double> up(n), mid(n), dn(n), ema(n), up2(n), mid2(n), dn2(n);
      ASSERT_EQ(kr_indicators_keltner(&sh, h.data(), l.data(), c.data(), w.w0, w.w1, 1.5, up.data(), mid.data(),
                                      dn.data()),
                0);
      ASSERT_EQ(kr_indicators_ema(&sh, c.data(), w.w0, ema.data()), 0);
      // A negative multiplier is accepted and swaps the bands: middle + 1.5 ATR in one call is
      // middle - (-1.5) ATR in the other, down to the last bit.
      ASSERT_EQ(kr_indicators_keltner(&sh, h.data(), l.data(), c.data(), w.w0, w.w1, -1.5, up2.data(), mid2.data(),
                                      dn2.data()),
                0);
      for (size_t i = 0; i < n; ++i) {
        const int64_t t = static_cast<int64_t>(i % nbar);
        if (t < w.first) {
          // The middle line is NaN here as well, even where the EMA alone already has a value. For
          // 10, 20 the EMA exists from bar 9, but the middle line waits for bar 20.
          ASSERT_TRUE(krtest::is_canonical_nan(up[i]) && krtest::is_canonical_nan(mid[i]) &&
                      krtest::is_canonical_nan(dn[i]))
              << b << " " << w.w0 << "," << w.w1 << " bar " << t;
          continue;
        }
        ASSERT_EQ(krtest::bits(mid[i]), krtest::bits(ema[i])) << b << " bar " << t;
        ASSERT_EQ(krtest::bits(up[i]), krtest::bits(dn2[i]));
        ASSERT_EQ(krtest::bits(dn[i]), krtest::bits(up2[i]));
        ASSERT_LT(dn[i], up[i]);
      }
    }
    // mult 0: three identical bands; NaN: NaN bands around the usual middle line.
    std::vector<double> up(n), mid(n), dn(n), mid0(n);
    ASSERT_EQ(kr_indicators_keltner(&sh, h.data(), l.data(), c.data(), 6, 4, 0.0, up.data(), mid0.data(), dn.data()), 0);
    EXPECT_TRUE(stest::bits_equal(up, mid0) && stest::bits_equal(dn, mid0));
    ASSERT_EQ(kr_indicators_keltner(&sh, h.data(), l.data(), c.data(), 6, 4, NAN, up.data(), mid.data(), dn.data()), 0);
    EXPECT_TRUE(stest::bits_equal(mid, mid0));
    // NaN reaches the bands over the whole length, warm-up included, while the middle line does
    // not depend on the multiplier.
    for (size_t i = 0; i < n; ++i) EXPECT_TRUE(std::isnan(up[i]) && std::isnan(dn[i]));
  });
}

TEST(SeriesExamples, Obv) {
  const std::vector<int64_t> c{10, 11, 11, 9}, v{5, 3, 4, 2};
  krtest::for_each_build([&](const std::string& b) {
    const IndicatorShape sh = shape(1, 4, 100);
    std::vector<double> out(4);
    ASSERT_EQ(kr_indicators_obv(&sh, c.data(), v.data(), out.data()), 0);
    // The total opens with the first volume, 5. A higher close adds 3, an equal close leaves 8,
    // and a lower close takes off 2. The scale of 100 does not enter, because closes are just
    // compared and volumes are not prices.
    expect_values(out, {5, 8, 8, 6}, b + " obv");
    const IndicatorShape one = shape(1, 1, 1);
    ASSERT_EQ(kr_indicators_obv(&one, c.data(), v.data(), out.data()), 0);
    EXPECT_EQ(out[0], 5.0);
  });
}

TEST(SeriesExamples, Twap) {
  const std::vector<int64_t> x{10, 20, 30, 50};
  const std::vector<int32_t> sess{1, 1, 2, 2};
  krtest::for_each_build([&](const std::string& b) {
    const IndicatorShape sh = shape(1, 4, 10);
    std::vector<double> out(4);
    ASSERT_EQ(kr_indicators_twap(&sh, x.data(), sess.data(), out.data()), 0);
    // The running mean restarts where the session key changes: 10/10, 30/20, then 30/10 and 80/20.
    // The divisor is scale times the number of bars in the session so far.
    expect_values(out, {1, 1.5, 3, 4}, b + " twap");
    ASSERT_EQ(kr_indicators_twap(&sh, x.data(), nullptr, out.data()), 0);
    // A null key array makes the series one session, so the mean runs on: 60/30 = 2 and 110/40 =
    // 2.75.
    expect_values(out, {1, 1.5, 2, 2.75}, b + " twap one session");
  });
}

TEST(SeriesExamples, IvRank) {
  krtest::for_each_build([&](const std::string& b) {
    const std::vector<double> v{10, 20, 30, 25};
    std::vector<double> r(4), p(4);
    ASSERT_EQ(kr_indicators_iv_rank(1, 4, v.data(), 3, r.data(), p.data()), 0);
    // The rank places the value between the extremes of a window that includes it. Bar 3 sees 20,
    // 30, 25, giving (25 - 20)/(30 - 20) = 50 percent.
    expect_values(r, {NaN, NaN, 100, 50}, b + " rank");
    // The percentile compares the value with the w bars before it, so it starts one bar later than
    // the rank. At bar 3 two of 10, 20, 30 lie below 25, which gives 200/3.
    expect_values(p, {NaN, NaN, NaN, 200.0 / 3.0}, b + " percentile");
    const std::vector<double> k(5, 0.25);
    std::vector<double> r5(5), p5(5);
    ASSERT_EQ(kr_indicators_iv_rank(1, 5, k.data(), 2, r5.data(), p5.data()), 0);
    // A constant window has no range to divide by, so the rank is NaN. The percentile counts
    // strictly smaller values, and equal ones leave it at 0.
    expect_values(r5, {NaN, NaN, NaN, NaN, NaN}, b + " constant rank");
    expect_values(p5, {NaN, NaN, 0, 0, 0}, b + " constant percentile");
    ASSERT_EQ(kr_indicators_iv_rank(1, 5, k.data(), 1, r5.data(), p5.data()), 0);
    // A window of one bar has equal extremes whatever the data, so with w = 1 there is no rank at
    // all.
    expect_values(r5, {NaN, NaN, NaN, NaN, NaN}, b + " w=1 rank");
    expect_values(p5, {NaN, 0, 0, 0, 0}, b + " w=1 percentile");
  });
}

TEST(SeriesExamples, VrpExactSquares) {
  // The second case needs the difference of squares with a single rounding. 100000001^2 =
  // 10000000200000001 is odd and above 2^53, so a square rounded to double loses the final 1 and
  // the difference would come out as 200000000.
  struct Case {
    double iv, rv, vol, var;
  } cases[] = {
      {0.3, 0.2, 0.09999999999999998, 0.04999999999999999},
      {100000001.0, 100000000.0, 1.0, 200000001.0},
      {0.5, 0.5, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    // The preset -1 differs from the expected results, so an output left unwritten would show up.
    double vol = -1, var = -1;
    ASSERT_EQ(kr_indicators_vrp(1, &c.iv, &c.rv, &vol, &var), 0);
    EXPECT_EQ(vol, c.vol);
    EXPECT_EQ(var, c.var);
  }
  // Only var_spread given; a NaN passes through as the canonical NaN.
  const double iv[2] = {0.3, 0.1}, rv[2] = {0.2, NAN};
  double var[2], vol[2] = {7, 7};
  ASSERT_EQ(kr_indicators_vrp(2, iv, rv, nullptr, var), 0);
  EXPECT_EQ(var[0], 0.04999999999999999);
  EXPECT_TRUE(krtest::is_canonical_nan(var[1]));
  EXPECT_EQ(vol[0], 7);
  // A length of zero is a valid call and returns 0 like the others.
  ASSERT_EQ(kr_indicators_vrp(0, iv, rv, vol, var), 0);
  const double inf = INFINITY;
  // Infinity minus infinity has no value, and both spreads must report that as the canonical NaN.
  ASSERT_EQ(kr_indicators_vrp(1, &inf, &inf, vol, var), 0);
  EXPECT_TRUE(krtest::is_canonical_nan(vol[0]) && krtest::is_canonical_nan(var[0]));
}

TEST(SeriesExamples, CorrelOfAnExactLinearRelation) {
  const int64_t nbar = 60;
  const std::vector<int64_t> y = ramp(1, nbar, 5);
  struct Case {
    int64_t a, b;
    double corr;
  } cases[] = {{3, 7, 1.0}, {-2, 5, -1.0}, {1, -1000, 1.0}};
  krtest::for_each_build([&](const std::string& bn) {
    for (const Case& c : cases) {
      std::vector<int64_t> x(nbar);
      // x is an exact integer line in y, so the slope must equal a and the correlation the sign of
      // a with no tolerance. The offset b drops out of both, and the price scale cancels because x
      // and y share it.
      for (int64_t t = 0; t < nbar; ++t) x[t] = c.a * y[t] + c.b;
      const IndicatorShape sh = shape(1, nbar, 100);
      std::vector<double> r(nbar), s(nbar);
      ASSERT_EQ(kr_indicators_correl(&sh, x.data(), y.data(), 0, 10, r.data(), s.data()), 0);
      for (int64_t t = 0; t < nbar; ++t) {
        if (t < 9) {
          EXPECT_TRUE(krtest::is_canonical_nan(r[t]) && krtest::is_canonical_nan(s[t]));
          continue;
        }
        EXPECT_EQ(r[t], c.corr) << bn << " bar " << t;
        EXPECT_EQ(s[t], static_cast<double>(c.a)) << bn << " bar " << t;
      }
    }
    // Constant x: correlation NaN, slope 0; constant y: both NaN; w = 1: all NaN.
    std::vector<int64_t> k(nbar, 42);
    const IndicatorShape sh = shape(1, nbar, 1);
    std::vector<double> r(nbar), s(nbar);
    ASSERT_EQ(kr_indicators_correl(&sh, k.data(), y.data(), 0, 5, r.data(), s.data()), 0);
    // The slope is the covariance over the variance of y. A constant x makes the covariance zero,
    // giving +0.0, while the correlation also divides by the variance of x and has no value.
    EXPECT_TRUE(krtest::is_canonical_nan(r[10]) && krtest::bits(s[10]) == 0);
    ASSERT_EQ(kr_indicators_correl(&sh, y.data(), k.data(), 0, 5, r.data(), s.data()), 0);
    // With y constant its variance is zero, and both results divide by it.
    EXPECT_TRUE(krtest::is_canonical_nan(r[10]) && krtest::is_canonical_nan(s[10]));
    ASSERT_EQ(kr_indicators_correl(&sh, y.data(), y.data(), 0, 1, r.data(), s.data()), 0);
    for (int64_t t = 0; t < nbar; ++t) EXPECT_TRUE(krtest::is_canonical_nan(r[t]) && krtest::is_canonical_nan(s[t]));
  });
}

TEST(SeriesExamples, CorrelSharedYEqualsRepeatedY) {
  const int64_t nsym = 6, nbar = 90;
  const std::vector<int64_t> x = ramp(nsym, nbar, 21), y1 = ramp(1, nbar, 22);
  std::vector<int64_t> yrep;
  // y is repeated once per symbol, so the second call finds for each series the same row that the
  // first call shares.
  for (int64_t s = 0; s < nsym; ++s) yrep.insert(yrep.end(), y1.begin(), y1.end());
  const IndicatorShape sh = shape(nsym, nbar, 100);
  krtest::for_each_build([&](const std::string& b) {
    std::vector<double> r1(x.size()), s1(x.size()), r2(x.size()), s2(x.size()), only(x.size());
    // The argument before the window selects how y is read: 0 takes one row per symbol, while the
    // nonzero values 5 and 1 used here both take a single shared row.
    ASSERT_EQ(kr_indicators_correl(&sh, x.data(), y1.data(), 5, 12, r1.data(), s1.data()), 0);
    ASSERT_EQ(kr_indicators_correl(&sh, x.data(), yrep.data(), 0, 12, r2.data(), s2.data()), 0);
    EXPECT_TRUE(stest::bits_equal(r1, r2) && stest::bits_equal(s1, s2)) << b;
    ASSERT_EQ(kr_indicators_correl(&sh, x.data(), y1.data(), 1, 12, nullptr, only.data()), 0);
    EXPECT_TRUE(stest::bits_equal(only, s1));
  });
}

TEST(SeriesExamples, DonchianMiddleIsOneRoundedQuotient) {
  // The middle is (highest + lowest) / (2 * scale), rounded once. In the first case 3/20 gives
  // 0.15, whereas averaging the rounded bands 0.2 and 0.1 would give 0.15000000000000002. The last
  // case checks that the 9 leaves the window after two bars.
  struct Case {
    std::vector<int64_t> h, l;
    int64_t scale;
    int32_t w;
    std::vector<double> up, mid, dn;
  } cases[] = {
      {{2, 1}, {1, 1}, 10, 2, {NaN, 0.2}, {NaN, 0.15}, {NaN, 0.1}},
      {{3, 1}, {0, 1}, 2, 2, {NaN, 1.5}, {NaN, 0.75}, {NaN, 0.0}},
      {{-5, -3}, {-6, -7}, 1, 2, {NaN, -3}, {NaN, -5}, {NaN, -7}},
      {{4, 8, 2}, {1, 3, 0}, 4, 1, {1, 2, 0.5}, {0.625, 1.375, 0.25}, {0.25, 0.75, 0}},
      {{9, 1, 1, 1}, {0, 0, 0, 0}, 1, 2, {NaN, 9, 1, 1}, {NaN, 4.5, 0.5, 0.5}, {NaN, 0, 0, 0}},
  };
  krtest::for_each_build([&](const std::string& b) {
    for (const Case& c : cases) {
      const int64_t n = static_cast<int64_t>(c.h.size());
      const IndicatorShape sh = shape(1, n, c.scale);
      std::vector<double> up(n), mid(n), dn(n);
      ASSERT_EQ(kr_indicators_donchian(&sh, c.h.data(), c.l.data(), c.w, up.data(), mid.data(), dn.data()), 0);
      expect_values(up, c.up, b + " upper");
      expect_values(mid, c.mid, b + " middle");
      expect_values(dn, c.dn, b + " lower");
    }
  });
}

TEST(SeriesExamples, DonchianEqualsTheWindowExtremes) {
  // Long series (several work chunks) and windows on both sides of the doubling limit.
  const int64_t nbar = 20000;
  const std::vector<int64_t> c = ramp(2, nbar, 17);
  std::vector<int64_t> h(c), l(c);
  for (size_t i = 0; i < c.size(); ++i) {
    h[i] += static_cast<int64_t>((i * 7919) % 53);
    l[i] -= static_cast<int64_t>((i * 104729) % 61);
  }
  const IndicatorShape sh = shape(2, nbar, 1000);
  krtest::for_each_build([&](const std::string& b) {
    for (int32_t w : {1, 2, 7, 64, 65, 300, 9000}) {
      std::vector<double> up(c.size()), mid(c.size()), dn(c.size());
      ASSERT_EQ(kr_indicators_donchian(&sh, h.data(), l.data(), w, up.data(), mid.data(), dn.data()), 0);
      for (int64_t s = 0; s < 2; ++s) {
        // The reference rescans the whole window, so the bars are sampled to bound the cost: each
        // 41st for the window of 9000, otherwise all up to bar 10000 and then each 97th.
        for (int64_t t = 0; t < nbar; t += (w > 300 ? 41 : (t < 10000 ? 1 : 97))) {
          const size_t i = static_cast<size_t>(s * nbar + t);
          if (t < w - 1) {
            ASSERT_TRUE(krtest::is_canonical_nan(up[i]) && krtest::is_canonical_nan(mid[i]));
            continue;
          }
          // Plain scan over bars t - w + 1 to t, independent of how the indicator finds its
          // extremes. The warm-up check above keeps i - k inside the same series.
          int64_t hh = h[i], ll = l[i];
          for (int64_t k = 1; k < w; ++k) {
            hh = h[i - k] > hh ? h[i - k] : hh;
            ll = l[i - k] < ll ? l[i - k] : ll;
          }
          ASSERT_EQ(up[i], static_cast<double>(hh) / 1000.0) << b << " w " << w << " bar " << t;
          ASSERT_EQ(dn[i], static_cast<double>(ll) / 1000.0) << b << " w " << w << " bar " << t;
          // hh + ll is an exact integer sum, so dividing by 2000 is the one rounding and equality
          // needs no tolerance.
          ASSERT_EQ(mid[i], static_cast<double>(hh + ll) / 2000.0) << b << " w " << w << " bar " << t;
        }
      }
    }
  });
}

TEST(SeriesExamples, StochFirstValuesAndExtremes) {
  const int64_t nbar = 30;
  std::vector<int64_t> h(nbar), l(nbar), top(nbar), bottom(nbar);
  for (int64_t t = 0; t < nbar; ++t) {
    h[t] = 1000 + 10 * t;
    l[t] = 990 + 10 * t - (t % 4);
    top[t] = h[t];  // the close at the highest high of every window of a rising series
    bottom[t] = 900;
  }
  std::vector<int64_t> lows(nbar, 900);
  krtest::for_each_build([&](const std::string& b) {
    const IndicatorShape sh = shape(1, nbar, 1);
    std::vector<double> k(nbar), d(nbar);
    ASSERT_EQ(kr_indicators_stoch(&sh, h.data(), l.data(), top.data(), 5, 3, 3, k.data(), d.data()), 0);
    for (int64_t t = 0; t < nbar; ++t) {
      // The first value falls at bar 4 + 2 + 2 = 8. k could be formed two bars earlier but stays
      // NaN until d exists.
      if (t < 8) {
        EXPECT_TRUE(krtest::is_canonical_nan(k[t]) && krtest::is_canonical_nan(d[t])) << b << " " << t;
      } else {
        EXPECT_TRUE(k[t] == 100.0 && d[t] == 100.0) << b << " " << t;
      }
    }
    // Close and lowest low are both 900, so the numerator is zero at each bar. The windows 4, 2, 2
    // give a first bar of 3 + 1 + 1 = 5.
    ASSERT_EQ(kr_indicators_stoch(&sh, h.data(), lows.data(), bottom.data(), 4, 2, 2, k.data(), d.data()), 0);
    for (int64_t t = 5; t < nbar; ++t) EXPECT_TRUE(k[t] == 0.0 && d[t] == 0.0);
    // All windows 1: the raw stochastic at every bar.
    ASSERT_EQ(kr_indicators_stoch(&sh, h.data(), l.data(), top.data(), 1, 1, 1, k.data(), d.data()), 0);
    // Each window is the bar itself and the close equals its high, so the quotient is (h - l)/(h -
    // l). The range is at least 10, so it does not hit the zero-range case.
    for (int64_t t = 0; t < nbar; ++t) EXPECT_TRUE(k[t] == 100.0 && d[t] == 100.0);
  });
}

TEST(SeriesExamples, StochBlockAndDequePathsAgreeAtTheirBoundary) {
  // The raw stochastic depends on tick differences only: shifting a series by one tick moves its
  // largest magnitude across the boundary of the two paths and must not change a bit.
  const int64_t nbar = 20000, top = 45035996273704;
  const std::vector<int64_t> base = ramp(1, nbar, 9);
  int64_t mx = 0;
  // mx is the largest high before shifting, as h adds 60 to the base. Shifting by top - mx puts
  // the peak of the first series at top and that of the second at top + 1.
  for (int64_t v : base) mx = v + 60 > mx ? v + 60 : mx;
  std::vector<int64_t> h(2 * nbar), l(2 * nbar), c(2 * nbar);
  for (int64_t t = 0; t < nbar; ++t) {
    const int64_t shift = top - mx;
    h[t] = base[t] + 60 + shift;
    l[t] = base[t] - 50 + shift;
    // The close is offset by -45 to 45 from the base, which keeps it between the low at -50 and
    // the high at +60.
    c[t] = base[t] + (t % 11) * 9 - 45 + shift;
    h[nbar + t] = h[t] + 1;
    l[nbar + t] = l[t] + 1;
    c[nbar + t] = c[t] + 1;
  }
  const IndicatorShape sh = shape(2, nbar, 10000);
  krtest::for_each_build([&](const std::string& b) {
    for (int32_t fk : {1, 5, 14, 64, 65, 300, 9000}) {
      std::vector<double> k(2 * nbar), d(2 * nbar);
      ASSERT_EQ(kr_indicators_stoch(&sh, h.data(), l.data(), c.data(), fk, 3, 3, k.data(), d.data()), 0);
      for (int64_t t = 0; t < nbar; ++t) {
        ASSERT_EQ(krtest::bits(k[t]), krtest::bits(k[nbar + t])) << b << " fastk " << fk << " bar " << t;
        ASSERT_EQ(krtest::bits(d[t]), krtest::bits(d[nbar + t])) << b << " fastk " << fk << " bar " << t;
      }
      // Two series made up entirely of NaN would also agree bit for bit. This makes sure that the
      // longest window, too, leaves real values to compare.
      EXPECT_FALSE(std::isnan(k[nbar - 1]));
    }
  });
}

TEST(SeriesExamples, VwapSessionsAndWindows) {
  const std::vector<int64_t> px{100, 200, 300, 400}, vol{1, 3, 2, 5};
  const std::vector<int32_t> keys{7, 7, 9, 7};
  krtest::for_each_build([&](const std::string& b) {
    const IndicatorShape sh = shape(1, 4, 10);
    std::vector<double> out(4);
    ASSERT_EQ(kr_indicators_vwap(&sh, px.data(), nullptr, nullptr, nullptr, vol.data(), keys.data(), 0, out.data()), 0);
    // A session starts where the key differs from the bar before, not where a new key first
    // appears. The last bar returns to key 7 yet restarts at 400/10 = 40; resuming the first
    // session would give 2700/90 = 30.
    expect_values(out, {10, 17.5, 30, 40}, b + " sessions 7,7,9,7");
    ASSERT_EQ(kr_indicators_vwap(&sh, px.data(), nullptr, nullptr, nullptr, vol.data(), nullptr, 0, out.data()), 0);
    expect_values(out, {10, 17.5, 1300.0 / 60.0, 3300.0 / 110.0}, b + " one session");
    ASSERT_EQ(kr_indicators_vwap(&sh, px.data(), nullptr, nullptr, nullptr, vol.data(), nullptr, 2, out.data()), 0);
    // A window of 2 replaces the sessions by a moving sum: bar 2 is (200 * 3 + 300 * 2)/(10 * 5) =
    // 1200/50. Bar 0 has no full window and is NaN.
    expect_values(out, {NaN, 17.5, 1200.0 / 50.0, 2600.0 / 70.0}, b + " w=2");
    ASSERT_EQ(kr_indicators_vwap(&sh, px.data(), nullptr, nullptr, nullptr, vol.data(), nullptr, 5, out.data()), 0);
    expect_values(out, {NaN, NaN, NaN, NaN}, b + " w > nbar");
    // Typical price: (h + l + c) v summed over 3 scale sum(v), one rounding.
    const std::vector<int64_t> h{11, 12}, l{9, 10}, c{10, 11}, v2{1, 1};
    const IndicatorShape s2 = shape(1, 2, 1);
    std::vector<double> o2(2);
    // With a null price array the price is built from h, l and c. At bar 0 this is (11 + 9 + 10)/3
    // = 10.
    ASSERT_EQ(kr_indicators_vwap(&s2, nullptr, h.data(), l.data(), c.data(), v2.data(), nullptr, 1, o2.data()), 0);
    expect_values(o2, {10, 11}, b + " typical w=1");
    // No volume in scope: NaN for that window only; negative prices give negative results.
    const std::vector<int64_t> np{-30, -60, -90}, nv{0, 0, 4};
    const IndicatorShape s3 = shape(1, 3, 3);
    std::vector<double> o3(3);
    ASSERT_EQ(kr_indicators_vwap(&s3, np.data(), nullptr, nullptr, nullptr, nv.data(), nullptr, 2, o3.data()), 0);
    // The window at bar 1 has volume 0 + 0 and gives NaN. Bar 2 recovers with -90 * 4/(3 * 4) =
    // -30, so an empty window leaves nothing behind in the running sums.
    expect_values(o3, {NaN, NaN, -30}, b + " zero volume");
  });
}

}  // namespace
