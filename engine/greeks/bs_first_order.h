// The scalars and the signed first-order terms of d1 and d2 that sets 0 and 1 share.
//
// Set 1 differs from set 0 only in how it forms w = 1/v and its powers, so both pass their own w,
// w^2 and w^3 and get the same operations in the same order on them.
#pragma once

#include "greeks/bs_lanes.h"

namespace kr::KR_NS::bs {

// Scalars of one lane block: v = sigma sqrt(T), L = ln(S/K), mu = r + sigma^2/2 and the T and
// sigma derivatives of v and of A = L + mu T.
struct FirstScalars {
  V sqrtT, E, L, iK, v, iT, vT, Asig, mu, muT;
};

[[gnu::always_inline]] inline FirstScalars first_scalars(V s, V k, V sig, V rr, V t) {
  FirstScalars c;
  c.sqrtT = sqrt(t);
  c.E = s / k;
  const V sig2 = sig * sig;
  c.L = bs_log(c.E);
  c.iK = V(1.0) / k;
  c.v = c.sqrtT * sig;
  c.iT = V(1.0) / t;
  c.vT = ((c.iT * c.sqrtT) * V(0.5)) * sig;
  c.Asig = ((sig + sig) * V(0.5)) * t;
  c.mu = rr + V(0.5) * sig2;
  c.muT = c.mu * t;
  return c;
}

// x1 = omega d1, x2 = omega d2, the discount factor and its r and T derivatives, and the
// omega-signed Taylor terms of d1 (a*) and of d2 where they differ (b*).
struct FirstTerms {
  V x1, x2, disc, discr, discT, aS, asig, ar, aT, aSS, aSsig, asigsig, aSSS, bsig, bT;
};

[[gnu::always_inline]] inline FirstTerms first_terms(const FirstScalars& c, V rr, V t, V om, V w, V w2, V w3) {
  const V iS = c.iK / c.E;
  const V A = c.L + c.muT;
  const V d1 = A * w;

  const V wsig = (-w2) * c.sqrtT;
  V aS = iS * w;
  V asig = fma(w, c.Asig, A * wsig);
  const V wT = (-w2) * c.vT;
  V ar = t * w;
  V aT = fma(w, c.mu, wT * A);
  const V iS2 = iS * iS;
  V aSS = (iS2 * V(-0.5)) * w;
  V aSsig = wsig * iS;
  const V Tq = c.sqrtT * c.sqrtT;
  V asigsig = fma(w, V(0.5) * t, fma(c.Asig, wsig, (w3 * Tq) * A));
  V aSSS = ((iS2 * iS) * V(0.3333333333333333)) * w;
  const V rT = t * rr;
  V bsig = asig - c.sqrtT;
  V bT = aT - c.vT;
  const V d2 = d1 - c.v;
  FirstTerms f;
  f.disc = bs_exp(-rT);
  f.discr = (-t) * f.disc;
  f.discT = (-rr) * f.disc;

  f.x1 = d1 * om;
  f.x2 = d2 * om;
  f.aS = aS * om;
  f.asig = asig * om;
  f.ar = ar * om;
  f.aT = aT * om;
  f.aSS = aSS * om;
  f.aSsig = aSsig * om;
  f.asigsig = asigsig * om;
  f.aSSS = aSSS * om;
  f.bsig = bsig * om;
  f.bT = bT * om;
  return f;
}

}  // namespace kr::KR_NS::bs
