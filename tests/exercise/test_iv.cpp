// kr_exercise_iv: round trips through the lattice, the bisection's first step, the bracket's ends
// the argument checks and the record.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/bits.h"
#include "common/certificates.h"
#include "exercise_util.h"

using ext::Rows;

// Prices made by kr_exercise_value at known volatilities come back at 60 iterations.
TEST(ExerciseIv, RoundTrip) {
  Rows b;
  b.add(0, 100, 100, 0.2, 0.05, 1);
  b.add(1, 100, 100, 0.35, 0.05, 1, {{0.3, 2.0}, {0.8, 2.0}});
  b.add(0, 95, 100, 0.45, 0.03, 0.5, {{0.2, 1.5}});
  b.add(1, 120, 100, 0.15, 0.01, 2, {{0.5, 3.0}, {1.5, 3.0}});
  b.add(0, 100, 80, 1.2, -0.01, 0.25);
  std::vector<double> v, iv;
  ASSERT_EQ(b.value(200, v), 0);
  b.price = v;
  ASSERT_EQ(b.iv(200, 60, iv), 0);
  EXPECT_STREQ(kr_last_error(), "");
  for (int64_t i = 0; i < b.n(); ++i) EXPECT_NEAR(iv[i], b.sigma[i], 1e-9) << i;
}

// One bisection step keeps one half of [0.01, 3]: its midpoint 0.7575 or 2.2525.
TEST(ExerciseIv, OneIterationGivesAHalfsMidpoint) {
  Rows b;
  b.add(0, 100, 100, 0.5, 0.05, 1);  // priced at sigma 0.5 < 1.505: the lower half
  b.add(0, 100, 100, 2.0, 0.05, 1);  // at 2.0 > 1.505: the upper half
  std::vector<double> v, iv;
  ASSERT_EQ(b.value(50, v), 0);
  b.price = v;
  ASSERT_EQ(b.iv(50, 1, iv), 0);
  EXPECT_EQ(iv[0], 0.7575);
  EXPECT_EQ(iv[1], 2.2525);
}

// Prices outside what volatilities 0.01 to 3 give have no volatility: above the value at 3 (not
// a volatility of about 3), at or below the value at 0.01 plus 1e-9, zero, NaN; rows with S, K
// or T not above 0.
TEST(ExerciseIv, PricesOutsideTheBracketGiveNaN) {
  Rows b;
  b.add(0, 100, 100, 0, 0.05, 1);    // 0 price 90: above the put's value at sigma 3
  b.add(0, 100, 100, 0, 0.05, 1);    // 1 price 0
  b.add(0, 100, 100, 0, 0.05, 1);    // 2 NaN
  b.add(1, 100, 100, 0, 0.05, 1);    // 3 the call's value at 0.01 (European-like 4.877...)
  b.add(1, 0, 100, 0, 0.05, 1);      // 4 S = 0
  b.add(1, 100, 100, 0, 0.05, 0);    // 5 T = 0
  b.add(0, 100, 100, 0, 0.05, 1);    // 6 exactly the value at 3: solved, near 3
  Rows at;
  at.add(1, 100, 100, 0.01, 0.05, 1);
  at.add(0, 100, 100, 3.0, 0.05, 1);
  std::vector<double> v;
  ASSERT_EQ(at.value(100, v), 0);
  b.price = {90.0, 0.0, NAN, v[0], 10.0, 10.0, v[1]};
  std::vector<double> iv;
  ASSERT_EQ(b.iv(100, 60, iv), 0);
  for (int i = 0; i <= 5; ++i) EXPECT_TRUE(krtest::is_canonical_nan(iv[i])) << i;
  EXPECT_NEAR(iv[6], 3.0, 1e-9);
  // Above the top by a little: NaN, where the bisection alone would give nearly 3.
  b.price = {v[1] + 1e-6, v[1] - 1e-3};
  b.S.resize(2), b.K.resize(2), b.r.resize(2), b.T.resize(2), b.call.resize(2), b.sigma.resize(2);
  b.off.resize(3);
  ASSERT_EQ(b.iv(100, 60, iv), 0);
  EXPECT_TRUE(krtest::is_canonical_nan(iv[0]));
  EXPECT_GT(iv[1], 2.9);
}

TEST(ExerciseIv, ArgumentChecks) {
  Rows b;
  b.add(0, 100, 100, 0.2, 0.05, 1);
  b.price = {6.0};
  std::vector<double> iv;
  struct Case {
    int32_t steps, iters;
    const char* msg;
  };
  const Case cases[] = {{2, 10, "kr_exercise_iv: steps >= 3, iters 1..60"},
                        {50, 0, "kr_exercise_iv: steps >= 3, iters 1..60"},
                        {50, 61, "kr_exercise_iv: steps >= 3, iters 1..60"},
                        {100001, 10, "kr_exercise_iv: steps must be <= 100000"}};
  for (const Case& c : cases) {
    EXPECT_EQ(b.iv(c.steps, c.iters, iv), -2);
    EXPECT_STREQ(kr_last_error(), c.msg);
    EXPECT_EQ(iv[0], -7.0);
  }
  double out = -7;
  EXPECT_EQ(kr_exercise_iv(1, nullptr, b.S.data(), b.K.data(), b.r.data(), b.T.data(), b.call.data(), nullptr, nullptr,
                           nullptr, 50, 10, &out),
            -2);
  EXPECT_STREQ(kr_last_error(), "kr_exercise_iv: NULL argument");
  const int64_t bad[2] = {0, -1};
  EXPECT_EQ(kr_exercise_iv(1, b.price.data(), b.S.data(), b.K.data(), b.r.data(), b.T.data(), b.call.data(), bad,
                           nullptr, nullptr, 50, 10, &out),
            -2);
  EXPECT_STREQ(kr_last_error(), "kr_exercise_iv: bad dividend offsets");
  EXPECT_EQ(out, -7.0);
  EXPECT_EQ(kr_exercise_iv(1, b.price.data(), b.S.data(), b.K.data(), b.r.data(), b.T.data(), b.call.data(), nullptr,
                           nullptr, nullptr, 50, 10, &out),
            0);
  EXPECT_NEAR(out, 0.2, 0.01);
}

TEST(ExerciseIv, CertificateRecord) {
  Rows b;
  b.add(0, 100, 100, 0.2, 0.05, 1, {{0.5, 1.0}});
  b.price = {6.5};
  std::vector<double> iv;
  const std::string j = krtest::certificate_of([&] { EXPECT_EQ(b.iv(60, 20, iv), 0); });
  EXPECT_NE(j.find("\"name\":\"exercise_iv\",\"n\":1,\"params\":{\"steps\":60,\"iters\":20}"), std::string::npos) << j;
  EXPECT_NE(j.find("\"inputs\":[{\"name\":\"price\",\"type\":\"f64\",\"len\":1"), std::string::npos) << j;
  EXPECT_NE(j.find("{\"name\":\"div_t\",\"type\":\"f64\",\"len\":1"), std::string::npos) << j;
  EXPECT_NE(j.find("\"outputs\":[{\"name\":\"sigma\",\"type\":\"f64\",\"len\":1"), std::string::npos) << j;
  EXPECT_NE(j.find("\"path\":\"cpu\""), std::string::npos) << j;
}
