// Wide stream states: every series of a stream in one zeroed block that starts with its size
// (the arrays in it 64-byte multiples apart; lanes load unaligned). Arrays sit at offsets from the block's start rather than behind pointers, so a
// byte copy of a block is a working state: clone is one allocation and one copy, copy (for the
// peek) one copy into a block of the same size. Every series of a stream advances by one bar on
// each update, so bar counts and ring heads are kept once for all of them. Kernel sources only.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "ta/include/ta.h"
#include "ta/include/ta_lanes.h"

#ifndef KR_NS
#error "ta_wide.h is for kernel sources"
#endif

namespace kr::ta::KR_NS {

using kr::KR_NS::kLanes;

struct TaWideHead {
  int64_t bytes;    // the whole block
  int64_t nseries;
};

// Offsets of a block's arrays, each rounded up to the alignment; false once the size overflows.
struct TaWideLayout {
  int64_t bytes;
  bool ok = true;
  template <class T>
  int64_t take(int64_t count) noexcept {
    const int64_t at = bytes;
    int64_t b = 0;
    if (count < 0 || __builtin_mul_overflow(count, static_cast<int64_t>(sizeof(T)), &b) ||
        __builtin_add_overflow(b, int64_t{63}, &b) || __builtin_add_overflow(bytes, b & ~int64_t{63}, &bytes))
      ok = false;
    return at;
  }
};

// The layout of a block whose record H comes first, its arrays after it.
template <class H>
constexpr TaWideLayout ta_wide_layout() noexcept {
  return TaWideLayout{(static_cast<int64_t>(sizeof(H)) + 63) & ~int64_t{63}};
}

template <class T>
KR_DD_INLINE T* ta_wide_at(void* block, int64_t offset) {
  return reinterpret_cast<T*>(static_cast<char*>(block) + offset);
}

// A window of `period` bars (at least one row) as a ring of rows of n ticks in a block (row r
// holds every series' tick of one bar), with the row to write and the count of bars pushed,
// shared by all the series.
struct TaWideRing {
  int64_t capacity, row, pushed;
  int64_t cells;  // the rows' offset in the block

  // The rows' place in the layout l (which fails when their size overflows).
  static TaWideRing take(TaWideLayout& l, int32_t period, int64_t n) noexcept {
    const int64_t cap = period < 1 ? 1 : period;
    int64_t count = 0;
    if (__builtin_mul_overflow(cap, n, &count)) l.ok = false, count = 0;
    return TaWideRing{cap, 0, 0, l.take<int64_t>(count)};
  }
  // The row this bar writes, which holds the bar capacity bars back once the window is full.
  int64_t* current(void* block, int64_t n) const noexcept { return ta_wide_at<int64_t>(block, cells) + row * n; }
  bool full() const noexcept { return pushed >= capacity; }
  void advance() noexcept {
    row = row + 1 == capacity ? 0 : row + 1;
    pushed += 1;
  }
};

// A zeroed block of the layout for a record H (which starts with a TaWideHead); null when out
// of memory or too large.
template <class H>
static inline H* ta_wide_alloc(const TaWideLayout& l, int64_t nseries) noexcept {
  static_assert(std::is_trivially_copyable_v<H>);
  if (!l.ok || l.bytes < static_cast<int64_t>(sizeof(H))) return nullptr;
  void* p = std::calloc(1, static_cast<size_t>(l.bytes));
  if (p == nullptr) return nullptr;
  H* h = static_cast<H*>(p);
  h->head.bytes = l.bytes;
  h->head.nseries = nseries;
  return h;
}

static inline void ta_wide_free(TaState s) noexcept { std::free(s); }
static inline TaState ta_wide_clone(const void* s) noexcept {
  const int64_t bytes = static_cast<const TaWideHead*>(s)->bytes;
  void* c = std::malloc(static_cast<size_t>(bytes));
  if (c != nullptr) std::memcpy(c, s, static_cast<size_t>(bytes));
  return c;
}
// Both blocks belong to streams of one entry, parameters and series count: the sizes agree.
static inline bool ta_wide_copy(TaState dst, const void* src) noexcept {
  if (dst != src) std::memcpy(dst, src, static_cast<size_t>(static_cast<const TaWideHead*>(src)->bytes));
  return true;
}

// W::update inlined where the series count is known to be 1, so its loops over series fold to
// straight code; the operations on the series, and so the doubles, are those of update.
template <class W>
struct TaWideOne {
  [[gnu::flatten]] static void update(TaState s, const TaBinding* b, double* out) noexcept {
    W* w = static_cast<W*>(s);
    if (w->head.nseries != 1) __builtin_unreachable();
    W::update(w, b, out);
  }
};

// The wide slots of a record W: static make(params, scale, n), update(W*, binding, out) and
// fits (null, or a function of the parameters); W::kCanonical, when W has it, says whether
// update writes no NaN but the canonical one.
template <class W>
constexpr bool ta_wide_canonical() noexcept {
  if constexpr (requires { W::kCanonical; })
    return W::kCanonical;
  else
    return false;
}
template <class W>
constexpr TaWideSlots ta_wide_slots() noexcept {
  return TaWideSlots{
      [](const TaParams* p, int64_t scale, int64_t n) noexcept -> TaState { return W::make(p, scale, n); },
      [](TaState s, const TaBinding* b, double* out) noexcept { W::update(static_cast<W*>(s), b, out); },
      ta_wide_free,
      ta_wide_clone,
      ta_wide_copy,
      W::fits,
      TaWideOne<W>::update,
      ta_wide_canonical<W>()};
}

// kLanes ticks from p as doubles (exact: |tick| < 2^46), as a lane or, for T = double, one.
template <class T>
KR_DD_INLINE T ta_wide_ticks(const int64_t* p) {
  if constexpr (std::is_same_v<T, double>) {
    return static_cast<double>(*p);
  } else {
    alignas(64) double v[kLanes];
    for (int j = 0; j < kLanes; ++j) v[j] = static_cast<double>(p[j]);
    return T::load(v);
  }
}

template <class T>
KR_DD_INLINE void ta_wide_store(T v, double* p) {
  if constexpr (std::is_same_v<T, double>)
    *p = v;
  else
    v.store(p);
}

// f.template operator()<T>(i) over series 0 .. n-1: whole lanes of kLanes series from i, then
// the remaining series one at a time (T = double), each lane doing the scalar operations.
template <class F>
KR_DD_INLINE void ta_wide_lanes(int64_t n, F&& f) {
  int64_t i = 0;
  for (; i + kLanes <= n; i += kLanes) f.template operator()<Vd>(i);
  for (; i < n; ++i) f.template operator()<double>(i);
}

}  // namespace kr::ta::KR_NS
