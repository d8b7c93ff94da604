// The slot frame of the momentum entries built on one state record each: the record's own
// init, per-bar update and heap-member list give all seven required slots, so that the stream
// and the batch run the same per-bar code. Included by kernel sources only (one copy per build).
#pragma once

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "ta/cores/ma_cores.h"
#include "ta/include/ta.h"

namespace kr::ta::KR_NS {

inline bool buf_assign(TickBuffer* t, const TickBuffer* s) noexcept { return tick_buffer_assign(t, s); }
inline bool buf_assign(Int128Buffer* t, const Int128Buffer* s) noexcept { return int128_buffer_assign(t, s); }
inline bool buf_assign(DdBuffer* t, const DdBuffer* s) noexcept { return dd_buffer_assign(t, s); }
inline void buf_free(TickBuffer* b) noexcept { tick_buffer_free(b); }
inline void buf_free(Int128Buffer* b) noexcept { int128_buffer_free(b); }
inline void buf_free(DdBuffer* b) noexcept { dd_buffer_free(b); }
// A generic moving average owns its sub-state the same way.
inline bool buf_assign(MaState* t, const MaState* s) noexcept { return ma_copy(t, s); }
inline void buf_free(MaState* m) noexcept { ma_free(m); }
// Forgets a copied member's heap part, so that a clone takes its own.
template <class B>
inline void buf_detach(B* b) noexcept {
  b->data = nullptr;
  b->length = 0;
}
inline void buf_detach(MaState* m) noexcept {
  m->sub = nullptr;
  m->type = kMaIdentity;
}

// A ring of ticks whose exact sum is held in 128 bits, so that no window of admitted ticks
// can wrap it (the same values as an int64 sum wherever that one would not overflow).
struct SumRing {
  TickBuffer slots;
  int32_t capacity;
  int32_t head;
  int64_t count;
  i128 sum;
};
inline bool sum_ring_init(SumRing* r, int32_t n) noexcept {
  r->capacity = n < 1 ? 1 : n;
  r->head = 0;
  r->count = 0;
  r->sum = 0;
  r->slots = TickBuffer{nullptr, 0};
  return tick_buffer_reset(&r->slots, r->capacity);
}
// Pushes v and returns the value it replaced (0 while the ring fills).
KR_DD_INLINE int64_t sum_ring_push(SumRing* r, int64_t v) {
  const int64_t old = r->slots.data[r->head];
  r->slots.data[r->head] = v;
  r->head = r->head + 1 == r->capacity ? 0 : r->head + 1;
  r->sum += r->count < r->capacity ? i128(v) : i128(v) - old;
  r->count += 1;
  return r->count <= r->capacity ? 0 : old;
}
KR_DD_INLINE bool sum_ring_full(const SumRing& r) { return r.count >= r.capacity; }

// z / d as a DoubleDouble: one division and its exact fma remainder while both fit 53 bits,
// the DoubleDouble quotient of the exact integers otherwise.
KR_DD_INLINE DoubleDouble int_ratio_dd(i128 z, i128 d) {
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

KR_DD_INLINE int64_t abs64(int64_t v) { return v < 0 ? -v : v; }
KR_DD_INLINE i128 abs128(i128 v) { return v < 0 ? -v : v; }
// A ring or window length of at least 1.
KR_DD_INLINE int32_t cap_of(int32_t n) { return n < 1 ? 1 : n; }

// The two heap arrays of a window extremum, for a record's buffer list.
template <class F>
void extremum_buffers(WindowExtremum& a, const WindowExtremum& b, F& f) {
  f(a.indices, b.indices);
  f(a.values, b.values);
}

// The front (oldest position) of a window extremum and its value.
KR_DD_INLINE int64_t extremum_position(const WindowExtremum& d) { return d.indices.data[d.head]; }
KR_DD_INLINE int64_t extremum_value(const WindowExtremum& d) { return d.values.data[d.head]; }

KR_DD_INLINE void bar_at(const TaColumns* c, int64_t t, TaBar* b) {
  b->open = c->open ? c->open[t] : 0;
  b->high = c->high ? c->high[t] : 0;
  b->low = c->low ? c->low[t] : 0;
  b->close = c->close ? c->close[t] : 0;
  b->volume = c->volume ? c->volume[t] : 0;
  b->x0 = c->x0 ? c->x0[t] : 0;
  b->x1 = c->x1 ? c->x1[t] : 0;
}

// S: trivially copyable, zero-initialisable; provides
//   static int32_t lookback(const TaParams*, int variant)
//   bool init(const TaParams*, int64_t scale, int variant)   false when an allocation failed
//   void update(const TaBar&, double* out)                   writes out[0 .. NOut-1]
//   template <class F> static void buffers(S& a, const S& b, F f)   f(a.buf, b.buf) per heap member
template <class S, int Variant, int NOut>
struct RecordSlots {
  static_assert(std::is_trivially_copyable_v<S>);
  static void release(S* s) noexcept {
    S::buffers(*s, *s, [](auto& a, auto&) { buf_free(&a); });
  }
  static int32_t lookback(const TaParams* p) noexcept { return S::lookback(p, Variant); }
  static TaState make(const TaParams* p, int64_t scale) noexcept {
    S* s = static_cast<S*>(std::calloc(1, sizeof(S)));
    if (s == nullptr) return nullptr;
    if (!s->init(p, scale, Variant)) {
      release(s);
      std::free(s);
      return nullptr;
    }
    return s;
  }
  static int32_t update(TaState st, const TaBar* b, double* out) noexcept {
    static_cast<S*>(st)->update(*b, out);
    return 0;
  }
  static void destroy(TaState st) noexcept {
    if (st == nullptr) return;
    release(static_cast<S*>(st));
    std::free(st);
  }
  static TaState clone(const void* src) noexcept {
    const S& from = *static_cast<const S*>(src);
    S* c = static_cast<S*>(std::malloc(sizeof(S)));
    if (c == nullptr) return nullptr;
    std::memcpy(static_cast<void*>(c), src, sizeof(S));
    S::buffers(*c, from, [](auto& a, auto&) { buf_detach(&a); });
    bool ok = true;
    S::buffers(*c, from, [&ok](auto& a, auto& b) { ok = buf_assign(&a, &b) && ok; });
    if (!ok) {
      release(c);
      std::free(c);
      return nullptr;
    }
    return c;
  }
  static bool copy(TaState dst, const void* src) noexcept {
    if (dst == src) return true;
    S& to = *static_cast<S*>(dst);
    const S& from = *static_cast<const S*>(src);
    S tmp;
    std::memcpy(static_cast<void*>(&tmp), src, sizeof(S));
    S::buffers(tmp, to, [](auto& a, auto& b) { a = b; });
    bool ok = true;
    S::buffers(tmp, from, [&ok](auto& a, auto& b) { ok = buf_assign(&a, &b) && ok; });
    std::memcpy(static_cast<void*>(&to), &tmp, sizeof(S));
    return ok;
  }
  static bool batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
    S s;
    std::memset(static_cast<void*>(&s), 0, sizeof(S));
    if (!s.init(p, scale, Variant)) {
      release(&s);
      return false;  // the registry then streams, which reports the shortage
    }
    TaBar bar{};
    double out[kTaMaxOutputs] = {};
    for (int64_t t = 0; t < nbar; ++t) {
      bar_at(c, t, &bar);
      s.update(bar, out);
      for (int k = 0; k < NOut; ++k)
        if (c->out[k] != nullptr) c->out[k][t] = out[k];
    }
    release(&s);
    return true;
  }
  static constexpr TaSlots slots(TaCheckParamsFn check = nullptr) {
    return TaSlots{lookback, check, make, update, destroy, clone, copy, batch, nullptr};
  }
};

}  // namespace kr::ta::KR_NS
