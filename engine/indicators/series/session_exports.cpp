// Exports with session structure: the volume-weighted average price (moving window or per
// session) and the per-session realized measures. Every input is checked before the job runs.
#include <korvane.h>

#include <string>
#include <vector>

#include "certificates/record.h"
#include "indicators/checks.h"
#include "indicators/job.h"
#include "numerics/checked.h"
#include "runtime/guard.h"
#include "runtime/kernel_set.h"
#include "runtime/status.h"

namespace krind {
namespace {

// Checks the arguments, fills a Job, runs it and then records the call, returning 0 on success.
// Prices come either as one price column or as high, low and close together; a failed check
// returns before the job runs, so out is not written.
int32_t vwap(const IndicatorShape* shape, const int64_t* price, const int64_t* high, const int64_t* low,
             const int64_t* close, const int64_t* volume, const int32_t* session, int32_t w, double* out) {
  int64_t n = 0;
  if (int32_t st = check_shape(shape, &n)) return st;
  // The unsigned cast turns a negative w into a huge value, so one comparison enforces both
  // bounds; w = 0 is accepted.
  if (static_cast<uint32_t>(w) > 65536u) return fail("vwap: w in [0, 65536]");
  if (volume == nullptr || out == nullptr) return fail("vwap: NULL argument");
  if (price == nullptr && (high == nullptr || low == nullptr || close == nullptr)) return fail("vwap: NULL argument");
  const kr::PricingKernelSet* path = kr::current_cpu_path();
  const IndicatorKernelSet* set = select_kernel_set(path, 0);
  // High, low and close go through the range check even when price is given as well.
  for (const int64_t* col : {price, high, low, close})
    if (int32_t st = check_tick_range(col, n, 0, "vwap", nullptr, set)) return st;
  constexpr uint64_t kVolumeLimit = (UINT64_C(1) << 40) - 1;
  // The same cast trick: a volume of -1 becomes 2^64 - 1 and fails the upper limit.
  for (int64_t i = 0; i < n; ++i)
    if (static_cast<uint64_t>(volume[i]) > kVolumeLimit) return fail("vwap: volume must be in [0, 2^40)");
  Job job = base_job(kJobVwap, shape);
  job.high = high;
  job.low = low;
  job.x = close;
  job.volume = volume;
  job.y = price;
  job.session = session;
  job.w[0] = w;
  job.out[0] = out;
  run(job, shape->max_threads, path);
  std::vector<kr::CertArray> inputs{cert_ticks("volume", volume, n)};
  // With a price column the record lists price alone, even if the caller also passed high, low or
  // close.
  if (price != nullptr) {
    inputs.push_back(cert_ticks("price", price, n));
  } else {
    inputs.push_back(cert_ticks("high", high, n));
    inputs.push_back(cert_ticks("low", low, n));
    inputs.push_back(cert_ticks("close", close, n));
  }
  // Session labels have nbar entries, not n: one row of labels serves all symbols.
  if (session != nullptr) inputs.push_back(kr::CertArray{"session", nullptr, session, shape->nbar});
  record_indicator_call("ind_vwap", job, inputs, json_param_int("w", w), 1, path);
  kr::clear_error();
  return 0;
}

// Each of the four outputs may be null, and the kernel then skips that measure. Results are laid
// out by symbol, then session: entry s * nsess + i. Open is optional too; without it gk is
// accepted but filled with NaN.
int32_t realized(const IndicatorShape* shape, const int64_t* open, const int64_t* high, const int64_t* low,
                 const int64_t* close, int64_t nsess, const int64_t* offsets, double* rv, double* bv, double* pk,
                 double* gk) {
  int64_t n = 0;
  if (int32_t st = check_shape(shape, &n)) return st;
  if (offsets == nullptr || nsess < 0 || close == nullptr) return fail("realized: NULL argument");
  if ((pk != nullptr || gk != nullptr) && (high == nullptr || low == nullptr))
    return fail("realized: pk / gk need high and low");
  // The size checks come before offsets is indexed at nsess and before any output is written; nout
  // is the length of each output column.
  int64_t nout = 0;
  if (!kr::bytes_fit(nsess, 16) || !kr::checked_mul(shape->nsym, nsess, &nout) || !kr::bytes_fit(nout, 8))
    return fail("indicators: shape too large");
  // Checking the two ends is enough because the loop below proves the order in between. Offsets
  // needs nsess + 1 entries, so one even when nsess is 0.
  if (offsets[0] < 0 || offsets[nsess] > shape->nbar) return fail("realized: offsets outside [0, nbar]");
  // Equal neighbours are allowed and mean an empty session, whose results are NaN. Offsets {0, 5,
  // 5, 8} with nbar = 10 give sessions of 5, 0 and 3 bars, and bars 8 and 9 belong to none.
  for (int64_t i = 0; i < nsess; ++i)
    if (offsets[i + 1] < offsets[i]) return fail("realized: offsets must not decrease");
  const kr::PricingKernelSet* path = kr::current_cpu_path();
  const IndicatorKernelSet* set = select_kernel_set(path, 0);
  for (const int64_t* col : {open, high, low, close}) {
    if (col == nullptr) continue;
    // The kernel takes logarithms of ratios of these prices, so zero and negative ticks are
    // refused here. The test covers whole columns, including bars outside every session.
    for (int64_t i = 0; i < n; ++i)
      if (col[i] < 1) return fail("realized: prices must be positive");
    if (int32_t st = check_tick_range(col, n, 0, "realized", nullptr, set)) return st;
  }
  Job job = base_job(kJobRealized, shape);
  job.open = open;
  job.high = high;
  job.low = low;
  job.x = close;
  job.nsess = nsess;
  job.offsets = offsets;
  job.out[0] = rv;
  job.out[1] = bv;
  job.out[2] = pk;
  job.out[3] = gk;
  run(job, shape->max_threads, path);
  // The array lists and the parameter string are built only while recording is on.
  if (kr::cert_recording_on()) {
    std::vector<kr::CertArray> inputs{cert_ticks("close", close, n), cert_ticks("off", offsets, nsess + 1)};
    if (open != nullptr) inputs.push_back(cert_ticks("open", open, n));
    if (high != nullptr) inputs.push_back(cert_ticks("high", high, n));
    if (low != nullptr) inputs.push_back(cert_ticks("low", low, n));
    std::vector<kr::CertArray> outputs;
    const char* names[4] = {"rv", "bv", "pk", "gk"};
    double* cols[4] = {rv, bv, pk, gk};
    // Outputs hold nout values, one per symbol and session, while the price inputs hold n; null
    // outputs are left out of the record.
    for (int k = 0; k < 4; ++k)
      if (cols[k] != nullptr) outputs.push_back({names[k], cols[k], nullptr, nout});
    const std::string params = kr::cert_join(
        {json_param_int("nsym", shape->nsym), json_param_int("nbar", shape->nbar), json_param_int("nsess", nsess)});
    kr::cert_record_call("ind_realized", n, inputs, params, outputs, set->name);
  }
  // Reached only on success, so a message set by a failed check stays for the caller.
  kr::clear_error();
  return 0;
}

}  // namespace
}  // namespace krind

extern "C" {

KR_API kr_status kr_indicators_vwap(const IndicatorShape* shape, const int64_t* price, const int64_t* high,
                                    const int64_t* low, const int64_t* close, const int64_t* volume,
                                    const int32_t* session, int32_t w, double* out) {
  return kr::guarded("vwap", [&] { return krind::vwap(shape, price, high, low, close, volume, session, w, out); });
}

KR_API kr_status kr_indicators_realized(const IndicatorShape* shape, const int64_t* open, const int64_t* high,
                                        const int64_t* low, const int64_t* close, int64_t nsess,
                                        const int64_t* offsets, double* rv, double* bv, double* pk, double* gk) {
  // Neighbouring arguments share pointer types, so the compiler would not notice high and low, or
  // two outputs, being swapped here.
  return kr::guarded("realized",
                     [&] { return krind::realized(shape, open, high, low, close, nsess, offsets, rv, bv, pk, gk); });
}

}  // extern "C"
