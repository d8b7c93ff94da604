// An exponential average over lanes, one series per lane, for the lane groups of several
// families. Kernel sources only.
#pragma once

#include "indicators/dd.h"
#include "runtime/simd.h"
#include "ta/cores/ma_cores.h"

#ifndef KR_NS
#error "lane_smoothing.h is for kernel sources"
#endif

namespace kr::ta::KR_NS {

using LaneVDd = krind::KR_NS::DoubleDoubleT<kr::KR_NS::Vd>;

// An exponential or Wilder average (or the identity) over lanes: smoothing_update's steps on
// input k (from 0) of the average, the same k in every lane, since the call's period is every
// lane's; true once the value is defined.
struct LaneSmoothing {
  LaneVDd value, seed;
  LaneVDd alpha, one_minus_alpha;
  double period;
  int64_t n;
  bool identity;

  void init(const EmaState& e) {
    value = seed = LaneVDd{kr::KR_NS::Vd(0.0), kr::KR_NS::Vd(0.0)};
    alpha = LaneVDd{kr::KR_NS::Vd(e.alpha.hi), kr::KR_NS::Vd(e.alpha.lo)};
    one_minus_alpha = LaneVDd{kr::KR_NS::Vd(e.one_minus_alpha.hi), kr::KR_NS::Vd(e.one_minus_alpha.lo)};
    period = static_cast<double>(e.period);
    n = e.period;
    identity = false;
  }
  // From a MaState of ma_init: false for the types not taken here.
  bool init(const MaState& m) {
    if (m.type == kMaIdentity) {
      value = seed = LaneVDd{kr::KR_NS::Vd(0.0), kr::KR_NS::Vd(0.0)};
      n = 1;
      identity = true;
      return true;
    }
    // ma_update's own valid test (c >= lookback) then adds nothing to the average's.
    if ((m.type != kMaEma && m.type != kMaRma) || m.sub == nullptr || m.lookback != m.period - 1) return false;
    init(*static_cast<const EmaState*>(m.sub));
    return true;
  }
  // Inputs the average takes before its first value.
  int64_t lookback() const { return identity ? 0 : n - 1; }
  KR_DD_INLINE bool step(int64_t k, LaneVDd x) {
    namespace kd = krind::KR_NS;
    if (identity) {
      value = x;
      return true;
    }
    if (k < n) {
      seed = kd::dd_add(seed, x);
      if (k < n - 1) return false;
      value = kd::dd_div_d(seed, kr::KR_NS::Vd(period));
    } else {
      value = kd::dd_add(kd::dd_mul(alpha, x), kd::dd_mul(one_minus_alpha, value));
    }
    return true;
  }
};

}  // namespace kr::ta::KR_NS
