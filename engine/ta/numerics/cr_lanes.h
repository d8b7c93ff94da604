// The lane packs of the whole-column slots: N vectors side by side (the chains of the quick paths
// are serial; interleaving them keeps the floating-point units busy) and the column loop. A lane that leaves a quick path's domain or is refused by its
// rounding test is recomputed by the per-value function, whose result is the same double.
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
inline Dd<N> select(Pm<N> m, Dd<N> a, Dd<N> b) {
  return {select(m, a.hi, b.hi), select(m, a.lo, b.lo)};
}
template <int N>
inline Dd<N> exact_product(Pd<N> a, Pd<N> b) {
  const Pd<N> p = a * b;
  return {p, fma(a, b, -p)};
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
