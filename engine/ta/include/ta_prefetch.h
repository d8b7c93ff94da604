// Prefetches for the groups that read many series side by side: their columns are many memory
// streams at once, more than the hardware prefetchers follow, so a group asks for the lines of
// a coming block itself. A prefetch never faults, so an address past a column's end is harmless.
#pragma once

#include <cstdint>

namespace kr::ta {

inline void ta_prefetch_read(const void* p, int64_t bytes) noexcept {
  for (int64_t o = 0; o < bytes; o += 64) __builtin_prefetch(static_cast<const char*>(p) + o, 0);
}
inline void ta_prefetch_write(void* p, int64_t bytes) noexcept {
  for (int64_t o = 0; o < bytes; o += 64) __builtin_prefetch(static_cast<char*>(p) + o, 1);
}

}  // namespace kr::ta
