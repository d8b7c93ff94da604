// Job kind 20: the HAR regressors of a realized-variance series: the value, and its exact means
// over the last 5 and the last 22 bars, each rounded once.
#include <cstdint>

#include "indicators/job.h"
#include "indicators/series/har_sum.h"
#include "indicators/series/kernel_common.h"

namespace krind::KR_NS {

void har_kernel(const Job* job, int64_t first, int64_t end) {
  const int64_t n = job->nbar;
  if (n < 1) return;
  for (int64_t s = first; s < end; ++s) {
    const double* v = job->dinput + s * n;
    double* o0 = series_out(job->out[0], s, n);
    double* o1 = series_out(job->out[1], s, n);
    double* o2 = series_out(job->out[2], s, n);
    unsigned __int128 ring[22] = {};
    HarSum s5, s22;
    int slot = 0;      // j mod 22
    int slot5 = 22 - 5;  // (j - 5) mod 22
    for (int64_t j = 0; j < n; ++j) {
      const unsigned __int128 img = har_image(v[j]);
      s5.add(img);
      s22.add(img);
      if (j >= 5) s5.sub(ring[slot5]);
      if (j >= 22) s22.sub(ring[slot]);
      ring[slot] = img;
      slot = slot == 21 ? 0 : slot + 1;
      slot5 = slot5 == 21 ? 0 : slot5 + 1;
      if (o0) o0[j] = v[j];
      if (o1) o1[j] = j < 4 ? kr::kNaN : har_mean(s5, 5);
      if (o2) o2[j] = j < 21 ? kr::kNaN : har_mean(s22, 22);
    }
  }
}

}  // namespace krind::KR_NS
