/*
 * Selects by build name which build's copy of the array loop runs, and returns whether one did.
 */
#include "numerics/det_batch.h"

#include <cstring>

#include "runtime/kernel_set.h"

namespace kr {
namespace scalar { void det_batch(DetFn, const double*, double*, int64_t); }
namespace avx2 { void det_batch(DetFn, const double*, double*, int64_t); }
namespace avx512 { void det_batch(DetFn, const double*, double*, int64_t); }
namespace emu8 { KR_EMU8_WEAK void det_batch(DetFn, const double*, double*, int64_t); }

bool det_batch(const char* build, DetFn f, const double* x, double* y, int64_t n) {
  if (std::strcmp(build, "scalar") == 0) {
    scalar::det_batch(f, x, y, n);
  } else if (std::strcmp(build, "avx2x4") == 0) {
    avx2::det_batch(f, x, y, n);
  } else if (std::strcmp(build, "avx512x8") == 0) {
    avx512::det_batch(f, x, y, n);
  } else if (std::strcmp(build, "emu8x8") == 0 && emu8::det_batch != nullptr) {
    emu8::det_batch(f, x, y, n);
  } else {
    // Also reached for "emu8x8" when that build is not linked in, since its weak declaration then
    // has a null address; y stays unwritten.
    return false;
  }
  return true;
}

}  // namespace kr
