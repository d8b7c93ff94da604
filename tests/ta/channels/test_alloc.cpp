// Allocation failures of the channel, band, SAR and stop slots: each allocation in turn fails;
// a state comes back null, a batch declines, a copy answers false, the exports answer -4, and
// nothing is left allocated. (Not built under the sanitizers, which own malloc.)
#include <gtest/gtest.h>

#include "ta/channels/channels_helpers.h"
#include "ta/common/alloc_battery.h"

namespace {

const char* const kNames[] = {"ACCBANDS", "BBANDS", "CKSP", "DONCHIAN", "ICHIMOKU", "KC", "MIDPOINT",
                              "MIDPRICE", "SAR", "SAREXT", "SUPERTREND"};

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
    // A copy onto a state of other capacities has to allocate.
    const auto q = chtest::params(name, {3, 4, 5});
    std::vector<std::vector<double>> cols(static_cast<size_t>(e->noutputs), std::vector<double>(static_cast<size_t>(b.nbar)));
    const kr::ta::TaColumns tc = chtest::columns(b, cols);
    alloctest::SlotBattery bat;
    bat.params = &p;
    bat.runs = 16;
    bat.copy_params = &q;
    bat.feed = [&](void* src) {
      double out[4];
      for (int64_t t = 0; t < b.nbar; ++t) {
        kr::ta::TaBar bar{};
        bar.high = b.high[t], bar.low = b.low[t], bar.close = bar.x0 = b.close[t];
        e->slots.stream_update(src, &bar, out);
      }
    };
    bat.batch = [&] { return e->slots.batch(&tc, &p, 10, b.nbar); };
    alloctest::slot_battery(e, bat);
    for (long k = 1; k < 16; ++k) {
      // The exports: -4 when the failure hits, nothing left either way.
      TaStream* s = nullptr;
      int32_t status = 0;
      const long before = g_live.load();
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
