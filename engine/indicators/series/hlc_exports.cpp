// Batch exports over high, low and close ticks: Keltner channels, the stochastic oscillator,
// ATR, ADX and Donchian channels, through two drivers that check, run and record; every message
// of a driver begins with the recorded name.
#include <korvane.h>

#include <string>

#include "indicators/checks.h"
#include "indicators/job.h"
#include "runtime/guard.h"
#include "runtime/kernel_set.h"
#include "runtime/status.h"

namespace krind {
namespace {

// Shared driver behind each export below. Checks come first, then one job is filled and run, and
// the call is recorded only if no kernel raised the range flag, so a rejected call leaves no
// record. Returns 0 on success and otherwise the status of the first check that failed.
int32_t run_hlc_multiwindow(int32_t kind, const char* name, const IndicatorShape* shape, const int64_t* high,
                            const int64_t* low, const int64_t* close, double d0, const int32_t* windows,
                            uint32_t nwin, int64_t product_window, double* out0, double* out1, double* out2) {
  int64_t n = 0;
  if (int32_t st = check_shape(shape, &n)) return st;
  for (uint32_t i = 0; i < nwin; ++i)
    if (int32_t st = check_window(windows[i], name)) return st;
  const std::string nm(name);
  // Donchian is the one kind that may come without closes; for the others a null close is an
  // argument error.
  if (high == nullptr || low == nullptr || (close == nullptr && kind != kJobDonchian))
    return kr::set_error(kr::kErrArg, (nm + ": NULL input").c_str());
  // One non-null output is enough, so a caller may ask for a single band or line.
  if (out0 == nullptr && out1 == nullptr && out2 == nullptr)
    return kr::set_error(kr::kErrArg, (nm + ": no output").c_str());
  // Fetched once and used for both the run and the record, so the record names the kernel set that
  // did the work.
  const kr::PricingKernelSet* path = kr::current_cpu_path();
  int32_t flag = 0;
  Job job = base_job(kind, shape);
  job.high = high;
  job.low = low;
  job.x = kind == kJobDonchian ? nullptr : close;
  for (uint32_t i = 0; i < nwin; ++i) job.w[i] = windows[i];
  job.d[0] = d0;
  job.out[0] = out0;
  job.out[1] = out1;
  job.out[2] = out2;
  job.error = &flag;
  job.check_product = 1;
  job.product_window = product_window;
  run(job, shape->max_threads, path);
  // The flag is read only after the run, and a kernel such as Keltner's stores its columns before
  // its range test, so the output arrays may already hold values when this error is returned.
  if (flag_raised(flag))
    return kr::set_error(kr::kErrArg, (nm + ": |ticks| must be below 2^46 (and |ticks| x window below 2^53)").c_str());
  std::vector<kr::CertArray> inputs{cert_ticks("high", high, n), cert_ticks("low", low, n)};
  // Tests job.x rather than close, so a Donchian record lists two inputs even if a close pointer
  // was passed.
  if (job.x != nullptr) inputs.push_back(cert_ticks("close", close, n));
  std::string extra;
  for (uint32_t i = 0; i < nwin; ++i) {
    // One digit is enough because callers pass at most three windows: Keltner with 20 and 10
    // records p0 = 20 and p1 = 10.
    const char pname[3] = {'p', static_cast<char>('0' + i), '\0'};
    if (i > 0) extra += ",";
    extra += json_param_int(pname, windows[i]);
  }
  extra += ',';
  // Recorded for every kind; those without a multiplier carry 0.0 here.
  extra += json_param_real("d0", d0);
  // Must agree with the out slots each export fills: two for the stochastic, one for ATR, three
  // for the rest.
  const int32_t nout = kind == kJobStoch ? 2 : (kind == kJobAtr ? 1 : 3);
  record_indicator_call(name, job, inputs, extra, nout, path);
  kr::clear_error();
  return 0;
}

int32_t run_hlc_window(int32_t kind, const char* name, const IndicatorShape* shape, const int64_t* high,
                       const int64_t* low, const int64_t* close, const int32_t* window, int64_t product_window,
                       double* out0, double* out1, double* out2) {
  return run_hlc_multiwindow(kind, name, shape, high, low, close, 0.0, window, 1, product_window, out0, out1, out2);
}

// Widens before the doubling in the exports, which happens ahead of the window check: in 32 bits,
// 2 * w + 2 would overflow from w = 1073741823 on.
int64_t wide(int32_t w) { return static_cast<int64_t>(w); }

}  // namespace
}  // namespace krind

extern "C" {

KR_API kr_status kr_indicators_keltner(const IndicatorShape* shape, const int64_t* high, const int64_t* low,
                                       const int64_t* close, int32_t w0, int32_t w1, double mult, double* out0,
                                       double* out1, double* out2) {
  return kr::guarded("ind_keltner", [&] {
    const int32_t win[2] = {w0, w1};
    // Sized by the larger sum the kernel keeps in plain doubles: w0 closes reach w0 times the peak
    // tick, while w1 true ranges, each up to twice that tick, reach 2 * w1 times. Windows 20 and
    // 10 give 42.
    const int64_t pw = 2 * (krind::wide(w0) > krind::wide(w1) ? krind::wide(w0) : krind::wide(w1)) + 2;
    return krind::run_hlc_multiwindow(krind::kJobKeltner, "ind_keltner", shape, high, low, close, mult, win, 2, pw, out0,
                                      out1, out2);
  });
}

KR_API kr_status kr_indicators_stoch(const IndicatorShape* shape, const int64_t* high, const int64_t* low,
                                     const int64_t* close, int32_t fastk, int32_t slowk, int32_t slowd, double* out_k,
                                     double* out_d) {
  return kr::guarded("ind_stoch", [&] {
    const int32_t win[3] = {fastk, slowk, slowd};
    return krind::run_hlc_multiwindow(krind::kJobStoch, "ind_stoch", shape, high, low, close, 0.0, win, 3, 0, out_k,
                                      out_d, nullptr);
  });
}

KR_API kr_status kr_indicators_atr(const IndicatorShape* shape, const int64_t* high, const int64_t* low,
                                   const int64_t* close, int32_t w, double* out) {
  return kr::guarded("ind_atr", [&] {
    // The other two outputs are null, so a null out fails the driver's output check.
    return krind::run_hlc_window(krind::kJobAtr, "ind_atr", shape, high, low, close, &w, 2 * krind::wide(w) + 2, out,
                                 nullptr, nullptr);
  });
}

KR_API kr_status kr_indicators_adx(const IndicatorShape* shape, const int64_t* high, const int64_t* low,
                                   const int64_t* close, int32_t w, double* adx, double* plus_di, double* minus_di) {
  return kr::guarded("ind_adx", [&] {
    // Tested before the driver runs, so a window below 2 is reported ahead of any shape or
    // null-pointer error.
    if (w < 2) return kr::set_error(kr::kErrArg, "adx: w >= 2");
    return krind::run_hlc_window(krind::kJobAdx, "ind_adx", shape, high, low, close, &w, 2 * krind::wide(w) + 2, adx,
                                 plus_di, minus_di);
  });
}

KR_API kr_status kr_indicators_donchian(const IndicatorShape* shape, const int64_t* high, const int64_t* low,
                                        int32_t w, double* out0, double* out1, double* out2) {
  return kr::guarded("ind_donchian", [&] {
    return krind::run_hlc_window(krind::kJobDonchian, "ind_donchian", shape, high, low, nullptr, &w, 0, out0, out1,
                                 out2);
  });
}

}  // extern "C"
