/*
 * Gives each American quote a starting volatility by inverting it as a European one. The quote is
 * reduced to the normalised time value of an out-of-the-money call, a first guess is taken, and up
 * to three rounds expand the price around the current point and solve the resulting polynomial.
 * Whenever this yields nothing usable, 0.25 is returned, so callers need no failure path. The
 * batch entry spreads the quotes over the pool and derives each class from its start value.
 */
#include "american/iv_start.h"

#include <cmath>

#include "american/alo.h"
#include "numerics/black.h"
#include "numerics/det.h"
#include "numerics/fp.h"
#include "runtime/pool.h"

namespace kr {
namespace {

constexpr double kLnSqrt2Pi = 0.9189385332046728;
constexpr double kFallback = 0.25;
// Sizes the coefficient arrays, so the degree N may not exceed it. N must also be at least 5,
// because solve_poly reads a[5].
constexpr int kMaxDegree = 14;

// Returns the rounded sum in s and its rounding error in e, so that s + e equals a + b exactly.
// For a = 1e16 and b = 1 the sum rounds to 1e16 and e is 1. Reordering the operations would
// destroy the error term.
inline void two_sum(double a, double b, double* s, double* e) {
  const double x = a + b;
  const double bv = x - a;
  const double av = x - bv;
  *s = x;
  *e = (a - av) + (b - bv);
}

// The quote as an out-of-the-money call in normalised form.
struct Normalised {
  double x;       // log-moneyness, <= 0
  double beta;    // normalised time value
  double b_max;   // e^{x/2}
  double b_max_minus_beta;
};

// False when the quote has no usable European time value (0 < V < min(F, K) fails).
bool normalise(int32_t is_call, double price, double S, double K, double T, double r, double q, Normalised* out) {
  // Undoes the discounting: V is the undiscounted price and F the forward, so rates and yield play
  // no further part.
  const double D = det_exp_poly(-r * T);
  const double G = det_exp_poly(T * (r - q));
  const double F = S * G;
  double V = price / D;
  const double theta = is_call ? 1.0 : -1.0;
  double iota, e1;
  two_sum(theta * F, -(theta * K), &iota, &e1);
  // In the money, subtracting the intrinsic value leaves the price of the opposite option. A call
  // with F = 110, K = 100 and V = 12 becomes a put worth 2.
  if (iota > 0.0) {
    // Time value with the roundings of both differences carried: one rounding in the end.
    double tv, e2;
    two_sum(V, -iota, &tv, &e2);
    V = tv + (e2 - e1);
  }
  const double lim = F < K ? F : K;
  if (!(V > 0.0 && V < lim)) return false;

  // The quotient F / K is rounded, so the remainder is recovered with fma and added to the
  // logarithm to first order. The sign is forced negative: 110 over 100 gives x = -0.0953.
  const double m = F / K;
  const double km = K * m;
  const double km_err = std::fma(K, m, -km);  // K m = km + km_err exactly
  const double rem = (F - km) - km_err;
  out->x = -std::fabs(det_log_poly(m) + rem / F);

  // Computes sqrt(F K) with one Newton correction that includes the rounding errors of the product
  // and of the square.
  const double fk = F * K;
  const double fk_err = std::fma(F, K, -fk);
  const double mu0 = std::sqrt(fk);
  const double m2 = mu0 * mu0;
  const double m2_err = std::fma(mu0, mu0, -m2);
  const double mu = mu0 + ((fk - m2) + (fk_err - m2_err)) / (2.0 * mu0);
  out->beta = V / mu;
  out->b_max = lim / mu;
  // Taken from lim - V directly, because subtracting the two rounded quotients would lose digits
  // when the quote is close to its upper limit.
  out->b_max_minus_beta = (lim - V) / mu;
  return out->beta > 0.0;
}

// The function of the normalised price b that is matched: 1/ln b, b itself, or ln(b_max - b).
enum Objective { kObjLowest, kObjPrice, kObjUpper };

// The Taylor expansion of the objective around s, in the form delta + a_2 delta^2 + ... = y.
struct Expansion {
  // a[0] is not set. a[1] is 1 for every objective, since each series is divided by its slope, and
  // y is the distance to the target divided by that same slope.
  double a[kMaxDegree + 1];
  double y;
};

void expand(Objective obj, const Normalised& z, double ln_beta, double s, int N, Expansion* ex) {
  const black::BlackNormalised bk = black::black_normalised(z.x, s, z.b_max);
  const double nu = black::vega_normalised(z.x, s);
  const double h = z.x / s;
  const double h2 = h * h;
  const double t = 0.5 * s;

  // Vega series: nu(s + d)/nu = exp(sum g_k d^k).
  double g[kMaxDegree + 1];
  // The g_k are Taylor coefficients of the log of vega, whose exponent is -(x^2/s^2 + s^2/4)/2.
  // The s^2 part ends at k = 2, so higher terms come from x^2/s^2 alone, with alternating sign.
  g[1] = h2 / s - s / 4.0;
  double hk = h2 / s;  // h^2 / s^k
  hk = hk / s;
  g[2] = -1.5 * hk - 0.125;
  for (int k = 3; k <= N; ++k) {
    hk = hk / s;
    const double c = 0.5 * static_cast<double>(k + 1) * hk;
    g[k] = (k & 1) ? c : -c;
  }
  double e[kMaxDegree + 1];
  e[0] = 1.0;
  // Exponential of a power series by recurrence: e_1 = g_1 and e_2 = g_1^2/2 + g_2.
  for (int n = 1; n < N; ++n) {
    double acc = 0.0;
    for (int k = 1; k <= n; ++k) acc += static_cast<double>(k) * g[k] * e[n - k];
    e[n] = acc / static_cast<double>(n);
  }
  double c[kMaxDegree + 1];  // price series: (b(s + d) - b)/nu = sum c_n d^n
  // Vega is the derivative of the price, so integrating its series term by term gives the price
  // series. That needs e only up to N - 1.
  for (int n = 1; n <= N; ++n) c[n] = e[n - 1] / static_cast<double>(n);

  if (obj == kObjPrice) {
    for (int n = 1; n <= N; ++n) ex->a[n] = c[n];
    ex->y = (z.beta - bk.b) / nu;
    return;
  }

  // Logarithm series l_n of ln(1 + sum u_n d^n).
  double u[kMaxDegree + 1], l[kMaxDegree + 1];
  const double scale = obj == kObjUpper ? -nu / bk.bmax_minus_b : 1.0 / bk.b_over_vega;
  for (int n = 1; n <= N; ++n) u[n] = c[n] * scale;
  // Logarithm of a power series by recurrence: l_1 = u_1 and l_2 = u_2 - u_1^2/2.
  for (int n = 1; n <= N; ++n) {
    double acc = 0.0;
    for (int k = 1; k < n; ++k) acc += static_cast<double>(k) * l[k] * u[n - k];
    l[n] = u[n] - acc / static_cast<double>(n);
  }

  if (obj == kObjUpper) {
    for (int n = 1; n <= N; ++n) ex->a[n] = l[n] / l[1];
    ex->y = det_log_poly(z.b_max_minus_beta / bk.bmax_minus_b) / l[1];
    return;
  }

  // Lowest objective 1/ln b: the reciprocal of the logarithm's series.
  const double ln_nu = -0.5 * (h2 + t * t) - kLnSqrt2Pi;  // the exponent of vega_normalised
  // Adds the logs of b/vega and vega, so ln b stays usable even where b itself would underflow.
  const double L0 = det_log_poly(bk.b_over_vega) + ln_nu;
  double rr[kMaxDegree + 1];
  rr[0] = 1.0 / L0;
  for (int n = 1; n <= N; ++n) {
    double acc = 0.0;
    for (int k = 1; k <= n; ++k) acc += l[k] * rr[n - k];
    rr[n] = -(acc / L0);
  }
  for (int n = 1; n <= N; ++n) ex->a[n] = rr[n] / rr[1];
  // The difference 1/ln beta - 1/ln b equals ln(b/beta) / (ln b ln beta), which avoids subtracting
  // two close reciprocals. For b down to 1e-300 or less the ratio is built from b_over_vega
  // instead.
  const double ln_ratio = bk.b <= 1e-300 ? det_log_poly(bk.b_over_vega / z.beta) + ln_nu : det_log_poly(bk.b / z.beta);
  ex->y = ln_ratio / (L0 * ln_beta) / rr[1];
}

// Root of the truncated polynomial: fifth-order reversion, then two Newton steps.
double solve_poly(const Expansion& ex, int N) {
  const double* a = ex.a;
  const double y = ex.y;
  const double a2 = a[2], a3 = a[3], a4 = a[4], a5 = a[5];
  const double y2 = y * y;
  // Relies on a[1] being 1. With a_2 = 0.5, the rest 0 and y = 0.1 this gives 0.095446, against
  // the exact 0.095445; the Newton steps below close the gap.
  double d = y - a2 * y2 + (2.0 * a2 * a2 - a3) * (y2 * y) + (5.0 * a2 * a3 - 5.0 * a2 * a2 * a2 - a4) * (y2 * y2) +
             (14.0 * (a2 * a2) * (a2 * a2) - 21.0 * (a2 * a2) * a3 + 6.0 * a2 * a4 + 3.0 * a3 * a3 - a5) * (y2 * y2 * y);
  for (int step = 0; step < 2; ++step) {
    double p = a[N];
    double dp = static_cast<double>(N) * a[N];
    for (int k = N - 1; k >= 1; --k) {
      p = p * d + a[k];
      dp = dp * d + static_cast<double>(k) * a[k];
    }
    // p = sum a_k d^(k-1), so the polynomial is p d - y and dp its derivative.
    d = d - (p * d - y) / dp;
  }
  return d;
}

}  // namespace

double iv_classify_block_traced(int32_t is_call, double price, double S, double K, double T, double r, double q,
                                IvStartTrace* trace) {
  IvStartTrace tr{-1, kNaN, 0, kNaN};
  Normalised z;
  double sigma = kFallback;
  if (normalise(is_call, price, S, K, T, r, q, &z)) {
    const black::LbrGuess guess = black::lbr_initial_guess(z.x, z.beta, z.b_max, z.b_max_minus_beta);
    tr.branch = guess.branch;
    tr.s_guess = guess.s0;
    Objective obj = kObjPrice;
    // Branch 0 matches 1/ln b with degree 14. Branch 3 switches to the upper objective only when
    // beta exceeds half of b_max; everything else matches the price with degree 8.
    if (guess.branch == 0) obj = kObjLowest;
    if (guess.branch == 3 && z.beta > 0.5 * z.b_max) obj = kObjUpper;
    const int N = guess.branch == 0 ? 14 : 8;
    const double ln_beta = obj == kObjLowest ? det_log_poly(z.beta) : 0.0;
    double s = guess.s0;
    for (int round = 0; round < 3; ++round) {
      Expansion ex;
      expand(obj, z, ln_beta, s, N, &ex);
      const double d = solve_poly(ex, N);
      const double s_new = s + d;
      tr.expansions = round + 1;
      // Becomes |a_N d^(N-1)|, the last term kept relative to the step d. A step is accepted when
      // this is at most 1e-15 and d is at most a quarter of the new s: d = 0.06 reaching s = 0.2
      // exceeds 0.05 and forces another expansion. After the third round s is used regardless.
      double last = std::fabs(ex.a[N]);
      for (int k = 1; k < N; ++k) last *= std::fabs(d);
      const bool accept = std::fabs(d) <= s_new / 4.0 && last <= 1e-15;
      s = s_new;
      if (accept) break;
    }
    const double v = s / std::sqrt(T);
    tr.sigma = v;
    // NaN, an infinite value or a non-positive one fails this test and leaves the fallback in
    // place, which also covers a T of 0 or below. The trace keeps the value from before the test.
    if (v > 0.0 && v < 5.0) sigma = v;
  }
  if (trace) *trace = tr;
  return sigma;
}

double iv_classify_block(int32_t is_call, double price, double S, double K, double T, double r, double q) {
  return iv_classify_block_traced(is_call, price, S, K, T, r, q, nullptr);
}

void iv_classify(int64_t n, const double* price, const double* S, const double* K, const double* T,
                 const double* r, const double* q, const int32_t* is_call, int32_t method, int32_t max_threads,
                 std::vector<double>& start, std::vector<int8_t>& cls) {
  start.assign(static_cast<size_t>(n > 0 ? n : 0), 0.0);
  cls.assign(static_cast<size_t>(n > 0 ? n : 0), 0);
  if (n <= 0) return;
  // Rounds up: 600 quotes make 3 tasks, the last covering 512 to 599. Each task writes only its
  // own indices, so no locking is needed.
  const int64_t tasks = (n + 255) / 256;
  pool().parallel_for(tasks, max_threads, [&](int64_t k) {
    const int64_t lo = 256 * k;
    const int64_t hi = lo + 256 < n ? lo + 256 : n;
    for (int64_t i = lo; i < hi; ++i) {
      const double s = iv_classify_block(is_call[i], price[i], S[i], K[i], T[i], r[i], q[i]);
      start[i] = s;
      cls[i] = method == 1 ? 0 : static_cast<int8_t>(1 + (alo_scheme_test(s, r[i], q[i], T[i]) ? 1 : 0));
    }
  });
}

}  // namespace kr
