// Slot functions of entries whose state is one record with owned buffers and whose per-bar
// function both the stream and the batch slot call (one value per bar, into out[0]).
//
// A state type S declares its owned buffers with
//   template <class F> void buffers(F&& f) { f(ring.slots); f(other); ... }
// (TickBuffer, DdBuffer or Int128Buffer members). Its init function fills a zeroed record and
// may fail (false) after allocating some buffers; its step function takes one bar. A state that
// owns something else (a moving average's sub-state) also declares owned_free() (release),
// owned_forget() (hold nothing, after a byte copy), owned_take(const S&) (adopt the other
// record's holding) and owned_assign(const S&) (copy-assign from it; false on allocation failure).
// For kernel sources only: every build gets its own copy.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "ta/cores/ma_records.h"
#include "ta/include/ta.h"

#ifndef KR_NS
#error "ta_entry.h is for kernel sources"
#endif

namespace kr::ta::KR_NS {

KR_DD_INLINE void ta_buffer_free(TickBuffer& b) { tick_buffer_free(&b); }
KR_DD_INLINE void ta_buffer_free(DdBuffer& b) { dd_buffer_free(&b); }
KR_DD_INLINE void ta_buffer_free(Int128Buffer& b) { int128_buffer_free(&b); }
KR_DD_INLINE bool ta_buffer_assign(TickBuffer& t, const TickBuffer& s) { return tick_buffer_assign(&t, &s); }
KR_DD_INLINE bool ta_buffer_assign(DdBuffer& t, const DdBuffer& s) { return dd_buffer_assign(&t, &s); }
KR_DD_INLINE bool ta_buffer_assign(Int128Buffer& t, const Int128Buffer& s) { return int128_buffer_assign(&t, &s); }

// A ring of ticks without its int64 sum (owners keep wider sums): stores v, returns the value
// it replaced; *full tells whether that value was in the window.
KR_DD_INLINE int64_t ta_ring_replace(TickRing* r, int64_t v, bool* full) {
  const int64_t old = r->slots.data[r->head];
  r->slots.data[r->head] = v;
  r->head = r->head + 1 == r->capacity ? 0 : r->head + 1;
  *full = r->count >= r->capacity;
  r->count = r->count + 1;
  return old;
}

// Rings of DoubleDouble values (the cores' DdRing, dd_ring_init): store v, return the old value.
KR_DD_INLINE DoubleDouble dd_ring_replace(DdRing* r, DoubleDouble v) {
  const DoubleDouble old = r->slots.data[r->head];
  r->slots.data[r->head] = v;
  r->head = r->head + 1 == r->capacity ? 0 : r->head + 1;
  r->count = r->count + 1;
  return old;
}
// The i-th oldest of the last `capacity` values of a full ring.
KR_DD_INLINE const DoubleDouble& dd_ring_at(const DdRing* r, int32_t i) {
  int32_t k = r->head + i;
  if (k >= r->capacity) k -= r->capacity;
  return r->slots.data[k];
}

KR_DD_INLINE bool ta_ring_init(TickRing* r, int32_t period) { return tick_ring_init(r, period < 1 ? 1 : period); }

template <class S>
concept TaOwnsMore = requires(S& s, const S& o) {
  s.owned_free();
  s.owned_forget();
  s.owned_take(o);
  s.owned_assign(o);
};

template <class S>
void ta_state_release(S* s) noexcept {
  s->buffers([](auto& b) { ta_buffer_free(b); });
  if constexpr (TaOwnsMore<S>) s->owned_free();
}

template <class S, bool (*Init)(S*, const TaParams*, int64_t) noexcept, double (*Step)(S*, const TaBar*) noexcept>
struct TaRecordSlots {
  static TaState stream_new(const TaParams* p, int64_t scale) noexcept {
    S* s = static_cast<S*>(std::calloc(1, sizeof(S)));
    if (s == nullptr) return nullptr;
    if (!Init(s, p, scale)) {
      ta_state_release(s);
      std::free(s);
      return nullptr;
    }
    return s;
  }
  static int32_t stream_update(TaState s, const TaBar* bar, double* out) noexcept {
    // Every NaN leaves a slot as the canonical quiet NaN.
    out[0] = canonical(Step(static_cast<S*>(s), bar));
    return 0;
  }
  static void stream_free(TaState s) noexcept {
    if (s == nullptr) return;
    ta_state_release(static_cast<S*>(s));
    std::free(s);
  }
  // Points the copy's buffers at the destination's own (or at none) and assigns them from src.
  static bool assign_buffers(S* into, const S* src) noexcept {
    bool ok = true;
    if constexpr (TaOwnsMore<S>) ok = into->owned_assign(*src);
    into->buffers([&](auto& b) {
      const std::ptrdiff_t at = reinterpret_cast<const char*>(&b) - reinterpret_cast<const char*>(into);
      const auto& from = *reinterpret_cast<const std::remove_reference_t<decltype(b)>*>(reinterpret_cast<const char*>(src) + at);
      if (!ta_buffer_assign(b, from)) ok = false;
    });
    return ok;
  }
  static TaState stream_clone(const void* src) noexcept {
    const S* s = static_cast<const S*>(src);
    S* c = static_cast<S*>(std::malloc(sizeof(S)));
    if (c == nullptr) return nullptr;
    std::memcpy(static_cast<void*>(c), s, sizeof(S));
    c->buffers([](auto& b) { b.data = nullptr, b.length = 0; });
    if constexpr (TaOwnsMore<S>) c->owned_forget();
    if (!assign_buffers(c, s)) {
      stream_free(c);
      return nullptr;
    }
    return c;
  }
  static bool stream_copy(TaState dst, const void* src) noexcept {
    if (dst == src) return true;
    S* d = static_cast<S*>(dst);
    const S* s = static_cast<const S*>(src);
    S t;
    std::memcpy(static_cast<void*>(&t), s, sizeof(S));
    // t takes the destination's arrays, so equal lengths reuse them.
    t.buffers([&](auto& b) {
      const std::ptrdiff_t at = reinterpret_cast<const char*>(&b) - reinterpret_cast<const char*>(&t);
      b = *reinterpret_cast<const std::remove_reference_t<decltype(b)>*>(reinterpret_cast<const char*>(d) + at);
    });
    if constexpr (TaOwnsMore<S>) t.owned_take(*d);
    const bool ok = assign_buffers(&t, s);
    std::memcpy(static_cast<void*>(d), &t, sizeof(S));
    return ok;
  }
  static bool batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
    S s;
    std::memset(static_cast<void*>(&s), 0, sizeof(S));
    if (!Init(&s, p, scale)) {
      ta_state_release(&s);
      return false;
    }
    for (int64_t i = 0; i < nbar; ++i) {
      const TaBar b = ta_bar_at(c, i);
      const double v = canonical(Step(&s, &b));
      if (c->out[0]) c->out[0][i] = v;
      for (int k = 1; k < kTaMaxOutputs; ++k)
        if (c->out[k]) c->out[k][i] = 0.0;
    }
    ta_state_release(&s);
    return true;
  }
  // The row of an entry with a lookback function L.
  static constexpr TaSlots slots(TaLookbackFn lookback) {
    return {lookback, nullptr, stream_new, stream_update, stream_free, stream_clone, stream_copy, batch, nullptr};
  }
};

// The simple return (x - prev) / prev as a DoubleDouble (the sign of the ratio also for a
// negative prev); 0 after a tick of 0.
KR_DD_INLINE DoubleDouble ta_one_bar_return(int64_t x, int64_t prev) {
  if (prev == 0) return {0.0, 0.0};
  int64_t num = x - prev, den = prev;
  if (prev < 0) num = -num, den = -den;
  constexpr int64_t kMax = (INT64_C(1) << 53) - 1;
  if (num >= -kMax && num <= kMax && den <= kMax) {
    const double nd = static_cast<double>(num), dd = static_cast<double>(den);
    const double q = nd / dd;
    const double e = std::fma(-q, dd, nd);
    return ddc::fast_two_sum(q, e / dd);
  }
  return dd_div(dd_from_int128(num), dd_from_int128(den));
}

// period - 1 and period, parameter 0 truncated (0 for periods below 1).
inline int32_t ta_period(const TaParams* p) noexcept {
  const int32_t n = ta_param_int(p, 0);
  return n < 1 ? 1 : n;
}
inline int32_t ta_lookback_period_minus_1(const TaParams* p) noexcept { return ta_period(p) - 1; }
inline int32_t ta_lookback_period(const TaParams* p) noexcept { return ta_period(p); }

// A real parameter from its exact fraction: the numerator when the denominator is 1.
KR_DD_INLINE DoubleDouble ta_param_dd(const TaParams* p, int k) {
  const double num = static_cast<double>(p->numerator[k]);
  if (p->denominator[k] == 1) return {num, 0.0};
  return dd_quotient(num, DoubleDouble{static_cast<double>(p->denominator[k]), 0.0});
}

}  // namespace kr::ta::KR_NS
