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
// p[1 .. len] = p[0 .. len - 1] and p[0 .. len - 1] = p[1 .. len], a vector at a time where
// len reaches the lanes. Each vector is read before any store reaches it: the moves run away
// from the free slot, and the vector at the far end, which overlaps its neighbour, is read
// first and stored last.
KR_DD_INLINE void shift_up(int64_t* p, int32_t len) {
  using kr::KR_NS::Vi;
  constexpr int32_t L = kr::KR_NS::kLanes;
  if (len < L) {
    // Each tick carried to the next slot (the plain copy loop would become a memmove call).
    int64_t carry = p[0];
    for (int32_t k = 1; k <= len; ++k) {
      const int64_t next = p[k];
      p[k] = carry;
      carry = next;
    }
    return;
  }
  const Vi first = Vi::load(p);
  for (int32_t k = len - L; k > 0; k -= L) Vi::load(p + k).store(p + k + 1);
  first.store(p + 1);
}
KR_DD_INLINE void shift_down(int64_t* p, int32_t len) {
  using kr::KR_NS::Vi;
  constexpr int32_t L = kr::KR_NS::kLanes;
  if (len < L) {
    int64_t carry = p[len];
    for (int32_t k = len - 1; k >= 0; --k) {
      const int64_t next = p[k];
      p[k] = carry;
      carry = next;
    }
    return;
  }
  const Vi last = Vi::load(p + len - L + 1);
  for (int32_t k = 0; k < len - L; k += L) Vi::load(p + k + 1).store(p + k);
  last.store(p + len - L);
}
// Replaces the value at a[i] (the first of its equals) with v, j being the number of values
// below v: one move of the values between the two places (the same ascending window as a
// removal and an insertion).
KR_DD_INLINE void sorted_swap_in(int64_t* a, int32_t i, int32_t j, int64_t v) {
  if (j <= i) {
    shift_up(a + j, i - j);
    a[j] = v;
  } else {
    shift_down(a + i, j - 1 - i);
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

// MEDIAN's (Kind 0) and PERCENTILE's (Kind 1) value of a full sorted window w, as the stream
// forms it: the quotient of numerator(w) and den.
template <int32_t Kind>
struct OrderValue {
  int32_t rank, k;
  bool pair;  // MEDIAN of an even window: the two middle ticks over twice the scale
  i128 den;
  OrderValue(const TaParams* p, int32_t n, int64_t scale)
      : rank(Kind == 1 ? nearest_rank(p, n) : 0), k(n / 2), pair(Kind == 0 && n % 2 == 0),
        den(pair ? i128(2) * scale : i128(scale)) {}
  i128 numerator(const int64_t* w) const {
    if (Kind == 1) return w[rank - 1];
    return pair ? i128(w[k - 1]) + w[k] : i128(w[k]);
  }
  double value(const int64_t* w) const { return exact_ratio_to_double(numerator(w), den); }
};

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
  const OrderValue<Kind> f(p, n, scale);
  int64_t a[kOrderMax];
  for (int64_t t = 0; t < n && t < nbar; ++t) {
    sorted_put(a, static_cast<int32_t>(t), x[t]);
    o[t] = Kind != 2 && t == n - 1 ? f.value(a) : kNaN;
  }
  for (int64_t t = n; t < nbar; ++t) {
    const int64_t v = x[t];
    const int32_t below = sorted_below(a, n, v);
    sorted_swap_in(a, sorted_below(a, n, x[t - n]), below, v);
    o[t] = Kind == 2 ? exact_ratio_to_double(i128(100) * below, n) : f.value(a);
  }
  return true;
}

// MEDIAN and PERCENTILE for up to 16 series at once, windows up to kGroupOrderMax: each series
// takes order_batch's steps, G series side by side, their two searches step by step in one loop
// (the halvings depend on n alone), so that the chains of dependent loads of 2G searches
// overlap. The quotients wait for the end of a block of bars: the frame has checked the ticks,
// so a numerator (a tick, or two summed) is below 2^47 and exact as a double, and with a
// denominator below 2^53 exact_ratio_to_double is their one division, which the lanes make.
constexpr int32_t kGroupOrderMax = 256;
template <int32_t Kind, int G>
void order_chunk(const TaColumns* cols, int32_t n, const OrderValue<Kind>& f, int64_t nbar,
                 int64_t (*a)[kGroupOrderMax]) noexcept {
  const int64_t* x[G];
  double* o[G];
  for (int g = 0; g < G; ++g) x[g] = cols[g].x0, o[g] = cols[g].out[0], ta_zero_further_outputs(cols + g, 1, nbar);
  for (int g = 0; g < G; ++g)
    for (int64_t t = 0; t < n && t < nbar; ++t) {
      sorted_put(a[g], static_cast<int32_t>(t), x[g][t]);
      o[g][t] = t == n - 1 ? f.value(a[g]) : kNaN;
    }
  const bool lanes = f.den > 0 && f.den < (i128(1) << 53);
  constexpr int64_t kBlock = 256, L = kr::KR_NS::kLanes;
  alignas(64) int64_t num[G][kBlock];
  for (int64_t t0 = n; t0 < nbar; t0 += kBlock) {
    const int64_t m = nbar - t0 < kBlock ? nbar - t0 : kBlock;
    for (int64_t i = 0; i < m; ++i) {
      const int64_t t = t0 + i;
      int64_t v[G], e[G];
      const int64_t *bn[G], *bo[G];
      for (int g = 0; g < G; ++g) v[g] = x[g][t], e[g] = x[g][t - n], bn[g] = bo[g] = a[g];
      for (int32_t len = n; len > 1;) {  // sorted_below's steps
        const int32_t half = len / 2;
        for (int g = 0; g < G; ++g) {
          bn[g] = bn[g][half] < v[g] ? bn[g] + half : bn[g];
          bo[g] = bo[g][half] < e[g] ? bo[g] + half : bo[g];
        }
        len -= half;
      }
      for (int g = 0; g < G; ++g) {
        const int32_t below = static_cast<int32_t>(bn[g] - a[g]) + (*bn[g] < v[g] ? 1 : 0);
        const int32_t old = static_cast<int32_t>(bo[g] - a[g]) + (*bo[g] < e[g] ? 1 : 0);
        sorted_swap_in(a[g], old, below, v[g]);
        num[g][i] = static_cast<int64_t>(f.numerator(a[g]));
      }
    }
    for (int g = 0; g < G; ++g) {
      int64_t i = 0;
      if (lanes) {
        const Vd d(static_cast<double>(static_cast<int64_t>(f.den)));
        for (; i + L <= m; i += L) (lane_tick<Vd>(num[g] + i) / d).store(o[g] + t0 + i);
      }
      for (; i < m; ++i) o[g][t0 + i] = exact_ratio_to_double(num[g][i], f.den);
    }
  }
}

// Four series at a time while four remain (eight measured no faster).
template <int32_t Kind>
bool order_group(const TaColumns* cols, int32_t ns, const TaParams* p, int64_t scale, int64_t nbar,
                 uint32_t* bad_ticks) noexcept {
  const int32_t n = ta_period(p);
  if (!ta_x0_group_bound(cols, ns, bad_ticks) || n < 1 || n > kGroupOrderMax || scale == 0) return false;
  const OrderValue<Kind> f(p, n, scale);
  alignas(64) int64_t a[4][kGroupOrderMax];
  int32_t s = 0;
  for (; s + 4 <= ns; s += 4) order_chunk<Kind, 4>(cols + s, n, f, nbar, a);
  for (; s + 2 <= ns; s += 2) order_chunk<Kind, 2>(cols + s, n, f, nbar, a);
  for (; s < ns; ++s) order_chunk<Kind, 1>(cols + s, n, f, nbar, a);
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
    {"MEDIAN", ta_with_batch_group(ta_slots_with_batch(OrderSlots<0>::slots(ta_lookback_period_minus_1), order_batch<0>),
                                   order_group<0>)},
    {"PERCENTILE", ta_with_batch_group(ta_slots_with_batch(OrderSlots<1>::slots(ta_lookback_period_minus_1), order_batch<1>),
                                       order_group<1>)},
    {"PERCENTRANK", ta_slots_with_batch(OrderSlots<2>::slots(ta_lookback_period), percentrank_batch)},
};
}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
