// Results do not depend on the thread count or on concurrent callers.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "greeks_util.h"

namespace {

// The inputs come from index remainders with differing periods, so the batch is the same on each
// call yet its rows vary. The first argument runs from 60 to 142 against a fixed 100, and the last
// cycles through 0, 1 and 2.
gt::Batch batch(int n) {
  gt::Batch b;
  for (int i = 0; i < n; ++i) {
    b.add(60 + (i % 83), 100, 0.05 + (i % 11) * 0.15, -0.005 + (i % 9) * 0.01, (i % 4) * 0.015,
          0.08 + (i % 19) * 0.025, i % 3);
  }
  return b;
}

// Each row yields 20 values, which fixes the size of the output.
std::vector<double> named_eu(const gt::Batch& b) {
  std::vector<double> g(static_cast<size_t>(20 * b.n()));
  EXPECT_EQ(kr_greeks_european_named(b.n(), b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(),
                                     b.sigma.data(), b.kind.data(), g.data()),
            0);
  return g;
}

std::vector<double> named_am(const gt::Batch& b, int method, int max_threads) {
  kr_american_options o{};
  o.steps = 40;
  o.smoothing = 1;
  o.method = method;
  o.max_threads = max_threads;
  std::vector<int32_t> call(b.kind.size());
  // The American entry takes a flag, so kind 0 becomes 1 and kinds 1 and 2 both become 0.
  for (size_t i = 0; i < call.size(); ++i) call[i] = b.kind[i] == 0;
  std::vector<double> g(static_cast<size_t>(17 * b.n()));
  EXPECT_EQ(kr_greeks_american_named(b.n(), b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(),
                                     b.sigma.data(), call.data(), g.data(), &o),
            0);
  return g;
}

// Comparing bytes is stricter than ==: it tells 0.0 from -0.0, and it accepts NaNs with equal
// bits. The size check comes first so that memcmp stays within both buffers.
bool same(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 8) == 0;
}

TEST(GreeksThreads, OneAndFifteenThreadsGiveTheSameBits) {
  const gt::Batch b = batch(4200);
  const gt::Batch small = batch(24);
  const gt::Batch am = batch(30);
  kr_set_threads(1);
  // The reference results must be computed before the thread count is raised, since the setting
  // applies to later calls.
  const std::vector<double> e1 = gt::european(b, 5, 3), h1 = gt::european(small, 6, 6), n1 = named_eu(b);
  const std::vector<double> a1 = named_am(am, 0, 0), l1 = named_am(am, 1, 0);
  kr_set_threads(15);
  EXPECT_TRUE(same(e1, gt::european(b, 5, 3)));
  EXPECT_TRUE(same(h1, gt::european(small, 6, 6)));
  EXPECT_TRUE(same(n1, named_eu(b)));
  EXPECT_TRUE(same(a1, named_am(am, 0, 0)));
  EXPECT_TRUE(same(l1, named_am(am, 1, 0)));
  EXPECT_TRUE(same(l1, named_am(am, 1, 1)));  // the record's thread limit
  // Concurrent callers, each with its own tables and work spaces.
  std::vector<std::vector<double>> got(4);
  std::vector<std::thread> th;
  for (size_t t = 0; t < got.size(); ++t) {
    // Odd threads run the European batch and even ones the American, so different engines overlap.
    // Each writes only its own element of a vector that is not resized meanwhile.
    th.emplace_back([&, t] { got[t] = t % 2 ? gt::european(small, 6, 6) : named_am(am, 1, 0); });
  }
  for (auto& x : th) x.join();
  for (size_t t = 0; t < got.size(); ++t) EXPECT_TRUE(same(got[t], t % 2 ? h1 : l1)) << t;
  // The setting outlives the test, so it is changed back from 15 before other tests run.
  kr_set_threads(0);
}

}  // namespace
