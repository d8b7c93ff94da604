// kr_calib_rbergomi_surrogate: the rough-Bergomi fit on a loaded vol-grid surrogate (kind 6),
// whose grid and input domain come from the model.
#include <korvane.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "calibration/calib_common.h"
#include "calibration/rbergomi.h"
#include "certificates/record.h"
#include "runtime/status.h"
#include "surrogate/surrogate.h"

namespace kr {
namespace {

// Adapts eval_vol_grid to the RbQuoteFn signature so that a surrogate model can be fitted in place
// of a network. The export takes the grid and the input domain from the model, cuts the caller's
// bounds to that domain, moves the start inside them and hands the model to rbergomi_calibrate as
// the opaque user pointer, which the adapter casts back. The cut bounds, not the caller's, are
// used in both the fit and the certificate.
void rbergomi_surrogate_quotes(void* user, int64_t nsets, const double* inputs, double* vol, double* jac) {
  eval_vol_grid(static_cast<const kr_surrogate*>(user), nsets, inputs, vol, jac);
}

}  // namespace
}  // namespace kr

extern "C" KR_API kr_status kr_calib_rbergomi_surrogate(const kr_surrogate* model, int32_t nslices, int32_t nq,
                                                        const int32_t* slice, const double* T, const double* k,
                                                        const double* iv_mkt, const double* weight, double* p,
                                                        const double* lo, const double* hi, int32_t max_iter,
                                                        int32_t* used, double* info) {
  using namespace kr;
  static constexpr const char* kName = "kr_calib_rbergomi_surrogate";
  return calib_guarded(kName, [&]() -> int32_t {
    int32_t kind = 0, nT = 0, nk = 0;
    const double *grid_T = nullptr, *grid_k = nullptr, *dlo = nullptr, *dhi = nullptr;
    const char* sha = nullptr;
    // The null test comes first, so the geometry is asked only of a given model.
    if (model == nullptr || surrogate_grid_geometry(model, &kind, &nT, &nk, &grid_T, &grid_k, &dlo, &dhi, &sha) != 0 ||
        kind != 6)
      return calib_error(kErrArg, kName, "model must be a rough Bergomi vol-grid surrogate (rbergomi.krsur)");
    // lo, hi, weight and info may be null; a null bound array means the model's own domain.
    if (nslices < 1 || nslices > kRbMaxSlices || nq <= 0 || !slice || !T || !k || !iv_mkt || !p || !used ||
        max_iter <= 0)
      return calib_error(kErrArg, kName, "bad argument");
    for (int32_t j = 0; j < nq; ++j)
      if (slice[j] < 0 || slice[j] >= nslices) return calib_error(kErrArg, kName, "slice out of range");
    const int32_t n = nslices + 3;
    const std::vector<double> p0(p, p + n);
    // The nslices test above keeps n within these fixed arrays.
    double lo_eff[kRbMaxParams], hi_eff[kRbMaxParams];
    for (int32_t q = 0; q < n; ++q) {
      // The model has four inputs: the first three parameters each have their own range, and the
      // slice parameters share the fourth.
      const int d = q < 3 ? q : 3;
      // A NaN bound of the caller's is kept, so that the box test below refuses it.
      lo_eff[q] = lo ? (dlo[d] > lo[q] ? dlo[d] : lo[q]) : dlo[d];
      // A domain of [0.1, 0.5] with caller's bounds [0, 0.4] gives [0.1, 0.4].
      hi_eff[q] = hi ? (dhi[d] < hi[q] ? dhi[d] : hi[q]) : dhi[d];
      if (!(lo_eff[q] <= hi_eff[q])) return calib_error(kErrArg, kName, "empty bounds");  // lo = hi pins
      // A start that is NaN or outside the box moves to the midpoint: 0.7 in [0.1, 0.5] becomes
      // 0.3. p0 was copied earlier and keeps the caller's value for the certificate.
      if (!(p[q] >= lo_eff[q] && p[q] <= hi_eff[q])) p[q] = (hi_eff[q] + lo_eff[q]) * 0.5;
    }
    double rec[5] = {0, 0, 0, 0, 0};
    // const is cast away only to pass through void*; the adapter restores it. On 2 no fit was run
    // and p still holds the start.
    if (rbergomi_calibrate(nullptr, rbergomi_surrogate_quotes, const_cast<kr_surrogate*>(model), nT, nk, grid_T, grid_k,
                           nslices, nq, slice, T, k, iv_mkt, weight, p, lo_eff, hi_eff, max_iter, used, rec) == 2)
      return calib_error(kErrArg, kName, "no quote inside the model's maturity / strike grid");
    // A caller without info learns of a failed fit from the return code, one with info from the
    // status in rec[2].
    if (info != nullptr) {
      std::memcpy(info, rec, sizeof rec);
    } else if (const int32_t rc = calib_fit_failure(kName, static_cast<int32_t>(rec[2])); rc != kOk) {
      return rc;
    }
    if (cert_recording_on()) {
      cert_record_call("calib_rbergomi_surrogate", nq,
                       {{"slice", nullptr, slice, nq},
                        {"T", T, nullptr, nq},
                        {"k", k, nullptr, nq},
                        {"iv_mkt", iv_mkt, nullptr, nq},
                        {"weight", weight, nullptr, weight ? nq : 0},
                        {"p0", p0.data(), nullptr, n},
                        {"lo", lo_eff, nullptr, n},
                        {"hi", hi_eff, nullptr, n}},
                       "\"weights_sha256\":" + json_quote(sha) + "," + cert_param_fixed("max_iter", max_iter) +
                           ",\"ftol\":1e-12,\"xtol\":1e-10",
                       {{"p", p, nullptr, n}, {"used", nullptr, used, nq}, {"info", rec, nullptr, 5}}, "cpu");
    }
    return kOk;
  });
}
