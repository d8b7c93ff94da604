// Every series kernel against exact values: rationals rounded once (Python fractions) and, for
// the square-root and logarithm measures, 60-digit values rounded once (mpmath); in every build.
#include "series_test.h"

#include "indicators/series/exact_log.h"

#include "har_fixture.inc"
#include "kernel_fixture.inc"

namespace {

using stest::expect_column;

// The cast comes before the multiplication, so the product is formed in size_t. It is the length
// of a full output column: one double for each symbol and bar.
const size_t kN = static_cast<size_t>(kFixNsym) * kFixNbar;
const IndicatorShape kShape = stest::shape(kFixNsym, kFixNbar, kFixScale);

// The fixture tables are long long while the exports take int64_t, which is plain long on 64-bit
// Linux. The two are distinct types of equal width, so the pointer has to be cast; no data is
// copied.
const int64_t* col(const long long* p) { return reinterpret_cast<const int64_t*>(p); }

// The buffers a, p and m are reused from one kernel to the next, so a kernel's columns must be
// compared before the following call overwrites them. A failed ASSERT leaves the lambda, which
// ends the checks for that build and not just for that kernel.
TEST(SeriesFixtures, RecurrenceKernelsEqualExactRationals) {
  krtest::for_each_build([](const std::string& b) {
    std::vector<double> a(kN), p(kN), m(kN);
    ASSERT_EQ(kr_indicators_atr(&kShape, col(fix_hi), col(fix_lo), col(fix_cl), 14, a.data()), 0);
    expect_column(a, fix_atr14, kN, b + " atr");
    ASSERT_EQ(kr_indicators_macd(&kShape, col(fix_cl), 12, 26, 9, a.data(), p.data(), m.data()), 0);
    expect_column(a, fix_macd_line, kN, b + " macd line");
    expect_column(p, fix_macd_signal, kN, b + " macd signal");
    expect_column(m, fix_macd_hist, kN, b + " macd histogram");
    ASSERT_EQ(kr_indicators_adx(&kShape, col(fix_hi), col(fix_lo), col(fix_cl), 14, a.data(), p.data(), m.data()), 0);
    expect_column(a, fix_adx, kN, b + " adx");
    expect_column(p, fix_pdi, kN, b + " +di");
    expect_column(m, fix_mdi, kN, b + " -di");
    ASSERT_EQ(kr_indicators_keltner(&kShape, col(fix_hi), col(fix_lo), col(fix_cl), 20, 10, 2.0, a.data(), p.data(),
                                    m.data()),
              0);
    expect_column(a, fix_kc_up, kN, b + " keltner upper");
    expect_column(p, fix_kc_mid, kN, b + " keltner middle");
    expect_column(m, fix_kc_dn, kN, b + " keltner lower");
  });
}

TEST(SeriesFixtures, RangeKernelsEqualExactRationals) {
  krtest::for_each_build([](const std::string& b) {
    std::vector<double> a(kN), p(kN), m(kN);
    ASSERT_EQ(kr_indicators_stoch(&kShape, col(fix_hi), col(fix_lo), col(fix_cl), 5, 3, 3, a.data(), p.data()), 0);
    expect_column(a, fix_stoch_k, kN, b + " %K");
    expect_column(p, fix_stoch_d, kN, b + " %D");
    ASSERT_EQ(kr_indicators_donchian(&kShape, col(fix_hi), col(fix_lo), 20, a.data(), p.data(), m.data()), 0);
    expect_column(a, fix_dc_up, kN, b + " donchian upper");
    expect_column(p, fix_dc_mid, kN, b + " donchian middle");
    expect_column(m, fix_dc_dn, kN, b + " donchian lower");
  });
}

TEST(SeriesFixtures, VwapAndCorrelationEqualExactValues) {
  krtest::for_each_build([](const std::string& b) {
    std::vector<double> a(kN), p(kN);
    // This is the typical-price form with a rolling window: the price column is null, so high, low
    // and close are supplied, and with no session map the window of 10 bars applies.
    ASSERT_EQ(kr_indicators_vwap(&kShape, nullptr, col(fix_hi), col(fix_lo), col(fix_cl), col(fix_vol), nullptr, 10,
                                 a.data()),
              0);
    expect_column(a, fix_vwap_tp10, kN, b + " vwap typical w=10");
    // The map has kFixNbar entries, not kN, because one session map serves every symbol.
    std::vector<int32_t> sess(kFixNbar);
    // Integer division cuts sessions of 37 bars: bars 0 to 36 get id 0, bars 37 to 73 get id 1,
    // and so on.
    for (int t = 0; t < kFixNbar; ++t) sess[t] = t / 37;
    // The other form: a price column replaces high, low and close, and the session map replaces
    // the window, which is passed as 0.
    ASSERT_EQ(kr_indicators_vwap(&kShape, col(fix_cl), nullptr, nullptr, nullptr, col(fix_vol), sess.data(), 0,
                                 a.data()),
              0);
    expect_column(a, fix_vwap_px_sess, kN, b + " vwap sessions");
    ASSERT_EQ(kr_indicators_correl(&kShape, col(fix_cl), col(fix_hi), 0, 15, a.data(), p.data()), 0);
    expect_column(a, fix_correl, kN, b + " correlation");
    expect_column(p, fix_slope, kN, b + " slope");
  });
}

TEST(SeriesFixtures, RangeMeasuresEqualHighPrecisionValues) {
  // Five boundaries delimit four half-open sessions of 40 bars, the first being bars 0 to 39.
  const int64_t off[] = {0, 40, 80, 120, 160};
  krtest::for_each_build([&](const std::string& b) {
    // Outputs hold one value per symbol and session, hence the factor 4 where the other tests use
    // the bar count. The two null arguments in the call leave out the measures that have no
    // fixture here.
    std::vector<double> pk(kFixNsym * 4), gk(kFixNsym * 4);
    ASSERT_EQ(kr_indicators_realized(&kShape, col(fix_op), col(fix_hi), col(fix_lo), col(fix_cl), 4, off, nullptr,
                                     nullptr, pk.data(), gk.data()),
              0);
    expect_column(pk, fix_pk, pk.size(), b + " parkinson");
    expect_column(gk, fix_gk, gk.size(), b + " garman-klass");
  });
}

TEST(SeriesFixtures, HarMeansEqualExactRationals) {
  // Each fixture series through the export, two copies side by side, in every build.
  for (const HarFixture& f : har_fixtures) {
    std::vector<double> v(2 * static_cast<size_t>(f.n));
    // The fixture stores bit patterns, so the input doubles are rebuilt without decimal rounding.
    // The same series fills both halves, so anything carried over from the end of the first copy
    // would show up in the second.
    for (int j = 0; j < f.n; ++j) v[j] = v[f.n + j] = stest::from_bits(f.v[j]);
    krtest::for_each_build([&](const std::string& b) {
      std::vector<double> d(v.size()), m5(v.size()), m22(v.size());
      ASSERT_EQ(kr_indicators_har(2, f.n, v.data(), d.data(), m5.data(), m22.data()), 0);
      for (int s = 0; s < 2; ++s) {
        const std::vector<double> c5(m5.begin() + s * f.n, m5.begin() + (s + 1) * f.n);
        const std::vector<double> c22(m22.begin() + s * f.n, m22.begin() + (s + 1) * f.n);
        expect_column(c5, f.m5, f.n, b + " " + f.name + " mean of 5");
        expect_column(c22, f.m22, f.n, b + " " + f.name + " mean of 22");
      }
      // The first output must reproduce the input bit for bit across both copies; only the other
      // two columns are averages.
      EXPECT_TRUE(stest::bits_equal(d, v));
    });
  }
}

TEST(SeriesFixtures, RealizedLn2ClosedForms) {
  // Closes doubling bar to bar, highs twice the lows, the close twice the open.
  const std::vector<int64_t> cl{1000, 2000, 4000, 8000}, op{500, 1000, 2000, 4000};
  const std::vector<int64_t> hi{2000, 4000, 8000, 8000}, lo{1000, 2000, 4000, 4000};
  // The expected values below are built from the engine's own ln 2, so the equality checks test
  // the sums and products rather than the logarithm.
  const double r = krind::log_ratio(2, 1);
  // pi/2 times the exact bipower sum 2 fl(r^2), rounded once (64-bit long double suffices here).
  const double bv_want = static_cast<double>(1.57079632679489661923132169163975144L * (2.0L * (r * r)));
  krtest::for_each_build([&](const std::string& b) {
    const IndicatorShape sh = stest::shape(1, 4, 100);
    // Sessions: empty, one bar, two bars.
    const int64_t off[] = {0, 0, 1, 3};
    double rv[3], bv[3], pk[3], gk[3];
    ASSERT_EQ(kr_indicators_realized(&sh, op.data(), hi.data(), lo.data(), cl.data(), 3, off, rv, bv, pk, gk), 0);
    // An empty session has no measure at all. One bar has a range but no return, so rv and bv are
    // NaN. Two bars give one return, which is enough for rv, but bv multiplies adjacent returns
    // and needs two.
    for (double v : {rv[0], bv[0], pk[0], gk[0], rv[1], bv[1], bv[2]}) EXPECT_TRUE(krtest::is_canonical_nan(v)) << b;
    EXPECT_EQ(pk[1], kLn2Quarter) << b;  // one bar with H/L = 2
    EXPECT_EQ(gk[1], kGkLn2) << b;       // and cl/op = 2
    // Only the return from bar 1 to bar 2 counts. The move from bar 0 into bar 1 crosses the
    // session boundary; including it would give 2 r^2.
    EXPECT_EQ(rv[2], r * r) << b;        // one return of ln 2
    const int64_t all[] = {0, 4};
    ASSERT_EQ(kr_indicators_realized(&sh, op.data(), hi.data(), lo.data(), cl.data(), 1, all, rv, bv, pk, gk), 0);
    EXPECT_EQ(rv[0], 3.0 * (r * r)) << b;
    EXPECT_EQ(bv[0], bv_want) << b;
    // The range is that of the whole session, not a sum over bars: highest high 8000 over lowest
    // low 1000 is 8, although each bar alone has a ratio of 2.
    EXPECT_EQ(pk[0], kPkLn8) << b;
    // Uses the same range of 8 with the last close over the first open, 8000 / 500 = 16.
    EXPECT_EQ(gk[0], kGkLn8Ln16) << b;
  });
}

}  // namespace
