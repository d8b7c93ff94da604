// Warm-up lengths of the moving-average types and the lookback slots built on them.
#include "ta/cores/ma_lookback.h"

#include <cmath>

namespace kr::ta {

// Gives the number of leading bars a moving average leaves without output, from a closed formula
// for each type. The two slot functions read their parameters and pass a type and a period to
// ma_type_lookback, which calls isqrt_int32 for the HMA case. No state is kept between calls.
int32_t isqrt_int32(int32_t n) noexcept {
  if (n <= 0) return 0;
  // The double root is just a first guess; the loops settle it in 64 bits, since (r + 1)^2 can
  // pass INT32_MAX.
  int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(n)));
  while (r * r > n) --r;
  while ((r + 1) * (r + 1) <= n) ++r;
  return static_cast<int32_t>(r);
}

int32_t ma_type_lookback(int32_t type, int32_t n) noexcept {
  const auto vidya = [n] { return static_cast<int32_t>(std::floor(0.75 * static_cast<double>(n) + 0.5)); };
  if (n <= 1) {
    if (type == kMaKama) return n;
    if (type == kMaMama) return 32;
    if (type == kMaVidya) return vidya();
    return 0;
  }
  // Integer arithmetic in 64 bits: 6n - 6 leaves int32 for the largest periods.
  const int64_t m = n;
  int64_t l;
  switch (type) {
    case kMaDema:
      l = 2 * m - 2;
      break;
    case kMaTema:
      l = 3 * m - 3;
      break;
    case kMaKama:
      l = m;
      break;
    case kMaMama:
      l = 32;
      break;
    case kMaT3:
      l = 6 * m - 6;
      break;
    case kMaHma: {
      const int32_t r = isqrt_int32(n);
      // For n = 16, r is 4 and the result 18.
      l = m + (r < 1 ? 1 : r) - 2;
      break;
    }
    case kMaIdentity:
      l = 0;
      break;
    case kMaZlema:
      // The lag (n - 1)/2 plus the EMA's n - 1: n = 10 gives 4 + 9 = 13.
      l = m + (m - 1) / 2 - 1;
      break;
    case kMaVidya:
      l = vidya();
      break;
    default:
      l = m - 1;
      break;
  }
  return l > INT32_MAX ? INT32_MAX : static_cast<int32_t>(l);
}

int32_t apo_ppo_pvo_lookback(const TaParams* p) noexcept {
  const int32_t fast = ta_param_int(p, 0);
  const int32_t slow = ta_param_int(p, 1);
  return ma_type_lookback(ta_param_int(p, 2), fast > slow ? fast : slow);
}

int32_t bands_lookback(const TaParams* p) noexcept {
  const int32_t n = ta_param_int(p, 0);
  const int32_t l = ma_type_lookback(ta_param_int(p, 3), n);
  // An identity average reports 0, so n = 20 still yields 19.
  return l < n ? n - 1 : l;
}

}  // namespace kr::ta
