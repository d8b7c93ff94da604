// Job kind 17: close-to-close realized volatility. Squared log returns enter a rolling FixedSum
// as exact integers, so the window sum never drifts; only the mean, the annualisation and the
// square root round.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "indicators/job.h"
#include "indicators/series/exact_log.h"
#include "indicators/series/kernel_common.h"

namespace krind::KR_NS {

void rv_close_kernel(const Job* job, int64_t first, int64_t end) {
  const int64_t n = job->nbar;
  double* const out = job->out[0];
  if (n < 1 || out == nullptr || first >= end) return;
  const int64_t w = job->w[0];
  const double annual = job->d[0];
  std::vector<FixedSum> ring(static_cast<size_t>(w > 1 ? w : 1), 0);
  // 1/w as a double-double: the rounded reciprocal and its fma-computed correction.
  const double wd = static_cast<double>(w);
  const double inv_hi = 1.0 / wd;
  const double inv_lo = std::fma(-inv_hi, wd, 1.0) / wd;
  for (int64_t s = first; s < end; ++s) {
    const int64_t* x = job->x + s * n;
    double* o = out + s * n;
    o[0] = kr::kNaN;
    FixedSum sum = 0;
    std::fill(ring.begin(), ring.end(), 0);
    int64_t pos = 0;
    for (int64_t t = 1; t < n; ++t) {
      FixedSum v = 0;
      if (x[t] != x[t - 1]) {
        const double r = log_ratio(x[t], x[t - 1]);
        v = fixed_image(r * r);
      }
      sum = fixed_add(sum, v);
      const FixedSum left = ring[static_cast<size_t>(pos)];
      ring[static_cast<size_t>(pos)] = v;
      pos = pos + 1 == w ? 0 : pos + 1;
      if (t > w) sum = fixed_sub(sum, left);
      if (t < w) {
        o[t] = kr::kNaN;
        continue;
      }
      const LogDD S = fixed_to_dd(sum);
      const double p = S.hi * inv_hi;
      double e = std::fma(S.hi, inv_hi, -p);
      e = std::fma(S.hi, inv_lo, e);
      e = std::fma(S.lo, inv_hi, e);
      const double m = p + e;
      o[t] = std::sqrt(m * annual);
    }
  }
}

}  // namespace krind::KR_NS
