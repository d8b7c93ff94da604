// Slot 3: the ALO implied volatility. Every price evaluation solves the exercise boundary with
// its first three volatility coefficients (sigma_jet), so the search takes third-order steps;
// each item's boundary is cached and, shifted by its own coefficients, starts the next solve.
// Each lane is one option; every loop stops a lane exactly where a lone option stops.
#include <cfloat>
#include <cstdint>

#include "american/alo_kernel.h"
#include "american/alo_tables.h"
#include "american/contexts.h"
#include "american/iv_alo_boundary.h"
#include "american/iv_status.h"
#include "numerics/fp.h"
#include "runtime/kernel_set.h"
#include "runtime/simd.h"

namespace kr::KR_NS {
namespace {

constexpr int kNodes = kAloMaxNodes + 1;

// Per item (lane): the cached node jets of the last evaluation.
struct boundary_cache {
  sigma_jet node[kNodes];
  Vd sigma_c;
  Md valid;
  Vd count;  // node count n of the cached boundary, -1 when empty
};

// The options of one group of lanes.
struct iv_lanes {
  alo_lane_item item;  // S, K, T, r, q (sigma unused), is_call
  Vd target;
  Vd start;
  Vd scale;            // max(S, K)
  Md live;             // lanes holding an item
};

struct search_state {
  Vd s, lo, hi;
  sigma_jet jet;  // price jet of the last evaluation
  Vd s_eval;      // the volatility it was made at
};

// Value of lane `from` in the lanes outside m: lanes that do not take part copy a lane that
// does, so they never hold a loop open longer than it.
inline Vd donate(Md m, Vd x, int from) { return select(m, x, Vd(x.lane(from))); }
inline Md donate_mask(Md m, Md x, int from) {
  const bool b = ((bits(x) >> from) & 1u) != 0;
  return (x & m) | andnot(m, mask_first(b ? kLanes : 0));
}
inline int first_lane(Md m) {
  const unsigned b = bits(m);
  return b ? __builtin_ctz(b) : 0;
}

inline void shift_jet(const sigma_jet& c, Vd d, sigma_jet& out) {
  const Vd c0 = c.c[0], c1 = c.c[1], c2 = c.c[2], c3 = c.c[3];
  Vd v = ((c3 * d + c2) * d + c1) * d + c0;
  v = select(v < Vd(0.0), Vd(0.0), v);
  out.c[0] = v;
  out.c[1] = (Vd(2.0) * c2 + Vd(3.0) * c3 * d) * d + c1;
  out.c[2] = c2 + Vd(3.0) * c3 * d;
  out.c[3] = c3;
}

inline alo_scheme_tables tables_of(int32_t scheme) {
  alo_scheme_tables tb = alo_node_tables()->scheme[scheme];
  tb.log_form = 0;
  return tb;
}

// One evaluation at volatility s for the lanes in `eval`: the price jet into jet, the boundary
// into the cache. Lanes outside eval keep their jet and cache.
void alo_price_jet(const iv_lanes& L, int32_t scheme, Vd s, bool no_reuse, boundary_cache& cache, sigma_jet& jet,
                   Md eval) {
  const alo_scheme_tables tb = tables_of(scheme);
  const alo_scheme_row& row = alo_scheme_params[scheme];
  const int n = tb.n;
  const int from = first_lane(eval);

  const alo_lane_item& it = L.item;
  const Md call = it.is_call;
  const Vd S = donate(eval, select(call, it.K, it.S), from);
  const Vd K = donate(eval, select(call, it.S, it.K), from);
  const Vd r = donate(eval, select(call, it.q, it.r), from);
  const Vd q = donate(eval, select(call, it.r, it.q), from);
  const Vd T = donate(eval, it.T, from);
  const Vd sv = donate(eval, s, from);
  const put_t<sigma_jet> P = make_put_jets(sigma_jet::constant(S), sigma_jet::constant(K), sigma_jet::constant(r),
                                           sigma_jet::constant(q), sigma_jet::variable(sv, 0),
                                           sigma_jet::constant(T));

  sigma_jet H[kNodes];
  Md warm = mask_first(0);
  if (!no_reuse) {
    const Md same = cache.count == Vd(static_cast<double>(n));
    const Vd d = s - cache.sigma_c;
    warm = same & cache.valid & (abs(d) <= Vd(0.25) * cache.sigma_c);
    for (int j = 0; j <= n; ++j) {
      sigma_jet sh;
      shift_jet(cache.node[j], d, sh);
      H[j] = jet_select(same, sh, sigma_jet::zero());
      for (int c = 0; c < 4; ++c) H[j].c[c] = donate(eval, H[j].c[c], from);
    }
    warm = donate_mask(eval, warm, from);
  } else {
    for (int j = 0; j <= n; ++j) H[j] = sigma_jet::zero();
  }

  alo_boundary(tb, row, P, H, warm, true);
  const sigma_jet price = alo_put_jet(tb, P, H);

  jet = jet_select(eval, price, jet);
  for (int j = 0; j <= n; ++j) cache.node[j] = jet_select(eval, H[j], cache.node[j]);
  cache.count = select(eval, Vd(static_cast<double>(n)), cache.count);
  cache.valid = cache.valid | eval;
  cache.sigma_c = select(eval, s, cache.sigma_c);
}

// One search pass after an evaluation at s: the bracket update, the next point t and
// whether the third-order (or Newton) step was accepted rather than a bisection.
struct pass_step {
  Vd diff, t;
  Md accepted;
};
inline pass_step step_from(const sigma_jet& jet, Vd target, Vd s, Vd& lo, Vd& hi, Md m) {
  pass_step o;
  const Vd c1 = jet.c[1], c2 = jet.c[2], c3 = jet.c[3];
  o.diff = jet.c[0] - target;
  const Md up = o.diff > Vd(0.0);
  hi = select(m & up, min(hi, s), hi);
  lo = select(andnot(up, m), max(s, lo), lo);
  const Vd diff = o.diff;
  const Vd den = c1 * (c1 * c1) - ((diff + diff) * c1) * c2 + (diff * diff) * c3;
  const Md nonzero = den != Vd(0.0);  // a NaN den counts as nonzero
  const Vd h = ((c1 * c1 - c2 * diff) * (-diff)) / den;
  const Vd newton = select(c1 > Vd(0.0), (-diff) / c1, Vd(0.0));
  const Vd step = select(nonzero, select(abs(h) < Vd(1.0), h, newton), Vd(0.0));
  const Md zero_step = (step == Vd(0.0)) | ~nonzero;
  const Vd t = s + step;
  const Md diff_nonzero = diff != Vd(0.0);  // NaN counts as nonzero
  o.accepted = (hi >= t) & (t >= lo) & ~(zero_step & diff_nonzero);
  o.t = select(o.accepted, t, (hi + lo) * Vd(0.5));
  return o;
}

// The bracketed third-order search (at most budget passes) for the lanes in m. Returns the
// lanes that converged; s, lo, hi and the jet move only in lanes still searching.
Md alo_iv_root(const iv_lanes& L, int32_t scheme, int64_t budget, Md m, bool no_reuse, boundary_cache& cache,
               search_state& st, double tol) {
  Md conv = mask_first(0);
  if (budget <= 0) return conv;
  Md act = m;
  for (int64_t pass = 0; pass < budget && any(act); ++pass) {
    alo_price_jet(L, scheme, st.s, no_reuse, cache, st.jet, act);
    st.s_eval = select(act, st.s, st.s_eval);
    Vd lo = st.lo, hi = st.hi;
    const pass_step ps = step_from(st.jet, L.target, st.s, lo, hi, act);
    const Vd c1 = st.jet.c[1];
    const Vd moved = abs(ps.t - st.s);
    const Md converged = (ps.diff == Vd(0.0)) |
                         ((c1 > Vd(0.0)) & ps.accepted & (moved <= Vd(tol) * ps.t) &
                          ((Vd(4.0) * c1) * moved + Vd(4e-12) * L.scale >= abs(ps.diff)));
    st.lo = lo;
    st.hi = hi;
    st.s = select(act, ps.t, st.s);
    conv = conv | (act & converged);
    act = andnot(converged, act);
  }
  return conv;
}

struct kernel_args {
  const aloctx* ctx;
  int32_t scheme;
  int64_t max_evals;
  bool alo_start;
};

// Solves up to kLanes items and writes their outputs.
void alo_iv_lanes(const kernel_args& a, const alo_item* items, int count) {
  iv_lanes L;
  L.item = alo_load_items(items, count);
  alignas(64) double tg[kLanes], sv[kLanes];
  for (int k = 0; k < kLanes; ++k) {
    const alo_item& it = items[k < count ? k : 0];
    tg[k] = it.target;
    sv[k] = it.start;
  }
  L.target = Vd::load(tg);
  L.start = Vd::load(sv);
  L.live = mask_first(count);
  const Vd S = L.item.S, K = L.item.K;
  L.scale = max(S, K);

  const int32_t scheme = a.scheme;
  const bool alo_start = a.alo_start;
  const int64_t me = a.max_evals;

  // Valid quotes lie strictly between the intrinsic value and the upper bound.
  const Md call = L.item.is_call;
  const Vd upper = select(call, S, K);
  const Vd diff = select(call, S - K, K - S);
  const Vd intrinsic = select(diff > Vd(0.0), diff, Vd(0.0));
  const Md valid = L.live & (upper > L.target) & (L.target > intrinsic);

  const Vd s0 = select((Vd(kIvSigmaMin) < L.start) & (L.start < Vd(kIvSigmaMax)), L.start, Vd(0.25));
  search_state st;
  st.s = s0;
  st.lo = Vd(kIvSigmaMin);
  st.hi = Vd(kIvSigmaMax);
  st.jet = sigma_jet::zero();
  st.s_eval = s0;
  boundary_cache cache;
  for (int j = 0; j < kNodes; ++j) cache.node[j] = sigma_jet::zero();
  cache.sigma_c = Vd(0.0);
  cache.valid = mask_first(0);
  cache.count = Vd(-1.0);

  Md solved = mask_first(0);
  auto restart = [&](Md m, double tol) {
    st.s = select(m, s0, st.s);
    st.lo = select(m, Vd(kIvSigmaMin), st.lo);
    st.hi = select(m, Vd(kIvSigmaMax), st.hi);
    return alo_iv_root(L, scheme, 2 * me, m, true, cache, st, tol);
  };

  if (scheme >= 3 && scheme <= 5) {
    const double tol = scheme == 4 ? 1e-8 : 1e-9;
    solved = alo_iv_root(L, scheme, me + 4, valid, alo_start, cache, st, tol);
    const Md again = andnot(solved, valid);
    if (!alo_start && any(again)) solved = solved | restart(again, tol);
  } else if (scheme == 1) {
    solved = alo_iv_root(L, 1, me, valid, alo_start, cache, st, 1e-8);
  } else {
    // Schemes 0, 2 and 6: search on the 8-node scheme 1 first.
    alo_iv_root(L, 1, me, valid, alo_start, cache, st, 1e-7);
    st.lo = max(Vd(0.9999) * st.s, Vd(kIvSigmaMin));
    st.hi = min(Vd(1.0001) * st.s, Vd(kIvSigmaMax));
    const Md coarse = cache.count == Vd(8.0);
    if (!alo_start && any(coarse)) {
      // Carry the 8-node boundary, shifted to s, over to the target scheme's nodes.
      const double* W = alo_node_tables()->coarse_interp[scheme];
      const int m = alo_scheme_params[scheme].n;
      const Vd d = st.s - cache.sigma_c;
      sigma_jet sh[9];
      for (int j = 1; j <= 8; ++j) shift_jet(cache.node[j], d, sh[j]);
      sigma_jet moved[kNodes];
      for (int i = 0; i <= m; ++i) {
        sigma_jet acc = sh[1] * Vd(W[9 * i + 1]);
        for (int j = 2; j <= 8; ++j) acc = acc + sh[j] * Vd(W[9 * i + j]);
        moved[i] = acc;
      }
      moved[0] = sigma_jet::zero();
      for (int i = 0; i <= m; ++i) cache.node[i] = jet_select(coarse, moved[i], cache.node[i]);
      cache.count = select(coarse, Vd(static_cast<double>(m)), cache.count);
      cache.sigma_c = select(coarse, st.s, cache.sigma_c);
    }
    if (any(valid)) {
      // One step on the target scheme inside the band.
      alo_price_jet(L, scheme, st.s, alo_start, cache, st.jet, valid);
      st.s_eval = select(valid, st.s, st.s_eval);
      const Vd s_eval = st.s;
      Vd lo = st.lo, hi = st.hi;
      const pass_step ps = step_from(st.jet, L.target, st.s, lo, hi, valid);
      const Vd c1 = st.jet.c[1];
      const Vd moved = abs(ps.t - s_eval);
      const Md converged =
          valid & (moved <= Vd(1e-5) * ps.t) &
          ((ps.diff == Vd(0.0)) | ((c1 > Vd(0.0)) & ps.accepted &
                                   ((Vd(4.0) * c1) * moved + Vd(4e-12) * L.scale >= abs(ps.diff))));
      st.s = select(valid, ps.t, st.s);
      solved = converged;
      const Md rest = andnot(converged, valid);
      if (any(rest)) {
        const Md above = st.jet.c[0] > L.target;
        st.lo = select(rest, select(above, Vd(kIvSigmaMin), s_eval), lo);
        st.hi = select(rest, select(above, s_eval, Vd(kIvSigmaMax)), hi);
        const Md got = alo_iv_root(L, scheme, me + 4, rest, alo_start, cache, st, 1e-9);
        solved = solved | got;
        const Md again = andnot(got, rest);
        if (!alo_start && any(again)) solved = solved | restart(again, 1e-9);
      }
    }
  }

  // Outputs at the option indices.
  const aloctx* ctx = a.ctx;
  const Vd nan = canonical_nan();
  const Vd vol = select(solved, st.s, nan);
  // The last evaluation was made before the last step: its series carries the derivatives over
  // that step to the volatility written.
  sigma_jet at;
  shift_jet(st.jet, st.s - st.s_eval, at);
  const Vd v1 = select(solved, at.c[1], nan);
  const Vd v2 = select(solved, Vd(2.0) * at.c[2], nan);
  const Vd v3 = select(solved, Vd(6.0) * at.c[3], nan);
  const Md steep = abs(st.jet.c[1]) * st.s > Vd(1e-7) * L.scale;
  const Md flat = andnot(steep, solved);

  Vd g[9];
  const int nsch = alo_scheme_params[scheme].n;
  const bool want_greeks = ctx->greeks9 != nullptr && any(solved);
  if (want_greeks) {
    const int from = first_lane(solved);
    const Md same = cache.count == Vd(static_cast<double>(nsch));
    const Md warm = solved & same & cache.valid;
    const Vd d = st.s - cache.sigma_c;
    sens_node_jet state[kNodes];
    for (int j = 0; j <= kAloMaxNodes; ++j) state[j] = sens_node_jet::zero();
    for (int j = 0; j <= nsch; ++j) {
      sigma_jet sh;
      shift_jet(cache.node[j], d, sh);
      for (int c = 0; c < 4; ++c) state[j].c[c] = donate(solved, select(warm, sh.c[c], Vd(0.0)), from);
    }
    alo_lane_item gi = L.item;
    gi.S = donate(solved, gi.S, from);
    gi.K = donate(solved, gi.K, from);
    gi.T = donate(solved, gi.T, from);
    gi.r = donate(solved, gi.r, from);
    gi.q = donate(solved, gi.q, from);
    const Md warm_all = donate_mask(solved, warm, from);
    gi.is_call = donate_mask(solved, gi.is_call, from);
    alo_greeks_core(gi, scheme, donate(solved, st.s, from), state, warm_all, g);
  }

  alignas(64) double o_vol[kLanes], o1[kLanes], o2[kLanes], o3[kLanes];
  alignas(64) double og[9][kLanes];
  vol.store(o_vol);
  v1.store(o1);
  v2.store(o2);
  v3.store(o3);
  for (int c = 0; c < 9; ++c) (want_greeks ? select(solved, g[c], nan) : nan).store(og[c]);
  const unsigned flat_bits = bits(flat);
  for (int k = 0; k < count; ++k) {
    const alo_item& it = items[k];
    if (it.count <= 0) continue;
    const int64_t e = it.e;
    ctx->out[e] = canonical(o_vol[k]);
    if (ctx->vol_derivs) {
      ctx->vol_derivs[e] = canonical(o1[k]);
      ctx->vol_derivs[e + ctx->n] = canonical(o2[k]);
      ctx->vol_derivs[e + 2 * ctx->n] = canonical(o3[k]);
    }
    if (ctx->low_vega) ctx->low_vega[e] = (flat_bits >> k) & 1u;
    if (ctx->greeks9) {
      for (int c = 0; c < 9; ++c) ctx->greeks9[9 * e + c] = canonical(og[c][k]);
    }
  }
}

}  // namespace

void iv_american_alo(void* vctx, int64_t start, int64_t count) {
  if (count <= 0) return;
  const aloctx* ctx = static_cast<const aloctx*>(vctx);
  kernel_args a;
  a.ctx = ctx;
  a.scheme = alo_scheme_of(ctx->scheme);
  a.max_evals = ctx->max_evals;
  a.alo_start = ctx->alo_start != 0;
  alo_item items[kLanes];
  for (int64_t k0 = start; k0 < start + count; k0 += kLanes) {
    const int m = static_cast<int>(start + count - k0 < kLanes ? start + count - k0 : kLanes);
    for (int k = 0; k < m; ++k) {
      const int64_t e = ctx->index ? ctx->index[k0 + k] : k0 + k;
      items[k] = alo_item_at(ctx, e);
    }
    alo_iv_lanes(a, items, m);
  }
}

}  // namespace kr::KR_NS
