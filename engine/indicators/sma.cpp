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

// The largest tick magnitude is taken block by block as the bars are read (a prefix of the
// series decides the path of the bars it covers: the sums stay exact either way), so the input
// is read from memory once; a tick of 2^46 or more anywhere turns the whole series into NaN.
void sma_kernel(const Job* job, int64_t first, int64_t end) {
  const int64_t n = job->nbar;
  if (n <= 0 || first >= end) return;
  const int64_t w = job->w[0];
  const int64_t scale = job->scale;
  const int32_t fin = final_division_setting();
  KernelBuffer block(kBlock * static_cast<int64_t>(sizeof(double)));
  double* sd = block.as<double>();
  const double D = static_cast<double>(w * scale);
  const i128 Di = static_cast<i128>(w) * scale;
  const bool narrow_scale = static_cast<double>(scale) * static_cast<double>(w) < 0x1p53;
  const bool known = job->max_abs >= 1;
  const double wd = static_cast<double>(w);

  for (int64_t s = first; s < end; ++s) {
    const int64_t* x = job->x + s * n;
    double* o = job->out[0] != nullptr ? job->out[0] + s * n : nullptr;
    uint64_t M = known ? static_cast<uint64_t>(job->max_abs) : block_max_mag(x, n < w - 1 ? n : w - 1, 0);
    bool failed = M > kMaxTick;
    const int64_t warm = n < w - 1 ? n : w - 1;
    int64_t S = 0;
    if (!failed && o != nullptr) {
      for (int64_t t = 0; t < warm; ++t) {
        o[t] = kr::kNaN;
        S += x[t];
      }
    }
    for (int64_t t0 = w - 1; t0 < n && !failed; t0 += kBlock) {
      const int64_t cnt = n - t0 < kBlock ? n - t0 : kBlock;
      if (!known) {
        const uint64_t m = block_max_mag(x + t0, cnt, 0);
        M = m > M ? m : M;
        if (M > kMaxTick) {
          failed = true;
          break;
        }
      }
      if (o == nullptr) continue;
      // |S| <= w * M < 2^62 always; below 2^53 it is exact as a double too.
      const bool narrow = narrow_scale && static_cast<double>(M) * wd < 0x1p53;
      int64_t j = 0;
      if (t0 == w - 1) {
        S += x[t0];
        sd[0] = static_cast<double>(S);
        if (!narrow) o[t0] = exact_ratio_to_double(S, Di);
        j = 1;
      }
      const int64_t* xn = x + t0;
      const int64_t* xo = x + t0 - w;
      if (narrow) {
        for (; j < cnt; ++j) {
          S += xn[j] - xo[j];
          sd[j] = static_cast<double>(S);
        }
        final_divide(sd, cnt, D, o + t0, fin);
      } else {
        for (; j < cnt; ++j) {
          S += xn[j] - xo[j];
          o[t0 + j] = exact_ratio_to_double(S, Di);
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
