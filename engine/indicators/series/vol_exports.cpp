// Exports over double columns of volatilities: the HAR regressors, the implied-volatility rank
// and percentile, and the volatility risk premium.
#include <korvane.h>

#include <cmath>
#include <string>
#include <vector>

#include "certificates/record.h"
#include "indicators/checks.h"
#include "indicators/job.h"
#include "numerics/checked.h"
#include "numerics/fp.h"
#include "runtime/guard.h"
#include "runtime/kernel_set.h"
#include "runtime/status.h"

namespace krind {
namespace {

// nsym * nbar doubles must be addressable.
bool size_fits(int64_t nsym, int64_t nbar, int64_t* n) {
  // The order matters: the byte check reads *n, which holds the product only once checked_mul has
  // succeeded.
  return kr::checked_mul(nsym, nbar, n) && kr::bytes_fit(*n, 16);
}

// Checks the arguments, scans every input value, then hands one job to the kernel and records the
// call. A caller may leave out one or two outputs with null, but not all three. A zero nsym or
// nbar passes the checks, yet rv must still be non-null.
int32_t har(int64_t nsym, int64_t nbar, const double* rv, double* out0, double* out1, double* out2) {
  if (nsym < 0 || nbar < 0 || rv == nullptr || (out0 == nullptr && out1 == nullptr && out2 == nullptr))
    return fail("har: bad argument");
  int64_t n = 0;
  if (!size_fits(nsym, nbar, &n)) return fail("indicators: shape too large");
  // The test is written as a negated range so that NaN, which fails both comparisons, is rejected
  // too. The scan ends before run, so a refused call has written no output.
  for (int64_t i = 0; i < n; ++i)
    if (!(rv[i] >= 0.0 && rv[i] < 67000000.0)) return fail("har: rv must be finite, >= 0 and < 2^26");
  // Taken once and used for both run and the record, so the record names the path that was run.
  const kr::PricingKernelSet* path = kr::current_cpu_path();
  Job job = base_job(kJobHar, nsym, nbar, 1);
  job.dinput = rv;
  job.out[0] = out0;
  job.out[1] = out1;
  job.out[2] = out2;
  run(job, 0, path);
  record_indicator_call("ind_har", job, {kr::CertArray{"rv", rv, nullptr, n}}, "", 3, path);
  kr::clear_error();
  return 0;
}

int32_t iv_rank(int64_t nsym, int64_t nbar, const double* iv, int32_t w, double* out0, double* out1) {
  if (nsym < 0 || nbar < 0 || iv == nullptr || (out0 == nullptr && out1 == nullptr)) return fail("iv_rank: bad argument");
  int64_t n = 0;
  if (!size_fits(nsym, nbar, &n)) return fail("indicators: shape too large");
  if (int32_t st = check_window(w, "iv_rank")) return st;
  // NaN and infinity both fail this comparison. Only the magnitude is bounded, so negative values
  // pass.
  for (int64_t i = 0; i < n; ++i)
    if (!(std::fabs(iv[i]) < 1e300)) return fail("iv_rank: iv must be finite");
  const kr::PricingKernelSet* path = kr::current_cpu_path();
  Job job = base_job(kJobIvRank, nsym, nbar, 1);
  job.dinput = iv;
  job.w[0] = w;
  job.out[0] = out0;
  job.out[1] = out1;
  run(job, 0, path);
  record_indicator_call("ind_iv_rank", job, {kr::CertArray{"iv", iv, nullptr, n}}, json_param_int("w", w), 2, path);
  kr::clear_error();
  return 0;
}

int32_t vrp(int64_t n, const double* iv, const double* rv, double* vol_spread, double* var_spread) {
  if (n < 0 || iv == nullptr || rv == nullptr || (vol_spread == nullptr && var_spread == nullptr))
    return fail("vrp: bad argument");
  for (int64_t i = 0; i < n; ++i) {
    if (vol_spread != nullptr) vol_spread[i] = kr::canonical(iv[i] - rv[i]);
    if (var_spread != nullptr) {
      // Read after the store above: vol_spread may be the caller's iv or rv array.
      // The difference of the exact squares a^2 - b^2, rounded at the last addition.
      const double a = iv[i], b = rv[i];
      // The fma recovers the rounding error of each square, so a * a is p + ep and b * b is q +
      // eq, barring underflow and overflow.
      const double p = a * a, ep = std::fma(a, a, -p);
      const double q = b * b, eq = std::fma(b, b, -q);
      // s is the rounded p - q, and t is the part of -q that reached it; the next line rebuilds
      // what s lost from the two.
      const double s = p - q, t = s - p;
      // Small terms are summed before s so they are not absorbed one by one. With a = 1 + 2^-30
      // and b = 1, p is 1 + 2^-29, ep is 2^-60 and s is 2^-29; the result is 2^-29 + 2^-60, where
      // p - q alone would drop the 2^-60.
      var_spread[i] = kr::canonical((((p - (s - t)) + (-q - t)) + (ep - eq)) + s);
    }
  }
  // The output list is built only while recording is on, and names just the arrays the caller
  // asked for.
  if (kr::cert_recording_on()) {
    std::vector<kr::CertArray> outputs;
    if (vol_spread != nullptr) outputs.push_back({"vol_spread", vol_spread, nullptr, n});
    if (var_spread != nullptr) outputs.push_back({"var_spread", var_spread, nullptr, n});
    kr::cert_record_call("ind_vrp", n, {{"iv", iv, nullptr, n}, {"rv", rv, nullptr, n}}, "", outputs, "cpu");
  }
  kr::clear_error();
  return 0;
}

}  // namespace
}  // namespace krind

extern "C" {

KR_API kr_status kr_indicators_har(int64_t nsym, int64_t nbar, const double* rv, double* out0, double* out1,
                                   double* out2) {
  return kr::guarded("har", [&] { return krind::har(nsym, nbar, rv, out0, out1, out2); });
}

KR_API kr_status kr_indicators_iv_rank(int64_t nsym, int64_t nbar, const double* iv, int32_t w, double* out0,
                                       double* out1) {
  return kr::guarded("iv_rank", [&] { return krind::iv_rank(nsym, nbar, iv, w, out0, out1); });
}

KR_API kr_status kr_indicators_vrp(int64_t n, const double* iv, const double* rv, double* vol_spread,
                                   double* var_spread) {
  return kr::guarded("vrp", [&] { return krind::vrp(n, iv, rv, vol_spread, var_spread); });
}

}  // extern "C"
