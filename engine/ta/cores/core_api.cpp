/*
 * Selects one build's table of core functions from its build number.
 */
#include "ta/cores/core_api.h"

namespace kr::ta {

const TaCoreApi* ta_core_api(int32_t build) noexcept {
  switch (build) {
    case kTaBuildAvx2:
      return &avx2::kTaCoreApi;
    case kTaBuildAvx512:
      return &avx512::kTaCoreApi;
    case kTaBuildEmu8:
      return &emu8::kTaCoreApi;
    default:
      // Any value without its own case gets the scalar table, never null.
      return &scalar::kTaCoreApi;
  }
}

}  // namespace kr::ta
