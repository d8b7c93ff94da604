// The American exports from many threads: results do not depend on the thread count.
#include <gtest/gtest.h>
#include <korvane.h>

#include <random>
#include <thread>
#include <vector>

#include "american_test_util.h"
#include "common/bits.h"

// Prices one random batch of 48 options on a single thread as the reference, then from three
// callers at once with the thread setting at 0, for methods 0 and 1, and requires the prices and
// both planes to match the reference bit for bit. A last call only checks that the Greeks export
// returns 0.
TEST(AmericanThreads, ThreadCountAndConcurrentCallers) {
  amt::Batch b;
  std::mt19937_64 g(5);
  std::uniform_real_distribution<double> u(0, 1);
  for (int i = 0; i < 48; ++i)
    b.add(u(g) < 0.5, 100, 80 + 40 * u(g), 0.1 + u(g), 0.05 * u(g), 0.05 * u(g), 0.15 + 0.4 * u(g));
  kr_set_cpu_path("auto");
  auto run = [&](int threads, int method, std::vector<double>& p, std::vector<double>& G) {
    kr_american_options o = amt::opts(method, 1, 64, 0, threads);
    p.assign(b.n(), 0);
    G.assign(2 * b.n(), 0);
    EXPECT_EQ(amt::price(b, p.data(), G.data(), &o), 0);
  };
  for (int method : {0, 1}) {
    std::vector<double> p1, g1;
    run(1, method, p1, g1);
    std::vector<std::vector<double>> ps(3), gs(3);
    std::vector<std::thread> callers;
    // Each caller fills only its own ps[t] and gs[t], so the callers share nothing they write.
    for (int t = 0; t < 3; ++t) callers.emplace_back([&, t] { run(0, method, ps[t], gs[t]); });
    for (auto& t : callers) t.join();
    for (int t = 0; t < 3; ++t)
      for (int64_t i = 0; i < b.n(); ++i) {
        EXPECT_BITEQ(ps[t][i], p1[i]);
        EXPECT_BITEQ(gs[t][i], g1[i]);
      }
  }
  std::vector<double> G(9 * b.n());
  EXPECT_EQ(amt::greeks(b, 1, G.data()), 0);
}
