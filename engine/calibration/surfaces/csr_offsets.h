// The check that makes CSR offsets safe to read by: offsets[0] >= 0 and never decreasing, so every
// slice lies inside the offsets[nslices] quotes that the caller's arrays hold.
#pragma once

#include <cstdint>
#include <vector>

namespace kr {

inline bool offsets_ok(int32_t nslices, const int64_t* offsets) {
  if (offsets[0] < 0) return false;
  for (int32_t i = 0; i < nslices; ++i)
    if (offsets[i + 1] < offsets[i]) return false;
  return true;
}

// The nslices + 1 offsets as doubles, as certificates record them.
inline std::vector<double> offsets_as_doubles(int32_t nslices, const int64_t* offsets) {
  std::vector<double> v(static_cast<size_t>(nslices) + 1);
  for (int32_t i = 0; i <= nslices; ++i) v[i] = static_cast<double>(offsets[i]);
  return v;
}

}  // namespace kr
