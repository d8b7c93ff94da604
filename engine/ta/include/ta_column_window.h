// The extreme of a sliding window read straight from a tick column, for the direct batch loops
// of the entries whose per-bar step keeps a WindowExtremum: a rescan for short windows, a monotone
// deque of bar numbers in a power-of-two ring for long ones (the values stay in the column). Both
// give the newest bar that holds the window's extreme, the bar a WindowExtremum with newest_wins
// reports, so all three agree on position and value. Kernel sources only.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "ta/include/ta.h"

#ifndef KR_NS
#error "ta_column_window.h is for kernel sources"
#endif

namespace kr::ta::KR_NS {

template <bool IsMax>
struct ColumnExtremum {
  // Windows up to this length are rescanned when their extreme leaves (at most this many reads
  // on such a bar, and a well predicted compare on the others); longer ones keep a deque.
  static constexpr int64_t kScanWindow = 64;

  int64_t* at;  // the deque's bar numbers, ring slot k & mask (null for a scanned window)
  int64_t mask;
  int64_t head, tail;  // counters: the deque is [head, tail)
  int64_t window;
  int64_t front;  // the scanned window's bar, -1 before the first

  // False when the ring cannot be allocated.
  bool init(int64_t w) noexcept {
    window = w < 1 ? 1 : w;
    front = -1;
    head = tail = 0;
    at = nullptr;
    mask = 0;
    if (window <= kScanWindow) return true;
    int64_t cap = 1;
    while (cap < window) cap <<= 1;
    mask = cap - 1;
    at = static_cast<int64_t*>(std::malloc(static_cast<size_t>(cap) * sizeof(int64_t)));
    return at != nullptr;
  }
  void release() noexcept { std::free(at); }

  KR_DD_INLINE static bool holds(int64_t a, int64_t b) { return IsMax ? a >= b : a <= b; }

  // Admits bar t of column x (bars are admitted in order from 0); the front bar afterwards.
  KR_DD_INLINE int64_t push(const int64_t* x, int64_t t) {
    if (at == nullptr) {
      const int64_t a = t - window + 1;
      if (front < a || front < 0) {
        int64_t f = a < 0 ? 0 : a;
        for (int64_t i = f + 1; i <= t; ++i)
          if (holds(x[i], x[f])) f = i;
        front = f;
      } else if (holds(x[t], x[front])) {
        front = t;
      }
      return front;
    }
    const int64_t v = x[t];
    if (head < tail && at[head & mask] <= t - window) ++head;  // at most one bar leaves per step
    while (head < tail && holds(v, x[at[(tail - 1) & mask]])) --tail;
    at[tail & mask] = t;
    ++tail;
    return at[head & mask];
  }
};

// The given output columns from `first` on read 0, as the record loop leaves them.
inline void ta_zero_outputs_from(const TaColumns* c, int32_t first, int64_t nbar) noexcept {
  for (int32_t k = first; k < kTaMaxOutputs; ++k)
    if (c->out[k] != nullptr)
      for (int64_t t = 0; t < nbar; ++t) c->out[k][t] = 0.0;
}

}  // namespace kr::ta::KR_NS
