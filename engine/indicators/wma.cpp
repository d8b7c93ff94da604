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

// The bounds that choose the path are taken block by block as the bars are read (the sums stay
// exact on either path, and a series that outgrows the narrow bounds continues in 128 bits), so
// the input is read from memory once; a tick of 2^46 or more turns the whole series into NaN.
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
  const double d = static_cast<double>(Dw);

  for (int64_t s = first; s < end; ++s) {
    const int64_t* x = job->x + s * n;
    double* o = job->out[0] != nullptr ? job->out[0] + s * n : nullptr;
    const int64_t x0 = x[0];
    const int64_t warm = n < w - 1 ? n : w - 1;
    uint64_t M = block_max_mag(x, warm, 0), R = block_max_mag(x, warm, x0);
    bool failed = M > kMaxTick;
    // Warm-up sums in 128 bits (only w - 1 bars); offsets u = x - x0 are below 2^47 once M passes.
    i128 T = 0;
    int64_t S = 0;
    if (!failed) {
      for (int64_t i = 0; i < warm; ++i) {
        const int64_t u = x[i] - x0;
        if (o != nullptr) o[i] = kr::kNaN;
        T += static_cast<i128>(i + 1) * u;
        S += u;
      }
    }
    const i128 base = static_cast<i128>(W) * x0;
    for (int64_t t0 = w - 1; t0 < n && !failed; t0 += kBlock) {
      const int64_t cnt = n - t0 < kBlock ? n - t0 : kBlock;
      const uint64_t m = block_max_mag(x + t0, cnt, 0), r = block_max_mag(x + t0, cnt, x0);
      M = m > M ? m : M;
      R = r > R ? r : R;
      if (M > kMaxTick) {
        failed = true;
        break;
      }
      if (o == nullptr) continue;
      const bool narrow = !scale_wide && static_cast<double>(R) * Wd < 0x1p52 && static_cast<double>(M) * Wd < 0x1p52;
      int64_t j = 0;
      if (t0 == w - 1) {
        const int64_t u = x[t0] - x0;
        T += static_cast<i128>(w) * u;
        S += u;
        nd[0] = static_cast<double>(static_cast<int64_t>(T + base));
        if (!narrow) o[t0] = exact_ratio_to_double(T + base, Dw);
        j = 1;
      }
      const int64_t* xn = x + t0;
      const int64_t* xo = x + t0 - w;
      if (narrow) {
        // |T| < 2^52 and |W x0| < 2^52: int64 sums and numerators exact as doubles.
        int64_t T64 = static_cast<int64_t>(T);
        const int64_t b64 = static_cast<int64_t>(base);
        for (; j < cnt; ++j) {
          T64 += w * (xn[j] - x0) - S;
          S += xn[j] - xo[j];
          nd[j] = static_cast<double>(T64 + b64);
        }
        T = T64;
        final_divide(nd, cnt, d, o + t0, fin);
      } else {
        for (; j < cnt; ++j) {
          T += static_cast<i128>(w) * (xn[j] - x0) - S;
          S += xn[j] - xo[j];
          o[t0 + j] = exact_ratio_to_double(T + base, Dw);
        }
      }
    }
    if (failed) {
      raise_error(job);
      if (o != nullptr) {
        for (int64_t t = 0; t < n; ++t) o[t] = kr::kNaN;
      }
    }
  }
}

}  // namespace krind::KR_NS
