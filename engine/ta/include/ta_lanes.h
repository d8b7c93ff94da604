// The lane type and DoubleDouble over it for the column batches that run several bars of one
// series per vector (kernel sources only).
#pragma once

#include <type_traits>

#include "indicators/dd.h"
#include "numerics/double_double.h"
#include "runtime/simd.h"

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

}  // namespace kr::ta::KR_NS
