// kr_exercise_decision and hold_value: the quadrature, closed forms of the hold value, identities
// with kr_exercise_value, the exercise boundary, dividend order, refused rows and the checks.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cmath>
#include <string>
#include <vector>

#include "chain/exercise/hold.h"
#include "common/bits.h"
#include "common/certificates.h"
#include "exercise_util.h"

using ext::Rows;
using ext::value1;

// Simpson's rule against the normal density on [-9, 9]: total weight 1, mean 0, variance 1.
TEST(HoldValue, QuadratureMoments) {
  const kr::HoldQuadrature& Q = kr::hold_quadrature();
  EXPECT_EQ(Q.z[0], -9.0);
  EXPECT_EQ(Q.z[400], 0.0);
  EXPECT_EQ(Q.z[800], 9.0);
  long double m0 = 0, m1 = 0, m2 = 0;
  for (int k = 0; k < kr::kHoldNodes; ++k) {
    m0 += Q.w[k];
    m1 += Q.w[k] * Q.z[k];
    m2 += Q.w[k] * Q.z[k] * Q.z[k];
    EXPECT_NEAR(Q.w[k], Q.w[800 - k], 1e-12 * Q.w[k]);
  }
  EXPECT_NEAR(static_cast<double>(m0), 1.0, 1e-12);
  EXPECT_NEAR(static_cast<double>(m1), 0.0, 1e-15);
  EXPECT_NEAR(static_cast<double>(m2), 1.0, 1e-12);
}

// On a row linear in the log price the reading is exact, so the hold value is the discounted
// mean log price: e^(-r tau) (x + (r - sigma^2 / 2) tau); with tau = 0 the undiscounted reading.
// Beyond the grid the end segments extend linearly.
TEST(HoldValue, LinearRowClosedForm) {
  kr::lattice_grid G;
  for (int j = 0; j < 41; ++j) {
    G.x.push_back(4.0 + 0.025 * j);
    G.v.push_back(3.0 * G.x.back() - 2.0);
  }
  for (double tau : {0.1, 1.0, 4.0})
    for (double x : {4.3, 4.6, 5.0}) {
      const double r = 0.04, s = 0.3;
      const double expect = std::exp(-r * tau) * (3.0 * (x + (r - 0.5 * s * s) * tau) - 2.0);
      EXPECT_NEAR(kr::hold_value(G, x, r, s, tau, 0.0), expect, 1e-11) << tau << " " << x;
    }
  EXPECT_NEAR(kr::hold_value(G, 4.5, 0.04, 0.3, 0.0, 10.0), 3.0 * std::log(std::exp(4.5) - 10.0) - 2.0, 1e-12);
  EXPECT_NEAR(kr::grid_read(G, 10.0), 28.0, 1e-12);
  EXPECT_NEAR(kr::grid_read(G, 1.0), 1.0, 1e-12);
  EXPECT_TRUE(std::isnan(kr::grid_read(G, NAN)));
}

// Holds read straight from the lattice: a put with h = 0 (a dividend at time 0 is not paid, as in
// kr_exercise_value) and a call with d_ovn = 0 (the first dividend deducted, the lattice living
// from it to expiry) are the values of kr_exercise_value, the call's at the reduced price.
TEST(ExerciseDecision, HoldsWithoutIntegrationAreLatticeValues) {
  Rows b;
  b.add(0, 100, 100, 0.25, 0.04, 1, {{0.0, 1.0}, {0.5, 2.0}}, 0.0);
  b.add(1, 100, 95, 0.25, 0.04, 1, {{0.1, 3.0}, {0.6, 3.0}}, 0.0, 0.0);
  std::vector<double> out;
  std::vector<int32_t> should;
  ASSERT_EQ(b.decision(300, out, should), 0);
  EXPECT_NEAR(out[1], value1(0, 100, 100, 0.25, 0.04, 1, {{0.0, 1.0}, {0.5, 2.0}}, 300), 1e-10);
  EXPECT_NEAR(out[1], value1(0, 100, 100, 0.25, 0.04, 1, {{0.5, 2.0}}, 300), 1e-10);
  EXPECT_BITEQ(out[0], 0.0);
  EXPECT_TRUE(krtest::is_canonical_nan(out[2]));
  EXPECT_EQ(should[0], 0);
  EXPECT_NEAR(out[6], value1(1, 97, 95, 0.25, 0.04, 0.9, {{0.5, 3.0}}, 300), 1e-10);
  EXPECT_EQ(out[5], 5.0);
  EXPECT_EQ(should[1], 0);
  // Values at today's price are the better of exercise and hold, deltas of sensible size.
  EXPECT_EQ(out[3], std::fmax(out[0], out[1]));
  EXPECT_EQ(out[8], std::fmax(out[5], out[6]));
  EXPECT_LT(out[4], 0.0);
  EXPECT_GT(out[9], 0.0);
  EXPECT_LT(out[9], 1.0);
}

// The next dividend is the earliest by time whatever the order of the arrays, and amounts paid
// at that same time are paid together.
TEST(ExerciseDecision, NextDividendByTime) {
  Rows a, p, merged;
  a.add(1, 100, 90, 0.3, 0.03, 1, {{0.1, 2.0}, {0.4, 2.0}, {0.7, 2.0}}, 0.01, 0.05);
  p.add(1, 100, 90, 0.3, 0.03, 1, {{0.7, 2.0}, {0.1, 2.0}, {0.4, 2.0}}, 0.01, 0.05);
  a.add(0, 100, 110, 0.3, 0.03, 1, {{0.1, 2.0}, {0.4, 2.0}, {0.7, 2.0}}, 0.2);
  p.add(0, 100, 110, 0.3, 0.03, 1, {{0.7, 2.0}, {0.4, 2.0}, {0.1, 2.0}}, 0.2);
  a.add(1, 100, 90, 0.3, 0.03, 1, {{0.2, 1.0}, {0.2, 2.5}, {0.6, 1.0}}, 0.0, 0.1);
  merged.add(1, 100, 90, 0.3, 0.03, 1, {{0.2, 3.5}, {0.6, 1.0}}, 0.0, 0.1);
  std::vector<double> oa, op, om;
  std::vector<int32_t> sa, sp, sm;
  ASSERT_EQ(a.decision(120, oa, sa), 0);
  ASSERT_EQ(p.decision(120, op, sp), 0);
  ASSERT_EQ(merged.decision(120, om, sm), 0);
  for (int k = 0; k < 10; ++k) EXPECT_BITEQ(oa[k], op[k]);
  EXPECT_EQ(sa[0], sp[0]);
  EXPECT_EQ(sa[1], sp[1]);
  for (int k = 0; k < 5; ++k) EXPECT_BITEQ(oa[10 + k], om[k]);
  EXPECT_EQ(sa[2], sm[0]);
}

// The exercise boundary of a call: +infinity when holding wins over the whole window,
// -infinity when exercise wins from its bottom, otherwise a price at which exercise minus hold
// changes sign, consistent with the answer on either side of it.
TEST(ExerciseDecision, CallBoundary) {
  Rows b;
  b.add(1, 60, 100, 0.3, 0.03, 1, {{0.2, 1.0}}, 0.0, 0.1);      // far out of the money
  b.add(1, 200, 50, 0.3, 0.03, 1, {{0.05, 60.0}}, 0.0, 0.02);   // a dividend that wipes out the time value
  b.add(1, 100, 90, 0.25, 0.02, 0.5, {{0.01, 5.0}}, 0.0, 0.01);  // near the boundary
  std::vector<double> out;
  std::vector<int32_t> should;
  ASSERT_EQ(b.decision(200, out, should), 0);
  EXPECT_EQ(out[2], HUGE_VAL);
  EXPECT_EQ(should[0], 0);
  EXPECT_EQ(out[7], -HUGE_VAL);
  EXPECT_EQ(should[1], 1);
  const double B = out[12];
  ASSERT_TRUE(std::isfinite(B));
  EXPECT_GT(B, 100 * std::exp(-0.15));
  EXPECT_LT(B, 100 * std::exp(0.15));
  // Either side of the boundary (each row's own window still holds it).
  Rows side;
  side.add(1, B * 1.02, 90, 0.25, 0.02, 0.5, {{0.01, 5.0}}, 0.0, 0.01);
  side.add(1, B * 0.98, 90, 0.25, 0.02, 0.5, {{0.01, 5.0}}, 0.0, 0.01);
  ASSERT_EQ(side.decision(200, out, should), 0);
  EXPECT_EQ(should[0], 1);
  EXPECT_EQ(should[1], 0);
  // The same boundary up to the lattice's grid, which each row anchors at its own price.
  EXPECT_NEAR(out[2], B, 2e-4 * B);
  EXPECT_NEAR(out[7], B, 2e-4 * B);
}

// A call decided later (h > 1e-8): the value now of the better of exercise and hold at h, never
// below what holding through the dividend is worth now less the discounting over h.
TEST(ExerciseDecision, CallDecidedLater) {
  Rows b;
  b.add(1, 100, 90, 0.25, 0.02, 0.5, {{0.1, 3.0}}, 0.05, 0.05);
  b.add(1, 100, 90, 0.25, 0.02, 0.5, {{0.1, 3.0}}, 0.0, 0.05);
  std::vector<double> out;
  std::vector<int32_t> should;
  ASSERT_EQ(b.decision(200, out, should), 0);
  EXPECT_TRUE(std::isfinite(out[3]));
  EXPECT_GE(out[3], out[1] * std::exp(-0.02 * 0.05) - 0.05);
  EXPECT_GT(out[4], 0.3);
  EXPECT_LT(out[4], 1.05);
  EXPECT_EQ(out[0], out[5]);
  EXPECT_BITEQ(out[1], out[6]);  // the hold value does not depend on h
}

// Rows that are not evaluated keep NaN and -1; the others in the same call are evaluated.
TEST(ExerciseDecision, RowsNotEvaluated) {
  Rows b;
  b.add(1, 100, 100, 0.2, 0.05, 1, {}, 0.0, 0.1);                // 0 call without dividends
  b.add(1, 100, 100, 0.2, 0.05, 1, {{0.5, 1.0}}, 0.0, -0.1);     // 1 negative d_ovn
  b.add(1, 100, 100, 0.2, 0.05, 1, {{1.0, 1.0}}, 0.0, 0.1);      // 2 first dividend at T
  b.add(0, 100, 100, 0.2, 0.05, 1, {{0.5, 1.0}}, 1.0);           // 3 put with h = T
  b.add(0, 100, 100, 0.2, 0.05, 1, {{0.5, 1.0}}, -0.1);          // 4 negative h
  b.add(0, 100, 100, 1e-12, 0.05, 1, {{0.5, 1.0}}, 0.1);         // 5 tiny sigma with a dividend
  b.add(1, 100, 100, 0.2, 0.05, 1, {{0.5, NAN}}, 0.0, 0.1);      // 6 NaN amount
  b.add(0, 100, 100, 0.2, 0.05, 1, {{0.5, 1.0}}, 0.1);           // 7 evaluated
  b.add(1, 100, 100, 0.2, 0.05, 1, {{0.5, 1.0}}, 0.0, 0.1);      // 8 evaluated (with d_ovn)
  std::vector<double> out;
  std::vector<int32_t> should;
  ASSERT_EQ(b.decision(60, out, should), 0);
  for (int i = 0; i <= 6; ++i) {
    EXPECT_EQ(should[i], -1) << i;
    for (int k = 0; k < 5; ++k) EXPECT_TRUE(krtest::is_canonical_nan(out[5 * i + k])) << i << " " << k;
  }
  EXPECT_EQ(should[7], 0);
  EXPECT_EQ(should[8], 0);
  EXPECT_TRUE(std::isfinite(out[5 * 7 + 3]));
  // Without d_ovn every call row stays unevaluated; puts are still evaluated.
  ASSERT_EQ(b.decision(60, out, should, false), 0);
  EXPECT_EQ(should[8], -1);
  EXPECT_EQ(should[7], 0);
}

// Only dividends paid after now, by expiry and of a positive amount count. A call whose list has
// none is not evaluated (a past dividend of 2 at -0.5 used to stretch the hold's life to 1.5
// years: 16.80; an amount of -5 at 0.5 gave 12.93); such pairs beside a paid dividend change no
// bit, for calls and puts; the put's hold at h = 0 is kr_exercise_value's value of the same list.
TEST(ExerciseDecision, OnlyPaidDividendsCount) {
  using Divs = std::vector<std::pair<double, double>>;
  const Divs paid{{0.5, 2.0}};
  struct Case {
    const char* what;
    Divs extra;  // pairs that must not count
  };
  const Case cases[] = {
      {"past", {{-0.5, 2.0}}},
      {"negative amount", {{0.5, -5.0}}},
      {"at time 0", {{0.0, 2.0}}},
      {"zero amount", {{0.3, 0.0}}},
      {"after expiry", {{1.5, 2.0}}},
      {"NaN time", {{NAN, 2.0}}},
      {"infinite time", {{HUGE_VAL, 2.0}}},
      {"all of them", {{-0.5, 2.0}, {0.1, -5.0}, {0.0, 1.0}, {0.2, 0.0}, {3.0, 1.0}}},
  };
  for (const Case& c : cases) {
    Rows b;
    Divs with = c.extra;
    with.insert(with.end(), paid.begin(), paid.end());
    b.add(1, 100, 100, 0.3, 0.05, 1, c.extra, 0.25, 0.25);  // 0 call with none that counts
    b.add(1, 100, 100, 0.3, 0.05, 1, with, 0.25, 0.25);     // 1 call, the extra pairs first
    b.add(1, 100, 100, 0.3, 0.05, 1, paid, 0.25, 0.25);     // 2 call, the paid dividend alone
    b.add(0, 100, 105, 0.3, 0.05, 1, with, 0.25);           // 3 put
    b.add(0, 100, 105, 0.3, 0.05, 1, paid, 0.25);           // 4
    b.add(0, 100, 105, 0.3, 0.05, 1, c.extra, 0.25);        // 5 put with none that counts
    b.add(0, 100, 105, 0.3, 0.05, 1, {}, 0.25);             // 6
    b.add(0, 100, 105, 0.3, 0.05, 1, with, 0.0);            // 7 put read straight from the lattice
    std::vector<double> out;
    std::vector<int32_t> should;
    ASSERT_EQ(b.decision(200, out, should), 0) << c.what;
    EXPECT_EQ(should[0], -1) << c.what;
    for (int k = 0; k < 5; ++k) {
      EXPECT_TRUE(krtest::is_canonical_nan(out[k])) << c.what << " " << k;
      EXPECT_BITEQ(out[5 + k], out[10 + k]) << c.what << " " << k;
      EXPECT_BITEQ(out[15 + k], out[20 + k]) << c.what << " " << k;
      EXPECT_BITEQ(out[25 + k], out[30 + k]) << c.what << " " << k;
    }
    EXPECT_EQ(should[1], should[2]) << c.what;
    EXPECT_TRUE(std::isfinite(out[5 + 1])) << c.what;
    EXPECT_EQ(should[3], should[4]) << c.what;
    EXPECT_EQ(should[5], should[6]) << c.what;
    EXPECT_NEAR(out[35 + 1], value1(0, 100, 105, 0.3, 0.05, 1, with, 200), 1e-10) << c.what;
  }
}

// The exercise value now is K - S and S - K exactly: a put at S = K gives 0, not the last bits of
// K - exp(log S).
TEST(ExerciseDecision, ExerciseValueNowIsExact) {
  const double spots[] = {100.0, 97.3, 0.7, 1234.5678};
  for (double S : spots) {
    Rows b;
    b.add(0, S, 100, 0.3, 0.05, 1, {{0.5, 0.5}}, 0.1);
    b.add(0, S, S, 0.3, 0.05, 1, {{0.5, 0.5}}, 0.1);
    b.add(1, S, 100, 0.3, 0.05, 1, {{0.5, 0.5}}, 0.0, 0.1);
    std::vector<double> out;
    std::vector<int32_t> should;
    ASSERT_EQ(b.decision(60, out, should), 0);
    EXPECT_BITEQ(out[0], 100 - S) << S;
    EXPECT_BITEQ(out[5], 0.0) << S;
    EXPECT_BITEQ(out[10], S - 100) << S;
    // Exercise wins for the put exactly when K - S beats the hold value.
    EXPECT_EQ(should[0], (100 - S) > out[1] ? 1 : 0) << S;
    EXPECT_EQ(should[1], 0) << S;
    EXPECT_GE(out[3], out[0]) << S;
  }
}

TEST(ExerciseDecision, ArgumentChecksAndRecord) {
  Rows b;
  b.add(0, 100, 100, 0.2, 0.05, 1, {{0.5, 1.0}}, 0.1);
  std::vector<double> out;
  std::vector<int32_t> should;
  EXPECT_EQ(b.decision(2, out, should), -2);
  EXPECT_STREQ(kr_last_error(), "kr_exercise_decision: steps must be >= 3");
  EXPECT_EQ(b.decision(100001, out, should), -2);
  EXPECT_STREQ(kr_last_error(), "kr_exercise_decision: steps must be <= 100000");
  EXPECT_EQ(out[0], -7.0);
  EXPECT_EQ(should[0], -7);
  EXPECT_EQ(kr_exercise_decision(1, b.S.data(), b.K.data(), b.sigma.data(), b.r.data(), b.T.data(), b.call.data(),
                                 b.h.data(), nullptr, nullptr, nullptr, nullptr, 50, out.data(), should.data()),
            -2);
  EXPECT_STREQ(kr_last_error(), "kr_exercise_decision: NULL argument");
  const int64_t bad[2] = {0, 1};
  EXPECT_EQ(kr_exercise_decision(1, b.S.data(), b.K.data(), b.sigma.data(), b.r.data(), b.T.data(), b.call.data(),
                                 b.h.data(), nullptr, bad, nullptr, b.div_amount.data(), 50, out.data(), should.data()),
            -2);
  EXPECT_STREQ(kr_last_error(), "kr_exercise_decision: bad dividend offsets");
  const std::string j = krtest::certificate_of([&] {
    EXPECT_EQ(b.decision(50, out, should), 0);
    const int64_t zero = 0;
    EXPECT_EQ(kr_exercise_decision(0, b.S.data(), b.K.data(), b.sigma.data(), b.r.data(),
                                   b.T.data(), b.call.data(), b.h.data(), nullptr, &zero, nullptr, nullptr, 50,
                                   out.data(), should.data()),
              0);
  });
  EXPECT_NE(j.find("\"name\":\"exercise_decision\",\"n\":1,\"params\":{\"steps\":50}"), std::string::npos) << j;
  EXPECT_NE(j.find("{\"name\":\"out\",\"type\":\"f64\",\"len\":5"), std::string::npos) << j;
  EXPECT_NE(j.find("{\"name\":\"should\",\"type\":\"i32\",\"len\":1"), std::string::npos) << j;
  EXPECT_NE(j.find("\"name\":\"exercise_decision\",\"n\":0"), std::string::npos) << j;
  EXPECT_NE(j.find("{\"name\":\"div_offsets\",\"type\":\"f64\",\"len\":1"), std::string::npos) << j;
}
