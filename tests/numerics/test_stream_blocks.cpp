// The building blocks of the streaming states against brute force over the same values.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/bits.h"
#include "numerics/exact_fixture.h"
#include "numerics/stream_blocks.h"

namespace {

struct Ring {
  kr::TickRing r{};
  explicit Ring(int32_t cap) { EXPECT_TRUE(kr::tick_ring_init(&r, cap)); }
  ~Ring() { kr::tick_buffer_free(&r.slots); }
};

struct Deque {
  kr::WindowExtremum d{};
  Deque(int32_t window, bool is_max, bool newest_wins = true) {
    EXPECT_TRUE(kr::window_extremum_init(&d, window, is_max));
    d.newest_wins = newest_wins ? 1 : 0;
  }
  ~Deque() {
    kr::tick_buffer_free(&d.indices);
    kr::tick_buffer_free(&d.values);
  }
  int64_t value() const { return d.values.data[d.head]; }
  int64_t position() const { return d.indices.data[d.head]; }
};

}  // namespace

TEST(TickRing, StatedCase) {
  Ring ring(3);
  const int64_t sums[] = {1, 3, 6, 9};
  for (int i = 0; i < 4; ++i) {
    kr::tick_ring_push(&ring.r, i + 1);
    EXPECT_EQ(ring.r.sum, sums[i]);
  }
  EXPECT_EQ(ring.r.head, 1);
  EXPECT_EQ(ring.r.count, 4);
}

// The largest window with ticks at the limit, alternating in sign: the running sum stays exact
// (and never leaves int64 on the way, which the sanitizer build would catch).
TEST(TickRing, ExtremeTicksStayExact) {
  const int32_t cap = 100000;
  const int64_t big = (INT64_C(1) << 46) - 1;
  Ring ring(cap);
  std::vector<int64_t> all;
  krtest::SplitMix g(1);
  for (int i = 0; i < 3 * cap; ++i) {
    const int64_t v = (i / cap) % 2 == 0 ? big : -big + static_cast<int64_t>(g.below(3));
    all.push_back(v);
    kr::tick_ring_push(&ring.r, v);
  }
  int64_t want = 0;
  for (size_t i = all.size() - cap; i < all.size(); ++i) want += all[i];
  EXPECT_EQ(ring.r.sum, want);
}

TEST(WindowExtremum, StatedCases) {
  {
    Deque q(3, true);
    for (int64_t v : {5, 3, 5}) kr::window_extremum_update(&q.d, v);
    EXPECT_EQ(q.value(), 5);
    EXPECT_EQ(q.position(), 2);
  }
  {
    Deque q(3, true);
    for (int64_t v : {5, 3, 4}) kr::window_extremum_update(&q.d, v);
    EXPECT_EQ(q.value(), 5);
    EXPECT_EQ(q.position(), 0);
    kr::window_extremum_update(&q.d, 1);
    EXPECT_EQ(q.value(), 4);
    EXPECT_EQ(q.position(), 2);
  }
  {
    Deque q(4, false);
    for (int i = 0; i < 10; ++i) {
      kr::window_extremum_update(&q.d, 7);
      EXPECT_EQ(q.value(), 7);
      EXPECT_EQ(q.position(), i);
    }
  }
  {
    Deque q(1, true);
    for (int64_t v : {3, 9, -2, 4}) {
      kr::window_extremum_update(&q.d, v);
      EXPECT_EQ(q.value(), v);
    }
  }
}

// Random values with many repeats, every window size, both directions and both tie rules.
TEST(WindowExtremum, MatchesBruteForce) {
  krtest::SplitMix g(9);
  for (int window : {1, 2, 3, 5, 17}) {
    for (bool is_max : {true, false}) {
      for (bool newest : {true, false}) {
        Deque q(window, is_max, newest);
        std::vector<int64_t> v;
        for (int t = 0; t < 400; ++t) {
          v.push_back(static_cast<int64_t>(g.below(6)) - 3);
          kr::window_extremum_update(&q.d, v.back());
          const int from = std::max(0, t - window + 1);
          int best = from;
          for (int j = from; j <= t; ++j) {
            const bool better = is_max ? (v[j] > v[best]) : (v[j] < v[best]);
            const bool equal = v[j] == v[best];
            if (better || (equal && newest)) best = j;
          }
          ASSERT_EQ(q.value(), v[best]) << window << is_max << newest << " t=" << t;
          ASSERT_EQ(q.position(), best) << window << is_max << newest << " t=" << t;
          ASSERT_LE(q.d.size, window);
        }
      }
    }
  }
}

TEST(Buffers, ResetAndAssign) {
  kr::TickBuffer a{nullptr, 0}, b{nullptr, 0};
  ASSERT_TRUE(kr::tick_buffer_reset(&a, 0));
  EXPECT_EQ(a.length, 1);
  EXPECT_EQ(a.data[0], 0);
  ASSERT_TRUE(kr::tick_buffer_reset(&a, 5));
  for (int i = 0; i < 5; ++i) a.data[i] = i * 10;
  // Onto an empty target: allocated and copied.
  ASSERT_TRUE(kr::tick_buffer_assign(&b, &a));
  ASSERT_EQ(b.length, 5);
  EXPECT_NE(b.data, a.data);
  EXPECT_EQ(b.data[4], 40);
  // Same length: the target's array is reused.
  int64_t* keep = b.data;
  a.data[4] = 41;
  ASSERT_TRUE(kr::tick_buffer_assign(&b, &a));
  EXPECT_EQ(b.data, keep);
  EXPECT_EQ(b.data[4], 41);
  // Another length: reallocated to the source's.
  kr::TickBuffer c{nullptr, 0};
  ASSERT_TRUE(kr::tick_buffer_reset(&c, 2));
  ASSERT_TRUE(kr::tick_buffer_assign(&c, &a));
  EXPECT_EQ(c.length, 5);
  EXPECT_EQ(c.data[4], 41);
  // An empty source empties the target.
  kr::TickBuffer empty{nullptr, 0};
  ASSERT_TRUE(kr::tick_buffer_assign(&c, &empty));
  EXPECT_EQ(c.data, nullptr);
  EXPECT_EQ(c.length, 0);
  kr::tick_buffer_free(&a);
  kr::tick_buffer_free(&b);

  kr::DdBuffer d{nullptr, 0}, e{nullptr, 0};
  ASSERT_TRUE(kr::dd_buffer_reset(&d, 3));
  d.data[2] = {1.5, 0x1p-60};
  ASSERT_TRUE(kr::dd_buffer_assign(&e, &d));
  EXPECT_EQ(e.length, 3);
  EXPECT_BITEQ(e.data[2].lo, 0x1p-60);
  kr::dd_buffer_free(&d);
  kr::dd_buffer_free(&e);
}

TEST(TickScale, Reciprocal) {
  kr::TickScale s;
  kr::tick_scale_init(&s, 100);
  EXPECT_EQ(s.scale, 100);
  EXPECT_BITEQ(s.inverse.hi, 0.01);
  const kr::DoubleDouble back = kr::dd_mul_d(s.inverse, 100.0);
  EXPECT_BITEQ(back.hi, 1.0);
  EXPECT_LE(std::fabs(back.lo), 0x1p-104);
}

// First input: the Butterworth and Gaussian kinds take it as both previous outputs, the
// high-pass and band-pass kinds take 0. With c4 = 1 and every other coefficient 0 the output is
// the previous output.
TEST(Swak, FirstInputSeedsTheHistory) {
  for (int kind = 0; kind < 5; ++kind) {
    kr::SwakState s{};
    s.kind = kind;
    s.c4 = {1.0, 0.0};
    kr::tick_scale_init(&s.tick_scale, 1);
    double out = -1.0;
    kr::swak_filter_update(&s, 250, &out);
    EXPECT_BITEQ(out, (kind == 3 || kind == 4) ? 250.0 : 0.0) << kind;
    EXPECT_EQ(s.count, 1);
    EXPECT_BITEQ(s.x1.hi, 250.0);
  }
  // A pass-through filter (c0 = c1 = 1) at scale 4 gives the tick divided by 4.
  kr::SwakState s{};
  s.kind = 0;
  s.c0 = {1.0, 0.0};
  s.c1 = {1.0, 0.0};
  kr::tick_scale_init(&s.tick_scale, 4);
  double out = 0.0;
  kr::swak_filter_update(&s, 10, &out);
  EXPECT_BITEQ(out, 2.5);
}
