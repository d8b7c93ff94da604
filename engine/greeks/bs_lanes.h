// Lane type and numeric routines of the closed-form Greek kernels.
//
// The kernels run on blocks of 2 lanes in the scalar build (two doubles per SSE2 register, each
// fused multiply-add the correctly rounded std::fma of one lane), and on the 4 and 8 lanes of the
// AVX2 and AVX-512 builds. The exponential, logarithm and normal functions are the engine's
// deterministic ones, so every build gives the same bits per lane.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "numerics/det.h"
#include "numerics/fp.h"
#include "numerics/tables.h"
#include "runtime/simd.h"

#if KR_LANES > 1
#include "numerics/det_lanes.h"
#else
#include <emmintrin.h>
#endif

namespace kr::KR_NS::bs {

#if KR_LANES == 1

inline constexpr int kLanes = 2;

struct V {
  __m128d v;
  V() = default;
  V(__m128d x) : v(x) {}
  V(double x) : v(_mm_set1_pd(x)) {}
  static V of(double a, double b) { return _mm_setr_pd(a, b); }
  static V load(const double* p) { return _mm_loadu_pd(p); }
  void store(double* p) const { _mm_storeu_pd(p, v); }
  double lane(int i) const { return i == 0 ? _mm_cvtsd_f64(v) : _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
};
struct M {
  __m128d m;
};

inline V operator+(V a, V b) { return _mm_add_pd(a.v, b.v); }
inline V operator-(V a, V b) { return _mm_sub_pd(a.v, b.v); }
inline V operator*(V a, V b) { return _mm_mul_pd(a.v, b.v); }
inline V operator/(V a, V b) { return _mm_div_pd(a.v, b.v); }
inline V operator-(V a) { return _mm_xor_pd(a.v, _mm_set1_pd(-0.0)); }
inline V sqrt(V a) { return _mm_sqrt_pd(a.v); }
// One correctly rounded fma per lane.
inline V fma(V a, V b, V c) {
  return V::of(std::fma(a.lane(0), b.lane(0), c.lane(0)), std::fma(a.lane(1), b.lane(1), c.lane(1)));
}
// a * b - c with one rounding: fma(a, b, -c).
inline V fms(V a, V b, V c) {
  return V::of(std::fma(a.lane(0), b.lane(0), -c.lane(0)), std::fma(a.lane(1), b.lane(1), -c.lane(1)));
}
inline V abs(V a) { return _mm_andnot_pd(_mm_set1_pd(-0.0), a.v); }
inline V copysign(V mag, V sgn) {
  const __m128d s = _mm_set1_pd(-0.0);
  return _mm_or_pd(_mm_andnot_pd(s, mag.v), _mm_and_pd(s, sgn.v));
}
inline M operator<(V a, V b) { return {_mm_cmplt_pd(a.v, b.v)}; }
inline M operator>=(V a, V b) { return {_mm_cmpge_pd(a.v, b.v)}; }
inline M isnan(V a) { return {_mm_cmpunord_pd(a.v, a.v)}; }
inline M operator|(M a, M b) { return {_mm_or_pd(a.m, b.m)}; }
inline V select(M m, V a, V b) { return _mm_or_pd(_mm_and_pd(m.m, a.v), _mm_andnot_pd(m.m, b.v)); }
template <class F>
inline V per_lane(V x, F f) {
  return V::of(f(x.lane(0)), f(x.lane(1)));
}
inline V canonical_nan() { return V(kr::kNaN); }

inline V bs_exp(V x) { return per_lane(x, [](double a) { return kr::det_exp(a); }); }
inline V bs_log(V x) { return per_lane(x, [](double a) { return kr::det_log_pricing(std::fabs(a)); }); }
inline V bs_norm_pdf(V x) { return per_lane(x, [](double a) { return kr::det_norm_pdf(a); }); }
inline V bs_norm_cdf(V x, V phi) {
  auto one = [](double a, double p) {
    if (a != a) return kr::kNaN;
    const double q = kr::det_norm_tail(std::fabs(a), p);
    return a < 0.0 ? q : 1.0 - q;
  };
  return V::of(one(x.lane(0), phi.lane(0)), one(x.lane(1), phi.lane(1)));
}

// For an integral kd in [-2^51, 2^51]: the table pair 2^(j/64) for j = k mod 64 and the two
// scale factors 2^floor(k/128) and 2^(floor(k/64) - floor(k/128)).
inline void exp2_parts(V kd, V* th, V* tl, V* s1, V* s2) {
  constexpr double kMagic = 6755399441055744.0;  // 1.5 * 2^52
  double h[2], l[2], a[2], b[2];
  for (int i = 0; i < 2; ++i) {
    const int64_t k = std::bit_cast<int64_t>(kd.lane(i) + kMagic) - std::bit_cast<int64_t>(kMagic);
    const int64_t q1 = k >> 7;
    const int64_t q2 = (k >> 6) - q1;
    h[i] = kr::det_exp2_table[k & 63];
    l[i] = kr::det_exp2_table_lo[k & 63];
    a[i] = kr::detc::pow2(q1);
    b[i] = kr::detc::pow2(q2);
  }
  *th = V::of(h[0], h[1]);
  *tl = V::of(l[0], l[1]);
  *s1 = V::of(a[0], a[1]);
  *s2 = V::of(b[0], b[1]);
}

inline void store_first(V x, double* p, int cnt) {
  if (cnt >= 2) {
    x.store(p);
  } else {
    p[0] = x.lane(0);
  }
}

#else

inline constexpr int kLanes = KR_LANES;
using V = kr::KR_NS::Vd;
using M = kr::KR_NS::Md;
using kr::KR_NS::abs;
using kr::KR_NS::canonical_nan;
using kr::KR_NS::copysign;
using kr::KR_NS::fma;
using kr::KR_NS::fms;  // a * b - c with one rounding
using kr::KR_NS::isnan;
using kr::KR_NS::select;
using kr::KR_NS::sqrt;

inline V bs_exp(V x) { return kr::KR_NS::det_exp(x); }
inline V bs_log(V x) { return kr::KR_NS::det_log_pricing(abs(x)); }
inline V bs_norm_pdf(V x) { return kr::KR_NS::det_norm_pdf(x); }
inline V bs_norm_cdf(V x, V phi) {
  const Md nan = isnan(x);
  const V q = kr::KR_NS::det_norm_tail(select(nan, V(0.0), abs(x)), phi);
  return select(nan, canonical_nan(), select(x < V(0.0), q, V(1.0) - q));
}

inline void exp2_parts(V kd, V* th, V* tl, V* s1, V* s2) {
  const Vi k = to_int_round(kd);
  const Vi j = k & Vi(63);
  *th = gather(kr::det_exp2_table, j);
  *tl = gather(kr::det_exp2_table_lo, j);
  const Vi q1 = sar<7>(k);
  const Vi q2 = sar<6>(k) - q1;
  *s1 = pow2i(q1);
  *s2 = pow2i(q2);
}

inline void store_first(V x, double* p, int cnt) {
  if (cnt >= kLanes) {
    x.store(p);
  } else {
    x.store_partial(p, cnt);
  }
}

#endif

// ---- Written once over the lane type ----

// The device of bs_exp: nearest integer, ties to even, for |t| below 2^52.
inline V nearest_int(V t) {
  constexpr double kTwo52 = 4503599627370496.0;
  return copysign((abs(t) + V(kTwo52)) - V(kTwo52), t);
}

// One lane block of a batch: lane l carries option min(first + l, n - 1).
struct Block {
  int64_t n;
  int64_t first;
  int cnt;  // lanes that are stored: min(kLanes, n - first)

  Block(int64_t n_, int64_t first_) : n(n_), first(first_) {
    const int64_t rem = n - first;
    cnt = rem < kLanes ? static_cast<int>(rem) : kLanes;
  }
  V load(const double* p) const {
    if (cnt == kLanes) return V::load(p + first);
    alignas(64) double t[kLanes];
    for (int l = 0; l < kLanes; ++l) t[l] = p[l < cnt ? first + l : n - 1];
    return V::load(t);
  }
  // +1 for a call (any nonzero flag), -1 for a put.
  V omega(const int32_t* is_call) const {
    alignas(64) double t[kLanes];
    for (int l = 0; l < kLanes; ++l) t[l] = is_call[l < cnt ? first + l : n - 1] != 0 ? 1.0 : -1.0;
    return V::load(t);
  }
  // Plane k of the block's stored lanes; every NaN is written as the canonical pattern.
  void store(double* out, int k, V x) const {
    x = select(isnan(x), canonical_nan(), x);
    store_first(x, out + static_cast<int64_t>(k) * n + first, cnt);
  }
};

}  // namespace kr::KR_NS::bs
