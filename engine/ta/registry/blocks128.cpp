// Heap arrays and rings of signed 128-bit values.
#include <cstdlib>
#include <cstring>

#include "numerics/checked.h"
#include "ta/include/ta.h"

namespace kr::ta {

// Manages owned heap arrays of i128 and sets up a ring on top of one. Reset gives zeroed storage,
// assign makes a deep copy, and free returns a buffer to null and length 0. When an allocation
// fails, the function returns false and leaves the buffer empty.
bool int128_buffer_reset(Int128Buffer* b, int64_t n) noexcept {
  std::free(b->data);
  b->data = nullptr;
  b->length = 0;
  // A length below 1 becomes 1, so data is non-null after every successful reset.
  const int64_t m = n < 1 ? 1 : n;
  if (!bytes_fit(m, sizeof(i128))) return false;
  auto* p = static_cast<i128*>(std::calloc(static_cast<size_t>(m), sizeof(i128)));
  if (p == nullptr) return false;
  b->data = p;
  b->length = m;
  return true;
}

bool int128_buffer_assign(Int128Buffer* target, const Int128Buffer* source) noexcept {
  if (source->data == nullptr) {
    int128_buffer_free(target);
    return true;
  }
  // Self-assignment ends here, before memcpy would get overlapping ranges.
  if (target->data == source->data) return true;
  if (target->data == nullptr || target->length != source->length) {
    int128_buffer_free(target);
    if (!bytes_fit(source->length, sizeof(i128))) return false;
    auto* p = static_cast<i128*>(std::malloc(static_cast<size_t>(source->length) * sizeof(i128)));
    if (p == nullptr) return false;
    target->data = p;
    target->length = source->length;
  }
  std::memcpy(target->data, source->data, static_cast<size_t>(source->length) * sizeof(i128));
  return true;
}

void int128_buffer_free(Int128Buffer* b) noexcept {
  std::free(b->data);
  b->data = nullptr;
  b->length = 0;
}

bool tick_ring128_init(TickRing128* r, int32_t capacity) noexcept {
  const int32_t cap = capacity < 1 ? 1 : capacity;
  // Reset frees the old pointer, so uninitialised slots must be nulled first.
  r->slots = Int128Buffer{nullptr, 0};
  r->capacity = 0;
  r->head = 0;
  r->count = 0;
  r->sum = 0;
  if (!int128_buffer_reset(&r->slots, cap)) return false;
  r->capacity = cap;
  return true;
}

}  // namespace kr::ta
