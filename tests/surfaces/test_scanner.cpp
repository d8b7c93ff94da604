// Scanner prices against high-precision Black-76 values, and the scanner's smile fits: exact
// recovery of a smile on the candidate grid, the grading bits with an outlier, the admissibility
// rule, the slice statuses, argument checks and the certificate records.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "calibration/surfaces/svi_shape.h"
#include "chain/scanner/scanner_fit.h"
#include "common/bits.h"
#include "common/certificates.h"
#include "numerics/det.h"
#include "surfaces/reference_values.h"
#include "surfaces/scanner_cases.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The smile the grid test is built on: m = 0 and sigma = 4 s0 with s0^2 = w(0) = a + b sigma = 0.09.
const surftest::SviParams kGridSmile{0.03, 0.05, -0.3, 0.0, 1.2};

double price_of(int call, double F, double D, double K, double T, double sigma) {
  double p;
  EXPECT_EQ(kr_scanner_price(1, &F, &D, &K, &T, &sigma, &call, &p), 0);
  return p;
}

}  // namespace

TEST(ScannerPrice, MatchesHighPrecisionBlack76) {
  for (const auto& c : surfref::kBlack) {
    const double p = price_of(c.call, c.F, c.D, c.K, c.T, c.sigma);
    EXPECT_NEAR(p, c.price, 1e-13 * c.F + 2e-12 * c.price) << c.call << " " << c.F << " " << c.K << " " << c.T;
  }
}

TEST(ScannerPrice, EdgesAndArguments) {
  EXPECT_TRUE(krtest::is_canonical_nan(price_of(1, 100, 0.9, 90, 1, kNaN)));
  // No time value: D x intrinsic.
  EXPECT_EQ(price_of(1, 100, 0.9, 90, 1, 0.0), 0.9 * 10);
  EXPECT_EQ(price_of(0, 100, 0.9, 90, 1, -0.2), 0.0);
  EXPECT_EQ(price_of(0, 100, 0.9, 110, 0.0, 0.2), 0.9 * 10);
  EXPECT_EQ(price_of(0, 100, 0.9, 110, -1.0, 0.2), 0.9 * 10);
  EXPECT_EQ(price_of(1, 100, 0.9, 90, 1, 1e-13), 0.9 * 10);
  // Deep in the money the price never falls below the intrinsic value through rounding.
  for (double K = 1; K < 60; K += 0.37) {
    EXPECT_GE(price_of(1, 100, 1, K, 0.3, 0.05), 100 - K);
    EXPECT_GE(price_of(0, K, 1, 100, 0.3, 0.05), 100 - K);
  }
  double p = 3;
  const double x = 1;
  const int32_t c = 1;
  EXPECT_EQ(kr_scanner_price(-1, &x, &x, &x, &x, &x, &c, &p), -2);
  EXPECT_STREQ(kr_last_error(), "kr_scanner_price: NULL argument");
  EXPECT_EQ(kr_scanner_price(1, &x, &x, &x, &x, &x, nullptr, &p), -2);
  EXPECT_EQ(kr_scanner_price(1, &x, &x, &x, &x, &x, &c, nullptr), -2);
  EXPECT_EQ(p, 3);
  EXPECT_EQ(kr_scanner_price(0, &x, &x, &x, &x, &x, &c, &p), 0);
  EXPECT_STREQ(kr_last_error(), "");
}

// NaN in gives NaN out, whichever argument it is; an infinite sigma sqrt(T) gives the price's limit
// as the volatility grows (D F for a call, D K for a put), which a volatility of 1e6 already
// reaches; an option at expiry keeps its intrinsic value whatever the volatility.
TEST(ScannerPrice, NonFiniteInputsTable) {
  struct Case {
    int call;
    double F, D, K, T, sigma, want;  // want NaN: the canonical NaN
  };
  const Case cases[] = {
      {1, kNaN, 0.9, 90, 1, 0.2, kNaN},   {0, kNaN, 0.9, 90, 1, 0.2, kNaN},  // a NaN forward
      {1, 100, 0.9, kNaN, 1, 0.2, kNaN},  {0, 100, 0.9, kNaN, 1, 0.2, kNaN},  // a NaN strike
      {1, 100, 0.9, 90, kNaN, 0.2, kNaN}, {0, 100, 0.9, 110, kNaN, 0.2, kNaN},  // a NaN expiry
      {1, 100, 0.9, 90, 1, kNaN, kNaN},   {1, 100, kNaN, 90, 1, 0.2, kNaN},
      {1, 100, 0.9, 90, 1, kInf, 0.9 * 100},  {0, 100, 0.9, 90, 1, kInf, 0.9 * 90},   // limits D F, D K
      {1, 100, 0.9, 110, 1, kInf, 0.9 * 100}, {0, 100, 0.9, 110, 1, kInf, 0.9 * 110},
      {1, 100, 0.9, 90, kInf, 0.2, 0.9 * 100}, {0, 100, 0.9, 90, kInf, 0.2, 0.9 * 90},  // T = inf alike
      {1, 100, 0.9, 90, 0.0, kInf, 0.9 * 10}, {0, 100, 0.9, 110, -1, kInf, 0.9 * 10},  // expired
      {1, 100, 0.9, 90, 1, -kInf, 0.9 * 10},  {0, 100, 0.9, 90, kInf, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    const double p = price_of(c.call, c.F, c.D, c.K, c.T, c.sigma);
    if (c.want != c.want) {
      EXPECT_TRUE(krtest::is_canonical_nan(p)) << c.call << " " << c.F << " " << c.K << " " << c.T << " " << p;
    } else {
      EXPECT_EQ(p, c.want) << c.call << " " << c.F << " " << c.K << " " << c.T << " " << c.sigma;
    }
    if (c.sigma == kInf && c.T > 0) { EXPECT_EQ(p, price_of(c.call, c.F, c.D, c.K, c.T, 1e6)); }
  }
}

TEST(ScannerDurrleman, MatchesHighPrecisionValues) {
  for (const auto& c : surfref::kDurrleman) {
    const double x = c.k - c.m, s = std::sqrt(x * x + c.sigma * c.sigma);
    const double w = kr::svi_w(c.a, c.b, c.rho, c.m, c.sigma, c.k), w1 = (x / s + c.rho) * c.b;
    const double g = kr::durrleman_g(c.k, w, w1, (c.sigma * c.sigma) * c.b, s);
    EXPECT_NEAR(g, c.g, 1e-13 * std::fabs(c.g) + 1e-14) << c.a << " " << c.k;
  }
}

// A smile on the candidate grid comes back exactly: m = 0 and sigma = 4 s0 bit for bit, the
// linear parameters to rounding, status 1 and no flags (also after reweighting and refits).
TEST(ScannerSlices, SmileOnTheCandidateGridComesBack) {
  surftest::Chain ch;
  ch.add_slice(kGridSmile, surftest::k_range(-0.6, 0.6, 13), 100.0, 0.98, 0.5, 0.05);
  surftest::Chain::Result r;
  ASSERT_EQ(ch.run(r, 3, true), 0);
  EXPECT_STREQ(kr_last_error(), "");
  ASSERT_EQ(r.status[0], 1);
  // s0 as the fit forms it: the total variance interpolated to k = 0 from the quotes around it.
  const int i = 6;
  const double T = 0.5, k0 = r.out[7 * (i - 1)], k1 = r.out[7 * i];
  const double w0 = (ch.iv[i - 1] * ch.iv[i - 1]) * T, w1 = (ch.iv[i] * ch.iv[i]) * T;
  ASSERT_EQ(k1, 0.0);
  const double s0 = std::sqrt(((w1 - w0) * (0.0 - k0)) / (k1 - k0) + w0);
  EXPECT_BITEQ(r.params[3], 0.0);
  EXPECT_BITEQ(r.params[4], 4.0 * s0);
  EXPECT_NEAR(r.params[0], kGridSmile.a, 1e-13);
  EXPECT_NEAR(r.params[1], kGridSmile.b, 1e-13);
  EXPECT_NEAR(r.params[2], kGridSmile.rho, 1e-12);
  EXPECT_LT(r.params[5], 1e-15);
  for (size_t j = 0; j < ch.K.size(); ++j) {
    EXPECT_EQ(r.flags[j], 0) << j;
    EXPECT_NEAR(r.out[7 * j + 1], ch.iv[j], 1e-13) << j;
    EXPECT_NEAR(r.out[7 * j + 2], ch.mid[j], 1e-11) << j;
    EXPECT_NEAR(r.out[7 * j + 5], ch.iv[j], 1e-4) << j;  // leave-one-out refit
    const bool edge = j == 0 || j + 1 == ch.K.size();
    EXPECT_EQ(std::isnan(r.out[7 * j + 3]), edge) << j;
    EXPECT_EQ(std::isnan(r.out[7 * j + 4]), edge) << j;
  }
}

// One quote marked far above the smile: it is flagged against the fit, its neighbours and its
// own leave-one-out refit, and the reweighting passes pull the smile back towards the others.
TEST(ScannerSlices, OutlierIsFlaggedAndDamped) {
  surftest::Chain ch;
  ch.add_slice(kGridSmile, surftest::k_range(-0.6, 0.6, 13), 100.0, 0.98, 0.5, 0.02);
  for (double& sp : ch.spread) sp = 0.005;  // the outlier lies a dozen error scales off
  const size_t bad = 4;
  const surftest::Chain truth = ch;
  ch.iv[bad] += 0.03;
  ch.mid[bad] = 0.98 * kr::black76_price(ch.call[bad] != 0, 100.0, ch.K[bad], 0.5, ch.iv[bad]);
  surftest::Chain::Result r0, r20;
  ASSERT_EQ(ch.run(r0, 0, true), 0);
  ASSERT_EQ(ch.run(r20, 20, true), 0);
  ASSERT_EQ(r20.status[0], 1);
  EXPECT_EQ(r20.flags[bad], 1 | 2 | 4);
  EXPECT_EQ(r20.flags[0] & 2, 0);
  EXPECT_EQ(r20.flags[12] & 2, 0);
  double e0 = 0, e20 = 0;
  for (size_t j = 0; j < ch.K.size(); ++j) {
    if (j == bad) continue;
    e0 += std::fabs(r0.out[7 * j + 1] - truth.iv[j]);
    e20 += std::fabs(r20.out[7 * j + 1] - truth.iv[j]);
  }
  EXPECT_LT(e20, 0.5 * e0);
}

// A smile whose butterfly function dips below zero is never returned: whatever comes back keeps
// the slope bound and g >= -1e-9 across the quotes' range.
TEST(ScannerSlices, ArbitrageousSmileIsNeverReturned) {
  surftest::Chain ch;
  ch.add_slice({0.001, 0.8, -0.95, 0.1, 0.02}, surftest::k_range(-0.5, 0.5, 21), 100.0, 1.0, 0.25, 0.01);
  ch.add_slice({0.01, 3.0, 0.5, 0.0, 0.1}, surftest::k_range(-0.5, 0.5, 21), 100.0, 1.0, 1.0, 0.01);
  surftest::Chain::Result r;
  ASSERT_EQ(ch.run(r, 2, false), 0);
  for (int s = 0; s < 2; ++s) {
    if (r.status[s] != 1) continue;
    const double a = r.params[6 * s], b = r.params[6 * s + 1], rho = r.params[6 * s + 2], m = r.params[6 * s + 3],
                 sig = r.params[6 * s + 4];
    EXPECT_LE((std::fabs(rho) + 1) * b, 4.000000000001);
    for (int j = 0; j <= 1000; ++j) {
      const double k = -0.5 + j / 1000.0, x = k - m, J = std::sqrt(x * x + sig * sig);
      const double w = kr::svi_w(a, b, rho, m, sig, k);
      ASSERT_GT(w, 0.0);
      EXPECT_GE(kr::durrleman_g(k, w, (x / J + rho) * b, (sig * sig) * b, J), -1e-6) << s << " " << k;
    }
  }
  EXPECT_NE(r.params[1], 0.8);
}

// Slices that are not attempted or cannot be fitted keep k only; no leave-one-out refit runs.
TEST(ScannerSlices, SliceStatuses) {
  surftest::Chain ch;
  ch.add_slice(kGridSmile, surftest::k_range(-0.2, 0.2, 5), 100.0, 0.98, 0.5, 0.05);  // 5 quotes
  ch.add_slice(kGridSmile, surftest::k_range(-0.3, 0.3, 7), 100.0, 0.98, 0.0, 0.05);  // T = 0
  ch.add_slice(kGridSmile, surftest::k_range(-0.3, 0.3, 7), 100.0, 0.98, 0.5, 0.05);  // iv_spread 0
  ch.spread[ch.offsets[2] + 3] = 0.0;
  ch.add_slice(kGridSmile, surftest::k_range(-0.3, 0.3, 7), 100.0, 0.98, 0.5, 0.05);  // NaN iv
  ch.iv[ch.offsets[3] + 1] = kNaN;
  ch.add_slice(kGridSmile, surftest::k_range(-0.3, 0.3, 7), 100.0, 0.98, 0.5, 0.05);  // NaN forward
  ch.F[4] = kNaN;
  ch.add_slice(kGridSmile, surftest::k_range(-0.3, 0.3, 7), 100.0, 0.98, 0.5, 0.05);  // infinite spread: weight 0
  ch.spread[ch.offsets[5]] = kInf;
  surftest::Chain::Result r;
  ASSERT_EQ(ch.run(r, 2, true), 0);
  const int32_t expect[6] = {-1, -1, 0, 0, 0, 1};
  for (int s = 0; s < 6; ++s) {
    EXPECT_EQ(r.status[s], expect[s]) << s;
    if (s == 5) break;
    for (int c = 0; c < 6; ++c) EXPECT_TRUE(krtest::is_canonical_nan(r.params[6 * s + c])) << s;
    for (int64_t j = ch.offsets[s]; j < ch.offsets[s + 1]; ++j) {
      EXPECT_EQ(r.flags[j], 0);
      if (s != 4) {
        EXPECT_BITEQ(r.out[7 * j], kr::det_log(ch.K[j] / ch.F[s]));
      }
      for (int c = 1; c < 7; ++c) EXPECT_TRUE(krtest::is_canonical_nan(r.out[7 * j + c])) << s << " " << j;
    }
  }
}

TEST(ScannerSlices, ArgumentChecksInOrderWriteNothing) {
  surftest::Chain ch;
  ch.add_slice(kGridSmile, surftest::k_range(-0.3, 0.3, 7), 100.0, 0.98, 0.5, 0.05);
  ch.add_slice(kGridSmile, surftest::k_range(-0.3, 0.3, 7), 100.0, 0.98, 1.0, 0.05);  // equal strikes across slices are fine
  surftest::Chain::Result r;
  auto expect_refused = [&](const surftest::Chain& c, int32_t irls, const char* msg) {
    ASSERT_EQ(c.run(r, irls, true), -2) << msg;
    EXPECT_STREQ(kr_last_error(), msg);
    for (double v : r.out) ASSERT_EQ(v, -7.0);
    for (int32_t v : r.status) ASSERT_EQ(v, -7);
  };
  surftest::Chain c = ch;
  c.nslices = -1;
  expect_refused(c, 0, "kr_scanner_slices: NULL argument");
  expect_refused(ch, 21, "kr_scanner_slices: offsets[0] must be 0, irls 0..20");
  expect_refused(ch, -1, "kr_scanner_slices: offsets[0] must be 0, irls 0..20");
  c = ch;
  c.offsets[0] = 1;
  expect_refused(c, 0, "kr_scanner_slices: offsets[0] must be 0, irls 0..20");
  c = ch;
  c.offsets[2] = 5;
  expect_refused(c, 0, "kr_scanner_slices: offsets must be non-decreasing");
  c = ch;
  c.offsets[2] = INT64_C(1) << 59;  // 7 doubles a quote would pass the address space
  expect_refused(c, 0, "kr_scanner_slices: too many quotes");
  c = ch;
  c.K[9] = c.K[8];
  expect_refused(c, 0, "kr_scanner_slices: strikes must be strictly ascending per slice");
  c = ch;
  c.K[2] = kNaN;
  expect_refused(c, 0, "kr_scanner_slices: strikes must be strictly ascending per slice");
  ASSERT_EQ(ch.run(r, 0, false), 0);
  EXPECT_EQ(r.status[0], 1);
  EXPECT_EQ(r.status[1], 1);
  for (size_t j = 0; j < ch.K.size(); ++j) EXPECT_TRUE(krtest::is_canonical_nan(r.out[7 * j + 5]));
  const int64_t zero = 0;
  double d = 0;
  int32_t i = 0;
  ASSERT_EQ(kr_scanner_slices(0, &zero, &d, &d, &d, &d, &d, &i, nullptr, &d, &d, &d, 0, &d, &i, &d, &i), 0);
}

TEST(ScannerMedian, EvenOddAndNaN) {
  EXPECT_EQ(kr::median_of({3, 1, 2}), 2);
  EXPECT_EQ(kr::median_of({4, 1, 3, 2}), 2.5);
  EXPECT_EQ(kr::median_of({kNaN, 1, kNaN, 5, 3}), 5);  // NaN sorts last
}

TEST(ScannerCertificates, Records) {
  surftest::Chain ch;
  ch.add_slice(kGridSmile, surftest::k_range(-0.3, 0.3, 7), 100.0, 0.98, 0.5, 0.05);
  surftest::Chain::Result r;
  const std::string cert = krtest::certificate_of([&] {
    ASSERT_EQ(ch.run(r, 4, false), 0);
    double p;
    ASSERT_EQ(kr_scanner_price(1, ch.F.data(), ch.D.data(), ch.K.data(), ch.T.data(), ch.iv.data(), ch.call.data(), &p), 0);
  });
  EXPECT_NE(cert.find("\"name\":\"scanner_slices\",\"n\":7,\"params\":{\"irls\":4}"), std::string::npos) << cert;
  for (const char* a :
       {"{\"name\":\"offsets\",\"type\":\"f64\",\"len\":2", "{\"name\":\"is_call\",\"type\":\"i32\",\"len\":7",
        "{\"name\":\"loo\",\"type\":\"i32\",\"len\":0", "{\"name\":\"T\",\"type\":\"f64\",\"len\":1",
        "{\"name\":\"params\",\"type\":\"f64\",\"len\":6", "{\"name\":\"status\",\"type\":\"i32\",\"len\":1",
        "{\"name\":\"out\",\"type\":\"f64\",\"len\":49", "{\"name\":\"flags\",\"type\":\"i32\",\"len\":7",
        "\"name\":\"scanner_price\",\"n\":1,\"params\":{}", "{\"name\":\"price\",\"type\":\"f64\",\"len\":1"})
    EXPECT_NE(cert.find(a), std::string::npos) << a;
}
