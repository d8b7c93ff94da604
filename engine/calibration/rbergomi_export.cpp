// kr_calib_rbergomi: the rough-Bergomi fit on the caller's feed-forward network.
#include <korvane.h>

#include <cstring>
#include <string>
#include <vector>

#include "calibration/calib_common.h"
#include "calibration/rbergomi.h"
#include "certificates/record.h"
#include "numerics/checked.h"
#include "runtime/status.h"

// Validates the caller's sizes and arrays, copies the network into an rb_network, fits it with
// rbergomi_calibrate and reports the outcome through info or the return code. The order matters:
// sizes are checked before buffers are allocated from them, and the starting p is saved before the
// fit overwrites it, because the certificate lists both. The five result doubles go through a
// local array, so the status is known and can be recorded even when info is null.
extern "C" KR_API kr_status kr_calib_rbergomi(int32_t nlayers, const int32_t* dims, const double* weights,
                                              const double* net_lo, const double* net_hi, const double* out_mean,
                                              const double* out_std, int32_t nT, int32_t nk, const double* grid_T,
                                              const double* grid_k, int32_t nslices, int32_t nq, const int32_t* slice,
                                              const double* T, const double* k, const double* iv_mkt,
                                              const double* weight, double* p, const double* lo, const double* hi,
                                              int32_t max_iter, int32_t* used, double* info) {
  using namespace kr;
  static constexpr const char* kName = "kr_calib_rbergomi";
  return calib_guarded(kName, [&]() -> int32_t {
    // The tests run left to right, so nlayers and dims are checked before dims is read. The
    // network takes 4 inputs and gives one output per grid point: 8 maturities by 11 log-strikes
    // need 88 outputs. weight and info may be null.
    if (nlayers <= 0 || !dims || dims[0] != 4 || nslices < 1 || nslices > kRbMaxSlices || !weights || nq <= 0 ||
        !slice || !T || !k || !iv_mkt || !p || !lo || !hi || !used || !net_lo || !net_hi || !out_mean || !out_std ||
        !grid_T || !grid_k || nT < 1 || nk < 1 || int64_t{dims[nlayers]} != int64_t{nT} * nk)
      return calib_error(kErrArg, kName, "bad argument");
    for (int32_t l = 0; l <= nlayers; ++l)
      if (dims[l] < 1) return calib_error(kErrArg, kName, "bad argument");
    const int64_t nweights = rb_weights_count(nlayers, dims);
    // Each slice holds one volatility and four derivatives per grid point: 88 points and 3 slices
    // make 88 * 15 = 1320 doubles.
    int64_t grid_doubles = 0;
    if (nweights < 0 || !checked_mul(int64_t{dims[nlayers]}, 5 * int64_t{nslices}, &grid_doubles) ||
        !bytes_fit(grid_doubles, 8))
      return calib_error(kErrArg, kName, "sizes too large");
    // Strict order keeps the divisor of the maturity weights positive; the negated test also
    // refuses NaN.
    for (int32_t r = 1; r < nT; ++r)
      if (!(grid_T[r - 1] < grid_T[r])) return calib_error(kErrArg, kName, "grid_T must be increasing");
    // slice selects a block of the grid buffers and the Jacobian column 3 + slice, so it must stay
    // below nslices.
    for (int32_t j = 0; j < nq; ++j)
      if (slice[j] < 0 || slice[j] >= nslices) return calib_error(kErrArg, kName, "slice out of range");
    const int32_t n = nslices + 3;
    if (const int32_t rc = calib_check_box(kName, n, lo, hi); rc != kOk) return rc;

    const std::vector<double> p0(p, p + n);
    double rec[5] = {0, 0, 0, 0, 0};
    {
      // The enclosing block frees the network's copies before the certificate is written.
      rb_network net;
      rb_network_init(&net, nlayers, dims, weights, net_lo, net_hi, out_mean, out_std);
      // The return value needs no test, since 2 is returned only with a quote function.
      rbergomi_calibrate(&net, nullptr, nullptr, nT, nk, grid_T, grid_k, nslices, nq, slice, T, k, iv_mkt, weight, p,
                         lo, hi, max_iter, used, rec);
    }
    // With info the caller reads the fit status there, and a failed fit does not change the return
    // code. Without it the status in rec[2] decides, and a failure returns before anything is
    // recorded.
    if (info != nullptr) {
      std::memcpy(info, rec, sizeof rec);
    } else if (const int32_t rc = calib_fit_failure(kName, static_cast<int32_t>(rec[2])); rc != kOk) {
      return rc;
    }
    if (cert_recording_on()) {
      const int64_t ng = int64_t{nT} * nk;
      cert_record_call("calib_rbergomi", nq,
                       {{"dims", nullptr, dims, nlayers + 1},
                        {"weights", weights, nullptr, nweights},
                        {"net_lo", net_lo, nullptr, 4},
                        {"net_hi", net_hi, nullptr, 4},
                        {"out_mean", out_mean, nullptr, ng},
                        {"out_std", out_std, nullptr, ng},
                        {"grid_T", grid_T, nullptr, nT},
                        {"grid_k", grid_k, nullptr, ng},
                        {"slice", nullptr, slice, nq},
                        {"T", T, nullptr, nq},
                        {"k", k, nullptr, nq},
                        {"iv_mkt", iv_mkt, nullptr, nq},
                        {"weight", weight, nullptr, weight ? nq : 0},
                        {"p0", p0.data(), nullptr, n},
                        {"lo", lo, nullptr, n},
                        {"hi", hi, nullptr, n}},
                       cert_param_fixed("max_iter", max_iter) + ",\"ftol\":1e-12,\"xtol\":1e-10",
                       {{"p", p, nullptr, n}, {"used", nullptr, used, nq}, {"info", rec, nullptr, 5}}, "cpu");
    }
    return kOk;
  });
}
