// kr_iv_european_spot: mpmath quotes, closed-form spot delta and gamma, per-option refusals,
// the refusals of the export, and that a thread limit of 1 keeps it on the calling thread.
#include <gtest/gtest.h>
#include <korvane.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/bits.h"
#include "common/black_scholes.h"
#include "common/builds.h"
#include "european/fixtures.h"
#include "runtime/pool.h"

namespace {

using krtest::bits;
using krtest::is_canonical_nan;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct SpotBatch {
  std::vector<double> price, S, K, T, r, q;
  std::vector<int32_t> call;
  void add(double p, double s, double k, double t, double rr, double qq, int32_t c) {
    price.push_back(p);
    S.push_back(s);
    K.push_back(k);
    T.push_back(t);
    r.push_back(rr);
    q.push_back(qq);
    call.push_back(c);
  }
  int64_t n() const { return static_cast<int64_t>(price.size()); }
  kr_status run(std::vector<double>& sigma, std::vector<double>* greeks, const kr_iv_options* opt = nullptr) const {
    sigma.assign(price.size(), -1.0);
    if (greeks) greeks->assign(6 * price.size(), -1.0);
    return kr_iv_european_spot(n(), price.data(), S.data(), K.data(), T.data(), r.data(), q.data(), call.data(),
                               sigma.data(), greeks ? greeks->data() : nullptr, opt);
  }
};

}  // namespace

// Every spot quote's volatility within 1e-13 of the exact one of its rounded price (plus what
// eight units in the last place of the price stand for: the discount factor and the forward
// carry one rounding each), the six spot planes within 1e-12 relative of mpmath's derivatives,
// and planes 0 and 1 equal to the closed forms e^(-qT) N(d1) (or N(d1) - 1) and
// e^(-qT) phi(d1) / (S sigma sqrt T).
TEST(IvEuropeanSpot, MatchesMpmathAndClosedForms) {
  const auto& qs = krtest::spot_quotes();
  ASSERT_GE(qs.size(), 80u);
  SpotBatch b;
  for (const auto& z : qs) b.add(z.price, z.S, z.K, z.T, z.r, z.q, z.call);
  const int64_t n = b.n();
  krtest::for_each_build([&](const std::string& build) {
    std::vector<double> sig, gr;
    ASSERT_EQ(b.run(sig, &gr), 0) << kr_last_error();
    EXPECT_STREQ(kr_last_error(), "");
    int checked = 0;
    for (int64_t i = 0; i < n; ++i) {
      const auto& z = qs[i];
      SCOPED_TRACE(build + " case " + std::to_string(i));
      const double att = krtest::price_ulp_in_sigma(z.price, z.vega);
      EXPECT_LE(std::fabs(sig[i] - z.sd), 1e-13 * z.sd + 8 * att) << sig[i] << " vs " << z.sd;
      if (8 * att > 1e-11 * z.sd) continue;  // the Greeks where sigma_d is pinned down
      ++checked;
      const double s = sig[i] * std::sqrt(z.T);
      const double F = z.S * std::exp((z.r - z.q) * z.T);
      const double d1 = std::log(F / z.K) / s + 0.5 * s, d2 = d1 - s;
      const double eq = std::exp(-z.q * z.T), phi1 = krtest::norm_pdf(d1);
      const double delta = z.call ? eq * krtest::norm_cdf(d1) : eq * (krtest::norm_cdf(d1) - 1.0);
      const double gamma = eq * phi1 / (z.S * s);
      EXPECT_NEAR(gr[0 * n + i], delta, 1e-12 * std::fabs(delta) + 1e-15);
      EXPECT_NEAR(gr[1 * n + i], gamma, 1e-12 * gamma);
      const double vega = z.S * eq * phi1 * std::sqrt(z.T);
      const double scale[6] = {0, 0, 0, vega * (std::fabs(d1) + std::fabs(d2)) * (std::fabs(d1) + std::fabs(d2)) / sig[i],
                               eq * phi1 * (std::fabs(d1) + std::fabs(d2)) / sig[i],
                               std::fabs(z.r * z.price) + vega * sig[i] / z.T + std::fabs((z.r - z.q) * z.S * delta)};
      for (int k = 0; k < 6; ++k) {
        const double want = z.g[k] + z.dg[k] * (sig[i] - z.sd);
        EXPECT_LE(std::fabs(gr[k * n + i] - want), 1e-12 * std::max(std::fabs(want), scale[k]))
            << "plane " << k << ": " << gr[k * n + i] << " vs " << want;
      }
    }
    EXPECT_GT(checked, 60);
  });
}

TEST(IvEuropeanSpot, InvalidQuotesAndRefusals) {
  SpotBatch b;
  b.add(10.0, 100.0, 100.0, 1.0, 0.03, 0.01, 1);     // a valid quote
  b.add(10.0, kNaN, 100.0, 1.0, 0.03, 0.01, 1);      // S NaN
  b.add(10.0, 100.0, 100.0, 1.0, kNaN, 0.01, 1);     // r NaN
  b.add(10.0, 100.0, 100.0, 1.0, 0.03, HUGE_VAL, 0); // q infinite
  b.add(10.0, 100.0, 100.0, 10.0, 71.0, 0.0, 1);     // r T beyond 708
  b.add(10.0, 100.0, 100.0, 10.0, 0.0, -71.0, 0);    // (r - q) T beyond 708
  b.add(10.0, -100.0, 100.0, 1.0, 0.03, 0.01, 1);    // S negative
  b.add(0.0, 100.0, 120.0, 1.0, 0.03, 0.01, 1);      // out of the money at zero: sigma 0
  krtest::for_each_build([&](const std::string& build) {
    std::vector<double> sig, gr;
    ASSERT_EQ(b.run(sig, &gr), 0);
    const int64_t n = b.n();
    EXPECT_GT(sig[0], 0.0) << build;
    for (int64_t i = 1; i <= 6; ++i) {
      EXPECT_TRUE(is_canonical_nan(sig[i])) << build << " row " << i;
      for (int k = 0; k < 6; ++k) EXPECT_TRUE(is_canonical_nan(gr[k * n + i])) << build << " row " << i << " plane " << k;
    }
    EXPECT_EQ(bits(sig[7]), bits(0.0));
    EXPECT_EQ(gr[0 * n + 7], 0.0);
  });

  const double p = 10.0, S = 100.0, K = 100.0, T = 1.0, r = 0.0, q = 0.0;
  const int32_t c = 1;
  double sig = -1.0;
  const double* dp[] = {&p, &S, &K, &T, &r, &q};
  for (int k = 0; k < 7; ++k) {
    const double* a[6];
    for (int j = 0; j < 6; ++j) a[j] = j == k ? nullptr : dp[j];
    EXPECT_EQ(kr_iv_european_spot(1, a[0], a[1], a[2], a[3], a[4], a[5], k == 6 ? nullptr : &c, &sig, nullptr, nullptr), -2);
    EXPECT_STREQ(kr_last_error(), "iv_spot: NULL argument");
  }
  EXPECT_EQ(kr_iv_european_spot(1, &p, &S, &K, &T, &r, &q, &c, nullptr, nullptr, nullptr), -2);
  EXPECT_EQ(kr_iv_european_spot(-3, &p, &S, &K, &T, &r, &q, &c, &sig, nullptr, nullptr), -2);
  EXPECT_STREQ(kr_last_error(), "iv_spot: NULL argument");
  EXPECT_EQ(sig, -1.0);
  EXPECT_EQ(kr_iv_european_spot(0, &p, &S, &K, &T, &r, &q, &c, &sig, nullptr, nullptr), 0);
  EXPECT_STREQ(kr_last_error(), "");
}

// With max_threads 1 both exports run without the pool: they finish while another thread's loop
// holds every worker and the pool's lock (a call that needed the pool would wait for it).
TEST(IvEuropeanSpot, ThreadLimitOneRunsOnTheCallingThread) {
  if (kr::pool().nthreads.load() < 2) GTEST_SKIP() << "single-thread pool";
  std::atomic<bool> release{false};
  std::atomic<int> started{0};
  std::thread holder([&] {
    kr::pool().parallel_for(kr::pool().nthreads.load(), 0, [&](int64_t) {
      started.fetch_add(1);
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  });
  while (started.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  SpotBatch b;
  for (int i = 0; i < 3000; ++i) b.add(5.0 + 0.001 * i, 100.0, 100.0 + 0.01 * i, 0.5, 0.02, 0.01, i & 1);
  const kr_iv_options one{0, 1};
  auto fut = std::async(std::launch::async, [&] {
    std::vector<double> sig, gr;
    kr_status a = b.run(sig, &gr, &one);
    std::vector<double> s2(3000);
    kr_status c = kr_iv_european(3000, b.price.data(), b.S.data(), b.K.data(), b.T.data(), b.call.data(), s2.data(),
                                 nullptr, &one);
    return a == 0 && c == 0 && sig[10] > 0 && s2[10] > 0;
  });
  const bool finished = fut.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  release.store(true);
  holder.join();
  EXPECT_TRUE(finished);
  EXPECT_TRUE(fut.get());
}
