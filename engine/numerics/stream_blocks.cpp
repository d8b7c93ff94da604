/*
 * Manages the heap arrays behind the streaming states and puts tick rings and window deques in
 * their starting state. Two templates hold the allocation rules for both element types; the buffer
 * functions pass them a pointer and length. Reset and assign may free the pointer they find, so a
 * buffer must start out null or own a malloc-family array.
 */
#include "numerics/stream_blocks.h"

#include <cstdlib>
#include <cstring>

#include "numerics/checked.h"

namespace kr {

namespace {

template <class T>
bool reset_array(T** data, int64_t* length, int64_t n) {
  std::free(*data);
  *data = nullptr;
  *length = 0;
  // A request of 0 still allocates, and length then reads 1, not 0.
  const int64_t m = n < 1 ? 1 : n;
  if (!bytes_fit(m, sizeof(T))) return false;
  T* p = static_cast<T*>(std::calloc(static_cast<size_t>(m), sizeof(T)));
  if (p == nullptr) return false;
  *data = p;
  *length = m;
  return true;
}

template <class T>
bool assign_array(T** data, int64_t* length, const T* src, int64_t src_length) {
  if (src == nullptr) {
    std::free(*data);
    *data = nullptr;
    *length = 0;
    return true;
  }
  // Self-assignment must leave before the free below, which could release the source.
  if (*data == src) return true;
  if (*data == nullptr || *length != src_length) {
    std::free(*data);
    *data = nullptr;
    *length = 0;
    if (!bytes_fit(src_length, sizeof(T))) return false;
    T* p = static_cast<T*>(std::malloc(static_cast<size_t>(src_length) * sizeof(T)));
    if (p == nullptr) return false;
    *data = p;
    *length = src_length;
  }
  std::memcpy(*data, src, static_cast<size_t>(src_length) * sizeof(T));
  return true;
}

}  // namespace

void tick_scale_init(TickScale* out, int64_t scale) noexcept {
  out->scale = scale;
  out->inverse = dd_quotient(1.0, DoubleDouble{static_cast<double>(scale), 0.0});
}

bool tick_buffer_reset(TickBuffer* b, int64_t n) noexcept { return reset_array(&b->data, &b->length, n); }
bool dd_buffer_reset(DdBuffer* b, int64_t n) noexcept { return reset_array(&b->data, &b->length, n); }

bool tick_buffer_assign(TickBuffer* target, const TickBuffer* source) noexcept {
  return assign_array(&target->data, &target->length, source->data, source->length);
}
bool dd_buffer_assign(DdBuffer* target, const DdBuffer* source) noexcept {
  return assign_array(&target->data, &target->length, source->data, source->length);
}

void tick_buffer_free(TickBuffer* b) noexcept {
  std::free(b->data);
  b->data = nullptr;
  b->length = 0;
}
void dd_buffer_free(DdBuffer* b) noexcept {
  std::free(b->data);
  b->data = nullptr;
  b->length = 0;
}

bool tick_ring_init(TickRing* r, int32_t capacity) noexcept {
  // Overwritten without a free, so a ring that already owns slots must release them first.
  r->slots = TickBuffer{nullptr, 0};
  r->capacity = capacity < 1 ? 1 : capacity;
  r->head = 0;
  r->count = 0;
  r->sum = 0;
  return tick_buffer_reset(&r->slots, r->capacity);
}

bool window_extremum_init(WindowExtremum* d, int32_t window, bool is_max) noexcept {
  d->indices = TickBuffer{nullptr, 0};
  d->values = TickBuffer{nullptr, 0};
  d->window = window < 1 ? 1 : window;
  // Updates drop expired entries before pushing, so a window of 3 holds at most 3 entries in 4
  // slots.
  d->capacity = window <= 0 ? 2 : window + 1;
  d->head = 0;
  d->size = 0;
  d->is_max = is_max ? 1 : 0;
  // Equal values displace older ones: after pushing 5, 5 the front has position 1.
  d->newest_wins = 1;
  d->count = 0;
  // Either allocation may fail alone, so both buffers are freed; freeing a null one is harmless.
  if (!tick_buffer_reset(&d->indices, d->capacity) || !tick_buffer_reset(&d->values, d->capacity)) {
    tick_buffer_free(&d->indices);
    tick_buffer_free(&d->values);
    return false;
  }
  return true;
}

void swak_filter_update(SwakState* s, int64_t tick, double* out) noexcept { *out = swak_filter_step(s, tick); }

}  // namespace kr
