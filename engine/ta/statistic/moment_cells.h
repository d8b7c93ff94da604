// Window-moment steps over arrays of cells, in passes: dd_sqrt_lanes cut into pieces whose
// shorter chains let many cells overlap (one root, then four divisions, wait on each other in
// one cell; a loop of whole roots keeps only a few cells in flight). Every lane still runs
// dd_sqrt_lanes operation for operation, so the bits are its bits. ZSCORE, SKEW and the
// cell count KURTOSIS's passes share.
//
// Kernel sources only (it uses the build's lane type).
#pragma once

#include <cstdint>

#include "numerics/double_double.h"
#include "ta/include/ta_lane_div.h"
#include "ta/numerics/dd_function_lanes.h"

namespace kr::ta::KR_NS {

// The most cells one call takes.
constexpr int64_t kMomentCells = 256;

// s = dd_sqrt_lanes(x) for cells [0, n), n a multiple of kLanes and at most kMomentCells; xl
// null means a trailing part of +0. s may alias x.
KR_DD_INLINE void lane_dd_sqrt_cells(const double* xh, const double* xl, double* sh, double* sl, int64_t n) {
  using V = kr::KR_NS::Vd;
  using VDd = krind::KR_NS::DoubleDoubleT<V>;
  namespace kd = krind::KR_NS;
  constexpr int L = kr::KR_NS::kLanes;
  alignas(64) double c[kMomentCells], eh[kMomentCells], el[kMomentCells], th[kMomentCells], tl[kMomentCells],
      rh[kMomentCells], rl[kMomentCells], t1[kMomentCells], t2[kMomentCells], t3[kMomentCells];
  const auto x_at = [&](int64_t i) { return VDd{V::load(xh + i), xl != nullptr ? V::load(xl + i) : V(0.0)}; };
  // The roots first: their latency overlaps across cells.
  for (int64_t i = 0; i < n; i += L) sqrt(V::load(xh + i)).store(c + i);
  for (int64_t i = 0; i < n; i += L) {
    const VDd x = x_at(i);
    const V ci = V::load(c + i);
    const V cc = ci * ci;
    const V d = (((x.hi - cc) - kr::KR_NS::fma(ci, ci, -cc)) + x.lo) / (ci + ci);
    const VDd ef = kd::fast_two_sum(ci, d);
    const V g = ef.hi * V(2.0);
    const V h = kr::KR_NS::fma(ef.lo, V(2.0), kr::KR_NS::fma(ef.hi, V(2.0), -g));
    const VDd t = kd::fast_two_sum(g, h);
    const VDd r = kd::dd_sub(x, kd::dd_mul(ef, ef));
    ef.hi.store(eh + i), ef.lo.store(el + i), t.hi.store(th + i), t.lo.store(tl + i);
    r.hi.store(rh + i), r.lo.store(rl + i);
  }
  lane_dd_div_cells(rh, rl, th, tl, rh, rl, t1, t2, t3, n);
  for (int64_t i = 0; i < n; i += L) {
    const VDd x = x_at(i);
    const VDd s = kd::dd_add(VDd{V::load(eh + i), V::load(el + i)}, VDd{V::load(rh + i), V::load(rl + i)});
    const kr::KR_NS::Md zero = x.hi == V(0.0), positive = x.hi > V(0.0);
    kr::KR_NS::select(zero, V(0.0), kr::KR_NS::select(positive, s.hi, V(kNaN))).store(sh + i);
    kr::KR_NS::select(zero | ~positive, V(0.0), s.lo).store(sl + i);
  }
}

}  // namespace kr::ta::KR_NS
