// Rolling window extremes of a tick column by the block scheme: blocks of w bars from the first
// bar, running extremes forward (prefix) and backward (suffix) inside each block; a window is
// one block or straddles one boundary, so extreme(suffix[t - w + 1], prefix[t]) covers it.
// Three comparisons per bar for any w; only values are kept, so ties need no rule.
#pragma once

#if !defined(KR_NS)
#error "rolling_extremes.h belongs to kernel sources compiled with kr_add_kernels"
#endif

#include <cstdint>

namespace krind::KR_NS {

template <bool kMax>
inline int64_t pick(int64_t a, int64_t b) {
  if constexpr (kMax)
    return a > b ? a : b;
  else
    return a < b ? a : b;
}

// out[t] = the extreme of src[t - w + 1 .. t] for t = w - 1 .. n - 1; out[0 .. w - 2] untouched.
template <bool kMax>
inline void rolling_extreme_ticks(const int64_t* src, int64_t n, int32_t w, int64_t* out, int64_t* prefix,
                                  int64_t* suffix) {
  if (n <= 0) return;
  for (int64_t b = 0; b < n; b += w) {
    const int64_t e = b + w < n ? b + w : n;
    prefix[b] = src[b];
    for (int64_t t = b + 1; t < e; ++t) prefix[t] = pick<kMax>(prefix[t - 1], src[t]);
    suffix[e - 1] = src[e - 1];
    for (int64_t t = e - 2; t >= b; --t) suffix[t] = pick<kMax>(suffix[t + 1], src[t]);
  }
  for (int64_t t = w - 1; t < n; ++t) out[t] = pick<kMax>(suffix[t - w + 1], prefix[t]);
}

inline void rolling_max_ticks(const int64_t* src, int64_t n, int32_t w, int64_t* out, int64_t* prefix, int64_t* suffix) {
  rolling_extreme_ticks<true>(src, n, w, out, prefix, suffix);
}
inline void rolling_min_ticks(const int64_t* src, int64_t n, int32_t w, int64_t* out, int64_t* prefix, int64_t* suffix) {
  rolling_extreme_ticks<false>(src, n, w, out, prefix, suffix);
}

// Bars of one chunk of the chunked scans: the work areas hold a chunk and the w - 1 bars before
// it, so they stay small whatever the series length; every window is still whole, so the
// extremes are the same as over the series at once.
inline int64_t chunk_bars(int64_t margin) { return margin > 8192 ? margin : 8192; }

// A monotonic deque of (bar, tick) in rings of w entries, for the bar-by-bar path.
template <bool kMax>
struct ExtremeDeque {
  int64_t* idx;
  int64_t* val;
  int64_t cap;
  int64_t head = 0;
  int64_t count = 0;

  void reset() { head = count = 0; }
  void push(int64_t j, int64_t v) {
    while (count > 0 && idx[head] <= j - cap) {
      head = head + 1 == cap ? 0 : head + 1;
      --count;
    }
    while (count > 0) {
      int64_t back = head + count - 1;
      if (back >= cap) back -= cap;
      const bool drop = kMax ? val[back] <= v : val[back] >= v;
      if (!drop) break;
      --count;
    }
    int64_t at = head + count;
    if (at >= cap) at -= cap;
    idx[at] = j;
    val[at] = v;
    ++count;
  }
  int64_t front() const { return val[head]; }
};

}  // namespace krind::KR_NS
