// Small conversions of the oscillators' kernel sources.
#pragma once

#include "ta/include/ta.h"

#ifndef KR_NS
#error "oscillators/common.h is for kernel sources"
#endif

namespace kr::ta::KR_NS {

KR_DD_INLINE double dd_round(DoubleDouble v) { return v.hi + v.lo; }
// A tick enters the recurrences exactly (ticks stay below 2^46).
KR_DD_INLINE DoubleDouble tick_dd(int64_t v) { return DoubleDouble{static_cast<double>(v), 0.0}; }

}  // namespace kr::ta::KR_NS
