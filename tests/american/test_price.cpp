// kr_price_american: refusals, reference values, identities, routing and determinism.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "american_test_util.h"
#include "common/bits.h"
#include "common/black_scholes.h"
#include "common/builds.h"
#include "common/each_build.h"

using amt::Batch;

namespace {
Batch atm_put() {
  Batch b;
  b.add(0, 100, 100, 1, 0.05, 0.0, 0.2);
  return b;
}
}  // namespace

TEST(PriceAmerican, Refusals) {
  Batch b = atm_put();
  double p = -7.0, g[2] = {-7.0, -7.0};
  struct Case {
    kr_american_options o;
    const char* msg;
  } cases[] = {
      {amt::opts(0, 0, 15), "price_american: steps must be 16..100000"},
      {amt::opts(0, 0, 100001), "price_american: steps must be 16..100000"},
      {amt::opts(3, 0), "price_american: method 0..2, accuracy 0..2"},
      {amt::opts(-1, 0), "price_american: method 0..2, accuracy 0..2"},
      {amt::opts(0, 3), "price_american: method 0..2, accuracy 0..2"},
      {amt::opts(0, -1), "price_american: method 0..2, accuracy 0..2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(amt::price(b, &p, g, &c.o), -2);
    EXPECT_STREQ(kr_last_error(), c.msg);
  }
  EXPECT_EQ(kr_price_american(-1, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), b.sigma.data(),
                              b.call.data(), &p, g, nullptr),
            -2);
  EXPECT_STREQ(kr_last_error(), "price_american: NULL argument");
  EXPECT_EQ(kr_price_american(1, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), b.sigma.data(),
                              b.call.data(), nullptr, g, nullptr),
            -2);
  EXPECT_STREQ(kr_last_error(), "price_american: NULL argument");
  EXPECT_EQ(kr_price_american(INT64_MAX / 8, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(),
                              b.sigma.data(), b.call.data(), &p, g, nullptr),
            -2);
  EXPECT_STREQ(kr_last_error(), "price_american: n too large");
  EXPECT_EQ(p, -7.0);  // nothing written
  EXPECT_EQ(g[0], -7.0);
  // Accepted edges; n = 0 writes nothing.
  for (int steps : {0, -5, 16, 100000}) {
    kr_american_options o = amt::opts(1, 0, steps);
    EXPECT_EQ(kr_price_american(0, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), b.sigma.data(),
                                b.call.data(), &p, g, &o),
              0);
  }
  EXPECT_EQ(p, -7.0);
  EXPECT_STREQ(kr_last_error(), "");
}

namespace {
// The three puts of tests/american/data/reference_put.txt and their prices by the finite-difference
// solution of tools/american_reference_cn.cpp (Crank-Nicolson with a Rannacher start, the
// exercise constraint solved exactly by Brennan-Schwartz, Richardson over nine grids; its
// convergence table is reference_put_convergence.txt beside it). Error bounds of the references:
// 1.9e-11, 1.4e-11 and 5.4e-12.
void load_reference(Batch& b, std::vector<double>& ref) {
  std::FILE* f = std::fopen(KR_SOURCE_DIR "/tests/american/data/reference_put.txt", "r");
  ASSERT_NE(f, nullptr);
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    if (line[0] == '#') continue;
    double v[7];
    if (std::sscanf(line, "%lf %lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]) != 7) continue;
    b.add(0, v[0], v[1], v[2], v[3], v[4], v[5]);
    ref.push_back(v[6]);
  }
  std::fclose(f);
  ASSERT_EQ(ref.size(), 3u);
}
}  // namespace

// The at-the-money put of S = K = 100, T = 1, r = 5%, sigma = 20% (6.0904 in the literature)
// against the finite-difference reference 6.090370590955206. Measured engine minus reference,
// the same in every build: accuracy 0 (scheme 3, 24 nodes) +6.1e-10, accuracy 1 (scheme 4, 16
// nodes) +2.80e-9, accuracy 2 (scheme 5, 32 nodes) +1.0e-10. Accuracy 1 does not resolve 1e-9
// on this option; its bound is its measured error.
TEST(PriceAmerican, AtTheMoneyPutReference) {
  Batch ref_batch;
  std::vector<double> ref;
  ASSERT_NO_FATAL_FAILURE(load_reference(ref_batch, ref));
  ASSERT_EQ(ref_batch.S[0], 100.0);
  ASSERT_EQ(ref_batch.K[0], 100.0);
  ASSERT_EQ(ref_batch.sigma[0], 0.2);
  const double bound[3] = {1e-9, 3e-9, 1e-9};
  krtest::for_each_build([&](const std::string& build) {
    Batch b = atm_put();
    double p[3];
    for (int acc = 0; acc < 3; ++acc) {
      kr_american_options o = amt::opts(0, acc);
      ASSERT_EQ(amt::price(b, &p[acc], nullptr, &o), 0);
      EXPECT_NEAR(p[acc], 6.0904, 5e-5) << build << " accuracy " << acc;
      EXPECT_NEAR(p[acc], ref[0], bound[acc]) << build << " accuracy " << acc;
    }
    EXPECT_NEAR(p[0], p[2], 1e-9) << build;
    EXPECT_NEAR(p[1], p[2], 5e-9) << build;
  });
}

// All three reference puts. Measured engine minus reference (all builds), per option of the file:
//   accuracy 0: +6.1e-10, +2.34e-9, +4.6e-10;
//   accuracy 1: +2.80e-9, +1.17e-7, +5.96e-9;
//   accuracy 2: +1.0e-10, +4.8e-11, +8.4e-11.
// The bounds are these errors rounded up (1e-9 at least).
TEST(PriceAmerican, IndependentReferencePrices) {
  Batch b;
  std::vector<double> ref;
  ASSERT_NO_FATAL_FAILURE(load_reference(b, ref));
  const double bound[3][3] = {{1e-9, 3e-9, 1e-9}, {3e-9, 1.5e-7, 7e-9}, {1e-9, 1e-9, 1e-9}};
  krtest::for_each_build([&](const std::string& build) {
    for (int acc = 0; acc < 3; ++acc) {
      std::vector<double> p(b.n());
      kr_american_options o = amt::opts(0, acc);
      ASSERT_EQ(amt::price(b, p.data(), nullptr, &o), 0);
      for (int64_t i = 0; i < b.n(); ++i)
        EXPECT_NEAR(p[i], ref[i], bound[acc][i]) << build << " accuracy " << acc << " option " << i;
    }
  });
}

TEST(PriceAmerican, NonPositiveCarryIsEuropean) {
  Batch b;
  b.add(0, 100, 110, 0.7, -0.01, 0.02, 0.3);   // put, r < 0 <= q - r
  b.add(0, 95, 100, 1.5, 0.0, 0.0, 0.25);      // put, r = 0 = q
  b.add(0, 120, 100, 0.3, -0.02, -0.01, 0.4);  // put, q > r, both negative
  b.add(1, 100, 90, 0.9, 0.03, -0.01, 0.35);   // call, q < 0 <= r - q
  b.add(1, 80, 100, 2.0, 0.01, 0.0, 0.2);      // call, q = 0
  krtest::for_each_build([&](const std::string& build) {
    for (int acc = 0; acc < 3; ++acc) {
      std::vector<double> p(b.n()), g(9 * b.n());
      kr_american_options o = amt::opts(0, acc);
      ASSERT_EQ(amt::price(b, p.data(), nullptr, &o), 0);
      ASSERT_EQ(amt::greeks(b, acc, g.data()), 0);
      for (int64_t i = 0; i < b.n(); ++i) {
        const auto e = krtest::bs_greeks(b.call[i], b.S[i], b.K[i], b.T[i], b.r[i], b.q[i], b.sigma[i]);
        EXPECT_NEAR(p[i], e[0], 1e-14 * e[0]) << build << " option " << i;
        for (int t = 0; t < 9; ++t)
          EXPECT_NEAR(g[9 * i + t], e[t], 1e-12 * std::max(1.0, std::fabs(e[t])))
              << build << " option " << i << " greek " << t;
      }
    }
  });
}

TEST(PriceAmerican, PutCallSymmetryBitForBit) {
  Batch calls, puts;
  const double cases[][6] = {{100, 90, 1.0, 0.03, 0.06, 0.25}, {80, 100, 0.4, 0.01, 0.05, 0.5},
                             {120, 100, 2.5, 0.05, 0.08, 0.15}, {100, 100, 0.1, 0.02, 0.02, 0.3}};
  for (const auto& c : cases) {
    calls.add(1, c[0], c[1], c[2], c[3], c[4], c[5]);
    puts.add(0, c[1], c[0], c[2], c[4], c[3], c[5]);
  }
  krtest::for_each_build([&](const std::string& build) {
    for (int acc = 0; acc < 3; ++acc) {
      std::vector<double> gc(9 * calls.n()), gp(9 * puts.n());
      ASSERT_EQ(amt::greeks(calls, acc, gc.data()), 0);
      ASSERT_EQ(amt::greeks(puts, acc, gp.data()), 0);
      for (int64_t i = 0; i < calls.n(); ++i) {
        const double* c = &gc[9 * i];
        const double* p = &gp[9 * i];
        for (int t : {0, 3, 4, 5, 6}) EXPECT_BITEQ(c[t], p[t]) << build << " " << i << " " << t;
        EXPECT_BITEQ(c[7], p[8]) << build << " " << i;
        EXPECT_BITEQ(c[8], p[7]) << build << " " << i;
      }
      std::vector<double> pc(calls.n()), pp(puts.n());
      kr_american_options o = amt::opts(0, acc);
      ASSERT_EQ(amt::price(calls, pc.data(), nullptr, &o), 0);
      ASSERT_EQ(amt::price(puts, pp.data(), nullptr, &o), 0);
      for (int64_t i = 0; i < calls.n(); ++i) EXPECT_BITEQ(pc[i], pp[i]) << build << " " << i;
    }
  });
}

TEST(PriceAmerican, DeepExercise) {
  Batch b;
  b.add(0, 60, 100, 1, 0.08, 0.0, 0.2);
  b.add(1, 100, 60, 1, 0.0, 0.08, 0.2);
  krtest::for_each_build([&](const std::string& build) {
    for (int acc = 0; acc < 3; ++acc) {
      double p[2], g[4], G[18];
      kr_american_options o = amt::opts(0, acc);
      ASSERT_EQ(amt::price(b, p, g, &o), 0);
      ASSERT_EQ(amt::greeks(b, acc, G), 0);
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(p[i], 40.0) << build;
        EXPECT_EQ(g[i], 0.0);
        EXPECT_EQ(g[2 + i], 0.0);
        EXPECT_EQ(G[9 * i], 40.0);
        EXPECT_EQ(G[9 * i + 1], i == 0 ? -1.0 : 1.0);
        for (int t = 2; t < 9; ++t) EXPECT_EQ(G[9 * i + t], 0.0) << build << " " << t;
      }
    }
  });
}

TEST(PriceAmerican, PlanesAreVegaAndVolgaOfTheGreeks) {
  Batch b;
  std::mt19937_64 g(3);
  std::uniform_real_distribution<double> u(0, 1);
  for (int i = 0; i < 16; ++i)
    b.add(i % 2, 100, 70 + 60 * u(g), 0.05 + 2 * u(g), 0.06 * u(g), 0.06 * u(g), 0.1 + 0.6 * u(g));
  krtest::for_each_build([&](const std::string& build) {
    for (int acc = 0; acc < 3; ++acc) {
      std::vector<double> p(b.n()), pl(2 * b.n()), G(9 * b.n()), p0(b.n());
      kr_american_options o = amt::opts(0, acc);
      ASSERT_EQ(amt::price(b, p.data(), pl.data(), &o), 0);
      ASSERT_EQ(amt::price(b, p0.data(), nullptr, &o), 0);
      ASSERT_EQ(amt::greeks(b, acc, G.data()), 0);
      for (int64_t i = 0; i < b.n(); ++i) {
        EXPECT_BITEQ(p[i], G[9 * i]) << build << " " << i;
        EXPECT_BITEQ(pl[i], G[9 * i + 3]) << build << " " << i;
        EXPECT_BITEQ(pl[b.n() + i], G[9 * i + 4]) << build << " " << i;
        // The price-only kernel integrates in plain doubles: the same price to rounding.
        EXPECT_NEAR(p0[i], p[i], 1e-12 * std::max(1.0, p[i])) << build << " " << i;
      }
    }
  });
}

TEST(PriceAmerican, InvalidInputsAndExpiry) {
  Batch b;
  const double nan = std::nan("");
  b.add(0, -1, 100, 1, 0.05, 0, 0.2);
  b.add(0, 100, 0, 1, 0.05, 0, 0.2);
  b.add(0, 100, 100, -0.1, 0.05, 0, 0.2);
  b.add(0, 100, 100, 1, 0.05, 0, 0.0);
  b.add(0, 100, 100, 1, nan, 0, 0.2);
  b.add(1, 100, 100, 1, 0.05, INFINITY, 0.2);
  b.add(1, 100, 100, nan, 0.05, 0, 0.2);
  b.add(1, 100, 100, 1, 0.05, 0, INFINITY);
  const int64_t bad = b.n();
  b.add(0, 90, 100, 0, 0.05, 0, 0.2);   // expired: exercise value
  b.add(0, 100, 100, 0, 0.05, 0, 0.2);  // at the money: 0 (the formulas would be 0/0)
  b.add(1, 120, 100, 0, 0.05, 0, 0.2);
  b.add(1, 90, 100, 0, 0.05, 0, 0.2);
  const double expiry[] = {10, 0, 20, 0};
  krtest::for_each_build([&](const std::string& build) {
    for (int method : {0, 1}) {
      std::vector<double> p(b.n()), g(2 * b.n()), G(9 * b.n());
      kr_american_options o = amt::opts(method, 0);
      ASSERT_EQ(amt::price(b, p.data(), g.data(), &o), 0);
      ASSERT_EQ(amt::greeks(b, 0, G.data()), 0);
      for (int64_t i = 0; i < bad; ++i) {
        EXPECT_TRUE(krtest::is_canonical_nan(p[i])) << build << " " << i;
        EXPECT_TRUE(krtest::is_canonical_nan(g[i]) && krtest::is_canonical_nan(g[b.n() + i]));
        for (int t = 0; t < 9; ++t) EXPECT_TRUE(krtest::is_canonical_nan(G[9 * i + t])) << i << " " << t;
      }
      for (int64_t i = bad; i < b.n(); ++i) {
        EXPECT_EQ(p[i], expiry[i - bad]) << build << " " << i;
        EXPECT_EQ(g[i], 0.0);
        EXPECT_EQ(G[9 * i], expiry[i - bad]);
        EXPECT_EQ(G[9 * i + 1], expiry[i - bad] > 0 ? (b.call[i] ? 1.0 : -1.0) : 0.0);
      }
    }
  });
}

// Puts with r <= 0 and q < r (and the mirror calls) can be worth exercising where the one-boundary
// method sees no boundary: they are priced on the tree with the record's settings.
TEST(PriceAmerican, NegativeRatesBelowTheYieldGoToTheTree) {
  Batch b;
  b.add(0, 100, 100, 1, -0.01, -0.03, 0.15);  // q < r < 0: two boundaries
  b.add(0, 80, 100, 1, 0.0, -0.04, 0.2);      // r = 0, q < 0
  b.add(1, 100, 100, 1, -0.03, -0.01, 0.15);  // the mirror call
  krtest::for_each_build([&](const std::string& build) {
    std::vector<double> alo(b.n()), tree(b.n()), ga(2 * b.n()), gt(2 * b.n());
    kr_american_options o0 = amt::opts(0, 0, 800, 1), o1 = amt::opts(1, 0, 800, 1);
    ASSERT_EQ(amt::price(b, alo.data(), ga.data(), &o0), 0);
    ASSERT_EQ(amt::price(b, tree.data(), gt.data(), &o1), 0);
    for (int64_t i = 0; i < b.n(); ++i) {
      EXPECT_BITEQ(alo[i], tree[i]) << build << " " << i;
      EXPECT_BITEQ(ga[i], gt[i]);
      const auto e = krtest::bs_greeks(b.call[i], b.S[i], b.K[i], b.T[i], b.r[i], b.q[i], b.sigma[i]);
      EXPECT_GT(alo[i], e[0] + 1e-3) << build << " " << i;  // above the European value
    }
    EXPECT_BITEQ(alo[0], alo[2]);  // put-call symmetry on the tree too
    // The Greeks export prices them on the tree with the default settings too.
    std::vector<double> G(9 * b.n()), pt(b.n()), gt2(2 * b.n());
    kr_american_options dflt = amt::opts(1, 0);
    ASSERT_EQ(amt::greeks(b, 0, G.data()), 0);
    ASSERT_EQ(amt::price(b, pt.data(), gt2.data(), &dflt), 0);
    for (int64_t i = 0; i < b.n(); ++i) {
      EXPECT_BITEQ(G[9 * i], pt[i]) << build << " " << i;
      EXPECT_BITEQ(G[9 * i + 3], gt2[i]);
      EXPECT_BITEQ(G[9 * i + 4], gt2[b.n() + i]);
      const auto e = krtest::bs_greeks(b.call[i], b.S[i], b.K[i], b.T[i], b.r[i], b.q[i], b.sigma[i]);
      EXPECT_NEAR(G[9 * i + 1], e[1], 0.3) << build << " " << i;  // a delta, not a European one
      EXPECT_GT(G[9 * i + 2], 0.0);
      for (int t = 0; t < 9; ++t) EXPECT_TRUE(std::isfinite(G[9 * i + t]));
    }
    for (int t : {0, 3, 4, 5, 6}) EXPECT_BITEQ(G[t], G[18 + t]) << t;
    EXPECT_BITEQ(G[7], G[18 + 8]);
  });
}

// One test per build and option.
class PriceAmericanSensitivities : public krtest::EachBuildCase {};

TEST_P(PriceAmericanSensitivities, MatchDifferencesOfThePrice) {
  Batch b;
  b.add(0, 100, 105, 1.3, 0.04, 0.015, 0.35);
  b.add(1, 100, 95, 0.6, 0.02, 0.045, 0.28);
  b.add(0, 90, 100, 0.5, 0.06, 0.0, 0.45);
  b.add(0, 100, 100, 1.5, 0.06, 0.01, 0.15);  // the fast regime: distribution form, 32 nodes
  const kr_american_options o = amt::opts(0, 2);
  auto px = [&](int64_t i, int which, double h, int plane) {
    Batch c;
    c.add(b.call[i], b.S[i], b.K[i], b.T[i], b.r[i], b.q[i], b.sigma[i]);
    double* f[] = {&c.S[0], &c.sigma[0], &c.T[0], &c.r[0], &c.q[0]};
    *f[which] += h;
    double p, g[2];
    EXPECT_EQ(amt::price(c, &p, plane < 0 ? nullptr : g, &o), 0);
    return plane < 0 ? p : g[plane];
  };
  // Richardson-extrapolated central differences.
  auto d1 = [&](int64_t i, int which, double h, int plane) {
    auto D = [&](double k) { return (px(i, which, k, plane) - px(i, which, -k, plane)) / (2 * k); };
    return (4 * D(h / 2) - D(h)) / 3;
  };
  auto d2 = [&](int64_t i, int which, double h) {
    const double f0 = px(i, which, 0, -1);
    auto D = [&](double k) { return (px(i, which, k, -1) - 2 * f0 + px(i, which, -k, -1)) / (k * k); };
    return (4 * D(h / 2) - D(h)) / 3;
  };
  std::vector<double> G(9 * b.n());
  ASSERT_EQ(amt::greeks(b, 2, G.data()), 0);
  const int64_t i = index();
  const double* g = &G[9 * i];
  const double fd[9] = {px(i, 0, 0, -1),       d1(i, 0, 0.2, -1),    d2(i, 0, 1.0),
                        d1(i, 1, 1e-3, -1),    d1(i, 1, 1e-3, 0),    d1(i, 1, 1e-3, 1),
                        d1(i, 2, 1e-3, -1),    d1(i, 3, 1e-4, -1),   d1(i, 4, 1e-4, -1)};
  for (int t = 0; t < 9; ++t)
    EXPECT_NEAR(g[t], fd[t], 1e-6 * std::max(std::fabs(fd[t]), 1e-2)) << build() << " option " << i << " greek " << t;
}
KR_EACH_BUILD_CASE(PriceAmericanSensitivities, 4);

TEST(PriceAmerican, CertificateRecord) {
  Batch b = atm_put();
  double p, g[2];
  ASSERT_EQ(kr_cert_begin(), 0);
  ASSERT_EQ(amt::price(b, &p, nullptr, nullptr), 0);
  kr_american_options o = amt::opts(1, 2, 64, 5);
  ASSERT_EQ(amt::price(b, &p, g, &o), 0);
  ASSERT_EQ(kr_price_american(0, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), b.sigma.data(),
                              b.call.data(), &p, nullptr, nullptr),
            0);
  double G[9];
  ASSERT_EQ(amt::greeks(b, 1, G), 0);
  std::vector<char> buf(1 << 16);
  int64_t len = 0;
  ASSERT_EQ(kr_cert_end(buf.data(), static_cast<int64_t>(buf.size()), &len), 0);
  const std::string j(buf.data(), static_cast<size_t>(len));
  EXPECT_NE(j.find("\"accuracy\":1}"), std::string::npos) << j;
  EXPECT_NE(j.find("\"path\":\"cpu\""), std::string::npos);
  EXPECT_NE(j.find("\"method\":0,\"accuracy\":0,\"steps\":500,\"richardson\":0,\"smoothing\":1,\"greeks\":0"),
            std::string::npos)
      << j;
  EXPECT_NE(j.find("\"method\":1,\"accuracy\":2,\"steps\":64,\"richardson\":1,\"smoothing\":1,\"greeks\":1"),
            std::string::npos);
  EXPECT_NE(j.find(std::string("alo+tree/") + kr_cpu_path()), std::string::npos);
  EXPECT_NE(j.find("\"price_american\""), std::string::npos);
  // A refused call records nothing.
  ASSERT_EQ(kr_cert_begin(), 0);
  kr_american_options bad = amt::opts(7, 0);
  EXPECT_EQ(amt::price(b, &p, nullptr, &bad), -2);
  ASSERT_EQ(kr_cert_end(buf.data(), static_cast<int64_t>(buf.size()), &len), 0);
  EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(len)).find("price_american"), std::string::npos);
}

// An option's bits do not depend on its batch, its lane mates or the thread count; the builds
// agree bit for bit.
TEST(PriceAmerican, SameBitsAloneAndInABatch) {
  Batch probe;
  probe.add(0, 100, 104, 0.8, 0.045, 0.01, 0.27);
  probe.add(1, 100, 97, 1.7, 0.02, 0.05, 0.33);
  Batch big;
  std::mt19937_64 g(11);
  std::uniform_real_distribution<double> u(0, 1);
#ifdef KR_SANITIZED
  const int others = 250;  // the instrumented build is ~20 times slower
#else
  const int others = 1000;
#endif
  for (int i = 0; i < others; ++i)
    big.add(u(g) < 0.5, 100, 70 + 60 * u(g), 0.02 + 3 * u(g), 0.06 * u(g), 0.06 * u(g), 0.1 + 0.7 * u(g));
  const int at[2] = {137, others - 129};
  for (int k = 0; k < 2; ++k) {
    big.call[at[k]] = probe.call[k];
    big.S[at[k]] = probe.S[k];
    big.K[at[k]] = probe.K[k];
    big.T[at[k]] = probe.T[k];
    big.r[at[k]] = probe.r[k];
    big.q[at[k]] = probe.q[k];
    big.sigma[at[k]] = probe.sigma[k];
  }
  std::vector<double> ref;
  krtest::for_each_build([&](const std::string& build) {
    for (int threads : {1, 15}) {
      kr_american_options o = amt::opts(0, 0, 0, 0, threads);
      Batch one;
      one.add(probe.call[0], probe.S[0], probe.K[0], probe.T[0], probe.r[0], probe.q[0], probe.sigma[0]);
      Batch two = one;
      two.add(probe.call[1], probe.S[1], probe.K[1], probe.T[1], probe.r[1], probe.q[1], probe.sigma[1]);
      double p1[2];
      ASSERT_EQ(amt::price(two, p1, nullptr, &o), 0);
      std::vector<double> pb(big.n());
      ASSERT_EQ(amt::price(big, pb.data(), nullptr, &o), 0);
      for (int k = 0; k < 2; ++k) EXPECT_BITEQ(p1[k], pb[at[k]]) << build << " threads " << threads;
      if (ref.empty()) ref = pb;
      for (int64_t i = 0; i < big.n(); ++i) EXPECT_BITEQ(pb[i], ref[i]) << build << " " << i;
    }
  });
}

TEST(GreeksAmericanAlo, Refusals) {
  Batch b = atm_put();
  double out[9] = {-7, -7, -7, -7, -7, -7, -7, -7, -7};
  for (int acc : {3, -1}) {
    EXPECT_EQ(amt::greeks(b, acc, out), -2);
    EXPECT_STREQ(kr_last_error(), "greeks_american_alo: accuracy 0..2");
  }
  EXPECT_EQ(amt::greeks(b, 0, nullptr), -2);
  EXPECT_STREQ(kr_last_error(), "greeks_american_alo: NULL argument");
  EXPECT_EQ(kr_greeks_american_alo(-1, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), b.sigma.data(),
                                   b.call.data(), 0, out),
            -2);
  EXPECT_STREQ(kr_last_error(), "greeks_american_alo: NULL argument");
  EXPECT_EQ(kr_greeks_american_alo(INT64_MAX / 16, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(),
                                   b.sigma.data(), b.call.data(), 0, out),
            -2);
  EXPECT_STREQ(kr_last_error(), "greeks_american_alo: n too large");
  EXPECT_EQ(out[0], -7.0);
  EXPECT_EQ(kr_greeks_american_alo(0, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), b.sigma.data(),
                                   b.call.data(), 0, out),
            0);
  EXPECT_EQ(out[0], -7.0);
  EXPECT_STREQ(kr_last_error(), "");
}
