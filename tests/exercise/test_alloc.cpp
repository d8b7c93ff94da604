// Allocation failures: a row or group whose work memory cannot be had is marked, the others are
// computed, and the call returns -4 with its text on the calling thread. Allocations are made to
// fail by this program's own operator new.
#include <gtest/gtest.h>
#include <korvane.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "chain/exercise/chain_group.h"
#include "common/bits.h"
#include "common/black_scholes.h"
#include "exercise_util.h"

namespace {
std::atomic<size_t> g_fail_from{0};   // allocations of at least this size fail (0: none)
std::atomic<size_t> g_fail_exact{0};  // allocations of exactly this size fail once g_skip reaches 0
std::atomic<int> g_skip{0};

void* allocate(size_t n) {
  const size_t from = g_fail_from.load(std::memory_order_relaxed);
  if (from != 0 && n >= from) throw std::bad_alloc();
  if (n != 0 && n == g_fail_exact.load(std::memory_order_relaxed) && g_skip.fetch_sub(1) <= 0) throw std::bad_alloc();
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

struct Arm {
  Arm(size_t from, size_t exact = 0, int skip = 0) {
    g_skip = skip;
    g_fail_exact = exact;
    g_fail_from = from;
  }
  ~Arm() {
    g_fail_from = 0;
    g_fail_exact = 0;
  }
};
}  // namespace

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

// One row needs a grid of about 95000 nodes (a small sigma with a dividend of 95 %): its arrays
// fail, the row keeps NaN, the other rows are valued, the call says -4.
TEST(ExerciseAlloc, RowWithoutMemoryIsMarked) {
  ext::Rows b;
  b.add(0, 100, 100, 0.2, 0.05, 1);
  b.add(0, 100, 100, 0.001, 0.0, 1, {{0.5, 95.0}}, 0.1);
  b.add(1, 100, 100, 0.2, 0.05, 1, {{0.5, 1.0}}, 0.0, 0.1);
  b.add(0, 100, 90, 0.3, 0.05, 1, {{0.5, 1.0}}, 0.1);
  kr_set_threads(4);
  std::vector<double> v, d, out;
  std::vector<int32_t> should;
  {
    Arm arm(512 * 1024);
    EXPECT_EQ(b.value(3000, v, &d), -4);
  }
  EXPECT_STREQ(kr_last_error(), "kr_exercise_value: out of memory");
  EXPECT_TRUE(std::isfinite(v[0]));
  EXPECT_TRUE(krtest::is_canonical_nan(v[1]));
  EXPECT_TRUE(krtest::is_canonical_nan(d[1]));
  EXPECT_TRUE(std::isfinite(v[2]));
  EXPECT_TRUE(std::isfinite(v[3]));
  {
    Arm arm(512 * 1024);
    EXPECT_EQ(b.decision(3000, out, should), -4);
  }
  EXPECT_STREQ(kr_last_error(), "kr_exercise_decision: out of memory");
  EXPECT_EQ(should[1], -1);
  EXPECT_TRUE(krtest::is_canonical_nan(out[5]));
  EXPECT_EQ(should[3], 0);
  EXPECT_TRUE(std::isfinite(out[15 + 3]));
  // Without the failure the row is valued.
  EXPECT_EQ(b.value(3000, v, &d), 0);
  EXPECT_TRUE(std::isfinite(v[1]));
  kr_set_threads(0);
}

namespace {
// Two groups: a small one and one of n options.
struct TwoGroups {
  std::vector<double> K, T, mid, S{100, 100}, r{0.02, 0.02}, q{0, 0};
  std::vector<int32_t> call;
  std::vector<int64_t> off;
  explicit TwoGroups(int64_t n) {
    for (int64_t i = 0; i < 4 + n; ++i) {
      const double k = 80 + static_cast<double>(i % 41);
      const int c = static_cast<int>(i & 1);
      K.push_back(k);
      T.push_back(0.25);
      call.push_back(c);
      mid.push_back(krtest::bs_greeks(c, 100, k, 0.25, 0.02, 0, 0.3)[0]);
    }
    off = {0, 4, 4 + n};
  }
  kr_status run(double* out) const {
    return kr_indicators_chain(2, off.data(), K.data(), T.data(), call.data(), mid.data(), nullptr, nullptr,
                               S.data(), r.data(), q.data(), 100, out);
  }
};

void expect_marked(const std::vector<double>& out, int64_t n) {
  for (int s = 0; s < 13; ++s) EXPECT_TRUE(krtest::is_canonical_nan(out[15 + s])) << s;
  int32_t a, b;
  kr::slot_pair_get(&out[15 + 13], &a, &b);
  EXPECT_EQ(a, static_cast<int32_t>(n));
  EXPECT_EQ(b, -1);
  EXPECT_EQ(krtest::bits(out[15 + 14]), 0u);
  EXPECT_TRUE(std::isfinite(out[0]));  // the other group is computed
  kr::slot_pair_get(&out[13], &a, &b);
  EXPECT_EQ(a, 4);
  EXPECT_EQ(b, 4);
}
}  // namespace

// A group whose own work memory fails, and one whose solver's buffer fails: each failed row is
// marked, the other group computed, and the group's reason reaches the calling thread whichever
// thread ran the group.
TEST(ExerciseAlloc, ChainGroupFailuresAreMarkedAndReported) {
  const int64_t n = 70000;
  const TwoGroups g(n);
  std::vector<double> out(30, -7.0);
  kr_set_threads(8);
  {
    Arm arm(n * 8);
    EXPECT_EQ(g.run(out.data()), -4);
  }
  EXPECT_STREQ(kr_last_error(), "chain: out of memory");
  expect_marked(out, n);
  // The group's four arrays of n doubles succeed; the solver's first one of that size fails.
  {
    Arm arm(0, n * 8, 4);
    EXPECT_EQ(g.run(out.data()), -4);
  }
  EXPECT_STREQ(kr_last_error(), "iv_spot: out of memory");
  expect_marked(out, n);
  EXPECT_EQ(g.run(out.data()), 0);
  EXPECT_STREQ(kr_last_error(), "");
  kr_set_threads(0);
}
