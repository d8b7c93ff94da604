// The volume, quant and options slots keep no shared mutable data: series run on several threads
// at once give the bits of the same series run alone.
#include <gtest/gtest.h>

#include <thread>

#include "ta/common/slot_harness.h"

namespace {

// Each name is run in turn by the test below, which picks HURST out by its first letter, so
// another name starting with H would get HURST's parameters too.
const char* const kNames[] = {"AD", "ADOSC", "CMF", "EFI", "EMV", "PVO", "KVO", "MARKETFI", "NVI", "OBV", "PVI", "PVT", "RVOL",
                              "VOSC", "VWAP", "BIPOWER", "GARMANKLASS", "HURST", "OFI", "PARKINSON", "REGALPHA",
                              "REGBETA", "REGR2", "RV", "SKEW", "TWAP", "YANGZHANG", "ZSCORE", "IVRANK"};

TEST(TaVolumeThreads, SeriesOnThreadsMatchSeriesAlone) {
  constexpr int kThreads = 4;
  std::vector<tatest::Series> series;
  // Seeds 40 to 43 give each thread its own series, so state leaking between threads can show up
  // as a mismatch.
  for (int t = 0; t < kThreads; ++t) series.push_back(tatest::random_series(250, 40 + t));
  for (const char* name : kNames) {
    const tatest::TaDescriptor* e = tatest::find_entry(name);
    ASSERT_NE(e, nullptr) << name;
    ASSERT_EQ(e->available, 1) << name;
    const tatest::TaParams p = tatest::resolve(e, name[0] == 'H' ? std::vector<double>{30, 8} : std::vector<double>{});
    std::vector<tatest::Outputs> alone, threaded(kThreads);
    // The reference comes from the stream slot before any thread starts, while the threads use
    // batch, so a mismatch can also mean the two slots disagree.
    for (int t = 0; t < kThreads; ++t) alone.push_back(tatest::stream_outputs(e, p, 10, series[t]));
    std::vector<std::thread> pool;
    // The index t is captured by value because the loop goes on changing it; threaded is already
    // full size, so each thread assigns its own element and nothing reallocates.
    for (int t = 0; t < kThreads; ++t)
      pool.emplace_back([&, t] {
        tatest::Outputs o(tatest::noutputs(e), std::vector<double>(series[t].bars()));
        tatest::TaColumns c = series[t].columns();
        for (int32_t k = 0; k < tatest::noutputs(e); ++k) c.out[k] = o[k].data();
        e->slots.batch(&c, &p, 10, series[t].bars());
        tatest::mask_warmup(e, p, &o);
        threaded[t] = o;
      });
    // Joining comes before the comparison reads threaded, and before pool is destroyed, since
    // destroying a joinable thread terminates the program.
    for (auto& th : pool) th.join();
    for (int t = 0; t < kThreads; ++t) tatest::expect_same(alone[t], threaded[t], name);
  }
}

}  // namespace
