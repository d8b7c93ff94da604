// The solver's roads: scheme re-choice, hand-over to the bracketing search, the tree, and the
// sensitivities the exports complete for what the search solved.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "american/alo.h"
#include "american/drivers.h"
#include "american/iv_solve.h"
#include "common/bits.h"
#include "common/builds.h"
#include "iv_common.h"
#include "runtime/kernel_set.h"

namespace {

using ivtest::Batch;

kr::iv_solve_settings settings(int32_t method, int32_t accuracy, int32_t alo_evals, int64_t n, kr::iv_solve_stats* st,
                               int32_t tree_evals = 16, int32_t order = 2) {
  kr::iv_solve_settings c{};
  c.method = method;
  c.accuracy = accuracy;
  c.tree = kr::american_tree_settings(500, 0, 1, order, tree_evals);
  c.tree.count = n;
  c.alo_max_evals = alo_evals;
  c.alo_start = 0;
  c.max_threads = 0;
  c.set = kr::current_cpu_path();
  c.stats = st;
  return c;
}

std::vector<int64_t> solve(const Batch& b, const kr::iv_solve_settings& c, std::vector<double>& sigma,
                           std::vector<int32_t>& status, std::vector<double>* planes = nullptr) {
  const int64_t n = b.n();
  sigma.assign(n, 0.0);
  status.assign(n, -1);
  if (planes) planes->assign(3 * n, 0.0);
  return kr::american_iv_solve(n, b.price.data(), b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(),
                               b.call.data(), sigma.data(), planes ? planes->data() : nullptr, nullptr, status.data(), c);
}

TEST(IvSolver, SchemeChosenAtTheSolvedVolatilityIsSolvedAgainThere) {
  // Placed at volatility 0.5 in scheme 0; at its volatility 0.1, r - q = 0.05 >= 4 sigma^2 selects
  // scheme 3, where it is solved again and accepted without repricing.
  krtest::for_each_build([](const std::string& build) {
    Batch b;
    b.add(0, 100, 100, 0.5, 0.06, 0.01, 0.1);
    const kr_american_options o = ivtest::options(0, 0);
    b.price_at_sigma(&o);
    ASSERT_EQ(kr::select_alo_scheme(0, 0, 0.5, 0.06, 0.01, 0.5), 0);
    ASSERT_EQ(kr::select_alo_scheme(0, 0, 0.1, 0.06, 0.01, 0.5), 3);
    kr::iv_solve_stats st;
    std::vector<double> sigma;
    std::vector<int32_t> status;
    const std::vector<int64_t> L = solve(b, settings(0, 0, 12, 1, &st), sigma, status);
    EXPECT_TRUE(L.empty());
    EXPECT_EQ(st.first_pass, 1);
    EXPECT_EQ(st.second_pass, 1) << build;
    EXPECT_EQ(st.verified, 0);
    EXPECT_EQ(st.bracketed, 0);
    EXPECT_EQ(status[0], 0);
    EXPECT_NEAR(sigma[0], 0.1, 1e-9);
  });
}

TEST(IvSolver, UnsolvedByTheKernelGoesToTheSearch) {
  // Without a budget scheme 1 solves nothing; the bracketing search does, and its options are
  // returned in ascending order with their volatility derivatives left to the caller.
  krtest::for_each_build([](const std::string& build) {
    Batch b;
    for (double m : {0.9, 1.0, 1.1})
      for (int32_t c : {0, 1}) b.add(c, 100 * m, 100, 0.5, 0.03, 0.02, 0.3);
    const kr_american_options o = ivtest::options(0, 1);
    b.price_at_sigma(&o);
    const int64_t n = b.n();
    kr::iv_solve_stats st;
    std::vector<double> sigma, planes;
    std::vector<int32_t> status;
    const std::vector<int64_t> L = solve(b, settings(0, 1, 0, n, &st), sigma, status, &planes);
    std::vector<int64_t> all(n);
    for (int64_t i = 0; i < n; ++i) all[i] = i;
    EXPECT_EQ(L, all) << build;
    EXPECT_EQ(st.bracketed, n);
    EXPECT_EQ(st.rechecked, n);
    for (int64_t i = 0; i < n; ++i) {
      EXPECT_EQ(status[i], 0);
      EXPECT_NEAR(sigma[i], 0.3, 1e-8);
      EXPECT_TRUE(krtest::is_canonical_nan(planes[i]));  // slot 3 failed and wrote NaN
    }
  });
}

TEST(IvSolver, ExportsCompleteWhatTheSearchSolved) {
  // A budget of one evaluation leaves the kernels without an answer: the search solves, and the
  // exports fill the sensitivities from the Greeks driver (ALO) or the tree's price.
  Batch b;
  for (double m : {0.9, 1.1})
    for (int32_t c : {0, 1}) b.add(c, 100 * m, 100, 0.5, 0.03, 0.02, 0.3);
  const int64_t n = b.n();
  for (int32_t order : {2, 3}) {
    for (int32_t method : {0, 1}) {
      kr_american_options o = ivtest::options(method, 1, 1, 0, order);
      b.price_at_sigma(&o);
      std::vector<double> sigma(n), planes(3 * n), g9(9 * n), ref(9 * n), tp(n), tg(2 * n);
      ASSERT_EQ(kr_iv_american(n, b.price.data(), b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(),
                               b.call.data(), sigma.data(), planes.data(), &o),
                0);
      ASSERT_EQ(kr_iv_greeks_american_alo(n, b.price.data(), b.S.data(), b.K.data(), b.T.data(), b.r.data(),
                                          b.q.data(), b.call.data(), sigma.data(), g9.data(), &o),
                0);
      kr_greeks_american_alo(n, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), sigma.data(),
                             b.call.data(), 1, ref.data());
      kr_price_american(n, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), sigma.data(), b.call.data(),
                        tp.data(), tg.data(), &o);
      for (int64_t i = 0; i < n; ++i) {
        const std::string what = "method " + std::to_string(method) + " order " + std::to_string(order);
        ASSERT_NEAR(sigma[i], 0.3, method ? 1e-6 : 1e-8) << what;
        for (int c = 0; c < 9; ++c) EXPECT_BITEQ(g9[9 * i + c], ref[9 * i + c]) << what;
        if (method == 0) {
          EXPECT_BITEQ(planes[i], ref[9 * i + 3]) << what;
          EXPECT_BITEQ(planes[n + i], ref[9 * i + 4]) << what;
          EXPECT_BITEQ(planes[2 * n + i], ref[9 * i + 5]) << what;
        } else {
          EXPECT_BITEQ(planes[i], tg[i]) << what;
          if (order == 2) {
            EXPECT_TRUE(krtest::is_canonical_nan(planes[n + i])) << what;
          } else {
            EXPECT_BITEQ(planes[n + i], tg[n + i]) << what;
          }
          EXPECT_TRUE(krtest::is_canonical_nan(planes[2 * n + i])) << what;
        }
      }
    }
  }
}

TEST(IvSolver, TreeOnlyOptionsAreSolvedOnTheTree) {
  // A put with r < 0 and q < r is priced on the tree whatever the method: its volatility comes
  // back from the tree too, with the tree's derivatives.
  Batch b;
  b.add(0, 100, 100, 1.0, -0.01, -0.03, 0.25);
  b.add(0, 100, 100, 1.0, 0.03, 0.01, 0.25);  // an ordinary neighbour on the ALO road
  const kr_american_options o = ivtest::options(0, 0, 0, 0, 3);
  b.price_at_sigma(&o);
  std::vector<double> sigma(2), planes(6), tp(2), tg(4);
  std::vector<int32_t> st(2);
  ASSERT_EQ(kr_iv_american_status(2, b.price.data(), b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(),
                                  b.call.data(), sigma.data(), planes.data(), st.data(), &o),
            0);
  EXPECT_EQ(st[0], 0);
  EXPECT_EQ(st[1], 0);
  EXPECT_NEAR(sigma[0], 0.25, 1e-6);
  EXPECT_NEAR(sigma[1], 0.25, 1e-9);
  kr_price_american(2, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), sigma.data(), b.call.data(),
                    tp.data(), tg.data(), &o);
  EXPECT_NEAR(tp[0], b.price[0], 1e-9);
  EXPECT_NEAR(planes[0], tg[0], 1e-7 * std::fabs(tg[0]));
}

TEST(IvSolver, EmptyBatch) {
  std::vector<double> sigma;
  std::vector<int32_t> status;
  Batch b;
  kr::iv_solve_stats st;
  EXPECT_TRUE(solve(b, settings(0, 0, 12, 0, &st), sigma, status).empty());
}

}  // namespace
