// The SVI slice search: the penalised objective over (m, log sigma), a grid and nine fixed starts,
// two Nelder-Mead refinements, and the record of the result.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "calibration/surfaces/nelder_mead.h"
#include "calibration/surfaces/svi_fit.h"
#include "calibration/surfaces/svi_shape.h"
#include "calibration/surfaces/total_order.h"
#include "numerics/det.h"
#include "numerics/fp.h"
#include "runtime/pool.h"

namespace kr {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct SviRules {
  static constexpr int kMaxSteps = 400;
  static constexpr bool kLimitTakesBestStored = true;
  static bool converged(const NmSimplex<2>& s) {
    const double fb = s.f[0], fw = s.f[2];
    return (1e-300 + std::fabs(fb)) * 1e-15 >= std::fabs(fw - fb) &&
           std::fabs(s.p[2][1] - s.p[0][1]) + std::fabs(s.p[2][0] - s.p[0][0]) < 1e-11;
  }
  static NmPoint<2> centroid(const NmSimplex<2>& s) {
    return {(s.p[1][0] + s.p[0][0]) * 0.5, (s.p[1][1] + s.p[0][1]) * 0.5};
  }
};

struct Candidate {
  double F, m, s;
};

bool candidate_less(const Candidate& x, const Candidate& y) {
  if (total_less(x.F, y.F)) return true;
  if (total_less(y.F, x.F)) return false;
  if (total_less(x.m, y.m)) return true;
  if (total_less(y.m, x.m)) return false;
  return total_less(x.s, y.s);
}

// (a, b, rho) of the inner fit at (m, sigma); false when it has no feasible point.
bool slice_params(const SviSlice& sl, double m, double sigma, double* a, double* b, double* rho, double* Q) {
  double adc[3];
  *Q = svi_inner_fit(sl, m, sigma, adc);
  if (*Q == kInf) return false;
  *a = adc[0];
  *b = adc[2] / sigma;
  *rho = adc[2] > 0.0 ? adc[1] / adc[2] : 0.0;
  return true;
}

void set_unfitted(kr_svi_fit* out, int32_t evaluations) {
  *out = kr_svi_fit{};
  out->rmse = kNaN;
  out->g_min = kNaN;
  out->evaluations = evaluations;
  out->status = -1;
}

}  // namespace

double svi_objective(const SviSlice& sl, double m, double s) {
  const double sigma = det_exp_poly(s);
  double a, b, rho, Q;
  if (!slice_params(sl, m, sigma, &a, &b, &rho, &Q)) return kInf;
  const double R0 = sl.kmax - sl.kmin;
  const double bss = (b * sigma) * sigma;
  double P = 0.0;
  for (int j = 0; j <= 40; ++j) {
    const double kj = (static_cast<double>(j) * R0) / 40.0 + sl.kmin;
    const double x = kj - m;
    const double sj = std::sqrt(x * x + sigma * sigma);
    const double w = (rho * x + sj) * b + a;
    if (w > 0.0) {
      const double w1 = (x / sj + rho) * b;
      const double g = durrleman_g(kj, w, w1, bss, sj);
      if (g < 0.0) P = P + g * g;
    } else {
      P = P + 1.0;
    }
  }
  return Q + (1000.0 * P) * (Q + 1e-12 * static_cast<double>(sl.n));
}

void svi_fit(int64_t n, const double* k, const double* iv, const double* weights, kr_svi_fit* out, double T) {
  if (n <= 4 || !(T > 0.0)) {
    set_unfitted(out, 0);
    return;
  }
  std::vector<double> v(static_cast<size_t>(n));
  SviSlice sl{k, v.data(), weights, n, 0.0, kInf, -kInf};
  double iv_low = iv[0];
  double k_low = k[0];
  for (int64_t i = 0; i < n; ++i) {
    v[i] = (iv[i] * iv[i]) * T;
    if (v[i] > sl.v_max) sl.v_max = v[i];
    if (k[i] < sl.kmin) sl.kmin = k[i];
    if (k[i] > sl.kmax) sl.kmax = k[i];
    if (iv[i] < iv_low) {
      iv_low = iv[i];
      k_low = k[i];
    }
  }
  const double span = sl.kmax - sl.kmin;
  const double R = span > 0.001 ? span : 0.001;
  const double L_lo = det_log_poly(0.02 * R);
  const double L_hi = det_log_poly(1.5 * R);

  int64_t evals = 0;
  auto F = [&](const NmPoint<2>& p) { return svi_objective(sl, p[0], p[1]); };
  std::vector<Candidate> cand;
  cand.reserve(72);
  for (int i = 0; i <= 8; ++i) {
    const double m = (static_cast<double>(i) * 0.125) * span + sl.kmin;
    for (int j = 0; j <= 6; ++j) {
      const double s = ((L_hi - L_lo) * static_cast<double>(j)) / 6.0 + L_lo;
      cand.push_back({F({m, s}), m, s});
    }
  }
  const double m_starts[3] = {k_low, 0.0, (sl.kmax + sl.kmin) * 0.5};
  const double sigma_starts[3] = {0.05 * R, 0.2 * R, 0.6 * R};
  for (double m0 : m_starts)
    for (double sigma0 : sigma_starts) {
      const double s0 = det_log_poly(sigma0);
      cand.push_back({F({m0, s0}), m0, s0});
    }
  evals += static_cast<int64_t>(cand.size());
  std::sort(cand.begin(), cand.end(), candidate_less);

  double best_F = kInf;
  NmPoint<2> best{0.0, 0.0};
  bool best_limit = false;
  for (int r = 0; r < 2; ++r) {
    const NmRun<2> run = nelder_mead<2, SviRules>(F, {cand[r].m, cand[r].s}, {0.05 * R, 0.3}, evals);
    if (run.value < best_F) {
      best_F = run.value;
      best = run.point;
      best_limit = run.step_limit;
    }
  }

  const double sigma = det_exp_poly(best[1]);
  double a, b, rho, Q;
  if (!slice_params(sl, best[0], sigma, &a, &b, &rho, &Q)) {
    // No candidate had a feasible inner fit (NaN or infinite quotes, for instance).
    set_unfitted(out, 0);  // an unfitted record counts no evaluations
    return;
  }
  *out = kr_svi_fit{};
  out->a = canonical(a);
  out->b = canonical(b);
  out->rho = canonical(rho);
  out->m = canonical(best[0]);
  out->sigma = canonical(sigma);

  double num = 0.0, den = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    const double w = svi_w(a, b, rho, out->m, sigma, k[i]);
    const double L = w > 0.0 ? std::sqrt(w / T) : 0.0;
    const double e = L - iv[i];
    const double u = weights ? weights[i] : 1.0;
    num = num + u * (e * e);
    den = den + u;
  }
  out->rmse = den > 0.0 ? canonical(std::sqrt(num / den)) : kNaN;

  double g_min = kInf;
  const double bss = (b * sigma) * sigma;
  for (int j = 0; j <= 200; ++j) {
    const double kj = (static_cast<double>(j) * span) / 200.0 + sl.kmin;
    const double x = kj - out->m;
    const double s = std::sqrt(x * x + sigma * sigma);
    const double w1 = (x / s + rho) * b;
    const double w = (rho * x + s) * b + a;
    const double g = durrleman_g(kj, w, w1, bss, s);
    if (g < g_min) g_min = g;
  }
  out->g_min = canonical(g_min);
  out->evaluations = static_cast<int32_t>(evals);
  out->status = best_limit ? 1 : 0;
}

void svi_fit_batch(int32_t nslices, const int64_t* offsets, const double* k, const double* iv, const double* weights,
                   const double* T, kr_svi_fit* fits) {
  pool().parallel_for(nslices, 0, [&](int64_t i) {
    const int64_t lo = offsets[i];
    svi_fit(offsets[i + 1] - lo, k + lo, iv + lo, weights ? weights + lo : nullptr, fits + i, T[i]);
  });
}

}  // namespace kr
