// Kind 1: simple moving average, the exact window sum divided by w * scale and rounded once.
#include <cstdint>

#include "indicators/fin_div.h"
#include "indicators/kernels.h"
#include "indicators/tile.h"

namespace krind::KR_NS {

namespace {
constexpr int64_t kBlock = 1024;
constexpr uint64_t kMaxTick = (UINT64_C(1) << 46) - 1;
}  // namespace

void sma_kernel(const Job* job, int64_t first, int64_t end) {
  const int64_t n = job->nbar;
  if (n <= 0 || first >= end) return;
  const int64_t w = job->w[0];
  const int64_t scale = job->scale;
  const int32_t fin = final_division_setting();
  KernelBuffer block(kBlock * static_cast<int64_t>(sizeof(double)));
  double* sd = block.as<double>();
  const double D = static_cast<double>(w * scale);
  const bool narrow_scale = static_cast<double>(scale) * static_cast<double>(w) < 0x1p53;

  for (int64_t s = first; s < end; ++s) {
    const int64_t* x = job->x + s * n;
    double* o = job->out[0] != nullptr ? job->out[0] + s * n : nullptr;
    uint64_t M;
    if (job->max_abs >= 1) {
      M = static_cast<uint64_t>(job->max_abs);
    } else {
      M = 0;
      for (int64_t t = 0; t < n; ++t) {
        const uint64_t a = tick_magnitude(x[t]);
        M = a > M ? a : M;
      }
    }
    if (M > kMaxTick) {
      raise_error(job);
      if (o != nullptr) {
        for (int64_t t = 0; t < n; ++t) o[t] = kr::kNaN;
      }
      continue;
    }
    if (o == nullptr) continue;
    const int64_t warm = n < w - 1 ? n : w - 1;
    for (int64_t t = 0; t < warm; ++t) o[t] = kr::kNaN;

    if (narrow_scale && static_cast<double>(M) * static_cast<double>(w) < 0x1p53) {
      int64_t S = 0;
      for (int64_t t = 0; t < warm; ++t) S += x[t];
      for (int64_t t0 = w - 1; t0 < n; t0 += kBlock) {
        const int64_t cnt = n - t0 < kBlock ? n - t0 : kBlock;
        int64_t j = 0;
        if (t0 == w - 1) {
          S += x[t0];
          sd[0] = static_cast<double>(S);
          j = 1;
        }
        const int64_t* xn = x + t0;
        const int64_t* xo = x + t0 - w;
        for (; j < cnt; ++j) {
          S += xn[j] - xo[j];
          sd[j] = static_cast<double>(S);
        }
        final_divide(sd, cnt, D, o + t0, fin);
      }
    } else {
      // Offsets from the first tick keep the running sum in int64; the numerator is rebuilt
      // in 128 bits.
      const int64_t x0 = x[0];
      const i128 base = static_cast<i128>(w) * x0;
      const i128 Di = static_cast<i128>(w) * scale;
      int64_t S = 0;
      for (int64_t t = 0; t < n; ++t) {
        S += x[t] - x0;
        if (t >= w) S -= x[t - w] - x0;
        if (t >= w - 1) o[t] = exact_ratio_to_double(static_cast<i128>(S) + base, Di);
      }
    }
  }
}

}  // namespace krind::KR_NS
