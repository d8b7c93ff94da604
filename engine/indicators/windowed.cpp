// The windowed batch exports (SMA, EMA, WMA, rolling moments, Bollinger bands, z-score, RSI) and
// the quantizer.
#include <korvane.h>

#include <vector>

#include "indicators/checks.h"
#include "indicators/job.h"
#include "runtime/guard.h"
#include "runtime/pool.h"
#include "runtime/status.h"

using krind::run_window_indicator;

extern "C" {

// The body runs inside kr::guarded under the export's own name, and so do the other exports here.
// The window exports add only their job kind and fixed arguments, then hand over to
// run_window_indicator. Those with a single output pass null for the other two.
KR_API kr_status kr_indicators_sma(const IndicatorShape* shape, const int64_t* x, int32_t w, double* out) {
  return kr::guarded("ind_sma", [&] {
    return run_window_indicator(krind::kJobSma, "ind_sma", shape, x, w, false, 0.0, 0.0, out, nullptr, nullptr, 0);
  });
}

KR_API kr_status kr_indicators_ema(const IndicatorShape* shape, const int64_t* x, int32_t w, double* out) {
  return kr::guarded("ind_ema", [&] {
    return run_window_indicator(krind::kJobEma, "ind_ema", shape, x, w, true, 0.0, 0.0, out, nullptr, nullptr, 0);
  });
}

KR_API kr_status kr_indicators_wma(const IndicatorShape* shape, const int64_t* x, int32_t w, double* out) {
  return kr::guarded("ind_wma", [&] {
    return run_window_indicator(krind::kJobWma, "ind_wma", shape, x, w, false, 0.0, 0.0, out, nullptr, nullptr, 0);
  });
}

KR_API kr_status kr_indicators_rolling_var(const IndicatorShape* shape, const int64_t* x, int32_t w, int32_t ddof,
                                           double* out0, double* out1, double* out2) {
  return kr::guarded("ind_rolling_var", [&] {
    // The unsigned cast lets one comparison refuse both sides: ddof 2 fails, and -1 becomes
    // 4294967295 and fails too.
    if (static_cast<uint32_t>(ddof) > 1) return kr::set_error(kr::kErrArg, "rolling_var: ddof must be 0 or 1");
    // With ddof 1 the variance divides by w - 1, which is 0 for a window of one bar.
    if (w <= 1 && ddof == 1) return kr::set_error(kr::kErrArg, "rolling_var: ddof 1 needs w >= 2");
    return run_window_indicator(krind::kJobRollingVar, "ind_rolling_var", shape, x, w, false, 0.0, 0.0, out0, out1,
                                out2, ddof);
  });
}

KR_API kr_status kr_indicators_bbands(const IndicatorShape* shape, const int64_t* x, int32_t w, double* out0,
                                      double* out1, double* out2, double d0, double d1) {
  return kr::guarded("ind_bbands", [&] {
    // d0 and d1 go through unchanged; the other window exports pass 0.0 for both.
    return run_window_indicator(krind::kJobBbands, "ind_bbands", shape, x, w, false, d0, d1, out0, out1, out2, 0);
  });
}

KR_API kr_status kr_indicators_zscore(const IndicatorShape* shape, const int64_t* x, int32_t w, double* out) {
  return kr::guarded("ind_zscore", [&] {
    return run_window_indicator(krind::kJobZscore, "ind_zscore", shape, x, w, false, 0.0, 0.0, out, nullptr, nullptr,
                                0);
  });
}

KR_API kr_status kr_indicators_rsi(const IndicatorShape* shape, const int64_t* x, int32_t w, double* out) {
  return kr::guarded("ind_rsi", [&] {
    if (w <= 1) return kr::set_error(kr::kErrArg, "rsi: w >= 2");
    return run_window_indicator(krind::kJobRsi, "ind_rsi", shape, x, w, true, 0.0, 0.0, out, nullptr, nullptr, 0);
  });
}

KR_API kr_status kr_indicators_quantize(int64_t n, const double* x, int64_t scale, int64_t* ticks,
                                        uint64_t* n_inexact) {
  return kr::guarded("quantize", [&]() -> int32_t {
    // An n of 0 is accepted, but x and ticks must be non-null even then.
    if (n < 0 || x == nullptr || ticks == nullptr || scale <= 0)
      return kr::set_error(kr::kErrArg, "quantize: bad argument");
    constexpr int64_t chunk = INT64_C(1) << 18;
    // Rounds up without forming n + chunk - 1, which could overflow for a huge n. For n = 600000
    // this is 2 full chunks of 262144 and a remainder of 75712, so 3 tasks.
    const int64_t tasks = n / chunk + (n % chunk != 0 ? 1 : 0);
    // One counter per task, so parallel tasks write to separate elements and need no lock.
    std::vector<int64_t> counts(static_cast<size_t>(tasks > 0 ? tasks : 1), 0);
    const krind::QuantizeFn fn = krind::select_kernel_set(0)->quantize;
    const double s = static_cast<double>(scale);
    kr::pool().parallel_for(tasks, 0, [&](int64_t k) {
      const int64_t b = k * chunk;
      // Comparing n - b with chunk keeps b + chunk from passing n: for n = 600000, task 2 covers
      // 524288 to 600000.
      const int64_t e = n - b < chunk ? n : b + chunk;
      counts[static_cast<size_t>(k)] = fn(x + b, e - b, ticks + b, s);
    });
    // Adding up the counters is valid only once parallel_for has finished every task.
    uint64_t total = 0;
    for (int64_t c : counts) total += static_cast<uint64_t>(c);
    // The count is optional, and a refused call leaves it unwritten.
    if (n_inexact != nullptr) *n_inexact = total;
    kr::clear_error();
    return 0;
  });
}

}  // extern "C"
