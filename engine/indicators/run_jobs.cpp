// The job runner of one build: dispatch on the job kind, and the kinds it computes itself
// (on-balance volume, time-weighted average price, implied-volatility rank).
#include <cstdint>

#include "indicators/kernels.h"
#include "indicators/tile.h"

namespace krind::KR_NS {

namespace {

// Kind 14: on-balance volume in volume units, the running total held in 128 bits.
void obv_inline(const Job* job, int64_t first, int64_t end) {
  const int64_t n = job->nbar;
  if (n < 1) return;
  double* out = job->out[0];
  for (int64_t s = first; s < end; ++s) {
    const int64_t* c = job->x + s * n;
    const int64_t* v = job->volume + s * n;
    // The whole series is checked before its first output, so one close or volume of magnitude
    // 2^46 or more raises the flag and leaves that series' row of out untouched, while the other
    // series still run. The check is made even when no output column is wanted.
    if (job->error != nullptr) {
      bool bad = false;
      for (int64_t t = 0; t < n; ++t) {
        if (tick_magnitude(c[t]) >= (UINT64_C(1) << 46) || tick_magnitude(v[t]) >= (UINT64_C(1) << 46)) {
          bad = true;
          break;
        }
      }
      if (bad) {
        raise_error(job);
        continue;
      }
    }
    if (out == nullptr) continue;
    double* o = out + s * n;
    // Bar 0 starts from its own volume, and an unchanged close leaves the total as it is: closes
    // 10, 11, 11, 9 with volumes 5, 3, 4, 2 give 5, 8, 8, 6.
    i128 total = v[0];
    o[0] = static_cast<double>(total);
    for (int64_t t = 1; t < n; ++t) {
      if (c[t] > c[t - 1]) {
        total += v[t];
      } else if (c[t] < c[t - 1]) {
        total -= v[t];
      }
      o[t] = static_cast<double>(total);
    }
  }
}

// Kind 18: the mean tick of the session so far divided by scale, correctly rounded.
void twap_inline(const Job* job, int64_t first, int64_t end) {
  const int64_t n = job->nbar;
  double* out = job->out[0];
  if (n < 1 || out == nullptr) return;
  const i128 scale = job->scale;
  for (int64_t s = first; s < end; ++s) {
    const int64_t* x = job->x + s * n;
    double* o = out + s * n;
    i128 sum = 0;
    int64_t count = 0;
    int32_t prev = 0;
    for (int64_t t = 0; t < n; ++t) {
      const int32_t key = job->session != nullptr ? job->session[t] : 0;
      // Any change of key opens a new session, also a return to an earlier key; without a session
      // column the whole series is one session.
      if (t == 0 || key != prev) {
        sum = 0;
        count = 0;
      }
      prev = key;
      sum += x[t];
      ++count;
      // Sum and divisor stay whole numbers until this one division: ticks 100 and 101 with scale
      // 100 give 201 / 200 = 1.005.
      o[t] = exact_ratio_to_double(sum, static_cast<i128>(count) * scale);
    }
  }
}

// Kind 21: rank of the newest value within the last w values (window includes bar t) and its
// percentile against the w values before it.
void iv_rank_inline(const Job* job, int64_t first, int64_t end) {
  const int64_t n = job->nbar;
  if (n < 1) return;
  const int64_t w = job->w[0];
  double* rank = job->out[0];
  double* pct = job->out[1];
  const double wd = static_cast<double>(w);
  for (int64_t s = first; s < end; ++s) {
    const double* v = job->dinput + s * n;
    double* r = rank != nullptr ? rank + s * n : nullptr;
    double* p = pct != nullptr ? pct + s * n : nullptr;
    // Bars before the first full window, capped at n for a short series: w = 5 gives 4, so the
    // rank starts on bar 4 and the percentile, which needs w earlier values, on bar 5.
    const int64_t warm = w >= 2 ? (n < w - 1 ? n : w - 1) : 0;
    for (int64_t t = 0; t < warm; ++t) {
      if (r) r[t] = kr::kNaN;
      if (p) p[t] = kr::kNaN;
    }
    for (int64_t t = warm; t < n; ++t) {
      const double x = v[t];
      if (r) {
        // Starting both from x puts bar t in the window, so the loop covers just the w - 1 earlier
        // values and the rank stays within 0 to 100.
        double lo = x, hi = x;
        for (int64_t i = t - w + 1; i < t; ++i) {
          lo = v[i] < lo ? v[i] : lo;
          hi = v[i] > hi ? v[i] : hi;
        }
        if (lo < hi) {
          const DoubleDouble num = dd_mul_d(two_diff(x, lo), 100.0);
          r[t] = dd_to_double(dd_div(num, two_diff(hi, lo)));
        } else {
          // A window of equal values has no range to divide by, which is the case on each bar for
          // w = 1.
          r[t] = kr::kNaN;
        }
      }
      if (p) {
        if (t < w) {
          p[t] = kr::kNaN;
        } else {
          int64_t count = 0;
          // Ties are not counted: for w = 4, earlier values 1, 2, 2, 3 and x = 2 the count is 1
          // and the result 25.
          for (int64_t i = t - w; i < t; ++i) count += v[i] < x ? 1 : 0;
          p[t] = (100.0 * static_cast<double>(count)) / wd;
        }
      }
    }
  }
}

}  // namespace

// Picks one kernel for the job's kind and hands it the series range [first, end) unchanged; a kind
// without a kernel returns with nothing written.
void run_jobs(const Job* job, int64_t first, int64_t end) {
  (void)final_division_setting();
  // As unsigned, a negative kind becomes a large number, so the one comparison below turns away
  // both ends.
  const uint32_t kind = static_cast<uint32_t>(job->kind);
  if (kind >= static_cast<uint32_t>(kJobKindCount)) return;
  RunJobsFn fn = nullptr;
  switch (kind) {
    case kJobSma: fn = &sma_kernel; break;
    case kJobEma: fn = &ema_kernel; break;
    case kJobWma: fn = &wma_kernel; break;
    case kJobRollingVar:
    case kJobBbands:
    case kJobZscore: fn = &rolling_moments_kernel; break;
    case kJobRsi: fn = &rsi_kernel; break;
    case kJobMacd: fn = &macd_kernel; break;
    case kJobStoch: fn = &stoch_kernel; break;
    case kJobAtr: fn = &atr_kernel; break;
    case kJobAdx: fn = &adx_kernel; break;
    case kJobKeltner: fn = &keltner_kernel; break;
    case kJobDonchian: fn = &donchian_kernel; break;
    case kJobObv: fn = &obv_inline; break;
    case kJobVwap: fn = &vwap_kernel; break;
    case kJobCorrel: fn = &correl_kernel; break;
    case kJobRvClose: fn = &rv_close_kernel; break;
    case kJobTwap: fn = &twap_inline; break;
    case kJobRealized: fn = &realized_kernel; break;
    case kJobHar: fn = &har_kernel; break;
    case kJobIvRank: fn = &iv_rank_inline; break;
    case kJobDema: fn = &dema_kernel; break;
    case kJobTema: fn = &tema_kernel; break;
    case kJobT3: fn = &t3_kernel; break;
    case kJobTrix: fn = &trix_kernel; break;
    case kJobCmo: fn = &cmo_kernel; break;
    case kJobNatr: fn = &natr_kernel; break;
    case kJobPlusDm: fn = &plus_dm_kernel; break;
    case kJobMinusDm: fn = &minus_dm_kernel; break;
    case kJobDx: fn = &dx_kernel; break;
    case kJobAdxr: fn = &adxr_kernel; break;
    case kJobApo: fn = &apo_kernel; break;
    case kJobPpo: fn = &ppo_kernel; break;
    case kJobMacdfix: fn = &macdfix_kernel; break;
    case kJobRma: fn = &rma_kernel; break;
    case kJobMacdext: fn = &macdext_kernel; break;
    case kJobKc: fn = &kc_kernel; break;
    default: return;
  }
  if (fn != nullptr) fn(job, first, end);
}

}  // namespace krind::KR_NS
