// Arithmetic steps shared by the stream kinds (kernel sources only).
//
// The stream path checks no tick magnitude, so integer steps whose inputs the caller controls
// wrap in two's complement rather than overflow: out-of-range ticks give unspecified numbers,
// never undefined behaviour.
#pragma once

#if !defined(KR_NS)
#error "stream_math.h belongs to kernel sources compiled with kr_add_kernels"
#endif

#include <cmath>
#include <cstdint>

#include "indicators/streams/stream_state.h"
#include "indicators/wrap.h"
#include "numerics/double_double.h"
#include "numerics/fp.h"

namespace krind::KR_NS {

using kr::dd_add;
using kr::dd_div;
using kr::dd_div_d;
using kr::dd_mul;
using kr::dd_mul_d;
using kr::dd_quotient;
using kr::dd_sub;

inline constexpr double kNaN = kr::kNaN;

// Exact product of two int64 values.
[[gnu::always_inline]] inline i128 mul128(int64_t a, int64_t b) { return static_cast<i128>(a) * b; }

// The quotient of two exact doubles: alpha 2/(n+1), beta (n-1)/(n+1), 1/n, (n-1)/n.
[[gnu::always_inline]] inline kr::DoubleDouble quotient(double a, double b) { return dd_quotient(a, kr::DoubleDouble{b, 0.0}); }

// V times the reciprocal of the scale, rounded once.
[[gnu::always_inline]] inline double to_price(kr::DoubleDouble v, kr::DoubleDouble r) {
  const double hi = v.hi * r.hi;
  double lo = std::fma(v.hi, r.hi, -hi);
  lo = std::fma(v.hi, r.lo, lo);
  lo = std::fma(v.lo, r.hi, lo);
  const double s = hi + lo;
  return (lo - (s - hi)) + s;
}

// 100 X / D for D.hi != 0, with one division (the reciprocal of D.hi) and a residual
// correction in place of a second one.
[[gnu::always_inline]] inline kr::DoubleDouble percent_ratio_dd(kr::DoubleDouble x, kr::DoubleDouble d) {
  const kr::DoubleDouble n = dd_mul_d(x, 100.0);
  const double r = 1.0 / d.hi;
  const double q = n.hi * r;
  const kr::DoubleDouble p = dd_mul_d(d, q);
  const double t = dd_sub(n, p).hi;
  const double k = t * r;
  const double s = q + k;
  return {s, k - (s - q)};
}
[[gnu::always_inline]] inline double percent_ratio(kr::DoubleDouble x, kr::DoubleDouble d) {
  const kr::DoubleDouble n = dd_mul_d(x, 100.0);
  const double r = 1.0 / d.hi;
  const double q = n.hi * r;
  const kr::DoubleDouble p = dd_mul_d(d, q);
  const double t = dd_sub(n, p).hi;
  const double k = t * r;
  return q + k;
}

// init_* of the kinds whose records hold one ring of the last w values and the window: the ring
// of series i takes slots [i w, (i + 1) w) of store1.
template <class Series>
inline void init_window_rings(IndicatorStreamState* s) {
  auto* r = static_cast<Series*>(s->series);
  auto* store = static_cast<decltype(r->ring.data)>(s->store1);
  const int32_t w = s->ip[0];
  for (int64_t i = 0; i < s->nseries; ++i) {
    r[i].ring = {store + i * w, w, 0};
    r[i].w = w;
  }
}

// max(a, b) as a when a > b, else b.
[[gnu::always_inline]] inline double pick_max(double a, double b) { return a > b ? a : b; }

// True range of a bar from its high, its low and the previous close.
[[gnu::always_inline]] inline double true_range(double high, double low, double pc) {
  return pick_max(high - low, pick_max(std::fabs(high - pc), std::fabs(low - pc)));
}

}  // namespace krind::KR_NS
