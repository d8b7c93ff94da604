// Quantization of prices to ticks and the tick-magnitude scan, one copy per build.
#include <cstdint>

#include "indicators/kernels.h"
#include "indicators/tile.h"

namespace krind::KR_NS {

namespace {

constexpr double kShift = 6755399441055744.0;  // 1.5 * 2^52

// One value the scalar way: the reference that every lane follows.
inline int64_t quantize_one(double xi, double scale, int64_t* inexact) {
  const double a = xi * scale;
  const double r = (a + kShift) - kShift;
  const double d = a - r;
  if (d > 1e-6 || d < -1e-6) ++*inexact;  // NaN and infinities compare false
  if (!(r < 0x1p63 && r > -0x1p63)) return INT64_MIN;
  return static_cast<int64_t>(r);
}

}  // namespace

int64_t quantize_ticks(const double* x, int64_t n, int64_t* out, double scale) {
  int64_t inexact = 0;
  int64_t i = 0;
#if KR_LANES > 1
  using kr::KR_NS::abs;
  const Vd vs(scale), shift(kShift), eps(1e-6), lim(0x1p51);
  for (; i + KR_LANES <= n; i += KR_LANES) {
    const Vd a = Vd::load(x + i) * vs;
    const Vd r = (a + shift) - shift;
    const Md ok = abs(r) < lim;  // exact int64 conversion by the shift; false for NaN
    if (!kr::KR_NS::all(ok)) {
      for (int l = 0; l < KR_LANES; ++l) out[i + l] = quantize_one(x[i + l], scale, &inexact);
      continue;
    }
    kr::KR_NS::to_int_round(r).store(out + i);
    inexact += __builtin_popcount(kr::KR_NS::bits(abs(a - r) > eps));
  }
#endif
  for (; i < n; ++i) out[i] = quantize_one(x[i], scale, &inexact);
  return inexact;
}

int64_t max_abs_ticks(const int64_t* x, int64_t n) {
  uint64_t m = 0;
  int64_t i = 0;
#if KR_LANES > 1
  // Unsigned magnitudes compared as signed after flipping the top bit.
  const Vi flip(INT64_MIN);
  Vi acc(INT64_MIN);  // 0 flipped
  for (; i + KR_LANES <= n; i += KR_LANES) {
    const Vi v = Vi::load(x + i);
    const Vi sgn = kr::KR_NS::sar<63>(v);
    const Vi mag = (v ^ sgn) - sgn;  // INT64_MIN stays 2^63 as unsigned
    const Vi key = mag ^ flip;
    acc = kr::KR_NS::select(key > acc, key, acc);
  }
  for (int l = 0; l < KR_LANES; ++l) {
    const uint64_t u = static_cast<uint64_t>(acc.lane(l) ^ INT64_MIN);
    if (u > m) m = u;
  }
#endif
  for (; i < n; ++i) {
    const uint64_t u = tick_magnitude(x[i]);
    if (u > m) m = u;
  }
  return m > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(m);
}

}  // namespace krind::KR_NS
