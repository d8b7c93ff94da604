// Heston kernels of one instruction-set build: the per-maturity setup (log-moneyness, prefactors,
// control variate, weighted cosines and sines), the characteristic function with its five
// parameter derivatives carried forward through every complex operation, and the price kernel.
// Lanes run over abscissae (the characteristic function) or quote positions (setup and sums);
// every lane follows the scalar operation order, so the builds agree.
#include <array>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "calibration/heston.h"
#include "numerics/det_lanes.h"
#include "numerics/fp.h"
#include "numerics/det_trig_lanes.h"
#include "numerics/multi_lanes.h"
#include "runtime/simd.h"

namespace kr::KR_NS {
namespace {

constexpr int kP = kHestonParams;
constexpr double kPiD = 3.141592653589793;

// A complex value with its ND derivatives with respect to v0, kappa, theta, sigma, rho (ND = 0:
// the value alone) over a lane type V (Vd, or several vectors stepped side by side as VdN). The
// value parts never read the derivative parts, so both forms give the same value bits. Without
// derivatives the record holds only the value, so the value path copies no unused lanes and
// keeps its values in registers.
template <int ND, class V = Vd>
struct CJ {
  V re, im;
  std::array<V, ND> dre, dim;
};
// A factor that is the same for every vector of V (a per-call value) is taken as it comes.
template <class V>
using Same = std::type_identity_t<V>;

template <int ND, class V>
[[gnu::always_inline]] inline CJ<ND, V> cj_const(V re, V im) {
  CJ<ND, V> r;
  r.re = re;
  r.im = im;
  for (int k = 0; k < ND; ++k) r.dre[k] = r.dim[k] = V(0.0);
  return r;
}
// The per-call value a on every vector of V.
template <class V, int ND>
inline CJ<ND, V> widen(const CJ<ND, Vd>& a) {
  CJ<ND, V> r;
  r.re = a.re;
  r.im = a.im;
  for (int k = 0; k < ND; ++k) {
    r.dre[k] = a.dre[k];
    r.dim[k] = a.dim[k];
  }
  return r;
}
template <int ND, class V>
[[gnu::always_inline]] inline CJ<ND, V> add(const CJ<ND, V>& a, const CJ<ND, V>& b) {
  CJ<ND, V> r;
  r.re = a.re + b.re;
  r.im = a.im + b.im;
  for (int k = 0; k < ND; ++k) {
    r.dre[k] = a.dre[k] + b.dre[k];
    r.dim[k] = a.dim[k] + b.dim[k];
  }
  return r;
}
template <int ND, class V>
[[gnu::always_inline]] inline CJ<ND, V> sub(const CJ<ND, V>& a, const CJ<ND, V>& b) {
  CJ<ND, V> r;
  r.re = a.re - b.re;
  r.im = a.im - b.im;
  for (int k = 0; k < ND; ++k) {
    r.dre[k] = a.dre[k] - b.dre[k];
    r.dim[k] = a.dim[k] - b.dim[k];
  }
  return r;
}
// 1 - a
template <int ND, class V>
[[gnu::always_inline]] inline CJ<ND, V> one_minus(const CJ<ND, V>& a) {
  CJ<ND, V> r;
  r.re = V(1.0) - a.re;
  r.im = -a.im;
  for (int k = 0; k < ND; ++k) {
    r.dre[k] = -a.dre[k];
    r.dim[k] = -a.dim[k];
  }
  return r;
}
template <int ND, class V>
[[gnu::always_inline]] inline CJ<ND, V> mul(const CJ<ND, V>& a, const CJ<ND, V>& b) {
  CJ<ND, V> r;
  r.re = a.re * b.re - a.im * b.im;
  r.im = a.re * b.im + a.im * b.re;
  for (int k = 0; k < ND; ++k) {
    r.dre[k] = (a.dre[k] * b.re - a.dim[k] * b.im) + (a.re * b.dre[k] - a.im * b.dim[k]);
    r.dim[k] = (a.dre[k] * b.im + a.dim[k] * b.re) + (a.re * b.dim[k] + a.im * b.dre[k]);
  }
  return r;
}
// a times a real constant
template <int ND, class V>
[[gnu::always_inline]] inline CJ<ND, V> scale(const CJ<ND, V>& a, Same<V> s) {
  CJ<ND, V> r;
  r.re = a.re * s;
  r.im = a.im * s;
  for (int k = 0; k < ND; ++k) {
    r.dre[k] = a.dre[k] * s;
    r.dim[k] = a.dim[k] * s;
  }
  return r;
}
// The derivative rule w' * f for f = (fr, fi), added into the result's derivative parts.
template <int ND, class V>
[[gnu::always_inline]] inline void chain(CJ<ND, V>& r, const CJ<ND, V>& w, Same<V> fr, Same<V> fi) {
  for (int k = 0; k < ND; ++k) {
    r.dre[k] = w.dre[k] * fr - w.dim[k] * fi;
    r.dim[k] = w.dre[k] * fi + w.dim[k] * fr;
  }
}
// a / b given 1/b = (ir, ii): a denominator that is the same at every node (sigma^2) takes its
// reciprocal once per call, the same operations as div, so the same bits.
template <int ND, class V>
[[gnu::always_inline]] inline CJ<ND, V> div_by(const CJ<ND, V>& a, const CJ<ND, V>& b, Same<V> ir, Same<V> ii) {
  CJ<ND, V> r;
  r.re = a.re * ir - a.im * ii;
  r.im = a.re * ii + a.im * ir;
  // (a' - q b') / b
  for (int k = 0; k < ND; ++k) {
    const V nr = a.dre[k] - (r.re * b.dre[k] - r.im * b.dim[k]);
    const V ni = a.dim[k] - (r.re * b.dim[k] + r.im * b.dre[k]);
    r.dre[k] = nr * ir - ni * ii;
    r.dim[k] = nr * ii + ni * ir;
  }
  return r;
}
template <int ND, class V>
[[gnu::always_inline]] inline void recip(const CJ<ND, V>& b, V* ir, V* ii) {
  const V den = b.re * b.re + b.im * b.im;
  *ir = b.re / den;
  *ii = -b.im / den;
}
template <int ND, class V>
[[gnu::always_inline]] inline CJ<ND, V> div(const CJ<ND, V>& a, const CJ<ND, V>& b) {
  V ir, ii;
  recip(b, &ir, &ii);
  return div_by(a, b, ir, ii);
}
// Principal square root (non-negative real part).
template <int ND, class V>
[[gnu::always_inline]] inline CJ<ND, V> csqrt(const CJ<ND, V>& w) {
  const V a = w.re, b = w.im;
  const V m = sqrt(a * a + b * b);
  const V t = sqrt((abs(a) + m) * V(0.5));
  const auto t0 = t == V(0.0), apos = a >= V(0.0);
  // One division serves both signs of a: |b| / (2t) is |b / (2t)| (2t is not negative), and
  // |b| / 2 is |b| 0.5, to the bit.
  const V q = b / (V(2.0) * t);
  const V re_nz = select(apos, t, abs(q));
  const V im_nz = select(apos, q, copysign(t, b));
  const V re_z = select(apos, V(0.0), abs(b) * V(0.5));
  CJ<ND, V> r;
  r.re = select(t0, re_z, re_nz);
  r.im = select(t0, b, im_nz);
  if constexpr (ND > 0) {
    // 1 / (2 root) = 0.5 conj(root) / |root|^2
    const V n2 = r.re * r.re + r.im * r.im;
    const V fr = (V(0.5) * r.re) / n2, fi = (V(-0.5) * r.im) / n2;
    chain(r, w, fr, fi);
  }
  return r;
}
template <int ND, class V>
[[gnu::always_inline]] inline CJ<ND, V> clog(const CJ<ND, V>& w) {
  const V a = w.re, b = w.im;
  const V n2 = a * a + b * b;
  CJ<ND, V> r;
  r.re = V(0.5) * det_log(n2);
  r.im = det_atan2(b, a);
  if constexpr (ND > 0) chain(r, w, a / n2, -b / n2);  // 1/w
  return r;
}
template <int ND, class V>
[[gnu::always_inline]] inline CJ<ND, V> cexp(const CJ<ND, V>& w) {
  const V ea = det_exp(w.re);
  V sn, cs;
  det_sincos(w.im, &sn, &cs);
  CJ<ND, V> r;
  r.re = ea * cs;
  r.im = ea * sn;
  chain(r, w, r.re, r.im);
  return r;
}

// What phi shares across abscissae for one (p, T): the parameters, sigma^2 with its reciprocal
// and kappa theta / sigma^2, formed once per call by the operations that each node would repeat.
template <int ND>
struct CfShared {
  Vd v0, kappa, theta, sigma, rho, rs, T, mT;
  double t;
  CJ<ND> sig2, kts;
  Vd s2r, s2i;  // 1 / sigma^2
  CfShared(const double* p, double tm)
      : v0(p[0]), kappa(p[1]), theta(p[2]), sigma(p[3]), rho(p[4]), rs(rho * sigma), T(tm), mT(-tm), t(tm) {
    sig2 = cj_const<ND, Vd>(sigma * sigma, Vd(0.0));
    CJ<ND> kt = cj_const<ND, Vd>(kappa * theta, Vd(0.0));
    if constexpr (ND > 0) {
      sig2.dre[3] = Vd(2.0) * sigma;
      kt.dre[1] = theta;
      kt.dre[2] = kappa;
    }
    recip(sig2, &s2r, &s2i);
    kts = div_by(kt, sig2, s2r, s2i);
  }
};

// M vectors of abscissae as one value whose every operation issues M independent instructions
// (one vector: Vd itself). One vector's phi is a single long chain of dependent operations
// (square root, divisions, exponentials, logarithm, arctangent); stepped as one value, the M
// chains sit side by side inside every function rather than one whole function after another.
// Every lane still does exactly the operations of one abscissa, so the bits do not depend on M.
template <int M>
using CfLanes = std::conditional_t<M == 1, Vd, VdN<M>>;
template <int M>
inline CfLanes<M> cf_load(const Vd* d) {
  if constexpr (M == 1) {
    return d[0];
  } else {
    return from_parts<M>(d);
  }
}
// Vector m of x into out[m][plane].
template <int M>
inline void cf_store(const CfLanes<M>& x, Vd (*out)[12], int plane) {
  Vd t[M];
  if constexpr (M == 1) {
    t[0] = x;
  } else {
    to_parts(x, t);
  }
  for (int m = 0; m < M; ++m) out[m][plane] = t[m];
}

// phi(u - i/2) for M vectors of abscissae, with its derivatives when ND = kP: out[m][0] and
// out[m][6] the real and imaginary parts of phi, out[m][1..5] and out[m][7..11] those of its
// derivatives. With cv, the Black characteristic function exp((u^2 + 1/4) a) is subtracted from
// Re phi (unless its exponent is below -745). side(m) is work of the caller's that does not
// depend on phi, placed among phi's steps so that it fills their latency.
template <int ND, int M, class Side>
inline void heston_cf(const Vd* uin, const CfShared<ND>& s, bool cv, Vd a, Vd (*out)[12], Side&& side) {
  using V = CfLanes<M>;
  using C = CJ<ND, V>;
  const V u = cf_load<M>(uin);
  const C sig2 = widen<V>(s.sig2), kts = widen<V>(s.kts);
  // beta = (kappa - rho sigma / 2) - i rho sigma u
  C beta = cj_const<ND, V>(s.kappa - s.rs * Vd(0.5), -(s.rs * u));
  if constexpr (ND > 0) {
    beta.dre[1] = Vd(1.0);
    beta.dre[3] = s.rho * Vd(-0.5);
    beta.dre[4] = s.sigma * Vd(-0.5);
    beta.dim[3] = -(s.rho * u);
    beta.dim[4] = -(s.sigma * u);
  }
  const C w = add(mul(beta, beta), scale(sig2, u * u + V(0.25)));
  const C d = csqrt(w);
  V cv_arg = V(0.0), cv_exp = V(0.0);  // read only when cv
  if (cv) {
    cv_arg = (u * u + V(0.25)) * a;
    cv_exp = det_exp(cv_arg);
  }
  for (int m = 0; m < M; ++m) side(m);
  const C bmd = sub(beta, d);
  const C g = div(bmd, add(beta, d));
  const C e = cexp(scale(d, s.mT));
  const C omge = one_minus(mul(g, e));
  const C B = div(mul(div_by(bmd, sig2, s.s2r, s.s2i), one_minus(e)), omge);
  const C lg = clog(div(omge, one_minus(g)));
  const C A = mul(kts, sub(scale(bmd, s.T), scale(lg, Vd(2.0))));
  C v0B = scale(B, s.v0);
  if constexpr (ND > 0) {
    v0B.dre[0] = v0B.dre[0] + B.re;
    v0B.dim[0] = v0B.dim[0] + B.im;
  }
  C phi = cexp(add(A, v0B));
  V re = cv ? select(cv_arg < V(-745.0), phi.re, phi.re - cv_exp) : phi.re;
  cf_store<M>(re, out, 0);
  cf_store<M>(phi.im, out, 6);
  for (int k = 0; k < ND; ++k) {
    cf_store<M>(phi.dre[k], out, 1 + k);
    cf_store<M>(phi.dim[k], out, 7 + k);
  }
}

// Vectors per step of phi: for the value alone, the 16 abscissae of a batch, at most 4 at once
// (two already cover the latency); the derivatives carry enough independent work of their own
// and only spill when stepped together.
template <int ND>
constexpr int kCfVecsOf = ND > 0 ? 1 : (16 / kLanes < 4 ? 16 / kLanes : 4);

// phi at the 16 abscissae u of a batch into out's planes (value planes only when ND = 0), with
// the control variate of atm volatility av when av > 0 (a = -av^2 T / 2); side(l) is independent
// work for the lanes l .. l + kLanes - 1 of the batch.
template <int ND, class Side>
inline void heston_cf16(double (*out)[16], const double* u, const CfShared<ND>& s, double av, Side&& side) {
  constexpr int M = kCfVecsOf<ND>;
  const bool cv = av > 0.0;
  const Vd a(((av * (-0.5)) * av) * s.t);
  for (int l = 0; l < 16; l += M * kLanes) {
    Vd uv[M], o[M][12];
    for (int m = 0; m < M; ++m) uv[m] = Vd::load(u + l + m * kLanes);
    heston_cf<ND, M>(uv, s, cv, a, o, [&](int m) { side(l + m * kLanes); });
    for (int m = 0; m < M; ++m) {
      o[m][0].store(out[0] + l + m * kLanes);
      o[m][6].store(out[6] + l + m * kLanes);
      for (int k = 0; k < ND; ++k) {
        o[m][1 + k].store(out[1 + k] + l + m * kLanes);
        o[m][7 + k].store(out[7 + k] + l + m * kLanes);
      }
    }
  }
}

}  // namespace

void heston_cf_block(double (*out)[16], const double* u, const double* p, double T) {
  heston_cf16<kP>(out, u, CfShared<kP>(p, T), 0.0, [](int) {});
}

namespace {
// The weighted cosine and sine parts of quotes 0 .. Q - 1 (log-moneyness kq) at the N nodes
// (abscissae nu, weights nw), the lanes running over nodes: use(n, rem, i, cb, sb) receives quote
// i's parts at nodes n .. n + rem - 1. For fewer quotes than lanes; the operations per pair are
// those of the lanes over quotes.
template <class Use>
inline void trig_over_nodes(const double* nu, const double* nw, int32_t N, const double* kq, int32_t Q, Use&& use) {
  for (int32_t n = 0; n < N; n += kLanes) {
    const int rem = N - n < kLanes ? N - n : kLanes;
    const Vd u = Vd::load_partial(nu + n, rem, 0.0);
    const Vd L = Vd::load_partial(nw + n, rem, 0.0) / (u * u + Vd(0.25));
    for (int32_t i = 0; i < Q; ++i) {
      Vd sn, cs;
      det_sincos(Vd(kq[i]) * u, &sn, &cs);
      alignas(64) double cb[kLanes], sb[kLanes];
      (cs * L).store(cb);
      (sn * L).store(sb);
      use(n, rem, i, cb, sb);
    }
  }
}
}  // namespace

void heston_kernel_setup(hctx* c, int32_t j) {
  const int32_t Q = c->quote_count[j];
  if (Q < 1) return;
  const int32_t N = c->node_count[j];
  const int32_t* order = c->quote_order + c->quote_start[j];
  // The maturity's first sums plane is free until the first price evaluation: it holds the
  // log-moneyness here, so the setup needs no scratch of its own. A context for one evaluation
  // keeps it in its trig array for the price kernel, which forms the trig parts itself.
  double* kq = (c->once ? c->trig : c->sums) + (c->once ? 1 : 6) * static_cast<int64_t>(c->quote_start[j]);
  const double F = c->F[j], D = c->D[j], T = c->T[j], av = c->atm_vol[j];
  for (int32_t i = 0; i < Q; ++i) {
    const int32_t q = order[i];
    const double K = c->K[q];
    kq[i] = kr::det_log(F / K);
    c->pref[q] = std::sqrt(F * K) / kPiD * D;
    if (av > 0.0) {
      const double s = std::sqrt(T) * av;
      const double d1 = (kq[i] + (s * 0.5) * s) / s;
      const double d2 = d1 - s;
      c->cv[q] = (F * kr::det_norm_cdf(d1) - K * kr::det_norm_cdf(d2)) * D;
    } else {
      c->cv[q] = D * F;
    }
  }
  if (c->once) return;
  double* blk = c->trig + c->trig_start[j];
  const int64_t NQ = static_cast<int64_t>(N) * Q;
  const double* nu = c->node_u + c->node_start[j];
  const double* nw = c->node_w + c->node_start[j];
  if (Q < kLanes) {
    // Fewer quotes than lanes: the lanes run over nodes instead, the same operations per pair.
    trig_over_nodes(nu, nw, N, kq, Q, [&](int32_t n, int rem, int32_t i, const double* cb, const double* sb) {
      for (int l = 0; l < rem; ++l) {
        blk[static_cast<int64_t>(n + l) * Q + i] = cb[l];
        blk[NQ + static_cast<int64_t>(n + l) * Q + i] = sb[l];
      }
    });
    return;
  }
  for (int32_t n = 0; n < N; ++n) {
    const double u = nu[n];
    const Vd L(nw[n] / (u * u + 0.25));
    double* cs_row = blk + static_cast<int64_t>(n) * Q;
    double* sn_row = blk + NQ + static_cast<int64_t>(n) * Q;
    for (int32_t i = 0; i < Q; i += kLanes) {
      const int rem = Q - i;
      const Vd k = Vd::load_partial(kq + i, rem, 0.0);
      Vd sn, cs;
      det_sincos(k * Vd(u), &sn, &cs);
      (cs * L).store_partial(cs_row + i, rem);
      (sn * L).store_partial(sn_row + i, rem);
    }
  }
}

namespace {
// S_k[i] = sum over the nodes in node order of Re_k cos - Im_k sin, for the first NPL planes.
template <int NPL>
void heston_sums(const hctx* c, int32_t j, double* S) {
  const int32_t N = c->node_count[j], Q = c->quote_count[j], n0 = c->node_start[j];
  const int64_t nn = c->nnodes;
  const double* blk = c->trig + c->trig_start[j];
  const int64_t NQ = static_cast<int64_t>(N) * Q;
  for (int32_t i = 0; i < Q; i += kLanes) {
    const int rem = Q - i;
    Vd acc[NPL];
    for (int k = 0; k < NPL; ++k) acc[k] = Vd(0.0);
    for (int32_t n = 0; n < N; ++n) {
      const Vd cs = Vd::load_partial(blk + static_cast<int64_t>(n) * Q + i, rem, 0.0);
      const Vd sn = Vd::load_partial(blk + NQ + static_cast<int64_t>(n) * Q + i, rem, 0.0);
      for (int k = 0; k < NPL; ++k) {
        const Vd re(c->cf[k * nn + n0 + n]), im(c->cf[(6 + k) * nn + n0 + n]);
        acc[k] = acc[k] + (re * cs - im * sn);
      }
    }
    for (int k = 0; k < NPL; ++k) acc[k].store_partial(S + static_cast<int64_t>(k) * Q + i, rem);
  }
}

// phi (and its derivatives) at the 16 nodes b .. b + 15 of maturity j (past the last node, its
// last repeated) with the control variate applied to Re phi; the number of real nodes.
// side(u, l) is independent work for the batch's abscissae u at lanes l .. l + kLanes - 1.
template <int ND, class Side>
int cf_batch(const hctx* c, const CfShared<ND>& s, int32_t j, int32_t b, double (*out)[16], Side&& side) {
  const int32_t N = c->node_count[j];
  const double* nu = c->node_u + c->node_start[j];
  alignas(64) double u[16];
  for (int l = 0; l < 16; ++l) u[l] = nu[b + l < N ? b + l : N - 1];
  heston_cf16<ND>(out, u, s, c->atm_vol[j], [&](int l) { side(u, l); });
  return N - b < 16 ? N - b : 16;
}
template <int ND>
int cf_batch(const hctx* c, const CfShared<ND>& s, int32_t j, int32_t b, double (*out)[16]) {
  return cf_batch(c, s, j, b, out, [](const double*, int) {});
}

// The sums of heston_sums for a context of one evaluation, each batch of phi summed as soon as it
// is formed (no cf planes written and read back) and each trig part formed where it is used by
// the operations of the setup kernel (kq the log-moneyness of the quote positions): lanes over
// quotes, or over nodes when there are fewer quotes than lanes. Every sum still adds node by node
// in node order from 0, its running value kept exactly between batches, so the bits are those of
// the stored planes.
template <int ND>
void heston_sums_fused(const hctx* c, const CfShared<ND>& s, int32_t j, const double* kq, double* S) {
  constexpr int NPL = ND > 0 ? 6 : 1;
  const int32_t N = c->node_count[j], Q = c->quote_count[j];
  const double* nu = c->node_u + c->node_start[j];
  const double* nw = c->node_w + c->node_start[j];
  alignas(64) double out[12][16];
  if (Q < kLanes) {
    // The trig parts of the batch's nodes (lanes over nodes, the operations of trig_over_nodes on
    // each lane; the fill-up lanes past the last node are never summed) are formed among phi's
    // steps.
    double acc[NPL][kLanes] = {};
    alignas(64) double cb[kLanes][16], sb[kLanes][16];
    for (int32_t b = 0; b < N; b += 16) {
      const int cnt = cf_batch(c, s, j, b, out, [&](const double* u, int l) {
        const Vd uv = Vd::load(u + l);
        const Vd L = Vd::load_partial(nw + b + l, N - b - l, 0.0) / (uv * uv + Vd(0.25));
        for (int32_t i = 0; i < Q; ++i) {
          Vd sn, cs;
          det_sincos(Vd(kq[i]) * uv, &sn, &cs);
          (cs * L).store(cb[i] + l);
          (sn * L).store(sb[i] + l);
        }
      });
      for (int32_t i = 0; i < Q; ++i)
        for (int l = 0; l < cnt; ++l)
          for (int k = 0; k < NPL; ++k) acc[k][i] = acc[k][i] + (out[k][l] * cb[i][l] - out[6 + k][l] * sb[i][l]);
    }
    for (int k = 0; k < NPL; ++k)
      for (int32_t i = 0; i < Q; ++i) S[static_cast<int64_t>(k) * Q + i] = acc[k][i];
    return;
  }
  // Lanes over quotes: phi for a chunk of nodes first, so that each quote vector's pass over the
  // chunk is long enough to pay for setting it up.
  constexpr int kChunk = 256;
  alignas(64) double re[NPL][kChunk], im[NPL][kChunk];
  for (int64_t x = 0; x < static_cast<int64_t>(NPL) * Q; ++x) S[x] = 0.0;
  for (int32_t b0 = 0; b0 < N; b0 += kChunk) {
    int len = 0;
    for (int32_t b = b0; b < N && b < b0 + kChunk; b += 16) {
      const int cnt = cf_batch(c, s, j, b, out);
      for (int k = 0; k < NPL; ++k)
        for (int l = 0; l < cnt; ++l) {
          re[k][b - b0 + l] = out[k][l];
          im[k][b - b0 + l] = out[6 + k][l];
        }
      len += cnt;
    }
    for (int32_t i = 0; i < Q; i += kLanes) {
      const int rem = Q - i;
      const Vd kv = Vd::load_partial(kq + i, rem, 0.0);
      Vd acc[NPL];
      for (int k = 0; k < NPL; ++k) acc[k] = Vd::load_partial(S + static_cast<int64_t>(k) * Q + i, rem, 0.0);
      for (int l = 0; l < len; ++l) {
        const double u = nu[b0 + l];
        const Vd L(nw[b0 + l] / (u * u + 0.25));
        Vd sn, cs;
        det_sincos(kv * Vd(u), &sn, &cs);
        cs = cs * L;
        sn = sn * L;
        for (int k = 0; k < NPL; ++k) acc[k] = acc[k] + (Vd(re[k][l]) * cs - Vd(im[k][l]) * sn);
      }
      for (int k = 0; k < NPL; ++k) acc[k].store_partial(S + static_cast<int64_t>(k) * Q + i, rem);
    }
  }
}
}  // namespace

void heston_kernel_price(hctx* c, const double* p, int32_t j, double* price, double* jac) {
  const int32_t N = c->node_count[j];
  const int32_t Q = c->quote_count[j];
  const int32_t n0 = c->node_start[j];
  const int64_t nn = c->nnodes;
  const double T = c->T[j];
  if (Q < 1) return;  // no quote reads this maturity's nodes
  // Without a jacobian only phi itself and the first sum are needed: the value parts of the jet
  // are computed alone, with the same bits.
  const bool with_jac = jac != nullptr;
  double* S = c->sums + 6 * static_cast<int64_t>(c->quote_start[j]);
  if (c->once) {
    const double* kq = c->trig + c->quote_start[j];
    if (with_jac)
      heston_sums_fused(c, CfShared<kP>(p, T), j, kq, S);
    else
      heston_sums_fused(c, CfShared<0>(p, T), j, kq, S);
  } else {
    // 1. phi (and its derivatives) at every node into the cf planes, 16 at a time.
    const CfShared<kP> shared_jac(p, T);
    const CfShared<0> shared_val(p, T);
    for (int32_t b = 0; b < N; b += 16) {
      alignas(64) double out[12][16];
      const int cnt = with_jac ? cf_batch(c, shared_jac, j, b, out) : cf_batch(c, shared_val, j, b, out);
      const int planes = with_jac ? 6 : 1;
      for (int k = 0; k < planes; ++k)
        for (int l = 0; l < cnt; ++l) {
          c->cf[k * nn + n0 + b + l] = out[k][l];
          c->cf[(6 + k) * nn + n0 + b + l] = out[6 + k][l];
        }
    }
    // 2. The sums per quote, node by node in node order.
    if (with_jac)
      heston_sums<6>(c, j, S);
    else
      heston_sums<1>(c, j, S);
  }
  // 3. Prices (puts by parity) and the jacobian rows.
  const int32_t* order = c->quote_order + c->quote_start[j];
  const double F = c->F[j], D = c->D[j];
  for (int32_t i = 0; i < Q; ++i) {
    const int32_t q = order[i];
    double pr = (-S[i]) * c->pref[q] + c->cv[q];
    if (c->is_call[q] == 0) pr -= (F - c->K[q]) * D;
    price[q] = kr::canonical(pr);
    if (jac != nullptr)
      for (int m = 0; m < kP; ++m)
        jac[5 * static_cast<int64_t>(q) + m] = kr::canonical(S[static_cast<int64_t>(m + 1) * Q + i] * (-c->pref[q]));
  }
}

}  // namespace kr::KR_NS
