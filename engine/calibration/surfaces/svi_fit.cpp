// The SVI slice fit: the quotes' total variances, the search in the chosen build's kernels, and
// the record of the result.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "calibration/surfaces/svi_fit.h"
#include "calibration/surfaces/svi_shape.h"
#include "numerics/det.h"
#include "numerics/fp.h"
#include "runtime/pool.h"

namespace kr {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

constexpr SviKernels kScalarSvi{&scalar::svi_inner_fit, &scalar::svi_objective, &scalar::svi_inner_free, &scalar::svi_search};
constexpr SviKernels kAvx2Svi{&avx2::svi_inner_fit, &avx2::svi_objective, &avx2::svi_inner_free, &avx2::svi_search};
constexpr SviKernels kAvx512Svi{&avx512::svi_inner_fit, &avx512::svi_objective, &avx512::svi_inner_free, &avx512::svi_search};
const SviKernels kEmu8Svi{&emu8::svi_inner_fit, &emu8::svi_objective, &emu8::svi_inner_free, &emu8::svi_search};

// (a, b, rho) of the inner fit at (m, sigma); false when it has no feasible point. The inner fit
// holds c >= 0 and |d| <= c only to its tolerance, an absolute 1e-12, which at tiny variances
// (T near 0) lets d / c stray far beyond 1: the reported slope is kept at 0 or above and the
// rotation in [-1, 1], so the record is always an SVI slice (the search itself is unchanged).
bool slice_params(const SviKernels& kern, const SviSlice& sl, double m, double sigma, double* a, double* b,
                  double* rho) {
  double adc[3];
  if (kern.inner_fit(sl, m, sigma, adc) == kInf) return false;
  *a = adc[0];
  *b = adc[2] > 0.0 ? adc[2] / sigma : 0.0;
  *rho = adc[2] > 0.0 ? adc[1] / adc[2] : 0.0;
  if (*rho > 1.0) *rho = 1.0;
  if (*rho < -1.0) *rho = -1.0;
  return true;
}

// Weights take part as given in the least squares; a negative one would reward error and a NaN
// one leaves no fit, so either leaves the slice unfitted.
bool weights_usable(int64_t n, const double* u) {
  if (u == nullptr) return true;
  for (int64_t i = 0; i < n; ++i)
    if (!(u[i] >= 0.0)) return false;
  return true;
}

void set_unfitted(kr_svi_fit* out) {
  *out = kr_svi_fit{};
  out->rmse = kNaN;
  out->g_min = kNaN;
  out->evaluations = 0;  // an unfitted record counts no evaluations
  out->status = -1;
}

}  // namespace

const SviKernels& svi_kernels(const PricingKernelSet* set) {
  if (set == &kEmu8Set && emu8::svi_search != nullptr) return kEmu8Svi;  // the tests' 8-lane set
  if (std::strcmp(set->name, "avx512x8") == 0) return kAvx512Svi;
  if (std::strcmp(set->name, "avx2x4") == 0) return kAvx2Svi;
  return kScalarSvi;
}

SviEval svi_eval_of(const SviSlice& sl) {
  SviEval ev;
  ev.sl = sl;
  const double R0 = sl.kmax - sl.kmin;
  for (int j = 0; j < SviEval::kPenaltyPoints; ++j) ev.kpen[j] = (static_cast<double>(j) * R0) / 40.0 + sl.kmin;
  for (int j = SviEval::kPenaltyPoints; j < 48; ++j) ev.kpen[j] = ev.kpen[SviEval::kPenaltyPoints - 1];
  return ev;
}

double svi_inner_fit(const SviSlice& sl, double m, double sigma, double adc[3]) {
  return svi_kernels(current_cpu_path()).inner_fit(sl, m, sigma, adc);
}

SviInnerFree svi_inner_free(const SviSlice& sl, double m, double sigma, double adc[3]) {
  return svi_kernels(current_cpu_path()).inner_free(sl, m, sigma, adc);
}

double svi_objective(const SviSlice& sl, double m, double s) {
  const SviEval ev = svi_eval_of(sl);
  return svi_kernels(current_cpu_path()).objective(ev, m, s);
}

void svi_fit(int64_t n, const double* k, const double* iv, const double* weights, kr_svi_fit* out, double T,
             const PricingKernelSet* set) {
  if (n <= 4 || !(T > 0.0) || !weights_usable(n, weights)) {
    set_unfitted(out);
    return;
  }
  const SviKernels& kern = svi_kernels(set);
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
  SviStarts st;
  st.span = sl.kmax - sl.kmin;
  st.R = st.span > 0.001 ? st.span : 0.001;
  st.L_lo = det_log_poly(0.02 * st.R);
  st.L_hi = det_log_poly(1.5 * st.R);
  st.m0[0] = k_low;
  st.m0[1] = 0.0;
  st.m0[2] = (sl.kmax + sl.kmin) * 0.5;
  st.s0[0] = det_log_poly(0.05 * st.R);
  st.s0[1] = det_log_poly(0.2 * st.R);
  st.s0[2] = det_log_poly(0.6 * st.R);

  const SviEval ev = svi_eval_of(sl);
  const SviSearch found = kern.search(ev, st);
  const double span = st.span;

  const double sigma = det_exp_poly(found.s);
  double a, b, rho;
  if (!slice_params(kern, sl, found.m, sigma, &a, &b, &rho)) {
    // No candidate had a feasible inner fit (NaN or infinite quotes, for instance).
    set_unfitted(out);
    return;
  }
  *out = kr_svi_fit{};
  out->a = canonical(a);
  out->b = canonical(b);
  out->rho = canonical(rho);
  out->m = canonical(found.m);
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
  out->evaluations = static_cast<int32_t>(found.evaluations);
  out->status = found.step_limit ? 1 : 0;
}

void svi_fit_batch(int32_t nslices, const int64_t* offsets, const double* k, const double* iv, const double* weights,
                   const double* T, kr_svi_fit* fits, const PricingKernelSet* set) {
  pool().parallel_for(nslices, 0, [&](int64_t i) {
    const int64_t lo = offsets[i];
    svi_fit(offsets[i + 1] - lo, k + lo, iv + lo, weights ? weights + lo : nullptr, fits + i, T[i], set);
  });
}

}  // namespace kr
