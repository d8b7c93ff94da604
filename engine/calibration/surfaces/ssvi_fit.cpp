// The SSVI surface fit and evaluator: initial thetas near the money under a calendar floor, four
// fixed Nelder-Mead starts, then seven rounds of golden-section theta refinement and a further
// run, all on the calling thread.
#include <korvane.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "calibration/surfaces/csr_offsets.h"
#include "calibration/surfaces/nelder_mead.h"
#include "calibration/surfaces/ssvi_model.h"
#include "calibration/surfaces/total_order.h"
#include "certificates/record.h"
#include "numerics/fp.h"
#include "runtime/guard.h"
#include "runtime/status.h"

namespace kr {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Plugs the three-parameter search into nelder_mead. With kLimitTakesBestStored false, a run that
// uses up its 600 steps returns vertex 0 of the last ranking, even if the final step stored a
// better point in vertex 3.
struct SsviRules {
  static constexpr int kMaxSteps = 600;
  static constexpr bool kLimitTakesBestStored = false;
  static bool converged(const NmSimplex<3>& s) {
    // Relative spread between worst and best: for f[0] = 2 the run stops once f[3] is within about
    // 2e-15. The 1e-300 keeps the bound from vanishing when f[0] is 0, and a NaN on either side
    // compares false, so the run goes on.
    return std::fabs(s.f[3] - s.f[0]) <= (std::fabs(s.f[0]) + 1e-300) * 1e-15;
  }
  static NmPoint<3> centroid(const NmSimplex<3>& s) {
    NmPoint<3> c;
    // Dividing before adding, in this fixed order, determines the rounding; regrouping the sum can
    // change the last bits of the result.
    for (int d = 0; d < 3; ++d) c[d] = ((0.0 + s.p[0][d] / 3.0) + s.p[1][d] / 3.0) + s.p[2][d] / 3.0;
    return c;
  }
};

// Borrowed views of the caller's arrays. k, iv and weights are indexed by quote, T by slice, and
// offsets has nslices + 1 entries; null weights mean every quote weighs 1.
struct Quotes {
  int32_t nslices;
  const int64_t* offsets;
  const double* k;
  const double* iv;
  const double* weights;
  const double* T;
};

// Weighted squared volatility error of slice i at theta; a model volatility without positive
// variance counts as 0.
double ssvi_slice_sse(const Quotes& q, int32_t i, double theta, const SsviParams& p) {
  const double phi = ssvi_phi(p, theta);
  double S = 0.0;
  for (int64_t j = q.offsets[i]; j < q.offsets[i + 1]; ++j) {
    const double w = ssvi_w(p.rho, phi, theta, q.k[j]);
    // A NaN w also fails the test and gives 0, so the quote then contributes its full iv squared
    // instead of turning the sum into NaN.
    const double model = w > 0.0 ? std::sqrt(w / q.T[i]) : 0.0;
    const double e = model - q.iv[j];
    S = S + (q.weights ? q.weights[j] * (e * e) : e * e);
  }
  return S;
}

// The theta values stay fixed while the search moves u; ssvi_unpack maps any finite u into the
// parameter ranges, so the simplex needs no bounds.
double ssvi_objective(const Quotes& q, const double* theta, const double u[3]) {
  const SsviParams p = ssvi_unpack(u);
  double F = 0.0;
  for (int32_t i = 0; i < q.nslices; ++i) {
    // An empty slice would add 0 anyway; skipping it saves the exponentials and logarithms in
    // ssvi_phi.
    if (q.offsets[i + 1] <= q.offsets[i]) continue;
    F = F + ssvi_slice_sse(q, i, theta[i], p);
  }
  return F;
}

// Theta of slice i from the quotes nearest k = 0 on either side, linearly interpolated to 0.
double initial_theta(const Quotes& q, int32_t i) {
  // NaN in vL or vR marks a side on which no quote has been found yet.
  double kL = -kInf, vL = kNaN, kR = kInf, vR = kNaN;
  for (int64_t j = q.offsets[i]; j < q.offsets[i + 1]; ++j) {
    const double kj = q.k[j];
    const double v = (q.iv[j] * q.iv[j]) * q.T[i];
    // A quote at exactly k = 0 qualifies for both sides, which makes kL equal kR and lets theta be
    // its own variance. The strict comparisons keep the first of several quotes at the same k.
    if (kj <= 0.0 && kj > kL) {
      kL = kj;
      vL = v;
    }
    if (kj >= 0.0 && kj < kR) {
      kR = kj;
      vR = v;
    }
  }
  double theta;
  // The self-comparison is true only for NaN. With both sides present, kL = -0.1, vL = 0.04, kR =
  // 0.3 and vR = 0.08 give 0.04 + 0.1 * 0.04 / 0.4 = 0.05.
  if (vL != vL)
    theta = vR;
  else if (vR != vR)
    theta = vL;
  else if (kR > kL)
    theta = vL + ((0.0 - kL) * (vR - vL)) / (kR - kL);
  else
    theta = vL;
  // An empty slice arrives here as NaN, fails the comparison and gets 1e-12, so the logarithm in
  // ssvi_phi receives a positive theta.
  return theta > 1e-12 ? theta : 1e-12;
}

// Running maximum of the thetas in expiry order.
void calendar_floor(const std::vector<int32_t>& order, double* theta) {
  // Thetas 0.04, 0.03, 0.05 in expiry order become 0.04, 0.04, 0.05. Each step reads the already
  // raised predecessor, so the loop must run forwards.
  for (size_t j = 1; j < order.size(); ++j)
    if (theta[order[j]] < theta[order[j - 1]]) theta[order[j]] = theta[order[j - 1]];
}

// Golden-section search of slice i's error over [theta / 2, 3 theta / 2].
double refine_theta(const Quotes& q, int32_t i, double theta, const SsviParams& p) {
  constexpr double g = 0.6180339887498949;
  double a = 0.5 * theta, b = 1.5 * theta;
  // For theta = 0.04 the bracket is [0.02, 0.06] with probes near 0.0353 and 0.0447. The golden
  // ratio lets one probe be reused after each cut, so a step costs one new evaluation.
  double x1 = b - (b - a) * g, x2 = a + (b - a) * g;
  double f1 = ssvi_slice_sse(q, i, x1, p), f2 = ssvi_slice_sse(q, i, x2, p);
  // Each pass keeps about 0.618 of the bracket, so 80 passes shrink it by a factor near 2e-17,
  // down to rounding level, at a fixed cost.
  for (int it = 0; it < 80; ++it) {
    // Ties and NaN errors go to the else branch, which drops the lower end. In both branches the
    // surviving probe must be moved before its slot is overwritten.
    if (f2 > f1) {
      b = x2;
      x2 = x1;
      f2 = f1;
      x1 = b - (b - a) * g;
      f1 = ssvi_slice_sse(q, i, x1, p);
    } else {
      a = x1;
      x1 = x2;
      f1 = f2;
      x2 = a + (b - a) * g;
      f2 = ssvi_slice_sse(q, i, x2, p);
    }
  }
  return (a + b) / 2.0;
}

void ssvi_fit(const Quotes& q, kr_ssvi_fit* fit, double* theta) {
  std::vector<int32_t> order(static_cast<size_t>(q.nslices));
  std::iota(order.begin(), order.end(), 0);
  // Only the index list is sorted; theta keeps the caller's slice order. Equal expiries stay in
  // input order, and total_less gives NaN expiries a definite place.
  std::stable_sort(order.begin(), order.end(), [&](int32_t x, int32_t y) { return total_less(q.T[x], q.T[y]); });
  for (int32_t i = 0; i < q.nslices; ++i) theta[i] = initial_theta(q, i);
  calendar_floor(order, theta);

  int64_t evals = 0;
  // Reads theta through the pointer, so every later change to the thetas changes the objective
  // that F evaluates.
  auto F = [&](const NmPoint<3>& u) { return ssvi_objective(q, theta, u.data()); };
  NmPoint<3> best{0.0, 0.0, 0.0};
  double best_F = kInf;
  int32_t status = 1;
  auto run_from = [&](const NmPoint<3>& p, double step) {
    const NmRun<3> run = nelder_mead<3, SsviRules>(F, p, {step, step, step}, evals);
    // Strictly lower wins: ties keep the earlier run and a NaN value is never taken. The status
    // therefore describes the run that supplied best, and stays 1 if no run does.
    if (run.value < best_F) {
      best = run.point;
      best_F = run.value;
      status = run.step_limit ? 1 : 0;
    }
  };
  // Starts are in the free coordinates: {-0.6, 0, 0} unpacks to rho about -0.537, gamma 0.255 and
  // eta about 0.651.
  const NmPoint<3> starts[4] = {{-0.6, 0.0, 0.0}, {-1.2, 1.0, 1.0}, {0.0, -1.0, -1.0}, {-0.3, 0.5, 2.0}};
  for (const NmPoint<3>& p : starts) run_from(p, 0.5);
  for (int pass = 1; pass <= 7; ++pass) {
    const SsviParams p = ssvi_unpack(best.data());
    for (int32_t i = 0; i < q.nslices; ++i) theta[i] = refine_theta(q, i, theta[i], p);
    // Slices were refined independently, so a later expiry may have dropped below an earlier one;
    // the floor is applied again before the next search.
    calendar_floor(order, theta);
    // The thetas have moved, so the old best_F belongs to another objective. Without this
    // re-evaluation run_from would compare against a stale value.
    best_F = F(best);
    run_from(best, 0.05);
  }

  const SsviParams p = ssvi_unpack(best.data());
  double W = 0.0;
  for (int32_t i = 0; i < q.nslices; ++i)
    for (int64_t j = q.offsets[i]; j < q.offsets[i + 1]; ++j) W = W + (q.weights ? q.weights[j] : 1.0);
  for (int32_t i = 0; i < q.nslices; ++i) theta[i] = canonical(theta[i]);
  fit->rho = canonical(p.rho);
  fit->eta = canonical(p.eta);
  fit->gamma = canonical(p.gamma);
  // best_F is the weighted sum of squares at the final thetas, so 0.0004 over a total weight of 4
  // gives 0.01. Without any weight the result is NaN.
  fit->rmse = W > 0.0 ? canonical(std::sqrt(best_F / W)) : kNaN;
  // Counts the Nelder-Mead evaluations alone, not the golden-section slice errors or the
  // re-evaluation in each round.
  fit->evaluations = static_cast<int32_t>(evals);
  fit->status = status;
}

}  // namespace
}  // namespace kr

extern "C" {

KR_API kr_status kr_ssvi_iv(const double* params, int64_t n, const double* k, double* iv, double theta, double T) {
  using namespace kr;
  // The negated comparisons also reject NaN for T and theta.
  if (!params || !k || !iv || n < 0 || !(T > 0.0) || !(theta > 0.0)) return set_error(kErrArg, "ssvi: bad argument");
  const SsviParams p{params[0], params[1], params[2]};
  const double phi = ssvi_phi(p, theta);
  for (int64_t i = 0; i < n; ++i) {
    const double w = ssvi_w(p.rho, phi, theta, k[i]);
    // Unlike the fit, which counts such a point as volatility 0, the evaluator reports NaN when w
    // is not positive.
    iv[i] = w > 0.0 ? canonical(std::sqrt(w / T)) : kNaN;
  }
  return kOk;
}

KR_API kr_status kr_surface_fit_ssvi(int32_t nslices, const int64_t* offsets, const double* k, const double* iv,
                                     const double* weights, const double* T, kr_ssvi_fit* fit, double* theta) {
  return kr::guarded("ssvi", [&]() -> int32_t {
    using namespace kr;
    if (nslices < 1 || !offsets || !k || !iv || !T || !fit || !theta) return set_error(kErrArg, "ssvi: bad argument");
    // Must precede any loop over quotes, since the fit indexes k, iv and weights directly by these
    // offsets.
    if (!offsets_ok(nslices, offsets)) return set_error(kErrArg, "ssvi: offsets must be non-negative and non-decreasing");
    const Quotes q{nslices, offsets, k, iv, weights, T};
    ssvi_fit(q, fit, theta);
    if (cert_recording_on()) {
      // The recorded arrays start at index 0, so quotes before offsets[0] are included although no
      // slice uses them.
      const int64_t total = offsets[nslices];
      const std::vector<double> offs = offsets_as_doubles(nslices, offsets);
      const double vals[4] = {fit->rho, fit->eta, fit->gamma, fit->rmse};
      std::vector<CertArray> in{{"offsets", offs.data(), nullptr, nslices + 1},
                                {"k", k, nullptr, total},
                                {"iv", iv, nullptr, total},
                                {"T", T, nullptr, nslices}};
      if (weights) in.push_back({"weights", weights, nullptr, total});
      cert_record_call("surface_fit_ssvi", total, in, cert_param_int("expiries", nslices),
                       {{"fit", vals, nullptr, 4}, {"theta", theta, nullptr, nslices}}, "cpu");
    }
    clear_error();
    return kOk;
  });
}

}  // extern "C"
