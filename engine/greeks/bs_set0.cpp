// Set 0: the value and 8 Greeks of a lane block, as Taylor coefficients in (S, sigma, r, T).
//
// Every operation is written in the order and grouping that fixes its bits; a fused
// multiply-add appears only where fma is written, so the three builds agree bit for bit.
#include "greeks/bs_first_order.h"
#include "greeks/bs_kernels.h"
#include "greeks/bs_lanes.h"

namespace kr::KR_NS {

namespace {
using namespace bs;

// Taylor coefficients of N at x = x0 + (first-order terms g) + (second- and third-order terms a).
struct NCoef {
  V c0, cS, csig, cr, cT, cSS, cSsig, csigsig, cSSS;
};

inline NCoef n_coef(V x, V ph, V Nx, V gS, V gsig, V gr, V gT, V aSS, V aSsig, V asigsig, V aSSS) {
  const V h = (x * ph) * V(-0.5);                                       // N''/2
  const V g = ((x * x + V(-1.0)) * ph) * V(0.16666666666666666);        // N'''/6
  NCoef c;
  c.c0 = Nx;
  c.cS = gS * ph;
  c.csig = gsig * ph;
  c.cr = gr * ph;
  c.cT = gT * ph;
  const V s2 = gS * gS;
  c.cSS = fma(h, s2, aSS * ph);
  c.cSsig = fma(fma(gS, gsig, gS * gsig), h, aSsig * ph);
  c.csigsig = fma(h, gsig * gsig, asigsig * ph);
  c.cSSS = fma(g, gS * s2, fma(fma(gS, aSS, gS * aSS), h, ph * aSSS));
  return c;
}
}  // namespace

void bs_greeks_set0(KR_BS_KERNEL_ARGS) {
  const Block b(n, first);
  const V s = b.load(S), sig = b.load(sigma), rr = b.load(r), t = b.load(T), k = b.load(K);
  const V om = b.omega(is_call);

  const FirstScalars c = first_scalars(s, k, sig, rr, t);
  const V w = V(1.0) / c.v;
  const V w2 = w * w;
  const auto [x1, x2, disc, discr, discT, aS, asig, ar, aT, aSS, aSsig, asigsig, aSSS, bsig, bT] =
      first_terms(c, rr, t, om, w, w2, w2 * w);

  const V phi1 = bs_norm_pdf(x1);
  const V N1 = bs_norm_cdf(x1, phi1);
  const NCoef P = n_coef(x1, phi1, N1, aS, asig, ar, aT, aSS, aSsig, asigsig, aSSS);
  const V phi2 = bs_norm_pdf(x2);
  const V N2 = bs_norm_cdf(x2, phi2);
  const NCoef R = n_coef(x2, phi2, N2, aS, bsig, ar, bT, aSS, aSsig, asigsig, aSSS);

  const V Q0 = N2 * disc;
  const V QS = R.cS * disc;
  const V Qsig = R.csig * disc;
  const V Qr = fma(N2, discr, R.cr * disc);
  const V QT = fma(N2, discT, R.cT * disc);
  const V QSS = R.cSS * disc;
  const V QSsig = R.cSsig * disc;
  const V Qsigsig = R.csigsig * disc;
  const V QSSS = R.cSSS * disc;

  b.store(out, 0, om * (N1 * s - Q0 * k));
  b.store(out, 1, om * ((P.cS * s + N1) - QS * k));
  b.store(out, 2, om * (P.csig * s - Qsig * k));
  b.store(out, 3, om * (P.cr * s - Qr * k));
  b.store(out, 4, om * (P.cT * s - QT * k));
  b.store(out, 5, om * ((P.cSS * s + P.cS) - QSS * k));
  b.store(out, 6, om * ((P.cSsig * s + P.csig) - QSsig * k));
  b.store(out, 7, om * (P.csigsig * s - Qsigsig * k));
  b.store(out, 8, om * ((P.cSSS * s + P.cSS) - QSSS * k));
}

}  // namespace kr::KR_NS
