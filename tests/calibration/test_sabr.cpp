// SABR volatilities: the closed cases, the two formulas against each other, continuity of the
// short form, the jacobian against central differences; the per-maturity fits, their info
// records and refusals; thread counts.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cmath>
#include <string>
#include <vector>

#include "calibration/sabr.h"
#include "common/bits.h"
#include "common/builds.h"
#include "common/certificates.h"

namespace {

double vol_of(int formula, double F, double K, double T, double beta, double a, double r, double n) {
  double v[4];
  kr::sabr_vol_jet(formula, F, K, T, beta, a, r, n, v);
  return v[0];
}

// Quotes of nmat maturities with `per` strikes each, grouped.
struct Smile {
  std::vector<double> T, F, K, iv;
  std::vector<int32_t> mat;
  int32_t nmat() const { return static_cast<int32_t>(T.size()); }
  int32_t nq() const { return static_cast<int32_t>(K.size()); }
};

Smile smile(int nmat, int per) {
  Smile s;
  for (int j = 0; j < nmat; ++j) {
    s.T.push_back(0.25 + 0.5 * j);
    s.F.push_back(100.0 + j);
    for (int i = 0; i < per; ++i) {
      s.mat.push_back(j);
      s.K.push_back(s.F[j] * (0.75 + 0.5 * i / (per - 1.0)));
    }
  }
  return s;
}

std::vector<double> true_params(int nmat) {
  std::vector<double> p;
  for (int j = 0; j < nmat; ++j) {
    p.push_back(0.2 + 0.01 * j);  // alpha (beta 1) or scaled below
    p.push_back(-0.3 + 0.05 * j);
    p.push_back(0.5 + 0.1 * j);
  }
  return p;
}

}  // namespace

TEST(SabrVols, ClosedCases) {
  for (int f = 0; f < 2; ++f) {
    // At the money: M alpha / F^(1 - beta).
    const double F = 100, T = 2, beta = 0.5, a = 1.5, r = -0.4, n = 0.7, b = 1 - beta;
    const double M = 1 + T * (a * a * (b * b / 24) / F / F * std::pow(F, 2 * beta) * 1 + 0) ;
    (void)M;
    const double g = std::pow(F, b);
    const double Mx = 1 + T * (a * a * (b * b / 24) / (g * g) + r * n * a * (beta * 0.25 / g) + n * n * (2 - 3 * r * r) / 24);
    EXPECT_NEAR(vol_of(f, F, F, T, beta, a, r, n), Mx * a / g, 1e-15) << f;
    // beta 1, rho 0, nu tiny: vol = alpha.
    EXPECT_NEAR(vol_of(f, 100, 130, 1, 1.0, 0.3, 0.0, 1e-10), 0.3, 1e-15) << f;
  }
  // beta 1: the two formulas agree to rounding.
  for (double K : {60.0, 90.0, 100.5, 150.0})
    EXPECT_NEAR(vol_of(1, 100, K, 1.5, 1.0, 0.25, -0.5, 0.8), vol_of(0, 100, K, 1.5, 1.0, 0.25, -0.5, 0.8), 1e-14) << K;
}

TEST(SabrVols, WithoutJacobianTheSameBits) {
  // The value-only path must give the jet's value bit for bit: both formulas, beta at 0, inside
  // and at 1 (where the Obloj form takes Hagan's z), the short form at K = F and near
  // |z| = 1e-7 (nu tiny), parameters outside the domain (NaN and infinite results).
  std::vector<double> T = {0.25, 1.0, 3.0, 2.0, 0.5}, F = {100, 95, 120, 100, 100};
  std::vector<double> params = {0.3, -0.4, 0.8, 1.5, 0.3, 0.5, 0.2, 0.0, 1e-9, -0.2, 0.1, 0.5, 0.2, 1.5, 0.4};
  std::vector<double> K;
  std::vector<int32_t> mat;
  for (int j = 0; j < 5; ++j)
    for (double m : {0.5, 0.8, 0.99, 1.0, 1.0000001, 1.2, 2.0}) {
      mat.push_back(j);
      K.push_back(F[j] * m);
    }
  const int32_t nq = static_cast<int32_t>(K.size());
  // The value path runs a lane of quotes at a time (7 quotes a maturity: partial blocks of 4 and
  // 8 lanes), under every build; the jet is scalar code.
  krtest::for_each_build([&](const std::string& b) {
    for (int f = 0; f < 2; ++f)
      for (double beta : {0.0, 0.5, 0.7, 1.0}) {
        std::vector<double> with(nq), without(nq), jac(3 * nq);
        ASSERT_EQ(kr_calib_sabr_vols(5, T.data(), F.data(), nq, mat.data(), K.data(), beta, f, params.data(),
                                     with.data(), jac.data()), 0);
        ASSERT_EQ(kr_calib_sabr_vols(5, T.data(), F.data(), nq, mat.data(), K.data(), beta, f, params.data(),
                                     without.data(), nullptr), 0);
        for (int32_t i = 0; i < nq; ++i) EXPECT_BITEQ(without[i], with[i]) << b << " " << f << " " << beta << " " << i;
      }
  });
}

TEST(SabrVols, ShortFormIsTheLimitOfTheGeneralForm) {
  // Choose nu so that z sits just below and just above 1e-7 away from the money: the two sides
  // take different branches and must agree (formula 1 with beta < 1 needs the L / q factor).
  const double F = 100, K = 130, T = 1, alpha = 2.0, rho = -0.3;
  for (double beta : {0.0, 0.5, 0.9}) {
    const double b = 1 - beta;
    for (int f = 0; f < 2; ++f) {
      const double q = f == 1 && b > 1e-12 ? (std::pow(F, b) - std::pow(K, b)) / b
                                           : std::log(F / K) * std::pow(F * K, b / 2);
      const double nu_edge = 1e-7 * alpha / std::fabs(q);
      const double lo = vol_of(f, F, K, T, beta, alpha, rho, nu_edge * (1 - 1e-6));
      const double hi = vol_of(f, F, K, T, beta, alpha, rho, nu_edge * (1 + 1e-6));
      EXPECT_NEAR(lo, hi, 1e-9 * hi) << "beta " << beta << " formula " << f;
    }
  }
}

TEST(SabrVols, JacobianMatchesCentralDifferences) {
  const double F = 100, T = 1.3;
  for (int f = 0; f < 2; ++f) {
    for (double beta : {0.3, 1.0}) {
      for (double K : {70.0, 100.0, 100.5, 140.0}) {
        const double x[3] = {beta == 1.0 ? 0.25 : 0.25 * std::pow(F, 1 - beta), -0.35, 0.6};
        double v[4];
        kr::sabr_vol_jet(f, F, K, T, beta, x[0], x[1], x[2], v);
        for (int m = 0; m < 3; ++m) {
          const double h = 1e-5 * std::fabs(x[m]);
          double u[3] = {x[0], x[1], x[2]}, d[3] = {x[0], x[1], x[2]};
          u[m] += h;
          d[m] -= h;
          const double fd = (vol_of(f, F, K, T, beta, u[0], u[1], u[2]) - vol_of(f, F, K, T, beta, d[0], d[1], d[2])) / (2 * h);
          EXPECT_NEAR(v[1 + m], fd, 1e-6 * std::fabs(fd) + 1e-9) << f << " " << beta << " " << K << " " << m;
        }
      }
    }
  }
}

TEST(SabrCalibrate, RecoversSyntheticParameters) {
  for (int f = 0; f < 2; ++f) {
    for (double beta : {0.5, 1.0}) {
      Smile s = smile(5, 15);
      std::vector<double> truth = true_params(5);
      for (int j = 0; j < 5; ++j) truth[3 * j] *= std::pow(s.F[j], 1 - beta);
      s.iv.resize(s.K.size());
      ASSERT_EQ(kr_calib_sabr_vols(s.nmat(), s.T.data(), s.F.data(), s.nq(), s.mat.data(), s.K.data(), beta, f,
                                   truth.data(), s.iv.data(), nullptr), 0);
      std::vector<double> p(15), info(25);
      for (int j = 0; j < 5; ++j) {
        p[3 * j] = truth[3 * j] * 1.3;
        p[3 * j + 1] = 0.0;
        p[3 * j + 2] = 0.3;
      }
      const double lo[3] = {1e-4, -0.999, 1e-4}, hi[3] = {50, 0.999, 5};
      ASSERT_EQ(kr_calib_sabr(s.nmat(), s.T.data(), s.F.data(), s.nq(), s.mat.data(), s.K.data(), beta, s.iv.data(),
                              nullptr, f, p.data(), lo, hi, 200, info.data()), 0);
      for (int k = 0; k < 15; ++k) EXPECT_NEAR(p[k], truth[k], 1e-6 * (1 + std::fabs(truth[k]))) << f << " " << beta << " " << k;
      for (int j = 0; j < 5; ++j) {
        EXPECT_GT(info[5 * j + 2], 0.0) << j;
        EXPECT_LT(info[5 * j + 4], 1e-20) << j;
      }
    }
  }
}

TEST(SabrCalibrate, UnfittedMaturitiesAndInfo) {
  // mat_idx 0 x5, 2 x2, 3 x4 with nmat 4: maturity 1 has none, 2 has too few.
  std::vector<int32_t> mat = {0, 0, 0, 0, 0, 2, 2, 3, 3, 3, 3};
  std::vector<double> T = {0.5, 1, 1.5, 2}, F = {100, 100, 100, 100}, K, iv;
  for (size_t i = 0; i < mat.size(); ++i) {
    K.push_back(80.0 + 8.0 * (i % 5));
    iv.push_back(0.2 + 0.01 * (i % 5));
  }
  const double lo[3] = {0.01, -0.9, 0.01}, hi[3] = {2, 0.9, 3};
  std::vector<double> p = {0.2, 0.0, 0.5, 9.0, 9.0, 9.0, 9.0, 9.0, 9.0, 0.2, 0.0, 0.5};  // slots 1, 2 outside the box
  std::vector<double> info(20, 7.0);
  ASSERT_EQ(kr_calib_sabr(4, T.data(), F.data(), 11, mat.data(), K.data(), 1.0, iv.data(), nullptr, 0, p.data(), lo, hi,
                          0, info.data()), 0);
  for (int k = 3; k < 9; ++k) EXPECT_EQ(p[k], 9.0);  // untouched, not even clamped
  for (int j : {1, 2}) {
    EXPECT_EQ(info[5 * j + 0], 0.0);
    EXPECT_EQ(info[5 * j + 1], 0.0);
    EXPECT_EQ(info[5 * j + 2], -1.0);
    EXPECT_EQ(info[5 * j + 3], 0.0);
    EXPECT_EQ(info[5 * j + 4], 0.0);
  }
  // max_iter 0: one evaluation, status 0, equal costs.
  for (int j : {0, 3}) {
    EXPECT_EQ(info[5 * j + 0], 0.0);
    EXPECT_EQ(info[5 * j + 1], 1.0);
    EXPECT_EQ(info[5 * j + 2], 0.0);
    EXPECT_EQ(info[5 * j + 3], info[5 * j + 4]);
  }
  // Without info a maturity left unfitted is not a success.
  EXPECT_EQ(kr_calib_sabr(4, T.data(), F.data(), 11, mat.data(), K.data(), 1.0, iv.data(), nullptr, 0, p.data(), lo, hi,
                          10, nullptr), -2);
  EXPECT_STREQ(kr_last_error(), "kr_calib_sabr: too few quotes to fit a maturity");
  // A start that cannot be evaluated (alpha <= 0 with lo <= 0): status -2 with info, -2 without.
  std::vector<int32_t> mat0(5, 0);
  const double lo0[3] = {0.0, -0.9, 0.01};
  double p0[3] = {-1.0, 0.0, 0.5}, info0[5];
  ASSERT_EQ(kr_calib_sabr(1, T.data(), F.data(), 5, mat0.data(), K.data(), 1.0, iv.data(), nullptr, 0, p0, lo0, hi, 10,
                          info0), 0);
  EXPECT_EQ(info0[2], -2.0);
  EXPECT_EQ(info0[1], 0.0);
  EXPECT_EQ(p0[0], 0.0);
  double p1[3] = {-1.0, 0.0, 0.5};
  EXPECT_EQ(kr_calib_sabr(1, T.data(), F.data(), 5, mat0.data(), K.data(), 1.0, iv.data(), nullptr, 0, p1, lo0, hi, 10,
                          nullptr), -2);
  EXPECT_STREQ(kr_last_error(), "kr_calib_sabr: fit failed: the model cannot be evaluated at the start point");
}

TEST(SabrExports, Refusals) {
  const double T[2] = {1, 2}, F[2] = {100, 100}, K[3] = {90, 100, 110}, iv[3] = {0.2, 0.2, 0.2};
  const double lo[3] = {0.01, -0.9, 0.01}, hi[3] = {2, 0.9, 3};
  const int32_t ok[3] = {0, 0, 1}, unordered[3] = {0, 1, 0}, outside[3] = {0, 0, 2}, negative[3] = {-1, 0, 0};
  struct Case {
    int32_t nmat, nq;
    const int32_t* mat;
    int32_t formula;
    const char* reason;
  } cases[] = {
      {0, 3, ok, 0, "bad argument"},
      {2, 0, ok, 0, "bad argument"},
      {2, 3, nullptr, 0, "bad argument"},
      {2, 3, ok, 2, "bad argument"},
      {2, 3, ok, -1, "bad argument"},
      {2, 3, unordered, 0, "options must be grouped by mat_idx"},
      {2, 3, outside, 0, "mat_idx out of range"},
      {2, 3, negative, 1, "mat_idx out of range"},
  };
  for (const Case& c : cases) {
    double vol[3] = {42, 42, 42}, p[6] = {0.2, 0, 0.5, 0.2, 0, 0.5}, info[10];
    for (double& x : info) x = 42;
    EXPECT_EQ(kr_calib_sabr_vols(c.nmat, T, F, c.nq, c.mat, K, 1.0, c.formula, p, vol, nullptr), -2);
    EXPECT_EQ(std::string(kr_last_error()), std::string("kr_calib_sabr_vols: ") + c.reason);
    EXPECT_EQ(kr_calib_sabr(c.nmat, T, F, c.nq, c.mat, K, 1.0, iv, nullptr, c.formula, p, lo, hi, 10, info), -2);
    EXPECT_EQ(std::string(kr_last_error()), std::string("kr_calib_sabr: ") + c.reason);
    for (double x : vol) EXPECT_EQ(x, 42.0);
    for (double x : info) EXPECT_EQ(x, 42.0);
    EXPECT_EQ(p[0], 0.2);
  }
  // Success leaves the last text in place.
  double vol[3], p[6] = {0.2, 0, 0.5, 0.2, 0, 0.5};
  EXPECT_EQ(kr_calib_sabr_vols(2, T, F, 3, ok, K, 1.0, 0, p, vol, nullptr), 0);
  EXPECT_STREQ(kr_last_error(), "kr_calib_sabr: mat_idx out of range");
  // Market data that is not finite is refused naming it, before any fit, params and info untouched.
  {
    const double nan_iv[3] = {0.2, NAN, 0.2}, inf_iv[3] = {0.2, 0.2, -INFINITY}, w_ok[3] = {1, 1, 1},
                 w_bad[3] = {1, INFINITY, 1};
    struct Data {
      const double *iv, *w;
      const char* reason;
    } data[] = {{nan_iv, nullptr, "iv_mkt must be finite"},
                {inf_iv, w_ok, "iv_mkt must be finite"},
                {iv, w_bad, "weight must be finite"}};
    for (const Data& d : data) {
      double p[6] = {0.2, 0, 0.5, 0.2, 0, 0.5}, info[10];
      for (double& x : info) x = 42;
      EXPECT_EQ(kr_calib_sabr(2, T, F, 3, ok, K, 1.0, d.iv, d.w, 0, p, lo, hi, 10, info), -2);
      EXPECT_EQ(std::string(kr_last_error()), std::string("kr_calib_sabr: ") + d.reason);
      EXPECT_EQ(p[0], 0.2);
      EXPECT_EQ(info[0], 42.0);
    }
  }
  // Boxes: lo above hi or a NaN bound is refused before any fit; lo = hi pins that parameter.
  {
    const Smile s = smile(1, 7);
    std::vector<double> ivs(7);
    const std::vector<double> truth = {0.25, -0.4, 0.6};
    ASSERT_EQ(kr_calib_sabr_vols(1, s.T.data(), s.F.data(), 7, s.mat.data(), s.K.data(), 1.0, 0, truth.data(),
                                 ivs.data(), nullptr), 0);
    struct Box {
      double lo[3], hi[3];
      const char* reason;
    } boxes[] = {
        {{2.5, -0.9, 0.01}, {2, 0.9, 3}, "empty bounds"},
        {{0.01, NAN, 0.01}, {2, 0.9, 3}, "empty bounds"},
        {{0.01, -0.9, 0.01}, {2, 0.9, NAN}, "empty bounds"},
        {{0.01, -0.4, 0.01}, {2, -0.4, 3}, nullptr},  // rho pinned at its true value
    };
    for (const Box& b : boxes) {
      double p[3] = {0.3, 0.0, 0.3}, info[5] = {7, 7, 7, 7, 7};
      const int rc = kr_calib_sabr(1, s.T.data(), s.F.data(), 7, s.mat.data(), s.K.data(), 1.0, ivs.data(), nullptr, 0,
                                   p, b.lo, b.hi, 200, info);
      if (b.reason == nullptr) {
        EXPECT_EQ(rc, 0) << kr_last_error();
        EXPECT_EQ(p[1], -0.4);
        EXPECT_NEAR(p[0], 0.25, 1e-8);
        EXPECT_NEAR(p[2], 0.6, 1e-8);
        continue;
      }
      EXPECT_EQ(rc, -2);
      EXPECT_EQ(std::string(kr_last_error()), std::string("kr_calib_sabr: ") + b.reason);
      EXPECT_EQ(p[0], 0.3);
      EXPECT_EQ(info[0], 7.0);
    }
  }
}

TEST(SabrCalibrate, ThreadCountsGiveIdenticalResults) {
  Smile s = smile(20, 12);
  std::vector<double> truth = true_params(20);
  s.iv.resize(s.K.size());
  ASSERT_EQ(kr_calib_sabr_vols(s.nmat(), s.T.data(), s.F.data(), s.nq(), s.mat.data(), s.K.data(), 1.0, 0, truth.data(),
                               s.iv.data(), nullptr), 0);
  for (size_t i = 0; i < s.iv.size(); ++i) s.iv[i] += 1e-4 * std::sin(3.0 * i);  // noisy: no exact fit
  const double lo[3] = {1e-4, -0.999, 1e-4}, hi[3] = {5, 0.999, 5};
  std::vector<double> ref_p, ref_info;
  for (int threads : {1, 15}) {
    kr_set_threads(threads);
    std::vector<double> p(60, 0.3), info(100);
    for (int j = 0; j < 20; ++j) p[3 * j + 1] = 0.0;
    ASSERT_EQ(kr_calib_sabr(s.nmat(), s.T.data(), s.F.data(), s.nq(), s.mat.data(), s.K.data(), 1.0, s.iv.data(),
                            nullptr, 1, p.data(), lo, hi, 100, info.data()), 0);
    if (ref_p.empty()) {
      ref_p = p;
      ref_info = info;
      continue;
    }
    for (size_t k = 0; k < p.size(); ++k) EXPECT_BITEQ(p[k], ref_p[k]);
    for (size_t k = 0; k < info.size(); ++k) EXPECT_BITEQ(info[k], ref_info[k]);
  }
  kr_set_threads(0);
}

TEST(SabrExports, CertificateKeepsFullPrecision) {
  const double T = 1, F = 100, K[3] = {90, 100, 110}, iv[3] = {0.21, 0.2, 0.205};
  const int32_t mat[3] = {0, 0, 0};
  const double lo[3] = {0.01, -0.9, 0.01}, hi[3] = {2, 0.9, 3};
  double p[3] = {0.2, 0, 0.5}, vol[3];
  const std::string cert = krtest::certificate_of([&] {
    EXPECT_EQ(kr_calib_sabr_vols(1, &T, &F, 3, mat, K, 0.123456789012345, 1, p, vol, nullptr), 0);
    EXPECT_EQ(kr_calib_sabr(1, &T, &F, 3, mat, K, 1.0, iv, nullptr, 1, p, lo, hi, 100, nullptr), 0);
  });
  EXPECT_NE(cert.find("\"beta\":0.123456789012345,\"formula\":1.000000"), std::string::npos) << cert;
  EXPECT_NE(cert.find("\"beta\":1.000000,\"formula\":1.000000,\"max_iter\":100.000000,\"ftol\":1e-12,\"xtol\":1e-10"),
            std::string::npos)
      << cert;
}
