// Failed allocations in the slots of these entries: stream_new and stream_clone answer null
// with nothing left allocated, a batch slot declines. malloc and calloc fail on demand.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ta/common/slot_harness.h"

#ifndef KR_SANITIZED
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void __libc_free(void*);

namespace {
thread_local long g_fail_in = 0;  // the g_fail_in-th allocation from now fails; 0: none
thread_local long g_live = 0;
}  // namespace

extern "C" void* malloc(size_t n) {
  if (g_fail_in > 0 && --g_fail_in == 0) return nullptr;
  void* p = __libc_malloc(n);
  if (p != nullptr) ++g_live;
  return p;
}
extern "C" void* calloc(size_t n, size_t m) {
  if (g_fail_in > 0 && --g_fail_in == 0) return nullptr;
  void* p = __libc_calloc(n, m);
  if (p != nullptr) ++g_live;
  return p;
}
extern "C" void free(void* p) {
  if (p != nullptr) --g_live;
  __libc_free(p);
}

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
    int failures = 0;
    for (long k = 1; k < 20; ++k) {
      const long live = g_live;
      g_fail_in = k;
      void* st = e->slots.stream_new(&p, 1);
      const bool hit = g_fail_in == 0;
      g_fail_in = 0;
      if (!hit) {
        e->slots.stream_free(st);
        break;
      }
      ++failures;
      EXPECT_EQ(st, nullptr) << n.name << " allocation " << k;
      EXPECT_EQ(g_live, live) << n.name << " allocation " << k;
    }
    EXPECT_GE(failures, 1) << n.name;
    void* st = e->slots.stream_new(&p, 1);
    const kr::ta::TaBar b = tatest::bar_at(s, 0);
    double out[4];
    e->slots.stream_update(st, &b, out);
    for (long k = 1; k < 20; ++k) {
      const long live = g_live;
      g_fail_in = k;
      void* c = e->slots.stream_clone(st);
      const bool hit = g_fail_in == 0;
      g_fail_in = 0;
      if (!hit) {
        e->slots.stream_free(c);
        break;
      }
      EXPECT_EQ(c, nullptr) << n.name;
      EXPECT_EQ(g_live, live) << n.name;
    }
    e->slots.stream_free(st);
    // A batch without its scratch declines (the caller then streams).
    std::vector<double> out0(s.size());
    kr::ta::TaColumns cols{};
    cols.open = s.open.data(), cols.high = s.high.data(), cols.low = s.low.data(), cols.close = s.close.data();
    cols.x0 = s.x0.data(), cols.x1 = s.x1.data(), cols.out[0] = out0.data();
    const long live = g_live;
    g_fail_in = 1;
    const bool ran = e->slots.batch(&cols, &p, 1, static_cast<int64_t>(s.size()));
    const bool hit = g_fail_in == 0;
    g_fail_in = 0;
    if (hit) {
      EXPECT_FALSE(ran) << n.name;
    }
    EXPECT_EQ(g_live, live) << n.name;
  }
}
}  // namespace
#endif
