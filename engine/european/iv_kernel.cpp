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

// Upper tail 1 - Phi(a) for a >= 0 with full relative accuracy, given phi(a): the Mills-ratio
// table below 12, Cody's asymptotic erfcx above (Q = phi(a) sqrt(pi/2) erfcx(a/sqrt 2)).
inline Vd upper_tail(Vd a, Vd phi) {
  const Md far = a >= Vd(12.0);
  Vd q = det_norm_tail(select(far, Vd(0.0), a), phi);
  if (any(far)) q = select(far, phi * Vd(bi::kSqrtPiOver2) * bi::erfcx_large<O>(a * Vd(bi::kSqrtHalf)), q);
  return q;
}

#if KR_LANES == 1
// The value unknown to the optimiser, which would otherwise turn the arithmetic on it back into a
// branch.
inline uint64_t opaque(uint64_t v) {
  asm("" : "+r"(v));
  return v;
}
#endif

// select() that never branches in the scalar build, for choices the data make unpredictable
// (a mispredicted branch costs more than the blend).
inline Vd pick(Md m, Vd a, Vd b) {
#if KR_LANES == 1
  const uint64_t k = opaque(uint64_t{0} - static_cast<uint64_t>(m.m));
  return std::bit_cast<double>((std::bit_cast<uint64_t>(a.v) & k) | (std::bit_cast<uint64_t>(b.v) & ~k));
#else
  return select(m, a, b);
#endif
}

// a + b = s + e exactly.
inline void two_sum(Vd a, Vd b, Vd& s, Vd& e) {
  s = a + b;
  const Vd bb = s - a;
  e = (a - (s - bb)) + (b - bb);
}

// The scalar build has no fma instruction (each fma is a library call). Where both factors lie
// in [2^-400, 2^400], Dekker's product gives the exact a b - fl(a b) with plain operations, the
// bits of the fma; elsewhere the fma itself.
#if KR_LANES == 1
inline bool dekker_range(double a) {
  const double m = a < 0.0 ? -a : a;
  return m >= 0x1p-400 && m <= 0x1p400;
}
inline double dekker_error(double a, double b, double p) {
  constexpr double kSplit = 134217729.0;  // 2^27 + 1
  const double ca = kSplit * a, cb = kSplit * b;
  const double ah = ca - (ca - a), al = a - ah;
  const double bh = cb - (cb - b), bl = b - bh;
  return ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}
#endif

// fma(a, b, -fl(a b)) = a b - fl(a b).
inline Vd product_error(Vd a, Vd b, Vd p) {
#if KR_LANES == 1
  if (dekker_range(a.v) && dekker_range(b.v)) return dekker_error(a.v, b.v, p.v);
  return std::fma(a.v, b.v, -p.v);
#else
  return fma(a, b, -p);
#endif
}

// fma(-K, m, F) for m = fl(F/K): F - fl(K m) is exact (fl(K m) is within a factor 1 + 2^-52
// of F), so one subtraction of the product's error rounds F - K m once.
inline Vd quotient_remainder(Vd F, Vd K, Vd m) {
#if KR_LANES == 1
  if (dekker_range(K.v) && dekker_range(m.v)) {
    const double km = K.v * m.v;
    return (F.v - km) - dekker_error(K.v, m.v, km);
  }
  return std::fma(-K.v, m.v, F.v);
#else
  return fma(-K, m, F);
#endif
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
  Vd larg;    // m = fl(F/K) where a quote has a result (1 elsewhere), and (F - K m)/F:
  Vd lrem;    // ln(F/K) = ln m + (F - K m)/F
};

// Normalisation: every quote becomes an out-of-the-money call in x <= 0 with normalised time
// value beta = time value / sqrt(F K). In three parts: the time value and the bounds (here),
// the scaling by sqrt(F K) (normalise_scale) and the log-moneyness (normalise_log).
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
  const Vd tv = pick(itm, d + (e2 - e1), V);
  const Md below_upper = V < pick(theta > Vd(0.0), F, K);
  q.zero = valid & (tv == Vd(0.0)) & below_upper;
  q.solve = valid & (tv > Vd(0.0)) & below_upper;
  // ln(F/K) = ln m + (F - K m)/F with m = fl(F/K), the remainder exact.
  const Vd m = F / K;
  const Vd r = quotient_remainder(F, K, m);
  q.larg = select(q.solve | q.zero, m, Vd(1.0));
  q.lrem = r / F;
  q.beta = tv;  // until normalise_scale
  return q;
}

// The second part of the normalisation, by sqrt(F K), of a quote whose beta holds the time value.
inline void normalise_scale(Quote& q, Vd F, Vd K) {
  const Vd tv = q.beta;
  // mu = sqrt(F K), corrected by the exact residual F K - mu0^2; F and K are scaled by 2^-e
  // (e the exponent of K) for this, so that the product neither overflows nor underflows.
  const Vi E = shr<52>(as_int(K)) & Vi(0x7ff);
  Vi e = E - Vi(1023);
  e = select(e < Vi(-1022), Vi(-1022), select(e > Vi(1022), Vi(1022), e));  // 2^e and 2^-e both normal
  const Vd down = pow2i(Vi(0) - e);
  const Vd f = F * down, k = K * down;
  const Vd p = f * k;
  const Vd pe = product_error(f, k, p);
  const Vd mu0 = sqrt(p);
  const Vd mm = mu0 * mu0;
  const Vd me = product_error(mu0, mu0, mm);
  const Vd mu = (mu0 + ((p - mm) + (pe - me)) / (Vd(2.0) * mu0)) * pow2i(e);
  const Vd lo = pick(F < K, F, K);
  q.mu = mu;
  q.beta = tv / mu;
  q.bmax = lo / mu;
  q.bmb = (lo - tv) / mu;
  // A time value whose normalised value underflows has no attainable volatility (NaN rather than
  // a made-up one).
  q.solve = q.solve & (q.beta >= Vd(2.2250738585072014e-308)) & (q.bmb > Vd(0.0)) & (q.beta < q.bmax);
}

// The log-moneyness of a normalised quote; a log-moneyness beyond the double range has no
// attainable volatility either.
inline void normalise_log(Quote& q) {
  q.xs = det_log(q.larg) + q.lrem;
  q.x = -abs(q.xs);
  q.solve = q.solve & (q.x > Vd(-1.0e300));
}

// The plain objective b(s(1 + z)) - beta as a Taylor series in z = ds/s is nu s (sum c_k z^k - U)
// with U = (beta - b)/(nu s), c_1 = 1 and c_k = e_(k-1)/k, where the e_k are the Taylor
// coefficients of nu(s(1 + z))/nu(s) = exp(sum_j g_j z^j), g_j those of -(x^2/s^2 + s^2/4)/2 in z:
// g_1 = h^2 - t^2, g_2 = -3h^2/2 - t^2/2, g_j = (-1)^(j+1) (j+1) h^2/2. Its root is
// z = U + a2 U^2 + ... + a6 U^6 + O(U^7) (series reversion); the a_k depend on s alone, so they
// are ready when the evaluation at s is.
struct InverseSeries {
  Vd a2, a3, a4, a5, a6;
};
inline InverseSeries inverse_series(Vd hh, Vd tt) {
  const Vd g1 = hh - tt;
  const Vd g2 = Vd(-1.5) * hh - Vd(0.5) * tt;
  const Vd g3 = Vd(2.0) * hh;
  const Vd g4 = Vd(-2.5) * hh;
  const Vd g5 = Vd(3.0) * hh;
  const Vd e1 = g1;
  const Vd e2 = Vd(0.5) * (g1 * e1) + g2;
  const Vd e3 = (g1 * e2 + Vd(2.0) * (g2 * e1) + Vd(3.0) * g3) * Vd(1.0 / 3.0);
  const Vd e4 = (g1 * e3 + Vd(2.0) * (g2 * e2) + Vd(3.0) * (g3 * e1) + Vd(4.0) * g4) * Vd(0.25);
  const Vd e5 = (g1 * e4 + Vd(2.0) * (g2 * e3) + Vd(3.0) * (g3 * e2) + Vd(4.0) * (g4 * e1) + Vd(5.0) * g5) * Vd(0.2);
  const Vd c2 = Vd(0.5) * e1, c3 = e2 * Vd(1.0 / 3.0), c4 = Vd(0.25) * e3, c5 = Vd(0.2) * e4, c6 = e5 * Vd(1.0 / 6.0);
  const Vd c22 = c2 * c2, c23 = c22 * c2;
  InverseSeries a;
  a.a2 = -c2;
  a.a3 = Vd(2.0) * c22 - c3;
  a.a4 = Vd(5.0) * (c2 * c3 - c23) - c4;
  a.a5 = Vd(14.0) * (c22 * c22) - Vd(21.0) * (c22 * c3) + Vd(6.0) * (c2 * c4) + Vd(3.0) * (c3 * c3) - c5;
  a.a6 = Vd(-42.0) * (c23 * c22) + Vd(84.0) * (c23 * c3) - Vd(28.0) * (c22 * c4) - Vd(28.0) * (c2 * (c3 * c3)) +
         Vd(7.0) * (c2 * c5) + Vd(7.0) * (c3 * c4) - c6;
  return a;
}

// The model's root is taken as the answer where |U| <= 2^-5 and the sixth-order term is below
// 2^-56: the neglected terms are then far below rounding.
constexpr double kModelMaxU = 0.03125;
constexpr double kModelTail = 1.3877787807814457e-17;  // 2^-56

struct Step {
  Vd s;
  Md done;
};

// The evaluation of a refinement step at s: nu(x, s) (the bits of vega_normalised), its
// logarithm and the normalised Black function.
struct Eval {
  Vd lnnu, nu, b, bov, bmc;
  Vd lnratio;  // on the lowest branch, ln of b/beta (or of (b/nu)/beta where b underflows); see below
};

// On the lowest branch, b/beta, or (b/nu)/beta where b underflows.
inline Vd low_ratio(const Eval& ev, Vd beta) {
  const Md tiny = ev.b <= Vd(1e-300);
  return select(tiny, ev.bov / beta, ev.b / beta);
}
inline Eval evaluate(Vd s, Vd x, Vd bmax) {
  const Vd h = x / s;
  const Vd t = Vd(0.5) * s;
  const Vd lnnu = Vd(-0.5) * (h * h + t * t) - Vd(kHalfLn2Pi);
  const Vd nu = det_exp(lnnu);
  const auto bn = bi::black_normalised_nu<O>(x, s, bmax, nu);
  return {lnnu, nu, bn.b, bn.b_over_vega, bn.bmax_minus_b, Vd(0.0)};
}

// One refinement step at s from its evaluation: Householder's third-order update of the
// branch's objective, and on the lanes of the plain objective the root of its sixth-order
// Taylor model where that is exact to rounding. A lane is done after this step if the model's
// root was taken or the step changed s by at most 2^-16 relative (convergence of fourth order:
// the following step would be below rounding).
// With kHaveLog the evaluation holds lnratio already (formed in a loop of its own).
template <bool kHaveLog>
inline Step refine_step(Vd s, Vd x, Vd beta, Vd bmb, Vd lnbeta, const Eval& ev, Md low, Md upper_obj, Md plain) {
  const Vd h = x / s;
  const Vd t = Vd(0.5) * s;
  const Vd hh = h * h;
  const Vd tt = t * t;
  const Vd lnnu = ev.lnnu;
  const Vd nu = ev.nu;
  // b''/b' and b'''/b' of the normalised price in s.
  const Vd r2 = hh / s - Vd(0.25) * s;
  const Vd r3 = r2 * r2 - Vd(3.0) * hh / (s * s) - Vd(0.25);
  // b - beta.
  const Vd newton_plain = (beta - ev.b) / nu;
  Vd newton = newton_plain;
  Vd h2 = r2, h3 = r3;
  if (any(upper_obj)) {
    // ln(b_max - beta) - ln(b_max - b): the logarithm of the ratio keeps the tiny differences.
    const Vd c = ev.bmc;
    const Vd q = nu / c;
    const Vd nw = det_log(select(upper_obj, c / bmb, Vd(1.0))) * (c / nu);
    newton = select(upper_obj, nw, newton);
    h2 = select(upper_obj, r2 + q, h2);
    h3 = select(upper_obj, r3 + Vd(3.0) * r2 * q + Vd(2.0) * q * q, h3);
  }
  if (any(low)) {
    // 1/ln b - 1/ln beta with ln b = ln beta + ln(b/beta), ln(b/beta) taken as the logarithm of
    // the ratio (of b/nu and beta, plus ln nu, where b underflows).
    const Vd bov = ev.bov;
    const Vd lam = Vd(1.0) / bov;  // (ln b)' = nu / b
    const Md tiny = ev.b <= Vd(1e-300);
    Vd lnratio;
    if constexpr (kHaveLog)
      lnratio = ev.lnratio;
    else
      lnratio = det_log(select(low, low_ratio(ev, beta), Vd(1.0)));
    const Vd lr = lnratio + select(tiny, lnnu, Vd(0.0));  // ln(b/beta)
    const Vd L = lnbeta + lr;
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
  Md done = abs(sn - s) <= Vd(kStopRatio) * sn;
  if (any(plain)) {
    const InverseSeries a = inverse_series(hh, tt);
    const Vd U = newton_plain / s;
    const Vd u3 = U * U * U;
    const Vd z = U * (Vd(1.0) + U * (a.a2 + U * (a.a3 + U * (a.a4 + U * (a.a5 + U * a.a6)))));
    const Md take = plain & (abs(U) <= Vd(kModelMaxU)) & (abs(a.a6 * (u3 * u3)) <= Vd(kModelTail));
    sn = select(take, s + s * z, sn);
    done = done | take;
  }
  return {sn, done};
}

inline Vd nan_to_canonical(Vd v) { return select(isnan(v), canonical_nan(), v); }

// +1 for a nonzero flag, -1 for zero (by arithmetic: calls and puts come in any order).
inline double flag_sign(int32_t f) {
#if KR_LANES == 1
  const uint64_t sign = opaque(static_cast<uint64_t>(f == 0) << 63);
#else
  const uint64_t sign = static_cast<uint64_t>(f == 0) << 63;
#endif
  return std::bit_cast<double>(UINT64_C(0x3ff0000000000000) | sign);
}

// Loads n (<= kLanes) int32 flags as +1 (nonzero) or -1.
inline Vd load_theta(const int32_t* p, int n) {
  alignas(64) double th[kLanes];
  for (int j = 0; j < kLanes; ++j) th[j] = flag_sign(j < n ? p[j] : 1);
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
  // Phi(d1) and Phi(-d1), the small one from its tail; phi(d1) = sqrt(F K) nu / F.
  const Vd phi1 = n1 / F;
  const Vd tail = upper_tail(abs(d1), phi1);
  const Md pos = d1 > Vd(0.0);
  const Vd cdf_d1 = select(pos, Vd(1.0) - tail, tail);
  const Vd cdf_md1 = select(pos, tail, Vd(1.0) - tail);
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

// A block of up to kIvScratchItems options in passes: normalisation, its logarithms, and the
// initial-guess branch in input order; then, in solving order (by branch, so that a lane group
// holds one branch's guesses and objectives), the guesses, the refinement rounds of the lanes
// still active, and the results, written back to their places. The passes are short loops over
// the whole block, each storing what the next needs: a core then works on the independent steps
// of several options at once instead of waiting on one option's long chain of dependent
// operations. Every lane computes exactly what it would compute in any other group, so the bits
// depend neither on the grouping nor on the build's width.
enum Field : int { fX, fBeta, fBmax, fBmb, fE, fEdge, fBranch, fXs, fMu, kFieldCount };
enum SolveField : int {
  sT = kFieldCount, sF, sTheta, sS, sLnBeta, sActive,  // T, F, +-1, s, ln beta, the active flag
  sLnNu, sNu, sB, sBov, sBmc, sLnRatio,                 // the scalar build's evaluation of a round
  kSolveFieldCount
};
// Scratch of the lowest branch's guess stages, free until the first evaluation.
enum GuessField : int { tFl = sNu, tFl1 = sB, tFl2 = sBov, tRatio = sBmc };
static_assert(kFieldCount == kIvScratchFields && kSolveFieldCount == kIvSolveFields, "scratch layout");

inline int lanes_at(int64_t n, int64_t o) { return n - o < kLanes ? static_cast<int>(n - o) : kLanes; }

inline void run_block(const ivctx& c, int64_t i0, int64_t count) {
  IvScratch& w = *iv_scratch();
  constexpr bool kSplitScale = kLanes == 1;
  for (int64_t o = 0; o < count; o += kLanes) {
    const int64_t i = i0 + o;
    const int m = lanes_at(count, o);
    Quote q = load_quotes(c, i, m).q;
    if constexpr (!kSplitScale) {
      normalise_scale(q, Vd::load_partial(c.F + i, m, 1.0), Vd::load_partial(c.K + i, m, 1.0));
      q.bmax.store_partial(w.field[fBmax] + o, m);
      q.bmb.store_partial(w.field[fBmb] + o, m);
      q.mu.store_partial(w.field[fMu] + o, m);
    }
    q.beta.store_partial(w.field[fBeta] + o, m);
    q.larg.store_partial(w.field[fX] + o, m);
    q.lrem.store_partial(w.field[fXs] + o, m);
    select(q.solve, Vd(0.0), select(q.zero, Vd(5.0), Vd(4.0))).store_partial(w.key + o, m);
  }
  // The scalar build scales by sqrt(F K) in a loop of its own.
  for (int64_t o = 0; kSplitScale && o < count; o += kLanes) {
    const int64_t i = i0 + o;
    const int m = lanes_at(count, o);
    const Vd key = Vd::load_partial(w.key + o, m, 4.0);
    Quote q;
    q.solve = key == Vd(0.0);
    q.beta = Vd::load_partial(w.field[fBeta] + o, m, 0.1);
    normalise_scale(q, Vd::load_partial(c.F + i, m, 1.0), Vd::load_partial(c.K + i, m, 1.0));
    q.beta.store_partial(w.field[fBeta] + o, m);
    q.bmax.store_partial(w.field[fBmax] + o, m);
    q.bmb.store_partial(w.field[fBmb] + o, m);
    q.mu.store_partial(w.field[fMu] + o, m);
    select(q.solve, Vd(0.0), select(key == Vd(5.0), Vd(5.0), Vd(4.0))).store_partial(w.key + o, m);
  }
  // The logarithms in a loop of their own, then the quotes without a solve.
  for (int64_t o = 0; o < count; o += kLanes) {
    const int64_t i = i0 + o;
    const int m = lanes_at(count, o);
    const Vd key = Vd::load_partial(w.key + o, m, 4.0);
    Quote q;
    q.solve = key == Vd(0.0);
    q.zero = key == Vd(5.0);
    q.larg = Vd::load_partial(w.field[fX] + o, m, 1.0);
    q.lrem = Vd::load_partial(w.field[fXs] + o, m, 0.0);
    normalise_log(q);
    if (!all(q.solve)) {  // solved lanes are overwritten below
      const Vd F = Vd::load_partial(c.F + i, m, 1.0);
      const Vd T = Vd::load_partial(c.T + i, m, 1.0);
      store(c, unsolved(q, T, F, load_theta(c.is_call + i, m)), i, m);
    }
    q.x.store_partial(w.field[fX] + o, m);
    q.xs.store_partial(w.field[fXs] + o, m);
    select(q.solve, Vd(0.0), Vd(4.0)).store_partial(w.key + o, m);
  }
  for (int64_t o = 0; o < count; o += kLanes) {
    const int m = lanes_at(count, o);
    const Vd key = Vd::load_partial(w.key + o, m, 4.0);
    const Md solve = key == Vd(0.0);
    if (!any(solve)) continue;
    bi::lbr_central_E<O>(Vd::load_partial(w.field[fX] + o, m, -1.0)).store_partial(w.field[fE] + o, m);
  }
  for (int64_t o = 0; o < count; o += kLanes) {
    const int m = lanes_at(count, o);
    const Vd key = Vd::load_partial(w.key + o, m, 4.0);
    const Md solve = key == Vd(0.0);
    if (!any(solve)) continue;
    const Vd x = Vd::load_partial(w.field[fX] + o, m, -1.0), beta = Vd::load_partial(w.field[fBeta] + o, m, 0.1),
             bmax = Vd::load_partial(w.field[fBmax] + o, m, 1.0);
    const auto g = bi::lbr_central_with<O, false>(x, beta, bmax, Vd::load_partial(w.field[fE] + o, m, 0.0));
    // E = 1 - erfcx(sqrt(-x)) and the one boundary price the branch uses give back the rest.
    select(g.branch <= Vd(1.0), g.b_l, g.b_h).store_partial(w.field[fEdge] + o, m);
    g.branch.store_partial(w.field[fBranch] + o, m);
    select(solve, g.branch, key).store_partial(w.key + o, m);
  }
  int64_t nb[5] = {0, 0, 0, 0, 0};
  for (int64_t o = 0; o < count; ++o) ++nb[static_cast<int>(w.key[o])];
  int64_t at[4] = {0, nb[0], nb[0] + nb[1], nb[0] + nb[1] + nb[2]};
  for (int64_t o = 0; o < count; ++o) {
    const int k = static_cast<int>(w.key[o]);
    if (k < 4) w.order[at[k]++] = o;
  }
  const int64_t nsolve = nb[0] + nb[1] + nb[2] + nb[3];
  if (nsolve == 0) return;
  // The solved options in solving order, field by field (plain copies: cheaper than gathers).
  double* gr[kSolveFieldCount];
  for (int k = 0; k < kSolveFieldCount; ++k) gr[k] = w.grouped[k];
  for (int k = 0; k < kFieldCount; ++k)
    for (int64_t j = 0; j < nsolve; ++j) gr[k][j] = w.field[k][w.order[j]];
  for (int64_t j = 0; j < nsolve; ++j) {
    const int64_t i = i0 + w.order[j];
    gr[sT][j] = c.T[i];
    gr[sF][j] = c.F[i];
    gr[sTheta][j] = flag_sign(c.is_call[i]);
  }
  auto load = [&](int k, int64_t g0, int m) { return Vd::load_partial(gr[k] + g0, m, gr[k][g0]); };
  // Initial guesses, branch by branch (every group then holds options of one branch). The lowest
  // branch, the costliest, runs in stages over all its options in turn (the map at s_l, its
  // interpolation at beta, the two logarithms, the inversion), so that the stages of several
  // options overlap on one core.
  const int64_t first[5] = {0, nb[0], nb[0] + nb[1], nb[0] + nb[1] + nb[2], nsolve};
  auto start = [&](int64_t g0, int m, Vd x, Vd s0, Vd lnbeta) {
    // A guess outside (0, inf) starts from the central point instead.
    const Vd sc = Vd(bi::kSqrt2) * sqrt(-x);
    const Vd s = select((s0 > Vd(0.0)) & (s0 < Vd(HUGE_VAL)), s0, select(sc > Vd(0.0), sc, Vd(1.0)));
    s.store_partial(gr[sS] + g0, m);
    lnbeta.store_partial(gr[sLnBeta] + g0, m);
    Vd(1.0).store_partial(gr[sActive] + g0, m);
  };
  {
    const int64_t end = first[1];
    for (int64_t g0 = 0; g0 < end; g0 += kLanes) {
      const int m = lanes_at(end, g0);
      const Vd x = load(fX, g0, m);
      const Vd sl = Vd(bi::kSqrt2) * sqrt(-x) - Vd(bi::kSqrtPiOver2) * load(fE, g0, m);
      const bi::LowestMap<Vd> mp = bi::lowest_map<O>(x, sl);
      mp.fl.store_partial(gr[tFl] + g0, m);
      mp.fl1.store_partial(gr[tFl1] + g0, m);
      mp.fl2.store_partial(gr[tFl2] + g0, m);
    }
    for (int64_t g0 = 0; g0 < end; g0 += kLanes) {
      const int m = lanes_at(end, g0);
      const bi::LowestMap<Vd> mp{load(tFl, g0, m), load(tFl1, g0, m), load(tFl2, g0, m)};
      const Vd ratio = bi::lowest_map_ratio<O>(mp, load(fX, g0, m), load(fBeta, g0, m), load(fEdge, g0, m));
      ratio.store_partial(gr[tRatio] + g0, m);
    }
    for (int64_t g0 = 0; g0 < end; g0 += kLanes) {
      const int m = lanes_at(end, g0);
      det_log(load(tRatio, g0, m)).store_partial(gr[tRatio] + g0, m);
      det_log(load(fBeta, g0, m)).store_partial(gr[sLnBeta] + g0, m);
    }
    for (int64_t g0 = 0; g0 < end; g0 += kLanes) {
      const int m = lanes_at(end, g0);
      const Vd x = load(fX, g0, m);
      start(g0, m, x, bi::lowest_guess<O>(x, load(tRatio, g0, m)), load(sLnBeta, g0, m));
    }
  }
  for (int64_t g0 = first[1]; g0 < nsolve;) {
    const int k = static_cast<int>(gr[fBranch][g0]);
    const int m = lanes_at(first[k + 1], g0);
    const Vd x = load(fX, g0, m), beta = load(fBeta, g0, m), bmax = load(fBmax, g0, m), branch = load(fBranch, g0, m);
    const bi::LbrGuess<Vd> lg = bi::lbr_central_from<O>(x, bmax, load(fE, g0, m), load(fEdge, g0, m), branch);
    start(g0, m, x, bi::lbr_branch_guess<O>(lg, x, beta, bmax, load(fBmb, g0, m)), Vd(0.0));
    g0 += m;
  }
  // Refinement rounds over the lanes still active. The scalar build evaluates all of them first
  // and steps them in a second loop: two short loops keep more options in flight on one core.
  constexpr bool kSplit = kLanes == 1;
  for (int it = 0; it < c.max_evals; ++it) {
    if constexpr (kSplit) {
      for (int64_t g0 = 0; g0 < nsolve; g0 += kLanes) {
        const int m = lanes_at(nsolve, g0);
        const Md active = (Vd::load_partial(gr[sActive] + g0, m, 0.0) != Vd(0.0)) & mask_first(m);
        if (!any(active)) continue;
        const Eval ev = evaluate(load(sS, g0, m), load(fX, g0, m), load(fBmax, g0, m));
        ev.lnnu.store_partial(gr[sLnNu] + g0, m);
        ev.nu.store_partial(gr[sNu] + g0, m);
        ev.b.store_partial(gr[sB] + g0, m);
        ev.bov.store_partial(gr[sBov] + g0, m);
        ev.bmc.store_partial(gr[sBmc] + g0, m);
      }
      // The lowest branch's logarithms (its options come first).
      for (int64_t g0 = 0; g0 < first[1]; g0 += kLanes) {
        const int m = lanes_at(first[1], g0);
        const Md active = (Vd::load_partial(gr[sActive] + g0, m, 0.0) != Vd(0.0)) & mask_first(m);
        if (!any(active)) continue;
        Eval ev;
        ev.b = load(sB, g0, m);
        ev.bov = load(sBov, g0, m);
        det_log(select(active, low_ratio(ev, load(fBeta, g0, m)), Vd(1.0))).store_partial(gr[sLnRatio] + g0, m);
      }
    }
    bool left = false;
    for (int64_t g0 = 0; g0 < nsolve; g0 += kLanes) {
      const int m = lanes_at(nsolve, g0);
      const Md active = (Vd::load_partial(gr[sActive] + g0, m, 0.0) != Vd(0.0)) & mask_first(m);
      if (!any(active)) continue;
      const Vd s = load(sS, g0, m), x = load(fX, g0, m), beta = load(fBeta, g0, m), bmax = load(fBmax, g0, m);
      const Vd branch = load(fBranch, g0, m);
      const Md low = branch == Vd(0.0);
      const Md upper_obj = (branch == Vd(3.0)) & (beta > Vd(0.5) * bmax);
      const Md plain = ~(low | upper_obj);
      Eval ev;
      if constexpr (kSplit)
        ev = Eval{load(sLnNu, g0, m), load(sNu, g0, m), load(sB, g0, m), load(sBov, g0, m), load(sBmc, g0, m),
                  g0 < first[1] ? load(sLnRatio, g0, m) : Vd(0.0)};
      else
        ev = evaluate(s, x, bmax);
      const Step st = refine_step<kSplit>(s, x, beta, load(fBmb, g0, m), load(sLnBeta, g0, m), ev, low & active,
                                          upper_obj & active, plain & active);
      select(active, st.s, s).store_partial(gr[sS] + g0, m);
      const Md still = andnot(st.done, active);
      select(still, Vd(1.0), Vd(0.0)).store_partial(gr[sActive] + g0, m);
      left = left || any(still);
    }
    if (!left) break;
  }
  // Results in solving order, then back to their places.
  const bool greeks = c.greeks != nullptr;
  for (int64_t g0 = 0; g0 < nsolve; g0 += kLanes) {
    const int m = lanes_at(nsolve, g0);
    const Result r = solved(load(sS, g0, m), load(sT, g0, m), load(fXs, g0, m), load(fMu, g0, m), load(sF, g0, m),
                            load(sTheta, g0, m), greeks);
    r.sigma.store_partial(w.out[0] + g0, m);
    if (greeks)
      for (int p = 0; p < 6; ++p) r.plane[p].store_partial(w.out[1 + p] + g0, m);
  }
  for (int64_t j = 0; j < nsolve; ++j) c.sigma[i0 + w.order[j]] = w.out[0][j];
  if (greeks)
    for (int p = 0; p < 6; ++p) {
      double* dst = c.greeks + p * c.n + i0;
      const double* src = w.out[1 + p];
      for (int64_t j = 0; j < nsolve; ++j) dst[w.order[j]] = src[j];
    }
}

}  // namespace

void iv_european(void* vctx, int64_t start, int64_t count) {
  const ivctx& c = *static_cast<const ivctx*>(vctx);
  const int64_t end = start + count;
  for (int64_t i = start; i < end; i += kIvScratchItems) run_block(c, i, end - i < kIvScratchItems ? end - i : kIvScratchItems);
}

}  // namespace kr::KR_NS
