// Failed allocations in the slots of these entries: stream_new and stream_clone answer null
// with nothing left allocated, a batch slot declines. malloc and calloc fail on demand.
#include <gtest/gtest.h>

#include <vector>

#ifndef KR_SANITIZED
#include "ta/common/alloc_battery.h"

namespace {

struct Named {
  const char* name;
  std::vector<tatest::Frac> params;
};

TEST(TaStatisticAlloc, EveryFailureLeavesNothing) {
  const Named entries[] = {
      {"VAR", {{5}, {1}}}, {"STDDEV", {{5}, {3, 2}}}, {"STDERR", {{5}}}, {"LINEARREG", {{5}}}, {"LINEARREG_ANGLE", {{5}}},
      {"BETA", {{5}}}, {"CORREL", {{5}}}, {"MEDIAN", {{5}}}, {"PERCENTILE", {{5}, {50}}}, {"PERCENTRANK", {{5}}},
      {"KURTOSIS", {{5}}}, {"TRANGE", {}}, {"ATR", {{5}}}, {"NATR", {{5}}}, {"ADR", {{5}}},
      {"ROGERSSATCHELL", {{5}, {252}}}, {"VOLATILITY", {{5}}}, {"BBW", {{5}, {2}, {2}, {0}}},
      {"PERCENTB", {{5}, {2}, {2}, {0}}}, {"PERCENTB", {{5}, {2}, {2}, {3}}}, {"RVI", {{5}, {4}}}, {"RVIR", {{5}, {4}}},
      {"CVI", {{5}, {3}}}, {"MASSI", {{3}, {5}}},
  };
  tatest::Series s;
  s.open = s.high = s.low = s.close = s.x0 = s.x1 = tatest::walk(20, 1000, 10, 1);
  for (const Named& n : entries) {
    const kr::ta::TaDescriptor* e = tatest::find_entry(kr::ta::kTaBuildScalar, n.name);
    ASSERT_TRUE(e && e->available) << n.name;
    const kr::ta::TaParams p = tatest::make_params(n.params);
    // A batch without its scratch declines (the caller then streams).
    std::vector<double> out0(s.size());
    kr::ta::TaColumns cols{};
    cols.open = s.open.data(), cols.high = s.high.data(), cols.low = s.low.data(), cols.close = s.close.data();
    cols.x0 = s.x0.data(), cols.x1 = s.x1.data(), cols.out[0] = out0.data();
    alloctest::SlotBattery bat;
    bat.params = &p;
    bat.scale = 1;
    bat.runs = 20;
    bat.feed = [&](void* st) {
      const kr::ta::TaBar b = tatest::bar_at(s, 0);
      double out[4];
      e->slots.stream_update(st, &b, out);
    };
    bat.batch = [&] { return e->slots.batch(&cols, &p, 1, static_cast<int64_t>(s.size())); };
    EXPECT_GE(alloctest::slot_battery(e, bat).news, 1) << n.name;
  }
}
}  // namespace
#endif
