// The early-exercise exports on 1 and 8 threads and from concurrent callers: the same bits.
#include <gtest/gtest.h>
#include <korvane.h>

#include <thread>
#include <vector>

#include "common/bits.h"
#include "exercise_util.h"

// A single-threaded run gives reference results, then three callers repeat it at once with the
// thread count at 8, and each output is compared bit for bit.
TEST(ExerciseThreads, ThreadCountsAndConcurrentCallers) {
  ext::Rows b;
  // Even i are puts, odd i calls; both dividends fall before expiry even at i = 0 (0.05 and 0.25
  // against 0.3).
  for (int i = 0; i < 16; ++i)
    b.add(i & 1, 100, 85 + 2.5 * i, 0.15 + 0.01 * i, 0.01 * (i % 5), 0.3 + 0.05 * i,
          {{0.05 + 0.01 * i, 1.0}, {0.25, 0.5 + 0.1 * (i % 3)}}, i % 3 == 0 ? 0.0 : 0.02, 0.01);
  auto run = [&](std::vector<double>& v, std::vector<double>& d, std::vector<double>& iv, std::vector<double>& out,
                 std::vector<int32_t>& should) {
    // Each caller sets prices on its own copy, so the shared rows are only read.
    ext::Rows c = b;
    ASSERT_EQ(c.value(120, v, &d), 0);
    c.price = v;
    ASSERT_EQ(c.iv(60, 30, iv), 0);
    ASSERT_EQ(c.decision(60, out, should), 0);
  };
  std::vector<double> v1, d1, i1, o1;
  std::vector<int32_t> s1;
  kr_set_threads(1);
  run(v1, d1, i1, o1, s1);
  kr_set_threads(8);
  std::vector<double> v[3], d[3], iv[3], o[3];
  std::vector<int32_t> s[3];
  std::vector<std::thread> callers;
  for (int t = 0; t < 3; ++t) callers.emplace_back([&, t] { run(v[t], d[t], iv[t], o[t], s[t]); });
  for (auto& t : callers) t.join();
  kr_set_threads(0);
  for (int t = 0; t < 3; ++t) {
    for (size_t i = 0; i < v1.size(); ++i) {
      EXPECT_BITEQ(v[t][i], v1[i]);
      EXPECT_BITEQ(d[t][i], d1[i]);
      EXPECT_BITEQ(iv[t][i], i1[i]);
      EXPECT_EQ(s[t][i], s1[i]);
    }
    for (size_t i = 0; i < o1.size(); ++i) EXPECT_BITEQ(o[t][i], o1[i]);
  }
  // Rows left unevaluated (-1) would also match between runs, so all 16 must have an answer.
  int evaluated = 0;
  for (int32_t x : s1) evaluated += x >= 0;
  EXPECT_EQ(evaluated, 16);
}
