// The exercise boundary of the implied-volatility path: first guess and fixed-point sweeps on
// plain values, then Newton passes in sigma_jet arithmetic, so the converged node values come
// with their first three volatility coefficients. Include from kernel sources only.
#pragma once

#include <cfloat>

#include "american/alo_kernel.h"

namespace kr::KR_NS {

// Largest absolute change (NaN differences skipped), running from the given maximum.
inline Vd max_change(Vd m, Vd a, Vd b) {
  const Vd d = abs(a - b);
  return select(d > m, d, m);
}

// Solves the node jets H[0..n] of the put P with the scheme's settings. With warm lanes the
// values of H start stage 1 and its coefficients stage 2; cold lanes start from the first
// guess with zero coefficients. Node 0 is 0 and stays untouched by the passes.
inline void alo_boundary(const alo_scheme_tables& tb, const alo_scheme_row& row, const put_t<sigma_jet>& P,
                         sigma_jet* H, Md warm, bool solve) {
  const int n = tb.n;
  const alo_put p = put_values(P);

  // Stage 1 on values.
  Vd values[kAloMaxNodes + 1];
  for (int j = 0; j <= n; ++j) values[j] = select(warm, H[j].c[0], Vd(0.0));
  const Vd sweeps = alo_stage1(tb, row, p, values, warm, solve);

  // Hand-over: warm lanes keep their coefficients.
  for (int j = 0; j <= n; ++j) {
    H[j].c[0] = values[j];
    for (int c = 1; c < 4; ++c) H[j].c[c] = select(warm, H[j].c[c], Vd(0.0));
  }
  H[0].c[0] = Vd(0.0);
  if (!solve || row.max_newton < 1) return;

  // Stage 2: Newton passes on the jets; the Jacobian and its factors from the values alone.
  const bool distribution = row.distribution_form != 0;
  const bool full = row.full_jacobian != 0;
  sigma_jet F[kAloMaxNodes + 1];
  sigma_jet nw[kAloMaxNodes + 1];
  Vd A[kAloMaxNodes * kAloMaxNodes];
  Vd piv[kAloMaxNodes];
  Vd b[kAloMaxNodes];
  Md go = mask_first(kLanes);
  for (int pass = 0; pass < row.max_newton && any(go); ++pass) {
    const Md jn = full ? mask_first(0) : (Vd(static_cast<double>(pass)) + sweeps < Vd(static_cast<double>(row.jn_sweeps)));
    for (int i = 1; i <= n; ++i) alo_map_node(tb, P, H, i, F[i], full ? A + (i - 1) * n : nullptr, jn, distribution);
    if (full) {
      // A = I - J, in place.
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          Vd& a = A[i * n + j];
          a = (i == j ? Vd(1.0) : Vd(0.0)) - a;
        }
      alo_lu_factor(A, n, piv);
      for (int c = 0; c < 4; ++c) {
        for (int j = 0; j < n; ++j) b[j] = F[j + 1].c[c] - H[j + 1].c[c];
        alo_lu_solve(A, n, piv, b);
        for (int j = 0; j < n; ++j) nw[j + 1].c[c] = H[j + 1].c[c] + b[j];
      }
      Md finite = mask_first(kLanes);
      for (int j = 1; j <= n; ++j) {
        Vd& v = nw[j].c[0];
        v = select(v < Vd(0.0), Vd(0.0), v);  // a NaN stays
        for (int c = 0; c < 4; ++c) finite = finite & (abs(nw[j].c[c]) <= Vd(DBL_MAX));
      }
      for (int j = 1; j <= n; ++j) nw[j] = jet_select(finite, nw[j], F[j]);
    } else {
      for (int j = 1; j <= n; ++j) nw[j] = F[j];
    }
    Vd dv = Vd(0.0), da = Vd(0.0);
    for (int j = 1; j <= n; ++j) {
      dv = max_change(dv, nw[j].c[0], H[j].c[0]);
      for (int c = 0; c < 4; ++c) da = max_change(da, nw[j].c[c], H[j].c[c]);
    }
    for (int j = 1; j <= n; ++j) H[j] = jet_select(go, nw[j], H[j]);
    dv = select(da >= Vd(0.001), Vd(HUGE_VAL), dv);
    const bool more = pass + 1 < row.max_newton;
    if (!more) break;
    if (!(row.tol <= 0.0)) go = go & (dv >= Vd(row.tol));
  }
}

}  // namespace kr::KR_NS
