// Argument checks, tick scans and call recording shared by the indicator exports.
#pragma once

#include <korvane.h>

#include <cstdint>
#include <string>
#include <vector>

#include "certificates/record.h"
#include "indicators/job.h"
#include "runtime/status.h"

namespace kr {
struct PricingKernelSet;
}

namespace krind {

inline constexpr int64_t kTickLimit = INT64_C(1) << 46;  // |tick| must stay below
inline constexpr double kTwo53 = 9007199254740992.0;

// -2 with msg as the last-error text.
inline int32_t fail(const char* msg) { return kr::set_error(kr::kErrArg, msg); }

// A job of `kind` over nsym series of nbar bars at `scale` ticks per unit, every other member
// zero; the shape form takes the three from the export's shape.
inline Job base_job(int32_t kind, int64_t nsym, int64_t nbar, int64_t scale) {
  Job job{};
  job.kind = kind;
  job.nsym = nsym;
  job.nbar = nbar;
  job.scale = scale;
  return job;
}
inline Job base_job(int32_t kind, const IndicatorShape* shape) {
  return base_job(kind, shape->nsym, shape->nbar, shape->scale);
}

// The shape checks of the batch exports, in order: null shape, negative nsym or nbar, scale
// outside [1, 2^31], and nsym * nbar (and the lengths derived from it: 8-byte outputs, 2 * n
// recorded int32 halves) too large. Each failure sets the last-error text and returns -2; on
// success *n (when not null) receives nsym * nbar.
int32_t check_shape(const IndicatorShape* shape, int64_t* n);

// 0 when 1 <= w <= 65536; otherwise -2 with name + ": window must be in [1, 65536]".
int32_t check_window(int32_t w, const char* name);

// Largest tick magnitude (INT64_MIN counted as 2^63, saturated to INT64_MAX) over n ticks, in
// pool tasks of 2^20 ticks with the max_abs entry of `set` (null: select_kernel_set(0)).
int64_t par_maxabs(const int64_t* x, int64_t n, const IndicatorKernelSet* set = nullptr);

// Tick-range check: a null x passes. Otherwise m = par_maxabs (stored through max_out when not
// null); m > 2^46 - 1 gives -2 with name + ": |ticks| must be below 2^46"; w >= 1 and
// (double)m * (double)w >= 2^53 gives -2 with name + ": max |ticks| x window must be below 2^53".
int32_t check_tick_range(const int64_t* x, int64_t n, int64_t w, const char* name, int64_t* max_out,
                         const IndicatorKernelSet* set = nullptr);

// JSON members for certificate params: "name":value in decimal, and "name":%.17g of a double
// (locale-free; a NaN or infinity is written as null).
std::string json_param_int(const char* name, int64_t value);
std::string json_param_real(const char* name, double value);

// An int64 tick column as recorded: int32 data of twice its length (low half first).
kr::CertArray cert_ticks(const char* name, const int64_t* x, int64_t n);

// Records one successful call when the thread is recording (else nothing): function name, n =
// nsym * nbar, the inputs, params "nsym","nbar","scale" then the extra members, the outputs out[0]
// as "out0" (and out[1] as "out1" unless nout is 1, out[2] as "out2" when nout is 3; null columns
// skipped), and the execution path: the name of select_kernel_set(path, 0).
void record_indicator_call(const char* name, const Job& job, const std::vector<kr::CertArray>& inputs,
                           const std::string& extra, int32_t nout, const kr::PricingKernelSet* path = nullptr);

// True when a kernel stored 1 through the flag during the run.
inline bool flag_raised(const int32_t& flag) { return __atomic_load_n(&flag, __ATOMIC_RELAXED) != 0; }

// The shared driver of the windowed exports (kinds 1 to 7): checks the shape, the window, the
// input and the outputs, fills and runs the job, maps a raised flag to -2 with the tick-limit
// message, records the call and clears the last-error text. Exceptions are the caller's
// (the export wraps it in kr::guarded).
int32_t run_window_indicator(int32_t kind, const char* name, const IndicatorShape* shape, const int64_t* x,
                             int32_t w, bool product_check, double d0, double d1, double* out0, double* out1,
                             double* out2, int32_t p1);

}  // namespace krind
