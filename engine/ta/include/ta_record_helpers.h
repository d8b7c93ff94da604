// What the record states of many entries share besides their slots: lookback shapes, exact
// parameters, rings without a sum (TickRing, DdRing, TickRing128 used as plain windows), a ring
// of ticks with a 128-bit sum, exact integer ratios as DoubleDouble, and window-extremum reads.
// Kernel sources only: every build compiles its own copy.
#pragma once

#include <cmath>
#include <cstdint>

#include "ta/include/ta.h"

#ifndef KR_NS
#error "ta_record_helpers.h is for kernel sources"
#endif

namespace kr::ta::KR_NS {

// ---- periods and lookbacks ----

// A ring or window length of at least 1.
KR_DD_INLINE int32_t cap_of(int32_t n) { return n < 1 ? 1 : n; }

// Parameter 0 truncated, at least 1; the lookbacks period - 1 and period of that clamped value.
inline int32_t ta_period(const TaParams* p) noexcept { return cap_of(ta_param_int(p, 0)); }
inline int32_t ta_lookback_period_minus_1(const TaParams* p) noexcept { return ta_period(p) - 1; }
inline int32_t ta_lookback_period(const TaParams* p) noexcept { return ta_period(p); }

// Parameter K truncated plus D, not clamped (so below ta_lookback_period_minus_1 for a period
// parameter under 1).
template <int K, int D>
int32_t ta_period_lookback(const TaParams* p) noexcept {
  return ta_param_int(p, K) + D;
}
inline int32_t ta_zero_lookback(const TaParams*) noexcept { return 0; }

// A real parameter from its exact fraction: the numerator when the denominator is 1.
KR_DD_INLINE DoubleDouble ta_param_dd(const TaParams* p, int k) {
  const double num = static_cast<double>(p->numerator[k]);
  if (p->denominator[k] == 1) return {num, 0.0};
  return dd_quotient(num, DoubleDouble{static_cast<double>(p->denominator[k]), 0.0});
}

// ---- rings without a sum ----
// Any ring record (slots, capacity, head = next write, count = values pushed): TickRing, DdRing,
// TickRing128. Made by tick_ring_init, dd_ring_init or tick_ring128_init.

// Whether the next push evicts a value of the window.
template <class R>
KR_DD_INLINE bool ta_ring_full(const R& r) {
  return r.count >= r.capacity;
}
// Stores v and returns the value it replaced (a zero of the fresh ring while it fills).
template <class R, class T>
KR_DD_INLINE auto ta_ring_push(R* r, T v) {
  const auto old = r->slots.data[r->head];
  r->slots.data[r->head] = v;
  r->head = r->head + 1 == r->capacity ? 0 : r->head + 1;
  r->count = r->count + 1;
  return old;
}
// The value k pushes back (0 = newest), k < capacity.
template <class R>
KR_DD_INLINE const auto& ta_ring_back(const R& r, int32_t k) {
  int32_t i = r.head - 1 - k;
  if (i < 0) i += r.capacity;
  return r.slots.data[i];
}
// The k-th oldest of the last `capacity` values (k = 0 oldest), once the ring is full.
template <class R>
KR_DD_INLINE const auto& ta_ring_oldest(const R& r, int32_t k) {
  int32_t i = r.head + k;
  if (i >= r.capacity) i -= r.capacity;
  return r.slots.data[i];
}

// ---- a ring of ticks with a 128-bit sum ----

// The exact sum of the window is held in 128 bits, so that no window of admitted ticks can wrap
// it (the same values as an int64 sum wherever that one would not overflow).
struct TickRingWideSum {
  TickBuffer slots;
  int32_t capacity;
  int32_t head;
  int64_t count;
  i128 sum;
};
inline bool tick_ring_wide_sum_init(TickRingWideSum* r, int32_t n) noexcept {
  r->capacity = cap_of(n);
  r->head = 0;
  r->count = 0;
  r->sum = 0;
  r->slots = TickBuffer{nullptr, 0};
  return tick_buffer_reset(&r->slots, r->capacity);
}
// Pushes v and returns the value it replaced (0 while the ring fills).
KR_DD_INLINE int64_t tick_ring_wide_sum_push(TickRingWideSum* r, int64_t v) {
  const int64_t old = r->slots.data[r->head];
  r->slots.data[r->head] = v;
  r->head = r->head + 1 == r->capacity ? 0 : r->head + 1;
  r->sum += r->count < r->capacity ? i128(v) : i128(v) - old;
  r->count += 1;
  return r->count <= r->capacity ? 0 : old;
}

// ---- exact ratios ----

KR_DD_INLINE int64_t abs64(int64_t v) { return v < 0 ? -v : v; }
KR_DD_INLINE i128 abs128(i128 v) { return v < 0 ? -v : v; }

// z / d as a DoubleDouble: one division and its exact fma remainder while both fit 53
// bits, the DoubleDouble quotient of the exact integers otherwise.
KR_DD_INLINE DoubleDouble ta_ratio_dd(i128 z, i128 d) {
  if (d < 0) z = -z, d = -d;
  constexpr i128 kMax = (i128(1) << 53) - 1;
  if (z >= -kMax && z <= kMax && d >= 1 && d <= kMax) {
    const double zd = static_cast<double>(static_cast<int64_t>(z)), dd = static_cast<double>(static_cast<int64_t>(d));
    const double q = zd / dd;
    const double r = std::fma(dd, -q, zd);
    return ddc::fast_two_sum(q, r / dd);
  }
  return dd_div(dd_from_int128(z), dd_from_int128(d));
}

// The simple return (x - prev) / prev (the sign of the ratio also for a negative prev); 0 after
// a tick of 0.
KR_DD_INLINE DoubleDouble ta_simple_return(int64_t x, int64_t prev) {
  if (prev == 0) return {0.0, 0.0};
  return ta_ratio_dd(i128(x) - prev, prev);
}

// ---- window extremum reads ----

// The front (oldest position) of a window extremum and its value.
KR_DD_INLINE int64_t extremum_position(const WindowExtremum& d) { return d.indices.data[d.head]; }
KR_DD_INLINE int64_t extremum_value(const WindowExtremum& d) { return d.values.data[d.head]; }

}  // namespace kr::ta::KR_NS
