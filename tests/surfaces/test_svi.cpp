// SVI slice fits and evaluators: argument and edge cases, the round trip of a synthetic slice,
// the inner fit's constrained optimum, the calendar check and the certificate records.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "calibration/surfaces/svi_fit.h"
#include "common/bits.h"
#include "common/certificates.h"
#include "surfaces/reference_values.h"
#include "surfaces/svi_cases.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

kr_svi_fit sentinel_fit() {
  kr_svi_fit f;
  std::memset(&f, 0x5a, sizeof f);
  return f;
}

void expect_unfitted(const kr_svi_fit& f, int32_t evaluations) {
  EXPECT_EQ(f.status, -1);
  EXPECT_BITEQ(f.a, 0.0);
  EXPECT_BITEQ(f.b, 0.0);
  EXPECT_BITEQ(f.rho, 0.0);
  EXPECT_BITEQ(f.m, 0.0);
  EXPECT_BITEQ(f.sigma, 0.0);
  EXPECT_TRUE(krtest::is_canonical_nan(f.rmse));
  EXPECT_TRUE(krtest::is_canonical_nan(f.g_min));
  EXPECT_EQ(f.evaluations, evaluations);
}

}  // namespace

TEST(SviFit, ArgumentFailuresWriteNothing) {
  const std::vector<double> k = surftest::eleven_points(), iv(11, 0.2);
  kr_svi_fit f = sentinel_fit();
  const kr_svi_fit before = f;
  EXPECT_EQ(kr_surface_fit_svi(-1, k.data(), iv.data(), nullptr, &f, 0.5), -2);
  EXPECT_STREQ(kr_last_error(), "svi: NULL argument");
  EXPECT_EQ(kr_surface_fit_svi(11, nullptr, iv.data(), nullptr, &f, 0.5), -2);
  EXPECT_EQ(kr_surface_fit_svi(11, k.data(), nullptr, nullptr, &f, 0.5), -2);
  EXPECT_EQ(kr_surface_fit_svi(11, k.data(), iv.data(), nullptr, nullptr, 0.5), -2);
  EXPECT_EQ(kr_surface_fit_svi(INT64_C(1) << 60, k.data(), iv.data(), nullptr, &f, 0.5), -2);
  EXPECT_STREQ(kr_last_error(), "svi: n too large");
  EXPECT_EQ(std::memcmp(&f, &before, sizeof f), 0);
}

TEST(SviFit, TooFewQuotesOrNoExpiryIsUnfitted) {
  const std::vector<double> k = surftest::eleven_points(), iv(11, 0.2);
  struct Case {
    int64_t n;
    double T;
  };
  for (const Case c : {Case{4, 0.5}, Case{0, 0.5}, Case{11, 0.0}, Case{11, -1.0}, Case{11, kNaN}}) {
    kr_svi_fit f = sentinel_fit();
    ASSERT_EQ(kr_surface_fit_svi(c.n, k.data(), iv.data(), nullptr, &f, c.T), 0) << c.n << " " << c.T;
    EXPECT_STREQ(kr_last_error(), "");
    expect_unfitted(f, 0);
  }
}

// Eleven quotes from (a, b, rho, m, sigma) = (0.02, 0.1, -0.4, 0.05, 0.15) at T = 0.5 come back.
TEST(SviFit, RoundTripOfASyntheticSlice) {
  const surftest::SviParams p{0.02, 0.1, -0.4, 0.05, 0.15};
  const double T = 0.5;
  const std::vector<double> k = surftest::eleven_points(), iv = surftest::svi_vols(p, k, T);
  kr_svi_fit f;
  ASSERT_EQ(kr_surface_fit_svi(11, k.data(), iv.data(), nullptr, &f, T), 0);
  EXPECT_EQ(f.status, 0);
  EXPECT_NEAR(f.a, p.a, 1e-7);
  EXPECT_NEAR(f.b, p.b, 1e-7);
  EXPECT_NEAR(f.rho, p.rho, 1e-7);
  EXPECT_NEAR(f.m, p.m, 1e-7);
  EXPECT_NEAR(f.sigma, p.sigma, 1e-7);
  EXPECT_LT(f.rmse, 1e-8);
  EXPECT_GT(f.evaluations, 72 + 6);
  EXPECT_LE(f.evaluations, 3278);
  // Durrleman's g of the fitted slice against a high-precision g of the true one (this slice is
  // free of butterfly arbitrage).
  EXPECT_NEAR(f.g_min, surfref::kGminRoundTrip, 1e-5);

  std::vector<double> back(11);
  ASSERT_EQ(kr_svi_iv(&f, 11, k.data(), back.data(), T), 0);
  for (int i = 0; i < 11; ++i) EXPECT_NEAR(back[i], iv[i], 1e-7) << i;

  // Weights of 1 are the unweighted fit, bit for bit.
  const std::vector<double> ones(11, 1.0);
  kr_svi_fit g;
  ASSERT_EQ(kr_surface_fit_svi(11, k.data(), iv.data(), ones.data(), &g, T), 0);
  EXPECT_EQ(std::memcmp(&f, &g, sizeof f), 0);
}

// A slice whose k all coincide: the grid's nine centres and the penalty points collapse; the fit
// still ends with a record of its own (no crash, a bounded search).
TEST(SviFit, AllEqualStrikes) {
  const std::vector<double> k(7, 0.1), iv(7, 0.25);
  kr_svi_fit f;
  ASSERT_EQ(kr_surface_fit_svi(7, k.data(), iv.data(), nullptr, &f, 1.0), 0);
  ASSERT_GE(f.status, 0);
  EXPECT_LE(f.evaluations, 3278);
  std::vector<double> back(1);
  ASSERT_EQ(kr_svi_iv(&f, 1, k.data(), back.data(), 1.0), 0);
  EXPECT_NEAR(back[0], 0.25, 1e-6);
}

// NaN or infinite quotes leave no feasible inner fit anywhere: every run goes its 400 steps and
// the slice is reported unfitted.
TEST(SviFit, NonFiniteQuotesGiveTheFailureStatus) {
  const surftest::SviParams p{0.02, 0.1, -0.4, 0.05, 0.15};
  const std::vector<double> k0 = surftest::eleven_points(), iv0 = surftest::svi_vols(p, k0, 0.5);
  for (int what = 0; what < 4; ++what) {
    std::vector<double> k = k0, iv = iv0, w(11, 1.0);
    if (what == 0) iv[3] = kNaN;
    if (what == 1) iv[3] = kInf;
    if (what == 2) k[7] = kNaN;
    if (what == 3) w[0] = kNaN;
    kr_svi_fit f;
    ASSERT_EQ(kr_surface_fit_svi(11, k.data(), iv.data(), w.data(), &f, 0.5), 0) << what;
    expect_unfitted(f, 0);
  }
}

// Every fitted record is an SVI slice (|rho| <= 1, b >= 0, sigma > 0), also where the variances are
// so small that the inner fit's absolute tolerance holds |d| <= c only loosely, and its rmse is
// that of the reported parameters.
TEST(SviFit, ReportedParametersAreAnSviSlice) {
  const surftest::SviParams p{0.02, 0.1, -0.4, 0.05, 0.15};
  const std::vector<double> k = surftest::eleven_points(), iv = surftest::svi_vols(p, k, 0.5);
  for (const double T : {1e-300, 1e-200, 1e-100, 1e-20, 0.5, 2.0}) {
    kr_svi_fit f;
    ASSERT_EQ(kr_surface_fit_svi(11, k.data(), iv.data(), nullptr, &f, T), 0);
    ASSERT_GE(f.status, 0) << T;
    EXPECT_LE(std::fabs(f.rho), 1.0) << T << " rho " << f.rho;
    EXPECT_GE(f.b, 0.0) << T;
    EXPECT_GT(f.sigma, 0.0) << T;
    std::vector<double> model(11);
    ASSERT_EQ(kr_svi_iv(&f, 11, k.data(), model.data(), T), 0);
    double sq = 0;
    for (int i = 0; i < 11; ++i) {
      const double L = std::isnan(model[i]) ? 0.0 : model[i];
      sq += (L - iv[i]) * (L - iv[i]);
    }
    EXPECT_NEAR(f.rmse, std::sqrt(sq / 11), 1e-12) << T;
  }
  kr_svi_fit f;  // the tiny-variance slice of the report: d / c was -1.0238 there
  ASSERT_EQ(kr_surface_fit_svi(11, k.data(), iv.data(), nullptr, &f, 1e-300), 0);
  EXPECT_EQ(f.rho, -1.0);
}

// Weights must be numbers not below 0: a negative or NaN weight leaves the slice unfitted (in the
// batch only that slice); zero weights are allowed (all zero: fitted, rmse NaN).
TEST(SviFit, NegativeOrNaNWeightsLeaveTheSliceUnfitted) {
  const surftest::SviParams p{0.02, 0.1, -0.4, 0.05, 0.15};
  const std::vector<double> k = surftest::eleven_points(), iv = surftest::svi_vols(p, k, 0.5);
  struct Case {
    const char* what;
    int index;  // -1: every weight
    double value;
    bool fitted;
  };
  const Case cases[] = {{"all -1", -1, -1.0, false},   {"one -1", 4, -1.0, false},   {"one -1e-300", 0, -1e-300, false},
                        {"one NaN", 10, kNaN, false},  {"one -inf", 3, -kInf, false}, {"all 0", -1, 0.0, true},
                        {"one -0", 5, -0.0, true},     {"one 0", 5, 0.0, true},       {"all 2", -1, 2.0, true}};
  for (const Case& c : cases) {
    std::vector<double> w(11, 1.0);
    for (int i = 0; i < 11; ++i)
      if (c.index < 0 || c.index == i) w[i] = c.value;
    kr_svi_fit f = sentinel_fit();
    ASSERT_EQ(kr_surface_fit_svi(11, k.data(), iv.data(), w.data(), &f, 0.5), 0) << c.what;
    if (!c.fitted) {
      expect_unfitted(f, 0);
      continue;
    }
    EXPECT_EQ(f.status, 0) << c.what;
    if (c.index < 0 && c.value == 0.0) {
      EXPECT_TRUE(krtest::is_canonical_nan(f.rmse)) << c.what;
    } else {
      EXPECT_LT(f.rmse, 1e-6) << c.what;
    }
  }
  // In a batch only the slice with the bad weight is unfitted.
  std::vector<double> kk = k, vv = iv, ww(11, 1.0);
  kk.insert(kk.end(), k.begin(), k.end());
  vv.insert(vv.end(), iv.begin(), iv.end());
  ww.insert(ww.end(), 11, 1.0);
  ww[13] = -1.0;
  const int64_t off[3] = {0, 11, 22};
  const double T[2] = {0.5, 0.5};
  kr_svi_fit fits[2];
  ASSERT_EQ(kr_surface_fit_svi_batch(2, off, kk.data(), vv.data(), ww.data(), T, fits), 0);
  EXPECT_EQ(fits[0].status, 0);
  expect_unfitted(fits[1], 0);
}

// Where the free optimum breaks a constraint, the inner fit's answer is feasible and no feasible
// point of a fine grid around it does better.
TEST(SviInnerFit, ConstrainedOptimumBeatsAFeasibleGrid) {
  // Total variance falling steeply to the right: the free fit wants d < -c.
  const std::vector<double> k{-0.3, -0.2, -0.1, 0.0, 0.1, 0.2, 0.3};
  std::vector<double> v;
  for (double x : k) v.push_back(0.05 - 0.4 * x + 0.05 * x * x);
  const double m = 0.0, sigma = 0.2;
  kr::SviSlice sl{k.data(), v.data(), nullptr, 7, 0.17, -0.3, 0.3};
  double adc[3] = {7, 7, 7};
  const double Q = kr::svi_inner_fit(sl, m, sigma, adc);
  ASSERT_TRUE(std::isfinite(Q));
  const double a = adc[0], d = adc[1], c = adc[2], tol = 1e-12;
  EXPECT_GE(c, -tol);
  EXPECT_LE(c, 4 * sigma + tol);
  EXPECT_LE(std::fabs(d), c + tol);
  EXPECT_LE(c + std::fabs(d), 4 * sigma + tol);
  EXPECT_GE(a, -tol);
  EXPECT_LE(a, 0.17 + tol);
  auto q = [&](double A, double D, double C) {
    double s = 0;
    for (size_t i = 0; i < k.size(); ++i) {
      const double y = (k[i] - m) / sigma, z = std::sqrt(y * y + 1);
      s += (A + D * y + C * z - v[i]) * (A + D * y + C * z - v[i]);
    }
    return s;
  };
  EXPECT_NEAR(q(a, d, c), Q, 1e-12);
  for (int i = -20; i <= 20; ++i)
    for (int j = -20; j <= 20; ++j)
      for (int l = -20; l <= 20; ++l) {
        const double A = a + i * 2e-4, D = d + j * 2e-4, C = c + l * 2e-4;
        if (C < 0 || C > 4 * sigma || std::fabs(D) > C || C + std::fabs(D) > 4 * sigma || A < 0 || A > 0.17) continue;
        ASSERT_GE(q(A, D, C), Q - 1e-13) << A << " " << D << " " << C;
      }
}

TEST(SviInnerFit, NoFeasiblePointWritesNothing) {
  const std::vector<double> k{-0.2, -0.1, 0.0, 0.1, 0.2};
  const std::vector<double> v{0.04, kNaN, 0.03, 0.035, 0.04};
  kr::SviSlice sl{k.data(), v.data(), nullptr, 5, 0.04, -0.2, 0.2};
  double adc[3] = {7, 8, 9};
  EXPECT_EQ(kr::svi_inner_fit(sl, 0.0, 0.1, adc), kInf);
  EXPECT_EQ(adc[0], 7);
  EXPECT_EQ(adc[1], 8);
  EXPECT_EQ(adc[2], 9);
  EXPECT_EQ(kr::svi_objective(sl, 0.0, -2.0), kInf);
}

TEST(SviIv, ArgumentsAndNonPositiveVariance) {
  kr_svi_fit f{};
  f.a = -0.1;
  f.b = 0.1;
  f.sigma = 0.1;
  const double k[3] = {0.0, 2.0, -3.0};
  double iv[3] = {5, 5, 5};
  EXPECT_EQ(kr_svi_iv(nullptr, 3, k, iv, 1.0), -2);
  EXPECT_STREQ(kr_last_error(), "svi: bad argument");
  EXPECT_EQ(kr_svi_iv(&f, -1, k, iv, 1.0), -2);
  EXPECT_EQ(kr_svi_iv(&f, 3, k, iv, 0.0), -2);
  EXPECT_EQ(kr_svi_iv(&f, 3, k, iv, kNaN), -2);
  EXPECT_EQ(iv[0], 5);
  EXPECT_EQ(kr_svi_iv(&f, 0, k, iv, 1.0), 0);
  EXPECT_EQ(iv[0], 5);
  EXPECT_STREQ(kr_last_error(), "svi: bad argument");  // success leaves the text alone
  ASSERT_EQ(kr_svi_iv(&f, 3, k, iv, 2.0), 0);
  EXPECT_TRUE(krtest::is_canonical_nan(iv[0]));        // w = 0.01 - 0.1 < 0
  EXPECT_DOUBLE_EQ(iv[1], std::sqrt((-0.1 + 0.1 * std::sqrt(4.01)) / 2.0));
  EXPECT_DOUBLE_EQ(iv[2], std::sqrt((-0.1 + 0.1 * std::sqrt(9.01)) / 2.0));
}

TEST(SviCalendar, CountsCrossingsOnly) {
  kr_svi_fit s[3] = {};
  for (auto& f : s) {
    f.a = 0.02;
    f.b = 0.1;
    f.rho = -0.4;
    f.m = 0.05;
    f.sigma = 0.15;
  }
  const int dummy = 0;
  EXPECT_EQ(kr_svi_calendar_violations(-1, s, &dummy, 11, -1, 1), -2);
  EXPECT_STREQ(kr_last_error(), "svi: bad argument");
  EXPECT_EQ(kr_svi_calendar_violations(2, nullptr, &dummy, 11, -1, 1), -2);
  EXPECT_EQ(kr_svi_calendar_violations(2, s, nullptr, 11, -1, 1), -2);
  EXPECT_EQ(kr_svi_calendar_violations(2, s, &dummy, 1, -1, 1), -2);
  EXPECT_EQ(kr_svi_calendar_violations(1, s, &dummy, 11, -1, 1), 0);
  EXPECT_EQ(kr_svi_calendar_violations(0, s, &dummy, 11, -1, 1), 0);
  EXPECT_EQ(kr_svi_calendar_violations(3, s, &dummy, 11, -1, 1), 0);  // identical slices: the margin
  s[0].a = 0.02 + 1e-13;
  EXPECT_EQ(kr_svi_calendar_violations(2, s, &dummy, 11, -1, 1), 11);

  // A consistent surface (variance growing with expiry) has none; a later slice with a steeper
  // left wing but a lower level crosses the earlier one only right of the crossing point.
  s[0].a = 0.01;
  s[1].a = 0.02;
  s[2].a = 0.03;
  EXPECT_EQ(kr_svi_calendar_violations(3, s, &dummy, 201, -1, 1), 0);
  kr_svi_fit x[2] = {};
  x[0] = {0.02, 0.1, 0.0, 0.0, 0.1, 0, 0, 0, 0};
  x[1] = {0.01, 0.1, -0.5, 0.0, 0.1, 0, 0, 0, 0};
  // w1 - w0 = -0.01 - 0.05 k (for the common sqrt part): negative exactly where k > -0.2.
  const int32_t npts = 101;  // k_j = -1 + j / 50
  int64_t expect = 0;
  for (int j = 0; j < npts; ++j) {
    const double kj = (j * 2.0) / (npts - 1) + -1.0;
    const double w0 = surftest::svi_total_variance({0.02, 0.1, 0.0, 0.0, 0.1}, kj);
    const double w1 = surftest::svi_total_variance({0.01, 0.1, -0.5, 0.0, 0.1}, kj);
    if (w0 - 1e-14 > w1) ++expect;
  }
  EXPECT_EQ(expect, 60);  // k = -0.18 .. 1
  EXPECT_EQ(kr_svi_calendar_violations(2, x, &dummy, npts, -1, 1), expect);
}

TEST(SviBatch, EqualsSingleFitsAndChecksOffsets) {
  const surftest::Batch b = surftest::make_batch(9);
  std::vector<kr_svi_fit> fits(9);
  ASSERT_EQ(kr_surface_fit_svi_batch(9, b.offsets.data(), b.k.data(), b.iv.data(), b.w.data(), b.T.data(), fits.data()), 0);
  for (int s = 0; s < 9; ++s) {
    const int64_t lo = b.offsets[s], n = b.offsets[s + 1] - lo;
    kr_svi_fit one;
    ASSERT_EQ(kr_surface_fit_svi(n, b.k.data() + lo, b.iv.data() + lo, b.w.data() + lo, &one, b.T[s]), 0);
    EXPECT_EQ(std::memcmp(&one, &fits[s], sizeof one), 0) << s;
    EXPECT_GE(fits[s].status, 0);
  }
  EXPECT_EQ(kr_surface_fit_svi_batch(0, b.offsets.data(), nullptr, b.iv.data(), nullptr, b.T.data(), fits.data()), -2);
  EXPECT_STREQ(kr_last_error(), "svi: NULL argument");
  EXPECT_EQ(kr_surface_fit_svi_batch(0, b.offsets.data(), b.k.data(), b.iv.data(), nullptr, b.T.data(), fits.data()), 0);

  // Offsets that would read outside the data are refused before any quote is read.
  std::vector<kr_svi_fit> untouched(3);
  std::memset(untouched.data(), 0x5a, 3 * sizeof(kr_svi_fit));
  const std::vector<kr_svi_fit> copy = untouched;
  const std::vector<std::vector<int64_t>> bad{{-1, 10, 20, 30}, {0, 20, 10, 30}, {0, 10, 20, 5}};
  for (const auto& off : bad) {
    EXPECT_EQ(kr_surface_fit_svi_batch(3, off.data(), b.k.data(), b.iv.data(), nullptr, b.T.data(), untouched.data()), -2);
    EXPECT_STREQ(kr_last_error(), "svi: offsets must be non-negative and non-decreasing");
  }
  const std::vector<int64_t> huge{0, 10, 20, INT64_C(1) << 61};
  EXPECT_EQ(kr_surface_fit_svi_batch(3, huge.data(), b.k.data(), b.iv.data(), nullptr, b.T.data(), untouched.data()), -2);
  EXPECT_STREQ(kr_last_error(), "svi: n too large");
  EXPECT_EQ(std::memcmp(untouched.data(), copy.data(), 3 * sizeof(kr_svi_fit)), 0);
  // A short slice and an empty one get status -1; offsets[0] need not be 0.
  const std::vector<int64_t> off{2, 6, 6, 17};
  ASSERT_EQ(kr_surface_fit_svi_batch(3, off.data(), b.k.data(), b.iv.data(), nullptr, b.T.data(), untouched.data()), 0);
  EXPECT_EQ(untouched[0].status, -1);
  EXPECT_EQ(untouched[1].status, -1);
  EXPECT_GE(untouched[2].status, 0);
}

TEST(SviCertificates, Records) {
  const surftest::Batch b = surftest::make_batch(2);
  std::vector<kr_svi_fit> fits(2);
  const std::string cert = krtest::certificate_of([&] {
    ASSERT_EQ(kr_surface_fit_svi(11, b.k.data(), b.iv.data(), nullptr, fits.data(), 0.25), 0);
    ASSERT_EQ(kr_surface_fit_svi_batch(2, b.offsets.data(), b.k.data(), b.iv.data(), b.w.data(), b.T.data(), fits.data()), 0);
    ASSERT_EQ(kr_surface_fit_svi_batch(0, b.offsets.data(), b.k.data(), b.iv.data(), nullptr, b.T.data(), fits.data()), 0);
    ASSERT_EQ(kr_surface_fit_svi(-1, b.k.data(), b.iv.data(), nullptr, fits.data(), 0.25), -2);  // not recorded
    double iv[1];
    ASSERT_EQ(kr_svi_iv(fits.data(), 1, b.k.data(), iv, 1.0), 0);  // evaluators are not recorded
  });
  EXPECT_NE(cert.find("\"name\":\"surface_fit_svi\",\"n\":11,\"params\":{\"T\":0.25}"), std::string::npos) << cert;
  EXPECT_NE(cert.find("{\"name\":\"fit\",\"type\":\"f64\",\"len\":7"), std::string::npos);
  const int64_t total = b.offsets[2];
  EXPECT_NE(cert.find("\"name\":\"surface_fit_svi_batch\",\"n\":" + std::to_string(total) + ",\"params\":{\"expiries\":2}"),
            std::string::npos);
  EXPECT_NE(cert.find("{\"name\":\"offsets\",\"type\":\"f64\",\"len\":3"), std::string::npos);
  EXPECT_NE(cert.find("{\"name\":\"weights\",\"type\":\"f64\",\"len\":" + std::to_string(total)), std::string::npos);
  EXPECT_NE(cert.find("{\"name\":\"fits\",\"type\":\"f64\",\"len\":14"), std::string::npos);
  EXPECT_NE(cert.find("\"n\":0,\"params\":{\"expiries\":0}"), std::string::npos);
  EXPECT_NE(cert.find("{\"name\":\"offsets\",\"type\":\"f64\",\"len\":1"), std::string::npos);
  EXPECT_NE(cert.find("{\"name\":\"fits\",\"type\":\"f64\",\"len\":0"), std::string::npos);
  EXPECT_EQ(cert.find("svi_iv"), std::string::npos);
  EXPECT_EQ(cert.find("\"seq\":4"), std::string::npos);
}
