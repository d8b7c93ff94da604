// The lane type and DoubleDouble over it for the column batches that run several bars of one
// series per vector (kernel sources only).
#pragma once

#include <type_traits>

#include "indicators/dd.h"
#include "numerics/double_double.h"
#include "runtime/simd.h"
#include "ta/include/ta.h"

namespace kr::ta::KR_NS {

using kr::KR_NS::Vd;

// DoubleDouble over double or the lane type, for the column batches: each lane performs the
// operations of the double case in the same order.
template <class T>
using DdT = krind::KR_NS::DoubleDoubleT<T>;
template <class T>
KR_DD_INLINE T lane_load(const double* p) {
  if constexpr (std::is_same_v<T, double>) {
    return *p;
  } else {
    return T::load(p);
  }
}
KR_DD_INLINE void lane_store(double* p, double v) { *p = v; }
KR_DD_INLINE void lane_store(double* p, Vd v) { v.store(p); }
// An integer column as doubles, exact for magnitudes up to 2^51.
template <class T>
KR_DD_INLINE T lane_tick(const int64_t* p) {
  if constexpr (std::is_same_v<T, double>) {
    return static_cast<double>(*p);
  } else {
    return kr::KR_NS::to_double(kr::KR_NS::Vi::load(p));
  }
}
KR_DD_INLINE double lane_select(bool m, double a, double b) { return m ? a : b; }
KR_DD_INLINE Vd lane_select(kr::KR_NS::Md m, Vd a, Vd b) { return select(m, a, b); }

// A group of series over x0 (whose ticks the frame checks: with x0 bound, bad_ticks is null) of
// 1 to 16 series, each with x0 and its first output bound.
KR_DD_INLINE bool ta_x0_group_bound(const TaColumns* cols, int32_t ns, const uint32_t* bad_ticks) {
  if (ns < 1 || ns > 16 || bad_ticks != nullptr) return false;
  for (int32_t s = 0; s < ns; ++s)
    if (cols[s].x0 == nullptr || cols[s].out[0] == nullptr) return false;
  return true;
}

}  // namespace kr::ta::KR_NS
