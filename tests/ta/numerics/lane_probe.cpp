// The lane forms of the tick-ratio logarithm, the double-double logarithm, arctangent and square root,
// compiled once per build, for the test that holds them to the per-value functions.
#include <cstdint>

#include "ta/numerics/dd_atan_lanes.h"
#include "ta/numerics/dd_log_lanes.h"
#include "ta/numerics/dd_sqrt_lanes.h"
#include "ta/numerics/log_ratio_lanes.h"

namespace kr::ta::KR_NS {

int probe_lanes() { return kr::KR_NS::kLanes; }

void probe_log_ratios(const int64_t* a, const int64_t* b, int64_t n, double* hi, double* lo) {
  log_ratios_dd(a, b, n, hi, lo);
}

void probe_dd_logs(const double* hi, const double* lo, int64_t n, double* out_hi, double* out_lo) {
  dd_logs(hi, lo, n, out_hi, out_lo);
}

// n a multiple of the lane count (also below).
void probe_dd_atan(const double* hi, const double* lo, int64_t n, double* out_hi, double* out_lo) {
  using V = kr::KR_NS::Vd;
  for (int64_t i = 0; i < n; i += kr::KR_NS::kLanes) {
    const auto r = lane_dd_atan(krind::KR_NS::DoubleDoubleT<V>{V::load(hi + i), V::load(lo + i)});
    r.hi.store(out_hi + i), r.lo.store(out_lo + i);
  }
}

void probe_dd_sqrt(const double* hi, const double* lo, int64_t n, double* out_hi, double* out_lo) {
  using V = kr::KR_NS::Vd;
  for (int64_t i = 0; i < n; i += kr::KR_NS::kLanes) {
    const auto r = lane_dd_sqrt(krind::KR_NS::DoubleDoubleT<V>{V::load(hi + i), V::load(lo + i)});
    r.hi.store(out_hi + i), r.lo.store(out_lo + i);
  }
}

}  // namespace kr::ta::KR_NS
