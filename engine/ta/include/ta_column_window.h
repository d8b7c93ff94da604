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

// The newest bars holding the highest of hi and the lowest of lo over each window
// [max(0, t - w + 1), t], passed to f(t, jh, jl) for t = 0 .. nbar - 1 in order. The bars fall
// into blocks of w; a window is the suffix of one block joined to the prefix of the next (van
// Herk; Gil and Werman), so a bar costs a few branch-free compares whatever w is, the two
// columns' chains side by side. Ties go to the newer bar within a prefix and within a suffix,
// and the prefix (the newer part) wins a tie between the two, so each j is the one bar that
// ColumnExtremum and a WindowExtremum with newest_wins report. False, f never called, when the
// suffix scratch cannot be allocated.
template <class F>
bool column_range_blocks(const int64_t* hi, const int64_t* lo, int64_t nbar, int64_t w, F&& f) noexcept {
  if (w < 1) w = 1;
  // The suffix extremes of the last full block (values and bars of each column), kept only when
  // a next block exists.
  int64_t* sv = nullptr;
  if (w < nbar) {
    sv = static_cast<int64_t*>(std::malloc(static_cast<size_t>(w) * 4 * sizeof(int64_t)));
    if (sv == nullptr) return false;
  }
  int64_t *const hv = sv, *const hp = sv + (sv != nullptr ? w : 0), *const lv = hp + (sv != nullptr ? w : 0),
                 *const lp = lv + (sv != nullptr ? w : 0);
  for (int64_t b = 0; b < nbar; b += w) {
    const int64_t e = nbar - b > w ? b + w : nbar;
    int64_t ph = hi[b], pph = b, pl = lo[b], ppl = b;
    // Bars b .. b + w - 2 reach back into the previous block's suffix from offset t - b + 1.
    const int64_t joined = b == 0 ? b : (e < b + w - 1 ? e : b + w - 1);
    const auto prefix = [&](int64_t t) {
      const int64_t h = hi[t], l = lo[t];
      const bool th = h >= ph, tl = l <= pl;
      ph = th ? h : ph;
      pph = th ? t : pph;
      pl = tl ? l : pl;
      ppl = tl ? t : ppl;
    };
    int64_t t = b;
    for (; t < joined; ++t) {
      prefix(t);
      const int64_t k = t - b + 1;
      f(t, ph >= hv[k] ? pph : hp[k], pl <= lv[k] ? ppl : lp[k]);
    }
    for (; t < e; ++t) {
      prefix(t);
      f(t, pph, ppl);
    }
    if (e - b == w && e < nbar) {
      int64_t ch = hi[e - 1], cph = e - 1, cl = lo[e - 1], cpl = e - 1;
      for (int64_t i = e - 1; i >= b; --i) {
        const int64_t h = hi[i], l = lo[i];
        const bool th = h > ch, tl = l < cl;  // an older equal value does not displace a newer one
        ch = th ? h : ch;
        cph = th ? i : cph;
        cl = tl ? l : cl;
        cpl = tl ? i : cpl;
        hv[i - b] = ch;
        hp[i - b] = cph;
        lv[i - b] = cl;
        lp[i - b] = cpl;
      }
    }
  }
  std::free(sv);
  return true;
}

}  // namespace kr::ta::KR_NS
