// Batch exports over one or two tick columns: close-to-close realized volatility, MACD, on-balance
// volume, rolling correlation and the time-weighted average price. Each checks its arguments,
// fills one job, runs it and records the call; messages begin with the short name.
#include <korvane.h>

#include <string>

#include "indicators/checks.h"
#include "indicators/job.h"
#include "runtime/guard.h"
#include "runtime/kernel_set.h"
#include "runtime/status.h"

namespace krind {
namespace {

// All of its checks finish before the job is filled, so a failing argument or price leaves out
// unwritten and this job is given no error flag.
int32_t rv_close(const IndicatorShape* shape, const int64_t* close, int32_t w, double* out, double annual) {
  // Written as a negated comparison so that NaN is rejected along with zero and negative values;
  // annual <= 0.0 would let NaN through.
  if (!(annual > 0.0)) return fail("rv_close: annual > 0");
  int64_t n = 0;
  // Has to come before the price sweep: it fills n, the number of ticks over all series that the
  // later checks and the record cover.
  if (int32_t st = check_shape(shape, &n)) return st;
  if (int32_t st = check_window(w, "rv_close")) return st;
  if (close == nullptr || out == nullptr) return fail("rv_close: NULL argument");
  // A single tick of 0 or below in any series fails the whole call, not just that series.
  for (int64_t i = 0; i < n; ++i)
    if (close[i] < 1) return fail("rv_close: prices must be positive");
  // Taken once, then handed to the range check, the run and the record so that all three refer to
  // the same kernel set.
  const kr::PricingKernelSet* path = kr::current_cpu_path();
  if (int32_t st = check_tick_range(close, n, 0, "rv_close", nullptr, select_kernel_set(path, 0))) return st;
  Job job = base_job(kJobRvClose, shape);
  job.x = close;
  job.w[0] = w;
  job.d[0] = annual;
  job.out[0] = out;
  run(job, shape->max_threads, path);
  record_indicator_call("ind_rv_close", job, {cert_ticks("close", close, n)},
                        kr::cert_join({json_param_int("w", w), json_param_real("annual", annual)}), 1, path);
  // Reached only on success, so a message left by an earlier failed call does not outlive this
  // one.
  kr::clear_error();
  return 0;
}

// Tick limits are not checked up front here: they come back through the job's flag once the run
// has ended, so after that failure the output columns must not be relied on.
int32_t macd(const IndicatorShape* shape, const int64_t* x, int32_t fast, int32_t slow, int32_t signal, double* out0,
             double* out1, double* out2) {
  int64_t n = 0;
  if (int32_t st = check_shape(shape, &n)) return st;
  if (int32_t st = check_window(fast, "macd")) return st;
  if (int32_t st = check_window(slow, "macd")) return st;
  if (int32_t st = check_window(signal, "macd")) return st;
  // Each output is optional on its own; the call is refused only when all three are null.
  if (x == nullptr || (out0 == nullptr && out1 == nullptr && out2 == nullptr)) return fail("macd: NULL argument");
  const kr::PricingKernelSet* path = kr::current_cpu_path();
  int32_t flag = 0;
  Job job = base_job(kJobMacd, shape);
  job.x = x;
  job.w[0] = fast;
  job.w[1] = slow;
  job.w[2] = signal;
  job.out[0] = out0;
  job.out[1] = out1;
  job.out[2] = out2;
  // The job holds the address of this local, so flag must stay in scope until run returns.
  job.error = &flag;
  job.check_product = 1;
  // The larger window gives the tighter product limit, and fast may exceed slow: 26 and 12 give
  // 26. Up to a window of 128 the 2^46 limit already implies the product limit, since 2^46 x 128 =
  // 2^53; beyond that the product decides.
  job.product_window = fast > slow ? fast : slow;
  run(job, shape->max_threads, path);
  if (flag_raised(flag)) return fail("macd: |ticks| must be below 2^46 and |ticks| x window below 2^53");
  record_indicator_call(
      "ind_macd", job, {cert_ticks("close", x, n)},
      kr::cert_join({json_param_int("fast", fast), json_param_int("slow", slow), json_param_int("signal", signal)}), 3,
      path);
  kr::clear_error();
  return 0;
}

int32_t obv(const IndicatorShape* shape, const int64_t* close, const int64_t* volume, double* out) {
  int64_t n = 0;
  if (int32_t st = check_shape(shape, &n)) return st;
  if (volume == nullptr || out == nullptr || close == nullptr) return fail("obv: NULL argument");
  const kr::PricingKernelSet* path = kr::current_cpu_path();
  int32_t flag = 0;
  Job job = base_job(kJobObv, shape);
  job.x = close;
  job.volume = volume;
  job.out[0] = out;
  job.error = &flag;
  run(job, shape->max_threads, path);
  // Must follow run, which is when the flag can have been raised; returning here also keeps a
  // failed call out of the record.
  if (flag_raised(flag)) return fail("obv: |ticks| and |volume| must be below 2^46");
  record_indicator_call("ind_obv", job, {cert_ticks("close", close, n), cert_ticks("volume", volume, n)}, "", 1, path);
  kr::clear_error();
  return 0;
}

// The kernel skips a series whose ticks are out of range and goes on with the others, so a failed
// call can still have written some series.
int32_t correl(const IndicatorShape* shape, const int64_t* x, const int64_t* y, int32_t y_shared, int32_t w,
               double* out0, double* out1) {
  int64_t n = 0;
  if (int32_t st = check_shape(shape, &n)) return st;
  if (int32_t st = check_window(w, "correl")) return st;
  if (x == nullptr || y == nullptr || (out0 == nullptr && out1 == nullptr)) return fail("correl: NULL argument");
  const kr::PricingKernelSet* path = kr::current_cpu_path();
  int32_t flag = 0;
  Job job = base_job(kJobCorrel, shape);
  job.x = x;
  job.y = y;
  // Any nonzero value becomes 1, so the kernel and the recorded parameter see one form.
  job.y_shared = y_shared != 0 ? 1 : 0;
  job.w[0] = w;
  job.out[0] = out0;
  job.out[1] = out1;
  job.error = &flag;
  run(job, shape->max_threads, path);
  if (flag_raised(flag)) return fail("correl: |x| and |y| must be below 2^46");
  // A shared y holds one series only: with 3 series of 100 bars, x has 300 ticks and y has 100, so
  // passing n for y would overstate its length.
  record_indicator_call("ind_correl", job, {cert_ticks("x", x, n), cert_ticks("y", y, job.y_shared ? shape->nbar : n)},
                        kr::cert_join({json_param_int("w", w), json_param_int("y_shared", job.y_shared)}), 2, path);
  kr::clear_error();
  return 0;
}

int32_t twap(const IndicatorShape* shape, const int64_t* x, const int32_t* session, double* out) {
  int64_t n = 0;
  if (int32_t st = check_shape(shape, &n)) return st;
  if (x == nullptr || out == nullptr) return fail("twap: NULL argument");
  const kr::PricingKernelSet* path = kr::current_cpu_path();
  // The range is settled before the run, so no flag is needed and out is untouched on failure.
  if (int32_t st = check_tick_range(x, n, 0, "twap", nullptr, select_kernel_set(path, 0))) return st;
  Job job = base_job(kJobTwap, shape);
  job.x = x;
  job.session = session;
  job.out[0] = out;
  run(job, shape->max_threads, path);
  std::vector<kr::CertArray> inputs{cert_ticks("price", x, n)};
  // Session marks are 32-bit, one per bar and common to all series, hence their own pointer slot
  // and a length of nbar; without them the record lists the prices alone.
  if (session != nullptr) inputs.push_back(kr::CertArray{"session", nullptr, session, shape->nbar});
  record_indicator_call("ind_twap", job, inputs, "", 1, path);
  kr::clear_error();
  return 0;
}

}  // namespace
}  // namespace krind

extern "C" {

KR_API kr_status kr_indicators_rv_close(const IndicatorShape* shape, const int64_t* close, int32_t w, double* out,
                                        double annual) {
  // The body builds vectors and strings, which can throw, and no exception may leave a C entry
  // point, so the call has to stay inside kr::guarded.
  return kr::guarded("rv_close", [&] { return krind::rv_close(shape, close, w, out, annual); });
}

KR_API kr_status kr_indicators_macd(const IndicatorShape* shape, const int64_t* x, int32_t fast, int32_t slow,
                                    int32_t signal, double* out0, double* out1, double* out2) {
  return kr::guarded("macd", [&] { return krind::macd(shape, x, fast, slow, signal, out0, out1, out2); });
}

KR_API kr_status kr_indicators_obv(const IndicatorShape* shape, const int64_t* close, const int64_t* volume,
                                   double* out) {
  return kr::guarded("obv", [&] { return krind::obv(shape, close, volume, out); });
}

KR_API kr_status kr_indicators_correl(const IndicatorShape* shape, const int64_t* x, const int64_t* y,
                                      int32_t y_shared, int32_t w, double* out0, double* out1) {
  return kr::guarded("correl", [&] { return krind::correl(shape, x, y, y_shared, w, out0, out1); });
}

// session may be null, while x and out may not.
KR_API kr_status kr_indicators_twap(const IndicatorShape* shape, const int64_t* x, const int32_t* session,
                                    double* out) {
  return kr::guarded("twap", [&] { return krind::twap(shape, x, session, out); });
}

}  // extern "C"
