// Set 1: the nine coefficients of set 0 in mixed precision. The reciprocal of v = sigma sqrt(T),
// the two normal densities, their derivative terms and every term of the second- and
// third-order planes are carried as double-doubles; the rest is set 0's arithmetic.
#include "greeks/bs_dd.h"
#include "greeks/bs_first_order.h"
#include "greeks/bs_kernels.h"

namespace kr::KR_NS {

namespace {
using namespace bs;

struct NCoef1 {
  V cS, csig, cr, cT;
  DD cSS, cSsig, csigsig, cSSS;
};

// Coefficients of N at x, with the density ph as a double-double and p + e = x^2 exactly.
inline NCoef1 n_coef1(V x, V p, V e, DD ph, V gS, V gsig, V gr, V gT, V aSS, V aSsig, V asigsig, V aSSS, V s2,
                      V sSSS, V s3) {
  const DD h = neg(scale(renorm(mul(ph, x)), V(0.5)));  // N''/2
  const DD s = two_sum(V(-1.0), p);
  const DD xm1 = fast_two_sum(s.hi, s.lo + e);  // x^2 - 1
  const DD G = renorm(mul(xm1, ph));
  const DD g = renorm(mul(DD{V(ddc::kSixthHi), V(ddc::kSixthLo)}, G));  // N'''/6
  NCoef1 c;
  c.cS = gS * ph.hi;
  c.csig = gsig * ph.hi;
  c.cr = gr * ph.hi;
  c.cT = gT * ph.hi;
  const V sSsig = fma(gsig, gS, gS * gsig);
  c.cSS = DDSum(mul(ph, aSS)).add(mul(h, s2)).done();
  c.cSsig = DDSum(mul(ph, aSsig)).add(mul(h, sSsig)).done();
  c.csigsig = DDSum(mul(ph, asigsig)).add(mul(h, gsig * gsig)).done();
  c.cSSS = DDSum(mul(ph, aSSS)).add(mul(h, sSSS)).add(mul(g, s3)).done();
  return c;
}
}  // namespace

void bs_greeks_set1(KR_BS_KERNEL_ARGS) {
  const Block b(n, first);
  const V s = b.load(S), sig = b.load(sigma), rr = b.load(r), t = b.load(T), k = b.load(K);
  const V om = b.omega(is_call);

  const FirstScalars c = first_scalars(s, k, sig, rr, t);

  // 1/v, its square and its cube in double-double; only the high parts (and the rounded cube)
  // are used afterwards.
  const V v_lo = fma(sig, c.sqrtT, -c.v);
  const V w0 = V(1.0) / c.v;
  const V delta = (fma(-w0, c.v, V(1.0)) - w0 * v_lo) / c.v;
  const DD wd = fast_two_sum(w0, delta);
  const V w = wd.hi;
  const V sq_p = w * w;
  V sq_e = fma(w, w, -sq_p);
  sq_e = fma(wd.lo, w, sq_e);
  sq_e = fma(wd.lo, w, sq_e);
  const DD w2d = fast_two_sum(sq_p, sq_e);
  const V w2 = w2d.hi;
  const DD w3d = renorm(mul(w2d, wd));
  const V w3 = w3d.hi + w3d.lo;

  const auto [x1, x2, disc, discr, discT, aS, asig, ar, aT, aSS, aSsig, asigsig, aSSS, bsig, bT] =
      first_terms(c, rr, t, om, w, w2, w3);

  const V N1 = bs_norm_cdf(x1, bs_norm_pdf(x1));
  const V N2 = bs_norm_cdf(x2, bs_norm_pdf(x2));

  const V p1 = x1 * x1, e1 = fma(x1, x1, -p1);
  const V p2 = x2 * x2, e2 = fma(x2, x2, -p2);
  const DD phi1 = norm_pdf_dd(p1, e1);
  const DD phi2 = norm_pdf_dd(p2, e2);

  const V s2 = aS * aS;
  const V sSSS = fma(aS, aSS, aS * aSS);
  const V s3 = s2 * aS;
  const NCoef1 P = n_coef1(x1, p1, e1, phi1, aS, asig, ar, aT, aSS, aSsig, asigsig, aSSS, s2, sSSS, s3);
  const NCoef1 R = n_coef1(x2, p2, e2, phi2, aS, bsig, ar, bT, aSS, aSsig, asigsig, aSSS, s2, sSSS, s3);

  const V Q0 = N2 * disc;
  const V QS = R.cS * disc;
  const V Qsig = R.csig * disc;
  const V Qr = fma(N2, discr, R.cr * disc);
  const V QT = fma(N2, discT, R.cT * disc);
  const DD QSS = renorm(mul(R.cSS, disc));
  const DD QSsig = renorm(mul(R.cSsig, disc));
  const DD Qsigsig = renorm(mul(R.csigsig, disc));
  const V QSSS = disc * (R.cSSS.hi + R.cSSS.lo);

  b.store(out, 0, om * (N1 * s - Q0 * k));
  b.store(out, 1, om * ((P.cS * s + N1) - QS * k));
  b.store(out, 2, om * (P.csig * s - Qsig * k));
  b.store(out, 3, om * (P.cr * s - Qr * k));
  b.store(out, 4, om * (P.cT * s - QT * k));

  const DD pl5 = sub(DDSum(mul(P.cSS, s)).add(dd(P.cS)).done(), renorm(mul(QSS, k)));
  const DD pl6 = sub(DDSum(mul(P.cSsig, s)).add(dd(P.csig)).done(), renorm(mul(QSsig, k)));
  const DD pl7 = sub(renorm(mul(P.csigsig, s)), renorm(mul(Qsigsig, k)));
  const DD pl8 = sub(DDSum(mul(P.cSSS, s)).add(P.cSS).done(), two_prod(QSSS, k));
  b.store(out, 5, om * pl5.hi + om * pl5.lo);
  b.store(out, 6, om * pl6.hi + om * pl6.lo);
  b.store(out, 7, om * pl7.hi + om * pl7.lo);
  b.store(out, 8, om * pl8.hi + om * pl8.lo);
}

}  // namespace kr::KR_NS
