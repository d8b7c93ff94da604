// Double-double steps of the tiled indicator kernels.
//
// Every step is a fixed sequence of IEEE operations; the order decides the last bits of the
// results, so kernels use these and nothing else for their double-double arithmetic. The steps
// are templates over the lane type: double in plain code, kr::KR_NS::Vd in kernel sources, where
// each lane computes exactly what the scalar step computes.
//
// Two vocabularies exist and both are kept:
//   dd_*  : dd_add_d, dd_add, dd_sub, dd_mul, dd_mul_d, dd_div, dd_div_d, dd_div_recip (a
//           double-double quotient), dd_to_double;
//   kdd_* : kdd_mul_d, kdd_mul, kdd_add, kdd_sub, kdd_add_d, kdd_div, kdd_div_recip (a double
//           quotient through the reciprocal), kdd_round, kdd_mul_round (= kdd_round of kdd_mul).
// dd_add/kdd_add, dd_sub/kdd_sub, dd_mul/kdd_mul, dd_mul_d/kdd_mul_d, dd_add_d/kdd_add_d and
// dd_div/kdd_div give identical bits; dd_div_recip and kdd_div_recip, dd_to_double and kdd_round
// are different steps.
#pragma once

#include <cmath>

#include "indicators/local_ns.h"

KRIND_LOCAL_BEGIN

template <class T>
struct DoubleDoubleT {
  T hi;
  T lo;
};
using DoubleDouble = DoubleDoubleT<double>;

template <class T>
inline DoubleDoubleT<T> dd_of(T x) {
  return {x, T(0.0)};
}
template <class T>
inline DoubleDoubleT<T> dd_neg(DoubleDoubleT<T> a) {
  return {-a.hi, -a.lo};
}

template <class T>
inline T dd_fma(T a, T b, T c) {
  using std::fma;  // double; the lane types' fma is found by argument-dependent lookup
  return fma(a, b, c);
}
// a * b - c rounded once: the same double as dd_fma(a, b, -c) (negating c is exact), without the
// negation the lane types would spend an instruction on.
inline double dd_fms(double a, double b, double c) { return std::fma(a, b, -c); }
template <class T>
inline T dd_fms(T a, T b, T c) {
  if constexpr (requires { fms(a, b, c); }) {
    return fms(a, b, c);
  } else if constexpr (requires { a.v[0]; }) {
    T r;  // a pack of lane vectors, vector by vector
    for (int i = 0; i < static_cast<int>(sizeof(a.v) / sizeof(a.v[0])); ++i) r.v[i] = dd_fms(a.v[i], b.v[i], c.v[i]);
    return r;
  } else {
    using std::fma;
    return fma(a, b, -c);
  }
}

// s + e = a + b exactly.
template <class T>
inline DoubleDoubleT<T> two_sum(T a, T b) {
  T s = a + b;
  T v = s - a;
  T e = (a - (s - v)) + (b - v);
  return {s, e};
}
// s + e = a - b exactly.
template <class T>
inline DoubleDoubleT<T> two_diff(T a, T b) {
  T s = a - b;
  T v = s - a;
  T e = (a - (s - v)) + ((-b) - v);
  return {s, e};
}
// s + e = a + b exactly when |a| >= |b| or a = 0.
template <class T>
inline DoubleDoubleT<T> fast_two_sum(T a, T b) {
  T s = a + b;
  T e = b - (s - a);
  return {s, e};
}
// p + e = a * b exactly.
template <class T>
inline DoubleDoubleT<T> two_prod(T a, T b) {
  T p = a * b;
  T e = dd_fms(a, b, p);
  return {p, e};
}

// ---- dd_* ----

template <class T>
inline DoubleDoubleT<T> dd_add_d(DoubleDoubleT<T> x, T y) {
  DoubleDoubleT<T> s = two_sum(x.hi, y);
  T e = s.lo + x.lo;
  return fast_two_sum(s.hi, e);
}
template <class T>
inline DoubleDoubleT<T> dd_add(DoubleDoubleT<T> x, DoubleDoubleT<T> y) {
  DoubleDoubleT<T> s = two_sum(x.hi, y.hi);
  DoubleDoubleT<T> t = two_sum(x.lo, y.lo);
  T e = s.lo + t.hi;
  s = fast_two_sum(s.hi, e);
  e = s.lo + t.lo;
  return fast_two_sum(s.hi, e);
}
// dd_add(x, y) where {large, small} is {x.hi, y.hi} with |large| >= |small|, neither -0: its
// first two_sum as fast_two_sum(large, small). Both give the same rounded sum (addition commutes)
// and the same exact error, +0 where that is zero, so the bits are dd_add's (and kdd_add's).
template <class T>
inline DoubleDoubleT<T> dd_add_ordered(T large, T small, DoubleDoubleT<T> x, DoubleDoubleT<T> y) {
  DoubleDoubleT<T> s = fast_two_sum(large, small);
  DoubleDoubleT<T> t = two_sum(x.lo, y.lo);
  T e = s.lo + t.hi;
  s = fast_two_sum(s.hi, e);
  e = s.lo + t.lo;
  return fast_two_sum(s.hi, e);
}
template <class T>
inline DoubleDoubleT<T> dd_sub(DoubleDoubleT<T> x, DoubleDoubleT<T> y) {
  return dd_add(x, dd_neg(y));
}
template <class T>
inline DoubleDoubleT<T> dd_mul(DoubleDoubleT<T> x, DoubleDoubleT<T> y) {
  DoubleDoubleT<T> p = two_prod(x.hi, y.hi);
  T e = dd_fma(x.hi, y.lo, p.lo);
  e = dd_fma(x.lo, y.hi, e);
  return fast_two_sum(p.hi, e);
}
template <class T>
inline DoubleDoubleT<T> dd_mul_d(DoubleDoubleT<T> x, T y) {
  DoubleDoubleT<T> p = two_prod(x.hi, y);
  T e = dd_fma(x.lo, y, p.lo);
  return fast_two_sum(p.hi, e);
}
// Quotient with two corrections.
template <class T>
inline DoubleDoubleT<T> dd_div(DoubleDoubleT<T> x, DoubleDoubleT<T> y) {
  T q1 = x.hi / y.hi;
  DoubleDoubleT<T> r = dd_sub(x, dd_mul_d(y, q1));
  T q2 = r.hi / y.hi;
  r = dd_sub(r, dd_mul_d(y, q2));
  T q3 = r.hi / y.hi;
  DoubleDoubleT<T> q = fast_two_sum(q1, q2);
  return dd_add_d(q, q3);
}
template <class T>
inline DoubleDoubleT<T> dd_div_d(DoubleDoubleT<T> x, T y) {
  return dd_div(x, dd_of(y));
}
// dd_div_d(x, y) in fewer operations, bit for bit, for a finite y and finite quotients: in each
// correction dd_mul_d({y, +0}, q) is two_prod(y, q) = {p, e} itself. Its fma(+0, q, e) returns e,
// which is never -0 (an exact zero sum is +0 unless y q and -p are both -0, but a zero
// p = RN(y q) has the sign of y q), and the closing fast_two_sum(p, e) is exact with
// p = RN(p + e), so it returns {p, e} unchanged.
template <class T>
inline DoubleDoubleT<T> dd_div_d_short(DoubleDoubleT<T> x, T y) {
  const T q1 = x.hi / y;
  DoubleDoubleT<T> r = dd_sub(x, two_prod(y, q1));
  const T q2 = r.hi / y;
  r = dd_sub(r, two_prod(y, q2));
  return dd_add_d(fast_two_sum(q1, q2), r.hi / y);
}
// Double-double quotient through the reciprocal of y.hi with one correction.
template <class T>
inline DoubleDoubleT<T> dd_div_recip(DoubleDoubleT<T> x, DoubleDoubleT<T> y) {
  T r = T(1.0) / y.hi;
  T q1 = x.hi * r;
  DoubleDoubleT<T> rem = dd_sub(x, dd_mul_d(y, q1));
  T q2 = rem.hi * r;
  return fast_two_sum(q1, q2);
}
// hi + lo rounded once.
template <class T>
inline T dd_to_double(DoubleDoubleT<T> x) {
  T s = x.hi + x.lo;
  return s + (x.lo - (s - x.hi));
}

// ---- kdd_* ----

template <class T>
inline DoubleDoubleT<T> kdd_mul_d(DoubleDoubleT<T> a, T b) {
  T p = a.hi * b;
  T e = dd_fms(a.hi, b, p);
  e = dd_fma(a.lo, b, e);
  return fast_two_sum(p, e);
}
// a.hi * b.lo enters before a.lo * b.hi: which operand is a matters.
template <class T>
inline DoubleDoubleT<T> kdd_mul(DoubleDoubleT<T> a, DoubleDoubleT<T> b) {
  T p = a.hi * b.hi;
  T e = dd_fms(a.hi, b.hi, p);
  e = dd_fma(a.hi, b.lo, e);
  e = dd_fma(a.lo, b.hi, e);
  return fast_two_sum(p, e);
}
template <class T>
inline DoubleDoubleT<T> kdd_add(DoubleDoubleT<T> a, DoubleDoubleT<T> b) {
  DoubleDoubleT<T> s = two_sum(a.hi, b.hi);
  DoubleDoubleT<T> t = two_sum(a.lo, b.lo);
  T e = s.lo + t.hi;
  s = fast_two_sum(s.hi, e);
  e = s.lo + t.lo;
  return fast_two_sum(s.hi, e);
}
template <class T>
inline DoubleDoubleT<T> kdd_sub(DoubleDoubleT<T> a, DoubleDoubleT<T> b) {
  DoubleDoubleT<T> s = two_diff(a.hi, b.hi);
  DoubleDoubleT<T> t = two_diff(a.lo, b.lo);
  T e = s.lo + t.hi;
  s = fast_two_sum(s.hi, e);
  e = s.lo + t.lo;
  return fast_two_sum(s.hi, e);
}
template <class T>
inline DoubleDoubleT<T> kdd_add_d(DoubleDoubleT<T> a, T b) {
  DoubleDoubleT<T> s = two_sum(a.hi, b);
  T e = s.lo + a.lo;
  return fast_two_sum(s.hi, e);
}
template <class T>
inline DoubleDoubleT<T> kdd_div(DoubleDoubleT<T> a, DoubleDoubleT<T> b) {
  T q1 = a.hi / b.hi;
  DoubleDoubleT<T> r = kdd_sub(a, kdd_mul_d(b, q1));
  T q2 = r.hi / b.hi;
  r = kdd_sub(r, kdd_mul_d(b, q2));
  T q3 = r.hi / b.hi;
  DoubleDoubleT<T> s = fast_two_sum(q1, q2);
  DoubleDoubleT<T> t = two_sum(s.hi, q3);
  T f = t.lo + s.lo;
  return fast_two_sum(t.hi, f);
}
// Double quotient through the reciprocal of b.hi: a product and a sum, each rounded, no fma.
template <class T>
inline T kdd_div_recip(DoubleDoubleT<T> a, DoubleDoubleT<T> b) {
  T r = T(1.0) / b.hi;
  T q1 = r * a.hi;
  DoubleDoubleT<T> rem = kdd_sub(a, kdd_mul_d(b, q1));
  return (rem.hi * r) + q1;
}
template <class T>
inline T kdd_round(DoubleDoubleT<T> a) {
  return a.lo + a.hi;
}
// kdd_round(kdd_mul(a, b)) in one addition, for finite a and b with |lo| <= ulp(hi) / 2 (what
// every step above returns). There |e| <= |p| or p = 0, so kdd_mul's fast_two_sum(p, e) = (s, t)
// is exact: t + s is p + e exactly, rounded once, which is s = RN(p + e) itself; with p + e = 0
// both forms give +0, or -0 when p and e are -0.
template <class T>
inline T kdd_mul_round(DoubleDoubleT<T> a, DoubleDoubleT<T> b) {
  T p = a.hi * b.hi;
  T e = dd_fms(a.hi, b.hi, p);
  e = dd_fma(a.hi, b.lo, e);
  e = dd_fma(a.lo, b.hi, e);
  return p + e;
}

KRIND_LOCAL_END
