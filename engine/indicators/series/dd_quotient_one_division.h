// The rounded double-double quotient of a double-double by a double through one division (the
// reciprocal of the divisor), where that is certain to give the double of dd_to_double(dd_div_d):
// the NATR kernel and the NATR slots take their percentages by it. Over the lane type like dd.h.
#pragma once

#include "indicators/dd_quotient_nearest.h"

KRIND_LOCAL_BEGIN

// True when *s (every lane) is the double dd_to_double(dd_div_d(x, c)) gives, for a normalised x
// (|x.lo| <= ulp(x.hi) / 2 <= u |x.hi|, u = 2^-53); false sends the caller to that sequence.
// Why it is the same double: rc = RN(1 / c) and q1 = RN(x.hi rc) put q1 within 2.01 u of x.hi / c,
// so the remainder x.hi - c q1 is below 2.01 u |x.hi| and the fma rounds it by at most 2.1 u^2
// |x.hi|; adding x.lo (sum below 3.1 u |x.hi|) rounds by 3.1 u^2 |x.hi|, and the product by rc
// errs by u of the quotient (rc) and u of its own rounding, 6.2 u^2 |x.hi / c|. So V = q1 + d lies
// within 11.5 u^2 |Q| of Q = x / c; the three-division sequence ends within 2.1 u^2 |Q| of Q and
// rounds once. Both round to s = RN(V) whenever V lies farther than 13.6 u^2 |Q| <= 27.2 u^2 p
// (p the power of two at or below |s|, |Q| < 2 p up to u) from every midpoint between doubles:
// the test below asks for p 2^-100 = 64 u^2 p of room, with the exact err = V - s (fast two-sum:
// |d| < 4 u |q1|), half the smaller spacing at s, and the same ranges as the two-division test (|q1| in
// [2^-900, 2^900], |c| in [1, 2^60]: no step underflows or overflows; a zero c fails).
template <class T>
inline bool dd_div_d_nearest_one_division(DoubleDoubleT<T> x, T c, T* s) {
  const T rc = T(1.0) / c;
  const T q1 = x.hi * rc;
  return dq_claim(q1, (dd_fma(-q1, c, x.hi) + x.lo) * rc, c, s);
}

KRIND_LOCAL_END
