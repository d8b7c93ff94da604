// The normalised Black function, its special functions and the Let's Be Rational initial guess,
// written once over an operations policy O so that the same source serves plain per-option code
// (O::V = double, O::M = bool, see black.h) and the kernels of every build (O::V = Vd, see
// black_lanes.h).
//
// O provides: types V (values) and M (masks); kEstrin (polynomials by Estrin's scheme rather
// than Horner's rule); kLogInverse (the lowest branch's guess inverts the normal distribution
// from the logarithm of its argument); madd(a, b, c) (a*b + c: fused in the fma family,
// a multiplication and an addition in the plain family); fma(a, b, c) (always fused: error-free
// transformations); exp, log (positive arguments, subnormals included); sqrt, abs; sel(m, a, b);
// any(m); land, lor, lnot.
//
// Lanes outside a regime may compute meaningless values there (never a fault); select() keeps
// only the lanes' own regime, so every lane gets the bits the scalar code gives it.
#pragma once

#include "numerics/black_coeffs.h"

namespace kr::black::impl {

inline constexpr double kSqrt2 = 1.4142135623730951;
inline constexpr double kSqrtHalf = 0.7071067811865476;
inline constexpr double kSqrt3 = 1.7320508075688772;
inline constexpr double kSqrtPiOver2 = 1.2533141373155003;
inline constexpr double kSqrt2Pi = 2.5066282746310002;
inline constexpr double kHalfLn2Pi = 0.9189385332046728;
inline constexpr double kTwoOverSqrtPi = 1.1283791670955126;
inline constexpr double kInvSqrtPi = 0.5641895835477563;
inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoSqrt2 = 2.8284271247461903;
inline constexpr double kSqrt6 = 2.449489742783178;
inline constexpr double kTwo105 = 4.056481920730334e31;        // 2^105
inline constexpr double kMinusOneEps = -0.9999999850988388;     // -(1 - 2^-26)
inline constexpr double kDblMin = 2.2250738585072014e-308;
inline constexpr double kDblMax = 1.7976931348623157e308;

// c[0] + c[1] x + ... + c[N-1] x^(N-1): by Horner's rule in the fused family; by Estrin's
// scheme (pairs, then pairs of pairs in x^2, x^4, ...) where the policy asks for it, which halves
// the chain of dependent operations for the same accuracy on the well-conditioned polynomials
// used here.
template <class O, int N>
inline typename O::V poly(const double (&c)[N], typename O::V x) {
  using V = typename O::V;
  if constexpr (O::kEstrin && N > 2) {
    constexpr int M = (N + 1) / 2;
    V t[M];
    for (int i = 0; i < M; ++i) t[i] = (2 * i + 1 < N) ? O::madd(V(c[2 * i + 1]), x, V(c[2 * i])) : V(c[2 * i]);
    V p = x * x;
    for (int m = M; m > 1; m = (m + 1) / 2) {
      for (int i = 0; i < m / 2; ++i) t[i] = O::madd(t[2 * i + 1], p, t[2 * i]);
      if (m & 1) t[m / 2] = t[m - 1];
      if (m > 2) p = p * p;
    }
    return t[0];
  } else {
    V r = V(c[N - 1]);
    for (int k = N - 2; k >= 0; --k) r = O::madd(r, x, V(c[k]));
    return r;
  }
}

// Cody's and Acklam's coefficients in the order of poly() (constant first); the monic
// denominators with their leading 1.
inline constexpr double kErfNum[5] = {blackc::kCodyA[3], blackc::kCodyA[2], blackc::kCodyA[1], blackc::kCodyA[0],
                                      blackc::kCodyA[4]};
inline constexpr double kErfDen[5] = {blackc::kCodyB[3], blackc::kCodyB[2], blackc::kCodyB[1], blackc::kCodyB[0], 1.0};
inline constexpr double kErfcxMidNum[9] = {blackc::kCodyC[7], blackc::kCodyC[6], blackc::kCodyC[5],
                                           blackc::kCodyC[4], blackc::kCodyC[3], blackc::kCodyC[2],
                                           blackc::kCodyC[1], blackc::kCodyC[0], blackc::kCodyC[8]};
inline constexpr double kErfcxMidDen[9] = {blackc::kCodyD[7], blackc::kCodyD[6], blackc::kCodyD[5],
                                           blackc::kCodyD[4], blackc::kCodyD[3], blackc::kCodyD[2],
                                           blackc::kCodyD[1], blackc::kCodyD[0], 1.0};
inline constexpr double kErfcxLargeNum[6] = {blackc::kCodyP[4], blackc::kCodyP[3], blackc::kCodyP[2],
                                             blackc::kCodyP[1], blackc::kCodyP[0], blackc::kCodyP[5]};
inline constexpr double kErfcxLargeDen[6] = {blackc::kCodyQ[4], blackc::kCodyQ[3], blackc::kCodyQ[2],
                                             blackc::kCodyQ[1], blackc::kCodyQ[0], 1.0};
inline constexpr double kAcklamCentralNum[6] = {blackc::kAcklamA[5], blackc::kAcklamA[4], blackc::kAcklamA[3],
                                                blackc::kAcklamA[2], blackc::kAcklamA[1], blackc::kAcklamA[0]};
inline constexpr double kAcklamCentralDen[6] = {1.0, blackc::kAcklamB[4], blackc::kAcklamB[3],
                                                blackc::kAcklamB[2], blackc::kAcklamB[1], blackc::kAcklamB[0]};
inline constexpr double kAcklamTailNum[6] = {blackc::kAcklamC[5], blackc::kAcklamC[4], blackc::kAcklamC[3],
                                             blackc::kAcklamC[2], blackc::kAcklamC[1], blackc::kAcklamC[0]};
inline constexpr double kAcklamTailDen[5] = {1.0, blackc::kAcklamD[3], blackc::kAcklamD[2], blackc::kAcklamD[1],
                                             blackc::kAcklamD[0]};
// 1/1!, ..., 1/14!: e^x - 1 = x poly(x).
inline constexpr double kExpm1Taylor[14] = {
    blackc::kInvFact[1], blackc::kInvFact[2],  blackc::kInvFact[3],  blackc::kInvFact[4],  blackc::kInvFact[5],
    blackc::kInvFact[6], blackc::kInvFact[7],  blackc::kInvFact[8],  blackc::kInvFact[9],  blackc::kInvFact[10],
    blackc::kInvFact[11], blackc::kInvFact[12], blackc::kInvFact[13], blackc::kInvFact[14]};

// ---- exponential family -------------------------------------------------------------------

// e^x - 1 for x <= 0: the Taylor polynomial of degree 14 above -0.35, else e^x - 1.
template <class O>
inline typename O::V expm1_poly(typename O::V x) {
  using V = typename O::V;
  using M = typename O::M;
  const M near = x > V(-0.35);
  V r = V(0.0);
  if (O::any(near)) {
    r = O::sel(near, x * poly<O>(kExpm1Taylor, x), r);
  }
  const M far = O::lnot(near);
  if (O::any(far)) r = O::sel(far, O::exp(x) - V(1.0), r);
  return r;
}

// ---- error functions (W. J. Cody's rational approximations) --------------------------------

// erf(z) for |z| <= 0.46875.
template <class O>
inline typename O::V erf_rational(typename O::V z) {
  using V = typename O::V;
  using namespace blackc;
  const V y = z * z;
  const V n = poly<O>(kErfNum, y);
  const V d = poly<O>(kErfDen, y);
  return z * n / d;
}

// erfcx(z) = e^(z^2) erfc(z) on 0.46875 < z <= 4.
template <class O>
inline typename O::V erfcx_mid(typename O::V z) {
  return poly<O>(kErfcxMidNum, z) / poly<O>(kErfcxMidDen, z);
}

// erfcx(z) for z > 4: (1/sqrt(pi) - w P(w)/Q(w)) / z, w = 1/z^2.
template <class O>
inline typename O::V erfcx_large(typename O::V z) {
  using V = typename O::V;
  using namespace blackc;
  const V w = V(1.0) / (z * z);
  return (V(kInvSqrtPi) - w * poly<O>(kErfcxLargeNum, w) / poly<O>(kErfcxLargeDen, w)) / z;
}

// erfcx(z) for z >= 0 over Cody's three intervals.
template <class O>
inline typename O::V erfcx_rational(typename O::V z) {
  using V = typename O::V;
  using M = typename O::M;
  const M small = z <= V(0.46875);
  const M large = z > V(4.0);
  const M mid = O::lnot(O::lor(small, large));
  V r = V(0.0);
  if (O::any(small)) r = O::sel(small, O::exp(z * z) * (V(1.0) - erf_rational<O>(z)), r);
  if (O::any(mid)) r = O::sel(mid, erfcx_mid<O>(z), r);
  if (O::any(large)) r = O::sel(large, erfcx_large<O>(z), r);
  return r;
}

// 1 - erfcx(v) for 0 <= v <= 1/3 without the cancellation of the difference.
template <class O>
inline typename O::V one_minus_erfcx_small(typename O::V v) {
  using V = typename O::V;
  using namespace blackc;
  const V r = poly<O>(kOmErfcxP, v) / poly<O>(kOmErfcxQ, v);
  return v * O::madd(-v, r, V(kTwoOverSqrtPi));
}

// ---- inverse normal (P. J. Acklam) ---------------------------------------------------------

// The two rational forms: the lower tail in q = sqrt(-2 ln p), the centre in q = p - 1/2.
template <class O>
inline typename O::V acklam_tail(typename O::V q) {
  using namespace blackc;
  return poly<O>(kAcklamTailNum, q) / poly<O>(kAcklamTailDen, q);
}
template <class O>
inline typename O::V acklam_central(typename O::V q) {
  using namespace blackc;
  const typename O::V rr = q * q;
  return q * poly<O>(kAcklamCentralNum, rr) / poly<O>(kAcklamCentralDen, rr);
}

// Phi^-1(p) for 0 < p < 1 to about 1e-9 relative: the lower-tail form below 0.02425, the
// central form elsewhere (no refinement: it serves as a starting point).
template <class O>
inline typename O::V inverse_normal_rational(typename O::V p) {
  using V = typename O::V;
  using M = typename O::M;
  const M tail = p < V(0.02425);
  V r = V(0.0);
  if (O::any(tail)) {
    const V q = O::sqrt(V(-2.0) * O::log(O::sel(tail, p, V(0.5))));
    r = O::sel(tail, acklam_tail<O>(q), r);
  }
  const M central = O::lnot(tail);
  if (O::any(central)) {
    r = O::sel(central, acklam_central<O>(p - V(0.5)), r);
  }
  return r;
}

// Phi^-1(p) from lp = ln p < 0 for a caller that holds the logarithm: the tail form takes it as
// it is and only the central form needs p = e^lp.
template <class O>
inline typename O::V inverse_normal_from_log(typename O::V lp) {
  using V = typename O::V;
  using M = typename O::M;
  const M tail = lp < V(-3.719338661598645);  // ln 0.02425
  V r = V(0.0);
  if (O::any(tail)) {
    const V q = O::sqrt(V(-2.0) * O::sel(tail, lp, V(-1.0)));
    r = O::sel(tail, acklam_tail<O>(q), r);
  }
  const M central = O::lnot(tail);
  if (O::any(central)) {
    r = O::sel(central, acklam_central<O>(O::exp(O::sel(central, lp, V(-1.0))) - V(0.5)), r);
  }
  return r;
}

// ---- normalised Black function ---------------------------------------------------------------

// alpha(h) = 1 + h Phi(h)/phi(h) for h <= 0.
template <class O>
inline typename O::V small_t_alpha(typename O::V h) {
  using V = typename O::V;
  using M = typename O::M;
  using namespace blackc;
  const M tail = h < V(-4.0);
  const M near = h > V(-0.46875);
  const M mid = O::lnot(O::lor(tail, near));
  V r = V(0.0);
  if (O::any(tail)) {
    const V psi = V(1.0) / (h * h);
    r = O::sel(tail, psi * O::madd(psi, poly<O>(kAlphaTailP, psi) / poly<O>(kAlphaTailQ, psi), V(1.0)), r);
  }
  if (O::any(mid)) {
    const V a = -h;
    r = O::sel(mid, poly<O>(kAlphaMidP, a) / poly<O>(kAlphaMidQ, a), r);
  }
  if (O::any(near)) {
    r = O::sel(near, O::madd(h * V(kSqrtPiOver2), erfcx_rational<O>(-h * V(kSqrtHalf)), V(1.0)), r);
  }
  return r;
}

// nu(x, s) = e^(-(h^2 + t^2)/2) / sqrt(2 pi), h = x/s, t = s/2.
template <class O>
inline typename O::V vega_normalised(typename O::V x, typename O::V s) {
  using V = typename O::V;
  const V h = x / s;
  const V t = V(0.5) * s;
  return O::exp(V(-0.5) * (h * h + t * t) - V(kHalfLn2Pi));
}

template <class V>
struct BlackNormalised {
  V b;             // b(x, s)
  V b_over_vega;   // b / nu, representable where b underflows
  V bmax_minus_b;  // b_max - b
};

// The normalised call price b(x, s) = Phi(h + t) e^(x/2) - Phi(h - t) e^(-x/2) for x <= 0,
// s > 0, with b_max = e^(x/2), by the asymptotic expansion far from the money, the small-t
// expansion for small total volatility, and erfcx otherwise.
// The same with nu = vega_normalised(x, s) supplied by a caller that needs it as well.
template <class O>
inline BlackNormalised<typename O::V> black_normalised_nu(typename O::V x, typename O::V s, typename O::V bmax,
                                                          typename O::V nu) {
  using V = typename O::V;
  using M = typename O::M;
  using namespace blackc;
  const V h = x / s;
  const V t = V(0.5) * s;
  const M asym = O::land(x < V(-13.0) * s, O::madd(s * s, V(0.5), V(12.28977589618657) * s) + x < V(0.0));
  const M smallt = O::land(O::lnot(asym), (s * s - V(0.4204482076268573) * s) + x / V(13.0) < V(0.0));
  const M reg = O::lnot(O::lor(asym, smallt));
  V bov = V(0.0), b = V(0.0), bmb = V(0.0);
  if (O::any(asym)) {
    const V om = (h + t) * (h - t);
    const V zr = t / h;
    const V zeta = zr * zr;
    const V er = h / om;
    const V eta = er * er;
    // A = sum_k (-1)^k (2k-1)!! eta^k P_k(zeta), nested from the last term.
    V A = V(0.0);
    for (int k = 16; k >= 0; --k) {
      V pk = V(kAsymBinom[k][k]);
      for (int j = k - 1; j >= 0; --j) pk = O::madd(pk, zeta, V(kAsymBinom[k][j]));
      A = (k == 16) ? pk : O::madd(V(-(2.0 * k + 1.0)) * eta, A, pk);
    }
    const V q = t / om * A;
    bov = O::sel(asym, q, bov);
    const V bb = nu * q;
    b = O::sel(asym, bb, b);
    bmb = O::sel(asym, bmax - bb, bmb);
  }
  if (O::any(smallt)) {
    const V a = small_t_alpha<O>(h);
    const V h2 = h * h;
    const V w = t * t;
    const V c1 = O::madd(a, h2, O::madd(V(3.0), a, V(-1.0))) / V(6.0);
    const V c2 = O::madd(h2, O::madd(a, h2, O::madd(V(10.0), a, V(-1.0))), O::madd(V(15.0), a, V(-7.0))) / V(120.0);
    const V c3 = O::madd(h2,
                         O::madd(h2, O::madd(a, h2, O::madd(V(21.0), a, V(-1.0))), O::madd(V(105.0), a, V(-18.0))),
                         O::madd(V(105.0), a, V(-57.0))) /
                 V(5040.0);
    const V c4 =
        O::madd(h2,
                O::madd(h2, O::madd(h2, O::madd(a, h2, O::madd(V(36.0), a, V(-1.0))), O::madd(V(378.0), a, V(-33.0))),
                        O::madd(V(1260.0), a, V(-285.0))),
                O::madd(V(945.0), a, V(-561.0))) /
        V(362880.0);
    const V c5 =
        O::madd(h2,
                O::madd(h2,
                        O::madd(h2, O::madd(h2, O::madd(a, h2, O::madd(V(55.0), a, V(-1.0))), O::madd(V(990.0), a, V(-52.0))),
                                O::madd(V(6930.0), a, V(-840.0))),
                        O::madd(V(17325.0), a, V(-4680.0))),
                O::madd(V(10395.0), a, V(-6555.0))) /
        V(39916800.0);
    const V c6 =
        O::madd(h2,
                O::madd(h2,
                        O::madd(h2,
                                O::madd(h2,
                                        O::madd(h2, O::madd(a, h2, O::madd(V(78.0), a, V(-1.0))),
                                                O::madd(V(2145.0), a, V(-75.0))),
                                        O::madd(V(25740.0), a, V(-1926.0))),
                                O::madd(V(135135.0), a, V(-20370.0))),
                        O::madd(V(270270.0), a, V(-82845.0))),
                O::madd(V(135135.0), a, V(-89055.0))) /
        V(6227020800.0);
    V ser = O::madd(w, c6, c5);
    ser = O::madd(w, ser, c4);
    ser = O::madd(w, ser, c3);
    ser = O::madd(w, ser, c2);
    ser = O::madd(w, ser, c1);
    ser = O::madd(w, ser, a);
    const V q = (V(2.0) * t) * ser;
    bov = O::sel(smallt, q, bov);
    const V bb = nu * q;
    b = O::sel(smallt, bb, b);
    bmb = O::sel(smallt, bmax - bb, bmb);
  }
  if (O::any(reg)) {
    const V p1 = -(h + t) * V(kSqrtHalf);
    const V p2 = (t - h) * V(kSqrtHalf);
    const V eps = V(kSqrt2Pi) * nu;  // e^(-(h^2 + t^2)/2)
    const V half_eps = V(0.5) * eps;
    const V e2 = erfcx_rational<O>(p2);
    const M otm = h + t <= V(0.0);  // p1 >= 0
    const V a1 = O::abs(p1);
    const V e1 = erfcx_rational<O>(a1);
    // h + t <= 0
    const V b_otm = half_eps * (e1 - e2);
    // h + t > 0: C1 = b_max - b, C2 = b_max (erf|p1| + erf p2)/2
    const V C1 = half_eps * (e1 + e2);
    const M s1 = a1 <= V(0.46875);
    const M s2 = p2 <= V(0.46875);
    V erf1 = V(1.0) - e1 * eps / bmax;
    V erf2 = V(1.0) - e2 * eps * bmax;
    const M itm = O::land(O::lnot(otm), reg);
    if (O::any(O::land(itm, O::lor(s1, s2)))) {
      erf1 = O::sel(s1, erf_rational<O>(a1), erf1);
      erf2 = O::sel(s2, erf_rational<O>(p2), erf2);
    }
    const V C2 = V(0.5) * bmax * (erf1 + erf2);
    const M use2 = C2 < C1;
    V b_itm = bmax - C1;
    if (O::any(O::land(itm, use2))) b_itm = O::sel(use2, C2 + expm1_poly<O>(x) * half_eps * e2, b_itm);
    V br = O::sel(otm, b_otm, b_itm);
    const V bmr = O::sel(otm, bmax - b_otm, C1);
    br = O::sel(br < V(0.0), V(0.0), br);
    b = O::sel(reg, br, b);
    bmb = O::sel(reg, bmr, bmb);
    bov = O::sel(reg, br / nu, bov);
  }
  return {b, bov, bmb};
}

template <class O>
inline BlackNormalised<typename O::V> black_normalised(typename O::V x, typename O::V s, typename O::V bmax) {
  return black_normalised_nu<O>(x, s, bmax, vega_normalised<O>(x, s));
}

// ---- Let's Be Rational initial guess -------------------------------------------------------

// Delbourgo-Gregory rational cubic through (x_l, y_l), (x_r, y_r) with end slopes d_l, d_r
// and control parameter c, at t = (X - x_l)/h with its complement omt = 1 - t given separately
// (the caller may hold it without cancellation).
template <class O>
inline typename O::V rational_cubic_t(typename O::V t, typename O::V omt, typename O::V h, typename O::V yl,
                                      typename O::V yr, typename O::V dl, typename O::V dr, typename O::V c) {
  using V = typename O::V;
  const V t2 = t * t;
  const V o2 = omt * omt;
  const V num = yr * (t2 * t) + (c * yr - h * dr) * (t2 * omt) + (c * yl + h * dl) * (t * o2) + yl * (o2 * omt);
  const V den = V(1.0) + (c - V(3.0)) * (t * omt);
  V r = num / den;
  r = O::sel(c >= V(kTwo105), yr * t + yl * omt, r);
  return O::sel(h == V(0.0), V(0.5) * (yl + yr), r);
}

template <class O>
inline typename O::V rational_cubic(typename O::V X, typename O::V xl, typename O::V xr, typename O::V yl,
                                    typename O::V yr, typename O::V dl, typename O::V dr, typename O::V c) {
  using V = typename O::V;
  const V h = xr - xl;
  const V t = (X - xl) / h;
  return rational_cubic_t<O>(t, V(1.0) - t, h, yl, yr, dl, dr, c);
}

// The smallest control parameter that keeps the segment's monotonicity and convexity.
template <class O>
inline typename O::V rational_cubic_min_control(typename O::V dl, typename O::V dr, typename O::V lam,
                                                bool prefer_shape) {
  using V = typename O::V;
  using M = typename O::M;
  const V tiny_term = V(prefer_shape ? kTwo105 : -kDblMax);
  const M monotone = O::land(dl * lam >= V(0.0), dr * lam >= V(0.0));
  const M convex = O::land(dl <= lam, lam <= dr);
  const M concave = O::land(dl >= lam, lam >= dr);
  const M cc = O::lor(convex, concave);
  V c1 = O::sel(O::abs(lam) < V(kDblMin), tiny_term, (dl + dr) / lam);
  c1 = O::sel(monotone, c1, V(-kDblMax));
  const V dd = dr - dl;
  const V den_r = dr - lam;
  const V den_l = lam - dl;
  const V ta = O::sel(O::abs(den_r) < V(kDblMin), tiny_term, O::abs(dd / den_r));
  const V tb = O::sel(O::abs(den_l) < V(kDblMin), tiny_term, O::abs(dd / den_l));
  V c2 = O::sel(ta > tb, ta, tb);
  // Not convex or concave: no term, except that a monotone segment asks for the bound when
  // shape preservation is preferred.
  const V c2_none = prefer_shape ? O::sel(monotone, V(kTwo105), V(-kDblMax)) : V(-kDblMax);
  c2 = O::sel(cc, c2, c2_none);
  V m = V(kMinusOneEps);
  m = O::sel(c1 > m, c1, m);
  m = O::sel(c2 > m, c2, m);
  return O::sel(O::lor(monotone, cc), m, V(kMinusOneEps));
}

// Control parameter giving the second derivative d2 at the left (or right) end, raised to the
// shape-preserving minimum.
template <class O>
inline typename O::V rational_cubic_control(typename O::V xl, typename O::V xr, typename O::V yl, typename O::V yr,
                                            typename O::V dl, typename O::V dr, typename O::V d2, bool left_end,
                                            bool prefer_shape) {
  using V = typename O::V;
  const V h = xr - xl;
  const V lam = (yr - yl) / h;
  const V num = V(0.5) * h * d2 + (dr - dl);
  const V den = left_end ? lam - dl : dr - lam;
  V c = O::sel(O::abs(den) < V(kDblMin), O::sel(num > V(0.0), V(kTwo105), V(kMinusOneEps)), num / den);
  const V cmin = rational_cubic_min_control<O>(dl, dr, lam, prefer_shape);
  return O::sel(cmin > c, cmin, c);
}

// b(x, s_l)/b_max and b(x, s_h)/b_max as functions of the central point s_c.
template <class O>
inline typename O::V lower_boundary_ratio(typename O::V sc) {
  using V = typename O::V;
  using M = typename O::M;
  using namespace blackc;
  const M low = sc < V(kTwoSqrt2);
  V r = V(0.0);
  if (O::any(low)) {
    const V g = poly<O>(kBlLowP, sc) / poly<O>(kBlLowQ, sc);
    r = O::sel(low, (sc * sc) * O::madd(sc, O::madd(sc, g, V(kBlC1)), V(kBlC0)), r);
  }
  const M high = O::lnot(low);
  if (O::any(high)) {
    const V u = V(1.0) / sc;
    const V g = poly<O>(kBlHighP, u) / (sc * poly<O>(kBlHighQ, u));
    r = O::sel(high, O::madd(V(kBInfScale) / sc, g - V(kSqrtPiOver2), V(kBlInf)), r);
  }
  return r;
}

template <class O>
inline typename O::V upper_boundary_ratio(typename O::V sc) {
  using V = typename O::V;
  using M = typename O::M;
  using namespace blackc;
  const M low = sc < V(kSqrt6);
  V r = V(0.0);
  if (O::any(low)) {
    const V g = poly<O>(kBhLowP, sc) / poly<O>(kBhLowQ, sc);
    r = O::sel(low, O::madd(sc * sc, O::madd(sc, g, V(kBhC2)), V(kBh0)), r);
  }
  const M high = O::lnot(low);
  if (O::any(high)) {
    const V u = V(1.0) / sc;
    const V g = poly<O>(kBhHighP, u) / (sc * poly<O>(kBhHighQ, u));
    r = O::sel(high, O::madd(V(kBInfScale) / sc, g - V(kSqrtPiOver2), V(kBhInf)), r);
  }
  return r;
}

template <class V>
struct LbrGuess {
  V s0;      // initial total volatility
  V branch;  // 0 lowest, 1 lower middle, 2 upper middle, 3 highest (as a double in lanes)
  V s_c, s_l, s_h;
  V b_c, b_l, b_h;
  V nu_c;
  V E;       // 1 - erfcx(sqrt(-x)) = 2 b_c / b_max
};

// The points of the guess from s_c and E = 1 - erfcx(s_c / sqrt 2).
template <class O>
inline void lbr_points(LbrGuess<typename O::V>& g, typename O::V sc, typename O::V bmax, typename O::V E) {
  using V = typename O::V;
  g.s_c = sc;
  g.b_c = V(0.5) * bmax * E;
  g.nu_c = bmax / V(kSqrt2Pi);
  g.s_l = sc - V(kSqrtPiOver2) * E;
  g.s_h = sc + V(kSqrtPiOver2) * (V(2.0) - E);
}

// The central point and the branch of the normalised price beta of log-moneyness x <= 0,
// b_max = e^(x/2), 0 < beta < b_max (s0 is left 0). With kBothBounds false only the boundary
// price on beta's side of b_c is formed (b_l below it, b_h above it; the other one is 0).
// E = 1 - erfcx(sqrt(-x)) = 2 b_c / b_max.
template <class O>
inline typename O::V lbr_central_E(typename O::V x) {
  using V = typename O::V;
  using M = typename O::M;
  const V v = O::sqrt(-x);
  const M vs = v <= V(1.0 / 3.0);
  V E = V(0.0);
  if (O::any(vs)) E = O::sel(vs, one_minus_erfcx_small<O>(v), E);
  const M vl = O::lnot(vs);
  if (O::any(vl)) E = O::sel(vl, V(1.0) - erfcx_rational<O>(v), E);
  return E;
}

// lbr_central from its E, for a caller that formed E apart.
template <class O, bool kBothBounds = true>
inline LbrGuess<typename O::V> lbr_central_with(typename O::V x, typename O::V beta, typename O::V bmax,
                                                typename O::V E) {
  using V = typename O::V;
  using M = typename O::M;
  LbrGuess<V> g;
  const V sc = V(kSqrt2) * O::sqrt(-x);
  g.E = E;
  lbr_points<O>(g, sc, bmax, E);
  const M below_c = beta < g.b_c;
  g.b_l = V(0.0);
  g.b_h = V(0.0);
  if (kBothBounds || O::any(below_c)) g.b_l = bmax * lower_boundary_ratio<O>(sc);
  if (kBothBounds || O::any(O::lnot(below_c))) g.b_h = bmax * upper_boundary_ratio<O>(sc);
  const M br0 = O::land(below_c, beta < g.b_l);
  const M br1 = O::land(below_c, O::lnot(br0));
  const M br3 = O::land(O::lnot(below_c), beta > g.b_h);
  const M br2 = O::land(O::lnot(below_c), O::lnot(br3));
  g.branch = O::sel(br0, V(0.0), O::sel(br1, V(1.0), O::sel(br2, V(2.0), V(3.0))));
  g.s0 = V(0.0);
  return g;
}

template <class O, bool kBothBounds = true>
inline LbrGuess<typename O::V> lbr_central(typename O::V x, typename O::V beta, typename O::V bmax) {
  return lbr_central_with<O, kBothBounds>(x, beta, bmax, lbr_central_E<O>(x));
}

// lbr_central's result again from its E, the boundary price of the branch (b_l on branches 0
// and 1, b_h on 2 and 3) and the branch, for a caller that kept only these.
template <class O>
inline LbrGuess<typename O::V> lbr_central_from(typename O::V x, typename O::V bmax, typename O::V E,
                                                typename O::V edge, typename O::V branch) {
  using V = typename O::V;
  LbrGuess<V> g;
  g.E = E;
  lbr_points<O>(g, V(kSqrt2) * O::sqrt(-x), bmax, E);
  const auto low = branch <= V(1.0);
  g.b_l = O::sel(low, edge, V(0.0));
  g.b_h = O::sel(low, V(0.0), edge);
  g.branch = branch;
  g.s0 = V(0.0);
  return g;
}

// The lowest branch in stages, for callers that run each stage over many options in turn.
// The lower map f = (2 pi / sqrt 27) |x| Phi(-|x| / (sqrt 3 s))^3 at s_l: its value and its
// first two derivatives in b.
template <class V>
struct LowestMap {
  V fl, fl1, fl2;
};
template <class O>
inline LowestMap<typename O::V> lowest_map(typename O::V x, typename O::V sl) {
  using V = typename O::V;
  const V ax = O::abs(x);
  const V z = ax / (V(kSqrt3) * sl);
  const V z2 = z * z;
  const V ex = erfcx_rational<O>(z * V(kSqrtHalf));  // Phi(-z) = ex e^(-z^2/2) / 2
  const V Nz = V(0.5) * ex * O::exp(V(-0.5) * z2);
  const V sl2 = sl * sl;
  LowestMap<V> mp;
  mp.fl = V(2.0 * kPi / 5.196152422706632) * ax * (Nz * Nz * Nz);
  mp.fl1 = V(0.5 * kPi) * z2 * (ex * ex) * O::exp(V(0.125) * sl2);
  const V nz_over_phi = V(kSqrtPiOver2) * ex;
  mp.fl2 = V(kPi / 6.0) * (z2 / (sl2 * sl)) * (V(0.5) * ex) *
           (V(8.0 * kSqrt3) * sl * ax + (V(3.0) * sl2 * (sl2 - V(8.0)) - V(8.0) * (x * x)) * nz_over_phi) *
           O::exp(V(1.5) * z2 + V(0.25) * sl2);
  return mp;
}

// The map interpolated in b at beta (0 < beta < b_l), divided by |x|: the argument of the
// logarithm that inverts it.
template <class O>
inline typename O::V lowest_map_ratio(const LowestMap<typename O::V>& mp, typename O::V x, typename O::V beta,
                                      typename O::V b_l) {
  using V = typename O::V;
  const V c = rational_cubic_control<O>(V(0.0), b_l, V(0.0), mp.fl, V(1.0), mp.fl1, mp.fl2, false, true);
  V f = rational_cubic<O>(beta, V(0.0), b_l, V(0.0), mp.fl, V(1.0), mp.fl1, c);
  const V tt = beta / b_l;
  f = O::sel(f > V(0.0), f, O::madd(mp.fl, tt, b_l * (V(1.0) - tt)) * tt);
  return f / O::abs(x);
}

// The guess s0 from l = ln(f/|x|).
template <class O>
inline typename O::V lowest_guess(typename O::V x, typename O::V l) {
  using V = typename O::V;
  V inv;
  if constexpr (O::kLogInverse) {
    // ln p = ln(f/|x|)/3 + ln 0.9386...: no exponential and logarithm in and out of the cube.
    inv = inverse_normal_from_log<O>(l / V(3.0) + V(-0.06331954446906031));
  } else {
    const V cube = O::exp(l / V(3.0));
    inv = inverse_normal_rational<O>(V(0.9386434874273836) * cube);
  }
  return O::abs(x / (V(kSqrt3) * inv));
}

// The initial guess s0 on g's branch (g from lbr_central of the same x, beta, b_max); bmb =
// b_max - beta formed without cancellation.
template <class O>
inline typename O::V lbr_branch_guess(const LbrGuess<typename O::V>& g, typename O::V x, typename O::V beta,
                                      typename O::V bmax, typename O::V bmb) {
  using V = typename O::V;
  using M = typename O::M;
  const V sc = g.s_c;
  const M br0 = g.branch == V(0.0);
  const M br1 = g.branch == V(1.0);
  const M br2 = g.branch == V(2.0);
  const M br3 = g.branch == V(3.0);
  V s0 = V(0.0);
  if (O::any(br1)) {
    // s as a function of b between (b_l, s_l) and (b_c, s_c), zero curvature at the right end.
    const V dl = V(1.0) / vega_normalised<O>(x, g.s_l);
    const V dr = V(1.0) / g.nu_c;
    const V c = rational_cubic_control<O>(g.b_l, g.b_c, g.s_l, sc, dl, dr, V(0.0), false, false);
    s0 = O::sel(br1, rational_cubic<O>(beta, g.b_l, g.b_c, g.s_l, sc, dl, dr, c), s0);
  }
  if (O::any(br2)) {
    const V dl = V(1.0) / g.nu_c;
    const V dr = V(1.0) / vega_normalised<O>(x, g.s_h);
    const V c = rational_cubic_control<O>(g.b_c, g.b_h, sc, g.s_h, dl, dr, V(0.0), true, false);
    s0 = O::sel(br2, rational_cubic<O>(beta, g.b_c, g.b_h, sc, g.s_h, dl, dr, c), s0);
  }
  if (O::any(br0)) {
    const LowestMap<V> mp = lowest_map<O>(x, g.s_l);
    s0 = O::sel(br0, lowest_guess<O>(x, O::log(lowest_map_ratio<O>(mp, x, beta, g.b_l))), s0);
  }
  if (O::any(br3)) {
    // The upper map f = Phi(-s/2) interpolated in b towards (b_max, 0).
    const V sh = g.s_h;
    const V xs = x / sh;
    const V wh = xs * xs;
    const V ex = erfcx_rational<O>(V(0.5 * kSqrtHalf) * sh);
    const V fh = V(0.5) * ex * O::exp(V(-0.125) * (sh * sh));
    const V fh1 = V(-0.5) * O::exp(V(0.5) * wh);
    const V fh2 = V(kSqrtPiOver2) * O::exp(wh + V(0.125) * (sh * sh)) * wh / sh;
    const V span = bmax - g.b_h;
    const V tt = (beta - g.b_h) / span;
    const V omt = bmb / span;
    V f = V(0.0);
    const M curv = O::land(fh2 > V(-1.3407807929942596e154), fh2 < V(1.3407807929942596e154));
    if (O::any(O::land(br3, curv))) {
      const V c = rational_cubic_control<O>(g.b_h, bmax, fh, V(0.0), fh1, V(-0.5), fh2, true, true);
      f = O::sel(curv, rational_cubic_t<O>(tt, omt, span, fh, V(0.0), fh1, V(-0.5), c), f);
    }
    f = O::sel(f > V(0.0), f, omt * O::madd(fh, omt, V(0.5) * span * tt));
    s0 = O::sel(br3, V(-2.0) * inverse_normal_rational<O>(f), s0);
  }
  return s0;
}

// The central point, the branch and the initial guess of the total volatility s for the
// normalised price beta of log-moneyness x <= 0, b_max = e^(x/2), bmb = b_max - beta formed
// without cancellation. Requires 0 < beta < b_max.
template <class O, bool kBothBounds = true>
inline LbrGuess<typename O::V> lbr_initial_guess(typename O::V x, typename O::V beta, typename O::V bmax,
                                                 typename O::V bmb) {
  LbrGuess<typename O::V> g = lbr_central<O, kBothBounds>(x, beta, bmax);
  g.s0 = lbr_branch_guess<O>(g, x, beta, bmax, bmb);
  return g;
}

}  // namespace kr::black::impl
