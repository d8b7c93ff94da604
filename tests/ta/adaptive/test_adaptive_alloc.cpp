// Allocation failures of the adaptive slots: a state whose creation or clone cannot get its
// memory comes back null, a copy answers false and leaves a freeable state, a batch declines,
// and nothing is left allocated. (Not built under the sanitizers, which own malloc.)
#include <gtest/gtest.h>

#include <vector>

#include "ta/common/alloc_battery.h"

namespace {

struct Case {
  const char* name;
  std::vector<tatest::Frac> params;
};

TEST(AdaptiveAlloc, FailuresLeaveNothingAllocated) {
  const Case cases[] = {{"ALMA", {{9}, {6}, {85, 100}}}, {"FRAMA", {{8}}}, {"VIDYA", {{12}, {9}}}, {"MCGD", {{14}}},
                        {"ZIGZAG", {{5}, {1}}}};
  std::vector<int64_t> h(60), l(60);
  for (size_t i = 0; i < h.size(); ++i) h[i] = 1000 + static_cast<int64_t>((i * 37) % 50), l[i] = h[i] - 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tatest::TaDescriptor* e = tatest::find_entry(kr::ta::kTaBuildScalar, c.name);
    ASSERT_TRUE(e != nullptr && e->available);
    const tatest::TaParams p = tatest::make_params(c.params);
    kr::ta::TaColumns cols{};
    std::vector<double> o(4 * h.size());
    cols.high = h.data(), cols.low = l.data(), cols.x0 = h.data();
    for (int j = 0; j < 4; ++j) cols.out[j] = &o[j * h.size()];
    // A copy onto a state of another capacity must reallocate.
    const tatest::TaParams q = tatest::make_params(c.name[0] == 'Z' || c.name[0] == 'M' ? c.params
                                                   : std::vector<tatest::Frac>{{4}, {70}, {1, 2}});
    alloctest::SlotBattery bat;
    bat.params = &p;
    bat.copy_params = &q;
    bat.feed = [&](void* st) {
      double out[4];
      for (size_t i = 0; i < h.size(); ++i) {
        kr::ta::TaBar b{};
        b.high = h[i], b.low = l[i], b.x0 = h[i];
        e->slots.stream_update(st, &b, out);
      }
    };
    bat.batch = [&] { return e->slots.batch(&cols, &p, 10, static_cast<int64_t>(h.size())); };
    const int clone_failures = alloctest::slot_battery(e, bat).clones;
    // The record, then each owned array.
    EXPECT_EQ(clone_failures, c.name[0] == 'Z' || c.name[0] == 'M' ? 1 : 3);
  }
}

}  // namespace
