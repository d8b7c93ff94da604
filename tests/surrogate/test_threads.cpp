// Several threads evaluating one model at once get the bits of a lone evaluation.
#include <thread>

#include "common.h"

namespace {

// A lone evaluation of each model on the main thread fixes the expected values. Four threads then
// repeat both calls three times on the same two model objects, each writing to its own buffers,
// and compare bits rather than values.
TEST(SurrogateThreads, SharedModelConcurrentEvaluations) {
  auto price_model = krsur::load_fixture("kind2.krsur");
  auto grid_model = krsur::load_fixture("kind6.krsur");
  const int64_t n = 3000;
  std::vector<std::vector<double>> cols(6, std::vector<double>(n));
  for (int64_t i = 0; i < n; ++i) {
    // The periods 13, 7 and 5 are pairwise coprime, so a combination of the first three inputs
    // recurs only after 455 rows.
    const double row[6] = {0.6 + 0.8 * (i % 13) / 13.0, 0.1 + 2.5 * (i % 7) / 7.0, 0.1 + 0.6 * (i % 5) / 5.0, 0.05, 0.01, 0.4};
    for (int k = 0; k < 6; ++k) cols[k][i] = row[k];
  }
  const double* in[6];
  for (int k = 0; k < 6; ++k) in[k] = cols[k].data();
  const double p[8] = {0.1, 1.5, -0.7, 0.04, 0.2, 1.0, -0.5, 0.1};
  std::vector<double> ref_p(n), ref_g(5 * n), ref_iv(2 * 204), ref_j(2 * 204 * 4);
  ASSERT_EQ(kr_surrogate_price(price_model.get(), n, in, ref_p.data(), ref_g.data()), 0);
  ASSERT_EQ(kr_surrogate_vol_grid(grid_model.get(), 2, p, ref_iv.data(), ref_j.data()), 0);
  std::vector<std::thread> threads;
  // One int per thread: neighbouring elements are separate objects, which the packed bits of a
  // vector<bool> would not be. The main thread reads them after the joins.
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      std::vector<double> pr(n), g(5 * n), iv(2 * 204), j(2 * 204 * 4);
      bool same = true;
      for (int rep = 0; rep < 3; ++rep) {
        same &= kr_surrogate_price(price_model.get(), n, in, pr.data(), g.data()) == 0;
        same &= kr_surrogate_vol_grid(grid_model.get(), 2, p, iv.data(), j.data()) == 0;
        for (int64_t i = 0; i < n; ++i) same &= krsur::bits(pr[i]) == krsur::bits(ref_p[i]);
        for (int64_t i = 0; i < 5 * n; ++i) same &= krsur::bits(g[i]) == krsur::bits(ref_g[i]);
        for (size_t i = 0; i < iv.size(); ++i) same &= krsur::bits(iv[i]) == krsur::bits(ref_iv[i]);
        for (size_t i = 0; i < j.size(); ++i) same &= krsur::bits(j[i]) == krsur::bits(ref_j[i]);
      }
      ok[t] = same;
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(ok[t]) << t;
}

}  // namespace
