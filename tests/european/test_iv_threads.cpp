// Thread counts and concurrent callers do not change a bit of kr_iv_european.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/bits.h"
#include "common/black_scholes.h"
#include "common/builds.h"

namespace {

// Builds random Black quotes from a fixed seed, solves the same set under different pool sizes,
// per-call limits and simultaneous callers, and compares results bit for bit. Each run fills its
// own outputs, so runs share only the constant quotes and the process-wide pool. One test resizes
// that pool and puts it back afterwards.
struct Quotes {
  std::vector<double> price, F, K, T;
  std::vector<int32_t> call;
};

// Black prices in double arithmetic (the test needs quotes, not exact ones).
Quotes make(int64_t n) {
  Quotes q;
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> ux(-2.0, 2.0), ut(0.01, 5.0), us(0.02, 2.0);
  for (int64_t i = 0; i < n; ++i) {
    // s is the total deviation sigma sqrt(T); strikes run from about 100 e^-2 = 13.5 to 100 e^2 =
    // 739.
    const double F = 100.0, K = F * std::exp(ux(rng)), T = ut(rng), s = us(rng) * std::sqrt(T);
    const double c = krtest::black_call(F, K, s);
    const bool call = (rng() & 1) != 0;
    // Undiscounted parity turns the call into a put: at K = 120 the put is c + 20.
    q.price.push_back(call ? c : c - (F - K));
    q.F.push_back(F);
    q.K.push_back(K);
    q.T.push_back(T);
    q.call.push_back(call);
  }
  return q;
}

void solve(const Quotes& q, std::vector<double>& sig, std::vector<double>& gr, int32_t max_threads) {
  const int64_t n = static_cast<int64_t>(q.price.size());
  sig.assign(n, 0.0);
  gr.assign(6 * n, 0.0);
  const kr_iv_options o{0, max_threads};
  ASSERT_EQ(kr_iv_european(n, q.price.data(), q.F.data(), q.K.data(), q.T.data(), q.call.data(), sig.data(), gr.data(), &o), 0);
}

}  // namespace

// KORVANE_THREADS 1 and 15 (read when the pool is resized to its default size) and a thread
// limit of 4 give the same bits.
TEST(IvEuropeanThreads, SameBitsForOneAndFifteenThreads) {
  const Quotes q = make(30000);
  const int32_t before = kr_get_threads();
  krtest::for_each_build([&](const std::string& build) {
    std::vector<double> s1, g1, s15, g15, s4, g4;
    setenv("KORVANE_THREADS", "1", 1);
    ASSERT_EQ(kr_set_threads(0), 1);
    solve(q, s1, g1, 0);
    setenv("KORVANE_THREADS", "15", 1);
    ASSERT_EQ(kr_set_threads(0), 15);
    solve(q, s15, g15, 0);
    solve(q, s4, g4, 4);
    for (size_t i = 0; i < s1.size(); ++i) {
      ASSERT_EQ(krtest::bits(s1[i]), krtest::bits(s15[i])) << build << " " << i;
      ASSERT_EQ(krtest::bits(s1[i]), krtest::bits(s4[i])) << build << " " << i;
    }
    for (size_t i = 0; i < g1.size(); ++i) ASSERT_EQ(krtest::bits(g1[i]), krtest::bits(g15[i])) << build << " " << i;
  });
  // A failed ASSERT above leaves only the lambda, so the environment and pool size are still
  // restored here.
  unsetenv("KORVANE_THREADS");
  kr_set_threads(before);
}

TEST(IvEuropeanThreads, ConcurrentCallersAgree) {
  const Quotes q = make(5000);
  std::vector<double> ref, gref;
  solve(q, ref, gref, 0);
  // Sized before the threads start, so each caller fills its own element and the outer vectors
  // never reallocate.
  std::vector<std::vector<double>> out(4), gout(4);
  std::vector<std::thread> th;
  // t is captured by value because the loop goes on changing it.
  for (int t = 0; t < 4; ++t) th.emplace_back([&, t] { solve(q, out[t], gout[t], t == 0 ? 1 : 0); });
  for (auto& x : th) x.join();
  for (int t = 0; t < 4; ++t)
    for (size_t i = 0; i < ref.size(); ++i) ASSERT_EQ(krtest::bits(out[t][i]), krtest::bits(ref[i])) << t << " " << i;
}
