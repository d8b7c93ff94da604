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
  e = select(e < Vi(-1022), Vi(-1022), select(e > Vi(1022), Vi(1022), e));  // 2^e and 2^-e both normal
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

// Householder steps from s0 until each lane's step is below 2^-16 relative or max_evals ran.
inline Vd refine(Vd s0, Vd x, Vd beta, Vd bmax, Vd bmb, Vd branch, Vd sc, int max_evals) {
  // A guess outside (0, inf) starts from the central point instead.
  Vd s = select((s0 > Vd(0.0)) & (s0 < Vd(HUGE_VAL)), s0, select(sc > Vd(0.0), sc, Vd(1.0)));
  const Md low = branch == Vd(0.0);
  const Md upper_obj = (branch == Vd(3.0)) & (beta > Vd(0.5) * bmax);
  Vd lnbeta = Vd(0.0);
  if (any(low)) lnbeta = det_log(select(low, beta, Vd(1.0)));
  Md active = mask_first(kLanes);
  for (int it = 0; it < max_evals && any(active); ++it) {
    const Vd sn = householder_step(s, x, beta, bmax, bmb, lnbeta, low & active, upper_obj & active);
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

struct Result {
  Vd sigma;
  Vd plane[6];
};

// sigma = s / sqrt(T) and the Greeks of the undiscounted price there, through nu(x, s):
// F phi(d1) = sqrt(F K) nu. Lanes whose solve failed get NaN.
inline Result solved(Vd s, Vd T, Vd xs, Vd mu, Vd F, Vd theta, bool greeks) {
  Result r;
  const Vd sqT = sqrt(T);
  const Vd sigma = s / sqT;
  const Md ok = (sigma > Vd(0.0)) & (sigma < Vd(HUGE_VAL));
  r.sigma = select(ok, sigma, canonical_nan());
  if (!greeks) return r;
  const Vd sg = select(ok, sigma, Vd(0.2));
  const Vd st = sg * sqT;
  const Vd h = xs / st;
  const Vd t = Vd(0.5) * st;
  const Vd nu = det_exp(Vd(-0.5) * (h * h + t * t) - Vd(kHalfLn2Pi));
  const Vd n1 = mu * nu;  // F phi(d1)
  const Vd d1 = h + t;
  const Vd d2 = h - t;
  // Phi(d1) and Phi(-d1), the small one from its tail.
  const Vd tail = upper_tail(abs(d1));
  const Md pos = d1 > Vd(0.0);
  const Vd cdf_d1 = select(pos, Vd(1.0) - tail, tail);
  const Vd cdf_md1 = select(pos, tail, Vd(1.0) - tail);
  const Vd phi1 = n1 / F;
  const Vd vega = n1 * sqT;
  r.plane[0] = select(theta > Vd(0.0), cdf_d1, -cdf_md1);
  r.plane[1] = phi1 / (F * st);
  r.plane[2] = vega;
  r.plane[3] = vega * (d1 * d2) / sg;
  r.plane[4] = -phi1 * d2 / sg;
  r.plane[5] = n1 * sg / (Vd(2.0) * sqT);
  for (int p = 0; p < 6; ++p) r.plane[p] = select(ok, nan_to_canonical(r.plane[p]), canonical_nan());
  return r;
}

// Lanes without a solve: 0 at the intrinsic value, with the Greeks' limits as sigma -> 0 (the
// intrinsic value's slope, and at the money the finite limits of vega and vanna with an
// infinite gamma); NaN otherwise.
inline Result unsolved(const Quote& q, Vd T, Vd F, Vd theta) {
  Result r;
  const Md z = q.zero;
  r.sigma = select(z, Vd(0.0), canonical_nan());
  const Vd sqT = sqrt(select(z, T, Vd(1.0)));
  const Md atm = q.xs == Vd(0.0);
  const Vd step = select(theta * q.xs > Vd(0.0), theta, Vd(0.0));
  r.plane[0] = select(atm, Vd(0.5) * theta, step);
  r.plane[1] = select(atm, Vd(HUGE_VAL), Vd(0.0));
  r.plane[2] = select(atm, F * sqT * Vd(kInvSqrt2Pi), Vd(0.0));
  r.plane[3] = Vd(0.0);
  r.plane[4] = select(atm, Vd(0.5 * kInvSqrt2Pi) * sqT, Vd(0.0));
  r.plane[5] = Vd(0.0);
  for (int p = 0; p < 6; ++p) r.plane[p] = select(z, r.plane[p], canonical_nan());
  return r;
}

inline void store(const ivctx& c, const Result& r, int64_t i, int m) {
  r.sigma.store_partial(c.sigma + i, m);
  if (c.greeks)
    for (int p = 0; p < 6; ++p) r.plane[p].store_partial(c.greeks + p * c.n + i, m);
}

// The quotes of lanes [i, i + m) (absent lanes padded with a harmless quote): forward, expiry
// and sign as loaded, and their normalised form.
struct LaneQuotes {
  Vd F, T, theta;
  Quote q;
};
inline LaneQuotes load_quotes(const ivctx& c, int64_t i, int m) {
  const Vd V = Vd::load_partial(c.price + i, m, 0.1);
  const Vd F = Vd::load_partial(c.F + i, m, 1.0);
  const Vd K = Vd::load_partial(c.K + i, m, 1.0);
  const Vd T = Vd::load_partial(c.T + i, m, 1.0);
  const Vd theta = load_theta(c.is_call + i, m);
  const Quote q = normalise(V, F, K, T, theta);
  return {F, T, theta, q};
}

// One lane group in input order, solved where it stands.
inline void run_in_order(const ivctx& c, int64_t i, int m) {
  const auto [F, T, theta, q] = load_quotes(c, i, m);
  Result r = unsolved(q, T, F, theta);
  if (any(q.solve)) {
    const auto g = bi::lbr_central<O, false>(q.x, q.beta, q.bmax);
    const Vd s0 = bi::lbr_branch_guess<O>(g, q.x, q.beta, q.bmax, q.bmb);
    const Vd s = refine(s0, q.x, q.beta, q.bmax, q.bmb, g.branch, g.s_c, c.max_evals);
    const Result rs = solved(s, T, q.xs, q.mu, F, theta, c.greeks != nullptr);
    r.sigma = select(q.solve, rs.sigma, r.sigma);
    if (c.greeks)
      for (int p = 0; p < 6; ++p) r.plane[p] = select(q.solve, rs.plane[p], r.plane[p]);
  }
  store(c, r, i, m);
}

// Vector builds: a block of up to kIvScratchItems options is normalised and classified in input
// order, then solved in groups of lanes that share the initial-guess branch (so that a group
// rarely evaluates two branches' paths, objectives or regimes); every lane computes exactly what
// it would compute in any other group, so the bits do not depend on the grouping.
enum Field : int { fX, fBeta, fBmax, fBmb, fE, fEdge, fBranch, fXs, fMu, kFieldCount };
static_assert(kFieldCount == kIvScratchFields, "scratch layout");

inline void run_grouped(const ivctx& c, int64_t i0, int64_t count) {
  IvScratch* scratch = iv_scratch();
  double* f[kFieldCount];
  for (int k = 0; k < kFieldCount; ++k) f[k] = scratch->field[k];
  int64_t* order = scratch->order;
  int64_t nb[5] = {0, 0, 0, 0, 0};
  alignas(64) double key[kIvScratchItems];
  for (int64_t o = 0; o < count; o += kLanes) {
    const int64_t i = i0 + o;
    const int m = count - o < kLanes ? static_cast<int>(count - o) : kLanes;
    const auto [F, T, theta, q] = load_quotes(c, i, m);
    store(c, unsolved(q, T, F, theta), i, m);  // solved lanes are overwritten below
    Vd k4 = Vd(4.0);
    if (any(q.solve)) {
      const auto g = bi::lbr_central<O, false>(q.x, q.beta, q.bmax);
      // E = 1 - erfcx(sqrt(-x)) and the one boundary price the branch uses give back the rest.
      const Vd vals[kFieldCount] = {q.x, q.beta, q.bmax, q.bmb, g.E, select(g.branch <= Vd(1.0), g.b_l, g.b_h),
                                    g.branch, q.xs, q.mu};
      for (int k = 0; k < kFieldCount; ++k) vals[k].store_partial(f[k] + o, m);
      k4 = select(q.solve, g.branch, k4);
    }
    k4.store_partial(key + o, m);
  }
  for (int64_t o = 0; o < count; ++o) ++nb[static_cast<int>(key[o])];
  int64_t at[4] = {0, nb[0], nb[0] + nb[1], nb[0] + nb[1] + nb[2]};
  for (int64_t o = 0; o < count; ++o) {
    const int k = static_cast<int>(key[o]);
    if (k < 4) order[at[k]++] = o;
  }
  const int64_t nsolve = nb[0] + nb[1] + nb[2] + nb[3];
  // The solved options in branch order, field by field (plain copies: cheaper than gathers).
  double* gr[kFieldCount + 3];
  for (int k = 0; k < kFieldCount + 3; ++k) gr[k] = scratch->grouped[k];
  for (int k = 0; k < kFieldCount; ++k)
    for (int64_t j = 0; j < nsolve; ++j) gr[k][j] = f[k][order[j]];
  for (int64_t j = 0; j < nsolve; ++j) {
    const int64_t i = i0 + order[j];
    gr[kFieldCount][j] = c.T[i];
    gr[kFieldCount + 1][j] = c.F[i];
    gr[kFieldCount + 2][j] = c.is_call[i] == 0 ? -1.0 : 1.0;
  }
  const bool greeks = c.greeks != nullptr;
  for (int64_t g0 = 0; g0 < nsolve; g0 += kLanes) {
    const int m = nsolve - g0 < kLanes ? static_cast<int>(nsolve - g0) : kLanes;
    Vd v[kFieldCount + 3];
    for (int k = 0; k < kFieldCount + 3; ++k) v[k] = Vd::load_partial(gr[k] + g0, m, gr[k][g0]);
    const bi::LbrGuess<Vd> g = bi::lbr_central_from<O>(v[fX], v[fBmax], v[fE], v[fEdge], v[fBranch]);
    const Vd s0 = bi::lbr_branch_guess<O>(g, v[fX], v[fBeta], v[fBmax], v[fBmb]);
    const Vd s = refine(s0, v[fX], v[fBeta], v[fBmax], v[fBmb], g.branch, g.s_c, c.max_evals);
    const Result r = solved(s, v[kFieldCount], v[fXs], v[fMu], v[kFieldCount + 1], v[kFieldCount + 2], greeks);
    r.sigma.store_partial(scratch->out[0] + g0, m);
    if (greeks)
      for (int p = 0; p < 6; ++p) r.plane[p].store_partial(scratch->out[1 + p] + g0, m);
  }
  for (int64_t j = 0; j < nsolve; ++j) c.sigma[i0 + order[j]] = scratch->out[0][j];
  if (greeks)
    for (int p = 0; p < 6; ++p) {
      double* dst = c.greeks + p * c.n + i0;
      const double* src = scratch->out[1 + p];
      for (int64_t j = 0; j < nsolve; ++j) dst[order[j]] = src[j];
    }
}

}  // namespace

void iv_european(void* vctx, int64_t start, int64_t count) {
  const ivctx& c = *static_cast<const ivctx*>(vctx);
  const int64_t end = start + count;
  if constexpr (kLanes == 1) {
    for (int64_t i = start; i < end; ++i) run_in_order(c, i, 1);
  } else {
    for (int64_t i = start; i < end; i += kIvScratchItems)
      run_grouped(c, i, end - i < kIvScratchItems ? end - i : kIvScratchItems);
  }
}

}  // namespace kr::KR_NS
