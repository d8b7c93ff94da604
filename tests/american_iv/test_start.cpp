// The European start stage: inversion accuracy against mpmath roots, the stated examples, the
// quotes it sets aside, and the class bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "american/alo.h"
#include "american/iv_start.h"
#include "numerics/det.h"

namespace {

struct FixtureRow {
  int call;
  double price, S, K, T, r, q, sigma, tol, grid_sigma;
};
const FixtureRow kFixture[] = {
#include "start_fixture.inc"
};

// Black-Scholes price in the engine's own arithmetic (for the stated examples).
double bs(int call, double S, double K, double T, double r, double q, double sig) {
  const double st = sig * std::sqrt(T);
  const double d1 = (kr::det_log(S / K) + (r - q) * T) / st + 0.5 * st;
  const double d2 = d1 - st;
  const double a = S * kr::det_exp(-q * T), b = K * kr::det_exp(-r * T);
  return call ? a * kr::det_norm_cdf(d1) - b * kr::det_norm_cdf(d2) : b * kr::det_norm_cdf(-d2) - a * kr::det_norm_cdf(-d1);
}

TEST(IvStart, MatchesMpmathRootsOverTheGrid) {
  // Every quote of the fixture has a representable time value: the start value is its European
  // root to within what the double inputs allow, and where they allow little (the fixture's
  // bound within 32 units of the last place) to at most 4 units.
  constexpr double kEps = 2.220446049250313e-16;
  int well = 0, branches[4] = {0, 0, 0, 0}, reexpanded = 0;
  for (const FixtureRow& f : kFixture) {
    kr::IvStartTrace tr;
    const double v = kr::iv_classify_block_traced(f.call, f.price, f.S, f.K, f.T, f.r, f.q, &tr);
    ASSERT_GE(tr.branch, 0) << f.grid_sigma;
    ++branches[tr.branch];
    reexpanded += tr.expansions > 1;
    EXPECT_LE(tr.expansions, 2);
    const double ulp = kEps * f.sigma;
    const bool tight = f.tol <= 32 * ulp;
    well += tight;
    EXPECT_LE(std::fabs(v - f.sigma), tight ? 4 * ulp : f.tol)
        << "call " << f.call << " S " << f.S << " T " << f.T << " r " << f.r << " q " << f.q << " sigma "
        << f.grid_sigma << " got " << v << " want " << f.sigma << " branch " << tr.branch;
  }
  EXPECT_GT(well, 200);
  // One expansion suffices for all but a few extreme quotes.
  EXPECT_LE(reexpanded, 5);
  for (int b = 0; b < 4; ++b) EXPECT_GT(branches[b], 10) << "branch " << b;  // the grid reaches all four
}

TEST(IvStart, StatedExamples) {
  const double v = kr::iv_classify_block(1, 10.450583572185565, 100, 100, 1, 0.05, 0);
  EXPECT_LE(std::fabs(v - 0.2), 2e-15 * 0.2);
  const double p49 = bs(1, 100, 100, 1, 0, 0, 4.9);
  EXPECT_LE(std::fabs(kr::iv_classify_block(1, p49, 100, 100, 1, 0, 0) - 4.9), 2e-15 * 4.9);
  EXPECT_EQ(kr::iv_classify_block(1, bs(1, 100, 100, 1, 0, 0, 5.1), 100, 100, 1, 0, 0), 0.25);
  // Puts and calls, in and out of the money, alike.
  for (int call : {0, 1})
    for (double S : {70.0, 100.0, 140.0})
      for (double sig : {0.001, 0.3, 4.9}) {
        const double p = bs(call, S, 100, 1, 0.03, 0.01, sig);
        const double v2 = kr::iv_classify_block(call, p, S, 100, 1, 0.03, 0.01);
        const double fwd = S * kr::det_exp(-0.01) - 100 * kr::det_exp(-0.03);
        const double time_value = p - std::fmax(call ? fwd : -fwd, 0.0);
        if (p > 1e-200 && time_value > 1e-9 * p) {
          EXPECT_NEAR(v2, sig, 1e-9 * sig) << call << " " << S << " " << sig;
        }
      }
}

TEST(IvStart, UnusableQuotesGiveTheFallback) {
  const double nan = __builtin_nan(""), inf = __builtin_inf();
  const double D = kr::det_exp_poly(-0.05), F = 100 * kr::det_exp_poly(0.05);
  struct Row {
    const char* what;
    int call;
    double price, S, K, T, r, q;
  };
  const Row rows[] = {
      {"zero price", 1, 0.0, 100, 100, 1, 0.05, 0},
      {"negative price", 0, -1.0, 100, 100, 1, 0.05, 0},
      {"NaN price", 1, nan, 100, 100, 1, 0.05, 0},
      {"at the discounted forward intrinsic value", 1, D * (F - 90), 100, 90, 1, 0.05, 0},
      {"below it", 1, D * (F - 90) * 0.999, 100, 90, 1, 0.05, 0},
      {"call at S e^-qT", 1, 100.0, 100, 100, 1, 0.05, 0},
      {"put at K e^-rT", 0, 100 * D, 100, 100, 1, 0.05, 0},
      {"T zero", 1, 5.0, 100, 100, 0, 0.05, 0},
      {"T negative", 1, 5.0, 100, 100, -1, 0.05, 0},
      {"NaN S", 1, 5.0, nan, 100, 1, 0.05, 0},
      {"infinite K", 1, 5.0, 100, inf, 1, 0.05, 0},
      {"NaN T", 1, 5.0, 100, 100, nan, 0.05, 0},
      {"NaN r", 1, 5.0, 100, 100, 1, nan, 0},
      {"infinite q", 1, 5.0, 100, 100, 1, 0.05, inf},
      {"K zero", 1, 5.0, 100, 0, 1, 0.05, 0},
      {"S zero", 0, 5.0, 0, 100, 1, 0.05, 0},
      {"volatility above 5", 1, bs(1, 100, 100, 1, 0.05, 0, 6.0), 100, 100, 1, 0.05, 0},
  };
  for (const Row& w : rows) {
    EXPECT_EQ(kr::iv_classify_block(w.call, w.price, w.S, w.K, w.T, w.r, w.q), 0.25) << w.what;
  }
}

TEST(IvStart, TimeValueDecidesUsability) {
  // An in-the-money call whose undiscounted price exceeds min(F, K) still has a small time value
  // below min(F, K): it is usable and inverts to its volatility.
  const double S = 300, K = 100, T = 1, r = 0.02, q = 0;
  const double p = bs(1, S, K, T, r, q, 0.3);
  ASSERT_GT(p / kr::det_exp(-r * T), K);
  EXPECT_NEAR(kr::iv_classify_block(1, p, S, K, T, r, q), 0.3, 1e-6);
}

TEST(IvStart, AnyNonzeroFlagIsACall) {
  const double p = bs(1, 100, 110, 0.5, 0.02, 0.01, 0.35);
  const double v = kr::iv_classify_block(1, p, 100, 110, 0.5, 0.02, 0.01);
  EXPECT_EQ(kr::iv_classify_block(2, p, 100, 110, 0.5, 0.02, 0.01), v);
  EXPECT_EQ(kr::iv_classify_block(-1, p, 100, 110, 0.5, 0.02, 0.01), v);
  EXPECT_NE(kr::iv_classify_block(0, p, 100, 110, 0.5, 0.02, 0.01), v);
}

TEST(IvStart, ClassBytesAndTasks) {
  // 300 options run as two tasks; every entry equals the per-option routine and the class rule.
  const int64_t n = 300;
  std::vector<double> price(n), S(n), K(n, 100.0), T(n), r(n), q(n);
  std::vector<int32_t> call(n);
  for (int64_t i = 0; i < n; ++i) {
    S[i] = 80 + 0.15 * static_cast<double>(i);
    T[i] = i % 3 == 0 ? 0.75 : 0.5 + 0.01 * static_cast<double>(i % 50);
    r[i] = 0.05;
    q[i] = i % 2 ? 0.01 : 0.03;
    call[i] = static_cast<int32_t>(i % 2);
    price[i] = bs(call[i], S[i], K[i], T[i], r[i], q[i], 0.1 + 0.0005 * static_cast<double>(i));
  }
  // The boundary case of the fast-regime test: start 0.2 (class 2) against just above it.
  std::vector<double> start;
  std::vector<int8_t> cls;
  kr::iv_classify(n, price.data(), S.data(), K.data(), T.data(), r.data(), q.data(), call.data(), 0, 0, start, cls);
  ASSERT_EQ(start.size(), static_cast<size_t>(n));
  int fast = 0;
  for (int64_t i = 0; i < n; ++i) {
    const double v = kr::iv_classify_block(call[i], price[i], S[i], K[i], T[i], r[i], q[i]);
    EXPECT_EQ(start[i], v);
    const int want = 1 + (kr::alo_scheme_test(v, r[i], q[i], T[i]) ? 1 : 0);
    EXPECT_EQ(cls[i], want);
    fast += want == 2;
  }
  EXPECT_GT(fast, 0);
  kr::iv_classify(n, price.data(), S.data(), K.data(), T.data(), r.data(), q.data(), call.data(), 1, 0, start, cls);
  for (int64_t i = 0; i < n; ++i) EXPECT_EQ(cls[i], 0);
  EXPECT_TRUE(kr::alo_scheme_test(0.2, 0.05, 0.01, 0.75));
  EXPECT_FALSE(kr::alo_scheme_test(0.2000001, 0.05, 0.01, 0.75));
  kr::iv_classify(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, start, cls);
  EXPECT_TRUE(start.empty());
}

}  // namespace
