// Allocation failures of the moving-average slots: each failed allocation of stream_new,
// stream_clone or batch gives a null state or a declined batch and leaves nothing allocated, and
// a copy between states of equal parameters allocates nothing; through the exports a call, a
// stream's creation, clone or first peek gives -4 or the unfailed values. A binary of its own: it
// replaces malloc.
#include <gtest/gtest.h>
#include <korvane.h>

#include <string>
#include <vector>

#include "ta/common/alloc_battery.h"

namespace {

using tatest::Frac;

struct Case {
  const char* name;
  std::vector<Frac> params;
};
const Case kCases[] = {
    {"SMA", {{5}}},        {"WMA", {{5}}},          {"TRIMA", {{6}}},        {"VWMA", {{4}}},        {"EMA", {{5}}},
    {"RMA", {{5}}},        {"DEMA", {{5}}},         {"TEMA", {{5}}},         {"T3", {{3}, {7, 10}}}, {"ZLEMA", {{6}}},
    {"HMA", {{9}}},        {"KAMA", {{5}}},         {"MA", {{6}, {0}}},      {"MA", {{6}, {5}}},     {"MA", {{6}, {9}}},
    {"MA", {{6}, {15}}},   {"MAVP", {{2}, {6}, {0}}}, {"MAVP", {{2}, {6}, {5}}}, {"MAVP", {{3}, {7}, {6}}},
};

TEST(AveragesAlloc, SlotsReportFailuresAndLeaveNothing) {
#ifdef KR_SANITIZED
  GTEST_SKIP() << "the sanitizers own malloc";
#endif
  tatest::Series s = tatest::x0_series(tatest::walk(30, 5000, 50, 1));
  s.volume = tatest::walk(30, 500, 20, 2);
  s.periods.assign(30, 4.0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const kr::ta::TaDescriptor* e = tatest::find_entry(kr::ta::kTaBuildScalar, c.name);
    ASSERT_NE(e, nullptr);
    const kr::ta::TaParams p = tatest::make_params(c.params);
    auto feed = [&](void* st) {
      double out[4];
      for (size_t i = 0; i < s.size(); ++i) {
        const kr::ta::TaBar b = tatest::bar_at(s, i);
        e->slots.stream_update(st, &b, out);
      }
    };
    std::vector<double> col(s.size());
    kr::ta::TaColumns cols{};
    cols.x0 = s.x0.data();
    cols.volume = s.volume.data();
    cols.periods = s.periods.data();
    cols.out[0] = col.data();
    alloctest::SlotBattery bat;
    bat.params = &p;
    bat.scale = 100;
    bat.runs = 1000;
    bat.feed = feed;
    bat.batch = [&] { return e->slots.batch(&cols, &p, 100, static_cast<int64_t>(s.size())); };
    bat.copy_allocates_nothing = true;
    const alloctest::SlotFailures n = alloctest::slot_battery(e, bat);
    EXPECT_GT(n.news, 0);
    EXPECT_GT(n.clones, 0);
    void* live = e->slots.stream_new(&p, 100);
    ASSERT_NE(live, nullptr);
    feed(live);
    // A copy between states of the same parameters reuses every array: it allocates nothing,
    // and the copy continues as its source; so does a state copied onto itself.
    void* other = e->slots.stream_new(&p, 100);
    ASSERT_NE(other, nullptr);
    g_fail_in = 1;
    EXPECT_TRUE(e->slots.stream_copy(other, live));
    EXPECT_TRUE(e->slots.stream_copy(live, live));
    EXPECT_EQ(g_fail_in, 1) << "a copy allocated";
    g_fail_in = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      const kr::ta::TaBar b = tatest::bar_at(s, s.size() - 1 - i);
      double o1[4], o2[4];
      e->slots.stream_update(live, &b, o1);
      e->slots.stream_update(other, &b, o2);
      EXPECT_EQ(krtest::bits(o1[0]), krtest::bits(o2[0])) << "bar " << i;
    }
    e->slots.stream_free(other);
    e->slots.stream_free(live);
  }
}

TEST(AveragesAlloc, ExportsGiveMinusFour) {
#ifdef KR_SANITIZED
  GTEST_SKIP() << "the sanitizers own malloc";
#endif
  kr_set_threads(1);
  alloctest::long_error_first("HMA");
  ASSERT_STREQ(kr_last_error(), "HMA: timeperiod = 0 outside [1, 100000]");
  const tatest::Bars b = tatest::random_bars(2, 40, 3);
  alloctest::ExportBattery o;
  o.bars = &b;
  o.scale = 100;
  o.warm_bars = 20;
  for (const char* name : {"HMA", "MAVP", "VWMA"}) alloctest::export_battery(name, {}, o);
}

}  // namespace
