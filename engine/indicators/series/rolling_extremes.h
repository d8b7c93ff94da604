// Rolling window extremes of tick columns held as exact doubles (every tick of the paths that use
// them lies below 2^52 in magnitude). The extreme of a window is one value whatever the method, so
// the method is chosen for speed: short windows by doubling (max over 2, 4, 8, ... bars, each pass
// across the lanes of the build), longer ones by the block scheme (blocks of w bars from the first
// bar, running extremes forward and backward inside each block, three comparisons per bar for any
// w). Only values are kept, so ties need no rule.
#pragma once

#if !defined(KR_NS) || !defined(KR_LANES)
#error "rolling_extremes.h belongs to kernel sources compiled with kr_add_kernels"
#endif

#include <cstdint>

#include "runtime/simd.h"

namespace krind::KR_NS {

template <bool kMax>
inline double pick(double a, double b) {
  if constexpr (kMax)
    return a > b ? a : b;
  else
    return a < b ? a : b;
}
template <bool kMax>
inline kr::KR_NS::Vd pick(kr::KR_NS::Vd a, kr::KR_NS::Vd b) {
  if constexpr (kMax)
    return max(a, b);
  else
    return min(a, b);
}

// x[t] = extreme(x[t], x[t - d]) for t = n - 1 down to d, in place (each step reads the values
// before it writes, so lower indices still hold their old values).
template <bool kMax>
inline void extreme_shift(double* x, int64_t n, int64_t d) {
  using kr::KR_NS::Vd;
  int64_t t = n - KR_LANES;
  for (; t >= d; t -= KR_LANES) pick<kMax>(Vd::load(x + t), Vd::load(x + t - d)).store(x + t);
  for (t += KR_LANES - 1; t >= d; --t) x[t] = pick<kMax>(x[t], x[t - d]);
}

// In place: x[t] becomes the extreme of the old x[t - w + 1 .. t] for t = w - 1 .. n - 1; the
// entries below w - 1 are left meaningless. prefix and suffix: scratch of n doubles.
template <bool kMax>
inline void rolling_extreme(double* x, int64_t n, int32_t w, double* prefix, double* suffix) {
  if (n <= 0 || w <= 1) return;
  if (w <= 64) {
    int64_t s = 1;
    for (; 2 * s <= w; s *= 2) extreme_shift<kMax>(x, n, s);
    if (s < w) extreme_shift<kMax>(x, n, w - s);
    return;
  }
  for (int64_t b = 0; b < n; b += w) {
    const int64_t e = b + w < n ? b + w : n;
    prefix[b] = x[b];
    for (int64_t t = b + 1; t < e; ++t) prefix[t] = pick<kMax>(prefix[t - 1], x[t]);
    suffix[e - 1] = x[e - 1];
    for (int64_t t = e - 2; t >= b; --t) suffix[t] = pick<kMax>(suffix[t + 1], x[t]);
  }
  for (int64_t t = w - 1; t < n; ++t) x[t] = pick<kMax>(suffix[t - w + 1], prefix[t]);
}

// Ticks to doubles, exact: across the lanes for magnitudes below 2^51 (small), else one by one
// (below 2^53).
inline void ticks_to_doubles(const int64_t* src, int64_t n, double* dst, bool small) {
  int64_t i = 0;
  if (small)
    for (; i + KR_LANES <= n; i += KR_LANES) kr::KR_NS::to_double(kr::KR_NS::Vi::load(src + i)).store(dst + i);
  for (; i < n; ++i) dst[i] = static_cast<double>(src[i]);
}

// Bars of one chunk of the chunked scans: the work areas hold a chunk and the bars before it that
// its first windows reach back to, so they stay small whatever the series length; every window is
// still whole, so the extremes are those of the whole series.
inline int64_t chunk_bars(int64_t margin) { return margin > 8192 ? margin : 8192; }

// A monotonic deque of (bar, tick) in rings of w entries, for the bar-by-bar paths.
template <bool kMax>
struct ExtremeDeque {
  int64_t* idx;
  int64_t* val;
  int64_t cap;
  int64_t head = 0;
  int64_t count = 0;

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
