// Allocation failures of the channel, band, SAR and stop slots: each allocation in turn fails;
// a state comes back null, a batch declines, a copy answers false, the exports answer -4, and
// nothing is left allocated. (Not built under the sanitizers, which own malloc.)
#include <gtest/gtest.h>

#include "ta/channels/channels_helpers.h"
#include "ta/common/failing_alloc.h"

namespace {

const char* const kNames[] = {"ACCBANDS", "BBANDS", "CKSP", "DONCHIAN", "ICHIMOKU", "KC", "MIDPOINT",
                              "MIDPRICE", "SAR", "SAREXT", "SUPERTREND"};

// Runs f with the k-th allocation from now failing; true when that allocation happened.
template <class F>
bool failing(long k, F&& f) {
  g_fail_in = k;
  f();
  const bool hit = g_fail_in == 0;
  g_fail_in = 0;
  return hit;
}

TEST(ChannelsAlloc, FailuresLeaveNothingAllocated) {
  const tatest::Bars b = chtest::lcg_bars(3, 40);
  // The registries and the thread's error text exist before anything is counted.
  for (const char* name : kNames) {
    TaStream* s = nullptr;
    ASSERT_EQ(kr_ta_stream_create(kr_ta_find(name), 2, 10, nullptr, 0, &s), 0);
    kr_ta_stream_free(s);
    const double bad = -1e38;  // outside every first parameter's range
    EXPECT_EQ(kr_ta_stream_create(kr_ta_find(name), 2, 10, &bad, 1, &s), -2);
  }
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const chtest::TaDescriptor* e = chtest::entry(kr::ta::kTaBuildScalar, name);
    // BBANDS over a moving average owns a sub-state too.
    const auto p = chtest::params(name, std::string(name) == "BBANDS" ? std::vector<double>{5, 2, 2, 9} : std::vector<double>{});
    for (long k = 1; k < 16; ++k) {
      long before = g_live.load();
      void* st = nullptr;
      if (failing(k, [&] { st = e->slots.stream_new(&p, 10); })) {
        EXPECT_EQ(st, nullptr) << k;
        EXPECT_EQ(g_live.load(), before) << k;
      }
      void* src = e->slots.stream_new(&p, 10);
      ASSERT_NE(src, nullptr);
      double out[4];
      for (int64_t t = 0; t < b.nbar; ++t) {
        kr::ta::TaBar bar{};
        bar.high = b.high[t], bar.low = b.low[t], bar.close = bar.x0 = b.close[t];
        e->slots.stream_update(src, &bar, out);
      }
      before = g_live.load();
      void* c = nullptr;
      if (failing(k, [&] { c = e->slots.stream_clone(src); })) {
        EXPECT_EQ(c, nullptr) << k;
        EXPECT_EQ(g_live.load(), before) << k;
      }
      e->slots.stream_free(c);
      if (st != nullptr) {
        // A copy onto a state of other capacities has to allocate.
        const auto q = chtest::params(name, {3, 4, 5});
        void* other = e->slots.stream_new(&q, 10);
        bool ok = true;
        if (failing(k, [&] { ok = e->slots.stream_copy(other, src); })) {
          EXPECT_FALSE(ok) << k;
        }
        e->slots.stream_free(other);
        e->slots.stream_free(st);
      }
      e->slots.stream_free(src);
      std::vector<std::vector<double>> cols(static_cast<size_t>(e->noutputs), std::vector<double>(static_cast<size_t>(b.nbar)));
      const kr::ta::TaColumns tc = chtest::columns(b, cols);
      before = g_live.load();
      bool done = true;
      if (failing(k, [&] { done = e->slots.batch(&tc, &p, 10, b.nbar); })) {
        EXPECT_FALSE(done) << k;
      }
      EXPECT_EQ(g_live.load(), before) << k;
      // The exports: -4 when the failure hits, nothing left either way.
      TaStream* s = nullptr;
      int32_t status = 0;
      before = g_live.load();
      if (failing(k, [&] { status = kr_ta_stream_create(kr_ta_find(name), 2, 10, nullptr, 0, &s); })) {
        if (status != 0) {
          EXPECT_EQ(status, -4) << k << " " << kr_last_error();
          EXPECT_EQ(s, nullptr);
        }
      }
      kr_ta_stream_free(s);
      EXPECT_EQ(g_live.load(), before) << k;
    }
  }
}

}  // namespace
