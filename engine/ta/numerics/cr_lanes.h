// The lane packs of the whole-column slots and the fast paths of ATAN, ASIN and ACOS over groups
// of N vectors.
//
// Each lane performs exactly the operations of the per-value function (same order, same fused
// multiply-adds, same rounding test), so a lane's result is the per-value result bit for bit; a
// lane that leaves the fast path's domain or is refused by the rounding test is recomputed by the
// per-value function. N vectors are carried side by side because the double-double chains are
// long and serial: interleaving them keeps the floating-point units busy.
#pragma once

#if !defined(KR_NS)
#error "cr_lanes.h belongs to kernel sources compiled with kr_add_kernels"
#endif

#include <cstdint>
#include <cstring>

#include "indicators/dd.h"
#include "runtime/simd.h"
#include "ta/numerics/dd_functions.h"

// The fast paths are inlined whole for speed in the real builds; the emulated test build and the
// sanitizer builds leave inlining to the compiler, which compiles them many times faster. The
// bits are the same either way.
#if defined(KR_BUILD_EMU8) || defined(KR_SANITIZED)
#define KR_CR_FLATTEN
#else
#define KR_CR_FLATTEN [[gnu::flatten]]
#endif

namespace kr::ta::KR_NS {

using kr::KR_NS::kLanes;
using kr::KR_NS::Md;
using kr::KR_NS::Vd;
using kr::KR_NS::Vi;

template <int N>
struct Pd {
  Vd v[N];
  Pd() = default;
  Pd(double x) {
    for (int i = 0; i < N; ++i) v[i] = Vd(x);
  }
};
template <int N>
struct Pm {
  Md m[N];
};
template <int N>
struct Pi {
  Vi v[N];
  Pi() = default;
  Pi(int64_t x) {
    for (int i = 0; i < N; ++i) v[i] = Vi(x);
  }
};

#define KRTA_PACK_BINARY(R, A, op)                  \
  template <int N>                                  \
  inline R<N> operator op(A<N> a, A<N> b) {         \
    R<N> r;                                         \
    for (int i = 0; i < N; ++i) r.v[i] = a.v[i] op b.v[i]; \
    return r;                                       \
  }
KRTA_PACK_BINARY(Pd, Pd, +)
KRTA_PACK_BINARY(Pd, Pd, -)
KRTA_PACK_BINARY(Pd, Pd, *)
KRTA_PACK_BINARY(Pd, Pd, /)
KRTA_PACK_BINARY(Pi, Pi, +)
KRTA_PACK_BINARY(Pi, Pi, -)
KRTA_PACK_BINARY(Pi, Pi, &)
#undef KRTA_PACK_BINARY

#define KRTA_PACK_COMPARE(A, op)                    \
  template <int N>                                  \
  inline Pm<N> operator op(A<N> a, A<N> b) {        \
    Pm<N> r;                                        \
    for (int i = 0; i < N; ++i) r.m[i] = a.v[i] op b.v[i]; \
    return r;                                       \
  }
KRTA_PACK_COMPARE(Pd, <)
KRTA_PACK_COMPARE(Pd, >)
KRTA_PACK_COMPARE(Pd, >=)
KRTA_PACK_COMPARE(Pd, <=)
KRTA_PACK_COMPARE(Pd, !=)
KRTA_PACK_COMPARE(Pd, ==)
KRTA_PACK_COMPARE(Pi, >)
KRTA_PACK_COMPARE(Pi, <)
KRTA_PACK_COMPARE(Pi, ==)
#undef KRTA_PACK_COMPARE

template <int N>
inline Pd<N> operator-(Pd<N> a) {
  Pd<N> r;
  for (int i = 0; i < N; ++i) r.v[i] = -a.v[i];
  return r;
}
#define KRTA_PACK_MASK(op)                      \
  template <int N>                              \
  inline Pm<N> operator op(Pm<N> a, Pm<N> b) {  \
    Pm<N> r;                                    \
    for (int i = 0; i < N; ++i) r.m[i] = a.m[i] op b.m[i]; \
    return r;                                   \
  }
KRTA_PACK_MASK(&)
KRTA_PACK_MASK(|)
#undef KRTA_PACK_MASK
template <int N>
inline Pm<N> operator~(Pm<N> a) {
  Pm<N> r;
  for (int i = 0; i < N; ++i) r.m[i] = ~a.m[i];
  return r;
}
template <int N>
inline Pd<N> fma(Pd<N> a, Pd<N> b, Pd<N> c) {
  Pd<N> r;
  for (int i = 0; i < N; ++i) r.v[i] = fma(a.v[i], b.v[i], c.v[i]);
  return r;
}
// One-argument operations, vector by vector.
#define KRTA_PACK_MAP(R, A, name, call)         \
  template <int N>                              \
  inline R<N> name(A<N> a) {                    \
    R<N> r;                                     \
    for (int i = 0; i < N; ++i) r.v[i] = call(a.v[i]); \
    return r;                                   \
  }
KRTA_PACK_MAP(Pd, Pd, abs, kr::KR_NS::abs)
KRTA_PACK_MAP(Pd, Pd, trunc, kr::KR_NS::trunc)
KRTA_PACK_MAP(Pi, Pd, as_int, kr::KR_NS::as_int)
KRTA_PACK_MAP(Pd, Pi, as_double, kr::KR_NS::as_double)
KRTA_PACK_MAP(Pi, Pd, to_int_round, kr::KR_NS::to_int_round)
KRTA_PACK_MAP(Pd, Pi, to_double, kr::KR_NS::to_double)
KRTA_PACK_MAP(Pi, Pi, shr52, kr::KR_NS::shr<52>)
KRTA_PACK_MAP(Pi, Pi, shl52, kr::KR_NS::shl<52>)
#undef KRTA_PACK_MAP

template <int N>
inline Pd<N> select(Pm<N> m, Pd<N> a, Pd<N> b) {
  Pd<N> r;
  for (int i = 0; i < N; ++i) r.v[i] = select(m.m[i], a.v[i], b.v[i]);
  return r;
}
template <int N>
inline Pi<N> select(Pm<N> m, Pi<N> a, Pi<N> b) {
  Pi<N> r;
  for (int i = 0; i < N; ++i) r.v[i] = select(m.m[i], a.v[i], b.v[i]);
  return r;
}
template <int N>
inline Pd<N> pow2i(Pi<N> k) {
  return as_double(shl52(k + Pi<N>(1023)));
}

template <int N>
using Dd = krind::KR_NS::DoubleDoubleT<Pd<N>>;

template <int N>
inline Dd<N> broadcast(DoubleDouble c) {
  return {Pd<N>(c.hi), Pd<N>(c.lo)};
}
template <int N>
inline Dd<N> select(Pm<N> m, Dd<N> a, Dd<N> b) {
  return {select(m, a.hi, b.hi), select(m, a.lo, b.lo)};
}
template <int N>
inline Dd<N> exact_product(Pd<N> a, Pd<N> b) {
  const Pd<N> p = a * b;
  return {p, fma(a, b, -p)};
}
// x + unit: two-sum of x.hi and the unit, its error plus x.lo, fast two-sum.
template <int N>
inline Dd<N> add_unit(Dd<N> x, double unit) {
  const Dd<N> s = krind::KR_NS::two_sum(x.hi, Pd<N>(unit));
  return krind::KR_NS::fast_two_sum(s.hi, x.lo + s.lo);
}

// The rounding test of dd_round_check, lane by lane: accepted lanes get their double in *out.
template <int N>
inline Pm<N> round_check(Dd<N> x, Pd<N>* out) {
  const Pd<N> c = x.hi + x.lo;
  const Pd<N> ac = abs(c);
  const Pm<N> range = (ac >= Pd<N>(0x1p-1020)) & (ac < Pd<N>(0x1p1022));
  const Pd<N> r = (x.hi - c) + x.lo;
  const Pd<N> rr = select(c < Pd<N>(0.0), -r, r);
  const Pd<N> p2 = as_double(as_int(ac) & Pi<N>(INT64_C(0x7ff0000000000000)));  // 2^E
  const Pd<N> U = p2 * Pd<N>(0x1p-52);
  const Pd<N> up = U * Pd<N>(0.5) - rr;
  const Pd<N> below = select(ac == p2, U * Pd<N>(0.25), U * Pd<N>(0.5));
  const Pd<N> B = ac * Pd<N>(0x1p-88) * Pd<N>(1.001);
  *out = c;
  return range & (up > B) & ((rr + below) > B);
}

// dd_sqrt of a positive double-double (the engine's steps).
template <int N>
inline Dd<N> sqrt_positive(Dd<N> x) {
  using namespace krind::KR_NS;
  Pd<N> c;
  for (int i = 0; i < N; ++i) c.v[i] = sqrt(x.hi.v[i]);
  const Pd<N> cc = c * c;
  const Pd<N> d = (((x.hi - cc) - fma(c, c, -cc)) + x.lo) / (c + c);
  const Dd<N> ef = fast_two_sum(c, d);
  const Pd<N> g = ef.hi * Pd<N>(2.0);
  const Pd<N> h = fma(ef.lo, Pd<N>(2.0), fma(ef.hi, Pd<N>(2.0), -g));
  const Dd<N> t = fast_two_sum(g, h);
  const Dd<N> r = dd_sub(x, dd_mul(ef, ef));
  return dd_add(ef, dd_div(r, t));
}

// dd_atan of a finite double-double; the argument halvings run while a lane is above 0.1.
template <int N>
KR_CR_FLATTEN inline Dd<N> atan_fast(Dd<N> x) {
  using namespace krind::KR_NS;
  const SeriesCoefficients& cf = series_coefficients();
  const Pm<N> negative = x.hi < Pd<N>(0.0);
  const Dd<N> ax = select(negative, Dd<N>{-x.hi, -x.lo}, x);
  const Pm<N> above_one = (ax.hi > Pd<N>(1.0)) | ((ax.hi == Pd<N>(1.0)) & (ax.lo > Pd<N>(0.0)));
  Dd<N> y = select(above_one, dd_div(Dd<N>{Pd<N>(1.0), Pd<N>(0.0)}, ax), ax);
  Pd<N> e(1.0);
  for (int i = 0; i < 4; ++i) {
    const Pm<N> active = y.hi > Pd<N>(0.1);
    const Dd<N> w = add_unit(sqrt_positive(add_unit(dd_mul(y, y), 1.0)), 1.0);
    y = select(active, dd_div(y, w), y);
    e = select(active, e * Pd<N>(2.0), e);
  }
  const Dd<N> z = dd_mul(y, y);
  Dd<N> p = broadcast<N>(cf.inv_odd[17]);  // 1/35
  for (int n = 16; n >= 0; --n) p = dd_sub(broadcast<N>(cf.inv_odd[n]), dd_mul(z, p));
  const Dd<N> a = dd_mul(y, p);
  const Dd<N> ea{e * a.hi, e * a.lo};
  Dd<N> r = dd_sub(Dd<N>{Pd<N>(kPio2P1), Pd<N>(kPio2P2)}, ea);
  const Dd<N> s = two_sum(r.hi, Pd<N>(kPio2P3));
  r = select(above_one, fast_two_sum(s.hi, r.lo + s.lo), ea);
  return select(negative, Dd<N>{-r.hi, -r.lo}, r);
}

// The column loop: groups of N vectors through the fast path, refused lanes and the tail through
// the per-value function f.
template <int N, class Fast>
inline void fast_column(const double* in, double* out, int64_t n, Fast fast, double (*f)(double) noexcept) {
  constexpr int W = N * kLanes;
  int64_t i = 0;
  for (; i + W <= n; i += W) {
    Pd<N> x;
    for (int j = 0; j < N; ++j) x.v[j] = Vd::load(in + i + j * kLanes);
    Pd<N> y;
    const Pm<N> ok = fast(x, &y);
    double tmp[W];
    for (int j = 0; j < N; ++j) {
      y.v[j].store(tmp + j * kLanes);
      const unsigned m = bits(ok.m[j]);
      if (m != (1u << kLanes) - 1)
        for (int l = 0; l < kLanes; ++l)
          if (((m >> l) & 1u) == 0) tmp[j * kLanes + l] = f(in[i + j * kLanes + l]);
    }
    std::memcpy(out + i, tmp, sizeof tmp);
  }
  for (; i < n; ++i) out[i] = f(in[i]);
}

}  // namespace kr::ta::KR_NS
