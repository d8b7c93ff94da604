// ta_dd_price over lanes for the column batches (kernel sources only).
#pragma once

#include "indicators/dd.h"
#include "ta/include/ta.h"

namespace kr::ta::KR_NS {

// kr's dd_mul is krind's, operation for operation, so each lane rounds as ta_dd_price does.
template <class T>
KR_DD_INLINE T lane_dd_price(krind::KR_NS::DoubleDoubleT<T> v, const TickScale& ts) {
  if (ts.scale == 1) return v.hi + v.lo;
  const krind::KR_NS::DoubleDoubleT<T> p = krind::KR_NS::dd_mul(v, krind::KR_NS::DoubleDoubleT<T>{T(ts.inverse.hi), T(ts.inverse.lo)});
  return p.hi + p.lo;
}

}  // namespace kr::ta::KR_NS
