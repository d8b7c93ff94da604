// The quick paths of EXP, LN, SIN and COS: a table lookup, a short polynomial in doubles with
// the leading terms kept exact, a result h + l with a proven relative error bound, and the
// rounding test h + (l - e) == h + (l + e). A lane that passes gets the correctly rounded double
// (the exact value lies within e of h + l, and every point of that interval rounds alike); a lane
// that fails (about one in a few thousand) goes on to the double-double path of the per-value
// function. Since the result of a passing lane is the correctly rounded value, it is the same
// double the slower paths give, in every build.
//
// Error budgets (relative, worst case over the domain, from the operations' rounding errors and
// the truncated series; e is set several times above):
//   EXP  2^-68.5 (reduction by ln2/128, degree-7 series, 2^(j/128) as double-double), e 2^-65;
//   LN   2^-65.8 (the z^3 term near x = 1 + 2^-7 dominates), e 2^-63; LOG10 the same;
//   SIN, COS 2^-65.8 (the r^3 term of the sine), e 2^-63 plus 2^-100 absolute for the reduction
//   by pi/128 in three doubles; TAN the sum of the two over their quotient;
//   COSH 2^-68.4 (e^a and its reciprocal), e 2^-64; SINH 2^-66.4 (e^a - e^-a loses up to coth 0.25 =
//   4.1 times the exponential's error at |x| >= 0.25; below, the series with x^3/6 as a
//   double-double: 2^-65.5), e 2^-63; TANH 2^-66.6 ((e^2a - 1) / (e^2a + 1); below 0.25
//   sinh x / sqrt(1 + sinh^2 x): 2^-65.4), e 2^-63.
#pragma once

#include "ta/numerics/cr_lanes.h"
#include "ta/numerics/cr_tables.h"

namespace kr::ta::KR_NS {

template <int S, int N>
inline Pi<N> quick_shr(Pi<N> a) {
  Pi<N> r;
  for (int i = 0; i < N; ++i) r.v[i] = kr::KR_NS::shr<S>(a.v[i]);
  return r;
}
template <int S, int N>
inline Pi<N> quick_sar(Pi<N> a) {
  Pi<N> r;
  for (int i = 0; i < N; ++i) r.v[i] = kr::KR_NS::sar<S>(a.v[i]);
  return r;
}
template <int N>
inline Pd<N> quick_gather(const double* base, Pi<N> idx) {
  Pd<N> r;
  for (int i = 0; i < N; ++i) r.v[i] = kr::KR_NS::gather(base, idx.v[i]);
  return r;
}

// The rounding test of a result h + l within e of the exact value.
template <int N>
inline Pm<N> quick_round_e(Pd<N> h, Pd<N> l, Pd<N> e, Pd<N>* out) {
  using P = Pd<N>;
  const Dd<N> s = krind::KR_NS::fast_two_sum(h, l);
  const P left = s.hi + (s.lo - e);
  const P right = s.hi + (s.lo + e);
  *out = left;
  return left == right;
}
// The same within eps |h| + abs_err.
template <int N>
inline Pm<N> quick_round(Pd<N> h, Pd<N> l, double eps, double abs_err, Pd<N>* out) {
  return quick_round_e(h, l, abs(h) * Pd<N>(eps) + Pd<N>(abs_err), out);
}

// n / d for normalised double-doubles: n.hi / d.hi, then the remainder (its head exact by a fused
// multiply-add) over d.hi; about 2^-104 relative.
template <int N>
inline Dd<N> quick_div(Dd<N> n, Dd<N> d) {
  const Pd<N> q1 = n.hi / d.hi;
  const Pd<N> rem = fma(-q1, d.hi, n.hi) + (n.lo - q1 * d.lo);
  return {q1, rem / d.hi};
}

// e^x for -700 < x < 709. x = (128 m + j) ln2/128 + r with |r| <= ln2/256; e^x = 2^m 2^(j/128) e^r.
template <int N>
KR_CR_FLATTEN inline Dd<N> exp_core(Pd<N> x, Pd<N>* scale) {
  using namespace krind::KR_NS;
  using P = Pd<N>;
  const P kd = (x * P(kExp128OverLn2) + P(0x1.8p52)) - P(0x1.8p52);
  const Pi<N> k = to_int_round(kd);
  // kd times the 35-bit head is exact (|kd| < 2^17), and so is the difference (Sterbenz).
  const P r0 = x - kd * P(kExpLn2Over128Hi);
  const Dd<N> r = two_sum(r0, -(kd * P(kExpLn2Over128Lo)));
  const P rh = r.hi;
  const P c = P(0.5) + rh * (P(1.0 / 6) + rh * (P(1.0 / 24) + rh * (P(1.0 / 120) + rh * (P(1.0 / 720) + rh * P(1.0 / 5040)))));
  const P s = (rh * rh) * c + (r.lo + rh * r.lo);
  const Dd<N> v = fast_two_sum(rh, s);
  const Dd<N> u = fast_two_sum(P(1.0), v.hi);
  const P ul = u.lo + v.lo;
  const Pi<N> idx = (k & Pi<N>(127)) + (k & Pi<N>(127));
  const P th = quick_gather(kExp2Table, idx), tl = quick_gather(kExp2Table + 1, idx);
  const Dd<N> p = exact_product(th, u.hi);
  *scale = pow2i(quick_sar<7>(k));
  return {p.hi, p.lo + (th * ul + tl * u.hi)};
}
template <int N>
KR_CR_FLATTEN inline Pm<N> exp_quick(Pd<N> x, Pd<N>* out) {
  Pd<N> scale, y;
  const Dd<N> e = exp_core(x, &scale);
  const Pm<N> ok = quick_round(e.hi, e.lo, 0x1p-65, 0.0, &y);
  *out = y * scale;  // a normal result: exact
  return ok;
}

// ln x for 2^-1000 <= x < infinity, x != 1. x = 2^k m with m in [0.6875, 1.375); m r_i = 1 + z
// exactly as zh + zl for the slice's r_i (1 in the two slices around 1, so that ln x near 1 keeps
// its relative accuracy); ln x = k ln2 - ln r_i + ln(1 + z), |z| < 2^-7.
template <int N>
KR_CR_FLATTEN inline Dd<N> log_core(Pd<N> x) {
  using namespace krind::KR_NS;
  using P = Pd<N>;
  const Pi<N> ix = as_int(x);
  const Pi<N> tmp = ix - Pi<N>(INT64_C(0x3fe6000000000000));  // the bits of 0.6875
  const Pi<N> i = quick_shr<45>(tmp) & Pi<N>(127);
  const Pi<N> k = quick_sar<52>(tmp);
  const P m = as_double(ix - (tmp & Pi<N>(static_cast<int64_t>(UINT64_C(0xfff0000000000000)))));
  const Pi<N> idx = i + i + i;
  const P ri = quick_gather(kLogTable, idx), lh = quick_gather(kLogTable + 1, idx), ll = quick_gather(kLogTable + 2, idx);
  const Dd<N> pr = exact_product(m, ri);
  const P zh = pr.hi - P(1.0), zl = pr.lo;  // m r_i within 2^-7 of 1: exact
  const Dd<N> sq = exact_product(zh, zh);
  const Dd<N> t = fast_two_sum(zh, -(P(0.5) * sq.hi));
  const P c = P(1.0 / 3) + zh * (P(-0.25) + zh * (P(0.2) + zh * (P(-1.0 / 6) + zh * (P(1.0 / 7) + zh * (P(-0.125) + zh * (P(1.0 / 9) + zh * P(-0.1)))))));
  const P small = (((t.lo + zl) - P(0.5) * sq.lo) - zh * zl) + sq.hi * zl;
  const P lo = small + (sq.hi * zh) * c;
  const P kd = to_double(k);
  const Dd<N> a = two_sum(lh, t.hi);
  const Dd<N> b = two_sum(kd * P(kLogLn2Hi), a.hi);  // 42-bit head, |k| <= 1075: exact product
  const P low = (((b.lo + a.lo) + ll) + kd * P(kLogLn2Lo)) + lo;
  return {b.hi, low};
}
template <int N>
KR_CR_FLATTEN inline Pm<N> log_quick(Pd<N> x, Pd<N>* out) {
  const Dd<N> l = log_core(x);
  return quick_round(l.hi, l.lo, 0x1p-63, 0.0, out);
}

// log10 x = ln x times 1/ln 10 (a double-double): the product adds about 2^-104 to LN's budget.
// Exact results (powers of ten) never pass the test.
template <int N>
KR_CR_FLATTEN inline Pm<N> log10_quick(Pd<N> x, Pd<N>* out) {
  using P = Pd<N>;
  const Dd<N> l = log_core(x);
  const Dd<N> p = exact_product(l.hi, P(kInvLn10Hi));
  return quick_round(p.hi, p.lo + (l.hi * P(kInvLn10Lo) + l.lo * P(kInvLn10Hi)), 0x1p-63, 0.0, out);
}

// The reduction shared by SIN, COS and TAN: x = n pi/128 + r, |r| <= pi/256 + tiny, r to about
// 2^-105 absolute; cos r = co.hi + co.lo and sin r = rh + sil.
template <int N>
struct SinCosReduced {
  Pi<N> n;
  Pd<N> rh, sil;
  Dd<N> co;
};
template <int N>
KR_CR_FLATTEN inline SinCosReduced<N> sincos_reduce(Pd<N> x) {
  using namespace krind::KR_NS;
  using P = Pd<N>;
  const P kd = (x * P(kSin128OverPi) + P(0x1.8p52)) - P(0x1.8p52);
  const Dd<N> p = exact_product(kd, P(kSinPiOver128P1));
  const Dd<N> q = exact_product(kd, P(kSinPiOver128P2));
  const Dd<N> h1 = two_sum(x - p.hi, -p.lo);  // x - p.hi exact (Sterbenz, or p = 0)
  const Dd<N> h2 = two_sum(h1.hi, -q.hi);
  const Dd<N> r = fast_two_sum(h2.hi, ((h1.lo + h2.lo) - q.lo) - kd * P(kSinPiOver128P3));
  const P rh = r.hi, rl = r.lo;
  const Dd<N> s2 = exact_product(rh, rh);
  SinCosReduced<N> out;
  out.n = to_int_round(kd);
  out.rh = rh;
  const Dd<N> co = fast_two_sum(P(1.0), -(P(0.5) * s2.hi));
  const P pc = P(1.0 / 24) + s2.hi * (P(-1.0 / 720) + s2.hi * (P(1.0 / 40320) + s2.hi * P(-1.0 / 3628800)));
  out.co = {co.hi, co.lo + ((s2.hi * s2.hi) * pc - (P(0.5) * s2.lo + rh * rl))};
  const P ps = P(-1.0 / 6) + s2.hi * (P(1.0 / 120) + s2.hi * (P(-1.0 / 5040) + s2.hi * P(1.0 / 362880)));
  out.sil = (rh * s2.hi) * ps + (rl - rl * (P(0.5) * s2.hi));
  return out;
}
// sin(n pi/128 + r) = sin(j pi/128) cos r + cos(j pi/128) sin r, j = n mod 256, the table giving
// sin(j pi/128) as a double-double (n + 64: the cosine of x).
template <int N>
KR_CR_FLATTEN inline Dd<N> sin_at(const SinCosReduced<N>& a, Pi<N> n) {
  using namespace krind::KR_NS;
  using P = Pd<N>;
  const Pi<N> js = (n & Pi<N>(255)) + (n & Pi<N>(255));
  const Pi<N> nc = n + Pi<N>(64);
  const Pi<N> jc = (nc & Pi<N>(255)) + (nc & Pi<N>(255));
  const P sh = quick_gather(kSinTable, js), sl = quick_gather(kSinTable + 1, js);
  const P ch = quick_gather(kSinTable, jc), cl = quick_gather(kSinTable + 1, jc);
  const Dd<N> x = exact_product(sh, a.co.hi);
  const Dd<N> y = exact_product(ch, a.rh);
  const Dd<N> h = two_sum(x.hi, y.hi);
  return {h.hi, (((x.lo + y.lo) + h.lo) + ((sh * a.co.lo + sl * a.co.hi) + cl * a.rh)) + ch * a.sil};
}

// sin x (Cosine false) or cos x for 2^-27 <= |x| < 2^20.
template <int N, bool Cosine>
KR_CR_FLATTEN inline Dd<N> sincos_core(Pd<N> x) {
  const SinCosReduced<N> a = sincos_reduce(x);
  return sin_at(a, Cosine ? a.n + Pi<N>(64) : a.n);
}
template <int N, bool Cosine>
KR_CR_FLATTEN inline Pm<N> sincos_quick(Pd<N> x, Pd<N>* out) {
  const Dd<N> s = sincos_core<N, Cosine>(x);
  return quick_round(s.hi, s.lo, 0x1p-63, 0x1p-100, out);
}

// tan x for 2^-27 <= |x| < 2^20: the quotient of the two (s.hi / c.hi, then the remainder, exact
// by a fused multiply-add, over c.hi: about 2^-104). Its bound adds the sine's and the cosine's,
// the reduction's absolute part relative to each.
template <int N>
KR_CR_FLATTEN inline Pm<N> tan_quick(Pd<N> x, Pd<N>* out) {
  using P = Pd<N>;
  using krind::KR_NS::fast_two_sum;
  const SinCosReduced<N> a = sincos_reduce(x);
  const Dd<N> s0 = sin_at(a, a.n), c0 = sin_at(a, a.n + Pi<N>(64));
  const Dd<N> s = fast_two_sum(s0.hi, s0.lo), c = fast_two_sum(c0.hi, c0.lo);  // the quotient needs them normalised
  const Dd<N> q = quick_div(s, c);
  const P e = abs(q.hi) * (P(0x1p-62) + P(0x1p-100) / abs(s.hi) + P(0x1p-100) / abs(c.hi));
  return quick_round_e(q.hi, q.lo, e, out);
}

// e^a for 0 <= a < 709 as a normalised double-double.
template <int N>
KR_CR_FLATTEN inline Dd<N> exp_dd(Pd<N> a) {
  Pd<N> scale;
  const Dd<N> e0 = exp_core(a, &scale);
  const Dd<N> e = krind::KR_NS::fast_two_sum(e0.hi, e0.lo);
  return {e.hi * scale, e.lo * scale};
}

// sinh a for 2^-27 <= a < 0.25: a + a^3/6 (a double-double) + a^5 (1/5! + ... + a^10/15!).
template <int N>
KR_CR_FLATTEN inline Dd<N> sinh_small(Pd<N> a) {
  using namespace krind::KR_NS;
  using P = Pd<N>;
  const Dd<N> a2 = exact_product(a, a);
  const Dd<N> a3 = exact_product(a, a2.hi);
  const P a3l = a3.lo + a * a2.lo;
  const P q = a3.hi / P(6.0);
  const P ql = (fma(-q, P(6.0), a3.hi) + a3l) / P(6.0);  // the remainder exact
  const P x2 = a2.hi;
  const P pt = P(1.0 / 120) + x2 * (P(1.0 / 5040) + x2 * (P(1.0 / 362880) + x2 * (P(1.0 / 39916800) + x2 * (P(1.0 / 6227020800.0) + x2 * P(1.0 / 1307674368000.0)))));
  const Dd<N> s = fast_two_sum(a, q);
  return {s.hi, (s.lo + ql) + (a3.hi * x2) * pt};
}

enum class Hyperbolic { kSinh, kCosh, kTanh };
// SINH, COSH (2^-27 <= |x| < 709) and TANH (2^-27 <= |x| <= 20).
template <int N, Hyperbolic F>
KR_CR_FLATTEN inline Pm<N> hyperbolic_quick(Pd<N> x, Pd<N>* out) {
  using namespace krind::KR_NS;
  using P = Pd<N>;
  const P a = abs(x);
  const Pm<N> small = a < P(0.25);
  const Dd<N> one{P(1.0), P(0.0)};
  Dd<N> r;
  double eps = 0x1p-63;
  if (F == Hyperbolic::kCosh) {
    const Dd<N> E = exp_dd(a), inv = quick_div(one, E);
    const Dd<N> s = two_sum(E.hi, inv.hi);
    r = {P(0.5) * s.hi, P(0.5) * ((s.lo + E.lo) + inv.lo)};
    eps = 0x1p-64;
  } else if (F == Hyperbolic::kSinh) {
    const Dd<N> E = exp_dd(a), inv = quick_div(one, E);
    const Dd<N> s = two_sum(E.hi, -inv.hi);
    const Dd<N> big{P(0.5) * s.hi, P(0.5) * ((s.lo + E.lo) - inv.lo)};
    r = select(small, sinh_small(select(small, a, P(0.125))), big);
  } else {
    const Dd<N> E = exp_dd(P(2.0) * a);
    const Dd<N> n0 = two_sum(E.hi, P(-1.0)), d0 = two_sum(E.hi, P(1.0));
    const Dd<N> big = quick_div(fast_two_sum(n0.hi, n0.lo + E.lo), fast_two_sum(d0.hi, d0.lo + E.lo));
    const Dd<N> s0 = sinh_small(select(small, a, P(0.125)));
    const Dd<N> s = fast_two_sum(s0.hi, s0.lo);
    const Dd<N> sq = exact_product(s.hi, s.hi);
    const Dd<N> w0 = fast_two_sum(P(1.0), sq.hi);
    const Dd<N> w = fast_two_sum(w0.hi, w0.lo + (sq.lo + P(2.0) * (s.hi * s.lo)));
    P c;
    for (int i = 0; i < N; ++i) c.v[i] = sqrt(w.hi.v[i]);
    const P c2 = (fma(-c, c, w.hi) + w.lo) / (P(2.0) * c);
    r = select(small, quick_div(s, fast_two_sum(c, c2)), big);
  }
  if (F != Hyperbolic::kCosh) {
    const Pm<N> negative = x < P(0.0);
    r = select(negative, Dd<N>{-r.hi, -r.lo}, r);
  }
  return quick_round(r.hi, r.lo, eps, 0.0, out);
}

// atan x of a normalised double-double, 2^-27 <= |x| < 2^1000: y = |x| or 1/|x| in [0, 1],
// y = i/64 + d, atan y = atan(i/64) (the table) + atan t, t = (y - i/64) / (1 + y i/64), |t| <= 2^-7,
// by its series to t^9; pi/2 - atan(1/|x|) above 1. Unrounded.
template <int N>
KR_CR_FLATTEN inline Dd<N> atan_core(Dd<N> x) {
  using namespace krind::KR_NS;
  using P = Pd<N>;
  const Pm<N> negative = x.hi < P(0.0);
  const Dd<N> a = select(negative, Dd<N>{-x.hi, -x.lo}, x);
  const Pm<N> above = (a.hi > P(1.0)) | ((a.hi == P(1.0)) & (a.lo > P(0.0)));
  const Dd<N> y = select(above, quick_div(Dd<N>{P(1.0), P(0.0)}, a), a);
  const P fi = (y.hi * P(64.0) + P(0x1.8p52)) - P(0x1.8p52);
  const P c = fi * P(1.0 / 64);
  const Dd<N> num = two_sum(y.hi - c, y.lo);  // y.hi - c exact (Sterbenz, or c = 0)
  const Dd<N> p = exact_product(y.hi, c);
  const Dd<N> d0 = fast_two_sum(P(1.0), p.hi);
  const Dd<N> t = quick_div(num, fast_two_sum(d0.hi, d0.lo + (p.lo + y.lo * c)));
  const P t2 = t.hi * t.hi;
  const P tail = (t.hi * t2) * (P(-1.0 / 3) + t2 * (P(0.2) + t2 * (P(-1.0 / 7) + t2 * P(1.0 / 9))));
  const Pi<N> idx = to_int_round(fi) + to_int_round(fi);
  const P th = quick_gather(kAtanTable, idx), tl = quick_gather(kAtanTable + 1, idx);
  const Dd<N> s = two_sum(th, t.hi);
  const Dd<N> r{s.hi, ((s.lo + tl) + (t.lo - t2 * t.lo)) + tail};
  const Dd<N> u = two_sum(P(kPio2P1), -r.hi);
  const Dd<N> big{u.hi, ((u.lo + P(kPio2P2)) - r.lo) + P(kPio2P3)};
  const Dd<N> out = select(above, big, r);
  return select(negative, Dd<N>{-out.hi, -out.lo}, out);
}
// ATAN (2^-27 <= |x| < 2^1000), ASIN (2^-27 <= |x| < 1): atan(x / sqrt((1 - x)(1 + x))), ACOS
// (|x| < 1): 2 atan(sqrt((1 - x) / (1 + x))); the arguments within about 2^-100, which the
// arctangent passes on at most unchanged. Budget 2^-66.5 (the t^3 term),
// e 2^-63.
template <int N>
KR_CR_FLATTEN inline Pm<N> atan_quick(Pd<N> x, Pd<N>* out) {
  const Dd<N> r = atan_core(Dd<N>{x, Pd<N>(0.0)});
  return quick_round(r.hi, r.lo, 0x1p-63, 0.0, out);
}
// The square root of a normalised positive double-double: the root of the head, then the
// remainder (its head exact by a fused multiply-add) over twice it; about 2^-104 relative.
template <int N>
inline Dd<N> quick_sqrt(Dd<N> x) {
  Pd<N> c;
  for (int i = 0; i < N; ++i) c.v[i] = sqrt(x.hi.v[i]);
  return krind::KR_NS::fast_two_sum(c, (fma(-c, c, x.hi) + x.lo) / (Pd<N>(2.0) * c));
}
template <int N, bool Arcsine>
KR_CR_FLATTEN inline Pm<N> arc_quick(Pd<N> x, Pd<N>* out) {
  using namespace krind::KR_NS;
  using P = Pd<N>;
  const Dd<N> a = two_sum(P(1.0), -x);  // 1 - x and 1 + x exactly
  const Dd<N> b = two_sum(P(1.0), x);
  if (Arcsine) {
    const Dd<N> p = exact_product(a.hi, b.hi);
    const Dd<N> ab = fast_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
    const Dd<N> t = quick_div(Dd<N>{x, P(0.0)}, quick_sqrt(ab));
    const Dd<N> r = atan_core(fast_two_sum(t.hi, t.lo));
    return quick_round(r.hi, r.lo, 0x1p-63, 0.0, out);
  }
  const Dd<N> q = quick_div(a, b);
  const Dd<N> t = quick_sqrt(fast_two_sum(q.hi, q.lo));
  const Dd<N> r = atan_core(t);
  return quick_round(P(2.0) * r.hi, P(2.0) * r.lo, 0x1p-63, 0.0, out);
}

}  // namespace kr::ta::KR_NS
