// The ALO method over the lane type: the transformed put, the European pieces and first guess,
// the fixed-point map with its Jacobian, the boundary solve (plain values and Taylor jets) and
// the price integrals. Each lane is one option; lanes stop exactly where a lone option stops,
// so no option's bits depend on its lane mates. Include from kernel sources only.
#pragma once

#include <cfloat>

#include "american/alo_jet.h"
#include "american/alo_tables.h"
#include "american/contexts.h"

namespace kr::KR_NS {

inline constexpr int kAloMaxNodes = 32;

// ---- Number-type helpers: U is Vd (plain values) or a Jet ----
inline Vd val(Vd x) { return x; }
template <int... O>
inline Vd val(const Jet<O...>& x) { return x.c[0]; }
inline Vd u_ell(Vd x) { return select(x > Vd(1e-24), sqrt(x), Vd(0.0)); }
template <int... O>
inline Jet<O...> u_ell(const Jet<O...>& x) { return jet_ell(x); }
inline Vd u_div(Vd a, Vd b) { return a / b; }
template <int... O>
inline Jet<O...> u_div(const Jet<O...>& a, const Jet<O...>& b) { return a * jet_recip(b); }
inline Vd u_recip(Vd a) { return Vd(1.0) / a; }
template <int... O>
inline Jet<O...> u_recip(const Jet<O...>& a) { return jet_recip(a); }
inline Vd u_disc(Vd z) { return alo_disc(z); }
template <int... O>
inline Jet<O...> u_disc(const Jet<O...>& z) { return jet_disc(z); }
inline Vd u_pdf(Vd x) { return alo_pdf(x); }
template <int... O>
inline Jet<O...> u_pdf(const Jet<O...>& x) { return jet_pdf(x); }
inline Vd u_log(Vd x) { return alo_log(x); }
template <int... O>
inline Jet<O...> u_log(const Jet<O...>& x) { return jet_log(x); }
inline Vd u_select(Md m, Vd a, Vd b) { return select(m, a, b); }
template <int... O>
inline Jet<O...> u_select(Md m, const Jet<O...>& a, const Jet<O...>& b) { return jet_select(m, a, b); }
// Phi(x) given phi(x) (the plain path reuses the density it already has).
inline Vd u_cdf_with(Vd x, Vd phi) {
  const Vd t = alo_tail(x, phi);
  return select(x >= Vd(0.0), Vd(1.0) - t, t);
}
template <int... O>
inline Jet<O...> u_cdf_with(const Jet<O...>& x, const Jet<O...>& phi) {
  const Vd x0 = x.c[0], p = phi.c[0];
  const Vd t = alo_tail(x0, p);
  const Vd f0 = select(x0 >= Vd(0.0), Vd(1.0) - t, t);
  return jet_apply(x, f0, p, -(x0 * p), (x0 * x0 - Vd(1.0)) * p);
}
template <class U>
inline U u_const(Vd x);
template <>
inline Vd u_const<Vd>(Vd x) { return x; }
template <class U>
inline U u_const(Vd x) { return U::constant(x); }
template <class U>
inline constexpr int u_ncoef() {
  if constexpr (std::is_same_v<U, Vd>) return 1;
  else return U::N;
}
inline Vd& u_coef(Vd& x, int) { return x; }
inline Vd u_coef(const Vd& x, int) { return x; }
template <int... O>
inline Vd& u_coef(Jet<O...>& x, int c) { return x.c[c]; }
template <int... O>
inline Vd u_coef(const Jet<O...>& x, int c) { return x.c[c]; }

// The transformed put: calls are priced as puts with S and K, r and q exchanged.
template <class U>
struct put_t {
  U S, K, r, q, sigma, T, sqrtT, X, lnXK;
};
using alo_put = put_t<Vd>;

// Plain record of slot 5: X = K'(r'/q') and ln(r'/q') when q' > r', else K' and r' - r'.
inline alo_put make_alo_put(Vd S, Vd K, Vd r, Vd q, Vd sigma, Vd T, Md is_call) {
  alo_put p;
  p.S = select(is_call, K, S);
  p.K = select(is_call, S, K);
  p.r = select(is_call, q, r);
  p.q = select(is_call, r, q);
  p.sigma = sigma;
  p.T = T;
  p.sqrtT = sqrt(T);
  const Md hi = p.q > p.r;
  const Vd ratio = p.r / p.q;
  p.X = select(hi, p.K * ratio, p.K);
  p.lnXK = select(hi, alo_log(ratio), p.r - p.r);
  return p;
}

// The option record in jets from the transformed inputs: sqrt(T) without guard; X = K'(r'(1/q'))
// and ln(r'(1/q')) when q'.v > r'.v, else K' and the zero jet.
template <class J>
inline put_t<J> make_put_jets(const J& S, const J& K, const J& r, const J& q, const J& sigma, const J& T) {
  put_t<J> p;
  p.S = S;
  p.K = K;
  p.r = r;
  p.q = q;
  p.sigma = sigma;
  p.T = T;
  p.sqrtT = jet_sqrt(T);
  const Md hi = q.c[0] > r.c[0];
  const J qq = jet_select(hi, q, J::constant(Vd(1.0)));
  const J ratio = r * jet_recip(qq);
  const J rr = jet_select(hi, ratio, J::constant(Vd(1.0)));
  p.X = jet_select(hi, K * ratio, K);
  p.lnXK = jet_select(hi, jet_log(rr), J::zero());
  return p;
}

// Values of a jet record as the plain put.
template <class J>
inline alo_put put_values(const put_t<J>& p) {
  return alo_put{p.S.c[0], p.K.c[0], p.r.c[0], p.q.c[0], p.sigma.c[0], p.T.c[0], p.sqrtT.c[0], p.X.c[0], p.lnXK.c[0]};
}

struct put_parts {
  Vd V, Delta, ThetaTau, G;
};
// The European put on K', r', q', sigma at spot S and time to expiry tau, with its delta, its
// derivative in tau and spot times gamma.
put_parts european_put_parts(const alo_put& p, Vd S, Vd tau);

// The QD+ approximation of the put boundary at tau after `steps` refinement steps.
Vd alo_first_guess(const alo_put& p, Vd tau, int32_t steps);

// The fixed-point map at node i (1..n) from node values H[0..n]: F = (ln(f/X))^2 or 0. With
// Jrow, the Jacobian row dF_i/dH_j (j = 1..n, at Jrow[j-1]) from the values. jn: lanes taking
// the per-node Jacobi-Newton step.
template <class U>
void alo_map_node(const alo_scheme_tables& tb, const put_t<U>& P, const U* H, int i, U& F, Vd* Jrow, Md jn,
                  bool distribution);

// One sweep: nw[i] = F_i(old) for i = 1..n (nw[0] untouched).
void alo_node_sweep(const alo_scheme_tables& tb, const alo_put& p, const Vd* old, Vd* nw, Md jn, bool distribution);

// In-place LU factorisation with partial pivoting per lane (row-major n x n); piv[c] holds the
// row exchanged with row c.
void alo_lu_factor(Vd* A, int n, Vd* piv);
void alo_lu_solve(const Vd* A, int n, const Vd* piv, Vd* b);

// First guess and fixed-point sweeps on plain values (stage 1); returns the sweep count per
// lane. values[0..n] is read when warm (lanes), written always.
Vd alo_stage1(const alo_scheme_tables& tb, const alo_scheme_row& row, const alo_put& p, Vd* values, Md warm,
              bool solve);

// Newton passes with the full Jacobian, in plain values or jets (stage 2).
template <class U>
void alo_stage2(const alo_scheme_tables& tb, const alo_scheme_row& row, const put_t<U>& P, U* H, Vd sweeps);

// Stage 1 then stage 2 on plain values.
void alo_solve_boundary(const alo_scheme_tables& tb, const alo_scheme_row& row, const alo_put& p, Vd* values,
                        Md warm, bool solve);

// The European put of the transformed record at T.
Vd alo_european_put(const alo_put& p);
// European plus the premium integral, or K' - S' at or below the boundary now.
Vd alo_premium_price(const alo_scheme_tables& tb, const alo_put& p, const Vd* values);
// The American put price: premium price when r' > 0, else the European put.
Vd alo_put_price(const alo_scheme_tables& tb, const alo_put& p, const Vd* values);

// The price jet of the transformed put from jet node values (European put jet when r'.v <= 0).
template <class J>
J alo_american_put_jet(const alo_scheme_tables& tb, const put_t<J>& P, const J* H);
template <class J>
J alo_put_jet(const alo_scheme_tables& tb, const put_t<J>& P, const J* H);

// kLanes options side by side.
struct alo_lane_item {
  Vd S, K, T, r, q, sigma;
  Md is_call;
};
// Loads items[0..m-1] into lanes; lanes m.. repeat item 0 (their results are dropped).
alo_lane_item alo_load_items(const alo_item* items, int m);

// The nine alo_greeks of the lanes at volatility sigma: stage 1 in plain values, stage 2 in
// sens_node_jets from `state` (33 per lane, caller-owned; with warm lanes its values start stage 1
// and its coefficients stage 2), the price in sens_jets. The state is left as the solve ends.
void alo_greeks_core(const alo_lane_item& it, int32_t scheme, Vd sigma, sens_node_jet* state, Md warm,
                     Vd result[9]);

// Per-option form: the item alone (every lane repeats it). state: 33 x 7 doubles, node j's
// {v, s1, s2, s3, T1, r1, q1} at 7j.
void alo_greeks_core(const alo_item* it, int32_t scheme, const double* sigma, double* state, bool warm,
                     double result[9]);

// Slot 5 for up to kLanes items of one scheme: prices in lanes.
Vd alo_price_lanes(const alo_lane_item& it, int32_t scheme);

}  // namespace kr::KR_NS
