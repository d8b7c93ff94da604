// The fast paths of EXP, LN, SIN and COS over groups of N vectors, for the whole-column slots.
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

// dd_exp for -700 < a < 709.
template <int N>
KR_CR_FLATTEN inline Dd<N> exp_fast(Pd<N> a) {
  using namespace krind::KR_NS;
  const SeriesCoefficients& cf = series_coefficients();
  const Pd<N> c = a / Pd<N>(kLn2L1);
  const Pm<N> pos = c >= Pd<N>(0.0);
  const Pd<N> t = trunc(select(pos, c + Pd<N>(0.5), Pd<N>(0.5) - c));
  const Pd<N> k = select(pos, t, -t);
  Dd<N> r = dd_sub(Dd<N>{a, Pd<N>(0.0)}, exact_product(Pd<N>(kLn2L1), k));
  r = dd_sub(r, exact_product(Pd<N>(kLn2L2), k));
  const Pd<N> l = Pd<N>(kLn2L3) * k;
  const Dd<N> s = two_sum(r.hi, -l);
  r = fast_two_sum(s.hi, r.lo + s.lo);
  r = dd_mul_d(r, Pd<N>(0x1p-10));
  Dd<N> P = broadcast<N>(cf.inv_fact[11]);
  for (int n = 10; n >= 1; --n) P = dd_add(dd_mul(P, r), broadcast<N>(cf.inv_fact[n]));
  P = dd_mul(P, r);
  Dd<N> E = add_unit(P, 1.0);
  for (int i = 0; i < 10; ++i) E = dd_mul(E, E);
  const Pi<N> ki = to_int_round(k);
  const Pm<N> big = ki > Pi<N>(1000), tiny = ki < Pi<N>(-1000);
  const Dd<N> Es = dd_mul_d(E, select(big, Pd<N>(0x1p1000), Pd<N>(0x1p-1000)));
  E = select(big | tiny, Es, E);
  const Pi<N> j = ki - select(big, Pi<N>(1000), select(tiny, Pi<N>(-1000), Pi<N>(0)));
  const Pd<N> pj = pow2i(j);
  return {pj * E.hi, pj * E.lo};
}

// dd_log for 2^-1000 <= a < infinity.
template <int N>
KR_CR_FLATTEN inline Dd<N> log_fast(Pd<N> a) {
  using namespace krind::KR_NS;
  const SeriesCoefficients& cf = series_coefficients();
  const Pi<N> c = shr52(as_int(a)) & Pi<N>(0x7ff);
  const Pm<N> high = c > Pi<N>(2022);
  Dd<N> x{a, Pd<N>(0.0)};
  x = select(high, dd_mul_d(x, Pd<N>(0x1p-1000)), x);
  const Pi<N> j = select(high, Pi<N>(2022) - c, Pi<N>(1022) - c);
  const Pd<N> pj = pow2i(j);
  Pd<N> g = pj * x.hi;
  Pd<N> b = x.lo * pj;
  const Pm<N> low = g < Pd<N>(0.7071067811865476);
  const Dd<N> g2 = dd_mul_d(Dd<N>{g, b}, Pd<N>(2.0));
  g = select(low, g2.hi, g);
  b = select(low, g2.lo, b);
  const Pi<N> k = select(low, c - Pi<N>(1023), c - Pi<N>(1022));
  const Dd<N> h = two_sum(g, Pd<N>(-1.0));
  const Dd<N> Nn = fast_two_sum(h.hi, b + h.lo);
  const Dd<N> m = two_sum(Pd<N>(1.0), g);
  const Dd<N> D = fast_two_sum(m.hi, m.lo + b);
  const Dd<N> z = dd_div(Nn, D);
  const Dd<N> t = dd_mul(z, z);
  Dd<N> S{Pd<N>(0.02127659574468085), Pd<N>(5.167261417803255e-19)};  // 1/47
  for (int n = 22; n >= 0; --n) S = dd_add(dd_mul(S, t), broadcast<N>(cf.inv_odd[n]));
  const Dd<N> R = dd_mul_d(dd_mul(z, S), Pd<N>(2.0));
  const Pd<N> kd = to_double(k);
  const Dd<N> F = dd_add(exact_product(Pd<N>(kLn2L1), kd), exact_product(Pd<N>(kLn2L2), kd));
  const Pd<N> l3 = Pd<N>(kLn2L3) * kd;
  const Dd<N> s = two_sum(F.hi, l3);
  const Dd<N> K = fast_two_sum(s.hi, F.lo + s.lo);
  return select(k == Pi<N>(0), R, dd_add(K, R));
}

// sincos_reduced for |x| < 2^20: the sine (want_sin) or the cosine; *ok is false where the
// reduction cannot be trusted.
// The reduction of sincos_reduced: r = x - k pi/2 and the quadrant k mod 4; *ok false where it
// cannot be trusted.
template <int N>
inline Dd<N> reduce_half_pi(Pd<N> x, Pi<N>* quadrant, Pm<N>* ok) {
  using namespace krind::KR_NS;
  const Pd<N> v = x / Pd<N>(kPio2P1);
  const Pd<N> k = (v + Pd<N>(0x1.8p52)) - Pd<N>(0x1.8p52);
  Dd<N> r = dd_sub(Dd<N>{x, Pd<N>(0.0)}, exact_product(Pd<N>(kPio2P1), k));
  r = dd_sub(r, exact_product(Pd<N>(kPio2P2), k));
  r = dd_sub(r, exact_product(Pd<N>(kPio2P3), k));
  const Pd<N> l = k * Pd<N>(kPio2P4);
  const Dd<N> s = two_sum(r.hi, -l);
  *ok = ~((abs(r.hi) < Pd<N>(0x1p-20)) & (k != Pd<N>(0.0)));
  *quadrant = to_int_round(k) & Pi<N>(3);
  return fast_two_sum(s.hi, r.lo + s.lo);
}

template <int N>
KR_CR_FLATTEN inline Dd<N> sincos_fast(Pd<N> x, bool want_sin, Pm<N>* ok) {
  using namespace krind::KR_NS;
  const SeriesCoefficients& cf = series_coefficients();
  Pi<N> q;
  const Dd<N> r = reduce_half_pi(x, &q, ok);
  // Each lane needs one of the two series (the sine's when the quadrant and the function agree),
  // so one Horner pass runs with each lane's own coefficients.
  const Pm<N> odd = (q & Pi<N>(1)) == Pi<N>(1);
  const Pm<N> cos_series = want_sin ? odd : ~odd;
  const Dd<N> y = dd_mul(r, r);
  Dd<N> W{Pd<N>(0.0), Pd<N>(0.0)};
  for (int i = 14; i >= 0; --i)
    W = dd_add(select(cos_series, broadcast<N>(cf.cos_coef[i]), broadcast<N>(cf.sin_coef[i])), dd_mul(y, W));
  const Dd<N> w = select(cos_series, W, dd_mul(r, W));
  // Sign by quadrant: sin gives s, c, -s, -c and cos gives c, -s, -c, s for q = 0..3.
  const Pm<N> negative = want_sin ? (q == Pi<N>(2)) | (q == Pi<N>(3)) : (q == Pi<N>(1)) | (q == Pi<N>(2));
  return select(negative, Dd<N>{-w.hi, -w.lo}, w);
}

// The tangent of sincos_reduced's sine and cosine (both series, the quadrant rule, one quotient).
template <int N>
KR_CR_FLATTEN inline Dd<N> tan_fast(Pd<N> x, Pm<N>* ok) {
  using namespace krind::KR_NS;
  const SeriesCoefficients& cf = series_coefficients();
  Pi<N> q;
  const Dd<N> r = reduce_half_pi(x, &q, ok);
  const Dd<N> y = dd_mul(r, r);
  Dd<N> U{Pd<N>(0.0), Pd<N>(0.0)}, V = U;
  for (int i = 14; i >= 0; --i) {
    U = dd_add(broadcast<N>(cf.sin_coef[i]), dd_mul(y, U));
    V = dd_add(broadcast<N>(cf.cos_coef[i]), dd_mul(y, V));
  }
  const Dd<N> sn = dd_mul(r, U);
  const Dd<N> ns{-sn.hi, -sn.lo}, nc{-V.hi, -V.lo};
  const Pm<N> q0 = q == Pi<N>(0), q1 = q == Pi<N>(1), q2 = q == Pi<N>(2);
  const Dd<N> sine = select(q0, sn, select(q1, V, select(q2, ns, nc)));
  const Dd<N> cosine = select(q0, V, select(q1, ns, select(q2, nc, sn)));
  return dd_div(sine, cosine);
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

// dd_sinh_series: x + x^3/3! + ... + x^31/31!.
template <int N>
inline Dd<N> sinh_series_fast(Pd<N> x) {
  using namespace krind::KR_NS;
  const Dd<N> p = exact_product(x, x);
  const Dd<N> X2 = fast_two_sum(p.hi, p.lo);
  Dd<N> term{x, Pd<N>(0.0)}, sum = term;
  for (int i = 1; i <= 15; ++i) {
    term = dd_div_d(dd_mul(term, X2), Pd<N>(static_cast<double>(2 * i * (2 * i + 1))));
    sum = dd_add(sum, term);
  }
  return sum;
}

// The hyperbolic functions' fast paths for 2^-27 <= |x| < 709 (TANH: |x| <= 20): the series
// below 0.25 (SINH, TANH), the exponential above.
enum class Hyperbolic { kSinh, kCosh, kTanh };
template <int N>
KR_CR_FLATTEN inline Dd<N> hyperbolic_fast(Pd<N> x, Hyperbolic f) {
  using namespace krind::KR_NS;
  const Pd<N> ax = abs(x);
  const Pm<N> negative = x < Pd<N>(0.0);
  const Pm<N> small = f == Hyperbolic::kCosh ? ax != ax : ax < Pd<N>(0.25);
  const Dd<N> one{Pd<N>(1.0), Pd<N>(0.0)};
  Dd<N> big;
  const Pd<N> arg = select(small, Pd<N>(1.0), ax);
  if (f == Hyperbolic::kTanh) {
    const Dd<N> E = exp_fast(arg * Pd<N>(2.0));
    big = dd_div(add_unit(E, -1.0), add_unit(E, 1.0));
  } else {
    const Dd<N> E = exp_fast(arg);
    const Dd<N> inv = dd_div(one, E);
    big = dd_mul_d(f == Hyperbolic::kSinh ? dd_sub(E, inv) : dd_add(E, inv), Pd<N>(0.5));
  }
  if (f != Hyperbolic::kCosh) big = select(negative, Dd<N>{-big.hi, -big.lo}, big);
  bool any_small = false;
  for (int i = 0; i < N; ++i) any_small = any_small || any(small.m[i]);
  if (!any_small) return big;
  Dd<N> series = sinh_series_fast(select(small, x, Pd<N>(0.1)));
  if (f == Hyperbolic::kTanh) series = dd_div(series, sqrt_positive(add_unit(dd_mul(series, series), 1.0)));
  return select(small, series, big);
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
