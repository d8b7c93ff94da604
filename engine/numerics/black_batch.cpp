/*
 * Forwards a batch unchanged to the copy of the routine that belongs to the named build; each copy
 * has its own namespace, so they can be linked into one program.
 */
#include "numerics/black_batch.h"

#include <cstring>

#include "runtime/kernel_set.h"

namespace kr {
namespace scalar { void black_batch(bool, BlackFn, const double*, const double*, const double*, double*, int64_t); }
namespace avx2 { void black_batch(bool, BlackFn, const double*, const double*, const double*, double*, int64_t); }
namespace avx512 { void black_batch(bool, BlackFn, const double*, const double*, const double*, double*, int64_t); }
namespace emu8 { KR_EMU8_WEAK void black_batch(bool, BlackFn, const double*, const double*, const double*, double*, int64_t); }

bool black_batch(const char* build, bool fused, BlackFn f, const double* a, const double* b, const double* c,
                 double* out, int64_t n) {
  if (std::strcmp(build, "scalar") == 0) {
    scalar::black_batch(fused, f, a, b, c, out, n);
  } else if (std::strcmp(build, "avx2x4") == 0) {
    avx2::black_batch(fused, f, a, b, c, out, n);
  } else if (std::strcmp(build, "avx512x8") == 0) {
    avx512::black_batch(fused, f, a, b, c, out, n);
  } else if (std::strcmp(build, "emu8x8") == 0 && emu8::black_batch != nullptr) {
    emu8::black_batch(fused, f, a, b, c, out, n);
  } else {
    // Also reached for "emu8x8" when its weak symbol resolved to null, which is why the address is
    // tested before the call; out is left untouched.
    return false;
  }
  return true;
}

}  // namespace kr
