// The scanner's smile fits: 750 (m, sigma) candidates of the linear SVI parameterisation ranked by
// weighted error, the first admissible one taken, inside a Huber reweighting loop.
#include "chain/scanner/scanner_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "calibration/surfaces/linear_solve.h"
#include "calibration/surfaces/svi_shape.h"
#include "calibration/surfaces/total_order.h"
#include "numerics/det.h"

namespace kr {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// The grid step and the width spacing further down write kGrid - 1 and kWidths - 1 as 600.0 and
// 29.0, so these counts must change together with those literals.
constexpr int kCentres = 25, kWidths = 30, kCandidates = kCentres * kWidths, kGrid = 601;

double max_of(const std::vector<double>& v) {
  double mx = v[0];
  for (size_t i = 1; i < v.size(); ++i)
    if (v[i] > mx) mx = v[i];
  return mx;
}

// The linear parameterisation's candidate arrays.
struct Candidates {
  std::vector<double> err, alpha, beta, gamma, m, sigma;
  Candidates()
      : err(kCandidates), alpha(kCandidates), beta(kCandidates), gamma(kCandidates), m(kCandidates),
        sigma(kCandidates) {}
};

// Weighted least squares of w = alpha + beta y + gamma sqrt(y^2 + 1) at (m, sigma); the error is
// +infinity when the system is singular or gamma is not finite and positive.
void solve_candidate(const std::vector<double>& x, const std::vector<double>& w, const std::vector<double>& wt,
                     double Wsum, Candidates& c, int idx) {
  const double m = c.m[idx], sigma = c.sigma[idx];
  double A[3][3] = {}, r[3] = {}, sol[3];
  const size_t n = x.size();
  for (size_t j = 0; j < n; ++j) {
    const double y = (x[j] - m) / sigma;
    const double p[3] = {1.0, y, std::sqrt(y * y + 1.0)};
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) A[a][b] = A[a][b] + wt[j] * (p[a] * p[b]);
      r[a] = r[a] + wt[j] * (w[j] * p[a]);
    }
  }
  // Set before the solve, so that both early returns leave the candidate ranked behind those with
  // a finite error.
  c.err[idx] = kInf;
  if (!gauss_solve<3>(A, r, sol, 3, [](double p) { return p > 1e-300; })) return;
  const double alpha = sol[0], gamma = sol[2];
  double beta = sol[1];
  c.alpha[idx] = alpha;
  c.gamma[idx] = gamma;
  if (!(std::fabs(gamma) < kInf && gamma > 0.0)) {
    c.beta[idx] = beta;
    return;
  }
  // Keeps |rho| = |beta| / gamma at 0.999 or less: gamma 0.2 with beta 0.25 gives beta 0.1998.
  // Alpha and gamma are not solved again, but the error is taken with the clamped beta, so the
  // ranking sees what the clamp costs.
  const double lim = 0.999 * gamma;
  if (beta > lim) beta = lim;
  if (beta < -lim) beta = -lim;
  c.beta[idx] = beta;
  double s = 0.0;
  for (size_t j = 0; j < n; ++j) {
    const double y = (x[j] - m) / sigma;
    const double e = ((gamma * std::sqrt(y * y + 1.0) + beta * y) + alpha) - w[j];
    s = s + wt[j] * (e * e);
  }
  const double err = std::sqrt(s / Wsum);
  c.err[idx] = err != err ? kInf : err;
}

// Slopes within the bounds and Durrleman's g above -1e-9 on the whole check grid.
bool admissible(double alpha, double b, double rho, double m, double sigma, const std::vector<double>& grid) {
  // b (1 + |rho|) is the slope of the steeper wing. The negated conjunction also rejects NaN
  // parameters.
  if (!(b >= 0.0 && std::fabs(rho) < 1.0 && sigma > 0.0 && (std::fabs(rho) + 1.0) * b <= 4.000000000001)) return false;
  const double curv = (sigma * sigma) * b;
  for (double g : grid) {
    const double u = g - m;
    const double J = std::sqrt(u * u + sigma * sigma);
    const double w = (rho * u + J) * b + alpha;
    if (!(w > 0.0)) return false;
    const double w1 = (u / J + rho) * b;
    if (!(durrleman_g(g, w, w1, curv, J) >= -1e-9)) return false;
  }
  return true;
}

}  // namespace

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end(), total_less);
  const size_t n = v.size();
  if (n % 2 == 1) return v[n / 2];
  return (v[n / 2] + v[n / 2 - 1]) * 0.5;
}

bool scanner_smile_fit(const std::vector<double>& x, const std::vector<double>& w, const std::vector<double>& wt,
                       SviSmile* out) {
  const size_t n = x.size();
  if (n < 5) return false;
  double c0, m0;
  // With points on both sides of zero, c0 is the variance interpolated at x = 0: x of -0.1 and 0.1
  // with w of 0.04 and 0.05 give 0.045. Otherwise the medians stand in.
  if (x[0] < 0.0 && x[n - 1] > 0.0) {
    size_t i = 1;
    while (!(x[i] >= 0.0)) ++i;  // stops at n - 1 at the latest
    c0 = ((w[i] - w[i - 1]) * (0.0 - x[i - 1])) / (x[i] - x[i - 1]) + w[i - 1];
    m0 = 0.0;
  } else {
    c0 = median_of(w);
    m0 = median_of(x);
  }
  // The scale of the centres, widths and check range. The floor keeps it at 1e-6 or more, even for
  // a negative or NaN c0, so that sigma stays positive.
  const double s0 = std::sqrt(c0 > 1e-12 ? c0 : 1e-12);

  // With x[0] = -0.5 and s0 = 0.2, lo is 1.5 * -1.6 = -2.4, so the check reaches past the quotes
  // into the wings.
  const double lo = 1.5 * std::min(x[0], -8.0 * s0), hi = 1.5 * std::max(x[n - 1], 8.0 * s0);
  std::vector<double> grid(kGrid);
  for (int j = 0; j < kGrid - 1; ++j) grid[j] = static_cast<double>(j) * ((hi - lo) / 600.0) + lo;
  grid[kGrid - 1] = hi;

  double Wsum = 0.0;
  for (double u : wt) Wsum = Wsum + u;

  Candidates c;
  for (int B = 0; B < kCentres; ++B)
    for (int i = 0; i < kWidths; ++i) {
      const int idx = kWidths * B + i;
      c.m[idx] = (static_cast<double>(B) * 0.125 - 1.5) * s0 + m0;
      // Widths grow geometrically from 0.02 s0 to 4 s0, a factor of 200 whose logarithm is the
      // constant below; the two ends bypass the exponential's rounding.
      if (i == 0)
        c.sigma[idx] = 0.02 * s0;
      else if (i == kWidths - 1)
        c.sigma[idx] = 4.0 * s0;
      else
        c.sigma[idx] = (det_exp(static_cast<double>(i) / 29.0 * 5.298317366548036) * 0.02) * s0;
      solve_candidate(x, w, wt, Wsum, c, idx);
    }

  std::vector<int32_t> order(kCandidates);
  std::iota(order.begin(), order.end(), 0);
  // Stable on the indices, so equal errors keep the order of centre, then width.
  std::stable_sort(order.begin(), order.end(), [&](int32_t p, int32_t q) { return total_less(c.err[p], c.err[q]); });

  for (int32_t idx : order) {
    if (!(c.err[idx] < kInf)) break;
    const double sigma = c.sigma[idx], m = c.m[idx], alpha = c.alpha[idx];
    // Back to raw SVI through gamma = b sigma and beta = b rho sigma: gamma 0.02, beta -0.01 and
    // sigma 0.2 give b = 0.1, rho = -0.5.
    const double b = c.gamma[idx] / sigma, rho = c.beta[idx] / c.gamma[idx];
    if (!admissible(alpha, b, rho, m, sigma, grid)) continue;
    double num = 0.0, den = 0.0;
    for (size_t j = 0; j < n; ++j) {
      const double e = svi_w(alpha, b, rho, m, sigma, x[j]) - w[j];
      num = num + wt[j] * (e * e);
      den = den + wt[j];
    }
    *out = {alpha, b, rho, m, sigma, std::sqrt(num / den)};
    return true;
  }
  return false;
}

bool scanner_slice_fit(const double* k, const double* iv, const double* iv_spread, int64_t n, int32_t excluded,
                       int32_t irls, double T, SviSmile* out) {
  std::vector<double> x, w, sd, base;
  x.reserve(static_cast<size_t>(n));
  w.reserve(static_cast<size_t>(n));
  sd.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    if (i == excluded) continue;
    x.push_back(k[i]);
    w.push_back((iv[i] * iv[i]) * T);
    // The derivative of iv^2 T is 2 iv T, so this is the change in total variance for half of
    // iv_spread.
    sd.push_back((iv[i] * iv_spread[i]) * T);
  }
  if (x.size() < 5) return false;
  for (double s : sd) base.push_back(1.0 / (s * s));
  std::vector<double> wt(base.size());
  // Scales the largest weight to 1. A common factor does not move the least-squares solution, but
  // the solver's pivot threshold is absolute.
  auto normalise = [&wt] {
    const double mx = max_of(wt);
    for (double& u : wt) u = u / mx;
  };
  wt = base;
  normalise();
  SviSmile cur;
  if (!scanner_smile_fit(x, w, wt, &cur)) return false;
  for (int32_t pass = 0; pass < irls; ++pass) {
    for (size_t i = 0; i < x.size(); ++i) {
      const double r = std::fabs(svi_w(cur.a, cur.b, cur.rho, cur.m, cur.sigma, x[i]) - w[i]) / sd[i];
      // Starts from base, not from the last pass's weight, so that reductions do not compound: r =
      // 4 leaves a quarter of the base weight.
      wt[i] = r > 1.0 ? base[i] * (1.0 / r) : base[i];
    }
    normalise();
    SviSmile next;
    // A failed refit is not an error: the last successful fit is returned.
    if (!scanner_smile_fit(x, w, wt, &next)) break;
    cur = next;
  }
  *out = cur;
  return true;
}

}  // namespace kr
