// EMA and RSI on the tile frame: printed tables, high-precision references, the tick-range test
// at its boundary, and long flat stretches.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/bits.h"
#include "common/builds.h"
#include "helpers.h"
#include "indicators/dd.h"
#include "indicators/job.h"

namespace {

const double NaN = std::nan("");

void expect_values(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t t = 0; t < got.size(); ++t) {
    if (std::isnan(want[t])) {
      EXPECT_TRUE(krtest::is_canonical_nan(got[t])) << what << " bar " << t << " " << krtest::hexbits(got[t]);
    } else {
      EXPECT_BITEQ(got[t], want[t]) << what << " bar " << t;
    }
  }
}

std::vector<double> ema(const std::vector<int64_t>& x, int w, int64_t scale) {
  IndicatorShape sh{1, static_cast<int64_t>(x.size()), scale, 0};
  std::vector<double> out(x.size() + 1);
  out.pop_back();
  EXPECT_EQ(kr_indicators_ema(&sh, x.data(), w, out.data()), 0) << kr_last_error();
  return out;
}
std::vector<double> rsi(const std::vector<int64_t>& x, int w, int64_t scale = 1) {
  IndicatorShape sh{1, static_cast<int64_t>(x.size()), scale, 0};
  std::vector<double> out(x.size() + 1);
  out.pop_back();
  EXPECT_EQ(kr_indicators_rsi(&sh, x.data(), w, out.data()), 0) << kr_last_error();
  return out;
}

TEST(Ema, PrintedTables) {
  krtest::for_each_build([](const std::string& b) {
    expect_values(ema({100, 200, 300, 400}, 2, 100), {NaN, 1.5, 2.5, 3.5}, b);
    expect_values(ema({100, 200, 300, 400, 500}, 3, 100), {NaN, NaN, 2.0, 3.0, 4.0}, b);
    expect_values(ema({7, 11, 13}, 1, 3), {2.3333333333333335, 3.6666666666666665, 4.333333333333333}, b);
    const double c = 1.4285714285714286;
    expect_values(ema({10, 10, 10, 10}, 2, 7), {NaN, c, c, c}, b);
    expect_values(ema({5, 6}, 3, 1), {NaN, NaN}, b);
    expect_values(ema({5, 6, 7}, 3, 1), {NaN, NaN, 6.0}, b);
  });
}

// The EMA recurrence written with the full double-double sum, one series at a time: the truth the
// kernels' shortened sum (taken where every lane has 0 < alpha x <= (1 - alpha) value) must equal.
std::vector<double> ema_reference(const std::vector<int64_t>& x, int w, int64_t scale) {
  using krind::DoubleDouble;
  const double wd = static_cast<double>(w);
  const DoubleDouble alpha = krind::kdd_div(DoubleDouble{2.0, 0.0}, DoubleDouble{1.0 + wd, 0.0});
  const DoubleDouble oma = krind::kdd_div(DoubleDouble{wd - 1.0, 0.0}, DoubleDouble{1.0 + wd, 0.0});
  const DoubleDouble inv = krind::kdd_div(DoubleDouble{1.0, 0.0}, DoubleDouble{static_cast<double>(scale), 0.0});
  std::vector<double> out(x.size(), NaN);
  double sum = 0.0;
  DoubleDouble e{0.0, 0.0};
  for (size_t t = 0; t < x.size(); ++t) {
    const double xt = static_cast<double>(x[t]);
    if (t + 1 < static_cast<size_t>(w)) {
      sum = sum + xt;
      continue;
    }
    if (t + 1 == static_cast<size_t>(w)) {
      e = krind::kdd_div(DoubleDouble{sum + xt, 0.0}, DoubleDouble{wd, 0.0});
    } else {
      e = krind::kdd_add(krind::kdd_mul_d(alpha, xt), krind::kdd_mul(oma, e));
    }
    out[t] = krind::kdd_mul_round(e, inv);
  }
  return out;
}

TEST(Ema, ShortSumMatchesFullSum) {
  // Series that hold the short sum's condition for long stretches and leave it: slow positive
  // drift, a jump the average lags behind, flat stretches at zero (exact zero sums, zero signs),
  // negative ticks, a walk across zero, flat ticks near 2^46, and a constant (exact sums).
  const int64_t big = (INT64_C(1) << 46) - 1;
  const int n = 3000;
  std::vector<std::vector<int64_t>> series;
  std::vector<int64_t> s(n);
  for (int t = 0; t < n; ++t) s[t] = 100000 + (t * 7919) % 613 - 300;
  series.push_back(s);
  for (int t = 0; t < n; ++t) s[t] = (t / 500) % 2 ? 1000000 : 3;
  series.push_back(s);
  for (int t = 0; t < n; ++t) s[t] = (t / 300) % 3 == 0 ? 0 : 40 + t % 5;
  series.push_back(s);
  for (int t = 0; t < n; ++t) s[t] = -100000 - (t * 7919) % 613;
  series.push_back(s);
  for (int t = 0; t < n; ++t) s[t] = ((t * 37) % 401) - 200 + (t / 750) * 3 - 4;
  series.push_back(s);
  for (int t = 0; t < n; ++t) s[t] = big - (t % 3);
  series.push_back(s);
  for (int t = 0; t < n; ++t) s[t] = t < 1000 ? 0 : (t < 2000 ? -1 : 1);
  series.push_back(s);
  for (int t = 0; t < n; ++t) s[t] = 777;
  series.push_back(s);
  krtest::for_each_build([&](const std::string& b) {
    for (int w : {2, 3, 30, 100}) {
      for (int64_t scale : {INT64_C(1), INT64_C(100), INT64_C(7)}) {
        // Each series alone (every lane of a tile the same) and all side by side.
        std::vector<int64_t> all;
        std::vector<double> want;
        for (size_t i = 0; i < series.size(); ++i) {
          const std::vector<double> ref = ema_reference(series[i], w, scale);
          expect_values(ema(series[i], w, scale), ref, b + " series " + std::to_string(i) + " w " + std::to_string(w));
          all.insert(all.end(), series[i].begin(), series[i].end());
          want.insert(want.end(), ref.begin(), ref.end());
        }
        IndicatorShape sh{static_cast<int64_t>(series.size()), n, scale, 0};
        std::vector<double> got(all.size());
        ASSERT_EQ(kr_indicators_ema(&sh, all.data(), w, got.data()), 0) << kr_last_error();
        expect_values(got, want, b + " side by side w " + std::to_string(w));
      }
    }
  });
}

TEST(Rsi, PrintedTables) {
  krtest::for_each_build([](const std::string& b) {
    expect_values(rsi({0, 1, 0, 1, 0, 1, 0}, 2), {NaN, NaN, 50, 75, 37.5, 68.75, 34.375}, b);
    expect_values(rsi({4, 4, 4, 4, 4}, 2), {NaN, NaN, 0.0, 0.0, 0.0}, b);   // neither gain nor loss: +0
    expect_values(rsi({1, 2, 3, 5, 8}, 3), {NaN, NaN, NaN, 100, 100}, b);
    expect_values(rsi({9, 7, 5, 4}, 2), {NaN, NaN, 0.0, 0.0}, b);
    expect_values(rsi({3, 3, 3, 4}, 2), {NaN, NaN, 0.0, 100}, b);          // first changes zero, then a rise
    expect_values(rsi({1, 2, 3}, 2), {NaN, NaN, 100}, b);                  // nbar = w + 1: one value
    expect_values(rsi({1, 2}, 2), {NaN, NaN}, b);
    // A ratio of tick changes: the scale does not enter.
    const std::vector<int64_t> x = indtest::series(9, 300, 1000, 50);
    const std::vector<double> a = rsi(x, 14, 1), c = rsi(x, 14, 1000);
    for (size_t t = 0; t < a.size(); ++t) EXPECT_EQ(krtest::bits(a[t]), krtest::bits(c[t]));
  });
}

// Results within one unit of the 300-bit recurrence rounded once (double-double carries ~106
// bits, so they almost always agree exactly).
TEST(Recurrences, MatchHighPrecision) {
  std::ifstream f(indtest::fixture_path("recurrences.txt"));
  ASSERT_TRUE(f.good());
  std::string line;
  std::vector<int64_t> x;
  std::vector<double> got;
  std::string name;
  int64_t total = 0, exact = 0;
  std::vector<std::string> builds = krtest::available_builds();
  std::vector<std::vector<double>> per_build;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream is(line);
    if (line.rfind("case ", 0) == 0) {
      std::string tag;
      int kind, w;
      int64_t scale, nbar, base, amp;
      uint64_t seed;
      is >> tag >> name >> kind >> w >> scale >> nbar >> seed >> base >> amp;
      x = indtest::series(seed, nbar, base, amp);
      per_build.clear();
      krtest::for_each_build([&](const std::string&) { per_build.push_back(kind == 2 ? ema(x, w, scale) : rsi(x, w, scale)); });
      continue;
    }
    int64_t bar;
    std::string h;
    is >> bar >> h;
    const double want = std::bit_cast<double>(indtest::parse_hex(h));
    for (const auto& got_b : per_build) {
      const double g = got_b[static_cast<size_t>(bar)];
      ++total;
      exact += krtest::bits(g) == krtest::bits(want);
      ASSERT_LE(krtest::ulp_distance(g, want), 1u) << name << " bar " << bar << " " << g << " vs " << want;
    }
  }
  EXPECT_GT(total, 2000);
  EXPECT_GE(exact, total * 99 / 100);
}

TEST(Recurrences, TickRangeBoundary) {
  // (2^46 - 1) x 128 < 2^53 <= (2^46 - 1) x 129.
  const int64_t big = (INT64_C(1) << 46) - 1;
  std::vector<int64_t> x(300, 5);
  x[200] = big;
  IndicatorShape sh{1, 300, 1, 0};
  std::vector<double> out(300, -1.0);
  krtest::for_each_build([&](const std::string& b) {
    EXPECT_EQ(kr_indicators_ema(&sh, x.data(), 128, out.data()), 0) << b;
    EXPECT_EQ(kr_indicators_rsi(&sh, x.data(), 128, out.data()), 0) << b;
    std::fill(out.begin(), out.end(), -1.0);
    EXPECT_EQ(kr_indicators_ema(&sh, x.data(), 129, out.data()), -2);
    EXPECT_STREQ(kr_last_error(), "ind_ema: |ticks| must be below 2^46 and |ticks| x window below 2^53");
    EXPECT_EQ(out[250], out[250]);  // written all the same
    EXPECT_NE(out[250], -1.0);
    EXPECT_EQ(kr_indicators_rsi(&sh, x.data(), 129, out.data()), -2);
    EXPECT_STREQ(kr_last_error(), "ind_rsi: |ticks| must be below 2^46 and |ticks| x window below 2^53");
    x[200] = big + 1;
    EXPECT_EQ(kr_indicators_ema(&sh, x.data(), 2, out.data()), -2);
    x[200] = INT64_MIN;
    EXPECT_EQ(kr_indicators_rsi(&sh, x.data(), 2, out.data()), -2);
    x[200] = big;
    // The running maximum restarts with every tile: the next call sees only its own ticks.
    std::vector<int64_t> small(300, 7);
    EXPECT_EQ(kr_indicators_ema(&sh, small.data(), 65536, out.data()), 0);
  });
}

TEST(Recurrences, NullOutputStillChecks) {
  std::vector<int64_t> x(50, INT64_C(1) << 46);
  for (int kind : {2, 7}) {
    int32_t flag = 0;
    krind::Job job{};
    job.kind = kind;
    job.nsym = 1;
    job.nbar = 50;
    job.scale = 1;
    job.x = x.data();
    job.error = &flag;
    job.check_product = 1;
    job.product_window = 3;
    job.w[0] = 3;
    krind::run(job, 0);
    EXPECT_EQ(flag, 1) << kind;
  }
}

TEST(Rsi, WindowOneInsideTheRunner) {
  const std::vector<int64_t> x = {5, 6, 6, 4, 9};
  std::vector<double> out(5);
  krind::Job job{};
  job.kind = krind::kJobRsi;
  job.nsym = 1;
  job.nbar = 5;
  job.scale = 1;
  job.x = x.data();
  job.w[0] = 1;
  job.out[0] = out.data();
  krind::run(job, 0);
  expect_values(out, {NaN, 100, 0.0, 0.0, 100}, "w=1");
}

// 20 moving bars then 1100 flat ones: the averages decay past the subnormal range, and the
// ratio must stay a number (and end at +0 once both averages are exactly zero).
TEST(Rsi, LongFlatStretchStaysANumber) {
  std::vector<int64_t> x;
  for (int t = 0; t < 20; ++t) x.push_back(t % 3 == 0 ? 100 + t : 100 - t);
  for (int t = 0; t < 1100; ++t) x.push_back(x.back());
  krtest::for_each_build([&](const std::string& b) {
    const std::vector<double> r = rsi(x, 2);
    const double before = r[19];
    for (size_t t = 2; t < r.size(); ++t) {
      ASSERT_FALSE(std::isnan(r[t])) << b << " bar " << t;
      ASSERT_GE(r[t], 0.0);
      ASSERT_LE(r[t], 100.0);
    }
    // While the averages are normal doubles the ratio holds its value.
    for (size_t t = 20; t < 20 + 900; ++t) ASSERT_NEAR(r[t], before, 1e-9 * before) << b << " bar " << t;
    EXPECT_BITEQ(r.back(), 0.0);
  });
}

}  // namespace
