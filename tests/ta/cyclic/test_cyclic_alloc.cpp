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
  std::vector<int64_t> xs = tatest::walk(200, 10000, 50, 6);
  TaInputs in{};
  in.close = xs.data();
  std::vector<double> o0(xs.size()), o1(xs.size());
  double* outs[2] = {o0.data(), o1.data()};
  const IndicatorShape shape{2, 100, 1, 1};
  for (const char* name : {"MSW", "HT_SINE", "SWAK_BP"}) {
    SCOPED_TRACE(name);
    const int32_t id = kr_ta_find(name);
    // Warm the registry and the thread's error text, which live on.
    const double bad = 0;
    ASSERT_EQ(kr_ta_call(kr_ta_find("MSW"), &shape, &in, &bad, 1, outs), -2);
    ASSERT_EQ(kr_ta_call(id, &shape, &in, nullptr, 0, outs), 0) << kr_last_error();
    int failed = 0;
    for (long k = 1; k < 40; ++k) {
      const long before = g_live.load();
      g_fail_in = k;
      const int32_t st = kr_ta_call(id, &shape, &in, nullptr, 0, outs);
      const bool hit = g_fail_in == 0;
      g_fail_in = 0;
      if (!hit) break;
      EXPECT_TRUE(st == 0 || st == -4) << k;
      if (st == -4) {
        ++failed;
        EXPECT_STREQ(kr_last_error(), "ta: out of memory");
      }
      EXPECT_EQ(g_live.load(), before) << k;
    }
    EXPECT_GE(failed, 1);
    for (long k = 1; k < 10; ++k) {
      const long before = g_live.load();
      TaStream* s = nullptr;
      g_fail_in = k;
      const int32_t st = kr_ta_stream_create(id, 3, 1, nullptr, 0, &s);
      const bool hit = g_fail_in == 0;
      g_fail_in = 0;
      if (!hit) {
        EXPECT_EQ(st, 0);
        kr_ta_stream_free(s);
        break;
      }
      EXPECT_EQ(st, -4) << k;
      EXPECT_EQ(s, nullptr);
      EXPECT_EQ(g_live.load(), before) << k;
    }
  }
}

}  // namespace
