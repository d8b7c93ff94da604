// Refusals with their exact messages, the tick limits, what a failing call leaves in the outputs,
// and the certificate records of the series exports.
#include "common/certificates.h"
#include "series_test.h"

#include <cmath>
#include <cstring>
#include <functional>

namespace {

using stest::shape;

// Calls the series exports with wrong, borderline and extreme arguments and checks the returned
// status, the text of kr_last_error, what the output buffers hold afterwards and the text of a
// certificate session. Refusals are rows of a table whose closures run one at a time, with status
// and message read straight after each call. The limit tests put accepted and refused values side
// by side, and the output tests fill buffers with a marker first. Certificate records are gathered
// between kr_cert_begin and krtest::end_session, whose returned text is then searched.
struct Refusal {
  const char* what;
  // The call is stored and not made while the table is built. The closures capture the locals of
  // the test by reference, so the table must not outlive that scope.
  std::function<int32_t()> call;
  const char* message;
};

// Positive, small and rising, these ticks pass the price and size checks, so a row fails only for
// the argument it spoils. They serve as open, high, low, close and volume alike.
const int64_t kT[8] = {10, 11, 12, 13, 14, 15, 16, 17};
const int32_t kS[8] = {0, 0, 0, 0, 1, 1, 1, 1};
// The calls of the refusal table share this buffer for all their outputs. That works because none
// of them is meant to deliver a result.
double g_out[64];
const double kV[8] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};

TEST(SeriesChecks, RefusalsAndTheirMessages) {
  // One series of 8 bars, matching the length of kT, kS and kV.
  const IndicatorShape ok = shape(1, 8, 100);
  const IndicatorShape neg = shape(-1, 8, 100);
  // One above the largest scale; LimitsThatPass takes 2^31 itself.
  const IndicatorShape big = shape(1, 8, (INT64_C(1) << 31) + 1);
  // The product of the two sizes is 2^80, which does not fit 64 bits. The shape has to be refused
  // before the product is used or any of the 8-element arrays is read.
  const IndicatorShape huge = shape(INT64_C(1) << 40, INT64_C(1) << 40, 1);
  const int64_t* t = kT;
  double* o = g_out;
  // With two sessions the step from 5 to 3 is the error. Rows that pass one session use only the
  // pair 0, 5, which is valid, so their spoiled tick is what gets reported; it sits at bar 1 or 2,
  // inside that session.
  const int64_t off_bad[] = {0, 5, 3};
  // The end 9 is one past the 8 bars. The row without a high also uses it and still expects the
  // message about high and low, so that check comes before the one on offsets.
  const int64_t off_far[] = {0, 9};
  const int64_t off_neg[] = {-1, 3};
  const int64_t zero_tick[8] = {10, 11, 0, 13, 14, 15, 16, 17};
  // 2^46 is the smallest magnitude refused, since the limit is strict. The array also stands in
  // for a volume and for the y series.
  const int64_t big_tick[8] = {10, INT64_C(1) << 46, 12, 13, 14, 15, 16, 17};
  // The smallest volume refused; 2^40 - 1 passes in LimitsThatPass.
  const int64_t vol_big[8] = {1, 1, INT64_C(1) << 40, 1, 1, 1, 1, 1};
  const int64_t vol_neg[8] = {1, 1, -1, 1, 1, 1, 1, 1};
  // 67000000 is refused although 2^26 is 67108864, and 66999999 passes in LimitsThatPass, so the
  // border lies between those two.
  const double rv_big[3] = {1, 67000000.0, 2};
  // Even the slightest negative value is refused, while -0.0 counts as 0 and passes.
  const double rv_neg[3] = {1, -1e-300, 2};
  // NaN compares false with everything, so a test of the form rv < 0 or rv >= limit would let it
  // through.
  const double rv_nan[3] = {1, NAN, 2};
  const double iv_big[3] = {1, 1e300, 2};
  // Rows that break two rules fix the order of the checks. rv_close with annual 0 and adx with w =
  // 1 get their own message even when the shape is NULL, so those tests run before the shape is
  // looked at. The prefix is part of the contract too: adx answers "adx:" for w = 1 but "ind_adx:"
  // for w = 70000.
  const Refusal cases[] = {
      {"rv_close annual 0 before the shape", [&] { return kr_indicators_rv_close(nullptr, t, 2, o, 0.0); },
       "rv_close: annual > 0"},
      {"rv_close annual NaN", [&] { return kr_indicators_rv_close(&ok, t, 2, o, NAN); }, "rv_close: annual > 0"},
      {"null shape", [&] { return kr_indicators_rv_close(nullptr, t, 2, o, 252.0); }, "indicators: NULL shape"},
      {"negative nsym", [&] { return kr_indicators_macd(&neg, t, 2, 3, 2, o, o, o); },
       "indicators: nsym and nbar must be >= 0"},
      {"scale above 2^31", [&] { return kr_indicators_twap(&big, t, nullptr, o); },
       "indicators: scale must be in [1, 2^31]"},
      {"shape too large", [&] { return kr_indicators_obv(&huge, t, t, o); }, "indicators: shape too large"},
      {"rv_close window", [&] { return kr_indicators_rv_close(&ok, t, 0, o, 252.0); },
       "rv_close: window must be in [1, 65536]"},
      {"rv_close null", [&] { return kr_indicators_rv_close(&ok, t, 2, nullptr, 252.0); }, "rv_close: NULL argument"},
      {"rv_close zero tick", [&] { return kr_indicators_rv_close(&ok, zero_tick, 2, o, 252.0); },
       "rv_close: prices must be positive"},
      {"rv_close 2^46", [&] { return kr_indicators_rv_close(&ok, big_tick, 2, o, 252.0); },
       "rv_close: |ticks| must be below 2^46"},
      {"macd slow window", [&] { return kr_indicators_macd(&ok, t, 12, 65537, 9, o, o, o); },
       "macd: window must be in [1, 65536]"},
      {"macd no output", [&] { return kr_indicators_macd(&ok, t, 12, 26, 9, nullptr, nullptr, nullptr); },
       "macd: NULL argument"},
      {"obv null volume", [&] { return kr_indicators_obv(&ok, t, nullptr, o); }, "obv: NULL argument"},
      {"obv big volume", [&] { return kr_indicators_obv(&ok, t, big_tick, o); },
       "obv: |ticks| and |volume| must be below 2^46"},
      {"correl window", [&] { return kr_indicators_correl(&ok, t, t, 0, -3, o, o); },
       "correl: window must be in [1, 65536]"},
      {"correl no output", [&] { return kr_indicators_correl(&ok, t, t, 0, 3, nullptr, nullptr); },
       "correl: NULL argument"},
      {"correl big y", [&] { return kr_indicators_correl(&ok, t, big_tick, 0, 3, o, o); },
       "correl: |x| and |y| must be below 2^46"},
      {"twap null", [&] { return kr_indicators_twap(&ok, nullptr, kS, o); }, "twap: NULL argument"},
      {"twap 2^46", [&] { return kr_indicators_twap(&ok, big_tick, kS, o); }, "twap: |ticks| must be below 2^46"},
      {"adx w 1 before the shape", [&] { return kr_indicators_adx(nullptr, t, t, t, 1, o, o, o); }, "adx: w >= 2"},
      {"adx w 70000", [&] { return kr_indicators_adx(&ok, t, t, t, 70000, o, o, o); },
       "ind_adx: window must be in [1, 65536]"},
      {"keltner w1 0", [&] { return kr_indicators_keltner(&ok, t, t, t, 20, 0, 2.0, o, o, o); },
       "ind_keltner: window must be in [1, 65536]"},
      {"keltner null close", [&] { return kr_indicators_keltner(&ok, t, t, nullptr, 2, 2, 2.0, o, o, o); },
       "ind_keltner: NULL input"},
      {"stoch slowd", [&] { return kr_indicators_stoch(&ok, t, t, t, 5, 3, 0, o, o); },
       "ind_stoch: window must be in [1, 65536]"},
      {"atr no output", [&] { return kr_indicators_atr(&ok, t, t, t, 3, nullptr); }, "ind_atr: no output"},
      {"atr 2^46", [&] { return kr_indicators_atr(&ok, big_tick, t, t, 3, o); },
       "ind_atr: |ticks| must be below 2^46 (and |ticks| x window below 2^53)"},
      {"donchian null low", [&] { return kr_indicators_donchian(&ok, t, nullptr, 3, o, o, o); },
       "ind_donchian: NULL input"},
      {"donchian 2^46", [&] { return kr_indicators_donchian(&ok, t, big_tick, 3, o, o, o); },
       "ind_donchian: |ticks| must be below 2^46 (and |ticks| x window below 2^53)"},
      {"stoch 2^46", [&] { return kr_indicators_stoch(&ok, t, t, big_tick, 2, 2, 2, o, o); },
       "ind_stoch: |ticks| must be below 2^46 (and |ticks| x window below 2^53)"},
      {"har null", [&] { return kr_indicators_har(1, 3, nullptr, o, o, o); }, "har: bad argument"},
      {"har no output", [&] { return kr_indicators_har(1, 3, kV, nullptr, nullptr, nullptr); }, "har: bad argument"},
      {"har 6.7e7", [&] { return kr_indicators_har(1, 3, rv_big, o, o, o); }, "har: rv must be finite, >= 0 and < 2^26"},
      {"har negative", [&] { return kr_indicators_har(1, 3, rv_neg, o, o, o); },
       "har: rv must be finite, >= 0 and < 2^26"},
      {"har NaN", [&] { return kr_indicators_har(1, 3, rv_nan, o, o, o); }, "har: rv must be finite, >= 0 and < 2^26"},
      {"iv_rank negative nbar", [&] { return kr_indicators_iv_rank(1, -1, kV, 3, o, o); }, "iv_rank: bad argument"},
      {"iv_rank window", [&] { return kr_indicators_iv_rank(1, 3, kV, 0, o, o); },
       "iv_rank: window must be in [1, 65536]"},
      {"iv_rank 1e300", [&] { return kr_indicators_iv_rank(1, 3, iv_big, 2, o, o); }, "iv_rank: iv must be finite"},
      {"vrp no output", [&] { return kr_indicators_vrp(3, kV, kV, nullptr, nullptr); }, "vrp: bad argument"},
      {"vrp negative n", [&] { return kr_indicators_vrp(-1, kV, kV, o, o); }, "vrp: bad argument"},
      {"vwap w -1", [&] { return kr_indicators_vwap(&ok, t, nullptr, nullptr, nullptr, t, nullptr, -1, o); },
       "vwap: w in [0, 65536]"},
      {"vwap w 65537", [&] { return kr_indicators_vwap(&ok, t, nullptr, nullptr, nullptr, t, nullptr, 65537, o); },
       "vwap: w in [0, 65536]"},
      {"vwap no price, no close", [&] { return kr_indicators_vwap(&ok, nullptr, t, t, nullptr, t, nullptr, 0, o); },
       "vwap: NULL argument"},
      {"vwap unused high of 2^46", [&] { return kr_indicators_vwap(&ok, t, big_tick, nullptr, nullptr, t, nullptr, 0, o); },
       "vwap: |ticks| must be below 2^46"},
      {"vwap volume 2^40", [&] { return kr_indicators_vwap(&ok, t, nullptr, nullptr, nullptr, vol_big, nullptr, 0, o); },
       "vwap: volume must be in [0, 2^40)"},
      {"vwap volume -1", [&] { return kr_indicators_vwap(&ok, t, nullptr, nullptr, nullptr, vol_neg, nullptr, 0, o); },
       "vwap: volume must be in [0, 2^40)"},
      {"realized null offsets", [&] { return kr_indicators_realized(&ok, t, t, t, t, 1, nullptr, o, o, o, o); },
       "realized: NULL argument"},
      {"realized gk without high",
       [&] { return kr_indicators_realized(&ok, t, nullptr, t, t, 1, off_far, nullptr, nullptr, nullptr, o); },
       "realized: pk / gk need high and low"},
      {"realized offsets 0,5,3", [&] { return kr_indicators_realized(&ok, t, t, t, t, 2, off_bad, o, o, o, o); },
       "realized: offsets must not decrease"},
      {"realized offsets past nbar", [&] { return kr_indicators_realized(&ok, t, t, t, t, 1, off_far, o, o, o, o); },
       "realized: offsets outside [0, nbar]"},
      {"realized negative offset", [&] { return kr_indicators_realized(&ok, t, t, t, t, 1, off_neg, o, o, o, o); },
       "realized: offsets outside [0, nbar]"},
      {"realized open tick 0",
       [&] { return kr_indicators_realized(&ok, zero_tick, t, t, t, 1, off_bad, o, nullptr, nullptr, nullptr); },
       "realized: prices must be positive"},
      {"realized 2^46", [&] { return kr_indicators_realized(&ok, nullptr, nullptr, nullptr, big_tick, 1, off_bad, o,
                                                            nullptr, nullptr, nullptr); },
       "realized: |ticks| must be below 2^46"},
  };
  for (const Refusal& r : cases) {
    std::fill(std::begin(g_out), std::end(g_out), -7.0);
    EXPECT_EQ(r.call(), -2) << r.what;
    // The whole text is compared, and it must be read before the next call replaces it.
    EXPECT_STREQ(kr_last_error(), r.message) << r.what;
  }
}

TEST(SeriesChecks, LimitsThatPass) {
  const IndicatorShape ok = shape(1, 8, INT64_C(1) << 31);
  double o[8];
  // The accepted edges are the largest whole number under the refused 67000000, a negative zero,
  // and a subnormal that must not be taken for an error.
  const double rv[4] = {66999999.0, -0.0, 0.0, 1e-320};
  EXPECT_EQ(kr_indicators_har(1, 4, rv, o, nullptr, nullptr), 0);
  // Success leaves an empty message, so the text of an earlier refusal does not linger.
  EXPECT_STREQ(kr_last_error(), "");
  const int64_t vol[8] = {(INT64_C(1) << 40) - 1, 0, 1, 2, 3, 4, 5, 6};
  // A window of 65536 over 8 bars is accepted: the window is limited by its own range and not by
  // nbar.
  EXPECT_EQ(kr_indicators_vwap(&ok, kT, nullptr, nullptr, nullptr, vol, nullptr, 65536, o), 0);
  // Without a price series, high, low and close together take its place; the refusal table shows
  // that leaving out the close as well is an error.
  EXPECT_EQ(kr_indicators_vwap(&ok, nullptr, kT, kT, kT, vol, kS, 0, o), 0);
  const int64_t off0[] = {0};
  // Zero sessions still need an offsets array of one entry, and here no output is required.
  EXPECT_EQ(kr_indicators_realized(&ok, nullptr, nullptr, nullptr, kT, 0, off0, nullptr, nullptr, nullptr, nullptr), 0);
  // nsym = 0 or nbar = 0: nothing to do, status 0.
  const IndicatorShape empty = shape(0, 8, 1), flat = shape(3, 0, 1);
  EXPECT_EQ(kr_indicators_stoch(&empty, kT, kT, kT, 5, 3, 3, o, o), 0);
  EXPECT_EQ(kr_indicators_adx(&flat, kT, kT, kT, 5, o, o, o), 0);
  EXPECT_EQ(kr_indicators_har(0, 5, kV, o, o, o), 0);
}

TEST(SeriesChecks, TickLimitsAtTheirBoundaries) {
  // ATR: |tick| x (2w + 2) must stay below 2^53. With ticks of 2^46 - 1: w = 63 gives 128 x
  // (2^46 - 1) < 2^53 and passes; w = 64 gives 130 x (2^46 - 1) >= 2^53 and fails.
  const int64_t m = (INT64_C(1) << 46) - 1;
  // 70 bars are enough for both windows to fill, so the outcome depends on the ticks and not on a
  // series that is too short.
  std::vector<int64_t> x(70, m);
  const IndicatorShape sh = shape(1, 70, 1);
  std::vector<double> o(70);
  krtest::for_each_build([&](const std::string& b) {
    // 128 x (2^46 - 1) is 2^53 - 128, just inside the range where a double holds every whole
    // number.
    EXPECT_EQ(kr_indicators_atr(&sh, x.data(), x.data(), x.data(), 63, o.data()), 0) << b;
    EXPECT_EQ(kr_indicators_atr(&sh, x.data(), x.data(), x.data(), 64, o.data()), -2) << b;
    // ADX with w = 1000: ticks of 4e12 pass, 5e12 fail.
    std::vector<int64_t> a(2100, 4000000000000), c(2100, 5000000000000);
    // 2^53 is about 9.007e15. Passing at 4e12 and failing at 5e12 puts the factor on a tick
    // between about 1801 and 2251, so near twice the window and not the window itself.
    const IndicatorShape s2 = shape(1, 2100, 1);
    std::vector<double> p(2100);
    EXPECT_EQ(kr_indicators_adx(&s2, a.data(), a.data(), a.data(), 1000, p.data(), nullptr, nullptr), 0) << b;
    EXPECT_EQ(kr_indicators_adx(&s2, c.data(), c.data(), c.data(), 1000, p.data(), nullptr, nullptr), -2) << b;
    // MACD: max(fast, slow) x |tick|; Keltner: 2 max(w0, w1) + 2.
    std::vector<int64_t> q(300, INT64_C(1) << 45);
    const IndicatorShape s3 = shape(1, 300, 1);
    std::vector<double> r(300);
    // 255 x 2^45 is below 2^53, while 256 x 2^45 equals it and fails, so the limit is strict. The
    // next call puts the long window in the fast slot to show that the larger of the two counts.
    EXPECT_EQ(kr_indicators_macd(&s3, q.data(), 3, 255, 2, r.data(), nullptr, nullptr), 0) << b;
    EXPECT_EQ(kr_indicators_macd(&s3, q.data(), 256, 3, 2, r.data(), nullptr, nullptr), -2) << b;
    // This reads the message of the call just above, so no other kernel call may come between
    // them.
    EXPECT_STREQ(kr_last_error(), "macd: |ticks| must be below 2^46 and |ticks| x window below 2^53");
    // The factor is 2 x 126 + 2 = 254 here. The next call has the larger window in second place,
    // and 2 x 127 + 2 = 256 reaches 2^53 exactly.
    EXPECT_EQ(kr_indicators_keltner(&s3, q.data(), q.data(), q.data(), 126, 3, 1.0, r.data(), nullptr, nullptr), 0);
    EXPECT_EQ(kr_indicators_keltner(&s3, q.data(), q.data(), q.data(), 3, 127, 1.0, r.data(), nullptr, nullptr), -2);
    // Extreme ticks fail cleanly (no overflow on the way).
    std::vector<int64_t> e{INT64_MIN, INT64_MAX, INT64_MIN, 0, INT64_MAX};
    // INT64_MIN has no positive counterpart, so taking its magnitude by negation overflows, and so
    // does the difference between the two extremes. The tick check has to come out right without
    // either.
    const IndicatorShape s4 = shape(1, 5, 1);
    std::vector<double> f(5);
    EXPECT_EQ(kr_indicators_adx(&s4, e.data(), e.data(), e.data(), 2, f.data(), f.data(), f.data()), -2);
    EXPECT_EQ(kr_indicators_stoch(&s4, e.data(), e.data(), e.data(), 2, 1, 1, f.data(), f.data()), -2);
    EXPECT_EQ(kr_indicators_donchian(&s4, e.data(), e.data(), 2, f.data(), f.data(), f.data()), -2);
    EXPECT_EQ(kr_indicators_correl(&s4, e.data(), e.data(), 0, 2, f.data(), f.data()), -2);
    EXPECT_EQ(kr_indicators_obv(&s4, e.data(), e.data(), f.data()), -2);
  });
}

TEST(SeriesChecks, WhatAFailedRunLeavesInTheOutputs) {
  // Series 1 of 3 holds a tick of 2^46. The recurrence kernels compute and write every series;
  // the stochastic, Donchian, correlation and OBV leave the failing series untouched.
  const int64_t nbar = 30, nsym = 3;
  // The series lie one after another, so bar t of series s is at s * nbar + t.
  std::vector<int64_t> x(nsym * nbar);
  // The step of 37 modulo 101 spreads the ticks over 1000 to 1100, so the kernels see rises and
  // falls.
  for (int64_t i = 0; i < nsym * nbar; ++i) x[i] = 1000 + (i * 37) % 101;
  // Index 37, which is bar 7 of series 1. Series 0 and 2 stay valid on both sides of it.
  x[nbar + 7] = INT64_C(1) << 46;
  const IndicatorShape sh = shape(nsym, nbar, 1);
  const size_t n = x.size();
  // True only if all bars of the series still hold the marker, which must be the value
  // stest::marked writes. A NaN written for a warm-up bar differs from it and counts as touched.
  auto untouched = [&](const std::vector<double>& o, int64_t s) {
    for (int64_t t = 0; t < nbar; ++t)
      if (o[s * nbar + t] != -12345.5) return false;
    return true;
  };
  krtest::for_each_build([&](const std::string& b) {
    std::vector<double> o = stest::marked(n), p = stest::marked(n);
    EXPECT_EQ(kr_indicators_stoch(&sh, x.data(), x.data(), x.data(), 3, 2, 2, o.data(), p.data()), -2);
    EXPECT_TRUE(untouched(o, 1) && untouched(p, 1) && !untouched(o, 0) && !untouched(o, 2)) << b;
    // The marker is set again before each call; otherwise values from the previous kernel would
    // pass for output of this one.
    o = stest::marked(n);
    EXPECT_EQ(kr_indicators_donchian(&sh, x.data(), x.data(), 4, o.data(), nullptr, nullptr), -2);
    EXPECT_TRUE(untouched(o, 1) && !untouched(o, 0) && !untouched(o, 2)) << b;
    o = stest::marked(n);
    EXPECT_EQ(kr_indicators_correl(&sh, x.data(), x.data(), 0, 4, o.data(), nullptr), -2);
    EXPECT_TRUE(untouched(o, 1) && !untouched(o, 0) && !untouched(o, 2)) << b;
    o = stest::marked(n);
    EXPECT_EQ(kr_indicators_obv(&sh, x.data(), x.data(), o.data()), -2);
    EXPECT_TRUE(untouched(o, 1) && !untouched(o, 0)) << b;
    o = stest::marked(n);
    EXPECT_EQ(kr_indicators_atr(&sh, x.data(), x.data(), x.data(), 3, o.data()), -2);
    // Status -2 does not mean the buffer is unchanged: here even the failing series has been
    // written. Callers must go by the status and not by the contents.
    EXPECT_TRUE(!untouched(o, 0) && !untouched(o, 1) && !untouched(o, 2)) << b;
    // A refusal before the run writes nothing.
    o = stest::marked(n);
    // The tick check of twap covers the whole input before anything is computed, so the two valid
    // series stay untouched as well.
    EXPECT_EQ(kr_indicators_twap(&sh, x.data(), nullptr, o.data()), -2);
    EXPECT_TRUE(untouched(o, 0) && untouched(o, 1) && untouched(o, 2));
  });
}

TEST(SeriesChecks, HarMeansStayExactUpToTheLimit) {
  // Twenty-two values just under 6.7e7: a 128-bit FixedSum of their images wraps past 2^127
  // (values of 2^27) and its images stop at 2^25; the means must still be exact.
  std::vector<double> v(30);
  // Steps of 0.25 are exact at this size, and the lowest value, 66999991.75, is still above 2^25,
  // so the whole series lies in the range in question.
  for (int i = 0; i < 30; ++i) v[i] = 66999999.0 - i * 0.25;
  krtest::for_each_build([&](const std::string& b) {
    std::vector<double> d(30), m5(30), m22(30);
    ASSERT_EQ(kr_indicators_har(1, 30, v.data(), d.data(), m5.data(), m22.data()), 0);
    // The five-bar window is first full at bar 4. The values fall, so v[j] is the smallest in its
    // window and the mean lies above it.
    for (int j = 4; j < 30; ++j) {
      // Five consecutive values a, a - 0.25, ..., a - 1: mean a - 0.5, exact.
      EXPECT_EQ(m5[j], v[j] + 0.5) << b << " bar " << j;
    }
    // The 22 values end at v[j] and lie 0 to 21 steps of 0.25 above it; the mean offset is 21 / 2
    // x 0.25 = 2.625, which is 21 * 0.125.
    for (int j = 21; j < 30; ++j) EXPECT_EQ(m22[j], v[j] + 21 * 0.125) << b << " bar " << j;
    // The first output is the input itself, bit for bit.
    EXPECT_TRUE(stest::bits_equal(d, v));
  });
}

// ---- certificate records ----

TEST(SeriesChecks, CertificateRecords) {
  std::vector<int64_t> x(50);
  for (int i = 0; i < 50; ++i) x[i] = 1000 + i;
  std::vector<double> o(50), p(50);
  const IndicatorShape sh = shape(1, 50, 100);
  // Opens the session that gathers the records of the calls below; a single end_session returns
  // them all in one text.
  ASSERT_EQ(kr_cert_begin(), 0);
  // Only the third output is asked for, and the record must then begin its outputs with out2: NULL
  // outputs are left out and the others keep their position in the name.
  ASSERT_EQ(kr_indicators_macd(&sh, x.data(), 12, 26, 9, nullptr, nullptr, o.data()), 0);
  ASSERT_EQ(kr_indicators_stoch(&sh, x.data(), x.data(), x.data(), 1, 1, 1, o.data(), nullptr), 0);
  // Any nonzero flag counts as shared: 5 goes in and the record shows 1.
  ASSERT_EQ(kr_indicators_correl(&sh, x.data(), x.data(), 5, 4, o.data(), p.data()), 0);
  ASSERT_EQ(kr_indicators_twap(&sh, x.data(), nullptr, o.data()), 0);
  // Two sessions need three offsets. They are recorded as 32-bit words, two to each 64-bit value,
  // hence the length 6; for the same reason 50 ticks appear as 100.
  const int64_t off[] = {0, 20, 50};
  double rv[2];
  ASSERT_EQ(kr_indicators_realized(&sh, nullptr, nullptr, nullptr, x.data(), 2, off, rv, nullptr, nullptr, nullptr), 0);
  const double v[3] = {0.3, 0.2, 0.1};
  // With the first output NULL only var_spread may appear, which is why vol_spread is searched for
  // and must be absent.
  ASSERT_EQ(kr_indicators_vrp(3, v, v, nullptr, o.data()), 0);
  // No series means no values, so the three-element v is long enough for nbar = 7. The empty call
  // still leaves a record, with n = 0.
  ASSERT_EQ(kr_indicators_har(0, 7, v, o.data(), nullptr, nullptr), 0);
  ASSERT_EQ(kr_indicators_keltner(&sh, x.data(), x.data(), x.data(), 20, 10, 1.5, o.data(), nullptr, nullptr), 0);
  const std::string c = krtest::end_session();
  // A plain substring search over the whole session: field order and spacing count, but a fragment
  // without a kernel name may match in any of the records.
  auto has = [&](const char* s) { return c.find(s) != std::string::npos; };
  EXPECT_TRUE(has("\"name\":\"ind_macd\",\"n\":50,\"params\":{\"nsym\":1,\"nbar\":50,\"scale\":100,\"fast\":12,"
                  "\"slow\":26,\"signal\":9}"))
      << c;
  EXPECT_TRUE(has("\"outputs\":[{\"name\":\"out2\""));
  // These are the three windows of the stochastic. They are recorded by position, and d0 is 0
  // because that call has no multiplier; the Keltner record further down shows 1.5 there.
  EXPECT_TRUE(has("\"params\":{\"nsym\":1,\"nbar\":50,\"scale\":100,\"p0\":1,\"p1\":1,\"p2\":1,\"d0\":0}"));
  EXPECT_TRUE(has("\"params\":{\"nsym\":1,\"nbar\":50,\"scale\":100,\"w\":4,\"y_shared\":1}"));
  EXPECT_TRUE(has("{\"name\":\"y\",\"type\":\"i32\",\"len\":100,"));
  EXPECT_TRUE(has("\"name\":\"ind_twap\",\"n\":50,\"params\":{\"nsym\":1,\"nbar\":50,\"scale\":100},\"inputs\":[{"
                  "\"name\":\"price\",\"type\":\"i32\",\"len\":100,"));
  // The closing brace right after nsess shows that this record carries no scale, although the
  // shape passed in has 100.
  EXPECT_TRUE(has("\"name\":\"ind_realized\",\"n\":50,\"params\":{\"nsym\":1,\"nbar\":50,\"nsess\":2}"));
  EXPECT_TRUE(has("{\"name\":\"off\",\"type\":\"i32\",\"len\":6,"));
  // This output has one value per session and not one per bar.
  EXPECT_TRUE(has("{\"name\":\"rv\",\"type\":\"f64\",\"len\":2,"));
  EXPECT_TRUE(has("\"name\":\"ind_vrp\",\"n\":3,\"params\":{}"));
  EXPECT_TRUE(has("{\"name\":\"var_spread\",\"type\":\"f64\",\"len\":3,"));
  EXPECT_FALSE(has("vol_spread"));
  EXPECT_TRUE(has("\"path\":\"cpu\""));
  EXPECT_TRUE(has("\"name\":\"ind_har\",\"n\":0,\"params\":{\"nsym\":0,\"nbar\":7,\"scale\":1}"));
  EXPECT_TRUE(has("\"params\":{\"nsym\":1,\"nbar\":50,\"scale\":100,\"p0\":20,\"p1\":10,\"d0\":1.5}"));
  // A failing call records nothing.
  ASSERT_EQ(kr_cert_begin(), 0);
  // The window of 0 is refused inside an open session, so the session text must not name the
  // kernel at all.
  EXPECT_EQ(kr_indicators_atr(&sh, x.data(), x.data(), x.data(), 0, o.data()), -2);
  EXPECT_EQ(krtest::end_session().find("ind_atr"), std::string::npos);
}

}  // namespace
