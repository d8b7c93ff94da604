// The deterministic lane routines over one vector and over groups of K vectors stepped as one
// value (compiled once per build).
#include "numerics/multi_probe.h"

#include "numerics/det_lanes.h"
#include "numerics/det_trig_lanes.h"
#include "numerics/multi_lanes.h"
#include "runtime/simd.h"

namespace kr::KR_NS {
namespace {

// V is one vector or a whole group, so the same switch serves both paths. Any fn without its own
// case goes to atan2, the only one that reads y, and passes it first.
template <class V>
V eval(int fn, V x, V y) {
  V s, c;
  switch (fn) {
    case multitest::exp: return det_exp(x);
    case multitest::log: return det_log(x);
    case multitest::sin: det_sincos(x, &s, &c); return s;
    case multitest::cos: det_sincos(x, &s, &c); return c;
    default: return det_atan2(y, x);
  }
}

template <int K>
void apply_k(int fn, int64_t n, const double* x, const double* y, double* out) {
  // There is no tail loop, so n must be a multiple of K * kLanes. With K = 4 and 8 lanes a step
  // covers 32 doubles, and a block of 96 takes three steps.
  for (int64_t i = 0; i < n; i += K * kLanes) {
    Vd a[K], b[K], r[K];
    for (int k = 0; k < K; ++k) {
      a[k] = Vd::load(x + i + k * kLanes);
      b[k] = Vd::load(y + i + k * kLanes);
    }
    to_parts(eval(fn, from_parts<K>(a), from_parts<K>(b)), r);
    for (int k = 0; k < K; ++k) r[k].store(out + i + k * kLanes);
  }
}

}  // namespace

int multi_lanes() { return kLanes; }

void multi_apply(int fn, int k, int64_t n, const double* x, const double* y, double* out) {
  switch (k) {
    case 2: apply_k<2>(fn, n, x, y, out); break;
    case 4: apply_k<4>(fn, n, x, y, out); break;
    // Any k other than 2 or 4 runs the one-vector routine.
    default:
      for (int64_t i = 0; i < n; i += kLanes) eval(fn, Vd::load(x + i), Vd::load(y + i)).store(out + i);
  }
}

}  // namespace kr::KR_NS
