// MEDIAN, PERCENTILE and PERCENTRANK: the window in arrival order and in ascending order, the
// sorted copy kept by binary search and block moves (never a sort per bar).
#include <cstring>

#include "ta/include/ta_record.h"
#include "ta/include/ta_record_helpers.h"
#include "ta/include/ta_x0_record.h"

namespace kr::ta::KR_NS {
namespace {

struct OrderState {
  TickRing ring;  // raw ticks
  TickBuffer sorted;
  int32_t count;  // values held in sorted
  int32_t period;
  int32_t kind;          // 0 MEDIAN, 1 PERCENTILE, 2 PERCENTRANK
  int32_t nearest_rank;  // PERCENTILE: 1 .. period
  TickScale scale;
  template <class F>
  static void members(OrderState& a, const OrderState& b, F&& f) {
    f(a.ring, b.ring), f(a.sorted, b.sorted);
  }
};

// The number of held values strictly below v. Without a branch on the comparisons (a select
// halves the range), since a window's order gives the branches no pattern to predict.
KR_DD_INLINE int32_t lower_bound(const OrderState* s, int64_t v) {
  const int64_t* a = s->sorted.data;
  const int64_t* base = a;
  int32_t len = s->count;
  if (len == 0) return 0;
  while (len > 1) {
    const int32_t half = len / 2;
    base = base[half] < v ? base + half : base;
    len -= half;
  }
  return static_cast<int32_t>(base - a) + (*base < v ? 1 : 0);
}
KR_DD_INLINE void sorted_insert(OrderState* s, int64_t v) {
  const int32_t i = lower_bound(s, v);
  int64_t* a = s->sorted.data;
  std::memmove(a + i + 1, a + i, static_cast<size_t>(s->count - i) * sizeof(int64_t));
  a[i] = v;
  s->count += 1;
}
// Replaces the held value e with v, j being the number of held values below v: one move of the
// values between the two places (the same ascending window as a removal and an insertion).
KR_DD_INLINE void sorted_replace(OrderState* s, int64_t e, int64_t v, int32_t j) {
  const int32_t i = lower_bound(s, e);
  int64_t* a = s->sorted.data;
  if (j <= i) {
    std::memmove(a + j + 1, a + j, static_cast<size_t>(i - j) * sizeof(int64_t));
    a[j] = v;
  } else {
    std::memmove(a + i, a + i + 1, static_cast<size_t>(j - 1 - i) * sizeof(int64_t));
    a[j - 1] = v;
  }
}
// Pushes x into both windows; below is lower_bound(s, x) on the window before the push.
KR_DD_INLINE void order_push(OrderState* s, int64_t x, int32_t below) {
  const bool full = ta_ring_full(s->ring);
  const int64_t evicted = ta_ring_push(&s->ring, x);
  if (full)
    sorted_replace(s, evicted, x, below);
  else
    sorted_insert(s, x);
}

double order_update(OrderState* s, int64_t x) noexcept {
  const int32_t n = s->period;
  const int32_t below = lower_bound(s, x);
  if (s->kind == 2) {
    if (s->ring.count < s->ring.capacity) {
      order_push(s, x, below);
      return kNaN;
    }
    order_push(s, x, below);
    return n == 0 ? kNaN : exact_ratio_to_double(i128(100) * below, n);
  }
  order_push(s, x, below);
  if (s->ring.count < s->ring.capacity) return kNaN;
  const int64_t scale = s->scale.scale;
  if (scale == 0) return kNaN;
  const int64_t* a = s->sorted.data;
  if (s->kind == 1) return exact_ratio_to_double(a[s->nearest_rank - 1], scale);
  const int32_t k = n / 2;
  if (n % 2 == 1) return exact_ratio_to_double(a[k], scale);
  return exact_ratio_to_double(i128(a[k - 1]) + a[k], i128(2) * scale);
}

template <int32_t Kind>
bool order_init(OrderState* s, const TaParams* p, int64_t scale) noexcept {
  s->period = ta_period(p);
  s->kind = Kind;
  tick_scale_init(&s->scale, scale);
  if (Kind == 1) {
    // ceil(n a / (100 b)) clamped to [1, n]: nearest rank, 0 the smallest, 100 the largest.
    const i128 a = p->numerator[1], d = p->denominator[1];
    const i128 k = (i128(s->period) * a + 100 * d - 1) / (100 * d);
    s->nearest_rank = k > s->period ? s->period : (k < 1 ? 1 : static_cast<int32_t>(k));
  }
  return tick_ring_init(&s->ring, s->period) && tick_buffer_reset(&s->sorted, s->period);
}

// Stepped by x0 alone: the batch reads the tick column straight.
template <int32_t Kind>
using OrderSlots = TaX0Record<OrderState, order_init<Kind>, order_update>;

const TaSlotRow kSlots[] = {
    {"MEDIAN", OrderSlots<0>::slots(ta_lookback_period_minus_1)},
    {"PERCENTILE", OrderSlots<1>::slots(ta_lookback_period_minus_1)},
    {"PERCENTRANK", OrderSlots<2>::slots(ta_lookback_period)},
};
}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
