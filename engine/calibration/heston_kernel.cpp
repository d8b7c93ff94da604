// Heston kernels of one instruction-set build: the per-maturity setup (log-moneyness, prefactors,
// control variate, weighted cosines and sines), the characteristic function with its five
// parameter derivatives carried forward through every complex operation, and the price kernel.
// Lanes run over abscissae (the characteristic function) or quote positions (setup and sums);
// every lane follows the scalar operation order, so the builds agree.
#include <array>
#include <cmath>
#include <cstdint>

#include "calibration/heston.h"
#include "numerics/det_lanes.h"
#include "numerics/fp.h"
#include "numerics/det_trig_lanes.h"
#include "runtime/simd.h"

namespace kr::KR_NS {
namespace {

constexpr int kP = kHestonParams;
constexpr double kPiD = 3.141592653589793;

// A complex value with its ND derivatives with respect to v0, kappa, theta, sigma, rho (ND = 0:
// the value alone). The value parts never read the derivative parts, so both forms give the
// same value bits. Without derivatives the record holds only the value, so the value path
// copies no unused lanes and keeps its values in registers.
template <int ND>
struct CJ {
  Vd re, im;
  std::array<Vd, ND> dre, dim;
};

template <int ND>
inline CJ<ND> cj_const(Vd re, Vd im) {
  CJ<ND> r;
  r.re = re;
  r.im = im;
  for (int k = 0; k < ND; ++k) r.dre[k] = r.dim[k] = Vd(0.0);
  return r;
}
template <int ND>
inline CJ<ND> add(const CJ<ND>& a, const CJ<ND>& b) {
  CJ<ND> r;
  r.re = a.re + b.re;
  r.im = a.im + b.im;
  for (int k = 0; k < ND; ++k) {
    r.dre[k] = a.dre[k] + b.dre[k];
    r.dim[k] = a.dim[k] + b.dim[k];
  }
  return r;
}
template <int ND>
inline CJ<ND> sub(const CJ<ND>& a, const CJ<ND>& b) {
  CJ<ND> r;
  r.re = a.re - b.re;
  r.im = a.im - b.im;
  for (int k = 0; k < ND; ++k) {
    r.dre[k] = a.dre[k] - b.dre[k];
    r.dim[k] = a.dim[k] - b.dim[k];
  }
  return r;
}
// 1 - a
template <int ND>
inline CJ<ND> one_minus(const CJ<ND>& a) {
  CJ<ND> r;
  r.re = Vd(1.0) - a.re;
  r.im = -a.im;
  for (int k = 0; k < ND; ++k) {
    r.dre[k] = -a.dre[k];
    r.dim[k] = -a.dim[k];
  }
  return r;
}
template <int ND>
inline CJ<ND> mul(const CJ<ND>& a, const CJ<ND>& b) {
  CJ<ND> r;
  r.re = a.re * b.re - a.im * b.im;
  r.im = a.re * b.im + a.im * b.re;
  for (int k = 0; k < ND; ++k) {
    r.dre[k] = (a.dre[k] * b.re - a.dim[k] * b.im) + (a.re * b.dre[k] - a.im * b.dim[k]);
    r.dim[k] = (a.dre[k] * b.im + a.dim[k] * b.re) + (a.re * b.dim[k] + a.im * b.dre[k]);
  }
  return r;
}
// a times a real constant
template <int ND>
inline CJ<ND> scale(const CJ<ND>& a, Vd s) {
  CJ<ND> r;
  r.re = a.re * s;
  r.im = a.im * s;
  for (int k = 0; k < ND; ++k) {
    r.dre[k] = a.dre[k] * s;
    r.dim[k] = a.dim[k] * s;
  }
  return r;
}
// The derivative rule w' * f for f = (fr, fi), added into the result's derivative parts.
template <int ND>
inline void chain(CJ<ND>& r, const CJ<ND>& w, Vd fr, Vd fi) {
  for (int k = 0; k < ND; ++k) {
    r.dre[k] = w.dre[k] * fr - w.dim[k] * fi;
    r.dim[k] = w.dre[k] * fi + w.dim[k] * fr;
  }
}
template <int ND>
inline CJ<ND> div(const CJ<ND>& a, const CJ<ND>& b) {
  const Vd den = b.re * b.re + b.im * b.im;
  const Vd ir = b.re / den, ii = -b.im / den;  // 1/b
  CJ<ND> r;
  r.re = a.re * ir - a.im * ii;
  r.im = a.re * ii + a.im * ir;
  // (a' - q b') / b
  for (int k = 0; k < ND; ++k) {
    const Vd nr = a.dre[k] - (r.re * b.dre[k] - r.im * b.dim[k]);
    const Vd ni = a.dim[k] - (r.re * b.dim[k] + r.im * b.dre[k]);
    r.dre[k] = nr * ir - ni * ii;
    r.dim[k] = nr * ii + ni * ir;
  }
  return r;
}
// Principal square root (non-negative real part).
template <int ND>
inline CJ<ND> csqrt(const CJ<ND>& w) {
  const Vd a = w.re, b = w.im;
  const Vd m = sqrt(a * a + b * b);
  const Vd t = sqrt((abs(a) + m) * Vd(0.5));
  const Md t0 = t == Vd(0.0), apos = a >= Vd(0.0);
  // One division serves both signs of a: |b| / (2t) is |b / (2t)| (2t is not negative), and
  // |b| / 2 is |b| 0.5, to the bit.
  const Vd q = b / (Vd(2.0) * t);
  const Vd re_nz = select(apos, t, abs(q));
  const Vd im_nz = select(apos, q, copysign(t, b));
  const Vd re_z = select(apos, Vd(0.0), abs(b) * Vd(0.5));
  CJ<ND> r;
  r.re = select(t0, re_z, re_nz);
  r.im = select(t0, b, im_nz);
  if constexpr (ND > 0) {
    // 1 / (2 root) = 0.5 conj(root) / |root|^2
    const Vd n2 = r.re * r.re + r.im * r.im;
    const Vd fr = (Vd(0.5) * r.re) / n2, fi = (Vd(-0.5) * r.im) / n2;
    chain(r, w, fr, fi);
  }
  return r;
}
template <int ND>
inline CJ<ND> clog(const CJ<ND>& w) {
  const Vd a = w.re, b = w.im;
  const Vd n2 = a * a + b * b;
  CJ<ND> r;
  r.re = Vd(0.5) * det_log(n2);
  r.im = det_atan2(b, a);
  if constexpr (ND > 0) chain(r, w, a / n2, -b / n2);  // 1/w
  return r;
}
template <int ND>
inline CJ<ND> cexp(const CJ<ND>& w) {
  const Vd ea = det_exp(w.re);
  Vd sn, cs;
  det_sincos(w.im, &sn, &cs);
  CJ<ND> r;
  r.re = ea * cs;
  r.im = ea * sn;
  chain(r, w, r.re, r.im);
  return r;
}

// phi(u - i/2) for one vector of abscissae, with its derivatives when ND = kP: out[0] and out[6]
// the real and imaginary parts of phi, out[1..5] and out[7..11] those of its derivatives.
template <int ND>
inline void heston_cf(Vd u, const double* p, double T, Vd* out) {
  using C = CJ<ND>;
  const Vd v0(p[0]), kappa(p[1]), theta(p[2]), sigma(p[3]), rho(p[4]);
  const Vd uu = u * u + Vd(0.25);
  // beta = (kappa - rho sigma / 2) - i rho sigma u
  C beta = cj_const<ND>(kappa - (rho * sigma) * Vd(0.5), -((rho * sigma) * u));
  C sig2 = cj_const<ND>(sigma * sigma, Vd(0.0));
  C kt = cj_const<ND>(kappa * theta, Vd(0.0));
  if constexpr (ND > 0) {
    beta.dre[1] = Vd(1.0);
    beta.dre[3] = rho * Vd(-0.5);
    beta.dre[4] = sigma * Vd(-0.5);
    beta.dim[3] = -(rho * u);
    beta.dim[4] = -(sigma * u);
    sig2.dre[3] = Vd(2.0) * sigma;
    kt.dre[1] = theta;
    kt.dre[2] = kappa;
  }
  const C w = add(mul(beta, beta), scale(sig2, uu));
  const C d = csqrt(w);
  const C bmd = sub(beta, d);
  const C g = div(bmd, add(beta, d));
  const C e = cexp(scale(d, Vd(-T)));
  const C ome = one_minus(e);
  const C omge = one_minus(mul(g, e));
  const C B = div(mul(div(bmd, sig2), ome), omge);
  const C lg = clog(div(omge, one_minus(g)));
  const C A = mul(div(kt, sig2), sub(scale(bmd, Vd(T)), scale(lg, Vd(2.0))));
  C v0B = scale(B, v0);
  if constexpr (ND > 0) {
    v0B.dre[0] = v0B.dre[0] + B.re;
    v0B.dim[0] = v0B.dim[0] + B.im;
  }
  const C phi = cexp(add(A, v0B));
  out[0] = phi.re;
  out[6] = phi.im;
  for (int k = 0; k < ND; ++k) {
    out[1 + k] = phi.dre[k];
    out[7 + k] = phi.dim[k];
  }
}

}  // namespace

void heston_cf_block(double (*out)[16], const double* u, const double* p, double T) {
  for (int l = 0; l < 16; l += kLanes) {
    Vd o[12];
    heston_cf<kP>(Vd::load(u + l), p, T, o);
    for (int k = 0; k < 12; ++k) o[k].store(out[k] + l);
  }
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

// The sums of heston_sums with each trig part formed where it is used, by the operations of the
// setup kernel (k the log-moneyness of the quote positions): lanes over quotes, or over nodes when
// there are fewer quotes than lanes, each sum still added node by node in node order.
template <int NPL>
void heston_sums_once(const hctx* c, int32_t j, const double* kq, double* S) {
  const int32_t N = c->node_count[j], Q = c->quote_count[j], n0 = c->node_start[j];
  const int64_t nn = c->nnodes;
  const double* nu = c->node_u + n0;
  const double* nw = c->node_w + n0;
  if (Q < kLanes) {
    double acc[NPL][kLanes] = {};
    trig_over_nodes(nu, nw, N, kq, Q, [&](int32_t n, int rem, int32_t i, const double* cb, const double* sb) {
      for (int l = 0; l < rem; ++l)
        for (int k = 0; k < NPL; ++k)
          acc[k][i] = acc[k][i] + (c->cf[k * nn + n0 + n + l] * cb[l] - c->cf[(6 + k) * nn + n0 + n + l] * sb[l]);
    });
    for (int k = 0; k < NPL; ++k)
      for (int32_t i = 0; i < Q; ++i) S[static_cast<int64_t>(k) * Q + i] = acc[k][i];
    return;
  }
  for (int32_t i = 0; i < Q; i += kLanes) {
    const int rem = Q - i;
    const Vd kv = Vd::load_partial(kq + i, rem, 0.0);
    Vd acc[NPL];
    for (int k = 0; k < NPL; ++k) acc[k] = Vd(0.0);
    for (int32_t n = 0; n < N; ++n) {
      const double u = nu[n];
      const Vd L(nw[n] / (u * u + 0.25));
      Vd sn, cs;
      det_sincos(kv * Vd(u), &sn, &cs);
      cs = cs * L;
      sn = sn * L;
      for (int k = 0; k < NPL; ++k) {
        const Vd re(c->cf[k * nn + n0 + n]), im(c->cf[(6 + k) * nn + n0 + n]);
        acc[k] = acc[k] + (re * cs - im * sn);
      }
    }
    for (int k = 0; k < NPL; ++k) acc[k].store_partial(S + static_cast<int64_t>(k) * Q + i, rem);
  }
}
}  // namespace

void heston_kernel_price(hctx* c, const double* p, int32_t j, double* price, double* jac) {
  const int32_t N = c->node_count[j];
  const int32_t Q = c->quote_count[j];
  const int32_t n0 = c->node_start[j];
  const int64_t nn = c->nnodes;
  const double T = c->T[j], av = c->atm_vol[j];
  if (Q < 1) return;  // no quote reads this maturity's nodes
  // Without a jacobian only phi itself and the first sum are needed: the value parts of the jet
  // are computed alone, with the same bits.
  const bool with_jac = jac != nullptr;
  // 1. phi (and its derivatives) at every node, 16 at a time (the last batch repeats its last node).
  for (int32_t b = 0; b < N; b += 16) {
    alignas(64) double u[16];
    alignas(64) double out[12][16];
    for (int l = 0; l < 16; ++l) u[l] = c->node_u[n0 + (b + l < N ? b + l : N - 1)];
    if (with_jac) {
      heston_cf_block(out, u, p, T);
    } else {
      for (int l = 0; l < 16; l += kLanes) {
        Vd o[12];
        heston_cf<0>(Vd::load(u + l), p, T, o);
        o[0].store(out[0] + l);
        o[6].store(out[6] + l);
      }
    }
    const int cnt = N - b < 16 ? N - b : 16;
    if (av > 0.0) {
      const Vd a(((av * (-0.5)) * av) * T);
      for (int l = 0; l < 16; l += kLanes) {
        const Vd uv = Vd::load(u + l);
        const Vd arg = (uv * uv + Vd(0.25)) * a;
        const Vd re = Vd::load(out[0] + l);
        select(arg < Vd(-745.0), re, re - det_exp(arg)).store(out[0] + l);
      }
    }
    const int planes = with_jac ? 6 : 1;
    for (int k = 0; k < planes; ++k)
      for (int l = 0; l < cnt; ++l) {
        c->cf[k * nn + n0 + b + l] = out[k][l];
        c->cf[(6 + k) * nn + n0 + b + l] = out[6 + k][l];
      }
  }
  // 2. The sums per quote, node by node in node order.
  double* S = c->sums + 6 * static_cast<int64_t>(c->quote_start[j]);
  if (c->once) {
    const double* kq = c->trig + c->quote_start[j];
    if (with_jac)
      heston_sums_once<6>(c, j, kq, S);
    else
      heston_sums_once<1>(c, j, kq, S);
  } else if (with_jac) {
    heston_sums<6>(c, j, S);
  } else {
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
