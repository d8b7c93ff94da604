// Box-bounded Levenberg-Marquardt: minimises half the sum of squared residuals with every
// parameter inside [lo, hi]. One implementation for every model, parameterised by the largest
// parameter count (the matrices live on the stack) and the residual function.
#pragma once

#include <cmath>
#include <cstdint>

namespace kr {

struct LmOptions {
  int32_t max_iter;  // accepted steps allowed; 0 or below: none
  double ftol;       // stop when an accepted step lowers the cost by a relative amount below this
  double xtol;       // stop when the clipped step is below this relative size in every parameter
  double gtol;       // stop when the largest free gradient component is at most this
  double tau;        // initial damping relative to the largest diagonal element of J'J
};

enum : int32_t {
  kLmMaxIter = 0,      // max_iter accepted steps made
  kLmGradient = 1,     // free gradient at most gtol
  kLmStep = 2,         // clipped step negligible
  kLmCost = 3,         // relative decrease below ftol
  kLmNotFitted = -1,   // never run (the model had too few quotes); set by the callers
  kLmStartFailed = -2, // residual function failed at the start
  kLmDamping = -3,     // damping beyond 1e300, or too many retries in one iteration
  kLmJacobian = -4,    // a jacobian entry is infinite or NaN
};

struct LmResult {
  int32_t iterations;
  int32_t evaluations;
  int32_t status;
  double cost0;
  double cost;
};

// The five fields as the info record of the exports gives them.
inline void lm_info(const LmResult& r, double* info) {
  info[0] = r.iterations;
  info[1] = r.evaluations;
  info[2] = r.status;
  info[3] = r.cost0;
  info[4] = r.cost;
}

// A box the optimiser can keep a point in: lo <= hi in every parameter, NaN failing. lo = hi
// pins that parameter. The clamp of lm_run would otherwise settle an empty box on hi and
// ignore a NaN bound without a word.
inline bool lm_box_valid(int n, const double* lo, const double* hi) {
  for (int k = 0; k < n; ++k)
    if (!(lo[k] <= hi[k])) return false;
  return true;
}

// Work doubles of a run: a current and a trial pair of m residuals and m n jacobian entries.
inline int64_t lm_work_size(int64_t m, int64_t n) { return 2 * m * (n + 1); }

namespace lmd {
inline constexpr double kMuMax = 1e300;
// mu shrinks by up to 3 per accepted step; the floor keeps it from underflowing to 0, where
// the retries on a singular system would never grow it again.
inline constexpr double kMuFloor = 1e-300;
// Each retry at least doubles mu's growth factor, so from the floor 1e300 is passed within
// about 64 retries; the cap ends an iteration whose damping cannot grow (mu infinite or NaN).
inline constexpr int kMaxRetries = 128;

// Lower triangle of A = J'J and g = J'r accumulated residual by residual, then mirrored.
inline void normal_equations(int n, int m, const double* r, const double* J, double* A, double* g,
                             double* cost) {
  for (int a = 0; a < n * n; ++a) A[a] = 0.0;
  for (int a = 0; a < n; ++a) g[a] = 0.0;
  double c = 0.0;
  for (int i = 0; i < m; ++i) {
    const double ri = r[i];
    const double* Ji = J + static_cast<int64_t>(i) * n;
    c += ri * ri;
    for (int a = 0; a < n; ++a) {
      g[a] += ri * Ji[a];
      for (int b = 0; b <= a; ++b) A[a * n + b] += Ji[a] * Ji[b];
    }
  }
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < a; ++b) A[b * n + a] = A[a * n + b];
  *cost = c * 0.5;
}

inline bool all_finite(const double* v, int64_t len) {
  for (int64_t i = 0; i < len; ++i)
    if (!(std::fabs(v[i]) <= 1.7976931348623157e308)) return false;
  return true;
}
}  // namespace lmd

// One run. resid(x, r, J) writes m residuals and the m x n jacobian (row after row) and returns
// 0, or nonzero when x is not admissible or a residual is not finite. work holds
// lm_work_size(m, n) doubles. x is clamped into the box first and always holds the clamped
// start or the last accepted point on return. Allocates nothing.
template <int NMAX, class Resid>
void lm_run(LmResult* out, int n, int m, double* x, const double* lo, const double* hi, const LmOptions& opt,
            double* work, Resid&& resid) {
  using namespace lmd;
  *out = LmResult{0, 0, 0, 0.0, 0.0};
  for (int k = 0; k < n; ++k) x[k] = std::fmin(std::fmax(x[k], lo[k]), hi[k]);
  const int64_t pair = static_cast<int64_t>(m) * (n + 1);
  double* cur_r = work;
  double* cur_J = work + m;
  double* tr_r = work + pair;
  double* tr_J = work + pair + m;
  const int64_t njac = static_cast<int64_t>(m) * n;

  if (resid(x, cur_r, cur_J) != 0) {
    out->status = kLmStartFailed;
    return;
  }
  out->evaluations = 1;
  double A[NMAX * NMAX], g[NMAX], M[NMAX * NMAX], b[NMAX], dx[NMAX], xt[NMAX];
  bool active[NMAX];
  double f;
  normal_equations(n, m, cur_r, cur_J, A, g, &f);
  out->cost0 = f;
  out->cost = f;
  if (!all_finite(cur_J, njac)) {
    out->status = kLmJacobian;
    return;
  }
  double mu = 0.0;
  for (int k = 0; k < n; ++k) mu = std::fmax(mu, A[k * n + k]);
  mu = opt.tau * mu;
  if (opt.max_iter <= 0) {
    out->status = kLmMaxIter;
    return;
  }

  for (;;) {
    double gnorm = 0.0;
    for (int k = 0; k < n; ++k) {
      active[k] = (x[k] <= lo[k] && g[k] > 0.0) || (x[k] >= hi[k] && g[k] < 0.0);
      if (!active[k] && std::fabs(g[k]) > gnorm) gnorm = std::fabs(g[k]);
    }
    if (gnorm <= opt.gtol) {
      out->status = kLmGradient;
      return;
    }
    double nu = 2.0;
    for (int retry = 0;; ++retry) {
      if (retry >= kMaxRetries) {
        out->status = kLmDamping;
        return;
      }
      // Damped system with the active parameters pinned.
      for (int a = 0; a < n * n; ++a) M[a] = A[a];
      for (int k = 0; k < n; ++k) {
        const double akk = A[k * n + k];
        M[k * n + k] = akk + mu * (akk > 1e-300 ? akk : 1e-300);
        b[k] = -g[k];
      }
      for (int k = 0; k < n; ++k) {
        if (!active[k]) continue;
        for (int j = 0; j < n; ++j) M[k * n + j] = M[j * n + k] = 0.0;
        M[k * n + k] = 1.0;
        b[k] = 0.0;
      }
      // Cholesky in place (lower triangle), column by column.
      bool ok = true;
      for (int c = 0; c < n && ok; ++c) {
        double piv = M[c * n + c];
        for (int j = 0; j < c; ++j) piv -= M[c * n + j] * M[c * n + j];
        if (!(piv > 0.0)) {
          ok = false;
          break;
        }
        const double l = std::sqrt(piv);
        M[c * n + c] = l;
        for (int i = c + 1; i < n; ++i) {
          double v = M[i * n + c];
          for (int j = 0; j < c; ++j) v -= M[i * n + j] * M[c * n + j];
          M[i * n + c] = v / l;
        }
      }
      if (!ok) {
        mu = mu * nu;
        if (mu > kMuMax) {
          out->status = kLmDamping;
          return;
        }
        nu = 2.0 * nu;
        continue;
      }
      for (int i = 0; i < n; ++i) {
        double v = b[i];
        for (int j = 0; j < i; ++j) v -= M[i * n + j] * dx[j];
        dx[i] = v / M[i * n + i];
      }
      for (int i = n - 1; i >= 0; --i) {
        double v = dx[i];
        for (int j = i + 1; j < n; ++j) v -= M[j * n + i] * dx[j];
        dx[i] = v / M[i * n + i];
      }
      bool small = true;
      for (int k = 0; k < n; ++k) {
        xt[k] = std::fmin(hi[k], std::fmax(x[k] + dx[k], lo[k]));
        if (!(std::fabs(xt[k] - x[k]) <= (std::fabs(x[k]) + opt.xtol) * opt.xtol)) small = false;
      }
      if (small) {
        out->status = kLmStep;
        return;
      }
      const int rc = resid(xt, tr_r, tr_J);
      out->evaluations += 1;
      if (rc != 0) {
        mu = mu * nu;
        nu = 2.0 * nu;
        continue;
      }
      if (!all_finite(tr_J, njac)) {
        out->status = kLmJacobian;
        return;
      }
      double ft = 0.0;
      for (int i = 0; i < m; ++i) ft += tr_r[i] * tr_r[i];
      ft = ft * 0.5;
      double gs = 0.0, sAs = 0.0;
      for (int a = 0; a < n; ++a) {
        const double sa = xt[a] - x[a];
        gs += g[a] * sa;
        double row = 0.0;
        for (int c = 0; c < n; ++c) row += A[a * n + c] * (xt[c] - x[c]);
        sAs += sa * row;
      }
      const double pred = -(gs + 0.5 * sAs);
      if (!(pred > 0.0 && ft < f && (f - ft) / pred > 0.0)) {
        mu = mu * nu;
        nu = 2.0 * nu;
        if (mu > kMuMax) {
          out->status = kLmDamping;
          return;
        }
        continue;
      }
      const double rho = (f - ft) / pred;
      const double rel = (f - ft) / (f > 1e-300 ? f : 1e-300);
      for (int k = 0; k < n; ++k) x[k] = xt[k];
      double* t = cur_r;
      cur_r = tr_r;
      tr_r = t;
      t = cur_J;
      cur_J = tr_J;
      tr_J = t;
      normal_equations(n, m, cur_r, cur_J, A, g, &f);
      out->cost = f;
      const double c3 = 2.0 * rho - 1.0;
      const double shrink = 1.0 - c3 * c3 * c3;
      mu = mu * (shrink > 1.0 / 3.0 ? shrink : 1.0 / 3.0);
      if (mu < kMuFloor) mu = kMuFloor;
      out->iterations += 1;
      if (rel < opt.ftol) {
        out->status = kLmCost;
        return;
      }
      if (out->iterations >= opt.max_iter) {
        out->status = kLmMaxIter;
        return;
      }
      break;
    }
  }
}

}  // namespace kr
