/*
 * Exercises the process-wide thread pool through parallel_for, whose second argument limits how
 * many threads take part. The tests cover index coverage, ordering, real concurrency, loops
 * started from two threads or from inside a task, exceptions and resizing. Since the pool is
 * shared, tests that resize it put the earlier thread count back at the end.
 */
#include <gtest/gtest.h>
#include <korvane.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/pool.h"

namespace {

// Keeps one atomic counter per index, so a skipped index shows as 0 and a repeated one as 2 or
// more, even when two threads hit it together. A negative n gets an empty vector instead of a huge
// size from the cast.
void expect_each_once(int64_t n, int32_t limit) {
  std::vector<std::atomic<int>> hits(static_cast<size_t>(n > 0 ? n : 0));
  kr::pool().parallel_for(n, limit, [&](int64_t i) { hits[static_cast<size_t>(i)].fetch_add(1, std::memory_order_relaxed); });
  for (int64_t i = 0; i < n; ++i) ASSERT_EQ(hits[static_cast<size_t>(i)].load(), 1) << "n=" << n << " limit=" << limit << " i=" << i;
}

}  // namespace

TEST(Pool, RunsEveryIndexExactlyOnce) {
  const int32_t size = kr::pool().nthreads.load();
  for (int64_t n : {int64_t{0}, int64_t{1}, int64_t{2}, int64_t{1000}, int64_t{1000000}}) {
    // Limits of zero or below and limits above the pool size must cover the range just as
    // completely.
    for (int32_t limit : {-1, 0, 1, 2, size, size + 5}) expect_each_once(n, limit);
  }
  expect_each_once(-5, 0);
}

TEST(Pool, OneParticipantRunsInOrderOnTheCaller) {
  std::vector<int64_t> seen;
  const auto me = std::this_thread::get_id();
  bool same_thread = true;
  // The unlocked vector and flag are sound only because a limit of 1 keeps the whole loop on the
  // calling thread.
  kr::pool().parallel_for(100, 1, [&](int64_t i) {
    seen.push_back(i);
    same_thread = same_thread && std::this_thread::get_id() == me;
  });
  ASSERT_EQ(seen.size(), 100u);
  for (int64_t i = 0; i < 100; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
  EXPECT_TRUE(same_thread);
}

TEST(Pool, UsesSeveralThreads) {
  if (kr::pool().nthreads.load() < 2) GTEST_SKIP() << "single-thread pool";
  std::atomic<int> concurrent{0}, peak{0};
  kr::pool().parallel_for(64, 0, [&](int64_t) {
    int c = concurrent.fetch_add(1) + 1;
    int p = peak.load();
    // A failed exchange reloads p, so the loop ends once this thread has stored c or another has
    // raised the peak to at least c.
    while (c > p && !peak.compare_exchange_weak(p, c)) {
    }
    // The sleep keeps tasks open long enough for other threads to join in; without it one thread
    // could finish all 64 alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    concurrent.fetch_sub(1);
  });
  EXPECT_GE(peak.load(), 2);
}

TEST(Pool, LoopsOfTwoThreadsSerialise) {
  if (kr::pool().nthreads.load() < 2) GTEST_SKIP() << "single-thread pool";
  std::atomic<int> running[2] = {0, 0};
  std::atomic<bool> overlap{false};
  auto body = [&](int id) {
    for (int rep = 0; rep < 20; ++rep) {
      kr::pool().parallel_for(32, 0, [&](int64_t) {
        // A counter rather than a flag, because several tasks of the same loop may be inside at
        // once; only tasks of the other thread's loop count as overlap.
        running[id].fetch_add(1);
        for (int k = 0; k < 5; ++k) {
          if (running[1 - id].load() != 0) overlap = true;
          std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        running[id].fetch_sub(1);
      });
    }
  };
  std::thread a(body, 0), b(body, 1);
  a.join();
  b.join();
  EXPECT_FALSE(overlap.load());
}

TEST(Pool, NestedLoopFromATaskRunsInline) {
  std::atomic<int64_t> total{0};
  kr::pool().parallel_for(16, 0, [&](int64_t) {
    const auto me = std::this_thread::get_id();
    bool inline_here = true;
    int64_t prev = -1;
    // Running inline means the outer task's thread, in index order; prev starts at -1 so that j =
    // 0 passes the check.
    kr::pool().parallel_for(50, 0, [&](int64_t j) {
      inline_here = inline_here && std::this_thread::get_id() == me && j == prev + 1;
      prev = j;
      total.fetch_add(1);
    });
    EXPECT_TRUE(inline_here);
  });
  EXPECT_EQ(total.load(), 16 * 50);
}

TEST(Pool, TaskExceptionSurfacesOnTheCaller) {
  for (int32_t limit : {0, 1}) {
    std::atomic<int> ran{0};
    EXPECT_THROW(kr::pool().parallel_for(1000, limit,
                                         [&](int64_t i) {
                                           ran.fetch_add(1);
                                           if (i == 3) throw std::runtime_error("task 3");
                                         }),
                 std::runtime_error);
    // How many tasks ran before the exception depends on scheduling, so only a lower bound is
    // checked.
    EXPECT_GE(ran.load(), 1);
  }
  // The pool is usable afterwards.
  expect_each_once(5000, 0);
}

TEST(Pool, SetThreadsThenGetThreads) {
  const int32_t before = kr_get_threads();
  // The sizes both grow and shrink the pool, and each new size has to run a full loop.
  for (int32_t k : {1, 3, 7, 2}) {
    EXPECT_EQ(kr_set_threads(k), k);
    EXPECT_EQ(kr_get_threads(), k);
    expect_each_once(1000, 0);
  }
  EXPECT_EQ(kr_set_threads(0), kr::default_thread_count());
  EXPECT_EQ(kr_set_threads(before), before);
}

// A huge request is capped at the documented size instead of exhausting the process table.
TEST(Pool, SetThreadsIsCapped) {
  const int32_t before = kr_get_threads();
  const int32_t cap = kr::max_thread_count();
  EXPECT_GE(cap, 64);
  EXPECT_LE(cap, 1024);
  EXPECT_EQ(kr_set_threads(1000000), cap);
  EXPECT_EQ(kr_get_threads(), cap);
  expect_each_once(1000, 0);
  EXPECT_EQ(kr_set_threads(INT32_MAX), cap);
  EXPECT_EQ(kr_set_threads(before), before);
}
