// The seven required slots of an entry whose state is one record S, written once: stream_new,
// stream_free, stream_clone, stream_copy and a batch slot that runs the stream's own per-bar step
// over the columns (so batch and stream agree bit for bit).
//
// S provides
//   bool init(const TaParams*, int64_t scale)   on a zeroed record; false when out of memory
//   void update(const TaBar*, double* out)      one bar
//   void release()                              frees what the record owns (safe on a zeroed or
//                                               partly initialised record)
//   bool assign(const S& src)                   deep copy-assign (arrays by the buffer assign
//                                               rules); false when out of memory
// and the lookback slot is given separately. Include only from kernel sources.
#pragma once

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ta/cores/ma_cores.h"
#include "ta/include/ta.h"

namespace kr::ta::KR_NS {
// Its own inline namespace: the statistic groups' ta_entry.h uses some of the same names.
inline namespace state_entry {

// Deep copy-assign of a record: every field of src, except that each owned member (a buffer,
// ring or window) is copy-assigned by its own rule, reusing the destination's arrays where the
// lengths agree. False (the record still consistent) when an allocation failed.
inline bool ta_member_assign(TickBuffer& d, const TickBuffer& s) noexcept;
inline bool ta_member_assign(DdBuffer& d, const DdBuffer& s) noexcept;
inline bool ta_member_assign(Int128Buffer& d, const Int128Buffer& s) noexcept;
inline bool ta_member_assign(TickRing& d, const TickRing& s) noexcept;
inline bool ta_member_assign(DdSumRing& d, const DdSumRing& s) noexcept;
template <class T>
bool ta_member_assign(T& d, const T& s) noexcept;

template <class S, class... M>
bool ta_assign(S* dst, const S& src, M S::*... owned) noexcept {
  if (dst == &src) return true;
  alignas(S) unsigned char keep[sizeof(S)];
  std::memcpy(keep, static_cast<const void*>(dst), sizeof(S));
  std::memcpy(static_cast<void*>(dst), static_cast<const void*>(&src), sizeof(S));
  [[maybe_unused]] const S* k = reinterpret_cast<const S*>(keep);
  ((dst->*owned = k->*owned), ...);
  return (ta_member_assign(dst->*owned, src.*owned) && ...);
}

inline bool ta_member_assign(TickBuffer& d, const TickBuffer& s) noexcept { return tick_buffer_assign(&d, &s); }
inline bool ta_member_assign(DdBuffer& d, const DdBuffer& s) noexcept { return dd_buffer_assign(&d, &s); }
inline bool ta_member_assign(Int128Buffer& d, const Int128Buffer& s) noexcept { return int128_buffer_assign(&d, &s); }
inline bool ta_member_assign(TickRing& d, const TickRing& s) noexcept { return ta_assign(&d, s, &TickRing::slots); }
inline bool ta_member_assign(DdSumRing& d, const DdSumRing& s) noexcept { return ta_assign(&d, s, &DdSumRing::slots); }
template <class T>
bool ta_member_assign(T& d, const T& s) noexcept {
  return d.assign(s);
}

// Records with no heap members.
struct TaPlainRecord {
  void release() noexcept {}
};
template <class S>
bool ta_plain_assign(S* dst, const S& src) noexcept {
  return ta_assign(dst, src);
}

template <class S, int32_t (*Lookback)(const TaParams*) noexcept, int NOut,
          const char* (*Check)(const TaParams*) noexcept = nullptr>
struct TaEntry {
  static TaState stream_new(const TaParams* p, int64_t scale) noexcept {
    S* s = static_cast<S*>(std::calloc(1, sizeof(S)));
    if (s == nullptr) return nullptr;
    if (!s->init(p, scale)) {
      s->release();
      std::free(s);
      return nullptr;
    }
    return s;
  }
  static int32_t stream_update(TaState st, const TaBar* bar, double* out) noexcept {
    static_cast<S*>(st)->update(bar, out);
    return 0;
  }
  static void stream_free(TaState st) noexcept {
    if (st == nullptr) return;
    static_cast<S*>(st)->release();
    std::free(st);
  }
  static TaState stream_clone(const void* src) noexcept {
    S* s = static_cast<S*>(std::calloc(1, sizeof(S)));
    if (s == nullptr) return nullptr;
    if (!s->assign(*static_cast<const S*>(src))) {
      s->release();
      std::free(s);
      return nullptr;
    }
    return s;
  }
  static bool stream_copy(TaState dst, const void* src) noexcept {
    if (dst == src) return true;
    return static_cast<S*>(dst)->assign(*static_cast<const S*>(src));
  }
  static bool batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
    S s;
    std::memset(static_cast<void*>(&s), 0, sizeof(S));
    if (!s.init(p, scale)) {
      s.release();
      return false;
    }
    double o[kTaMaxOutputs] = {0.0, 0.0, 0.0, 0.0};
    for (int64_t i = 0; i < nbar; ++i) {
      const TaBar b = ta_bar_at(c, i);
      s.update(&b, o);
      for (int k = 0; k < kTaMaxOutputs; ++k)
        if (c->out[k] != nullptr) c->out[k][i] = k < NOut ? o[k] : 0.0;
    }
    s.release();
    return true;
  }
  static constexpr TaSlots slots() {
    return {Lookback, Check, stream_new, stream_update, stream_free, stream_clone, stream_copy, batch, nullptr};
  }
};

// Lookback slots of the common shapes: parameter K's truncated value plus D.
template <int K, int D>
int32_t ta_period_lookback(const TaParams* p) noexcept {
  return ta_param_int(p, K) + D;
}
inline int32_t ta_zero_lookback(const TaParams*) noexcept { return 0; }

// A ring of values without sum (capacity entries, head = next write, count pushed).
template <class T, class Buffer, bool (*Reset)(Buffer*, int64_t) noexcept, void (*Free)(Buffer*) noexcept>
struct TaRing {
  Buffer buf;
  int32_t capacity;
  int32_t head;
  int64_t count;
  bool init(int32_t n) noexcept {
    capacity = n < 1 ? 1 : n;
    head = 0;
    count = 0;
    return Reset(&buf, capacity);
  }
  // Stores v, returns the value it replaced.
  T push(T v) noexcept {
    const T old = buf.data[head];
    buf.data[head] = v;
    head = head + 1 == capacity ? 0 : head + 1;
    count = count + 1;
    return old;
  }
  // The value k pushes back (0 = newest), k < capacity.
  const T& back(int32_t k) const noexcept {
    int32_t i = head - 1 - k;
    if (i < 0) i += capacity;
    return buf.data[i];
  }
  // The k-th oldest of the last `capacity` values (k = 0 oldest), once the ring is full.
  const T& oldest(int32_t k) const noexcept {
    int32_t i = head + k;
    if (i >= capacity) i -= capacity;
    return buf.data[i];
  }
  bool assign(const TaRing& s) noexcept { return ta_assign(this, s, &TaRing::buf); }
  void release() noexcept { Free(&buf); }
};
using TaI64Ring = TaRing<int64_t, TickBuffer, tick_buffer_reset, tick_buffer_free>;
using TaDdRing = TaRing<DoubleDouble, DdBuffer, dd_buffer_reset, dd_buffer_free>;

// A DoubleDouble window with its running sum (sma_update) of max(n, 1) zeroed values; false when
// the allocation failed.
inline bool ta_sum_ring_init(DdSumRing* r, int32_t n) noexcept {
  r->capacity = n < 1 ? 1 : n;
  r->head = 0;
  r->count = 0;
  r->sum = DoubleDouble{0.0, 0.0};
  r->updates_since_resum = 0;
  return dd_buffer_reset(&r->slots, r->capacity);
}

// The DoubleDouble of an exact signed 128-bit integer (exact below 2^106).
KR_DD_INLINE DoubleDouble ta_i128_dd(i128 v) { return dd_from_int128(v); }

// q = z / d as a DoubleDouble for |z|, |d| below 2^53 and d != 0: the quotient and its exact
// remainder. Wider operands take the DoubleDouble division of the exact values.
KR_DD_INLINE DoubleDouble ta_i64_ratio_dd(int64_t z, int64_t d) {
  constexpr int64_t kLim = INT64_C(1) << 53;
  if (z >= kLim || z <= -kLim || d >= kLim || d <= -kLim) return dd_div(dd_from_int128(z), dd_from_int128(d));
  if (d < 0) {
    d = -d;
    z = -z;
  }
  const double zd = static_cast<double>(z);
  const double dd = static_cast<double>(d);
  const double t = zd / dd;
  const double r = std::fma(-t, dd, zd);
  const double c = r / dd;
  const double s = t + c;
  return {s, c - (s - t)};
}

}  // namespace state_entry
}  // namespace kr::ta::KR_NS
