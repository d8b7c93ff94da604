// MEDIAN, PERCENTILE and PERCENTRANK: the window in arrival order and in ascending order, the
// sorted copy kept by binary search and block moves (never a sort per bar).
#include <cstring>

#include "ta/include/ta_lanes.h"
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

// The number of the len ascending values a[] strictly below v. Without a branch on the
// comparisons (a select halves the range), since a window's order gives the branches no
// pattern to predict.
KR_DD_INLINE int32_t sorted_below(const int64_t* a, int32_t len, int64_t v) {
  if (len == 0) return 0;
  const int64_t* base = a;
  while (len > 1) {
    const int32_t half = len / 2;
    base = base[half] < v ? base + half : base;
    len -= half;
  }
  return static_cast<int32_t>(base - a) + (*base < v ? 1 : 0);
}
// Puts v into the count ascending values a[] at its place.
KR_DD_INLINE void sorted_put(int64_t* a, int32_t count, int64_t v) {
  const int32_t i = sorted_below(a, count, v);
  std::memmove(a + i + 1, a + i, static_cast<size_t>(count - i) * sizeof(int64_t));
  a[i] = v;
}
// Replaces the value at a[i] (the first of its equals) with v, j being the number of values
// below v: one move of the values between the two places (the same ascending window as a
// removal and an insertion).
KR_DD_INLINE void sorted_swap_in(int64_t* a, int32_t i, int32_t j, int64_t v) {
  if (j <= i) {
    std::memmove(a + j + 1, a + j, static_cast<size_t>(i - j) * sizeof(int64_t));
    a[j] = v;
  } else {
    std::memmove(a + i, a + i + 1, static_cast<size_t>(j - 1 - i) * sizeof(int64_t));
    a[j - 1] = v;
  }
}
KR_DD_INLINE int32_t lower_bound(const OrderState* s, int64_t v) { return sorted_below(s->sorted.data, s->count, v); }
KR_DD_INLINE void sorted_insert(OrderState* s, int64_t v) {
  sorted_put(s->sorted.data, s->count, v);
  s->count += 1;
}
KR_DD_INLINE void sorted_replace(OrderState* s, int64_t e, int64_t v, int32_t j) {
  sorted_swap_in(s->sorted.data, lower_bound(s, e), j, v);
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

// ceil(n a / (100 b)) clamped to [1, n]: nearest rank, 0 the smallest, 100 the largest.
int32_t nearest_rank(const TaParams* p, int32_t n) noexcept {
  const i128 a = p->numerator[1], d = p->denominator[1];
  const i128 k = (i128(n) * a + 100 * d - 1) / (100 * d);
  return k > n ? n : (k < 1 ? 1 : static_cast<int32_t>(k));
}

template <int32_t Kind>
bool order_init(OrderState* s, const TaParams* p, int64_t scale) noexcept {
  s->period = ta_period(p);
  s->kind = Kind;
  tick_scale_init(&s->scale, scale);
  if (Kind == 1) s->nearest_rank = nearest_rank(p, s->period);
  return tick_ring_init(&s->ring, s->period) && tick_buffer_reset(&s->sorted, s->period);
}

// Stepped by x0 alone: the batch reads the tick column straight.
template <int32_t Kind>
using OrderSlots = TaX0Record<OrderState, order_init<Kind>, order_update>;

// The three entries for windows up to kOrderMax: the stream's searches and moves on a sorted
// window of its own, without the ring, the record and the per-bar call around them.
constexpr int32_t kOrderMax = 1024;
template <int32_t Kind>
bool order_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  const int64_t* x = c->x0;
  const int32_t n = ta_period(p);
  double* o = c->out[0];
  if (x == nullptr || o == nullptr || n < 1 || n > kOrderMax || (Kind != 2 && scale == 0))
    return OrderSlots<Kind>::batch(c, p, scale, nbar);
  ta_zero_further_outputs(c, 1, nbar);
  const int32_t rank = Kind == 1 ? nearest_rank(p, n) : 0;
  int64_t a[kOrderMax];
  const auto value = [&]() {
    if (Kind == 1) return exact_ratio_to_double(a[rank - 1], scale);
    const int32_t k = n / 2;
    if (n % 2 == 1) return exact_ratio_to_double(a[k], scale);
    return exact_ratio_to_double(i128(a[k - 1]) + a[k], i128(2) * scale);
  };
  for (int64_t t = 0; t < n && t < nbar; ++t) {
    sorted_put(a, static_cast<int32_t>(t), x[t]);
    o[t] = Kind != 2 && t == n - 1 ? value() : kNaN;
  }
  for (int64_t t = n; t < nbar; ++t) {
    const int64_t v = x[t];
    const int32_t below = sorted_below(a, n, v);
    sorted_swap_in(a, sorted_below(a, n, x[t - n]), below, v);
    o[t] = Kind == 2 ? exact_ratio_to_double(i128(100) * below, n) : value();
  }
  return true;
}

// PERCENTRANK counts in vectors for windows up to this many: there n comparisons per bar, a
// vector of bars at a time, cost less than the searches' chains of dependent loads and the
// block moves (one bar at a time they cost more: the one-lane build keeps the sorted window).
constexpr int32_t kCountMax = 256;
constexpr int64_t kBlock = 256;

// cnt[i] = the number of the n ticks before x[t0 + i] that lie below it, for i < m (t0 >= n):
// the stream's lower bound on its sorted window, from the integer comparisons of the column
// itself, several bars per vector, each lane counting its own bar.
KR_DD_INLINE void count_below_before(const int64_t* x, int64_t t0, int64_t m, int32_t n, int64_t* cnt) {
  using kr::KR_NS::Vi;
  constexpr int64_t L = kr::KR_NS::kLanes;
  const Vi one(1), zero(0);
  int64_t i = 0;
  for (; i + L <= m; i += L) {
    const int64_t* at = x + t0 + i;
    const Vi v = Vi::load(at);
    Vi a = zero, b = zero;  // two chains of additions
    int64_t k = n;
    for (; k >= 2; k -= 2) {
      a = a + select(Vi::load(at - k) < v, one, zero);
      b = b + select(Vi::load(at - k + 1) < v, one, zero);
    }
    if (k == 1) a = a + select(Vi::load(at - 1) < v, one, zero);
    (a + b).store(cnt + i);
  }
  for (; i < m; ++i) {
    const int64_t* at = x + t0 + i;
    int64_t c = 0;
    for (int64_t k = n; k >= 1; --k) c += at[-k] < at[0] ? 1 : 0;
    cnt[i] = c;
  }
}

// PERCENTRANK for windows up to kCountMax: 100 c / n (both below 2^53) is the one division
// exact_ratio_to_double makes, done in the lanes.
bool percentrank_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  const int64_t* x = c->x0;
  const int32_t n = ta_period(p);
  double* o = c->out[0];
  if (x == nullptr || o == nullptr || n < 1 || n > kCountMax || kr::KR_NS::kLanes == 1)
    return order_batch<2>(c, p, scale, nbar);
  ta_zero_further_outputs(c, 1, nbar);
  constexpr int64_t L = kr::KR_NS::kLanes;
  alignas(64) int64_t cnt[kBlock];
  for (int64_t t = 0; t < n && t < nbar; ++t) o[t] = kNaN;
  const Vd hundred(100.0), nd(static_cast<double>(n));
  for (int64_t t0 = n; t0 < nbar; t0 += kBlock) {
    const int64_t m = nbar - t0 < kBlock ? nbar - t0 : kBlock;
    count_below_before(x, t0, m, n, cnt);
    int64_t i = 0;
    for (; i + L <= m; i += L) (lane_tick<Vd>(cnt + i) * hundred / nd).store(o + t0 + i);
    for (; i < m; ++i) o[t0 + i] = exact_ratio_to_double(i128(100) * cnt[i], n);
  }
  return true;
}

const TaSlotRow kSlots[] = {
    {"MEDIAN", ta_slots_with_batch(OrderSlots<0>::slots(ta_lookback_period_minus_1), order_batch<0>)},
    {"PERCENTILE", ta_slots_with_batch(OrderSlots<1>::slots(ta_lookback_period_minus_1), order_batch<1>)},
    {"PERCENTRANK", ta_slots_with_batch(OrderSlots<2>::slots(ta_lookback_period), percentrank_batch)},
};
}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
