// A candle state that cannot be allocated: stream_new and stream_clone answer null (the registry
// turns that into -4) and leave nothing allocated. Allocations of the state's size are made to
// fail by this program's own nothrow operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <new>

#include "candle_helpers.h"
#include "ta/candles/candle_state.h"

namespace {
std::atomic<size_t> g_fail_size{0};
}  // namespace

// Only the nothrow form is replaced; it takes its memory from the ordinary operator new, so
// every block still meets its matching delete.
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  if (n != 0 && n == g_fail_size.load(std::memory_order_relaxed)) return nullptr;
  try {
    return ::operator new(n);
  } catch (...) {
    return nullptr;
  }
}

TEST(CandleAlloc, NewAndCloneAnswerNullWithoutThrowing) {
  const kr::ta::TaDescriptor* e = cdltest::find_entry("CDLMORNINGSTAR");
  ASSERT_NE(e, nullptr);
  const kr::ta::TaParams p = cdltest::params_for(e);
  kr::ta::TaState live = e->slots.stream_new(&p, 1);
  ASSERT_NE(live, nullptr);
  g_fail_size = sizeof(kr::ta::CandleState);
  EXPECT_EQ(e->slots.stream_new(&p, 1), nullptr);
  EXPECT_EQ(e->slots.stream_clone(live), nullptr);
  g_fail_size = 0;
  kr::ta::TaState clone = e->slots.stream_clone(live);
  EXPECT_NE(clone, nullptr);
  e->slots.stream_free(clone);
  e->slots.stream_free(live);
}
