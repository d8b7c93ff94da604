// The pooled exports give the same bits at 1 and 15 threads, and the single-threaded fits give
// the same bits when several callers run them at once.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "common/bits.h"
#include "surfaces/scanner_cases.h"
#include "surfaces/svi_cases.h"

namespace {

// The results of one run_all call, kept together so that expect_same can compare two runs field by
// field.
struct Outputs {
  std::vector<kr_svi_fit> svi;
  surftest::Chain::Result scan;
  std::vector<double> price;
};

surftest::Chain chain() {
  surftest::Chain ch;
  for (int s = 0; s < 6; ++s) {
    const surftest::SviParams p{0.02 + 0.004 * s, 0.05 + 0.02 * s, -0.5 + 0.15 * s, 0.02 * s - 0.05, 0.1 + 0.05 * s};
    ch.add_slice(p, surftest::k_range(-0.4 - 0.05 * s, 0.4, 9 + s), 100.0, 0.99, 0.2 + 0.3 * s, 0.01);
    // Every third quote from the slice's first is raised by 1%, so the quotes no longer lie
    // exactly on the curve they were made from.
    for (int64_t j = ch.offsets[s]; j < ch.offsets[s + 1]; j += 3) ch.iv[j] *= 1.01;  // something to grade
  }
  return ch;
}

// Checks here are EXPECT, since gtest's ASSERT macros return without a value and so cannot be used
// in a function that returns Outputs.
Outputs run_all(const surftest::Batch& b, const surftest::Chain& ch) {
  Outputs o;
  const int32_t ns = static_cast<int32_t>(b.T.size());
  o.svi.resize(ns);
  EXPECT_EQ(kr_surface_fit_svi_batch(ns, b.offsets.data(), b.k.data(), b.iv.data(), b.w.data(), b.T.data(), o.svi.data()), 0);
  EXPECT_EQ(ch.run(o.scan, 2, true), 0);
  // Every quote's volatility priced on its slice's terms, repeated to span several tasks.
  std::vector<double> F, D, K, T, s;
  std::vector<int32_t> c;
  for (int rep = 0; rep < 700; ++rep)
    for (int32_t i = 0; i < ch.nslices; ++i)
      for (int64_t j = ch.offsets[i]; j < ch.offsets[i + 1]; ++j) {
        F.push_back(ch.F[i]);
        D.push_back(ch.D[i]);
        K.push_back(ch.K[j]);
        T.push_back(ch.T[i]);
        // Each repeat shifts the volatility slightly, from a factor of 1 at rep 0 to 1.0699 at rep
        // 699, so the repeats are distinct inputs.
        s.push_back(ch.iv[j] * (1 + 1e-4 * rep));
        c.push_back(ch.call[j]);
      }
  o.price.resize(F.size());
  EXPECT_EQ(kr_scanner_price(static_cast<int64_t>(F.size()), F.data(), D.data(), K.data(), T.data(), s.data(), c.data(),
                             o.price.data()),
            0);
  return o;
}

// Doubles are compared by bits because a NaN never equals itself under ==. The loops run over x's
// sizes, so both runs must come from the same inputs.
void expect_same(const Outputs& x, const Outputs& y) {
  ASSERT_EQ(std::memcmp(x.svi.data(), y.svi.data(), x.svi.size() * sizeof(kr_svi_fit)), 0);
  ASSERT_EQ(x.scan.status, y.scan.status);
  ASSERT_EQ(x.scan.flags, y.scan.flags);
  for (size_t i = 0; i < x.scan.params.size(); ++i) ASSERT_EQ(krtest::bits(x.scan.params[i]), krtest::bits(y.scan.params[i])) << i;
  for (size_t i = 0; i < x.scan.out.size(); ++i) ASSERT_EQ(krtest::bits(x.scan.out[i]), krtest::bits(y.scan.out[i])) << i;
  for (size_t i = 0; i < x.price.size(); ++i) ASSERT_EQ(krtest::bits(x.price[i]), krtest::bits(y.price[i])) << i;
}

}  // namespace

TEST(SurfacesThreads, SameBitsAtOneAndFifteenThreads) {
  const surftest::Batch b = surftest::make_batch(40);
  const surftest::Chain ch = chain();
  const int32_t before = kr_get_threads();
  setenv("KORVANE_THREADS", "1", 1);
  // An argument of 0 takes the count from KORVANE_THREADS, and the returned value confirms that
  // the setting took hold.
  ASSERT_EQ(kr_set_threads(0), 1);
  const Outputs one = run_all(b, ch);
  setenv("KORVANE_THREADS", "15", 1);
  ASSERT_EQ(kr_set_threads(0), 15);
  const Outputs fifteen = run_all(b, ch);
  // The variable and the thread count are put back before the comparison, so a mismatch cannot
  // leave them changed for later tests.
  unsetenv("KORVANE_THREADS");
  kr_set_threads(before);
  expect_same(one, fifteen);
  int fitted = 0, flagged = 0, refits = 0;
  for (int32_t st : one.scan.status) fitted += st == 1;
  for (size_t j = 0; j < ch.K.size(); ++j) {
    flagged += one.scan.flags[j] != 0;
    // True unless the value is NaN. Each quote has seven outputs, so quote 2 is read at index 19.
    refits += one.scan.out[7 * j + 5] == one.scan.out[7 * j + 5];
  }
  // These minimums keep the comparison from passing on empty results.
  EXPECT_GE(fitted, 5);
  EXPECT_GT(flagged, 0);
  EXPECT_GT(refits, 40);
}

TEST(SurfacesThreads, ConcurrentCallersAgree) {
  const surftest::Batch b = surftest::make_batch(4);
  const surftest::Chain ch = chain();
  const Outputs ref = run_all(b, ch);
  // Sized before the threads start, so each thread writes only its own element and nothing
  // reallocates.
  std::vector<Outputs> got(4);
  std::vector<kr_ssvi_fit> ssvi(4);
  std::vector<std::vector<double>> theta(4, std::vector<double>(4));
  std::vector<std::thread> th;
  for (int t = 0; t < 4; ++t)
    th.emplace_back([&, t] {
      got[t] = run_all(b, ch);
      kr_surface_fit_ssvi(4, b.offsets.data(), b.k.data(), b.iv.data(), nullptr, b.T.data(), &ssvi[t], theta[t].data());
    });
  for (auto& x : th) x.join();
  for (int t = 0; t < 4; ++t) {
    expect_same(ref, got[t]);
    // The SSVI fit has no run made beforehand, so thread 0's result is the reference.
    EXPECT_EQ(std::memcmp(&ssvi[0], &ssvi[t], sizeof(kr_ssvi_fit)), 0);
    for (int i = 0; i < 4; ++i) EXPECT_BITEQ(theta[0][i], theta[t][i]);
  }
}
