// Trinomial tree kernels (slots 1 and 2). Every option is priced as a put (calls by put-call
// symmetry) on a drift-centred lattice; node values are carried as Taylor jets in sigma.
#include <cmath>

#include "american/alo_jet.h"
#include "american/contexts.h"
#include "american/tree.h"
#include "numerics/fp.h"
#include "runtime/kernel_set.h"

namespace kr::KR_NS {

namespace {

constexpr double kLambda = 1.7320508075688772;  // sqrt(3): pm = 2/3 matches the fourth moment
constexpr double kPu = 0.16666666666666666;     // 1/(2 lambda^2), also pd
constexpr double kPm = 0.6666666666666666;      // 1 - 1/lambda^2

template <int D>
using TJ = Jet<D>;

struct tree_lanes {
  Vd S, K, r, q, sigma, T;  // the transformed put
  Md ok;                    // inside the domain with T > 0
  Md expired;               // T == 0 (worth its exercise value)
  Vd intrinsic;             // max(K - S, 0)
};

tree_lanes load_tree(const treectx* c, int64_t k0, int m) {
  alignas(64) double S[kLanes], K[kLanes], T[kLanes], r[kLanes], q[kLanes], s[kLanes], call[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    const int64_t k = k0 + (l < m ? l : 0);
    S[l] = c->S[k];
    K[l] = c->K[k];
    T[l] = c->T[k];
    r[l] = c->r[k];
    q[l] = c->q[k];
    s[l] = c->sigma ? c->sigma[k] : 0.25;
    call[l] = c->is_call[k] ? 1.0 : 0.0;
  }
  const Vd vS = Vd::load(S), vK = Vd::load(K), vT = Vd::load(T), vr = Vd::load(r), vq = Vd::load(q),
           vs = Vd::load(s);
  const Md isc = Vd::load(call) != Vd(0.0);
  auto fin = [](Vd x) { return (x - x) == Vd(0.0); };
  const Md base = (vS > Vd(0.0)) & fin(vS) & (vK > Vd(0.0)) & fin(vK) & (vT >= Vd(0.0)) & fin(vT) & fin(vr) & fin(vq);
  tree_lanes o;
  o.S = select(isc, vK, vS);
  o.K = select(isc, vS, vK);
  o.r = select(isc, vq, vr);
  o.q = select(isc, vr, vq);
  o.sigma = vs;
  o.T = vT;
  o.expired = base & (vT == Vd(0.0));
  o.ok = base & (vT > Vd(0.0));
  o.intrinsic = select(o.K - o.S > Vd(0.0), o.K - o.S, Vd(0.0));
  return o;
}

// Replaces lanes outside `use` by a harmless option so that no lane computes on garbage.
tree_lanes sanitized(const tree_lanes& o, Md use) {
  tree_lanes s = o;
  s.S = select(use, o.S, Vd(100.0));
  s.K = select(use, o.K, Vd(100.0));
  s.r = select(use, o.r, Vd(0.0));
  s.q = select(use, o.q, Vd(0.0));
  s.sigma = select(use, o.sigma, Vd(0.25));
  s.T = select(use, o.T, Vd(1.0));
  return s;
}

// The tree value of the put at level 0, as a jet of order D in sigma. V and G hold 2 jmax + 3
// jets each.
template <int D>
TJ<D> lattice(const tree_lanes& o, int32_t N, bool smoothing, TJ<D>* Vb, TJ<D>* Gb) {
  using J = TJ<D>;
  const int jmax = tree_half_width(N);
  J* V = Vb + jmax + 1;
  J* G = Gb + jmax + 1;
  const Vd dt = o.T / Vd(static_cast<double>(N));
  const Vd sdt = sqrt(dt);
  J dx = J::constant((Vd(kLambda) * sdt) * o.sigma);
  if constexpr (D >= 1) dx.c[1] = Vd(kLambda) * sdt;
  // Exact martingale: the level factor per step is e^((r-q)dt) / E[e^(dx xi)].
  const J mgf = (jet_exp(dx) + jet_exp(-dx)) * Vd(kPu) + J::constant(Vd(kPm));
  const J mu = J::constant((o.r - o.q) * dt) - jet_log(mgf);
  const Vd disc = alo_disc(o.r * dt);
  for (int j = -jmax - 1; j <= jmax + 1; ++j) G[j] = jet_exp(dx * Vd(static_cast<double>(j)));
  const J S0 = J::constant(o.S), K = J::constant(o.K), zero = J::zero();
  auto level = [&](int i) { return jet_exp(mu * Vd(static_cast<double>(i))) * o.S; };
  const int top = smoothing ? N - 1 : N;
  J L = level(top);
  int m = top < jmax ? top : jmax;
  if (smoothing) {
    // The last step in closed form: the European put over dt at each node of level N - 1.
    J v1 = J::constant(o.sigma * sdt);
    if constexpr (D >= 1) v1.c[1] = sdt;
    const J iv1 = jet_recip(v1);
    const J base = J::constant(alo_log(o.S / o.K)) + mu * Vd(static_cast<double>(top));
    const J drift = J::constant((o.r - o.q) * dt);
    const J Kd = J::constant(o.K * alo_disc(o.r * dt));
    const Vd dq = alo_disc(o.q * dt);
    for (int j = -m; j <= m; ++j) {
      const J Sij = L * G[j];
      const J lnSK = base + dx * Vd(static_cast<double>(j));
      const J d1 = (lnSK + drift) * iv1 + v1 * Vd(0.5);
      const J d2 = d1 - v1;
      const J bs = Kd * jet_cdf_neg(d2) - (Sij * dq) * jet_cdf_neg(d1);
      const J ex = K - Sij;
      V[j] = jet_select(ex.c[0] > bs.c[0], ex, bs);
    }
  } else {
    for (int j = -m; j <= m; ++j) {
      const J ex = K - L * G[j];
      V[j] = jet_select(ex.c[0] > Vd(0.0), ex, zero);
    }
  }
  (void)S0;
  for (int i = top - 1; i >= 0; --i) {
    const int mn = i + 1 < jmax ? i + 1 : jmax;
    m = i < jmax ? i : jmax;
    if (m == mn) {
      // Truncation edges at level i + 1: far above the strike the put is worthless; far below it
      // is worth the larger of exercise and the forward value.
      V[mn + 1] = zero;
      const Vd tau = Vd(static_cast<double>(N - i - 1)) * dt;
      const J Sl = L * G[-mn - 1];
      const J fwd = J::constant(o.K * alo_disc(o.r * tau)) - Sl * alo_disc(o.q * tau);
      const J ex = K - Sl;
      V[-mn - 1] = jet_select(ex.c[0] > fwd.c[0], ex, fwd);
    }
    const J Li = level(i);
    J prev = V[-m - 1];
    for (int j = -m; j <= m; ++j) {
      const J cur = V[j];
      const J cont = (cur * Vd(kPm) + (prev + V[j + 1]) * Vd(kPu)) * disc;
      const Vd exv = o.K - Li.c[0] * G[j].c[0];
      const Md exm = exv > cont.c[0];
      if (any(exm)) {
        V[j] = jet_select(exm, K - Li * G[j], cont);
      } else {
        V[j] = cont;
      }
      prev = cur;
    }
    L = Li;
  }
  return V[0];
}

size_t workspace_doubles(int32_t steps) {
  const size_t w = 2 * static_cast<size_t>(tree_half_width(steps)) + 3;
  return 2 * w * 4 * static_cast<size_t>(kLanes);
}

// Relative volatility step of the second and third derivatives: the tree price is piecewise
// smooth in sigma (an exercised node switches as sigma moves), so its pointwise curvature is not
// the option's; differences of the exact first derivative over +-5% of sigma are.
constexpr double kCurvStep = 0.05;

// One evaluation: the lattice of `steps` steps, and with Richardson 2 P(N) - P(N/2); with D >= 2
// also the lattices at sigma (1 +- kCurvStep) for the higher derivatives.
template <int D>
TJ<D> tree_price(const tree_lanes& o, const treectx* c, double* work) {
  using J = TJ<D>;
  if constexpr (D >= 2) {
    const TJ<1> a = tree_price<1>(o, c, work);
    tree_lanes up = o, dn = o;
    up.sigma = o.sigma * Vd(1.0 + kCurvStep);
    dn.sigma = o.sigma * Vd(1.0 - kCurvStep);
    const Vd vu = tree_price<1>(up, c, work).c[1];
    const Vd vd = tree_price<1>(dn, c, work).c[1];
    const Vd v0 = a.c[1];
    J r = J::zero();
    r.c[0] = a.c[0];
    r.c[1] = v0;
    r.c[2] = Vd(0.5) * ((vu - vd) / (up.sigma - dn.sigma));
    if constexpr (D >= 3)
      r.c[3] = (((vu - v0) / (up.sigma - o.sigma) - (v0 - vd) / (o.sigma - dn.sigma)) / (Vd(0.5) * (up.sigma - dn.sigma))) *
               Vd(1.0 / 6.0);
    return r;
  } else {
    const int32_t N = c->steps;
    const size_t w = 2 * static_cast<size_t>(tree_half_width(N)) + 3;
    J* V = reinterpret_cast<J*>(work);
    J* G = V + w;
    const bool smooth = c->smoothing != 0;
    J P = lattice<D>(o, N, smooth, V, G);
    if (c->richardson) {
      const J P2 = lattice<D>(o, N / 2, smooth, V, G);
      P = P * Vd(2.0) - P2;
    }
    return P;
  }
}

}  // namespace

void price_american_tree(void* vctx, int64_t start, int64_t count) {
  const treectx* c = static_cast<const treectx*>(vctx);
  if (count <= 0) return;
  double* work = kr::tree_workspace(c->steps, workspace_doubles(c->steps));
  for (int64_t k0 = start; k0 < start + count; k0 += kLanes) {
    const int m = static_cast<int>(start + count - k0 < kLanes ? start + count - k0 : kLanes);
    const tree_lanes raw = load_tree(c, k0, m);
    const Md ok = raw.ok & (raw.sigma > Vd(0.0)) & ((raw.sigma - raw.sigma) == Vd(0.0));
    const Md exp0 = raw.expired & (raw.sigma > Vd(0.0)) & ((raw.sigma - raw.sigma) == Vd(0.0));
    const tree_lanes o = sanitized(raw, ok);
    Vd price, g1(0.0), g2(0.0);
    if (c->greeks) {
      const TJ<2> P = tree_price<2>(o, c, work);
      price = P.c[0];
      g1 = P.c[1];
      g2 = Vd(2.0) * P.c[2];
    } else {
      price = tree_price<0>(o, c, work).c[0];
    }
    price = select(ok, price, select(exp0, raw.intrinsic, canonical_nan()));
    g1 = select(ok, g1, select(exp0, Vd(0.0), canonical_nan()));
    g2 = select(ok, g2, select(exp0, Vd(0.0), canonical_nan()));
    alignas(64) double a[kLanes], b[kLanes], d[kLanes];
    price.store(a);
    g1.store(b);
    g2.store(d);
    for (int l = 0; l < m; ++l) {
      const int64_t k = k0 + l;
      if (c->price_out) c->price_out[k] = kr::canonical(a[l]);
      if (c->greeks) {
        c->greeks[k] = kr::canonical(b[l]);
        c->greeks[k + c->count] = kr::canonical(d[l]);
      }
    }
  }
}

namespace {
// Root finding on the tree price in sigma: steps of order 2 (Newton), 3 (Halley) or 4
// (Householder), kept inside the bracket [lo, hi] that every evaluation shrinks, bisection when a
// step leaves it. A lane stops at the first evaluation within 2e-12 max(S, K) of the target; its
// volatility is that evaluation's, so repricing it gives the same price.
template <int D>
void tree_iv_lanes(const treectx* c, int64_t k0, int m, double* work) {
  const tree_lanes raw = load_tree(c, k0, m);
  alignas(64) double tg[kLanes], Sm[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    const int64_t k = k0 + (l < m ? l : 0);
    tg[l] = c->price ? c->price[k] : kr::kNaN;
    Sm[l] = c->S[k] > c->K[k] ? c->S[k] : c->K[k];
  }
  const Vd target = Vd::load(tg);
  const Vd tol = Vd(2e-12) * Vd::load(Sm);
  // A put is worth more than its exercise value and less than its strike.
  Md active = raw.ok & (target > raw.intrinsic) & (target < raw.K);
  const tree_lanes base = sanitized(raw, active);
  const Vd tv = target - raw.intrinsic;
  Vd s = (tv * Vd(2.5066282746310002)) / (base.S * sqrt(base.T));
  s = select(s > Vd(0.05), s, Vd(0.05));
  s = select(s < Vd(2.0), s, Vd(2.0));
  s = select(active, s, Vd(0.25));
  Vd lo(0.001), hi(5.0);
  Vd out_s = canonical_nan(), o1 = canonical_nan(), o2 = canonical_nan(), o3 = canonical_nan();
  for (int32_t e = 0; e < c->max_evals && any(active); ++e) {
    tree_lanes o = base;
    o.sigma = s;
    const TJ<D> P = tree_price<D>(o, c, work);
    const Vd diff = P.c[0] - target;
    const Md conv = active & (abs(diff) <= tol);
    if (any(conv)) {
      out_s = select(conv, s, out_s);
      if constexpr (D >= 1) o1 = select(conv, P.c[1], o1);
      if constexpr (D >= 2) o2 = select(conv, Vd(2.0) * P.c[2], o2);
      if constexpr (D >= 3) o3 = select(conv, Vd(6.0) * P.c[3], o3);
      active = andnot(conv, active);
    }
    const Md up = diff > Vd(0.0);
    hi = select(active & up, select(s < hi, s, hi), hi);
    lo = select(andnot(up, active), select(s > lo, s, lo), lo);
    // Taylor coefficients of the price at s: c1 = f', c2 = f''/2, c3 = f'''/6.
    const Vd c1 = P.c[1];
    Vd h;
    if constexpr (D == 1) {
      h = -diff / c1;
    } else if constexpr (D == 2) {
      const Vd c2 = P.c[2];
      h = -(diff * c1) / (c1 * c1 - diff * c2);
    } else {
      const Vd c2 = P.c[2], c3 = P.c[3];
      const Vd den = c1 * (c1 * c1) - ((diff + diff) * c1) * c2 + (diff * diff) * c3;
      h = ((c1 * c1 - c2 * diff) * (-diff)) / den;
    }
    Vd t = s + h;
    const Md inside = (t > lo) & (t < hi);
    t = select(inside, t, (lo + hi) * Vd(0.5));
    s = select(active, t, s);
  }
  alignas(64) double a[kLanes], b[kLanes], d[kLanes], f[kLanes];
  out_s.store(a);
  o1.store(b);
  o2.store(d);
  o3.store(f);
  for (int l = 0; l < m; ++l) {
    const int64_t k = k0 + l;
    if (c->sigma_out) c->sigma_out[k] = kr::canonical(a[l]);
    if (c->greeks) {
      c->greeks[k] = kr::canonical(b[l]);
      c->greeks[k + c->count] = kr::canonical(d[l]);
      c->greeks[k + 2 * c->count] = kr::canonical(f[l]);
    }
  }
}
}  // namespace

void iv_american_tree(void* vctx, int64_t start, int64_t count) {
  const treectx* c = static_cast<const treectx*>(vctx);
  if (count <= 0) return;
  double* work = kr::tree_workspace(c->steps, workspace_doubles(c->steps));
  const int32_t order = (c->order == 3 || c->order == 4) ? c->order : 2;
  for (int64_t k0 = start; k0 < start + count; k0 += kLanes) {
    const int m = static_cast<int>(start + count - k0 < kLanes ? start + count - k0 : kLanes);
    if (order == 2) tree_iv_lanes<1>(c, k0, m, work);
    else if (order == 3) tree_iv_lanes<2>(c, k0, m, work);
    else tree_iv_lanes<3>(c, k0, m, work);
  }
}

}  // namespace kr::KR_NS
