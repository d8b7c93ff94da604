// The lane type and DoubleDouble over it for the column batches that run several bars of one
// series per vector (kernel sources only).
#pragma once

#include <type_traits>

#include "indicators/dd.h"
#include "numerics/double_double.h"
#include "runtime/simd.h"
#include "ta/include/ta.h"
#include "ta/include/ta_prefetch.h"

namespace kr::ta::KR_NS {

using kr::KR_NS::Vd;

// DoubleDouble over double or the lane type, for the column batches: each lane performs the
// operations of the double case in the same order.
template <class T>
using DdT = krind::KR_NS::DoubleDoubleT<T>;
template <class T>
KR_DD_INLINE T lane_load(const double* p) {
  if constexpr (std::is_same_v<T, double>) {
    return *p;
  } else {
    return T::load(p);
  }
}
KR_DD_INLINE void lane_store(double* p, double v) { *p = v; }
KR_DD_INLINE void lane_store(double* p, Vd v) { v.store(p); }
// ta_dd_price over lanes: krind's dd_mul is DoubleDouble's, operation for operation.
template <class T>
KR_DD_INLINE T lane_dd_price(DdT<T> v, const TickScale& ts) {
  if (ts.scale == 1) return v.hi + v.lo;
  const DdT<T> p = krind::KR_NS::dd_mul(v, DdT<T>{T(ts.inverse.hi), T(ts.inverse.lo)});
  return p.hi + p.lo;
}
// An integer column as doubles, exact for magnitudes up to 2^51.
template <class T>
KR_DD_INLINE T lane_tick(const int64_t* p) {
  if constexpr (std::is_same_v<T, double>) {
    return static_cast<double>(*p);
  } else {
    return kr::KR_NS::to_double(kr::KR_NS::Vi::load(p));
  }
}
KR_DD_INLINE double lane_select(bool m, double a, double b) { return m ? a : b; }
KR_DD_INLINE Vd lane_select(kr::KR_NS::Md m, Vd a, Vd b) { return select(m, a, b); }

// A group of series over x0 (whose ticks the frame checks: with x0 bound, bad_ticks is null) of
// 1 to 16 series, each with x0 and its first output bound.
KR_DD_INLINE bool ta_x0_group_bound(const TaColumns* cols, int32_t ns, const uint32_t* bad_ticks) {
  if (ns < 1 || ns > 16 || bad_ticks != nullptr) return false;
  for (int32_t s = 0; s < ns; ++s)
    if (cols[s].x0 == nullptr || cols[s].out[0] == nullptr) return false;
  return true;
}

// A group's serial walk over its x0 columns in blocks of 64 bars: each block's ticks as doubles
// in cells, bar i of series s at [i * w + s] (w = its vectors times the lanes; the padding lanes
// stay zero), step(cells + i * w) for each bar in turn, which writes the bar's outputs over its
// cells, and the cells back into each series' out[0].
template <class Step>
KR_DD_INLINE void ta_x0_group_walk(const TaColumns* cols, int32_t ns, int64_t nbar, int64_t w, Step&& step) {
  constexpr int64_t kBlock = 64;
  alignas(64) double xs[kBlock * 16] = {};
  for (int64_t a = 0; a < nbar; a += kBlock) {
    const int64_t m = nbar - a < kBlock ? nbar - a : kBlock;
    for (int32_t s = 0; s < ns; ++s) {
      const int64_t* x = cols[s].x0 + a;
      ta_prefetch_read(x + 4 * kBlock, kBlock * 8);
      ta_prefetch_write(cols[s].out[0] + a + 4 * kBlock, kBlock * 8);
      for (int64_t i = 0; i < m; ++i) xs[i * w + s] = static_cast<double>(x[i]);
    }
    for (int64_t i = 0; i < m; ++i) step(xs + i * w);
    for (int32_t s = 0; s < ns; ++s) {
      double* o = cols[s].out[0] + a;
      for (int64_t i = 0; i < m; ++i) o[i] = xs[i * w + s];
    }
  }
}

// The serial part of an adaptive average for up to 16 series, one per lane: value + g (x - value)
// over the m bars of a block, g the bar's factor (gh, gl) and x a whole price, bar i of vector k
// at [i * w + k * lanes]; the nv vectors step four at a time so that their chains are in flight
// together. The averages go to (vh, vl); value holds each vector's last average.
template <int K>
KR_DD_INLINE void lane_adaptive_chains_k(DdT<Vd>* value, const double* gh, const double* gl, const double* xs,
                                         double* vh, double* vl, int64_t m, int64_t w, int j0) {
  constexpr int L = kr::KR_NS::kLanes;
  DdT<Vd> v[K];
  for (int j = 0; j < K; ++j) v[j] = value[j0 + j];
  for (int64_t i = 0; i < m; ++i)
    for (int j = 0; j < K; ++j) {
      const int64_t at = i * w + (j0 + j) * L;
      const DdT<Vd> g{Vd::load(gh + at), Vd::load(gl + at)};
      const DdT<Vd> x{Vd::load(xs + at), Vd(0.0)};
      v[j] = krind::KR_NS::dd_add(v[j], krind::KR_NS::dd_mul(g, krind::KR_NS::dd_sub(x, v[j])));
      v[j].hi.store(vh + at);
      v[j].lo.store(vl + at);
    }
  for (int j = 0; j < K; ++j) value[j0 + j] = v[j];
}
// f(std::integral_constant<int, K>{}, j0) for the vectors j0 .. j0 + K - 1 of nv, K = 4 while
// four remain: a few independent chains side by side, as many as the registers hold.
template <class F>
KR_DD_INLINE void lane_vector_groups(int nv, F&& f) {
  for (int j0 = 0; j0 < nv; j0 += 4) {
    switch (nv - j0 < 4 ? nv - j0 : 4) {
      case 1: f(std::integral_constant<int, 1>{}, j0); break;
      case 2: f(std::integral_constant<int, 2>{}, j0); break;
      case 3: f(std::integral_constant<int, 3>{}, j0); break;
      default: f(std::integral_constant<int, 4>{}, j0); break;
    }
  }
}
inline void lane_adaptive_chains(DdT<Vd>* value, int nv, const double* gh, const double* gl, const double* xs,
                                 double* vh, double* vl, int64_t m, int64_t w) {
  lane_vector_groups(nv, [&](auto k, int j0) {
    lane_adaptive_chains_k<decltype(k)::value>(value, gh, gl, xs, vh, vl, m, w, j0);
  });
}

}  // namespace kr::ta::KR_NS
