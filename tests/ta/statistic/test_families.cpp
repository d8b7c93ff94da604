// The regression family, BETA and CORREL, the order statistics and KURTOSIS through their slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "indicators/dd.h"
#include "numerics/double_double.h"
#include "ta/common/slot_harness.h"

namespace {
using kr::i128;
using tatest::check_entry;
using tatest::make_params;
using tatest::Series;
using tatest::x0_series;
using tatest::pair_series;


struct Stated {
  const char* name;
  std::vector<tatest::Frac> params;
  int64_t scale;
  std::vector<int64_t> ticks;
  double value;  // at the last bar
};

TEST(TaStatistic, StatedValues) {
  const Stated cases[] = {
      {"LINEARREG_SLOPE", {{4}}, 1, {10, 20, 30, 40}, 10.0},
      {"LINEARREG_INTERCEPT", {{4}}, 1, {10, 20, 30, 40}, 10.0},
      {"LINEARREG", {{4}}, 1, {10, 20, 30, 40}, 40.0},
      {"TSF", {{4}}, 1, {10, 20, 30, 40}, 50.0},
      {"LINEARREG_SLOPE", {{3}}, 100, {1000, 1100, 1200}, 1.0},
      {"LINEARREG_ANGLE", {{4}}, 1, {10, 20, 30, 40}, 84.28940686250036},
      {"LINEARREG_ANGLE", {{3}}, 100, {1000, 1100, 1200}, 45.0},
      {"LINEARREG_ANGLE", {{3}}, 1, {4, 4, 4}, 0.0},
      {"LINEARREG_ANGLE", {{2}}, 1, {9, 5}, -75.96375653207352},
      {"LINEARREG", {{2}}, 1, {5, 9}, 9.0},
      {"LINEARREG_INTERCEPT", {{2}}, 1, {5, 9}, 5.0},
      {"TSF", {{2}}, 1, {5, 9}, 13.0},
      {"LINEARREG_SLOPE", {{3}}, 1, {4, 4, 4}, 0.0},
      {"TSF", {{3}}, 4, {6, 6, 6}, 1.5},
      {"PERCENTRANK", {{3}}, 1, {1, 5, 9, 5}, 33.333333333333336},
      {"PERCENTRANK", {{3}}, 1, {1, 2, 3, 4}, 100.0},
      {"PERCENTRANK", {{3}}, 1, {3, 3, 3, 3}, 0.0},
      {"MEDIAN", {{4}}, 1, {1, 4, 2, 3}, 2.5},
      {"MEDIAN", {{3}}, 1, {5, 1, 3}, 3.0},
      {"MEDIAN", {{2}}, 3, {1, 2}, 0.5},
      {"MEDIAN", {{2}}, 1, {1, 2}, 1.5},
      {"MEDIAN", {{1}}, 3, {4, 1}, 1.0 / 3},
      {"PERCENTILE", {{4}, {50}}, 1, {4, 1, 3, 2}, 2.0},
      {"PERCENTILE", {{4}, {501, 10}}, 1, {4, 1, 3, 2}, 3.0},
      {"PERCENTILE", {{4}, {0}}, 1, {4, 1, 3, 2}, 1.0},
      {"PERCENTILE", {{4}, {100}}, 1, {4, 1, 3, 2}, 4.0},
      {"PERCENTILE", {{10}, {25}}, 1, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 3.0},
      {"KURTOSIS", {{4}}, 1, {1, 2, 3, 4}, -1.2},
      {"KURTOSIS", {{5}}, 1, {1, 2, 3, 4, 100}, 4.986865957200654},
  };
  for (const Stated& c : cases) {
    const std::vector<double> v = check_entry(c.name, make_params(c.params), c.scale, x0_series(c.ticks));
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v.back(), c.value) << c.name;
  }
  EXPECT_TRUE(std::isnan(check_entry("KURTOSIS", make_params({{4}}), 1, x0_series({5, 5, 5, 5})).back()));
}

TEST(TaStatistic, CorrelAndBeta) {
  const std::vector<int64_t> x = tatest::walk(400, 100000, 300, 3);
  std::vector<int64_t> twice(x.size()), neg(x.size()), flat(x.size(), 77);
  for (size_t i = 0; i < x.size(); ++i) twice[i] = 2 * x[i] + 12345, neg[i] = -x[i];
  const auto p = make_params({{30}});
  const std::vector<double> up = check_entry("CORREL", p, 1, pair_series(x, twice));
  const std::vector<double> down = check_entry("CORREL", p, 1, pair_series(x, neg));
  const std::vector<double> zero = check_entry("CORREL", p, 1, pair_series(x, flat));
  for (size_t i = 29; i < x.size(); ++i) {
    EXPECT_EQ(up[i], 1.0) << i;
    EXPECT_EQ(down[i], -1.0) << i;
    EXPECT_EQ(zero[i], 0.0) << i;
  }
  for (double v : check_entry("CORREL", make_params({{1}}), 1, pair_series(x, twice))) EXPECT_EQ(v, 0.0);
  const std::vector<double> beta = check_entry("BETA", make_params({{5}}), 1, pair_series(x, x));
  for (size_t i = 5; i < x.size(); ++i) EXPECT_EQ(beta[i], 1.0) << i;
  for (double v : check_entry("BETA", make_params({{5}}), 1, pair_series(x, flat))) {
    if (!std::isnan(v)) {
      EXPECT_EQ(v, 0.0);
    }
  }
  const std::vector<double> one = check_entry("BETA", make_params({{1}}), 1, pair_series(x, twice));
  for (size_t i = 1; i < x.size(); ++i) EXPECT_EQ(one[i], 0.0);
  // A tick of 0 in x0 gives a return of 0 after it, never an infinity.
  const std::vector<double> through_zero = check_entry("BETA", make_params({{2}}), 1, pair_series({3, 0, 4, 6, 7}, {1, 2, 3, 5, 6}));
  for (size_t i = 2; i < 5; ++i) EXPECT_TRUE(std::isfinite(through_zero[i])) << i;
}

// A constant added to every tick changes no bit of CORREL, KURTOSIS or the slope.
TEST(TaStatistic, ShiftInvariance) {
  const std::vector<int64_t> x = tatest::walk(600, 0, 5000, 11), y = tatest::walk(600, 0, 700, 12);
  for (int64_t c : {INT64_C(1) << 44, -(INT64_C(1) << 45) + 100000}) {
    std::vector<int64_t> xs = x, ys = y;
    for (auto& v : xs) v += c;
    for (auto& v : ys) v -= c / 3;
    tatest::expect_same_bits(check_entry("CORREL", make_params({{40}}), 1, pair_series(x, y)),
                             check_entry("CORREL", make_params({{40}}), 1, pair_series(xs, ys)), 39, "CORREL");
    tatest::expect_same_bits(check_entry("KURTOSIS", make_params({{40}}), 7, x0_series(x)),
                             check_entry("KURTOSIS", make_params({{40}}), 3, x0_series(xs)), 39, "KURTOSIS");
    tatest::expect_same_bits(check_entry("LINEARREG_SLOPE", make_params({{40}}), 7, x0_series(x)),
                             check_entry("LINEARREG_SLOPE", make_params({{40}}), 7, x0_series(xs)), 39, "LINEARREG_SLOPE");
  }
}

// LINEARREG_ANGLE's batch (slopes first, arctangents a vector of bars at a time) against its
// stream in every build: segments whose slopes in price units cross the arctangent's branches
// (|slope| 0.1 and 1, exactly and either side, up to 2^20 and both signs), flats, and ticks near
// 2^46, at scales 1, 100 and 2^33, with windows up to the whole series.
TEST(TaStatistic, AngleBatchAgainstStreamAcrossBranches) {
  std::vector<int64_t> ticks;
  int64_t y = 0;
  for (int64_t step : std::vector<int64_t>{0, 10, 11, 9, 100, 101, 99, -100, -101, 1000, 3, -7, INT64_C(1) << 20, -(INT64_C(1) << 20), 0})
    for (int i = 0; i < 23; ++i) ticks.push_back(y += step);
  std::vector<int64_t> big = ticks;
  for (auto& v : big) v += (INT64_C(1) << 46) - (INT64_C(1) << 26);
  for (int64_t scale : {INT64_C(1), INT64_C(100), INT64_C(1) << 33})
    for (int64_t n : {INT64_C(2), INT64_C(3), INT64_C(14), INT64_C(40), static_cast<int64_t>(ticks.size())}) {
      check_entry("LINEARREG_ANGLE", make_params({{n}}), scale, x0_series(ticks));
      check_entry("LINEARREG_ANGLE", make_params({{n}}), scale, x0_series(big));
    }
}

// The angle's batch divides the slope's numerator in the lanes while it is below 2^53 and takes
// the step's DoubleDouble numerator above: ramps of about 2^53 / D ticks a bar for windows of 200
// and 230 put the numerator either side of 2^53 (and of -2^53), against the stream in every
// build.
TEST(TaStatistic, AngleNumeratorsEitherSideOf2To53) {
  std::vector<int64_t> ticks;
  int64_t y = 0;
  // 2^53 / D is 67555683.3 for 200 bars and 38624945.7 for 230; the small wobble gives odd
  // numerators, which a double above 2^53 would not hold.
  for (int64_t step : std::vector<int64_t>{67555683, 67555684, 38624945, 38624946, -67555684, -38624946, 0, 70000000})
    for (int i = 0; i < 230; ++i) ticks.push_back(y += step + (i * 7) % 5 - 2);
  // Scales near the ramps' ticks a bar keep the slope in price near 1, where the angle feels
  // the numerator's last bit.
  for (int64_t scale : {INT64_C(1), INT64_C(100), INT64_C(1) << 25, INT64_C(1) << 26, INT64_C(3) << 25})
    for (int64_t n : {INT64_C(200), INT64_C(230), INT64_C(14)}) check_entry("LINEARREG_ANGLE", make_params({{n}}), scale, x0_series(ticks));
}

// The line's value, intercept, forecast and slope on every bar are the exact least-squares
// rationals rounded once, on windows either side of 512 and 1024, ticks near +-2^46 and scales
// that put scale n D either side of 2^53 (where the column batch hands over to the steps).
TEST(TaStatistic, RegressionIsTheRoundedExactLine) {
  const int64_t top = (INT64_C(1) << 46) - (INT64_C(1) << 30);
  std::vector<int64_t> high = tatest::walk(1100, top, INT64_C(1) << 20, 21), low = high, small = tatest::walk(1100, 150000, 300, 22);
  for (auto& v : low) v = -v;
  struct Kind {
    const char* name;
    int32_t at;  // the abscissa: 0 the newest bar (n - 1), -1 the oldest (0), 1 the next (n); 2 the slope
  };
  const Kind kinds[] = {{"LINEARREG", 0}, {"LINEARREG_INTERCEPT", -1}, {"TSF", 1}, {"LINEARREG_SLOPE", 2}};
  for (const std::vector<int64_t>* x : {&high, &low, &small})
    for (int32_t n : {2, 14, 512, 513, 1024, 1025}) {
      // Window sums read straight off the ticks.
      std::vector<i128> sy(x->size()), sxy(x->size());
      for (size_t t = n - 1; t < x->size(); ++t)
        for (int32_t i = 0; i < n; ++i) sy[t] += (*x)[t + 1 - n + i], sxy[t] += i128(i) * (*x)[t + 1 - n + i];
      const i128 Sx = i128(n) * (n - 1) / 2, D = i128(n) * n * (i128(n) * n - 1) / 12;
      for (int64_t scale : {INT64_C(1), INT64_C(100), INT64_C(1) << 52})
        for (const Kind& k : kinds) {
          const std::vector<double> v = check_entry(k.name, make_params({{n}}), scale, x0_series(*x));
          ASSERT_EQ(v.size(), x->size());
          for (size_t t = n - 1; t < x->size(); ++t) {
            const i128 num = n * sxy[t] - Sx * sy[t];
            const i128 c = i128(k.at == -1 ? 0 : n - 1 + k.at) * n - Sx;
            const double want = k.at == 2 ? kr::exact_ratio_to_double(num, D * scale)
                                          : kr::exact_ratio_to_double(D * sy[t] + c * num, D * n * scale);
            ASSERT_EQ(krtest::bits(v[t]), krtest::bits(want)) << k.name << " n " << n << " scale " << scale << " bar " << t;
          }
        }
    }
}

// KURTOSIS's running power sums against the stream's sums re-added every bar, in every build:
// ranges R at the largest that keeps n (n R)^4 below 2^103 and one past it, windows short and
// past 1024, bars mostly at the top of the range (fourth-power sums nearest the bound) or spread
// over it, and a flat stretch (Q2 = 0).
TEST(TaStatistic, KurtosisRunningSumsAtTheirLimits) {
  const struct {
    int32_t n;
    int64_t range;  // the largest range the running sums take
  } cases[] = {{4, 9975792}, {40, 560980}, {2000, 4219}};
  for (const auto& c : cases)
    for (const int64_t r : {c.range, c.range + 1}) {
      std::vector<int64_t> top(2300), spread(2300);
      for (size_t t = 0; t < top.size(); ++t) {
        top[t] = 1000 + (t % 8 == 0 ? 0 : r);
        spread[t] = -5000 + (t % 5 == 2 ? r : static_cast<int64_t>(t * 7919 % static_cast<size_t>(r + 1)));
      }
      spread[0] = -5000;
      for (size_t t = 300; t < 340; ++t) spread[t] = spread[299];
      for (const auto* x : {&top, &spread}) check_entry("KURTOSIS", make_params({{c.n}}), 1, x0_series(*x));
    }
}

// KURTOSIS's column batch against its stream in every build (check_entry compares them): windows
// either side of the 1024 it sums in vectors, series whose range times n lies either side of
// 2^53, and lengths that end blocks and vectors part way.
TEST(TaStatistic, KurtosisBatchAtItsLimits) {
  const int64_t base = -(INT64_C(1) << 46) + 1;
  for (int32_t n : {65, 300, 1024, 1025}) {
    const int64_t edge = (INT64_C(1) << 53) / n;  // ranges below it take the vectors
    std::vector<int64_t> inside(1203), outside(1203);
    for (size_t t = 0; t < inside.size(); ++t) {
      const int64_t small = static_cast<int64_t>(t * 7919 % 1000);
      inside[t] = base + (t % 3 == 0 ? edge - 1 : small);
      outside[t] = base + (t % 3 == 0 ? edge + 1 : small);
    }
    for (const auto* x : {&inside, &outside}) check_entry("KURTOSIS", make_params({{n}}), 1, x0_series(*x));
  }
  for (int32_t n : {4, 30}) {
    check_entry("KURTOSIS", make_params({{n}}), 1, x0_series(tatest::walk(1001, 1500000, 500, 9)));
    check_entry("KURTOSIS", make_params({{n}}), 1, x0_series(tatest::walk(20, 1500000, 500, 10)));
  }
}

// KURTOSIS's second quotient, by the one whole divisor (n - 2)(n - 3), in vectors of four and
// one, against the stream in every build: the shortest windows, flat stretches (a zero Q2, NaN)
// inside blocks of bars, and block lengths that leave single vectors and lone bars.
TEST(TaStatistic, KurtosisQuotientByItsWholeDivisor) {
  std::vector<int64_t> x = tatest::walk(603, 1500000, 40, 23);
  for (size_t t = 100; t < 140; ++t) x[t] = x[99];
  for (size_t t = 300; t < 305; ++t) x[t] = x[299];
  for (int32_t n : {4, 5, 7, 33}) {
    const std::vector<double> v = check_entry("KURTOSIS", make_params({{n}}), 1, x0_series(x));
    EXPECT_TRUE(std::isnan(v[139])) << n;
  }
  for (size_t len : {size_t{260}, size_t{263}, size_t{287}})
    check_entry("KURTOSIS", make_params({{4}}), 1, x0_series(std::vector<int64_t>(x.begin(), x.begin() + len)));
}

// BETA's column batch against its stream in every build: windows from 1 to either side of the
// 1024 it sums in vectors, ticks through 0 and below, lengths that end blocks and vectors part way.
TEST(TaStatistic, BetaBatchAgainstStream) {
  std::vector<int64_t> x = tatest::walk(1203, 0, 400, 13), y = tatest::walk(1203, 5000, 900, 14);
  x[500] = 0, y[700] = 0;
  for (int32_t n : {1, 2, 5, 1024, 1025}) check_entry("BETA", make_params({{n}}), 1, pair_series(x, y));
  check_entry("BETA", make_params({{5}}), 1, pair_series(tatest::walk(7, 100, 5, 15), tatest::walk(7, 100, 5, 16)));
}

// BETA against the slope from its definition: each window's sums taken oldest first from
// (0, 0) in DoubleDouble, bit for bit, over returns of 0 (flat stretches, a previous tick of 0),
// ticks below 0 and x flat while y falls (products of a zero and a negative return).
TEST(TaStatistic, BetaAgainstSumsFromZero) {
  using D = krind::DoubleDouble;
  const auto ret = [](int64_t x, int64_t prev) -> D {
    if (prev == 0) return {0.0, 0.0};
    int64_t z = x - prev, d = prev;
    if (d < 0) z = -z, d = -d;
    const double zd = static_cast<double>(z), dd = static_cast<double>(d), q = zd / dd;
    return krind::fast_two_sum(q, std::fma(dd, -q, zd) / dd);
  };
  std::vector<int64_t> x = tatest::walk(400, -300, 40, 31), y = tatest::walk(400, 1000, 90, 32);
  for (size_t t = 50; t < 70; ++t) x[t] = x[49], y[t] = y[t - 1] - 7;
  x[100] = 0, x[101] = 0, y[150] = 0;
  for (size_t t = 200; t < 230; ++t) x[t] = -x[t];
  for (int32_t n : {1, 2, 3, 5, 17}) {
    const std::vector<double> got = check_entry("BETA", make_params({{n}}), 1, pair_series(x, y));
    std::vector<double> want(x.size(), got[0]);
    for (size_t t = n; t < x.size(); ++t) {
      D sx{0, 0}, sy{0, 0}, sxx{0, 0}, sxy{0, 0};
      for (size_t k = t + 1 - n; k <= t; ++k) {
        const D rx = ret(x[k], x[k - 1]), ry = ret(y[k], y[k - 1]);
        sx = krind::dd_add(sx, rx), sy = krind::dd_add(sy, ry);
        sxx = krind::dd_add(sxx, krind::dd_mul(rx, rx)), sxy = krind::dd_add(sxy, krind::dd_mul(rx, ry));
      }
      const double nn = n;
      const D den = krind::dd_sub(krind::dd_mul_d(sxx, nn), krind::dd_mul(sx, sx));
      const D v = krind::dd_div(krind::dd_sub(krind::dd_mul_d(sxy, nn), krind::dd_mul(sx, sy)), den);
      want[t] = den.hi == 0.0 ? 0.0 : v.hi + v.lo;
    }
    tatest::expect_same_bits(got, want, n, "BETA " + std::to_string(n));
  }
}

// MEDIAN, PERCENTILE (at percentile pct) and PERCENTRANK of x against a sort of each window;
// check_entry compares each batch with its stream and the builds with each other.
void expect_order_matches_sorted(const std::vector<int64_t>& x, int32_t n, int32_t pct) {
  const std::vector<double> med = check_entry("MEDIAN", make_params({{n}}), 1, x0_series(x));
  const std::vector<double> pr = check_entry("PERCENTRANK", make_params({{n}}), 1, x0_series(x));
  const std::vector<double> q = check_entry("PERCENTILE", make_params({{n}, {pct}}), 1, x0_series(x));
  const int32_t rank = std::min(n, std::max(1, (n * pct + 99) / 100));  // nearest rank
  for (size_t i = n - 1; i < x.size(); ++i) {
    std::vector<int64_t> w(x.begin() + (i + 1 - n), x.begin() + i + 1);
    std::sort(w.begin(), w.end());
    const double m = n % 2 ? double(w[n / 2]) : (double(w[n / 2 - 1]) + double(w[n / 2])) / 2;
    ASSERT_EQ(med[i], m) << n << " " << i;
    ASSERT_EQ(q[i], double(w[rank - 1])) << n << " " << pct << " " << i;
    if (i < static_cast<size_t>(n)) continue;
    int below = 0;
    for (size_t j = i - n; j < i; ++j) below += x[j] < x[i];
    ASSERT_EQ(pr[i], 100.0 * below / n) << n << " " << i;
  }
}

// Order statistics against a sort of each window, with many duplicates sliding through, and
// with few.
TEST(TaStatistic, OrderAgainstSortedWindows) {
  for (const std::vector<int64_t>& x : {tatest::walk(700, 0, 3, 5), tatest::walk(700, 0, 100000, 6)})
    for (int32_t n : {1, 2, 3, 7, 64, 100}) expect_order_matches_sorted(x, n, 25);
}

// The column batches at their window limits (PERCENTRANK counts in vectors up to 256, and the
// three keep a sorted window of their own up to 1024) and either side, on ticks at both ends of their
// range with ties among them, at the extreme percentiles, over lengths that end blocks and
// vectors part way and one shorter than the window.
TEST(TaStatistic, OrderBatchesAtTheirWindowLimits) {
  const int64_t top = (INT64_C(1) << 46) - 1;
  std::vector<int64_t> edges = tatest::walk(1300, 0, 7, 21);
  for (size_t t = 0; t < edges.size(); ++t)
    if (t % 11 == 3) edges[t] = t % 2 ? top : -top;
  const struct {
    int32_t n, pct;
    const std::vector<int64_t>* x;
  } cases[] = {{255, 50, &edges}, {256, 0, &edges}, {257, 100, &edges}, {1023, 37, &edges},
               {1024, 50, &edges}, {1025, 99, &edges}, {4, 50, &edges}};
  for (const auto& c : cases) expect_order_matches_sorted(*c.x, c.n, c.pct);
  const std::vector<int64_t> short_series(edges.begin(), edges.begin() + 200);
  for (int32_t n : {200, 201, 256}) expect_order_matches_sorted(short_series, n, 50);
}
}  // namespace
