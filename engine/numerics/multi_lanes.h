// K lane vectors stepped as one value (K = 2 or 4): every operation issues K independent
// instructions, one per vector, each exactly the one-vector operation on that vector's lanes.
// Code written over a lane type (det_lanes.h, det_trig_lanes.h) and instantiated with VdN<K>
// therefore gives each lane the bits of the one-vector code, while the processor sees K
// independent dependency chains side by side in every step instead of one long chain after
// another. The K vectors are two halves (a vector or a VdN<K/2> each) rather than an array, so
// the compiler keeps them in registers as plain values. Include from kernel sources only
// (compiled with kr_add_kernels).
#pragma once

#include <cstdint>
#include <type_traits>

#include "runtime/simd.h"

namespace kr::KR_NS {

template <int K>
struct VdN;
template <int K>
struct ViN;
template <int K>
struct MdN;

template <int K, class One, template <int> class Many>
using HalfOf = std::conditional_t<K == 2, One, Many<K / 2>>;

template <int K>
struct MdN {
  static_assert(K == 2 || K == 4);
  HalfOf<K, Md, MdN> lo, hi;
};

template <int K>
struct ViN {
  static_assert(K == 2 || K == 4);
  HalfOf<K, Vi, ViN> lo, hi;
  ViN() = default;
  ViN(int64_t x) : lo(x), hi(x) {}
};

// A double or one vector converts implicitly (every vector takes it), so expressions may mix
// per-call values with the K vectors; the copies are one register after optimisation.
template <int K>
struct VdN {
  static_assert(K == 2 || K == 4);
  using Half = HalfOf<K, Vd, VdN>;
  Half lo, hi;
  VdN() = default;
  VdN(double x) : lo(x), hi(x) {}
  VdN(Vd x) : lo(x), hi(x) {}

#define KR_VDN_BIN(op)                                                                       \
  [[gnu::always_inline]] friend VdN operator op(const VdN& a, const VdN& b) {                \
    VdN r;                                                                                   \
    r.lo = a.lo op b.lo;                                                                     \
    r.hi = a.hi op b.hi;                                                                     \
    return r;                                                                                \
  }
  KR_VDN_BIN(+)
  KR_VDN_BIN(-)
  KR_VDN_BIN(*)
  KR_VDN_BIN(/)
#undef KR_VDN_BIN
#define KR_VDN_CMP(op)                                                                       \
  [[gnu::always_inline]] friend MdN<K> operator op(const VdN& a, const VdN& b) {             \
    MdN<K> r;                                                                                \
    r.lo = a.lo op b.lo;                                                                     \
    r.hi = a.hi op b.hi;                                                                     \
    return r;                                                                                \
  }
  KR_VDN_CMP(<)
  KR_VDN_CMP(<=)
  KR_VDN_CMP(>)
  KR_VDN_CMP(>=)
  KR_VDN_CMP(==)
  KR_VDN_CMP(!=)
#undef KR_VDN_CMP
  [[gnu::always_inline]] friend VdN operator-(const VdN& a) {
    VdN r;
    r.lo = -a.lo;
    r.hi = -a.hi;
    return r;
  }
  [[gnu::always_inline]] friend VdN select(const MdN<K>& m, const VdN& a, const VdN& b) {
    VdN r;
    r.lo = select(m.lo, a.lo, b.lo);
    r.hi = select(m.hi, a.hi, b.hi);
    return r;
  }
};

// The K vectors of x into d[0 .. K-1], and back.
template <int K>
[[gnu::always_inline]] inline void to_parts(const VdN<K>& x, Vd* d) {
  if constexpr (K == 2) {
    d[0] = x.lo;
    d[1] = x.hi;
  } else {
    to_parts(x.lo, d);
    to_parts(x.hi, d + K / 2);
  }
}
template <int K>
[[gnu::always_inline]] inline VdN<K> from_parts(const Vd* d) {
  VdN<K> x;
  if constexpr (K == 2) {
    x.lo = d[0];
    x.hi = d[1];
  } else {
    x.lo = from_parts<K / 2>(d);
    x.hi = from_parts<K / 2>(d + K / 2);
  }
  return x;
}

#define KR_VDN_FN1(R, name, A)                      \
  template <int K>                                  \
  [[gnu::always_inline]] inline R<K> name(const A<K>& a) { \
    R<K> r;                                         \
    r.lo = name(a.lo);                              \
    r.hi = name(a.hi);                              \
    return r;                                       \
  }
KR_VDN_FN1(VdN, sqrt, VdN)
KR_VDN_FN1(VdN, abs, VdN)
KR_VDN_FN1(VdN, floor, VdN)
KR_VDN_FN1(VdN, trunc, VdN)
KR_VDN_FN1(MdN, isnan, VdN)
KR_VDN_FN1(ViN, as_int, VdN)
KR_VDN_FN1(VdN, as_double, ViN)
KR_VDN_FN1(VdN, to_double, ViN)
KR_VDN_FN1(VdN, pow2i, ViN)
#undef KR_VDN_FN1
#define KR_VDN_FN2(R, name, A)                                     \
  template <int K>                                                 \
  [[gnu::always_inline]] inline R<K> name(const A<K>& a, const A<K>& b) { \
    R<K> r;                                                        \
    r.lo = name(a.lo, b.lo);                                       \
    r.hi = name(a.hi, b.hi);                                       \
    return r;                                                      \
  }
KR_VDN_FN2(VdN, min, VdN)
KR_VDN_FN2(VdN, max, VdN)
KR_VDN_FN2(VdN, copysign, VdN)
#undef KR_VDN_FN2
#define KR_VDN_OP2(R, op, A)                                                \
  template <int K>                                                          \
  [[gnu::always_inline]] inline R<K> operator op(const A<K>& a, const A<K>& b) { \
    R<K> r;                                                                 \
    r.lo = a.lo op b.lo;                                                    \
    r.hi = a.hi op b.hi;                                                    \
    return r;                                                               \
  }
KR_VDN_OP2(MdN, |, MdN)
KR_VDN_OP2(MdN, &, MdN)
KR_VDN_OP2(ViN, +, ViN)
KR_VDN_OP2(ViN, -, ViN)
KR_VDN_OP2(ViN, &, ViN)
KR_VDN_OP2(ViN, |, ViN)
#undef KR_VDN_OP2
#define KR_VIN_SHIFT(name)                                \
  template <int N, int K>                                 \
  [[gnu::always_inline]] inline ViN<K> name(const ViN<K>& a) { \
    ViN<K> r;                                             \
    r.lo = name<N>(a.lo);                                 \
    r.hi = name<N>(a.hi);                                 \
    return r;                                             \
  }
KR_VIN_SHIFT(shl)
KR_VIN_SHIFT(shr)
KR_VIN_SHIFT(sar)
#undef KR_VIN_SHIFT

template <int K>
[[gnu::always_inline]] inline VdN<K> gather(const double* base, const ViN<K>& idx) {
  VdN<K> r;
  r.lo = gather(base, idx.lo);
  r.hi = gather(base, idx.hi);
  return r;
}

}  // namespace kr::KR_NS
