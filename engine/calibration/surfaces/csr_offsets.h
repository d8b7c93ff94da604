// The check that makes CSR offsets safe to read by: offsets[0] >= 0 and never decreasing, so every
// slice lies inside the offsets[nslices] quotes that the caller's arrays hold.
#pragma once

#include <cstdint>

namespace kr {

inline bool offsets_ok(int32_t nslices, const int64_t* offsets) {
  if (offsets[0] < 0) return false;
  for (int32_t i = 0; i < nslices; ++i)
    if (offsets[i + 1] < offsets[i]) return false;
  return true;
}

}  // namespace kr
