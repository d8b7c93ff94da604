// BBANDS: exact window moments, the fast and the 128-bit roads, moving-average middles, and a
// window whose offset sum passes the int64 range.
#include <gtest/gtest.h>

#include <cmath>

#include <korvane.h>

#include <string>

#include "common/builds.h"
#include "ta/channels/channels_helpers.h"

namespace {

using chtest::kNaN;

TEST(ChannelsBbands, SmallWindowAndConstants) {
  struct Case {
    std::vector<int64_t> x;
    std::vector<double> params;
    int64_t scale;
    std::vector<double> upper, middle, lower;
  };
  const Case cases[] = {
      // Population deviation 1 around 2.
      {{1, 3}, {2}, 1, {kNaN, 4}, {kNaN, 2}, {kNaN, 0}},
      // A constant: all three bands are the price.
      {{700, 700, 700, 700}, {3, 2.5, 1}, 100, {kNaN, kNaN, 7, 7}, {kNaN, kNaN, 7, 7}, {kNaN, kNaN, 7, 7}},
      // Negative multipliers keep their sign; 0 gives the middle.
      {{2, 6, 4}, {2, -1, 0}, 2, {kNaN, 1, 2}, {kNaN, 2, 2.5}, {kNaN, 2, 2.5}},
  };
  for (const Case& c : cases) {
    const auto out = chtest::run("BBANDS", chtest::series({}, {}, {}, c.x), c.params, c.scale);
    chtest::expect_column(out[0], c.upper, "upper");
    chtest::expect_column(out[1], c.middle, "middle");
    chtest::expect_column(out[2], c.lower, "lower");
  }
}

TEST(ChannelsBbands, WideRoadAgainstExactValues) {
  // The deviation numerator passes 2^53: values from tools/ta_channels_refs.py.
  const auto b = chtest::series({}, {}, {}, {1000000000000, 1003000000000, 995000000007});
  const auto out = chtest::run("BBANDS", b, {3, 2, 1.5}, 7);
  EXPECT_EQ(krtest::bits(out[0][2]), UINT64_C(0x4240BABBF52578EC));
  EXPECT_EQ(krtest::bits(out[1][2]), UINT64_C(0x42409EA2E53D1E7A));
  EXPECT_EQ(krtest::bits(out[2][2]), UINT64_C(0x42408990194EDAA5));
}

TEST(ChannelsBbands, OffsetSumBeyondInt64) {
  // After a first tick of -A, 100000 ticks of A: the window's offsets (2A each) sum past 2^63.
  const int64_t A = (INT64_C(1) << 46) - 1;
  std::vector<int64_t> x(100001, A);
  x[0] = -A;
  const auto out = chtest::run("BBANDS", chtest::series({}, {}, {}, x), {100000}, 1);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(out[k][100000], static_cast<double>(A)) << k;
  EXPECT_EQ(out[1][99999], (static_cast<double>(A) * 99999 - static_cast<double>(A)) / 100000);
}

// The column batch on the window mean against the stream in every build, on series that put
// its roads side by side: the fast vector form, blocks where the window sum or the deviation
// numerator passes 2^53 on some bars, series whose range takes the record's batch, scale n
// past 2^53, and lengths that end blocks and vectors part way.
TEST(ChannelsBbands, ColumnBatchAgainstStream) {
  auto walk = [](int64_t n, int64_t level, int64_t step, uint64_t seed) {
    std::vector<int64_t> v(static_cast<size_t>(n));
    uint64_t z = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& x : v) {
      z ^= z << 13, z ^= z >> 7, z ^= z << 17;
      level += static_cast<int64_t>(z % static_cast<uint64_t>(2 * step + 1)) - step;
      x = level;
    }
    return v;
  };
  // The first tick a, then a or a + r by a fixed pattern: the range is r.
  auto levels = [](int64_t n, int64_t a, int64_t r) {
    std::vector<int64_t> v(static_cast<size_t>(n), a);
    for (int64_t t = 1; t < n; ++t) v[static_cast<size_t>(t)] = (t * t) % 7 < 3 ? a + r : a;
    return v;
  };
  struct Case {
    std::vector<int64_t> x;
    double period;
  };
  const Case cases[] = {
      {walk(1003, 150000, 300, 1), 20},
      {walk(1001, 45035996273704, 4096, 2), 200},  // n ticks near 2^53 / 200: the sum either side of 2^53
      {walk(777, 0, INT64_C(1) << 21, 3), 20},      // n^2 times the variance either side of 2^53
      {walk(600, 0, INT64_C(1) << 28, 4), 20},      // a range past 2^31: the record's batch
      {walk(300, -(INT64_C(1) << 45), 50, 5), 7},
      {walk(5, 1000, 10, 6), 9},                    // shorter than the window
      // The whole-series lane form at its limits (n = 20): n^2 R^2 at 2^53 - 1 and just past
      // it, n (|first tick| + R) at 2^53 - 1 and just past it.
      {levels(700, 0, 4745313), 20},
      {levels(700, 0, 4745314), 20},
      {levels(700, 450359962737049 - 1000, 1000), 20},
      {levels(700, 450359962737049 - 999, 1000), 20},
      {levels(700, -450359962737049 + 1000, 1000), 20},
  };
  for (const Case& c : cases)
    for (int64_t scale : {INT64_C(1), INT64_C(100), INT64_C(1) << 52})
      for (const std::vector<double>& m : {std::vector<double>{2, 2}, std::vector<double>{2.5, -1.5}}) {
        const auto p = chtest::params("BBANDS", {c.period, m[0], m[1], 0});
        chtest::check_roads("BBANDS", p, scale, chtest::series({}, {}, {}, c.x));
      }
}

TEST(ChannelsBbands, MovingAverageMiddles) {
  const tatest::Bars b = tatest::random_bars(1, 400, 21);
  for (double matype : {0.0, 1.0, 2.0, 3.0, 5.0, 6.0, 7.0, 8.0, 9.0, 12.0, 13.0, 14.0, 15.0}) {
    const auto p = chtest::params("BBANDS", {9, 2, 1.5, matype});
    for (int64_t scale : {INT64_C(1), INT64_C(100), INT64_C(1) << 52}) {
      const auto out = chtest::check_roads("BBANDS", p, scale, b);
      const double given[4] = {9, 2, 1.5, matype};
      int32_t lb = -1;
      ASSERT_EQ(kr_ta_lookback(kr_ta_find("BBANDS"), given, 4, &lb), 0);
      ASSERT_GE(lb, 8);
      // The slots' first value comes on the lookback bar.
      EXPECT_TRUE(out[1][lb] == out[1][lb]) << matype;
      EXPECT_TRUE(out[1][lb - 1] != out[1][lb - 1]) << matype;
      // The bands share one deviation: upper - middle is 2/1.5 times middle - lower.
      for (size_t t = static_cast<size_t>(lb); t < out[0].size(); ++t) {
        const double up = out[0][t] - out[1][t], dn = out[1][t] - out[2][t];
        ASSERT_NEAR(up * 1.5, dn * 2, 1e-6 * (std::fabs(up) + 1e-9)) << matype << " " << t;
      }
    }
  }
}

}  // namespace

namespace {

// A band on the window mean as its definition forms it, every multiplier through the general
// DoubleDouble product and the scaling product rounded at the end: the slow path the batch, the
// stream and every build must equal bit for bit.
double reference_band(int64_t S, int64_t Q, kr::DoubleDouble m, kr::DoubleDouble isp) {
  using kr::DoubleDouble;
  const double q = static_cast<double>(Q), h = std::sqrt(q);
  DoubleDouble r{0.0, 0.0};
  if (h > 0.0) r = kr::ddc::fast_two_sum(h, std::fma(-h, h, q) / (2.0 * h));
  const DoubleDouble w = kr::dd_mul(m, r);
  const DoubleDouble t = kr::ddc::two_sum(static_cast<double>(S), w.hi);
  const DoubleDouble v = kr::dd_mul(kr::ddc::fast_two_sum(t.hi, t.lo + w.lo), isp);
  return v.hi + v.lo;
}

}  // namespace

// Windows whose sum or deviation is zero (the signs of zeros), negative ticks and sums, and
// random walks, with multipliers that are powers of two of either sign and ones that are not.
TEST(ChannelsBbands, MeanBandsEqualTheirDefinition) {
  std::vector<int64_t> x = {0, 0, 0, 0, 0, -5, 5, -5, 5, 7, 7, 7, 7, -3, -3, -3, -3, 4, -4, 0, 1, -1, 0, 0};
  uint64_t z = 12345;
  int64_t level = -40;
  for (int i = 0; i < 600; ++i) {
    z ^= z << 13, z ^= z >> 7, z ^= z << 17;
    level += static_cast<int64_t>(z % 41) - 20;
    x.push_back(i % 50 < 10 ? 0 : level);
  }
  const double mults[][2] = {{2, 2}, {-2, -0.5}, {0.00390625, -256}, {2.5, -1.5}, {-1, 1}, {0, 0.3}};
  for (const int64_t n : {INT64_C(2), INT64_C(4), INT64_C(20)})
    for (const int64_t scale : {INT64_C(1), INT64_C(3), INT64_C(100), INT64_C(1) << 40})
      for (const auto& m : mults) {
        SCOPED_TRACE("n " + std::to_string(n) + " scale " + std::to_string(scale) + " multipliers " +
                     std::to_string(m[0]) + " " + std::to_string(m[1]));
        const chtest::TaParams p = chtest::params("BBANDS", {static_cast<double>(n), m[0], m[1], 0});
        const auto out = chtest::check_roads("BBANDS", p, scale, chtest::series({}, {}, {}, x));
        ASSERT_EQ(out.size(), 3u);
        auto mult = [&](int k) {
          const double num = static_cast<double>(p.numerator[k]);
          return p.denominator[k] == 1 ? kr::DoubleDouble{num, 0.0}
                                       : kr::dd_quotient(num, kr::DoubleDouble{static_cast<double>(p.denominator[k]), 0.0});
        };
        const kr::DoubleDouble up = mult(1), dn = mult(2);
        const double sn = static_cast<double>(scale) * static_cast<double>(n);
        const kr::DoubleDouble isp = kr::dd_quotient(1.0, kr::DoubleDouble{sn, 0.0});
        for (size_t t = static_cast<size_t>(n - 1); t < x.size(); ++t) {
          int64_t S = 0, P = 0;
          for (size_t j = t + 1 - static_cast<size_t>(n); j <= t; ++j) S += x[j], P += x[j] * x[j];
          const int64_t Q = n * P - S * S;
          ASSERT_EQ(krtest::bits(out[0][t]), krtest::bits(reference_band(S, Q, up, isp))) << "upper, bar " << t;
          ASSERT_EQ(krtest::bits(out[1][t]), krtest::bits(static_cast<double>(S) / sn)) << "middle, bar " << t;
          ASSERT_EQ(krtest::bits(out[2][t]), krtest::bits(reference_band(S, Q, kr::DoubleDouble{-dn.hi, -dn.lo}, isp)))
              << "lower, bar " << t;
        }
      }
}

// A wide stream (every series in one state) of ns series fed bar by bar against the call over
// the same columns (x series after series), every output from the bar `from` on, bit for bit.
void expect_wide_stream_is_the_call(const std::vector<int64_t>& x, int64_t ns, const double (&params)[4], int64_t from) {
  const int32_t id = kr_ta_find("BBANDS");
  const int64_t nbar = static_cast<int64_t>(x.size()) / ns;
  std::vector<std::vector<double>> call(3, std::vector<double>(x.size()));
  double* outs[4] = {call[0].data(), call[1].data(), call[2].data(), nullptr};
  TaInputs all{};
  all.close = x.data();
  const IndicatorShape sh{ns, nbar, 100, 1};
  ASSERT_EQ(kr_ta_call(id, &sh, &all, params, 4, outs), 0) << kr_last_error();
  TaStream* s = nullptr;
  ASSERT_EQ(kr_ta_stream_create(id, ns, 100, params, 4, &s), 0) << kr_last_error();
  std::vector<int64_t> bar(static_cast<size_t>(ns));
  std::vector<double> out(static_cast<size_t>(3 * ns));
  for (int64_t t = 0; t < nbar; ++t) {
    for (int64_t i = 0; i < ns; ++i) bar[static_cast<size_t>(i)] = x[static_cast<size_t>(i * nbar + t)];
    TaInputs in{};
    in.close = bar.data();
    ASSERT_EQ(kr_ta_stream_update(s, &in, out.data()), 0) << kr_last_error();
    if (t < from) continue;
    for (int64_t k = 0; k < 3; ++k)
      for (int64_t i = 0; i < ns; ++i)
        ASSERT_EQ(krtest::bits(out[static_cast<size_t>(k * ns + i)]),
                  krtest::bits(call[static_cast<size_t>(k)][static_cast<size_t>(i * nbar + t)]))
            << "output " << k << " series " << i << " bar " << t;
  }
  kr_ta_stream_free(s);
}

// At periods either side of 2^16, where the window sums stop being sure to fit int64, at
// 100000, where they pass it, and at 2 and 3: first ticks of -(2^46 - 1) followed by
// +(2^46 - 1) put the offset sums next to 2^63, beside alternating extremes, a small walk, a
// constant series and random ticks of any magnitude.
TEST(ChannelsBbands, WideStreamAtItsSumLimits) {
  constexpr int64_t kSeries = 5, kTop = (INT64_C(1) << 46) - 1;
  krtest::for_each_build([&](const std::string& build) {
    for (const int64_t period : {INT64_C(2), INT64_C(3), INT64_C(65535), INT64_C(65536), INT64_C(100000)}) {
      SCOPED_TRACE(build + " period " + std::to_string(period));
      const int64_t nbar = period + 70;
      std::vector<int64_t> x(static_cast<size_t>(kSeries * nbar));  // series after series
      uint64_t z = 77;
      for (int64_t t = 0; t < nbar; ++t) {
        z ^= z << 13, z ^= z >> 7, z ^= z << 17;
        const int64_t v[kSeries] = {t == 0 ? -kTop : kTop, t % 2 ? kTop : -kTop, 100000 + static_cast<int64_t>(z % 2001),
                                    -12345, static_cast<int64_t>(z % (2 * static_cast<uint64_t>(kTop))) - kTop};
        for (int64_t i = 0; i < kSeries; ++i) x[static_cast<size_t>(i * nbar + t)] = v[i];
      }
      const double params[4] = {static_cast<double>(period), 2, -1.5, 0};
      expect_wide_stream_is_the_call(x, kSeries, params, period - 3);
    }
  });
}

// The wide stream keeps its sums in doubles while every offset from a series' first tick is
// within 94906265 / n and every first tick within (2^53 - 1) / n less that (a tick at n = 1000):
// streams whose series reach those limits exactly, and streams where one series passes one of
// them by one tick or far, on the first bar or once the window is full (from then on the 128-bit sums), for
// 7 and 9 series (whole vectors and tails).
TEST(ChannelsBbands, WideStreamOnDoublesAndPastThem) {
  krtest::for_each_build([&](const std::string& build) {
    for (const int64_t period : {INT64_C(20), INT64_C(1000)})
      for (const int64_t ns : {INT64_C(7), INT64_C(9)})
        for (int past = 0; past < 3; ++past)
          for (const bool anchor_case : {false, true}) {
            SCOPED_TRACE(build + " period " + std::to_string(period) + " series " + std::to_string(ns) +
                         (past ? " past the limit" : " at the limit") + std::to_string(past) + (anchor_case ? ", first tick" : ", offsets"));
            const int64_t L = 94906265 / period, A = ((INT64_C(1) << 53) - 1) / period - L;
            if (anchor_case && A + 200 >= (INT64_C(1) << 46)) continue;  // beyond any tick
            const int64_t nbar = 3 * period + 40, at = 2 * period + 7;
            std::vector<int64_t> x(static_cast<size_t>(ns * nbar));
            uint64_t z = 99 + static_cast<uint64_t>(period);
            for (int64_t i = 0; i < ns; ++i)
              for (int64_t t = 0; t < nbar; ++t) {
                z ^= z << 13, z ^= z >> 7, z ^= z << 17;
                const int64_t first = anchor_case && i == 1 ? A + (past == 0 ? 0 : 1) : 5000 * i;
                int64_t v = first + (t == 0 ? 0 : static_cast<int64_t>(z % 201) - 100);
                // Series 3 swings to +-L around its first tick, and once by L + 1 or 8 L.
                const int64_t jump = past == 0 ? L : past == 1 ? L + 1 : 8 * L;
                if (i == 3 && t > 0) v = first + (t == at && !anchor_case ? jump : t % 3 == 0 ? L : t % 3 == 1 ? -L : 0);
                x[static_cast<size_t>(i * nbar + t)] = v;
              }
            const double params[4] = {static_cast<double>(period), 2, 2.5, 0};
            expect_wide_stream_is_the_call(x, ns, params, 0);
          }
  });
}

// The lane form's ordered band sums (every window sum at least each band's multiple of the
// root) against the stream on either side of their bound: ticks from a to a + r with flat
// stretches (a zero root, and -0 in a negative multiple of it), a = r - 1, r and r + 1 for the
// multiplier 2 (the bound is a > r there), negative ticks alike, ticks through zero, and
// multipliers far past the ticks' ratio.
TEST(ChannelsBbands, OrderedBandSumsAtTheirBound) {
  auto stretches = [](int64_t a, int64_t r, int64_t sign) {
    std::vector<int64_t> v(613);
    for (size_t t = 0; t < v.size(); ++t) {
      const size_t run = t / 31;
      v[t] = sign * (run % 3 == 0 ? a + static_cast<int64_t>((t * 7919) % static_cast<size_t>(r + 1)) : run % 3 == 1 ? a : a + r);
    }
    return v;
  };
  const int64_t r = 100000;
  const std::vector<int64_t> series[] = {stretches(r - 1, r, 1), stretches(r, r, 1),  stretches(r + 1, r, 1),
                                         stretches(r + 1, r, -1), stretches(-r / 2, r, 1), stretches(3, 40, 1)};
  const std::vector<double> mults[] = {{2, 2}, {2.5, -1.5}, {-2, 3}, {64, 0.5}, {1e6, 1e6}};
  for (const auto& x : series)
    for (const auto& m : mults)
      for (int64_t scale : {INT64_C(1), INT64_C(100)})
        chtest::check_roads("BBANDS", chtest::params("BBANDS", {20, m[0], m[1], 0}), scale, chtest::series({}, {}, {}, x));
}
