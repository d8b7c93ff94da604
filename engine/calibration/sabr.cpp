// kr_calib_sabr_vols and kr_calib_sabr: SABR volatilities per quote, and one box-bounded
// Levenberg-Marquardt fit of (alpha, rho, nu) per maturity as a pool task.
#include "calibration/sabr.h"

#include <korvane.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "calibration/calib_common.h"
#include "calibration/lm.h"
#include "certificates/record.h"
#include "numerics/det.h"
#include "runtime/pool.h"
#include "runtime/status.h"

namespace kr {
namespace {

// A value with its derivatives in (alpha, rho, nu).
struct J3 {
  // The order of d is fixed by the index given to seed and relied on where sabr_vol_jet and the
  // exports unpack it.
  double v, d[3];
};
inline J3 cst(double v) { return {v, {0, 0, 0}}; }
inline J3 operator+(J3 a, J3 b) { return {a.v + b.v, {a.d[0] + b.d[0], a.d[1] + b.d[1], a.d[2] + b.d[2]}}; }
inline J3 operator-(J3 a, J3 b) { return {a.v - b.v, {a.d[0] - b.d[0], a.d[1] - b.d[1], a.d[2] - b.d[2]}}; }
inline J3 operator*(J3 a, J3 b) {
  J3 r{a.v * b.v, {}};
  for (int k = 0; k < 3; ++k) r.d[k] = a.d[k] * b.v + a.v * b.d[k];
  return r;
}
// Uses the quotient already found: (a' - r b') / b. For a = 6, a' = 1, b = 2, b' = 3 this is (1 -
// 3 * 3) / 2 = -4, the same as (1 * 2 - 6 * 3) / 4.
inline J3 operator/(J3 a, J3 b) {
  J3 r{a.v / b.v, {}};
  for (int k = 0; k < 3; ++k) r.d[k] = (a.d[k] - r.v * b.d[k]) / b.v;
  return r;
}
// A plain number is accepted only on the right of * and / and on the left of + and -. sabr_vol_of
// orders its constants accordingly, because a double does not convert to J3.
inline J3 operator*(J3 a, double s) { return {a.v * s, {a.d[0] * s, a.d[1] * s, a.d[2] * s}}; }
inline J3 operator/(J3 a, double s) { return {a.v / s, {a.d[0] / s, a.d[1] / s, a.d[2] / s}}; }
inline J3 operator+(double s, J3 a) { return {s + a.v, {a.d[0], a.d[1], a.d[2]}}; }
inline J3 operator-(double s, J3 a) { return {s - a.v, {-a.d[0], -a.d[1], -a.d[2]}}; }
// The derivative divides by the root, so a.v must be positive for it to be finite.
inline J3 jsqrt(J3 a) {
  const double s = std::sqrt(a.v);
  J3 r{s, {}};
  for (int k = 0; k < 3; ++k) r.d[k] = a.d[k] / (2.0 * s);
  return r;
}
inline J3 jlog(J3 a) {
  J3 r{det_log(a.v), {}};
  for (int k = 0; k < 3; ++k) r.d[k] = a.d[k] / a.v;
  return r;
}
// Lets sabr_vol_of choose its branch by the value alone, for both number types.
inline double value_of(J3 a) { return a.v; }
inline double value_of(double a) { return a; }

// sinh(y) / y; the series where the difference of exponentials would cancel.
double sinhc(double y) {
  const double a = std::fabs(y);
  // At |y| = 1 the first term left out is 1 / 23!, far below double precision, so ten terms are
  // enough.
  if (a < 1.0) {
    const double y2 = y * y;
    double term = 1.0, sum = 1.0;
    for (int k = 1; k <= 10; ++k) {
      // Each step adds two factors of the factorial: k = 1 divides by 2 * 3 = 6, k = 2 by a
      // further 4 * 5, which makes 120.
      term = term * y2 / ((2.0 * k) * (2.0 * k + 1.0));
      sum += term;
    }
    return sum;
  }
  // The function is even, so working with |y| gives the same value for both signs.
  return (det_exp(a) - det_exp(-a)) / (2.0 * a);
}

constexpr double kMaxFinite = 1.7976931348623157e308;

// Holds the caller's arrays by pointer and owns only the vectors. After sx_build the pool tasks
// read it together, and each writes only its own part of work.
struct Sctx {
  int32_t nmat = 0, nq = 0, formula = 0;
  double beta = 0;
  const double *T = nullptr, *F = nullptr;
  std::vector<int32_t> first, count;
  std::vector<int64_t> work_start;  // per maturity, its 8 count doubles in work
  const double* K = nullptr;
  const double* iv_mkt = nullptr;
  const double* weight = nullptr;
  std::vector<double> work;
};

// The context over the caller's arrays (read only for the call), grouped quotes counted.
void sx_build(Sctx* c, int32_t nmat, const double* T, const double* F, int32_t nq, const int32_t* mat_idx,
              const double* K, double beta, const double* iv_mkt, const double* weight, int32_t formula, bool fit) {
  c->nmat = nmat;
  c->nq = nq;
  c->formula = formula;
  c->beta = beta;
  c->T = T;
  c->F = F;
  c->K = K;
  c->iv_mkt = iv_mkt;
  c->weight = weight;
  c->first.assign(static_cast<size_t>(nmat), 0);
  c->count.assign(static_cast<size_t>(nmat), 0);
  // first and count describe a maturity fully only if its quotes are contiguous, which
  // check_groups ensures beforehand. mat_idx {0, 0, 2} gives first {0, 0, 2} and count {2, 0, 1};
  // the empty maturity 1 keeps first = 0, so count must be looked at before first is used.
  for (int32_t i = 0; i < nq; ++i) {
    const int32_t j = mat_idx[i];
    if (c->count[j] == 0) c->first[j] = i;
    c->count[j] += 1;
  }
  // Plain volatility evaluation needs no optimiser memory, so work and work_start stay empty.
  if (!fit) return;
  // Each maturity's optimiser work area is sized by its own quote count: 8 nq doubles in all.
  c->work_start.assign(static_cast<size_t>(nmat), 0);
  // A running sum of the sizes gives each maturity a separate range, so the fits can run at the
  // same time without sharing memory.
  int64_t total = 0;
  for (int32_t j = 0; j < nmat; ++j) {
    c->work_start[j] = total;
    total += lm_work_size(c->count[j], 3);
  }
  c->work.assign(static_cast<size_t>(total > 0 ? total : 1), 0.0);
}

int sabr_slice_residuals(const Sctx& c, int32_t j, const double* x, double* r, double* J) {
  const double alpha = x[0], rho = x[1], nu = x[2];
  // The formula divides by alpha and by 1 - rho, so a trial point outside this region is refused
  // before any evaluation. The negation refuses NaN as well.
  if (!(alpha > 0.0 && nu > 0.0 && std::fabs(rho) < 1.0)) return -1;
  const int32_t m = c.count[j], i0 = c.first[j];
  for (int32_t q = 0; q < m; ++q) {
    // i counts over all quotes and indexes the caller's arrays, while q counts within the maturity
    // and indexes r and the rows of J.
    const int32_t i = i0 + q;
    double v[4];
    sabr_vol_jet(c.formula, c.F[j], c.K[i], c.T[j], c.beta, alpha, rho, nu, v);
    const double w = c.weight ? c.weight[i] : 1.0;
    r[q] = (v[0] - c.iv_mkt[i]) * w;
    // J is row-major with three columns, in the order alpha, rho, nu that sabr_vol_jet writes
    // after the value. Each takes the same weight as the residual.
    J[3 * q] = w * v[1];
    J[3 * q + 1] = w * v[2];
    J[3 * q + 2] = w * v[3];
    // False for NaN and for infinity, so either one ends the evaluation with -1.
    if (!(std::fabs(r[q]) <= kMaxFinite)) return -1;
  }
  return 0;
}

// Argument checks shared by both exports after the pointer checks: mat_idx in range, grouped.
int32_t check_groups(const char* name, int32_t nmat, int32_t nq, const int32_t* mat_idx) {
  // The range is tested first because sx_build uses mat_idx directly as an index.
  for (int32_t i = 0; i < nq; ++i)
    if (mat_idx[i] < 0 || mat_idx[i] >= nmat) return calib_error(kErrArg, name, "mat_idx out of range");
  // Grouped here means non-decreasing: {0, 0, 2} passes although maturity 1 has no quotes, while
  // {1, 1, 0} is refused.
  for (int32_t i = 1; i < nq; ++i)
    if (mat_idx[i] < mat_idx[i - 1]) return calib_error(kErrArg, name, "options must be grouped by mat_idx");
  return kOk;
}

}  // namespace

namespace {

// The seeds and the two functions for both number types: the jet and a plain double, whose
// operations are the jet's value parts, so the value-only path gives the same bits.
inline J3 seed(double v, int k, J3) {
  // The unnamed last argument only selects the overload for the number type. A derivative of 1 in
  // slot k marks the value as the k-th parameter.
  J3 r{v, {0, 0, 0}};
  r.d[k] = 1.0;
  return r;
}
inline double seed(double v, int, double) { return v; }
inline double jsqrt(double a) { return std::sqrt(a); }
inline double jlog(double a) { return det_log(a); }

// F^b of the Obloj form (b = 1 - beta), one per maturity; 0 where that form does not use it.
double sabr_fb(int32_t formula, double F, double beta) {
  const double b = 1.0 - beta;
  // The condition must be the same as obloj_q in sabr_vol_of; otherwise the 0 returned here would
  // be used there as F^b.
  return formula == 1 && b > 1e-12 ? det_exp(b * det_log(F)) : 0.0;
}

// Inlined into the loops over a maturity's quotes, which pass that maturity's sabr_fb and where
// what depends only on the maturity's parameters is hoisted out of the loop.
template <class V>
[[gnu::always_inline]] inline V sabr_vol_of(int32_t formula, double F, double K, double T, double beta, double alpha_v,
                                            double rho_v, double nu_v, double Fb) {
  const double b = 1.0 - beta;
  const V alpha = seed(alpha_v, 0, V{}), rho = seed(rho_v, 1, V{}), nu = seed(nu_v, 2, V{});
  const double L = det_log(F / K);
  // The geometric mean of F and K raised to b, that is (F K)^(b / 2); it is 1 when beta = 1.
  const double g = det_exp(det_log(F * K) * b * 0.5);
  const double g2 = g * g;
  // The correction that grows with maturity. With beta = 1, rho = 0, nu = 0.4 and T = 1 the first
  // two terms vanish and M = 1 + 0.16 * 2 / 24, about 1.0133.
  const V M = 1.0 + (((alpha * alpha) * ((b * b) / 24.0)) / g2 + ((rho * nu) * alpha) * (beta * 0.25 / g) +
                     ((nu * nu) * (2.0 - (rho * rho) * 3.0)) * (1.0 / 24.0)) * T;
  // For b near 0 the quotient q below would be 0 / 0. Its limit is log(F / K), which is what L * g
  // gives at b = 0, so that branch takes over.
  const bool obloj_q = formula == 1 && b > 1e-12;
  V z;
  if (obloj_q) {
    const double q = (Fb - det_exp(b * det_log(K))) / b;
    z = (nu / alpha) * q;
  } else {
    z = (nu / alpha) * (L * g);
  }
  const double L2 = L * L;
  // Series in b L that divides the volatility in formula 0 only; it is 1 when F = K or beta = 1.
  const double D = 1.0 + ((b * b) / 24.0) * L2 + ((b * b * b * b) / 1920.0) * (L2 * L2);
  V vol0;
  const double zv = value_of(z);
  // At z = 0 the general form is 0 / 0, since x is log(1). z is small for K near F but also for
  // small nu, so the other branch cannot assume L = 0 and keeps the factors that depend on L.
  if (std::fabs(zv) >= 1e-7) {
    // The argument equals (z - rho)^2 + 1 - rho^2, which is positive for |rho| < 1.
    const V s = jsqrt(1.0 - (rho * z) * 2.0 + z * z);
    const V x = jlog(((s + z) - rho) / (1.0 - rho));
    if (formula == 1) {
      vol0 = (nu * L) / x;
    } else {
      vol0 = ((alpha * z) / x) / (D * g);
    }
  } else {
    // z / x(z) -> 1 - rho z / 2. Formula 1 keeps the factor L / q of its general form, which is
    // 1 / (g sinhc(b L / 2)) exactly, so both forms meet at |z| = 1e-7.
    const V R = 1.0 - (rho * z) * 0.5;
    if (formula == 1) {
      // With F = K = 100, beta = 0.5 and alpha = 2, g is 10000^0.25 = 10 and vol0 is 0.2, before
      // the factor M.
      vol0 = (R * alpha) / (obloj_q ? g * sinhc(b * L * 0.5) : g);
    } else {
      vol0 = (R * alpha) / (D * g);
    }
  }
  return M * vol0;
}

}  // namespace

void sabr_vol_jet(int32_t formula, double F, double K, double T, double beta, double alpha_v, double rho_v,
                  double nu_v, double* out) {
  // Computes F^b again at each call; loops over one maturity's quotes can compute it once and call
  // sabr_vol_of directly, as kr_calib_sabr_vols does.
  const J3 vol = sabr_vol_of<J3>(formula, F, K, T, beta, alpha_v, rho_v, nu_v, sabr_fb(formula, F, beta));
  out[0] = vol.v;
  out[1] = vol.d[0];
  out[2] = vol.d[1];
  out[3] = vol.d[2];
}

double sabr_vol(int32_t formula, double F, double K, double T, double beta, double alpha, double rho, double nu) {
  return sabr_vol_of<double>(formula, F, K, T, beta, alpha, rho, nu, sabr_fb(formula, F, beta));
}

namespace {
using SabrValues = void (*)(int32_t, double, double, double, const double*, double, const double*, int32_t, double*);
// The value kernel of the build of set (the tests' 8-lane set has no name; the shared library
// lacks its kernel).
SabrValues sabr_values_of(const PricingKernelSet* set) {
  // Compared by address and before the name tests, which this set could not pass. A set that
  // matches none of the tests gets the scalar kernel.
  if (set == &kEmu8Set && emu8::sabr_vol_values != nullptr) return emu8::sabr_vol_values;
  if (std::strcmp(set->name, "avx512x8") == 0) return avx512::sabr_vol_values;
  if (std::strcmp(set->name, "avx2x4") == 0) return avx2::sabr_vol_values;
  return scalar::sabr_vol_values;
}
}  // namespace

}  // namespace kr

// Evaluates the volatility of each quote from its maturity's three entries in params. jac is
// optional and receives three derivatives per quote when given.
extern "C" KR_API kr_status kr_calib_sabr_vols(int32_t nmat, const double* T, const double* F, int32_t nq,
                                               const int32_t* mat_idx, const double* K, double beta, int32_t formula,
                                               const double* params, double* vol, double* jac) {
  using namespace kr;
  static constexpr const char* kName = "kr_calib_sabr_vols";
  return calib_guarded(kName, [&]() -> int32_t {
    if (nmat <= 0 || nq <= 0 || !T || !F || !mat_idx || !K || !params || !vol || (formula != 0 && formula != 1))
      return calib_error(kErrArg, kName, "bad argument");
    if (const int32_t rc = check_groups(kName, nmat, nq, mat_idx); rc != kOk) return rc;
    Sctx c;
    sx_build(&c, nmat, T, F, nq, mat_idx, K, beta, nullptr, nullptr, formula, false);
    // Chosen once before the tasks start, so all maturities use the same kernel.
    const SabrValues values = sabr_values_of(current_cpu_path());
    // The quotes are grouped, so each task writes a separate range of vol and jac.
    pool().parallel_for(nmat, 0, [&](int64_t jj) {
      const int32_t j = static_cast<int32_t>(jj);
      const double* pj = params + 3 * jj;
      const double fb = sabr_fb(formula, F[j], beta);
      if (jac == nullptr) {  // the value alone costs a fraction of the jet
        // A maturity without quotes is skipped; the offsets by first shift the kernel to this
        // maturity's strikes and results.
        if (c.count[j] > 0) values(formula, F[j], T[j], beta, pj, fb, K + c.first[j], c.count[j], vol + c.first[j]);
        return;
      }
      for (int32_t i = c.first[j]; i < c.first[j] + c.count[j]; ++i) {
        const J3 v = sabr_vol_of<J3>(formula, F[j], K[i], T[j], beta, pj[0], pj[1], pj[2], fb);
        vol[i] = canonical(v.v);
        for (int k = 0; k < 3; ++k) jac[3 * int64_t{i} + k] = canonical(v.d[k]);
      }
    });
    if (cert_recording_on()) {
      cert_record_call("calib_sabr_vols", nq,
                       {{"T", T, nullptr, nmat},
                        {"F", F, nullptr, nmat},
                        {"mat_idx", nullptr, mat_idx, nq},
                        {"K", K, nullptr, nq},
                        {"params", params, nullptr, 3 * int64_t{nmat}}},
                       cert_param_fixed("beta", beta) + "," + cert_param_fixed("formula", formula),
                       {{"vol", vol, nullptr, nq}, {"jac", jac, nullptr, jac ? 3 * int64_t{nq} : 0}}, "cpu");
    }
    return kOk;
  });
}

// Fits each maturity on its own, with one box of three bounds shared by all of them. params holds
// the starts on entry and the fitted values on return.
extern "C" KR_API kr_status kr_calib_sabr(int32_t nmat, const double* T, const double* F, int32_t nq,
                                          const int32_t* mat_idx, const double* K, double beta, const double* iv_mkt,
                                          const double* weight, int32_t formula, double* params, const double* lo,
                                          const double* hi, int32_t max_iter, double* info) {
  using namespace kr;
  static constexpr const char* kName = "kr_calib_sabr";
  return calib_guarded(kName, [&]() -> int32_t {
    if (nmat <= 0 || nq <= 0 || !T || !F || !mat_idx || !K || !iv_mkt || !params || !lo || !hi ||
        (formula != 0 && formula != 1))
      return calib_error(kErrArg, kName, "bad argument");
    if (const int32_t rc = check_groups(kName, nmat, nq, mat_idx); rc != kOk) return rc;
    if (const int32_t rc = calib_check_box(kName, 3, lo, hi); rc != kOk) return rc;
    if (const int32_t rc = calib_check_data(kName, "iv_mkt", iv_mkt, weight, nq); rc != kOk) return rc;
    // The fits overwrite params, so the starts are kept for the certificate.
    const std::vector<double> params0(params, params + 3 * int64_t{nmat});
    // Five result doubles per maturity, kept even if info is null, because the status check and
    // the certificate read them.
    std::vector<double> rec(5 * static_cast<size_t>(nmat), 0.0);
    Sctx c;
    sx_build(&c, nmat, T, F, nq, mat_idx, K, beta, iv_mkt, weight, formula, true);
    const LmOptions opt{max_iter, 1e-12, 1e-10, 0.0, 1e-3};
    pool().parallel_for(nmat, 0, [&](int64_t jj) {
      const int32_t j = static_cast<int32_t>(jj);
      double* out = rec.data() + 5 * jj;
      // Two quotes cannot determine three parameters. Such a maturity, or an empty one, keeps its
      // starting params and is marked by its status, with the other four entries left at 0.
      if (c.count[j] <= 2) {
        out[2] = kLmNotFitted;
        return;
      }
      LmResult res;
      // Start, work range and result belong to this maturity alone; lo, hi and c are shared and
      // only read.
      lm_run<3>(&res, 3, c.count[j], params + 3 * jj, lo, hi, opt, c.work.data() + c.work_start[j],
                [&](const double* x, double* r, double* J) { return sabr_slice_residuals(c, j, x, r, J); });
      lm_info(res, out);
    });
    // With info the caller judges each maturity by its status, and one that failed does not change
    // the return code.
    if (info != nullptr) {
      std::memcpy(info, rec.data(), sizeof(double) * rec.size());
    } else {
      // Without info the first failing maturity in index order decides the return code. One or two
      // quotes get their own message before the status is looked at.
      for (int32_t j = 0; j < nmat; ++j) {
        if (c.count[j] >= 1 && c.count[j] <= 2) return calib_error(kErrArg, kName, "too few quotes to fit a maturity");
        if (const int32_t rc = calib_fit_failure(kName, static_cast<int32_t>(rec[5 * j + 2])); rc != kOk) return rc;
      }
    }
    if (cert_recording_on()) {
      // Written after the fits, so params is listed as the result and params0 as the input. A null
      // weight is listed with length 0.
      cert_record_call("calib_sabr", nq,
                       {{"T", T, nullptr, nmat},
                        {"F", F, nullptr, nmat},
                        {"mat_idx", nullptr, mat_idx, nq},
                        {"K", K, nullptr, nq},
                        {"iv_mkt", iv_mkt, nullptr, nq},
                        {"weight", weight, nullptr, weight ? nq : 0},
                        {"params0", params0.data(), nullptr, 3 * int64_t{nmat}},
                        {"lo", lo, nullptr, 3},
                        {"hi", hi, nullptr, 3}},
                       cert_param_fixed("beta", beta) + "," + cert_param_fixed("formula", formula) + "," +
                           cert_param_fixed("max_iter", max_iter) + ",\"ftol\":1e-12,\"xtol\":1e-10",
                       {{"params", params, nullptr, 3 * int64_t{nmat}}, {"info", rec.data(), nullptr, 5 * int64_t{nmat}}},
                       "cpu");
    }
    return kOk;
  });
}
