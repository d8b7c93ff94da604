// Checked integer arithmetic for sizes and index products.
#pragma once

#include <cstdint>

namespace kr {

// a * b into *out; false (and *out untouched) when the product leaves int64.
inline bool checked_mul(int64_t a, int64_t b, int64_t* out) noexcept {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return false;
  *out = r;
  return true;
}
inline bool checked_add(int64_t a, int64_t b, int64_t* out) noexcept {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return false;
  *out = r;
  return true;
}

// True when count elements of elem_size bytes (count >= 0) fit in the address space's sizes
// that the engine allows for one array (below 2^62 bytes).
inline bool bytes_fit(int64_t count, int64_t elem_size) noexcept {
  int64_t bytes;
  return count >= 0 && checked_mul(count, elem_size, &bytes) && bytes < (INT64_C(1) << 62);
}

}  // namespace kr
