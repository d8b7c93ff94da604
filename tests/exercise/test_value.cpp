// kr_exercise_value and the dividend lattice: accuracy against independent truths, the lattice's
// geometry and dividend schedule, the rows it refuses, the argument checks and the record.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "chain/exercise/lattice.h"
#include "common/bits.h"
#include "common/black_scholes.h"
#include "common/certificates.h"
#include "exercise_util.h"

using ext::Rows;
using ext::value1;

// The no-dividend at-the-money put S = K = 100, sigma 20 %, r 5 %, T = 1: 6.0904 (finite-difference
// reference 6.090370590955206 in tests/american/data) and the engine's own American price of it.
// Measured lattice error: -2.06e-2 at 100 steps, -3.7e-3 at 500, -9.2e-4 at 2000 (about 1.85 / steps).
TEST(ExerciseValue, NoDividendPutAgainstReferences) {
  const double v2000 = value1(0, 100, 100, 0.2, 0.05, 1, {}, 2000);
  EXPECT_NEAR(v2000, 6.090, 2e-3);
  double S = 100, K = 100, T = 1, r = 0.05, q = 0, sg = 0.2, am = 0;
  int32_t put = 0;
  ASSERT_EQ(kr_price_american(1, &S, &K, &T, &r, &q, &sg, &put, &am, nullptr, nullptr), 0);
  EXPECT_NEAR(am, 6.090370590955206, 1e-8);
  EXPECT_NEAR(v2000, am, 2e-3);
  // First-order convergence towards the same value.
  const double v500 = value1(0, 100, 100, 0.2, 0.05, 1, {}, 500);
  EXPECT_LT(std::fabs(v2000 - am) * 3, std::fabs(v500 - am));
  EXPECT_LT(v500, v2000);
}

// Without dividends an American call is a European one: Black-Scholes 10.4506 (the platform's
// erfc), approached at first order.
TEST(ExerciseValue, NoDividendCallApproachesBlackScholes) {
  const double bs = krtest::bs_greeks(1, 100, 100, 1, 0.05, 0, 0.2)[0];
  EXPECT_NEAR(bs, 10.4506, 1e-4);
  double d2000 = 0;
  const double v500 = value1(1, 100, 100, 0.2, 0.05, 1, {}, 500);
  const double v2000 = value1(1, 100, 100, 0.2, 0.05, 1, {}, 2000, &d2000);
  const double v8000 = value1(1, 100, 100, 0.2, 0.05, 1, {}, 8000);
  EXPECT_NEAR(v2000, bs, 2e-3);
  EXPECT_LT(std::fabs(v8000 - bs), std::fabs(v2000 - bs));
  EXPECT_LT(std::fabs(v2000 - bs), std::fabs(v500 - bs));
  EXPECT_NEAR(d2000, krtest::bs_greeks(1, 100, 100, 1, 0.05, 0, 0.2)[1], 1e-3);
}

// Discrete-dividend puts against the finite-difference solution of
// tools/american_dividend_reference_cn.cpp (reference_dividend_put.txt; its convergence table
// beside it: the Richardson values of the last four grids agree within 2e-7). Measured lattice
// minus reference at 2000 steps: -8.4e-4, -2.4e-5 and -1.28e-3 for the file's three puts.
TEST(ExerciseValue, DividendPutsAgainstFiniteDifferences) {
  std::FILE* f = std::fopen(KR_SOURCE_DIR "/tests/exercise/data/reference_dividend_put.txt", "r");
  ASSERT_NE(f, nullptr);
  char line[512];
  int cases = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (line[0] == '#') continue;
    double S, K, T, r, sg, ref, t1, a1, t2 = 0, a2 = 0;
    int nd = 0;
    const int got = std::sscanf(line, "%lf %lf %lf %lf %lf %lf %d %lf %lf %lf %lf", &S, &K, &T, &r, &sg, &ref, &nd,
                                &t1, &a1, &t2, &a2);
    ASSERT_GE(got, 9);
    std::vector<std::pair<double, double>> divs{{t1, a1}};
    if (nd == 2) divs.push_back({t2, a2});
    const double v = value1(0, S, K, sg, r, T, divs, 2000);
    EXPECT_NEAR(v, ref, 2e-3) << line;
    // The dividends matter: far more than the tolerance.
    EXPECT_GT(v - value1(0, S, K, sg, r, T, {}, 2000), 0.3) << line;
    ++cases;
  }
  std::fclose(f);
  EXPECT_EQ(cases, 3);
}

// Calls with up to four dividends and puts at 40 % volatility against the same finite-difference
// solution (reference_dividend_rows.txt; the last two Richardson values of each row agree within
// 4e-7). The header's promise: within 4 / steps of the exact price from 500 steps on, so
// 2e-3 at 2000. Reading the ex-dividend values off a straight line between nodes overstated them
// by about dx^2 V_xx / 12 per dividend: +1.47e-2 at 2000 steps for the call K = 110, sigma 0.4,
// with four dividends of 1, still +2.7e-3 at 8000; measured now -4.4e-4 and +1.2e-4.
TEST(ExerciseValue, DividendRowsAgainstFiniteDifferences) {
  std::FILE* f = std::fopen(KR_SOURCE_DIR "/tests/exercise/data/reference_dividend_rows.txt", "r");
  ASSERT_NE(f, nullptr);
  char line[1024];
  int cases = 0, calls = 0, several = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (line[0] == '#') continue;
    char* p = line;
    auto next = [&p] { return std::strtod(p, &p); };
    const int call = static_cast<int>(next());
    const double S = next(), K = next(), T = next(), r = next(), sg = next(), ref = next();
    const int nd = static_cast<int>(next());
    std::vector<std::pair<double, double>> divs;
    for (int k = 0; k < nd; ++k) {
      const double t = next();
      divs.push_back({t, next()});
    }
    ASSERT_GE(nd, 1) << line;
    for (int32_t steps : {500, 2000, 8000})
      EXPECT_NEAR(value1(call, S, K, sg, r, T, divs, steps), ref, 4.0 / steps) << steps << ": " << line;
    // The dividends matter: far more than the tolerance.
    EXPECT_GT(std::fabs(value1(call, S, K, sg, r, T, divs, 2000) - value1(call, S, K, sg, r, T, {}, 2000)), 0.3)
        << line;
    ++cases;
    calls += call;
    several += call && nd >= 2;
  }
  std::fclose(f);
  EXPECT_EQ(cases, 11);
  EXPECT_GE(several, 6);
  EXPECT_GE(calls, 8);
}

namespace {
kr::lattice_grid grid(bool call, kr::dividend_list divs, int32_t steps, double S = 100, double K = 100,
                      double sigma = 0.2, double r = 0.05, double T = 1) {
  kr::LatticeWork w;
  kr::lattice_grid g;
  EXPECT_TRUE(kr::dividend_lattice_grid(w, call, divs, steps, S, K, sigma, r, T, &g));
  return g;
}
}  // namespace

// The grid: 2W + 1 nodes without dividends (W = ceil(7 sqrt(steps / 3))), extended downwards by
// the dividends' total, unapplied dividends included, the extension capped at 95 % of S.
TEST(DividendLattice, GridGeometry) {
  EXPECT_EQ(grid(false, {}, 3).x.size(), 15u);
  EXPECT_EQ(grid(false, {}, 500).x.size(), 183u);
  // A dividend after T is not paid but extends the grid; with 3 steps the edge's influence does
  // not reach the spot, so the value there keeps its bits.
  const kr::lattice_grid plain = grid(false, {}, 3);
  const kr::lattice_grid later = grid(false, {{2.0, 5.0}}, 3);
  const double dx = std::sqrt(3.0 / 3.0) * 0.2;
  const size_t ext = static_cast<size_t>(std::ceil(-std::log(1 - 5.0 / 100) / dx)) + 2;
  ASSERT_EQ(later.x.size(), 15u + ext);
  EXPECT_BITEQ(later.v[7 + ext], plain.v[7]);
  EXPECT_BITEQ(later.x[7 + ext], plain.x[7]);
  for (size_t j = 1; j < later.x.size(); ++j) EXPECT_NEAR(later.x[j] - later.x[j - 1], dx, 1e-14);
  // Totals of 95 % and more give the same extension.
  EXPECT_EQ(grid(false, {{2.0, 95.0}}, 3).x.size(), grid(false, {{2.0, 400.0}}, 3).x.size());
  EXPECT_EQ(grid(false, {{2.0, 95.0}}, 3).x.size(), 15u + static_cast<size_t>(std::ceil(-std::log(0.05) / dx)) + 2);
}

// t / dt rounds to the nearest step, ties to even: with T = 1 and 4 steps a dividend at 0.125
// (0.5 dt) is paid at level 1 like one at 0.25, one at 0.625 (2.5 dt) at level 2 like one at 0.5,
// not at level 3.
TEST(DividendLattice, DividendStepsRoundTiesToEven) {
  auto v = [](double t) { return value1(0, 100, 100, 0.3, 0.05, 1, {{t, 4.0}}, 4); };
  EXPECT_BITEQ(v(0.125), v(0.25));
  EXPECT_BITEQ(v(0.625), v(0.5));
  EXPECT_NE(v(0.625), v(0.75));
  EXPECT_BITEQ(v(0.26), v(0.25));
  // A dividend at exactly T is paid to the expiry values; one just after T is not paid at all.
  const double none = value1(0, 100, 100, 0.3, 0.05, 1, {{1.5, 4.0}}, 4);
  EXPECT_NE(v(1.0), none);
  EXPECT_BITEQ(v(1.0), v(0.9));
  // Zero, negative and NaN-timed dividends are not paid.
  EXPECT_BITEQ(value1(0, 100, 100, 0.3, 0.05, 1, {{0.0, 4.0}}, 4), none);
  EXPECT_BITEQ(value1(0, 100, 100, 0.3, 0.05, 1, {{NAN, 4.0}}, 4), none);
  EXPECT_BITEQ(value1(0, 100, 100, 0.3, 0.05, 1, {{-0.5, 4.0}}, 4), none);
}

// A dividend larger than the price: every ex-dividend price falls below the grid, where a call
// reads 0, so the call is worth exercising at the dividend at most: the European call to that
// date (Black-Scholes, T = 0.5: 6.8887). A put there reads its exercise value.
TEST(DividendLattice, ExDividendBelowTheGrid) {
  const double c = value1(1, 100, 100, 0.2, 0.05, 1, {{0.5, 150.0}}, 400);
  EXPECT_NEAR(c, krtest::bs_greeks(1, 100, 100, 0.5, 0.05, 0, 0.2)[0], 1e-2);
  const double p = value1(0, 100, 100, 0.2, 0.05, 1, {{0.5, 150.0}}, 400);
  EXPECT_GE(p, 100.0 * std::exp(-0.05 * 0.5));
  EXPECT_TRUE(std::isfinite(p));
}

// Rows the lattice refuses keep NaN; their neighbours are priced.
TEST(ExerciseValue, RefusedRowsKeepNaN) {
  Rows b;
  b.add(0, 100, 100, 0.2, 0.05, 1);                           // 0 priced
  b.add(0, 100, 100, 1e-12, 0.05, 1, {{0.5, 2.0}});           // 1 tiny sigma with a dividend
  b.add(0, 100, 100, 1e-300, 0.0, 1, {{0.5, 2.0}});           // 2 tinier
  b.add(0, 100, 100, 0.2, 0.05, 1, {{0.5, NAN}});             // 3 NaN amount
  b.add(0, 100, 100, 0.2, 0.05, 1, {{3.0, NAN}});             // 4 NaN amount, not paid
  b.add(0, 100, 100, 0.2, NAN, 1);                            // 5 NaN rate: NaN probabilities
  b.add(1, 100, 100, 0.05, 1.0, 1);                           // 6 negative probability (3 steps)
  b.add(1, 100, 100, 0.05, -1.0, 1);                          // 7 the other one
  b.add(0, 0, 100, 0.2, 0.05, 1);                             // 8 S = 0
  b.add(0, 100, -1, 0.2, 0.05, 1);                            // 9 K < 0
  b.add(0, 100, 100, 0, 0.05, 1);                             // 10 sigma = 0
  b.add(0, 100, 100, 0.2, 0.05, NAN);                         // 11 T NaN
  b.add(1, 100, 100, 0.2, -0.03, 1, {{0.5, 2.0}});            // 12 priced, negative rate
  std::vector<double> v, d;
  ASSERT_EQ(b.value(3, v, &d), 0);
  EXPECT_STREQ(kr_last_error(), "");
  for (int i : {0, 12}) {
    EXPECT_TRUE(std::isfinite(v[i])) << i;
    EXPECT_TRUE(std::isfinite(d[i])) << i;
  }
  for (int i = 1; i <= 11; ++i) {
    EXPECT_TRUE(krtest::is_canonical_nan(v[i])) << i;
    EXPECT_TRUE(krtest::is_canonical_nan(d[i])) << i;
  }
  // The same probabilities are fine with enough steps.
  EXPECT_TRUE(std::isfinite(value1(1, 100, 100, 0.05, 1.0, 1, {}, 2000)));
  // The volatility alone does not refuse a row without dividends when the drift is small.
  EXPECT_TRUE(std::isfinite(value1(0, 100, 100, 1e-12, 0.0, 1, {}, 3)));
}

TEST(ExerciseValue, ArgumentChecks) {
  Rows b;
  b.add(0, 100, 100, 0.2, 0.05, 1, {{0.5, 1.0}});
  b.add(1, 100, 90, 0.2, 0.05, 1);
  std::vector<double> v(2, -7.0), d(2, -7.0);
  auto call = [&](int64_t n, const double* S, const int32_t* c, const int64_t* off, const double* dt,
                  const double* da, int32_t steps, double* val) {
    return kr_exercise_value(n, S, b.K.data(), b.sigma.data(), b.r.data(), b.T.data(), c, off, dt, da, steps, val,
                             d.data());
  };
  struct Case {
    kr_status st;
    const char* msg;
    kr_status got;
  };
  const std::vector<int64_t> bad0{1, 1, 1}, decreasing{0, 1, 0};
  const Case cases[] = {
      {-2, "kr_exercise_value: NULL argument", call(-1, b.S.data(), b.call.data(), nullptr, nullptr, nullptr, 50, v.data())},
      {-2, "kr_exercise_value: NULL argument", call(2, nullptr, b.call.data(), nullptr, nullptr, nullptr, 50, v.data())},
      {-2, "kr_exercise_value: NULL argument", call(2, b.S.data(), nullptr, nullptr, nullptr, nullptr, 50, v.data())},
      {-2, "kr_exercise_value: NULL argument", call(2, b.S.data(), b.call.data(), nullptr, nullptr, nullptr, 50, nullptr)},
      {-2, "kr_exercise_value: steps must be >= 3", call(2, b.S.data(), b.call.data(), nullptr, nullptr, nullptr, 2, v.data())},
      {-2, "kr_exercise_value: steps must be <= 100000",
       call(2, b.S.data(), b.call.data(), nullptr, nullptr, nullptr, 100001, v.data())},
      {-2, "kr_exercise_value: n too large",
       call(INT64_MAX, b.S.data(), b.call.data(), nullptr, nullptr, nullptr, 50, v.data())},
      {-2, "kr_exercise_value: bad dividend offsets",
       call(2, b.S.data(), b.call.data(), bad0.data(), b.div_t.data(), b.div_amount.data(), 50, v.data())},
      {-2, "kr_exercise_value: bad dividend offsets",
       call(2, b.S.data(), b.call.data(), decreasing.data(), b.div_t.data(), b.div_amount.data(), 50, v.data())},
      {-2, "kr_exercise_value: bad dividend offsets",
       call(2, b.S.data(), b.call.data(), b.off.data(), nullptr, b.div_amount.data(), 50, v.data())},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.st) << c.msg;
  for (double x : v) EXPECT_EQ(x, -7.0);
  for (double x : d) EXPECT_EQ(x, -7.0);
  // The messages.
  EXPECT_EQ(call(2, b.S.data(), b.call.data(), bad0.data(), b.div_t.data(), b.div_amount.data(), 50, v.data()), -2);
  EXPECT_STREQ(kr_last_error(), "kr_exercise_value: bad dividend offsets");
  EXPECT_EQ(call(2, b.S.data(), b.call.data(), nullptr, nullptr, nullptr, 100001, v.data()), -2);
  EXPECT_STREQ(kr_last_error(), "kr_exercise_value: steps must be <= 100000");
  EXPECT_EQ(call(2, b.S.data(), b.call.data(), nullptr, nullptr, nullptr, 2, v.data()), -2);
  EXPECT_STREQ(kr_last_error(), "kr_exercise_value: steps must be >= 3");
  EXPECT_EQ(call(-1, b.S.data(), b.call.data(), nullptr, nullptr, nullptr, 50, v.data()), -2);
  EXPECT_STREQ(kr_last_error(), "kr_exercise_value: NULL argument");

  // Accepted: null offsets (no dividends), offsets ending at 0 with null dividend arrays, n = 0.
  const std::vector<int64_t> zeros{0, 0, 0};
  std::vector<double> v1(2), v2(2);
  EXPECT_EQ(call(2, b.S.data(), b.call.data(), nullptr, nullptr, nullptr, 50, v1.data()), 0);
  EXPECT_EQ(call(2, b.S.data(), b.call.data(), zeros.data(), nullptr, nullptr, 50, v2.data()), 0);
  EXPECT_STREQ(kr_last_error(), "");
  EXPECT_BITEQ(v1[0], v2[0]);
  EXPECT_BITEQ(v1[1], v2[1]);
  EXPECT_EQ(call(0, b.S.data(), b.call.data(), zeros.data(), nullptr, nullptr, 50, v2.data()), 0);
  // Delta may be null.
  EXPECT_EQ(kr_exercise_value(2, b.S.data(), b.K.data(), b.sigma.data(), b.r.data(), b.T.data(), b.call.data(),
                              b.off.data(), b.div_t.data(), b.div_amount.data(), 50, v1.data(), nullptr),
            0);
}

TEST(ExerciseValue, CertificateRecord) {
  Rows b;
  b.add(0, 100, 100, 0.2, 0.05, 1, {{0.5, 1.0}, {0.7, 1.0}});
  b.add(1, 100, 90, 0.2, 0.05, 1);
  std::vector<double> v, d;
  const std::string j = krtest::certificate_of([&] { EXPECT_EQ(b.value(50, v, &d), 0); });
  EXPECT_NE(j.find("\"name\":\"exercise_value\",\"n\":2"), std::string::npos) << j;
  EXPECT_NE(j.find("\"params\":{\"steps\":50}"), std::string::npos) << j;
  EXPECT_NE(j.find("{\"name\":\"div_offsets\",\"type\":\"f64\",\"len\":3"), std::string::npos) << j;
  EXPECT_NE(j.find("{\"name\":\"div_amount\",\"type\":\"f64\",\"len\":2"), std::string::npos) << j;
  EXPECT_NE(j.find("{\"name\":\"delta\",\"type\":\"f64\",\"len\":2"), std::string::npos) << j;
  EXPECT_NE(j.find("\"path\":\"cpu\""), std::string::npos) << j;
  // Null offsets record an absent array; a failing call records nothing.
  const std::string j2 = krtest::certificate_of([&] {
    EXPECT_EQ(kr_exercise_value(2, b.S.data(), b.K.data(), b.sigma.data(), b.r.data(), b.T.data(), b.call.data(),
                                nullptr, nullptr, nullptr, 50, v.data(), nullptr),
              0);
    EXPECT_EQ(b.value(2, v, &d), -2);
  });
  EXPECT_NE(j2.find("{\"name\":\"div_offsets\",\"type\":\"i32\",\"len\":0"), std::string::npos) << j2;
  EXPECT_NE(j2.find("{\"name\":\"delta\",\"type\":\"i32\",\"len\":0"), std::string::npos) << j2;
  EXPECT_EQ(j2.find("\"seq\":2"), std::string::npos) << j2;
}
