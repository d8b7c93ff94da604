// Allocation failures of the cycle entries: a state whose creation or clone cannot get its
// memory comes back null, a copy answers false, a batch declines, and the exports answer -4 "ta:
// out of memory" with nothing left allocated. (Not built under the sanitizers, which own malloc.)
#include <gtest/gtest.h>
#include <korvane.h>

#include <string>
#include <vector>

#include "ta/common/alloc_battery.h"

namespace {

struct Named {
  const char* name;
  std::vector<tatest::Frac> params;
};
const Named kEntries[] = {{"HT_DCPERIOD", {}}, {"HT_PHASOR", {}},   {"HT_DCPHASE", {}},           {"HT_SINE", {}},
                          {"HT_TRENDMODE", {}}, {"HT_TRENDLINE", {}}, {"MAMA", {{1, 2}, {1, 20}}}, {"MSW", {{7}}},
                          {"SWAK_HP", {{20}}},  {"SWAK_2PHP", {{20}}}, {"SWAK_BP", {{20}, {1, 10}}}, {"SWAK_BUTTER", {{20}}},
                          {"SWAK_GAUSS", {{20}}}};

TEST(TaCyclicAlloc, SlotFailuresLeaveNothingAllocated) {
  const std::vector<int64_t> xs = tatest::walk(90, 10000, 50, 4);
  for (const Named& n : kEntries) {
    SCOPED_TRACE(n.name);
    const kr::ta::TaDescriptor* e = tatest::find_entry(kr::ta::kTaBuildScalar, n.name);
    ASSERT_TRUE(e && e->available);
    const kr::ta::TaParams p = tatest::make_params(n.params);
    std::vector<double> o(xs.size() * 2);
    kr::ta::TaColumns cols{};
    cols.x0 = xs.data();
    cols.out[0] = o.data();
    cols.out[1] = o.data() + xs.size();
    alloctest::SlotBattery bat;
    bat.params = &p;
    bat.feed = [&](kr::ta::TaState st) {
      double out[4];
      for (int64_t x : xs) {
        kr::ta::TaBar b{};
        b.x0 = x;
        e->slots.stream_update(st, &b, out);
      }
    };
    bat.batch = [&] { return e->slots.batch(&cols, &p, 10, static_cast<int64_t>(xs.size())); };
    bat.copy_allocates_nothing = true;  // equal capacities
    EXPECT_GE(alloctest::slot_battery(e, bat).news, 1);  // every state is allocated
  }
}

TEST(TaCyclicAlloc, ExportsAnswerOutOfMemory) {
  tatest::Bars b;
  b.nsym = 2, b.nbar = 100;
  b.close = tatest::walk(200, 10000, 50, 6);
  // Warm the registry and the thread's error text, which live on.
  const double bad = 0;
  TaStream* s = nullptr;
  ASSERT_EQ(kr_ta_stream_create(kr_ta_find("MSW"), 2, 1, &bad, 1, &s), -2);
  alloctest::ExportBattery o;
  o.bars = &b;
  o.warm_bars = 30;
  for (const char* name : {"MSW", "HT_SINE", "SWAK_BP"}) alloctest::export_battery(name, {}, o);
}

}  // namespace
