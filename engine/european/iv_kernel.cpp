// Kernel slot 0: Black implied volatility by Let's Be Rational (the four-branch rational
// initial guess, then Householder steps of third order on the normalised Black function with
// a branch-dependent objective), and the six Greeks at the result. Written once over the lane
// type; every lane follows the scalar rule exactly (its own branch, its own stopping step).
#include "european/ivctx.h"
#include "numerics/black_lanes.h"
#include "numerics/det_lanes.h"
#include "runtime/kernel_set.h"

namespace kr::KR_NS {

namespace {

namespace bi = kr::black::impl;
using O = PlainLanes;

constexpr double kHalfLn2Pi = 0.9189385332046728;
constexpr double kInvSqrt2Pi = 0.3989422804014327;
constexpr double kStopRatio = 1.52587890625e-05;  // 2^-16: the step after this one is below rounding

// Upper tail 1 - Phi(a) for a >= 0 with full relative accuracy: the Mills-ratio table below 12,
// Cody's asymptotic erfcx above (Q = phi(a) sqrt(pi/2) erfcx(a/sqrt 2)).
inline Vd upper_tail(Vd a) {
  const Vd phi = det_norm_pdf(a);
  const Md far = a >= Vd(12.0);
  Vd q = det_norm_tail(select(far, Vd(0.0), a), phi);
  if (any(far)) q = select(far, phi * Vd(bi::kSqrtPiOver2) * bi::erfcx_large<O>(a * Vd(bi::kSqrtHalf)), q);
  return q;
}

// a + b = s + e exactly.
inline void two_sum(Vd a, Vd b, Vd& s, Vd& e) {
  s = a + b;
  const Vd bb = s - a;
  e = (a - (s - bb)) + (b - bb);
}

struct Quote {
  Md solve;   // strictly between the bounds: solve for s
  Md zero;    // at intrinsic value: sigma = 0
  Vd x;       // -|ln(F/K)|
  Vd xs;      // ln(F/K) with its sign
  Vd beta;    // normalised time value
  Vd bmax;    // e^(x/2) as min(F, K) / sqrt(F K)
  Vd bmb;     // b_max - beta without cancellation
  Vd mu;      // sqrt(F K), unscaled
};

// Normalisation: every quote becomes an out-of-the-money call in x <= 0 with normalised time
// value beta = time value / sqrt(F K).
inline Quote normalise(Vd V, Vd F, Vd K, Vd T, Vd theta) {
  Quote q;
  const Vd big = Vd(1.7976931348623157e308);
  const Md valid = (F > Vd(0.0)) & (F <= big) & (K > Vd(0.0)) & (K <= big) & (T > Vd(0.0)) & (T <= big) & ~isnan(V);
  // Time value: V - max(theta (F - K), 0) with the roundings of both differences carried.
  Vd iota, e1;
  two_sum(theta * F, -(theta * K), iota, e1);
  Vd d, e2;
  two_sum(V, -iota, d, e2);
  const Md itm = iota > Vd(0.0);
  const Vd tv = select(itm, d + (e2 - e1), V);
  const Md below_upper = V < select(theta > Vd(0.0), F, K);
  q.zero = valid & (tv == Vd(0.0)) & below_upper;
  q.solve = valid & (tv > Vd(0.0)) & below_upper;
  // ln(F/K) = ln m + (F - K m)/F with m = fl(F/K), the remainder exact by fma.
  const Vd m = F / K;
  const Vd r = fma(-K, m, F);
  q.xs = det_log(select(q.solve | q.zero, m, Vd(1.0))) + r / F;
  q.x = -abs(q.xs);
  // mu = sqrt(F K), corrected by the exact residual F K - mu0^2; F and K are scaled by 2^-e
  // (e the exponent of K) for this, so that the product neither overflows nor underflows.
  const Vi E = shr<52>(as_int(K)) & Vi(0x7ff);
  Vi e = E - Vi(1023);
  e = select(e < Vi(-1022), Vi(-1022), e);
  const Vd down = pow2i(Vi(0) - e);
  const Vd f = F * down, k = K * down;
  const Vd p = f * k;
  const Vd pe = fma(f, k, -p);
  const Vd mu0 = sqrt(p);
  const Vd mm = mu0 * mu0;
  const Vd me = fma(mu0, mu0, -mm);
  const Vd mu = (mu0 + ((p - mm) + (pe - me)) / (Vd(2.0) * mu0)) * pow2i(e);
  const Vd lo = select(F < K, F, K);
  q.mu = mu;
  q.beta = tv / mu;
  q.bmax = lo / mu;
  q.bmb = (lo - tv) / mu;
  // A time value whose normalised value underflows, or a log-moneyness beyond the double range,
  // has no attainable volatility (NaN rather than a made-up one).
  q.solve = q.solve & (q.beta >= Vd(2.2250738585072014e-308)) & (q.bmb > Vd(0.0)) & (q.x > Vd(-1.0e300)) &
            (q.beta < q.bmax);
  return q;
}

// One refinement step: Householder's third-order update of the branch's objective at s.
inline Vd householder_step(Vd s, Vd x, Vd beta, Vd bmax, Vd bmb, Vd lnbeta, Md low, Md upper_obj) {
  const Vd h = x / s;
  const Vd t = Vd(0.5) * s;
  const Vd hh = h * h;
  const Vd lnnu = Vd(-0.5) * (hh + t * t) - Vd(kHalfLn2Pi);
  const Vd nu = det_exp(lnnu);  // the bits of vega_normalised
  const auto bn = bi::black_normalised_nu<O>(x, s, bmax, nu);
  // b''/b' and b'''/b' of the normalised price in s.
  const Vd r2 = hh / s - Vd(0.25) * s;
  const Vd r3 = r2 * r2 - Vd(3.0) * hh / (s * s) - Vd(0.25);
  // b - beta.
  Vd newton = (beta - bn.b) / nu;
  Vd h2 = r2, h3 = r3;
  if (any(upper_obj)) {
    // ln(b_max - beta) - ln(b_max - b): the logarithm of the ratio keeps the tiny differences.
    const Vd c = bn.bmax_minus_b;
    const Vd q = nu / c;
    const Vd nw = det_log(select(upper_obj, c / bmb, Vd(1.0))) * (c / nu);
    newton = select(upper_obj, nw, newton);
    h2 = select(upper_obj, r2 + q, h2);
    h3 = select(upper_obj, r3 + Vd(3.0) * r2 * q + Vd(2.0) * q * q, h3);
  }
  if (any(low)) {
    // 1/ln b - 1/ln beta, with ln b = ln(b/nu) + ln nu so that an underflowing b still counts.
    const Vd bov = bn.b_over_vega;
    const Vd lam = Vd(1.0) / bov;  // (ln b)' = nu / b
    const Vd L = det_log(select(low, bov, Vd(1.0))) + lnnu;
    const Md tiny = bn.b <= Vd(1e-300);
    const Vd ratio = select(tiny, bov / beta, bn.b / beta);
    const Vd lr = det_log(select(low, ratio, Vd(1.0))) + select(tiny, lnnu, Vd(0.0));  // ln(b/beta)
    const Vd nw = -lr * L * bov / lnbeta;
    const Vd il = Vd(1.0) / L;
    const Vd l2 = r2 - lam;                                           // L''/L'
    const Vd l3 = r3 - Vd(3.0) * lam * r2 + Vd(2.0) * lam * lam;      // L'''/L'
    newton = select(low, nw, newton);
    h2 = select(low, l2 - Vd(2.0) * lam * il, h2);
    h3 = select(low, l3 - Vd(6.0) * lam * l2 * il + Vd(6.0) * lam * lam * il * il, h3);
  }
  const Vd num = Vd(1.0) + Vd(0.5) * h2 * newton;
  const Vd den = Vd(1.0) + newton * (h2 + h3 * newton * Vd(1.0 / 6.0));
  const Vd step = newton * num / den;
  // A step that is not finite or would leave s > 0 falls back to Newton's, then to halving.
  const Md bad = isnan(step) | (abs(step) == Vd(HUGE_VAL)) | (s + step <= Vd(0.0));
  Vd sn = select(bad, s + newton, s + step);
  sn = select(isnan(sn) | (sn <= Vd(0.0)), Vd(0.5) * s, sn);
  return sn;
}

inline Vd solve(const Quote& q, int max_evals) {
  const auto g = bi::lbr_initial_guess<O, false>(q.x, q.beta, q.bmax, q.bmb);
  Vd s = g.s0;
  // A guess outside (0, inf) starts from the central point instead.
  s = select(q.solve & ((s > Vd(0.0)) & (s < Vd(HUGE_VAL))), s, select(g.s_c > Vd(0.0), g.s_c, Vd(1.0)));
  const Md low = g.branch == Vd(0.0);
  const Md upper_obj = (g.branch == Vd(3.0)) & (q.beta > Vd(0.5) * q.bmax);
  const Vd lnbeta = det_log(select(low & q.solve, q.beta, Vd(1.0)));
  Md active = q.solve;
  for (int it = 0; it < max_evals && any(active); ++it) {
    const Vd sn = householder_step(s, q.x, q.beta, q.bmax, q.bmb, lnbeta, low & active, upper_obj & active);
    const Md done = abs(sn - s) <= Vd(kStopRatio) * sn;
    s = select(active, sn, s);
    active = andnot(done, active);
  }
  return s;
}

inline Vd nan_to_canonical(Vd v) { return select(isnan(v), canonical_nan(), v); }

// Loads n (<= kLanes) int32 flags as +1 (nonzero) or -1.
inline Vd load_theta(const int32_t* p, int n) {
  alignas(64) double th[kLanes];
  for (int j = 0; j < kLanes; ++j) th[j] = (j < n && p[j] == 0) ? -1.0 : 1.0;
  return Vd::load(th);
}

}  // namespace

void iv_european(void* vctx, int64_t start, int64_t count) {
  const ivctx& c = *static_cast<const ivctx*>(vctx);
  const int64_t end = start + count;
  for (int64_t i = start; i < end; i += kLanes) {
    const int m = end - i < kLanes ? static_cast<int>(end - i) : kLanes;
    const Vd V = Vd::load_partial(c.price + i, m, 0.1);
    const Vd F = Vd::load_partial(c.F + i, m, 1.0);
    const Vd K = Vd::load_partial(c.K + i, m, 1.0);
    const Vd T = Vd::load_partial(c.T + i, m, 1.0);
    const Vd theta = load_theta(c.is_call + i, m);
    const Quote q = normalise(V, F, K, T, theta);
    const Vd sqT = sqrt(T);
    Vd s = Vd(0.0);
    if (any(q.solve)) s = solve(q, c.max_evals);
    Vd sigma = s / sqT;
    const Md ok = q.solve & (sigma > Vd(0.0)) & (sigma < Vd(HUGE_VAL));
    sigma = select(ok, sigma, select(q.zero, Vd(0.0), canonical_nan()));
    sigma.store_partial(c.sigma + i, m);
    if (c.greeks == nullptr) continue;

    // Greeks of the undiscounted price at sigma, through nu(x, s): F phi(d1) = sqrt(F K) nu.
    const Vd sg = select(ok, sigma, Vd(0.2));
    const Vd st = sg * sqT;
    const Vd h = q.xs / st;
    const Vd t = Vd(0.5) * st;
    const Vd nu = det_exp(Vd(-0.5) * (h * h + t * t) - Vd(kHalfLn2Pi));
    const Vd n1 = q.mu * nu;  // F phi(d1)
    const Vd d1 = h + t;
    const Vd d2 = h - t;
    // Phi(d1) and Phi(-d1) with the small one from its tail.
    const Vd tail = upper_tail(abs(d1));
    const Md pos = d1 > Vd(0.0);
    const Vd cdf_d1 = select(pos, Vd(1.0) - tail, tail);
    const Vd cdf_md1 = select(pos, tail, Vd(1.0) - tail);
    Vd delta = select(theta > Vd(0.0), cdf_d1, -cdf_md1);
    const Vd phi1 = n1 / F;
    Vd gamma = phi1 / (F * st);
    Vd vega = n1 * sqT;
    Vd volga = vega * (d1 * d2) / sg;
    Vd vanna = -phi1 * d2 / sg;
    Vd dvdt = n1 * sg / (Vd(2.0) * sqT);
    // At sigma = 0 the limits as sigma -> 0: the intrinsic value's slope, and at the money the
    // finite limits of vega and vanna with an infinite gamma.
    const Md z = q.zero;
    if (any(z)) {
      const Md atm = q.xs == Vd(0.0);
      const Vd step = select(theta * q.xs > Vd(0.0), theta, Vd(0.0));
      delta = select(z, select(atm, Vd(0.5) * theta, step), delta);
      gamma = select(z, select(atm, Vd(HUGE_VAL), Vd(0.0)), gamma);
      vega = select(z, select(atm, F * sqT * Vd(kInvSqrt2Pi), Vd(0.0)), vega);
      volga = select(z, Vd(0.0), volga);
      vanna = select(z, select(atm, Vd(0.5 * kInvSqrt2Pi) * sqT, Vd(0.0)), vanna);
      dvdt = select(z, Vd(0.0), dvdt);
    }
    const Md have = ok | z;
    const Vd planes[6] = {delta, gamma, vega, volga, vanna, dvdt};
    for (int p = 0; p < 6; ++p) {
      const Vd out = select(have, nan_to_canonical(planes[p]), canonical_nan());
      out.store_partial(c.greeks + p * c.n + i, m);
    }
  }
}

}  // namespace kr::KR_NS
