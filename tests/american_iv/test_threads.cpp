// The implied-volatility exports from several threads at once, and at different thread limits.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/bits.h"
#include "iv_common.h"

// Runs one batch of nine quotes through the export with thread limit 1, then from three
// simultaneous callers with limits 0, 2 and 2. Prices and greeks inputs are shared, outputs are
// per caller, and every result must equal the first run's, the doubles to the bit.
TEST(IvThreads, ConcurrentCallersAndThreadLimits) {
  ivtest::Batch b;
  for (double sig : {0.15, 0.45})
    for (double m : {0.9, 1.1})
      for (int32_t c : {0, 1}) b.add(c, 100 * m, 100, 0.4, 0.04, 0.02, sig);
  b.add(0, 100, 100, 0.4, 0.04, 0.02, 0.3, 99.0);  // left to the bracketing search, status 2
  kr_set_cpu_path("auto");
  const kr_american_options priced = ivtest::options(0, 1);
  b.price_at_sigma(&priced);
  // Set after price_at_sigma, so the runs see 99.0 whatever that call stored for this quote.
  b.price.back() = 99.0;
  const int64_t n = b.n();
  auto run = [&](int32_t threads, std::vector<double>& s, std::vector<double>& g, std::vector<int32_t>& st) {
    const kr_american_options o = ivtest::options(0, 1, 0, 0, 2, threads);
    s.assign(n, 0);
    g.assign(9 * n, 0);
    // No run may leave -1 in the last entry, which must come back as 2.
    st.assign(n, -1);
    EXPECT_EQ(kr_iv_greeks_american_alo_status(n, b.price.data(), b.S.data(), b.K.data(), b.T.data(), b.r.data(),
                                               b.q.data(), b.call.data(), s.data(), g.data(), st.data(), &o),
              0);
  };
  std::vector<double> s1, g1;
  std::vector<int32_t> st1;
  run(1, s1, g1, st1);
  EXPECT_EQ(st1.back(), 2);
  std::vector<std::vector<double>> ss(3), gs(3);
  std::vector<std::vector<int32_t>> sts(3);
  std::vector<std::thread> callers;
  // t is captured by value because the loop changes it while threads run; the outer vectors are
  // already sized, so no element moves.
  for (int t = 0; t < 3; ++t) callers.emplace_back([&, t] { run(t == 0 ? 0 : 2, ss[t], gs[t], sts[t]); });
  for (auto& t : callers) t.join();
  for (int t = 0; t < 3; ++t)
    for (int64_t i = 0; i < n; ++i) {
      EXPECT_BITEQ(ss[t][i], s1[i]);
      EXPECT_EQ(sts[t][i], st1[i]);
      // Quote i owns nine consecutive entries: quote 2 has 18 to 26.
      for (int c = 0; c < 9; ++c) EXPECT_BITEQ(gs[t][9 * i + c], g1[9 * i + c]);
    }
}
