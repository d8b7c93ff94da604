// The trinomial tree: agreement with ALO, sigma-derivatives, monotonicity in sigma, and the
// tree implied volatility of slot 1.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cmath>
#include <string>
#include <vector>

#include "american/drivers.h"
#include "american_test_util.h"
#include "common/bits.h"
#include "common/builds.h"
#include "runtime/kernel_set.h"

using amt::Batch;

namespace {
Batch sample() {
  Batch b;
  b.add(0, 100, 100, 1, 0.05, 0.0, 0.2);
  b.add(0, 90, 100, 0.5, 0.03, 0.01, 0.35);
  b.add(1, 110, 100, 2, 0.03, 0.05, 0.4);
  b.add(1, 100, 120, 0.25, 0.0, 0.04, 0.6);
  b.add(0, 100, 80, 3, 0.06, 0.02, 0.15);
  return b;
}

// Tree prices (and the two planes) through slot 2 of the current set.
std::vector<double> tree_prices(const Batch& b, int steps, int rich, std::vector<double>* planes = nullptr,
                                int smoothing = 1) {
  kr_american_options o{steps, rich, smoothing, 2, 0, 0, 1, 0, 0};
  std::vector<double> p(b.n());
  if (planes) planes->assign(2 * b.n(), 0.0);
  EXPECT_EQ(amt::price(b, p.data(), planes ? planes->data() : nullptr, &o), 0);
  return p;
}

struct IvOut {
  std::vector<double> sigma, planes;
};
IvOut tree_iv(const Batch& b, const std::vector<double>& target, int steps, int rich, int order, int evals = 0) {
  IvOut o;
  o.sigma.assign(b.n(), -1.0);
  o.planes.assign(3 * b.n(), -1.0);
  std::vector<int64_t> list(b.n());
  for (int64_t i = 0; i < b.n(); ++i) list[i] = i;
  kr::treectx st = kr::american_tree_settings(steps, rich, 1, order, evals);
  st.count = b.n();
  kr::tree_subset(list, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), target.data(), nullptr,
                  b.call.data(), o.sigma.data(), o.planes.data(), 3, nullptr, st, true, 0);
  return o;
}
}  // namespace

// Tree minus ALO (accuracy 2), largest over the sample (strike 80..120): at 500 steps 2.6e-3
// without and 9.7e-4 with Richardson; at 2000 steps 6.1e-4 and 1.7e-4 (the long out-of-the-money
// put converges unevenly; the others reach 3.1e-5 and 3.5e-5 with Richardson). Bounds: twice that.
TEST(Tree, AgreesWithAloWithinItsDiscretisationError) {
  const Batch b = sample();
  krtest::for_each_build([&](const std::string& build) {
    std::vector<double> alo(b.n());
    kr_american_options o = amt::opts(0, 2);
    ASSERT_EQ(amt::price(b, alo.data(), nullptr, &o), 0);
    struct Level {
      int steps, rich;
      double bound;
    } levels[] = {{500, 0, 5.2e-3}, {500, 1, 2e-3}, {2000, 0, 1.2e-3}, {2000, 1, 3.4e-4}};
    for (const Level& L : levels) {
      const std::vector<double> t = tree_prices(b, L.steps, L.rich);
      for (int64_t i = 0; i < b.n(); ++i)
        EXPECT_NEAR(t[i], alo[i], L.bound) << build << " steps " << L.steps << " richardson " << L.rich << " " << i;
    }
  });
}

// The first derivative is the exact derivative of the tree price; the second is the difference
// of first derivatives over +-5% of sigma: it follows the price's second difference over that step
// (itself rough, the price being piecewise smooth) and the model's volga within the tree's error.
TEST(Tree, SigmaDerivativesMatchDifferencesOfItsPrice) {
  const Batch b = sample();
  krtest::for_each_build([&](const std::string& build) {
    std::vector<double> G(9 * b.n());
    ASSERT_EQ(amt::greeks(b, 2, G.data()), 0);
    for (int rich : {0, 1}) {
      std::vector<double> pl;
      const std::vector<double> p = tree_prices(b, 500, rich, &pl);
      for (double rel : {1e-6, 0.05}) {
        Batch up = b, dn = b;
        for (int64_t i = 0; i < b.n(); ++i) {
          up.sigma[i] *= 1 + rel;
          dn.sigma[i] *= 1 - rel;
        }
        const std::vector<double> pu = tree_prices(up, 500, rich), pd = tree_prices(dn, 500, rich);
        for (int64_t i = 0; i < b.n(); ++i) {
          const double h = rel * b.sigma[i];
          if (rel < 1e-3) {
            EXPECT_NEAR(pl[i], (pu[i] - pd[i]) / (2 * h), 1e-5 * pl[i]) << build << " " << i;
          } else {
            const double d2 = (pu[i] - 2 * p[i] + pd[i]) / (h * h);
            EXPECT_NEAR(pl[b.n() + i], d2, 0.25 * std::fabs(d2) + 0.5) << build << " " << i;
          }
        }
      }
      for (int64_t i = 0; i < b.n(); ++i) {
        EXPECT_NEAR(pl[i], G[9 * i + 3], 1e-2 * G[9 * i + 3]) << build << " " << i;
        EXPECT_NEAR(pl[b.n() + i], G[9 * i + 4], 0.1 * std::fabs(G[9 * i + 4]) + 0.2) << build << " " << i;
      }
    }
  });
}

// Without Richardson the tree price is a continuous, non-decreasing function of sigma.
TEST(Tree, PriceIsNonDecreasingInSigma) {
  Batch b;
  b.add(0, 100, 100, 1, 0.05, 0.0, 0.2);
  b.add(0, 60, 100, 1, 0.08, 0.0, 0.2);  // exercised at low volatility
  b.add(1, 100, 150, 0.1, 0.01, 0.03, 0.2);
  b.add(0, 100, 100, 3, -0.01, -0.03, 0.2);
  krtest::for_each_build([&](const std::string& build) {
    for (int smoothing : {0, 1}) {
      Batch g;
      for (int64_t i = 0; i < b.n(); ++i)
        for (int k = 0; k <= 200; ++k)
          g.add(b.call[i], b.S[i], b.K[i], b.T[i], b.r[i], b.q[i], 0.001 * std::pow(5000.0, k / 200.0));
      const std::vector<double> p = tree_prices(g, 64, 0, nullptr, smoothing);
      for (int64_t i = 0; i < b.n(); ++i)
        for (int k = 1; k <= 200; ++k)
          EXPECT_LE(p[i * 201 + k - 1], p[i * 201 + k]) << build << " option " << i << " k " << k;
    }
  });
}

TEST(Tree, ImpliedVolatilityRepricesTheQuote) {
  Batch b = sample();
  krtest::for_each_build([&](const std::string& build) {
    for (int rich : {0, 1}) {
      const std::vector<double> target = tree_prices(b, 200, rich);
      std::vector<double> vega_ref;
      for (int order : {2, 3, 4}) {
        Batch start = b;
        for (auto& s : start.sigma) s = 0.25;  // the solve must not see the true volatility
        const IvOut iv = tree_iv(start, target, 200, rich, order);
        Batch solved = b;
        for (int64_t i = 0; i < b.n(); ++i) solved.sigma[i] = iv.sigma[i];
        std::vector<double> pl;
        const std::vector<double> p = tree_prices(solved, 200, rich, &pl);
        for (int64_t i = 0; i < b.n(); ++i) {
          EXPECT_NEAR(iv.sigma[i], b.sigma[i], 1e-8) << build << " order " << order << " " << i;
          EXPECT_LE(std::fabs(p[i] - target[i]), 4e-12 * std::max(b.S[i], b.K[i])) << build << " " << i;
          EXPECT_BITEQ(iv.planes[i], pl[i]);  // vega at the solution, as slot 2 gives it
          if (order >= 3) {
            EXPECT_BITEQ(iv.planes[b.n() + i], pl[b.n() + i]);
          } else {
            EXPECT_TRUE(krtest::is_canonical_nan(iv.planes[b.n() + i]));
          }
          if (order == 4) {
            EXPECT_TRUE(std::isfinite(iv.planes[2 * b.n() + i]));
          } else {
            EXPECT_TRUE(krtest::is_canonical_nan(iv.planes[2 * b.n() + i]));
          }
        }
      }
    }
  });
}

TEST(Tree, ImpliedVolatilityWithoutASolution) {
  Batch b;
  b.add(0, 90, 100, 1, 0.05, 0, 0.2);   // target at the exercise value
  b.add(0, 90, 100, 1, 0.05, 0, 0.2);   // target at the strike
  b.add(1, 100, 100, 1, 0.05, 0, 0.2);  // target at the spot (a call's bound)
  b.add(0, 100, 100, 1, 0.05, 0, 0.2);  // above the price at sigma = 5
  b.add(0, -5, 100, 1, 0.05, 0, 0.2);   // outside the domain
  b.add(0, 100, 100, 1, 0.05, 0, 0.2);  // no evaluations allowed
  const std::vector<double> target = {10, 100, 100, 99, 10, 8};
  krtest::for_each_build([&](const std::string& build) {
    for (int evals : {16, 1}) {
      IvOut iv = tree_iv(b, target, 64, 0, 4, evals);
      for (int64_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(krtest::is_canonical_nan(iv.sigma[i])) << build << " " << i;
        for (int p = 0; p < 3; ++p) EXPECT_TRUE(krtest::is_canonical_nan(iv.planes[p * b.n() + i]));
      }
    }
  });
}

TEST(Tree, BuildsAgreeAndWorkspaceFollowsSteps) {
  const Batch b = sample();
  std::vector<double> ref[3];
  krtest::for_each_build([&](const std::string& build) {
    const std::vector<double> a = tree_prices(b, 120, 1);
    tree_prices(b, 700, 0);
    const std::vector<double> c = tree_prices(b, 120, 1);
    for (int64_t i = 0; i < b.n(); ++i) EXPECT_BITEQ(a[i], c[i]) << build;
    if (ref[0].empty()) ref[0] = a;
    for (int64_t i = 0; i < b.n(); ++i) EXPECT_BITEQ(a[i], ref[0][i]) << build;
  });
}
