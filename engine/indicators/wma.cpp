// Kind 3: weighted moving average (weights 1 for the oldest bar up to w for the newest), the exact
// weighted sum divided by scale * w(w+1)/2 and rounded once.
#include <cstdint>

#include "indicators/fin_div.h"
#include "indicators/kernels.h"
#include "indicators/tile.h"

namespace krind::KR_NS {

namespace {
constexpr int64_t kBlock = 1024;
constexpr uint64_t kMaxTick = (UINT64_C(1) << 46) - 1;
}  // namespace

void wma_kernel(const Job* job, int64_t first, int64_t end) {
  const int64_t n = job->nbar;
  if (n <= 0 || first >= end) return;
  const int64_t w = job->w[0];
  const int64_t scale = job->scale;
  const int64_t W = w * (w + 1) / 2;
  const i128 Dw = static_cast<i128>(scale) * W;
  const int32_t fin = final_division_setting();
  KernelBuffer block(kBlock * static_cast<int64_t>(sizeof(double)));
  double* nd = block.as<double>();
  const double Wd = static_cast<double>(W);
  const bool scale_wide = static_cast<double>(scale) * Wd >= 0x1p53;

  for (int64_t s = first; s < end; ++s) {
    const int64_t* x = job->x + s * n;
    double* o = job->out[0] != nullptr ? job->out[0] + s * n : nullptr;
    const int64_t x0 = x[0];
    uint64_t M = 0, R = 0;
    for (int64_t t = 0; t < n; ++t) {
      const uint64_t a = tick_magnitude(x[t]);
      const uint64_t r = tick_magnitude(tick_sub(x[t], x0));
      M = a > M ? a : M;
      R = r > R ? r : R;
    }
    if (M > kMaxTick) {
      raise_error(job);
      if (o != nullptr) {
        for (int64_t t = 0; t < n; ++t) o[t] = kr::kNaN;
      }
      continue;
    }
    if (o == nullptr) continue;
    const bool wide = scale_wide || static_cast<double>(R) * Wd >= 0x1p52 || static_cast<double>(M) * Wd >= 0x1p52;

    if (!wide) {
      const int64_t base = W * x0;
      const double d = static_cast<double>(Dw);
      int64_t T = 0, S = 0;
      const int64_t warm = n < w - 1 ? n : w - 1;
      for (int64_t i = 0; i < warm; ++i) {
        const int64_t u = x[i] - x0;
        o[i] = kr::kNaN;
        T += (i + 1) * u;
        S += u;
      }
      for (int64_t t0 = w - 1; t0 < n; t0 += kBlock) {
        const int64_t cnt = n - t0 < kBlock ? n - t0 : kBlock;
        int64_t j = 0;
        if (t0 == w - 1) {
          const int64_t u = x[t0] - x0;
          T += w * u;
          S += u;
          nd[0] = static_cast<double>(T + base);
          j = 1;
        }
        const int64_t* xn = x + t0;
        const int64_t* xo = x + t0 - w;
        for (; j < cnt; ++j) {
          T += w * (xn[j] - x0) - S;
          S += xn[j] - xo[j];
          nd[j] = static_cast<double>(T + base);
        }
        final_divide(nd, cnt, d, o + t0, fin);
      }
    } else {
      const i128 base = static_cast<i128>(W) * x0;
      i128 T = 0;
      int64_t S = 0;
      for (int64_t j = 0; j < n; ++j) {
        const int64_t u = x[j] - x0;
        if (j < w) {
          T += static_cast<i128>(j + 1) * u;
          S += u;
        } else {
          T += static_cast<i128>(w) * u - S;
          S += u - (x[j - w] - x0);
        }
        o[j] = j < w - 1 ? kr::kNaN : exact_ratio_to_double(T + base, Dw);
      }
    }
  }
}

}  // namespace krind::KR_NS
