// Storage of the stream states (plain code shared by the three builds).
#pragma once

#include <cstddef>
#include <cstdint>

namespace krind {

// The blocks a state of one kind allocates: record sizes of `series` and `series2` (0: none)
// and, for each storage block, the entries per series and the entry size (0: none).
struct StreamLayout {
  size_t record1, record2;
  int64_t per1, per2, per3;
  size_t elem1, elem2, elem3;
};

// False for a kind without a stream.
bool stream_layout(int32_t kind, const int32_t ip[4], StreamLayout* out) noexcept;

// Bytes a state needs for nseries series, or -1 when that leaves the sizes the engine
// allocates (the creation export refuses such a request before allocating anything).
int64_t stream_bytes(const StreamLayout& layout, int64_t nseries) noexcept;

// nrec records of rec_size bytes, zero-filled, in one 64-byte-aligned block of the records'
// size rounded up to 64 bytes plus 64. Null when the size overflows or the allocation fails.
void* stream_alloc_records(int64_t nrec, size_t rec_size) noexcept;

// nseries x per entries of elem_size bytes (at least one entry), left uninitialised. Null when
// the size overflows or the allocation fails.
void* stream_alloc_store(int64_t nseries, int64_t per, size_t elem_size) noexcept;

// Releases a block of stream_alloc_records (null is ignored).
void stream_release_records(void* block) noexcept;

// Releases a block of stream_alloc_store (null is ignored).
void stream_release(void* block) noexcept;

}  // namespace krind
