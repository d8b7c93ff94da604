// kr_indicators_cuda: batch indicators on the optional GPU module, whose entry point
// krcuda_ind_batch is looked up once per process by this export's own loader.
#include <korvane.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "certificates/record.h"
#include "indicators/checks.h"
#include "indicators/job.h"
#include "runtime/gpu.h"
#include "runtime/guard.h"
#include "runtime/status.h"

namespace krind {

namespace {

using CudaBatchFn = int (*)(int32_t kind, int64_t nsym, int64_t nbar, int64_t scale, const int64_t* high,
                            const int64_t* low, const int64_t* x, const int64_t* volume, const int32_t* ints,
                            const double* dbl, double* out, int32_t flag);

// Separate from the runtime's own loader of the implied-volatility entry points.
std::once_flag g_gpu_once;
// Stays null until the lookup has run, and afterwards too if the symbol was not found; the export
// takes null as no GPU support.
std::atomic<CudaBatchFn> g_gpu_batch{nullptr};

}  // namespace

// Finds krcuda_ind_batch in libkorvane_cuda (the engine library's directory first, then the
// library search path; .so before .dylib). Libraries opened here stay open.
void load_gpu_indicators() noexcept {
  // The cast is unchecked, so CudaBatchFn must match the module's entry point exactly. The release
  // store pairs with the acquire load in the export.
  g_gpu_batch.store(reinterpret_cast<CudaBatchFn>(kr::gpu_find_symbol("krcuda_ind_batch")), std::memory_order_release);
}

}  // namespace krind

// Arguments are checked in full before the module is looked up, so a bad call gets the same error
// with or without a GPU. Rolling variance and Bollinger bands need room for 3 * n doubles in out,
// as the record reads three columns there.
extern "C" KR_API kr_status kr_indicators_cuda(int32_t kind, const IndicatorShape* shape, const int64_t* high,
                                               const int64_t* low, const int64_t* x, const int64_t* volume,
                                               const int32_t* ip, uint32_t nip, const double* dp, uint32_t ndp,
                                               double* out, int32_t flag) {
  using namespace krind;
  return kr::guarded("ind_cuda", [&]() -> int32_t {
    int64_t n = 0;
    if (const int32_t rc = check_shape(shape, &n)) return rc;
    // The upper limits match the four-element arrays filled below. dp may be null only when ndp is
    // 0; high, low and volume are left to the vwap case, the one kind that requires them.
    if (x == nullptr || out == nullptr || nip < 1 || nip > 4 || ndp > 4 || ip == nullptr ||
        (dp == nullptr && ndp > 0))
      return kr::set_error(kr::kErrArg, "ind_cuda: bad argument");
    int32_t ints[4] = {0, 0, 0, 0};
    // Values the caller omits keep these defaults: ndp = 1 with dp[0] = 2.5 gives 2.5, 2.0, 0.0,
    // 0.0.
    double dbl[4] = {2.0, 2.0, 0.0, 0.0};
    for (uint32_t k = 0; k < nip; ++k) ints[k] = ip[k];
    for (uint32_t k = 0; k < ndp; ++k) dbl[k] = dp[k];
    switch (kind) {
      case kJobSma:
      case kJobEma:
      case kJobRollingVar:
      case kJobBbands:
      case kJobZscore:
      case kJobRsi: {
        if (const int32_t rc = check_window(ints[0], "ind_cuda")) return rc;
        // Only EMA and RSI pass their window on to the range check; the other kinds pass 0.
        const int64_t w = kind == kJobEma || kind == kJobRsi ? ints[0] : 0;
        if (const int32_t rc = check_tick_range(x, n, w, "ind_cuda", nullptr)) return rc;
        break;
      }
      case kJobVwap:
        if (low == nullptr || volume == nullptr || high == nullptr)
          return kr::set_error(kr::kErrArg, "ind_cuda: vwap needs high, low, volume");
        if (const int32_t rc = check_tick_range(x, n, 0, "ind_cuda", nullptr)) return rc;
        break;
      default:
        return kr::set_error(kr::kErrArg, "ind_cuda: kind not on the GPU path");
    }
    // The lookup runs once per process, so a failed one is not retried and a module installed
    // later goes unnoticed until restart.
    std::call_once(g_gpu_once, load_gpu_indicators);
    const CudaBatchFn fn = g_gpu_batch.load(std::memory_order_acquire);
    if (fn == nullptr) return kr::set_error(kr::kErrGpu, "ind_cuda: CUDA module not installed or has no indicators");
    // A nonzero device code is passed on as the status of this call.
    const int rc = fn(kind, shape->nsym, shape->nbar, shape->scale, high, low, x, volume, ints, dbl, out, flag);
    if (rc != 0) return kr::set_error(rc, "ind_cuda: device error");
    if (kind != kJobVwap && kr::cert_recording_on()) {
      // Parameters a kind does not use are recorded as 0 whatever the caller sent: an SMA call
      // with dp[0] = 2.5 still records d0 as 0.
      std::string params = json_param_int("nsym", shape->nsym) + "," + json_param_int("nbar", shape->nbar) + "," +
                           json_param_int("scale", shape->scale) + "," + json_param_int("w", ints[0]) + "," +
                           json_param_int("p1", kind == kJobRollingVar ? ints[1] : 0) + "," +
                           json_param_real("d0", kind == kJobBbands ? dbl[0] : 0.0) + "," +
                           json_param_real("d1", kind == kJobBbands ? dbl[1] : 0.0);
      std::vector<kr::CertArray> outputs;
      if (kind == kJobRollingVar || kind == kJobBbands) {
        // The three columns lie end to end in out: with n = 200 they start at elements 0, 200 and
        // 400.
        outputs = {{"out0", out, nullptr, n}, {"out1", out + n, nullptr, n}, {"out2", out + 2 * n, nullptr, n}};
      } else {
        outputs = {{"out0", out, nullptr, n}};
      }
      kr::cert_record_call(job_kind_name(kind), n, {cert_ticks("x", x, n)}, params, outputs, "cuda");
    }
    kr::clear_error();
    return kr::kOk;
  });
}
