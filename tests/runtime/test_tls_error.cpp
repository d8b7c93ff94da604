/*
 * Covers the per-thread error text and the per-thread slot block, whose destructors run when a
 * thread exits. Checks that need a thread without a block start a new one, since the main thread
 * may already own a block from earlier calls.
 */
#include <gtest/gtest.h>
#include <korvane.h>

#include <string>
#include <thread>
#include <vector>

#include "runtime/status.h"
#include "runtime/tls.h"

TEST(LastError, EmptyAndNeverNullBeforeAnyFailure) {
  std::thread t([] {
    const char* e = kr_last_error();
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e, "");
  });
  t.join();
}

TEST(LastError, ClearErrorCreatesNothing) {
  std::thread t([] {
    EXPECT_EQ(kr::tls_block(false), nullptr);
    kr::clear_error();
    // Passing false only looks the block up, so null here shows that clearing, and below reading,
    // the error allocates nothing.
    EXPECT_EQ(kr::tls_block(false), nullptr);
    EXPECT_STREQ(kr_last_error(), "");
    EXPECT_EQ(kr::tls_block(false), nullptr);
  });
  t.join();
}

TEST(LastError, IsPerThread) {
  // The code comes back unchanged, which lets a caller set the message and return the status in
  // one statement.
  EXPECT_EQ(kr::set_error(-2, "main: failed"), -2);
  std::string seen_other;
  std::thread t([&] {
    seen_other = kr_last_error();
    kr::set_error(-4, "other: out of memory");
  });
  t.join();
  EXPECT_EQ(seen_other, "");
  EXPECT_STREQ(kr_last_error(), "main: failed");
  kr::clear_error();
  EXPECT_STREQ(kr_last_error(), "");
  EXPECT_EQ(kr::set_error(7, nullptr), 7);
  EXPECT_STREQ(kr_last_error(), "");
}

namespace {
std::vector<int>* g_order = nullptr;
// A slot destructor is a plain function pointer and cannot capture, hence the global; the test
// reads the vector only after the join.
void record_a(void* p) { g_order->push_back(*static_cast<int*>(p)); delete static_cast<int*>(p); }
}  // namespace

TEST(TlsSlots, DestructorsRunFromLastToFirstAtThreadExit) {
  const int32_t a = kr::tls_slot_new();
  const int32_t b = kr::tls_slot_new();
  const int32_t c = kr::tls_slot_new();
  ASSERT_LT(a, b);
  ASSERT_LT(b, c);
  std::vector<int> order;
  g_order = &order;
  std::thread t([&] {
    kr::TlsSlot* blk = kr::tls_block(true);
    ASSERT_NE(blk, nullptr);
    EXPECT_EQ(kr::tls_block(true), blk);
    // Filled as b, a, c but destroyed as c, b, a, so slot index decides the order, not the order
    // of filling.
    for (int32_t s : {b, a, c}) {
      EXPECT_EQ(blk[s].data, nullptr);
      blk[s].data = new int(s);
      blk[s].dtor = record_a;
    }
  });
  t.join();
  EXPECT_EQ(order, (std::vector<int>{c, b, a}));
  g_order = nullptr;
}

TEST(TlsSlotsDeathTest, SixtyFifthSlotAborts) {
  // This style re-executes the test binary for the child, and the slots taken there leave the
  // parent's count alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        for (int i = 0; i < 70; ++i) kr::tls_slot_new();
      },
      "korvane: out of per-thread slots \\(KR_TLS_SLOTS\\)\n");
}
