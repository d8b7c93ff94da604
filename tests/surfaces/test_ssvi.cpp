// SSVI evaluator and surface fit: the evaluator against high-precision values and its arguments,
// recovery of a synthetic surface, the pinned evaluation counts of degenerate data, offsets and
// the certificate record.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/bits.h"
#include "common/certificates.h"
#include "surfaces/reference_values.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

double ssvi_w(double rho, double eta, double gamma, double theta, double k) {
  const double phi = eta / (std::pow(theta, gamma) * std::pow(1 + theta, 1 - gamma));
  return theta / 2 * (1 + rho * phi * k + std::sqrt((phi * k + rho) * (phi * k + rho) + 1 - rho * rho));
}

struct Surface {
  std::vector<int64_t> offsets{0};
  std::vector<double> k, iv, T;
};

// Three slices at T = 0.25, 0.5, 1 with thetas 0.01, 0.02, 0.04 of (rho, eta, gamma) = (-0.5, 1, 0.3).
Surface synthetic() {
  Surface s;
  const double T[3] = {0.25, 0.5, 1.0}, theta[3] = {0.01, 0.02, 0.04};
  for (int i = 0; i < 3; ++i) {
    for (int j = -4; j <= 4; ++j) {
      const double k = j * 0.1;
      s.k.push_back(k);
      s.iv.push_back(std::sqrt(ssvi_w(-0.5, 1.0, 0.3, theta[i], k) / T[i]));
    }
    s.T.push_back(T[i]);
    s.offsets.push_back(static_cast<int64_t>(s.k.size()));
  }
  return s;
}

kr_ssvi_fit sentinel() {
  kr_ssvi_fit f;
  std::memset(&f, 0x5a, sizeof f);
  return f;
}

}  // namespace

TEST(SsviIv, MatchesHighPrecisionValues) {
  for (const auto& c : surfref::kSsvi) {
    const double p[3] = {c.rho, c.eta, c.gamma};
    double iv;
    ASSERT_EQ(kr_ssvi_iv(p, 1, &c.k, &iv, c.theta, c.T), 0);
    EXPECT_NEAR(iv, c.iv, 4e-15 * c.iv) << c.rho << " " << c.theta << " " << c.k;
  }
}

TEST(SsviIv, AtTheMoneyIsSqrtThetaOverT) {
  const double k0 = 0.0;
  for (double rho : {-1.0, -0.7, 0.0, 0.4, 1.0})
    for (double theta : {1e-6, 0.02, 0.5, 3.0}) {
      const double p[3] = {rho, 1.3, 0.2};
      double iv;
      ASSERT_EQ(kr_ssvi_iv(p, 1, &k0, &iv, theta, 0.7), 0);
      EXPECT_LE(krtest::ulp_distance(iv, std::sqrt(theta / 0.7)), 2u) << rho << " " << theta;
    }
}

TEST(SsviIv, ArgumentsAndNonPositiveVariance) {
  const double p[3] = {1.0, 1.0, 0.3}, k[2] = {-1e6, 0.1};
  double iv[2] = {5, 5};
  struct Bad {
    const double* p;
    int64_t n;
    const double* k;
    double* iv;
    double theta, T;
  };
  for (const Bad b : {Bad{nullptr, 2, k, iv, 0.04, 1}, Bad{p, 2, nullptr, iv, 0.04, 1}, Bad{p, 2, k, nullptr, 0.04, 1},
                      Bad{p, -1, k, iv, 0.04, 1}, Bad{p, 2, k, iv, 0.0, 1}, Bad{p, 2, k, iv, -1, 1},
                      Bad{p, 2, k, iv, kNaN, 1}, Bad{p, 2, k, iv, 0.04, 0.0}, Bad{p, 2, k, iv, 0.04, kNaN}}) {
    EXPECT_EQ(kr_ssvi_iv(b.p, b.n, b.k, b.iv, b.theta, b.T), -2);
    EXPECT_STREQ(kr_last_error(), "ssvi: bad argument");
  }
  EXPECT_EQ(iv[0], 5);
  EXPECT_EQ(kr_ssvi_iv(p, 0, k, iv, 0.04, 1), 0);
  EXPECT_EQ(iv[0], 5);
  ASSERT_EQ(kr_ssvi_iv(p, 2, k, iv, 0.04, 1), 0);
  EXPECT_TRUE(krtest::is_canonical_nan(iv[0]));  // rho = 1 and phi k <= -1: w = 0
  EXPECT_GT(iv[1], 0.0);
  EXPECT_STREQ(kr_last_error(), "ssvi: bad argument");  // success leaves the text alone
}

// A NaN parameter gives NaN volatilities at every point (the at-the-money point included), also
// gamma, which enters only through the exponentials of phi.
TEST(SsviIv, NaNParametersGiveNaNVolatilities) {
  const double k[5] = {-0.5, -0.1, 0.0, 0.2, 1.0};
  struct Case {
    double rho, eta, gamma;
  };
  for (const Case c : {Case{-0.3, 1.2, kNaN}, Case{-0.3, kNaN, 0.3}, Case{kNaN, 1.2, 0.3}, Case{kNaN, kNaN, kNaN},
                       Case{-0.3, 1.2, -kNaN}}) {
    const double p[3] = {c.rho, c.eta, c.gamma};
    double iv[5] = {5, 5, 5, 5, 5};
    ASSERT_EQ(kr_ssvi_iv(p, 5, k, iv, 0.04, 0.5), 0);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(krtest::is_canonical_nan(iv[i])) << c.rho << " " << c.eta << " " << c.gamma << " k " << k[i];
  }
}

TEST(SsviFit, RecoversASyntheticSurface) {
  const Surface s = synthetic();
  kr_ssvi_fit f;
  double theta[3];
  ASSERT_EQ(kr_surface_fit_ssvi(3, s.offsets.data(), s.k.data(), s.iv.data(), nullptr, s.T.data(), &f, theta), 0);
  EXPECT_STREQ(kr_last_error(), "");
  EXPECT_NEAR(f.rho, -0.5, 1e-6);
  EXPECT_NEAR(f.eta, 1.0, 1e-6);
  EXPECT_NEAR(f.gamma, 0.3, 1e-6);
  EXPECT_NEAR(theta[0], 0.01, 1e-8);
  EXPECT_NEAR(theta[1], 0.02, 1e-8);
  EXPECT_NEAR(theta[2], 0.04, 1e-8);
  EXPECT_LT(f.rmse, 1e-7);
  EXPECT_GT(f.evaluations, 44);
  EXPECT_LE(f.evaluations, 33044);
  EXPECT_TRUE(f.status == 0 || f.status == 1);
  // The record's first three fields are the evaluator's parameters.
  std::vector<double> back(s.k.size());
  for (int i = 0; i < 3; ++i) {
    const int64_t lo = s.offsets[i], n = s.offsets[i + 1] - lo;
    ASSERT_EQ(kr_ssvi_iv(&f.rho, n, s.k.data() + lo, back.data() + lo, theta[i], s.T[i]), 0);
  }
  for (size_t j = 0; j < back.size(); ++j) EXPECT_NEAR(back[j], s.iv[j], 1e-7) << j;
}

// With every weight 0 each run converges at its first ranking: 11 runs of 4 evaluations, and the
// first start's parameters come back.
TEST(SsviFit, ZeroWeightsGiveFortyFourEvaluations) {
  const Surface s = synthetic();
  const std::vector<double> w(s.k.size(), 0.0);
  kr_ssvi_fit f;
  double theta[3];
  ASSERT_EQ(kr_surface_fit_ssvi(3, s.offsets.data(), s.k.data(), s.iv.data(), w.data(), s.T.data(), &f, theta), 0);
  EXPECT_EQ(f.evaluations, 44);
  EXPECT_EQ(f.status, 0);
  EXPECT_NEAR(f.rho, -0.537050, 1e-6);
  EXPECT_NEAR(f.eta, 0.650597, 1e-6);
  EXPECT_NEAR(f.gamma, 0.255, 1e-6);
  EXPECT_TRUE(krtest::is_canonical_nan(f.rmse));
}

// A NaN volatility or weight makes every objective value NaN: no run replaces the origin, every
// step ends in a shrink.
TEST(SsviFit, NanQuotesGiveTheStepLimitEverywhere) {
  for (int what = 0; what < 2; ++what) {
    Surface s = synthetic();
    std::vector<double> w(s.k.size(), 1.0);
    (what == 0 ? s.iv : w)[13] = kNaN;
    kr_ssvi_fit f;
    double theta[3];
    ASSERT_EQ(kr_surface_fit_ssvi(3, s.offsets.data(), s.k.data(), s.iv.data(), w.data(), s.T.data(), &f, theta), 0);
    EXPECT_EQ(f.evaluations, 33044);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.rho, 0.0);
    EXPECT_EQ(f.eta, 1.0);
    EXPECT_NEAR(f.gamma, 0.255, 1e-15);
    EXPECT_TRUE(krtest::is_canonical_nan(f.rmse));
  }
  // A NaN k alone only drops that quote's model volatility to 0.
  Surface s = synthetic();
  s.k[13] = kNaN;
  kr_ssvi_fit f;
  double theta[3];
  ASSERT_EQ(kr_surface_fit_ssvi(3, s.offsets.data(), s.k.data(), s.iv.data(), nullptr, s.T.data(), &f, theta), 0);
  EXPECT_TRUE(std::isfinite(f.rmse));
  EXPECT_LT(f.evaluations, 33044);
}

// An empty slice starts at 1e-12 under the calendar floor; equal expiries floor the later index.
TEST(SsviFit, EmptySlicesAndTheCalendarFloor) {
  const Surface s = synthetic();
  // Slice 1 empty and of the shortest expiry; slice 2 of the same expiry as slice 0.
  const std::vector<int64_t> off{0, 9, 9, 18};
  const double T[3] = {0.5, 0.1, 0.5};
  kr_ssvi_fit f;
  double theta[3];
  ASSERT_EQ(kr_surface_fit_ssvi(3, off.data(), s.k.data(), s.iv.data(), nullptr, T, &f, theta), 0);
  EXPECT_GT(theta[1], 1e-12);
  EXPECT_LT(theta[1], 2e-11);
  EXPECT_GE(theta[2], theta[0]);
  // Alone, an empty slice ends near 1.5^7 x 1e-12.
  const std::vector<int64_t> none{0, 0};
  ASSERT_EQ(kr_surface_fit_ssvi(1, none.data(), s.k.data(), s.iv.data(), nullptr, T, &f, theta), 0);
  EXPECT_NEAR(theta[0], 1.7e-11, 0.1e-11);
  EXPECT_TRUE(krtest::is_canonical_nan(f.rmse));
}

TEST(SsviFit, ArgumentsAndOffsets) {
  const Surface s = synthetic();
  kr_ssvi_fit f = sentinel();
  const kr_ssvi_fit before = f;
  double theta[3] = {7, 7, 7};
  EXPECT_EQ(kr_surface_fit_ssvi(0, s.offsets.data(), s.k.data(), s.iv.data(), nullptr, s.T.data(), &f, theta), -2);
  EXPECT_STREQ(kr_last_error(), "ssvi: bad argument");
  EXPECT_EQ(kr_surface_fit_ssvi(3, nullptr, s.k.data(), s.iv.data(), nullptr, s.T.data(), &f, theta), -2);
  EXPECT_EQ(kr_surface_fit_ssvi(3, s.offsets.data(), s.k.data(), s.iv.data(), nullptr, s.T.data(), nullptr, theta), -2);
  EXPECT_EQ(kr_surface_fit_ssvi(3, s.offsets.data(), s.k.data(), s.iv.data(), nullptr, s.T.data(), &f, nullptr), -2);
  for (const auto& off : std::vector<std::vector<int64_t>>{{-3, 9, 18, 27}, {0, 18, 9, 27}, {0, 9, 18, 1}}) {
    EXPECT_EQ(kr_surface_fit_ssvi(3, off.data(), s.k.data(), s.iv.data(), nullptr, s.T.data(), &f, theta), -2);
    EXPECT_STREQ(kr_last_error(), "ssvi: offsets must be non-negative and non-decreasing");
  }
  EXPECT_EQ(std::memcmp(&f, &before, sizeof f), 0);
  EXPECT_EQ(theta[0], 7);
}

TEST(SsviCertificates, Records) {
  const Surface s = synthetic();
  const std::vector<double> w(s.k.size(), 0.0);
  kr_ssvi_fit f;
  double theta[3];
  const std::string cert = krtest::certificate_of([&] {
    ASSERT_EQ(kr_surface_fit_ssvi(3, s.offsets.data(), s.k.data(), s.iv.data(), w.data(), s.T.data(), &f, theta), 0);
    double iv;
    ASSERT_EQ(kr_ssvi_iv(&f.rho, 1, s.k.data(), &iv, 0.02, 1.0), 0);
  });
  EXPECT_NE(cert.find("\"name\":\"surface_fit_ssvi\",\"n\":27,\"params\":{\"expiries\":3}"), std::string::npos) << cert;
  for (const char* a : {"{\"name\":\"offsets\",\"type\":\"f64\",\"len\":4", "{\"name\":\"weights\",\"type\":\"f64\",\"len\":27",
                        "{\"name\":\"fit\",\"type\":\"f64\",\"len\":4", "{\"name\":\"theta\",\"type\":\"f64\",\"len\":3"})
    EXPECT_NE(cert.find(a), std::string::npos) << a;
  EXPECT_EQ(cert.find("\"seq\":2"), std::string::npos);
}
