// ALO prices (plain and in jets), the price-and-sensitivities core and the slot 4 and 5 entries.
#include <cstring>

#include "american/alo_kernel.h"
#include "numerics/fp.h"
#include "runtime/kernel_set.h"

namespace kr::KR_NS {

// Black-Scholes put, K e^(-rT) Phi(-d2) - S e^(-qT) Phi(-d1), one option per lane. sigma * sqrtT
// is a divisor here, so it must be above zero for d1 to mean anything.
Vd alo_european_put(const alo_put& p) {
  const Vd v = p.sigma * p.sqrtT;
  const Vd d1 = (alo_log(p.S / p.K) + (p.r - p.q) * p.T) / v + v * Vd(0.5);
  const Vd d2 = d1 - v;
  return (p.K * alo_disc(p.r * p.T)) * alo_cdf_neg(d2) - alo_cdf_neg(d1) * (p.S * alo_disc(p.q * p.T));
}

// Adds the early-exercise premium to the European price as a quadrature over the option's life.
// Point k lies at t = T * pm_frac[k] from now, and row k of pm_interp reads the boundary at
// remaining time T - t from the node values H, which must already be solved.
Vd alo_premium_price(const alo_scheme_tables& tb, const alo_put& p, const Vd* H) {
  const int n = tb.n;
  const size_t n1 = static_cast<size_t>(n) + 1;
  const Vd eur = alo_european_put(p);
  const Vd lnSX = alo_log(p.S / p.X);
  const Vd drift = p.r - p.q;
  const Vd rK = p.r * p.K, Sq = p.S * p.q;
  Vd prem(0.0);
  for (int k = 0; k < tb.P; ++k) {
    const double* w = tb.pm_interp + static_cast<size_t>(k) * n1;
    // H[0] is left out of the sum, which treats the node at zero remaining time as holding 0, that
    // is B = X.
    Vd Q = Vd(w[1]) * H[1];
    for (int j = 2; j <= n; ++j) Q = Q + Vd(w[j]) * H[j];
    // The result enters as -ln(B/X): added to ln(S/X) it gives ln(S/B), so dm and dp measure the
    // spot against the boundary, not the strike.
    const Vd a = u_ell(Q);
    const Vd t = p.T * Vd(tb.pm_frac[k]);
    const Vd vv = (p.sqrtT * Vd(tb.pm_sqrt[k])) * p.sigma;
    const Vd dm = ((a + lnSX) + drift * t) / vv - vv * Vd(0.5);
    const Vd dp = vv + dm;
    prem = prem + (p.T * Vd(tb.pm_weight[k])) *
                      ((rK * alo_disc(p.r * t)) * alo_cdf_neg(dm) - alo_cdf_neg(dp) * (Sq * alo_disc(p.q * t)));
  }
  // Node n holds the boundary for the full life T. Lanes whose spot is at or below it are
  // exercised at once: they return K - S and drop the premium sum.
  const Vd BT = alo_exp(-u_ell(H[n])) * p.X;
  return select(p.S > BT, eur + prem, p.K - p.S);
}

// Lanes with r not above 0 take the European price. The none and all tests only save work, since
// the final select would pick the same formula for each lane. H is not read when no lane has r >
// 0.
Vd alo_put_price(const alo_scheme_tables& tb, const alo_put& p, const Vd* H) {
  const Md am = p.r > Vd(0.0);
  if (none(am)) return alo_european_put(p);
  const Vd prem = alo_premium_price(tb, p, H);
  if (all(am)) return prem;
  return select(am, prem, alo_european_put(p));
}

namespace {
template <class J>
J european_put_jet(const put_t<J>& P) {
  const J v = P.sigma * P.sqrtT;
  const J m = jet_log(P.S * jet_recip(P.K)) + (P.r - P.q) * P.T;
  const J d = m * jet_recip(v);
  const J d1 = d + v * Vd(0.5);
  const J d2 = d1 - v;
  return (P.K * jet_disc(P.r * P.T)) * jet_cdf_neg(d2) - (P.S * jet_disc(P.q * P.T)) * jet_cdf_neg(d1);
}

// Jet form of alo_premium_price. The sum starts from the European jet PE, handed in so that
// alo_put_jet, which also needs it for its fallback lanes, computes it once.
template <class J>
J american_put_jet(const alo_scheme_tables& tb, const put_t<J>& P, const J* H, const J& PE) {
  const int n = tb.n;
  const size_t n1 = static_cast<size_t>(n) + 1;
  const J L0 = jet_log(P.S * jet_recip(P.X));
  const J rK = P.r * P.K;
  const J qS = P.q * P.S;
  const J drift = P.r - P.q;
  J V = PE;
  for (int k = 0; k < tb.P; ++k) {
    const double* w = tb.pm_interp + static_cast<size_t>(k) * n1;
    J Hk = H[1] * Vd(w[1]);
    for (int j = 2; j <= n; ++j) Hk = Hk + H[j] * Vd(w[j]);
    const J Lk = jet_ell(Hk);
    const J tk = P.T * Vd(tb.pm_frac[k]);
    const J vk = P.sigma * (P.sqrtT * Vd(tb.pm_sqrt[k]));
    const J num = (Lk + L0) + drift * tk;
    const J d2 = num * jet_recip(vk) - vk * Vd(0.5);
    const J d1 = vk + d2;
    const J Ak = (rK * jet_disc(P.r * tk)) * jet_cdf_neg(d2);
    const J Bk = (qS * jet_disc(P.q * tk)) * jet_cdf_neg(d1);
    V = V + (Ak - Bk) * (P.T * Vd(tb.pm_weight[k]));
  }
  const J Ln = jet_ell(H[n]);
  // The exercise test uses values alone, so a lane takes either the whole series V or the whole
  // jet of K - S, derivatives included.
  const Vd Bnow = val(P.X) * alo_disc(val(Ln));
  return jet_select(val(P.S) > Bnow, V, P.K - P.S);
}
}  // namespace

// Applies the premium formula in each lane whatever the sign of r; alo_put_jet is the variant that
// falls back to the European jet.
template <class J>
J alo_american_put_jet(const alo_scheme_tables& tb, const put_t<J>& P, const J* H) {
  return american_put_jet(tb, P, H, european_put_jet(P));
}

template <class J>
J alo_put_jet(const alo_scheme_tables& tb, const put_t<J>& P, const J* H) {
  const J PE = european_put_jet(P);
  const Md am = val(P.r) > Vd(0.0);
  if (none(am)) return PE;
  return jet_select(am, american_put_jet(tb, P, H, PE), PE);
}

// The templates are defined in this source file, so other sources can link only against the jet
// types instantiated here. A new jet type needs its own pair of lines.
template sens_jet alo_american_put_jet<sens_jet>(const alo_scheme_tables&, const put_t<sens_jet>&, const sens_jet*);
template sens_jet alo_put_jet<sens_jet>(const alo_scheme_tables&, const put_t<sens_jet>&, const sens_jet*);
template sigma_jet alo_american_put_jet<sigma_jet>(const alo_scheme_tables&, const put_t<sigma_jet>&, const sigma_jet*);
template sigma_jet alo_put_jet<sigma_jet>(const alo_scheme_tables&, const put_t<sigma_jet>&, const sigma_jet*);

alo_lane_item alo_load_items(const alo_item* items, int m) {
  alignas(64) double S[kLanes] = {}, K[kLanes] = {}, T[kLanes] = {}, r[kLanes] = {}, q[kLanes] = {}, s[kLanes] = {},
                     c[kLanes] = {};
  for (int l = 0; l < kLanes; ++l) {
    // Lanes past m repeat item 0 so that they carry real inputs, which means m must be at least 1.
    // With 4 lanes and m = 3, lane 3 is a second copy of item 0 and callers ignore its result.
    const alo_item& it = items[l < m ? l : 0];
    S[l] = it.S;
    K[l] = it.K;
    T[l] = it.T;
    r[l] = it.r;
    q[l] = it.q;
    s[l] = it.sigma;
    c[l] = it.is_call ? 1.0 : 0.0;
  }
  alo_lane_item o;
  o.S = Vd::load(S);
  o.K = Vd::load(K);
  o.T = Vd::load(T);
  o.r = Vd::load(r);
  o.q = Vd::load(q);
  o.sigma = Vd::load(s);
  o.is_call = Vd::load(c) != Vd(0.0);
  return o;
}

Vd alo_price_lanes(const alo_lane_item& it, int32_t scheme) {
  scheme = alo_scheme_of(scheme);
  const alo_tables* tabs = alo_node_tables();
  const alo_scheme_tables tb = tabs->scheme[scheme];
  const alo_scheme_row row = alo_scheme_params[scheme];
  const alo_put p = make_alo_put(it.S, it.K, it.r, it.q, it.sigma, it.T, it.is_call);
  Vd values[kAloMaxNodes + 1];
  for (int j = 0; j <= kAloMaxNodes; ++j) values[j] = Vd(0.0);
  // 0 != 0 is false in each lane, which builds an all-false mask; the node values start from the
  // zeros set above.
  alo_solve_boundary(tb, row, p, values, Vd(0.0) != Vd(0.0), true);
  return alo_put_price(tb, p, values);
}

// Solves the boundary on plain values, refines it in jets, then prices in jets. state is both
// input and output: warm lanes start from its values and derivatives, and on return it holds the
// refined nodes. The volatility comes from sigma, not from it.sigma.
void alo_greeks_core(const alo_lane_item& it, int32_t scheme, Vd sigma, sens_node_jet* state, Md warm, Vd result[9]) {
  scheme = alo_scheme_of(scheme);
  const alo_scheme_tables tb = alo_node_tables()->scheme[scheme];
  const alo_scheme_row row = alo_scheme_params[scheme];
  const int n = tb.n;
  // Seeds: S (group 0), sigma (1), T (2), r (3), q (4); K constant.
  const sens_jet jS = sens_jet::variable(it.S, 0), jK = sens_jet::constant(it.K);
  const sens_jet js = sens_jet::variable(sigma, 1), jT = sens_jet::variable(it.T, 2);
  const sens_jet jr = sens_jet::variable(it.r, 3), jq = sens_jet::variable(it.q, 4);
  const Md c = it.is_call;
  // A call is priced as a put with spot and strike swapped and r and q swapped. A call with S =
  // 100, K = 90, r = 5%, q = 2% becomes a put with S = 90, K = 100, r = 2%, q = 5%. Swapping the
  // seeded jets keeps each derivative tied to the caller's own input.
  const put_t<sens_jet> P = make_put_jets(jet_select(c, jK, jS), jet_select(c, jS, jK), jet_select(c, jq, jr),
                                          jet_select(c, jr, jq), js, jT);
  // S is a constant in the node jets: the nodes store ln(B/X)^2, which does not change when spot
  // and strike are rescaled, so they carry only sigma, T, r and q.
  const sens_node_jet nS = sens_node_jet::constant(it.S), nK = sens_node_jet::constant(it.K);
  const sens_node_jet ns = sens_node_jet::variable(sigma, 0), nT = sens_node_jet::variable(it.T, 1);
  const sens_node_jet nr = sens_node_jet::variable(it.r, 2), nq = sens_node_jet::variable(it.q, 3);
  const put_t<sens_node_jet> PN =
      make_put_jets(jet_select(c, nK, nS), jet_select(c, nS, nK), jet_select(c, nq, nr), jet_select(c, nr, nq), ns, nT);
  const alo_put plain = put_values(PN);

  Vd values[kAloMaxNodes + 1];
  for (int j = 0; j <= n; ++j) values[j] = state[j].c[0];
  const Vd sweeps = alo_stage1(tb, row, plain, values, warm, true);
  // Stage 1 moved only the values. Warm lanes join the new value to their old derivatives, while
  // cold lanes start with zero derivatives.
  for (int j = 0; j <= n; ++j) {
    const sens_node_jet cold = sens_node_jet::constant(values[j]);
    sens_node_jet hot = state[j];
    hot.c[0] = values[j];
    state[j] = jet_select(warm, hot, cold);
  }
  alo_stage2<sens_node_jet>(tb, row, PN, state, sweeps);

  sens_jet Hs[kAloMaxNodes + 1];
  for (int j = 0; j <= n; ++j) {
    Hs[j].c[0] = state[j].c[0];
    // Slots 1 and 2 are the first and second order in S, zero for the nodes. The remaining node
    // coefficients therefore shift up by two: c[1], first order in sigma, lands in c[3].
    Hs[j].c[1] = Hs[j].c[2] = Vd(0.0);
    for (int t = 1; t < sens_node_jet::N; ++t) Hs[j].c[t + 2] = state[j].c[t];
  }
  const sens_jet V = alo_put_jet(tb, P, Hs);
  // Jet coefficients are Taylor terms, so second-order ones are multiplied by 2! and the
  // third-order one by 3!. The order is price, two S derivatives, three sigma derivatives, then T,
  // r and q.
  result[0] = V.c[0];
  result[1] = V.c[1];
  result[2] = Vd(2.0) * V.c[2];
  result[3] = V.c[3];
  result[4] = Vd(2.0) * V.c[4];
  result[5] = Vd(6.0) * V.c[5];
  result[6] = V.c[6];
  result[7] = V.c[7];
  result[8] = V.c[8];
}

// Single-option form: the option is copied into all lanes and lane 0 is read back. state is a flat
// array of (kAloMaxNodes + 1) * sens_node_jet::N doubles, node by node, read and written in full
// whatever the scheme, so it must be initialised even when warm is false.
void alo_greeks_core(const alo_item* item, int32_t scheme, const double* sigma, double* state, bool warm,
                     double result[9]) {
  alo_item one = *item;
  one.sigma = *sigma;
  const alo_lane_item it = alo_load_items(&one, 1);
  sens_node_jet st[kAloMaxNodes + 1];
  for (int j = 0; j <= kAloMaxNodes; ++j)
    for (int t = 0; t < sens_node_jet::N; ++t) st[j].c[t] = Vd(state[j * sens_node_jet::N + t]);
  Vd res[9];
  alo_greeks_core(it, scheme, Vd(*sigma), st, warm ? Vd(0.0) == Vd(0.0) : Vd(0.0) != Vd(0.0), res);
  for (int j = 0; j <= kAloMaxNodes; ++j)
    for (int t = 0; t < sens_node_jet::N; ++t) state[j * sens_node_jet::N + t] = st[j].c[t].lane(0);
  for (int t = 0; t < 9; ++t) result[t] = res[t].lane(0);
}

// Prices items start to start + count - 1 in batches of kLanes. With 4 lanes, start = 10 and count
// = 7 give batches at 10 (m = 4) and 14 (m = 3). Results go to the option index e, not the item
// position.
void price_american_alo(void* vctx, int64_t start, int64_t count) {
  const aloctx* ctx = static_cast<const aloctx*>(vctx);
  if (count <= 0) return;
  const int32_t scheme = alo_scheme_of(ctx->scheme);
  alo_item items[kLanes];
  for (int64_t k0 = start; k0 < start + count; k0 += kLanes) {
    const int m = static_cast<int>(start + count - k0 < kLanes ? start + count - k0 : kLanes);
    for (int l = 0; l < m; ++l) {
      const int64_t k = k0 + l;
      items[l] = alo_item_at(ctx, ctx->index ? ctx->index[k] : k);
    }
    const Vd price = alo_price_lanes(alo_load_items(items, m), scheme);
    alignas(64) double out[kLanes];
    price.store(out);
    for (int l = 0; l < m; ++l) ctx->out[items[l].e] = kr::canonical(out[l]);
  }
}

void price_greeks_american_alo(void* vctx, int64_t start, int64_t count) {
  const aloctx* ctx = static_cast<const aloctx*>(vctx);
  if (count <= 0) return;
  const int32_t scheme = alo_scheme_of(ctx->scheme);
  alo_item items[kLanes];
  sens_node_jet state[kAloMaxNodes + 1];
  for (int64_t k0 = start; k0 < start + count; k0 += kLanes) {
    const int m = static_cast<int>(start + count - k0 < kLanes ? start + count - k0 : kLanes);
    for (int l = 0; l < m; ++l) {
      const int64_t k = k0 + l;
      items[l] = alo_item_at(ctx, ctx->index ? ctx->index[k] : k);
    }
    const alo_lane_item it = alo_load_items(items, m);
    // Each batch starts cold, but the core copies the state before applying the warm mask, so the
    // nodes need defined contents.
    for (int j = 0; j <= kAloMaxNodes; ++j) state[j] = sens_node_jet::zero();
    Vd res[9];
    alo_greeks_core(it, scheme, it.sigma, state, Vd(0.0) != Vd(0.0), res);
    alignas(64) double out[9][kLanes];
    for (int t = 0; t < 9; ++t) res[t].store(out[t]);
    for (int l = 0; l < m; ++l) {
      if (items[l].count <= 0) continue;
      // res is stored by quantity and then lane; the output wants nine consecutive values per
      // option, hence the transposed read out[t][l].
      double* o = ctx->out + 9 * items[l].e;
      for (int t = 0; t < 9; ++t) o[t] = kr::canonical(out[t][l]);
    }
  }
}

}  // namespace kr::KR_NS
