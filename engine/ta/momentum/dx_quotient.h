// The directional index's quotient 100 |S- - S+| / (S+ + S-) rounded to a double, by two
// divisions where that is certain to give the double of the three-division double-double
// quotient. Over the lane type like the indicator engine's dd.h: double in plain code,
// kr::KR_NS::Vd in kernel sources.
#pragma once

#include "indicators/dd.h"
#include "indicators/dd_quotient_nearest.h"

KRIND_LOCAL_BEGIN

// True when *s (every lane) is RN(hi + lo) of dd_div(x, y), for normalised x and y (|lo| <= u |hi|,
// u = 2^-53); false sends the caller to dd_div. Why it is the same double: q1 = RN(x.hi / y.hi)
// leaves the exact remainder x.hi - y.hi q1 (one fma, below u |A|, A = y.hi q1), and adding x.lo
// and taking away RN(q1 y.lo) (each below u |A|) rounds by at most 6.1 u^2 |A| in all; the
// division by y.hi instead of y errs by u of that 3.02 u |A| sum and its rounding by as much, so
// V = q1 + d lies within 12.3 u^2 |Q| of Q = x / y. dd_div's first remainder takes y q1 within
// 2 u^2 |A| (the fma with y.lo; the rest is exact or of order u^3), and its closing double-double-
// plus-double sum errs by 2 u^2 |Q|, so it ends within 4.1 u^2 |Q| of Q and is rounded once. Both
// round to RN(V) whenever V lies farther than 16.4 u^2 |Q| <= 32.8 u^2 p (p the power of two at
// or below |V|) from every midpoint between doubles; dq_claim asks for p 2^-100 = 64 u^2 p, with
// |q1| in [2^-900, 2^900] and |y.hi| in [1, 2^60], where no step underflows or overflows (a zero
// quotient or divisor fails).
template <class T>
inline bool dd_div_nearest(DoubleDoubleT<T> x, DoubleDoubleT<T> y, T* s) {
  const T q1 = x.hi / y.hi;
  return dq_claim(q1, ((dd_fma(-q1, y.hi, x.hi) + x.lo) - q1 * y.lo) / y.hi, y.hi, s);
}

KRIND_LOCAL_END
