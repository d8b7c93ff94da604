// The option record and the price of the transformed put in degree-3 Taylor jets in the
// volatility (sigma_jet), over the lane type. Include from kernel sources only.
#pragma once

#include "american/alo_jet.h"
#include "american/alo_tables.h"

namespace kr::KR_NS {

// Positions of the option jets, in the order of the transformed put record.
enum : int {
  kOpS = 0,   // S'
  kOpK = 1,   // K'
  kOpR = 2,   // r'
  kOpQ = 3,   // q'
  kOpSig = 4,
  kOpT = 5,
  kOpSqrtT = 6,
  kOpX = 7,
  kOpLnXK = 8,
  kOpCount = 9,
};

// Fills the nine option jets from S', K', r', q', sigma and T.
inline void sigma_option_jets(sigma_jet* out, const sigma_jet& S, const sigma_jet& K, const sigma_jet& r,
                              const sigma_jet& q, const sigma_jet& sigma, const sigma_jet& T) {
  out[kOpS] = S;
  out[kOpK] = K;
  out[kOpR] = r;
  out[kOpQ] = q;
  out[kOpSig] = sigma;
  out[kOpT] = T;
  out[kOpSqrtT] = jet_sqrt(T);
  // X = K' r'/q' when q' > r' (false for NaN), else K' with ln(X/K') = r' - r'.
  const Md capped = q.c[0] > r.c[0];
  const sigma_jet ratio = r * jet_recip(q);
  out[kOpX] = jet_select(capped, K * ratio, K);
  out[kOpLnXK] = jet_select(capped, jet_log(jet_select(capped, ratio, sigma_jet::constant(Vd(1.0)))), r - r);
}

// The European put of the option jets, with a square root of T taken afresh.
inline sigma_jet sigma_european_put_jet(const sigma_jet* op) {
  const sigma_jet& S = op[kOpS];
  const sigma_jet& K = op[kOpK];
  const sigma_jet& r = op[kOpR];
  const sigma_jet& q = op[kOpQ];
  const sigma_jet& T = op[kOpT];
  const sigma_jet nu = op[kOpSig] * jet_sqrt(T);
  const sigma_jet d1 = (jet_log(S * jet_recip(K)) + (r - q) * T) * jet_recip(nu) + nu * Vd(0.5);
  const sigma_jet d2 = d1 - nu;
  return (K * jet_disc(r * T)) * jet_cdf_neg(d2) - (S * jet_disc(q * T)) * jet_cdf_neg(d1);
}

// European put plus the early-exercise premium over the premium points, or K' - S' when the
// spot is at or below the boundary now. node holds the jets of nodes 0..n (node 0 not read).
inline sigma_jet sigma_american_put_jet(const alo_scheme_tables& tb, const sigma_jet* op, const sigma_jet* node) {
  const sigma_jet& S = op[kOpS];
  const sigma_jet& K = op[kOpK];
  const sigma_jet& r = op[kOpR];
  const sigma_jet& q = op[kOpQ];
  const sigma_jet& sig = op[kOpSig];
  const sigma_jet& T = op[kOpT];
  const sigma_jet& sqT = op[kOpSqrtT];
  const sigma_jet& X = op[kOpX];
  const int n = tb.n;

  const sigma_jet L0 = jet_log(S * jet_recip(X));
  const sigma_jet rq = r - q;
  sigma_jet sum = sigma_european_put_jet(op);
  const sigma_jet rK = r * K;
  const sigma_jet qS = q * S;
  for (int k = 0; k < tb.P; ++k) {
    const double* w = tb.pm_interp + static_cast<int64_t>(k) * (n + 1);
    sigma_jet Hk = node[1] * Vd(w[1]);
    for (int j = 2; j <= n; ++j) Hk = Hk + node[j] * Vd(w[j]);
    sigma_jet Lk;
    if (tb.log_form == 0) {
      Lk = jet_ell(Hk);
    } else {
      Lk = jet_select(Hk.c[0] > Vd(0.0), Hk, sigma_jet::zero());
    }
    const sigma_jet tk = T * Vd(tb.pm_frac[k]);
    const sigma_jet nuk = sig * (sqT * Vd(tb.pm_sqrt[k]));
    const sigma_jet d2 = (Lk + L0 + rq * tk) * jet_recip(nuk) - nuk * Vd(0.5);
    const sigma_jet d1 = nuk + d2;
    const sigma_jet term = (rK * jet_disc(r * tk)) * jet_cdf_neg(d2) - (qS * jet_disc(q * tk)) * jet_cdf_neg(d1);
    sum = sum + term * (T * Vd(tb.pm_weight[k]));
  }
  const Vd Hn = node[n].c[0];
  Vd Ln;
  if (tb.log_form == 0) {
    Ln = select(Hn > Vd(1e-24), sqrt(select(Hn > Vd(1e-24), Hn, Vd(1.0))), Vd(0.0));
  } else {
    Ln = Hn;
  }
  const Vd Bnow = X.c[0] * alo_disc(Ln);
  return jet_select(S.c[0] > Bnow, sum, K - S);
}

// The price jet of the transformed put: American when r' > 0, otherwise European.
inline sigma_jet sigma_put_jet(const alo_scheme_tables& tb, const sigma_jet* op, const sigma_jet* node) {
  const Md american = op[kOpR].c[0] > Vd(0.0);
  if (none(american)) return sigma_european_put_jet(op);
  const sigma_jet am = sigma_american_put_jet(tb, op, node);
  if (all(american)) return am;
  return jet_select(american, am, sigma_european_put_jet(op));
}

}  // namespace kr::KR_NS
