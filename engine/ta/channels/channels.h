// Helpers of the channel, band, SAR and stop entries (kernel sources only: each build compiles
// its own copy).
#pragma once

#include "ta/cores/ma_cores.h"
#include "ta/cores/ma_lookback.h"
#include "ta/include/ta_record.h"

namespace kr::ta::KR_NS {

// A tick as an exact DoubleDouble.
KR_DD_INLINE DoubleDouble channels_tick(int64_t t) { return DoubleDouble{static_cast<double>(t), 0.0}; }

// A real parameter for DoubleDouble arithmetic: the numerator itself when the fraction is whole,
// else the quotient of numerator and denominator.
KR_DD_INLINE DoubleDouble channels_param_dd(const TaParams* p, int k) {
  const double num = static_cast<double>(p->numerator[k]);
  if (p->denominator[k] == 1) return DoubleDouble{num, 0.0};
  return dd_quotient(num, DoubleDouble{static_cast<double>(p->denominator[k]), 0.0});
}

// A period that sizes a window: at least 1.
inline int32_t channels_window(const TaParams* p, int k) noexcept {
  const int32_t n = ta_param_int(p, k);
  return n < 1 ? 1 : n;
}

// The two owned arrays of a window extremum, for a record's member list.
template <class F>
inline void channels_extremum_members(WindowExtremum& a, const WindowExtremum& b, F& f) {
  f(a.indices, b.indices);
  f(a.values, b.values);
}

// The current extreme of a window (its front value).
KR_DD_INLINE int64_t channels_front(const WindowExtremum& w) { return w.values.data[w.head]; }

}  // namespace kr::ta::KR_NS
