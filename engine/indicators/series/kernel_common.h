// Small helpers of the series kernels, compiled into every instruction-set build.
#pragma once

#if !defined(KR_NS)
#error "kernel_common.h belongs to kernel sources compiled with kr_add_kernels"
#endif

#include <cstddef>
#include <cstdint>

#include "indicators/wrap.h"
#include "numerics/fp.h"
#include "runtime/simd.h"

namespace krind::KR_NS {

inline constexpr uint64_t kTickBound = static_cast<uint64_t>(1) << 46;

// |v| with the most negative int64 counting as 2^63.
inline uint64_t tick_mag(int64_t v) {
  return v < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// Largest magnitude of n ticks (0 when n <= 0): the larger of the largest tick and the negated
// smallest one, both found across the lanes of the build.
inline uint64_t max_mag(const int64_t* p, int64_t n) {
  using kr::KR_NS::Vi;
  Vi hi(0), lo(0);
  int64_t i = 0;
  for (; i + KR_LANES <= n; i += KR_LANES) {
    const Vi x = Vi::load(p + i);
    hi = select(x > hi, x, hi);
    lo = select(x < lo, x, lo);
  }
  int64_t h = 0, l = 0;
  for (int k = 0; k < KR_LANES; ++k) {
    h = hi.lane(k) > h ? hi.lane(k) : h;
    l = lo.lane(k) < l ? lo.lane(k) : l;
  }
  for (; i < n; ++i) {
    h = p[i] > h ? p[i] : h;
    l = p[i] < l ? p[i] : l;
  }
  const uint64_t a = static_cast<uint64_t>(h), b = tick_mag(l);
  return a > b ? a : b;
}

using u128 = unsigned __int128;

inline void fill_nan(double* p, int64_t n) {
  if (!p) return;
  for (int64_t i = 0; i < n; ++i) p[i] = kr::kNaN;
}

// A column of a series, or null when the column is absent.
inline double* series_out(double* col, int64_t s, int64_t nbar) { return col ? col + s * nbar : nullptr; }

}  // namespace krind::KR_NS
