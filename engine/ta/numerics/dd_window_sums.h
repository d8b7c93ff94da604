// Window sums of DoubleDouble terms re-added from the oldest, from zero, for many consecutive
// bars at once. A window re-added every bar does not depend on the previous bar's sum, so
// kLanes consecutive bars fill a vector and four vectors run side by side; each lane adds the
// same terms in the same order as the per-bar re-sum (the indicator engine's lane dd_add is the
// same sequence of operations as DoubleDouble's dd_add), so every sum has the same bits.
// Kernel sources only.
#pragma once

#if !defined(KR_NS)
#error "dd_window_sums.h belongs to kernel sources compiled with kr_add_kernels"
#endif

#include <cstdint>

#include "indicators/dd.h"
#include "numerics/double_double.h"
#include "runtime/simd.h"

namespace kr::ta::KR_NS {

using LaneDd = krind::KR_NS::DoubleDoubleT<kr::KR_NS::Vd>;

// The sum of the terms (th[k], tl[k]) for k = first..last into sh[last], sl[last].
KR_DD_INLINE void dd_window_sum(const double* th, const double* tl, int64_t first, int64_t last, double* sh, double* sl) {
  DoubleDouble sum{0.0, 0.0};
  for (int64_t k = first; k <= last; ++k) sum = dd_add(sum, DoubleDouble{th[k], tl[k]});
  sh[last] = sum.hi, sl[last] = sum.lo;
}

// The sums of the last n terms for every bar t in [from, to), from >= n - 1.
inline void dd_window_sums(const double* th, const double* tl, int64_t n, int64_t from, int64_t to, double* sh,
                           double* sl) {
  using kr::KR_NS::kLanes;
  using kr::KR_NS::Vd;
  constexpr int64_t kStride = 4 * kLanes;
  int64_t t = from;
  for (; t + kStride <= to; t += kStride) {
    LaneDd acc[4];
    for (int u = 0; u < 4; ++u) acc[u] = LaneDd{Vd(0.0), Vd(0.0)};
    for (int64_t k = t - n + 1; k <= t; ++k)
      for (int u = 0; u < 4; ++u)
        acc[u] = krind::KR_NS::dd_add(acc[u], LaneDd{Vd::load(th + k + u * kLanes), Vd::load(tl + k + u * kLanes)});
    for (int u = 0; u < 4; ++u) acc[u].hi.store(sh + t + u * kLanes), acc[u].lo.store(sl + t + u * kLanes);
  }
  for (; t < to; ++t) dd_window_sum(th, tl, t - n + 1, t, sh, sl);
}

}  // namespace kr::ta::KR_NS
