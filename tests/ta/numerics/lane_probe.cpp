// The lane forms of the tick-ratio logarithm and of the double-double logarithm, exponential,
// square root and arctangent, compiled once per build, for the test that holds them to the
// per-value functions.
#include <cstdint>

#include "ta/numerics/dd_function_lanes.h"
#include "ta/numerics/log_ratio_lanes.h"

namespace kr::ta::KR_NS {

namespace {

using V = kr::KR_NS::Vd;

// f over whole vectors of hi + lo (n a multiple of the lane count).
template <class F>
void over_vectors(const double* hi, const double* lo, int64_t n, double* out_hi, double* out_lo, F f) {
  for (int64_t i = 0; i < n; i += kr::KR_NS::kLanes) {
    const LaneDd r = f(LaneDd{V::load(hi + i), V::load(lo + i)});
    r.hi.store(out_hi + i), r.lo.store(out_lo + i);
  }
}

// 1 where take(hi[i]) holds, else 0 (n a multiple of the lane count).
template <class Take>
void takes(const double* hi, int64_t n, double* out, Take take) {
  for (int64_t i = 0; i < n; i += kr::KR_NS::kLanes) kr::KR_NS::select(take(V::load(hi + i)), V(1.0), V(0.0)).store(out + i);
}

}  // namespace

int probe_lanes() { return kr::KR_NS::kLanes; }

void probe_log_ratios(const int64_t* a, const int64_t* b, int64_t n, double* hi, double* lo) {
  log_ratios_dd(a, b, n, hi, lo);
}

void probe_dd_logs(const double* hi, const double* lo, int64_t n, double* out_hi, double* out_lo) {
  dd_logs(hi, lo, n, out_hi, out_lo);
}

void probe_dd_log(const double* hi, const double* lo, int64_t n, double* out_hi, double* out_lo) {
  const SeriesCoefficients& cf = series_coefficients();
  over_vectors(hi, lo, n, out_hi, out_lo, [&](LaneDd x) { return dd_log_lanes(x, cf); });
}

void probe_dd_exp(const double* hi, const double* lo, int64_t n, double* out_hi, double* out_lo) {
  const SeriesCoefficients& cf = series_coefficients();
  over_vectors(hi, lo, n, out_hi, out_lo, [&](LaneDd x) { return dd_exp_lanes(x, cf); });
}

void probe_dd_atan(const double* hi, const double* lo, int64_t n, double* out_hi, double* out_lo) {
  over_vectors(hi, lo, n, out_hi, out_lo, [](LaneDd x) { return dd_atan_lanes(x); });
}

void probe_dd_sqrt(const double* hi, const double* lo, int64_t n, double* out_hi, double* out_lo) {
  over_vectors(hi, lo, n, out_hi, out_lo, [](LaneDd x) { return dd_sqrt_lanes(x); });
}

void probe_log_take(const double* hi, int64_t n, double* out) {
  takes(hi, n, out, [](V h) { return dd_log_lanes_take(h); });
}

void probe_exp_take(const double* hi, int64_t n, double* out) {
  takes(hi, n, out, [](V h) { return dd_exp_lanes_take(h); });
}

}  // namespace kr::ta::KR_NS
