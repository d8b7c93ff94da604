// malloc and calloc of the executable that includes this (once) fail on demand: the
// g_fail_in-th allocation from now on returns null (0: none); they and free count live blocks
// in g_live. Only for test executables of their own, never under the sanitizers.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void __libc_free(void*);
}

namespace {
thread_local long g_fail_in = 0;  // the g_fail_in-th allocation from now fails; 0: none
std::atomic<long> g_live{0};
bool fail_now() { return g_fail_in > 0 && --g_fail_in == 0; }
}  // namespace

extern "C" void* malloc(size_t n) {
  if (fail_now()) return nullptr;
  void* p = __libc_malloc(n);
  if (p != nullptr) g_live.fetch_add(1, std::memory_order_relaxed);
  return p;
}
extern "C" void* calloc(size_t n, size_t s) {
  if (fail_now()) return nullptr;
  void* p = __libc_calloc(n, s);
  if (p != nullptr) g_live.fetch_add(1, std::memory_order_relaxed);
  return p;
}
extern "C" void free(void* p) {
  if (p != nullptr) g_live.fetch_sub(1, std::memory_order_relaxed);
  __libc_free(p);
}

namespace {
// Runs f with the k-th allocation from now failing; true when that allocation was reached.
template <class F>
bool failing(long k, F&& f) {
  g_fail_in = k;
  f();
  const bool hit = g_fail_in == 0;
  g_fail_in = 0;
  return hit;
}

// What fail_until_clean asks of a run that met its failing allocation.
struct FailRules {
  // The run must answer false: nothing may fall back and succeed.
  bool must_report = false;
  // The live count is checked only on runs that answered false, since one that recovered (a
  // batch that declined, then streamed) may keep what it made.
  bool live_only_when_reported = false;
  long max_runs = 400;
  // The clean run too leaves the live count as it found it (it frees all it made).
  bool clean_keeps_nothing = false;
};

// Fails allocation k of body() for k = 1, 2, ... until a run hits no failure; every failing run
// must leave the live allocations as they were, and the clean run must succeed. body answers
// whether it succeeded; returns the number of runs that reported a failure.
template <class Body>
int fail_until_clean(Body body, FailRules rules = {}) {
  int failed = 0;
  for (long k = 1; k < rules.max_runs; ++k) {
    const long live = g_live.load();
    g_fail_in = k;
    const bool clean = body();
    const bool hit = g_fail_in == 0;
    g_fail_in = 0;
    if (!hit) {
      EXPECT_TRUE(clean);
      if (rules.clean_keeps_nothing) {
        EXPECT_EQ(g_live.load(), live) << "the clean run left something allocated";
      }
      return failed;
    }
    if (rules.must_report) {
      EXPECT_FALSE(clean) << "allocation " << k << " failed unnoticed";
    }
    if (!clean || !rules.live_only_when_reported) {
      EXPECT_EQ(g_live.load(), live) << "allocation " << k << " failed and left something allocated";
    }
    failed += clean ? 0 : 1;
  }
  ADD_FAILURE() << "never ran clean";
  return failed;
}
}  // namespace
