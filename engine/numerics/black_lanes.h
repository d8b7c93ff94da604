// The routines of black.h over the lane types of a build (include from kernel sources only).
//
// Two operation sets: PlainLanes (polynomials as separate multiplications and additions by
// Estrin's scheme, the table-family det_exp / det_log) for kernels that must run fast in the
// scalar build, whose fma is a library call; FusedLanes (fma and det_exp_poly / det_log_poly) for lane code that wants
// the bits of black.h's per-option routines.
#pragma once

#include "numerics/black_impl.h"
#include "numerics/det_lanes.h"
#include "runtime/simd.h"

namespace kr::KR_NS {

struct LaneOpsBase {
  using V = Vd;
  using M = Md;
  static Vd fma(Vd a, Vd b, Vd c) { return kr::KR_NS::fma(a, b, c); }
  static Vd sqrt(Vd x) { return kr::KR_NS::sqrt(x); }
  static Vd abs(Vd x) { return kr::KR_NS::abs(x); }
  static Vd sel(Md m, Vd a, Vd b) { return select(m, a, b); }
  static bool any(Md m) { return kr::KR_NS::any(m); }
  static Md land(Md a, Md b) { return a & b; }
  static Md lor(Md a, Md b) { return a | b; }
  static Md lnot(Md a) { return ~a; }
};

struct PlainLanes : LaneOpsBase {
  static constexpr bool kEstrin = true;
  static constexpr bool kLogInverse = true;
  static Vd madd(Vd a, Vd b, Vd c) { return a * b + c; }
  static Vd exp(Vd x) { return det_exp(x); }
  static Vd log(Vd x) { return det_log(x); }
};

struct FusedLanes : LaneOpsBase {
  static constexpr bool kEstrin = false;
  static constexpr bool kLogInverse = false;
  static Vd madd(Vd a, Vd b, Vd c) { return kr::KR_NS::fma(a, b, c); }
  static Vd exp(Vd x) { return det_exp_poly(x); }
  static Vd log(Vd x) { return det_log_poly(x); }
};

}  // namespace kr::KR_NS
