// Heston prices against an independent high-precision Lewis integral, the jacobian against
// central differences, the quadrature rule, the builds and thread counts against each other,
// a synthetic fit, and the export's refusals and certificate.
#include <gtest/gtest.h>
#include <korvane.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "calibration/heston.h"
#include "common/bits.h"
#include "common/builds.h"
#include "common/certificates.h"

namespace {

struct Ref {
  double F, K, D, T, call;
};
const Ref kRef[] = {
#include "heston_reference.inc"
};
const double kP[5] = {0.04, 1.5, 0.04, 0.3, -0.7};

// Over vol-of-vol 0.01 .. 3, a week .. 5 years and strikes 50 .. 200% of spot 100.
struct SigmaRef {
  double sigma, T, F, D, K, call;
};
const SigmaRef kSigmaTable[] = {
#include "heston_sigma_table.inc"
};

// A quote set over several maturities, calls and puts mixed.
struct Quotes {
  std::vector<double> T, F, D, atm, K, price;
  std::vector<int32_t> mat, call;
  int32_t nmat() const { return static_cast<int32_t>(T.size()); }
  int32_t nq() const { return static_cast<int32_t>(K.size()); }
};

Quotes surface(int nmat, int per) {
  Quotes q;
  for (int j = 0; j < nmat; ++j) {
    q.T.push_back(0.1 + 0.4 * j);
    q.F.push_back(100.0 + 2.0 * j);
    q.D.push_back(1.0 - 0.01 * j);
    q.atm.push_back(0.2);
  }
  for (int i = 0; i < nmat * per; ++i) {
    const int j = (i * 7) % nmat;  // maturities interleaved: the grouping is the context's job
    q.mat.push_back(j);
    q.K.push_back(q.F[j] * (0.7 + 0.6 * ((i / nmat) % per) / (per - 1.0)));
    q.call.push_back(i % 3 != 0);
  }
  q.price.resize(q.K.size());
  return q;
}

// Maturity j with counts[j] quotes, every count of a partial lane block of 4 and 8 lanes among
// them; the quotes of the maturities interleaved.
Quotes ragged(const std::vector<int>& counts) {
  Quotes q = surface(static_cast<int>(counts.size()), 2);
  q.mat.clear();
  q.K.clear();
  q.call.clear();
  const int most = *std::max_element(counts.begin(), counts.end());
  for (int i = 0; i < most; ++i)
    for (int j = 0; j < q.nmat(); ++j) {
      if (i >= counts[static_cast<size_t>(j)]) continue;
      q.mat.push_back(j);
      q.K.push_back(q.F[static_cast<size_t>(j)] * (0.75 + 0.5 * i / most));
      q.call.push_back((i + j) % 2);
    }
  q.price.resize(q.K.size());
  return q;
}

std::vector<double> price_of(const Quotes& q, const double* p, int nodes, bool atm, std::vector<double>* jac) {
  std::vector<double> out(q.K.size());
  if (jac) jac->assign(5 * q.K.size(), 0.0);
  const int rc = kr_calib_heston_price(q.nmat(), q.T.data(), q.F.data(), q.D.data(), atm ? q.atm.data() : nullptr,
                                       q.nq(), q.mat.data(), q.K.data(), q.call.data(), p, nodes, out.data(),
                                       jac ? jac->data() : nullptr);
  EXPECT_EQ(rc, 0) << kr_last_error();
  return out;
}

}  // namespace

TEST(HestonPrice, AgainstLewisReference) {
  krtest::for_each_build([](const std::string& b) {
    for (const Ref& r : kRef) {
      for (int cvar = 0; cvar < 2; ++cvar) {
        const double atm = 0.2;
        const int32_t mi = 0, call = 1, put = 0;
        double pc = 0, pp = 0;
        // The control variate flattens the integrand near u = 0; without it 128 nodes leave
        // about 1e-7 and the rule needs more nodes for the same accuracy.
        const int nodes = cvar ? 128 : 1024;
        ASSERT_EQ(kr_calib_heston_price(1, &r.T, &r.F, &r.D, cvar ? &atm : nullptr, 1, &mi, &r.K, &call, kP, nodes, &pc,
                                        nullptr), 0);
        ASSERT_EQ(kr_calib_heston_price(1, &r.T, &r.F, &r.D, cvar ? &atm : nullptr, 1, &mi, &r.K, &put, kP, nodes, &pp,
                                        nullptr), 0);
        EXPECT_NEAR(pc, r.call, 1e-8) << b << " K " << r.K << " T " << r.T << " cv " << cvar;
        EXPECT_NEAR(pp, r.call - r.D * (r.F - r.K), 1e-8) << b;
      }
    }
  });
}

TEST(HestonPrice, SmallAndLargeVolOfVolAgainstLewisTable) {
  // At small sigma the integrand falls like a Gaussian long before its exponential tail; the
  // range must cover both. Within 1e-10 of spot at 1024 nodes everywhere, within 1e-8 at 256
  // nodes up to sigma 0.5, with and without the control variate, calls and puts.
  const double spot = 100.0, atm = 0.2;
  krtest::for_each_build([&](const std::string& b) {
    for (const SigmaRef& r : kSigmaTable) {
      const double p[5] = {0.04, 1.0, 0.04, r.sigma, -0.5};
      for (int nodes : {1024, 256}) {
        if (nodes == 256 && r.sigma > 0.5) continue;
        const double tol = (nodes == 1024 ? 1e-10 : 1e-8) * spot;
        for (int cvar = 0; cvar < 2; ++cvar) {
          const int32_t mi[2] = {0, 0}, call[2] = {1, 0};
          const double K2[2] = {r.K, r.K};
          double out[2];
          ASSERT_EQ(kr_calib_heston_price(1, &r.T, &r.F, &r.D, cvar ? &atm : nullptr, 2, mi, K2, call, p, nodes, out,
                                          nullptr), 0);
          EXPECT_NEAR(out[0], r.call, tol) << b << " sigma " << r.sigma << " T " << r.T << " K " << r.K << " nodes "
                                           << nodes << " cv " << cvar;
          EXPECT_NEAR(out[1], r.call - r.D * (r.F - r.K), tol) << b << " put sigma " << r.sigma << " T " << r.T;
        }
      }
    }
  });
}

TEST(HestonPrice, JacobianMatchesCentralDifferences) {
  const Quotes q = surface(3, 6);
  std::vector<double> jac;
  const std::vector<double> p0 = price_of(q, kP, 96, true, &jac);
  // The nodes follow p through u_max, so the differences are taken at fixed nodes: an explicit
  // context. Richardson's extrapolation of two central differences keeps h large enough for
  // rounding not to matter.
  kr::hctx* c = kr::heston_context_new(q.nmat(), q.T.data(), q.F.data(), q.D.data(), q.atm.data(), q.nq(),
                                       q.mat.data(), q.K.data(), q.call.data(), nullptr, nullptr, kP, 96);
  ASSERT_NE(c, nullptr);
  std::vector<double> mid(q.K.size());
  kr::hx_price(c, kP, mid.data(), nullptr);
  for (size_t i = 0; i < q.K.size(); ++i) EXPECT_BITEQ(mid[i], p0[i]);
  auto central = [&](int m, double h, size_t i) {
    double pu[5], pd[5];
    for (int k = 0; k < 5; ++k) pu[k] = pd[k] = kP[k];
    pu[m] += h;
    pd[m] -= h;
    std::vector<double> up(q.K.size()), dn(q.K.size());
    kr::hx_price(c, pu, up.data(), nullptr);
    kr::hx_price(c, pd, dn.data(), nullptr);
    return (up[i] - dn[i]) / (2 * h);
  };
  for (int m = 0; m < 5; ++m) {
    const double h = 1e-3 * (std::fabs(kP[m]) + 1e-2);
    for (size_t i = 0; i < q.K.size(); ++i) {
      const double fd = (4 * central(m, h / 2, i) - central(m, h, i)) / 3;
      const double an = jac[5 * i + m];
      // Relative 1e-6, with a floor for the prices' own rounding (about 1e-14 of the forward)
      // divided by h, which dominates for the deep out-of-the-money quotes' tiny derivatives.
      EXPECT_NEAR(an, fd, 1e-6 * std::fabs(fd) + 1e-9) << "param " << m << " quote " << i;
    }
  }
  kr::hx_free(c);
  // A put's row is its call's.
  const double T = 1, F = 100, D = 0.9, K = 95;
  const int32_t mi = 0, call = 1, put = 0;
  double pc, pp, jc[5], jp[5];
  ASSERT_EQ(kr_calib_heston_price(1, &T, &F, &D, nullptr, 1, &mi, &K, &call, kP, 64, &pc, jc), 0);
  ASSERT_EQ(kr_calib_heston_price(1, &T, &F, &D, nullptr, 1, &mi, &K, &put, kP, 64, &pp, jp), 0);
  for (int m = 0; m < 5; ++m) EXPECT_BITEQ(jc[m], jp[m]);
}

TEST(HestonNodes, GaussLegendreRule) {
  double r8[9];
  ASSERT_TRUE(kr::gauss_legendre_nodes(8, r8));
  const double x8[4] = {0.9602898564975363, 0.7966664774136267, 0.525532409916329, 0.1834346424956498};
  const double w8[4] = {0.10122853629037618, 0.22238103445337437, 0.3137066458778874, 0.362683783378362};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(r8[i], x8[i], 2e-16) << i;
    EXPECT_NEAR(r8[4 + i], w8[i], 4e-16) << i;
  }
  double r9[10];
  ASSERT_TRUE(kr::gauss_legendre_nodes(9, r9));
  EXPECT_EQ(r9[4], 0.0);
  // Integrates polynomials up to degree 2n - 1 exactly: x^14 over [-1, 1] is 2/15.
  double s = 0;
  for (int i = 0; i < 4; ++i) s += 2 * r8[4 + i] * std::pow(r8[i], 14);
  EXPECT_NEAR(s, 2.0 / 15.0, 1e-15);
  // The integration range: 3000 when t <= 0.012 or t is NaN.
  const double flat[5] = {0.0001, 0.01, 0.001, 1.0, 0.0};
  EXPECT_EQ(kr::heston_u_max(flat, 1.0, 0.0), 3000.0);
  const double nanp[5] = {NAN, 1, 1, 1, 0};
  EXPECT_EQ(kr::heston_u_max(nanp, 1.0, 0.0), 3000.0);
}

TEST(HestonNodes, RuleBuiltOnceAndShared) {
  // Threads racing to the first use of a node count all get one published rule, with the bits
  // of the rule built on its own; later calls get the same pointer.
  for (int32_t n : {8, 333, 1024, 4096}) {
    std::vector<double> own(static_cast<size_t>(n) + 1);
    ASSERT_TRUE(kr::gauss_legendre_nodes(n, own.data()));
    std::vector<const double*> got(8, nullptr);
    std::vector<std::thread> pool;
    for (size_t t = 0; t < got.size(); ++t) pool.emplace_back([&got, t, n] { got[t] = kr::gauss_legendre_rule(n); });
    for (std::thread& t : pool) t.join();
    ASSERT_NE(got[0], nullptr);
    for (const double* g : got) EXPECT_EQ(g, got[0]) << n;
    EXPECT_EQ(kr::gauss_legendre_rule(n), got[0]);
    for (int32_t i = 0; i < 2 * ((n + 1) / 2); ++i)  // ceil(n/2) abscissae, then their weights
      ASSERT_EQ(krtest::bits(got[0][i]), krtest::bits(own[i])) << n << " " << i;
  }
  EXPECT_EQ(kr::gauss_legendre_rule(0), nullptr);
  EXPECT_EQ(kr::gauss_legendre_rule(kr::kHestonMaxNodes + 1), nullptr);
}

TEST(HestonPrice, FillUpNodesAndSplitsChangeNothing) {
  // 20 nodes: one full batch and a filled-up one; the same prices as the kernel over nodes on
  // their own is checked through the parity of one context against two halves of the quotes.
  Quotes q = surface(2, 700);  // 700 quotes per maturity
  const std::vector<double> all = price_of(q, kP, 20, true, nullptr);
  Quotes a = q, b = q;
  a.K.resize(700);
  a.mat.resize(700);
  a.call.resize(700);
  b.K.erase(b.K.begin(), b.K.begin() + 700);
  b.mat.erase(b.mat.begin(), b.mat.begin() + 700);
  b.call.erase(b.call.begin(), b.call.begin() + 700);
  const std::vector<double> pa = price_of(a, kP, 20, true, nullptr), pb = price_of(b, kP, 20, true, nullptr);
  for (size_t i = 0; i < 700; ++i) {
    EXPECT_BITEQ(all[i], pa[i]);
    EXPECT_BITEQ(all[700 + i], pb[i]);
  }
}

TEST(HestonPrice, BuildsAndThreadsAgree) {
  for (const Quotes& q : {surface(10, 50), ragged({1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 15, 17})}) {
    std::vector<double> ref_jac;
    kr_set_cpu_path("scalar");
    kr_set_threads(1);
    const std::vector<double> ref = price_of(q, kP, 128, true, &ref_jac);
    krtest::for_each_build([&](const std::string& b) {
      for (int threads : {1, 15}) {
        kr_set_threads(threads);
        std::vector<double> jac;
        const std::vector<double> p = price_of(q, kP, 128, true, &jac);
        // Every lane follows the scalar operation order (the lane routines give the scalar bits),
        // so the builds agree to the bit.
        for (size_t i = 0; i < p.size(); ++i) ASSERT_EQ(krtest::bits(p[i]), krtest::bits(ref[i])) << b << " " << i;
        for (size_t i = 0; i < jac.size(); ++i) ASSERT_EQ(krtest::bits(jac[i]), krtest::bits(ref_jac[i])) << b << " " << i;
        // Without a jacobian the prices come from the value parts alone: the same bits, with
        // and without the control variate.
        const std::vector<double> alone = price_of(q, kP, 128, true, nullptr);
        for (size_t i = 0; i < p.size(); ++i) ASSERT_EQ(krtest::bits(alone[i]), krtest::bits(ref[i])) << b << " " << i;
        std::vector<double> jac_plain;
        const std::vector<double> plain = price_of(q, kP, 128, false, &jac_plain),
                                  plain_alone = price_of(q, kP, 128, false, nullptr);
        for (size_t i = 0; i < p.size(); ++i) ASSERT_EQ(krtest::bits(plain_alone[i]), krtest::bits(plain[i])) << b << " " << i;
      }
    });
  }
  kr_set_threads(0);
}

// The pricing export forms each node's cosine and sine as it sums; a kept context (the
// calibration's) stores them once and reads them back. Both must give the same bits, for counts
// below, at and above a lane block and for more than one evaluation of the kept context.
TEST(HestonPrice, OneEvaluationEqualsKeptContext) {
  const Quotes q = ragged({1, 2, 3, 4, 5, 7, 8, 9, 16, 33});
  const double p2[5] = {0.09, 0.8, 0.02, 0.9, 0.3};
  krtest::for_each_build([&](const std::string& b) {
    for (bool atm : {true, false})
      for (int nodes : {20, 128}) {
        kr::hctx* c = kr::heston_context_new(q.nmat(), q.T.data(), q.F.data(), q.D.data(),
                                             atm ? q.atm.data() : nullptr, q.nq(), q.mat.data(), q.K.data(),
                                             q.call.data(), nullptr, nullptr, kP, nodes);
        ASSERT_NE(c, nullptr);
        for (const double* p : {kP, p2, kP}) {
          std::vector<double> jac, kept(q.K.size()), kept_jac(5 * q.K.size()), kept_alone(q.K.size());
          // The export places its nodes from p; the kept context keeps kP's, so p = kP compares.
          if (p != kP) {
            kr::hx_price(c, p, kept.data(), kept_jac.data());
            continue;
          }
          const std::vector<double> once = price_of(q, p, nodes, atm, &jac),
                                    once_alone = price_of(q, p, nodes, atm, nullptr);
          kr::hx_price(c, p, kept.data(), kept_jac.data());
          kr::hx_price(c, p, kept_alone.data(), nullptr);
          for (size_t i = 0; i < kept.size(); ++i) {
            ASSERT_EQ(krtest::bits(once[i]), krtest::bits(kept[i])) << b << " quote " << i << " nodes " << nodes;
            ASSERT_EQ(krtest::bits(once_alone[i]), krtest::bits(kept_alone[i])) << b << " quote " << i;
          }
          for (size_t i = 0; i < jac.size(); ++i)
            ASSERT_EQ(krtest::bits(jac[i]), krtest::bits(kept_jac[i])) << b << " jac " << i << " nodes " << nodes;
        }
        kr::hx_free(c);
      }
  });
}

TEST(HestonCalibrate, RecoversSyntheticParameters) {
  Quotes q = surface(4, 12);
  q.price = price_of(q, kP, 128, true, nullptr);
  const double lo[5] = {1e-4, 0.1, 1e-4, 0.05, -0.99}, hi[5] = {0.5, 10, 0.5, 2, 0.99};
  std::vector<double> first;
  krtest::for_each_build([&](const std::string& b) {
    double p[5] = {0.08, 3.0, 0.02, 0.6, -0.3};
    double info[5];
    ASSERT_EQ(kr_calib_heston(q.nmat(), q.T.data(), q.F.data(), q.D.data(), q.atm.data(), q.nq(), q.mat.data(),
                              q.K.data(), q.call.data(), q.price.data(), nullptr, p, lo, hi, 128, 2, 200, info),
              0)
        << kr_last_error();
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(p[k], kP[k], 1e-6 * (1 + std::fabs(kP[k]))) << b << " param " << k;
    EXPECT_GT(info[2], 0.0) << b;
    EXPECT_LT(info[4], 1e-16) << b;
    std::vector<double> got(p, p + 5);
    got.insert(got.end(), info, info + 5);
    if (first.empty()) first = got;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_BITEQ(got[i], first[i]) << b;  // the same run in every build
  });
}

TEST(HestonCalibrate, MaxIterZeroAndFailures) {
  Quotes q = surface(2, 5);
  q.price = price_of(q, kP, 64, false, nullptr);
  const double lo[5] = {1e-4, 0.1, 1e-4, 0.05, -0.99}, hi[5] = {0.5, 10, 0.5, 2, 0.99};
  double p[5] = {0.05, 20.0, 0.05, 0.3, -0.5};  // kappa above its bound: clamped
  double info[5];
  ASSERT_EQ(kr_calib_heston(q.nmat(), q.T.data(), q.F.data(), q.D.data(), nullptr, q.nq(), q.mat.data(), q.K.data(),
                            q.call.data(), q.price.data(), nullptr, p, lo, hi, 64, 3, 0, info), 0);
  EXPECT_EQ(p[1], 10.0);
  EXPECT_EQ(info[0], 0.0);
  EXPECT_EQ(info[1], 3.0);
  EXPECT_EQ(info[2], 0.0);
  EXPECT_EQ(info[3], info[4]);
  EXPECT_GT(info[3], 0.0);
  // sigma may be 0 in the box: the start cannot be evaluated.
  const double lo0[5] = {1e-4, 0.1, 1e-4, 0.0, -0.99};
  double p2[5] = {0.05, 1.0, 0.05, -1.0, -0.5};
  ASSERT_EQ(kr_calib_heston(q.nmat(), q.T.data(), q.F.data(), q.D.data(), nullptr, q.nq(), q.mat.data(), q.K.data(),
                            q.call.data(), q.price.data(), nullptr, p2, lo0, hi, 64, 1, 50, info), 0);
  EXPECT_EQ(info[2], -2.0);
  EXPECT_EQ(info[1], 0.0);
  EXPECT_EQ(p2[3], 0.0);
  // Without info the failed fit is an error, and nothing is recorded.
  kr_cert_begin();
  double p3[5] = {0.05, 1.0, 0.05, -1.0, -0.5};
  EXPECT_EQ(kr_calib_heston(q.nmat(), q.T.data(), q.F.data(), q.D.data(), nullptr, q.nq(), q.mat.data(), q.K.data(),
                            q.call.data(), q.price.data(), nullptr, p3, lo0, hi, 64, 1, 50, nullptr), -2);
  EXPECT_STREQ(kr_last_error(), "kr_calib_heston: fit failed: the model cannot be evaluated at the start point");
  const std::string cert = krtest::end_session();
  EXPECT_EQ(cert.find("calib_heston"), std::string::npos);
}

TEST(HestonExports, Refusals) {
  const double T = 1, F = 100, D = 1, K = 100, lo[5] = {0, 0, 0, 0, -1}, hi[5] = {1, 5, 1, 2, 1};
  const int32_t mi = 0, bad = 1, call = 1;
  double price = 42, p[5] = {0.04, 1.5, 0.04, 0.3, -0.7};
  struct Case {
    int32_t nmat, nq;
    const double* T;
    const int32_t* mat;
    int32_t nodes;
    const char* reason;
  } cases[] = {
      {0, 1, &T, &mi, 64, "bad argument"},     {1, 0, &T, &mi, 64, "bad argument"},
      {1, 1, nullptr, &mi, 64, "bad argument"}, {1, 1, &T, nullptr, 64, "bad argument"},
      {1, 1, &T, &mi, 7, "bad argument"},      {1, 1, &T, &mi, 4097, "bad argument"},
      {1, 1, &T, &bad, 64, "mat_idx out of range"}, {1, 1, &T, &bad, 7, "bad argument"},
      {1, 1, &T, &mi, 8, nullptr},
  };
  for (const Case& c : cases) {
    kr_calib_heston_price(0, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                          nullptr);  // leaves an earlier message
    const int rc = kr_calib_heston_price(c.nmat, c.T, &F, &D, nullptr, c.nq, c.mat, &K, &call, p, c.nodes, &price, nullptr);
    if (c.reason == nullptr) {
      EXPECT_EQ(rc, 0);
      EXPECT_STREQ(kr_last_error(), "kr_calib_heston_price: bad argument");  // success keeps the text
      continue;
    }
    EXPECT_EQ(rc, -2);
    EXPECT_EQ(std::string(kr_last_error()), std::string("kr_calib_heston_price: ") + c.reason);
    const int rc2 = kr_calib_heston(c.nmat, c.T, &F, &D, nullptr, c.nq, c.mat, &K, &call, &price, nullptr, p, lo, hi,
                                    c.nodes, 1, 10, nullptr);
    EXPECT_EQ(rc2, -2);
    EXPECT_EQ(std::string(kr_last_error()), std::string("kr_calib_heston: ") + c.reason);
  }
  EXPECT_EQ(kr_calib_heston(1, &T, &F, &D, nullptr, 1, &mi, &K, &call, &price, nullptr, p, lo, hi, 64, 0, 10, nullptr), -2);
  // More maturities x nodes than int32 node indices hold.
  std::vector<double> big(600000, 1.0);
  std::vector<int32_t> zero(1, 0);
  EXPECT_EQ(kr_calib_heston_price(600000, big.data(), big.data(), big.data(), nullptr, 1, zero.data(), &K, &call, p,
                                  4000, &price, nullptr), -2);
  EXPECT_STREQ(kr_last_error(), "kr_calib_heston_price: sizes too large");
}

TEST(HestonExports, MaturitiesBoxesAndData) {
  // At T = 0 a quote is worth its discounted intrinsic value, with a zero jacobian: the
  // integral there is that of 1 / (u^2 + 1/4) cut at u_max, off by about sqrt(F K) / (pi u_max).
  {
    const double T[2] = {0.0, 1.0}, F[2] = {100, 100}, D[2] = {0.95, 0.97};
    const double K[4] = {80, 120, 80, 120};
    const int32_t mi[4] = {0, 0, 0, 1}, call[4] = {1, 1, 0, 0};
    double price[4], jac[20];
    for (double& x : jac) x = 42;
    ASSERT_EQ(kr_calib_heston_price(2, T, F, D, nullptr, 4, mi, K, call, kP, 64, price, jac), 0);
    EXPECT_BITEQ(price[0], 0.95 * 20.0);
    EXPECT_BITEQ(price[1], 0.0);
    EXPECT_BITEQ(price[2], 0.0);
    for (int m = 0; m < 15; ++m) EXPECT_BITEQ(jac[m], 0.0) << m;
    EXPECT_GT(price[3], 0.97 * 20.0);  // the other maturity is priced
    EXPECT_NE(jac[15], 0.0);
  }
  // Refusals of bad maturities, boxes and data; lo = hi pins a parameter.
  const double F = 100, D = 1, K[3] = {90, 100, 110}, T1 = 1;
  const int32_t mi[3] = {0, 0, 0}, call[3] = {1, 1, 1};
  double mkt[3];
  ASSERT_EQ(kr_calib_heston_price(1, &T1, &F, &D, nullptr, 3, mi, K, call, kP, 64, mkt, nullptr), 0);
  const double lo[5] = {1e-4, 0.1, 1e-4, 0.05, -0.99}, hi[5] = {0.5, 10, 0.5, 2, 0.99};
  struct Case {
    const char* what;
    double T;
    int lo_at;  // index of lo changed to lo_val, -1 none
    double lo_val;
    int hi_at;
    double hi_val;
    int mkt_at;  // index of price_mkt set to mkt_val
    double mkt_val;
    bool weight_inf;
    const char* reason;  // nullptr: accepted
  } cases[] = {
      {"negative T", -1.0, -1, 0, -1, 0, -1, 0, false, "T must be finite and not negative"},
      {"NaN T", NAN, -1, 0, -1, 0, -1, 0, false, "T must be finite and not negative"},
      {"infinite T", INFINITY, -1, 0, -1, 0, -1, 0, false, "T must be finite and not negative"},
      {"lo above hi", 1.0, 0, 0.6, -1, 0, -1, 0, false, "empty bounds"},
      {"NaN lo", 1.0, 3, NAN, -1, 0, -1, 0, false, "empty bounds"},
      {"NaN hi", 1.0, -1, 0, 4, NAN, -1, 0, false, "empty bounds"},
      {"NaN market price", 1.0, -1, 0, -1, 0, 1, NAN, false, "price_mkt must be finite"},
      {"infinite market price", 1.0, -1, 0, -1, 0, 2, -INFINITY, false, "price_mkt must be finite"},
      {"infinite weight", 1.0, -1, 0, -1, 0, -1, 0, true, "weight must be finite"},
      {"lo = hi pins v0", 1.0, 0, 0.5, -1, 0, -1, 0, false, nullptr},
  };
  for (const Case& c : cases) {
    double l[5], h[5], m[3], p[5] = {0.05, 2.0, 0.05, 0.4, -0.5}, info[5] = {7, 7, 7, 7, 7}, price[3];
    std::copy(lo, lo + 5, l);
    std::copy(hi, hi + 5, h);
    std::copy(mkt, mkt + 3, m);
    if (c.lo_at >= 0) l[c.lo_at] = c.lo_val;
    if (c.hi_at >= 0) h[c.hi_at] = c.hi_val;
    if (c.mkt_at >= 0) m[c.mkt_at] = c.mkt_val;
    const double w[3] = {1, 1, c.weight_inf ? INFINITY : 1};
    const int rc = kr_calib_heston(1, &c.T, &F, &D, nullptr, 3, mi, K, call, m, w, p, l, h, 64, 1, 20, info);
    if (c.reason == nullptr) {
      EXPECT_EQ(rc, 0) << c.what << ": " << kr_last_error();
      EXPECT_EQ(p[0], 0.5) << c.what;
      EXPECT_GE(info[0], 1.0) << c.what;  // the other parameters moved
      continue;
    }
    EXPECT_EQ(rc, -2) << c.what;
    EXPECT_EQ(std::string(kr_last_error()), std::string("kr_calib_heston: ") + c.reason) << c.what;
    EXPECT_EQ(p[0], 0.05) << c.what;  // refused before the fit
    EXPECT_EQ(info[0], 7.0) << c.what;
    if (c.lo_at < 0 && c.hi_at < 0 && c.mkt_at < 0 && !c.weight_inf) {  // the maturity cases
      EXPECT_EQ(kr_calib_heston_price(1, &c.T, &F, &D, nullptr, 3, mi, K, call, kP, 64, price, nullptr), -2);
      EXPECT_EQ(std::string(kr_last_error()), std::string("kr_calib_heston_price: ") + c.reason) << c.what;
    }
  }
}

TEST(HestonExports, Certificate) {
  const double T = 1, F = 100, D = 1, K = 100, lo[5] = {1e-3, 0.1, 1e-3, 0.05, -0.9}, hi[5] = {1, 5, 1, 2, 0.9};
  const int32_t mi = 0, call = 1;
  double price = 0, p[5] = {0.04, 1.5, 0.04, 0.3, -0.7};
  const std::string c1 = krtest::certificate_of([&] {
    EXPECT_EQ(kr_calib_heston_price(1, &T, &F, &D, nullptr, 1, &mi, &K, &call, p, 64, &price, nullptr), 0);
    EXPECT_EQ(kr_calib_heston(1, &T, &F, &D, nullptr, 1, &mi, &K, &call, &price, nullptr, p, lo, hi, 64, 2, 100, nullptr), 0);
  });
  EXPECT_NE(c1.find("\"calib_heston_price\""), std::string::npos);
  EXPECT_NE(c1.find("\"nodes\":64.000000"), std::string::npos) << c1;
  EXPECT_NE(c1.find("\"nodes\":64.000000,\"rounds\":2.000000,\"max_iter\":100.000000,\"ftol\":1e-12,\"xtol\":1e-10,"
                    "\"tau\":1e-3,\"trunc_c\":36,\"trunc_cap\":3000"),
            std::string::npos)
      << c1;
}
